#pragma once
// The states' IBGE codes and their land borders, as the authorizer judges a road manifest's route.
// Header only: the company-folder generator draws its trips from the same table.
#include <algorithm>
#include <array>
#include <string_view>

namespace vk::autorizador {

struct TUnidadeFederativa {
  std::string_view sigla;
  int codigo;                   // IBGE: the first two digits of each of its municipalities' codes
  std::string_view fronteiras;  // states sharing a land border, separated by blanks
};

inline constexpr std::array<TUnidadeFederativa, 27> kUnidadesFederativas{{
    {"AC", 12, "AM RO"},
    {"AL", 27, "BA PE SE"},
    {"AM", 13, "AC MT PA RO RR"},
    {"AP", 16, "PA"},
    {"BA", 29, "AL ES GO MG PE PI SE TO"},
    {"CE", 23, "PB PE PI RN"},
    {"DF", 53, "GO MG"},
    {"ES", 32, "BA MG RJ"},
    {"GO", 52, "BA DF MG MS MT TO"},
    {"MA", 21, "PA PI TO"},
    {"MG", 31, "BA DF ES GO MS RJ SP"},
    {"MS", 50, "GO MG MT PR SP"},
    {"MT", 51, "AM GO MS PA RO TO"},
    {"PA", 15, "AM AP MA MT RR TO"},
    {"PB", 25, "CE PE RN"},
    {"PE", 26, "AL BA CE PB PI"},
    {"PI", 22, "BA CE MA PE TO"},
    {"PR", 41, "MS SC SP"},
    {"RJ", 33, "ES MG SP"},
    {"RN", 24, "CE PB"},
    {"RO", 11, "AC AM MT"},
    {"RR", 14, "AM PA"},
    {"RS", 43, "SC"},
    {"SC", 42, "PR RS"},
    {"SE", 28, "AL BA"},
    {"SP", 35, "MG MS PR RJ"},
    {"TO", 17, "BA GO MA MT PA PI"},
}};

inline const TUnidadeFederativa* UnidadeFederativa(std::string_view sigla) {
  const auto* u = std::find_if(kUnidadesFederativas.begin(), kUnidadesFederativas.end(),
                               [&](const TUnidadeFederativa& x) { return x.sigla == sigla; });
  return u == kUnidadesFederativas.end() ? nullptr : u;
}

// IBGE code of a state, 0 for anything else.
inline int CodigoIbgeUF(std::string_view sigla) {
  const TUnidadeFederativa* u = UnidadeFederativa(sigla);
  return u ? u->codigo : 0;
}

// Whether two different states share a land border.
inline bool FazemFronteira(std::string_view a, std::string_view b) {
  const TUnidadeFederativa* u = UnidadeFederativa(a);
  if (!u || b.size() != 2) return false;
  for (size_t i = 0; i + 2 <= u->fronteiras.size(); i += 3)
    if (u->fronteiras.substr(i, 2) == b) return true;
  return false;
}

}  // namespace vk::autorizador
