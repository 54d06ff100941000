/*
 * Helpers for tests: they locate the run's PKI folder and its files, read and write whole files in
 * binary mode, and build fixture and schema paths from VKMDFE_SOURCE_DIR. Two scope guards share
 * no state. TPastaTemp creates a unique folder with mkdtemp and removes it with all its contents
 * on destruction, ignoring any error. TVariavelAmbiente records whether a variable was set and its
 * value, then sets or unsets it, and puts the prior state back when it leaves scope.
 */
#include "tests/services/pki_teste.h"

#include "tests/pki_execucao.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vk::teste {

const std::string& PastaPki() { return PastaPkiDaExecucao(); }

std::string ArquivoPki(const std::string& nome) { return PastaPki() + "/" + nome; }

// Trailing CR and LF are removed, so a password file that ends with a newline yields just the
// password.
std::string SenhaPki(const std::string& nome) {
  std::string s = LerArquivo(ArquivoPki(nome + ".senha"));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string LerArquivo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  // A missing or unreadable file throws runtime_error naming the path, instead of returning empty
  // text.
  if (!in) throw std::runtime_error("não encontrado: " + caminho);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void GravarArquivo(const std::string& caminho, const std::string& texto) {
  std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
  out << texto;
}

std::string Fixture(const std::string& nome) {
  return LerArquivo(std::string(VKMDFE_SOURCE_DIR) + "/tests/fixtures/xml/" + nome);
}

std::string PastaSchemasOficiais() { return std::string(VKMDFE_SOURCE_DIR) + "/Schemas/"; }

TPastaTemp::TPastaTemp() {
  // mkdtemp needs the six trailing X and replaces them in place, which is why the string's
  // writable buffer is passed.
  std::string modelo = (fs::temp_directory_path() / "vkmdfe-teste-XXXXXX").string();
  if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
  FCaminho = modelo;
}

TPastaTemp::~TPastaTemp() {
  std::error_code ec;
  fs::remove_all(FCaminho, ec);
}

void TPastaTemp::CopiarDaPki(std::initializer_list<const char*> nomes) const {
  // overwrite_existing lets a case copy over a file that an earlier step already placed.
  for (const char* nome : nomes)
    fs::copy_file(ArquivoPki(nome), *this / nome, fs::copy_options::overwrite_existing);
}

TVariavelAmbiente::TVariavelAmbiente(std::string nome, const char* valor) : FNome(std::move(nome)) {
  if (const char* v = std::getenv(FNome.c_str())) {
    FTinha = true;
    FAnterior = v;
  }
  if (valor) ::setenv(FNome.c_str(), valor, 1);
  else ::unsetenv(FNome.c_str());
}

// If the variable existed before, its old value is restored; otherwise it is removed, even if the
// code under test set it.
TVariavelAmbiente::~TVariavelAmbiente() {
  if (FTinha) ::setenv(FNome.c_str(), FAnterior.c_str(), 1);
  else ::unsetenv(FNome.c_str());
}

}  // namespace vk::teste
