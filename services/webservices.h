#pragma once
// The web-service frame (envelope, endpoint, HTTPS exchange, response decoding) and the six
// operations of the component: status, lot reception, lot result, receipt query, situation query
// and event.
#include <functional>
#include <memory>
#include <string>

#include "core/datetime.h"
#include "mdfe/conversao.h"
#include "mdfe/mdfe_classes.h"
#include "services/mensagens_ws.h"
#include "services/transporte_http.h"

namespace vk {

class TEmissorMDFe;
class TConfiguracoes;
class TRetEventoMDFe;

// The clock and the waiting of the operations; tests put their own in place.
struct TRelogio {
  std::function<TDateTime()> Agora;
  std::function<void(unsigned milissegundos)> Aguardar;
  static TRelogio Sistema();
};

// An answer that cannot be trusted as it stands (a receipt or protocol number that is not the
// digits of its schema length): a communication failure, nothing of it is recorded.
class ERespostaInvalida : public EHTTPException {
 public:
  using EHTTPException::EHTTPException;
};

// Receipt and protocol numbers are 15 digits by the schema. An empty value passes (a rejected lot
// has no receipt, a 105 no protocol); anything else raises ERespostaInvalida naming the field.
void ConferirNumeroResposta(const std::string& valor, const char* campo);

// The endpoint of a service; raises "URL não disponível para o Estado solicitado." when there is
// none. The hosts are the deployment's (host or host:port).
std::string GetURL(int UFCodigo, int AmbienteCodigo, TLayOut layout, int FormaEmissaoCodigo,
                   const std::string& hostProducao, const std::string& hostHomologacao);

// The SOAP 1.2 envelope of a service, followed by CR LF.
std::string MontarEnvelope(const std::string& servico, int cUF, const std::string& dadosMsg);

// The response decoding: entities and UTF-8 decoded, accents removed.
std::string DecodificarResposta(const std::string& corpo);

// The processed document (mdfeProc) from a saved manifest file and a saved receipt-query or
// situation-query response (give exactly one); empty when it cannot be assembled.
std::string MontarMDFeProc(const std::string& arquivoMDFe, const std::string& arquivoRecibo,
                           const std::string& arquivoSituacao);

// The processed document (mdfeProc) from the text of a saved manifest (signed MDFe or an earlier
// mdfeProc) and a protocol group already escaped (TProtMDFeCollectionItem::XML,
// TRetConsSitMDFe::protMDFeXML); empty when the text holds no MDFe element or the protocol no
// protocol number.
std::string MontarMDFeProcComProtocolo(const std::string& textoMDFe, const std::string& protocoloXML);

class TWebServicesBase {
 public:
  explicit TWebServicesBase(TEmissorMDFe& emissor);
  virtual ~TWebServicesBase() = default;
  TWebServicesBase(const TWebServicesBase&) = delete;
  TWebServicesBase& operator=(const TWebServicesBase&) = delete;

  // The base step builds DadosMsg and the URL; the base alone returns false.
  virtual bool Executar();

  const std::string& DadosMsg() const { return FDadosMsg; }
  const std::string& CabMsg() const { return FCabMsg; }
  const std::string& RetornoWS() const { return FRetornoWS; }
  const std::string& RetWS() const { return FRetWS; }
  const std::string& Msg() const { return FMsg; }
  const std::string& PathArqEnv() const { return FPathArqEnv; }
  const std::string& PathArqResp() const { return FPathArqResp; }
  const std::string& URL() const { return FURL; }

 protected:
  virtual void DefinirDadosMsg() {}
  void DefinirURL();
  // Posts the envelope of DadosMsg and fills RetornoWS and RetWS.
  void Postar();
  // Saves in PathSalvar when Geral.Salvar is on.
  void SalvarSeConfigurado(const std::string& nome, const std::string& texto) const;
  void GerarLog(const std::string& texto) const;
  void Mostrar(const std::string& resumo) const;  // modal box when Visualizar, then the log
  TDateTime Agora() const;
  void Aguardar(unsigned ms) const;
  // The summary of an answer that did not carry the operation's result (a malformed body).
  std::string MsgRespostaInvalida() const;
  // The lot-result request of both receipt operations: posts it (saving "-ped-rec.xml" and
  // "-pro-rec.xml" under the receipt's digits), reads the answer into `retorno`, shows its summary;
  // false when the answer could not be read.
  bool ConsultarRecibo(const std::string& recibo, std::unique_ptr<TRetConsReciMDFe>& retorno);

  TEmissorMDFe& FEmissorMDFe;
  TConfiguracoes& FConfiguracoes;
  std::string FServico;
  std::string FSoapAction;
  std::string FElementoResultado;
  TLayOut FLayout = LayMDFeStatusServico;
  bool FAparaURL = true;

  std::string FDadosMsg;
  std::string FCabMsg;
  std::string FRetornoWS;
  std::string FRetWS;
  std::string FMsg;
  std::string FPathArqEnv;
  std::string FPathArqResp;
  std::string FURL;
};

class TMDFeStatusServico : public TWebServicesBase {
 public:
  explicit TMDFeStatusServico(TEmissorMDFe& emissor);
  bool Executar() override;

  TpcnTipoAmbiente tpAmb = taProducao;
  std::string verAplic;
  int cStat = 0;
  std::string xMotivo;
  int cUF = 0;
  TDateTime dhRecbto;
  int TMed = 0;
  TDateTime dhRetorno;
  std::string xObs;

 protected:
  void DefinirDadosMsg() override;
};

class TMDFeRecepcao : public TWebServicesBase {
 public:
  explicit TMDFeRecepcao(TEmissorMDFe& emissor);
  bool Executar() override;
  void Limpar();

  std::string Lote;  // as the caller gave it
  std::string Recibo;
  TpcnTipoAmbiente TpAmb = taProducao;
  std::string verAplic;
  int cStat = 0;
  int cUF = 0;
  std::string xMotivo;
  TDateTime dhRecbto;
  int TMed = 0;

 protected:
  void DefinirDadosMsg() override;
};

class TMDFeRetRecepcao : public TWebServicesBase {
 public:
  explicit TMDFeRetRecepcao(TEmissorMDFe& emissor);
  bool Executar() override;
  void Limpar();

  std::string Recibo;
  TpcnTipoAmbiente TpAmb = taProducao;
  std::string verAplic;
  int cStat = 0;
  int cUF = 0;
  std::string xMotivo;
  std::string Protocolo;
  std::string ChaveMDFe;
  std::string cMsg;
  std::string xMsg;
  // The last answer read; nullptr before the first query.
  TRetConsReciMDFe* MDFeRetorno() const { return FMDFeRetorno.get(); }
  // How many queries the last run made.
  int Consultas() const { return FConsultas; }
  // The protocol of the collection's manifest in the last answer; nullptr when it has none. Only
  // a protocol whose chMDFe is the manifest's key counts, wherever it stands among the others.
  const TProtMDFeCollectionItem* ProtocoloDaChave() const;
  // The lot was processed (104) but no protocol carries the manifest's key: nothing is confirmed,
  // ChaveMDFe and Protocolo stay empty, cStat is the lot's 104, Msg() says so and Executar returns
  // false.
  bool SemProtocoloDaChave() const { return FSemProtocoloDaChave; }

 protected:
  void DefinirDadosMsg() override;

 private:
  int UmaConsulta();
  bool Confirma();
  std::unique_ptr<TRetConsReciMDFe> FMDFeRetorno;
  int FConsultas = 0;
  bool FSemProtocoloDaChave = false;
};

class TMDFeRecibo : public TWebServicesBase {
 public:
  explicit TMDFeRecibo(TEmissorMDFe& emissor);
  bool Executar() override;

  std::string Recibo;
  TpcnTipoAmbiente TpAmb = taProducao;
  std::string verAplic;
  int cStat = 0;
  std::string xMotivo;
  int cUF = 0;
  std::string cMsg;
  std::string xMsg;
  TRetConsReciMDFe* MDFeRetorno() const { return FMDFeRetorno.get(); }
  // The protocol of `chave` in the answer; nullptr when there is none for that key.
  const TProtMDFeCollectionItem* ProtocoloDaChave(const std::string& chave) const {
    return FMDFeRetorno ? FMDFeRetorno->ProtocoloDaChave(chave) : nullptr;
  }

 protected:
  void DefinirDadosMsg() override;

 private:
  std::unique_ptr<TRetConsReciMDFe> FMDFeRetorno;
};

class TMDFeConsulta : public TWebServicesBase {
 public:
  explicit TMDFeConsulta(TEmissorMDFe& emissor);
  bool Executar() override;

  std::string MDFeChave;
  std::string Protocolo;
  TDateTime DhRecbto;
  std::string XMotivo;
  TpcnTipoAmbiente TpAmb = taProducao;
  std::string verAplic;
  int cStat = 0;
  int cUF = 0;
  std::string digVal;  // not filled
  TProcMDFe protMDFe;  // only the protocol of the key asked for; empty otherwise
  TRetEventoMDFeCollection procEventoMDFe;  // only the events of the key asked for
  // The answer has a status of an issued manifest (100, 101, 110, 132) but no protocol carries the
  // key asked for (none at all, or only another key's): nothing is confirmed, no manifest or file
  // is changed, Msg() says so and Executar returns false.
  bool SemProtocoloDaChave() const { return FSemProtocoloDaChave; }

 protected:
  void DefinirDadosMsg() override;

 private:
  std::string TextoEventos() const;
  void AtualizarManifestos(const TRetConsSitMDFe& ret);
  bool FSemProtocoloDaChave = false;
};

class TMDFeEnvEvento : public TWebServicesBase {
 public:
  explicit TMDFeEnvEvento(TEmissorMDFe& emissor);
  ~TMDFeEnvEvento() override;
  bool Executar() override;

  int idLote = 0;
  std::string versao;
  int cStat = 0;
  std::string xMotivo;
  TpcnTipoAmbiente TpAmb = taProducao;
  TRetEventoMDFe* EventoRetorno() const { return FEventoRetorno.get(); }

 protected:
  void DefinirDadosMsg() override;

 private:
  void SalvarEvento(const std::string& nome, const std::string& texto) const;
  std::unique_ptr<TRetEventoMDFe> FEventoRetorno;
};

class TWebServices {
 public:
  explicit TWebServices(TEmissorMDFe& emissor);
  ~TWebServices();

  TEmissorMDFe& EmissorMDFe() { return FEmissorMDFe; }
  TMDFeStatusServico& StatusServico() { return *FStatusServico; }
  TMDFeRecepcao& Enviar() { return *FEnviar; }
  TMDFeRetRecepcao& Retorno() { return *FRetorno; }
  TMDFeRecibo& Recibo() { return *FRecibo; }
  TMDFeConsulta& Consulta() { return *FConsulta; }
  TMDFeEnvEvento& EnvEvento() { return *FEnvEvento; }

  // Reception then lot result. Clears the results of both before it starts, so a send that fails
  // early never shows the previous manifest's receipt or protocol.
  bool Envia(int ALote);
  bool Envia(const std::string& ALote);

  // The HTTPS transport (libcurl unless a test puts another) and the clock.
  std::shared_ptr<ITransporteHTTP> Transporte;
  TRelogio Relogio;

 private:
  TEmissorMDFe& FEmissorMDFe;
  std::unique_ptr<TMDFeStatusServico> FStatusServico;
  std::unique_ptr<TMDFeRecepcao> FEnviar;
  std::unique_ptr<TMDFeRetRecepcao> FRetorno;
  std::unique_ptr<TMDFeRecibo> FRecibo;
  std::unique_ptr<TMDFeConsulta> FConsulta;
  std::unique_ptr<TMDFeEnvEvento> FEnvEvento;
};

}  // namespace vk
