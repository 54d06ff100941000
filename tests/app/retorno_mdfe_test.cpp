// The return window's "Retorno WS" file: the message lines, one per line, replacing the previous
// file whole.
#include <gtest/gtest.h>

#include <fstream>

#include "ambiente_teste.h"
#include "app/retorno_mdfe.h"
#include "core/arquivo.h"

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

TEST(RetornoMDFe, PastaInexistenteDizQualArquivo) {
  TPastaTemporaria pasta("retorno");
  TfrmRetornoMDFe janela({});
  janela.Adicionar("x");
  const std::string destino = (pasta.Caminho() / "nao" / "temp.xml").string();
  try {
    janela.LoadXML((pasta.Caminho() / "nao").string() + "/");
    ADD_FAILURE() << "gravou numa pasta que não existe";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(destino), std::string::npos) << e.what();
  }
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
