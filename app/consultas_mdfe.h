#pragma once
// The four queries of the builder, read into memory: the builder walks their rows several times
// and finds columns by name (the first of two with the same name).
#include <optional>
#include <string>
#include <vector>

namespace vk::app {

class TResultado {
 public:
  std::vector<std::string> colunas;
  std::vector<std::vector<std::optional<std::string>>> linhas;  // nullopt: SQL NULL

  bool Vazio() const { return linhas.empty(); }
  std::size_t Quantidade() const { return linhas.size(); }
  bool TemColuna(const std::string& nome) const { return Indice(nome) >= 0; }
  // The column's text in row `linha` ("" for NULL); an unknown column raises EVKException.
  std::string Texto(const std::string& coluna, std::size_t linha = 0) const;
  bool Nulo(const std::string& coluna, std::size_t linha = 0) const;
  // Integer value: NULL or blank is 0; text that is no number raises the conversion error.
  long long Inteiro(const std::string& coluna, std::size_t linha = 0) const;
  double Real(const std::string& coluna, std::size_t linha = 0) const;

 private:
  int Indice(const std::string& nome) const;
  const std::optional<std::string>& Valor(const std::string& coluna, std::size_t linha) const;
};

// StrToInt with the platform's message for a text that is no integer.
long long StrToInt(const std::string& texto);

}  // namespace vk::app
