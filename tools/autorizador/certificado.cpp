/*
 * Extracts a 14-digit CNPJ from an X509 certificate, turns Base64 text into a certificate, and
 * checks a certificate against a trusted store. CnpjDoCertificado tries the
 * subject-alternative-name otherName first and falls back to the common name, and both helpers
 * reduce text with Digitos. TCadeiaConfianca loads its store once in the constructor, and
 * Verificar builds a new verification context on each call and maps OpenSSL's answer to three
 * outcomes.
 */
#include "tools/autorizador/certificado.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <stdexcept>
#include <vector>

namespace vk::autorizador {
namespace {

// Keeps only the ASCII digits of the n bytes, in order: "12.345.678/0001-90" gives
// "12345678000190".
std::string Digitos(const unsigned char* p, int n) {
  std::string r;
  for (int i = 0; i < n; ++i)
    if (std::isdigit(p[i])) r += static_cast<char>(p[i]);
  return r;
}

std::string CnpjDoOtherName(X509* cert) {
  // Owns the decoded SAN list; a certificate without that extension yields null here and so an
  // empty result.
  std::unique_ptr<GENERAL_NAMES, void (*)(GENERAL_NAMES*)> nomes(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)),
      GENERAL_NAMES_free);
  if (!nomes) return "";
  // The OID is parsed in numeric form only (second argument 1), so it is never looked up by name.
  std::unique_ptr<ASN1_OBJECT, void (*)(ASN1_OBJECT*)> oid(OBJ_txt2obj("2.16.76.1.3.3", 1), ASN1_OBJECT_free);
  for (int i = 0; i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes.get(), i);
    // Entries that are not otherName, or that carry another OID, are skipped and the search goes
    // on.
    if (g->type != GEN_OTHERNAME || OBJ_cmp(g->d.otherName->type_id, oid.get()) != 0) continue;
    const ASN1_TYPE* valor = g->d.otherName->value;
    // Only string-typed values are read; any other ASN.1 type falls to default and the loop tries
    // the next entry.
    switch (valor->type) {
      case V_ASN1_OCTET_STRING:
      case V_ASN1_UTF8STRING:
      case V_ASN1_PRINTABLESTRING:
      case V_ASN1_IA5STRING:
      case V_ASN1_VISIBLESTRING: {
        const ASN1_STRING* s = valor->value.asn1_string;
        std::string d = Digitos(ASN1_STRING_get0_data(s), ASN1_STRING_length(s));
        // More than 14 digits keep the first 14; fewer than 14 leaves this entry and keeps
        // searching.
        if (d.size() >= 14) return d.substr(0, 14);
        break;
      }
      default:
        break;
    }
  }
  return "";
}

std::string CnpjDoNomeComum(X509* cert) {
  const X509_NAME* sujeito = X509_get_subject_name(cert);
  const int pos = X509_NAME_get_index_by_NID(sujeito, NID_commonName, -1);
  if (pos < 0) return "";
  const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(sujeito, pos));
  std::string texto(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)), ASN1_STRING_length(cn));
  const auto dois = texto.rfind(':');
  if (dois == std::string::npos) return "";
  std::string sufixo = texto.substr(dois + 1);
  std::string d = Digitos(reinterpret_cast<const unsigned char*>(sufixo.data()), static_cast<int>(sufixo.size()));
  // The suffix must be exactly 14 digits: "EMPRESA:12345678000190" gives the digits, but
  // "EMPRESA:12.345.678/0001-90" gives "" because d (14) is shorter than sufixo (18).
  return d.size() == 14 && d.size() == sufixo.size() ? d : "";
}

}  // namespace

std::string CnpjDoCertificado(X509* cert) {
  // A null certificate gives an empty CNPJ instead of reaching OpenSSL.
  if (!cert) return "";
  std::string cnpj = CnpjDoOtherName(cert);
  return cnpj.empty() ? CnpjDoNomeComum(cert) : cnpj;
}

TX509 CertificadoDeBase64(const std::string& base64) {
  std::string limpo;
  for (char c : base64)
    if (!std::isspace(static_cast<unsigned char>(c))) limpo += c;
  // Once blanks are removed the text must be whole 4-character groups, since EVP_DecodeBlock
  // decodes only complete groups.
  if (limpo.empty() || limpo.size() % 4 != 0) return nullptr;
  // Enough room, as each 4 characters decode to at most 3 bytes.
  std::vector<unsigned char> der(limpo.size());
  int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(limpo.data()), static_cast<int>(limpo.size()));
  if (n < 0) return nullptr;
  // EVP_DecodeBlock counts the padding bytes as data.
  if (limpo.size() >= 1 && limpo[limpo.size() - 1] == '=') --n;
  // With "==" both lines fire: 8 characters decode to a count of 6, and n ends as 4.
  if (limpo.size() >= 2 && limpo[limpo.size() - 2] == '=') --n;
  const unsigned char* p = der.data();
  // d2i_X509 gives null for malformed DER, so a bad certificate comes back as an empty TX509.
  return TX509(d2i_X509(nullptr, &p, n));
}

TCadeiaConfianca::TCadeiaConfianca(const std::string& arquivoPem) : store_(X509_STORE_new()) {
  // If loading fails and the constructor throws, store_ is already constructed and frees the
  // store.
  if (X509_STORE_load_file(store_.get(), arquivoPem.c_str()) != 1)
    throw std::runtime_error("Não foi possível ler a AC confiável: " + arquivoPem);
}

TResultadoCadeia TCadeiaConfianca::Verificar(X509* cert) const {
  std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  // No untrusted intermediates are passed, so only certificates from the PEM file can complete the
  // chain.
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store_.get(), cert, nullptr) != 1) return TResultadoCadeia::CadeiaInvalida;
  if (X509_verify_cert(ctx.get()) == 1) return TResultadoCadeia::Valido;
  const int erro = X509_STORE_CTX_get_error(ctx.get());
  // Validity-period errors are reported apart; every other failure is CadeiaInvalida.
  if (erro == X509_V_ERR_CERT_HAS_EXPIRED || erro == X509_V_ERR_CERT_NOT_YET_VALID) return TResultadoCadeia::ForaDaValidade;
  return TResultadoCadeia::CadeiaInvalida;
}

}  // namespace vk::autorizador
