/*
 * Carries out the 3.00 web-service layer: a table of five services gives each one's endpoint name,
 * SOAP operation, answer root and whether the envelope carries a header, and from it come the SOAP
 * action, URL and envelope. Postar builds the HTTPS request from TConfig300, sends it through the
 * shared transport and keeps the last request and response. Each operation builds its request XML,
 * posts it, finds the answer root anywhere in the body and reads its fields. A missing root or a
 * malformed cStat or protocol number raises ERespostaInvalida. The synchronous reception gzips and
 * base64-encodes the signed manifest, keeps the protocol of the key it sent and checks it against
 * that key, the signature digest and the environment.
 */
#include "services/webservices300.h"

#include <libxml/tree.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "services/hora_autorizador.h"
#include "services/webservices.h"
#include "services/xml_seguro.h"

namespace vk {
namespace {

// Used both as the namespace of the request roots written here and to find the answer roots.
constexpr const char* kNsMDFe = "http://www.portalfiscal.inf.br/mdfe";

// Descricao300 indexes this table by the TServico300 value, so the entries must stand in the
// enum's order; the name feeds the action, URL and namespace, and the last field decides whether
// Envelope300 writes the header.
constexpr TDescricaoServico300 kServicos[] = {
    // The synchronous reception goes without the header: one sender omits it there, and the
    // authorizer takes version and state from the manifest itself.
    {"MDFeRecepcaoSinc", "mdfeRecepcao", "retMDFe", false},
    {"MDFeStatusServico", "mdfeStatusServicoMDF", "retConsStatServMDFe", true},
    {"MDFeConsulta", "mdfeConsultaMDF", "retConsSitMDFe", true},
    {"MDFeRecepcaoEvento", "mdfeRecepcaoEvento", "retEventoMDFe", true},
    {"MDFeConsNaoEnc", "mdfeConsNaoEnc", "retConsMDFeNaoEnc", true},
};

// Text of the node and all its descendants; a null node, or a null result from libxml, gives an
// empty string.
std::string Texto(const xmlNode* no) {
  if (!no) return {};
  xmlChar* t = xmlNodeGetContent(no);
  std::string r = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return r;
}

// Text of the named child element; empty when the node or the child is missing, since Texto
// accepts null.
std::string TextoFilho(xmlNode* no, const char* nome) { return no ? Texto(xml::FilhoElemento(no, nome, nullptr)) : ""; }

// Empty when the node is null or has no such attribute.
std::string Atributo(const xmlNode* no, const char* nome) {
  if (!no) return {};
  xmlChar* v = xmlGetProp(no, BAD_CAST nome);
  std::string r = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return r;
}

// Dumps the node with no indentation (level 0, format 0) so the protocol or event group keeps the
// text it arrived with.
std::string SerializarNo(xmlDoc* doc, xmlNode* no) {
  xmlBuffer* buf = xmlBufferCreate();
  xmlNodeDump(buf, doc, no, 0, 0);
  std::string r(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return r;
}

// False for an empty string, so an absent field never counts as a number.
bool SoDigitos(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Fewer than 9 digits always fits an int: "00450" gives 450, while "12a", "" and "123456789" all
// give 0 and never throw.
int Inteiro(const std::string& s) { return SoDigitos(s) && s.size() < 9 ? std::stoi(s) : 0; }

// The answer root found by its name anywhere in the body, whatever wraps it.
xmlNode* RaizResposta(xmlDoc* doc, const char* nome) {
  // The search starts at the document root, so the SOAP Envelope and Body around the answer do not
  // matter; a null doc (unparsable body) gives null.
  return doc ? xml::AcharElemento(xmlDocGetRootElement(doc), nome, kNsMDFe) : nullptr;
}

[[noreturn]] void SemResultado(const char* raiz) {
  throw ERespostaInvalida(std::string("Resposta inválida do WebService: a resposta não contém ") + raiz + ".");
}

// A missing infProt leaves every field empty or 0, except cStat: LerCStat throws on the empty
// text. An empty nProt passes ConferirNumeroResposta, and xml keeps the whole protMDFe element.
TProtocolo300 LerProtocolo(xmlDoc* doc, xmlNode* protMDFe) {
  TProtocolo300 p;
  xmlNode* inf = xml::FilhoElemento(protMDFe, "infProt", nullptr);
  p.tpAmb = Inteiro(TextoFilho(inf, "tpAmb"));
  p.verAplic = TextoFilho(inf, "verAplic");
  p.cStat = LerCStat(TextoFilho(inf, "cStat"));
  p.xMotivo = TextoFilho(inf, "xMotivo");
  p.chMDFe = TextoFilho(inf, "chMDFe");
  p.nProt = TextoFilho(inf, "nProt");
  p.dhRecbto = TextoFilho(inf, "dhRecbto");
  p.digVal = TextoFilho(inf, "digVal");
  ConferirNumeroResposta(p.nProt, "número do protocolo (nProt)");
  p.xml = SerializarNo(doc, protMDFe);
  return p;
}

// Removes a UTF-8 byte-order mark, then an XML declaration, then leading whitespace, because the
// text goes inside mdfeDadosMsg, where a declaration would make the envelope ill-formed; for
// example, "<?xml version=\"1.0\"?>\n<MDFe ...>" becomes "<MDFe ...>".
std::string SemDeclaracao(const std::string& xml) {
  size_t i = 0;
  if (xml.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  if (xml.compare(i, 5, "<?xml") == 0) {
    const size_t fim = xml.find("?>", i);
    if (fim != std::string::npos) i = fim + 2;
  }
  while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i]))) ++i;
  return xml.substr(i);
}

// Id must be "MDFe" followed by 44 characters (48 in total); the key is those 44. An unparsable
// text or a missing Id throws before anything is sent.
std::string ChaveDoMDFe(const std::string& mdfe) {
  xml::DocPtr doc = xml::LerDocumento(mdfe);
  xmlNode* inf = doc ? xml::AcharElemento(xmlDocGetRootElement(doc.get()), "infMDFe", kNsMDFe) : nullptr;
  const std::string id = Atributo(inf, "Id");
  if (id.size() != 48 || id.compare(0, 4, "MDFe") != 0)
    throw EVKException("O MDF-e a transmitir não tem a chave de acesso em infMDFe/Id.");
  return id.substr(4);
}

// The digest the document's signature carries.
std::string DigestDoMDFe(const std::string& mdfe) {
  // Takes the first DigestValue; 13 is the length of "<DigestValue>". If either tag is missing,
  // the result is empty.
  const auto a = mdfe.find("<DigestValue>");
  const auto b = a == std::string::npos ? a : mdfe.find("</DigestValue>", a);
  return b == std::string::npos ? std::string() : mdfe.substr(a + 13, b - a - 13);
}

}  // namespace

const TDescricaoServico300& Descricao300(TServico300 servico) { return kServicos[static_cast<int>(servico)]; }

std::string AcaoSoap300(TServico300 servico) {
  const TDescricaoServico300& d = Descricao300(servico);
  std::string r = std::string(kNsWsdlMDFe) + d.nome;
  // With the operation appended, the action reads namespace + name + "/" + operation; without it,
  // namespace + name.
  if (kAcaoSoapComOperacao) r += std::string("/") + d.operacao;
  return r;
}

std::string TipoConteudo300(TServico300 servico) {
  return "application/soap+xml; charset=utf-8; action=\"" + AcaoSoap300(servico) + "\"";
}

std::string URL300(TServico300 servico, int tpAmb, const std::string& hostProducao, const std::string& hostHomologacao) {
  std::string host = tpAmb == 1 ? hostProducao : hostHomologacao;
  if (host.empty()) host = tpAmb == 1 ? kHostSvrsProducao : kHostSvrsHomologacao;
  const std::string nome = Descricao300(servico).nome;
  return "https://" + host + "/ws/" + nome + "/" + nome + ".asmx";
}

std::string Envelope300(TServico300 servico, int cUF, const std::string& dados) {
  const TDescricaoServico300& d = Descricao300(servico);
  const std::string ns = std::string(kNsWsdlMDFe) + d.nome;
  std::string r = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
                  "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">";
  // The header carries only cUF and versaoDados 3.00; dados goes into the body verbatim, so it
  // must already be XML without a declaration.
  if (d.cabecalho)
    r += "<soap12:Header><mdfeCabecMsg xmlns=\"" + ns + "\"><cUF>" + std::to_string(cUF) +
         "</cUF><versaoDados>3.00</versaoDados></mdfeCabecMsg></soap12:Header>";
  return r + "<soap12:Body><mdfeDadosMsg xmlns=\"" + ns + "\">" + dados + "</mdfeDadosMsg></soap12:Body></soap12:Envelope>";
}

std::string CompactarMDFe(const std::string& mdfeAssinado) {
  const std::string xml = SemDeclaracao(mdfeAssinado);
  z_stream z{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip wrapper rather than a zlib one.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EVKException("Falha ao compactar o MDF-e.");
  // deflateBound plus a margin is room enough for a single Z_FINISH call to finish the stream; any
  // result but Z_STREAM_END throws.
  std::string gz(deflateBound(&z, xml.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(xml.data()));
  z.avail_in = static_cast<uInt>(xml.size());
  z.next_out = reinterpret_cast<Bytef*>(gz.data());
  z.avail_out = static_cast<uInt>(gz.size());
  const int r = deflate(&z, Z_FINISH);
  gz.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw EVKException("Falha ao compactar o MDF-e.");
  // Base64 of n bytes takes 4*ceil(n/3) characters plus the NUL that EVP_EncodeBlock writes: 100
  // bytes need 136 + 1; the returned count excludes the NUL, so the resize drops it.
  std::string b64(4 * ((gz.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                reinterpret_cast<const unsigned char*>(gz.data()), static_cast<int>(gz.size()));
  b64.resize(static_cast<size_t>(n));
  return b64;
}

int LerCStat(const std::string& texto) {
  // Only 3 or 4 digits count: "100" gives 100, while "", "10" or "abc" throw, quoting at most 20
  // characters of the text.
  if ((texto.size() == 3 || texto.size() == 4) && SoDigitos(texto)) return std::stoi(texto);
  throw ERespostaInvalida("Resposta inválida do WebService: cStat \"" + texto.substr(0, 20) + "\" não tem 3 ou 4 dígitos.");
}

bool RejeicaoNaoEncerrado(int cStat) {
  // Any other status gives false.
  return cStat == 462 || cStat == 610 || cStat == 611 || cStat == 662 || cStat == 686;
}

// For each "chMDFe" in the reason text, skips non-digits up to a ']' and takes the digit run after
// it, which counts only at exactly 44 digits. A repeated key is listed each time it appears.
std::vector<TManifestoAberto> ManifestosCitados(const std::string& xMotivo) {
  std::vector<TManifestoAberto> r;
  size_t i = 0;
  while ((i = xMotivo.find("chMDFe", i)) != std::string::npos) {
    i += 6;
    size_t a = i;
    while (a < xMotivo.size() && !std::isdigit(static_cast<unsigned char>(xMotivo[a])) && xMotivo[a] != ']') ++a;
    size_t b = a;
    while (b < xMotivo.size() && std::isdigit(static_cast<unsigned char>(xMotivo[b]))) ++b;
    // i is already past this "chMDFe", so the search goes on without looping on the same match.
    if (b - a != 44) continue;
    TManifestoAberto m;
    m.chMDFe = xMotivo.substr(a, 44);
    // The protocol number that follows, before the next key.
    const size_t proxChave = xMotivo.find("chMDFe", b);
    const size_t p = xMotivo.find("nProt", b);
    // Like the key, the protocol is taken only as a run of exactly 15 digits after "nProt";
    // otherwise nProt stays empty.
    if (p != std::string::npos && p < proxChave) {
      size_t c = p + 5;
      while (c < xMotivo.size() && !std::isdigit(static_cast<unsigned char>(xMotivo[c])) && xMotivo[c] != ']') ++c;
      size_t d = c;
      while (d < xMotivo.size() && std::isdigit(static_cast<unsigned char>(xMotivo[d]))) ++d;
      if (d - c == 15) m.nProt = xMotivo.substr(c, 15);
    }
    r.push_back(std::move(m));
    // Resumes after this key's digits, so the next "chMDFe" found is a different mention.
    i = b;
  }
  return r;
}

// Lines are joined with CR LF: first "cStat - xMotivo", then the keys found or, with none, advice
// to query the issuer's manifests that are not closed, then how to close one and resend.
std::string MsgNaoEncerrado(int cStat, const std::string& xMotivo, const std::vector<TManifestoAberto>& abertos) {
  std::string r = std::to_string(cStat) + " - " + xMotivo;
  if (abertos.empty()) {
    r += "\r\nO autorizador não informou qual MDF-e está em aberto; consulte os não encerrados do emitente.";
  } else {
    r += "\r\nMDF-e não encerrado(s) que impedem esta autorização:";
    for (const TManifestoAberto& m : abertos)
      r += "\r\n  Chave " + m.chMDFe + (m.nProt.empty() ? std::string() : ", protocolo " + m.nProt);
  }
  r += "\r\nUm MDF-e é encerrado quando a viagem termina (ação 8 ou \"mdfe encerrar\"). "
       "Encerre-o e transmita este MDF-e de novo.";
  return r;
}

// A null transport is replaced by the libcurl one, and libxml is set up before any answer is
// parsed.
TWebServices300::TWebServices300(TConfig300 config, std::shared_ptr<ITransporteHTTP> transporte)
    : FConfig(std::move(config)), FTransporte(std::move(transporte)) {
  if (!FTransporte) FTransporte = std::make_shared<TTransporteCurl>();
  xml::IniciarLibXml();
}

std::string TWebServices300::Postar(TServico300 servico, const std::string& dados) {
  TRequisicaoHTTP req;
  req.url = URL300(servico, FConfig.tpAmb, FConfig.hostProducao, FConfig.hostHomologacao);
  req.tipoConteudo = TipoConteudo300(servico);
  req.corpo = Envelope300(servico, FConfig.cUF, dados);
  req.proxyHost = FConfig.proxyHost;
  req.proxyUser = FConfig.proxyUser;
  req.proxyPass = FConfig.proxyPass;
  req.caBundle = FConfig.caBundle;
  req.timeoutConexao = FConfig.timeoutConexao;
  req.timeout = FConfig.timeout;
  // A size limit of zero or less keeps the transport's own default.
  if (FConfig.tamanhoMaximo > 0) req.tamanhoMaximo = FConfig.tamanhoMaximo;
  req.certificado = FConfig.certificado;
  FPedido = req.corpo;
  // Cleared before the post, so a Post that throws leaves no earlier answer in FResposta.
  FResposta.clear();
  // The instants just before and just after the post are handed with the answer to
  // MedirRelogioAutorizador.
  const TInstante enviado = AgoraUTC();
  FResposta = FTransporte->Post(req);
  MedirRelogioAutorizador(FResposta, enviado, AgoraUTC());
  return FResposta;
}

TRetRecepcaoSinc TWebServices300::RecepcaoSinc(const std::string& mdfeAssinado) {
  // The key is read first: a manifest without one throws before any compression or sending.
  const std::string chave = ChaveDoMDFe(mdfeAssinado);
  TRetRecepcaoSinc r;
  r.resposta = Postar(TServico300::RecepcaoSinc, CompactarMDFe(mdfeAssinado));
  xml::DocPtr doc = xml::LerDocumento(r.resposta);
  xmlNode* ret = RaizResposta(doc.get(), "retMDFe");
  if (!ret) SemResultado("retMDFe");
  r.cStat = LerCStat(TextoFilho(ret, "cStat"));
  r.xMotivo = TextoFilho(ret, "xMotivo");
  // Several protocols may come back: only the one of the key sent counts.
  for (xmlNode* n = ret->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST "protMDFe") != 0) continue;
    TProtocolo300 p = LerProtocolo(doc.get(), n);
    const bool nossa = p.chMDFe == chave;
    if (r.temProtocolo && !nossa) continue;
    r.temProtocolo = true;
    r.protocolo = std::move(p);
    r.chaveConfere = nossa;
    if (nossa) break;
  }
  if (r.chaveConfere) {
    // Only a protocol of the key sent is checked against the key, the signature digest and the
    // environment. An unreadable verdict throws; any other verdict goes back to the caller in
    // conferencia.
    r.conferencia = ConferirProtocoloMDFe(CamposDoProtocolo(r.protocolo), {chave, DigestDoMDFe(mdfeAssinado), FConfig.tpAmb});
    if (r.conferencia.veredito == TVeredito::Ilegivel)
      throw ERespostaInvalida("Resposta inválida do WebService: " + r.conferencia.motivo + ".");
  }
  return r;
}

TRetStatus300 TWebServices300::Status() {
  const std::string msg = std::string("<consStatServMDFe xmlns=\"") + kNsMDFe + "\" versao=\"3.00\"><tpAmb>" +
                          std::to_string(FConfig.tpAmb) + "</tpAmb><xServ>STATUS</xServ></consStatServMDFe>";
  xml::DocPtr doc = xml::LerDocumento(Postar(TServico300::StatusServico, msg));
  xmlNode* ret = RaizResposta(doc.get(), "retConsStatServMDFe");
  if (!ret) SemResultado("retConsStatServMDFe");
  TRetStatus300 r;
  r.cStat = LerCStat(TextoFilho(ret, "cStat"));
  r.xMotivo = TextoFilho(ret, "xMotivo");
  // A missing or non-numeric cUF or tMed reads as 0, not as an error.
  r.cUF = Inteiro(TextoFilho(ret, "cUF"));
  r.dhRecbto = TextoFilho(ret, "dhRecbto");
  r.tMed = Inteiro(TextoFilho(ret, "tMed"));
  r.xObs = TextoFilho(ret, "xObs");
  return r;
}

TRetSituacao300 TWebServices300::Situacao(const std::string& chave) {
  // The key is checked before posting: anything but 44 digits throws.
  if (chave.size() != 44 || !SoDigitos(chave)) throw EVKException("Chave de acesso inválida: \"" + chave + "\".");
  const std::string msg = std::string("<consSitMDFe xmlns=\"") + kNsMDFe + "\" versao=\"3.00\"><tpAmb>" +
                          std::to_string(FConfig.tpAmb) + "</tpAmb><xServ>CONSULTAR</xServ><chMDFe>" + chave +
                          "</chMDFe></consSitMDFe>";
  xml::DocPtr doc = xml::LerDocumento(Postar(TServico300::Consulta, msg));
  xmlNode* ret = RaizResposta(doc.get(), "retConsSitMDFe");
  if (!ret) SemResultado("retConsSitMDFe");
  TRetSituacao300 r;
  r.cStat = LerCStat(TextoFilho(ret, "cStat"));
  r.xMotivo = TextoFilho(ret, "xMotivo");
  // Only direct children of the answer root are looked at; each protocol is still read and checked
  // even when its key is another one.
  for (xmlNode* n = ret->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    const std::string nome = reinterpret_cast<const char*>(n->name);
    if (nome == "protMDFe") {
      TProtocolo300 p = LerProtocolo(doc.get(), n);
      // Only the protocol of the key asked for is taken.
      if (p.chMDFe == chave) {
        r.temProtocolo = true;
        r.protocolo = std::move(p);
      }
    } else if (nome == "procEventoMDFe") {
      // The schema's wrapper holds the processed event; some answers put its parts right inside.
      xmlNode* proc = xml::FilhoElemento(n, "procEventoMDFe", nullptr);
      if (!proc) proc = n;
      xmlNode* infEv = xml::FilhoElemento(xml::FilhoElemento(proc, "eventoMDFe", nullptr), "infEvento", nullptr);
      xmlNode* infRet = xml::FilhoElemento(xml::FilhoElemento(proc, "retEventoMDFe", nullptr), "infEvento", nullptr);
      // The event is skipped only when both the event and its answer are missing.
      if (!infEv && !infRet) continue;
      // An event naming another key is skipped; one with no chMDFe is kept.
      if (!TextoFilho(infEv, "chMDFe").empty() && TextoFilho(infEv, "chMDFe") != chave) continue;
      TEventoSituacao e;
      e.tpEvento = infEv ? TextoFilho(infEv, "tpEvento") : TextoFilho(infRet, "tpEvento");
      e.nSeqEvento = Inteiro(infEv ? TextoFilho(infEv, "nSeqEvento") : TextoFilho(infRet, "nSeqEvento"));
      // xJust is searched with AcharElemento from the first child of infEvento down, not read as a
      // direct child.
      if (xmlNode* just = infEv ? xml::AcharElemento(infEv->children, "xJust", nullptr) : nullptr) e.xJust = Texto(just);
      const std::string cStat = TextoFilho(infRet, "cStat");
      // An event answer without cStat gives 0 instead of throwing as the main cStat does.
      e.cStat = cStat.empty() ? 0 : LerCStat(cStat);
      e.nProt = TextoFilho(infRet, "nProt");
      ConferirNumeroResposta(e.nProt, "número do protocolo do evento (nProt)");
      e.dhRegEvento = TextoFilho(infRet, "dhRegEvento");
      e.xml = SerializarNo(doc.get(), proc);
      r.eventos.push_back(std::move(e));
    }
  }
  return r;
}

TRetEvento300 TWebServices300::Evento(const std::string& eventoAssinado) {
  // The signed event goes in without its declaration, for the same reason as the manifest; an
  // answer without infEvento throws here, since its cStat reads empty.
  xml::DocPtr doc = xml::LerDocumento(Postar(TServico300::RecepcaoEvento, SemDeclaracao(eventoAssinado)));
  xmlNode* ret = RaizResposta(doc.get(), "retEventoMDFe");
  if (!ret) SemResultado("retEventoMDFe");
  xmlNode* inf = xml::FilhoElemento(ret, "infEvento", nullptr);
  TRetEvento300 r;
  r.tpAmb = Inteiro(TextoFilho(inf, "tpAmb"));
  r.verAplic = TextoFilho(inf, "verAplic");
  r.cOrgao = Inteiro(TextoFilho(inf, "cOrgao"));
  r.cStat = LerCStat(TextoFilho(inf, "cStat"));
  r.xMotivo = TextoFilho(inf, "xMotivo");
  r.chMDFe = TextoFilho(inf, "chMDFe");
  r.tpEvento = TextoFilho(inf, "tpEvento");
  r.xEvento = TextoFilho(inf, "xEvento");
  r.nSeqEvento = Inteiro(TextoFilho(inf, "nSeqEvento"));
  r.dhRegEvento = TextoFilho(inf, "dhRegEvento");
  r.nProt = TextoFilho(inf, "nProt");
  ConferirNumeroResposta(r.nProt, "número do protocolo do evento (nProt)");
  r.xml = SerializarNo(doc.get(), ret);
  return r;
}

TRetNaoEncerrados TWebServices300::NaoEncerrados(const std::string& cnpjOuCpf) {
  // An 11-character value is sent as CPF and anything else as CNPJ; the check that follows accepts
  // only 11 or 14 digits.
  const char* tag = cnpjOuCpf.size() == 11 ? "CPF" : "CNPJ";
  if ((cnpjOuCpf.size() != 11 && cnpjOuCpf.size() != 14) || !SoDigitos(cnpjOuCpf))
    throw EVKException("Informe o CNPJ (14 dígitos) ou o CPF (11 dígitos) do emitente.");
  // "NÃO" with the tilde: the schema accepts nothing else.
  const std::string msg = std::string("<consMDFeNaoEnc xmlns=\"") + kNsMDFe + "\" versao=\"3.00\"><tpAmb>" +
                          std::to_string(FConfig.tpAmb) + "</tpAmb><xServ>CONSULTAR N\xC3\x83O ENCERRADOS</xServ><" + tag +
                          ">" + cnpjOuCpf + "</" + tag + "></consMDFeNaoEnc>";
  xml::DocPtr doc = xml::LerDocumento(Postar(TServico300::ConsNaoEnc, msg));
  xmlNode* ret = RaizResposta(doc.get(), "retConsMDFeNaoEnc");
  if (!ret) SemResultado("retConsMDFeNaoEnc");
  TRetNaoEncerrados r;
  r.cStat = LerCStat(TextoFilho(ret, "cStat"));
  r.xMotivo = TextoFilho(ret, "xMotivo");
  for (xmlNode* n = ret->children; n; n = n->next) {
    // Each infMDFe directly under the answer root gives one open manifest; its nProt must be 15
    // digits or empty.
    if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST "infMDFe") != 0) continue;
    TManifestoAberto m{TextoFilho(n, "chMDFe"), TextoFilho(n, "nProt")};
    ConferirNumeroResposta(m.nProt, "número do protocolo (nProt)");
    r.abertos.push_back(std::move(m));
  }
  return r;
}

}  // namespace vk
