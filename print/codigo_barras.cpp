/*
 * Encodes text with zint and turns the resulting vector rectangles into bars or modules scaled to
 * the unit square. Codificar is the shared step: it creates the symbol, sets the symbology, turns
 * off human-readable text, whitespace and border, and encodes. The public functions then either
 * ask zint for the vector layout and normalise it, or just read the symbol's width in modules.
 * TSimbolo owns each zint_symbol and frees it with ZBarcode_Delete on every path, including the
 * exceptions thrown after creation.
 */
#include "print/codigo_barras.h"

#include <zint.h>

#include <algorithm>
#include <memory>

#include "print/dados_relatorio.h"

namespace vk::relatorio {

namespace {

struct TLiberaSimbolo {
  void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
using TSimbolo = std::unique_ptr<zint_symbol, TLiberaSimbolo>;

// Empty data throws before anything is allocated. A zint result at or above ZINT_ERROR throws with
// zint's own error text, while warnings below that level are accepted.
TSimbolo Codificar(const std::string& dados, int simbologia = BARCODE_CODE128) {
  if (dados.empty()) throw ERelatorio("Código de barras sem dados.");
  TSimbolo s(ZBarcode_Create());
  if (!s) throw ERelatorio("Sem memória para o código de barras.");
  s->symbology = simbologia;
  if (simbologia == BARCODE_QRCODE) s->option_1 = 2;  // level M: survives a fold or a smudge on paper
  s->show_hrt = 0;
  s->whitespace_width = 0;
  s->border_width = 0;
  const int r = ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(dados.data()),
                                static_cast<int>(dados.size()));
  if (r >= ZINT_ERROR)
    throw ERelatorio("Não foi possível gerar o código de barras de \"" + dados + "\": " + s->errtxt);
  return s;
}

}  // namespace

std::vector<TBarra> BarrasCode128(const std::string& dados) {
  TSimbolo s = Codificar(dados);
  if (ZBarcode_Buffer_Vector(s.get(), 0) >= ZINT_ERROR || !s->vector)
    throw ERelatorio("Não foi possível desenhar o código de barras: " + std::string(s->errtxt));
  std::vector<TBarra> out;
  // Extreme starting values let the first kept rectangle set both bounds.
  float minX = 1e30f, maxX = -1e30f;
  for (auto* r = s->vector->rectangles; r; r = r->next) {
    if (r->colour > 0 && r->colour != 7) continue;  // only foreground bars
    minX = std::min(minX, r->x);
    maxX = std::max(maxX, r->x + r->width);
    out.push_back(TBarra{r->x, r->width});
  }
  // Every x and width is divided by the span of the kept bars. A bar at 22 with width 2, in a span
  // from 10 to 110, becomes x 0.12 and width 0.02.
  const double largura = maxX - minX;
  if (out.empty() || largura <= 0) throw ERelatorio("Código de barras vazio.");
  for (auto& b : out) {
    b.x = (b.x - minX) / largura;
    b.largura /= largura;
  }
  // Sorting by x lets callers draw from left to right, whatever order zint listed the rectangles
  // in.
  std::sort(out.begin(), out.end(), [](const TBarra& a, const TBarra& b) { return a.x < b.x; });
  return out;
}

// Only the encoded symbol's width in modules is needed here, so no vector layout is asked for.
int ModulosCode128(const std::string& dados) { return Codificar(dados)->width; }

std::vector<TModuloQR> ModulosQRCode(const std::string& dados) {
  TSimbolo s = Codificar(dados, BARCODE_QRCODE);
  if (ZBarcode_Buffer_Vector(s.get(), 0) >= ZINT_ERROR || !s->vector)
    throw ERelatorio("Não foi possível desenhar o QR Code: " + std::string(s->errtxt));
  std::vector<TModuloQR> out;
  float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
  for (auto* r = s->vector->rectangles; r; r = r->next) {
    if (r->colour > 0 && r->colour != 7) continue;  // only foreground modules
    minX = std::min(minX, r->x);
    maxX = std::max(maxX, r->x + r->width);
    minY = std::min(minY, r->y);
    maxY = std::max(maxY, r->y + r->height);
    out.push_back(TModuloQR{r->x, r->y, r->width, r->height});
  }
  // One scale for both axes keeps the modules square; dividing x and y by different spans would
  // stretch the symbol.
  const double lado = std::max(maxX - minX, maxY - minY);
  if (out.empty() || lado <= 0) throw ERelatorio("QR Code vazio.");
  for (auto& m : out) {
    m.x = (m.x - minX) / lado;
    m.y = (m.y - minY) / lado;
    m.largura /= lado;
    m.altura /= lado;
  }
  return out;
}

int LadoQRCode(const std::string& dados) { return Codificar(dados, BARCODE_QRCODE)->width; }

}  // namespace vk::relatorio
