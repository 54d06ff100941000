// The program installed for every user of the ERP: its folder (executable, Schemas, Report and
// VKMDFe.ini) belongs to root and the user who runs it cannot write there. The real program runs
// as its own process under another user (nobody) who owns the company folder and the certificate
// store; a send and a closing that the authorizer grants and the program records end with 0, and
// the program's folder is left as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "ambiente_teste.h"
#include "app/principal.h"
#include "core/arquivo.h"

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

constexpr uid_t kUsuario = 65534;  // nobody

struct TCasoRascunho {
  const char* nome;
  const char* variavel;  // XDG_CACHE_HOME or TMPDIR
  const char* pasta;     // under the test's root
  const char* arquivo;   // the "Retorno WS" file expected under the root ("" when none can be written)
};

std::ostream& operator<<(std::ostream& o, const TCasoRascunho& c) { return o << c.nome; }

const TCasoRascunho kCasos[] = {
    {"CacheDoUsuario", "XDG_CACHE_HOME", "cache", "cache/vkmdfe/temp.xml"},
    {"PastaTemporaria", "TMPDIR", "tmp", "tmp/vkmdfe-65534/temp.xml"},
    // A cache folder the user cannot write either: the page goes without its file, the result stands.
    {"RascunhoImpossivel", "XDG_CACHE_HOME", "programa/cache", ""},
};

class ProgramaSomenteLeitura : public ::testing::TestWithParam<TCasoRascunho> {
 protected:
  void SetUp() override {
    if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
    if (::geteuid() != 0) {
      if (std::getenv("CI")) FAIL() << "a execução como outro usuário precisa de root";
      GTEST_SKIP() << "a execução como outro usuário precisa de root";
    }
    autorizador_ = std::make_unique<TAutorizador>();
    inst_ = std::make_unique<TInstalacao>("somente-leitura");
    inst_->CriarEmpresa();
    inst_->EscreverIni(autorizador_->Host());
    ASSERT_EQ(NoProcesso("99"), csSucesso);  // the start-up creates the program's tables
    inst_->CriarManifesto("000000630", "001", {"630"});

    // The user's certificate store, and an INI without the printing layout, which the first run
    // of a fresh installation would write back.
    const fs::path pki = inst_->Raiz() / "pki";
    fs::copy(PastaPki(), pki, fs::copy_options::recursive);
    const fs::path ini = fs::path(inst_->DiretorioEXE()) / "VKMDFe.ini";
    std::string texto = LerArquivo(ini);
    const std::string loja = "Loja=" + PastaPki().string() + "\r\n";
    texto.replace(texto.find(loja), loja.size(), "Loja=" + pki.string() + "\r\n");
    const auto damdfe = texto.find("DAMDFE=0\r\n");
    if (damdfe != std::string::npos) texto.erase(damdfe, 10);
    GravarArquivoAtomico(ini, texto);
    fs::create_hard_link(fs::path(VKMDFE_BINARY_DIR) / "app" / "VKMDFe", fs::path(inst_->DiretorioEXE()) / "VKMDFe");
    fs::create_directory(fs::path(inst_->DiretorioEXE()) / "cache");
    fs::create_directory(inst_->Raiz() / "tmp");  // the user's $TMPDIR

    // Everything but the program's folder is the user's.
    const fs::path programa = fs::path(inst_->DiretorioEXE()).parent_path();
    ASSERT_EQ(::chown(inst_->Raiz().c_str(), kUsuario, kUsuario), 0);
    for (auto it = fs::recursive_directory_iterator(inst_->Raiz()); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == programa) {
        it.disable_recursion_pending();
        continue;
      }
      ASSERT_EQ(::lchown(it->path().c_str(), kUsuario, kUsuario), 0) << it->path();
    }
  }

  int NoProcesso(const std::string& acao) {
    std::ostringstream saida, erros;
    TAmbienteExecucao amb;
    amb.diretorioEXE = inst_->DiretorioEXE();
    amb.drive = inst_->Raiz().string();
    amb.saida = &saida;
    amb.erros = &erros;
    return ExecutarPrograma({TInstalacao::DiretorioFirmaERP(), acao}, amb);
  }

  struct TExecucao {
    int codigo = -1;
    std::string saida;
  };

  // The installed program, as the user, with `variavel` naming the scratch folder's place.
  TExecucao ComoUsuario(const std::vector<std::string>& args, const std::string& variavel) {
    const fs::path arquivoSaida = inst_->Raiz() / ("saida-" + args[0] + ".txt");
    std::vector<std::string> argv = {inst_->DiretorioEXE() + "VKMDFe", TInstalacao::DiretorioFirmaERP()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> ambiente = {"VKMDFE_UI=console", "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin",
                                         "VKMDFE_DRIVE=" + inst_->Raiz().string(),
                                         "ASAN_OPTIONS=detect_leaks=0", variavel};
    std::vector<char*> pa, pe;
    for (auto& a : argv) pa.push_back(a.data());
    pa.push_back(nullptr);
    for (auto& a : ambiente) pe.push_back(a.data());
    pe.push_back(nullptr);
    const int fd = ::open(arquivoSaida.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    TExecucao e;
    if (fd < 0) return e;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
      if (::setgroups(0, nullptr) == 0 && ::setgid(kUsuario) == 0 && ::setuid(kUsuario) == 0)
        ::execve(pa[0], pa.data(), pe.data());
      ::_exit(127);
    }
    ::close(fd);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    e.codigo = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    e.saida = LerArquivo(arquivoSaida);
    return e;
  }

  // Names, sizes and times of the program's folder (links not followed).
  std::vector<std::string> Programa() const {
    std::vector<std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(inst_->DiretorioEXE())) {
      std::error_code ec;
      const auto quando = fs::last_write_time(e.path(), ec).time_since_epoch().count();
      r.push_back(e.path().string() + " " + std::to_string(e.is_regular_file() ? e.file_size() : 0) + " " +
                  std::to_string(quando));
    }
    std::sort(r.begin(), r.end());
    return r;
  }

  std::unique_ptr<TAutorizador> autorizador_;
  std::unique_ptr<TInstalacao> inst_;
};

TEST_P(ProgramaSomenteLeitura, ResultadoGravadoTerminaComZero) {
  const auto& c = GetParam();
  const std::string variavel = std::string(c.variavel) + "=" + (inst_->Raiz() / c.pasta).string();
  const auto antes = Programa();
  const std::string esperado = *c.arquivo ? (inst_->Raiz() / c.arquivo).string() : "";
  for (const char* acao : {"4", "8"}) {
    SCOPED_TRACE(std::string("ação ") + acao);
    const TExecucao r = ComoUsuario({acao, "630", "1"}, variavel);
    EXPECT_EQ(r.codigo, csSucesso) << r.saida;
    EXPECT_EQ(r.saida.find("Não foi possível gravar"), std::string::npos) << r.saida;
    std::smatch m;
    const bool pagina = std::regex_search(r.saida, m, std::regex("-- Retorno WS: ([^\n]*)\n"));
    EXPECT_EQ(pagina ? m[1].str() : std::string(), esperado) << r.saida;
    if (!esperado.empty()) {
      EXPECT_NE(LerArquivo(esperado).find(std::string(acao) == "4" ? " Código de retorno: 100" : " Evento: "), std::string::npos);
      EXPECT_EQ(fs::status(fs::path(esperado).parent_path()).permissions(), fs::perms::owner_all);
    }
  }
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000630", "001"}, "STATUS"), "E");
  EXPECT_EQ(Programa(), antes) << "the program's folder was written";
}

INSTANTIATE_TEST_SUITE_P(Casos, ProgramaSomenteLeitura, ::testing::ValuesIn(kCasos),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
