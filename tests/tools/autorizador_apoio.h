#pragma once
// Test support for the local authorizer: a throw-away PKI, the server as a child process, a
// minimal TLS client, and signed MDF-e and event messages built from small templates.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/autorizador/xml_util.h"

namespace vk::teste {

// The PKI of scripts/gerar-pki, made for this run of the suite (tests/pki_execucao.h).
const std::string& PastaPki();
std::string Pki(const std::string& arquivo);

// mdfe-autorizador running on a free loopback port; stopped with SIGTERM on destruction.
class TProcessoAutorizador {
 public:
  explicit TProcessoAutorizador(const std::vector<std::string>& extras = {});
  ~TProcessoAutorizador();
  TProcessoAutorizador(const TProcessoAutorizador&) = delete;
  TProcessoAutorizador& operator=(const TProcessoAutorizador&) = delete;

  int Porta() const { return porta_; }
  const std::string& Dados() const { return dados_; }
  // Sends SIGTERM and returns the exit status (-1 when it did not exit normally, or did not exit
  // within 30 s and was killed).
  int Parar();

 private:
  pid_t pid_ = -1;
  int porta_ = 0;
  std::string dados_;
  bool dadosProprios_ = false;  // a temporary folder of this object, removed with it
};

struct TRespostaHttp {
  int curl = 0;         // CURLcode
  long status = 0;      // HTTP status, 0 when none arrived
  std::string corpo;
};

struct TCertificadoCliente {
  std::string cert;     // PEM file, empty for none
  std::string chave;
};
TCertificadoCliente Cliente(const std::string& nome);  // "emitente", "estranho", ...

TRespostaHttp Postar(int porta, const std::string& caminho, const std::string& corpo,
                     const TCertificadoCliente& cliente = Cliente("emitente"), long timeoutMs = 20000,
                     const std::string& tipo = "application/soap+xml; charset=utf-8");

// The request envelope as the client writes it.
std::string Envelope(const std::string& servico, const std::string& mensagem, int cUF = 35);

// Service call: envelope + post + the result's message, parsed.
struct TRetorno {
  TRespostaHttp http;
  autorizador::TDocXml doc;   // the element inside the result element, as its own document
  std::string Campo(const char* nome) const;  // text of the first element so named
  int cStat() const;
};
TRetorno Chamar(int porta, const std::string& servico, const std::string& mensagem,
                const TCertificadoCliente& cliente = Cliente("emitente"));

// Access key from its parts with the right check digit (unless `dvErrado`).
struct TDadosManifesto {
  std::string cnpj = "11222333000181";
  int serie = 1;
  int nMDF = 123;
  std::string cMDF = "12345678";
  std::string tpAmb = "2";
  bool dvErrado = false;
  std::string nMDFNoCampo;     // when set, the field differs from the number in the key
  bool modalInvalido = false;
  bool semNomeEmitente = false;
  std::string assinante = "emitente";
  bool adulterar = false;      // change a value after signing
  std::string dhEmi = "2024-05-10T10:00:00";  // its year and month go into the key
  std::string cMunDescarga = "3304557";       // UFFim is RJ
};
std::string Chave(const TDadosManifesto& d);
int Digito(const std::string& chave43);
std::string ManifestoAssinado(const TDadosManifesto& d);
std::string Lote(const std::string& mdfe, int idLote = 10);

std::string ConsStatServ(const std::string& tpAmb = "2");
std::string ConsReci(const std::string& nRec, const std::string& tpAmb = "2");
std::string ConsSit(const std::string& chave, const std::string& tpAmb = "2");

struct TDadosEvento {
  std::string chave;
  std::string tipo = "110112";   // 110111 cancel, 110112 close
  std::string nProt;
  int nSeq = 1;
  std::string cnpj = "11222333000181";
  std::string tpAmb = "2";
  std::string assinante = "emitente";
};
std::string EventoAssinado(const TDadosEvento& d);

// Signs `xml` with an enveloped signature referencing the child `assinado` of the root.
std::string Assinar(const std::string& xml, const char* assinado, const std::string& nomeCertificado);

// The DigestValue of a signed text.
std::string DigestValue(const std::string& assinado);

}  // namespace vk::teste
