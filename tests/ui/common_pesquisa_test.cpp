// The general search over real tables through SQL: columns the ERP may lack, joins by fiscal
// code, pages read by key, the key handed back and the names it does not serve.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "common_teste_util.h"
#include "ui/common/pesquisa_geral.h"

namespace vk::ui {
namespace {

using teste::CriaTabela;
using teste::TPastaTeste;
using teste::TPortaRoteiro;

// Every case runs on a folder with the ERP's index files (pages read by tag) and on one without
// them (pages read by SQL over the whole table): both must show the same rows.
class Pesquisa : public ::testing::TestWithParam<bool> {
 protected:
  // The table is opened exclusive to build the tag; the local TTabela is out of scope before SetUp
  // opens the SQL connection.
  static void Indexa(const std::string& pasta, const std::string& tabela, const std::string& tag, const std::string& chave) {
    store::TTabela t(pasta, tabela, store::CodePageDaTabela(tabela));
    t.Open(store::TModoAbertura::Exclusivo);
    t.CriaIndice(tabela, tag, chave);
  }
  // Files are created first, tags are built only in the ComIndices variant, and the connection is
  // opened last, over the finished folder.
  void SetUp() override {
    // Notes of a folder that has no FORNECED and no TIPOMOV table and lacks several columns.
    CriaTabela(pasta / "SINF.DBF",
               {{"CODIGO_NF", 'C', 6}, {"SERIE_NF", 'C', 3}, {"CODCLI_NF", 'C', 5}, {"CODFISCAL", 'C', 4},
                {"NF_CAN", 'C', 1}, {"VRTOTAL_NF", 'N', 14, 2}, {"DATA_NF", 'D', 8}},
               {{"000120", "001", "00001", "5102", "", "100.50", "2026-01-10"},
                {"000121", "001", "00002", "1102", "", "20", "2026-01-11"},
                {"000123", "001", "00002", "6102", "S", "30", "2026-01-12"},
                {"000123", "002", "00001", "5102", "", "40", "2026-01-13"},
                {"000124", "001", "00003", "7102", "", "50", "2026-01-14"}});
    // SINFEREG codes are 9 wide against SINF's 6, yet the electronic-note filter still matches
    // 000120 and 000123. It drops 000123-001 because it is cancelled (NF_CAN S), leaving
    // 000123-002 and 000120.
    CriaTabela(pasta / "SINFEREG.DBF", {{"CODIGO_NF", 'C', 9}, {"SERIE_NF", 'C', 3}},
               {{"000000120", "001"}, {"000000123", "001"}, {"000000123", "002"}});
    CriaTabela(pasta / "CLIENTES.DBF", {{"CODIGO_CLI", 'C', 5}, {"NOME_CLI", 'C', 40}, {"CIDADE_CLI", 'C', 30}, {"ESTADO_CLI", 'C', 2}},
               {{"00001", "TRANSPORTES ÁGUIA", "CAMPINAS", "SP"}, {"00002", "COMÉRCIO BETA", "RECIFE", "PE"}});
    CriaTabela(pasta / "SICRTC.DBF",
               {{"CODIGO_CRT", 'C', 6}, {"SERIE_CRT", 'C', 3}, {"REMETENTE", 'C', 5}, {"DESTINATA", 'C', 5}, {"VALOR", 'N', 14, 2}},
               {{"000123", "001", "00001", "00002", "99.90"}, {"000122", "001", "00002", "00009", "10"}});
    if (GetParam()) {
      Indexa(pasta.Caminho(), "SINF", "CODIGO_NF", "CODIGO_NF+SERIE_NF");
      Indexa(pasta.Caminho(), "SINFEREG", "CODIGO_NF", "CODIGO_NF+SERIE_NF");
      Indexa(pasta.Caminho(), "CLIENTES", "CODIGO_CLI", "CODIGO_CLI");
      Indexa(pasta.Caminho(), "SICRTC", "CODIGO_CRT", "CODIGO_CRT+SERIE_CRT");
    }
    con.SetPasta(pasta.Caminho());
    con.Connect();
  }
  TPastaTeste pasta;
  TPortaRoteiro porta;
  store::TConexaoSql con;
};

// This reads every row the grid holds, not only the rows a filter leaves visible.
std::vector<std::string> Coluna(TGradeConsulta& g, int c) {
  std::vector<std::string> r;
  for (const auto& l : g.TodasAsLinhas()) r.push_back(l[static_cast<size_t>(c)].toStdString());
  return r;
}

TEST_P(Pesquisa, NotasMostramClienteSoParaSaidasEColunasAusentesVazias) {
  TfrmPesquisaGeral f;
  PreparaPesquisaSINF(f, con, "");
  EXPECT_EQ(f.windowTitle(), "Pesquisa de Nota Fiscal Emissão Própria");
  EXPECT_EQ(f.gridPesquisa->Titulos().size(), 14);
  EXPECT_EQ(f.gridPesquisa->Tabela()->columnWidth(7), 300);
  // Newest first by code and series.
  EXPECT_EQ(Coluna(*f.gridPesquisa, 1), (std::vector<std::string>{"000124", "000123", "000123", "000121", "000120"}));
  // In descending code and series order, 000124 (7102, client 00003 absent) and 000121 (1102, a
  // purchase) show no name. 000123-002 and 000120 show client 00001, and 000123-001 shows client
  // 00002.
  EXPECT_EQ(Coluna(*f.gridPesquisa, 7),
            (std::vector<std::string>{"", "TRANSPORTES ÁGUIA", "COMÉRCIO BETA", "", "TRANSPORTES ÁGUIA"}))
      << "7102 is a sale to a client missing from CLIENTES; 1102 is a purchase and there is no FORNECED";
  EXPECT_EQ(Coluna(*f.gridPesquisa, 9)[1], "SP");
  EXPECT_EQ(Coluna(*f.gridPesquisa, 4)[0], "14/01/2026");
  // Columns 3, 5, 11, 12 and 13 come from columns SINF lacks and are shown empty.
  for (int ausente : {3, 5, 11, 12, 13}) EXPECT_EQ(Coluna(*f.gridPesquisa, ausente)[0], "") << ausente;
}

TEST_P(Pesquisa, FiltroDeNotasEletronicasDeixaSoAsRegistradasENaoCanceladas) {
  TfrmPesquisaGeral f;
  PreparaPesquisaSINF(f, con, FiltroNotasEletronicas());
  EXPECT_EQ(Coluna(*f.gridPesquisa, 1), (std::vector<std::string>{"000123", "000120"}));
  EXPECT_EQ(Coluna(*f.gridPesquisa, 2), (std::vector<std::string>{"002", "001"}));
}

// With pages of 2 over 5 rows, opening reads one page. Walking to RecordCount reads the rest,
// three pages in all (2+2+1), with each key once in either order.
TEST_P(Pesquisa, PaginasLidasPelaChaveSemRepetirNemPerderLinhas) {
  for (bool desc : {true, false}) {
    TConjuntoConsultaPaginada cj(con, "SELECT CODIGO_NF, SERIE_NF FROM SINF", {"CODIGO_NF", "SERIE_NF"}, desc, {}, 2);
    EXPECT_EQ(cj.PaginasLidas(), 1) << "opening reads one page";
    EXPECT_EQ(cj.LinhasConhecidas(1), 2);
    EXPECT_FALSE(cj.FimConhecido());
    std::vector<std::string> chaves;
    for (int i = 0; i < cj.RecordCount(); ++i) chaves.push_back(cj.Linha(i)[0] + "-" + cj.Linha(i)[1]);
    std::vector<std::string> esperado{"000120-001", "000121-001", "000123-001", "000123-002", "000124-001"};
    if (desc) std::reverse(esperado.begin(), esperado.end());
    EXPECT_EQ(chaves, esperado);
    EXPECT_EQ(cj.PaginasLidas(), 3);
  }
}

TEST_P(Pesquisa, ConfirmarDevolveCodigoESerieJuntosPorHifen) {
  TfrmPesquisaGeral f;
  PreparaPesquisaSICRTC(f, con, "");
  // Column 5 is the sender's name and column 7 the receiver's; receiver 00009 is not in CLIENTES,
  // so it shows empty.
  EXPECT_EQ(Coluna(*f.gridPesquisa, 5), (std::vector<std::string>{"TRANSPORTES ÁGUIA", "COMÉRCIO BETA"}));
  EXPECT_EQ(Coluna(*f.gridPesquisa, 7), (std::vector<std::string>{"COMÉRCIO BETA", ""}));
  f.show();
  f.gridPesquisa->SetLinhaAtual(0);
  // Return on row 0 confirms, and the key is code and series joined by a hyphen.
  QTest::keyClick(f.gridPesquisa->Tabela(), Qt::Key_Return);
  EXPECT_TRUE(f.Confirma);
  EXPECT_EQ(f.RetornaChavePesquisa(), "000123-001");
}

TEST_P(Pesquisa, TeclasMaisEMenosDoTecladoNumericoMovemALinha) {
  TfrmPesquisaGeral f;
  PreparaPesquisaSINF(f, con, "");
  f.show();
  f.gridPesquisa->SetLinhaAtual(0);
  auto tecla = [&](Qt::Key k, const char* t) {
    // The events carry KeypadModifier, as keys from the numeric keypad do.
    QKeyEvent e(QEvent::KeyPress, k, Qt::KeypadModifier, t);
    QApplication::sendEvent(f.gridPesquisa->Tabela(), &e);
  };
  tecla(Qt::Key_Plus, "+");
  tecla(Qt::Key_Plus, "+");
  tecla(Qt::Key_Minus, "-");
  // Row 0 plus two minus one gives row 1, whose key is 000123-002.
  EXPECT_EQ(f.gridPesquisa->LinhaAtual(), 1);
  f.btn1->click();
  EXPECT_EQ(f.RetornaChavePesquisa(), "000123-002");
}

// Closing by the button, by Escape, or confirming with no key field all hide the window and return
// empty text.
TEST_P(Pesquisa, FecharEscapeOuChaveVaziaDevolvemTextoVazio) {
  enum { Fechar, Escape, SemChave };
  for (int como : {Fechar, Escape, SemChave}) {
    TfrmPesquisaGeral f;
    PreparaPesquisaSICRTC(f, con, "");
    f.show();
    f.gridPesquisa->SetLinhaAtual(0);
    if (como == Fechar) f.eBitBtn21->click();
    if (como == Escape) QTest::keyClick(f.gridPesquisa->Tabela(), Qt::Key_Escape);
    if (como == SemChave) {
      f.campoChavePrimaria = "";
      f.btn1->click();
    }
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.RetornaChavePesquisa(), "") << como;
  }
}

TEST_P(Pesquisa, PesquisaGeralAtendeOsQuatroNomesEAvisaDosOutros) {
  // A served name opens the window: close it as soon as it shows.
  QTimer::singleShot(0, [] {
    if (auto* w = QApplication::activeModalWidget()) w->close();
  });
  // Table names are matched regardless of case, so "sicrtc" is served without any dialog.
  EXPECT_EQ(pesquisaGeral("sicrtc", "", con), "");
  EXPECT_TRUE(porta.dialogos.empty());
  EXPECT_EQ(pesquisaGeral("VENDEDOR", "", con), "");
  ASSERT_EQ(porta.dialogos.size(), 1u);
  EXPECT_EQ(porta.dialogos[0].texto,
            "Metodo evtBtnPesquisa da Unit VKUTIL não suporta pesquisa para esta tabela,\r\nentre em contato com o "
            "desenvolvedor!\rTabela informada : \"VENDEDOR\"");
  // A served table missing from the folder: a warning, no window, no crash.
  EXPECT_EQ(pesquisaGeral("SIMOTOR", "", con), "");
  ASSERT_EQ(porta.dialogos.size(), 2u);
  EXPECT_NE(porta.dialogos[1].texto.find("SIMOTOR"), std::string::npos) << porta.dialogos[1].texto;
}

TEST_P(Pesquisa, MotoristaAbreComModoAvancadoMarcadoETravado) {
  CriaTabela(pasta / "SIMOTOR.DBF", {{"CODIGO_MOT", 'C', 5}, {"NOME_MOT", 'C', 40}}, {{"00007", "JOÃO"}, {"00003", "ANA"}});
  TfrmPesquisaGeral f;
  PreparaPesquisaSIMOTOR(f, con, "");
  // The motorist search forces advanced mode, checked and locked, so the filter works at once;
  // "jo" matches only JOÃO.
  EXPECT_TRUE(f.chkRecursoAvancado->isChecked());
  EXPECT_FALSE(f.chkRecursoAvancado->isEnabled());
  EXPECT_FALSE(f.gridPesquisa->GridMode());
  EXPECT_EQ(Coluna(*f.gridPesquisa, 1), (std::vector<std::string>{"ANA", "JOÃO"}));
  f.gridPesquisa->SetFiltro(1, "jo");
  EXPECT_EQ(f.gridPesquisa->LinhasVisiveis(), 1);
}

TEST_P(Pesquisa, PaginasPeloIndiceFiltramSoAsLinhasLidasEEnchemCadaPagina) {
  // Pages of two rows; the filter leaves out every other note, so a page takes several batches.
  const std::string filtro = "SINF.CODIGO_NF <> '000121' AND SINF.CODIGO_NF <> '000124'";
  auto colunas = std::string("SINF.CODIGO_NF, SINF.SERIE_NF, (SELECT c.NOME_CLI FROM CLIENTES c WHERE c.CODIGO_CLI = SINF.CODCLI_NF) AS NOME");
  for (bool desc : {true, false}) {
    if (!GetParam()) {
      // Without the tag, the index-read constructor throws EDbf.
      EXPECT_THROW(TConjuntoConsultaPaginada(con, {"SINF", "CODIGO_NF", colunas, filtro}, {"CODIGO_NF", "SERIE_NF"}, desc, 2),
                   store::EDbf)
          << "no tag: the searches fall back to SQL";
      continue;
    }
    TConjuntoConsultaPaginada cj(con, {"SINF", "CODIGO_NF", colunas, filtro}, {"CODIGO_NF", "SERIE_NF"}, desc, 2);
    EXPECT_TRUE(cj.PorIndice());
    // The batch that fills the page is kept whole, so a page may hold a few rows more.
    EXPECT_GE(cj.LinhasConhecidas(1), 2) << "the first page is full although the filter drops rows";
    EXPECT_EQ(cj.PaginasLidas(), 1);
    EXPECT_FALSE(cj.FimConhecido());
    std::vector<std::string> linhas;
    for (int i = 0; i < cj.RecordCount(); ++i) linhas.push_back(cj.Linha(i)[0] + "-" + cj.Linha(i)[1] + " " + cj.Linha(i)[2]);
    std::vector<std::string> esperado{"000120-001 TRANSPORTES ÁGUIA", "000123-001 COMÉRCIO BETA", "000123-002 TRANSPORTES ÁGUIA"};
    if (desc) std::reverse(esperado.begin(), esperado.end());
    EXPECT_EQ(linhas, esperado);
    // The end is only known after every row has been walked.
    EXPECT_TRUE(cj.FimConhecido());
    cj.Refresh();
    // Refresh goes back to the first page in the chosen order and, here, rereads all three rows.
    EXPECT_EQ(cj.Valor("CODIGO_NF"), desc ? "000123" : "000120") << "Refresh starts again from the top";
    EXPECT_EQ(cj.RecordCount(), 3);
  }
}

TEST_P(Pesquisa, NotasDeMesmaChaveRepetidaAparecemUmaVezCada) {
  // Two rows sharing code and series (an ERP fault) come out once each, not once per row twice.
  std::filesystem::remove(pasta / "SINF.DBF");
  std::filesystem::remove(pasta / "SINF.CDX");
  CriaTabela(pasta / "SINF.DBF", {{"CODIGO_NF", 'C', 6}, {"SERIE_NF", 'C', 3}, {"CODCLI_NF", 'C', 5}},
             {{"000200", "001", "00001"}, {"000200", "001", "00002"}, {"000199", "001", "00001"}});
  if (GetParam()) Indexa(pasta.Caminho(), "SINF", "CODIGO_NF", "CODIGO_NF+SERIE_NF");
  // A new connection is opened on the rebuilt files, so nothing opened earlier through con is
  // used.
  store::TConexaoSql outra(pasta.Caminho());
  outra.Connect();
  TfrmPesquisaGeral f;
  PreparaPesquisaSINF(f, outra, "");
  EXPECT_EQ(Coluna(*f.gridPesquisa, 1), (std::vector<std::string>{"000200", "000200", "000199"}));
  // The two rows that share 000200-001 keep their own clients, 00001 and 00002, and are not
  // merged.
  EXPECT_EQ(Coluna(*f.gridPesquisa, 6), (std::vector<std::string>{"00001", "00002", "00001"}));
}

// Each case runs twice: with the tags (pages read by index) and without them (pages read by SQL).
INSTANTIATE_TEST_SUITE_P(Pastas, Pesquisa, ::testing::Values(true, false),
                         [](const auto& i) { return std::string(i.param ? "ComIndices" : "SemIndices"); });

}  // namespace
}  // namespace vk::ui
