// `mdfe verificar`: checks the signature of a document and its certificate's chain.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "services/assinatura.h"
#include "tools/mdfe/comando.h"

namespace vk::ferramenta {
namespace {

// Usage-error exit status, the same 64 that main returns for an unknown command.
constexpr int kUsoErrado = 64;
const char* const kUso = "verificar ARQUIVO [--ca ARQUIVO.pem]";

int Verificar(const std::vector<std::string>& args) {
  // "ca" takes a value, so both "--ca cadeia.pem" and "--ca=cadeia.pem" set it; any other "--x" is
  // kept as a flag and ignored here.
  const TArgs a = AnalisarArgs(args, {"ca"});
  if (a.posicionais.size() != 1) {
    std::cerr << "Uso: mdfe " << kUso << "\n";
    return kUsoErrado;
  }
  std::string xml;
  if (a.posicionais[0] == "-") {
    xml.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    // Binary mode hands the bytes over unchanged, with no line-ending translation before the
    // signature is checked.
    std::ifstream in(a.posicionais[0], std::ios::binary);
    if (!in) {
      std::cerr << "Não foi possível ler o arquivo " << a.posicionais[0] << "\n";
      return 1;
    }
    xml.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string mensagem;
  // Without --ca, Valor returns its "" default, which is passed on as is.
  if (!ValidaAssinatura(xml, mensagem, a.Valor("ca"))) {
    std::cout << mensagem << "\n";
    return 1;
  }
  std::cout << "Assinatura válida\n";
  return 0;
}

const TRegistro registro({"verificar", kUso,
                          "Confere a assinatura de um MDF-e ou evento e a cadeia do certificado do assinante "
                          "(contra --ca, ou as autoridades do sistema). Sai com 0 quando a assinatura confere.",
                          Verificar});

}  // namespace
}  // namespace vk::ferramenta
