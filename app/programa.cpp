/*
 * Builds the text of action 99 and checks command-line texts. TentarInteiro is a strict integer
 * parse, and ProblemaNumeroSerie uses it to read the action code. Only for actions 4, 5, 8 and 9
 * does ProblemaNumeroSerie check the number and series for digits and width.
 */
#include "app/programa.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "core/codepage.h"
#include "core/texto.h"
#include "core/ui_port.h"

namespace vk::app {
namespace {

// Pads to `largura` characters (not bytes: the lines carry accented letters).
std::string PreencherDireita(const std::string& texto, std::size_t largura) {
  // The loop has no increment of its own: it relies on DecodeUtf8 moving i past one whole
  // character per call. So "ç" counts once although it takes two bytes.
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < texto.size();) {
    DecodeUtf8(texto, i);
    ++caracteres;
  }
  // A text already at or past the width comes back unchanged, never cut.
  return caracteres >= largura ? texto : texto + std::string(largura - caracteres, ' ');
}

}  // namespace

std::string TextoListaParametros() {
  static const std::array<const char*, 8> linhas = {
      "  1 - Configurações MDF-e - INI", "  2 - Tela de Retorno do MDF-e",
      "  3 - Consulta Status do WebService", "  4 - Envio do MDF-e",
      "  5 - Consulta por recibo", "  7 - Tela de Manutenção do MDF-e",
      "  8 - Encerrar o MDF-e", " 99 - Lista estas informações"};
  std::string texto;
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    // Carriage returns go between lines only, none after the last.
    if (i) texto += '\r';
    texto += PreencherDireita(linhas[i], 48);
  }
  return texto;
}

void ListarParametros() { Mensagem("Parâmetros do MDF-e", TextoListaParametros(), 1); }

bool TentarInteiro(const std::string& texto, int& valor) {
  std::size_t i = 0;
  while (i < texto.size() && texto[i] == ' ') ++i;
  bool negativo = false;
  // The sign is consumed here, so a lone "-", "+" or blank-only text reaches the end and fails on
  // the next line.
  if (i < texto.size() && (texto[i] == '+' || texto[i] == '-')) negativo = texto[i++] == '-';
  if (i == texto.size()) return false;
  // Any non-digit after the sign fails, trailing blanks included: " 12" passes, "12 " does not.
  for (std::size_t j = i; j < texto.size(); ++j)
    if (texto[j] < '0' || texto[j] > '9') return false;
  long long n = 0;
  // Digit runs too long even for long long set ec and are rejected here instead of wrapping.
  const auto r = std::from_chars(texto.data() + i, texto.data() + texto.size(), n);
  if (r.ec != std::errc()) return false;
  if (negativo) n = -n;
  // The sign is applied before the range check, so "-2147483648" passes and "2147483648" fails.
  if (n < INT32_MIN || n > INT32_MAX) return false;
  // valor is written only on success; every false return leaves it as it was.
  valor = static_cast<int>(n);
  return true;
}

std::string MensagemInteiroInvalido(const std::string& texto) {
  return "'" + texto + "' não é um valor inteiro válido";
}

const char* const kLinhaUso = "uso: VKMDFe PASTA_DA_EMPRESA ACAO [NUMERO] [SERIE]   (a ação 99 lista as ações)";

namespace {

// Empty text fails, as does text wider than the column; signs and blanks are not digits here.
bool SoDigitos(const std::string& texto, std::size_t largura) {
  if (texto.empty() || texto.size() > largura) return false;
  for (const char c : texto)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string ProblemaNumeroSerie(const std::string& acao, const std::string& numero, const std::string& serie) {
  int codigo = 0;
  // An action that is not an integer, or any other code, gets "": number and series are not looked
  // at.
  if (!TentarInteiro(acao, codigo) || (codigo != 4 && codigo != 5 && codigo != 8 && codigo != 9)) return {};
  // The check runs on the trimmed text but the message quotes it untrimmed. The number is checked
  // first, so when both are bad only its problem is reported.
  if (!SoDigitos(AllTrim(numero), 9))
    return "número do MDF-e inválido: '" + numero + "' (de 1 a 9 dígitos)";
  if (!SoDigitos(AllTrim(serie), 3)) return "série do MDF-e inválida: '" + serie + "' (de 1 a 3 dígitos)";
  return {};
}

}  // namespace vk::app
