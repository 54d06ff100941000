#pragma once
// Owning handles for the OpenSSL objects the certificate code holds.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace vk::ossl {

template <auto Liberar>
struct TLiberador {
  template <typename T>
  void operator()(T* p) const noexcept {
    if (p) Liberar(p);
  }
};

using X509Ptr = std::unique_ptr<X509, TLiberador<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, TLiberador<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, TLiberador<BIO_free_all>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, TLiberador<PKCS12_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, TLiberador<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, TLiberador<X509_STORE_CTX_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, TLiberador<GENERAL_NAMES_free>>;

inline void LiberarPilhaX509(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using PilhaX509Ptr = std::unique_ptr<STACK_OF(X509), TLiberador<LiberarPilhaX509>>;

// Shares ownership of an object whose reference count OpenSSL keeps.
inline std::shared_ptr<X509> Compartilhar(X509Ptr p) {
  return std::shared_ptr<X509>(p.release(), [](X509* x) { X509_free(x); });
}
inline std::shared_ptr<EVP_PKEY> Compartilhar(EvpPkeyPtr p) {
  return std::shared_ptr<EVP_PKEY>(p.release(), [](EVP_PKEY* k) { EVP_PKEY_free(k); });
}

// The text of OpenSSL's error queue (emptied), for messages.
std::string ErroOpenSSL();

}  // namespace vk::ossl
