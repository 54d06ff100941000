/*
 * Keeps one wait window in a function-local static pointer. Aguarde with text creates it on first
 * use, disables every other visible, enabled top-level window and remembers them, then updates the
 * label, timer and Cancel button and pumps events so the change paints at once. Aguarde with empty
 * text deletes the window and re-enables only the remembered windows that still exist. While the
 * timer runs, the bar climbs 10 points every three seconds and wraps from 100 to 0. The other
 * helpers keep the event loop turning during waits and HTTP transfers.
 */
#include "ui/common/aguarde.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <vector>

#include "core/texto.h"
#include "ui/common/icones.h"
#include "ui/common/formularios.h"

namespace vk::ui {
namespace {

// Returned by reference so that Aguarde and the destructor can both clear the shared pointer.
TfrmAguarde*& Instancia() {
  static TfrmAguarde* instancia = nullptr;
  return instancia;
}

// The windows that were enabled when the wait window opened.
std::vector<QPointer<QWidget>>& Desabilitadas() {
  // QPointer entries become null if a window is destroyed while the wait window is open, so
  // HabilitarOutras skips them.
  static std::vector<QPointer<QWidget>> lista;
  return lista;
}

void DesabilitarOutras(QWidget* aguarde) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Hidden or already disabled windows are not recorded, so closing the wait window never
    // enables a window that something else disabled.
    if (w == aguarde || !w->isVisible() || !w->isEnabled()) continue;
    w->setEnabled(false);
    Desabilitadas().emplace_back(w);
  }
}

void HabilitarOutras() {
  for (auto& w : Desabilitadas())
    if (w) w->setEnabled(true);
  // Emptied so that the next wait window records its own set of windows.
  Desabilitadas().clear();
}

}  // namespace

TfrmAguarde* frmAguarde() { return Instancia(); }

TfrmAguarde::TfrmAguarde(QWidget* pai) : QWidget(pai, Qt::Tool) {
  setWindowTitle(QStringLiteral("Aguarde"));
  resize(554, 260);
  lblAguarde = new QLabel(QStringLiteral("Aguarde . . . "), this);
  lblAguarde->setFont(FontePixels(33));
  lblAguarde->setAlignment(Qt::AlignCenter);
  lblAguarde->setWordWrap(true);
  lblAguarde->setGeometry(16, 16, 521, 137);
  lblVersao = new QLabel(QString::fromUtf8("Versão.:"), this);
  lblVersao->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblVersao->setGeometry(16, 158, 521, 18);
  progres = new QProgressBar(this);
  progres->setGeometry(16, 180, 521, 26);
  progres->setRange(0, 100);
  progres->setValue(0);
  progres->setTextVisible(true);
  progres->setAlignment(Qt::AlignCenter);
  progres->setFormat(QStringLiteral("AGUARDE . . ."));
  btnCancelar = new QPushButton(this);
  AplicarKind(btnCancelar, TKindBotao::eCancelar);
  btnCancelar->setGeometry(447, 214, 90, 36);
  btnCancelar->hide();
  // The button only raises the flag; nothing in this window stops the work itself.
  connect(btnCancelar, &QPushButton::clicked, this, [this] { CancelaProcesso = true; });
  tmr1 = new QTimer(this);
  tmr1->setInterval(3000);
  connect(tmr1, &QTimer::timeout, this, [this] { tmr1Timer(); });
  // On creation: version, the program's name on the bar, nothing cancelled.
  lblVersao->setText(QString::fromUtf8("Versão: ") + QString::fromStdString(VersaoExe()));
  const QString programa = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
  progres->setFormat(programa + QStringLiteral(" AGUARDE..."));
  CancelaProcesso = false;
  Centralizar(this);
}

TfrmAguarde::~TfrmAguarde() {
  // Clears the shared pointer only when it still points here, so deleting some other instance
  // leaves the open one registered.
  if (Instancia() == this) Instancia() = nullptr;
}

void TfrmAguarde::tmr1Timer() {
  // Stopped while events are processed, so a pending tick cannot run again inside processEvents.
  tmr1->stop();
  repaint();
  QCoreApplication::processEvents();
  // Steps by 10 and wraps: 90 becomes 100, 100 becomes 0.
  progres->setValue(progres->value() >= 100 ? 0 : progres->value() + 10);
  tmr1->start();
}

void TfrmAguarde::closeEvent(QCloseEvent* e) {
  tmr1->stop();
  QWidget::closeEvent(e);
}

void Aguarde(const std::string& mensagem, bool progressoAtivo, bool habilitarCancelamento) {
  TfrmAguarde*& form = Instancia();
  if (mensagem.empty()) {
    if (!form) return;
    TfrmAguarde* fechar = form;
    // Cleared before close and delete, so anything that runs during them already sees no open
    // window.
    form = nullptr;
    fechar->close();
    delete fechar;
    HabilitarOutras();
    return;
  }
  if (!form) {
    form = new TfrmAguarde();
    if (QWidget* ativa = QApplication::activeWindow()) ativa->raise();
    // Windows are disabled only when the window is created; later calls with text just update it.
    DesabilitarOutras(form);
  }
  if (progressoAtivo) {
    // Starting only when idle keeps a running timer's three-second count instead of restarting it
    // on every message.
    if (!form->tmr1->isActive()) form->tmr1->start();
  } else {
    form->tmr1->stop();
  }
  form->lblAguarde->setText(QString::fromStdString(mensagem));
  form->btnCancelar->setVisible(habilitarCancelamento);
  form->show();
  form->raise();
  form->repaint();
  // Pumps events so the new text is on screen before the caller goes back to its blocking work.
  QCoreApplication::processEvents();
}

void Aguarde(const std::string& mensagem, bool progressoAtivo) { Aguarde(mensagem, progressoAtivo, false); }
void Aguarde(const std::string& mensagem) { Aguarde(mensagem, true, false); }

void ProcessarEventos() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void AguardarProcessando(unsigned ms) {
  QElapsedTimer relogio;
  relogio.start();
  // A wait of 0 ms returns at once; for 120 ms the loop sleeps about 50, 50 and 20 ms, processing
  // events between sleeps.
  while (relogio.elapsed() < static_cast<qint64>(ms)) {
    ProcessarEventos();
    const qint64 resta = static_cast<qint64>(ms) - relogio.elapsed();
    if (resta > 0) QThread::msleep(static_cast<unsigned long>(std::min<qint64>(resta, 50)));
  }
}

std::shared_ptr<TTransporteCurl> TransporteProcessando() {
  auto t = std::make_shared<TTransporteCurl>();
  // The transport calls this during a transfer, so the wait window keeps repainting while the
  // request blocks.
  t->Progresso = [] { ProcessarEventos(); };
  return t;
}

}  // namespace vk::ui
