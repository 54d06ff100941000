#pragma once
// The 44-digit access key: its modulo-11 check digit.
#include <string>

namespace vk::autorizador {

// Check digit of the first 43 digits (weights 2..9 from the right; remainders 0 and 1 give 0).
int DigitoChave(const std::string& chave43);
// 44 digits whose last is the check digit of the others.
bool ChaveValida(const std::string& chave);

}  // namespace vk::autorizador
