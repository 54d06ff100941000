// The program with its certificate on a token (SoftHSM): each action a process of its own, as the
// ERP starts it, against the local authorizer at layout 3.00. The certificate store holds nothing,
// so the signatures and the TLS client authentication can only come from the token.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "ambiente_teste.h"
#include "app/principal.h"
#include "app/programa.h"
#include "core/arquivo.h"
#include "tests/token_softhsm.h"

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

// Result of one spawned run: codigo stays -1 when the process could not be started, and saida
// holds its standard output and standard error together, read from one file.
struct TExecucao {
  int codigo = -1;
  std::string saida;
};

// Returns the slice from the first `a` through the first `b` after it, both delimiters included,
// or an empty string if either is missing; for example, Entre("x<MDFe Id>y</MDFe>z", "<MDFe ",
// "</MDFe>") gives "<MDFe Id>y</MDFe>".
std::string Entre(const std::string& texto, const std::string& a, const std::string& b) {
  const auto p = texto.find(a);
  if (p == std::string::npos) return {};
  const auto q = texto.find(b, p + a.size());
  return q == std::string::npos ? std::string() : texto.substr(p, q + b.size() - p);
}

// Each test gets a fresh token, log folder, authorizer and installation, so request counts and
// table rows start from nothing.
class TokenAcoes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip must come before any setup, since the authorizer and the token are both needed by
    // every test here.
    if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
    VK_EXIGIR_SOFTHSM();
    ASSERT_TRUE(fs::exists(Executavel()));
    token_ = std::make_unique<TPastaTemporaria>("token-softhsm");
    ASSERT_TRUE(CriarTokenSoftHsm(token_->Caminho().string(), PastaPki().string())) << "scripts/token-softhsm falhou";
    log_ = std::make_unique<TPastaTemporaria>("token-log");
    // The authorizer writes each request it receives into the log folder; Pedidos counts those
    // files.
    autorizador_ = std::make_unique<TAutorizador>(std::vector<std::string>{"--log", log_->Caminho().string()});
    inst_ = std::make_unique<TInstalacao>("token");
    inst_->CriarEmpresa();
    for (const char* numero : {"801", "802"}) {
      // Manifest codes are nine characters wide: "801" becomes "000000801", always with series
      // "001".
      inst_->CriarManifesto(std::string("000000") + numero, "001", {numero});
      inst_->PreencherDados300(std::string("000000") + numero, "001");
    }
    // Written last because the ini needs the installation's folders and the authorizer's host,
    // both created above.
    EscreverIni(kModuloSoftHsm);
  }

  static fs::path Executavel() { return fs::path(VKMDFE_BINARY_DIR) / "app" / "VKMDFe"; }

  // An empty store: a certificate found there would hide a token that is not used.
  void EscreverIni(const std::string& modulo) {
    const fs::path lojaVazia = inst_->Raiz() / "loja-vazia";
    fs::create_directories(lojaVazia);
    std::ofstream f(fs::path(inst_->DiretorioEXE()) / "VKMDFe.ini", std::ios::binary);
    // Lines end in CRLF; the timeouts are short so a run that hangs on the token or the network
    // fails quickly instead of stalling the test.
    f << "[Certificado]\r\nNumSerie=5A0E0001\r\nLoja=" << lojaVazia.string() << "\r\nModuloPKCS11=" << modulo
      << "\r\n[WebServices]\r\nHostProducao=" << autorizador_->Host() << "\r\nHostHomologacao=" << autorizador_->Host()
      << "\r\nCABundle=" << (PastaPki() / "ca.pem").string() << "\r\nTimeoutConexao=5\r\nTimeout=20\r\n"
      << "[MDFE]\r\nVersao=3.00\r\nEsperaBloqueio=1\r\n";
  }

  // The program run to its end as a process of its own (`pin` nullptr: no VKMDFE_CERT_PIN).
  TExecucao Acao(const std::string& acao, const std::string& numero, const char* pin = kPinToken) {
    const fs::path exe = fs::path(inst_->DiretorioEXE()) / "VKMDFe";
    // The binary is linked into the installation's executable folder once, the first time an
    // action runs.
    if (!fs::exists(exe)) fs::create_hard_link(Executavel(), exe);
    const fs::path saida = inst_->Raiz() / ("acao-" + acao + "-" + numero + ".out");
    std::vector<std::string> argv = {exe.string(), TInstalacao::DiretorioFirmaERP(), acao, numero, "1"};
    // This list is the child's whole environment, so nothing from the test's own environment leaks
    // in; the PIN can reach the program only through VKMDFE_CERT_PIN below.
    std::vector<std::string> ambiente = {"VKMDFE_UI=console", "QT_QPA_PLATFORM=offscreen",
                                         "VKMDFE_DRIVE=" + inst_->Raiz().string(), "PATH=/usr/bin:/bin",
                                         "ASAN_OPTIONS=detect_leaks=0",
                                         "SOFTHSM2_CONF=" + (token_->Caminho() / "softhsm2.conf").string()};
    if (pin) ambiente.push_back(std::string("VKMDFE_CERT_PIN=") + pin);
    // These hold pointers into the strings of argv and ambiente, which must stay alive until
    // posix_spawn returns; each list ends with nullptr as exec requires.
    std::vector<char*> args, env;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& a : ambiente) env.push_back(a.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error is duplicated onto the file opened for standard output, so messages from both
    // end up in saida in the order written.
    posix_spawn_file_actions_adddup2(&acoes, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, args[0], &acoes, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&acoes);
    TExecucao e;
    if (r != 0) return e;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run ended by a signal reports 128 plus the signal number, as a shell does: SIGSEGV (11)
    // gives 139.
    e.codigo = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    e.saida = vk::LerArquivo(saida);
    return e;
  }

  std::string Simdfe(const std::string& numero, const std::string& coluna) {
    return inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000" + numero, "001"}, coluna);
  }
  // Empty when the manifest has no SIMDFEREG row, which is how tests tell that nothing was
  // recorded.
  std::string Chave(const std::string& numero) {
    return inst_->Ler("SIMDFEREG", "CODIGO_MD;SERIE_MD", {"000000" + numero, "001"}, "CHAVE");
  }
  // Counts log files whose name contains "-<servico>-ped.xml", one per request of that service.
  std::size_t Pedidos(const std::string& servico) const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(log_->Caminho()))
      if (e.path().filename().string().find("-" + servico + "-ped.xml") != std::string::npos) ++n;
    return n;
  }

  // The standard verifier on the signed manifest kept in the mdfeProc, trusting the test CA.
  int VerificarComXmlsec1(const std::string& numero) {
    // The mdfeProc is kept as "<chave>-mdfe.xml"; only the signed MDFe element inside it is handed
    // to xmlsec1.
    const std::string proc = LerArquivo(inst_->PastaXML() / (Chave(numero) + "-mdfe.xml"));
    const fs::path doc = inst_->Raiz() / ("mdfe-" + numero + ".xml");
    std::ofstream(doc, std::ios::binary) << Entre(proc, "<MDFe ", "</MDFe>");
    // Id is declared as the ID attribute of infMDFe so the same-document reference resolves; the
    // signature is accepted only if it chains to the test CA.
    const std::string cmd = "xmlsec1 --verify --enabled-reference-uris same-doc --id-attr:Id infMDFe --trusted-pem '" +
                            (PastaPki() / "ca.pem").string() + "' '" + doc.string() + "' >/dev/null 2>&1";
    // Returns the shell status: 0 means the signature verified.
    return std::system(cmd.c_str());
  }

  std::unique_ptr<TPastaTemporaria> token_, log_;
  std::unique_ptr<TAutorizador> autorizador_;
  std::unique_ptr<TInstalacao> inst_;
};

TEST_F(TokenAcoes, VidaDoManifestoComAChaveNoToken) {
  const auto envio = Acao("4", "801");
  ASSERT_EQ(envio.codigo, csSucesso) << envio.saida;
  EXPECT_EQ(Simdfe("801", "STATUS"), "A");
  // Without xmlsec1 the check is skipped locally, but in continuous integration its absence is a
  // failure.
  if (std::system("xmlsec1 --version >/dev/null 2>&1") == 0)
    EXPECT_EQ(VerificarComXmlsec1("801"), 0);
  else if (EmIntegracaoContinua())
    ADD_FAILURE() << "xmlsec1 ausente";

  const auto encerra = Acao("8", "801");
  EXPECT_EQ(encerra.codigo, csSucesso) << encerra.saida;
  EXPECT_EQ(Simdfe("801", "STATUS"), "E");

  // A second manifest is sent so it can be cancelled, while 801 was closed instead.
  ASSERT_EQ(Acao("4", "802").codigo, csSucesso);
  const auto cancela = Acao("9", "802");
  EXPECT_EQ(cancela.codigo, csSucesso) << cancela.saida;
  EXPECT_EQ(Simdfe("802", "STATUS"), "C");
  // Two sends and two events (one close, one cancellation), each counted once in the authorizer's
  // log.
  EXPECT_EQ(Pedidos("recepcaosinc"), 2u);
  EXPECT_EQ(Pedidos("evento"), 2u);
  for (const auto* saida : {&envio.saida, &encerra.saida, &cancela.saida})
    EXPECT_EQ(saida->find(kPinToken), std::string::npos) << "the PIN is never shown";
}

// Pulled out after the send: the close says so, and nothing reaches the authorizer or the tables.
TEST_F(TokenAcoes, TokenRemovidoEntreDuasAcoes) {
  ASSERT_EQ(Acao("4", "801").codigo, csSucesso);
  // Emptying the token folder leaves the module with no token in any slot, as if the device had
  // been pulled out.
  fs::remove_all(token_->Caminho() / "tokens");
  fs::create_directories(token_->Caminho() / "tokens");
  const auto encerra = Acao("8", "801");
  EXPECT_EQ(encerra.codigo, csConfiguracao) << encerra.saida;
  EXPECT_NE(encerra.saida.find("Nenhum token ou cartão com certificado presente no módulo " + std::string(kModuloSoftHsm)),
            std::string::npos)
      << encerra.saida;
  // The status stays "A" and no event request is logged, so the failure stopped the action before
  // anything was sent.
  EXPECT_EQ(Simdfe("801", "STATUS"), "A");
  EXPECT_EQ(Pedidos("evento"), 0u);
}

struct TCasoRecusa {
  const char* nome;
  const char* pin;
  const char* modulo;
  const char* mensagem;
};

class RecusaNoEnvio : public TokenAcoes, public ::testing::WithParamInterface<TCasoRecusa> {};

// Nothing is sent, nothing recorded, the exit code is the configuration one.
TEST_P(RecusaNoEnvio, NadaEnviadoSaida4) {
  const TCasoRecusa& c = GetParam();
  // Rewrites the ini with the case's module path, which replaces the one SetUp wrote.
  EscreverIni(c.modulo);
  const auto r = Acao("4", "801", c.pin);
  EXPECT_EQ(r.codigo, csConfiguracao) << r.saida;
  EXPECT_NE(r.saida.find(c.mensagem), std::string::npos) << r.saida;
  if (c.pin) {
    // Checked only when a PIN was given; a nullptr PIN has nothing to search for.
    EXPECT_EQ(r.saida.find(c.pin), std::string::npos) << "the PIN is never shown";
  }
  EXPECT_EQ(Pedidos("recepcaosinc"), 0u);
  // No key recorded means the send never reached the point of registering the manifest.
  EXPECT_EQ(Chave("801"), "");
}

// Each case's name becomes the test name, so a failure shows which refusal broke.
INSTANTIATE_TEST_SUITE_P(
    Casos, RecusaNoEnvio,
    ::testing::Values(TCasoRecusa{"PinErrado", "987654", kModuloSoftHsm, "PIN do certificado incorreto (token VKMDFe Teste). Restam poucas tentativas antes de o token ser bloqueado."},
                      TCasoRecusa{"SemPin", nullptr, kModuloSoftHsm, "PIN do certificado não informado"},
                      TCasoRecusa{"ModuloInexistente", kPinToken, "/nao/existe/libmodulo.so",
                                  "Módulo PKCS#11 do certificado não encontrado: /nao/existe/libmodulo.so"}),
    [](const auto& i) { return std::string(i.param.nome); });

}  // namespace
