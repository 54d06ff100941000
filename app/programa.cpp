#include "app/programa.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "core/codepage.h"
#include "core/ui_port.h"

namespace vk::app {
namespace {

// Pads to `largura` characters (not bytes: the lines carry accented letters).
std::string PreencherDireita(const std::string& texto, std::size_t largura) {
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < texto.size();) {
    DecodeUtf8(texto, i);
    ++caracteres;
  }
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
  if (i < texto.size() && (texto[i] == '+' || texto[i] == '-')) negativo = texto[i++] == '-';
  if (i == texto.size()) return false;
  for (std::size_t j = i; j < texto.size(); ++j)
    if (texto[j] < '0' || texto[j] > '9') return false;
  long long n = 0;
  const auto r = std::from_chars(texto.data() + i, texto.data() + texto.size(), n);
  if (r.ec != std::errc()) return false;
  if (negativo) n = -n;
  if (n < INT32_MIN || n > INT32_MAX) return false;
  valor = static_cast<int>(n);
  return true;
}

std::string MensagemInteiroInvalido(const std::string& texto) {
  return "'" + texto + "' não é um valor inteiro válido";
}

}  // namespace vk::app
