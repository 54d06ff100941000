/*
 * Makes Enter act like Tab across the whole application. One filter on qApp sees every key press,
 * acts only when the press reaches the focused widget of a listed class, and replays it as a
 * synthetic Tab or Backtab. A field whose typed character fills its maximum length moves on by
 * itself once that character is in. Separately, focusChanged paints the focused edit field's base
 * colour and gives the previous field back the palette it had.
 */
#include "ui/common/mr_enter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>

namespace vk::ui {

bool EhCampoEdicao(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

TMREnter::TMREnter(QObject* pai) : QObject(pai), FClassList(ClassListPadrao()) {
  qApp->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this, &TMREnter::FocoMudou);
}

TMREnter::~TMREnter() {
  // qApp may already be gone during shutdown; a field still coloured gets its palette back either
  // way.
  if (qApp) qApp->removeEventFilter(this);
  Restaurar();
}

QStringList TMREnter::ClassListPadrao() {
  // Single-line, masked, numeric, date and lookup editors and check boxes.
  return {QStringLiteral("QLineEdit"),     QStringLiteral("QSpinBox"),    QStringLiteral("QDoubleSpinBox"),
          QStringLiteral("QDateEdit"),     QStringLiteral("QTimeEdit"),   QStringLiteral("QDateTimeEdit"),
          QStringLiteral("QComboBox"),     QStringLiteral("QCheckBox"),   QStringLiteral("QRadioButton")};
}

QStringList TMREnter::ClassListPrincipal() {
  QStringList lista = ClassListPadrao();
  lista << QStringLiteral("QTabWidget") << QStringLiteral("QTabBar") << QStringLiteral("QGroupBox");
  return lista;
}

void TMREnter::ConfigurarComoPrincipal() {
  FocusColor = Qt::white;
  SetClassList(ClassListPrincipal());
}

bool TMREnter::Listado(const QWidget* w) const {
  // Walks the class and all its ancestors, so a class derived from QLineEdit matches the entry
  // "QLineEdit".
  for (const QMetaObject* m = w ? w->metaObject() : nullptr; m; m = m->superClass())
    if (FClassList.contains(QLatin1String(m->className()), Qt::CaseInsensitive)) return true;
  return false;
}

void TMREnter::Tab(QWidget* w, bool voltar) {
  // The synthetic key carries no text, so when it passes back through eventFilter it falls to the
  // auto-skip test and is let through untouched.
  QKeyEvent tab(QEvent::KeyPress, voltar ? Qt::Key_Backtab : Qt::Key_Tab, voltar ? Qt::ShiftModifier : Qt::NoModifier);
  QCoreApplication::sendEvent(w, &tab);
}

bool TMREnter::eventFilter(QObject* alvo, QEvent* e) {
  if (!Enabled || e->type() != QEvent::KeyPress) return false;
  QWidget* foco = QApplication::focusWidget();
  // The application filter also sees the press as it is delivered to other objects; acting only on
  // the delivery to the focused widget keeps one press from moving twice.
  if (!foco || alvo != foco || !Listado(foco)) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  switch (k->key()) {
    case Qt::Key_Backspace:
      return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Tab(foco, k->modifiers() & Qt::ShiftModifier);
      return true;
    case Qt::Key_Down:
      if (!KeyBoardArrows) return false;
      Tab(foco, false);
      return true;
    case Qt::Key_Up:
      if (!KeyBoardArrows) return false;
      // The form moves back; the key still reaches the control.
      Tab(foco, true);
      return false;
    default:
      break;
  }
  if (!AutoSkip || k->text().isEmpty() || !k->text().at(0).isPrint()) return false;
  auto* edit = qobject_cast<QLineEdit*>(foco);
  // 32767 is QLineEdit's default maximum, treated here as no limit; with a selection the key
  // replaces text instead of extending it.
  if (!edit || edit->maxLength() >= 32767 || edit->hasSelectedText()) return false;
  // Example: with maxLength 5 and the cursor at 4, this character is the fifth, so the skip is
  // scheduled.
  if (edit->maxLength() != edit->cursorPosition() + 1) return false;
  // The keystroke that fills the field is entered first; then the focus moves on.
  QPointer<QLineEdit> campo(edit);
  QMetaObject::invokeMethod(
      this,
      [campo] {
        // Checked again after the key is inserted: the field may be gone, may have lost focus, or
        // may have rejected the character.
        if (campo && campo->hasFocus() && campo->cursorPosition() >= campo->maxLength()) Tab(campo, false);
      },
      Qt::QueuedConnection);
  return false;
}

void TMREnter::Restaurar() {
  if (!FColorido) return;
  if (FTinhaPaleta) FColorido->setPalette(FPaletaOriginal);
  else FColorido->setPalette(QPalette());
  // The WA_SetPalette flag is put back too, so a field that only inherited its palette keeps
  // following its parent's.
  FColorido->setAttribute(Qt::WA_SetPalette, FTinhaPaleta);
  FColorido = nullptr;
}

void TMREnter::Colorir(QWidget* w) {
  FColorido = w;
  FTinhaPaleta = w->testAttribute(Qt::WA_SetPalette);
  FPaletaOriginal = w->palette();
  QPalette p = w->palette();
  p.setColor(QPalette::Base, FocusColor);
  w->setPalette(p);
}

void TMREnter::FocoMudou(QWidget*, QWidget* novo) {
  if (!FocusEnabled) return;
  if (FColorido == novo) return;
  // The field that loses the focus gets its own colour back (read-only silver stays silver).
  Restaurar();
  if (novo && EhCampoEdicao(novo)) Colorir(novo);
}

}  // namespace vk::ui
