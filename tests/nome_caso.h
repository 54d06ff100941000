#pragma once
// Readable, stable names for the cases of parameterised tests (the last argument of
// INSTANTIATE_TEST_SUITE_P). Without them the runner lists a case by the bytes of its parameter,
// which change from build to build, so a failing case cannot be looked up or run again by name.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace vk::teste {

// Two-digit position (keeps names unique when texts fold alike) and the text's letters and digits,
// anything else as one underscore. "Identificacao.tpAmb >= 2" at position 3 is
// "03_Identificacao_tpAmb_2".
inline std::string NomeDoCaso(std::size_t indice, std::string_view texto, std::size_t tamanho = 48) {
  std::string nome = (indice < 10 ? "0" : "") + std::to_string(indice);
  bool separado = false;
  std::size_t letras = 0;
  for (const unsigned char c : texto) {
    if (letras >= tamanho) break;
    if (std::isalnum(c) && c < 0x80) {
      if (!separado) nome += '_';
      separado = true;
      nome += static_cast<char>(c);
      ++letras;
    } else {
      separado = false;
    }
  }
  return nome;
}

namespace detalhe {
inline std::string Texto(const char* s) { return s ? s : ""; }
inline std::string Texto(const std::string& s) { return s; }
template <class N, std::enable_if_t<std::is_arithmetic_v<N> || std::is_enum_v<N>, int> = 0>
std::string Texto(N n) {
  return std::to_string(static_cast<long long>(n));
}
}  // namespace detalhe

// Name from the parameter itself (texts and numbers).
struct PeloValor {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return NomeDoCaso(info.index, detalhe::Texto(info.param));
  }
};

// Name from one field of the case, e.g. teste::PeloCampo<&TCasoLoja::nome>().
template <auto Campo>
struct PeloCampo {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return NomeDoCaso(info.index, detalhe::Texto(info.param.*Campo));
  }
};

// Name from two fields, joined: the input and what it must give, e.g. value 0 expecting 5.
template <auto Campo1, auto Campo2>
struct PelosCampos {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return NomeDoCaso(info.index, detalhe::Texto(info.param.*Campo1) + " " + detalhe::Texto(info.param.*Campo2));
  }
};

}  // namespace vk::teste

// What the runner prints for a case ("with GetParam() = ...", failure messages): its name field
// instead of the struct's bytes. Declared beside the case's struct, in its namespace, e.g.
// VK_IMPRIME_CASO(TCasoPrazo, nome).
#define VK_IMPRIME_CASO(Tipo, campo) \
  [[maybe_unused]] inline void PrintTo(const Tipo& caso, std::ostream* os) { *os << ::vk::teste::detalhe::Texto(caso.campo); }
