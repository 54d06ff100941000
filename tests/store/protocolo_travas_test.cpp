// The lock protocol the ERP relies on, seen by another user that is not our engine
// (tests/store/outro_usuario.py, plain fcntl open-file-description locks): the bytes our locks
// cover, and our writes waiting for the bytes it holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.h"
#include "store/cdx.h"
#include "store/dbf.h"
#include "store/espera.h"
#include "tests/ferramenta_externa.h"
#include "tests/nome_caso.h"
#include "tests/store/pasta_temp.h"

extern char** environ;

using namespace vk;
using namespace vk::store;
using vk::store::teste::TPastaTemp;

namespace {

const std::string kScript = VKMDFE_SOURCE_DIR "/tests/store/outro_usuario.py";
constexpr long long kBase = 0x40000000;  // FoxPro's lock base: header lock, then one byte per record

bool TemPython() { return std::system("python3 -c 'import fcntl' >/dev/null 2>&1") == 0; }

// The lock another descriptor holds on [inicio, inicio+tamanho): "livre", "compartilhada" or "exclusiva".
std::string Consulta(const std::string& arquivo, long long inicio, long long tamanho = 1) {
  const std::string cmd = "python3 '" + kScript + "' consulta '" + arquivo + "' " + std::to_string(inicio) + " " +
                          std::to_string(tamanho) + " 2>&1";
  std::string saida;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) saida += buf;
    ::pclose(p);
  }
  while (!saida.empty() && saida.back() == '\n') saida.pop_back();
  return saida;
}

// The other user holding a range until told to let go; it reports what the file held meanwhile.
class TOutroUsuario {
 public:
  TOutroUsuario(const std::string& arquivo, long long inicio, long long de = 0, long long lido = 0) {
    int entrada[2], saida[2];
    if (::pipe(entrada) != 0 || ::pipe(saida) != 0) return;
    std::vector<std::string> args = {"python3", kScript, "segura", arquivo, std::to_string(inicio), "1",
                                     std::to_string(de), std::to_string(lido)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, entrada[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&acoes, saida[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&acoes, entrada[1]);
    posix_spawn_file_actions_addclose(&acoes, saida[0]);
    if (posix_spawnp(&pid_, "python3", &acoes, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&acoes);
    ::close(entrada[0]);
    ::close(saida[1]);
    ordem_ = ::fdopen(entrada[1], "w");
    resposta_ = ::fdopen(saida[0], "r");
    travado_ = Linha() == "travado";
  }
  ~TOutroUsuario() {
    if (ordem_) std::fclose(ordem_);
    if (resposta_) std::fclose(resposta_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  TOutroUsuario(const TOutroUsuario&) = delete;
  TOutroUsuario& operator=(const TOutroUsuario&) = delete;

  bool Travado() const { return travado_; }
  // Lets go; returns the hex of the bytes the file held just before.
  std::string Solta() {
    std::fputs("solta\n", ordem_);
    std::fflush(ordem_);
    const std::string antes = Linha();
    const std::string solto = Linha();
    return solto == "solto" ? antes : "sem resposta: " + antes + " " + solto;
  }

 private:
  std::string Linha() {
    char buf[4096];
    if (!resposta_ || !std::fgets(buf, sizeof buf, resposta_)) return {};
    std::string s(buf);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  pid_t pid_ = -1;
  FILE* ordem_ = nullptr;
  FILE* resposta_ = nullptr;
  bool travado_ = false;
};

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (const unsigned char c : s) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

class ProtocoloDeTravas : public ::testing::Test {
 protected:
  void SetUp() override {
    VK_EXIGE_FERRAMENTA(TemPython(), "python3");
    TTabela::CriaTabela(pasta / "SIMDFE.DBF", {{"CODIGO_MD", 'C', 9}, {"VALOR", 'C', 6}}, TCodePage::cp850);
    TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
    t.Open();
    for (int i = 1; i <= 4; ++i) {
      t.Append();
      t.FieldByName("CODIGO_MD").SetAsString("00000000" + std::to_string(i));
      t.FieldByName("VALOR").SetAsString("antes");
      t.Post();
    }
  }
  std::string Dbf() const { return pasta / "SIMDFE.DBF"; }
  long long ByteDoRegistro(const TArquivoDbf& a, uint32_t recno) const {
    return kBase + a.TamCabecalho() + static_cast<long long>(recno - 1) * a.TamRegistro();
  }

  TPastaTemp pasta;
};

// While we hold record N, the other user sees its byte taken, and only that one.
class RegistroQueSeguramos : public ProtocoloDeTravas, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RegistroQueSeguramos, EOByteDoRegistroNaBaseFoxPro) {
  const uint32_t n = GetParam();
  TArquivoDbf a(Dbf());
  ASSERT_TRUE(a.TravaRegistro(n, 0));
  EXPECT_EQ(Consulta(Dbf(), ByteDoRegistro(a, n)), "exclusiva") << "record " << n;
  EXPECT_EQ(Consulta(Dbf(), ByteDoRegistro(a, n) - 1), "livre") << "the byte before record " << n << "'s";
  EXPECT_EQ(Consulta(Dbf(), ByteDoRegistro(a, n) + 1), "livre") << "the byte after record " << n << "'s";
  EXPECT_EQ(Consulta(Dbf(), kBase), "livre") << "no header lock for a record";
  a.DestravaRegistro(n);
  EXPECT_EQ(Consulta(Dbf(), ByteDoRegistro(a, n)), "livre");
}

INSTANTIATE_TEST_SUITE_P(Registros, RegistroQueSeguramos, ::testing::Values(1u, 2u, 4u),
                         vk::teste::PeloValor());

// The append lock is the base byte itself; opening shares the last byte of the file range; an
// exclusive open holds the base, the whole file range and that last byte.
TEST_F(ProtocoloDeTravas, CabecalhoAberturaEArquivoExclusivo) {
  {
    TArquivoDbf a(Dbf());
    EXPECT_EQ(Consulta(Dbf(), 0x7FFFFFFF), "compartilhada") << "every opener shares it";
    EXPECT_EQ(Consulta(Dbf(), kBase), "livre");
    ASSERT_TRUE(a.TravaCabecalho(0));
    EXPECT_EQ(Consulta(Dbf(), kBase), "exclusiva");
    EXPECT_EQ(Consulta(Dbf(), kBase + 1), "livre");
    a.DestravaCabecalho();
    EXPECT_EQ(Consulta(Dbf(), kBase), "livre");
  }
  EXPECT_EQ(Consulta(Dbf(), 0x7FFFFFFF), "livre") << "released on close";
  {
    TArquivoDbf a(Dbf(), TModoAbertura::Exclusivo);
    EXPECT_EQ(Consulta(Dbf(), kBase), "exclusiva");
    EXPECT_EQ(Consulta(Dbf(), kBase + 1), "exclusiva") << "file lock start";
    EXPECT_EQ(Consulta(Dbf(), kBase + 0x3FFFFFFD), "exclusiva") << "file lock end";
    EXPECT_EQ(Consulta(Dbf(), 0x7FFFFFFF), "exclusiva");
  }
}

// While the other user holds record N, our write waits (it says so) and goes through once the
// record is let go; the record's bytes were untouched while it was held.
TEST_F(ProtocoloDeTravas, NossaGravacaoEsperaOOutroUsuario) {
  TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
  t.Open();
  t.SetEsperaTrava(0);
  const uint32_t n = 3;
  const long long inicio = t.Arquivo().TamCabecalho() + static_cast<long long>(n - 1) * t.Arquivo().TamRegistro();
  TOutroUsuario outro(Dbf(), kBase + inicio, inicio, t.Arquivo().TamRegistro());
  ASSERT_TRUE(outro.Travado());
  std::string duranteATrava;
  int avisos = 0;
  RepeteEnquantoEmUso(
      [&] {
        t.Go(n);
        t.Edit();
        t.FieldByName("VALOR").SetAsString("depois");
        t.Post();
      },
      600000,
      [&](int, int) {
        // The first notice that we wait is the moment to let go.
        if (avisos++ == 0) duranteATrava = outro.Solta();
      },
      20);
  EXPECT_GE(avisos, 1) << "the write did not wait for the other user";
  EXPECT_NE(duranteATrava.find(Hex("antes")), std::string::npos) << duranteATrava;
  EXPECT_EQ(duranteATrava.find(Hex("depois")), std::string::npos) << "written while held: " << duranteATrava;
  t.Go(n);
  EXPECT_EQ(t.FieldByName("VALOR").AsString(), "depois");
}

// While the other user holds the append lock, we do not append; once let go, we do.
TEST_F(ProtocoloDeTravas, AcrescimoEsperaOCabecalhoDoOutroUsuario) {
  TArquivoDbf a(Dbf());
  TOutroUsuario outro(Dbf(), kBase);
  ASSERT_TRUE(outro.Travado());
  EXPECT_FALSE(a.TravaCabecalho(0)) << "the base byte is the append lock";
  EXPECT_TRUE(a.TravaRegistro(1, 0)) << "a record lock is another byte";
  a.DestravaRegistro(1);
  outro.Solta();
  ASSERT_TRUE(a.TravaCabecalho(0));
  a.DestravaCabecalho();
  std::vector<char> reg(a.TamRegistro(), ' ');
  EXPECT_EQ(a.AcrescentaRegistro(reg.data()), 5u);
}

// The index has its own byte, at the end of the CDX file's range: exclusive while we update a tree,
// shared while we walk one.
TEST_F(ProtocoloDeTravas, IndiceTemOSeuByte) {
  {
    TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
    t.Open(TModoAbertura::Exclusivo);
    t.CriaIndice("SIMDFE", "CODIGO_MD", "CODIGO_MD");
  }
  const std::string cdx = pasta / "SIMDFE.CDX";
  for (const bool exclusiva : {true, false}) {
    TIndiceCdx indice(cdx, true);
    indice.Trava(exclusiva);
    EXPECT_EQ(Consulta(cdx, 0x7FFFFFFE), exclusiva ? "exclusiva" : "compartilhada");
    EXPECT_EQ(Consulta(cdx, 0x7FFFFFFD), "livre");
    EXPECT_EQ(Consulta(Dbf(), 0x7FFFFFFE), "livre") << "the table's bytes are not the index's";
    indice.Destrava();
    EXPECT_EQ(Consulta(cdx, 0x7FFFFFFE), "livre");
  }
}

}  // namespace
