#pragma once
// Enter as field advance for the whole application: Enter (Shift+Enter back) and the arrows move
// between the fields of the listed kinds, a field that fills up moves on by itself, and the focused
// edit field can take a colour of its own.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace vk::ui {

class TMREnter : public QObject {
  Q_OBJECT

 public:
  // Installs itself on the application; destroying it takes it off.
  explicit TMREnter(QObject* pai = nullptr);
  ~TMREnter() override;

  bool Enabled = true;
  bool AutoSkip = true;
  bool KeyBoardArrows = true;
  bool FocusEnabled = true;
  QColor FocusColor = Qt::yellow;

  // Qt class names the keys act on (compared ignoring case, also against the base classes, so the
  // program's own editors derived from them count).
  void SetClassList(const QStringList& lista) { FClassList = lista; }
  const QStringList& ClassList() const { return FClassList; }
  static QStringList ClassListPadrao();
  // What the main form uses: the default list and the page and group controls.
  static QStringList ClassListPrincipal();
  // The settings the main form gives its instance (white focus colour, its list).
  void ConfigurarComoPrincipal();

  bool Listado(const QWidget* w) const;
  QWidget* Colorido() const { return FColorido; }

 protected:
  bool eventFilter(QObject* alvo, QEvent* e) override;

 private:
  void FocoMudou(QWidget* antigo, QWidget* novo);
  void Colorir(QWidget* w);
  void Restaurar();
  static void Tab(QWidget* w, bool voltar);

  QStringList FClassList;
  QPointer<QWidget> FColorido;
  bool FTinhaPaleta = false;
  QPalette FPaletaOriginal;
};

// An edit field: single-line text, spin and date editors.
bool EhCampoEdicao(const QWidget* w);

}  // namespace vk::ui
