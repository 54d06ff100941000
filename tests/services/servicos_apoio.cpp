/*
 * Starts the local authorizer as a child process and offers the other test helpers: a free
 * loopback port, a fake clock, an emitter configured against a host, a typical manifest and a
 * sorted folder listing. The authorizer constructor makes two temporary folders and starts the
 * binary with its stdout piped back. It waits until the output contains "pronto\n" and takes the
 * port from the text after "porta ". Encerrar stops the child and deletes both folders; it runs on
 * a failed start and again in the destructor. The clock that Configurar installs captures the
 * TRelogioFalso, so that object must outlive the emitter's use of it.
 */
#include "tests/services/servicos_apoio.h"
#include "core/fuso_horario.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/services/pki_teste.h"

extern char** environ;

namespace vk::teste {

namespace fs = std::filesystem;

namespace {
// mkdtemp replaces the trailing six Xs in the string's own buffer, so the returned string is the
// path of the folder it created.
std::string NovaPasta(const char* prefixo) {
  std::string modelo = (fs::temp_directory_path() / (std::string(prefixo) + "XXXXXX")).string();
  if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
  return modelo;
}
}  // namespace

TAutorizadorLocal::TAutorizadorLocal(const std::vector<std::string>& extras) {
  FDados = NovaPasta("vk-aut-dados-");
  FLog = NovaPasta("vk-aut-log-");
  // Port 0 lets the authorizer pick its own port; the port it actually uses is read from its
  // output below.
  std::vector<std::string> args = {std::string(VKMDFE_BINARY_DIR) + "/tools/autorizador/mdfe-autorizador",
                                   "--porta", "0", "--cert", ArquivoPki("servidor.pem"), "--chave",
                                   ArquivoPki("servidor.key"), "--ca-clientes", ArquivoPki("ca.pem"),
                                   "--dados", FDados, "--log", FLog};
  args.insert(args.end(), extras.begin(), extras.end());
  int canal[2];
  if (pipe(canal) != 0) throw std::runtime_error("pipe falhou");
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  // The child's stdout becomes the pipe's write end, and the child drops its copy of the read end.
  posix_spawn_file_actions_adddup2(&acoes, canal[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&acoes, canal[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int r = posix_spawn(&FPid, args[0].c_str(), &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  // The parent closes its write end so that read returns 0 once the child closes stdout or exits,
  // instead of blocking forever.
  close(canal[1]);
  if (r != 0) {
    close(canal[0]);
    FPid = -1;
    throw std::runtime_error("não foi possível iniciar " + args[0]);
  }
  std::string saida;
  // Each poll waits up to 60 s; a timeout, an error or end of file stops the loop before "pronto"
  // is seen.
  while (saida.find("pronto\n") == std::string::npos) {
    pollfd p{canal[0], POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    char buf[256];
    const ssize_t n = read(canal[0], buf, sizeof buf);
    if (n <= 0) break;
    saida.append(buf, static_cast<size_t>(n));
  }
  close(canal[0]);
  const auto p = saida.find("porta ");
  if (saida.find("pronto\n") == std::string::npos || p == std::string::npos) {
    // A throwing constructor never runs the destructor, so the child and the folders are cleaned
    // up here.
    Encerrar();
    throw std::runtime_error("o autorizador não ficou pronto: " + saida);
  }
  // For the output "porta 43567\npronto\n", the substring starts at "43567", and stoi stops at the
  // newline, giving 43567.
  FPorta = std::stoi(saida.substr(p + 6));
}

TAutorizadorLocal::~TAutorizadorLocal() { Encerrar(); }

void TAutorizadorLocal::Encerrar() {
  // Resetting FPid makes a second call skip the kill; waitpid reaps the child after SIGTERM.
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
  }
  std::error_code ec;
  // The error_code overloads keep cleanup from throwing, which matters when it runs from the
  // destructor.
  if (!FDados.empty()) fs::remove_all(FDados, ec);
  if (!FLog.empty()) fs::remove_all(FLog, ec);
  FDados.clear();
  FLog.clear();
}

int PortaLivre() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  const int porta = ntohs(a.sin_port);
  close(s);
  return porta;
}

// A wait of ms milliseconds is recorded and moves agora forward by ms/1000 seconds; for example,
// 2500 moves 10:00:00 to 10:00:02.5.
TRelogio TRelogioFalso::Relogio() {
  return TRelogio{[this] { return agora; },
                  [this](unsigned ms) {
                    esperas.push_back(ms);
                    agora = IncSecond(agora, ms / 1000.0);
                  }};
}

void Configurar(TEmissorMDFe& emissor, const std::string& host, const std::string& pasta, TRelogioFalso& relogio) {
  auto& conf = emissor.Configuracoes();
  conf.Certificados().Loja = PastaPki();
  conf.Certificados().NumeroSerie("5A0E0001");
  conf.WebServices().UF("SP");
  conf.WebServices().Ambiente(taHomologacao);
  conf.WebServices().HostHomologacao = host;
  conf.WebServices().CABundle = ArquivoPki("ca.pem");
  conf.WebServices().TimeoutConexao = 5;
  conf.WebServices().Timeout = 5;
  conf.Geral().PathSalvar(pasta);
  conf.Geral().PathSchemas = PastaSchemasOficiais();
  conf.Geral().VersaoDF = ve100a;
  // The emitter's web services use the fake clock, so their waits are recorded instead of slept.
  emissor.WebServices().Relogio = relogio.Relogio();
}

Manifesto& AdicionarManifestoTipico(TEmissorMDFe& emissor, int nMDF) {
  auto& manifestos = emissor.Manifestos();
  // The count taken before loading lets the check demand exactly one new manifest and find it at
  // index antes.
  const std::size_t antes = manifestos.Count();
  if (!manifestos.LoadFromString(Fixture("mdfe-rodo.xml"), false) || manifestos.Count() != antes + 1)
    throw std::runtime_error("manifesto de teste não carregou");
  Manifesto& m = manifestos[antes];
  m.MDFe.Ide.nMDF = nMDF;
  // Own cargo: the NF-e of the fixture is written (a carrier lists CT-e).
  m.MDFe.Ide.tpEmit = teTranspCargaPropria;
  m.MDFe.Ide.dhEmi = AgoraUF(m.MDFe.emit.enderEmit.UF);
  // The fields were just changed, so the signature and original text loaded from the fixture no
  // longer match and are reset.
  m.MDFe.signature = TSignature();
  m.XMLOriginal.clear();
  return m;
}

std::vector<std::string> Arquivos(const std::string& pasta) {
  std::vector<std::string> nomes;
  std::error_code ec;
  // With the error_code overload, a missing folder yields an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(pasta, ec))
    if (e.is_regular_file()) nomes.push_back(e.path().filename().string());
  // Directory iteration order is unspecified, so sorting makes the result comparable.
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

}  // namespace vk::teste
