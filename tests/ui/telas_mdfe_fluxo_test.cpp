// Action 7 run through the real windows: a user records a manifest with two CT-e, a seal and the
// driver, saves it, sends it to the local authorizer from the screen and closes it from the same
// screen; the tables and the DAMDFE are checked afterwards.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <sstream>

#include "ambiente_teste.h"
#include "apoio_ui.h"
#include "app/principal.h"
#include "ui/common/botoes.h"
#include "ui/common/campos_dados.h"
#include "ui/common/dialogos.h"
#include "ui/common/navegador.h"
#include "ui/common/ui_qt.h"
#include "ui/screens/cad_mdfe.h"
#include "ui/screens/retorno_mdfe.h"
#include "ui/screens/telas.h"

namespace vk::ui {
namespace {

// Converts Qt text to std::string through toStdString, which yields UTF-8.
std::string U(const QString& s) { return s.toStdString(); }

// Runs the whole program for action 7 with real Qt windows. Each window shown is passed to the
// test's responder, which plays the user.
class FluxoAcao7 : public ::testing::Test {
 protected:
  // Each test skips unless the local authorizer was built. Two CT-e, 301 and 302, are added. Each
  // also gets a SICTEREG row with a valid key. Its CODIGO_CTE is "000" plus the six-digit code:
  // 301 gives "000000301".
  void SetUp() override {
    if (!vk::teste::AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
    inst_ = std::make_unique<vk::teste::TInstalacao>("acao7");
    inst_->CriarEmpresa();
    const auto w = TCodePage::cp1252;
    for (int n : {301, 302}) {
      const std::string codigo = "000" + std::to_string(n);
      inst_->Acrescentar("SICRTC", {{"CODIGO_CRT", codigo}, {"SERIE_CRT", "1"}, {"REMETENTE", "00001"},
                                    {"DESTINATA", "00001"}, {"CRTC_CAN", "N"}, {"CTE_CONTIG", "N"},
                                    {"PLACA_TRA", "ABC-1234"}, {"COD_TRANS", "000001"}, {"VR_PRESTA", "500.00"},
                                    {"PESO", "40.00"}, {"VALOR", "500.00"}},
                         w);
      inst_->Acrescentar("SICTEREG", {{"CODIGO_CTE", "000" + codigo}, {"SERIE_CTE", "1"},
                                      {"CHAVE", vk::teste::ChaveValida("35", "11222333000181", "57", 1, n)}},
                         w);
    }
  }

  // Output and error streams go into saida_ and erros_. The TRoteiro holding the responder is a
  // local that lives until ExecutarPrograma returns, covering every window of the run.
  int Executar(const std::vector<std::string>& args, std::function<void(QWidget*)> responder) {
    TUiQt porta;
    const app::TTelas telas = TelasQt();
    app::TAmbienteExecucao amb;
    amb.diretorioEXE = inst_->DiretorioEXE();
    amb.drive = inst_->Raiz().string();
    amb.saida = &saida_;
    amb.erros = &erros_;
    amb.ui = &porta;
    amb.telas = &telas;
    teste::TRoteiro roteiro(std::move(responder));
    return app::ExecutarPrograma(args, amb);
  }

  // Message boxes: notes them; answers "Sim" to the questions in `sim`, otherwise the safe button.
  bool ResponderMensagem(QWidget* w, const std::vector<std::string>& sim) {
    if (auto* m = qobject_cast<QMessageBox*>(w)) {
      const std::string texto = U(m->text());
      vistas_.push_back(texto);
      const bool diz = std::find(sim.begin(), sim.end(), texto) != sim.end();
      // Buttons are matched by their vkResultado property. Listed questions get Yes; any other
      // message gets Ok or No. If no button matches, the box is rejected.
      for (QAbstractButton* b : m->buttons()) {
        const int r = b->property("vkResultado").toInt();
        if ((diz && r == mrYes) || (!diz && (r == mrOk || r == mrNo))) {
          b->click();
          return true;
        }
      }
      m->reject();
      return true;
    }
    if (auto* m = qobject_cast<TfrmMensagemVK*>(w)) {
      vistas_.push_back(U(m->lblMsg->text()));
      (m->btnOk->isVisible() ? m->btnOk : m->btnNao)->click();
      return true;
    }
    // False tells the caller the window was not a message, so it can report an unexpected window.
    return false;
  }

  // Only the first test creates the authorizer and writes its host into the ini.
  std::unique_ptr<vk::teste::TAutorizador> autorizador_;
  std::unique_ptr<vk::teste::TInstalacao> inst_;
  std::ostringstream saida_, erros_;
  // vistas_ collects every message text plus a "Prévia" mark per print preview. retornos_ holds
  // the texts of the result screens.
  std::vector<std::string> vistas_, retornos_;
};

TEST_F(FluxoAcao7, RecordSendAndCloseFromTheScreen) {
  autorizador_ = std::make_unique<vk::teste::TAutorizador>();
  inst_->EscreverIni(autorizador_->Host());
  bool telaVista = false;
  // These are the only questions answered Yes. Every other question gets Ok or No.
  const std::vector<std::string> sim = {"Deseja enviar o MDF-e agora?", "Confirma o encerramento do MDF-e 000000001?"};
  const int codigo = Executar({vk::teste::TInstalacao::DiretorioFirmaERP(), "7"}, [&](QWidget* w) {
    if (auto* t = qobject_cast<TfrmCadMDFe*>(w)) {
      telaVista = true;
      t->dbNavigator->Incluir();
      // Each code is a CT-e number from SetUp followed by its series 1.
      for (const char* doc : {"000301-1", "000302-1"}) {
        QTest::keyClick(t->grdDocumentos, Qt::Key_Insert);
        t->rgTipoDocumento[1]->setChecked(true);
        t->edtCodigoDocFiscal->setText(doc);
        t->btnConfirmaDocFIscal->click();
      }
      QTest::keyClick(t, Qt::Key_F5);
      QTest::keyClick(t->grdLacres, Qt::Key_Insert);
      t->edtInsertLacre->setText("123456");
      t->btnConfirmaLacre->click();
      t->cbxUFFim->setCurrentIndex(t->cbxUFFim->findData("MG"));
      // Focusing the field and typing key by key runs the field's keyboard handling, which setText
      // would bypass.
      t->edtCodMotorista->setFocus();
      QTest::keyClicks(t->edtCodMotorista, "000001");
      t->dbNavigator->Gravar();  // "Sim" to the send: the authorizer answers
      // The DAMDFE button shows the program's own preview of the authorized document, as the send did.
      const auto previas = std::count(vistas_.begin(), vistas_.end(), "Prévia");
      t->btnDAMDFE->click();
      EXPECT_EQ(std::count(vistas_.begin(), vistas_.end(), "Prévia"), previas + 1);
      // The closing confirmation is in `sim`, so it is answered Yes. The closing's result then
      // appears in a second result screen.
      t->btnEncerraMDFe->click();
      t->close();
      return;
    }
    // Print previews are recorded as "Prévia" and rejected, so nothing is printed.
    if (qobject_cast<QPrintPreviewDialog*>(w)) {
      vistas_.push_back("Prévia");
      static_cast<QDialog*>(w)->reject();
      return;
    }
    if (auto* r = qobject_cast<TfrmRetornoMDFe*>(w)) {
      retornos_.push_back(U(r->cxmmMensagem->toPlainText()));
      r->btnFechar->click();
      return;
    }
    if (!ResponderMensagem(w, sim)) {
      ADD_FAILURE() << "janela inesperada: " << U(w->windowTitle());
      w->close();
    }
  });

  EXPECT_TRUE(telaVista);
  EXPECT_EQ(codigo, app::csSucesso) << erros_.str();
  ASSERT_EQ(retornos_.size(), 2u) << "the send's and the closing's results, each shown at once";
  EXPECT_NE(retornos_[0].find("Código de retorno: 100"), std::string::npos) << retornos_[0];
  // After the closing, the status must be "E". On failure, the closing's result text is printed.
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000001", "001"}, "STATUS"), "E") << retornos_[1];
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000001", "001"}, "QCTE"), "2");
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000001", "001"}, "COD_MOTOR"), "000001");
  EXPECT_EQ(inst_->ContarLinhas("MDFEDOC"), 2u);
  EXPECT_EQ(inst_->Ler("SIMDFELAC", "NLACRE", {"123456"}, "CODIGO_MD"), "000000001");
  // The authorized key must have 44 characters, and the DAMDFE PDF is expected under that key's
  // name.
  const std::string chave = inst_->Ler("SIMDFEREG", "CODIGO_MD;SERIE_MD", {"000000001", "001"}, "CHAVE");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_TRUE(vk::teste::fs::exists(inst_->PastaPDF() / (chave + ".pdf")));
}

TEST_F(FluxoAcao7, ClosingTheScreenEndsTheRunWell) {
  inst_->EscreverIni("127.0.0.1:1");
  const int codigo = Executar({vk::teste::TInstalacao::DiretorioFirmaERP(), "7"}, [&](QWidget* w) {
    if (auto* t = qobject_cast<TfrmCadMDFe*>(w)) {
      QTest::keyClick(t, Qt::Key_Escape);
      return;
    }
    ADD_FAILURE() << "janela inesperada: " << U(w->windowTitle());
    w->close();
  });
  EXPECT_EQ(codigo, app::csSucesso) << erros_.str();
}

}  // namespace
}  // namespace vk::ui
