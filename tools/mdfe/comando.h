#pragma once
// The `mdfe` diagnostics tool: each command lives in its own cmd_*.cpp and registers itself here.
#include <functional>
#include <string>
#include <vector>

namespace vk::ferramenta {

struct TComando {
  std::string nome;
  std::string uso;        // "chave UF AAAAMM CNPJ MODELO SERIE NUMERO TPEMIS CODIGO"
  std::string descricao;  // one line for --help
  // Arguments after the command name; returns the process exit status.
  std::function<int(const std::vector<std::string>&)> executar;
};

// Registers a command; used through a static TRegistro in each command file.
void Registrar(TComando comando);
const std::vector<TComando>& Comandos();

struct TRegistro {
  explicit TRegistro(TComando comando) { Registrar(std::move(comando)); }
};

// Options: "--nome valor" pairs and "--flag" switches, the rest positional.
struct TArgs {
  std::vector<std::string> posicionais;
  std::vector<std::pair<std::string, std::string>> opcoes;  // name without "--", value ("" for a flag)
  bool Tem(const std::string& nome) const;
  std::string Valor(const std::string& nome, const std::string& padrao = "") const;
};
// `comValor` lists the options that take a value; any other "--x" is a flag.
TArgs AnalisarArgs(const std::vector<std::string>& args, const std::vector<std::string>& comValor);

}  // namespace vk::ferramenta
