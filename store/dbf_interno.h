#pragma once
// Helpers shared by the table layer's sources (dbf_*.cpp); not part of its interface.
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "store/dbf.h"

namespace vk::store::dbf_interno {

// ASCII upper case: field and file names of the family.
inline std::string Maiusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

inline bool IgualSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Fields are padded with blanks, and some writers pad with NULs.
inline std::string ApagaBrancosDireita(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return std::string(s.substr(0, n));
}

inline std::string Apara(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\0')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\0')) --b;
  return std::string(s.substr(a, b - a));
}

// Last component of a path (dbf_caminhos.cpp).
std::string NomeDoArquivo(const std::string& caminho);

// Text read as a number ("," or "." as decimal separator) or as a date (dbf_campos.cpp).
bool NumeroDeTexto(std::string_view texto, double& v);
bool DataDeTexto(std::string_view texto, TDateTime& d);

// Order of index entries: key bytes, then record number.
inline bool MenorPosicao(const TPosicaoIndice& a, const TPosicaoIndice& b) {
  const int c = a.chave.compare(b.chave);
  return c < 0 || (c == 0 && a.recno < b.recno);
}

}  // namespace vk::store::dbf_interno
