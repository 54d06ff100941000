/*
 * Wraps libxml2 for the authorizer: LerXml gives an owned document, the lookup helpers walk
 * element nodes by local name, and Texto and Atributo copy libxml2-allocated strings into
 * std::string before freeing them. Isolar chains Serializar and LerXml, so a nested message is
 * reparsed under the same rules as any input.
 */
#include "tools/autorizador/xml_util.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cstring>

namespace vk::autorizador {

TDocXml LerXml(std::string_view texto) {
  constexpr int kOpcoes = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  TDocXml doc(xmlReadMemory(texto.data(), static_cast<int>(texto.size()), "mensagem.xml", nullptr, kOpcoes));
  // intSubset or extSubset is set by any DOCTYPE line, even one never loaded; returning nullptr
  // frees the parsed tree through TDocXml, the same result as a parse failure or a rootless
  // document.
  if (!doc || doc->intSubset != nullptr || doc->extSubset != nullptr || xmlDocGetRootElement(doc.get()) == nullptr)
    return nullptr;
  return doc;
}

std::string Nome(const xmlNode* no) { return no ? reinterpret_cast<const char*>(no->name) : ""; }

xmlNode* Filho(xmlNode* pai, const char* nome) {
  if (!pai) return nullptr;
  for (xmlNode* c = pai->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(c->name), nome) == 0) return c;
  return nullptr;
}

xmlNode* PrimeiroElemento(xmlNode* pai) {
  if (!pai) return nullptr;
  for (xmlNode* c = pai->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

xmlNode* Descendente(xmlNode* raiz, const char* nome) {
  if (!raiz) return nullptr;
  // Preorder search: the node is tested before its children, so the first match in document order
  // wins.
  if (raiz->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(raiz->name), nome) == 0) return raiz;
  for (xmlNode* c = raiz->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE)
      if (xmlNode* achado = Descendente(c, nome)) return achado;
  return nullptr;
}

std::string Texto(const xmlNode* no) {
  if (!no) return "";
  // xmlNodeGetContent joins the text of all descendants; the copy is taken before xmlFree releases
  // it.
  xmlChar* t = xmlNodeGetContent(no);
  std::string r = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return r;
}

std::string TextoFilho(xmlNode* pai, const char* nome) { return Texto(Filho(pai, nome)); }

std::string Atributo(const xmlNode* no, const char* nome) {
  if (!no) return "";
  xmlChar* v = xmlGetProp(no, reinterpret_cast<const xmlChar*>(nome));
  std::string r = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return r;
}

std::string Serializar(xmlNode* no) {
  std::unique_ptr<xmlBuffer, void (*)(xmlBuffer*)> buf(xmlBufferCreate(), xmlBufferFree);
  xmlNodeDump(buf.get(), no->doc, no, 0, 0);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buf.get())), xmlBufferLength(buf.get()));
}

TDocXml Isolar(xmlNode* elemento) {
  // Re-read from its own markup: a DOM copy would drag the envelope's declarations along (and
  // libxml2's reconciliation invents prefixes), which changes what canonicalisation produces.
  return LerXml(Serializar(elemento));
}

std::string EscaparXml(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (char c : texto) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      default: r += c;
    }
  }
  return r;
}

}  // namespace vk::autorizador
