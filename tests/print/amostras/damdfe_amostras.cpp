// Writes the DAMDFE of every hostile sample manifest as a PDF into a folder, for people to look at
// (scripts/screenshots-damdfe turns them into PNG pages).
#include <filesystem>
#include <iostream>

#include "amostras_hostis.h"
#include "core/errors.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uso: damdfe_amostras PASTA_DE_SAIDA\n";
    return 2;
  }
  const std::filesystem::path pasta = argv[1];
  std::filesystem::create_directories(pasta);
  int falhas = 0;
  for (const auto& a : vk::teste::AmostrasHostis()) {
    const auto trabalho = pasta / (std::string(a.nome) + ".tmp");
    std::filesystem::create_directories(trabalho);
    try {
      vk::TMDFe m;
      vk::teste::PreencherHostil(m, a);
      const auto o = vk::teste::OpcoesHostis(a, std::string(VKMDFE_SOURCE_DIR) + "/Report/" + a.modelo, trabalho.string());
      const std::string pdf = vk::GerarPdfDAMDFe(m, o);
      std::filesystem::rename(pdf, pasta / (std::string(a.nome) + ".pdf"));
      std::cout << (pasta / (std::string(a.nome) + ".pdf")).string() << "\n";
    } catch (const std::exception& e) {
      std::cerr << a.nome << ": " << e.what() << "\n";
      ++falhas;
    }
    std::filesystem::remove_all(trabalho);
  }
  return falhas == 0 ? 0 : 1;
}
