// VKMDFe as the ERP starts it, on a company folder with 100,000 invoices and the local authorizer
// answering at once (104 on the first lot query):
//   EnvioAcao4     process start to exit of "VKMDFe <firma> 4 <n> <s>" (target: < 400 ms)
//   EnvioAcao4Leiaute300
//                  the same at [MDFE] Versao=3.00: one synchronous reception instead of the lot and
//                  its query (target: within 1.2x of EnvioAcao4). Each manifest is closed after its
//                  send, outside the timing: the authorizer refuses a second open manifest for the
//                  same plate (611).
//   InicioAteAcao  process start to exit of a run whose action does nothing (start-up, dispatch and
//                  exit: an upper bound of start to first action step; target: < 50 ms)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/dbf.h"
#include "tools/gerador/gerador_pasta.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kNotas = 100000;
constexpr int kManifestos = 90;

pid_t Iniciar(const std::vector<std::string>& args, int saida, const std::vector<std::string>& ambienteExtra) {
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> amb = ambienteExtra;
  for (char** e = environ; *e; ++e) amb.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& s : amb) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, saida, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&acoes, saida, STDERR_FILENO);
  pid_t pid = -1;
  const int r = posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acoes);
  if (r != 0) throw std::runtime_error("não foi possível iniciar " + args[0]);
  return pid;
}

struct TAmbiente {
  fs::path raiz;
  fs::path programa;
  pid_t autorizador = -1;
  std::vector<std::pair<std::string, std::string>> pendentes;  // number, series
  std::size_t proximo = 0;

  TAmbiente() {
    raiz = fs::temp_directory_path() / ("vkmdfe_bench_app_" + std::to_string(::getpid()));
    fs::remove_all(raiz);
    fs::create_directories(raiz / "SIS");
    const fs::path pki = raiz / "pki";
    const std::string cmd = "bash '" + std::string(VKMDFE_SOURCE_DIR) + "/scripts/gerar-pki' '" + pki.string() + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("gerar-pki falhou");

    vk::gerador::TOpcoesGerador o;
    o.conformeEmitente = true;
    o.pastaFirma = (raiz / "SIS" / "FIRMA1").string();
    o.pastaSistema = (raiz / "SIS").string();
    o.notas = kNotas;
    o.manifestos = kManifestos;
    vk::gerador::GeraPastaEmpresa(o);
    vk::store::TTabela simdfe(o.pastaFirma, "SIMDFE", vk::TCodePage::cp850);
    simdfe.Open(vk::store::TModoAbertura::SomenteLeitura);
    for (simdfe.First(); !simdfe.Eof(); simdfe.Next())
      if (simdfe.FieldByName("STATUS").AsString() == "P")
        pendentes.emplace_back(simdfe.FieldByName("CODIGO_MD").AsString(), simdfe.FieldByName("SERIE").AsString());

    // The program folder: the executable with its Schemas/, Report/ and INI file.
    programa = raiz / "programa";
    fs::create_directories(programa);
    fs::copy_file(VKMDFE_PROGRAMA, programa / "VKMDFe");
    fs::create_symlink(fs::path(VKMDFE_SOURCE_DIR) / "Schemas", programa / "Schemas");
    fs::create_symlink(fs::path(VKMDFE_SOURCE_DIR) / "Report", programa / "Report");

    int canal[2];
    if (::pipe(canal) != 0) throw std::runtime_error("pipe");
    autorizador = Iniciar({VKMDFE_AUTORIZADOR, "--porta", "0", "--cert", (pki / "servidor.pem").string(), "--chave",
                           (pki / "servidor.key").string(), "--ca-clientes", (pki / "ca.pem").string()},
                          canal[1], {});
    ::close(canal[1]);
    std::string texto;
    char buf[512];
    while (texto.find("pronto\n") == std::string::npos) {
      const ssize_t n = ::read(canal[0], buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("o autorizador terminou: " + texto);
      texto.append(buf, static_cast<std::size_t>(n));
    }
    porta = std::stoi(texto.substr(texto.find("porta ") + 6));
    // The authorizer's later output is not read: it writes nothing more unless asked to log.
    this->pki = pki;
    Leiaute("1.00");
  }

  // The INI file for one layout.
  void Leiaute(const char* versao) {
    std::ofstream ini(programa / "VKMDFe.ini", std::ios::binary);
    ini << "[Certificado]\r\nNumSerie=5A0E0001\r\nLoja=" << pki.string() << "\r\n[MDFE]\r\nDAMDFE=0\r\nVersao="
        << versao << "\r\n"
        << "[WebServices]\r\nHostHomologacao=127.0.0.1:" << porta << "\r\nHostProducao=127.0.0.1:" << porta
        << "\r\nCABundle=" << (pki / "ca.pem").string() << "\r\n";
  }
  fs::path pki;
  int porta = 0;

  ~TAmbiente() {
    if (autorizador > 0) {
      ::kill(autorizador, SIGTERM);
      ::waitpid(autorizador, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }

  // Runs the program to its end; returns the exit status.
  int Executar(const std::vector<std::string>& args) {
    std::vector<std::string> a = {(programa / "VKMDFe").string(), "\\SIS\\FIRMA1"};
    a.insert(a.end(), args.begin(), args.end());
    const int nulo = ::open("/dev/null", O_WRONLY);
    const pid_t pid = Iniciar(a, nulo, {"VKMDFE_DRIVE=" + raiz.string()});
    ::close(nulo);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TAmbiente& Ambiente() {
  static TAmbiente a;
  return a;
}

void EnvioAcao4(benchmark::State& state) {
  auto& a = Ambiente();
  a.Leiaute("1.00");
  for (auto _ : state) {
    if (a.proximo >= a.pendentes.size()) {
      state.SkipWithError("acabaram os manifestos pendentes");
      break;
    }
    const auto [numero, serie] = a.pendentes[a.proximo++];
    const int codigo = a.Executar({"4", numero, serie});
    if (codigo != 0) {
      state.SkipWithError(("VKMDFe terminou com " + std::to_string(codigo)).c_str());
      break;
    }
  }
  state.counters["notas"] = kNotas;
}
BENCHMARK(EnvioAcao4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void EnvioAcao4Leiaute300(benchmark::State& state) {
  auto& a = Ambiente();
  a.Leiaute("3.00");
  for (auto _ : state) {
    if (a.proximo >= a.pendentes.size()) {
      state.SkipWithError("acabaram os manifestos pendentes");
      break;
    }
    const auto [numero, serie] = a.pendentes[a.proximo++];
    const int codigo = a.Executar({"4", numero, serie});
    if (codigo != 0) {
      state.SkipWithError(("VKMDFe terminou com " + std::to_string(codigo)).c_str());
      break;
    }
    state.PauseTiming();
    const int encerrado = a.Executar({"8", numero, serie});
    state.ResumeTiming();
    if (encerrado != 0) {
      state.SkipWithError(("o encerramento terminou com " + std::to_string(encerrado)).c_str());
      break;
    }
  }
  a.Leiaute("1.00");
  state.counters["notas"] = kNotas;
}
BENCHMARK(EnvioAcao4Leiaute300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void InicioAteAcao(benchmark::State& state) {
  auto& a = Ambiente();
  for (auto _ : state) {
    if (a.Executar({"0"}) != 64) {
      state.SkipWithError("VKMDFe não terminou como esperado");
      break;
    }
  }
}
BENCHMARK(InicioAteAcao)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
