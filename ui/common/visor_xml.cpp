/*
 * Shows XML files as a colored, foldable tree, with plain text as a fallback.
 * TDocumentoXML::Carregar turns the bytes into a flat list of rows; each has a nesting level, its
 * text re-escaped as XML, colored spans over that text and, for elements with their own closing
 * row, the index of that row. TArvoreXML keeps one fold flag per document row and a sorted list of
 * the rows now visible. FAtual is a position in that list, not a document row. Medir sets the
 * character grid that painting, scroll ranges and hit tests all use. TVisorXML::Navegar reads the
 * file and passes it to the tree when it parses, or shows its text otherwise.
 */
#include "ui/common/visor_xml.h"

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QtMath>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <algorithm>

namespace vk::ui {
namespace {

QColor CorDe(TDocumentoXML::TCor c) {
  switch (c) {
    case TDocumentoXML::cMarca: return QColor(0x00, 0x00, 0xff);
    case TDocumentoXML::cNome: return QColor(0x99, 0x00, 0x00);
    case TDocumentoXML::cAtributo: return QColor(0xcc, 0x00, 0x00);
    case TDocumentoXML::cValor: return QColor(0x00, 0x00, 0x00);
    case TDocumentoXML::cTexto: return QColor(0x00, 0x00, 0x00);
    case TDocumentoXML::cComentario: return QColor(0x88, 0x88, 0x88);
    case TDocumentoXML::cInstrucao: return QColor(0x00, 0x00, 0xff);
  }
  // Reached only for a value outside the enumeration.
  return Qt::black;
}

void Acrescentar(TDocumentoXML::TLinha& l, QStringView s, TDocumentoXML::TCor cor) {
  // Empty pieces add no span, so every span has a length of at least one.
  if (s.isEmpty()) return;
  // Span offsets count QChar units in the row text, taken before the append; the painter indexes
  // texto with them.
  l.trechos.push_back({static_cast<int>(l.texto.size()), static_cast<int>(s.size()), cor});
  l.texto += s;
}

void AcrescentarEscapado(TDocumentoXML::TLinha& l, QStringView s, TDocumentoXML::TCor cor) {
  const int inicio = static_cast<int>(l.texto.size());
  for (QChar c : s) {
    // The reader hands back unescaped text, so &, < and > are escaped again to show the markup as
    // written. "a<b" becomes "a&lt;b", one span of length 6. Quotes are not escaped.
    if (c == QLatin1Char('&')) l.texto += QLatin1String("&amp;");
    else if (c == QLatin1Char('<')) l.texto += QLatin1String("&lt;");
    else if (c == QLatin1Char('>')) l.texto += QLatin1String("&gt;");
    else l.texto += c;
  }
  const int tamanho = static_cast<int>(l.texto.size()) - inicio;
  if (tamanho > 0) l.trechos.push_back({inicio, tamanho, cor});
}

const QString kReticencias = QStringLiteral("…");

}  // namespace

// ---------------------------------------------------------------------------- document

void TDocumentoXML::Limpar() {
  FLinhas.clear();
  // Frees the capacity too, so a large file leaves no memory behind after clearing or a failed
  // load.
  FLinhas.shrink_to_fit();
}

bool TDocumentoXML::Carregar(const QByteArray& dados, QString* erro) {
  Limpar();
  // A guess of one row per 24 bytes, so a 24 000-byte file reserves 1000 rows.
  FLinhas.reserve(static_cast<std::size_t>(dados.size() / 24));
  QXmlStreamReader xml(dados);
  struct TAberto {
    int linha;
    int filhos;
  };
  std::vector<TAberto> pilha;  // the open elements
  bool temRaiz = false;
  // Gives the row the depth of the open-element stack and counts it as a child of the innermost
  // open element. Comments, instructions and text all count as children. It returns the row's
  // index.
  auto anexar = [&](TLinha&& l) {
    l.nivel = static_cast<int>(pilha.size());
    if (!pilha.empty()) ++pilha.back().filhos;
    FLinhas.push_back(std::move(l));
    return static_cast<int>(FLinhas.size()) - 1;
  };
  const QByteArray inicio = dados.trimmed();
  // The reader does not give the declaration back as text, so the raw bytes up to and including
  // "?>" become the first row. They are decoded as UTF-8.
  if (inicio.startsWith("<?xml")) {
    // The declaration as written, as a browser shows it.
    const qsizetype fim = inicio.indexOf("?>");
    if (fim > 0) {
      TLinha l;
      Acrescentar(l, QString::fromUtf8(inicio.left(fim + 2)), cInstrucao);
      anexar(std::move(l));
    }
  }
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement: {
        temRaiz = true;
        TLinha l;
        Acrescentar(l, u"<", cMarca);
        Acrescentar(l, xml.qualifiedName(), cNome);
        for (const auto& ns : xml.namespaceDeclarations()) {
          if (ns.prefix().isEmpty()) {
            Acrescentar(l, u" xmlns", cAtributo);
          } else {
            Acrescentar(l, QString(QStringLiteral(" xmlns:") + ns.prefix().toString()), cAtributo);
          }
          Acrescentar(l, u"=\"", cValor);
          AcrescentarEscapado(l, ns.namespaceUri(), cValor);
          Acrescentar(l, u"\"", cValor);
        }
        for (const auto& a : xml.attributes()) {
          Acrescentar(l, QString(QLatin1Char(' ') + a.qualifiedName().toString()), cAtributo);
          Acrescentar(l, u"=\"", cValor);
          AcrescentarEscapado(l, a.value(), cValor);
          Acrescentar(l, u"\"", cValor);
        }
        Acrescentar(l, u">", cMarca);
        const int linha = anexar(std::move(l));
        // The element starts with no children. Its row index is kept, so the end tag can rewrite
        // that row or link its closing row.
        pilha.push_back({linha, 0});
        break;
      }
      case QXmlStreamReader::EndElement: {
        // The reader reports an end only for an element it opened, so the stack is not empty here.
        const TAberto aberto = pilha.back();
        pilha.pop_back();
        const int ultima = static_cast<int>(FLinhas.size()) - 1;
        TLinha& l = FLinhas[static_cast<std::size_t>(aberto.linha)];
        if (aberto.filhos == 0) {
          // "<a/>": the ">" becomes "/>".
          l.texto.chop(1);
          // The last span is the ">" added for this row; it grows to cover "/>". An element with
          // only a comment inside is not self-closed, because the comment counted as a child.
          l.trechos.back().tamanho = 2;
          l.texto += QLatin1String("/>");
          break;
        }
        // Joined only when the single child is a text row right below and one level deeper.
        // Element, comment and instruction rows never have one span colored cTexto.
        if (aberto.filhos == 1 && ultima == aberto.linha + 1 && FLinhas[static_cast<std::size_t>(ultima)].nivel == l.nivel + 1 &&
            FLinhas[static_cast<std::size_t>(ultima)].trechos.size() == 1 &&
            FLinhas[static_cast<std::size_t>(ultima)].trechos[0].cor == cTexto) {
          // "<a>text</a>" on one row.
          TLinha texto = std::move(FLinhas.back());
          // The text row is the last one, so removing it leaves the opening row's index unchanged.
          // The joined row has no closing row and cannot be folded.
          FLinhas.pop_back();
          TLinha& e = FLinhas[static_cast<std::size_t>(aberto.linha)];
          Acrescentar(e, texto.texto, cTexto);
          Acrescentar(e, u"</", cMarca);
          Acrescentar(e, xml.qualifiedName(), cNome);
          Acrescentar(e, u">", cMarca);
          break;
        }
        TLinha f;
        Acrescentar(f, u"</", cMarca);
        Acrescentar(f, xml.qualifiedName(), cNome);
        Acrescentar(f, u">", cMarca);
        // The stack was already popped, so the closing row sits at the level of its opening row.
        f.nivel = static_cast<int>(pilha.size());
        FLinhas.push_back(std::move(f));
        // Linking the closing row is what makes the opening row foldable.
        FLinhas[static_cast<std::size_t>(aberto.linha)].fechamento = static_cast<int>(FLinhas.size()) - 1;
        break;
      }
      case QXmlStreamReader::Characters: {
        // Indentation between tags is dropped. Other text is trimmed and escaped; CDATA also comes
        // through here, as text.
        if (xml.isWhitespace()) break;
        TLinha l;
        AcrescentarEscapado(l, xml.text().trimmed(), cTexto);
        anexar(std::move(l));
        break;
      }
      case QXmlStreamReader::Comment: {
        TLinha l;
        Acrescentar(l, QString(QStringLiteral("<!--") + xml.text().toString() + QStringLiteral("-->")), cComentario);
        anexar(std::move(l));
        break;
      }
      case QXmlStreamReader::ProcessingInstruction: {
        TLinha l;
        Acrescentar(l,
                    QString(QStringLiteral("<?") + xml.processingInstructionTarget().toString() + QLatin1Char(' ') +
                            xml.processingInstructionData().toString() + QStringLiteral("?>")),
                    cInstrucao);
        anexar(std::move(l));
        break;
      }
      default:
        break;
    }
  }
  // A file needs at least one element and no parse error. Otherwise the rows are cleared and the
  // reader's message goes to erro when one was given.
  const bool ok = !xml.hasError() && temRaiz;
  if (!ok) {
    if (erro) *erro = xml.errorString();
    Limpar();
  }
  return ok;
}

int TDocumentoXML::LarguraMaxima(int colunasPorNivel) const {
  int maior = 0;
  for (const auto& l : FLinhas) {
    int tamanho = static_cast<int>(l.texto.size());
    // A folded element also shows "…" and its closing tag.
    if (l.fechamento >= 0) tamanho += 1 + static_cast<int>(FLinhas[static_cast<std::size_t>(l.fechamento)].texto.size());
    // Counted in characters. A row at level 2 with 2 columns per level, "<a>" and closing "</a>"
    // takes 4 + 3 + 1 + 4 = 12, as if it were folded.
    maior = std::max(maior, l.nivel * colunasPorNivel + tamanho);
  }
  return maior;
}

// ---------------------------------------------------------------------------- view

TArvoreXML::TArvoreXML(QWidget* pai) : QAbstractScrollArea(pai) {
  QFont fixa(QStringLiteral("DejaVu Sans Mono"));
  fixa.setStyleHint(QFont::Monospace);
  fixa.setPixelSize(12);
  // Unhinted advances are the ones the fractional character width measures.
  fixa.setHintingPreference(QFont::PreferNoHinting);
  setFont(fixa);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // The vertical bar counts rows, not pixels.
  verticalScrollBar()->setSingleStep(1);
  Medir();
}

void TArvoreXML::Medir() {
  const QFontMetricsF normal(font());
  QFont f = font();
  f.setBold(true);
  const QFontMetricsF negrito(f);
  // The wider of the two, so bold text never overlaps what follows it.
  FLarguraCaractere = std::max({1.0, normal.horizontalAdvance(QLatin1Char('M')), negrito.horizontalAdvance(QLatin1Char('M'))});
  FAltura = qCeil(normal.height()) + 2;
  FAscendente = qCeil(normal.ascent()) + 1;
  // The indent is two character widths and the marker margin one width plus 6 px. A width of 7.2
  // gives an indent of 14, a margin of 13, and round(14 / 7.2) = 2 columns per level for
  // LarguraMaxima.
  FRecuo = qRound(2 * FLarguraCaractere);
  FMargem = qRound(FLarguraCaractere) + 6;
  FColunas = FDocumento.LarguraMaxima(qRound(FRecuo / FLarguraCaractere));
  AjustarBarras();
}

void TArvoreXML::changeEvent(QEvent* e) {
  // A new font changes every measure, so the grid and scroll ranges are remade.
  if (e->type() == QEvent::FontChange) Medir();
  QAbstractScrollArea::changeEvent(e);
}

void TArvoreXML::Definir(TDocumentoXML documento) {
  FDocumento = std::move(documento);
  // Each row of a new document starts unfolded, with the first row current.
  FRecolhidos.assign(static_cast<std::size_t>(FDocumento.Linhas()), 0);
  FAtual = FDocumento.Linhas() > 0 ? 0 : -1;
  FColunas = FDocumento.LarguraMaxima(qRound(FRecuo / FLarguraCaractere));
  RefazerVisiveis();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  viewport()->update();
}

void TArvoreXML::RefazerVisiveis() {
  // FAtual is turned into a document row before the list is rebuilt, then back into a position. In
  // Definir this resolves to row 0 whichever list was there before, since a visible list always
  // starts at row 0.
  const int atual = FAtual >= 0 && FAtual < static_cast<int>(FVisiveis.size()) ? FVisiveis[static_cast<std::size_t>(FAtual)]
                                                                                 : (FDocumento.Linhas() > 0 ? 0 : -1);
  FVisiveis.clear();
  const int n = FDocumento.Linhas();
  FVisiveis.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n;) {
    FVisiveis.push_back(i);
    const int fim = FDocumento.Linha(i).fechamento;
    // A folded row jumps past its closing row, hiding its content and its closing tag. The list
    // stays ascending, which the binary searches rely on.
    i = (fim >= 0 && FRecolhidos[static_cast<std::size_t>(i)]) ? fim + 1 : i + 1;
  }
  if (atual < 0) {
    FAtual = -1;
  } else {
    // The current row stays; when it was hidden, the folded row that hides it becomes current.
    auto p = std::upper_bound(FVisiveis.begin(), FVisiveis.end(), atual);
    // The largest visible row not after the old one. With row 2 folded up to row 6, the visible
    // rows are 0, 1, 2, 7, 8, 9; a current row of 4 finds position 3 with upper_bound, minus one
    // gives 2, which is row 2.
    FAtual = static_cast<int>(p - FVisiveis.begin()) - 1;
  }
  AjustarBarras();
}

void TArvoreXML::AjustarBarras() {
  const int pagina = std::max(1, viewport()->height() / std::max(1, FAltura));
  QScrollBar* v = verticalScrollBar();
  v->setPageStep(pagina);
  // The range stops where the last page is full: 100 visible rows at 20 per page gives 0 to 80.
  v->setRange(0, std::max(0, static_cast<int>(FVisiveis.size()) - pagina));
  // Horizontal scrolling is in pixels, with one margin on each side of the widest row.
  const int largura = FMargem + qCeil(FColunas * FLarguraCaractere) + FMargem;
  QScrollBar* h = horizontalScrollBar();
  h->setPageStep(viewport()->width());
  h->setSingleStep(qRound(FLarguraCaractere * 4));
  h->setRange(0, std::max(0, largura - viewport()->width()));
}

void TArvoreXML::Recolher(int linha, bool recolher) {
  // Out-of-range rows, rows that cannot fold and unchanged states return early, with no rebuild or
  // repaint.
  if (linha < 0 || linha >= FDocumento.Linhas() || !Recolhivel(linha)) return;
  if (Recolhido(linha) == recolher) return;
  FRecolhidos[static_cast<std::size_t>(linha)] = recolher ? 1 : 0;
  RefazerVisiveis();
  viewport()->update();
}

void TArvoreXML::RecolherTudo(bool recolher) {
  for (int i = 0; i < FDocumento.Linhas(); ++i)
    FRecolhidos[static_cast<std::size_t>(i)] = (recolher && Recolhivel(i)) ? 1 : 0;
  RefazerVisiveis();
  viewport()->update();
}

QString TArvoreXML::TextoMostrado(int linha) const {
  const auto& l = FDocumento.Linha(linha);
  if (l.fechamento >= 0 && Recolhido(linha)) return l.texto + kReticencias + FDocumento.Linha(l.fechamento).texto;
  return l.texto;
}

void TArvoreXML::DefinirAtual(int posicao) {
  if (FVisiveis.empty()) return;
  // Clamped, so PageDown from position 95 in 100 rows stops at 99.
  FAtual = std::clamp(posicao, 0, static_cast<int>(FVisiveis.size()) - 1);
  MostrarAtual();
  viewport()->update();
}

void TArvoreXML::MostrarAtual() {
  QScrollBar* v = verticalScrollBar();
  // Scrolls as little as possible: with value 10, a page of 20 and current 35, the new value is
  // 16.
  if (FAtual < v->value()) v->setValue(FAtual);
  else if (FAtual >= v->value() + v->pageStep()) v->setValue(FAtual - v->pageStep() + 1);
}

int TArvoreXML::LinhaEm(const QPoint& ponto, bool* noMarcador) const {
  if (noMarcador) *noMarcador = false;
  // Integer division truncates toward zero, so without this check a point just above the viewport
  // would map to the top row.
  if (ponto.y() < 0) return -1;
  const int posicao = verticalScrollBar()->value() + ponto.y() / FAltura;
  if (posicao >= static_cast<int>(FVisiveis.size())) return -1;
  const int linha = FVisiveis[static_cast<std::size_t>(posicao)];
  if (noMarcador && Recolhivel(linha)) {
    const int x = ponto.x() + horizontalScrollBar()->value();
    // The marker zone runs from the row's indent to the start of its text, in content pixels, so
    // the horizontal scroll is added to x.
    const int inicio = FDocumento.Linha(linha).nivel * FRecuo;
    *noMarcador = x >= inicio && x < inicio + FMargem;
  }
  return linha;
}

void TArvoreXML::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QRect area = e->rect();
  const int dx = horizontalScrollBar()->value();
  // Only rows that meet the damaged rectangle are painted.
  const int primeira = verticalScrollBar()->value() + area.top() / FAltura;
  const int ultima = std::min(static_cast<int>(FVisiveis.size()) - 1, verticalScrollBar()->value() + area.bottom() / FAltura);
  const int largura = viewport()->width();
  const QFont normal = font();
  QFont negrito = font();
  negrito.setBold(true);
  bool emNegrito = false;
  p.setFont(normal);
  // Draws the part of `texto` inside the viewport, starting at column `coluna` of a row at `x0`.
  auto desenhar = [&](qreal x0, int y, const QString& texto, int inicio, int tamanho, TDocumentoXML::TCor cor) {
    int primeiroVisivel = 0;
    const qreal xTrecho = x0 + inicio * FLarguraCaractere;
    // Characters left of the viewport are skipped whole. With xTrecho -20 and width 7, 2 are
    // skipped and drawing starts at -6, so a partly visible character still shows.
    if (xTrecho < 0) primeiroVisivel = std::min(tamanho, static_cast<int>(-xTrecho / FLarguraCaractere));
    // Drawing stops a couple of characters past the right edge, so long rows cost little.
    const int cabem = static_cast<int>((largura - xTrecho) / FLarguraCaractere) + 2 - primeiroVisivel;
    const int n = std::min(tamanho - primeiroVisivel, cabem);
    if (n <= 0) return;
    // Text content is drawn bold, and the font changes only when the span type does.
    const bool querNegrito = cor == TDocumentoXML::cTexto;
    if (querNegrito != emNegrito) {
      p.setFont(querNegrito ? negrito : normal);
      emNegrito = querNegrito;
    }
    p.setPen(CorDe(cor));
    p.drawText(QPointF(xTrecho + primeiroVisivel * FLarguraCaractere, y), texto.mid(inicio + primeiroVisivel, n));
  };
  for (int pos = std::max(0, primeira); pos <= ultima; ++pos) {
    const int linha = FVisiveis[static_cast<std::size_t>(pos)];
    const auto& l = FDocumento.Linha(linha);
    const int topo = (pos - verticalScrollBar()->value()) * FAltura;
    if (pos == FAtual) {
      QColor fundo = palette().color(QPalette::Highlight);
      // The current row's highlight is fainter when the view has no focus.
      fundo.setAlpha(hasFocus() ? 60 : 30);
      p.fillRect(QRect(0, topo, largura, FAltura), fundo);
    }
    const int xMarcador = l.nivel * FRecuo - dx;
    const qreal x0 = xMarcador + FMargem;
    // A marker is skipped when the scroll has pushed its whole margin off the left edge.
    if (l.fechamento >= 0 && xMarcador + FMargem > 0) {
      // The fold marker: a small triangle pointing down (open) or right (folded).
      const bool recolhido = Recolhido(linha);
      const qreal cx = xMarcador + FMargem / 2.0, cy = topo + FAltura / 2.0, r = FLarguraCaractere * 0.42;
      QPainterPath seta;
      if (recolhido) {
        seta.moveTo(cx - r * 0.6, cy - r);
        seta.lineTo(cx + r * 0.8, cy);
        seta.lineTo(cx - r * 0.6, cy + r);
      } else {
        seta.moveTo(cx - r, cy - r * 0.6);
        seta.lineTo(cx + r, cy - r * 0.6);
        seta.lineTo(cx, cy + r * 0.8);
      }
      seta.closeSubpath();
      p.setRenderHint(QPainter::Antialiasing, true);
      p.fillPath(seta, QColor(0x55, 0x55, 0x55));
      p.setRenderHint(QPainter::Antialiasing, false);
    }
    // Rows indented past the right edge draw nothing more.
    if (x0 > largura) continue;
    const int base = topo + FAscendente;
    for (const auto& t : l.trechos) desenhar(x0, base, l.texto, t.inicio, t.tamanho, t.cor);
    if (l.fechamento >= 0 && Recolhido(linha)) {
      // A folded row goes on with "…" and, one column further, the closing row's spans, matching
      // TextoMostrado and LarguraMaxima.
      const qreal x1 = x0 + static_cast<qreal>(l.texto.size()) * FLarguraCaractere;
      desenhar(x1, base, kReticencias, 0, 1, TDocumentoXML::cMarca);
      const auto& f = FDocumento.Linha(l.fechamento);
      for (const auto& t : f.trechos) desenhar(x1 + FLarguraCaractere, base, f.texto, t.inicio, t.tamanho, t.cor);
    }
  }
}

void TArvoreXML::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  AjustarBarras();
}

void TArvoreXML::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
  bool noMarcador = false;
  const int linha = LinhaEm(e->position().toPoint(), &noMarcador);
  if (linha < 0) return;
  // The toggle comes first because it rebuilds the visible list. The clicked row stays visible,
  // since folding hides only what follows it.
  if (noMarcador) Recolher(linha, !Recolhido(linha));
  auto p = std::lower_bound(FVisiveis.begin(), FVisiveis.end(), linha);
  DefinirAtual(static_cast<int>(p - FVisiveis.begin()));
}

void TArvoreXML::mouseDoubleClickEvent(QMouseEvent* e) {
  bool noMarcador = false;
  const int linha = LinhaEm(e->position().toPoint(), &noMarcador);
  // On the marker the press already toggled it.
  if (linha >= 0 && !noMarcador && Recolhivel(linha)) Recolher(linha, !Recolhido(linha));
}

void TArvoreXML::keyPressEvent(QKeyEvent* e) {
  if (FVisiveis.empty()) return QAbstractScrollArea::keyPressEvent(e);
  // FAtual may be -1, and the first visible row is used then.
  const int linha = FVisiveis[static_cast<std::size_t>(std::max(0, FAtual))];
  const int pagina = verticalScrollBar()->pageStep();
  switch (e->key()) {
    case Qt::Key_Up: DefinirAtual(FAtual - 1); break;
    case Qt::Key_Down: DefinirAtual(FAtual + 1); break;
    case Qt::Key_PageUp: DefinirAtual(FAtual - pagina); break;
    case Qt::Key_PageDown: DefinirAtual(FAtual + pagina); break;
    case Qt::Key_Home: DefinirAtual(0); break;
    case Qt::Key_End: DefinirAtual(static_cast<int>(FVisiveis.size()) - 1); break;
    case Qt::Key_Left:
      if (Recolhivel(linha) && !Recolhido(linha)) {
        Recolher(linha, true);
      } else {
        // To the element that holds this row.
        const int nivel = FDocumento.Linha(linha).nivel;
        // Moves to the nearest row above with a lower level, which is the enclosing element.
        for (int pos = FAtual - 1; pos >= 0; --pos)
          if (FDocumento.Linha(FVisiveis[static_cast<std::size_t>(pos)]).nivel < nivel) {
            DefinirAtual(pos);
            break;
          }
      }
      break;
    // Does nothing on rows that cannot fold or are already open.
    case Qt::Key_Right: Recolher(linha, false); break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (Recolhivel(linha)) Recolher(linha, !Recolhido(linha));
      break;
    // Keys not handled here go to the base class and skip MostrarAtual.
    default: return QAbstractScrollArea::keyPressEvent(e);
  }
  MostrarAtual();
}

// ---------------------------------------------------------------------------- page

TVisorXML::TVisorXML(QWidget* pai) : QStackedWidget(pai) {
  FArvore = new TArvoreXML(this);
  FTexto = new QPlainTextEdit(this);
  FTexto->setReadOnly(true);
  FTexto->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont fixa(QStringLiteral("DejaVu Sans Mono"));
  fixa.setStyleHint(QFont::Monospace);
  fixa.setPixelSize(12);
  FTexto->setFont(fixa);
  addWidget(FArvore);
  addWidget(FTexto);
  // The text page is shown until a file parses as XML.
  setCurrentWidget(FTexto);
}

bool TVisorXML::Navegar(const QString& arquivo) {
  FTexto->clear();
  // Both pages are emptied first, so a failed load never leaves the last file on screen.
  FArvore->Definir({});
  if (arquivo.isEmpty()) {
    setCurrentWidget(FTexto);
    return false;
  }
  QFile f(arquivo);
  if (!f.open(QIODevice::ReadOnly)) {
    FTexto->setPlainText(QString::fromUtf8("Não foi possível abrir o arquivo ") + arquivo + QStringLiteral(": ") +
                         f.errorString());
    setCurrentWidget(FTexto);
    return false;
  }
  const QByteArray dados = f.readAll();
  TDocumentoXML documento;
  // Returns true only when the file is shown as a tree.
  if (documento.Carregar(dados)) {
    FArvore->Definir(std::move(documento));
    setCurrentWidget(FArvore);
    return true;
  }
  // Not XML (the answer file holds text lines): plain text, in UTF-8 when it is, Latin-1 otherwise.
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString texto = utf8.decode(dados);
  // Latin-1 maps every byte, so the fallback always yields text.
  if (utf8.hasError()) texto = QString::fromLatin1(dados);
  FTexto->setPlainText(texto);
  setCurrentWidget(FTexto);
  return false;
}

}  // namespace vk::ui
