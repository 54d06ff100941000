// The `mdfe` diagnostics tool as its users meet it: the real executable run as a child process,
// its standard output, standard error and exit status for every command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "autorizador_apoio.h"
#include "tests/nome_caso.h"

// The process environment, copied by Rodar so the child inherits it.
extern char** environ;

namespace vk::teste {
namespace {
namespace fs = std::filesystem;

// ---- child processes -----------------------------------------------------------------------

struct TExecucao {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string saida;
  std::string erros;
};

struct TOpcoesExecucao {
  std::string pasta;                  // working folder; empty: the test's own
  std::vector<std::string> ambiente;  // "NOME=valor" added to the inherited environment
};

// Runs `programa` (a path, or a name looked up in PATH) with exactly `args`, no shell in between,
// standard input from /dev/null. A run that outlives the limit is killed and reported as a failure.
TExecucao Rodar(const std::string& programa, const std::vector<std::string>& args, const TOpcoesExecucao& o = {}) {
  // argv[0] is the program as given, followed by exactly the test's arguments.
  std::vector<std::string> argv_ = {programa};
  argv_.insert(argv_.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawnp takes char* const[], so the pointers come from the non-const copies in argv_,
  // which must outlive the spawn.
  for (auto& a : argv_) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Copied so that data() yields writable char* for envp.
  std::vector<std::string> ambiente_ = o.ambiente;
  // True when the inherited entry has the same name, up to and including '=', as an override; for
  // example an override VKMDFE_DRIVE=/x drops the inherited VKMDFE_DRIVE entry, so the child sees
  // only one value.
  auto substituida = [&](const char* v) {
    for (const auto& a : ambiente_)
      if (std::string_view(v).substr(0, a.find('=') + 1) == std::string_view(a).substr(0, a.find('=') + 1)) return true;
    return false;
  };
  std::vector<char*> envp;
  for (char** v = environ; *v; ++v)
    if (!substituida(*v)) envp.push_back(*v);
  // The overrides come after the filtered inherited entries.
  for (auto& v : ambiente_) envp.push_back(v.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  // Both pipes are close-on-exec, so the ends held by the parent do not leak into the child; the
  // dup2 actions give the child its own stdout and stderr without that flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe falhou");
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acoes, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&acoes, err[1], STDERR_FILENO);
  // Changes the child's working folder before exec; the parent's folder is left as it is.
  if (!o.pasta.empty()) posix_spawn_file_actions_addchdir_np(&acoes, o.pasta.c_str());
  pid_t pid = -1;
  // posix_spawnp searches PATH when programa has no slash, which is how pdftotext and pdfinfo are
  // found.
  const int r = posix_spawnp(&pid, programa.c_str(), &acoes, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acoes);
  // The parent closes its write ends; otherwise read would never see end of file after the child
  // exits.
  close(out[1]);
  close(err[1]);
  // When the spawn fails no child exists, so the read ends are closed here and nothing is waited
  // for.
  if (r != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("não foi possível executar " + programa);
  }

  TExecucao e;
  // Both pipes are polled together: a child that fills one pipe while the parent blocks reading
  // the other would otherwise never finish.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* destino[2] = {&e.saida, &e.erros};
  // One deadline for the whole run; the time left is recomputed on every pass, so many short reads
  // cannot stretch it.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  int abertos = 2;
  bool estourou = false;
  while (abertos > 0) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    if (resta.count() <= 0) {
      estourou = true;
      break;
    }
    // The time left in milliseconds becomes poll's timeout; a poll error ends the reading loop.
    if (poll(fds, 2, static_cast<int>(resta.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has fd -1 and is skipped; POLLHUP and POLLERR are accepted too, so the read
      // below sees end of file and closes it.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        destino[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --abertos;
      }
    }
  }
  // Only pipes still open after a timeout or poll error are closed here.
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  // The child is killed only on timeout; waitpid always follows, so no zombie is left.
  if (estourou) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // Status stays -1 after a timeout or when the child was ended by a signal.
  if (!estourou && WIFEXITED(status)) e.status = WEXITSTATUS(status);
  return e;
}

// Lets a failed expectation print the status and both captured streams under headings.
std::ostream& operator<<(std::ostream& os, const TExecucao& e) {
  return os << "status " << e.status << "\n--- saída ---\n" << e.saida << "\n--- erros ---\n" << e.erros;
}

// ---- files ---------------------------------------------------------------------------------

std::string Ler(const fs::path& caminho) {
  // A missing or unreadable file yields an empty string and no error, which several tests rely on
  // when they compare contents.
  std::ifstream f(caminho, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void Gravar(const fs::path& caminho, const std::string& texto) {
  // Truncates and writes binary, so the exact bytes given, CR LF included, reach the file.
  std::ofstream(caminho, std::ios::binary | std::ios::trunc) << texto;
}

fs::path Fixture(const std::string& nome) { return fs::path(VKMDFE_SOURCE_DIR) / "tests" / "fixtures" / "xml" / nome; }

// The golden files keep the writer's text and a line break for the editor's sake.
std::string SemQuebraFinal(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

void Trocar(std::string& texto, const std::string& de, const std::string& para) {
  // Only the first occurrence is replaced.
  const auto p = texto.find(de);
  // A fixture that no longer holds the text fails the test at once, instead of quietly testing an
  // unchanged document.
  if (p == std::string::npos) throw std::logic_error("texto sem " + de);
  texto.replace(p, de.size(), para);
}

std::string SemAssinatura(std::string xml) {
  // Cuts from the first "<Signature" to the end of the first "</Signature>", which takes the whole
  // element with its SignedInfo, SignatureValue and KeyInfo.
  const auto ini = xml.find("<Signature");
  const auto fim = xml.find("</Signature>");
  if (ini == std::string::npos || fim == std::string::npos) throw std::logic_error("documento sem assinatura");
  xml.erase(ini, fim + std::string("</Signature>").size() - ini);
  return xml;
}

bool Contem(const std::string& texto, const std::string& parte) { return texto.find(parte) != std::string::npos; }

// A unique folder under the system temp folder, deleted with everything in it when the object goes
// away.
class TPasta {
 public:
  TPasta() {
    std::string modelo = (fs::temp_directory_path() / "vkmdfe-ferramenta-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the folder, so modelo
    // then holds the real path.
    if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
    caminho_ = modelo;
  }
  ~TPasta() {
    // The error_code form keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(caminho_, ec);
  }
  // Not copyable, so only one owner deletes the folder.
  TPasta(const TPasta&) = delete;
  TPasta& operator=(const TPasta&) = delete;
  fs::path operator/(const std::string& nome) const { return caminho_ / nome; }
  const fs::path& Caminho() const { return caminho_; }

 private:
  fs::path caminho_;
};

// ---- the tool ------------------------------------------------------------------------------

// The tool looks for Schemas/ and Report/ beside its executable, as an install lays them out. The
// build's executable is hard-linked (or copied) into such a folder; the rename keeps a concurrent
// test process from ever seeing a half-made file.
std::string PrepararPrograma() {
  const fs::path pasta = fs::path(VKMDFE_BINARY_DIR) / "tests" / "tools" / "programa-mdfe";
  fs::create_directories(pasta);
  for (const char* sub : {"Schemas", "Report"}) {
    std::error_code ec;
    // Errors are ignored: another test process may create the same link at the same moment, and
    // the folder is then already there.
    if (!fs::exists(pasta / sub, ec)) fs::create_directory_symlink(fs::path(VKMDFE_SOURCE_DIR) / sub, pasta / sub, ec);
  }
  const fs::path destino = pasta / "mdfe";
  std::error_code ec;
  // When an earlier run already put this very file in place, it is reused untouched.
  if (fs::equivalent(destino, MDFE_FERRAMENTA, ec)) return destino.string();
  // A name unique to this process, so two processes preparing at once never write the same
  // temporary file.
  const fs::path temporario = pasta / ("mdfe." + std::to_string(getpid()));
  fs::remove(temporario, ec);
  // A hard link is tried first; when it fails, for example across file systems, the executable is
  // copied instead.
  fs::create_hard_link(MDFE_FERRAMENTA, temporario, ec);
  if (ec) fs::copy_file(MDFE_FERRAMENTA, temporario, fs::copy_options::overwrite_existing);
  // rename replaces destino in one step, so a reader sees either the old file or the whole new
  // one.
  fs::rename(temporario, destino);
  fs::remove(temporario, ec);  // left behind when another process linked the same file first
  return destino.string();
}

const std::string& Mdfe() {
  // Prepared once per process, on first use; later calls return the same path.
  static const std::string caminho = PrepararPrograma();
  return caminho;
}

TExecucao RodarMdfe(const std::vector<std::string>& args, const TOpcoesExecucao& o = {}) {
  return Rodar(Mdfe(), args, o);
}

// Splits on LF and drops every CR, so "a\r\nb\n" gives {"a", "b"}; a last line without a break is
// kept, and an empty trailing piece is not added.
std::vector<std::string> Linhas(const std::string& texto) {
  std::vector<std::string> r;
  std::string linha;
  for (char c : texto) {
    if (c == '\n') {
      r.push_back(linha);
      linha.clear();
    } else if (c != '\r') {
      linha += c;
    }
  }
  if (!linha.empty()) r.push_back(linha);
  return r;
}

// ---- help and dispatch ---------------------------------------------------------------------

TEST(FerramentaMdfe, AjudaListaTodosOsComandos) {
  // Each command must start a help line indented two spaces and be followed by a space or a line
  // break, so "chave" cannot match inside "validar-chave" or "formatar-chave".
  const TExecucao e = RodarMdfe({"--help"});
  ASSERT_EQ(e.status, 0) << e;
  for (const char* c : {"chave", "validar-chave", "formatar-chave", "reescrever", "sql", "assinar", "validar",
                        "verificar", "status", "enviar", "recibo", "situacao", "encerrar", "cancelar", "damdfe",
                        "nao-encerrados"})
    EXPECT_TRUE(std::regex_search(e.saida, std::regex("\n  " + std::string(c) + "( |\n)"))) << c << "\n" << e.saida;
}

TEST(FerramentaMdfe, LinhaDeComandoInvalidaTermina64) {
  // No command and an unknown command both end with 64, the usage error status, while a command's
  // own --help ends with 0 and prints its usage.
  const TExecucao semComando = RodarMdfe({});
  EXPECT_EQ(semComando.status, 64) << semComando;
  const TExecucao desconhecido = RodarMdfe({"voar"});
  EXPECT_EQ(desconhecido.status, 64) << desconhecido;
  EXPECT_TRUE(Contem(desconhecido.erros, "Comando desconhecido: voar")) << desconhecido;
  const TExecucao ajudaDoComando = RodarMdfe({"chave", "--help"});
  EXPECT_EQ(ajudaDoComando.status, 0) << ajudaDoComando;
  EXPECT_TRUE(Contem(ajudaDoComando.saida, "Uso: mdfe chave UF AAAAMM CNPJ")) << ajudaDoComando;
}

// ---- access keys ---------------------------------------------------------------------------

TEST(FerramentaChave, GeraAChaveDosCampos) {
  // The expected key is the fields joined at fixed widths: 35, 1403, the 14-digit CNPJ, 58, series
  // 001, number 000000123, type 1 and code 12345678, which is 43 digits, and Digito then adds the
  // 44th.
  const TExecucao e = RodarMdfe({"chave", "35", "201403", "11222333000181", "58", "1", "123", "1", "12345678"});
  ASSERT_EQ(e.status, 0) << e;
  const std::string chave = "3514031122233300018158001000000123112345678";
  EXPECT_EQ(e.saida, chave + std::to_string(Digito(chave)) + "\n");
  EXPECT_EQ(e.erros, "");
}

TEST(FerramentaChave, AceitaASiglaDaUfEPreencheOCnpjCurtoADireita) {
  // SP becomes 35, and the short CNPJ 1122233 is padded with zeros on the right to 11222330000000,
  // while series 7, number 9 and code 1 are padded on the left to 007, 000000009 and 00000001.
  const TExecucao e = RodarMdfe({"chave", "SP", "202612", "1122233", "58", "7", "9", "2", "1"});
  ASSERT_EQ(e.status, 0) << e;
  const std::string chave = "3526121122233000000058007000000009200000001";
  EXPECT_EQ(e.saida, chave + std::to_string(Digito(chave)) + "\n");
}

TEST(FerramentaChave, CodigoZeroSorteiaUmCodigoValido) {
  // Code 0 asks the tool to draw one: the first 35 digits are the fixed fields, digits 35 to 42
  // hold the drawn code and must not be all zeros, and digit 43 must be the check digit of the
  // rest.
  const TExecucao e = RodarMdfe({"chave", "35", "202612", "11222333000181", "58", "1", "123", "1", "0"});
  ASSERT_EQ(e.status, 0) << e;
  // 45 is the 44-digit key plus the line break.
  ASSERT_EQ(e.saida.size(), 45u) << e;
  const std::string chave = e.saida.substr(0, 44);
  EXPECT_EQ(chave.substr(0, 35), "35261211222333000181580010000001231");
  EXPECT_NE(chave.substr(35, 8), "00000000");
  EXPECT_EQ(chave[43] - '0', Digito(chave.substr(0, 43)));
  EXPECT_EQ(RodarMdfe({"validar-chave", chave}).status, 0);
}

TEST(FerramentaChave, CnpjComDigitosErradosGeraComAviso) {
  // The last CNPJ digit is wrong (82 where 81 is valid), yet a key is still printed, and the
  // warning on standard error shows the CNPJ with its mask.
  const TExecucao e = RodarMdfe({"chave", "35", "202612", "11222333000182", "58", "1", "123", "1", "12345678"});
  EXPECT_EQ(e.status, 0) << e;
  EXPECT_EQ(e.saida.size(), 45u) << e;
  EXPECT_TRUE(Contem(e.erros, "11.222.333/0001-82")) << e;
}

TEST(FerramentaChave, CamposInvalidosSaoRecusadosComMensagem) {
  const struct {
    std::vector<std::string> args;
    const char* mensagem;
  } casos[] = {
      {{"99", "202612", "11222333000181", "58", "1", "123", "1", "1"}, "UF inválida"},
      {{"XX", "202612", "11222333000181", "58", "1", "123", "1", "1"}, "UF inválida"},
      {{"35", "202613", "11222333000181", "58", "1", "123", "1", "1"}, "Ano e mês de emissão inválidos"},
      {{"35", "2612", "11222333000181", "58", "1", "123", "1", "1"}, "Ano e mês de emissão inválidos"},
      {{"35", "202612", "112223330001810", "58", "1", "123", "1", "1"}, "CNPJ inválido"},
      {{"35", "202612", "1122A333000181", "58", "1", "123", "1", "1"}, "CNPJ inválido"},
      {{"35", "202612", "11222333000181", "580", "1", "123", "1", "1"}, "Modelo inválido"},
      {{"35", "202612", "11222333000181", "58", "1000", "123", "1", "1"}, "Série inválida"},
      {{"35", "202612", "11222333000181", "58", "1", "0", "1", "1"}, "Número inválido"},
      {{"35", "202612", "11222333000181", "58", "1", "-5", "1", "1"}, "Número inválido"},
      {{"35", "202612", "11222333000181", "58", "1", "123", "0", "1"}, "Tipo de emissão inválido"},
      {{"35", "202612", "11222333000181", "58", "1", "123", "1", "123456789"}, "Código numérico inválido"},
  };
  // Each bad field must give status 1, nothing on standard output and the message that names it.
  for (const auto& c : casos) {
    std::vector<std::string> args = {"chave"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TExecucao e = RodarMdfe(args);
    EXPECT_EQ(e.status, 1) << c.mensagem << "\n" << e;
    EXPECT_EQ(e.saida, "") << c.mensagem;
    EXPECT_TRUE(Contem(e.erros, c.mensagem)) << e;
  }
  // Too few arguments is a usage error: status 64 with the command's usage text.
  const TExecucao faltando = RodarMdfe({"chave", "35", "202612"});
  EXPECT_EQ(faltando.status, 64) << faltando;
  EXPECT_TRUE(Contem(faltando.erros, "Uso: mdfe chave")) << faltando;
}

const std::string kChave = "35140311222333000181580010000001231123456780";  // the golden files' key

TEST(FerramentaChave, ValidarChave) {
  std::string dvErrado = kChave;
  dvErrado.back() = '1';
  // Digits 4 and 5 are the month; 13 goes in their place and the check digit is computed again, so
  // only the month makes the key invalid.
  std::string mes13 = kChave.substr(0, 4) + "13" + kChave.substr(6, 37);
  mes13 += std::to_string(Digito(mes13));
  // Position 19 is the last CNPJ digit (the CNPJ takes positions 6 to 19); changing it to 2 breaks
  // the CNPJ's own check digit while the key's check digit is recomputed.
  std::string cnpjErrado = kChave.substr(0, 19) + "2" + kChave.substr(20, 23);
  cnpjErrado += std::to_string(Digito(cnpjErrado));
  // UF 99 with a correct check digit, so only the UF is wrong.
  std::string ufInexistente = "99" + kChave.substr(2, 41);
  ufInexistente += std::to_string(Digito(ufInexistente));
  const struct {
    std::string chave;
    bool valida;
  } casos[] = {
      {kChave, true},
      {"MDFe" + kChave, true},  // as the Id attribute carries it
      {"NFe" + kChave, true},
      {dvErrado, false},
      {kChave.substr(0, 43), false},
      {"3514", false},
      {kChave + "0", false},
      {mes13, false},
      {cnpjErrado, false},
      {ufInexistente, false},
      {kChave.substr(0, 10) + "X" + kChave.substr(11), false},
      {"mdfe" + kChave, false},
      {"", false},
  };
  for (const auto& c : casos) {
    const TExecucao e = RodarMdfe({"validar-chave", c.chave});
    EXPECT_EQ(e.status, c.valida ? 0 : 1) << "[" << c.chave << "]\n" << e;
    EXPECT_EQ(e.saida, c.valida ? "válida\n" : "inválida\n") << "[" << c.chave << "]";
  }
  // No key, or more than one key, is a usage error.
  EXPECT_EQ(RodarMdfe({"validar-chave"}).status, 64);
  EXPECT_EQ(RodarMdfe({"validar-chave", kChave, kChave}).status, 64);
}

TEST(FerramentaChave, FormatarChave) {
  const struct {
    std::vector<std::string> args;
    const char* saida;
  } casos[] = {
      {{kChave}, "3514 0311 2223 3300 0181 5800 1000 0001 2311 2345 6780\n"},
      {{"MDFe" + kChave}, "3514 0311 2223 3300 0181 5800 1000 0001 2311 2345 6780\n"},
      {{kChave, "--mascara"}, "35-14/03-11.222.333/0001-81-58-001-000.000.123-1-12.345.678-0\n"},
      {{"--mascara", kChave}, "35-14/03-11.222.333/0001-81-58-001-000.000.123-1-12.345.678-0\n"},
  };
  for (const auto& c : casos) {
    std::vector<std::string> args = {"formatar-chave"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TExecucao e = RodarMdfe(args);
    EXPECT_EQ(e.status, 0) << e;
    EXPECT_EQ(e.saida, c.saida) << e;
  }
  // A text with no digits at all ends with 1 and a message, while an unknown option ends with 64.
  const TExecucao semDigitos = RodarMdfe({"formatar-chave", "abc"});
  EXPECT_EQ(semDigitos.status, 1) << semDigitos;
  EXPECT_TRUE(Contem(semDigitos.erros, "Chave sem dígitos")) << semDigitos;
  EXPECT_EQ(RodarMdfe({"formatar-chave", kChave, "--grupos"}).status, 64);
  EXPECT_EQ(RodarMdfe({"formatar-chave"}).status, 64);
}

// ---- reescrever ----------------------------------------------------------------------------

class FerramentaReescreverGolden : public ::testing::TestWithParam<const char*> {};

// A file the system wrote is written again byte for byte: the writer's text and the CR LF that
// ends every saved file. The output read back again gives itself.
TEST_P(FerramentaReescreverGolden, DevolveOsMesmosBytes) {
  const fs::path golden = Fixture(std::string(GetParam()) + ".xml");
  const TExecucao e = RodarMdfe({"reescrever", golden.string()});
  ASSERT_EQ(e.status, 0) << e;
  EXPECT_EQ(e.erros, "");
  EXPECT_EQ(e.saida, SemQuebraFinal(Ler(golden)) + "\r\n");

  // The output written to a file and rewritten again must not change, so the writer is stable on
  // its own output.
  TPasta pasta;
  Gravar(pasta / "salvo.xml", e.saida);
  const TExecucao outra = RodarMdfe({"reescrever", (pasta / "salvo.xml").string()});
  EXPECT_EQ(outra.status, 0) << outra;
  EXPECT_EQ(outra.saida, e.saida);
}

// Each case is named after its fixture, without the .xml extension.
INSTANTIATE_TEST_SUITE_P(Modais, FerramentaReescreverGolden,
                         ::testing::Values("mdfe_rodoviario", "mdfe_carga_propria", "mdfe_aereo", "mdfe_aquaviario",
                                           "mdfe_ferroviario"),
                         ::vk::teste::PeloValor());

TEST(FerramentaReescrever, ArquivoIlegivelTermina1ComMensagem) {
  TPasta pasta;
  // Each unreadable input must end with 1, print nothing and name both the action that failed and
  // the full path; the event is well-formed XML yet not a manifest.
  Gravar(pasta / "vazio.xml", "");
  Gravar(pasta / "texto.xml", "isto não é um MDF-e\n");
  Gravar(pasta / "sem-aspas.xml", "<?xml version=\"1.0\"?><MDFe><infMDFe Id=MDFe35</infMDFe></MDFe>");
  Gravar(pasta / "evento.xml", Ler(Fixture("evento-encerramento.xml")));  // not a manifest
  for (const std::string nome : {"inexistente.xml", "vazio.xml", "texto.xml", "sem-aspas.xml", "evento.xml"}) {
    const std::string caminho = (pasta / nome).string();
    const TExecucao e = RodarMdfe({"reescrever", caminho});
    EXPECT_EQ(e.status, 1) << nome << "\n" << e;
    EXPECT_EQ(e.saida, "") << nome;
    EXPECT_TRUE(Contem(e.erros, "Não foi possível ") && Contem(e.erros, " o arquivo " + caminho + ": ")) << nome << "\n" << e;
  }
  // For plain text the reason is that the Id attribute that starts the document could not be
  // found.
  EXPECT_TRUE(Contem(RodarMdfe({"reescrever", (pasta / "texto.xml").string()}).erros, "Não encontrei inicio do URI: Id="));
  EXPECT_EQ(RodarMdfe({"reescrever"}).status, 64);
}

// A document that reads but breaks field rules ends with 2; each alert is one stderr line
// beginning with TAG:, in document order, the issuer name first and the unloading municipality
// second.
TEST(FerramentaReescrever, DocumentoComAlertasTermina2ComOsAlertasNaSaidaDeErros) {
  TPasta pasta;
  std::string xml = Ler(Fixture("mdfe_rodoviario.xml"));
  Trocar(xml, "<xNome>Transportes Acao &amp; Cia Ltda</xNome>", "");  // the issuer's name is required
  Trocar(xml, "<cMunDescarga>4106902</cMunDescarga>", "<cMunDescarga>4106903</cMunDescarga>");  // bad check digit
  Gravar(pasta / "alertas.xml", xml);
  const TExecucao e = RodarMdfe({"reescrever", (pasta / "alertas.xml").string()});
  EXPECT_EQ(e.status, 2) << e;
  const auto alertas = Linhas(e.erros);
  ASSERT_EQ(alertas.size(), 2u) << e;
  EXPECT_TRUE(Contem(alertas[0], "ID:#028/xNome(Razão Social ou Nome) - Nenhum valor informado.")) << alertas[0];
  EXPECT_TRUE(Contem(alertas[1], "ID:#045/cMunDescarga(Código do Município) - Conteúdo inválido.")) << alertas[1];
  for (const auto& a : alertas) EXPECT_EQ(a.rfind("TAG:", 0), 0u) << a;
  // The document is still written, as the model holds it, so the user sees what the alerts refer to.
  EXPECT_TRUE(Contem(e.saida, "<cMunDescarga>4106903</cMunDescarga>")) << e;
}

// The file ends 40 characters after the start of <veicTracao>, inside the vehicle data, and the
// reading must still report what is missing (the plate) instead of failing outright.
TEST(FerramentaReescrever, DocumentoCortadoNaoPassaPorInteiro) {
  TPasta pasta;
  const std::string xml = Ler(Fixture("mdfe_rodoviario.xml"));
  Gravar(pasta / "cortado.xml", xml.substr(0, xml.find("<veicTracao>") + 40));
  const TExecucao e = RodarMdfe({"reescrever", (pasta / "cortado.xml").string()});
  EXPECT_EQ(e.status, 2) << e;
  EXPECT_TRUE(Contem(e.erros, "placa(")) << e;
}

// ---- sql -----------------------------------------------------------------------------------

class FerramentaSql : public ::testing::Test {
 protected:
  // The generator runs once for the whole suite and fills a company folder (FIRMA8) and the system
  // folder with 4 invoices, 2 bills of lading, 6 clients, 2 carriers and 2 drivers; every test
  // then only reads them.
  static void SetUpTestSuite() {
    pasta_ = std::make_unique<TPasta>();
    const TExecucao g = Rodar(MDFE_GERADOR, {"--firma", Firma(), "--sistema", Sistema(), "--notas", "4", "--conhecimentos",
                                             "2", "--clientes", "6", "--transportadoras", "2", "--motoristas", "2"});
    ASSERT_EQ(g.status, 0) << g;
  }
  // Deleting the TPasta removes the generated databases after the suite's last test.
  static void TearDownTestSuite() { pasta_.reset(); }
  static std::string Firma() { return (*pasta_ / "FIRMA8").string(); }
  static std::string Sistema() { return pasta_->Caminho().string(); }
  static std::unique_ptr<TPasta> pasta_;
};
std::unique_ptr<TPasta> FerramentaSql::pasta_;

TEST_F(FerramentaSql, LinhasSeparadasPorTabulacaoComCabecalhoEmUtf8) {
  // Output is one header line of column names, then one line per row, with tab between columns and
  // text in UTF-8.
  const TExecucao e = RodarMdfe({"sql", Firma(), "SELECT EMPRESA, UF, CGC, CFG_MDFE FROM DADOSSIS"});
  ASSERT_EQ(e.status, 0) << e;
  EXPECT_EQ(e.saida, "EMPRESA\tUF\tCGC\tCFG_MDFE\nTransportes Irmãos Araújo Ltda\tSP\t11222333000181\tH\n");
  EXPECT_EQ(e.erros, "");
}

TEST_F(FerramentaSql, ParametrosSaoLigadosEmOrdemComoTexto) {
  const struct {
    std::vector<std::string> parametros;
    const char* saida;
  } casos[] = {
      {{"01001"}, "CIDADE\tUF\nSão Paulo\tSP\n"},
      {{"99999"}, "CIDADE\tUF\n"},
      {{"01001' OR '1'='1"}, "CIDADE\tUF\n"},  // a value, never a piece of the statement
  };
  for (const auto& c : casos) {
    // Each extra argument binds to the next ? in order; 99999 matches no row, so only the header
    // is printed.
    std::vector<std::string> args = {"sql", Sistema(), "SELECT CIDADE, UF FROM SICEP WHERE COCEP = ?"};
    args.insert(args.end(), c.parametros.begin(), c.parametros.end());
    const TExecucao e = RodarMdfe(args);
    EXPECT_EQ(e.status, 0) << e;
    EXPECT_EQ(e.saida, c.saida) << c.parametros[0];
  }
  const TExecucao doisParametros =
      RodarMdfe({"sql", Firma(), "SELECT ? || '-' || ? AS JUNTOS, COUNT(*) AS N FROM CLIENTES", "a", "b"});
  EXPECT_EQ(doisParametros.status, 0) << doisParametros;
  EXPECT_EQ(doisParametros.saida, "JUNTOS\tN\na-b\t6\n");
}

TEST_F(FerramentaSql, TabulacaoEQuebraDentroDeUmValorViramEspaco) {
  // Tab (9), LF (10) and CR (13) inside a value each become one space, giving "a b c "; a NULL
  // prints as an empty field, so the line ends with a bare tab.
  const TExecucao e =
      RodarMdfe({"sql", Firma(), "SELECT 'a' || char(9) || 'b' || char(10) || 'c' || char(13) AS T, NULL AS Z FROM DADOSSIS"});
  ASSERT_EQ(e.status, 0) << e;
  EXPECT_EQ(e.saida, "T\tZ\na b c \t\n");
}

TEST_F(FerramentaSql, PastaComBarrasInvertidasSobODrive) {
  // The backslash path is resolved under the folder named by VKMDFE_DRIVE, which the test sets
  // through the child's environment only.
  const TExecucao e = RodarMdfe({"sql", "\\FIRMA8", "SELECT UF FROM DADOSSIS"}, {.pasta = {}, .ambiente = {"VKMDFE_DRIVE=" + Sistema()}});
  EXPECT_EQ(e.status, 0) << e;
  EXPECT_EQ(e.saida, "UF\nSP\n");
}

TEST_F(FerramentaSql, ErrosTerminam1ComMensagem) {
  const struct {
    std::vector<std::string> args;
    const char* mensagem;
  } casos[] = {
      {{"sql", Firma(), "SELEC x"}, "Erro na consulta SQL"},
      {{"sql", Firma(), "SELECT * FROM NAOHA"}, "Tabela NAOHA não encontrada"},
      {{"sql", Firma() + "/nao-existe", "SELECT 1"}, "não encontrada"},
      {{"sql", Firma(), "SELECT ?, ?", "um"}, "A consulta espera 2 parâmetros e recebeu 1."},
  };
  for (const auto& c : casos) {
    // Query errors, a missing table, a missing folder and a wrong parameter count all end with 1
    // and their message; a missing statement is a usage error.
    const TExecucao e = RodarMdfe(c.args);
    EXPECT_EQ(e.status, 1) << e;
    EXPECT_TRUE(Contem(e.erros, c.mensagem)) << e;
  }
  EXPECT_EQ(RodarMdfe({"sql", Firma()}).status, 64);
}

// ---- assinar, validar, verificar -----------------------------------------------------------

std::string Schemas() { return std::string(VKMDFE_SOURCE_DIR) + "/Schemas"; }

class FerramentaAssinatura : public ::testing::Test {
 protected:
  // TPasta is a member, so every test starts with a new empty folder made before SetUp.
  void SetUp() override {
    // An unsigned manifest: the golden document without its signature.
    Gravar(pasta_ / "manifesto.xml", SemAssinatura(SemQuebraFinal(Ler(Fixture("mdfe_rodoviario.xml")))));
    // The INI gives the certificate serial and the test PKI store, the same pair the other tests
    // pass as --serie and --loja.
    Gravar(pasta_ / "config.ini", "[Certificado]\nNumSerie=5A0E0001\nLoja=" + PastaPki() + "\n");
  }
  std::string Arquivo(const std::string& nome) const { return (pasta_ / nome).string(); }
  TPasta pasta_;
};

TEST_F(FerramentaAssinatura, AssinaValidaEVerifica) {
  const TExecucao assinado = RodarMdfe({"assinar", Arquivo("manifesto.xml"), "--serie", "5A0E0001", "--loja", PastaPki()});
  ASSERT_EQ(assinado.status, 0) << assinado;
  EXPECT_TRUE(Contem(assinado.saida, "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">")) << assinado;
  // The reference points at the infMDFe Id: the MDFe prefix followed by the 44-digit key.
  EXPECT_TRUE(Contem(assinado.saida, "<Reference URI=\"#MDFe" + std::string("35140311222333000181580010000001231123456780") + "\">"));
  Gravar(pasta_ / "assinado.xml", assinado.saida);

  const TExecucao valido = RodarMdfe({"validar", Arquivo("assinado.xml"), "--schemas", Schemas()});
  EXPECT_EQ(valido.status, 0) << valido;
  EXPECT_EQ(valido.saida, "XML válido\n");
  // Without --schemas the tool uses the Schemas folder beside it.
  EXPECT_EQ(RodarMdfe({"validar", Arquivo("assinado.xml")}).status, 0);

  const TExecucao confere = RodarMdfe({"verificar", Arquivo("assinado.xml"), "--ca", Pki("ca.pem")});
  EXPECT_EQ(confere.status, 0) << confere;
  EXPECT_EQ(confere.saida, "Assinatura válida\n");
}

TEST_F(FerramentaAssinatura, ConfigDaASerieEALojaEAsOpcoesPrevalecem) {
  // Serial and store come from the INI alone; a --serie given with it is preferred, and a serial
  // with no certificate ends with 1.
  const TExecucao pelaConfig = RodarMdfe({"assinar", Arquivo("manifesto.xml"), "--config", Arquivo("config.ini")});
  ASSERT_EQ(pelaConfig.status, 0) << pelaConfig;
  Gravar(pasta_ / "a.xml", pelaConfig.saida);
  EXPECT_EQ(RodarMdfe({"verificar", Arquivo("a.xml"), "--ca", Pki("ca.pem")}).status, 0);

  const TExecucao outraSerie =
      RodarMdfe({"assinar", Arquivo("manifesto.xml"), "--config", Arquivo("config.ini"), "--serie", "0BADBAD"});
  EXPECT_EQ(outraSerie.status, 1) << outraSerie;
  EXPECT_TRUE(Contem(outraSerie.erros, "Certificado Digital não encontrado")) << outraSerie;
}

TEST_F(FerramentaAssinatura, EventoTambemEAssinado) {
  // An event is signed through the same command as a manifest, and the signed event must verify
  // and pass the schemas.
  const TExecucao e = RodarMdfe({"assinar", Fixture("evento-encerramento.xml").string(), "--config", Arquivo("config.ini")});
  ASSERT_EQ(e.status, 0) << e;
  Gravar(pasta_ / "evento.xml", e.saida);
  EXPECT_EQ(RodarMdfe({"verificar", Arquivo("evento.xml"), "--ca", Pki("ca.pem")}).status, 0);
  EXPECT_EQ(RodarMdfe({"validar", Arquivo("evento.xml")}).status, 0);
}

TEST_F(FerramentaAssinatura, AssinarSemSerieOuSemArquivo) {
  // Without a serial from an option or an INI, signing is a usage error that names --serie.
  const TExecucao semSerie = RodarMdfe({"assinar", Arquivo("manifesto.xml"), "--loja", PastaPki()});
  EXPECT_EQ(semSerie.status, 64) << semSerie;
  EXPECT_TRUE(Contem(semSerie.erros, "--serie")) << semSerie;
  const TExecucao semArquivo = RodarMdfe({"assinar", Arquivo("nada.xml"), "--config", Arquivo("config.ini")});
  EXPECT_EQ(semArquivo.status, 1) << semArquivo;
  EXPECT_TRUE(Contem(semArquivo.erros, "Não foi possível ler o arquivo " + Arquivo("nada.xml"))) << semArquivo;
  const TExecucao configAusente = RodarMdfe({"assinar", Arquivo("manifesto.xml"), "--config", Arquivo("nada.ini")});
  EXPECT_EQ(configAusente.status, 1) << configAusente;
  EXPECT_TRUE(Contem(configAusente.erros, Arquivo("nada.ini"))) << configAusente;
  EXPECT_EQ(RodarMdfe({"assinar", "--serie", "5A0E0001"}).status, 64);
}

TEST_F(FerramentaAssinatura, ValidarRecusaComOMotivo) {
  std::string semNome = Ler(Fixture("mdfe_rodoviario.xml"));
  Trocar(semNome, "<xNome>Transportes Acao &amp; Cia Ltda</xNome>", "");
  Gravar(pasta_ / "sem-nome.xml", semNome);
  Gravar(pasta_ / "texto.xml", "isto não é XML");
  const struct {
    // The validation reason goes to standard output; failures to run (missing file, missing
    // schemas folder) go to standard error, and every case ends with 1.
    std::vector<std::string> args;
    const char* mensagem;
    bool naSaida;  // the reason goes to standard output, failures to run to standard error
  } casos[] = {
      {{"validar", Arquivo("sem-nome.xml")}, "xNome", true},
      {{"validar", Arquivo("manifesto.xml")}, "Signature", true},
      {{"validar", Arquivo("texto.xml")}, "linha 1", true},
      {{"validar", Arquivo("nada.xml")}, "Não foi possível ler o arquivo", false},
      {{"validar", Fixture("mdfe_rodoviario.xml").string(), "--schemas", Arquivo("sem-schemas")},
       "Diretório de Schemas não encontrado", false},
  };
  for (const auto& c : casos) {
    const TExecucao e = RodarMdfe(c.args);
    EXPECT_EQ(e.status, 1) << e;
    EXPECT_TRUE(Contem(c.naSaida ? e.saida : e.erros, c.mensagem)) << c.mensagem << "\n" << e;
  }
  EXPECT_EQ(RodarMdfe({"validar"}).status, 64);
}

TEST_F(FerramentaAssinatura, VerificarRecusaAssinaturaQueNaoConfere) {
  // Changing one signed value after signing must make verification fail with "não confere".
  const TExecucao assinado = RodarMdfe({"assinar", Arquivo("manifesto.xml"), "--config", Arquivo("config.ini")});
  ASSERT_EQ(assinado.status, 0) << assinado;
  std::string adulterado = assinado.saida;
  Trocar(adulterado, "<xMunCarrega>Campinas</xMunCarrega>", "<xMunCarrega>Sorocaba</xMunCarrega>");
  Gravar(pasta_ / "assinado.xml", assinado.saida);
  Gravar(pasta_ / "adulterado.xml", adulterado);
  const struct {
    std::vector<std::string> args;
    const char* motivo;
  } casos[] = {
      {{"verificar", Arquivo("adulterado.xml"), "--ca", Pki("ca.pem")}, "não confere"},
      {{"verificar", Arquivo("assinado.xml"), "--ca", Pki("estranho-ca.pem")}, "não confiável"},
      {{"verificar", Arquivo("assinado.xml")}, "não confiável"},  // the system's authorities do not know the test CA
  };
  for (const auto& c : casos) {
    const TExecucao e = RodarMdfe(c.args);
    EXPECT_EQ(e.status, 1) << e;
    EXPECT_TRUE(Contem(e.saida, c.motivo)) << e;
  }
  // A document with no signature, a missing file and no file at all end with 1, 1 and 64.
  const TExecucao semAssinatura = RodarMdfe({"verificar", Arquivo("manifesto.xml"), "--ca", Pki("ca.pem")});
  EXPECT_EQ(semAssinatura.status, 1) << semAssinatura;
  EXPECT_EQ(RodarMdfe({"verificar", Arquivo("nada.xml")}).status, 1);
  EXPECT_EQ(RodarMdfe({"verificar"}).status, 64);
}

// ---- damdfe --------------------------------------------------------------------------------

std::string TextoDoPdf(const fs::path& pdf, bool bruto = false) {
  // -raw keeps the text in content stream order instead of rebuilding the layout.
  std::vector<std::string> args;
  if (bruto) args.push_back("-raw");
  // The "-" output sends the text to standard output, where Rodar captures it.
  args.insert(args.end(), {pdf.string(), "-"});
  const TExecucao e = Rodar("pdftotext", args);
  EXPECT_EQ(e.status, 0) << e;
  return e.saida;
}

// Returns the width and height that pdfinfo reports in points, for example "595 x 842", or an
// empty string when the line is missing.
std::string TamanhoDaPagina(const fs::path& pdf) {
  const TExecucao e = Rodar("pdfinfo", {pdf.string()});
  EXPECT_EQ(e.status, 0) << e;
  std::smatch m;
  const std::regex re("Page size: *([0-9.]+ x [0-9.]+)");
  return std::regex_search(e.saida, m, re) ? m[1].str() : "";
}

const char* const kChaveFormatada = "3514 0311 2223 3300 0181 5800 1000 0001 2311 2345 6780";

TEST(FerramentaDamdfe, GravaOPdfComAChaveFormatada) {
  TPasta pasta;
  const struct {
    std::vector<std::string> opcoes;
    const char* pagina;
  } casos[] = {
      {{}, "595 x 842"},
      {{"--paisagem"}, "842 x 595"},
      {{"--modelo", std::string(VKMDFE_SOURCE_DIR) + "/Report/DAMDFe_Paisagem.vkr"}, "842 x 595"},
  };
  for (const auto& c : casos) {
    std::vector<std::string> args = {"damdfe", Fixture("mdfe_rodoviario.xml").string(), "--saida", pasta.Caminho().string()};
    args.insert(args.end(), c.opcoes.begin(), c.opcoes.end());
    // The PDF is named after the key and removed first, so a file left by the previous case cannot
    // satisfy the checks.
    const fs::path pdf = pasta / (kChave + ".pdf");
    fs::remove(pdf);
    const TExecucao e = RodarMdfe(args);
    ASSERT_EQ(e.status, 0) << e;
    ASSERT_TRUE(fs::exists(pdf)) << e;
    // The tool prints the path it wrote; equivalent compares the file itself, not the spelling of
    // the path.
    EXPECT_TRUE(fs::equivalent(fs::path(SemQuebraFinal(e.saida)), pdf)) << e;
    EXPECT_EQ(Ler(pdf).substr(0, 5), "%PDF-");
    EXPECT_TRUE(Contem(TextoDoPdf(pdf), kChaveFormatada)) << TextoDoPdf(pdf);
    EXPECT_EQ(TamanhoDaPagina(pdf), c.pagina);
  }
}

TEST(FerramentaDamdfe, SemPastaGravaNaPastaCorrente) {
  TPasta pasta;
  // Without --saida the PDF goes to the working folder, here set to the temp folder through
  // .pasta.
  const TExecucao e = RodarMdfe({"damdfe", Fixture("mdfe_aereo.xml").string()}, {.pasta = pasta.Caminho().string(), .ambiente = {}});
  ASSERT_EQ(e.status, 0) << e;
  EXPECT_TRUE(fs::exists(pasta / (kChave + ".pdf"))) << e;
}

TEST(FerramentaDamdfe, CanceladoLevaOCarimbo) {
  TPasta pasta;
  for (const bool cancelado : {false, true}) {
    std::vector<std::string> args = {"damdfe", Fixture("mdfe_rodoviario.xml").string(), "--saida", pasta.Caminho().string()};
    if (cancelado) args.push_back("--cancelado");
    const TExecucao e = RodarMdfe(args);
    ASSERT_EQ(e.status, 0) << e;
    // The same file is written in both rounds; the stamp text must appear only in the round with
    // --cancelado.
    EXPECT_EQ(Contem(TextoDoPdf(pasta / (kChave + ".pdf"), true), "CANCELADO"), cancelado);
  }
}

TEST(FerramentaDamdfe, ErrosTerminam1ComMensagem) {
  TPasta pasta;
  Gravar(pasta / "texto.xml", "isto não é um MDF-e");
  const TExecucao ilegivel = RodarMdfe({"damdfe", (pasta / "texto.xml").string(), "--pasta", pasta.Caminho().string()});
  EXPECT_EQ(ilegivel.status, 1) << ilegivel;
  EXPECT_TRUE(Contem(ilegivel.erros, "Não foi possível ler o arquivo " + (pasta / "texto.xml").string())) << ilegivel;
  // A missing model file ends with 1, names the model, and leaves no PDF behind.
  const TExecucao semModelo = RodarMdfe({"damdfe", Fixture("mdfe_rodoviario.xml").string(), "--saida",
                                         pasta.Caminho().string(), "--modelo", (pasta / "nada.vkr").string()});
  EXPECT_EQ(semModelo.status, 1) << semModelo;
  EXPECT_TRUE(Contem(semModelo.erros, "nada.vkr")) << semModelo;
  EXPECT_FALSE(fs::exists(pasta / (kChave + ".pdf")));
  EXPECT_EQ(RodarMdfe({"damdfe"}).status, 64);
}

// ---- web services against the local authorizer ---------------------------------------------

// Each test gets its own authorizer (its own state) and an INI in the program's format pointing at it.
class FerramentaServicos : public ::testing::Test {
 protected:
  // The authorizer is a local process started for this test, and the INI points the homologation
  // host at its port.
  void SetUp() override {
    autorizador_ = std::make_unique<TProcessoAutorizador>();
    Gravar(pasta_ / "VKMDFe.ini", Ini("localhost:" + std::to_string(autorizador_->Porta())));
  }

  std::string Ini(const std::string& host) const {
    // Production points at localhost:1 and the environment is homologation (Ambiente=2), so the
    // authorizer is reached only through the homologation host; the server certificate is checked
    // against the test CA.
    return "[Certificado]\nNumSerie=5A0E0001\nLoja=" + PastaPki() + "\n[WebServices]\nHostProducao=localhost:1\n" +
           "HostHomologacao=" + host + "\nCABundle=" + Pki("ca.pem") + "\nTimeoutConexao=10\nTimeout=60\nUF=SP\n" +
           "Ambiente=2\n";
  }

  std::string Arquivo(const std::string& nome) const { return (pasta_ / nome).string(); }

  TExecucao Servico(std::vector<std::string> args) const {
    // INI and schemas are added after the test's own options, so an option written in args is seen
    // alongside them.
    args.insert(args.end(), {"--config", Arquivo("VKMDFe.ini"), "--schemas", Schemas()});
    return RodarMdfe(args);
  }

  // Writes the golden manifest (with another number when asked) beside the INI and sends it.
  // The golden document unloads in Curitiba and Porto Alegre under UFFim RS, which the authorizer
  // refuses (612): sent, it is a trip to PR, a neighbour of SP, with no route and both places there.
  static std::string Documento(int nMDF = 123) {
    std::string xml = Ler(Fixture("mdfe_rodoviario.xml"));
    if (nMDF != 123) Trocar(xml, "<nMDF>123</nMDF>", "<nMDF>" + std::to_string(nMDF) + "</nMDF>");
    Trocar(xml, "<UFFim>RS</UFFim>", "<UFFim>PR</UFFim>");
    Trocar(xml, "<infPercurso><UFPer>PR</UFPer></infPercurso><infPercurso><UFPer>SC</UFPer></infPercurso>", "");
    Trocar(xml, "<cMunDescarga>4314902</cMunDescarga><xMunDescarga>Porto Alegre</xMunDescarga>",
           "<cMunDescarga>4113700</cMunDescarga><xMunDescarga>Londrina</xMunDescarga>");
    return xml;
  }

  TExecucao Enviar(int nMDF = 123, const std::string& nome = "manifesto.xml") const {
    Gravar(pasta_ / nome, Documento(nMDF));
    return Servico({"enviar", Arquivo(nome)});
  }

  static std::string ChaveDoNumero(int nMDF) {
    std::string n = std::to_string(nMDF);
    // The golden's fixed fields with the number zero-padded to 9 digits; 124 gives
    // 3514031122233300018158001 000000124 112345678 without the spaces, then its check digit.
    const std::string k43 = "3514031122233300018158001" + std::string(9 - n.size(), '0') + n + "112345678";
    return k43 + std::to_string(Digito(k43));
  }

  // Returns the rest of the line after the first occurrence of the label, or an empty string when
  // the label is missing.
  static std::string Depois(const std::string& texto, const std::string& rotulo) {
    const auto p = texto.find(rotulo);
    if (p == std::string::npos) return "";
    const auto ini = p + rotulo.size();
    return texto.substr(ini, texto.find_first_of("\r\n", ini) - ini);
  }

  TPasta pasta_;
  std::unique_ptr<TProcessoAutorizador> autorizador_;
};

TEST_F(FerramentaServicos, StatusEmOperacao) {
  const TExecucao e = Servico({"status"});
  EXPECT_EQ(e.status, 0) << e;
  EXPECT_TRUE(Contem(e.saida, "Status Código : 107")) << e;
  EXPECT_TRUE(Contem(e.saida, "UF : SP")) << e;
}

TEST_F(FerramentaServicos, OpcoesExplicitasPrevalecemSobreOIni) {
  const std::string host = "localhost:" + std::to_string(autorizador_->Porta());
  Gravar(pasta_ / "errado.ini", Ini("localhost:1"));
  // --host is preferred to the INI's host, and with no INI at all the options alone are enough to
  // reach the authorizer.
  const TExecucao pelaOpcao = RodarMdfe({"status", "--config", Arquivo("errado.ini"), "--host", host});
  EXPECT_EQ(pelaOpcao.status, 0) << pelaOpcao;
  const TExecucao semIni = RodarMdfe({"status", "--serie", "5A0E0001", "--loja", PastaPki(), "--ca", Pki("ca.pem"), "--host", host});
  EXPECT_EQ(semIni.status, 0) << semIni;
  EXPECT_TRUE(Contem(semIni.saida, "Status Código : 107")) << semIni;
}

TEST_F(FerramentaServicos, StatusQueNaoDeuCertoNaoTermina0) {
  const std::string host = "localhost:" + std::to_string(autorizador_->Porta());
  const struct {
    std::vector<std::string> opcoes;
    const char* texto;  // in the output or the errors
  } casos[] = {
      {{"--host", "localhost:1"}, "Não foi possível conectar ao servidor"},
      {{"--ca", Pki("estranho-ca.pem")}, "Certificado do servidor não reconhecido"},
      {{"--ambiente", "1", "--host", host}, "Status Código : 252"},  // the authorizer serves homologation only
      {{"--ambiente", "3"}, "Ambiente inválido"},
      {{"--timeout", "muito"}, "Tempo de espera inválido"},
      {{"--serie", "0BADBAD"}, "Certificado Digital não encontrado"},
  };
  // Every failure ends with 1, whether it is detected before sending, on connecting, or reported
  // by the authorizer in its answer; the text may be on either stream.
  for (const auto& c : casos) {
    std::vector<std::string> args = {"status"};
    args.insert(args.end(), c.opcoes.begin(), c.opcoes.end());
    const TExecucao e = Servico(args);
    EXPECT_EQ(e.status, 1) << c.texto << "\n" << e;
    EXPECT_TRUE(Contem(e.saida + e.erros, c.texto)) << e;
  }
  const TExecucao semIni = RodarMdfe({"status", "--config", Arquivo("nada.ini")});
  EXPECT_EQ(semIni.status, 1) << semIni;
  EXPECT_TRUE(Contem(semIni.erros, Arquivo("nada.ini"))) << semIni;
  EXPECT_EQ(Servico({"status", "demais"}).status, 64);
}

TEST_F(FerramentaServicos, EnviarAutorizaEGravaOProcessadoAoLado) {
  const std::string original = Documento();
  Gravar(pasta_ / "manifesto.xml", original);
  // --salvar keeps every XML exchanged in that folder; the sent lot is number 1.
  const TExecucao e = Servico({"enviar", Arquivo("manifesto.xml"), "--salvar", Arquivo("trocas")});
  ASSERT_EQ(e.status, 0) << e;
  EXPECT_TRUE(Contem(Ler(pasta_ / "trocas" / "1-env-lot.xml"), "<idLote>1</idLote>")) << "sent as lot 1";
  const std::string nProt = Depois(e.saida, "Protocolo: ");
  EXPECT_EQ(nProt.size(), 15u) << e;
  // The processed document is written beside the input as <key>-mdfe.xml, and the input file
  // itself is left unchanged.
  const fs::path proc = pasta_ / (kChave + "-mdfe.xml");
  EXPECT_EQ(Depois(e.saida, "Arquivo: "), proc.string());
  ASSERT_TRUE(fs::exists(proc)) << e;
  EXPECT_EQ(Ler(pasta_ / "manifesto.xml"), original) << "the input file must stay as it was";

  const std::string xml = Ler(proc);
  // The processed file starts with the XML declaration and mdfeProc, and holds the protocol
  // printed on screen, cStat 100 and the key.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"1.00\"", 0), 0u) << xml;
  EXPECT_TRUE(Contem(xml, "<nProt>" + nProt + "</nProt>"));
  EXPECT_TRUE(Contem(xml, "<cStat>100</cStat>"));
  EXPECT_TRUE(Contem(xml, "<chMDFe>" + kChave + "</chMDFe>"));
  // Signed with the company's certificate, and the system's own output reads back unchanged.
  EXPECT_EQ(RodarMdfe({"verificar", proc.string(), "--ca", Pki("ca.pem")}).status, 0);
  // The tool's own processed file rewritten must come back byte for byte.
  const TExecucao reescrito = RodarMdfe({"reescrever", proc.string()});
  EXPECT_EQ(reescrito.status, 0) << reescrito;
  EXPECT_EQ(reescrito.saida, xml);

  // The receipt of the lot answers with the protocol; the situation of the key is "authorized".
  const std::string recibo = Depois(e.saida, "Número Recibo: ");
  ASSERT_EQ(recibo.size(), 15u) << e;
  const TExecucao rec = Servico({"recibo", recibo});
  EXPECT_EQ(rec.status, 0) << rec;
  EXPECT_TRUE(Contem(rec.saida, "Chave: " + kChave + " Status: 100 Protocolo: " + nProt)) << rec;
  const TExecucao sit = Servico({"situacao", kChave});
  EXPECT_EQ(sit.status, 0) << sit;
  EXPECT_TRUE(Contem(sit.saida, "Status Código : 100")) << sit;
  EXPECT_TRUE(Contem(sit.saida, "Protocolo : " + nProt)) << sit;

  // The DAMDFE of the processed document carries the formatted key and the protocol.
  const TExecucao pdf = RodarMdfe({"damdfe", proc.string(), "--saida", pasta_.Caminho().string()});
  ASSERT_EQ(pdf.status, 0) << pdf;
  const std::string texto = TextoDoPdf(pasta_ / (kChave + ".pdf"));
  EXPECT_TRUE(Contem(texto, kChaveFormatada)) << texto;
  EXPECT_TRUE(Contem(texto, nProt)) << texto;
}

TEST_F(FerramentaServicos, EnviarNaoAutorizadoTermina1SemGravar) {
  ASSERT_EQ(Enviar().status, 0);
  // The processed file is removed so that its absence later shows that the rejected send wrote
  // nothing.
  fs::remove(pasta_ / (kChave + "-mdfe.xml"));
  const TExecucao duplicado = Enviar(123, "de-novo.xml");
  EXPECT_EQ(duplicado.status, 1) << duplicado;
  EXPECT_TRUE(Contem(duplicado.erros, "Duplicidade")) << duplicado;
  EXPECT_FALSE(fs::exists(pasta_ / (kChave + "-mdfe.xml")));

  // Signed with another company's certificate: the issuer's CNPJ differs from the certificate's.
  std::string xml = Ler(Fixture("mdfe_rodoviario.xml"));
  Trocar(xml, "<nMDF>123</nMDF>", "<nMDF>5</nMDF>");
  Gravar(pasta_ / "outra.xml", xml);
  // Signed with the certificate of serial 5A0E0002, the document is refused with 1, and no
  // processed file exists for number 5.
  const TExecucao rejeitado = Servico({"enviar", Arquivo("outra.xml"), "--serie", "5A0E0002"});
  EXPECT_EQ(rejeitado.status, 1) << rejeitado;
  EXPECT_FALSE(fs::exists(pasta_ / (ChaveDoNumero(5) + "-mdfe.xml")));

  const TExecucao ilegivel = Servico({"enviar", Arquivo("nada.xml")});
  EXPECT_EQ(ilegivel.status, 1) << ilegivel;
  EXPECT_EQ(Servico({"enviar"}).status, 64);
}

TEST_F(FerramentaServicos, ReciboESituacaoDesconhecidosTerminam1) {
  // An unknown receipt ends with 1 but still prints the receipt it asked about.
  const TExecucao rec = Servico({"recibo", "351000000000999"});
  EXPECT_EQ(rec.status, 1) << rec;
  EXPECT_TRUE(Contem(rec.saida, "Recibo : 351000000000999")) << rec;
  const TExecucao sit = Servico({"situacao", ChaveDoNumero(77)});
  EXPECT_EQ(sit.status, 1) << sit;
  EXPECT_EQ(Servico({"recibo"}).status, 64);
  EXPECT_EQ(Servico({"situacao"}).status, 64);
}

TEST_F(FerramentaServicos, EncerrarDepoisCancelarORecusa) {
  ASSERT_EQ(Enviar().status, 0);
  const std::string proc = Arquivo(kChave + "-mdfe.xml");
  const TExecucao enc = Servico({"encerrar", proc});
  ASSERT_EQ(enc.status, 0) << enc;
  EXPECT_TRUE(Contem(enc.saida, "Status Código : 135")) << enc;
  // The event file name is the key, the event code 110112, a 1, and -procEventoMDFe.xml.
  const fs::path evento = pasta_ / (kChave + "1101121-procEventoMDFe.xml");
  EXPECT_EQ(Depois(enc.saida, "Arquivo: "), evento.string());
  ASSERT_TRUE(fs::exists(evento)) << enc;
  const std::string xml = Ler(evento);
  EXPECT_TRUE(Contem(xml, "<procEventoMDFe")) << xml;
  // Without --municipio, the manifest's first unloading municipality (Curitiba, not Porto Alegre).
  EXPECT_TRUE(Contem(xml, "<cUF>41</cUF><cMun>4106902</cMun>")) << xml;
  EXPECT_TRUE(Contem(xml, "<nProt>" + Depois(enc.saida, "Protocolo do evento: ") + "</nProt>")) << xml;
  EXPECT_EQ(RodarMdfe({"verificar", evento.string(), "--ca", Pki("ca.pem")}).status, 0);

  // After closing, cancelling is refused with 1, the word encerrado in the output, and no
  // cancellation event file.
  const TExecucao canc = Servico({"cancelar", proc, "Manifesto emitido com erro de digitacao"});
  EXPECT_EQ(canc.status, 1) << canc;
  EXPECT_TRUE(Contem(canc.saida + canc.erros, "encerrado")) << canc;
  EXPECT_FALSE(fs::exists(pasta_ / (kChave + "1101111-procEventoMDFe.xml")));

  const TExecucao sit = Servico({"situacao", kChave});
  EXPECT_EQ(sit.status, 0) << sit;
  // The situation query still succeeds and reports the closing event.
  EXPECT_TRUE(Contem(sit.saida, "Código do evento: 110112")) << sit;
}

// The issuer's open manifests, by the layout 3.00 query of the same authorizer: closing one takes
// it off the list; the certificate's CNPJ is the default issuer.
TEST_F(FerramentaServicos, NaoEncerradosListaChaveEProtocoloDosAbertos) {
  const TExecucao nenhum = Servico({"nao-encerrados"});
  EXPECT_EQ(nenhum.status, 0) << nenhum;
  // 112 comes back when there is no open manifest, 111 when there are, with one line per manifest.
  EXPECT_TRUE(Contem(nenhum.saida, "Código de retorno: 112 - ")) << nenhum;
  EXPECT_FALSE(Contem(nenhum.saida, "Chave: ")) << nenhum;

  const TExecucao primeiro = Enviar(123, "m123.xml");
  ASSERT_EQ(primeiro.status, 0) << primeiro;
  const TExecucao segundo = Enviar(124, "m124.xml");
  ASSERT_EQ(segundo.status, 0) << segundo;
  const std::string linha123 = "Chave: " + ChaveDoNumero(123) + " Protocolo: " + Depois(primeiro.saida, "Protocolo: ");
  const std::string linha124 = "Chave: " + ChaveDoNumero(124) + " Protocolo: " + Depois(segundo.saida, "Protocolo: ");

  const TExecucao dois = Servico({"nao-encerrados"});
  EXPECT_EQ(dois.status, 0) << dois;
  EXPECT_TRUE(Contem(dois.saida, "Código de retorno: 111 - ")) << dois;
  EXPECT_TRUE(Contem(dois.saida, linha123 + "\n")) << dois;
  EXPECT_TRUE(Contem(dois.saida, linha124 + "\n")) << dois;

  ASSERT_EQ(Servico({"encerrar", Arquivo(ChaveDoNumero(123) + "-mdfe.xml")}).status, 0);
  // The issuer can be given with the CNPJ mask; the closed manifest is gone from the list and the
  // other stays.
  const TExecucao um = Servico({"nao-encerrados", "11.222.333/0001-81"});
  EXPECT_EQ(um.status, 0) << um;
  EXPECT_FALSE(Contem(um.saida, ChaveDoNumero(123))) << "closed: " << um;
  EXPECT_TRUE(Contem(um.saida, linha124)) << um;

  const TExecucao outro = Servico({"nao-encerrados", "22333444000181", "--salvar", Arquivo("trocas")});
  EXPECT_EQ(outro.status, 0) << outro;
  EXPECT_TRUE(Contem(outro.saida, "Código de retorno: 112 - ")) << outro;
  // With --salvar the request and the answer are kept, named after the CNPJ asked about.
  EXPECT_TRUE(Contem(Ler(pasta_ / "trocas" / "22333444000181-ped-nenc.xml"), "<CNPJ>22333444000181</CNPJ>"));
  EXPECT_TRUE(Contem(Ler(pasta_ / "trocas" / "22333444000181-nenc.xml"), "<cStat>112</cStat>"));
}

TEST_F(FerramentaServicos, NaoEncerradosComEmitenteInvalidoOuSemResposta) {
  const TExecucao curto = Servico({"nao-encerrados", "123"});
  EXPECT_EQ(curto.status, 1) << curto;
  // A number of any length but 14 or 11 digits is refused before anything is sent.
  EXPECT_TRUE(Contem(curto.erros, "Informe o CNPJ (14 dígitos) ou o CPF (11 dígitos) do emitente.")) << curto;
  const TExecucao producao = Servico({"nao-encerrados", "--ambiente", "1",
                                      "--host", "localhost:" + std::to_string(autorizador_->Porta())});
  EXPECT_EQ(producao.status, 1) << "the authorizer serves homologation only: " << producao;
  EXPECT_TRUE(Contem(producao.saida, "Código de retorno: 252 - ")) << producao;
  const TExecucao semServidor = Servico({"nao-encerrados", "--host", "localhost:1"});
  EXPECT_EQ(semServidor.status, 1) << semServidor;
  EXPECT_EQ(Servico({"nao-encerrados", "1", "2"}).status, 64);
}

TEST_F(FerramentaServicos, CancelarDepoisEncerrarORecusa) {
  ASSERT_EQ(Enviar(124).status, 0);
  const std::string chave = ChaveDoNumero(124);
  const std::string proc = Arquivo(chave + "-mdfe.xml");
  ASSERT_TRUE(fs::exists(proc));

  // "curta" has 5 letters, fewer than the 15 required, so it fails and writes no event.
  const TExecucao curta = Servico({"cancelar", proc, "curta"});  // the justification needs 15 letters
  EXPECT_EQ(curta.status, 1) << curta;
  EXPECT_FALSE(fs::exists(pasta_ / (chave + "1101111-procEventoMDFe.xml")));

  const TExecucao canc = Servico({"cancelar", proc, "Manifesto emitido com erro de digitacao"});
  ASSERT_EQ(canc.status, 0) << canc;
  const fs::path evento = pasta_ / (chave + "1101111-procEventoMDFe.xml");
  ASSERT_TRUE(fs::exists(evento)) << canc;
  EXPECT_TRUE(Contem(Ler(evento), "<xJust>Manifesto emitido com erro de digitacao</xJust>"));

  // After cancelling, closing is refused with 1, the word cancelado, and no closing event file.
  const TExecucao enc = Servico({"encerrar", proc, "--municipio", "3106200"});
  EXPECT_EQ(enc.status, 1) << enc;
  EXPECT_TRUE(Contem(enc.saida + enc.erros, "cancelado")) << enc;
  EXPECT_FALSE(fs::exists(pasta_ / (chave + "1101121-procEventoMDFe.xml")));
}

TEST_F(FerramentaServicos, EncerrarComMunicipioInformado) {
  ASSERT_EQ(Enviar().status, 0);
  const std::string proc = Arquivo(kChave + "-mdfe.xml");
  // A municipality code of 12 is refused before sending, with a message on standard error.
  const TExecucao invalido = Servico({"encerrar", proc, "--municipio", "12"});
  EXPECT_EQ(invalido.status, 1) << invalido;
  EXPECT_TRUE(Contem(invalido.erros, "Informe o município do encerramento")) << invalido;
  const TExecucao enc = Servico({"encerrar", proc, "--municipio", "3106200"});
  ASSERT_EQ(enc.status, 0) << enc;
  // The closing event takes cUF 31, the first two digits of the municipality code 3106200.
  EXPECT_TRUE(Contem(Ler(pasta_ / (kChave + "1101121-procEventoMDFe.xml")), "<cUF>31</cUF><cMun>3106200</cMun>"));
}

TEST_F(FerramentaServicos, EventoDeManifestoSemProtocoloNaoEEnviado) {
  const std::string manifesto = Fixture("mdfe_rodoviario.xml").string();
  // The golden manifest alone has no authorization protocol, so both events are refused before
  // sending, and cancelling without a justification is a usage error.
  const TExecucao enc = Servico({"encerrar", manifesto});
  EXPECT_EQ(enc.status, 1) << enc;
  EXPECT_TRUE(Contem(enc.erros, "não tem protocolo de autorização")) << enc;
  const TExecucao canc = Servico({"cancelar", manifesto, "Manifesto emitido com erro de digitacao"});
  EXPECT_EQ(canc.status, 1) << canc;
  EXPECT_EQ(Servico({"cancelar", manifesto}).status, 64);
  EXPECT_EQ(Servico({"encerrar"}).status, 64);
}

TEST_F(FerramentaServicos, SituacaoSalvaDeCanceladoMantemOProtocoloDeAutorizacao) {
  ASSERT_EQ(Enviar(124).status, 0);
  const std::string chave = ChaveDoNumero(124);
  const std::string proc = Arquivo(chave + "-mdfe.xml");
  // The first <nProt> in the processed file is the authorization's; its 15 characters are kept for
  // the check below.
  const std::string nProt = Depois(Ler(proc), "<nProt>").substr(0, 15);
  ASSERT_EQ(nProt.size(), 15u);
  ASSERT_EQ(Servico({"cancelar", proc, "Manifesto emitido com erro de digitacao"}).status, 0);

  // The signed document alone in the save folder: the query makes the processed one from it.
  const std::string xml = Ler(proc);
  const auto ini = xml.find("<MDFe xmlns");
  // 7 is the length of "</MDFe>", so the cut keeps the whole signed MDFe element and nothing of
  // mdfeProc.
  const auto fim = xml.find("</MDFe>") + 7;
  fs::create_directories(pasta_ / "salvos");
  Gravar(pasta_ / "salvos" / (chave + "-mdfe.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml.substr(ini, fim - ini));
  // The query answers 101 for the cancelled manifest, yet the processed file it writes over the
  // saved one carries the authorization's protocol and cStat 100, and still verifies.
  const TExecucao sit = Servico({"situacao", chave, "--salvar", Arquivo("salvos")});
  ASSERT_EQ(sit.status, 0) << sit;
  EXPECT_TRUE(Contem(sit.saida, "Status Código : 101")) << sit;
  const std::string salvo = Ler(pasta_ / "salvos" / (chave + "-mdfe.xml"));
  EXPECT_EQ(salvo.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"1.00\"", 0), 0u) << salvo;
  EXPECT_TRUE(Contem(salvo, "<nProt>" + nProt + "</nProt>")) << salvo;
  EXPECT_TRUE(Contem(salvo, "<cStat>100</cStat>")) << salvo;
  EXPECT_EQ(RodarMdfe({"verificar", (pasta_ / "salvos" / (chave + "-mdfe.xml")).string(), "--ca", Pki("ca.pem")}).status, 0);
}

TEST_F(FerramentaServicos, RespostaAlemDoLimiteTermina1ComOMotivo) {
  const struct {
    std::vector<std::string> falha;  // of the authorizer
    std::string limite;              // TamanhoMaximoResposta in the INI; empty: the default
    int status;
    const char* texto;
  } casos[] = {
      {{}, "", 0, "Status Código : 107"},
      {{"--falha", "enorme"}, "", 1, "limite de 5 MB"},
      {{}, "200", 1, "limite de 200 bytes"},
      {{}, "cinco", 1, "TamanhoMaximoResposta inválido"},
  };
  for (const auto& c : casos) {
    // Each case replaces the test's authorizer, so the earlier one is destroyed first, and
    // rewrites the INI with the new port and, when given, the response size limit.
    autorizador_ = std::make_unique<TProcessoAutorizador>(c.falha);
    std::string ini = Ini("localhost:" + std::to_string(autorizador_->Porta()));
    // With no limit the default of 5 MB applies, and the authorizer's enormous answer goes past
    // it; 200 bytes is below a plain status answer, and a non-number is refused.
    if (!c.limite.empty()) ini += "TamanhoMaximoResposta=" + c.limite + "\n";
    Gravar(pasta_ / "VKMDFe.ini", ini);
    const TExecucao e = Servico({"status"});
    EXPECT_EQ(e.status, c.status) << c.texto << "\n" << e;
    EXPECT_TRUE(Contem(e.saida + e.erros, c.texto)) << e;
  }
}

}  // namespace
}  // namespace vk::teste
