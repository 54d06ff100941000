/*
 * Scratch-folder and raw-file helpers for the store tests. TPastaTemp creates a randomly named
 * folder under the system temp directory and removes it with its contents on destruction. LeBytes
 * and GravaBytes read or replace a whole file as bytes.
 */
#pragma once
// A scratch folder removed at the end of the test.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vk::store::teste {

class TPastaTemp {
 public:
  TPastaTemp() {
    std::random_device rd;
    // Two random numbers joined make the name, so parallel runs rarely collide.
    caminho_ = (std::filesystem::temp_directory_path() / ("vkstore_" + std::to_string(rd()) + std::to_string(rd())))
                   .string();
    std::filesystem::create_directories(caminho_);
  }
  ~TPastaTemp() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(caminho_, ec);
  }
  const std::string& str() const { return caminho_; }
  std::string operator/(const std::string& nome) const { return caminho_ + "/" + nome; }

 private:
  std::string caminho_;
};

inline std::vector<unsigned char> LeBytes(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void GravaBytes(const std::string& caminho, const std::vector<unsigned char>& b) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace vk::store::teste
