/*
 * Turns a parsed banded template plus its data into prepared pages of primitives placed in
 * millimetres, then draws those pages on a PDF writer, a paged device or an image. TMontador walks
 * the template's bands in order. It measures each band with its evaluated texts, where stretched
 * texts push the elements below them, and starts a new page when a band would pass the footer
 * limit. It adds page headers, footers and overlays for each page. Drawing scales millimetres by a
 * pixels-per-millimetre factor and lays text out again on one fixed measuring device. After Qt
 * writes a PDF, its information dictionary is rewritten and the cross-reference offsets are
 * shifted to match. PrepararRelatorio, GerarPdf, Imprimir, RenderizarPagina and CaixasTexto call
 * GarantirAplicacaoQt before any Qt work.
 */
#include "print/renderizador.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QBuffer>
#include <QDateTime>
#include <QPen>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextLayout>
#include <QTextOption>
#include <QTransform>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "core/arquivo.h"
#include "print/avaliador.h"

namespace vk::relatorio {

namespace {

// Every width and height that Dispor returns is in units of this device. One millimetre is 1200 /
// 25.4 ≈ 47.24 units.
constexpr double kResolucaoMedida = 1200.0;  // dpi of the device used to measure text
// Added to a stretched text's measured height before its growth is computed, so its last line does
// not touch the box edge.
constexpr double kFolgaTexto = 0.4;           // mm added under a stretched text

// Passes the byte length explicitly, so the conversion does not stop at an embedded zero byte.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Callers test fundo != 0 before calling this, because 0 here would be a fully transparent colour
// rather than "no background".
QColor Cor(unsigned argb) { return QColor::fromRgba(argb); }

// Empty family and size 0 fall back to the template's values. Hinting and shaping are turned off
// so that measuring and drawing give the same advances.
QFont Fonte(const TElemento& e, const TModeloRelatorio& m) {
  QFont f(Q(e.familia.empty() ? m.familia : e.familia));
  f.setPointSizeF(e.fonte > 0 ? e.fonte : m.fonte);
  f.setBold(e.negrito);
  f.setItalic(e.italico);
  f.setUnderline(e.sublinhado);
  // Same glyph advances when measuring and when drawing at any resolution.
  f.setHintingPreference(QFont::PreferNoHinting);
  // No ligatures: an e-mail or a code copied from the PDF must come out letter by letter ("fi",
  // not one ligature glyph).
  f.setStyleStrategy(QFont::PreferNoShaping);
  return f;
}

constexpr double kPxMm = kResolucaoMedida / 25.4;  // measuring-device units per millimetre

// Esquerda and any unlisted value fall through to AlignLeft.
Qt::Alignment AlinhamentoHorizontal(const TElemento& e) {
  switch (e.alinhar) {
    case TAlinhamento::Centro: return Qt::AlignHCenter;
    case TAlinhamento::Direita: return Qt::AlignRight;
    case TAlinhamento::Justificado: return Qt::AlignJustify;
    case TAlinhamento::Esquerda: break;
  }
  return Qt::AlignLeft;
}

// Texts are laid out once, on a high-resolution device, and drawn from that layout on every
// device (scaled): the lines break at the same places on paper, in the PDF and in a preview, and
// the boxes reported for a page are the ones drawn.
QPaintDevice* DispositivoMedida() {
  // Built once, on the first call. A 1x1 mono image is enough because only its resolution is used:
  // 1200 / 0.0254 ≈ 47244 dots per metre, and the +0.5 rounds that value.
  static QImage dispositivo = [] {
    QImage img(1, 1, QImage::Format_Mono);
    const int dpm = static_cast<int>(kResolucaoMedida / 0.0254 + 0.5);
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    return img;
  }();
  return &dispositivo;
}

// Owns the layout so the caller can draw it or read its lines. altura is the sum of the line
// heights.
struct TTextoDisposto {
  std::unique_ptr<QTextLayout> layout;
  double altura = 0;   // measuring-device units
  double largura = 0;  // widest line
};

// Lines break at word boundaries, and inside a word only when the word alone is wider than the
// box (a long code in the observations must not run off the page).
TTextoDisposto Dispor(const TElemento& e, const TModeloRelatorio& m, const QString& texto, double pontos,
                      double larguraMm) {
  QFont f = Fonte(e, m);
  f.setPointSizeF(pontos);
  QString t = texto;
  // QTextLayout lays out a single paragraph, so each newline becomes a LineSeparator to force a
  // line break inside it.
  t.replace(QChar('\n'), QChar::LineSeparator);
  TTextoDisposto d;
  d.layout = std::make_unique<QTextLayout>(t, f, DispositivoMedida());
  QTextOption opcao(AlinhamentoHorizontal(e));
  opcao.setWrapMode(e.quebra ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  d.layout->setTextOption(opcao);
  // The box width minus the padding on both sides, kept at 0.1 mm or more so a box narrower than
  // twice its margin still lays out. For a 30 mm box with 0.6 mm margins: 28.8 mm ≈ 1360.6 units.
  const double largura = std::max(0.1, larguraMm - 2 * e.margem) * kPxMm;
  d.layout->beginLayout();
  // Lines are created until the text runs out. Each is stacked right under the previous one, and
  // largura keeps the widest natural text width, not the set width.
  for (;;) {
    QTextLine linha = d.layout->createLine();
    if (!linha.isValid()) break;
    linha.setLineWidth(largura);
    linha.setPosition(QPointF(0, d.altura));
    d.altura += linha.height();
    d.largura = std::max(d.largura, linha.naturalTextWidth());
  }
  d.layout->endLayout();
  return d;
}

double PontosBase(const TElemento& e, const TModeloRelatorio& m) { return e.fonte > 0 ? e.fonte : m.fonte; }

// The type size at which the whole text fits its box: the template's size when it fits, otherwise
// smaller in quarter points down to the element's minimum.
double PontosQueCabem(const TElemento& e, const TModeloRelatorio& m, const QString& texto, double larguraMm,
                      double alturaMm) {
  // The +1e-3 lets a text that measures exactly the box size count as fitting. For 10 pt with a
  // minimum of 4, it tries 10, 9.75 … 4.25 (24 layouts) and then returns 4 without testing it. If
  // the minimum is at or above the base size, the loop does not run and the minimum is returned.
  double pontos = PontosBase(e, m);
  // Without encolher, or with no text, the base size is kept and no layout is made.
  if (!e.encolher || texto.isEmpty()) return pontos;
  const double larguraUtil = std::max(0.1, larguraMm - 2 * e.margem) * kPxMm + 1e-3;
  const double alturaUtil = alturaMm * kPxMm + 1e-3;
  for (; pontos > e.fonteMinima; pontos -= 0.25) {
    const auto d = Dispor(e, m, texto, pontos, larguraMm);
    if (d.altura <= alturaUtil && d.largura <= larguraUtil) return pontos;
  }
  return e.fonteMinima;
}

// Vertical offset of the laid-out text inside a box of the given height (device units).
double DeslocamentoVertical(const TElemento& e, double alturaCaixa, double alturaTexto) {
  switch (e.valinhar) {
    case TAlinhamentoVertical::Meio: return (alturaCaixa - alturaTexto) / 2;
    case TAlinhamentoVertical::Base: return alturaCaixa - alturaTexto;
    case TAlinhamentoVertical::Topo: break;
  }
  return 0;
}

// Height in millimetres of a text laid out at its base size and at its declared width.
class TMedidor {
 public:
  double AlturaTexto(const TElemento& e, const TModeloRelatorio& m, const QString& texto) {
    return Dispor(e, m, texto, PontosBase(e, m), e.largura).altura / kPxMm;
  }
};

// The result of evaluating one element for one row. texto holds text, an image path or bar-code
// data, depending on the element type.
struct TElementoMedido {
  bool visivel = false;
  QString texto;
  double deslocamento = 0;  // pushed down by stretched elements above it
  double crescimento = 0;   // its own growth
};

// altura is the band's height after growth and is never less than the template height.
struct TBandaMedida {
  double altura = 0;
  std::vector<TElementoMedido> elementos;
};

// Builds the pages in one pass of Montar. dados_ is a reference and must outlive that call.
// Agrupar runs before NovaPagina because NovaPagina reads the page header and footer it collects.
class TMontador {
 public:
  TMontador(std::shared_ptr<const TModeloRelatorio> modelo, const TDadosRelatorio& dados, TDateTime agora)
      : modelo_(std::move(modelo)), m_(*modelo_), dados_(dados), agora_(agora) {}

  // NovaPagina finishes only the previous page, so the last page is finished here. The total is
  // set only once every page exists.
  TRelatorioPreparado Montar() {
    Agrupar();
    NovaPagina();
    for (const auto& item : fluxo_) {
      if (item.detalhe) Detalhe(item);
      else Simples(*item.banda);
    }
    Finalizar();
    TRelatorioPreparado out;
    // TrocarMarcas reads this total when the page is drawn.
    for (auto& p : paginas_) p.total = static_cast<int>(paginas_.size());
    out.PaginasEditaveis() = std::move(paginas_);
    return out;
  }

 private:
  // Holds either a plain title or summary band in `banda`, or a detail band with its optional
  // header and footer.
  struct TItemFluxo {
    const TBanda* banda = nullptr;  // a single band
    const TBanda* cabecalho = nullptr;
    const TBanda* detalhe = nullptr;
    const TBanda* rodape = nullptr;
  };

  // With no data set and row 0, this serves page bands, overlays, titles and summaries.
  TContexto Contexto(const TConjuntoDados* conjunto = nullptr, std::size_t linha = 0) const {
    return TContexto{&dados_, conjunto, linha, agora_};
  }

  // Gives messages such as: Modelo de relatório "x.vkr", linha 12: ...
  [[noreturn]] void Erro(int linha, const std::string& msg) const {
    std::string onde = "Modelo de relatório";
    if (!m_.origem.empty()) onde += " \"" + m_.origem + "\"";
    throw ERelatorio(onde + ", linha " + std::to_string(linha) + ": " + msg);
  }

  // A null condition always passes. An evaluation error is thrown again with the template line.
  // Erro never returns, so no value is missing after the catch.
  bool Condicao(const std::shared_ptr<const TCondicao>& c, const TContexto& ctx, int linha) const {
    if (!c) return true;
    try {
      return AvaliarCondicao(*c, ctx);
    } catch (const ERelatorio& e) {
      Erro(linha, e.what());
    }
  }

  // If a page header or page footer appears more than once, the last one wins. A detail header
  // waits for the next detail band, even across titles in between; a second header before that
  // detail replaces the first.
  void Agrupar() {
    const TBanda* cabecalho = nullptr;
    for (const auto& b : m_.bandas) {
      switch (b.tipo) {
        case TTipoBanda::CabecalhoPagina: cabecalhoPagina_ = &b; break;
        case TTipoBanda::RodapePagina: rodapePagina_ = &b; break;
        case TTipoBanda::Fundo: fundo_.push_back(&b); break;
        case TTipoBanda::Frente: frente_.push_back(&b); break;
        case TTipoBanda::CabecalhoDetalhe: cabecalho = &b; break;
        case TTipoBanda::Detalhe: {
          TItemFluxo item;
          item.cabecalho = cabecalho;
          item.detalhe = &b;
          fluxo_.push_back(item);
          cabecalho = nullptr;
          break;
        }
        case TTipoBanda::RodapeDetalhe:
          // A detail footer must follow its detail item directly. A title or summary in between,
          // or a second footer, is an error.
          if (!fluxo_.empty() && fluxo_.back().detalhe && !fluxo_.back().rodape) fluxo_.back().rodape = &b;
          else Erro(b.linha, "rodape_detalhe sem banda detalhe antes dele");
          break;
        case TTipoBanda::Titulo:
        case TTipoBanda::Sumario: {
          TItemFluxo item;
          item.banda = &b;
          fluxo_.push_back(item);
          break;
        }
      }
    }
    // A detail header still waiting at the end has no detail band to attach to.
    if (cabecalho) Erro(cabecalho->linha, "cabecalho_detalhe sem banda detalhe depois dele");
  }

  // Evaluates the band's elements and works out how far stretched texts push the rest.
  TBandaMedida Medir(const TBanda& b, const TContexto& ctx) {
    // First pass: for each element, evaluate its condition and its text in the row context. Second
    // pass: go through the visible elements by y and work out how far each one is pushed down and
    // how much it grows.
    TBandaMedida out;
    out.elementos.resize(b.elementos.size());
    std::vector<std::size_t> ordem;
    for (std::size_t i = 0; i < b.elementos.size(); ++i) {
      const TElemento& e = b.elementos[i];
      auto& me = out.elementos[i];
      try {
        me.visivel = !e.se || AvaliarCondicao(*e.se, ctx);
        if (me.visivel && !e.conteudo.empty()) {
          // Carriage returns are dropped so that CRLF text breaks lines only once.
          me.texto = Q(ExpandirTexto(e.conteudo, ctx)).remove(QChar('\r'));
          // Memo lists end with a line break that would only add an empty line.
          while (me.texto.endsWith(QChar('\n'))) me.texto.chop(1);
        }
      } catch (const ERelatorio& x) {
        Erro(e.linha, x.what());
      }
      if (me.visivel) ordem.push_back(i);
    }
    // A stable sort, so elements at the same y keep their template order in the push-down pass.
    std::stable_sort(ordem.begin(), ordem.end(),
                     [&](std::size_t a, std::size_t c) { return b.elementos[a].y < b.elementos[c].y; });
    double fundoBanda = b.altura;
    for (std::size_t k = 0; k < ordem.size(); ++k) {
      const TElemento& e = b.elementos[ordem[k]];
      auto& me = out.elementos[ordem[k]];
      for (std::size_t j = 0; j < k; ++j) {
        const TElemento& acima = b.elementos[ordem[j]];
        const auto& ma = out.elementos[ordem[j]];
        // An element is pushed only by grown elements whose original bottom is at or above its
        // top, within 0.01 mm. It takes the largest shift plus growth among them. Horizontal
        // overlap is not checked.
        if (ma.crescimento > 0 && acima.y + acima.altura <= e.y + 0.01)
          me.deslocamento = std::max(me.deslocamento, ma.deslocamento + ma.crescimento);
      }
      // Only texts with esticar and non-empty text grow, and only by the part of the measured
      // height that exceeds the box.
      if (e.esticar && e.tipo == TTipoElemento::Texto && !me.texto.isEmpty()) {
        const double precisa = medidor_.AlturaTexto(e, m_, me.texto) + kFolgaTexto;
        me.crescimento = std::max(0.0, precisa - e.altura);
      }
      // Each bottom is cut at the band height before the shift and growth are added. Lines never
      // extend the band. Example: band 10 mm, element y=7 h=3 shifted by 3 gives min(10,10)+3 = 13
      // mm.
      if (e.tipo != TTipoElemento::Linha)
        fundoBanda = std::max(fundoBanda, std::min(b.altura, e.y + e.altura) + me.deslocamento + me.crescimento);
    }
    out.altura = fundoBanda;
    return out;
  }

  // Turns a measured band into primitives with its top-left corner at (x0, y0).
  void Colocar(const TBanda& b, const TBandaMedida& medida, double x0, double y0) {
    auto& pag = paginas_.back();
    // Stretched lines and boxes extend by the band's growth minus their own shift, so their bottom
    // follows the band bottom. If the band grew 4 and the box was shifted 1, the box grows 3.
    const double cresceuBanda = medida.altura - b.altura;
    for (std::size_t i = 0; i < b.elementos.size(); ++i) {
      const TElemento& e = b.elementos[i];
      const auto& me = medida.elementos[i];
      if (!me.visivel) continue;
      TPrimitiva p;
      p.elemento = &e;
      p.banda = b.tipo;
      const double y = y0 + e.y + me.deslocamento;
      switch (e.tipo) {
        case TTipoElemento::Linha: {
          double y2 = y0 + e.y2 + me.deslocamento;
          if (e.esticar) y2 += cresceuBanda - me.deslocamento;
          // QRectF built from two points keeps them as given, so the drawn line keeps its
          // direction even when x2 < x or y2 < y.
          p.area = QRectF(QPointF(x0 + e.x, y), QPointF(x0 + e.x2, y2));
          break;
        }
        case TTipoElemento::Caixa: {
          const double h = e.altura + (e.esticar ? cresceuBanda - me.deslocamento : 0);
          p.area = QRectF(x0 + e.x, y, e.largura, h);
          break;
        }
        case TTipoElemento::Texto:
          p.area = QRectF(x0 + e.x, y, e.largura, e.altura + me.crescimento);
          p.texto = me.texto;
          // A text with nothing to draw (no text, no border, no background) adds no primitive.
          if (p.texto.isEmpty() && !e.borda && e.fundo == 0) continue;
          // The size is computed for the grown box, so encolher works on the final height.
          p.fonte = PontosQueCabem(e, m_, p.texto, p.area.width(), p.area.height());
          break;
        case TTipoElemento::Imagem:
          p.area = QRectF(x0 + e.x, y, e.largura, e.altura);
          // For images, the evaluated content is the file path.
          p.imagem = Imagem(me.texto);
          if (!p.imagem) continue;  // a missing logo does not stop printing
          break;
        case TTipoElemento::Barras:
          p.area = QRectF(x0 + e.x, y, e.largura, e.altura);
          if (me.texto.isEmpty()) continue;
          // Bar-code encoding errors are reported with the element's template line.
          try {
            if (e.qrcode)
              p.modulosQR = std::make_shared<const std::vector<TModuloQR>>(ModulosQRCode(me.texto.toStdString()));
            else
              p.barras = std::make_shared<const std::vector<TBarra>>(BarrasCode128(me.texto.toStdString()));
          } catch (const ERelatorio& x) {
            Erro(e.linha, x.what());
          }
          break;
      }
      pag.primitivas.push_back(std::move(p));
    }
  }

  // Cached by path. Failures are cached as null too, so a missing file is tried only once per
  // preparation.
  std::shared_ptr<const QImage> Imagem(const QString& caminho) {
    if (caminho.trimmed().isEmpty()) return nullptr;
    auto it = imagens_.find(caminho);
    if (it != imagens_.end()) return it->second;
    auto img = std::make_shared<QImage>();
    std::shared_ptr<const QImage> out;
    if (img->load(caminho) && !img->isNull()) out = std::move(img);
    imagens_.emplace(caminho, out);
    return out;
  }

  // Page bands (and overlays) are measured at the first row of every set.
  void NovaPagina() {
    // Finishes the previous page (footer and front overlays) before this one starts.
    if (!paginas_.empty()) Finalizar();
    TPaginaPreparada p;
    p.modelo = modelo_;
    p.numero = static_cast<int>(paginas_.size()) + 1;
    paginas_.push_back(std::move(p));
    const auto ctx = Contexto();
    // Background overlays go first, so they are drawn under everything. They are placed at the
    // page corner, not inside the margins.
    for (const TBanda* b : fundo_)
      if (Condicao(b->se, ctx, b->linha)) Colocar(*b, Medir(*b, ctx), 0, 0);
    y_ = m_.pagina.margemTopo;
    limite_ = m_.pagina.altura - m_.pagina.margemBase;
    // The footer's template height is kept free above the bottom margin.
    if (rodapePagina_) limite_ -= rodapePagina_->altura;
    if (cabecalhoPagina_ && Condicao(cabecalhoPagina_->se, ctx, cabecalhoPagina_->linha)) {
      const auto medida = Medir(*cabecalhoPagina_, ctx);
      Colocar(*cabecalhoPagina_, medida, m_.pagina.margemEsquerda, y_);
      y_ += medida.altura;
    }
    // Break checks compare against this point to tell whether the page has any content yet.
    inicioConteudo_ = y_;
  }

  void Finalizar() {
    const auto ctx = Contexto();
    // The footer sits at a fixed place ending at the bottom margin. Its growth, if any, extends
    // below that place.
    if (rodapePagina_ && Condicao(rodapePagina_->se, ctx, rodapePagina_->linha))
      Colocar(*rodapePagina_, Medir(*rodapePagina_, ctx), m_.pagina.margemEsquerda,
              m_.pagina.altura - m_.pagina.margemBase - rodapePagina_->altura);
    // Front overlays come last on each page, so they are drawn over everything.
    for (const TBanda* b : frente_)
      if (Condicao(b->se, ctx, b->linha)) Colocar(*b, Medir(*b, ctx), 0, 0);
  }

  // Starts a new page when the band does not fit, unless the page has nothing yet (a band taller
  // than a page is drawn cut rather than looping forever).
  bool QuebrarSeNaoCouber(double altura) {
    // The 1e-6 tolerance keeps exact fits on the page. Example: y_=270 with limit 277 and a band
    // of 8 breaks the page, unless y_ is still at the content start.
    if (y_ + altura <= limite_ + 1e-6 || y_ <= inicioConteudo_ + 1e-6) return false;
    NovaPagina();
    return true;
  }

  void Simples(const TBanda& b) {
    const auto ctx = Contexto();
    if (!Condicao(b.se, ctx, b.linha)) return;
    // Measured before the break check so that stretched texts count toward the fit.
    const auto medida = Medir(b, ctx);
    QuebrarSeNaoCouber(medida.altura);
    Colocar(b, medida, m_.pagina.margemEsquerda, y_);
    y_ += medida.altura;
  }

  // Evaluated at row 0 of the set. It makes no break check of its own; its callers do that first.
  void CabecalhoDetalhe(const TBanda& b, const TConjuntoDados* c) {
    const auto ctx = Contexto(c, 0);
    if (!Condicao(b.se, ctx, b.linha)) return;
    const auto medida = Medir(b, ctx);
    Colocar(b, medida, m_.pagina.margemEsquerda, y_);
    y_ += medida.altura;
  }

  void Detalhe(const TItemFluxo& item) {
    const TBanda& b = *item.detalhe;
    const TConjuntoDados* c = dados_.Procurar(b.conjunto);
    if (!c) Erro(b.linha, "Conjunto de dados \"" + b.conjunto + "\" não existe.");
    std::vector<std::size_t> linhas;
    // Rows failing the detail band's condition are left out entirely. With none left, neither
    // header nor footer is printed.
    for (std::size_t i = 0; i < c->Linhas(); ++i)
      if (Condicao(b.se, Contexto(c, i), b.linha)) linhas.push_back(i);
    if (linhas.empty()) return;
    // Columns split the usable width evenly: 190 mm over 3 columns gives 63.33 mm each.
    const double larguraColuna = m_.pagina.LarguraUtil() / b.colunas;
    auto cabecalho = [&] {
      if (!item.cabecalho) return;
      // The header is measured here only to decide the break together with the detail band's
      // template height. CabecalhoDetalhe measures it again when placing it.
      const auto medida = Medir(*item.cabecalho, Contexto(c, 0));
      // Header and at least one row go together.
      QuebrarSeNaoCouber(medida.altura + b.altura);
      CabecalhoDetalhe(*item.cabecalho, c);
    };
    cabecalho();
    const bool vertical = b.vertical && b.colunas > 1;
    if (vertical) DetalheVertical(b, c, linhas, item);
    // Rows go side by side in groups of colunas, and each group is as tall as its tallest row.
    // With 5 rows in 2 columns the groups are {0,1}, {2,3}, {4}.
    for (std::size_t k = 0; !vertical && k < linhas.size(); k += static_cast<std::size_t>(b.colunas)) {
      std::vector<TBandaMedida> grupo;
      double altura = 0;
      for (std::size_t j = k; j < std::min(linhas.size(), k + static_cast<std::size_t>(b.colunas)); ++j) {
        grupo.push_back(Medir(b, Contexto(c, linhas[j])));
        altura = std::max(altura, grupo.back().altura);
      }
      // After a page break the detail header is repeated on the new page.
      if (QuebrarSeNaoCouber(altura)) cabecalho();
      for (std::size_t j = 0; j < grupo.size(); ++j)
        Colocar(b, grupo[j], m_.pagina.margemEsquerda + static_cast<double>(j) * larguraColuna, y_);
      y_ += altura;
    }
    if (item.rodape) {
      // The footer is evaluated against the last row that passed the condition.
      const auto ctx = Contexto(c, linhas.back());
      if (Condicao(item.rodape->se, ctx, item.rodape->linha)) {
        const auto medida = Medir(*item.rodape, ctx);
        QuebrarSeNaoCouber(medida.altura);
        Colocar(*item.rodape, medida, m_.pagina.margemEsquerda, y_);
        y_ += medida.altura;
      }
    }
  }

  // Rows in columns read downwards: on each page the left column is filled first, then the next;
  // the last page's columns are balanced so that a short list does not sit in one column alone.
  void DetalheVertical(const TBanda& b, const TConjuntoDados* c, const std::vector<std::size_t>& linhas,
                       const TItemFluxo& item) {
    // Every row is measured once up front. acumulado holds prefix sums of the heights, so the rows
    // a..z of a column take acumulado[z] - acumulado[a].
    const std::size_t colunas = static_cast<std::size_t>(b.colunas);
    const double larguraColuna = m_.pagina.LarguraUtil() / b.colunas;
    std::vector<TBandaMedida> medidas;
    std::vector<double> acumulado{0};
    medidas.reserve(linhas.size());
    for (std::size_t i : linhas) {
      medidas.push_back(Medir(b, Contexto(c, i)));
      acumulado.push_back(acumulado.back() + medidas.back().altura);
    }
    const std::size_t n = linhas.size();
    // Height of the block when rows from `ini` go `porColuna` to a column.
    auto altura = [&](std::size_t ini, std::size_t porColuna) {
      double h = 0;
      for (std::size_t col = 0; col < colunas; ++col) {
        // Column col takes rows ini+col·porColuna onward. Both ends are clamped to n, so later
        // columns may be short or empty.
        const std::size_t a = std::min(n, ini + col * porColuna), z = std::min(n, a + porColuna);
        h = std::max(h, acumulado[z] - acumulado[a]);
      }
      return h;
    };
    auto novaPagina = [&] {
      NovaPagina();
      if (item.cabecalho) CabecalhoDetalhe(*item.cabecalho, c);
    };
    std::size_t ini = 0;
    bool paginaNova = false;  // a row taller than a fresh page is drawn cut rather than looping
    while (ini < n) {
      // Starts balanced: with 7 rows left and 3 columns, 3 rows per column, giving columns of rows
      // 0–2, 3–5 and 6.
      std::size_t porColuna = (n - ini + colunas - 1) / colunas;
      while (porColuna > 1 && y_ + altura(ini, porColuna) > limite_ + 1e-6) --porColuna;
      // A block that still does not fit moves to a new page once. paginaNova stops a second retry,
      // so a too-tall block is placed cut.
      if (y_ + altura(ini, porColuna) > limite_ + 1e-6 && !paginaNova && y_ > inicioConteudo_ + 1e-6) {
        novaPagina();
        paginaNova = true;
        continue;
      }
      for (std::size_t col = 0; col < colunas; ++col) {
        double yc = y_;
        const std::size_t a = std::min(n, ini + col * porColuna), z = std::min(n, a + porColuna);
        for (std::size_t j = a; j < z; ++j) {
          Colocar(b, medidas[j], m_.pagina.margemEsquerda + static_cast<double>(col) * larguraColuna, yc);
          yc += medidas[j].altura;
        }
      }
      y_ += altura(ini, porColuna);
      // Each page holds one block. Any rows that remain start a new page with the detail header
      // repeated.
      ini = std::min(n, ini + porColuna * colunas);
      paginaNova = false;
      if (ini < n) {
        novaPagina();
        paginaNova = true;
      }
    }
  }

  // Declared before m_, so m_ binds to the moved-in template. Each prepared page shares this
  // pointer and keeps the template alive.
  std::shared_ptr<const TModeloRelatorio> modelo_;
  const TModeloRelatorio& m_;
  const TDadosRelatorio& dados_;
  TDateTime agora_;
  TMedidor medidor_;
  std::map<QString, std::shared_ptr<const QImage>> imagens_;
  const TBanda* cabecalhoPagina_ = nullptr;
  const TBanda* rodapePagina_ = nullptr;
  std::vector<const TBanda*> fundo_, frente_;
  std::vector<TItemFluxo> fluxo_;
  std::vector<TPaginaPreparada> paginas_;
  // y_ is the next free position in mm from the page top. limite_ is the lowest y a band may
  // reach. inicioConteudo_ is y_ just after the page header.
  double y_ = 0, limite_ = 0, inicioConteudo_ = 0;
};

// Page number and total are put in when the page is drawn, since the total is known only after
// preparation. Texts without QChar(1) skip both replacements.
QString TrocarMarcas(QString texto, const TPaginaPreparada& p) {
  if (!texto.contains(QChar(1))) return texto;
  texto.replace(QString::fromLatin1(kMarcaPagina), QString::number(p.numero));
  texto.replace(QString::fromLatin1(kMarcaPaginas), QString::number(p.total));
  return texto;
}

// The frame in which a text primitive's layout is drawn: origin at the box's top-left corner (the
// box turned about its centre for a stamp), units of the measuring device.
QTransform QuadroTexto(const TPrimitiva& p, double k) {
  const QRectF& a = p.area;
  QTransform t;
  t.scale(k, k);  // mm -> device
  if (p.elemento->rotacao != 0) {
    t.translate(a.center().x(), a.center().y());
    t.rotate(-p.elemento->rotacao);
    t.translate(-a.width() / 2, -a.height() / 2);
  } else {
    t.translate(a.x(), a.y());
  }
  t.scale(1 / kPxMm, 1 / kPxMm);
  return t;
}

void DesenharTexto(QPainter& g, const TPrimitiva& p, const TPaginaPreparada& pag, const QRectF& area, double k) {
  const TElemento& e = *p.elemento;
  QRectF r = area;
  // Background and border are drawn in device coordinates, rotated about the box centre the same
  // way QuadroTexto turns the text.
  if (e.rotacao != 0) {
    // A stamp turns with its box and background around the box's centre.
    g.save();
    g.translate(area.center());
    g.rotate(-e.rotacao);
    r = QRectF(-area.width() / 2, -area.height() / 2, area.width(), area.height());
  }
  if (e.fundo != 0) g.fillRect(r, Cor(e.fundo));
  if (e.borda && e.espessura > 0) {
    g.setPen(QPen(Cor(e.cor), e.espessura * k, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    g.setBrush(Qt::NoBrush);
    g.drawRect(r);
  }
  if (e.rotacao != 0) g.restore();
  if (p.texto.isEmpty()) return;
  // Laid out again with the page marks replaced, at the size chosen when the page was prepared, so
  // breaks match CaixasTexto.
  const auto d = Dispor(e, *pag.modelo, TrocarMarcas(p.texto, pag), p.fonte, p.area.width());
  g.save();
  // combine=true keeps the painter's existing transform underneath the text frame.
  g.setTransform(QuadroTexto(p, k), true);
  g.setPen(Cor(e.cor));
  d.layout->draw(&g, QPointF(e.margem * kPxMm, DeslocamentoVertical(e, p.area.height() * kPxMm, d.altura)));
  g.restore();
}

void DesenharPrimitiva(QPainter& g, const TPrimitiva& p, const TPaginaPreparada& pag, double k) {
  const TElemento& e = *p.elemento;
  // The primitive's area converted from millimetres to device units.
  const QRectF r(p.area.x() * k, p.area.y() * k, p.area.width() * k, p.area.height() * k);
  switch (e.tipo) {
    case TTipoElemento::Texto:
      DesenharTexto(g, p, pag, r, k);
      break;
    case TTipoElemento::Linha: {
      // A zero or negative pen width draws nothing. FlatCap makes the line end exactly at its
      // endpoints.
      if (e.espessura <= 0) break;
      QPen pen(Cor(e.cor), e.espessura * k);
      pen.setCapStyle(Qt::FlatCap);
      g.setPen(pen);
      g.drawLine(r.topLeft(), r.bottomRight());
      break;
    }
    case TTipoElemento::Caixa: {
      // Without a pen width only the fill is drawn, and with fundo 0 there is no fill either.
      if (e.espessura > 0) g.setPen(QPen(Cor(e.cor), e.espessura * k, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
      else g.setPen(Qt::NoPen);
      g.setBrush(e.fundo != 0 ? QBrush(Cor(e.fundo)) : QBrush(Qt::NoBrush));
      if (e.raio > 0) g.drawRoundedRect(r, e.raio * k, e.raio * k);
      else g.drawRect(r);
      break;
    }
    case TTipoElemento::Imagem: {
      // Colocar never adds an image primitive without a loaded image.
      const QImage& img = *p.imagem;
      QRectF alvo = r;
      if (e.proporcional && img.width() > 0 && img.height() > 0) {
        // Scaled to the largest size that keeps the aspect ratio, then centred in the box.
        const QSizeF s = QSizeF(img.size()).scaled(r.size(), Qt::KeepAspectRatio);
        alvo = QRectF(r.x() + (r.width() - s.width()) / 2, r.y() + (r.height() - s.height()) / 2, s.width(), s.height());
      }
      g.drawImage(alvo, img);
      break;
    }
    case TTipoElemento::Barras: {
      g.setPen(Qt::NoPen);
      const QColor cor = Cor(e.cor);
      if (p.modulosQR) {
        // Square whatever the box, centred in it.
        const double lado = std::min(r.width(), r.height());
        const double x0 = r.x() + (r.width() - lado) / 2, y0 = r.y() + (r.height() - lado) / 2;
        for (const auto& m : *p.modulosQR)
          g.fillRect(QRectF(x0 + m.x * lado, y0 + m.y * lado, m.largura * lado, m.altura * lado), cor);
        break;
      }
      if (!p.barras) break;
      for (const auto& b : *p.barras)
        g.fillRect(QRectF(r.x() + b.x * r.width(), r.y(), b.largura * r.width(), r.height()), cor);
      break;
    }
  }
}

QPageLayout Layout(const TPaginaModelo& p) {
  // The size is given portrait-first (smaller side, larger side) and the orientation comes from
  // paisagem. Margins are zero because element positions already include the template margins.
  const QPageSize tamanho(QSizeF(std::min(p.largura, p.altura), std::max(p.largura, p.altura)),
                          QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
  return QPageLayout(tamanho, p.paisagem ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                     QPageLayout::Millimeter);
}

// Each page's layout is set before the painter begins or the new page starts, so that page gets
// its own size. Any failure throws.
void DesenharTudo(const TRelatorioPreparado& rel, QPagedPaintDevice& dispositivo, double pixelsPorMm,
                  bool definirLayout) {
  QPainter g;
  for (int i = 0; i < rel.Paginas(); ++i) {
    const auto& pag = rel.Pagina(i);
    if (definirLayout) dispositivo.setPageLayout(Layout(pag.modelo->pagina));
    if (i == 0) {
      if (!g.begin(&dispositivo)) throw ERelatorio("Não foi possível iniciar o desenho do relatório.");
    } else if (!dispositivo.newPage()) {
      throw ERelatorio("Não foi possível iniciar uma nova página do relatório.");
    }
    rel.DesenharPagina(i, g, pixelsPorMm);
  }
  if (g.isActive()) g.end();
}

// Qt writes only title, creator and producer; the information dictionary (object 1, at the head
// of the file) is rewritten with every property and the cross-reference offsets moved to match.
QByteArray TextoPdf(const std::string& s) {
  const QString q = Q(s);
  QByteArray out = "<FEFF";
  for (const QChar c : q) out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
  return out + ">";
}

QByteArray AjustarInformacao(const QByteArray& pdf, const TPropriedadesPdf& p, const QByteArray& data) {
  // Object 1 must start at the beginning of a line and end before the cross-reference table.
  // Otherwise the PDF is returned unchanged.
  const qsizetype linha1 = pdf.indexOf("\n1 0 obj");
  const qsizetype ini = linha1 < 0 ? -1 : linha1 + 1;
  const qsizetype fim = ini < 0 ? -1 : pdf.indexOf("endobj", ini);
  const qsizetype xref = pdf.lastIndexOf("\nxref");
  const qsizetype startxref = pdf.lastIndexOf("startxref");
  if (ini < 0 || fim < 0 || xref < 0 || startxref < 0 || fim > xref) return pdf;  // unknown layout: keep Qt's
  QByteArray info = "1 0 obj\n<<\n";
  auto campo = [&](const char* nome, const std::string& v) {
    if (!v.empty()) info += QByteArray("/") + nome + " " + TextoPdf(v) + "\n";
  };
  campo("Title", p.titulo);
  campo("Author", p.autor);
  campo("Subject", p.assunto);
  campo("Keywords", p.palavrasChave);
  campo("Creator", p.criador);
  campo("Producer", p.produtor.empty() ? "VKMDFe" : p.produtor);
  info += "/CreationDate (D:" + data + ")\n>>\n";
  // delta is how many bytes the file grew. A 120-byte old body replaced by 300 bytes gives 180.
  const qsizetype delta = info.size() - (fim - ini);
  QByteArray out = pdf.left(ini) + info + pdf.mid(fim);
  // Cross-reference entries: "0000012345 00000 n \n".
  qsizetype pos = out.indexOf("\n", xref + delta + 1);  // end of "xref"
  pos = out.indexOf("\n", pos + 1);                     // end of "0 N"
  // Entries are fixed 20-byte lines, and byte 17 marks them in use ('n'). Only offsets after
  // object 1's start move, so 0000000500 becomes 0000000680. An indexOf that returns -1 makes
  // linha 0 and ends the loop.
  for (qsizetype linha = pos + 1; linha + 18 <= out.size(); linha = out.indexOf('\n', linha) + 1) {
    if (out.mid(linha, 7) == "trailer" || linha == 0) break;
    if (out.at(linha + 17) == 'n') {
      const qsizetype valor = out.mid(linha, 10).toLongLong();
      if (valor > ini) out.replace(linha, 10, QByteArray::number(valor + delta).rightJustified(10, '0'));
    }
  }
  const qsizetype sx = out.lastIndexOf("startxref");
  const qsizetype numIni = out.indexOf('\n', sx) + 1;
  const qsizetype numFim = out.indexOf('\n', numIni);
  const qsizetype valor = out.mid(numIni, numFim - numIni).trimmed().toLongLong();
  // startxref points at the table, which moved by delta too.
  out.replace(numIni, numFim - numIni, QByteArray::number(valor + delta));
  return out;
}

}  // namespace

// Pages keep the numero and total from their own report; nothing is renumbered.
void TRelatorioPreparado::Anexar(TRelatorioPreparado&& outro) {
  for (auto& p : outro.paginas_) paginas_.push_back(std::move(p));
  outro.paginas_.clear();
}

void TRelatorioPreparado::DesenharPagina(int i, QPainter& g, double pixelsPorMm) const {
  const auto& pag = Pagina(i);
  // Saves and restores the painter so the render hints and pens set here do not leak to the
  // caller.
  g.save();
  g.setRenderHint(QPainter::Antialiasing, true);
  g.setRenderHint(QPainter::TextAntialiasing, true);
  for (const auto& p : pag.primitivas) DesenharPrimitiva(g, p, pag, pixelsPorMm);
  g.restore();
}

QRectF TCaixaTexto::Tinta() const {
  QRectF u;
  // The union of the line boxes, or a null rectangle when there are no lines.
  for (const auto& l : linhas) u = u.isNull() ? l : u.united(l);
  return u;
}

// Reports, in millimetres on the page, the box of every non-empty line of each text. It uses the
// same layout, origin and transform as drawing with k=1. Blank lines are left out.
std::vector<TCaixaTexto> CaixasTexto(const TRelatorioPreparado& rel, int pagina) {
  GarantirAplicacaoQt();
  const auto& pag = rel.Pagina(pagina);
  std::vector<TCaixaTexto> out;
  for (const auto& p : pag.primitivas) {
    if (p.elemento->tipo != TTipoElemento::Texto || p.texto.isEmpty()) continue;
    TCaixaTexto c;
    c.elemento = p.elemento;
    c.banda = p.banda;
    c.texto = TrocarMarcas(p.texto, pag);
    c.area = p.area;
    c.fonte = p.fonte;
    const auto d = Dispor(*p.elemento, *pag.modelo, c.texto, p.fonte, p.area.width());
    const QPointF origem(p.elemento->margem * kPxMm,
                         DeslocamentoVertical(*p.elemento, p.area.height() * kPxMm, d.altura));
    const QTransform t = QuadroTexto(p, 1.0);
    for (int i = 0; i < d.layout->lineCount(); ++i) {
      const QTextLine linha = d.layout->lineAt(i);
      if (linha.naturalTextWidth() <= 0) continue;
      c.linhas.push_back(t.mapRect(linha.naturalTextRect().translated(origem)));
    }
    out.push_back(std::move(c));
  }
  return out;
}

void GarantirAplicacaoQt() {
  if (QCoreApplication::instance()) return;
  // With no display set, Qt is sent to the offscreen platform so it can run without a screen.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Started by the ERP or a script there is no login session: give Qt the private runtime folder it
  // would otherwise make itself, complaining on standard error every run.
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const std::string pasta = "/tmp/runtime-" + std::to_string(getuid());
    struct stat st {};
    // The folder is used only if lstat shows a real directory, owned by this user, with no group
    // or other permissions. Otherwise the variable stays unset.
    if ((mkdir(pasta.c_str(), 0700) == 0 || errno == EEXIST) && lstat(pasta.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0)
      setenv("XDG_RUNTIME_DIR", pasta.c_str(), 1);
  }
  // Static because QGuiApplication keeps references to argc and argv, which must outlive it.
  static int argc = 1;
  static char nome[] = "vkmdfe";
  static char* argv[] = {nome, nullptr};
  // Lives until the process ends. Built in place so that its destructor is registered after the
  // statics Qt creates while constructing it, and so runs before them at exit.
  static QGuiApplication app(argc, argv);
}

TRelatorioPreparado PrepararRelatorio(std::shared_ptr<const TModeloRelatorio> modelo, const TDadosRelatorio& dados,
                                      TDateTime agora) {
  GarantirAplicacaoQt();
  return TMontador(std::move(modelo), dados, agora).Montar();
}

TRelatorioPreparado PrepararRelatorio(const TModeloRelatorio& modelo, const TDadosRelatorio& dados, TDateTime agora) {
  // Copies the template into a shared pointer that the prepared pages keep.
  return PrepararRelatorio(std::make_shared<const TModeloRelatorio>(modelo), dados, agora);
}

QByteArray GerarPdf(const TRelatorioPreparado& rel, const TPropriedadesPdf& propriedades) {
  GarantirAplicacaoQt();
  if (rel.Paginas() == 0) throw ERelatorio("Relatório sem páginas.");
  QByteArray bytes;
  {
    // The inner scope destroys the writer and the buffer before the bytes are rewritten. 1200 dpi
    // matches the measuring device, so k = 1200/25.4.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter w(&buffer);
    w.setResolution(1200);
    w.setTitle(Q(propriedades.titulo));
    w.setCreator(Q(propriedades.criador));
    DesenharTudo(rel, w, w.resolution() / 25.4, true);
  }
  // The creation date is in UTC, marked with Z.
  const QByteArray data = QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmss").toLatin1() + "Z";
  return AjustarInformacao(bytes, propriedades, data);
}

void ExportarPdf(const TRelatorioPreparado& rel, const std::string& caminho, const TPropriedadesPdf& propriedades) {
  // The whole PDF is generated in memory first, so a failure during generation never touches the
  // file.
  const QByteArray pdf = GerarPdf(rel, propriedades);
  GravarArquivoAtomico(caminho, std::string_view(pdf.constData(), static_cast<std::size_t>(pdf.size())));
}

void Imprimir(const TRelatorioPreparado& rel, QPagedPaintDevice& dispositivo) {
  GarantirAplicacaoQt();
  if (rel.Paginas() == 0) throw ERelatorio("Relatório sem páginas.");
  // Millimetres are converted with the device's logical horizontal dpi.
  const double k = dispositivo.logicalDpiX() / 25.4;
  DesenharTudo(rel, dispositivo, k, true);
}

QImage RenderizarPagina(const TRelatorioPreparado& rel, int pagina, int dpi) {
  GarantirAplicacaoQt();
  const auto& pag = rel.Pagina(pagina);
  const double k = dpi / 25.4;
  // Page size in mm times dots per mm, rounded. A4 at 96 dpi gives 794 × 1123 pixels.
  QImage img(static_cast<int>(pag.modelo->pagina.largura * k + 0.5), static_cast<int>(pag.modelo->pagina.altura * k + 0.5),
             QImage::Format_RGB32);
  const int dpm = static_cast<int>(dpi / 0.0254 + 0.5);
  img.setDotsPerMeterX(dpm);
  img.setDotsPerMeterY(dpm);
  // Filled white first, since the image's pixels are not initialised.
  img.fill(Qt::white);
  QPainter g(&img);
  rel.DesenharPagina(pagina, g, k);
  g.end();
  return img;
}

}  // namespace vk::relatorio
