/*
 * Puts the user-interface port on Qt windows. Most calls go straight to the free functions of the
 * ui namespace. The password prompt, the return display and the certificate choice open modal
 * dialogs parented to the active window, and showing a document falls back to a message box.
 * CriarAplicacao makes sure one QApplication exists before any of these run.
 */
#include "ui/common/ui_qt.h"

#include <QApplication>
#include <QDesktopServices>
#include <QInputDialog>
#include <QUrl>
#include <memory>

#include "services/certificados_arquivos.h"
#include "ui/common/aguarde.h"
#include "ui/common/dialogos.h"
#include "ui/screens/retorno_mdfe.h"
#include "ui/screens/selecionar_certificado.h"

namespace vk::ui {

void CriarAplicacao(int& argc, char** argv) {
  // An existing application object is reused, so repeated calls, or a caller that already made its
  // own, do nothing.
  if (QCoreApplication::instance()) return;
  // Lives until the process ends, as the program's one application object.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

bool TUiQt::Mensagem(const std::string& titulo, const std::string& texto, int tipo, int foco) {
  return TfrmMensagemVK::Mensagem(titulo, texto, tipo, foco);
}

int TUiQt::MessageDlgBr(const std::string& titulo, const std::string& msg, TMsgDlgType tipo, TMsgDlgButtons botoes) {
  return ui::MessageDlgBr(titulo, msg, tipo, botoes);
}

std::string TUiQt::InputBoxVK(const std::string& titulo, const std::string& textoLabel, const std::string& mascaraTexto) {
  return ui::InputBoxVK(titulo, textoLabel, mascaraTexto);
}

std::string TUiQt::SenhaVK(const std::string& titulo, const std::string& textoLabel) {
  bool ok = false;
  const QString texto = QInputDialog::getText(QApplication::activeWindow(), QString::fromStdString(titulo),
                                              QString::fromStdString(textoLabel), QLineEdit::Password, QString(), &ok);
  // A cancelled dialog gives an empty string, and so does an accepted empty entry; callers cannot
  // tell the two apart.
  return ok ? texto.toStdString() : std::string();
}

void TUiQt::Aguarde(const std::string& mensagem, bool progressoAtivo, bool habilitarCancelamento) {
  ui::Aguarde(mensagem, progressoAtivo, habilitarCancelamento);
}

int TUiQt::MessageTime(int tempo, const std::string& msg1, const std::string& msg2, bool btnCancelar) {
  return ui::MessageTime(tempo, msg1, msg2, btnCancelar);
}

void TUiQt::MostrarRetorno(const TRetornoJanela& retorno) {
  // The dialog is destroyed by unique_ptr when exec() returns, whatever the button.
  auto form = std::make_unique<TfrmRetornoMDFe>(QApplication::activeWindow());
  form->Preencher(retorno);
  form->exec();
}

std::string TUiQt::EscolherCertificado(const std::string& titulo, const std::string& texto,
                                       const std::vector<TCertificadoListado>& certificados, const std::string& atual) {
  std::vector<TArquivoCertificado> arquivos;
  // The certificate files are listed only after PastaLoja has set a folder. Otherwise the dialog
  // gets just the listed certificates.
  if (!FPastaLoja.empty()) arquivos = ListarArquivosCertificados(FPastaLoja);
  auto form = std::make_unique<TfrmSelecionarCertificado>(titulo, texto, certificados, arquivos, atual, Now(),
                                                           QApplication::activeWindow());
  // Cancelling, or accepting with nothing chosen, keeps the current choice.
  if (form->exec() != QDialog::Accepted || form->Escolhido().empty()) return atual;
  return form->Escolhido();
}

void TUiQt::MostrarDocumento(const std::string& caminho, const std::string& descricao) {
  // When no desktop handler opens the file, the user gets its path in an information box instead,
  // labelled "Documento" if no description was given.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(caminho))))
    ui::MessageDlgBr(TituloMsgDlg(TMsgDlgType::mtInformation), (descricao.empty() ? "Documento" : descricao) + ": " + caminho,
                     TMsgDlgType::mtInformation, mbOK);
}

}  // namespace vk::ui
