/*
 * Small window helpers: centring a widget in its screen's available area, fixing a report form's
 * size and title-bar buttons, and building pixel-sized fonts in one shared face.
 */
#include "ui/common/formularios.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace vk::ui {

void Centralizar(QWidget* form) {
  // Falls back to the primary screen for a widget not yet on a screen; with no screen at all the
  // widget stays where it is.
  QScreen* tela = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  if (!tela) return;
  const QRect area = tela->availableGeometry();
  form->move(area.center() - QPoint(form->width() / 2, form->height() / 2));
}

void ConfiguraFormularioRelatorio(QWidget* form, int largura, int altura) {
  form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
  form->setFixedSize(largura, altura);
  Centralizar(form);
}

QFont FontePixels(int pixels, bool negrito) {
  // The family is chosen on the first call and reused afterwards.
  static const QString familia = QFontDatabase::families().contains(QStringLiteral("Tahoma"))
                                     ? QStringLiteral("Tahoma")
                                     : QStringLiteral("DejaVu Sans");
  QFont f(familia);
  f.setPixelSize(pixels);
  f.setBold(negrito);
  return f;
}

}  // namespace vk::ui
