#pragma once
// A folder of one test: unique under the system's temporary folder, removed with its scope, so
// that tests running at the same time (or two runs of the suite) never write the same path.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vk::teste {

class TPastaUnica {
 public:
  TPastaUnica() {
    std::string modelo = (std::filesystem::temp_directory_path() / "vkmdfe-XXXXXX").string();
    if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
    caminho_ = modelo;
  }
  ~TPastaUnica() {
    std::error_code ec;
    std::filesystem::remove_all(caminho_, ec);
  }
  TPastaUnica(const TPastaUnica&) = delete;
  TPastaUnica& operator=(const TPastaUnica&) = delete;
  const std::filesystem::path& Caminho() const { return caminho_; }
  std::filesystem::path operator/(const std::string& nome) const { return caminho_ / nome; }

 private:
  std::filesystem::path caminho_;
};

}  // namespace vk::teste
