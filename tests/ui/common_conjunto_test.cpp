// The record sets over real tables: the table's order, filter, case-insensitive search and events
// through TConjuntoTabela, the fail-fast edit, and the client-side set that writes only when its
// changes are applied.
#include <gtest/gtest.h>

#include <memory>

#include "common_teste_util.h"
#include "store/conjunto_cliente.h"
#include "ui/common/conjunto_registros.h"

namespace vk::ui {
namespace {

using teste::TPastaTeste;

// Codes out of name order, so that file order, code order and name order all differ.
const std::vector<std::vector<std::string>> kMotoristas = {
    {"000000023", "maria souza"}, {"000000007", "JOSÉ DA SILVA"}, {"000000041", "ANTÔNIO PEREIRA"}};

// Writes MOTOR.DBF, then opens it exclusively in an inner block to add the CODIGO and NOME tags.
// The block closes that handle before tabela opens the file for shared use.
class Conjuntos : public ::testing::Test {
 protected:
  void SetUp() override {
    teste::CriaTabela(pasta / "MOTOR.DBF", {{"CODIGO", 'C', 9}, {"NOME", 'C', 30}}, kMotoristas);
    {
      store::TTabela t(pasta.Caminho(), "MOTOR", TCodePage::cp1252);
      t.Open(store::TModoAbertura::Exclusivo);
      t.CriaIndice("MOTOR", "CODIGO", "CODIGO");
      t.CriaIndice("MOTOR", "NOME", "NOME");
    }
    tabela.Open();
  }
  // Reads the grid's rows by index through Linha, one column per call, in RecordCount order.
  std::vector<std::string> Coluna(IConjuntoRegistros& c, int campo) {
    std::vector<std::string> r;
    for (int i = 0; i < c.RecordCount(); ++i) r.push_back(c.Linha(i)[static_cast<size_t>(campo)]);
    return r;
  }
  // Walks First/Next up to Eof, so the set is left at Eof afterwards.
  std::vector<std::string> Navegando(IConjuntoRegistros& c) {
    std::vector<std::string> r;
    for (c.First(); !c.Eof(); c.Next()) r.push_back(c.Valor("CODIGO"));
    return r;
  }
  TPastaTeste pasta;
  // Declared after pasta because its initializer calls pasta.Caminho(), and members are built in
  // declaration order.
  store::TTabela tabela{pasta.Caminho(), "MOTOR", TCodePage::cp1252};
};

struct TCasoOrdem {
  const char* nome;
  const char* tag;
  std::vector<std::string> codigos;
};

class OrdemDoConjunto : public Conjuntos, public ::testing::WithParamInterface<TCasoOrdem> {};

// An empty tag gives file order. "nome" in lower case still picks the NOME tag. Navigation, the
// grid and Last all follow the same order.
TEST_P(OrdemDoConjunto, NavegacaoEGradeSeguemATag) {
  TConjuntoTabela c(tabela);
  c.SetIndexName(GetParam().tag);
  EXPECT_EQ(Navegando(c), GetParam().codigos);
  EXPECT_EQ(Coluna(c, 0), GetParam().codigos) << "the grid's rows in the same order";
  c.Last();
  EXPECT_EQ(c.Valor("CODIGO"), GetParam().codigos.back());
}

INSTANTIATE_TEST_SUITE_P(Tags, OrdemDoConjunto,
                         ::testing::Values(TCasoOrdem{"Arquivo", "", {"000000023", "000000007", "000000041"}},
                                           TCasoOrdem{"Codigo", "CODIGO", {"000000007", "000000023", "000000041"}},
                                           TCasoOrdem{"Nome", "nome", {"000000041", "000000007", "000000023"}}),
                         [](const auto& i) { return std::string(i.param.nome); });

struct TCasoLocate {
  const char* nome;
  const char* campo;
  const char* valor;
  bool prefixo;
  const char* achado;  // code found; "" when none (the set stays where it was)
};

class LocateDoConjunto : public Conjuntos, public ::testing::WithParamInterface<TCasoLocate> {};

// Starts from the last record so that a miss can be seen to leave the position unchanged. Prefix
// search ignores case, even for accented letters ("antô" finds ANTÔNIO). An exact match keeps
// case, so "MARIA SOUZA" misses "maria souza".
TEST_P(LocateDoConjunto, AchaOuFicaOndeEstava) {
  TConjuntoTabela c(tabela);
  c.Last();
  const std::string antes = c.Valor("CODIGO");
  const auto& p = GetParam();
  EXPECT_EQ(c.Locate(p.campo, p.valor, p.prefixo), *p.achado != 0);
  EXPECT_EQ(c.Valor("CODIGO"), *p.achado ? std::string(p.achado) : antes);
  EXPECT_FALSE(c.Eof());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LocateDoConjunto,
    ::testing::Values(TCasoLocate{"PrefixoSemCaixa", "NOME", "MARIA", true, "000000023"},
                      TCasoLocate{"PrefixoComAcentoMinusculo", "NOME", "antô", true, "000000041"},
                      TCasoLocate{"ExatoDiferenciaCaixa", "NOME", "MARIA SOUZA", false, ""},
                      TCasoLocate{"ExatoCodigo", "CODIGO", "000000007", false, "000000007"},
                      TCasoLocate{"PrefixoAusente", "NOME", "ZÉ", true, ""}),
    [](const auto& i) { return std::string(i.param.nome); });

// Two names share the prefix. Without a tag the first in file order wins (code 2); with the NOME
// tag "JOÃO A" comes first (code 1).
TEST_F(Conjuntos, PrefixoAchaOPrimeiroNaOrdemDaTag) {
  teste::CriaTabela(pasta / "DUPLO.DBF", {{"CODIGO", 'C', 9}, {"NOME", 'C', 30}},
                    {{"2", "JOÃO B"}, {"1", "JOÃO A"}});
  {
    store::TTabela t(pasta.Caminho(), "DUPLO", TCodePage::cp1252);
    t.Open(store::TModoAbertura::Exclusivo);
    t.CriaIndice("DUPLO", "NOME", "NOME");
  }
  store::TTabela d(pasta.Caminho(), "DUPLO", TCodePage::cp1252);
  d.Open();
  TConjuntoTabela c(d);
  ASSERT_TRUE(c.Locate("NOME", "joão", true));
  EXPECT_EQ(c.Valor("CODIGO"), "2") << "file order";
  c.SetIndexName("NOME");
  ASSERT_TRUE(c.Locate("NOME", "joão", true));
  EXPECT_EQ(c.Valor("CODIGO"), "1") << "name order";
}

// With this filter only JOSÉ DA SILVA is left. The count, the grid and navigation all see the
// filtered rows, and LimpaFiltro brings back all three.
TEST_F(Conjuntos, FiltroDeixaVisiveisSoAsLinhasQueConferem) {
  TConjuntoTabela c(tabela);
  c.SetFiltro("NOME", {"j"}, {true, true});
  EXPECT_EQ(c.RecordCount(), 1);
  EXPECT_EQ(Coluna(c, 1), (std::vector<std::string>{"JOSÉ DA SILVA"}));
  EXPECT_EQ(Navegando(c), (std::vector<std::string>{"000000007"}));
  c.LimpaFiltro();
  EXPECT_EQ(c.RecordCount(), 3);
}

// A second First on the same record fires no AfterScroll. The set's events run first and then the
// table's own afterPost, which was set before the set existed. An EAbort thrown in BeforePost
// stops the write and leaves the edit open, and Cancel keeps "OUTRO". Once the set is gone, only
// the table's own handler runs.
TEST_F(Conjuntos, EventosRodamPelosDaTabelaEOsAnterioresContinuam) {
  std::vector<std::string> ordem;
  tabela.eventos.afterPost = [&](store::TTabela&) { ordem.push_back("tabela.afterPost"); };
  {
    TConjuntoTabela c(tabela);
    c.Eventos.BeforePost = [&] { ordem.push_back("BeforePost"); };
    c.Eventos.AfterPost = [&] { ordem.push_back("AfterPost"); };
    c.Eventos.AfterScroll = [&] { ordem.push_back("AfterScroll"); };
    c.First();
    ordem.clear();
    c.First();  // same record: no after-scroll
    c.Next();
    c.Edit();
    c.SetValor("NOME", "OUTRO");
    c.Post();
    EXPECT_EQ(ordem, (std::vector<std::string>{"AfterScroll", "BeforePost", "AfterPost", "tabela.afterPost"}));

    // A before-event that aborts stops the step: nothing is written, the edit goes on.
    c.Eventos.BeforePost = [] { throw EAbort(); };
    c.Edit();
    c.SetValor("NOME", "NAO GRAVA");
    EXPECT_THROW(c.Post(), EAbort);
    EXPECT_EQ(c.State(), TEstadoConjunto::dsEdit);
    c.Cancel();
    EXPECT_EQ(c.Valor("NOME"), "OUTRO");
  }
  // The set is gone: the table has its own handler back and no call into the dead set.
  ordem.clear();
  tabela.First();
  tabela.Edit();
  tabela.FieldByName("NOME").SetAsString("DE NOVO");
  tabela.Post();
  EXPECT_EQ(ordem, (std::vector<std::string>{"tabela.afterPost"}));
}

// Rows added or deleted show up in the grid at once, in tag order, so 000000001 comes first.
TEST_F(Conjuntos, IncluirEExcluirAtualizamALinhasDaGrade) {
  TConjuntoTabela c(tabela);
  c.SetIndexName("CODIGO");
  EXPECT_EQ(c.RecordCount(), 3);
  c.Append();
  c.SetValor("CODIGO", "000000001");
  c.SetValor("NOME", "PRIMEIRO");
  c.Post();
  EXPECT_EQ(Coluna(c, 0), (std::vector<std::string>{"000000001", "000000007", "000000023", "000000041"}));
  ASSERT_TRUE(c.Locate("CODIGO", "000000023", false));
  c.Delete();
  EXPECT_EQ(Coluna(c, 0), (std::vector<std::string>{"000000001", "000000007", "000000041"}));
}

// Each pass uses its own code, since the first pass's row stays in the table. Reading the count
// and a row after the Post rebuilds the grid list in the middle of the edit, and the edit mode and
// the unsaved "ABEL" must both survive.
TEST_F(Conjuntos, GradeLidaDuranteUmaEdicaoNaoDesfazAEdicao) {
  for (const char* tag : {"NOME", ""}) {
    TConjuntoTabela c(tabela);
    c.SetIndexName(tag);
    if (!*tag) c.SetFiltro("NOME", {"a"}, {true, true});  // the filtered list walks the table too
    EXPECT_GE(c.RecordCount(), 1);
    // A new row makes the grid's list stale; the grid then asks again in the middle of the edit.
    c.Append();
    c.SetValor("CODIGO", *tag ? "000000050" : "000000051");
    c.SetValor("NOME", "AB");
    c.Post();
    c.Edit();
    c.SetValor("NOME", "ABEL");
    EXPECT_GE(c.RecordCount(), 1) << tag;
    EXPECT_FALSE(c.Linha(0).empty()) << tag;
    EXPECT_EQ(c.State(), TEstadoConjunto::dsEdit) << tag;
    EXPECT_EQ(c.Valor("NOME"), "ABEL") << tag;
    c.Post();
    EXPECT_EQ(c.Valor("NOME"), "ABEL") << tag;
    if (!*tag) c.LimpaFiltro();
  }
}

// A second handle holds the record, so Edit and Delete fail at once with ERegistroEmUso and the
// set stays in browse. Afterwards the table's lock wait reads 5000 again. Once outra cancels, Edit
// succeeds.
TEST_F(Conjuntos, EdicaoDeRegistroPresoFalhaNaHoraEDevolveAEsperaDaTabela) {
  TConjuntoTabela c(tabela);
  c.First();
  // The same table opened again holds the record through another handle of the file.
  store::TTabela outra(pasta.Caminho(), "MOTOR", TCodePage::cp1252);
  outra.Open();
  outra.Edit();
  EXPECT_THROW(c.Edit(), ERegistroEmUso);
  EXPECT_THROW(c.Delete(), ERegistroEmUso);
  EXPECT_EQ(c.State(), TEstadoConjunto::dsBrowse);
  EXPECT_EQ(tabela.EsperaTrava(), 5000) << "the table's own wait is given back";
  outra.Cancel();
  c.Edit();
  EXPECT_EQ(c.State(), TEstadoConjunto::dsEdit);
}

// ---------------------------------------------------------------------------------------------

TEST_F(Conjuntos, ConjuntoClienteSoGravaAoAplicar) {
  // Rows come in file order (maria, José, Antônio) and Marca is the 1-based current row, so
  // Linha(Marca-1) is the current record. The edit, the append and the delete stay in memory: the
  // table is unchanged, Refresh keeps them, and only ApplyUpdates writes them.
  TConjuntoClienteTabela c(tabela, "CODIGO");
  EXPECT_TRUE(c.EhConjuntoCliente());
  EXPECT_FALSE(c.EhTabela());
  EXPECT_EQ(c.RecordCount(), 3);
  EXPECT_EQ(c.Marca(), 1u);
  ASSERT_TRUE(c.Locate("NOME", "josé", true));
  EXPECT_EQ(c.Marca(), 2u);
  c.Edit();
  c.SetValor("NOME", "JOSÉ ALTERADO");
  c.Post();
  c.Append();
  c.SetValor("CODIGO", "000000099");
  c.SetValor("NOME", "NOVO");
  c.Post();
  EXPECT_EQ(c.Valor("CODIGO"), "000000099");
  EXPECT_EQ(c.Linha(static_cast<int>(c.Marca()) - 1)[0], "000000099") << "the mark names the current row";
  EXPECT_EQ(c.RecordCount(), 4);
  ASSERT_TRUE(c.VaiPara(1));
  c.Delete();  // maria souza
  EXPECT_EQ(Coluna(c, 1), (std::vector<std::string>{"JOSÉ ALTERADO", "ANTÔNIO PEREIRA", "NOVO"}));

  // Nothing reached the table yet, and a refresh does not drop the pending changes.
  TConjuntoTabela direto(tabela);
  EXPECT_EQ(Coluna(direto, 1), (std::vector<std::string>{"maria souza", "JOSÉ DA SILVA", "ANTÔNIO PEREIRA"}));
  c.Refresh();
  EXPECT_TRUE(c.Pendente());
  EXPECT_EQ(c.RecordCount(), 3);

  c.ApplyUpdates();
  EXPECT_FALSE(c.Pendente());
  direto.Refresh();
  EXPECT_EQ(Coluna(direto, 1), (std::vector<std::string>{"JOSÉ ALTERADO", "ANTÔNIO PEREIRA", "NOVO"}));
}

// The row was changed through another handle after the set loaded it. ApplyUpdates throws
// ERegistroAlterado and keeps the changes pending, and the table keeps the other user's value.
// CancelUpdates drops them and returns the set to its first row.
TEST_F(Conjuntos, ConjuntoClienteNaoSobrescreveOQueOutroUsuarioMudou) {
  TConjuntoClienteTabela c(tabela, "CODIGO");
  ASSERT_TRUE(c.Locate("CODIGO", "000000041", false));
  c.Edit();
  c.SetValor("NOME", "MEU");
  c.Post();
  // Another user changes the same row meanwhile.
  store::TTabela outra(pasta.Caminho(), "MOTOR", TCodePage::cp1252);
  outra.Open();
  ASSERT_TRUE(outra.Locate("CODIGO", {"000000041"}));
  outra.Edit();
  outra.FieldByName("NOME").SetAsString("DO OUTRO");
  outra.Post();
  EXPECT_THROW(c.ApplyUpdates(), store::ERegistroAlterado);
  EXPECT_TRUE(c.Pendente());
  TConjuntoTabela direto(tabela);
  EXPECT_EQ(Coluna(direto, 1)[2], "DO OUTRO");
  c.CancelUpdates();
  EXPECT_FALSE(c.Pendente());
  EXPECT_EQ(c.Valor("CODIGO"), "000000023");
}

// Three Next calls from row 1 make two moves and two AfterScroll events; at the last row Next
// neither moves nor fires. An aborted Delete keeps all rows. Prior at row 1 stays there and sets
// Bof.
TEST_F(Conjuntos, ConjuntoClienteEventosEAbortoSilencioso) {
  TConjuntoClienteTabela c(tabela, "CODIGO");
  int depoisRolar = 0;
  c.Eventos.AfterScroll = [&] { ++depoisRolar; };
  c.Eventos.BeforeDelete = [] { throw EAbort(); };
  c.Next();
  c.Next();
  c.Next();  // already at the last row: no move, no event
  EXPECT_EQ(depoisRolar, 2);
  EXPECT_EQ(c.Marca(), 3u);
  EXPECT_THROW(c.Delete(), EAbort);
  EXPECT_EQ(c.RecordCount(), 3);
  c.Prior();
  EXPECT_EQ(c.Marca(), 2u);
  c.First();
  c.Prior();
  EXPECT_EQ(c.Marca(), 1u);
  EXPECT_TRUE(c.Bof());
}

}  // namespace
}  // namespace vk::ui
