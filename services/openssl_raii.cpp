/*
 * Drains OpenSSL's error queue for the calling thread into one message, with the entries joined by
 * "; ".
 */
#include "services/openssl_raii.h"

#include <openssl/err.h>

namespace vk::ossl {

std::string ErroOpenSSL() {
  std::string texto;
  unsigned long codigo;
  char linha[256];
  while ((codigo = ERR_get_error()) != 0) {
    ERR_error_string_n(codigo, linha, sizeof linha);
    if (!texto.empty()) texto += "; ";
    texto += linha;
  }
  return texto;
}

}  // namespace vk::ossl
