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

}  // namespace
