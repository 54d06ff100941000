// The general search over real tables through SQL: columns the ERP may lack, joins by fiscal
// code, pages read by key, the key handed back and the names it does not serve.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <QKeyEvent>
#include <QTimer>

#include "common_teste_util.h"
#include "ui/common/pesquisa_geral.h"

namespace vk::ui {
namespace {

using teste::CriaTabela;
using teste::TPastaTeste;
using teste::TPortaRoteiro;

class Pesquisa : public ::testing::Test {
 protected:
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
    CriaTabela(pasta / "SINFEREG.DBF", {{"CODIGO_NF", 'C', 9}, {"SERIE_NF", 'C', 3}},
               {{"000000120", "001"}, {"000000123", "001"}, {"000000123", "002"}});
    CriaTabela(pasta / "CLIENTES.DBF", {{"CODIGO_CLI", 'C', 5}, {"NOME_CLI", 'C', 40}, {"CIDADE_CLI", 'C', 30}, {"ESTADO_CLI", 'C', 2}},
               {{"00001", "TRANSPORTES ÁGUIA", "CAMPINAS", "SP"}, {"00002", "COMÉRCIO BETA", "RECIFE", "PE"}});
    CriaTabela(pasta / "SICRTC.DBF",
               {{"CODIGO_CRT", 'C', 6}, {"SERIE_CRT", 'C', 3}, {"REMETENTE", 'C', 5}, {"DESTINATA", 'C', 5}, {"VALOR", 'N', 14, 2}},
               {{"000123", "001", "00001", "00002", "99.90"}, {"000122", "001", "00002", "00009", "10"}});
    con.SetPasta(pasta.Caminho());
    con.Connect();
  }
  TPastaTeste pasta;
  TPortaRoteiro porta;
  store::TConexaoSql con;
};

std::vector<std::string> Coluna(TGradeConsulta& g, int c) {
  std::vector<std::string> r;
  for (const auto& l : g.TodasAsLinhas()) r.push_back(l[static_cast<size_t>(c)].toStdString());
  return r;
}

TEST_F(Pesquisa, NotasMostramClienteSoParaSaidasEColunasAusentesVazias) {
  TfrmPesquisaGeral f;
  PreparaPesquisaSINF(f, con, "");
  EXPECT_EQ(f.windowTitle(), "Pesquisa de Nota Fiscal Emissão Própria");
  EXPECT_EQ(f.gridPesquisa->Titulos().size(), 14);
  EXPECT_EQ(f.gridPesquisa->Tabela()->columnWidth(7), 300);
  // Newest first by code and series.
  EXPECT_EQ(Coluna(*f.gridPesquisa, 1), (std::vector<std::string>{"000124", "000123", "000123", "000121", "000120"}));
  EXPECT_EQ(Coluna(*f.gridPesquisa, 7),
            (std::vector<std::string>{"", "TRANSPORTES ÁGUIA", "COMÉRCIO BETA", "", "TRANSPORTES ÁGUIA"}))
      << "7102 is a sale to a client missing from CLIENTES; 1102 is a purchase and there is no FORNECED";
  EXPECT_EQ(Coluna(*f.gridPesquisa, 9)[1], "SP");
  EXPECT_EQ(Coluna(*f.gridPesquisa, 4)[0], "14/01/2026");
  for (int ausente : {3, 5, 11, 12, 13}) EXPECT_EQ(Coluna(*f.gridPesquisa, ausente)[0], "") << ausente;
}

TEST_F(Pesquisa, FiltroDeNotasEletronicasDeixaSoAsRegistradasENaoCanceladas) {
  TfrmPesquisaGeral f;
  PreparaPesquisaSINF(f, con, FiltroNotasEletronicas());
  EXPECT_EQ(Coluna(*f.gridPesquisa, 1), (std::vector<std::string>{"000123", "000120"}));
  EXPECT_EQ(Coluna(*f.gridPesquisa, 2), (std::vector<std::string>{"002", "001"}));
}

TEST_F(Pesquisa, PaginasLidasPelaChaveSemRepetirNemPerderLinhas) {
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

TEST_F(Pesquisa, ConfirmarDevolveCodigoESerieJuntosPorHifen) {
  TfrmPesquisaGeral f;
  PreparaPesquisaSICRTC(f, con, "");
  EXPECT_EQ(Coluna(*f.gridPesquisa, 5), (std::vector<std::string>{"TRANSPORTES ÁGUIA", "COMÉRCIO BETA"}));
  EXPECT_EQ(Coluna(*f.gridPesquisa, 7), (std::vector<std::string>{"COMÉRCIO BETA", ""}));
  f.show();
  f.gridPesquisa->SetLinhaAtual(0);
  QTest::keyClick(f.gridPesquisa->Tabela(), Qt::Key_Return);
  EXPECT_TRUE(f.Confirma);
  EXPECT_EQ(f.RetornaChavePesquisa(), "000123-001");
}

TEST_F(Pesquisa, TeclasMaisEMenosDoTecladoNumericoMovemALinha) {
  TfrmPesquisaGeral f;
  PreparaPesquisaSINF(f, con, "");
  f.show();
  f.gridPesquisa->SetLinhaAtual(0);
  auto tecla = [&](Qt::Key k, const char* t) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::KeypadModifier, t);
    QApplication::sendEvent(f.gridPesquisa->Tabela(), &e);
  };
  tecla(Qt::Key_Plus, "+");
  tecla(Qt::Key_Plus, "+");
  tecla(Qt::Key_Minus, "-");
  EXPECT_EQ(f.gridPesquisa->LinhaAtual(), 1);
  f.btn1->click();
  EXPECT_EQ(f.RetornaChavePesquisa(), "000123-002");
}

TEST_F(Pesquisa, FecharEscapeOuChaveVaziaDevolvemTextoVazio) {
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

TEST_F(Pesquisa, PesquisaGeralAtendeOsQuatroNomesEAvisaDosOutros) {
  // A served name opens the window: close it as soon as it shows.
  QTimer::singleShot(0, [] {
    if (auto* w = QApplication::activeModalWidget()) w->close();
  });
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

TEST_F(Pesquisa, MotoristaAbreComModoAvancadoMarcadoETravado) {
  CriaTabela(pasta / "SIMOTOR.DBF", {{"CODIGO_MOT", 'C', 5}, {"NOME_MOT", 'C', 40}}, {{"00007", "JOÃO"}, {"00003", "ANA"}});
  TfrmPesquisaGeral f;
  PreparaPesquisaSIMOTOR(f, con, "");
  EXPECT_TRUE(f.chkRecursoAvancado->isChecked());
  EXPECT_FALSE(f.chkRecursoAvancado->isEnabled());
  EXPECT_FALSE(f.gridPesquisa->GridMode());
  EXPECT_EQ(Coluna(*f.gridPesquisa, 1), (std::vector<std::string>{"ANA", "JOÃO"}));
  f.gridPesquisa->SetFiltro(1, "jo");
  EXPECT_EQ(f.gridPesquisa->LinhasVisiveis(), 1);
}

}  // namespace
}  // namespace vk::ui
