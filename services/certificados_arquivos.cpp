/*
 * Lists the store folder's .pfx, .p12 and .pem files in path order and sorts each into one of
 * three states: needs a password, opened (with what it carries), or failed (with the reason). A
 * PKCS#12 counts as needing a password only when there is no NAME.senha file, VKMDFE_CERT_PASSWORD
 * is unset, and its MAC fails with no password; every other file goes through LerCertificado. The
 * choice screen then opens such a file with a typed password through AbrirPkcs12ComSenha and can
 * keep that password with GuardarSenhaCertificado.
 */
#include "services/certificados_arquivos.h"

#include <openssl/pkcs12.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/arquivo.h"
#include "core/errors.h"
#include "services/openssl_raii.h"

namespace fs = std::filesystem;

namespace vk {
namespace {

std::string Extensao(const fs::path& p) {
  std::string e = p.extension().string();
  // Lower-cased so that "CERT.PFX" matches ".pfx" like "cert.pfx".
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return e;
}

fs::path ArquivoSenha(const fs::path& arquivo) {
  fs::path senha = arquivo;
  // For example, "Certificados/loja.pfx" gives "Certificados/loja.senha".
  senha.replace_extension(".senha");
  return senha;
}

ossl::Pkcs12Ptr LerPkcs12Bruto(const std::string& arquivo) {
  const std::string dados = LerArquivo(arquivo);
  // The BIO reads straight from `dados`, so `dados` must outlive it; the result is null when the
  // bytes are not a DER PKCS#12.
  ossl::BioPtr bio(BIO_new_mem_buf(dados.data(), static_cast<int>(dados.size())));
  return ossl::Pkcs12Ptr(d2i_PKCS12_bio(bio.get(), nullptr));
}

// A PKCS#12 that opens neither without a password nor with one from the usual sources.
bool FaltaSenha(const std::string& arquivo) {
  std::error_code ec;
  // When a password source exists, the file is left to LerCertificado, so a wrong password there
  // ends in `erro` rather than `exigeSenha`.
  if (fs::exists(ArquivoSenha(arquivo), ec) || std::getenv("VKMDFE_CERT_PASSWORD")) return false;
  CarregarProvedoresOpenSSL();
  auto p12 = LerPkcs12Bruto(arquivo);
  // An unparsable file is not reported as wanting a password; LerCertificado then records its
  // error.
  if (!p12) return false;
  // Both a null and an empty password are tried, since either form can stand for "no password" in
  // a PKCS#12 MAC.
  const bool semSenha = PKCS12_verify_mac(p12.get(), nullptr, 0) == 1 || PKCS12_verify_mac(p12.get(), "", 0) == 1;
  ossl::ErroOpenSSL();
  return !semSenha;
}

}  // namespace

std::vector<TArquivoCertificado> ListarArquivosCertificados(const std::string& pasta) {
  std::vector<fs::path> arquivos;
  std::error_code ec;
  // An unreadable or missing folder ends the loop quietly, giving an empty or partial list.
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    const std::string ext = Extensao(it->path());
    if (ext == ".pfx" || ext == ".p12" || ext == ".pem") arquivos.push_back(it->path());
  }
  std::sort(arquivos.begin(), arquivos.end());
  std::vector<TArquivoCertificado> lista;
  for (const auto& p : arquivos) {
    TArquivoCertificado a;
    a.arquivo = p.string();
    const std::string ext = Extensao(p);
    if (ext == ".pem") {
      fs::path chave = p;
      chave.replace_extension(".key");
      if (!fs::is_regular_file(chave, ec)) continue;  // a CA or server certificate, not a signer
    }
    if ((ext == ".pfx" || ext == ".p12") && FaltaSenha(a.arquivo)) {
      a.exigeSenha = true;
    } else {
      try {
        a.certificado = LerCertificado(a.arquivo).Listado();
        a.aberto = true;
      } catch (const std::exception& e) {
        a.erro = e.what();
      }
    }
    lista.push_back(std::move(a));
  }
  return lista;
}

TCertificado AbrirPkcs12ComSenha(const std::string& arquivo, const std::string& senha) {
  CarregarProvedoresOpenSSL();
  auto p12 = LerPkcs12Bruto(arquivo);
  if (!p12) {
    ossl::ErroOpenSSL();
    throw EVKException("O arquivo " + arquivo + " não é um certificado PKCS#12 válido.");
  }
  EVP_PKEY* chave = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* cadeia = nullptr;
  const bool ok = PKCS12_parse(p12.get(), senha.c_str(), &chave, &cert, &cadeia) == 1;
  // Ownership is taken before `ok` is checked, so whatever PKCS12_parse allocated is freed on
  // every path; the chain itself is never used.
  ossl::PilhaX509Ptr descartar(cadeia);
  ossl::EvpPkeyPtr chavePtr(chave);
  ossl::X509Ptr certPtr(cert);
  if (!ok) {
    ossl::ErroOpenSSL();
    throw EVKException("Senha incorreta para o certificado " + arquivo + ".");
  }
  // A file can open with the right password yet hold no certificate or no key.
  if (!certPtr || !chavePtr)
    throw EVKException("O arquivo " + arquivo + " não contém certificado e chave privada.");
  return TCertificado(ossl::Compartilhar(std::move(certPtr)), ossl::Compartilhar(std::move(chavePtr)), arquivo);
}

void GuardarSenhaCertificado(const std::string& arquivo, const std::string& senha) {
  const fs::path destino = ArquivoSenha(arquivo);
  // An atomic write keeps the mode of an existing file: restrict it to the owner first.
  std::error_code ec;
  if (fs::exists(destino, ec)) fs::permissions(destino, fs::perms::owner_read | fs::perms::owner_write, ec);
  GravarArquivoAtomico(destino, senha, 0600);
}

}  // namespace vk
