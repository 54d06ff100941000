#pragma once
// Code 128 bars computed by zint, as rectangles normalised to the unit square so that they can be
// drawn as vectors at any size.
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

}  // namespace vk::relatorio
