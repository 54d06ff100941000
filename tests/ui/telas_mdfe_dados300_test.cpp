// The "Dados 3.00" page of the manifest maintenance screen: present only at layout 3.00, showing the
// shown manifest's rows of the program's own tables and writing them with the manifest's save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <functional>
#include <memory>

#include "ambiente_teste.h"
#include "app/inicio.h"
#include "app/principal.h"
#include "common_teste_util.h"
#include "core/datetime.h"
#include "store/tabelas_mdfe.h"
#include "ui/common/campos_dados.h"
#include "ui/common/navegador.h"
#include "ui/screens/cad_mdfe.h"
#include "ui/screens/cad_mdfe_dados300.h"

namespace vk::ui {
namespace {

using vk::teste::TInstalacao;

// Fixture for the "Dados 3.00" page. Each test builds its own installation holding one CT-e, then
// opens the main form and the manifest screen on it. porta_ supplies scripted dialog answers and
// records the dialogs shown.
class TelaDados300 : public ::testing::Test {
 protected:
  // Must run before Abrir. The installation name includes the version, so calling it twice in one
  // test gives two separate installations. The MDFE Versao key in the ini is what the screen reads
  // to pick its layout. CT-e 000101 series 1 is written in cp1252, and CriaTabela creates the
  // program's tables in the firm folder.
  void Preparar(const std::string& versao) {
    inst_ = std::make_unique<TInstalacao>("cadmdfe300_" + versao);
    inst_->CriarEmpresa();
    inst_->EscreverIni("127.0.0.1:1", "5A0E0001", "[MDFE]\r\nVersao=" + versao + "\r\n");
    inst_->Acrescentar("SICRTC", {{"CODIGO_CRT", "000101"}, {"SERIE_CRT", "1"}, {"REMETENTE", "00001"},
                                  {"DESTINATA", "00001"}, {"CRTC_CAN", "N"}, {"VR_PRESTA", "1000.10"},
                                  {"PESO", "50.00"}, {"VALOR", "1000.10"}},
                       TCodePage::cp1252);
    store::CriaTabela(inst_->PastaFirma().string());
  }
  // The main form is created with the firm directory and action "7" and has FormCreate run before
  // the screen is built on it. The screen keeps a reference to that main form.
  void Abrir() {
    principal_ = std::make_unique<app::TfrmPrincipal>(app::CalcularVariaveisInicio(
        {TInstalacao::DiretorioFirmaERP(), "7"}, inst_->DiretorioEXE(), inst_->Raiz().string()));
    principal_->FormCreate();
    tela_ = std::make_unique<TfrmCadMDFe>(*principal_);
    // The screen's clock is fixed at 16/12/2026 12:00, so dates derived from "now" are the same on
    // every run.
    tela_->Agora = [] { return EncodeDateTime(2026, 12, 16, 12, 0, 0); };
    tela_->show();
    QApplication::processEvents();
  }
  // Starts an insert and adds one document. The Insert key on the grid opens the entry, the second
  // radio picks the CT-e kind, and "000101-1" is the code and series added in Preparar. UF_FIM and
  // COD_MOTOR are set straight on the dataset instead of through their widgets.
  void NovoComUmCTe() {
    tela_->dbNavigator->Incluir();
    QTest::keyClick(tela_->grdDocumentos, Qt::Key_Insert);
    tela_->rgTipoDocumento[1]->setChecked(true);
    tela_->edtCodigoDocFiscal->setText("000101-1");
    tela_->btnConfirmaDocFIscal->click();
    tela_->dbNavigator->DataSource->DataSet->SetValor("UF_FIM", "MG");
    tela_->dbNavigator->DataSource->DataSet->SetValor("COD_MOTOR", "000001");
  }
  // Reads one column from the row keyed by CODIGO_MD and SERIE. The defaults 000000001 and 001 are
  // the keys of the first manifest saved in a fresh installation.
  std::string Ler(const std::string& tabela, const std::string& coluna, const std::string& numero = "000000001") {
    return inst_->Ler(tabela, "CODIGO_MD;SERIE", {numero, "001"}, coluna);
  }
  // Fills only column 1 (due date) and column 2 (value) of the row the button adds, leaving column
  // 0 (number) as the button set it. ComParcela below also writes column 0.
  void Parcela(const char* vencimento, const char* valor) {
    auto* g = tela_->tabDados300->grdParcelas;
    tela_->tabDados300->btnIncluirParcela->click();
    g->setItem(g->rowCount() - 1, 1, new QTableWidgetItem(vencimento));
    g->setItem(g->rowCount() - 1, 2, new QTableWidgetItem(valor));
  }
  void Contratante(const char* nome, const char* doc) {
    auto* g = tela_->tabDados300->grdContratantes;
    tela_->tabDados300->btnIncluirContratante->click();
    g->setItem(g->rowCount() - 1, 0, new QTableWidgetItem(nome));
    g->setItem(g->rowCount() - 1, 1, new QTableWidgetItem(doc));
  }

  teste::TPortaRoteiro porta_;
  std::unique_ptr<TInstalacao> inst_;
  std::unique_ptr<app::TfrmPrincipal> principal_;
  std::unique_ptr<TfrmCadMDFe> tela_;
};

TEST_F(TelaDados300, PaginaSoNoLeiaute300) {
  Preparar("1.00");
  Abrir();
  EXPECT_EQ(tela_->tabDados300, nullptr);
  EXPECT_EQ(tela_->pcInformacoes->count(), 2);
  // The screen is destroyed before the main form because it was built from a reference to it.
  tela_.reset();
  principal_.reset();

  // This replaces inst_ with a second installation, "cadmdfe300_3.00", so nothing from the 1.00
  // run carries over.
  Preparar("3.00");
  Abrir();
  ASSERT_NE(tela_->tabDados300, nullptr);
  ASSERT_EQ(tela_->pcInformacoes->count(), 3);
  EXPECT_EQ(tela_->pcInformacoes->tabText(2).toStdString(), "Dados 3.00 - F6");
  QTest::keyClick(tela_.get(), Qt::Key_F6);
  EXPECT_EQ(tela_->pcInformacoes->currentWidget(), tela_->tabDados300);
  EXPECT_FALSE(tela_->tabDados300->edtXProd->isEnabled()) << "read-only until the manifest is edited";
  tela_->dbNavigator->Incluir();
  EXPECT_TRUE(tela_->tabDados300->edtXProd->isEnabled());
  // Cancelling drops the empty insert, so the test writes nothing.
  tela_->dbNavigator->Cancelar();
}

TEST_F(TelaDados300, GravaComOManifestoEAlteraLinhaALinha) {
  Preparar("3.00");
  Abrir();
  NovoComUmCTe();
  auto* p = tela_->tabDados300;
  p->cbxTpCarga->setCurrentIndex(5);  // 05 - Carga geral
  p->edtXProd->setText(QStringLiteral("Móveis de escritório"));
  p->edtNCM->setText("94036000");
  p->edtCEPCarrega->setText("01310-100");
  p->edtCEPDescarrega->setText("30130-000");
  // One party has a CNPJ and the other a CPF, both typed with punctuation. They are stored as
  // digits only, as the lookup of "12345678909" below shows.
  Contratante("CONTRATANTE SA", "11.222.333/0001-81");
  Contratante("OUTRO CONTRATANTE", "123.456.789-09");
  p->edtPagDoc->setText("11222333000181");
  // Both "1.500,00" and "1500,00" must read as 1500: V_CONTRATO is expected as "1500.00", with a
  // dot and two decimals.
  p->edtVContrato->setText("1.500,00");
  p->edtVComp->setText("1500,00");
  p->edtPIX->setText("pagamentos@empresa.com.br");
  p->cbxIndPag->setCurrentIndex(1);  // a prazo, in two instalments
  Parcela("10/01/2027", "750,00");
  // The second instalment uses a dot decimal and still stores "750.00". Its number, left unset
  // here, is expected as N_PARCELA "2".
  Parcela("10/02/2027", "750.00");
  p->cbxRespSeg->setCurrentIndex(1);
  p->edtSeguradora->setText("SEGURADORA X");
  p->edtApolice->setText("AP-1");
  p->edtAverbacoes->setText("AV-1; AV-2");
  // A single "No" is queued for the question the save asks.
  porta_.respostasMsgDlg = {mrNo};
  tela_->dbNavigator->Gravar();
  // PodeEditar false means the save left edit mode. On failure, the last dialog text is printed to
  // show why.
  ASSERT_FALSE(tela_->PodeEditar()) << (porta_.dialogos.empty() ? "" : porta_.dialogos.back().texto);

  EXPECT_EQ(Ler("MDFE300", "TP_CARGA"), "05");
  EXPECT_EQ(Ler("MDFE300", "XPROD"), "Móveis de escritório");
  // The CEP is stored without its hyphen: "01310-100" becomes "01310100".
  EXPECT_EQ(Ler("MDFE300", "CEP_CAR"), "01310100");
  EXPECT_EQ(inst_->ContarLinhas("MDFECONT"), 2u);
  EXPECT_EQ(inst_->Ler("MDFECONT", "CNPJCPF", {"12345678909"}, "XNOME"), "OUTRO CONTRATANTE");
  EXPECT_EQ(Ler("MDFEPAG", "V_CONTRATO"), "1500.00");
  EXPECT_EQ(Ler("MDFEPAGC", "TP_COMP"), "04");
  EXPECT_EQ(Ler("MDFEPAG", "IND_PAG"), "1");
  EXPECT_EQ(inst_->ContarLinhas("MDFEPAGP"), 2u);
  EXPECT_EQ(inst_->Ler("MDFEPAGP", "N_PARCELA", {"2"}, "D_VENC"), "10/02/2027");
  EXPECT_EQ(inst_->Ler("MDFEPAGP", "N_PARCELA", {"2"}, "V_PARCELA"), "750.00");
  EXPECT_EQ(Ler("MDFESEG", "N_APOL"), "AP-1");
  // "AV-1; AV-2" is split at the semicolon into two MDFEAVER rows.
  EXPECT_EQ(inst_->ContarLinhas("MDFEAVER"), 2u);

  // A contingency mark another part of the program keeps in the same row is left alone.
  {
    // MDFE300 is opened directly in cp850, outside the screen, to set CONTING on the manifest's
    // row.
    store::TTabela t(inst_->PastaFirma().string(), "MDFE300", TCodePage::cp850);
    t.Open();
    ASSERT_TRUE(t.Locate("CODIGO_MD;SERIE", {"000000001", "001"}));
    t.Edit();
    t.FieldByName("CONTING").SetAsString("S");
    t.Post();
  }
  // The next edit: one contracting party and one averbação less, no payment.
  tela_->dbNavigator->Alterar();
  // Row 0 is "CONTRATANTE SA", so only "OUTRO CONTRATANTE" remains.
  p->grdContratantes->setCurrentCell(0, 0);
  p->btnExcluirContratante->click();
  p->edtAverbacoes->setText("AV-2");
  for (QLineEdit* e : {p->edtPagDoc, p->edtVContrato, p->edtVComp, p->edtPIX}) e->clear();
  // Emptying the instalment grid together with the payment fields above leaves no payment to
  // store.
  p->grdParcelas->setRowCount(0);
  p->edtXProd->setText(QStringLiteral("Açúcar cristal"));
  porta_.respostasMsgDlg = {mrNo};
  tela_->dbNavigator->Gravar();
  ASSERT_FALSE(tela_->PodeEditar());
  EXPECT_EQ(Ler("MDFE300", "XPROD"), "Açúcar cristal");
  EXPECT_EQ(Ler("MDFE300", "CONTING"), "S");
  // MDFE300 still has exactly one row, and it still has CONTING "S". The save updates the existing
  // row instead of deleting and re-adding it.
  EXPECT_EQ(inst_->ContarLinhas("MDFE300"), 1u);
  ASSERT_EQ(inst_->ContarLinhas("MDFECONT"), 1u);
  EXPECT_EQ(Ler("MDFECONT", "XNOME"), "OUTRO CONTRATANTE") << "the remaining party took the first row";
  EXPECT_EQ(Ler("MDFEPAG", "PAG"), "");
  EXPECT_EQ(inst_->ContarLinhas("MDFEPAGP"), 0u);
  EXPECT_EQ(Ler("MDFEAVER", "N_AVER"), "AV-2");

  // Shown again as stored after moving away and back.
  tela_->dbNavigator->Primeiro();
  QApplication::processEvents();
  EXPECT_EQ(p->edtXProd->text().toStdString(), "Açúcar cristal");
  EXPECT_EQ(p->grdContratantes->rowCount(), 1);
  EXPECT_EQ(p->edtAverbacoes->text().toStdString(), "AV-2");
  // The combo's text starts with the stored code, so its first two characters identify the load
  // type.
  EXPECT_EQ(p->cbxTpCarga->currentText().left(2).toStdString(), "05");
}

// One rejected input: nome becomes the test-name suffix, preencher writes the bad value into the
// page, and mensagem is the exact line expected in the refusal.
struct TCasoIlegivel {
  const char* nome;
  std::function<void(TPaginaDados300&)> preencher;
  const char* mensagem;
};

class ValorIlegivel : public TelaDados300, public ::testing::WithParamInterface<TCasoIlegivel> {};

// Each case must stop the save with a dialog and leave edit mode on. None of the five tables,
// including the SIMDFE header, may get a row, so validation has to happen before any write.
TEST_P(ValorIlegivel, RecusaOGravarSemEscreverNada) {
  Preparar("3.00");
  Abrir();
  NovoComUmCTe();
  // The load type and product are filled validly, so the case's value is the only one wrong.
  tela_->tabDados300->cbxTpCarga->setCurrentIndex(5);
  tela_->tabDados300->edtXProd->setText("CARGA");
  GetParam().preencher(*tela_->tabDados300);
  tela_->dbNavigator->Gravar();
  EXPECT_TRUE(tela_->PodeEditar()) << "the edit stays on screen";
  ASSERT_FALSE(porta_.dialogos.empty());
  // The refusal starts with "Corrija os Dados 3.00 (F6):" and then a "\r- " line per problem. With
  // one bad value, that is exactly one line.
  EXPECT_EQ(porta_.dialogos.back().texto, std::string("Corrija os Dados 3.00 (F6):\r- ") + GetParam().mensagem);
  for (const char* t : {"SIMDFE", "MDFEDOC", "MDFE300", "MDFEPAG", "MDFEPAGP"})
    EXPECT_EQ(inst_->ContarLinhas(t), 0u) << t;
  tela_->dbNavigator->Cancelar();
}

// Adds an instalment with all three columns set, including the number, so the number itself can be
// the bad value.
void ComParcela(TPaginaDados300& p, const char* numero, const char* vencimento, const char* valor) {
  p.btnIncluirParcela->click();
  const int n = p.grdParcelas->rowCount() - 1;
  p.grdParcelas->setItem(n, 0, new QTableWidgetItem(numero));
  p.grdParcelas->setItem(n, 1, new QTableWidgetItem(vencimento));
  p.grdParcelas->setItem(n, 2, new QTableWidgetItem(valor));
}

// Five cases, named after nome, so each appears as
// Casos/ValorIlegivel.RecusaOGravarSemEscreverNada/<nome>. In each message, "Parcela 1" is the
// first grid row.
INSTANTIATE_TEST_SUITE_P(
    Casos, ValorIlegivel,
    ::testing::Values(
        TCasoIlegivel{"ncm", [](TPaginaDados300& p) { p.edtNCM->setText("12345"); },
                      "NCM inválido: '12345' (2 ou 8 dígitos)."},
        TCasoIlegivel{"valor_contrato", [](TPaginaDados300& p) { p.edtVContrato->setText("mil"); },
                      "Valor do contrato inválido: 'mil'."},
        TCasoIlegivel{"vencimento", [](TPaginaDados300& p) { ComParcela(p, "1", "31-01-2027", "10"); },
                      "Parcela 1: vencimento inválido: '31-01-2027' (dd/mm/aaaa)."},
        TCasoIlegivel{"numero_parcela", [](TPaginaDados300& p) { ComParcela(p, "0", "31/01/2027", "10"); },
                      "Parcela 1: número inválido: '0' (1 a 999)."},
        TCasoIlegivel{"valor_parcela", [](TPaginaDados300& p) { ComParcela(p, "1", "31/01/2027", "0"); },
                      "Parcela 1: valor inválido: '0'."}),
    [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace vk::ui
