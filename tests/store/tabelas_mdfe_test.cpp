#include <gtest/gtest.h>

#include <filesystem>

#include "store/cdx.h"
#include "store/tabelas_mdfe.h"
#include "tests/store/pasta_temp.h"

using namespace vk;
using namespace vk::store;
using vk::store::teste::TPastaTemp;

namespace {

using T = TOcorrenciaCriacao;

std::vector<std::pair<T::TTipo, std::string>> Resumo(const std::vector<T>& r) {
  std::vector<std::pair<T::TTipo, std::string>> s;
  for (const auto& o : r) s.emplace_back(o.tipo, o.nome);
  return s;
}

TEST(TabelasMDFe, EmptyFolderGetsAllEightTablesEmptyAndTheIndex) {
  TPastaTemp pasta;
  const auto r = CriaTabela(pasta.str());
  const std::vector<std::pair<T::TTipo, std::string>> esperado = {
      {T::tabelaCriada, "SIMDFE.DBF"},    {T::indiceCriado, "SICOMDFE"},     {T::tabelaCriada, "SIMDFEREG.DBF"},
      {T::tabelaCriada, "SIMDFELAC.DBF"}, {T::tabelaCriada, "MDFEDOC.DBF"},  {T::tabelaCriada, "SIUNTRDOC.DBF"},
      {T::tabelaCriada, "SILACUNT.DBF"},  {T::tabelaCriada, "SIUNCUNT.DBF"}, {T::tabelaCriada, "SILACUNC.DBF"}};
  EXPECT_EQ(Resumo(r), esperado);
  for (const auto& l : LayoutsMDFe()) {
    TTabela t(pasta.str(), l.arquivo, CodePageDaTabela(l.arquivo));
    t.Open();
    EXPECT_EQ(t.PhysicalRecordCount(), 0u) << l.arquivo;
    ASSERT_EQ(t.Estrutura().size(), l.campos.size()) << l.arquivo;
    for (size_t i = 0; i < l.campos.size(); ++i) {
      EXPECT_NO_THROW(t.FieldByName(l.campos[i].nome)) << l.campos[i].nome;
      EXPECT_EQ(t.Estrutura()[i].tamanho, l.campos[i].tamanho) << l.campos[i].nome;
      EXPECT_EQ(t.Estrutura()[i].decimais, l.campos[i].decimais) << l.campos[i].nome;
    }
  }
  TIndiceCdx idx(pasta / "SICOMDFE.CDX", false);
  ASSERT_EQ(idx.NumTags(), 1u);
  EXPECT_EQ(idx.Tag(0).Nome(), "SICOMDFE");
  EXPECT_EQ(idx.Tag(0).Expressao(), "CODIGO_MD");
  // A second run touches nothing.
  for (const auto& o : CriaTabela(pasta.str())) EXPECT_EQ(o.tipo, T::tabelaExistente) << o.nome;
}

TEST(TabelasMDFe, ExistingSimdfeWithoutIndexGetsNoIndex) {
  TPastaTemp pasta;
  TTabela::CriaTabela(pasta / "simdfe.dbf", {{"CODIGO_MD", 'C', 9}}, TCodePage::cp850);
  const auto r = CriaTabela(pasta.str());
  EXPECT_EQ(r.front().tipo, T::tabelaExistente);
  EXPECT_EQ(r.size(), 8u) << "no index step";
  EXPECT_FALSE(AchaArquivo(pasta.str(), "SICOMDFE.CDX"));
  TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
  t.Open();
  EXPECT_EQ(t.FieldCount(), 1) << "an existing table keeps its columns";
}

TEST(TabelasMDFe, TableThatCannotBeStartedStopsTheRun) {
  TPastaTemp pasta;
  const auto r = CriaTabela(pasta / "nao_existe");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].tipo, T::erroInicioTabela);
  EXPECT_EQ(r[0].Mensagem(), "Erro na criação do arquivo SIMDFE.DBF");
}

TEST(TabelasMDFe, IndexErrorMessageAndLongTextCutToWidth) {
  TPastaTemp pasta;
  const auto o = CriaIndices(pasta.str(), "SIMDFE", "SICOMDFE", "CODIGO_MD");
  EXPECT_EQ(o.tipo, T::erroIndice);
  EXPECT_EQ(o.Mensagem(), "Erro na criação do indice: SICOMDFE\rna tabela: SIMDFE");
  CriaTabela(pasta.str());
  TTabela reg(pasta.str(), "SIMDFEREG", TCodePage::cp850);
  reg.Open();
  reg.Append();
  reg.FieldByName("MENSAGEM").SetAsString(std::string(79, 'a') + "bcd");
  reg.FieldByName("NO_REG").SetAsInteger(reg.PhysicalRecordCount() + 1);
  reg.Post();
  EXPECT_EQ(reg.FieldByName("MENSAGEM").AsString(), std::string(79, 'a') + "b");
  EXPECT_EQ(reg.FieldByName("NO_REG").AsInteger(), 1);
}

}  // namespace
