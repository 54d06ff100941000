// Access-key commands: build a key from its fields, check one, and show one grouped for reading.
#include <cctype>
#include <charconv>
#include <iostream>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "mdfe/conversao.h"
#include "mdfe/leiaute300.h"
#include "mdfe/utils.h"
#include "tools/mdfe/comando.h"

namespace vk::ferramenta {
namespace {

// Exit code for a wrong argument count or an unknown option. Invalid field values return 1 through
// Falha.
constexpr int kUsoErrado = 64;

// A whole non-negative number within [minimo, maximo]; false for anything else.
bool LerInteiro(const std::string& texto, long long minimo, long long maximo, long long& valor) {
  // The 12-character cap stops from_chars from overflowing long long: 999999999999 is the largest
  // text accepted.
  if (texto.empty() || !ValidarNumeros(texto) || texto.size() > 12) return false;
  const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  return erro == std::errc() && fim == texto.data() + texto.size() && valor >= minimo && valor <= maximo;
}

int Falha(const std::string& mensagem) {
  std::cerr << mensagem << "\n";
  return 1;
}

// The 44 digits of a key given bare or with the "MDFe", "NFe" or "CTe" prefix; "" otherwise.
std::string DigitosDaChave(const std::string& texto) {
  // The recursion also strips repeated prefixes, so "NFeCTe" followed by 44 digits still gives the
  // digits.
  for (const char* prefixo : {"MDFe", "NFe", "CTe"}) {
    const std::string p = prefixo;
    if (texto.compare(0, p.size(), p) == 0) return DigitosDaChave(texto.substr(p.size()));
  }
  return texto.size() == 44 && ValidarNumeros(texto) ? texto : "";
}

// A CNPJ with letters (the alphanumeric CNPJ of layout 3.00): 12 letters or digits and 2 digits,
// punctuation ignored, letters upper-cased.
std::string CNPJAlfanumerico(const std::string& texto) {
  // For example, "12.ABC.345/01DE-35" becomes "12ABC34501DE35". Any other character, a length
  // other than 14, or a text of digits only gives "", which leaves numeric CNPJs to
  // SomenteNumeros.
  std::string r;
  for (char c : texto) {
    if (c == '.' || c == '/' || c == '-' || c == ' ') continue;
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    r += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return r.size() == 14 && r.find_first_not_of("0123456789") != std::string::npos ? r : std::string();
}

// Takes exactly eight positional arguments in the order of the usage line. On success it prints
// the key and returns 0.
int Chave(const std::vector<std::string>& args) {
  if (args.size() != 8) {
    std::cerr << "Uso: mdfe chave UF AAAAMM CNPJ MODELO SERIE NUMERO TPEMIS CODIGO\n";
    return kUsoErrado;
  }
  long long uf = 0, anoMes = 0, modelo = 0, serie = 0, numero = 0, tpEmis = 0, codigo = 0;
  // A text that is not a number from 0 to 99 is tried as a state abbreviation. ValidarCodigoUF
  // then rejects both an unknown abbreviation and a wrong number.
  if (!LerInteiro(args[0], 0, 99, uf)) uf = UFparaCodigo(args[0]);  // "SP" as well as 35
  if (!ValidarCodigoUF(static_cast<int>(uf)))
    return Falha("UF inválida: \"" + args[0] + "\" (informe o código IBGE do estado, por exemplo 35)");
  // 201403 splits as anoMes / 100 = 2014 and anoMes % 100 = 3. The month must be 1 to 12, the year
  // at least 1900, and the text exactly six characters.
  if (args[1].size() != 6 || !LerInteiro(args[1], 0, 999999, anoMes) || anoMes % 100 < 1 || anoMes % 100 > 12 ||
      anoMes / 100 < 1900)
    return Falha("Ano e mês de emissão inválidos: \"" + args[1] + "\" (formato AAAAMM, por exemplo 201403)");
  // Letters are taken only in a CNPJ whose check digits confirm it (a mistyped numeric CNPJ stays
  // refused).
  std::string alfanumerico = CNPJAlfanumerico(args[2]);
  // An alphanumeric CNPJ whose check digits fail is cleared. Its letters then fail the character
  // test below, so it is refused rather than shortened to its digits.
  if (!alfanumerico.empty() && !ValidarCNPJAlfanumerico(alfanumerico)) alfanumerico.clear();
  const std::string cnpj = alfanumerico.empty() ? SomenteNumeros(args[2]) : alfanumerico;
  // A numeric CNPJ may have up to 14 digits, with only dots, slashes, hyphens and spaces among
  // them.
  if (cnpj.empty() || cnpj.size() > 14 ||
      (alfanumerico.empty() && args[2].find_first_not_of("0123456789./- ") != std::string::npos))
    return Falha("CNPJ inválido: \"" + args[2] + "\" (até 14 dígitos, ou 12 letras ou dígitos e 2 dígitos)");
  if (!LerInteiro(args[3], 0, 99, modelo)) return Falha("Modelo inválido: \"" + args[3] + "\" (0 a 99)");
  if (!LerInteiro(args[4], 0, 999, serie)) return Falha("Série inválida: \"" + args[4] + "\" (0 a 999)");
  if (!LerInteiro(args[5], 1, 999999999, numero))
    return Falha("Número inválido: \"" + args[5] + "\" (1 a 999999999)");
  bool ok = false;
  // Both StrToTpEmis and the 1 to 9 range must accept the text.
  StrToTpEmis(ok, args[6]);
  if (!ok || !LerInteiro(args[6], 1, 9, tpEmis))
    return Falha("Tipo de emissão inválido: \"" + args[6] + "\" (1 a 9)");
  if (!LerInteiro(args[7], 0, 99999999, codigo))
    return Falha("Código numérico inválido: \"" + args[7] + "\" (0 a 99999999; 0 sorteia um)");

  // Day 1 is used because the key only carries the year and the month of emission.
  const TDateTime emissao = EncodeDate(static_cast<int>(anoMes / 100), static_cast<int>(anoMes % 100), 1);
  std::string chave;
  if (!alfanumerico.empty()) {
    // Only layout 3.00 keys carry letters; their check digit weighs each character as ASCII - 48.
    if (!GerarChave300(chave, static_cast<int>(uf), emissao, cnpj, static_cast<int>(modelo), static_cast<int>(serie),
                       static_cast<int>(numero), static_cast<int>(tpEmis), static_cast<int>(codigo)))
      return Falha("Não foi possível gerar a chave com esses dados.");
    std::cout << chave << "\n";
    return 0;
  }
  // A numeric CNPJ with wrong check digits only gets a warning and the key is still built. The
  // alphanumeric form is refused instead.
  if (cnpj.size() == 14 && !ValidarCNPJ(cnpj))
    std::cerr << "Aviso: os dígitos verificadores do CNPJ " << FormatarCNPJ(cnpj) << " não conferem.\n";

  if (!GerarChave(chave, static_cast<int>(uf), static_cast<int>(codigo), static_cast<int>(modelo),
                  static_cast<int>(serie), static_cast<int>(numero), static_cast<int>(tpEmis), emissao, cnpj))
    return Falha("Não foi possível gerar a chave com esses dados.");
  std::cout << chave.substr(3) << "\n";  // the bare 44 digits, without the "NFe" of GerarChave
  return 0;
}

int ValidarChaveCmd(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "Uso: mdfe validar-chave CHAVE\n";
    return kUsoErrado;
  }
  // The digits are "" for anything other than 44 digits, with or without one of the prefixes. That
  // sends the text to the layout 3.00 check below.
  const std::string digitos = DigitosDaChave(args[0]);
  std::string texto = args[0];
  // Each prefix is tried once, in this order, so only the first matching prefix is removed from
  // the text.
  for (const char* prefixo : {"MDFe", "NFe", "CTe"})
    if (texto.compare(0, std::string(prefixo).size(), prefixo) == 0) texto = texto.substr(std::string(prefixo).size());
  // A key with letters in the CNPJ part is a layout 3.00 key.
  const bool valida = digitos.empty() ? ValidarChave300(texto) : ValidarChave("NFe" + digitos);
  std::cout << (valida ? "válida" : "inválida") << "\n";
  return valida ? 0 : 1;
}

int FormatarChaveCmd(const std::vector<std::string>& args) {
  // No option takes a value here, so --mascara is read as a flag. The loop below refuses any other
  // option name.
  const TArgs a = AnalisarArgs(args, {});
  if (a.posicionais.size() != 1) {
    std::cerr << "Uso: mdfe formatar-chave CHAVE [--mascara]\n";
    return kUsoErrado;
  }
  for (const auto& [nome, valor] : a.opcoes)
    if (nome != "mascara") {
      std::cerr << "Opção desconhecida: --" << nome << "\n";
      return kUsoErrado;
    }
  // The formatter gets the whole text as typed. Only a text without a single digit is refused
  // first.
  if (SomenteNumeros(a.posicionais[0]).empty()) return Falha("Chave sem dígitos: \"" + a.posicionais[0] + "\"");
  std::cout << FormatarChaveAcesso(a.posicionais[0], a.Tem("mascara")) << "\n";
  return 0;
}

// Each of the three commands is registered during static initialization with its usage line and
// help text.
const TRegistro kChave({"chave", "chave UF AAAAMM CNPJ MODELO SERIE NUMERO TPEMIS CODIGO",
                        "gera a chave de acesso de 44 dígitos (CODIGO 0 sorteia o código numérico)", Chave});
const TRegistro kValidar({"validar-chave", "validar-chave CHAVE",
                          "confere a chave de acesso (dígito, UF, ano/mês e CNPJ)", ValidarChaveCmd});
const TRegistro kFormatar({"formatar-chave", "formatar-chave CHAVE [--mascara]",
                           "mostra a chave em grupos de quatro dígitos ou, com --mascara, campo a campo",
                           FormatarChaveCmd});

}  // namespace
}  // namespace vk::ferramenta
