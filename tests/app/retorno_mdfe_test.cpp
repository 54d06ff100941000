// The return window's "Retorno WS" file: the message lines, one per line, replacing the previous
// file whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "ambiente_teste.h"
#include "app/retorno_mdfe.h"
#include "core/arquivo.h"
#include "services/configuracoes.h"

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

TEST(RetornoMDFe, TempXmlTrocadoInteiroNuncaReescritoNoLugar) {
  TPastaTemporaria pasta("retorno");
  const fs::path arquivo = pasta.Caminho() / "temp.xml", anterior = pasta.Caminho() / "anterior.xml";
  std::ofstream(arquivo, std::ios::binary) << "texto anterior\n";
  // A second name of the same file: a write in place would change it as well.
  fs::create_hard_link(arquivo, anterior);

  TfrmRetornoMDFe janela({});
  janela.DefinirTexto("linha 1\r\rlinha 3\r\nlinha 4");
  janela.LoadXML(pasta.Caminho().string() + "/");
  EXPECT_EQ(LerArquivo(arquivo), "linha 1\n\nlinha 3\nlinha 4\n");
  EXPECT_EQ(LerArquivo(anterior), "texto anterior\n") << "the previous file is replaced, not rewritten";
  std::size_t entradas = 0;
  for (const auto& e : fs::directory_iterator(pasta.Caminho())) entradas += e.is_regular_file();
  EXPECT_EQ(entradas, 2u) << "no temporary file left";
}

// The file only repeats the window: a folder it cannot be written to leaves the page empty and
// raises nothing (the action's result stands).
TEST(RetornoMDFe, PastaSemGravacaoDeixaAPaginaVazia) {
  TPastaTemporaria pasta("retorno");
  TfrmRetornoMDFe janela({});
  janela.Adicionar("x");
  janela.LoadXML(pasta.Caminho().string() + "/");
  ASSERT_FALSE(janela.Janela().arquivoRetornoWS.empty());
  for (const std::string& destino : {(pasta.Caminho() / "nao").string() + "/", std::string()}) {
    EXPECT_NO_THROW(janela.LoadXML(destino)) << destino;
    EXPECT_EQ(janela.Janela().arquivoRetornoWS, "") << "a page naming a file that was not written: " << destino;
  }
  EXPECT_FALSE(fs::exists(pasta.Caminho() / "nao"));
}

// The scratch folder is the user's: under $XDG_CACHE_HOME, else under $TMPDIR with the user's
// number, mode 0700; a name someone else took first (a link, a file) is not used.
TEST(PastaRascunho, DoUsuarioEFechada) {
  struct Caso {
    const char* nome;
    bool xdg;                 // XDG_CACHE_HOME set (else TMPDIR)
    const char* existente;    // what is already at the folder's name: "", "pasta755", "link", "arquivo"
    bool usada;
  };
  const Caso casos[] = {{"cache", true, "", true},          {"tmpdir", false, "", true},
                        {"aberta", false, "pasta755", true}, {"link", false, "link", false},
                        {"arquivo", true, "arquivo", false}};
  const auto guardar = [](const char* v) { const char* t = std::getenv(v); return t ? std::optional<std::string>(t) : std::nullopt; };
  const auto xdg = guardar("XDG_CACHE_HOME"), tmpdir = guardar("TMPDIR");
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TPastaTemporaria base("rascunho");
    const fs::path raiz = base.Caminho() / "raiz";
    const fs::path esperada = c.xdg ? raiz / "vkmdfe" : raiz / ("vkmdfe-" + std::to_string(::geteuid()));
    if (c.xdg) {
      ::setenv("XDG_CACHE_HOME", raiz.c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
      ::setenv("TMPDIR", raiz.c_str(), 1);
    }
    const std::string existente = c.existente;
    if (!existente.empty() || !c.xdg) fs::create_directories(raiz);  // $TMPDIR exists; the cache may not yet
    if (existente == "pasta755") fs::create_directory(esperada), fs::permissions(esperada, fs::perms(0755));
    if (existente == "link") fs::create_directory(base.Caminho() / "alheia"), fs::create_directory_symlink(base.Caminho() / "alheia", esperada);
    if (existente == "arquivo") std::ofstream(esperada) << "x";
    const std::string pasta = PastaRascunho();
    if (c.usada) {
      EXPECT_EQ(pasta, esperada.string() + "/");
      struct stat st {};
      ASSERT_EQ(::lstat(esperada.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      EXPECT_EQ(pasta, "");
    }
  }
  const auto repor = [](const char* v, const std::optional<std::string>& valor) {
    if (valor) ::setenv(v, valor->c_str(), 1); else ::unsetenv(v);
  };
  repor("XDG_CACHE_HOME", xdg);
  repor("TMPDIR", tmpdir);
}

// The certificate's end as every action tells it: within 30 days, the days left.
TEST(RetornoMDFe, AvisoDoCertificadoNosUltimosTrintaDias) {
  const TDateTime agora = EncodeDateTime(2026, 12, 16, 15, 0, 0);
  struct {
    TDateTime vencimento;
    const char* esperado;
  } casos[] = {
      {EncodeDateTime(2027, 1, 15, 16, 0, 0), ""},
      {EncodeDateTime(2027, 1, 15, 14, 0, 0), "O certificado digital vence em 29 dias (15/01/2027 14:00:00); "
                                              "renove-o para não interromper as emissões."},
      {EncodeDateTime(2026, 12, 17, 16, 0, 0), "O certificado digital vence em 1 dia (17/12/2026 16:00:00); "
                                               "renove-o para não interromper as emissões."},
      {EncodeDateTime(2026, 12, 16, 23, 0, 0), "O certificado digital vence hoje (16/12/2026 23:00:00); "
                                               "renove-o para não interromper as emissões."},
      {EncodeDateTime(2026, 12, 16, 14, 0, 0), "O certificado digital venceu em 16/12/2026 14:00:00; instale um "
                                               "certificado válido."},
      {TDateTime(), ""},
  };
  for (const auto& c : casos) EXPECT_EQ(AvisoCertificado(c.vencimento, agora), c.esperado) << DataHoraBR(c.vencimento);
}

TEST(RetornoMDFe, AvisoDoRelogioSoAlemDeDoisMinutos) {
  using std::chrono::seconds;
  EXPECT_EQ(AvisoRelogio(seconds{120}), "");
  EXPECT_EQ(AvisoRelogio(seconds{-120}), "");
  EXPECT_EQ(AvisoRelogio(seconds{121}), "O relógio deste computador está 2 minutos adiantado em relação ao "
                                         "autorizador; acerte-o para evitar rejeições de data.");
  EXPECT_EQ(AvisoRelogio(seconds{-3 * 3600}), "O relógio deste computador está 180 minutos atrasado em relação ao "
                                               "autorizador; acerte-o para evitar rejeições de data.");
  EXPECT_EQ(TextoDiferencaRelogio(seconds{-75}),
            "Relógio: este computador está 1 minuto e 15 segundos atrasado em relação ao autorizador.");
  EXPECT_EQ(TextoDiferencaRelogio(seconds{0}), "Relógio: este computador está de acordo com o autorizador.");
}

}  // namespace
