#pragma once
// The official MDF-e 1.00 schemas, compiled once per file and reused. Schema files are read only
// from the schema folder: includes and imports that point elsewhere are refused.
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vk::autorizador {

class TEsquemas {
 public:
  // Raises std::runtime_error when the folder does not exist.
  explicit TEsquemas(std::string pasta);
  ~TEsquemas();
  TEsquemas(const TEsquemas&) = delete;
  TEsquemas& operator=(const TEsquemas&) = delete;

  // Empty when the document is valid against `arquivo` (e.g. "enviMDFe_v1.00.xsd"), otherwise
  // the validator's first message.
  std::string Validar(xmlDoc* doc, const std::string& arquivo);
  // The same for one element and its subtree (the modal and event-detail groups).
  std::string ValidarElemento(xmlNode* elemento, const std::string& arquivo);

  const std::string& Pasta() const { return pasta_; }

  // Default folder: `Schemas` beside the executable, else the source tree's.
  static std::string PastaPadrao();

 private:
  struct TLiberaEsquema {
    void operator()(xmlSchema* s) const { xmlSchemaFree(s); }
  };
  xmlSchema* Compilado(const std::string& arquivo, std::string& erro);

  std::string pasta_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<xmlSchema, TLiberaEsquema>> cache_;
};

}  // namespace vk::autorizador
