/*
 * Keeps the command registry and the argument parser that the cmd_*.cpp files share, and hands the
 * process to one command. Each command file's static TRegistro appends to a function-local vector
 * during static initialization. main then matches argv[1] against the registered names in
 * registration order, answers --help, and runs the first match, turning any std::exception into
 * exit status 1. A missing command prints the help with status 64; an unknown one is reported,
 * also with 64.
 */
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>

#include "tools/mdfe/comando.h"

namespace vk::ferramenta {
namespace {
// Built on first call, so registrations made by static objects in other files never meet an
// unconstructed vector, whatever their initialization order.
std::vector<TComando>& Registro() {
  static std::vector<TComando> comandos;
  return comandos;
}
}  // namespace

void Registrar(TComando comando) { Registro().push_back(std::move(comando)); }
const std::vector<TComando>& Comandos() { return Registro(); }

bool TArgs::Tem(const std::string& nome) const {
  return std::any_of(opcoes.begin(), opcoes.end(), [&](const auto& o) { return o.first == nome; });
}
std::string TArgs::Valor(const std::string& nome, const std::string& padrao) const {
  // Scans from the back, so the last repetition wins: "--ca a --ca b" gives "b".
  for (auto it = opcoes.rbegin(); it != opcoes.rend(); ++it)
    if (it->first == nome) return it->second;
  return padrao;
}

TArgs AnalisarArgs(const std::vector<std::string>& args, const std::vector<std::string>& comValor) {
  TArgs r;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string nome = a.substr(2);
      std::string valor;
      auto eq = nome.find('=');
      if (eq != std::string::npos) {
        valor = nome.substr(eq + 1);
        nome.resize(eq);
      } else if (std::find(comValor.begin(), comValor.end(), nome) != comValor.end() && i + 1 < args.size()) {
        valor = args[++i];
      }
      r.opcoes.emplace_back(nome, valor);
    } else {
      r.posicionais.push_back(a);
    }
  }
  return r;
}

namespace {
void Ajuda(std::ostream& out) {
  out << "mdfe - ferramenta de diagnóstico do VKMDFe\n\nUso: mdfe COMANDO [ARGUMENTOS]\n\nComandos:\n";
  // A copy, so sorting by name for display leaves the registry's own order as it was.
  auto comandos = Comandos();
  std::sort(comandos.begin(), comandos.end(), [](const auto& a, const auto& b) { return a.nome < b.nome; });
  for (const auto& c : comandos) out << "  " << c.uso << "\n      " << c.descricao << "\n";
  out << "\nLeiaute dos comandos de serviço: status, enviar, situacao, encerrar e cancelar falam o leiaute 1.00 e o "
         "3.00 (o que o autorizador usa hoje). Vale o [MDFE] Versao do INI de --config; --versao 1.00|3.00 "
         "prevalece sobre ele; sem nenhum dos dois, 1.00. recibo existe só no 1.00 (no 3.00 o envio é síncrono: use "
         "situacao); nao-encerrados existe só no 3.00.\n";
}
}  // namespace
}  // namespace vk::ferramenta

int main(int argc, char** argv) {
  using namespace vk::ferramenta;
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h" ||
      std::string(argv[1]) == "ajuda") {
    Ajuda(std::cout);
    return argc < 2 ? 64 : 0;
  }
  std::string nome = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& c : Comandos()) {
    if (c.nome != nome) continue;
    // An exact "--help" anywhere among the command's arguments shows its usage instead of running
    // it.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
      std::cout << "Uso: mdfe " << c.uso << "\n" << c.descricao << "\n";
      return 0;
    }
    try {
      return c.executar(args);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
  }
  std::cerr << "Comando desconhecido: " << nome << " (mdfe --help lista os comandos)\n";
  return 64;
}
