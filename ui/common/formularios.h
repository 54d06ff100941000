#pragma once
// Form set-up shared by the windows: fixed client size, centred on the desktop, Escape closes.
#include <QAction>
#include <QDialog>
#include <QWidget>

namespace vk::ui {

// ConfiguraFormularioRelatorio: single border with only the system menu, the client size kept,
// centred on the screen.
void ConfiguraFormularioRelatorio(QWidget* form, int largura, int altura);

// Centres a window on the screen it will appear on.
void Centralizar(QWidget* form);

// A font of `pixels` pixels in the program's face (Tahoma where installed).
QFont FontePixels(int pixels, bool negrito = false);

// CriaFormulario: creates a form of class T into `referencia`. Modal: shows it and frees it
// afterwards, whatever happens. Otherwise disables `subMenu` (when given), maximises the form when
// `expandForm`, and shows it; the form then lives on and is the caller's to close.
template <class T>
void CriaFormulario(T*& referencia, QAction* subMenu, bool formModal, bool expandForm, QWidget* pai = nullptr) {
  referencia = new T(pai);
  if (formModal) {
    struct TLibera {
      T*& r;
      ~TLibera() { delete r; r = nullptr; }
    } libera{referencia};
    referencia->exec();
    return;
  }
  referencia->setAttribute(Qt::WA_DeleteOnClose, false);
  if (subMenu) subMenu->setEnabled(false);
  if (expandForm) referencia->showMaximized();
  else referencia->show();
}

}  // namespace vk::ui
