/*
 * Standard buttons are driven by a table with one row per kind, holding the resource name,
 * caption, hint, spacing and a fallback style icon. SetKindPersonalizado applies a row. TeBitBtn
 * then resizes and lays itself out per kind, while TeBitBtn2, selected through Versao2, takes the
 * "2" picture and keeps its own size. Setting the caption, hint or picture by hand turns the kind
 * back into eCustom, except while a kind is being applied, which aplicando_ marks. Painting is
 * custom: the style draws only the bevel, and the icon and text are centred either side by side or
 * stacked.
 */
#include "ui/common/botoes.h"

#include <QApplication>
#include <QFile>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <optional>

namespace vk::ui {

namespace {

// One row of kKinds. An unset optional means that applying the kind leaves that property as it is.
struct TLinhaKind {
  TKindPersonalizado kind;
  const char* recurso;  // without the "2" of TeBitBtn2
  std::optional<const char*> caption;
  std::optional<const char*> hint;
  std::optional<int> spacing;
  QStyle::StandardPixmap padrao;  // the style's picture when the program has none of its own
};

// Linha indexes this array by enum value, so the rows must follow the enum order; the
// static_assert in the constructor checks only the count.
const TLinhaKind kKinds[] = {
    {eCustom, "", {}, {}, {}, QStyle::SP_CustomBase},
    {eIncluir, "eIncluir", "&Incluir", "Inclui o registro atual.", -5, QStyle::SP_FileDialogNewFolder},
    {eAlterar, "eAlterar", "&Alterar", "Altera o registro atual.", -6, QStyle::SP_FileDialogDetailedView},
    {eCancelar, "eCancelar", "Ca&ncelar", "Cancela o registro atual. Abandona as Mudanças", -6, QStyle::SP_DialogCancelButton},
    {eGravar, "eGravar", "&Gravar", "Grava o registro atual.", -6, QStyle::SP_DialogSaveButton},
    {eExcluir, "eExcluir", "&Excluir", "Exclui o registro atual.", -4, QStyle::SP_TrashIcon},
    {ePrimeiro, "ePrimeiro", "P&rimeiro", "Posiciona no primeiro registro.", -6, QStyle::SP_MediaSkipBackward},
    {eAnterior, "eAnterior", "Anteri&or", "Posiciona no registro anterior.", -6, QStyle::SP_MediaSeekBackward},
    {eProximo, "eProximo", "&Próximo", "Posiciona no próximo registro.", -6, QStyle::SP_MediaSeekForward},
    {eUltimo, "eUltimo", "&Último", "Posiciona no último registro.", -6, QStyle::SP_MediaSkipForward},
    {ePesquisar, "ePesquisar", {}, {}, -6, QStyle::SP_FileDialogContentsView},
    {eAtualizar, "eAtualizar", "A&tualizar", "Atualiza a tabela.", -2, QStyle::SP_BrowserReload},
    {eFechar, "eFechar", "&Fechar", "Fecha o formulario atual.", -8, QStyle::SP_DialogCloseButton},
    {eVoltar, "eVoltar", "&Fechar", "Fecha o formulario atual.", 4, QStyle::SP_ArrowBack},
    {eConfirmar, "eConfirma", "&Confirma", "Confirma a seleção.", 4, QStyle::SP_DialogApplyButton},
    {eSair, "eSair", "Sair", "Fecha o formulario atual.", {}, QStyle::SP_DialogCloseButton},
    {eImprimir, "eImprimir", "Im&primir", "Imprimir.", 4, QStyle::SP_DialogSaveButton},
    {eVisualiza, "eVisualiza", "&Visualiza", "Visualiza o relatório.", {}, QStyle::SP_FileDialogInfoView},
    {ePreview, "ePreview", "&Visualiza", "Visualiza o relatório.", 4, QStyle::SP_FileDialogInfoView},
    {eGrafico, "eGrafico", "&Grafico", "Visualiza o Grafico.", 4, QStyle::SP_FileDialogListView},
    {ePrintSetup, "eCONFIG_IMPRESSORA", {}, "Seleciona a Impressora.", {}, QStyle::SP_ComputerIcon},
    {eCalculadora, "eCALCULADORA", "&Calculadora", "Calculadora", {}, QStyle::SP_DesktopIcon},
    {eCalcFita, "eCALC_FITA", "&Calculadora", "Calculadora", {}, QStyle::SP_DesktopIcon},
    {eCD, "eCD", {}, {}, {}, QStyle::SP_DriveCDIcon},
    {eNovo, "eNovo", "&Novo", "Inclui um novo registro.", {}, QStyle::SP_FileIcon},
};

// No bounds check: k must be one of the enumerators.
const TLinhaKind& Linha(TKindPersonalizado k) { return kKinds[static_cast<int>(k)]; }

// For these kinds a TeBitBtn2 keeps its picture position instead of being put on the left.
bool MantemPosicao(TKindPersonalizado k) {
  return k == eSair || k == eCalculadora || k == eCalcFita || k == eCD || k == eNovo;
}

}  // namespace

QIcon IconeDoRecurso(const QString& nomeRecurso) {
  // For example "eGravar2" is looked up as ":/icones/eGravar2.png".
  const QString arquivo = ":/icones/" + nomeRecurso + ".png";
  if (QFile::exists(arquivo)) return QIcon(arquivo);
  QString base = nomeRecurso;
  // A trailing "2" is dropped, so "eGravar2" falls back to the same style icon as "eGravar"; the
  // name is compared without regard to case.
  if (base.endsWith('2')) base.chop(1);
  for (const auto& l : kKinds) {
    if (l.kind != eCustom && base.compare(QLatin1String(l.recurso), Qt::CaseInsensitive) == 0)
      return QApplication::style()->standardIcon(l.padrao);
  }
  // A null icon when neither a resource nor a matching row exists.
  return {};
}

TeBitBtn::TeBitBtn(QWidget* parent) : QPushButton(parent) {
  static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == eNovo + 1, "one row per kind, in order");
  setIconSize(QSize(20, 20));
}

TeBitBtn2::TeBitBtn2(QWidget* parent) : TeBitBtn(parent) { resize(90, 44); }

void TeBitBtn::SetKindPersonalizado(TKindPersonalizado kind) {
  // While aplicando_ is set, the Set* methods keep the kind instead of switching it to eCustom.
  aplicando_ = true;
  AplicaKind(kind);
  aplicando_ = false;
  update();
}

void TeBitBtn::AplicaKind(TKindPersonalizado kind) {
  kind_ = kind;
  // Applying eCustom keeps the caption, hint, picture, size and Escape shortcut.
  if (kind == eCustom) {
    // The plain button leaves everything alone; the "2" one only resets count and result.
    if (Versao2()) {
      numGlyphs_ = 1;
      modalResult_ = 0;
    }
    return;
  }
  numGlyphs_ = 1;
  modalResult_ = 0;
  const TLinhaKind& l = Linha(kind);
  // For example, eGravar on a TeBitBtn2 gives the resource name "eGravar2".
  nomeGlyph_ = QString::fromLatin1(l.recurso) + (Versao2() ? "2" : "");
  setIcon(IconeDoRecurso(nomeGlyph_));
  // Rows without a caption (ePesquisar, ePrintSetup, eCD) keep the text that is already there.
  if (l.caption) {
    QString c = QString::fromUtf8(*l.caption);
    // The plain button uses unaccented captions, and Cancelar takes C as its shortcut letter:
    // "Ca&ncelar" becomes "&Cancelar".
    if (!Versao2()) {
      if (kind == eCancelar) c = "&Cancelar";
      if (kind == eProximo) c = "&Proximo";
      if (kind == eUltimo) c = "&Ultimo";
    }
    setText(c);
  }
  if (l.hint) setToolTip(QString::fromUtf8(*l.hint));
  // Only eSair answers Escape; applying any other kind removes the shortcut.
  DefineEscape(kind == eSair);

  if (Versao2()) {
    if (!MantemPosicao(kind)) layout_ = TPosicaoGlyph::Esquerda;
    if (l.spacing) spacing_ = *l.spacing;
    return;
  }
  // The range relies on the enum order: eIncluir through eFechar become 44x44 with the picture
  // above the text.
  if (kind >= eIncluir && kind <= eFechar) {
    resize(44, 44);
    layout_ = TPosicaoGlyph::Acima;
    if (l.spacing) spacing_ = *l.spacing;
  } else if (kind == eVisualiza) {
    layout_ = TPosicaoGlyph::Acima;
  } else if (kind == eVoltar || kind == eConfirmar || kind == eImprimir || kind == ePreview || kind == eGrafico) {
    resize(84, 40);
    layout_ = TPosicaoGlyph::Esquerda;
    spacing_ = 4;
  } else if (kind == ePrintSetup) {
    resize(50, 46);
    layout_ = TPosicaoGlyph::Esquerda;
  }
}

void TeBitBtn::DefineEscape(bool sim) {
  // Calling with true again reuses the existing shortcut instead of adding another.
  if (sim && !escape_) {
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape anywhere in the button's window triggers it, not only when the button has the focus.
    escape_->setContext(Qt::WindowShortcut);
    connect(escape_, &QShortcut::activated, this, [this] {
      // A disabled or hidden button ignores Escape.
      if (isEnabled() && isVisible()) click();
    });
  } else if (!sim && escape_) {
    delete escape_;
    escape_ = nullptr;
  }
}

void TeBitBtn::SetCaption(const QString& caption) {
  setText(caption);
  if (!aplicando_) kind_ = eCustom;
  update();
}

void TeBitBtn::SetHint(const QString& hint) {
  setToolTip(hint);
  if (!aplicando_) kind_ = eCustom;
}

void TeBitBtn::SetGlyph(const QIcon& glyph) {
  setIcon(glyph);
  // The resource name is cleared because the picture no longer comes from a resource.
  nomeGlyph_.clear();
  if (!aplicando_) kind_ = eCustom;
  update();
}

void TeBitBtn::SetLayout(TPosicaoGlyph p) {
  layout_ = p;
  update();
}

void TeBitBtn::SetWordWrap(bool w) {
  wordWrap_ = w;
  update();
}

// Example: stacked layout, 20x20 icon, spacing -6 (clamped to a gap of 2) and 40x16 text give 52
// by 48.
QSize TeBitBtn::sizeHint() const {
  if (Versao2()) return QSize(90, 44);
  const QFontMetrics fm = fontMetrics();
  const QSize t = fm.size(Qt::TextShowMnemonic, text());
  // The table's negative spacings count as a gap of 2 here and in painting.
  const int gap = std::max(2, spacing_);
  if (layout_ == TPosicaoGlyph::Acima)
    return QSize(std::max(t.width(), iconSize().width()) + 12, iconSize().height() + gap + t.height() + 10);
  return QSize(iconSize().width() + gap + t.width() + 16, std::max(t.height(), iconSize().height()) + 10);
}

void TeBitBtn::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton opt;
  initStyleOption(&opt);
  // Text and icon are removed from the option, so the style draws only the bevel and the placement
  // below is this class's own.
  opt.text.clear();
  opt.icon = QIcon();
  p.drawControl(QStyle::CE_PushButtonBevel, opt);
  // Content goes in the style's contents rectangle, inset by one more pixel on every side.
  const QRect r = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this).adjusted(1, 1, -1, -1);
  const QPixmap pm = icon().isNull() ? QPixmap()
                                     : icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
  const int gap = std::max(2, spacing_);
  int flags = Qt::TextShowMnemonic | (wordWrap_ ? Qt::TextWordWrap : 0);
  const QString t = text();
  if (layout_ == TPosicaoGlyph::Acima) {
    const int altIcone = pm.isNull() ? 0 : iconSize().height() + gap;
    // Measured in a 1000-pixel-tall box so that wrapped text reports its full height.
    const QRect tr = fontMetrics().boundingRect(QRect(r.left(), 0, r.width(), 1000), flags | Qt::AlignHCenter, t);
    const int total = altIcone + (t.isEmpty() ? 0 : tr.height());
    // When the content is taller than the rectangle, max(0, …) pins it to the top instead of
    // pushing it above.
    int y = r.top() + std::max(0, (r.height() - total) / 2);
    if (!pm.isNull()) {
      p.drawPixmap(r.left() + (r.width() - iconSize().width()) / 2, y, pm);
      y += altIcone;
    }
    if (!t.isEmpty())
      p.drawItemText(QRect(r.left(), y, r.width(), r.bottom() - y + 1), flags | Qt::AlignHCenter | Qt::AlignTop,
                     palette(), isEnabled(), t, QPalette::ButtonText);
  } else {
    const int largIcone = pm.isNull() ? 0 : iconSize().width() + gap;
    // The text is measured in the width left after the icon column, never less than 1.
    const QRect tr = fontMetrics().boundingRect(QRect(0, r.top(), std::max(1, r.width() - largIcone), r.height()),
                                                flags | Qt::AlignVCenter, t);
    const int total = largIcone + (t.isEmpty() ? 0 : tr.width());
    // The icon and text are centred together as one block, not each on its own.
    int x = r.left() + std::max(0, (r.width() - total) / 2);
    if (!pm.isNull()) {
      p.drawPixmap(x, r.top() + (r.height() - iconSize().height()) / 2, pm);
      x += largIcone;
    }
    if (!t.isEmpty())
      p.drawItemText(QRect(x, r.top(), r.right() - x + 1, r.height()), flags | Qt::AlignLeft | Qt::AlignVCenter,
                     palette(), isEnabled(), t, QPalette::ButtonText);
  }
}

}  // namespace vk::ui
