/*
 * Builds the environment that the application tests run against: temporary folders, a child
 * authorizer process started with the test PKI, an installation tree with a company's DBF tables
 * and config file, and a Perl helper that reads tables back independently. TAutorizador starts the
 * child and blocks until it reports being ready and names its port, and its reader thread is
 * registered by pid so the destructor can find it again. TInstalacao methods write through
 * store::TTabela. CriarEmpresa must run first so that CriarNota, CriarManifesto and
 * PreencherDados300 have the tables they append to. LerComPerl and ArquivoDaTabela let tests check
 * the written files with a separate reader.
 */
#include "ambiente_teste.h"

#include "store/tabelas_mdfe.h"

#include "tests/pki_execucao.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so that the children inherit the test process's environment variables.
extern char** environ;

namespace vk::teste {
namespace {

// Both roots come from build-time definitions, so paths resolve the same way from any working
// directory.
const fs::path kFonte = VKMDFE_SOURCE_DIR;
const fs::path kBinarios = VKMDFE_BINARY_DIR;

fs::path ExecutavelAutorizador() { return kBinarios / "tools" / "autorizador" / "mdfe-autorizador"; }

// Reads the child's output until it closes; tells when "pronto" went by.
struct TLeitorSaida {
  // Guards texto, pronto and fim, which are shared between the reader thread and the thread
  // waiting in the TAutorizador constructor.
  std::mutex m;
  std::condition_variable cv;
  // pronto is set once "pronto\n" appears anywhere in the accumulated output; fim is set when the
  // pipe reaches end of file or a read fails.
  bool pronto = false, fim = false;
  std::string texto;
  std::thread t;
};

TLeitorSaida& Leitor(pid_t pid);

std::mutex g_leitoresMutex;
std::vector<std::pair<pid_t, std::unique_ptr<TLeitorSaida>>> g_leitores;

// Finds the reader registered for a child by the TAutorizador constructor, and throws if that pid
// was never registered.
TLeitorSaida& Leitor(pid_t pid) {
  std::lock_guard<std::mutex> l(g_leitoresMutex);
  for (auto& [p, leitor] : g_leitores)
    if (p == pid) return *leitor;
  throw std::runtime_error("leitor ausente");
}

// Computes a mod-11 check digit: the digits are weighted 2,3,…,9 from the right, cycling back to
// 2. For example, for "12" the sum is 2·2 + 1·3 = 7, and 7 % 11 = 7 gives 11 − 7 = 4. A remainder
// of 0 or 1 gives 0.
int Digito11(const std::string& base) {
  int soma = 0, peso = 2;
  for (auto it = base.rbegin(); it != base.rend(); ++it) {
    soma += (*it - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  const int resto = soma % 11;
  return (resto == 0 || resto == 1) ? 0 : 11 - resto;
}

// Pads on the left with zeros, so Zeros("7", 3) is "007". Longer strings are returned unchanged,
// not cut.
std::string Zeros(const std::string& s, std::size_t n) { return s.size() >= n ? s : std::string(n - s.size(), '0') + s; }

}  // namespace

TPastaTemporaria::TPastaTemporaria(const std::string& nome) {
  static int contador = 0;
  // The pid keeps concurrent test processes apart, and the static counter keeps folders apart
  // within one process. remove_all clears anything left from an earlier run.
  caminho_ = kBinarios / "tmp_test_app" / (nome + "_" + std::to_string(::getpid()) + "_" + std::to_string(++contador));
  fs::remove_all(caminho_);
  fs::create_directories(caminho_);
}

TPastaTemporaria::~TPastaTemporaria() {
  std::error_code ec;
  // Setting VKMDFE_MANTER_TESTES keeps the folder for inspection. The error_code overload stops
  // the destructor from throwing.
  if (!std::getenv("VKMDFE_MANTER_TESTES")) fs::remove_all(caminho_, ec);
}

const fs::path& PastaPki() {
  // A function-local static, so the PKI folder is computed only once per process.
  static const fs::path pasta = PastaPkiDaExecucao();
  return pasta;
}

bool AutorizadorDisponivel() { return fs::exists(ExecutavelAutorizador()); }

TAutorizador::TAutorizador(const std::vector<std::string>& opcoesExtras) : dados_("autorizador") {
  const fs::path pki = PastaPki();
  // The port actually in use is not fixed here; it is read back from the child's output after
  // "porta ".
  std::vector<std::string> args = {ExecutavelAutorizador().string(),
                                   "--porta", "0",
                                   "--cert", (pki / "servidor.pem").string(),
                                   "--chave", (pki / "servidor.key").string(),
                                   "--ca-clientes", (pki / "ca.pem").string(),
                                   "--dados", dados_.Caminho().string()};
  args.insert(args.end(), opcoesExtras.begin(), opcoesExtras.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int canal[2];
  if (::pipe(canal) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  // The child's stdout goes to the pipe's write end, and the child drops the read end so it holds
  // no extra copy.
  posix_spawn_file_actions_adddup2(&acoes, canal[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&acoes, canal[0]);
  const int r = posix_spawn(&pid_, argv[0], &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  ::close(canal[1]);
  if (r != 0) {
    ::close(canal[0]);
    throw std::runtime_error("não foi possível iniciar o autorizador");
  }
  auto leitor = std::make_unique<TLeitorSaida>();
  TLeitorSaida* l = leitor.get();
  {
    std::lock_guard<std::mutex> g(g_leitoresMutex);
    // Registered under the child's pid before the thread starts, so the destructor can look up the
    // reader and join it.
    g_leitores.emplace_back(pid_, std::move(leitor));
  }
  const int fd = canal[0];
  // The thread accumulates every chunk and wakes waiters after each one, so the constructor can
  // react as soon as the ready marker arrives. It also marks fim on end of file, so a child that
  // dies early does not make the wait last the full timeout.
  l->t = std::thread([l, fd] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> g(l->m);
      l->texto.append(buf, static_cast<std::size_t>(n));
      if (l->texto.find("pronto\n") != std::string::npos) l->pronto = true;
      l->cv.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> g(l->m);
    l->fim = true;
    l->cv.notify_all();
  });
  std::unique_lock<std::mutex> g(l->m);
  // Waits at most 30 seconds. If the child exits or stays silent without printing the marker,
  // pronto stays false and everything it wrote goes into the exception text.
  l->cv.wait_for(g, std::chrono::seconds(30), [l] { return l->pronto || l->fim; });
  if (!l->pronto) throw std::runtime_error("o autorizador não ficou pronto: " + l->texto);
  const auto p = l->texto.find("porta ");
  if (p == std::string::npos) throw std::runtime_error("o autorizador não disse a porta: " + l->texto);
  // stoi reads the leading digits after the six characters of "porta " and stops at the first
  // non-digit, such as the newline.
  porta_ = std::stoi(l->texto.substr(p + 6));
}

TAutorizador::~TAutorizador() {
  // A pid_ of zero or less means no child was started, so there is nothing to signal or reap.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // After waitpid the child's end of the pipe is closed, so the reader reaches end of file and
  // join returns.
  auto& l = Leitor(pid_);
  if (l.t.joinable()) l.t.join();
}

TInstalacao::TInstalacao(const std::string& nome) : raiz_(nome) {
  fs::create_directories(PastaFirma());
  fs::create_directories(DiretorioEXE());
  // create_symlink throws if the link already exists, so each TInstalacao needs a fresh root.
  // Report is linked only when the source tree has it.
  fs::create_symlink(kFonte / "Schemas", fs::path(DiretorioEXE()) / "Schemas");
  if (fs::exists(kFonte / "Report")) fs::create_symlink(kFonte / "Report", fs::path(DiretorioEXE()) / "Report");
}

void TInstalacao::EscreverIni(const std::string& hostAutorizador, const std::string& numSerie, const std::string& extra) {
  // Opened in binary mode so the explicit CRLF endings are written unchanged. The same host serves
  // both production and homologation. extra is appended raw after the Timeout line, so callers
  // supply their own section headers and line breaks.
  std::ofstream f(fs::path(DiretorioEXE()) / "VKMDFe.ini", std::ios::binary);
  f << "[Certificado]\r\nNumSerie=" << numSerie << "\r\nLoja=" << PastaPki().string() << "\r\n"
    << "[WebServices]\r\nHostProducao=" << hostAutorizador << "\r\nHostHomologacao=" << hostAutorizador
    << "\r\nCABundle=" << (PastaPki() / "ca.pem").string() << "\r\nTimeoutConexao=5\r\nTimeout=20\r\n"
    << extra;
}

void TInstalacao::CriarTabela(const std::string& nome, const store::TEstrutura& campos, TCodePage cp,
                              const fs::path& pasta) {
  // An empty pasta means the firm folder; CriarEmpresa passes Raiz()/SIS for the shared table.
  const fs::path p = (pasta.empty() ? PastaFirma() : pasta) / (nome + ".DBF");
  store::TTabela::CriaTabela(p.string(), campos, cp);
}

void TInstalacao::Acrescentar(const std::string& nome, const TLinha& linha, TCodePage cp, const fs::path& pasta) {
  // Each call opens the table, appends one record, sets each listed field from its string, posts
  // it and closes. Fields not listed keep whatever Append leaves in them.
  store::TTabela t((pasta.empty() ? PastaFirma() : pasta).string(), nome, cp);
  t.Open();
  t.Append();
  for (const auto& [campo, valor] : linha) t.FieldByName(campo).SetAsString(valor);
  t.Post();
  t.Close();
}

std::string TInstalacao::Ler(const std::string& nome, const std::string& campos, const std::vector<std::string>& valores,
                             const std::string& coluna, TCodePage cp) {
  store::TTabela t(PastaFirma().string(), nome, cp);
  t.Open(store::TModoAbertura::SomenteLeitura);
  // Returns an empty string when no record matches, so a missing record reads the same as an empty
  // field.
  return t.Locate(campos, valores) ? t.FieldByName(coluna).AsString() : std::string();
}

std::size_t TInstalacao::ContarLinhas(const std::string& nome, TCodePage cp) {
  store::TTabela t(PastaFirma().string(), nome, cp);
  t.Open(store::TModoAbertura::SomenteLeitura);
  return t.RecordCount();
}

// The base is 43 characters (2 + 4 + 14 + 2 + 3 + 9 + 1 + 8) and the check digit makes it 44, the
// width of the CHAVE columns. The eight-digit part is derived from numero, for example 5·7 + 13 =
// 48 giving "00000048", so each note gets a different key. A serie above 999 or numero above 9
// digits would make the key longer.
std::string ChaveValida(const std::string& uf, const std::string& cnpj, const std::string& modelo, int serie, int numero) {
  const std::string base = uf + "2612" + cnpj + modelo + Zeros(std::to_string(serie), 3) +
                           Zeros(std::to_string(numero), 9) + "1" + Zeros(std::to_string(numero * 7 + 13), 8);
  return base + std::to_string(Digito11(base));
}

void TInstalacao::CriarEmpresa(const std::string& cfgCte) {
  using store::TCampoDef;
  // Company tables use cp1252, while the manifest tables below use cp850; readers must pass the
  // matching code page.
  const auto w = TCodePage::cp1252;
  CriarTabela("DADOSSIS", {{"CGC", 'C', 14}, {"CFG_MDFE", 'C', 1}, {"CFG_CTE", 'C', 1}, {"INSEST", 'C', 14},
                           {"EMPRESA", 'C', 60}, {"CEP", 'C', 9}, {"END", 'C', 60}, {"NUMERO", 'C', 10},
                           {"COMPL", 'C', 30}, {"BAIRRO", 'C', 40}, {"CIDADE", 'C', 40}, {"UF", 'C', 2},
                           {"TELEFONE", 'C', 14}, {"EMAIL", 'C', 60}, {"RNTRC", 'C', 8}, {"MDFE_SER", 'C', 3}}, w);
  Acrescentar("DADOSSIS", {{"CGC", "11222333000181"}, {"CFG_MDFE", "H"}, {"CFG_CTE", cfgCte},
                           {"INSEST", "111222333444"}, {"EMPRESA", "EMPRESA TESTE LTDA"}, {"CEP", "01310-100"},
                           {"END", "AVENIDA PAULISTA"}, {"NUMERO", "1000"}, {"COMPL", "SALA 1"},
                           {"BAIRRO", "BELA VISTA"}, {"CIDADE", "SAO PAULO"}, {"UF", "SP"},
                           {"TELEFONE", "1133334444"}, {"EMAIL", "mdfe@empresa.com.br"}, {"RNTRC", "12345678"},
                           {"MDFE_SER", "001"}}, w);
  // The postcode table lives in the SIS folder under the root, not in the firm folder.
  const fs::path sis = Raiz() / "SIS";
  CriarTabela("SICEP", {{"COCEP", 'C', 5}, {"COMUNICIPI", 'N', 7}}, w, sis);
  for (const auto& [cep, mun] : std::vector<std::pair<std::string, std::string>>{
           {"01310", "3550308"}, {"30130", "3106200"}, {"40010", "2927408"}})
    Acrescentar("SICEP", {{"COCEP", cep}, {"COMUNICIPI", mun}}, w, sis);

  CriarTabela("CLIENTES", {{"CODIGO_CLI", 'C', 5}, {"NOME_CLI", 'C', 60}, {"ESTADO_CLI", 'C', 2},
                           {"CIDADE_CLI", 'C', 40}, {"CEP_CLI", 'C', 9}}, w);
  Acrescentar("CLIENTES", {{"CODIGO_CLI", "00001"}, {"NOME_CLI", "CLIENTE MINEIRO"}, {"ESTADO_CLI", "MG"},
                           {"CIDADE_CLI", "BELO HORIZONTE"}, {"CEP_CLI", "30130-000"}}, w);
  // Its postcode prefix 99999 has no SICEP row, unlike the first client's 30130.
  Acrescentar("CLIENTES", {{"CODIGO_CLI", "00002"}, {"NOME_CLI", "CLIENTE SEM CEP"}, {"ESTADO_CLI", "BA"},
                           {"CIDADE_CLI", "SALVADOR"}, {"CEP_CLI", "99999-000"}}, w);

  CriarTabela("SINF", {{"CODIGO_NF", 'C', 6}, {"SERIE_NF", 'C', 3}, {"CODCLI_NF", 'C', 5}, {"CODFISCAL", 'C', 4},
                       {"NF_CAN", 'C', 1}, {"NF_CONTIG", 'C', 1}, {"CODTRANS", 'C', 6}, {"VRTOTAL_NF", 'N', 12, 2},
                       {"PBRUTO", 'N', 12, 2}, {"NO_MDFE", 'C', 9}, {"CHAVECONT", 'C', 36}}, w);
  CriarTabela("SINFEREG", {{"CODIGO_NF", 'C', 9}, {"SERIE_NF", 'C', 3}, {"CHAVE", 'C', 44}}, w);
  CriarTabela("SICRTC", {{"CODIGO_CRT", 'C', 6}, {"SERIE_CRT", 'C', 3}, {"REMETENTE", 'C', 5}, {"DESTINATA", 'C', 5},
                         {"CTE_CONTIG", 'C', 1}, {"PLACA_TRA", 'C', 8}, {"COD_TRANS", 'C', 6}, {"CRTC_CAN", 'C', 1},
                         {"VR_PRESTA", 'N', 12, 2}, {"PESO", 'N', 12, 2}, {"VALOR", 'N', 12, 2}, {"NO_MDFE", 'C', 9},
                         {"CHAVECONT", 'C', 36}}, w);
  CriarTabela("SICTEREG", {{"CODIGO_CTE", 'C', 9}, {"SERIE_CTE", 'C', 3}, {"CHAVE", 'C', 44}}, w);
  CriarTabela("SIESTTRA", {{"CODIGO_TRA", 'C', 6}, {"PLACA_TRA", 'C', 8}, {"TP_UN_TRA", 'C', 1}, {"CGC_TRA", 'C', 14},
                           {"INSC_TRA", 'C', 14}, {"RNTRC", 'C', 8}, {"NOME_TRA", 'C', 60}, {"ESTADO_TRA", 'C', 2}}, w);
  Acrescentar("SIESTTRA", {{"CODIGO_TRA", "000001"}, {"PLACA_TRA", "ABC-1234"}, {"TP_UN_TRA", ""},
                           {"CGC_TRA", "11222333000181"}, {"INSC_TRA", "111222333444"}, {"RNTRC", "12345678"},
                           {"NOME_TRA", "EMPRESA TESTE LTDA"}, {"ESTADO_TRA", "SP"}}, w);
  CriarTabela("SIMOTOR", {{"CODIGO_MOT", 'C', 6}, {"NOME_MOT", 'C', 60}, {"CPF", 'C', 14}}, w);
  Acrescentar("SIMOTOR", {{"CODIGO_MOT", "000001"}, {"NOME_MOT", "JOSE DA SILVA"}, {"CPF", "123.456.789-09"}}, w);

  // The manifest table as the ERP's maintenance screen keeps it: with the driver column.
  CriarTabela("SIMDFE", {{"CODIGO_MD", 'C', 9}, {"TP_EMIT", 'N', 1}, {"SERIE", 'C', 3}, {"CODCHAVE", 'C', 8},
                         {"DV", 'N', 1}, {"STATUS", 'C', 1}, {"MODAL", 'N', 1}, {"DT_EMI", 'D', 8},
                         {"HS_EMI", 'C', 8}, {"FORMA_EMI", 'N', 1}, {"VERSAO", 'C', 20}, {"UF_INI", 'C', 2},
                         {"UF_FIM", 'C', 2}, {"COD_EMIT", 'C', 10}, {"qCTe", 'N', 4}, {"qCT", 'N', 4},
                         {"qNFe", 'N', 4}, {"qNF", 'N', 4}, {"qMDFe", 'N', 4}, {"vCarga", 'N', 13, 2},
                         {"cUnid", 'C', 2}, {"qCarga", 'N', 11, 4}, {"infAdic", 'C', 200}, {"infCpl", 'C', 200},
                         {"RECIBO_MD", 'C', 40}, {"CD_RET_MD", 'C', 4}, {"COD_MOTOR", 'C', 6}}, TCodePage::cp850);
  CriarTabela("MDFEDOC", {{"CODIGO_MD", 'C', 9}, {"TP_DOC", 'N', 1}, {"COD_DOC", 'C', 6}, {"SERIE_DOC", 'C', 3},
                          {"REM_DOC", 'C', 5}, {"DEST_DOC", 'C', 5}, {"VR_DOC", 'N', 12, 2}, {"PESO_DOC", 'N', 12, 2}},
              TCodePage::cp850);
  CriarTabela("SIMDFELAC", {{"CODIGO", 'C', 6}, {"codigo_md", 'C', 9}, {"nLacre", 'C', 20}}, TCodePage::cp850);
}

void TInstalacao::CriarNota(const std::string& numero, const std::string& cliente, const std::string& contig) {
  const auto w = TCodePage::cp1252;
  Acrescentar("SINF", {{"CODIGO_NF", numero}, {"SERIE_NF", "1"}, {"CODCLI_NF", cliente}, {"CODFISCAL", "6102"},
                       {"NF_CAN", "N"}, {"NF_CONTIG", contig}, {"CODTRANS", "000001"}, {"VRTOTAL_NF", "1500.50"},
                       {"PBRUTO", "120.5"}, {"CHAVECONT", contig == "S" ? "123456789012345678901234567890123456" : ""}}, w);
  // SINFEREG numbers are three digits wider than SINF's, so the six-digit note number is padded
  // with "000" to fill the nine-character column. stoi throws if numero is not numeric.
  Acrescentar("SINFEREG", {{"CODIGO_NF", "000" + numero}, {"SERIE_NF", "1"},
                           {"CHAVE", ChaveValida("35", "11222333000181", "55", 1, std::stoi(numero))}}, w);
}

void TInstalacao::CriarManifesto(const std::string& numero, const std::string& serie, const std::vector<std::string>& notas,
                                 const std::vector<std::string>& lacres, const std::string& cliente) {
  const auto d = TCodePage::cp850;
  for (const auto& n : notas) {
    // Each note gets its SINF and SINFEREG rows plus an MDFEDOC row linking it to this manifest.
    CriarNota(n, cliente);
    Acrescentar("MDFEDOC", {{"CODIGO_MD", numero}, {"TP_DOC", "1"}, {"COD_DOC", n}, {"SERIE_DOC", "1"},
                            {"REM_DOC", "00001"}, {"DEST_DOC", cliente}, {"VR_DOC", "1500.50"}, {"PESO_DOC", "120.5"}}, d);
  }
  // Seal codes restart at 1 on every call and are not unique across manifests.
  int i = 0;
  for (const auto& l : lacres)
    Acrescentar("SIMDFELAC", {{"CODIGO", std::to_string(++i)}, {"codigo_md", numero}, {"nLacre", l}}, d);
  // qNFe follows the number of notes, but vCarga and qCarga are fixed whatever that number is.
  Acrescentar("SIMDFE", {{"CODIGO_MD", numero}, {"TP_EMIT", "2"}, {"SERIE", serie}, {"STATUS", "P"}, {"MODAL", "1"},
                         {"DT_EMI", "16/12/2026"}, {"HS_EMI", "08:00:00"}, {"FORMA_EMI", "1"}, {"UF_INI", "SP"},
                         {"UF_FIM", "MG"}, {"qNFe", std::to_string(notas.size())}, {"vCarga", "1500.50"},
                         {"cUnid", "KG"}, {"qCarga", "120.5000"}, {"infCpl", "CARGA DE TESTE"},
                         {"COD_MOTOR", "000001"}}, d);
}

void TInstalacao::PreencherDados300(const std::string& numero, const std::string& serie) {
  const auto d = TCodePage::cp850;
  // Called before the appends below, which write into MDFE300 and MDFEEMP.
  store::CriaTabela(PastaFirma().string());
  Acrescentar("MDFE300", {{"CODIGO_MD", numero}, {"SERIE", serie}, {"TP_CARGA", "05"}, {"XPROD", "CARGA DE TESTE"},
                          {"NCM", "94036000"}, {"CEP_CAR", "01310100"}, {"CEP_DES", "30130000"}}, d);
  // The company row is added only when MDFEEMP is empty, so repeated calls leave a single row.
  if (ContarLinhas("MDFEEMP") == 0)
    Acrescentar("MDFEEMP", {{"EMPRESA", "1"}, {"RESP_SEG", "1"}, {"XSEG", "SEGURADORA TESTE"},
                            {"CNPJ_SEG", "11222333000181"}, {"N_APOL", "APOLICE-1"}}, d);
}

TResultadoPerl ExecutarPerl(const std::vector<std::string>& argumentos) {
  TPastaTemporaria tmp("perl");
  const std::string fSaida = (tmp.Caminho() / "saida").string(), fErros = (tmp.Caminho() / "erros").string();
  std::vector<std::string> args = {"perl"};
  args.insert(args.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> ptrs;
  for (auto& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  // stdin is /dev/null so a script cannot wait for input. Output goes to files rather than pipes
  // because it is read only after waitpid, and a full pipe could block the child.
  posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, 1, fSaida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&acoes, 2, fErros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  TResultadoPerl r;
  pid_t pid = -1;
  if (posix_spawnp(&pid, "perl", &acoes, nullptr, ptrs.data(), environ) == 0) {
    int st = 0;
    // If the spawn fails or the child ends on a signal, status keeps its default value.
    if (::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  }
  posix_spawn_file_actions_destroy(&acoes);
  auto ler = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  // Both files are read before tmp goes out of scope and deletes them.
  r.saida = ler(fSaida);
  r.erros = ler(fErros);
  return r;
}

const std::string kEmpresaXBase = std::string(VKMDFE_SOURCE_DIR) + "/tests/app/empresa_xbase.pl";

namespace {

std::string Desescapar(const std::string& v) {
  std::string r;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      r += v[i];
      continue;
    }
    const char c = v[++i];
    r += c == 't' ? '\t' : c == 'n' ? '\n' : c;
  }
  return r;
}

// Splits on tabs and unescapes each field. "a\tb\t" gives three fields, the last one empty, and an
// empty line gives one empty field.
std::vector<std::string> Campos(const std::string& linha) {
  std::vector<std::string> r;
  std::size_t inicio = 0;
  for (auto p = linha.find('\t'); ; p = linha.find('\t', inicio)) {
    r.push_back(Desescapar(linha.substr(inicio, p == std::string::npos ? std::string::npos : p - inicio)));
    if (p == std::string::npos) return r;
    inicio = p + 1;
  }
}

}  // namespace

std::vector<TRegistroPerl> LerComPerl(const fs::path& arquivo, const char* cp) {
  const auto r = ExecutarPerl({kEmpresaXBase, "registros", arquivo.string(), cp});
  EXPECT_EQ(r.status, 0) << arquivo << ": " << r.erros;
  std::vector<std::string> linhas;
  std::stringstream ss(r.saida);
  for (std::string l; std::getline(ss, l);) linhas.push_back(l);
  std::vector<TRegistroPerl> registros;
  if (linhas.empty()) return registros;
  // The first line holds the field names. Each later line starts with a deleted flag, where "1"
  // means deleted, followed by one value per name.
  const auto nomes = Campos(linhas.front());
  for (std::size_t i = 1; i < linhas.size(); ++i) {
    const auto valores = Campos(linhas[i]);
    EXPECT_EQ(valores.size(), nomes.size() + 1) << arquivo << " registro " << i;
    TRegistroPerl reg;
    reg.apagado = valores.front() == "1";
    // On a count mismatch, the expectation records a failure but values are still filled as far as
    // both lists reach.
    for (std::size_t c = 0; c < nomes.size() && c + 1 < valores.size(); ++c) reg.valores[nomes[c]] = valores[c + 1];
    registros.push_back(std::move(reg));
  }
  return registros;
}

fs::path ArquivoDaTabela(const fs::path& pasta, const std::string& nome) {
  for (const auto& e : fs::directory_iterator(pasta)) {
    std::string n = e.path().filename().string();
    // File names are uppercased before comparing, but nome is not, so nome must already be
    // uppercase.
    for (auto& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (n == nome + ".DBF") return e.path();
  }
  // On a miss the failure is recorded and the expected path is still returned, so the calling test
  // can go on.
  ADD_FAILURE() << nome << " ausente em " << pasta;
  return pasta / (nome + ".DBF");
}

}  // namespace vk::teste
