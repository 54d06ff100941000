#pragma once
// The files of the certificate store as the certificate choice shows them: those that open, and
// the PKCS#12 files that cannot be opened for want of a password, so the user can give it there.
#include <string>
#include <vector>

#include "core/ui_port.h"
#include "services/certificados.h"

namespace vk {

struct TArquivoCertificado {
  std::string arquivo;               // full path
  bool exigeSenha = false;           // a PKCS#12 whose password is not available
  bool aberto = false;               // `certificado` holds what the file carries
  TCertificadoListado certificado;
  std::string erro;                  // why it did not open (not for exigeSenha)
};

// Every .pfx/.p12 and .pem (+ .key) file of the folder, in file-name order.
std::vector<TArquivoCertificado> ListarArquivosCertificados(const std::string& pasta);

// Opens a PKCS#12 file with the password the user typed (never kept by this call). Raises
// EVKException with "Senha incorreta para o certificado ..." when it does not open.
TCertificado AbrirPkcs12ComSenha(const std::string& arquivo, const std::string& senha);

// Keeps the password in NAME.senha beside the file, readable by its owner alone (mode 0600).
void GuardarSenhaCertificado(const std::string& arquivo, const std::string& senha);

}  // namespace vk
