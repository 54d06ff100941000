#pragma once
// Test support: the test PKI of the run (tests/pki_execucao.h), fixtures, and throw-away folders.
#include <string>

namespace vk::teste {

// Folder with the files of scripts/gerar-pki, made for this run of the suite.
const std::string& PastaPki();
std::string ArquivoPki(const std::string& nome);
std::string SenhaPki(const std::string& nome);  // content of NAME.senha

std::string LerArquivo(const std::string& caminho);
void GravarArquivo(const std::string& caminho, const std::string& texto);
std::string Fixture(const std::string& nome);  // tests/fixtures/xml/NAME
std::string PastaSchemasOficiais();            // the repository's Schemas/ folder

// A fresh empty folder removed at the end of its scope.
class TPastaTemp {
 public:
  TPastaTemp();
  ~TPastaTemp();
  TPastaTemp(const TPastaTemp&) = delete;
  TPastaTemp& operator=(const TPastaTemp&) = delete;
  const std::string& Caminho() const { return FCaminho; }
  std::string operator/(const std::string& nome) const { return FCaminho + "/" + nome; }
  // Copies files of the test PKI into this folder, keeping their modes.
  void CopiarDaPki(std::initializer_list<const char*> nomes) const;

 private:
  std::string FCaminho;
};

// Sets an environment variable for the scope, restoring the previous state afterwards.
class TVariavelAmbiente {
 public:
  TVariavelAmbiente(std::string nome, const char* valor);
  ~TVariavelAmbiente();

 private:
  std::string FNome;
  bool FTinha = false;
  std::string FAnterior;
};

}  // namespace vk::teste
