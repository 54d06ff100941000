#pragma once
// Certificates as the authorizer sees them: the CNPJ an ICP-Brasil style certificate carries and
// the check of a signing certificate against the trusted CA.
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace vk::autorizador {

struct TLiberaX509 {
  void operator()(X509* c) const { X509_free(c); }
};
using TX509 = std::unique_ptr<X509, TLiberaX509>;

// The CNPJ in the subject-alternative-name otherName 2.16.76.1.3.3, or else the digits after the
// last ":" of the common name ("NAME:CNPJ"); empty when neither holds 14 digits.
std::string CnpjDoCertificado(X509* cert);

// DER certificate given in Base64 (blanks and line breaks allowed); null when it does not decode.
TX509 CertificadoDeBase64(const std::string& base64);

enum class TResultadoCadeia { Valido, ForaDaValidade, CadeiaInvalida };

// Trusted roots for the signing certificates (the same CA as the TLS clients').
class TCadeiaConfianca {
 public:
  // Raises std::runtime_error when the PEM file cannot be read.
  explicit TCadeiaConfianca(const std::string& arquivoPem);
  TResultadoCadeia Verificar(X509* cert) const;

 private:
  struct TLiberaStore {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
  };
  std::unique_ptr<X509_STORE, TLiberaStore> store_;
};

}  // namespace vk::autorizador
