#pragma once
// Small libxml2 helpers for the authorizer: safe parsing, element lookup by local name and the
// isolation of a message carried inside a SOAP envelope.
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace vk::autorizador {

struct TLiberaDocXml {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using TDocXml = std::unique_ptr<xmlDoc, TLiberaDocXml>;

// Parses without network access, entity substitution or DTD loading; a document that declares a
// DTD is refused as well. Empty on any failure.
TDocXml LerXml(std::string_view texto);

// First element child of `pai` with the local name `nome` (any namespace), or null.
xmlNode* Filho(xmlNode* pai, const char* nome);
// First element child, whatever its name.
xmlNode* PrimeiroElemento(xmlNode* pai);
// First element named `nome` in document order below `raiz` (raiz included).
xmlNode* Descendente(xmlNode* raiz, const char* nome);
// Local name of an element ("" for null).
std::string Nome(const xmlNode* no);
std::string Texto(const xmlNode* no);
std::string TextoFilho(xmlNode* pai, const char* nome);
std::string Atributo(const xmlNode* no, const char* nome);

// The element's markup as text.
std::string Serializar(xmlNode* no);
// A standalone document read from the markup of `elemento`, so that canonicalisation sees the
// message as its sender signed it, without the namespaces declared on the envelope.
TDocXml Isolar(xmlNode* elemento);

std::string EscaparXml(std::string_view texto);

}  // namespace vk::autorizador
