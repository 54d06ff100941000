/*
 * Builds and runs the program's modal dialogs: its own Ok or Sim/Não box, the standard box with
 * Portuguese captions, the one-line prompt and the timed message. Each public function creates its
 * dialog with the active window as parent, prepares it, runs exec() and turns the answer into a
 * result code, and a unique_ptr destroys the dialog afterwards. Building (Preparar,
 * CriarMessageDlgBr, CriarMessageTime) is kept apart from showing, so a dialog can be inspected
 * without running it. Buttons report their code either through done(resultado) or, in the standard
 * box, through a "vkResultado" property read back after exec().
 */
#include "ui/common/dialogos.h"

#include <QApplication>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <memory>

#include "ui/common/icones.h"
#include "ui/common/formularios.h"

namespace vk::ui {
namespace {

// Converts using the explicit size, so the text need not end in a null and any bytes after an
// embedded null are kept.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Message texts separate their lines with carriage returns.
QString TextoDialogo(const std::string& s) {
  QString t = Q(s);
  // "\r\n" must be replaced before lone '\r', otherwise each CR-LF pair would become two line
  // breaks.
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return t;
}

// The frameless group box at the bottom keeps the buttons on the right edge.
constexpr int kAlturaGrupo = 46;
// The button size is shared by the layout loop and by the growth rule in Preparar.
constexpr int kLarguraBotao = 75;
constexpr int kAlturaBotao = 39;

}  // namespace

// ---------------------------------------------------------------- TfrmMensagemVK

TfrmMensagemVK::TfrmMensagemVK(QWidget* pai) : QDialog(pai) {
  setWindowTitle(QStringLiteral("Kovra"));
  // Only the title and close hints are kept, so the box has no minimize or maximize buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(350, 86);
  lblMsg = new QLabel(this);
  lblMsg->setObjectName(QStringLiteral("lblMsg"));
  lblMsg->setFont(FontePixels(11, true));
  lblMsg->move(32, 16);
  grpBotoes = new QGroupBox(this);
  grpBotoes->setFlat(true);
  grpBotoes->setStyleSheet(QStringLiteral("QGroupBox { border: 0; }"));
  // All three buttons are created here and Preparar only shows or hides them. Each one closes the
  // box with its own code through done() and is filtered by the dialog for the +/- keys.
  auto criar = [this](const char* nome, const QString& caption, int resultado) {
    auto* b = new QPushButton(caption, grpBotoes);
    b->setObjectName(QString::fromLatin1(nome));
    b->setFixedSize(kLarguraBotao, kAlturaBotao);
    b->installEventFilter(this);
    connect(b, &QPushButton::clicked, this, [this, resultado] { done(resultado); });
    return b;
  };
  btnOk = criar("btnOk", QStringLiteral("Ok"), mrOk);
  btnSim = criar("btnSim", QStringLiteral("Sim"), mrYes);
  btnNao = criar("btnNao", QString::fromUtf8("Não"), mrNo);
  PosicionarBotoes();
}

void TfrmMensagemVK::PosicionarBotoes() {
  // The group box spans the bottom kAlturaGrupo pixels, so this has to run again after every
  // resize.
  grpBotoes->setGeometry(0, height() - kAlturaGrupo, width(), kAlturaGrupo);
  // Docked to the right edge: the visible buttons side by side, the last one flush right.
  int x = width();
  // Buttons are placed from the right edge leftwards and hidden ones are skipped. With Sim and Não
  // showing on a 350-wide box, Não lands at x 275 and Sim at 200, both at y (46 - 39) / 2 = 3.
  for (QPushButton* b : {btnNao, btnSim, btnOk}) {
    if (b->isHidden()) continue;
    x -= kLarguraBotao;
    b->move(x, (kAlturaGrupo - kAlturaBotao) / 2);
  }
}

void TfrmMensagemVK::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  PosicionarBotoes();
}

void TfrmMensagemVK::Preparar(const std::string* titulo, const std::string& texto, int tipo, const int* foco) {
  // Resetting focoBtn keeps a previous call's focus choice from carrying over.
  focoBtn = 0;
  if (titulo) setWindowTitle(Q(*titulo));
  lblMsg->setText(TextoDialogo(texto));
  lblMsg->adjustSize();
  // Grow to fit the text.
  int altura = height(), largura = width();
  // The box only grows, never shrinks. For a label 40 tall, 40 + 39 + 32 = 111 >= 86, so the
  // height becomes 40 + 78 + 32 = 150. For a label 300 wide, 300 + 75 + 12 = 387 >= 350, so the
  // width becomes 387.
  if (lblMsg->height() + kAlturaBotao + 32 >= altura) altura = lblMsg->height() + 2 * kAlturaBotao + 32;
  if (lblMsg->width() + kLarguraBotao + 12 >= largura) largura = lblMsg->width() + kLarguraBotao + 12;
  setFixedSize(largura, altura);
  // Any other tipo leaves the buttons' visibility unchanged, and `foco` is read only for tipo 2.
  if (tipo == 1) {
    btnSim->hide();
    btnNao->hide();
    btnOk->show();
  } else if (tipo == 2) {
    btnSim->show();
    btnNao->show();
    btnOk->hide();
    if (foco) focoBtn = *foco;
  }
  PosicionarBotoes();
  Centralizar(this);
}

void TfrmMensagemVK::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Only focoBtn 2 moves the focus, to Não; other values keep the dialog's default focus. The
  // button is enabled first because a disabled widget cannot take focus.
  if (focoBtn == 2) {
    btnNao->setEnabled(true);
    btnNao->setFocus(Qt::OtherFocusReason);
  }
}

bool TfrmMensagemVK::eventFilter(QObject* alvo, QEvent* e) {
  // On Sim or Não, typing "+" or "-" moves the focus forward or back, and the key is consumed so
  // the button never sees it.
  if (e->type() == QEvent::KeyPress && (alvo == btnSim || alvo == btnNao)) {
    const auto* k = static_cast<QKeyEvent*>(e);
    if (k->text() == QLatin1String("+")) {
      focusNextChild();
      return true;
    }
    if (k->text() == QLatin1String("-")) {
      focusPreviousChild();
      return true;
    }
  }
  return QDialog::eventFilter(alvo, e);
}

namespace {
// Returns true only for mrYes or mrOk. Any other ending, including the title-bar close box, gives
// false.
bool MostrarMensagem(const std::string* titulo, const std::string& texto, int tipo, const int* foco) {
  auto form = std::make_unique<TfrmMensagemVK>(QApplication::activeWindow());
  form->Preparar(titulo, texto, tipo, foco);
  const int r = form->exec();
  return r == mrYes || r == mrOk;
}
}  // namespace

bool TfrmMensagemVK::Mensagem(const std::string& texto, int tipo) { return MostrarMensagem(nullptr, texto, tipo, nullptr); }
bool TfrmMensagemVK::Mensagem(const std::string& titulo, const std::string& texto, int tipo) {
  return MostrarMensagem(&titulo, texto, tipo, nullptr);
}
bool TfrmMensagemVK::Mensagem(const std::string& titulo, const std::string& texto, int tipo, int foco) {
  return MostrarMensagem(&titulo, texto, tipo, &foco);
}

// ---------------------------------------------------------------- MessageDlgBr

QString CaptionResultado(int resultado) {
  // The '&' in a caption marks its keyboard mnemonic; codes not listed here get an empty caption.
  switch (resultado) {
    case mrNone: return QStringLiteral("Nenhum");
    case mrOk: return QStringLiteral("&Ok");
    case mrCancel: return QStringLiteral("&Cancelar");
    case mrAbort: return QStringLiteral("&Abortar");
    case mrRetry: return QStringLiteral("&Repetir");
    case mrIgnore: return QStringLiteral("&Ignorar");
    case mrYes: return QStringLiteral("&Sim");
    case mrNo: return QString::fromUtf8("&Não");
    case mrAll: return QStringLiteral("&Todos");
    case mrNoToAll: return QString::fromUtf8("Não para todos");
    case mrYesToAll: return QStringLiteral("Sim para todos");
    default: return {};
  }
}

QMessageBox* CriarMessageDlgBr(const std::string& titulo, const std::string& msg, TMsgDlgType tipo,
                               TMsgDlgButtons botoes, QWidget* pai) {
  // An empty button set falls back to a single OK, so the box can always be answered.
  if (botoes == 0) botoes = mbOK;
  auto* caixa = new QMessageBox(pai);
  caixa->setWindowTitle(Q(titulo));
  caixa->setText(TextoDialogo(msg));
  const QIcon icone = IconeTipo(tipo);
  if (!icone.isNull()) caixa->setIconPixmap(icone.pixmap(32, 32));
  // In the platform's order; the close button answers mrCancel as the title-bar box does.
  struct TBotao { TMsgDlgBtn bit; int resultado; QMessageBox::ButtonRole papel; };
  // Every button is added with ActionRole, so this table's order is the left-to-right order on
  // screen. mbHelp carries mrNone.
  static const TBotao ordem[] = {
      {mbYes, mrYes, QMessageBox::YesRole},       {mbNo, mrNo, QMessageBox::NoRole},
      {mbOK, mrOk, QMessageBox::AcceptRole},      {mbCancel, mrCancel, QMessageBox::RejectRole},
      {mbAbort, mrAbort, QMessageBox::RejectRole}, {mbRetry, mrRetry, QMessageBox::AcceptRole},
      {mbIgnore, mrIgnore, QMessageBox::AcceptRole}, {mbAll, mrAll, QMessageBox::AcceptRole},
      {mbNoToAll, mrNoToAll, QMessageBox::NoRole}, {mbYesToAll, mrYesToAll, QMessageBox::YesRole},
      {mbHelp, mrNone, QMessageBox::HelpRole},    {mbClose, mrCancel, QMessageBox::RejectRole},
  };
  QPushButton* escape = nullptr;
  QPushButton* primeiro = nullptr;
  for (const auto& b : ordem) {
    if (!(botoes & b.bit)) continue;
    // mbClose answers mrCancel, so CaptionResultado would label it "Cancelar"; it gets its own
    // caption instead.
    QString caption = b.bit == mbClose ? QStringLiteral("&Fechar") : CaptionResultado(b.resultado);
    // ActionRole keeps the platform's order instead of the style's.
    auto* botao = caixa->addButton(caption, QMessageBox::ActionRole);
    botao->setProperty("vkResultado", b.resultado);
    if (b.resultado == mrNoToAll || b.resultado == mrYesToAll) botao->setFixedWidth(100);
    // The default is the first button in table order, unless mbPadraoNao is set and Não is
    // present. For example, mbYes | mbNo | mbPadraoNao makes Não the default.
    if (!primeiro || ((botoes & mbPadraoNao) && b.resultado == mrNo)) primeiro = botao;
    // Escape goes to the first reject- or no-role button, replaced by any later one answering
    // mrCancel. For Sim/Não/Cancelar, Não is taken first and Cancelar then replaces it; mbClose,
    // coming later, would replace Cancelar.
    if (b.papel == QMessageBox::RejectRole || b.papel == QMessageBox::NoRole)
      if (!escape || b.resultado == mrCancel) escape = botao;
  }
  caixa->setDefaultButton(primeiro);
  // With no such button, Escape presses OK only in a box whose sole button is OK; other boxes get
  // no escape button.
  caixa->setEscapeButton(escape ? static_cast<QAbstractButton*>(escape)
                                : (botoes == mbOK ? static_cast<QAbstractButton*>(primeiro) : nullptr));
  caixa->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  return caixa;
}

int MessageDlgBr(const std::string& titulo, const std::string& msg, TMsgDlgType tipo, TMsgDlgButtons botoes) {
  // The active window is restored and raised first, so the box appears over a visible window.
  if (QWidget* ativa = QApplication::activeWindow()) {
    if (ativa->isMinimized()) ativa->showNormal();
    ativa->raise();
  }
  std::unique_ptr<QMessageBox> caixa(CriarMessageDlgBr(titulo, msg, tipo, botoes, QApplication::activeWindow()));
  caixa->raise();
  caixa->exec();
  QAbstractButton* clicado = caixa->clickedButton();
  // When no button was clicked, the answer is mrCancel.
  return clicado ? clicado->property("vkResultado").toInt() : static_cast<int>(mrCancel);
}

// helpCtx is ignored, and the title comes from the dialog type.
int MessageDlgBr(const std::string& msg, TMsgDlgType tipo, TMsgDlgButtons botoes, int) {
  return ui::MessageDlgBr(TituloMsgDlg(tipo), msg, tipo, botoes);
}

bool Confirma(const std::string& texto) {
  // Only Sim counts as confirmation; Não or closing the box gives false.
  return ui::MessageDlgBr(texto, TMsgDlgType::mtConfirmation, mbYes | mbNo, 0) == mrYes;
}

// ---------------------------------------------------------------- InputBoxVK

TfrmInputBoxVK::TfrmInputBoxVK(QWidget* pai) : QDialog(pai) {
  setWindowTitle(QStringLiteral("Entrada de Dados"));
  ConfiguraFormularioRelatorio(this, 360, 126);
  lbl1 = new QLabel(QStringLiteral("Informe o Valor:"), this);
  lbl1->setGeometry(17, 14, 326, 16);
  edtValor = new QLineEdit(this);
  edtValor->setObjectName(QStringLiteral("edtValor"));
  edtValor->setGeometry(17, 34, 326, 24);
  cxButton1 = new QPushButton(QStringLiteral("&Confirmar"), this);
  cxButton1->setIcon(Icone("eConfirma"));
  cxButton1->setGeometry(93, 76, 120, 36);
  cxButton2 = new QPushButton(QStringLiteral("C&ancelar"), this);
  cxButton2->setIcon(Icone("eCancelar"));
  cxButton2->setGeometry(223, 76, 120, 36);
  cxButton1->setDefault(true);
  connect(cxButton1, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(cxButton2, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

void TfrmInputBoxVK::DefinirMascara(const std::string& mascaraTexto) {
  // An empty mask removes the validator, so any text is accepted. A new validator is parented to
  // the edit, which owns it.
  if (mascaraTexto.empty()) {
    edtValor->setValidator(nullptr);
    return;
  }
  edtValor->setValidator(new QRegularExpressionValidator(QRegularExpression(Q(mascaraTexto)), edtValor));
}

void TfrmInputBoxVK::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    // Escape answers mrClose rather than mrCancel; InputBoxVK treats every answer other than mrOk
    // the same way.
    done(mrClose);
    return;
  }
  QDialog::keyPressEvent(e);
}

void TfrmInputBoxVK::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  edtValor->setFocus();
  // Placing the cursor at the end lets typing continue after any preset text.
  edtValor->setCursorPosition(static_cast<int>(edtValor->text().size()));
}

std::string InputBoxVK(const std::string& titulo, const std::string& textoLabel, const std::string& mascaraTexto) {
  auto form = std::make_unique<TfrmInputBoxVK>(QApplication::activeWindow());
  form->lbl1->setText(Q(textoLabel));
  form->setWindowTitle(Q(titulo));
  form->DefinirMascara(mascaraTexto);
  // Cancel, Escape and confirming an empty field all return "", and the caller cannot tell them
  // apart.
  if (form->exec() != mrOk) return {};
  return form->edtValor->text().toStdString();
}

// ---------------------------------------------------------------- MessageTime

TfrmeMessageTime::TfrmeMessageTime(QWidget* pai) : QDialog(pai) {
  setWindowTitle(QString::fromUtf8("Atenção"));
  // No border icons: it cannot be closed from the title bar.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(448, 265);
  Label1 = new QLabel(QString::fromUtf8(
                          "Este registro está sendo alterado por um tempo maior que o recomendado, pois está "
                          "bloqueando o registro para outros usuários na rede. Para evitar erros a alteração "
                          "será cancelada."),
                      this);
  Label1->setFont(FontePixels(16, true));
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label1->setGeometry(50, 16, 347, 100);
  Label2 = new QLabel(QStringLiteral("00 segundos"), this);
  Label2->setGeometry(50, 124, 347, 20);
  Label3 = new QLabel(QStringLiteral("Clique em cancelar para o registro permanecer em edição"), this);
  Label3->setText(QString::fromUtf8("Clique em cancelar para o registro permanecer em edição"));
  Label3->setGeometry(50, 150, 347, 20);
  auto* painel = new QWidget(this);
  // The button panel occupies the bottom 70 pixels of the 265-pixel fixed height.
  painel->setGeometry(0, 265 - 70, 448, 70);
  eBitBtn1 = new QPushButton(painel);
  AplicarKind(eBitBtn1, TKindBotao::eConfirmar);
  eBitBtn1->setGeometry(103, 18, 84, 40);
  eBitBtn2 = new QPushButton(QStringLiteral("   &Cancelar"), painel);
  eBitBtn2->setIcon(Icone("eCancelar"));
  eBitBtn2->setToolTip(QString::fromUtf8("Cancela o registro atual. Abandona as Mudanças"));
  eBitBtn2->setGeometry(250, 18, 96, 40);
  connect(eBitBtn1, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(eBitBtn2, &QPushButton::clicked, this, [this] { done(mrCancel); });
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  tempo = 0;
  // The count starts when the form is built, not when it is shown, so any time spent before exec()
  // counts toward the limit.
  Timer1->start();
  Limite = 60;
  Centralizar(this);
}

void TfrmeMessageTime::Timer1Timer() {
  ++tempo;
  // Both numbers are zero-padded to two digits: tempo 5 with Limite 60 reads "05 (60) segundos".
  Label2->setText(QStringLiteral("%1 (%2) segundos")
                      .arg(tempo, 2, 10, QLatin1Char('0'))
                      .arg(Limite, 2, 10, QLatin1Char('0')));
  // The comparison is strict, so with Limite 60 the form confirms itself on tick 61. The click
  // goes through done(mrOk), exactly like the user pressing Confirmar.
  if (tempo > Limite) eBitBtn1->click();
}

void TfrmeMessageTime::keyPressEvent(QKeyEvent* e) {
  // Without a close box Escape does not close it either: only the buttons and the clock answer.
  if (e->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(e);
}

TfrmeMessageTime* CriarMessageTime(int tempo, const std::string& msg1, const std::string& msg2, bool btnCancelar,
                                   QWidget* pai) {
  auto* form = new TfrmeMessageTime(pai);
  form->Label1->setText(TextoDialogo(msg1));
  form->Label3->setText(TextoDialogo(msg2));
  form->Limite = tempo;
  if (!btnCancelar) {
    form->eBitBtn2->hide();
    // Without Cancelar, Confirmar moves from x 103 toward the middle of the 448-wide panel.
    form->eBitBtn1->move(176, 18);
  }
  return form;
}

int MessageTime(int tempo, const std::string& msg1, const std::string& msg2, bool btnCancelar) {
  std::unique_ptr<TfrmeMessageTime> form(CriarMessageTime(tempo, msg1, msg2, btnCancelar, QApplication::activeWindow()));
  // Every ending other than mrCancel, including the timeout, is reported as mrOk.
  return form->exec() == mrCancel ? mrCancel : mrOk;
}

}  // namespace vk::ui
