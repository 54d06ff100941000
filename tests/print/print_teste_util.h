#pragma once
// Helpers of the printing tests: temporary folders and the poppler/zbar command-line tools.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace vk::teste {

inline std::string PastaSaida(const std::string& nome) {
  // One folder per running test: the shards of this executable run side by side, and two tests of
  // one sample must never clear each other's files.
  std::string dono;
  if (const auto* t = ::testing::UnitTest::GetInstance()->current_test_info())
    dono = std::string(t->test_suite_name()) + "." + t->name();
  for (char& c : dono)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
  const auto p = std::filesystem::path(VKMDFE_BINARY_DIR) / "saida_testes_print" /
                 (dono.empty() ? nome : nome + "-" + dono);
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

inline std::string CaminhoModelo(const std::string& arquivo) {
  return std::string(VKMDFE_SOURCE_DIR) + "/Report/" + arquivo;
}

// Runs a command of our own making (paths created by the tests) and returns its standard output.
inline std::string Executar(const std::string& comando) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(comando.c_str(), "r"), pclose);
  if (!p) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
  return out;
}

inline std::string Aspas(const std::string& s) { return "'" + s + "'"; }

inline std::string TextoPdf(const std::string& pdf, int pagina = 0) {
  std::string faixa = pagina > 0 ? " -f " + std::to_string(pagina) + " -l " + std::to_string(pagina) : "";
  return Executar("pdftotext -layout" + faixa + " " + Aspas(pdf) + " - 2>/dev/null");
}

inline void GravarArquivo(const std::string& caminho, const std::string& conteudo) {
  std::ofstream f(caminho, std::ios::binary);
  f << conteudo;
}

inline std::string LerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace vk::teste
