// "Percurso:" of the manifest maintenance screen: the proposed chain between the loading and the
// unloading states, confirmed or changed by the user and written to MDFEPERC with the manifest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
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
#include "ui/screens/cad_mdfe_percurso.h"

namespace vk::ui {
namespace {

using vk::teste::TInstalacao;

// Each test gets a fresh company with one CT-e, 000101 series 1, plus the manifest tables. The
// maintenance screen is shown over them.
class TelaPercurso : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<TInstalacao>("cadmdfe_percurso");
    inst_->CriarEmpresa();
    inst_->EscreverIni("127.0.0.1:1");
    inst_->Acrescentar("SICRTC", {{"CODIGO_CRT", "000101"}, {"SERIE_CRT", "1"}, {"REMETENTE", "00001"},
                                  {"DESTINATA", "00001"}, {"CRTC_CAN", "N"}, {"VR_PRESTA", "1000.10"},
                                  {"PESO", "50.00"}, {"VALOR", "1000.10"}},
                       TCodePage::cp1252);
    store::CriaTabela(inst_->PastaFirma().string());
    principal_ = std::make_unique<app::TfrmPrincipal>(app::CalcularVariaveisInicio(
        {TInstalacao::DiretorioFirmaERP(), "7"}, inst_->DiretorioEXE(), inst_->Raiz().string()));
    principal_->FormCreate();
    tela_ = std::make_unique<TfrmCadMDFe>(*principal_);
    // The clock is pinned to one moment, so anything the screen derives from "now" is the same on
    // every run.
    tela_->Agora = [] { return EncodeDateTime(2026, 12, 16, 12, 0, 0); };
    tela_->show();
    QApplication::processEvents();
  }
  // Selects by item data, the state code, not by the shown text. If the state is absent, findData
  // gives -1, and setCurrentIndex(-1) leaves no selection.
  void UF(QComboBox* c, const char* uf) { c->setCurrentIndex(c->findData(QString(uf))); }
  // Clears the field, then types key by key, so the edit receives user input as typing. The test
  // relies on this to tell a route the user typed from one the screen proposed.
  void Digitar(const char* texto) {
    tela_->edtPercurso->clear();
    QTest::keyClicks(tela_->edtPercurso, texto);
  }
  // The stored route of manifest 000000001, one state per element, in the order the store returns
  // it.
  std::vector<std::string> Gravado() { return store::LerPercurso(inst_->PastaFirma().string(), "000000001", "001"); }
  std::string Texto() { return tela_->edtPercurso->text().toStdString(); }

  teste::TPortaRoteiro porta_;
  std::unique_ptr<TInstalacao> inst_;
  std::unique_ptr<app::TfrmPrincipal> principal_;
  std::unique_ptr<TfrmCadMDFe> tela_;
};

// Traces one route from proposal to storage. Loading and unloading both start in the company's
// state, so no route is proposed. Changing either end replaces the proposal. Saving stores what
// the field shows. A route the user typed survives later changes of the ends. A token that is not
// a state blocks the save and names that token.
TEST_F(TelaPercurso, PropostaConfirmadaAlteradaERecusada) {
  tela_->dbNavigator->Incluir();
  EXPECT_EQ(Texto(), "") << "loading and unloading in the company's state: no route";
  UF(tela_->cbxUFIni, "PR");
  UF(tela_->cbxUFFim, "MG");
  EXPECT_EQ(Texto(), "MS") << "PR and MG do not border: the shortest chain";
  UF(tela_->cbxUFIni, "RS");
  EXPECT_EQ(Texto(), "SC PR MS") << "new ends, new proposal";
  UF(tela_->cbxUFIni, "PR");
  // The CT-e and the driver are filled in only so the save can succeed.
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Insert);
  tela_->rgTipoDocumento[1]->setChecked(true);
  tela_->edtCodigoDocFiscal->setText("000101-1");
  tela_->btnConfirmaDocFIscal->click();
  tela_->dbNavigator->DataSource->DataSet->SetValor("COD_MOTOR", "000001");
  // Answers No to the question asked after a successful save.
  porta_.respostasMsgDlg = {mrNo};
  tela_->dbNavigator->Gravar();
  ASSERT_FALSE(tela_->PodeEditar()) << (porta_.dialogos.empty() ? "" : porta_.dialogos.back().texto);
  EXPECT_EQ(Gravado(), (std::vector<std::string>{"MS"})) << "the proposal, confirmed by the save";
  EXPECT_TRUE(tela_->edtPercurso->isReadOnly());

  // Changed by the user: a typed route is kept when the ends change, and replaces the stored one.
  tela_->dbNavigator->Alterar();
  Digitar("sp, mg");
  UF(tela_->cbxUFFim, "BA");
  // The ends leave MG and come back, and the typed route must still be there afterwards.
  UF(tela_->cbxUFFim, "MG");
  EXPECT_EQ(Texto(), "sp, mg");
  porta_.respostasMsgDlg = {mrNo};
  tela_->dbNavigator->Gravar();
  ASSERT_FALSE(tela_->PodeEditar());
  // Lower case and commas are accepted, and each state is stored upper case.
  EXPECT_EQ(Gravado(), (std::vector<std::string>{"SP", "MG"}));

  // Not a state: nothing is written, the edit stays.
  tela_->dbNavigator->Alterar();
  Digitar("SP XX");
  tela_->dbNavigator->Gravar();
  // The refused save leaves the screen editing.
  EXPECT_TRUE(tela_->PodeEditar());
  ASSERT_FALSE(porta_.dialogos.empty());
  EXPECT_NE(porta_.dialogos.back().texto.find("Percurso: 'XX' não é uma UF"), std::string::npos)
      << porta_.dialogos.back().texto;
  EXPECT_EQ(Gravado(), (std::vector<std::string>{"SP", "MG"}));
  tela_->dbNavigator->Cancelar();
  // Cancel shows the stored states again, upper case and joined by spaces.
  EXPECT_EQ(Texto(), "SP MG") << "shown again as stored";
}

}  // namespace
}  // namespace vk::ui
