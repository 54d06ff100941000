// Web services on loopback against the local authorizer: a status query (TLS handshake included,
// a new connection per request as in production) and the reception plus lot result of a typical
// road manifest with the authorizer answering 104 at once.
#include <benchmark/benchmark.h>
#include "core/fuso_horario.h"

#include "services/transporte_http.h"
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/emissor_mdfe.h"
#include "services/manifestos.h"
#include "services/webservices.h"

// Passed to posix_spawn, so each child gets this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// mkdtemp rewrites the trailing XXXXXX inside the string's own buffer, so the returned text is the
// name of the created folder.
std::string PastaTemp(const char* prefixo) {
  std::string modelo = (fs::temp_directory_path() / (std::string(prefixo) + "XXXXXX")).string();
  if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
  return modelo;
}

// Spawns args[0] with its stdout on a pipe. With `saida` given, it collects output until
// "pronto\n" appears, the child closes stdout, or 60 s pass without data. The child keeps running
// and its pid is returned.
pid_t Iniciar(std::vector<std::string> args, std::string* saida) {
  int canal[2];
  if (pipe(canal) != 0) throw std::runtime_error("pipe falhou");
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, canal[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&acoes, canal[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int r = posix_spawn(&pid, args[0].c_str(), &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  // The parent's copy of the write end must be closed, otherwise `read` would never see end of
  // file when the child closes its stdout.
  close(canal[1]);
  if (r != 0) throw std::runtime_error("não foi possível iniciar " + args[0]);
  while (saida && saida->find("pronto\n") == std::string::npos) {
    pollfd p{canal[0], POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    char buf[256];
    const ssize_t n = read(canal[0], buf, sizeof buf);
    if (n <= 0) break;
    saida->append(buf, static_cast<size_t>(n));
  }
  close(canal[0]);
  return pid;
}

// PKI, authorizer and a configured component, shared by the benchmarks of this program.
struct TAmbiente {
  // Member initialisers run before the constructor body, so both folders exist when gerar-pki is
  // started.
  std::string pki = PastaTemp("vk-bench-pki-");
  std::string xml = PastaTemp("vk-bench-xml-");
  pid_t autorizador = -1;
  int porta = 0;

  TAmbiente() {
    // No output is awaited; `waitpid` instead holds the start of the authorizer until the PKI
    // files are written.
    const pid_t gerador = Iniciar({std::string(VKMDFE_SOURCE_DIR) + "/scripts/gerar-pki", pki}, nullptr);
    int status = 0;
    waitpid(gerador, &status, 0);
    std::string saida;
    autorizador = Iniciar({std::string(VKMDFE_BINARY_DIR) + "/tools/autorizador/mdfe-autorizador", "--porta", "0",
                           "--cert", pki + "/servidor.pem", "--chave", pki + "/servidor.key", "--ca-clientes",
                           pki + "/ca.pem"},
                          &saida);
    // The port is taken from the authorizer's own output rather than from the "0" it was given.
    const auto p = saida.find("porta ");
    if (p == std::string::npos) throw std::runtime_error("autorizador não ficou pronto: " + saida);
    // `stoi` stops at the first non-digit: "porta 40123\npronto\n" gives 40123.
    porta = std::stoi(saida.substr(p + 6));
  }
  // Runs at program exit, as the object is a function-local static. It stops and reaps the
  // authorizer; removal errors go into `ec` and are not reported.
  ~TAmbiente() {
    kill(autorizador, SIGTERM);
    int status = 0;
    waitpid(autorizador, &status, 0);
    std::error_code ec;
    fs::remove_all(pki, ec);
    fs::remove_all(xml, ec);
  }

  // Points the emitter at the local authorizer in homologation, with certificates from the
  // generated PKI, the PKI's CA, generated schemas and saved XML in the temporary folder.
  void Configurar(vk::TEmissorMDFe& e) const {
    auto& conf = e.Configuracoes();
    conf.Certificados().Loja = pki;
    conf.Certificados().NumeroSerie("5A0E0001");
    conf.WebServices().UF("SP");
    conf.WebServices().Ambiente(vk::taHomologacao);
    conf.WebServices().HostHomologacao = "127.0.0.1:" + std::to_string(porta);
    conf.WebServices().CABundle = pki + "/ca.pem";
    conf.Geral().PathSalvar(xml);
    conf.Geral().PathSchemas = std::string(VKMDFE_SOURCE_DIR) + "/Schemas";
    conf.Geral().VersaoDF = vk::ve100a;
    // The lot is answered at once: no real waiting between queries.
    e.WebServices().Relogio.Aguardar = [](unsigned) {};
  }
};

// The first benchmark to call this generates the PKI and starts the authorizer; later ones reuse
// them.
TAmbiente& Ambiente() {
  static TAmbiente a;
  return a;
}

std::string Manifesto() {
  std::ifstream in(std::string(VKMDFE_SOURCE_DIR) + "/tests/fixtures/xml/mdfe-rodo.xml", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The status object is taken once and reused. A false result marks the run as skipped but keeps
// looping, while an exception also ends the loop.
void BM_StatusServico(benchmark::State& state) {
  vk::TEmissorMDFe emissor;
  Ambiente().Configurar(emissor);
  auto& status = emissor.WebServices().StatusServico();
  for (auto _ : state) {
    try {
      if (!status.Executar()) state.SkipWithError("status diferente de 107");
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
}
BENCHMARK(BM_StatusServico)->Unit(benchmark::kMillisecond);

// The first query of a run (each VKMDFe run is a new process): a full TLS handshake every time.
void BM_StatusServicoHandshakeCompleto(benchmark::State& state) {
  vk::TEmissorMDFe emissor;
  Ambiente().Configurar(emissor);
  auto& status = emissor.WebServices().StatusServico();
  for (auto _ : state) {
    // Called inside the loop before each query, so no iteration benefits from an earlier one.
    vk::EsquecerSessoesTLS();
    try {
      if (!status.Executar()) state.SkipWithError("status diferente de 107");
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
}
BENCHMARK(BM_StatusServicoHandshakeCompleto)->Unit(benchmark::kMillisecond);

void BM_RecepcaoERetorno(benchmark::State& state) {
  vk::TEmissorMDFe emissor;
  Ambiente().Configurar(emissor);
  const std::string texto = Manifesto();
  // Being static, it keeps rising across calls, so numbers never repeat within the process: 1001,
  // 1002, …
  static int numero = 1000;  // google-benchmark runs this function several times
  for (auto _ : state) {
    // Clearing, loading, numbering and signing are left out of the time; only the sending below is
    // measured.
    state.PauseTiming();
    emissor.Manifestos().Clear();
    emissor.Manifestos().LoadFromString(texto, false);
    auto& m = emissor.Manifestos()[0];
    m.MDFe.Ide.nMDF = ++numero;  // a new number each time: the same key would be a duplicate
    m.MDFe.Ide.tpEmit = vk::teTranspCargaPropria;
    // The emission time is the current time in the emitter's state.
    m.MDFe.Ide.dhEmi = vk::AgoraUF(m.MDFe.emit.enderEmit.UF);
    emissor.Manifestos().Assinar();
    state.ResumeTiming();
    try {
      if (!emissor.WebServices().Envia(10)) state.SkipWithError("manifesto não autorizado");
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
}
BENCHMARK(BM_RecepcaoERetorno)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
