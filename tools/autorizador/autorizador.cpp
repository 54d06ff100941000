/*
 * Answers MDF-e web-service requests at layouts 1.00 and 3.00. Atender takes one SOAP body, picks
 * the answer layout and sends it to one service method, which checks schema and environment, reads
 * or changes TEstado, and renders that service's ret element for MontarEnvelope to wrap. Recepcao
 * stores a batch under a receipt number, and RetRecepcao later runs it through Autorizacao;
 * RecepcaoSinc calls Autorizacao directly. Autorizacao checks the QR code, signature, key and
 * open-manifest rules, and records the manifest on success, while Evento applies events to
 * recorded manifests. Every answer builder reads versao_, which is set per request, so Atender
 * holds mutex_ for the whole request.
 */
#include "tools/autorizador/autorizador.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "tools/autorizador/assinatura.h"
#include "tools/autorizador/chave.h"
#include "tools/autorizador/regras_conteudo.h"

namespace vk::autorizador {
namespace {

// Namespace written as xmlns on the root of every answer built here.
constexpr const char* kNs = "http://www.portalfiscal.inf.br/mdfe";
// Cancellation window in seconds (86400), compared in Evento against Agora() minus the manifest's
// authorization time.
constexpr std::time_t kPrazoCancelamento = 24 * 60 * 60;
// An issuer with a manifest open for longer than this cannot have another one authorized.
constexpr std::time_t kPrazoNaoEncerrado = 30 * 24 * 60 * 60;
// A plate whose open manifest crosses at most two states should have finished its trip by then.
constexpr std::time_t kPrazoNaoEncerradoPlaca = 5 * 24 * 60 * 60;

// Linear search of a fixed table of accepted state codes; UfResposta uses it to decide whether the
// request's code is kept.
bool UfValida(int c) {
  static constexpr int kUfs[] = {11, 12, 13, 14, 15, 16, 17, 21, 22, 23, 24, 25, 26, 27,
                                 28, 29, 31, 32, 33, 35, 41, 42, 43, 50, 51, 52, 53};
  return std::find(std::begin(kUfs), std::end(kUfs), c) != std::end(kUfs);
}

// Answers carry a valid state code even when the request named none.
int UfResposta(int cUF) { return UfValida(cUF) ? cUF : 43; }

// Builds <nome>valor</nome> with the value escaped and no attributes, so nome must be a literal
// tag name.
std::string Campo(const char* nome, const std::string& valor) {
  return std::string("<") + nome + ">" + EscaparXml(valor) + "</" + nome + ">";
}

// Local time as YYYY-MM-DDTHH:MM:SS, with the UTC offset appended when comFuso is set. Example: a
// tm_gmtoff of -10800 seconds gives fuso -180 minutes, rendered "-03:00".
std::string DataHora(std::time_t t, bool comFuso) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string r = buf;
  if (comFuso) {
    // tm_gmtoff holds seconds east of UTC; dividing by 60 gives minutes, which are then split into
    // hours and minutes.
    const long fuso = tm.tm_gmtoff / 60;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", fuso < 0 ? '-' : '+', std::labs(fuso) / 60, std::labs(fuso) % 60);
    r += buf;
  }
  return r;
}

// Pads n on the left with zeros to exactly largura characters and keeps only the rightmost ones
// when longer. Example: Zeros(7, 3) is "007" and Zeros(12345, 3) is "345".
std::string Zeros(long long n, int largura) {
  std::string s = std::to_string(n);
  return s.size() >= static_cast<size_t>(largura) ? s.substr(s.size() - largura) : std::string(largura - s.size(), '0') + s;
}

// Any failure to parse, such as empty or non-numeric text or an out-of-range value, gives 0.
// Leading digits still parse, so "12ab" gives 12.
int Inteiro(const std::string& s) {
  try {
    return std::stoi(s);
  } catch (...) {
    return 0;
  }
}

// The first eight characters of a CNPJ, which rejection 213 compares with the certificate's; a
// shorter string is returned whole.
std::string Base(const std::string& cnpj) { return cnpj.substr(0, 8); }

// Number of characters of UTF-8 text.
size_t Caracteres(const std::string& s) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "ção" counts as 3
  // characters rather than 5 bytes.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The access key the manifest's own fields compose.
std::string ChaveComposta(xmlNode* ide, const std::string& cnpj) {
  const std::string dhEmi = TextoFilho(ide, "dhEmi");
  // dhEmi must reach the month at index 5 and 6. Shorter text returns "", which never equals a
  // real key, so the caller rejects it with 502.
  if (dhEmi.size() < 7) return "";
  // Concatenates cUF (2 digits), the year's last two digits and the month taken from a
  // "YYYY-MM-..." dhEmi, the CNPJ, mod (2), serie (3) and nMDF (9), then tpEmis, cMDF and cDV
  // exactly as written in the message.
  return Zeros(Inteiro(TextoFilho(ide, "cUF")), 2) + dhEmi.substr(2, 2) + dhEmi.substr(5, 2) + cnpj +
         Zeros(Inteiro(TextoFilho(ide, "mod")), 2) + Zeros(Inteiro(TextoFilho(ide, "serie")), 3) +
         Zeros(Inteiro(TextoFilho(ide, "nMDF")), 9) + TextoFilho(ide, "tpEmis") + TextoFilho(ide, "cMDF") +
         TextoFilho(ide, "cDV");
}

// Maps ide/modal to the element expected as the first child of infModal. Any other code gives
// nullptr, which both reception services reject with 215.
const char* GrupoModal(const std::string& modal) {
  if (modal == "1") return "rodo";
  if (modal == "2") return "aereo";
  if (modal == "3") return "aquav";
  if (modal == "4") return "ferrov";
  return nullptr;
}

// Example: ("rodo", "3.00") gives "mdfeModalRodoviario_v3.00.xsd". Any group not named here falls
// to the railway schema, so callers pass only a non-null GrupoModal result.
std::string EsquemaModal(const std::string& grupo, const std::string& versao) {
  const char* nome = grupo == "rodo"    ? "mdfeModalRodoviario"
                     : grupo == "aereo" ? "mdfeModalAereo"
                     : grupo == "aquav" ? "mdfeModalAquaviario"
                                        : "mdfeModalFerroviario";
  return std::string(nome) + "_v" + versao + ".xsd";
}

// Static description of one accepted event type: the element detEvento must hold, the schema that
// validates it and the xEvento text for the answer.
struct TTipoEvento {
  const char* codigo;
  const char* grupo;
  const char* esquema;   // file name without "_v<versao>.xsd"
  const char* xEvento;
  bool em100;            // also exists at layout 1.00
};
// Searched linearly by TipoEvento. The four entries with em100 false are refused when the request
// is at layout 1.00.
constexpr TTipoEvento kTiposEvento[] = {
    {"110111", "evCancMDFe", "evCancMDFe", "Cancelamento", true},
    {"110112", "evEncMDFe", "evEncMDFe", "Encerramento", true},
    {"110114", "evIncCondutorMDFe", "evIncCondutorMDFe", "Inclusao Condutor", true},
    {"110115", "evIncDFeMDFe", "evInclusaoDFeMDFe", "Inclusao DF-e", false},
    {"110116", "evPagtoOperMDFe", "evPagtoOperMDFe", "Pagamento Operacao MDF-e", false},
    {"110117", "evConfirmaServMDFe", "evConfirmaServMDFe", "Confirmacao Servico Transporte", false},
    {"110118", "evAlteracaoPagtoServMDFe", "evAlteracaoPagtoServMDFe", "Alteracao Pagamento Servico MDFe", false},
};

// Returns the matching entry, or nullptr when the code is unknown or the type does not exist at
// 1.00; Evento answers nullptr with 491.
const TTipoEvento* TipoEvento(const std::string& codigo, const std::string& versao) {
  for (const auto& t : kTiposEvento)
    if (codigo == t.codigo && (t.em100 || versao != "1.00")) return &t;
  return nullptr;
}

// Value of one parameter of the QR code's query string.
std::string ParametroUrl(const std::string& url, const std::string& nome) {
  // Without a '?' the URL has no query string, so every parameter reads as "".
  const size_t q = url.find('?');
  if (q == std::string::npos) return "";
  size_t i = q + 1;
  while (i < url.size()) {
    size_t fim = url.find('&', i);
    if (fim == std::string::npos) fim = url.size();
    const std::string par = url.substr(i, fim - i);
    // Matches "nome=" only at the start of each &-separated pair, so "xchMDFe=" does not match
    // "chMDFe". The first match wins, and its value is returned without percent-decoding. Example:
    // "...?chMDFe=123&tpAmb=2" gives "123".
    if (par.compare(0, nome.size() + 1, nome + "=") == 0) return par.substr(nome.size() + 1);
    i = fim + 1;
  }
  return "";
}

// Result of one event, rendered as retEventoMDFe.
struct TRetEvento {
  // The defaults serve rejections sent before the request is read; Rejeitar and Evento overwrite
  // versao, tpAmb and cOrgao.
  std::string versao = "1.00";
  int tpAmb = 2;
  int cOrgao = 43;
  int cStat = 0;
  std::string xMotivo;
  std::string chMDFe, tpEvento, xEvento, nSeqEvento, dhRegEvento, nProt;

  // Optional fields appear only when non-empty, in a fixed order. The Id attribute, "ID" plus
  // nProt, appears only once a protocol number exists.
  std::string Xml() const {
    std::string r = "<retEventoMDFe versao=\"" + versao + "\" xmlns=\"" + kNs + "\">";
    r += nProt.empty() ? "<infEvento>" : "<infEvento Id=\"ID" + nProt + "\">";
    r += Campo("tpAmb", std::to_string(tpAmb)) + Campo("verAplic", kVerAplic) + Campo("cOrgao", std::to_string(cOrgao)) +
         Campo("cStat", std::to_string(cStat)) + Campo("xMotivo", xMotivo);
    if (!chMDFe.empty()) r += Campo("chMDFe", chMDFe);
    if (!tpEvento.empty()) r += Campo("tpEvento", tpEvento);
    if (!xEvento.empty()) r += Campo("xEvento", xEvento);
    if (!nSeqEvento.empty()) r += Campo("nSeqEvento", nSeqEvento);
    if (!dhRegEvento.empty()) r += Campo("dhRegEvento", dhRegEvento);
    if (!nProt.empty()) r += Campo("nProt", nProt);
    return r + "</infEvento></retEventoMDFe>";
  }
};

}  // namespace

// Turns control and non-ASCII bytes into spaces, collapses runs of spaces and trims the ends, then
// shortens the detail so the prefix plus " [" detail "]" fits in 255 characters. An empty detail
// returns the bare prefix.
std::string MotivoSchema(const std::string& detalhe) {
  const std::string prefixo = "Rejeição: Falha no schema XML";
  std::string limpo;
  for (unsigned char c : detalhe) {
    const char d = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : ' ';
    // Drops leading spaces and any space that follows another, so each run of spaces becomes one.
    if (d == ' ' && (limpo.empty() || limpo.back() == ' ')) continue;
    limpo += d;
  }
  while (!limpo.empty() && limpo.back() == ' ') limpo.pop_back();
  if (limpo.empty()) return prefixo;
  // The prefix is counted in characters because its accented letters take two bytes each. It has
  // 29 characters, and 3 more are for " [" and "]", so cabe is 255 - 29 - 3 = 223. The cleaned
  // detail is pure ASCII, so its byte size equals its character count.
  const size_t cabe = 255 - Caracteres(prefixo) - 3;
  if (limpo.size() > cabe) limpo.resize(cabe);
  while (!limpo.empty() && limpo.back() == ' ') limpo.pop_back();
  return prefixo + " [" + limpo + "]";
}

// Keeps references only, so the options, schemas, state and trust chain must outlive the
// authorizer.
TAutorizador::TAutorizador(const TOpcoes& opcoes, TEsquemas& esquemas, TEstado& estado, const TCadeiaConfianca& cadeia)
    : opcoes_(opcoes), esquemas_(esquemas), estado_(estado), cadeia_(cadeia) {}

std::string TAutorizador::Atender(const TDescricaoServico& servico, std::string_view corpo) {
  // versao_, the state's number sequences and the stored manifests are shared between requests, so
  // each request runs whole under this lock.
  std::lock_guard<std::mutex> trava(mutex_);
  // The second argument tells LerEnvelope whether the request is for the synchronous reception
  // service.
  TPedidoSoap pedido = LerEnvelope(corpo, servico.servico == TServico::RecepcaoSinc);
  // The services that exist only at 3.00 answer at 3.00 whatever the request said.
  const bool so300 = servico.servico == TServico::RecepcaoSinc || servico.servico == TServico::NaoEncerrados;
  // Example: a Status request declaring "1.00" is answered at 1.00, while a NaoEncerrados request
  // declaring "1.00" is answered at 3.00 and then rejected with 239 below.
  versao_ = so300 || pedido.versao == "3.00" ? "3.00" : "1.00";
  // A missing or unknown header cUF falls back to the fixed default.
  int cUF = UfResposta(pedido.cUF);
  // Only a 3.00 request with no header cUF and no envelope error reaches this. It reads
  // infMDFe/ide/cUF under the message root, and when that text is empty the default stays.
  if (pedido.cUF == 0 && pedido.cStat == 0 && versao_ == "3.00") {
    // Without the header the UF comes from the message.
    xmlNode* raiz = xmlDocGetRootElement(pedido.mensagem.get());
    const std::string ufMensagem = TextoFilho(Filho(Filho(raiz, "infMDFe"), "ide"), "cUF");
    if (!ufMensagem.empty()) cUF = UfResposta(Inteiro(ufMensagem));
  }
  std::string retorno;
  // An error found while reading the envelope wins over every other check and is answered in the
  // service's own format.
  if (pedido.cStat != 0) {
    retorno = Rejeitar(servico, cUF, pedido.cStat, pedido.xMotivo);
  } else if (so300 && pedido.versao != "3.00") {
    retorno = Rejeitar(servico, cUF, 239, "Rejeição: Cabeçalho - Versão do arquivo XML não suportada");
  } else {
    xmlDoc* msg = pedido.mensagem.get();
    switch (servico.servico) {
      case TServico::Status: retorno = Status(msg, cUF); break;
      case TServico::Recepcao:
        // At 3.00 batch reception answers 996 without looking at the message.
        retorno = versao_ == "3.00"
                      ? RetEnvi(cUF, 996, "Rejeição: Serviço de recepção de lotes desativado (NT2024.001). Migrar para recepção sincrona!")
                      : Recepcao(msg, pedido.tamanho, cUF);
        break;
      case TServico::RetRecepcao:
        retorno = versao_ == "3.00"
                      ? RetConsReci(cUF, TextoFilho(xmlDocGetRootElement(msg), "nRec"), 996,
                                    "Rejeição: Serviço de recepção de lotes desativado (NT2024.001). Migrar para recepção sincrona!")
                      : RetRecepcao(msg, cUF);
        break;
      case TServico::Consulta: retorno = Consulta(msg, cUF); break;
      case TServico::Evento: retorno = Evento(msg, cUF); break;
      case TServico::RecepcaoSinc: retorno = RecepcaoSinc(msg, pedido.tamanho, cUF); break;
      case TServico::NaoEncerrados: retorno = NaoEncerrados(msg, cUF); break;
    }
  }
  // The envelope is built at the same versao_ as the body inside it.
  return MontarEnvelope(servico, cUF, retorno, versao_);
}

// Renders an error in the answer element each service uses. Evento has no separate builder, so it
// falls through to a TRetEvento that carries only the mandatory fields.
std::string TAutorizador::Rejeitar(const TDescricaoServico& servico, int cUF, int cStat, const std::string& xMotivo) {
  switch (servico.servico) {
    case TServico::Status: return RetStatus(cUF, cStat, xMotivo);
    case TServico::Recepcao: return RetEnvi(cUF, cStat, xMotivo);
    case TServico::RetRecepcao: return RetConsReci(cUF, "", cStat, xMotivo);
    case TServico::Consulta: return RetConsSit(cUF, cStat, xMotivo);
    case TServico::RecepcaoSinc: return RetMDFe(cUF, cStat, xMotivo);
    case TServico::NaoEncerrados: return RetNaoEnc(cUF, cStat, xMotivo);
    case TServico::Evento: break;
  }
  TRetEvento r;
  r.versao = versao_;
  r.tpAmb = opcoes_.ambiente;
  r.cOrgao = cUF;
  r.cStat = cStat;
  r.xMotivo = xMotivo;
  return r.Xml();
}

// ---- answers -------------------------------------------------------------------------------

std::string TAutorizador::RetStatus(int cUF, int cStat, const std::string& xMotivo) {
  std::string r = "<retConsStatServMDFe versao=\"" + versao_ + "\" xmlns=\"" + kNs + "\">";
  r += Campo("tpAmb", std::to_string(opcoes_.ambiente)) + Campo("verAplic", kVerAplic) +
       Campo("cStat", std::to_string(cStat)) + Campo("xMotivo", xMotivo) + Campo("cUF", std::to_string(cUF)) +
       Campo("dhRecbto", DataHora(Agora(), true));
  // tMed appears only with the success code 107.
  if (cStat == 107) r += Campo("tMed", "1");
  return r + "</retConsStatServMDFe>";
}

// infRec, holding the receipt number and time, is added only when nRec is given, which happens
// only on Recepcao's 103.
std::string TAutorizador::RetEnvi(int cUF, int cStat, const std::string& xMotivo, const std::string& nRec) {
  std::string r = "<retEnviMDFe versao=\"" + versao_ + "\" xmlns=\"" + kNs + "\">";
  r += Campo("tpAmb", std::to_string(opcoes_.ambiente)) + Campo("cUF", std::to_string(cUF)) +
       Campo("verAplic", kVerAplic) + Campo("cStat", std::to_string(cStat)) + Campo("xMotivo", xMotivo);
  if (!nRec.empty())
    r += "<infRec>" + Campo("nRec", nRec) + Campo("dhRecbto", DataHora(Agora(), true)) + Campo("tMed", "1") + "</infRec>";
  return r + "</retEnviMDFe>";
}

std::string TAutorizador::RetConsReci(int cUF, const std::string& nRec, int cStat, const std::string& xMotivo,
                                      const std::string& protocolo) {
  // nRec is echoed only when it has fifteen digits, the form Recepcao issues (2 + 1 + 12);
  // anything else is sent as fifteen zeros.
  const bool recibo = nRec.size() == 15 && std::all_of(nRec.begin(), nRec.end(), [](unsigned char c) { return std::isdigit(c); });
  std::string r = "<retConsReciMDFe versao=\"" + versao_ + "\" xmlns=\"" + kNs + "\">";
  r += Campo("tpAmb", std::to_string(opcoes_.ambiente)) + Campo("verAplic", kVerAplic) +
       Campo("nRec", recibo ? nRec : std::string(15, '0')) + Campo("cStat", std::to_string(cStat)) +
       Campo("xMotivo", xMotivo) + Campo("cUF", std::to_string(cUF)) + protocolo;
  return r + "</retConsReciMDFe>";
}

std::string TAutorizador::RetConsSit(int cUF, int cStat, const std::string& xMotivo, const std::string& extra) {
  std::string r = "<retConsSitMDFe versao=\"" + versao_ + "\" xmlns=\"" + kNs + "\">";
  r += Campo("tpAmb", std::to_string(opcoes_.ambiente)) + Campo("verAplic", kVerAplic) +
       Campo("cStat", std::to_string(cStat)) + Campo("xMotivo", xMotivo) + Campo("cUF", std::to_string(cUF)) + extra;
  return r + "</retConsSitMDFe>";
}

std::string TAutorizador::RetMDFe(int cUF, int cStat, const std::string& xMotivo, const std::string& protocolo) {
  // The root version is fixed at 3.00, because only the synchronous service, which exists only at
  // 3.00, uses this answer.
  std::string r = std::string("<retMDFe versao=\"3.00\" xmlns=\"") + kNs + "\">";
  r += Campo("tpAmb", std::to_string(opcoes_.ambiente)) + Campo("cUF", std::to_string(cUF)) +
       Campo("verAplic", kVerAplic) + Campo("cStat", std::to_string(cStat)) + Campo("xMotivo", xMotivo) + protocolo;
  return r + "</retMDFe>";
}

std::string TAutorizador::RetNaoEnc(int cUF, int cStat, const std::string& xMotivo, const std::string& lista) {
  std::string r = std::string("<retConsMDFeNaoEnc versao=\"3.00\" xmlns=\"") + kNs + "\">";
  r += Campo("tpAmb", std::to_string(opcoes_.ambiente)) + Campo("verAplic", kVerAplic) +
       Campo("cStat", std::to_string(cStat)) + Campo("xMotivo", xMotivo) + Campo("cUF", std::to_string(cUF)) + lista;
  return r + "</retConsMDFeNaoEnc>";
}

// "9", the 2-digit state code, the last two digits of the local year and a 10-digit counter, 15
// characters in all. Example: state 43, year digits 05 and counter 12 give "943050000000012". An
// invalid cUF is first replaced by the default.
std::string TAutorizador::NovoProtocolo(int cUF) {
  std::tm tm{};
  const std::time_t agora = Agora();
  localtime_r(&agora, &tm);
  return "9" + Zeros(UfResposta(cUF), 2) + Zeros(tm.tm_year % 100, 2) + Zeros(estado_.ProximoNumero("protocolo"), 10);
}

// ---- services ------------------------------------------------------------------------------

std::string TAutorizador::Status(xmlDoc* msg, int cUF) {
  // Checks the schema, then the environment; it neither reads nor changes state.
  if (std::string erro = esquemas_.Validar(msg, Esquema("consStatServMDFe")); !erro.empty())
    return RetStatus(cUF, 215, MotivoSchema(erro));
  if (TextoFilho(xmlDocGetRootElement(msg), "tpAmb") != std::to_string(opcoes_.ambiente))
    return RetStatus(cUF, 252, "Rejeição: Ambiente informado diverge do Ambiente de recebimento");
  return RetStatus(cUF, 107, "Serviço em Operação");
}

std::string TAutorizador::Recepcao(xmlDoc* msg, size_t tamanho, int cUF) {
  // The size from the envelope reader is checked before the schema, so an oversized body gets 214
  // rather than a schema error.
  if (tamanho > 512000) return RetEnvi(cUF, 214, "Rejeição: Tamanho da mensagem excedeu o limite estabelecido");
  if (std::string erro = esquemas_.Validar(msg, "enviMDFe_v1.00.xsd"); !erro.empty())
    return RetEnvi(cUF, 215, MotivoSchema(erro));
  xmlNode* infMDFe = Filho(Filho(xmlDocGetRootElement(msg), "MDFe"), "infMDFe");
  xmlNode* ide = Filho(infMDFe, "ide");
  // The modal group is free content for the main schema; its own schema decides.
  const char* grupo = GrupoModal(TextoFilho(ide, "modal"));
  xmlNode* modal = PrimeiroElemento(Filho(infMDFe, "infModal"));
  // A modal code that is unknown, or one that does not match the group actually present, is
  // reported as schema failure 215.
  if (!grupo || Nome(modal) != grupo)
    return RetEnvi(cUF, 215, MotivoSchema("grupo do modal difere do modal informado em ide/modal"));
  if (std::string erro = esquemas_.ValidarElemento(modal, EsquemaModal(grupo, versao_)); !erro.empty())
    return RetEnvi(cUF, 215, MotivoSchema("modal " + std::string(grupo) + ": " + erro));
  if (TextoFilho(ide, "tpAmb") != std::to_string(opcoes_.ambiente))
    return RetEnvi(cUF, 252, "Rejeição: Ambiente informado diverge do Ambiente de recebimento");

  TLote lote;
  lote.cUF = cUF;
  // The receipt is cUF (2 digits), "1" and a 12-digit counter, 15 digits in all, the form
  // RetConsReci echoes.
  lote.nRec = Zeros(cUF, 2) + "1" + Zeros(estado_.ProximoNumero("recibo"), 12);
  lote.recebido = Agora();
  // The batch is stored serialized and is authorized only when a later RetRecepcao poll processes
  // it.
  lote.mensagem = Serializar(xmlDocGetRootElement(msg));
  estado_.NovoLote(lote);
  return RetEnvi(cUF, 103, "Lote recebido com sucesso", lote.nRec);
}

std::string TAutorizador::RetRecepcao(xmlDoc* msg, int cUF) {
  xmlNode* raiz = xmlDocGetRootElement(msg);
  // nRec is read before schema validation so that even a schema rejection can echo it.
  const std::string nRec = TextoFilho(raiz, "nRec");
  if (std::string erro = esquemas_.Validar(msg, "consReciMDFe_v1.00.xsd"); !erro.empty())
    return RetConsReci(cUF, nRec, 215, MotivoSchema(erro));
  if (TextoFilho(raiz, "tpAmb") != std::to_string(opcoes_.ambiente))
    return RetConsReci(cUF, nRec, 252, "Rejeição: Ambiente informado diverge do Ambiente de recebimento");
  std::optional<TLote> lote = estado_.Lote(nRec);
  // A missing batch is answered with the request's cUF; every later answer uses the cUF stored
  // with the batch.
  if (!lote) return RetConsReci(cUF, nRec, 106, "Lote não localizado");
  if (lote->protocolo.empty()) {
    // The first opcoes_.respostas105 polls answer 105, and each one is counted; TFalha::LoteNunca
    // keeps the batch in processing for good. Example: with respostas105 = 2, polls one and two
    // get 105 and the third processes the batch.
    if (opcoes_.falha == TFalha::LoteNunca || lote->respostas105 < opcoes_.respostas105) {
      estado_.ContarResposta105(nRec);
      return RetConsReci(lote->cUF, nRec, 105, "Lote em processamento");
    }
    // A batch is processed once. Its protMDFe is stored, so later polls get the same answer
    // without authorizing again.
    lote->protocolo = ProcessarLote(*lote);
    estado_.GravarProtocoloLote(nRec, lote->protocolo);
  }
  return RetConsReci(lote->cUF, nRec, 104, "Lote processado", lote->protocolo);
}

// Reached only from the 1.00 batch path, so versao_ is "1.00" here and Autorizacao skips its
// 3.00-only checks.
std::string TAutorizador::ProcessarLote(const TLote& lote) {
  TDocXml doc = LerXml(lote.mensagem);
  return Autorizacao(Filho(xmlDocGetRootElement(doc.get()), "MDFe"));
}

std::string TAutorizador::Autorizacao(xmlNode* mdfe) {
  xmlNode* infMDFe = Filho(mdfe, "infMDFe");
  xmlNode* ide = Filho(infMDFe, "ide");
  // Drops the first four characters of Id to leave the access key used by every later check and
  // stored with the manifest.
  const std::string chave = Atributo(infMDFe, "Id").substr(4);
  const std::time_t agora = Agora();
  const std::string dhRecbto = DataHora(agora, true);
  // The signature is verified once at the start. Its digVal, when present, goes into every
  // protMDFe built below, rejections included.
  const TVerificacaoAssinatura assinatura = VerificarAssinatura(mdfe, infMDFe, cadeia_);

  // Builds protMDFe for a result. Rejections carry no Id or nProt; only authorization 100 passes a
  // protocol number.
  auto protocolo = [&](int cStat, const std::string& xMotivo, const std::string& nProt = "") {
    std::string r = "<protMDFe versao=\"" + versao_ + "\">";
    r += nProt.empty() ? "<infProt>" : "<infProt Id=\"ID" + nProt + "\">";
    r += Campo("tpAmb", std::to_string(opcoes_.ambiente)) + Campo("verAplic", kVerAplic) + Campo("chMDFe", chave) +
         Campo("dhRecbto", dhRecbto);
    if (!nProt.empty()) r += Campo("nProt", nProt);
    if (!assinatura.digVal.empty()) r += Campo("digVal", assinatura.digVal);
    return r + Campo("cStat", std::to_string(cStat)) + Campo("xMotivo", xMotivo) + "</infProt></protMDFe>";
  };

  if (versao_ == "3.00") {
    // The QR code lives outside the signed part but is checked before anything else of the content.
    xmlNode* supl = Filho(mdfe, "infMDFeSupl");
    // At 3.00 a missing or empty QR code gives 480, and a QR code whose chMDFe parameter differs
    // from the key gives 481.
    if (!supl || TextoFilho(supl, "qrCodMDFe").empty()) return protocolo(480, "Rejeição: O QR Code do MDF-e deve ser informado");
    if (ParametroUrl(TextoFilho(supl, "qrCodMDFe"), "chMDFe") != chave)
      return protocolo(481, "Rejeição: Parâmetro chave de acesso do QR Code divergente do MDF-e");
  }
  // Signature failures come back with VerificarAssinatura's own code and text.
  if (assinatura.cStat != 0) return protocolo(assinatura.cStat, assinatura.xMotivo);
  const std::string cnpj = TextoFilho(Filho(infMDFe, "emit"), "CNPJ");
  if (Base(cnpj) != Base(assinatura.cnpj))
    return protocolo(213, "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital");
  // The check digit is tested before the key's composition, so a bad digit gives 253 rather than
  // 502.
  if (!ChaveValida(chave)) return protocolo(253, "Rejeição: Dígito Verificador da chave de acesso composta inválido");
  if (ChaveComposta(ide, cnpj) != chave)
    return protocolo(502, "Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos correspondentes");
  // A key that is already authorized gives 204, quoting its protocol and authorization time.
  if (std::optional<TManifesto> anterior = estado_.Manifesto(chave))
    return protocolo(204, "Rejeição: Duplicidade de MDF-e [nProt:" + anterior->nProt + "][dhAut:" + anterior->dhAut + "]");
  const int serie = Inteiro(TextoFilho(ide, "serie"));
  const int nMDF = Inteiro(TextoFilho(ide, "nMDF"));
  // Another manifest found by CNPJ, series and number, with the key passed along, gives 539.
  if (std::optional<TManifesto> outro = estado_.MesmoNumero(cnpj, serie, nMDF, chave))
    return protocolo(539, "Rejeição: Duplicidade de MDF-e, com diferença na Chave de Acesso [chMDFe:" + outro->chave +
                              "][nProt:" + outro->nProt + "]");
  // Content rules are checked elsewhere; the first refusal becomes this manifest's protocol.
  if (std::optional<TRecusaConteudo> recusa = ConferirConteudo(infMDFe, versao_, agora))
    return protocolo(recusa->cStat, recusa->xMotivo);
  if (versao_ == "3.00") {
    // At 3.00 only: any open manifest of the issuer authorized more than 2,592,000 seconds ago
    // blocks a new one with 686.
    for (const TManifesto& aberto : estado_.Abertos(cnpj))
      if (agora - aberto.autorizado > kPrazoNaoEncerrado)
        return protocolo(686, "Rejeição: Existe MDF-e não encerrado há mais de 30 dias para o emitente [chMDFe:" +
                                  aberto.chave + "][nProt:" + aberto.nProt + "]");
    // The plate comes from infModal/rodo/veicTracao. It is empty for other modals, and then every
    // plate rule below is skipped.
    const std::string placa = TextoFilho(Filho(Descendente(Filho(infMDFe, "infModal"), "rodo"), "veicTracao"), "placa");
    if (!placa.empty()) {
      // The plate's open manifests are fetched once and scanned by four loops in the order 462,
      // 610, 611 and 662. The first rule that matches decides the answer.
      const std::vector<TManifesto> daPlaca = estado_.AbertosDaPlaca(placa);
      for (const TManifesto& aberto : daPlaca)
        if (aberto.ufsPercurso <= 2 && agora - aberto.autorizado > kPrazoNaoEncerradoPlaca)
          return protocolo(462, "Rejeição: Existe MDF-e não encerrado há mais de 5 dias para placa com até 2 UF de "
                                "percurso informadas [chMDFe:" + aberto.chave + "][nProt:" + aberto.nProt + "]");
      const std::string tpEmit = TextoFilho(ide, "tpEmit");
      const std::string ufIni = TextoFilho(ide, "UFIni");
      const std::string ufFim = TextoFilho(ide, "UFFim");
      // The first ten characters of dhEmi, the date part, compared with the date stored for each
      // open manifest.
      const std::string dataEmissao = TextoFilho(ide, "dhEmi").substr(0, 10);
      // The same trip (plate, loading and unloading state) issued again on another day while the
      // first one is still open: the first one was never closed.
      for (const TManifesto& aberto : daPlaca)
        if (aberto.ufIni == ufIni && aberto.ufFim == ufFim && !aberto.dataEmissao.empty() &&
            aberto.dataEmissao != dataEmissao)
          return protocolo(610, "Rejeição: Existe MDF-e não encerrado para esta placa, UF de carregamento e UF de "
                                "descarregamento em data de emissão diferente [chMDFe:" + aberto.chave + "][nProt:" +
                                aberto.nProt + "]");
      // Only reached when rule 610 found nothing: any open manifest with the same emitter type and
      // unloading state blocks, whatever its date.
      for (const TManifesto& aberto : daPlaca)
        if (aberto.tpEmit == tpEmit && aberto.ufFim == ufFim)
          return protocolo(611, "Rejeição: Existe MDF-e não encerrado para esta placa, tipo de emitente e UF "
                                "descarregamento [chMDFe:" + aberto.chave + "][nProt:" + aberto.nProt + "]");
      // 662's official text is not known. This simulator gives it to the remaining case of the
      // family: the vehicle is still on an open manifest of another issuer.
      for (const TManifesto& aberto : daPlaca)
        if (aberto.cnpj != cnpj)
          return protocolo(662, "Rejeição: Existe MDF-e não encerrado para esta placa emitido por outro emitente [chMDFe:" +
                                    aberto.chave + "][nProt:" + aberto.nProt + "]");
    }
  }

  TManifesto m;
  m.chave = chave;
  m.cnpj = cnpj;
  m.serie = serie;
  m.nMDF = nMDF;
  // The protocol is numbered with the state in the key's first two digits, not with the request's
  // cUF.
  m.nProt = NovoProtocolo(Inteiro(chave.substr(0, 2)));
  m.dhAut = dhRecbto;
  m.autorizado = agora;
  m.digVal = assinatura.digVal;
  // 'A' marks a manifest as authorized; Evento changes it to 'C' or 'E', which Consulta reports.
  m.situacao = 'A';
  m.protocolo = protocolo(100, "Autorizado o uso do MDF-e", m.nProt);
  // The plate fields are read again here because the block above runs only at 3.00, and the record
  // needs them at both layouts.
  m.placa = TextoFilho(Filho(Descendente(Filho(infMDFe, "infModal"), "rodo"), "veicTracao"), "placa");
  m.tpEmit = TextoFilho(ide, "tpEmit");
  m.ufFim = TextoFilho(ide, "UFFim");
  m.ufIni = TextoFilho(ide, "UFIni");
  m.dataEmissao = TextoFilho(ide, "dhEmi").substr(0, 10);
  // ufsPercurso counts the infPercurso children of ide; later manifests for the same plate use it
  // in rule 462.
  for (xmlNode* n = ide ? ide->children : nullptr; n; n = n->next)
    if (Nome(n) == "infPercurso") ++m.ufsPercurso;
  // Recorded only after every check has passed; any rejection leaves the state untouched.
  estado_.Autorizar(m);
  return m.protocolo;
}

// Runs the same checks as Recepcao, but on a bare MDFe root validated against mdfe_v3.00.xsd, and
// answers in retMDFe.
std::string TAutorizador::RecepcaoSinc(xmlDoc* msg, size_t tamanho, int cUF) {
  if (tamanho > 512000) return RetMDFe(cUF, 214, "Rejeição: Tamanho da mensagem excedeu o limite estabelecido");
  xmlNode* mdfe = xmlDocGetRootElement(msg);
  // The root's name is checked before the schema, so a wrong root gets a specific 215 message.
  if (Nome(mdfe) != "MDFe") return RetMDFe(cUF, 215, MotivoSchema("o elemento raiz deve ser MDFe"));
  if (std::string erro = esquemas_.Validar(msg, "mdfe_v3.00.xsd"); !erro.empty()) return RetMDFe(cUF, 215, MotivoSchema(erro));
  xmlNode* infMDFe = Filho(mdfe, "infMDFe");
  xmlNode* ide = Filho(infMDFe, "ide");
  const char* grupo = GrupoModal(TextoFilho(ide, "modal"));
  xmlNode* modal = PrimeiroElemento(Filho(infMDFe, "infModal"));
  if (!grupo || Nome(modal) != grupo)
    return RetMDFe(cUF, 215, MotivoSchema("grupo do modal difere do modal informado em ide/modal"));
  if (std::string erro = esquemas_.ValidarElemento(modal, EsquemaModal(grupo, versao_)); !erro.empty())
    return RetMDFe(cUF, 215, MotivoSchema("modal " + std::string(grupo) + ": " + erro));
  if (TextoFilho(ide, "tpAmb") != std::to_string(opcoes_.ambiente))
    return RetMDFe(cUF, 252, "Rejeição: Ambiente informado diverge do Ambiente de recebimento");
  // The service's own status says the file was processed; the manifest's result is in protMDFe.
  return RetMDFe(cUF, 104, "Arquivo processado", Autorizacao(mdfe));
}

std::string TAutorizador::NaoEncerrados(xmlDoc* msg, int cUF) {
  if (std::string erro = esquemas_.Validar(msg, "consMDFeNaoEnc_v3.00.xsd"); !erro.empty())
    return RetNaoEnc(cUF, 215, MotivoSchema(erro));
  xmlNode* raiz = xmlDocGetRootElement(msg);
  if (TextoFilho(raiz, "tpAmb") != std::to_string(opcoes_.ambiente))
    return RetNaoEnc(cUF, 252, "Rejeição: Ambiente informado diverge do Ambiente de recebimento");
  // The issuer is the CNPJ when that element exists, otherwise the CPF.
  const std::string emitente = Filho(raiz, "CNPJ") ? TextoFilho(raiz, "CNPJ") : TextoFilho(raiz, "CPF");
  std::string lista;
  for (const TManifesto& m : estado_.Abertos(emitente))
    lista += "<infMDFe>" + Campo("chMDFe", m.chave) + Campo("nProt", m.nProt) + "</infMDFe>";
  // No open manifest gives 112. Otherwise 111 lists the chMDFe and nProt of each open manifest.
  if (lista.empty()) return RetNaoEnc(cUF, 112, "Consulta não encerrados não localizou MDF-e nessa situação");
  return RetNaoEnc(cUF, 111, "Consulta não encerrados localizou MDF-e nessa situação", lista);
}

std::string TAutorizador::Consulta(xmlDoc* msg, int cUF) {
  if (std::string erro = esquemas_.Validar(msg, Esquema("consSitMDFe")); !erro.empty())
    return RetConsSit(cUF, 215, MotivoSchema(erro));
  xmlNode* raiz = xmlDocGetRootElement(msg);
  if (TextoFilho(raiz, "tpAmb") != std::to_string(opcoes_.ambiente))
    return RetConsSit(cUF, 252, "Rejeição: Ambiente informado diverge do Ambiente de recebimento");
  const std::string chave = TextoFilho(raiz, "chMDFe");
  // The key is checked before the lookup; every later answer uses the state in the key, not the
  // request's cUF.
  if (!ChaveValida(chave)) return RetConsSit(cUF, 236, "Rejeição: Chave de Acesso com dígito verificador inválido");
  const int ufChave = UfResposta(Inteiro(chave.substr(0, 2)));
  std::optional<TManifesto> m = estado_.Manifesto(chave);
  if (!m) return RetConsSit(ufChave, 217, "Rejeição: MDF-e não consta na base de dados da SEFAZ");

  // The stored protMDFe, followed by each registered event wrapped in procEventoMDFe in the form
  // of the request's layout.
  std::string extra = m->protocolo;
  for (const TEventoRegistrado& e : estado_.Eventos(chave)) {
    if (versao_ == "1.00") {
      // Each stored event and its stored retEventoMDFe are replayed as they were recorded.
      extra += "<procEventoMDFe versao=\"1.00\">" + e.evento + e.retorno + "</procEventoMDFe>";
    } else {
      // At 3.00 the answer's procEventoMDFe holds exactly one element: the whole processed event.
      extra += std::string("<procEventoMDFe versao=\"3.00\"><procEventoMDFe xmlns=\"") + kNs + "\" versao=\"3.00\">" +
               e.evento + e.retorno + "</procEventoMDFe></procEventoMDFe>";
    }
  }
  // 'C' answers 101, 'E' answers 132, and any other situation answers 100.
  switch (m->situacao) {
    case 'C': return RetConsSit(ufChave, 101, "Cancelamento de MDF-e homologado", extra);
    case 'E': return RetConsSit(ufChave, 132, "Encerramento de MDF-e homologado", extra);
    default: return RetConsSit(ufChave, 100, "Autorizado o uso do MDF-e", extra);
  }
}

// Checks run in a fixed order: schema, event type, detail group, detail schema, environment,
// signature, CNPJ base, key, manifest, author, duplicate, protocol, situation and deadline. The
// first failure answers.
std::string TAutorizador::Evento(xmlDoc* msg, int cUF) {
  TRetEvento r;
  r.versao = versao_;
  r.tpAmb = opcoes_.ambiente;
  r.cOrgao = cUF;
  auto rejeitar = [&r](int cStat, const std::string& xMotivo) {
    r.cStat = cStat;
    r.xMotivo = xMotivo;
    return r.Xml();
  };
  if (std::string erro = esquemas_.Validar(msg, Esquema("eventoMDFe")); !erro.empty())
    return rejeitar(215, MotivoSchema(erro));

  xmlNode* evento = xmlDocGetRootElement(msg);
  xmlNode* inf = Filho(evento, "infEvento");
  // From here on rejections echo the request's cOrgao, key, type and sequence, and a fresh
  // dhRegEvento that has the UTC offset except at 1.00.
  r.cOrgao = Inteiro(TextoFilho(inf, "cOrgao"));
  r.chMDFe = TextoFilho(inf, "chMDFe");
  r.tpEvento = TextoFilho(inf, "tpEvento");
  r.nSeqEvento = TextoFilho(inf, "nSeqEvento");
  r.dhRegEvento = DataHora(Agora(), versao_ != "1.00");
  const TTipoEvento* tipo = TipoEvento(r.tpEvento, versao_);
  if (!tipo) return rejeitar(491, "Rejeição: O tpEvento informado inválido");
  r.xEvento = tipo->xEvento;
  xmlNode* detalhe = PrimeiroElemento(Filho(inf, "detEvento"));
  if (Nome(detalhe) != tipo->grupo)
    return rejeitar(215, MotivoSchema("detEvento deve conter " + std::string(tipo->grupo) + " para o evento " + tipo->codigo));
  if (std::string erro = esquemas_.ValidarElemento(detalhe, Esquema(tipo->esquema)); !erro.empty()) {
    // At 3.00 a detail schema failure is 630, with the validator's text cut to 150 bytes; at 1.00
    // it is the generic 215.
    if (versao_ == "3.00") return rejeitar(630, "Rejeição: Falha no Schema XML específico para o evento [" + erro.substr(0, 150) + "]");
    return rejeitar(215, MotivoSchema(std::string(tipo->grupo) + ": " + erro));
  }
  if (TextoFilho(inf, "tpAmb") != std::to_string(opcoes_.ambiente))
    return rejeitar(252, "Rejeição: Ambiente informado diverge do Ambiente de recebimento");

  const TVerificacaoAssinatura assinatura = VerificarAssinatura(evento, inf, cadeia_);
  if (assinatura.cStat != 0) return rejeitar(assinatura.cStat, assinatura.xMotivo);
  const std::string cnpj = TextoFilho(inf, "CNPJ");
  if (Base(cnpj) != Base(assinatura.cnpj))
    return rejeitar(213, "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital");
  if (!ChaveValida(r.chMDFe)) return rejeitar(236, "Rejeição: Chave de Acesso com dígito verificador inválido");
  std::optional<TManifesto> m = estado_.Manifesto(r.chMDFe);
  if (!m) return rejeitar(217, "Rejeição: MDF-e não consta na base de dados da SEFAZ");
  if (cnpj != m->cnpj) return rejeitar(574, "Rejeição: O autor do evento diverge do emissor do MDF-e");
  const int nSeq = Inteiro(r.nSeqEvento);
  // A repeated type and sequence for the same key gives 573 at 1.00, and 631 at 3.00 quoting the
  // earlier event's protocol and time.
  if (estado_.EventoExiste(r.chMDFe, r.tpEvento, nSeq)) {
    if (versao_ == "1.00") return rejeitar(573, "Rejeição: Duplicidade de Evento");
    for (const TEventoRegistrado& e : estado_.Eventos(r.chMDFe))
      if (e.tpEvento == r.tpEvento && e.nSeq == nSeq)
        return rejeitar(631, "Rejeição: Duplicidade de evento [nProt:" + e.nProt + "][dhRegEvento:" + e.dhReg + "]");
  }
  const std::string nProtDetalhe = TextoFilho(detalhe, "nProt");
  // The protocol is compared only when the detail carries an nProt element.
  if (Filho(detalhe, "nProt") && nProtDetalhe != m->nProt)
    return rejeitar(222, "Rejeição: Protocolo de Autorização de Uso difere do cadastrado");
  if (m->situacao == 'C') return rejeitar(218, "Rejeição: MDF-e já está cancelado na base de dados da SEFAZ");
  if (m->situacao == 'E') return rejeitar(609, "Rejeição: MDF-e já está encerrado na base de dados da SEFAZ");
  // Only cancellation (110111) is bound by the 24-hour window after authorization.
  if (r.tpEvento == "110111" && Agora() - m->autorizado > kPrazoCancelamento)
    return rejeitar(220, "Rejeição: Prazo de Cancelamento superior ao previsto na Legislação");

  r.cStat = 135;
  r.xMotivo = "Evento registrado e vinculado a MDF-e";
  // Like authorization, the event's protocol is numbered with the key's state.
  r.nProt = NovoProtocolo(Inteiro(r.chMDFe.substr(0, 2)));
  TEventoRegistrado e;
  e.chave = r.chMDFe;
  e.tpEvento = r.tpEvento;
  e.nSeq = nSeq;
  e.nProt = r.nProt;
  e.dhReg = r.dhRegEvento;
  e.evento = Serializar(evento);
  // The stored answer is the same XML returned to the caller, which lets Consulta replay it
  // exactly.
  e.retorno = r.Xml();
  estado_.RegistrarEvento(e);
  // Only cancellation and closure change the manifest's situation; the other event types are only
  // registered.
  if (r.tpEvento == "110111") estado_.MudarSituacao(r.chMDFe, 'C');
  if (r.tpEvento == "110112") estado_.MudarSituacao(r.chMDFe, 'E');
  return e.retorno;
}

}  // namespace vk::autorizador
