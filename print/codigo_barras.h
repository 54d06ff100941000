#pragma once
// Code 128 bars and QR Code modules computed by zint, as rectangles normalised to the unit square so
// that they can be drawn as vectors at any size.
#include <string>
#include <vector>

namespace vk::relatorio {

struct TBarra {
  double x, largura;  // fractions of the symbol's width (quiet zones excluded)
};

// Throws ERelatorio when the data cannot be encoded.
std::vector<TBarra> BarrasCode128(const std::string& dados);
// Modules of the symbol (for choosing a printable width).
int ModulosCode128(const std::string& dados);

struct TModuloQR {
  double x, y, largura, altura;  // fractions of the symbol's side (quiet zone excluded)
};

// The dark modules of a QR Code of `dados` (error correction level M), neighbouring modules of a row
// possibly joined in one rectangle. Throws ERelatorio when the data cannot be encoded.
std::vector<TModuloQR> ModulosQRCode(const std::string& dados);
// Modules on each side of that symbol (for choosing a printable size).
int LadoQRCode(const std::string& dados);

}  // namespace vk::relatorio
