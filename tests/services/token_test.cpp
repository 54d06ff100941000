// Certificates on a token (SoftHSM through its PKCS#11 module): the signature the token's key makes,
// the PIN, the refusals and the certificate choice.
#include "services/certificados_token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "core/errors.h"
#include "services/assinatura.h"
#include "services/configuracoes.h"
#include "tests/services/pki_teste.h"
#include "tests/token_softhsm.h"

namespace vk {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One token per process: SoftHSM reads its configuration once, when its module is first loaded.
bool TokenDoProcesso() {
  // The folder is static so the configuration path set below stays valid for the whole process.
  // The lambda runs only once, so a failed creation is remembered and every later call returns
  // false.
  static teste::TPastaTemp pasta;
  static const bool feito = [] {
    if (!teste::CriarTokenSoftHsm(pasta.Caminho(), teste::PastaPki())) return false;
    ::setenv("SOFTHSM2_CONF", (pasta / "softhsm2.conf").c_str(), 1);
    return true;
  }();
  return feito;
}

// Answers the PIN prompt and the certificate choice, counting the prompts.
class UiToken : public IUiPort {
 public:
  // Returned to every PIN prompt.
  std::string pin;
  // Counts PIN prompts; tests compare it with 1 or 0.
  int pedidos = 0;
  // Label of the last PIN prompt.
  std::string rotulo;
  // Serial to pick; empty keeps the current one.
  std::string escolha;
  // The last list offered for the choice, checked after SelecionarCertificado.
  std::vector<TCertificadoListado> visto;
  bool Mensagem(const std::string&, const std::string&, int, int) override { return false; }
  int MessageDlgBr(const std::string&, const std::string&, TMsgDlgType, TMsgDlgButtons) override { return mrOk; }
  std::string InputBoxVK(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::string SenhaVK(const std::string&, const std::string& textoLabel) override {
    ++pedidos;
    rotulo = textoLabel;
    return pin;
  }
  void Aguarde(const std::string&, bool, bool) override {}
  int MessageTime(int, const std::string&, const std::string&, bool) override { return mrOk; }
  void MostrarRetorno(const TRetornoJanela&) override {}
  std::string EscolherCertificado(const std::string&, const std::string&, const std::vector<TCertificadoListado>& c,
                                  const std::string& atual) override {
    visto = c;
    return escolha.empty() ? atual : escolha;
  }
  void MostrarDocumento(const std::string&, const std::string&) override {}
};

class Token : public ::testing::Test {
 protected:
  void SetUp() override {
    VK_EXIGIR_SOFTHSM();
    ASSERT_TRUE(TokenDoProcesso()) << "scripts/token-softhsm falhou";
    // Every case starts as a new process would: no session, nothing cached.
    EsquecerSessaoToken();
    CacheCertificado() = TCacheCertificado{};
    // TearDown resets the port to nullptr so ui_ is not reached after the fixture is destroyed.
    SetUiPort(&ui_);
  }
  void TearDown() override {
    SetUiPort(nullptr);
    EsquecerSessaoToken();
    CacheCertificado() = TCacheCertificado{};
  }
  // Kept in pin_, which lives as long as the fixture; emplace replaces any earlier value.
  void Pin(const char* pin) { pin_.emplace("VKMDFE_CERT_PIN", pin); }

  UiToken ui_;
  std::optional<teste::TVariavelAmbiente> pin_;
};

std::string Assinado(const std::string& xml, const TCertificado& c) {
  std::string msg, assinado;
  // EXPECT instead of ASSERT reports Assinar's message and still returns its output, so the
  // caller's comparisons still run.
  EXPECT_TRUE(Assinar(xml, c, msg, assinado)) << msg;
  return assinado;
}

// Returns the std::system status, so 0 means xmlsec1 verified. The element name is registered as
// carrying the Id attribute so the same-document reference can be resolved.
int VerificarComXmlsec1(const std::string& assinado, const char* elemento) {
  teste::TPastaTemp pasta;
  teste::GravarArquivo(pasta / "doc.xml", assinado);
  const std::string cmd = std::string("xmlsec1 --verify --enabled-reference-uris same-doc --id-attr:Id ") + elemento +
                          " --trusted-pem '" + teste::ArquivoPki("ca.pem") + "' '" + (pasta / "doc.xml") +
                          "' >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

// The key never leaves the token, yet the signature is the very one the same key in a file makes
// (PKCS#1 v1.5 is deterministic), and the standard verifier accepts it.
TEST_F(Token, AssinaComoOArquivoEOVerificadorAceita) {
  Pin(teste::kPinToken);
  // The serial is given in lower case; the test requires the lookup to accept it.
  const TCertificado token = CarregarDoToken(teste::kModuloSoftHsm, "5a0e0001");
  ASSERT_TRUE(token.NoToken());
  EXPECT_EQ(token.Modulo(), teste::kModuloSoftHsm);
  EXPECT_EQ(token.CNPJ(), "11222333000181");
  EXPECT_EQ(token.PemChave(), "") << "a token's key has no text";
  EXPECT_TRUE(token.ClienteTLS().chaveExterna);
  const TCertificado arquivo = LerCertificado(teste::ArquivoPki("emitente.p12"));
  const bool xmlsec1 = std::system("xmlsec1 --version >/dev/null 2>&1") == 0;
  // Without xmlsec1 the external check is skipped locally, but in continuous integration its
  // absence is a failure.
  if (!xmlsec1 && teste::EmIntegracaoContinua()) ADD_FAILURE() << "xmlsec1 ausente";
  // Each fixture is paired with the element whose Id its signature references.
  for (const auto& [fixture, elemento] : std::vector<std::pair<const char*, const char*>>{
           {"mdfe-rodo.xml", "infMDFe"}, {"evento-encerramento.xml", "infEvento"}, {"evento-cancelamento.xml", "infEvento"}}) {
    SCOPED_TRACE(fixture);
    const std::string xml = teste::Fixture(fixture);
    const std::string peloToken = Assinado(xml, token);
    EXPECT_EQ(peloToken, Assinado(xml, arquivo));
    std::string msg;
    EXPECT_TRUE(ValidaAssinatura(peloToken, msg, teste::ArquivoPki("ca.pem"))) << msg;
    if (xmlsec1) {
      EXPECT_EQ(VerificarComXmlsec1(peloToken, elemento), 0);
    }
  }
  // The raw RSA-SHA1 signature of a short string must match byte for byte as well.
  EXPECT_EQ(AssinarRSASHA1("chave", token), AssinarRSASHA1("chave", arquivo));
}

// A device login is slow: one prompt and one login serve every signature of the process.
TEST_F(Token, PinPedidoUmaVezPorProcesso) {
  // With no PIN in the environment, the PIN must come from the prompt answered by ui_.
  Pin(nullptr);
  ui_.pin = teste::kPinToken;
  TConfiguracoes conf;
  auto& cert = conf.Certificados();
  cert.ModuloPKCS11 = teste::kModuloSoftHsm;
  cert.NumeroSerie("5A0E0001");
  // Reading the counter first makes only this test's logins count.
  const int antes = LoginsNoToken();
  for (const char* fixture : {"mdfe-rodo.xml", "evento-encerramento.xml", "evento-cancelamento.xml"})
    EXPECT_FALSE(Assinado(teste::Fixture(fixture), cert.GetCertificado()).empty());
  // The second certificate sits on the same token, so it must reuse the session without a new
  // prompt or login.
  cert.NumeroSerie("5A0E0002");  // the other certificate of the same token
  EXPECT_EQ(cert.GetCertificado().CNPJ(), "22333444000181");
  EXPECT_EQ(ui_.pedidos, 1);
  EXPECT_EQ(ui_.rotulo, "PIN do certificado:");
  EXPECT_EQ(LoginsNoToken() - antes, 1);
}

struct TCasoRecusa {
  const char* nome;
  const char* pinAmbiente;  // nullptr: none, and the prompt is cancelled
  const char* modulo;
  const char* serie;
  const char* mensagem;
};

// Every refusal case runs with the fixture's fresh setup.
class RecusaDoToken : public Token, public ::testing::WithParamInterface<TCasoRecusa> {};

TEST_P(RecusaDoToken, MensagemClaraSemMostrarOPin) {
  const TCasoRecusa& c = GetParam();
  Pin(c.pinAmbiente);
  try {
    // Returning normally fails the case; an exception of any other type escapes and also fails it.
    CarregarDoToken(c.modulo, c.serie);
    FAIL() << "carregou";
  } catch (const EVKException& e) {
    EXPECT_THAT(e.what(), HasSubstr(c.mensagem));
    // When a PIN was set, the message must not echo it.
    if (c.pinAmbiente) {
      EXPECT_THAT(e.what(), Not(HasSubstr(c.pinAmbiente)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, RecusaDoToken,
    ::testing::Values(
        TCasoRecusa{"PinErrado", "987654", teste::kModuloSoftHsm, "5A0E0001",
                    // SoftHSM reports CKF_USER_PIN_COUNT_LOW once a PIN was refused.
                    "PIN do certificado incorreto (token VKMDFe Teste). Restam poucas tentativas antes de o token ser bloqueado."},
        TCasoRecusa{"SemPin", nullptr, teste::kModuloSoftHsm, "5A0E0001",
                    "PIN do certificado não informado (token VKMDFe Teste): defina VKMDFE_CERT_PIN"},
        TCasoRecusa{"ModuloInexistente", teste::kPinToken, "/nao/existe/libmodulo.so", "5A0E0001",
                    "Módulo PKCS#11 do certificado não encontrado: /nao/existe/libmodulo.so"},
        TCasoRecusa{"SerieForaDoToken", teste::kPinToken, teste::kModuloSoftHsm, "5A0E0003",
                    "Certificado Digital não encontrado!\r\nNenhum certificado com o número de série 5A0E0003 no token"}),
    [](const auto& i) { return std::string(i.param.nome); });

TEST(MensagemPinRecusado, DizAsTentativasQueOTokenInforma) {
  struct TCaso {
    TSituacaoPin situacao;
    const char* mensagem;
  };
  // The second flag set gives the locked-token text; the third with the fourth gives the last-try
  // text; the fourth alone gives the few-tries text; and the first flag false gives the plain
  // refusal.
  for (const auto& c : std::vector<TCaso>{
           {{true, false, false, false}, "PIN do certificado incorreto (token T)."},
           {{true, false, false, true}, "PIN do certificado incorreto (token T). Restam poucas tentativas antes de o token ser bloqueado."},
           {{true, false, true, true}, "PIN do certificado incorreto (token T). Resta uma tentativa: mais um erro bloqueia o token."},
           {{true, true, false, false}, "O token T está bloqueado: o PIN do certificado foi digitado errado vezes demais. "
                                        "Desbloqueie-o com o PUK ou com a ferramenta do fornecedor."},
           {{false, false, false, false}, "O token T recusou o PIN do certificado."}}) {
    EXPECT_EQ(MensagemPinRecusado(c.situacao, "T"), c.mensagem);
  }
}

// The choice lists the token's certificates beside the files; the chosen one sets the module.
TEST_F(Token, EscolhaListaOTokenEGravaOModulo) {
  teste::TPastaTemp loja;
  // The store holds one file certificate, so the list has three entries: the file and the token's
  // two certificates.
  loja.CopiarDaPki({"expirado.p12", "expirado.senha"});
  TConfiguracoes conf;
  auto& cert = conf.Certificados();
  cert.Loja = loja.Caminho();
  cert.ModuloPKCS11 = teste::kModuloSoftHsm;
  ui_.escolha = "5A0E0001";
  EXPECT_EQ(cert.SelecionarCertificado(), "5A0E0001");
  ASSERT_EQ(ui_.visto.size(), 3u);
  // The file entry comes first, but the token entries have no fixed order, so they are compared as
  // a set.
  EXPECT_EQ(ui_.visto[0].numeroSerie, "5A0E0003");
  EXPECT_EQ(ui_.visto[0].modulo, "");
  std::set<std::string> noToken;
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(ui_.visto[i].modulo, teste::kModuloSoftHsm);
    EXPECT_EQ(ui_.visto[i].cnpj.size(), 14u);
    EXPECT_THAT(ui_.visto[i].titular, HasSubstr("LTDA:"));
    EXPECT_GT(ui_.visto[i].dataVenc, Now());
    noToken.insert(ui_.visto[i].numeroSerie);
  }
  EXPECT_EQ(noToken, (std::set<std::string>{"5A0E0001", "5A0E0002"}));
  // Choosing a token certificate keeps the module set.
  EXPECT_EQ(cert.ModuloPKCS11, teste::kModuloSoftHsm);
  EXPECT_EQ(ui_.pedidos, 0) << "listing needs no PIN";
  ui_.escolha = "5A0E0003";  // a file: the store is used again
  EXPECT_EQ(cert.SelecionarCertificado(), "5A0E0003");
  // Choosing a file clears the module.
  EXPECT_EQ(cert.ModuloPKCS11, "");
}

}  // namespace
}  // namespace vk
