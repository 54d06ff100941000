// `mdfe validar`: validates a signed manifest or event against the MDF-e schemas.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "services/validacao.h"
#include "tools/mdfe/comando.h"

namespace vk::ferramenta {
namespace {

constexpr int kUsoErrado = 64;
const char* const kUso = "validar ARQUIVO [--schemas PASTA]";

int Validar(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, {"schemas"});
  if (a.posicionais.size() != 1) {
    std::cerr << "Uso: mdfe " << kUso << "\n";
    return kUsoErrado;
  }
  std::string xml;
  if (a.posicionais[0] == "-") {
    xml.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(a.posicionais[0], std::ios::binary);
    if (!in) {
      std::cerr << "Não foi possível ler o arquivo " << a.posicionais[0] << "\n";
      return 1;
    }
    xml.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string mensagem;
  if (!Valida(xml, mensagem, a.Valor("schemas"))) {
    std::cout << mensagem << "\n";
    return 1;
  }
  std::cout << "XML válido\n";
  return 0;
}

const TRegistro registro({"validar", kUso,
                          "Valida um MDF-e ou evento assinado contra os schemas oficiais (o principal e o do "
                          "modal ou do evento). Sai com 0 quando válido e 1 com o motivo.",
                          Validar});

}  // namespace
}  // namespace vk::ferramenta
