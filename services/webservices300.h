#pragma once
// The MDF-e web services at layout 3.00, as every state has them at SVRS today: synchronous
// reception of one manifest (gzip + base64), status, situation with the events, events and the
// query of the issuer's manifests not yet closed. Independent of the 1.00 frame: it needs only the
// data of the request and a transport.
#include <memory>
#include <string>
#include <vector>

#include "services/protocolo.h"
#include "services/transporte_http.h"

namespace vk {

// The SVRS hosts that serve MDF-e for every state.
inline constexpr const char* kHostSvrsProducao = "mdfe.svrs.rs.gov.br";
inline constexpr const char* kHostSvrsHomologacao = "mdfe-homologacao.svrs.rs.gov.br";
inline constexpr const char* kNsWsdlMDFe = "http://www.portalfiscal.inf.br/mdfe/wsdl/";

enum class TServico300 { RecepcaoSinc, StatusServico, Consulta, RecepcaoEvento, ConsNaoEnc };

struct TDescricaoServico300 {
  const char* nome;       // service name of the WSDL namespace and of the path
  const char* operacao;   // SOAP operation
  const char* resposta;   // root element of the answer message
  bool cabecalho;         // sends mdfeCabecMsg
};
const TDescricaoServico300& Descricao300(TServico300 servico);

// The form of the SOAP action travels in the Content-Type. Two forms are in use by senders the
// authorizer accepts: the namespace followed by the operation, or the namespace alone. This one
// constant chooses.
inline constexpr bool kAcaoSoapComOperacao = true;
std::string AcaoSoap300(TServico300 servico);
std::string TipoConteudo300(TServico300 servico);  // application/soap+xml; charset=utf-8; action="…"

// https://<host>/ws/<Servico>/<Servico>.asmx; the host is the override when given, else SVRS's.
std::string URL300(TServico300 servico, int tpAmb, const std::string& hostProducao = "",
                   const std::string& hostHomologacao = "");

// The request envelope; `dados` goes inside mdfeDadosMsg as it is (XML or base64 text).
std::string Envelope300(TServico300 servico, int cUF, const std::string& dados);

// base64 of the gzip of the manifest's UTF-8 bytes (XML declaration dropped).
std::string CompactarMDFe(const std::string& mdfeAssinado);

// cStat of an answer: 3 or 4 digits; anything else raises ERespostaInvalida naming the field.
int LerCStat(const std::string& texto);

// The rejections of the family "a manifest is still open" (462, 610, 611, 662, 686): never retried
// (repeated ones count as misuse of the service) and never answered by closing anything.
bool RejeicaoNaoEncerrado(int cStat);

struct TManifestoAberto {
  std::string chMDFe;
  std::string nProt;
};

// The open manifests named in a rejection text ("[chMDFe:…][nProt:…]" or "[chMDFe …]").
std::vector<TManifestoAberto> ManifestosCitados(const std::string& xMotivo);

// The message for the user on a rejection of that family: what the authority said, the open
// manifests that block this one, and how a manifest is closed.
std::string MsgNaoEncerrado(int cStat, const std::string& xMotivo, const std::vector<TManifestoAberto>& abertos);

struct TConfig300 {
  int cUF = 0;                    // issuer's state (IBGE code), for the SOAP header
  int tpAmb = 2;                  // 1 production, 2 homologation
  std::string hostProducao;       // empty: SVRS
  std::string hostHomologacao;    // empty: SVRS
  TCertificadoCliente certificado;
  std::string caBundle;
  std::string proxyHost, proxyUser, proxyPass;
  long timeoutConexao = 10;
  long timeout = 60;
  long long tamanhoMaximo = 0;    // <= 0: the transport's default
};

struct TProtocolo300 {
  int tpAmb = 0;
  std::string verAplic;
  int cStat = 0;
  std::string xMotivo;
  std::string chMDFe;
  std::string nProt;
  std::string dhRecbto;
  std::string digVal;
  std::string xml;                // the protMDFe element, for the processed document
};

struct TRetRecepcaoSinc {
  int cStat = 0;                  // the service's status (104 when the file was processed)
  std::string xMotivo;
  bool temProtocolo = false;
  TProtocolo300 protocolo;        // the manifest's result: the protocol of the key sent, when there is one
  bool chaveConfere = false;      // protocol for the key that was sent
  TConferencia conferencia;       // that protocol against the document sent
  std::string resposta;           // the whole SOAP answer

  // This very document authorized: the only case that may be recorded as authorized.
  bool Autorizado() const { return temProtocolo && chaveConfere && conferencia.Confere(); }
  // Already authorized before (204 same key, 539 other key): the situation query fetches the protocol.
  bool Duplicidade() const { return protocolo.cStat == 204 || protocolo.cStat == 539; }
  // The status that decides: the manifest's when there is a protocol, the service's otherwise.
  int cStatDecisivo() const { return temProtocolo ? protocolo.cStat : cStat; }
  const std::string& xMotivoDecisivo() const { return temProtocolo ? protocolo.xMotivo : xMotivo; }
};

struct TRetStatus300 {
  int cStat = 0;
  std::string xMotivo;
  int cUF = 0;
  std::string dhRecbto;
  int tMed = 0;
  std::string xObs;
};

struct TEventoSituacao {
  std::string tpEvento;
  int nSeqEvento = 0;
  std::string xJust;              // the justification the event carried (cancelling)
  int cStat = 0;
  std::string nProt;
  std::string dhRegEvento;
  std::string xml;                // the processed event (procEventoMDFe)
};

struct TRetSituacao300 {
  int cStat = 0;
  std::string xMotivo;
  bool temProtocolo = false;      // a protMDFe for the key asked for
  TProtocolo300 protocolo;
  std::vector<TEventoSituacao> eventos;  // every event of that key, authority-generated ones too
};

struct TRetEvento300 {
  int tpAmb = 0;
  std::string verAplic;
  int cOrgao = 0;
  int cStat = 0;
  std::string xMotivo;
  std::string chMDFe, tpEvento, xEvento, dhRegEvento, nProt;
  int nSeqEvento = 0;
  std::string xml;                // the retEventoMDFe element
  TConferencia conferencia;       // the answer against the event sent (set by whoever sent it)
  bool Registrado() const { return cStat == 135 || cStat == 136; }
  // The same event (organ, type, key, sequence) was registered before.
  bool Duplicidade() const { return cStat == 631; }
};

struct TRetNaoEncerrados {
  int cStat = 0;                  // 111 found, 112 none
  std::string xMotivo;
  std::vector<TManifestoAberto> abertos;
};

class TWebServices300 {
 public:
  explicit TWebServices300(TConfig300 config, std::shared_ptr<ITransporteHTTP> transporte = nullptr);

  // A lost answer (EHTTPException: time-out, dropped connection, HTTP error) propagates: the
  // situation query decides what happened, never a blind resend. An answer without its result
  // element, or whose protocol for the key sent does not fit the protocol's types or is from
  // another environment, raises ERespostaInvalida.
  TRetRecepcaoSinc RecepcaoSinc(const std::string& mdfeAssinado);
  TRetStatus300 Status();
  TRetSituacao300 Situacao(const std::string& chave);
  TRetEvento300 Evento(const std::string& eventoAssinado);
  // Issuer by CNPJ (14 digits) or CPF (11 digits).
  TRetNaoEncerrados NaoEncerrados(const std::string& cnpjOuCpf);

  // The messages of the last exchange, for the files the program keeps.
  const std::string& UltimoPedido() const { return FPedido; }
  const std::string& UltimaResposta() const { return FResposta; }

  const TConfig300& Config() const { return FConfig; }

 private:
  std::string Postar(TServico300 servico, const std::string& dados);

  TConfig300 FConfig;
  std::shared_ptr<ITransporteHTTP> FTransporte;
  std::string FPedido;
  std::string FResposta;
};

}  // namespace vk
