#pragma once
// The certificate store: a folder of PKCS#12 files (.pfx, .p12) and PEM pairs (name.pem with
// name.key), searched by serial number. A PKCS#12 password comes from the file NAME.senha beside it
// (readable by its owner alone) or from the environment variable VKMDFE_CERT_PASSWORD; it is never
// stored, logged or shown.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/ui_port.h"
#include "services/transporte_http.h"

namespace vk {

// Raised when a certificate is asked for and no serial number is configured.
inline constexpr const char* kMsgSemNumeroSerie =
    "Número de Série do Certificado Digital não espe"
    "cificado !";

// A certificate with its private key: signs documents and serves as the TLS client certificate.
// Copies share the same OpenSSL objects.
class TCertificado {
 public:
  TCertificado() = default;
  // `modulo`: the PKCS#11 module of a certificate whose key stays on a token.
  TCertificado(std::shared_ptr<X509> certificado, std::shared_ptr<EVP_PKEY> chave, std::string arquivo,
               std::string modulo = {});

  bool Vazio() const { return !FCertificado; }
  const std::string& NumeroSerie() const { return FNumeroSerie; }  // upper-case hexadecimal
  TDateTime DataVenc() const { return FDataVenc; }                 // notAfter, local time
  const std::string& Titular() const { return FTitular; }          // subject common name
  const std::string& CNPJ() const { return FCNPJ; }                // empty when it carries none
  const std::string& Arquivo() const { return FArquivo; }          // file it was read from
  const std::string& Modulo() const { return FModulo; }            // PKCS#11 module; empty for a file
  bool NoToken() const { return !FModulo.empty(); }

  // Borrowed handles; they live as long as any copy of this object.
  X509* Certificado() const { return FCertificado.get(); }
  EVP_PKEY* Chave() const { return FChave.get(); }

  // PEM texts for a TLS client (libcurl's CURLOPT_SSLCERT_BLOB / CURLOPT_SSLKEY_BLOB). The key text
  // is unencrypted: keep it in memory only. A key on a token has no text (empty).
  std::string PemCertificado() const;
  std::string PemChave() const;
  // The client certificate of the TLS handshake: PEM texts for a file, the token's key otherwise.
  TCertificadoCliente ClienteTLS() const;
  // DER of the certificate in one-line Base64 (the content of X509Certificate).
  std::string Base64Certificado() const;

  TCertificadoListado Listado() const;

 private:
  std::shared_ptr<X509> FCertificado;
  std::shared_ptr<EVP_PKEY> FChave;
  std::string FArquivo;
  std::string FModulo;
  std::string FNumeroSerie;
  std::string FTitular;
  std::string FCNPJ;
  TDateTime FDataVenc;
};

class TLojaCertificados {
 public:
  explicit TLojaCertificados(std::string pasta);

  const std::string& Pasta() const { return FPasta; }

  // Every certificate with a usable key, in file-name order. Files that cannot be opened are
  // skipped; their reasons are in Avisos().
  std::vector<TCertificado> Certificados();
  std::vector<TCertificadoListado> Listar();
  const std::vector<std::string>& Avisos() const { return FAvisos; }

  // The certificate of that serial number (compared in upper case, without blanks or leading
  // zeros). Not found: "Certificado Digital não encontrado!"; when a password file was refused
  // on the way, that refusal is raised instead, since the certificate may be behind it.
  TCertificado Carregar(const std::string& numeroSerie);

 private:
  std::string FPasta;
  std::vector<std::string> FAvisos;
};

// Upper case, no blanks: the form in which serial numbers are kept and compared.
std::string NormalizarNumeroSerie(const std::string& numeroSerie);
bool MesmoNumeroSerie(const std::string& a, const std::string& b);

// "Certificados/" beside the program.
std::string PastaLojaPadrao();

// Loads OpenSSL's "default" and "legacy" providers once (many A1 certificates use RC2-40 PKCS#12).
void CarregarProvedoresOpenSSL();

// Reads one file of the store (PKCS#12 or PEM certificate with NAME.key beside it).
TCertificado LerCertificado(const std::string& arquivo);

// The process-wide cache shared by certificate loading and signing: the serial number last
// loaded and its certificate. Single-threaded by design (the UI thread signs).
struct TCacheCertificado {
  std::string NumCertCarregado;
  TCertificado Certificado;
};
TCacheCertificado& CacheCertificado();

}  // namespace vk
