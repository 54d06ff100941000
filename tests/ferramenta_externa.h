#pragma once
// Tests that need a tool from outside the build (xmlsec1, xmllint, strace, Perl XBase, python3,
// faketime...). On a developer's machine a missing tool skips the test; in continuous integration
// (CI set, as .ci/run is started) it fails it, so that a green run means the test ran.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace vk::teste {

inline bool EmIntegracaoContinua() {
  const char* ci = std::getenv("CI");
  if (!ci) return false;
  const std::string_view v(ci);
  return !(v.empty() || v == "0" || v == "false" || v == "False" || v == "FALSE" || v == "no");
}

// True when the shell finds every program named (separated by spaces) on PATH.
inline bool ProgramasNoPath(const std::string& programas) {
  std::string cmd = "true";
  std::size_t i = 0;
  while (i < programas.size()) {
    const auto fim = programas.find(' ', i);
    const std::string nome = programas.substr(i, fim == std::string::npos ? std::string::npos : fim - i);
    if (!nome.empty()) cmd += " && command -v '" + nome + "' >/dev/null 2>&1";
    if (fim == std::string::npos) break;
    i = fim + 1;
  }
  return std::system(cmd.c_str()) == 0;
}

// For a check inside a test that does more: false when the tool is missing, which in CI is also
// a failure of the test (outside CI the check alone is left out).
inline bool FerramentaParaConferir(bool disponivel, const std::string& descricao) {
  if (!disponivel && EmIntegracaoContinua())
    ADD_FAILURE() << descricao << " ausente: com CI definido a conferência não pode ser ignorada";
  return disponivel;
}

}  // namespace vk::teste

// Skips (outside CI) or fails (in CI) the current test when `disponivel` is false. Usable in a
// test body or in SetUp(); `descricao` says what is missing.
#define VK_EXIGE_FERRAMENTA(disponivel, descricao)                                                        \
  do {                                                                                                    \
    if (!(disponivel)) {                                                                                  \
      if (::vk::teste::EmIntegracaoContinua())                                                            \
        GTEST_FAIL() << (descricao) << " ausente: com CI definido o teste não pode ser ignorado";         \
      else                                                                                                \
        GTEST_SKIP() << (descricao) << " ausente (scripts/bootstrap)";                                   \
    }                                                                                                     \
  } while (0)

// The same for a list of programs looked up on PATH, e.g. VK_EXIGE_PROGRAMAS("xmllint xmlsec1").
#define VK_EXIGE_PROGRAMAS(programas) VK_EXIGE_FERRAMENTA(::vk::teste::ProgramasNoPath(programas), programas)
