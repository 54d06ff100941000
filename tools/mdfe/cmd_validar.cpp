// `mdfe validar` and `mdfe verificar`: the two checks of a signed manifest or event — against the
// MDF-e schemas, and of its signature with the signer's certificate chain.
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "services/assinatura.h"
#include "services/validacao.h"
#include "tools/mdfe/comando.h"

namespace vk::ferramenta {
namespace {

constexpr int kUsoErrado = 64;

// Reads ARQUIVO (or standard input for "-"), runs `verificacao` with the value of `opcao` and
// prints its message (exit 1) or `textoOk` (exit 0).
int Conferir(const std::vector<std::string>& args, const char* uso, const std::string& opcao,
             const std::function<bool(const std::string&, std::string&, const std::string&)>& verificacao,
             const char* textoOk) {
  const TArgs a = AnalisarArgs(args, {opcao});
  if (a.posicionais.size() != 1) {
    std::cerr << "Uso: mdfe " << uso << "\n";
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
  if (!verificacao(xml, mensagem, a.Valor(opcao))) {
    std::cout << mensagem << "\n";
    return 1;
  }
  std::cout << textoOk << "\n";
  return 0;
}

const char* const kUsoValidar = "validar ARQUIVO [--schemas PASTA]";
const char* const kUsoVerificar = "verificar ARQUIVO [--ca ARQUIVO.pem]";

int Validar(const std::vector<std::string>& args) {
  return Conferir(args, kUsoValidar, "schemas",
                  [](const std::string& xml, std::string& msg, const std::string& pasta) { return Valida(xml, msg, pasta); },
                  "XML válido");
}

int Verificar(const std::vector<std::string>& args) {
  return Conferir(
      args, kUsoVerificar, "ca",
      [](const std::string& xml, std::string& msg, const std::string& ca) {
        // A 3.00 contingency manifest also carries the key signed in its QR code.
        return ValidaAssinatura(xml, msg, ca) && ConfereQRCodeContingencia(xml, msg);
      },
      "Assinatura válida");
}

const TRegistro registroValidar({"validar", kUsoValidar,
                                 "Valida um MDF-e ou evento assinado contra os schemas oficiais (o principal e o do "
                                 "modal ou do evento). Sai com 0 quando válido e 1 com o motivo.",
                                 Validar});
const TRegistro registroVerificar({"verificar", kUsoVerificar,
                                   "Confere a assinatura de um MDF-e ou evento e a cadeia do certificado do assinante "
                                   "(contra --ca, ou as autoridades do sistema) e, num MDF-e 3.00 em contingência, a "
                                   "assinatura da chave no QR Code. Sai com 0 quando a assinatura confere.",
                                   Verificar});

}  // namespace
}  // namespace vk::ferramenta
