// The documents the writer produces for the golden models, checked against the official schemas:
// the main schema for the whole document and the modal's schema for the group inside infModal
// (which the main schema leaves open). Models whose written layout cannot be valid say why in
// their names, so that nobody takes them for valid samples.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <functional>
#include <memory>
#include <string>

#include "mdfe/mdfe_w.h"
#include "tests/mdfe/mdfe_modelos.h"

namespace vk {
namespace {

const std::string kSchemas = std::string(VKMDFE_SOURCE_DIR) + "/Schemas/";

void Juntar(void* destino, const xmlError* erro) {
  if (erro && erro->message) *static_cast<std::string*>(destino) += erro->message;
}

// Validates `doc` against the schema file; the validator's messages, "" when valid.
std::string ErrosDoSchema(xmlDocPtr doc, const std::string& arquivo) {
  std::string erros;
  std::unique_ptr<xmlSchemaParserCtxt, decltype(&xmlSchemaFreeParserCtxt)> pc(
      xmlSchemaNewParserCtxt((kSchemas + arquivo).c_str()), xmlSchemaFreeParserCtxt);
  if (!pc) return "schema ilegível: " + arquivo;
  std::unique_ptr<xmlSchema, decltype(&xmlSchemaFree)> schema(xmlSchemaParse(pc.get()), xmlSchemaFree);
  if (!schema) return "schema ilegível: " + arquivo;
  std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)> vc(xmlSchemaNewValidCtxt(schema.get()),
                                                                              xmlSchemaFreeValidCtxt);
  xmlSchemaSetValidStructuredErrors(vc.get(), reinterpret_cast<xmlStructuredErrorFunc>(Juntar), &erros);
  const int r = xmlSchemaValidateDoc(vc.get(), doc);
  if (r != 0 && erros.empty()) erros = "inválido (" + std::to_string(r) + ")";
  return erros;
}

xmlNodePtr PrimeiroFilho(xmlNodePtr no) {
  for (xmlNodePtr c = no ? no->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

xmlNodePtr Procurar(xmlNodePtr no, const char* nome) {
  for (; no; no = no->next) {
    if (no->type != XML_ELEMENT_NODE) continue;
    if (xmlStrEqual(no->name, BAD_CAST nome)) return no;
    if (xmlNodePtr achado = Procurar(no->children, nome)) return achado;
  }
  return nullptr;
}

struct TDocumento {
  std::string principal;  // messages of the main schema
  std::string modal;      // messages of the modal's schema
};

TDocumento Validar(const std::string& xml, const std::string& schemaModal) {
  TDocumento r;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "mdfe.xml", nullptr, XML_PARSE_NONET), xmlFreeDoc);
  if (!doc) {
    r.principal = r.modal = "XML ilegível";
    return r;
  }
  r.principal = ErrosDoSchema(doc.get(), "mdfe_v1.00.xsd");
  xmlNodePtr grupo = PrimeiroFilho(Procurar(xmlDocGetRootElement(doc.get()), "infModal"));
  if (!grupo) {
    r.modal = "sem grupo do modal";
    return r;
  }
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> modal(xmlNewDoc(BAD_CAST "1.0"), xmlFreeDoc);
  xmlDocSetRootElement(modal.get(), xmlDocCopyNode(grupo, modal.get(), 1));
  r.modal = ErrosDoSchema(modal.get(), schemaModal);
  return r;
}

std::string Escrever(const std::function<void(TMDFe&)>& preencher) {
  TMDFe m;
  preencher(m);
  TMDFeW w(m);
  w.VersaoDF = ve100a;
  EXPECT_TRUE(w.GerarXml());
  return w.Gerador.ArquivoFormatoXML;
}

struct TCasoSchema {
  const char* nome;
  std::function<void(TMDFe&)> preencher;
  const char* schemaModal;
  const char* elementoInvalido;  // nullptr: valid; otherwise the element both schemas agree is wrong
};

class GoldenNoSchema : public ::testing::TestWithParam<TCasoSchema> {};

TEST_P(GoldenNoSchema, ConfereComOsSchemasOficiais) {
  const auto& c = GetParam();
  const TDocumento v = Validar(Escrever(c.preencher), c.schemaModal);
  if (!c.elementoInvalido) {
    EXPECT_EQ(v.principal, "");
    EXPECT_EQ(v.modal, "");
    return;
  }
  // Invalid for the named reason only.
  const std::string todas = v.principal + v.modal;
  EXPECT_NE(todas.find(c.elementoInvalido), std::string::npos) << todas;
  EXPECT_FALSE(todas.empty());
  for (const std::string& m : {v.principal, v.modal})
    if (!m.empty()) {
      EXPECT_NE(m.find(c.elementoInvalido), std::string::npos) << m;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modais, GoldenNoSchema,
    ::testing::Values(
        TCasoSchema{"rodoviario_valido", teste::ModeloRodoviario, "mdfeModalRodoviario_v1.00.xsd", nullptr},
        TCasoSchema{"aereo_valido", teste::ModeloAereo, "mdfeModalAereo_v1.00.xsd", nullptr},
        TCasoSchema{"ferroviario_valido", teste::ModeloFerroviario, "mdfeModalFerroviario_v1.00.xsd", nullptr},
        // The model carries a 44-digit second bar code; the schema's pattern takes 36 digits.
        TCasoSchema{"carga_propria_invalido_SegCodBarra_de_44_digitos", teste::ModeloCargaPropria,
                    "mdfeModalRodoviario_v1.00.xsd", "SegCodBarra"},
        // The waterway group is written without the vessel's name, which the schema requires.
        TCasoSchema{"aquaviario_invalido_sem_xEmbar", teste::ModeloAquaviario, "mdfeModalAquaviario_v1.00.xsd",
                    "xEmbar"}),
    [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace vk
