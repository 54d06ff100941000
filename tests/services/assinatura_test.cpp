/*
 * Tests the signing and checking of manifest and event XML: Assinar signs with certificates read
 * from the test PKI files, ValidaAssinatura checks the result against a CA file, and the xmlsec1
 * command, when installed, verifies the same output on its own. Signed text is checked as plain
 * text through Contar, Entre and Trocar: it must be one line, have the Signature right after the
 * signed element and carry one certificate. Altered bytes, other CAs, expired certificates, moved
 * elements and malformed input must be refused, most with exact EVKException messages. The emitter
 * certificate is loaded once and shared by every test, and CacheCertificado keeps the serial of
 * the last certificate that signed.
 */
#include "services/assinatura.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "core/errors.h"
#include "tests/services/pki_teste.h"
#include "tests/nome_caso.h"
#include "tests/ferramenta_externa.h"

namespace vk {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every signed fixture uses this key: the manifest Reference is "#MDFe" followed by it, and event
// ids are "ID", then tpEvento, then it, then "01".
const char* const kChave = "35260211222333000181580010000001231123456789";

// A function-local static, so the PKCS#12 file is read once on first use and the same object
// serves every test in the process.
const TCertificado& Emitente() {
  static const TCertificado c = LerCertificado(teste::ArquivoPki("emitente.p12"));
  return c;
}

// Uses EXPECT, not ASSERT, so a failed signing still returns whatever assinado holds and the
// caller's own checks report too. Emitente() is evaluated at each call, but it only returns the
// cached reference.
std::string AssinarTexto(const std::string& xml, const TCertificado& cert = Emitente()) {
  std::string msg, assinado;
  EXPECT_TRUE(Assinar(xml, cert, msg, assinado));
  EXPECT_TRUE(msg.empty());
  return assinado;
}

// Each search resumes one character past the last match, so overlapping matches count: "aa" in
// "aaa" gives 2.
size_t Contar(const std::string& s, const std::string& parte) {
  size_t n = 0;
  for (size_t p = s.find(parte); p != std::string::npos; p = s.find(parte, p + 1)) ++n;
  return n;
}

// Returns the text between the first a and the first b after it, or an empty string when either is
// missing, so a missing tag shows up as a failed comparison rather than an exception.
std::string Entre(const std::string& s, const std::string& a, const std::string& b) {
  const auto i = s.find(a);
  if (i == std::string::npos) return {};
  const auto j = s.find(b, i + a.size());
  return j == std::string::npos ? std::string() : s.substr(i + a.size(), j - i - a.size());
}

// Replaces only the first occurrence and returns s unchanged when de is absent; the tests compare
// against the input to catch a change that did not happen.
std::string Trocar(std::string s, const std::string& de, const std::string& para) {
  const auto p = s.find(de);
  if (p != std::string::npos) s.replace(p, de.size(), para);
  return s;
}

// The standard verifier of the xmlsec1 package, trusting the test CA alone.
int VerificarComXmlsec1(const std::string& assinado, const char* elemento, const std::string& ca) {
  // Id is registered for the given element, so same-document references such as "#MDFe..."
  // resolve. The raw std::system status is returned, and 0 means the signature verified.
  teste::TPastaTemp pasta;
  teste::GravarArquivo(pasta / "doc.xml", assinado);
  const std::string cmd = std::string("xmlsec1 --verify --enabled-reference-uris same-doc --id-attr:Id ") +
                          elemento + " --trusted-pem '" + ca + "' '" + (pasta / "doc.xml") + "' >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

// True only when `xmlsec1 --version` runs and exits with 0.
bool TemXmlsec1() { return std::system("xmlsec1 --version >/dev/null 2>&1") == 0; }

// A root it does not know counts as a manifest. Event type comes from tpEvento, even with spaces
// around it, and 110113 maps to tsEventoDesconhecido.
TEST(IdentificaTipoSchema, PelaTagEPeloTipoDeEvento) {
  EXPECT_EQ(IdentificaTipoSchema(teste::Fixture("mdfe-rodo.xml")), tsMDFe);
  EXPECT_EQ(IdentificaTipoSchema("<qualquer/>"), tsMDFe);
  EXPECT_EQ(IdentificaTipoSchema(teste::Fixture("evento-cancelamento.xml")), tsEventoCancelamento);
  EXPECT_EQ(IdentificaTipoSchema(teste::Fixture("evento-encerramento.xml")), tsEventoEncerramento);
  EXPECT_EQ(IdentificaTipoSchema(teste::Fixture("evento-inclusao-condutor.xml")), tsEventoInclusaoCondutor);
  EXPECT_EQ(IdentificaTipoSchema(teste::Fixture("evento-110113.xml")), tsEventoDesconhecido);
  EXPECT_EQ(IdentificaTipoSchema("<infEvento><tpEvento> 110112 </tpEvento></infEvento>"), tsEventoEncerramento);
}

TEST(Assinar, ManifestoFicaNumaLinhaComAssinaturaNoFim) {
  const std::string original = teste::Fixture("mdfe-rodo.xml");
  const std::string assinado = AssinarTexto(original);
  EXPECT_THAT(assinado, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><MDFe "));
  EXPECT_EQ(assinado.find('\n'), std::string::npos);
  EXPECT_EQ(assinado.find('\r'), std::string::npos);
  EXPECT_THAT(assinado, HasSubstr("</infMDFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"));
  EXPECT_THAT(assinado, HasSubstr(std::string("<Reference URI=\"#MDFe") + kChave + "\">"));
  // "</Signature></MDFe>" is 19 characters long, so this match at size - 19 means the signature
  // ends the document.
  EXPECT_EQ(assinado.rfind("</Signature></MDFe>"), assinado.size() - 19);
  EXPECT_EQ(Contar(assinado, "<X509Certificate>"), 1u);
  EXPECT_EQ(Entre(assinado, "<X509Certificate>", "</X509Certificate>"), Emitente().Base64Certificado());
  EXPECT_EQ(Entre(assinado, "<DigestValue>", "</DigestValue>").size(), 28u);  // SHA-1 in Base64
  EXPECT_EQ(Entre(assinado, "<SignatureValue>", "</SignatureValue>").size(), 344u);  // RSA 2048
  // The signed element is untouched.
  EXPECT_THAT(assinado, HasSubstr(Entre(original, "<ide>", "</infMDFe>")));

  // A valid signature leaves the message empty as well as returning true.
  std::string msg;
  EXPECT_TRUE(ValidaAssinatura(assinado, msg, teste::ArquivoPki("ca.pem"))) << msg;
  EXPECT_TRUE(msg.empty());
}

TEST(Assinar, VerificadorIndependenteAceita) {
  VK_EXIGE_FERRAMENTA(TemXmlsec1(), "xmlsec1");
  const std::string assinado = AssinarTexto(teste::Fixture("mdfe-rodo.xml"));
  EXPECT_EQ(VerificarComXmlsec1(assinado, "infMDFe", teste::ArquivoPki("ca.pem")), 0);
  // One byte changed inside infMDFe.
  const std::string alterado = Trocar(assinado, "<xMunCarrega>SAO PAULO<", "<xMunCarrega>SAO PAULA<");
  ASSERT_NE(alterado, assinado);
  EXPECT_NE(VerificarComXmlsec1(alterado, "infMDFe", teste::ArquivoPki("ca.pem")), 0);
  // Another CA: the independent verifier refuses the signer too.
  EXPECT_NE(VerificarComXmlsec1(assinado, "infMDFe", teste::ArquivoPki("estranho-ca.pem")), 0);
}

TEST(Assinar, UmByteAlteradoFalhaAVerificacao) {
  const std::string assinado = AssinarTexto(teste::Fixture("mdfe-rodo.xml"));
  // The three edits touch different elements of infMDFe. Each must fail with the same message
  // prefix, followed by the verifier's detail.
  for (const auto& [de, para] : std::vector<std::pair<std::string, std::string>>{
           {"<xMunCarrega>SAO PAULO<", "<xMunCarrega>SAO PAULA<"},
           {"<vCarga>15000.00<", "<vCarga>15000.01<"},
           {"<nMDF>123<", "<nMDF>124<"}}) {
    const std::string alterado = Trocar(assinado, de, para);
    ASSERT_NE(alterado, assinado) << de;
    std::string msg;
    EXPECT_FALSE(ValidaAssinatura(alterado, msg, teste::ArquivoPki("ca.pem"))) << de;
    EXPECT_THAT(msg, StartsWith("Erro ao verificar assinatura do arquivo: ")) << de;
  }
}

TEST(Assinar, QuebrasDeLinhaNaoInvalidamAAssinatura) {
  std::string comQuebras = teste::Fixture("mdfe-rodo.xml");
  // CRLF plus indentation is added before five tags. The signed output must still hold no line
  // breaks and still verify.
  for (const char* tag : {"<ide>", "<emit>", "<infModal", "<tot>", "</infMDFe>"}) {
    comQuebras = Trocar(comQuebras, tag, std::string("\r\n  ") + tag);
  }
  const std::string assinado = AssinarTexto(comQuebras);
  EXPECT_EQ(assinado.find('\n'), std::string::npos);
  EXPECT_EQ(assinado.find('\r'), std::string::npos);
  std::string msg;
  EXPECT_TRUE(ValidaAssinatura(assinado, msg, teste::ArquivoPki("ca.pem"))) << msg;
}

TEST(Assinar, TextoJaAssinadoReaproveitaAAssinatura) {
  const std::string uma = AssinarTexto(teste::Fixture("mdfe-rodo.xml"));
  // Signing an already signed text with another certificate leaves one Signature and one
  // certificate, now the new one. That result still verifies against the test CA.
  const std::string outra = AssinarTexto(uma, LerCertificado(teste::ArquivoPki("outra.pem")));
  EXPECT_EQ(Contar(outra, "<Signature "), 1u);
  EXPECT_EQ(Contar(outra, "<X509Certificate>"), 1u);
  EXPECT_EQ(Entre(outra, "<X509Certificate>", "</X509Certificate>"),
            LerCertificado(teste::ArquivoPki("outra.pem")).Base64Certificado());
  std::string msg;
  EXPECT_TRUE(ValidaAssinatura(outra, msg, teste::ArquivoPki("ca.pem"))) << msg;

  // A text carrying the signature template without KeyInfo content is filled in place.
  std::string modelo = teste::Fixture("mdfe-rodo.xml");
  modelo = Trocar(modelo, "</MDFe>",
                  std::string("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                              "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                              "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
                              "<Reference URI=\"#MDFe") + kChave + "\"><Transforms>"
                              "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                              "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
                              "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue/>"
                              "</Reference></SignedInfo><SignatureValue/></Signature></MDFe>");
  // The template has empty DigestValue and SignatureValue and no KeyInfo. Assinar fills them in
  // place, so there is still one Signature, now with one certificate.
  const std::string preenchido = AssinarTexto(modelo);
  EXPECT_EQ(Contar(preenchido, "<Signature "), 1u);
  EXPECT_EQ(Contar(preenchido, "<X509Certificate>"), 1u);
  EXPECT_TRUE(ValidaAssinatura(preenchido, msg, teste::ArquivoPki("ca.pem"))) << msg;
}

// The fixture file to sign and the tpEvento code its Id is expected to carry.
struct TCasoEvento {
  const char* arquivo;
  const char* tpEvento;
};

class AssinarEvento : public ::testing::TestWithParam<TCasoEvento> {};

TEST_P(AssinarEvento, AssinaInfEventoEVerifica) {
  const std::string assinado = AssinarTexto(teste::Fixture(GetParam().arquivo));
  // For example, with "110111" the Id is "ID110111", then kChave, then "01".
  const std::string id = std::string("ID") + GetParam().tpEvento + kChave + "01";
  EXPECT_THAT(assinado, HasSubstr("</infEvento><Signature "));
  EXPECT_THAT(assinado, HasSubstr("<Reference URI=\"#" + id + "\">"));
  // "</Signature></eventoMDFe>" is 12 + 13 = 25 characters, so the signature closes the event.
  EXPECT_EQ(assinado.rfind("</Signature></eventoMDFe>"), assinado.size() - 25);
  std::string msg;
  EXPECT_TRUE(ValidaAssinatura(assinado, msg, teste::ArquivoPki("ca.pem"))) << msg;
}

// The independent witness, in its own case so that a machine without it reports the case skipped
// instead of passing it unseen.
TEST_P(AssinarEvento, VerificadorIndependenteAceita) {
  VK_EXIGE_FERRAMENTA(TemXmlsec1(), "xmlsec1");
  const std::string assinado = AssinarTexto(teste::Fixture(GetParam().arquivo));
  EXPECT_EQ(VerificarComXmlsec1(assinado, "infEvento", teste::ArquivoPki("ca.pem")), 0);
}

// Each case takes its test name from the arquivo field through PeloCampo.
INSTANTIATE_TEST_SUITE_P(Eventos, AssinarEvento,
                         ::testing::Values(TCasoEvento{"evento-cancelamento.xml", "110111"},
                                           TCasoEvento{"evento-encerramento.xml", "110112"},
                                           TCasoEvento{"evento-inclusao-condutor.xml", "110114"}),
                         ::vk::teste::PeloCampo<&TCasoEvento::arquivo>());

struct TCasoFalha {
  const char* nome;
  std::string xml;
  // nome becomes the test name. The last two characters of mensagem choose between an exact and a
  // prefix comparison.
  std::string mensagem;  // exact, or prefix when it ends with ": "
};

class AssinarFalha : public ::testing::TestWithParam<TCasoFalha> {};

TEST_P(AssinarFalha, LevantaAMensagem) {
  // assinado starts as "lixo", so the final check proves a failing Assinar clears it rather than
  // leaving it alone.
  std::string msg, assinado = "lixo";
  try {
    Assinar(GetParam().xml, Emitente(), msg, assinado);
    FAIL() << "deveria falhar";
  } catch (const EVKException& e) {
    const std::string esperado = GetParam().mensagem;
    // Messages ending in ": " get the offending text or the parser detail appended, so only the
    // prefix is fixed. The size > 2 check keeps compare in range.
    if (esperado.size() > 2 && esperado.compare(esperado.size() - 2, 2, ": ") == 0)
      EXPECT_THAT(e.what(), StartsWith(esperado));
    else
      EXPECT_EQ(e.what(), esperado);
  }
  EXPECT_TRUE(assinado.empty());
}

// Id must sit after the first five characters and be quoted with double quotes: single quotes or a
// missing closing quote give their own messages. Input that does not parse, including the 110113
// event, fails to load. A Signature without SignedInfo, one outside the xmldsig namespace, and a
// Reference to "#nada", which no element has as its Id, each fail at a later step.
INSTANTIATE_TEST_SUITE_P(
    Mensagens, AssinarFalha,
    ::testing::Values(
        TCasoFalha{"sem_id", "<MDFe><infMDFe versao=\"1.00\"></infMDFe></MDFe>", "Não encontrei inicio do URI: Id="},
        // "Id=" inside the first five characters does not count.
        TCasoFalha{"id_no_inicio", "<a Id=\"x\"/>", "Não encontrei inicio do URI: Id="},
        TCasoFalha{"sem_aspas", "<MDFe><infMDFe Id='MDFe1'></infMDFe></MDFe>", "Não encontrei inicio do URI: aspas inicial"},
        TCasoFalha{"uma_aspa", "<MDFe><infMDFe Id=\"MDFe1></infMDFe></MDFe>", "Não encontrei inicio do URI: aspas final"},
        TCasoFalha{"mal_formado", "<MDFe><infMDFe Id=\"MDFe1\"><ide></infMDFe></MDFe>",
                   "Não foi possível carregar o arquivo: "},
        TCasoFalha{"sem_fechamento", "<MDFe><infMDFe Id=\"MDFe1\"></infMDFe>", "Não foi possível carregar o arquivo: "},
        TCasoFalha{"evento_110113", teste::Fixture("evento-110113.xml"), "Não foi possível carregar o arquivo: "},
        TCasoFalha{"assinatura_sem_signedinfo",
                   "<MDFe><infMDFe Id=\"MDFe1\"></infMDFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/></MDFe>",
                   "É preciso carregar o template antes de assinar."},
        TCasoFalha{"signature_fora_do_namespace",
                   "<MDFe><infMDFe Id=\"MDFe1\"></infMDFe><Signature></Signature></MDFe>", "Falha ao setar assinatura."},
        TCasoFalha{"referencia_inexistente",
                   Trocar(teste::Fixture("mdfe-rodo.xml"), "</MDFe>",
                                 "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                                 "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                                 "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
                                 "<Reference URI=\"#nada\"><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
                                 "<DigestValue/></Reference></SignedInfo><SignatureValue/></Signature></MDFe>"),
                   "Assinatura Falhou."}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(Assinar, CertificadoSemChaveNaoCriaAChave) {
  // X509_dup gives this certificate its own copy, freed by X509_free, so it shares nothing with
  // Emitente. The nullptr key makes signing fail with the exact message below.
  auto sem = TCertificado(std::shared_ptr<X509>(X509_dup(Emitente().Certificado()), X509_free), nullptr, "x");
  std::string msg, assinado;
  try {
    Assinar(teste::Fixture("mdfe-rodo.xml"), sem, msg, assinado);
    FAIL();
  } catch (const EVKException& e) {
    EXPECT_STREQ(e.what(), "Erro ao criar a chave do CSP.");
  }
}

TEST(Assinar, CacheTrocaQuandoOutraSerieAssina) {
  const TCertificado outra = LerCertificado(teste::ArquivoPki("outra.p12"));
  // Signing with Emitente first puts a known serial in the cache, whatever earlier tests signed
  // with.
  AssinarTexto(teste::Fixture("mdfe-rodo.xml"), Emitente());
  EXPECT_EQ(CacheCertificado().NumCertCarregado, "5A0E0001");
  const std::string assinado = AssinarTexto(teste::Fixture("mdfe-rodo.xml"), outra);
  EXPECT_EQ(CacheCertificado().NumCertCarregado, "5A0E0002");
  EXPECT_EQ(Entre(assinado, "<X509Certificate>", "</X509Certificate>"), outra.Base64Certificado());
  std::string msg;
  EXPECT_TRUE(ValidaAssinatura(assinado, msg, teste::ArquivoPki("ca.pem"))) << msg;
}

// ---- ValidaAssinatura ----

TEST(ValidaAssinatura, CadeiaDoCertificado) {
  // A CA that did not issue the signer gives "não confiável", and a missing CA file gives "não
  // encontrado". A certificate from the other chain verifies only against its own CA, and an
  // expired signer is refused with "expired" in the message.
  const std::string assinado = AssinarTexto(teste::Fixture("mdfe-rodo.xml"));
  std::string msg;
  EXPECT_FALSE(ValidaAssinatura(assinado, msg, teste::ArquivoPki("estranho-ca.pem")));
  EXPECT_THAT(msg, HasSubstr("não confiável"));
  EXPECT_FALSE(ValidaAssinatura(assinado, msg, "/nao/existe/ca.pem"));
  EXPECT_THAT(msg, HasSubstr("não encontrado"));

  const std::string porEstranho = AssinarTexto(teste::Fixture("mdfe-rodo.xml"), LerCertificado(teste::ArquivoPki("estranho.pem")));
  EXPECT_FALSE(ValidaAssinatura(porEstranho, msg, teste::ArquivoPki("ca.pem")));
  EXPECT_TRUE(ValidaAssinatura(porEstranho, msg, teste::ArquivoPki("estranho-ca.pem"))) << msg;

  const std::string porExpirado = AssinarTexto(teste::Fixture("mdfe-rodo.xml"), LerCertificado(teste::ArquivoPki("expirado.p12")));
  EXPECT_FALSE(ValidaAssinatura(porExpirado, msg, teste::ArquivoPki("ca.pem")));
  EXPECT_THAT(msg, HasSubstr("expired"));
}

TEST(ValidaAssinatura, RecusaFormasQueEnganariamOLeitor) {
  const std::string assinado = AssinarTexto(teste::Fixture("mdfe-rodo.xml"));
  const std::string ca = teste::ArquivoPki("ca.pem");
  std::string msg;

  // The signed element moved away and a forged one put in its place with another Id.
  const std::string infOriginal = "<infMDFe" + Entre(assinado, "<infMDFe", "</infMDFe>") + "</infMDFe>";
  // The forged copy changes a town and takes a different Id. The genuine signed element moves into
  // infAdic, where its Id still matches the Reference. Verification must still fail.
  std::string forjado = Trocar(infOriginal, "SAO PAULO", "RIO DE JANEIRO");
  forjado = Trocar(forjado, std::string("Id=\"MDFe") + kChave, "Id=\"MDFe99999999999999999999999999999999999999999999");
  std::string embrulho = Trocar(assinado, infOriginal, forjado);
  embrulho = Trocar(embrulho, "</MDFe>", "<infAdic>" + infOriginal + "</infAdic></MDFe>");
  EXPECT_FALSE(ValidaAssinatura(embrulho, msg, ca));

  // A key in KeyValue instead of the certificate is not accepted.
  const std::string semCertificado =
      std::regex_replace(assinado, std::regex("<KeyInfo>.*</KeyInfo>"), "<KeyInfo><KeyName>x</KeyName></KeyInfo>");
  EXPECT_FALSE(ValidaAssinatura(semCertificado, msg, ca));
  EXPECT_THAT(msg, StartsWith("Erro ao verificar assinatura do arquivo: "));

  // The unsigned fixture throws instead of returning false. "<a" cannot be parsed at all, while
  // "<a/>" parses but holds no signature, and each gives its own message.
  EXPECT_THROW(ValidaAssinatura(teste::Fixture("mdfe-rodo.xml"), msg, ca), EVKException);
  try {
    ValidaAssinatura("<a", msg, ca);
    FAIL();
  } catch (const EVKException& e) {
    EXPECT_STREQ(e.what(), "Não foi possível carregar o arquivo: <a");
  }
  try {
    ValidaAssinatura("<a/>", msg, ca);
    FAIL();
  } catch (const EVKException& e) {
    EXPECT_STREQ(e.what(), "Não foi possível carregar o ler a assinatura: <a/>");
  }
}

}  // namespace
}  // namespace vk
