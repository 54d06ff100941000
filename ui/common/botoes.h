#pragma once
// Action buttons whose caption, hint, picture, size and spacing follow from a kind, so that every
// screen shows the same "Incluir", "Gravar", "Confirma", "Fechar" buttons.
#include <QIcon>
#include <QPushButton>
#include <QString>

class QShortcut;

namespace vk::ui {

enum TKindPersonalizado {
  eCustom, eIncluir, eAlterar, eCancelar, eGravar, eExcluir, ePrimeiro, eAnterior, eProximo, eUltimo,
  ePesquisar, eAtualizar, eFechar, eVoltar, eConfirmar, eSair, eImprimir, eVisualiza, ePreview,
  eGrafico, ePrintSetup, eCalculadora, eCalcFita, eCD, eNovo
};

enum class TPosicaoGlyph { Esquerda, Acima };

// The picture of a resource name: the program's own resource ":/icones/<nome>.png" when present,
// otherwise a picture of the style that means the same thing.
QIcon IconeDoRecurso(const QString& nomeRecurso);

class TeBitBtn : public QPushButton {
  Q_OBJECT

 public:
  explicit TeBitBtn(QWidget* parent = nullptr);

  TKindPersonalizado KindPersonalizado() const { return kind_; }
  void SetKindPersonalizado(TKindPersonalizado kind);

  // Setting the caption, the hint or the picture by hand makes the button eCustom.
  QString Caption() const { return text(); }
  void SetCaption(const QString& caption);
  QString Hint() const { return toolTip(); }
  void SetHint(const QString& hint);
  QIcon Glyph() const { return icon(); }
  void SetGlyph(const QIcon& glyph);

  QString NomeGlyph() const { return nomeGlyph_; }  // resource name of the picture
  int Spacing() const { return spacing_; }
  TPosicaoGlyph Layout() const { return layout_; }
  void SetLayout(TPosicaoGlyph p);
  int NumGlyphs() const { return numGlyphs_; }
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int m) { modalResult_ = m; }
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool w);
  // Whether the button answers Escape (kind eSair).
  bool Cancel() const { return escape_ != nullptr; }
  // Whether the layout of a screen stores caption, hint and picture (only for eCustom).
  bool GuardaAparencia() const { return kind_ == eCustom; }

  QSize sizeHint() const override;

 protected:
  // TeBitBtn2 uses the "2" pictures, keeps its size and the platform's captions; this class sizes
  // itself by kind.
  virtual bool Versao2() const { return false; }
  void paintEvent(QPaintEvent* e) override;

 private:
  void AplicaKind(TKindPersonalizado kind);
  void DefineEscape(bool sim);

  TKindPersonalizado kind_ = eCustom;
  QString nomeGlyph_;
  int spacing_ = 4;
  TPosicaoGlyph layout_ = TPosicaoGlyph::Esquerda;
  int numGlyphs_ = 1;
  int modalResult_ = 0;
  bool wordWrap_ = false;
  bool aplicando_ = false;
  QShortcut* escape_ = nullptr;
};

class TeBitBtn2 : public TeBitBtn {
  Q_OBJECT

 public:
  explicit TeBitBtn2(QWidget* parent = nullptr);

 protected:
  bool Versao2() const override { return true; }
};

}  // namespace vk::ui
