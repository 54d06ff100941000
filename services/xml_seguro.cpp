/*
 * Sets up libxml2 and xmlsec1 for outside input and supplies the XML helpers built on them:
 * parsing, serialising, Id registration, element search and display text. Two thread-local values
 * are the shared state. The current error capture receives every library message, and the allowed
 * folder decides what the entity loader may open. TCapturaErros and TPastaPermitida set these
 * values for their lifetime and restore the previous ones afterwards, so both can nest.
 * LerDocumento calls IniciarLibXml itself; signature code must call IniciarXmlSec first.
 */
#include "services/xml_seguro.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmlsec.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/codepage.h"
#include "core/errors.h"
#include "services/certificados.h"

namespace fs = std::filesystem;

namespace vk::xml {

namespace {

// The innermost live capture on this thread; with none, messages are dropped.
thread_local TCapturaErros* gCaptura = nullptr;
// Canonical allowed folder ending in '/'; while it is empty, every external load is refused.
thread_local std::string gPastaPermitida;

void Registrar(std::string msg) {
  if (gCaptura) gCaptura->Adicionar(std::move(msg));
}

// Schema-validation messages keep their text without a line prefix; all others get "linha N: "
// when a line is known.
void ErroEstruturado(void*, xmlErrorPtr erro) {
  if (!erro || !erro->message) return;
  std::string msg = erro->message;
  if (erro->line > 0 && erro->domain != XML_FROM_SCHEMASV) msg = "linha " + std::to_string(erro->line) + ": " + msg;
  Registrar(std::move(msg));
}

// Discards unstructured messages so nothing reaches stderr.
void ErroGenerico(void*, const char*, ...) {}

// Builds "object: subject: reason (msg)", leaving out empty and "unknown" parts and looking up the
// reason text in xmlsec's error table by code. The function name is used only when everything else
// is empty.
void ErroXmlSec(const char*, int, const char* func, const char* objeto, const char* assunto, int razao,
                const char* msg) {
  std::string texto;
  for (const char* parte : {objeto, assunto}) {
    if (parte && *parte && std::strcmp(parte, "unknown") != 0) texto += std::string(parte) + ": ";
  }
  for (xmlSecSize i = 0; i < XMLSEC_ERRORS_MAX_NUMBER && xmlSecErrorsGetMsg(i); ++i) {
    if (xmlSecErrorsGetCode(i) == razao) {
      texto += xmlSecErrorsGetMsg(i);
      break;
    }
  }
  if (msg && *msg) texto += std::string(" (") + msg + ")";
  if (func && texto.empty()) texto = func;
  Registrar(std::move(texto));
}

// Only files of the schema folder being compiled may be opened; everything else (network, other
// files, DTDs) is refused.
xmlParserInputPtr CarregadorRestrito(const char* url, const char*, xmlParserCtxtPtr ctxt) {
  if (!url || gPastaPermitida.empty()) {
    Registrar(std::string("acesso externo recusado: ") + (url ? url : ""));
    return nullptr;
  }
  std::string caminho = url;
  if (caminho.rfind("file://", 0) == 0) caminho.erase(0, 7);
  std::error_code ec;
  const fs::path canonico = fs::weakly_canonical(fs::path(caminho), ec);
  const std::string c = canonico.string();
  if (ec || c.size() <= gPastaPermitida.size() || c.compare(0, gPastaPermitida.size(), gPastaPermitida) != 0) {
    Registrar("acesso externo recusado: " + caminho);
    return nullptr;
  }
  return xmlNewInputFromFile(ctxt, c.c_str());
}

// Called on every IniciarLibXml and each new capture, not only once.
void InstalarManipuladores() {
  xmlSetStructuredErrorFunc(nullptr, ErroEstruturado);
  xmlSetGenericErrorFunc(nullptr, ErroGenerico);
}

}  // namespace

// Parser set-up, the restricted loader and the DTD and entity defaults happen once; the handlers
// are reinstalled on every call.
void IniciarLibXml() {
  static std::once_flag uma;
  std::call_once(uma, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(CarregadorRestrito);
    xmlLoadExtDtdDefaultValue = 0;
    xmlSubstituteEntitiesDefault(0);
  });
  InstalarManipuladores();
}

// If the set-up throws, std::call_once does not mark it done, so the next call tries again.
void IniciarXmlSec() {
  IniciarLibXml();
  static std::once_flag uma;
  std::call_once(uma, [] {
    CarregarProvedoresOpenSSL();
    xmlSecErrorsSetCallback(ErroXmlSec);
    if (xmlSecInit() < 0) throw EVKException("Não foi possível iniciar a biblioteca xmlsec.");
    if (xmlSecCheckVersion() != 1) throw EVKException("Versão incompatível da biblioteca xmlsec.");
    if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0)
      throw EVKException("Não foi possível iniciar o OpenSSL da biblioteca xmlsec.");
    // One-line Base64 (0 asserts; a line size beyond any certificate has the same effect).
    xmlSecBase64SetDefaultLineSize(1 << 24);
  });
}

// The previous capture is saved and restored by the destructor, so an inner capture takes the
// messages raised while it lives and the outer one does not see them.
TCapturaErros::TCapturaErros() : FAnterior(gCaptura) {
  InstalarManipuladores();
  gCaptura = this;
}

TCapturaErros::~TCapturaErros() { gCaptura = FAnterior; }

// Trailing CR, LF and spaces are trimmed and empty messages ignored; messages are joined by CR.
void TCapturaErros::Adicionar(std::string msg) {
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) msg.pop_back();
  if (msg.empty()) return;
  if (FPrimeira.empty()) FPrimeira = msg;
  if (!FTodas.empty()) FTodas += "\r";
  FTodas += msg;
}

std::string TCapturaErros::Primeira() const { return FPrimeira; }
std::string TCapturaErros::Todas() const { return FTodas; }

// Empty text gives null without parsing. XML_PARSE_NONET blocks network loads, and "documento.xml"
// only labels messages.
DocPtr LerDocumento(std::string_view texto) {
  IniciarLibXml();
  if (texto.empty()) return nullptr;
  return DocPtr(xmlReadMemory(texto.data(), static_cast<int>(texto.size()), "documento.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOWARNING));
}

// Returns empty when the buffer or the save context cannot be created.
std::string Serializar(xmlDoc* doc) {
  xmlBufferPtr buf = xmlBufferCreate();
  if (!buf) return {};
  xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL);
  std::string r;
  if (ctx) {
    xmlSaveDoc(ctx, doc);
    xmlSaveClose(ctx);
    r.assign(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
  }
  xmlBufferFree(buf);
  return r;
}

// Falls back to the raw path when canonicalising fails. Trailing slashes are trimmed and one is
// appended: "/a/b//" becomes "/a/b/".
TPastaPermitida::TPastaPermitida(const std::string& pasta) : FAnterior(gPastaPermitida) {
  std::error_code ec;
  std::string c = fs::weakly_canonical(fs::path(pasta), ec).string();
  if (ec) c = pasta;
  while (c.size() > 1 && c.back() == '/') c.pop_back();
  gPastaPermitida = c + "/";
}

TPastaPermitida::~TPastaPermitida() { gPastaPermitida = FAnterior; }

// Walks the siblings and all descendants, registering unnamespaced Id attributes. A value already
// bound to another attribute makes the result false, but the walk goes on so the others are still
// registered. Re-registering the same attribute is accepted.
bool RegistrarIds(xmlDoc* doc, xmlNode* raiz) {
  bool unicos = true;
  for (xmlNode* n = raiz; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    xmlAttr* attr = xmlHasNsProp(n, BAD_CAST "Id", nullptr);
    if (attr && attr->ns == nullptr) {
      xmlChar* valor = xmlNodeListGetString(doc, attr->children, 1);
      if (valor) {
        xmlAttr* existente = xmlGetID(doc, valor);
        if (existente == nullptr) {
          if (!xmlAddID(nullptr, doc, valor, attr)) unicos = false;
        } else if (existente != attr) {
          unicos = false;
        }
        xmlFree(valor);
      }
    }
    if (n->children && !RegistrarIds(doc, n->children)) unicos = false;
  }
  return unicos;
}

namespace {
// A null ns accepts any namespace. Otherwise the element's namespace URI must equal ns, so an
// element without a namespace fails.
bool Confere(const xmlNode* n, const char* nome, const char* ns) {
  if (n->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(n->name), nome) != 0) return false;
  if (!ns) return true;
  return n->ns && n->ns->href && std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0;
}
}  // namespace

// Depth-first, pre-order, over no, its descendants and its following siblings.
xmlNode* AcharElemento(xmlNode* no, const char* nome, const char* ns) {
  for (xmlNode* n = no; n; n = n->next) {
    if (Confere(n, nome, ns)) return n;
    if (n->type == XML_ELEMENT_NODE && n->children)
      if (xmlNode* r = AcharElemento(n->children, nome, ns)) return r;
  }
  return nullptr;
}

// Looks at direct children only.
xmlNode* FilhoElemento(xmlNode* no, const char* nome, const char* ns) {
  if (!no) return nullptr;
  for (xmlNode* n = no->children; n; n = n->next)
    if (Confere(n, nome, ns)) return n;
  return nullptr;
}

// A 0xFFFD result is treated as an invalid sequence unless the input bytes were exactly EF BF BD.
// Example: a lone byte C3 becomes "\xC3", and byte 01 becomes "\x01". DEL (7F) is not a control
// below 0x20 and stays as it is.
std::string TextoMostravel(std::string_view texto) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string r;
  r.reserve(texto.size());
  auto escapar = [&r](unsigned char c) {
    r += "\\x";
    r += kHex[c >> 4];
    r += kHex[c & 15];
  };
  for (size_t i = 0; i < texto.size();) {
    const size_t inicio = i;
    const char32_t cp = DecodeUtf8(texto, i);
    const bool invalido = cp == 0xFFFD && !(i - inicio == 3 && texto.compare(inicio, 3, "\xEF\xBF\xBD") == 0);
    if (invalido) {
      for (size_t j = inicio; j < i; ++j) escapar(static_cast<unsigned char>(texto[j]));
    } else if (cp < 0x20 && cp != '\r' && cp != '\n' && cp != '\t') {
      escapar(static_cast<unsigned char>(cp));
    } else {
      r.append(texto, inicio, i - inicio);
    }
  }
  return r;
}

}  // namespace vk::xml
