/*
 * Computes and checks the modulo-11 check digit of the 44-digit access key.
 */
#include "tools/autorizador/chave.h"

#include <algorithm>
#include <cctype>

namespace vk::autorizador {

int DigitoChave(const std::string& chave43) {
  int soma = 0;
  int peso = 2;
  for (auto it = chave43.rbegin(); it != chave43.rend(); ++it) {
    // Treats every character as a digit; ChaveValida checks that before calling.
    soma += (*it - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  const int resto = soma % 11;
  return resto < 2 ? 0 : 11 - resto;
}

bool ChaveValida(const std::string& chave) {
  if (chave.size() != 44 || !std::all_of(chave.begin(), chave.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  return DigitoChave(chave.substr(0, 43)) == chave[43] - '0';
}

}  // namespace vk::autorizador
