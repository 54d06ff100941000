/*
 * Exercises the schema validator on signed manifest and event fixtures. Each document is signed
 * with the test certificate, sometimes edited by replacing one substring, then passed to Valida
 * with a schema folder. The tests check the boolean result and the reason text left in msg.
 * Failures that Valida throws as EVKException, rather than returns, are turned into message
 * strings by MensagemDe and compared whole. SeparaGrupo and AcharArquivoSchema are tested
 * directly: the modal group is the element named exactly after the modal, and schema files are
 * matched regardless of letter case.
 */
#include "services/validacao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/errors.h"
#include "services/assinatura.h"
#include "services/configuracoes.h"
#include "tests/services/pki_teste.h"

namespace vk {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Replaces only the first occurrence of de. When de is absent the text comes back unchanged, so a
// fixture that lacks the expected substring leaves the document as it was.
std::string Trocar(std::string s, const std::string& de, const std::string& para) {
  const auto p = s.find(de);
  if (p != std::string::npos) s.replace(p, de.size(), para);
  return s;
}

// The certificate is read once, on the first call, and reused by every later signing in the run.
// The signer's message is discarded and only the signed text is returned.
std::string Assinado(const std::string& xml) {
  static const TCertificado cert = LerCertificado(teste::ArquivoPki("emitente.p12"));
  std::string msg, assinado;
  Assinar(xml, cert, msg, assinado);
  return assinado;
}

// Runs f and returns the text of the EVKException it throws, or the fixed marker when nothing is
// thrown, so tests can compare messages with EXPECT_EQ. Exceptions of other types are not caught
// here.
std::string MensagemDe(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVKException& e) {
    return e.what();
  }
  return "(nada levantado)";
}

// nome becomes the parameterized test's name suffix through the lambda given to
// INSTANTIATE_TEST_SUITE_P.
struct TCasoValido {
  const char* nome;
  std::string xml;
};

class ValidaDocumento : public ::testing::TestWithParam<TCasoValido> {};

TEST_P(ValidaDocumento, AssinadoPassaNosDoisSchemas) {
  // msg starts non-empty, so the IsEmpty check proves that a passing Valida clears it rather than
  // leaving old text behind.
  std::string msg = "antigo";
  EXPECT_TRUE(Valida(Assinado(GetParam().xml), msg, teste::PastaSchemasOficiais())) << msg;
  EXPECT_THAT(msg, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Documentos, ValidaDocumento,
    ::testing::Values(TCasoValido{"manifesto_rodoviario", teste::Fixture("mdfe-rodo.xml")},
                      // A street named "rodovia" comes before the rodo group: the group is still
                      // the element named exactly rodo.
                      TCasoValido{"rua_rodovia", Trocar(teste::Fixture("mdfe-rodo.xml"), "AVENIDA PAULISTA",
                                                        "rodovia dos Bandeirantes km 20")},
                      TCasoValido{"cancelamento", teste::Fixture("evento-cancelamento.xml")},
                      TCasoValido{"encerramento", teste::Fixture("evento-encerramento.xml")},
                      TCasoValido{"inclusao_condutor", teste::Fixture("evento-inclusao-condutor.xml")}),
    [](const auto& info) { return std::string(info.param.nome); });

// de is searched for in the signed fixture and replaced by para, and the validator's reason must
// contain motivo.
struct TCasoInvalido {
  const char* nome;
  const char* de;
  const char* para;
  const char* motivo;  // part of the validator's reason
};

class ValidaInvalido : public ::testing::TestWithParam<TCasoInvalido> {};

TEST_P(ValidaInvalido, FalsoComOMotivo) {
  const auto& c = GetParam();
  // The fixture is signed first and edited afterwards. motivo only has to appear somewhere in the
  // reason, not equal it.
  const std::string xml = Trocar(Assinado(teste::Fixture("mdfe-rodo.xml")), c.de, c.para);
  std::string msg;
  EXPECT_FALSE(Valida(xml, msg, teste::PastaSchemasOficiais()));
  EXPECT_THAT(msg, HasSubstr(c.motivo));
}

// Replacing the CPF element with nothing leaves a driver without CPF, and the reason names
// condutor. Renaming the closing tag of infMDFe makes the document not well-formed, and the reason
// names the bad tag.
INSTANTIATE_TEST_SUITE_P(
    Motivos, ValidaInvalido,
    ::testing::Values(
        // Main schema.
        TCasoInvalido{"uf_invalida", "<UFFim>MG<", "<UFFim>XX<", "UFFim"},
        TCasoInvalido{"campo_desconhecido", "<tpEmis>", "<tpEmiss>1</tpEmiss><tpEmis>", "tpEmiss"},
        TCasoInvalido{"padrao_cMDF", "<cMDF>12345678<", "<cMDF>1234<", "cMDF"},
        // Group schema.
        TCasoInvalido{"placa_do_rodo", "<placa>ABC1234<", "<placa>A<", "placa"},
        TCasoInvalido{"condutor_sem_cpf", "<CPF>12345678909</CPF>", "", "condutor"},
        // Not well-formed.
        TCasoInvalido{"mal_formado", "</infMDFe>", "</infMDF>", "infMDF"}),
    [](const auto& info) { return std::string(info.param.nome); });

// With only the plate broken the reason names placa. Once UFFim is also broken the reason names
// UFFim instead, so the main schema is checked first and the group schema only when the main one
// passes. msg is reused and its old text is replaced.
TEST(Valida, GrupoInvalidoSoQuandoOPrincipalPassa) {
  std::string xml = Assinado(teste::Fixture("mdfe-rodo.xml"));
  xml = Trocar(xml, "<placa>ABC1234<", "<placa>A<");
  std::string msg;
  EXPECT_FALSE(Valida(xml, msg, teste::PastaSchemasOficiais()));
  EXPECT_THAT(msg, HasSubstr("placa"));
  xml = Trocar(xml, "<UFFim>MG<", "<UFFim>XX<");
  EXPECT_FALSE(Valida(xml, msg, teste::PastaSchemasOficiais()));
  EXPECT_THAT(msg, HasSubstr("UFFim"));
}

TEST(Valida, MensagensDePastaArquivoEGrupo) {
  const std::string assinado = Assinado(teste::Fixture("mdfe-rodo.xml"));
  std::string msg;

  // The missing folder is reported with a slash appended to the path that was given.
  EXPECT_EQ(MensagemDe([&] { Valida(assinado, msg, "/nao/existe"); }),
            "Diretório de Schemas não encontrado\r\n/nao/existe/");
  // Without PathSchemas: the Schemas folder beside the program, which the test runner lacks.
  EXPECT_EQ(MensagemDe([&] { Valida(assinado, msg, ""); }),
            "Diretório de Schemas não encontrado\r\n" + PastaPrograma() + "Schemas/");

  // An existing but empty folder fails by naming the main MDFe schema file inside it.
  teste::TPastaTemp vazia;
  EXPECT_EQ(MensagemDe([&] { Valida(assinado, msg, vazia.Caminho()); }),
            "Arquivo " + vazia.Caminho() + "/MDFe_v1.00.xsd não encontrado");
  // For this event fixture the reported path is the schema folder alone, with no file name after
  // it.
  EXPECT_EQ(MensagemDe([&] { Valida(teste::Fixture("evento-110113.xml"), msg, teste::PastaSchemasOficiais()); }),
            "Arquivo " + teste::PastaSchemasOficiais() + " não encontrado");

  // Any element under infModal passes the main schema; without a known group there is no schema.
  std::string semGrupo = Trocar(Trocar(assinado, "<rodo>", "<rodox>"), "</rodo>", "</rodox>");
  EXPECT_EQ(MensagemDe([&] { Valida(semGrupo, msg, teste::PastaSchemasOficiais()); }), "Modal não encontrado no XML.");

  // The pipeline modal has no published schema.
  std::string duto = Trocar(Trocar(assinado, "<rodo>", "<duto>"), "</rodo>", "</duto>");
  // The pipeline group maps to a file name that is absent from the official folder, so the error
  // names that file.
  EXPECT_EQ(MensagemDe([&] { Valida(duto, msg, teste::PastaSchemasOficiais()); }),
            "Arquivo " + teste::PastaSchemasOficiais() + "MDFeModalDutoviario_v1.00.xsd não encontrado");
}

TEST(Valida, SchemaSoAbreArquivosDaPropriaPasta) {
  // The schema folder sits inside the test's own folder, so the file next to it is the test's too.
  teste::TPastaTemp raiz;
  const std::string pasta = raiz / "Schemas";
  std::filesystem::create_directory(pasta);
  // The main schema is written in lower case and is still found, because lookup ignores case, as
  // AcharArquivoSchema shows below. Its include points one level up, outside the schema folder.
  teste::GravarArquivo(pasta + "/mdfe_v1.00.xsd",
                       "<?xml version=\"1.0\"?><xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                       "targetNamespace=\"http://www.portalfiscal.inf.br/mdfe\">"
                       "<xs:include schemaLocation=\"../fora.xsd\"/></xs:schema>");
  teste::GravarArquivo(raiz / "fora.xsd",
                       "<?xml version=\"1.0\"?><xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                       "targetNamespace=\"http://www.portalfiscal.inf.br/mdfe\"/>");
  std::string msg;
  // Loading fails on that include, and the failure arrives as an exception rather than a false
  // result.
  const std::string m = MensagemDe([&] { Valida(Assinado(teste::Fixture("mdfe-rodo.xml")), msg, pasta); });
  EXPECT_THAT(m, HasSubstr("Não foi possível carregar o schema"));
}

TEST(Valida, EntidadeExternaNaoEhLida) {
  teste::TPastaTemp pasta;
  teste::GravarArquivo(pasta / "segredo.txt", "SEGREDO-XYZ");
  std::string xml = Assinado(teste::Fixture("mdfe-rodo.xml"));
  // An internal DOCTYPE declaring an external file entity is inserted right after the first "?>",
  // which ends the XML declaration.
  xml = Trocar(xml, "?>", "?><!DOCTYPE MDFe [<!ENTITY x SYSTEM \"file://" + (pasta / "segredo.txt") + "\">]>");
  // The entity is referenced in xNome. Validation must fail, and the reason must not contain the
  // file's contents.
  xml = Trocar(xml, "<xNome>EMPRESA TESTE LTDA<", "<xNome>&x;<");
  std::string msg;
  EXPECT_FALSE(Valida(xml, msg, teste::PastaSchemasOficiais()));
  EXPECT_THAT(msg, Not(HasSubstr("SEGREDO")));
}

// Each case pairs a text with the expected inner content of the first element named exactly rodo.
// Longer names such as rodovia are skipped and attributes are allowed. Content runs to the closing
// rodo tag even past a </rodoviaria>. A self-closing, missing or unterminated element gives an
// empty string.
TEST(SeparaGrupo, ElementoDeNomeExato) {
  struct {
    const char* texto;
    const char* esperado;
  } casos[] = {
      {"<xLgr>rodovia</xLgr><rodo><RNTRC>1</RNTRC></rodo>", "<RNTRC>1</RNTRC>"},
      {"<rodovia>a</rodovia><rodo x=\"1\">b</rodo>", "b"},
      {"<rodo>a</rodoviaria></rodo>", "a</rodoviaria>"},
      {"<rodo/>", ""},
      {"<ferrov>x</ferrov>", ""},
      {"<rodo>sem fim", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(SeparaGrupo(c.texto, "rodo"), c.esperado) << c.texto;
}

TEST(AcharArquivoSchema, SemDiferencaDeCaixa) {
  const std::string pasta = teste::PastaSchemasOficiais();
  // The lookup ignores case and returns a path whose file name keeps the casing found on disk. A
  // name with no match gives an empty string.
  EXPECT_EQ(std::filesystem::path(AcharArquivoSchema(pasta, "MDFe_v1.00.xsd")).filename(), "mdfe_v1.00.xsd");
  EXPECT_EQ(std::filesystem::path(AcharArquivoSchema(pasta, "MDFeModalRodoviario_v1.00.xsd")).filename(),
            "mdfeModalRodoviario_v1.00.xsd");
  EXPECT_EQ(AcharArquivoSchema(pasta, "MDFeModalDutoviario_v1.00.xsd"), "");
}

}  // namespace
}  // namespace vk
