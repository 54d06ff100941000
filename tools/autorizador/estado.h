#pragma once
// The authorizer's memory between requests, in one SQLite file: lots and their receipts,
// authorized manifests with their situation, and registered events.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vk::autorizador {

struct TLote {
  std::string nRec;
  int cUF = 0;
  int64_t recebido = 0;      // seconds since the epoch
  std::string mensagem;      // the enviMDFe as received
  int respostas105 = 0;      // "in processing" answers already given
  std::string protocolo;     // protMDFe, once the lot is processed
};

struct TManifesto {
  std::string chave;
  std::string cnpj;
  int serie = 0;
  int nMDF = 0;
  std::string nProt;
  std::string dhAut;         // as written in the protocol
  int64_t autorizado = 0;    // seconds since the epoch
  std::string digVal;
  char situacao = 'A';       // A authorized, C cancelled, E closed
  std::string protocolo;     // protMDFe
  // What the open-manifest rules compare (road modal; empty for the others).
  std::string placa;
  std::string tpEmit;
  std::string ufFim;
  int ufsPercurso = 0;
  std::string ufIni;
  std::string dataEmissao;   // "AAAA-MM-DD" of dhEmi

};

struct TEventoRegistrado {
  std::string chave;
  std::string tpEvento;
  int nSeq = 0;
  std::string nProt;
  std::string dhReg;
  std::string evento;        // the signed eventoMDFe
  std::string retorno;       // the retEventoMDFe given
};

class TEstado {
 public:
  // Opens (creating when needed) the database file; raises std::runtime_error on failure.
  explicit TEstado(const std::string& arquivo);

  int64_t ProximoNumero(const std::string& sequencia);

  void NovoLote(const TLote& lote);
  std::optional<TLote> Lote(const std::string& nRec);
  void ContarResposta105(const std::string& nRec);
  void GravarProtocoloLote(const std::string& nRec, const std::string& protocolo);

  std::optional<TManifesto> Manifesto(const std::string& chave);
  // An authorized manifest of the same issuer, series and number under another key.
  std::optional<TManifesto> MesmoNumero(const std::string& cnpj, int serie, int nMDF, const std::string& chave);
  void Autorizar(const TManifesto& m);
  void MudarSituacao(const std::string& chave, char situacao);
  // Manifests of the issuer still open (authorized, neither cancelled nor closed), oldest first.
  std::vector<TManifesto> Abertos(const std::string& cnpj);
  // Open manifests of any issuer for the tractor with this plate, oldest first.
  std::vector<TManifesto> AbertosDaPlaca(const std::string& placa);

  bool EventoExiste(const std::string& chave, const std::string& tpEvento, int nSeq);
  void RegistrarEvento(const TEventoRegistrado& e);
  std::vector<TEventoRegistrado> Eventos(const std::string& chave);

 private:
  struct TFechaBanco {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  class TComando;
  void Executar(const char* sql);

  std::unique_ptr<sqlite3, TFechaBanco> db_;
};

}  // namespace vk::autorizador
