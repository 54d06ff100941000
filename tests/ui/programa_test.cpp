// The program run through its real windows on the offscreen platform, each window answered by a
// script: the configuration screen, the empty return window and a manifest sent to the local
// authorizer with the wait window, the DAMDFE preview and the return window.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QTabWidget>
#include <sstream>

#include "ambiente_teste.h"
#include "apoio_ui.h"
#include "app/principal.h"
#include "services/ini.h"
#include "ui/common/aguarde.h"
#include "ui/common/dialogos.h"
#include "ui/common/ui_qt.h"
#include "ui/screens/configuracoes_mdfe.h"
#include "ui/screens/retorno_mdfe.h"
#include "ui/screens/telas.h"

namespace vk::ui {
namespace {

using teste::TRoteiro;

// Converts Qt text to std::string for comparisons and notes.
std::string U(const QString& s) { return s.toStdString(); }

class ProgramaComJanelas : public ::testing::Test {
 protected:
  // Skipped when the authorizer was not built; otherwise each test gets its own installation with
  // one company.
  void SetUp() override {
    if (!vk::teste::AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
    inst_ = std::make_unique<vk::teste::TInstalacao>("janelas");
    inst_->CriarEmpresa();
  }

  // One run of the program with the windowed port; every window it opens goes to `responder`.
  int Executar(const std::vector<std::string>& args, std::function<void(QWidget*)> responder,
               std::function<void()> aCadaTique = {}) {
    // A fresh windowed port per run, so no dialog state carries over between runs.
    TUiQt porta;
    const app::TTelas telas = TelasQt();
    app::TAmbienteExecucao amb;
    amb.diretorioEXE = inst_->DiretorioEXE();
    amb.drive = inst_->Raiz().string();
    amb.saida = &saida_;
    amb.erros = &erros_;
    amb.ui = &porta;
    amb.telas = &telas;
    // The optional second callback is how the send test samples the wait window while the program
    // is busy.
    TRoteiro roteiro(std::move(responder), std::move(aCadaTique));
    return app::ExecutarPrograma(args, amb);
  }

  // Notes a window once, however many times it is seen in a row.
  void Anotar(const std::string& s) {
    // A window seen on many ticks, such as the wait window during a send, is noted only once.
    if (vistas_.empty() || vistas_.back() != s) vistas_.push_back(s);
  }
  // Answers what the program's message boxes ask and notes them.
  bool ResponderMensagem(QWidget* w) {
    if (auto* m = qobject_cast<TfrmMensagemVK*>(w)) {
      Anotar(U(m->windowTitle() + QStringLiteral(": ") + m->lblMsg->text()));
      (m->btnOk->isVisible() ? m->btnOk : m->btnNao)->click();
      return true;
    }
    if (auto* m = qobject_cast<QMessageBox*>(w)) {
      Anotar(U(m->windowTitle() + QStringLiteral(": ") + m->text()));
      // Rejecting a standard box takes its escape answer.
      m->reject();
      return true;
    }
    return false;
  }

  std::unique_ptr<vk::teste::TAutorizador> autorizador_;
  std::unique_ptr<vk::teste::TInstalacao> inst_;
  std::ostringstream saida_, erros_;
  std::vector<std::string> vistas_;
};

TEST_F(ProgramaComJanelas, Acao1ConfigurationScreenSavesTheIni) {
  inst_->EscreverIni("127.0.0.1:1");
  const int codigo = Executar({vk::teste::TInstalacao::DiretorioFirmaERP(), "1"}, [this](QWidget* w) {
    if (auto* tela = qobject_cast<TfrmConfiguracoesMDFe*>(w)) {
      Anotar(U(tela->windowTitle() + QStringLiteral(" [") + tela->edtCertificado->edit->text() + QStringLiteral("]")));
      // The landscape choice is saved as DAMDFE "1" in the ini.
      tela->rdbPaisagem->setChecked(true);
      tela->btnConfirma->click();
      return;
    }
    if (!ResponderMensagem(w)) {
      Anotar("inesperada: " + U(w->windowTitle()));
      w->close();
    }
  });
  EXPECT_EQ(codigo, app::csSucesso) << erros_.str();
  // The screen's title is noted together with the certificate serial it starts with.
  EXPECT_EQ(vistas_, (std::vector<std::string>{"Configurações MDF-e [5A0E0001]", "MDF-e: Configurações salvas com sucesso!"}));
  TIniFile ini(inst_->DiretorioEXE() + "VKMDFe.ini");
  EXPECT_EQ(ini.ReadString("MDFE", "DAMDFE", "?"), "1");
  EXPECT_EQ(ini.ReadString("Certificado", "NumSerie", "?"), "5A0E0001");
  // In windowed mode the program writes nothing to the console stream.
  EXPECT_EQ(saida_.str(), "") << "no console text in windowed mode";
}

TEST_F(ProgramaComJanelas, Acao2ShowsTheEmptyReturnWindow) {
  inst_->EscreverIni("127.0.0.1:1");
  std::string mensagem = "?";
  const int codigo = Executar({vk::teste::TInstalacao::DiretorioFirmaERP(), "2"}, [&](QWidget* w) {
    if (auto* r = qobject_cast<TfrmRetornoMDFe*>(w)) {
      Anotar(U(r->windowTitle()));
      mensagem = U(r->cxmmMensagem->toPlainText());
      r->btnFechar->click();
      return;
    }
    if (!ResponderMensagem(w)) w->close();
  });
  EXPECT_EQ(codigo, app::csSucesso) << erros_.str();
  EXPECT_EQ(vistas_, (std::vector<std::string>{"Manifesto Eletrônico de Documentos Fiscais - MDF-e"}));
  // With nothing sent yet, the return window opens with an empty message.
  EXPECT_EQ(mensagem, "");
}

TEST_F(ProgramaComJanelas, Acao4SendsWithWaitWindowPreviewAndReturnWindow) {
  // Starts the local authorizer and writes its address into the ini.
  autorizador_ = std::make_unique<vk::teste::TAutorizador>();
  inst_->EscreverIni(autorizador_->Host());
  inst_->CriarManifesto("000000123", "001", {"100", "101"}, {"LACRE1"});

  // A window of the ERP's session that must stay disabled while the wait window is up.
  QWidget outra;
  outra.setWindowTitle(QStringLiteral("outra"));
  outra.show();
  int tiquesComEspera = 0;
  // Becomes true if any tick saw the other window enabled while the wait window was up.
  bool outraHabilitadaNaEspera = false;
  std::string mensagem;
  // `retornoWSComoXML` starts true so that the expectation below fails if the return window never
  // opens.
  bool xmlEnviadoComoXML = false, retornoWSComoXML = true;
  int paginasPrevia = 0;
  const int codigo = Executar(
      {vk::teste::TInstalacao::DiretorioFirmaERP(), "4", "123", "1"},
      [&](QWidget* w) {
        if (auto* p = qobject_cast<QPrintPreviewDialog*>(w)) {
          // Page count of the DAMDFE preview, checked to be at least one.
          if (auto* previa = p->findChild<QPrintPreviewWidget*>()) paginasPrevia = previa->pageCount();
          Anotar("Prévia: " + U(p->windowTitle()));
          p->reject();
          return;
        }
        if (auto* r = qobject_cast<TfrmRetornoMDFe*>(w)) {
          Anotar(U(r->windowTitle()));
          mensagem = U(r->cxmmMensagem->toPlainText());
          xmlEnviadoComoXML = r->wbXMLEnviado->ComoXML();
          retornoWSComoXML = r->wbRetornoWS->ComoXML();
          r->btnFechar->click();
          return;
        }
        if (!ResponderMensagem(w)) {
          Anotar("inesperada: " + U(w->windowTitle()));
          w->close();
        }
      },
      [&] {
        TfrmAguarde* a = frmAguarde();
        // Ticks without a visible wait window are ignored, so the count covers only the time it
        // was up.
        if (!a || !a->isVisible()) return;
        Anotar("Aguarde: " + U(a->lblAguarde->text()));
        ++tiquesComEspera;
        outraHabilitadaNaEspera = outraHabilitadaNaEspera || outra.isEnabled();
      });

  EXPECT_EQ(codigo, app::csSucesso) << erros_.str();
  // The expected order is the wait window during the send, then the DAMDFE preview, then the
  // return window.
  EXPECT_EQ(vistas_, (std::vector<std::string>{"Aguarde: Enviando MDF-e", "Prévia: DAMDFe",
                                               "Manifesto Eletrônico de Documentos Fiscais - MDF-e"}));
  EXPECT_GT(tiquesComEspera, 0) << "the wait window was alive while the manifest was sent";
  EXPECT_FALSE(outraHabilitadaNaEspera);
  EXPECT_TRUE(outra.isEnabled()) << "enabled again when the wait window closed";
  EXPECT_GE(paginasPrevia, 1);
  EXPECT_NE(mensagem.find(" Código de retorno: 100"), std::string::npos) << mensagem;
  EXPECT_NE(mensagem.find(" Protocolo: "), std::string::npos) << mensagem;
  EXPECT_TRUE(xmlEnviadoComoXML) << "the signed manifest is shown as XML";
  EXPECT_FALSE(retornoWSComoXML) << "the answer file holds text lines";
  EXPECT_EQ(saida_.str(), "");

  // The manifest row is marked "A" with return code 100, and one register row holds the
  // 44-character key that names the saved XML and PDF.
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000123", "001"}, "STATUS"), "A");
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000123", "001"}, "CD_RET_MD"), "100");
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 1u);
  const std::string chave = inst_->Ler("SIMDFEREG", "CODIGO_MD;SERIE_MD", {"000000123", "001"}, "CHAVE");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_TRUE(vk::teste::fs::exists(inst_->PastaXML() / (chave + "-mdfe.xml")));
  EXPECT_TRUE(vk::teste::fs::exists(inst_->PastaPDF() / (chave + ".pdf")));
}

}  // namespace
}  // namespace vk::ui
