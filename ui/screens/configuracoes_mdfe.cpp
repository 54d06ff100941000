/*
 * Builds the MDF-e settings dialog with fixed geometry, fills it from the INI file, and on confirm
 * checks the logo path, writes the INI and reads it back before accepting. The certificate field
 * takes its serial from the injected selector; when moduloEscolhido is set, it supplies the
 * PKCS#11 module that is written alongside. F8 in either field and the ellipsis buttons run the
 * same handlers. An exception while writing is held in FErro and rethrown by Executar after exec
 * returns, so it never crosses Qt's event loop.
 */
#include "ui/screens/configuracoes_mdfe.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>

#include "core/texto.h"
#include "core/ui_port.h"
#include "services/ini.h"
#include "ui/common/icones.h"
#include "ui/common/formularios.h"

namespace vk::ui {

TEditBotao::TEditBotao(QWidget* pai) : QWidget(pai) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  edit = new QLineEdit(this);
  botao = new QToolButton(this);
  botao->setText(QStringLiteral("…"));
  botao->setFocusPolicy(Qt::NoFocus);
  botao->setFixedWidth(24);
  l->addWidget(edit);
  l->addWidget(botao);
  // Focus given to the composite lands in the text field, so setFocus and tab order reach the
  // editor; the button itself never takes focus.
  setFocusProxy(edit);
}

QString EscolherImagemLogo(QWidget* pai) {
  return QFileDialog::getOpenFileName(pai, QStringLiteral("Abrir"), QDir::homePath(),
                                      QStringLiteral("PNG (*.PNG *.png);;JPEG (*.JPG *.jpg);;BMP (*.BMP *.bmp)"));
}

TfrmConfiguracoesMDFe::TfrmConfiguracoesMDFe(std::string arquivoIni, std::function<std::string()> selecionarCertificado,
                                             QWidget* pai)
    : QDialog(pai), escolherArquivo(EscolherImagemLogo), FArquivoIni(std::move(arquivoIni)),
      FSelecionarCertificado(std::move(selecionarCertificado)) {
  setWindowTitle(QString::fromUtf8("Configurações MDF-e"));
  ConfiguraFormularioRelatorio(this, 800, 600);
  gbConfiguracoes = new QGroupBox(QString::fromUtf8("Configurações:"), this);
  gbConfiguracoes->setGeometry(56, 104, 689, 277);
  lblCertificado = new QLabel(QStringLiteral("Certificado Digital (F8):"), gbConfiguracoes);
  lblCertificado->setGeometry(16, 23, 300, 14);
  edtCertificado = new TEditBotao(gbConfiguracoes);
  edtCertificado->edit->setObjectName(QStringLiteral("edtCertificado"));
  edtCertificado->setGeometry(16, 37, 649, 24);
  lbl1 = new QLabel(QStringLiteral("Logo Marca (F8):"), gbConfiguracoes);
  lbl1->setGeometry(16, 84, 300, 14);
  edtLogoMarca = new TEditBotao(gbConfiguracoes);
  edtLogoMarca->edit->setObjectName(QStringLiteral("edtLogoMarca"));
  edtLogoMarca->edit->setText(QStringLiteral("Logo marca da sua empresa"));
  edtLogoMarca->setGeometry(16, 98, 649, 24);
  rdgRadioTipoDAMDFe = new QGroupBox(QStringLiteral("DAMDFe:"), gbConfiguracoes);
  rdgRadioTipoDAMDFe->setGeometry(16, 154, 273, 82);
  rdbRetrato = new QRadioButton(QStringLiteral("Retrato"), rdgRadioTipoDAMDFe);
  rdbRetrato->setGeometry(12, 34, 120, 22);
  rdbPaisagem = new QRadioButton(QStringLiteral("Paisagem"), rdgRadioTipoDAMDFe);
  rdbPaisagem->setGeometry(140, 34, 120, 22);
  // Portrait is the starting choice; LerConfiguracoesINI then checks whichever one the file names.
  rdbRetrato->setChecked(true);

  auto* barra = new QWidget(this);
  barra->setGeometry(0, 600 - 70, 800, 70);
  btnConfirma = new QPushButton(barra);
  btnConfirma->setObjectName(QStringLiteral("btnConfirma"));
  AplicarKind(btnConfirma, TKindBotao::eConfirmar);
  btnConfirma->setGeometry(285, 13, 90, 44);
  btnFechar = new QPushButton(barra);
  btnFechar->setObjectName(QStringLiteral("btnFechar"));
  AplicarKind(btnFechar, TKindBotao::eFechar);
  btnFechar->setGeometry(425, 13, 90, 44);
  // Neither button is auto-default, so Enter typed in a field triggers neither confirming nor
  // closing.
  btnConfirma->setAutoDefault(false);
  btnFechar->setAutoDefault(false);

  connect(btnConfirma, &QPushButton::clicked, this, &TfrmConfiguracoesMDFe::btnConfirmaClick);
  connect(btnFechar, &QPushButton::clicked, this, &QDialog::reject);
  connect(edtCertificado->botao, &QToolButton::clicked, this, &TfrmConfiguracoesMDFe::edtCertificadoPropertiesButtonClick);
  connect(edtLogoMarca->botao, &QToolButton::clicked, this, &TfrmConfiguracoesMDFe::edtLogoMarcaPropertiesButtonClick);
  // The filter receives F8 on both fields and the logo field's loss of focus.
  edtCertificado->edit->installEventFilter(this);
  edtLogoMarca->edit->installEventFilter(this);

  LerConfiguracoesINI();
  edtCertificado->edit->setFocus();
}

void TfrmConfiguracoesMDFe::LerConfiguracoesINI() {
  TIniFile ini(FArquivoIni);
  edtCertificado->edit->setText(QString::fromStdString(ini.ReadString("Certificado", "NumSerie", "")));
  edtLogoMarca->edit->setText(QString::fromStdString(ini.ReadString("MDFE", "LogoMarca", "")));
  // Any stored value other than 1, including a missing key read as 0, selects portrait.
  const int indice = ini.ReadInteger("MDFE", "DAMDFE", 0);
  (indice == 1 ? rdbPaisagem : rdbRetrato)->setChecked(true);
}

void TfrmConfiguracoesMDFe::GravarConfiguracaoINI() {
  TIniFile ini(FArquivoIni);
  ini.WriteString("Certificado", "NumSerie", edtCertificado->edit->text().toStdString());
  // The module is written only after a certificate was chosen in this session with a module
  // callback present, so merely confirming the dialog keeps the module already stored.
  if (FCertificadoEscolhido) ini.WriteString("Certificado", "ModuloPKCS11", FModuloPKCS11);
  ini.WriteString("MDFE", "DAMDFE", std::to_string(IndiceDAMDFe()));
  ini.WriteString("MDFE", "LogoMarca", edtLogoMarca->edit->text().toStdString());
}

bool TfrmConfiguracoesMDFe::ValidaLogoMarca() {
  // The trimmed text is put back in the field, so the saved path carries no surrounding spaces; an
  // empty path passes as "no logo".
  const QString texto = QString::fromStdString(AllTrim(edtLogoMarca->edit->text().toStdString()));
  edtLogoMarca->edit->setText(texto);
  if (texto.isEmpty()) return true;
  if (QFileInfo(texto).isFile()) return true;
  // FValidando keeps the focus change caused by the message box from running this check again
  // through the focus-out filter.
  FValidando = true;
  vk::Mensagem("MDF-e", "Imagem não existe!", 1);
  FValidando = false;
  edtLogoMarca->edit->setFocus();
  return false;
}

void TfrmConfiguracoesMDFe::btnConfirmaClick() {
  if (!ValidaLogoMarca()) return;
  try {
    GravarConfiguracaoINI();
  } catch (...) {
    // Qt's event loop must not be unwound by an exception: it reaches the caller after closing.
    FErro = std::current_exception();
    reject();
    return;
  }
  // Reading back shows exactly what the file now holds before the success message appears.
  LerConfiguracoesINI();
  vk::Mensagem("MDF-e", "Configurações salvas com sucesso!", 1);
  accept();
}

void TfrmConfiguracoesMDFe::edtCertificadoPropertiesButtonClick() {
  if (!FSelecionarCertificado) return;
  try {
    edtCertificado->edit->setText(QString::fromStdString(FSelecionarCertificado()));
    // The module is taken only when the selector returned without throwing; on an exception the
    // field and FCertificadoEscolhido stay as they were and the error is shown.
    if (moduloEscolhido) {
      FModuloPKCS11 = moduloEscolhido();
      FCertificadoEscolhido = true;
    }
  } catch (const std::exception& e) {
    vk::MessageDlgBr(e.what(), TMsgDlgType::mtError, mbOK);
  }
}

void TfrmConfiguracoesMDFe::edtLogoMarcaPropertiesButtonClick() {
  const QString arquivo = escolherArquivo ? escolherArquivo(this) : QString();
  if (!arquivo.isEmpty()) edtLogoMarca->edit->setText(arquivo);
}

bool TfrmConfiguracoesMDFe::eventFilter(QObject* alvo, QEvent* e) {
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F8) {
    if (alvo == edtCertificado->edit) edtCertificadoPropertiesButtonClick();
    else if (alvo == edtLogoMarca->edit) edtLogoMarcaPropertiesButtonClick();
    // F8 is consumed on both fields, so the key does nothing else there.
    return true;
  }
  if (e->type() == QEvent::FocusOut && alvo == edtLogoMarca->edit && !FValidando) {
    // Leaving the field for another one of this screen checks it; the message box, the file dialog
    // and closing the screen do not.
    const auto razao = static_cast<QFocusEvent*>(e)->reason();
    QWidget* novo = QApplication::focusWidget();
    // Focus moving to the close button, to another window or to nothing skips the check, so the
    // screen can be closed with a bad path still typed.
    const bool dentro = novo && novo->window() == this && novo != btnFechar;
    if (dentro && razao != Qt::ActiveWindowFocusReason && razao != Qt::PopupFocusReason) ValidaLogoMarca();
  }
  return QDialog::eventFilter(alvo, e);
}

int TfrmConfiguracoesMDFe::Executar() {
  const int r = exec();
  // exchange clears FErro, so a later Executar does not rethrow an error already reported.
  if (FErro) std::rethrow_exception(std::exchange(FErro, nullptr));
  return r;
}

}  // namespace vk::ui
