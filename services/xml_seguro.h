#pragma once
// libxml2 and xmlsec1 set up for outside input: no network, no entity substitution, no DTD
// loading, external files only from the schema folder being compiled, and every library message
// captured for the caller instead of printed on stderr.
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <memory>
#include <string>
#include <string_view>

namespace vk::xml {

struct TLiberaDoc {
  void operator()(xmlDoc* d) const noexcept { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, TLiberaDoc>;

// Starts libxml2 (handlers, entity loader) once per process.
void IniciarLibXml();
// Starts xmlsec1 with its OpenSSL back end once per process (also starts libxml2).
void IniciarXmlSec();

// Collects the messages libxml2 and xmlsec1 report on this thread while it lives.
class TCapturaErros {
 public:
  TCapturaErros();
  ~TCapturaErros();
  TCapturaErros(const TCapturaErros&) = delete;
  TCapturaErros& operator=(const TCapturaErros&) = delete;
  // The first message (the one a user needs), without the trailing line break.
  std::string Primeira() const;
  std::string Todas() const;
  void Adicionar(std::string msg);

 private:
  std::string FPrimeira;
  std::string FTodas;
  TCapturaErros* FAnterior;
};

// Parses a text with the safe options; white space is kept. Null when it is not well-formed.
DocPtr LerDocumento(std::string_view texto);

// Serialises without the XML declaration, UTF-8.
std::string Serializar(xmlDoc* doc);

// While it lives, the external entity loader may open files inside `pasta` (and nothing else).
class TPastaPermitida {
 public:
  explicit TPastaPermitida(const std::string& pasta);
  ~TPastaPermitida();
  TPastaPermitida(const TPastaPermitida&) = delete;
  TPastaPermitida& operator=(const TPastaPermitida&) = delete;

 private:
  std::string FAnterior;
};

// Marks every "Id" attribute below `raiz` as an XML ID. False when an Id value repeats.
bool RegistrarIds(xmlDoc* doc, xmlNode* raiz);

// First element named `nome` in namespace `ns` (null: any) at or below `no`, in document order.
xmlNode* AcharElemento(xmlNode* no, const char* nome, const char* ns);
// First child element named `nome` in namespace `ns` (null: any).
xmlNode* FilhoElemento(xmlNode* no, const char* nome, const char* ns);

// A text from a file or an answer made fit for a message: valid UTF-8 stays, every byte of an
// invalid sequence and every control character other than CR, LF and TAB becomes "\xNN".
std::string TextoMostravel(std::string_view texto);

}  // namespace vk::xml
