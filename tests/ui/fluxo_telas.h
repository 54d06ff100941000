#pragma once
// The program run through its real windows (actions 6 and 7) against the local authorizer, with a
// script that answers each window as a user would.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTextEdit>
#include <sstream>

#include "ambiente_teste.h"
#include "apoio_ui.h"
#include "app/principal.h"
#include "ui/common/dialogos.h"
#include "ui/common/ui_qt.h"
#include "ui/screens/retorno_mdfe.h"
#include "ui/screens/telas.h"

namespace vk::ui::teste {

// The real windows, except that a document to be shown is only noted: the desktop's viewer is no
// part of a test.
class TPortaQtAnotaDocumentos : public IUiPort {
 public:
  bool Mensagem(const std::string& t, const std::string& x, int tipo, int foco) override {
    return qt_.Mensagem(t, x, tipo, foco);
  }
  int MessageDlgBr(const std::string& t, const std::string& m, TMsgDlgType tipo, TMsgDlgButtons b) override {
    return qt_.MessageDlgBr(t, m, tipo, b);
  }
  std::string InputBoxVK(const std::string& t, const std::string& l, const std::string& m) override {
    return qt_.InputBoxVK(t, l, m);
  }
  void Aguarde(const std::string& m, bool p, bool c) override { qt_.Aguarde(m, p, c); }
  int MessageTime(int tempo, const std::string& m1, const std::string& m2, bool c) override {
    return qt_.MessageTime(tempo, m1, m2, c);
  }
  void MostrarRetorno(const TRetornoJanela& r) override { qt_.MostrarRetorno(r); }
  std::string EscolherCertificado(const std::string& t, const std::string& x,
                                  const std::vector<TCertificadoListado>& c, const std::string& a) override {
    return qt_.EscolherCertificado(t, x, c, a);
  }
  void MostrarDocumento(const std::string& caminho, const std::string& descricao) override {
    documentos.push_back({caminho, descricao});
  }
  std::vector<std::pair<std::string, std::string>> documentos;

 private:
  TUiQt qt_;
};

class TFluxoTelas : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vk::teste::AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
    inst_ = std::make_unique<vk::teste::TInstalacao>("fluxotelas");
    inst_->CriarEmpresa();
  }

  int Executar(const std::vector<std::string>& args, std::function<void(QWidget*)> responder) {
    const app::TTelas telas = TelasQt();
    app::TAmbienteExecucao amb;
    amb.diretorioEXE = inst_->DiretorioEXE();
    amb.drive = inst_->Raiz().string();
    amb.saida = &saida_;
    amb.erros = &erros_;
    amb.ui = &porta_;
    amb.telas = &telas;
    TRoteiro roteiro(std::move(responder));
    return app::ExecutarPrograma(args, amb);
  }

  static std::string U(const QString& s) { return s.toStdString(); }

  // The windows every run may open besides the screen: the DAMDFE preview, the return window and
  // the message boxes ("Sim" to the questions in `sim`, otherwise the safe button). False for any
  // other window.
  bool ResponderComum(QWidget* w, const std::vector<std::string>& sim) {
    if (qobject_cast<QPrintPreviewDialog*>(w)) {
      vistas_.push_back("Prévia");
      static_cast<QDialog*>(w)->reject();
      return true;
    }
    if (auto* r = qobject_cast<TfrmRetornoMDFe*>(w)) {
      retornos_.push_back(U(r->cxmmMensagem->toPlainText()));
      r->btnFechar->click();
      return true;
    }
    if (auto* m = qobject_cast<QMessageBox*>(w)) {
      const std::string texto = U(m->text());
      vistas_.push_back(texto);
      const bool diz = std::find(sim.begin(), sim.end(), texto) != sim.end();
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
    return false;
  }

  void Inesperada(QWidget* w) {
    ADD_FAILURE() << "janela inesperada: " << w->metaObject()->className() << " \"" << U(w->windowTitle()) << "\"";
    w->close();
  }

  TPortaQtAnotaDocumentos porta_;
  std::unique_ptr<vk::teste::TAutorizador> autorizador_;
  std::unique_ptr<vk::teste::TInstalacao> inst_;
  std::ostringstream saida_, erros_;
  std::vector<std::string> vistas_, retornos_;
};

}  // namespace vk::ui::teste
