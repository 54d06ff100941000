/*
 * Loads signing certificates with their private keys from a folder store of PKCS#12 files (.p12,
 * .pfx) and PEM pairs (a .pem with a sibling .key), and describes each by serial number, holder,
 * CNPJ and expiry. Passwords come from a .senha file beside the certificate or from
 * VKMDFE_CERT_PASSWORD, and files holding secrets are read only when their owner alone may read
 * them. TLojaCertificados lists certificates or finds one by serial, collecting the reasons files
 * could not be read. TCertificadosConf turns the configured serial and PKCS#11 module into the
 * certificate held in the process-wide cache that the signing code also uses.
 */
#include "services/certificados.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "core/errors.h"
#include "services/xml_seguro.h"
#include "services/certificados_token.h"
#include "services/configuracoes.h"
#include "services/openssl_raii.h"

namespace fs = std::filesystem;

namespace vk {

namespace {

const char* const kNaoEncontrado = "Certificado Digital não encontrado!";
const char* const kOidCnpj = "2.16.76.1.3.3";  // ICP-Brasil: CNPJ of a company holder

// A refusal worth telling the user even when the serial number is then not found.
class ESenhaRecusada : public EVKException {
 public:
  using EVKException::EVKException;
};

std::string Minusculas(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string SoDigitos(const std::string& s) {
  std::string r;
  for (char c : s)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

// Reads the whole file as bytes and raises when it cannot be opened.
std::string LerArquivo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  if (!in) throw EVKException("Não foi possível ler o arquivo " + caminho);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the string's raw bytes with no character conversion; null gives an empty text.
std::string TextoDe(const ASN1_STRING* s) {
  if (!s) return {};
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

// Uses the first common-name entry, converted to UTF-8; empty when there is none or the conversion
// fails.
std::string NomeComum(X509* cert) {
  X509_NAME* nome = X509_get_subject_name(cert);
  const int i = X509_NAME_get_index_by_NID(nome, NID_commonName, -1);
  if (i < 0) return {};
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nome, i)));
  if (n < 0) return {};
  std::string r(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return r;
}

// The CNPJ of a company certificate: the ICP-Brasil other-name, or the digits after the last ":"
// of the common name ("NAME:CNPJ").
std::string CnpjDe(X509* cert, const std::string& cn) {
  ossl::GeneralNamesPtr nomes(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  if (nomes) {
    char oid[64];
    for (int i = 0; i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes.get(), i);
      if (g->type != GEN_OTHERNAME) continue;
      // The last argument 1 asks for the dotted numeric form, which is what kOidCnpj is written
      // in.
      OBJ_obj2txt(oid, sizeof oid, g->d.otherName->type_id, 1);
      if (std::string(oid) != kOidCnpj) continue;
      const ASN1_TYPE* v = g->d.otherName->value;
      // Only value types read through asn1_string are taken; boolean, null, object, sequence and
      // set values are skipped.
      if (v && v->type != V_ASN1_BOOLEAN && v->type != V_ASN1_NULL && v->type != V_ASN1_OBJECT &&
          v->type != V_ASN1_SEQUENCE && v->type != V_ASN1_SET) {
        const std::string d = SoDigitos(TextoDe(v->value.asn1_string));
        // Only exactly 14 digits count as a CNPJ; otherwise the search goes on.
        if (d.size() == 14) return d;
      }
    }
  }
  // Fallback on the common name: "NOME:12345678901234" gives 12345678901234, while anything other
  // than 14 digits after the last ':' gives an empty text.
  const auto p = cn.rfind(':');
  if (p != std::string::npos) {
    const std::string resto = cn.substr(p + 1);
    if (resto.size() == 14 && SoDigitos(resto) == resto) return resto;
  }
  return {};
}

// The certificate time is read as UTC, turned into an instant with timegm and then into local
// clock fields; any failure gives a default TDateTime.
TDateTime DataDe(const ASN1_TIME* t) {
  std::tm utc{};
  if (!t || ASN1_TIME_to_tm(t, &utc) != 1) return {};
  const std::time_t instante = timegm(&utc);
  std::tm local{};
  localtime_r(&instante, &local);
  try {
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec);
  } catch (const std::exception&) {
    return {};
  }
}

// Serial as upper-case hex without blanks: a serial of 255 gives "FF".
std::string SerieDe(X509* cert) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (!bn) return {};
  char* hex = BN_bn2hex(bn);
  std::string r = hex ? hex : "";
  OPENSSL_free(hex);
  BN_free(bn);
  return NormalizarNumeroSerie(r);
}

// The password of a PKCS#12 file. The .senha file is opened first and its mode checked on the
// open descriptor, so a swap between the check and the read changes nothing.
std::string SenhaDe(const fs::path& arquivo, bool& temSenha) {
  fs::path senha = arquivo;
  // "cert.p12" looks for "cert.senha"; the environment variable is used only when that file cannot
  // be opened.
  senha.replace_extension(".senha");
  const int fd = ::open(senha.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    // Any group or other permission bit, or an owner other than the effective user, refuses the
    // file; the exception type lets Carregar report it even when no file matches.
    if (!ok || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_uid != ::geteuid()) {
      ::close(fd);
      throw ESenhaRecusada("O arquivo de senha " + senha.string() +
                           " pode ser lido por outros usuários ou não pertence ao usuário atual; "
                           "restrinja-o ao dono (chmod 600) para usar o certificado " + arquivo.string() + ".");
    }
    std::string texto;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) texto.append(buf, static_cast<size_t>(n));
    ::close(fd);
    while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
    // temSenha tells callers a password was supplied even when it is empty, which picks the error
    // message on failure.
    temSenha = true;
    return texto;
  }
  if (const char* env = std::getenv("VKMDFE_CERT_PASSWORD")) {
    temSenha = true;
    return env;
  }
  temSenha = false;
  return {};
}

TCertificado LerPkcs12(const fs::path& arquivo) {
  CarregarProvedoresOpenSSL();
  const std::string dados = LerArquivo(arquivo.string());
  ossl::BioPtr bio(BIO_new_mem_buf(dados.data(), static_cast<int>(dados.size())));
  ossl::Pkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
  if (!p12) {
    ossl::ErroOpenSSL();
    throw EVKException("O arquivo " + arquivo.string() + " não é um certificado PKCS#12 válido.");
  }
  bool temSenha = false;
  const std::string senha = SenhaDe(arquivo, temSenha);
  EVP_PKEY* chave = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* cadeia = nullptr;
  bool ok = PKCS12_parse(p12.get(), senha.c_str(), &chave, &cert, &cadeia) == 1;
  // PKCS#12 tells an empty password from an absent one, so with an empty password a second try
  // passes none.
  if (!ok && senha.empty()) ok = PKCS12_parse(p12.get(), nullptr, &chave, &cert, &cadeia) == 1;
  // The chain is dropped on purpose: the signature carries the signing certificate alone.
  ossl::PilhaX509Ptr descartar(cadeia);
  // Ownership is taken before the check so that the key and certificate are freed when it throws.
  ossl::EvpPkeyPtr chavePtr(chave);
  ossl::X509Ptr certPtr(cert);
  if (!ok) {
    ossl::ErroOpenSSL();
    throw EVKException(temSenha ? "Senha incorreta para o certificado " + arquivo.string() + "."
                                : "O certificado " + arquivo.string() +
                                      " exige senha: crie o arquivo .senha ao lado dele (modo 600) "
                                      "ou defina VKMDFE_CERT_PASSWORD.");
  }
  if (!certPtr || !chavePtr)
    throw EVKException("O arquivo " + arquivo.string() + " não contém certificado e chave privada.");
  return TCertificado(ossl::Compartilhar(std::move(certPtr)), ossl::Compartilhar(std::move(chavePtr)),
                      arquivo.string());
}

ossl::X509Ptr LerCertificadoPem(const fs::path& arquivo) {
  const std::string dados = LerArquivo(arquivo.string());
  ossl::BioPtr bio(BIO_new_mem_buf(dados.data(), static_cast<int>(dados.size())));
  // Only the first certificate of the PEM file is read.
  ossl::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    ossl::ErroOpenSSL();
    throw EVKException("O arquivo " + arquivo.string() + " não contém um certificado PEM válido.");
  }
  return cert;
}

// Password callback for PEM_read_bio_PrivateKey, called only for an encrypted key; an empty
// password, or one longer than the buffer, returns -1 and the read fails.
int SenhaPem(char* buf, int tamanho, int, void* dado) {
  const auto* senha = static_cast<const std::string*>(dado);
  if (!senha || senha->empty() || static_cast<int>(senha->size()) > tamanho) return -1;
  std::copy(senha->begin(), senha->end(), buf);
  return static_cast<int>(senha->size());
}

// A private key file is read only when its owner alone can read it, like a password file; the mode
// is checked on the open descriptor.
std::string LerChavePrivada(const fs::path& arqChave, const fs::path& certificado) {
  const int fd = ::open(arqChave.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing or unopenable key file raises a plain EVKException, not the refusal kind.
  if (fd < 0) throw EVKException("Não foi possível ler o arquivo " + arqChave.string());
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0;
  if (!ok || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    throw ESenhaRecusada("O arquivo de chave privada " + arqChave.string() +
                         " pode ser lido por outros usuários ou não pertence ao usuário atual; "
                         "restrinja-o ao dono (chmod 600) para usar o certificado " + certificado.string() + ".");
  }
  std::string texto;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) texto.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return texto;
}

TCertificado LerParPem(const fs::path& arquivo, ossl::X509Ptr cert) {
  fs::path arqChave = arquivo;
  // "cert.pem" uses "cert.key" and, through SenhaDe, "cert.senha".
  arqChave.replace_extension(".key");
  const std::string dados = LerChavePrivada(arqChave, arquivo);
  bool temSenha = false;
  const std::string senha = SenhaDe(arquivo, temSenha);
  ossl::BioPtr bio(BIO_new_mem_buf(dados.data(), static_cast<int>(dados.size())));
  ossl::EvpPkeyPtr chave(PEM_read_bio_PrivateKey(bio.get(), nullptr, SenhaPem, const_cast<std::string*>(&senha)));
  if (!chave) {
    ossl::ErroOpenSSL();
    throw EVKException("Não foi possível ler a chave privada " + arqChave.string() + ".");
  }
  // Refuses a key that is not the certificate's own.
  if (X509_check_private_key(cert.get(), chave.get()) != 1) {
    ossl::ErroOpenSSL();
    throw EVKException("A chave " + arqChave.string() + " não corresponde ao certificado " + arquivo.string() + ".");
  }
  return TCertificado(ossl::Compartilhar(std::move(cert)), ossl::Compartilhar(std::move(chave)), arquivo.string());
}

bool EhPkcs12(const fs::path& p) {
  // The extension is compared in lower case, so ".P12" and ".PFX" count too.
  const std::string ext = Minusculas(p.extension().string());
  return ext == ".p12" || ext == ".pfx";
}

bool EhParPem(const fs::path& p) {
  // A .pem counts only when a regular .key file with the same stem exists beside it.
  if (Minusculas(p.extension().string()) != ".pem") return false;
  fs::path chave = p;
  chave.replace_extension(".key");
  std::error_code ec;
  return fs::is_regular_file(chave, ec);
}

std::vector<fs::path> ArquivosDaLoja(const std::string& pasta) {
  std::vector<fs::path> arquivos;
  std::error_code ec;
  // A missing folder gives an empty list, and entries that cannot be read are skipped.
  if (!fs::is_directory(pasta, ec)) return arquivos;
  for (const auto& e : fs::directory_iterator(pasta, ec)) {
    if (!e.is_regular_file(ec)) continue;
    if (EhPkcs12(e.path()) || EhParPem(e.path())) arquivos.push_back(e.path());
  }
  // PEM pairs first: their serial number is read without a password.
  std::sort(arquivos.begin(), arquivos.end(), [](const fs::path& a, const fs::path& b) {
    const bool pa = EhPkcs12(a), pb = EhPkcs12(b);
    // The comparator puts non-PKCS#12 entries first and sorts by file name within each group:
    // b.pem, a.p12 and c.pem come out as b.pem, c.pem, a.p12.
    return pa != pb ? pb : a.filename() < b.filename();
  });
  return arquivos;
}

std::string SemZerosAEsquerda(const std::string& s) {
  const auto p = s.find_first_not_of('0');
  // "000A" gives "A" and "000" gives an empty text.
  return p == std::string::npos ? std::string() : s.substr(p);
}

}  // namespace

// ---- helpers ----

std::string NormalizarNumeroSerie(const std::string& numeroSerie) {
  std::string r;
  r.reserve(numeroSerie.size());
  // " 0a 1b" becomes "0A1B".
  for (unsigned char c : numeroSerie)
    if (!std::isspace(c)) r += static_cast<char>(std::toupper(c));
  return r;
}

bool MesmoNumeroSerie(const std::string& a, const std::string& b) {
  // "00ab" and "AB" count as the same serial.
  return SemZerosAEsquerda(NormalizarNumeroSerie(a)) == SemZerosAEsquerda(NormalizarNumeroSerie(b));
}

std::string PastaLojaPadrao() { return PastaPrograma() + "Certificados/"; }

void CarregarProvedoresOpenSSL() {
  static std::once_flag uma;
  std::call_once(uma, [] {
    // Loading any provider by hand turns off the implicit default one: load both.
    // Kept for the life of the process (OpenSSL unloads them at exit).
    static OSSL_PROVIDER* padrao = OSSL_PROVIDER_load(nullptr, "default");
    // The legacy provider supplies older algorithms that some PKCS#12 files are encrypted with.
    static OSSL_PROVIDER* legado = OSSL_PROVIDER_load(nullptr, "legacy");
    (void)padrao;
    (void)legado;
  });
}

// Function-local static shared with the signing code, which rebuilds its key when the serial here
// changes and clears both caches after a token failure.
TCacheCertificado& CacheCertificado() {
  static TCacheCertificado cache;
  return cache;
}

// Any file that is not .p12 or .pfx is read as a PEM certificate with a .key beside it.
TCertificado LerCertificado(const std::string& arquivo) {
  const fs::path p(arquivo);
  if (EhPkcs12(p)) return LerPkcs12(p);
  return LerParPem(p, LerCertificadoPem(p));
}

// ---- TCertificado ----

TCertificado::TCertificado(std::shared_ptr<X509> certificado, std::shared_ptr<EVP_PKEY> chave, std::string arquivo,
                           std::string modulo)
    : FCertificado(std::move(certificado)),
      FChave(std::move(chave)),
      FArquivo(std::move(arquivo)),
      FModulo(std::move(modulo)) {
  // A certificate-less object keeps its descriptive fields empty; the CNPJ falls back on the
  // common name just read.
  if (!FCertificado) return;
  FNumeroSerie = SerieDe(FCertificado.get());
  FTitular = NomeComum(FCertificado.get());
  FCNPJ = CnpjDe(FCertificado.get(), FTitular);
  FDataVenc = DataDe(X509_get0_notAfter(FCertificado.get()));
}

std::string TCertificado::PemCertificado() const {
  if (!FCertificado) return {};
  ossl::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), FCertificado.get());
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &dados);
  return std::string(dados, static_cast<size_t>(n));
}

std::string TCertificado::PemChave() const {
  // A key held by a token is never written out; the result is empty for it.
  if (!FChave || NoToken()) return {};
  ossl::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), FChave.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &dados);
  return std::string(dados, static_cast<size_t>(n));
}

std::string TCertificado::Base64Certificado() const {
  if (!FCertificado) return {};
  unsigned char* der = nullptr;
  const int n = i2d_X509(FCertificado.get(), &der);
  if (n <= 0) return {};
  // 4 characters per started group of 3 bytes: 1000 DER bytes give 4 * 334 = 1336. EVP_EncodeBlock
  // writes one line with no line breaks.
  std::string b64(static_cast<size_t>(4 * ((n + 2) / 3)), '\0');
  const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der, n);
  OPENSSL_free(der);
  b64.resize(static_cast<size_t>(m));
  return b64;
}

TCertificadoListado TCertificado::Listado() const { return {FNumeroSerie, FTitular, FCNPJ, FDataVenc, FModulo}; }

TCertificadoCliente TCertificado::ClienteTLS() const {
  TCertificadoCliente c;
  c.certificadoPEM = PemCertificado();
  // A token key is handed over as the shared key object; a file key goes as PEM text.
  if (NoToken())
    c.chaveExterna = FChave;
  else
    c.chavePEM = PemChave();
  return c;
}

// ---- TLojaCertificados ----

TLojaCertificados::TLojaCertificados(std::string pasta) : FPasta(std::move(pasta)) {}

// Each file that cannot be read adds its reason to FAvisos and is skipped; the rest are still
// returned.
std::vector<TCertificado> TLojaCertificados::Certificados() {
  FAvisos.clear();
  std::vector<TCertificado> r;
  for (const auto& arquivo : ArquivosDaLoja(FPasta)) {
    try {
      r.push_back(LerCertificado(arquivo.string()));
    } catch (const std::exception& e) {
      FAvisos.emplace_back(e.what());
    }
  }
  return r;
}

std::vector<TCertificadoListado> TLojaCertificados::Listar() {
  std::vector<TCertificadoListado> r;
  for (const auto& c : Certificados()) {
    // The first entry per serial is kept, so a PEM pair wins over a PKCS#12 file with the same
    // exact serial text.
    const bool repetido = std::any_of(r.begin(), r.end(), [&](const auto& l) { return l.numeroSerie == c.NumeroSerie(); });
    if (!repetido) r.push_back(c.Listado());
  }
  return r;
}

// A PKCS#12 file must be opened with its password to learn its serial, while a PEM pair's key file
// is read only after its certificate matches. The first match returns at once. Every failing file
// adds its reason to FAvisos and the search goes on.
TCertificado TLojaCertificados::Carregar(const std::string& numeroSerie) {
  FAvisos.clear();
  std::string recusa;
  for (const auto& arquivo : ArquivosDaLoja(FPasta)) {
    try {
      if (EhPkcs12(arquivo)) {
        TCertificado c = LerPkcs12(arquivo);
        if (MesmoNumeroSerie(c.NumeroSerie(), numeroSerie)) return c;
      } else {
        ossl::X509Ptr cert = LerCertificadoPem(arquivo);
        if (MesmoNumeroSerie(SerieDe(cert.get()), numeroSerie)) return LerParPem(arquivo, std::move(cert));
      }
    } catch (const ESenhaRecusada& e) {
      if (recusa.empty()) recusa = e.what();
      FAvisos.emplace_back(e.what());
    } catch (const std::exception& e) {
      FAvisos.emplace_back(e.what());
    }
  }
  // The written message stays the first line; what kept files of the store from being read
  // follows, since the certificate may be behind one of them.
  if (!recusa.empty()) throw EVKException(std::string(kNaoEncontrado) + "\r\n" + xml::TextoMostravel(recusa));
  std::string msg = kNaoEncontrado;
  // The not-found line is added only when every file was read.
  if (FAvisos.empty()) {
    msg += "\r\nNenhum certificado com o número de série " + xml::TextoMostravel(NormalizarNumeroSerie(numeroSerie)) +
           " na pasta " + xml::TextoMostravel(FPasta) + ".";
  }
  // At most five reasons are shown: with 7 warnings the message lists 5 and ends with "(e mais 2
  // …)".
  for (std::size_t i = 0; i < FAvisos.size() && i < 5; ++i) msg += "\r\n" + xml::TextoMostravel(FAvisos[i]);
  if (FAvisos.size() > 5) msg += "\r\n(e mais " + std::to_string(FAvisos.size() - 5) + " arquivo(s) que não puderam ser lidos)";
  throw EVKException(msg);
}

// ---- TCertificadosConf (the certificate side of the component's settings) ----

namespace {
// A setting without the blanks an INI line may leave at its end.
std::string ModuloEmUso(const std::string& modulo) {
  std::string m = modulo;
  while (!m.empty() && std::isspace(static_cast<unsigned char>(m.back()))) m.pop_back();
  return m;
}

std::string PastaDaLoja(const std::string& loja) {
  const std::string p = ModuloEmUso(loja);
  // An empty setting selects the default folder under the program's folder.
  return p.empty() ? PastaLojaPadrao() : p;
}
}  // namespace

const TCertificado& TCertificadosConf::GetCertificado() {
  const std::string serie = NumeroSerie();
  if (serie.empty()) throw EVKException(kMsgSemNumeroSerie);
  const std::string modulo = ModuloEmUso(ModuloPKCS11);
  TCacheCertificado& cache = CacheCertificado();
  // Reloads when the cache is empty, holds another serial (leading zeros, case and blanks ignored)
  // or came from another module.
  if (cache.Certificado.Vazio() || !MesmoNumeroSerie(cache.NumCertCarregado, serie) ||
      cache.Certificado.Modulo() != modulo) {
    // A module set means a token; otherwise the folder store, whose Carregar raises when the
    // serial is not found, so the cache is replaced only by a certificate actually loaded.
    TCertificado c = modulo.empty() ? TLojaCertificados(PastaDaLoja(Loja)).Carregar(serie) : CarregarDoToken(modulo, serie);
    // The serial is stored as the certificate reports it; ChavePara in the signing code compares
    // against this exact text.
    cache.NumCertCarregado = c.NumeroSerie();
    cache.Certificado = std::move(c);
  }
  FDataVenc = cache.Certificado.DataVenc();
  // A reference into the process-wide cache: a later reload, or the reset after a failed token
  // signature, replaces the object it refers to.
  return cache.Certificado;
}

TDateTime TCertificadosConf::DataVenc() {
  if (NumeroSerie().empty()) return TDateTime();
  // Loads the certificate only while FDataVenc is still zero; after that the date found at load
  // time is returned.
  if (FDataVenc.IsZero()) GetCertificado();
  return FDataVenc;
}

namespace {
// The store's files, then the certificates on the tokens of the configured module (a module that
// cannot be read leaves only the files, and says why).
std::vector<TCertificadoListado> ListaParaEscolha(TLojaCertificados& loja, const std::string& modulo) {
  std::vector<TCertificadoListado> lista = loja.Listar();
  if (modulo.empty()) return lista;
  try {
    for (const auto& c : CertificadosNoToken(modulo)) lista.push_back(c.Listado());
  } catch (const std::exception& e) {
    // Token errors are shown as a warning, and the store's files are still offered.
    UiPort().MessageDlgBr(TituloMsgDlg(TMsgDlgType::mtWarning), e.what(), TMsgDlgType::mtWarning, mbOK);
  }
  return lista;
}
}  // namespace

std::string TCertificadosConf::SelecionarCertificado() {
  TLojaCertificados loja(PastaDaLoja(Loja));
  const std::string modulo = ModuloEmUso(ModuloPKCS11);
  const auto lista = ListaParaEscolha(loja, modulo);
  const std::string atual = NumeroSerie();
  const std::string escolhido = UiPort().EscolherCertificado(
      "Certificado(s) Digital(is) disponível(is)", "Selecione o Certificado Digital para uso no aplicativo", lista, atual);
  // An empty answer, or the current serial again, leaves the settings unchanged.
  if (!escolhido.empty() && escolhido != atual) {
    // The choice may have unlocked a certificate that was not listed (its password just kept).
    const bool listado = std::any_of(lista.begin(), lista.end(), [&](const auto& c) { return c.numeroSerie == escolhido; });
    // When the choice was not in the list shown, the store is listed again so a file it can now
    // read is found; a serial found in neither list leaves the settings as they were.
    for (const auto& c : listado ? lista : loja.Listar()) {
      if (c.numeroSerie != escolhido) continue;
      FNumeroSerie = escolhido;
      FDataVenc = c.dataVenc;
      // The module comes from the chosen entry, so the choice also settles whether GetCertificado
      // reads the store or a token.
      ModuloPKCS11 = c.modulo;
      break;
    }
  }
  return NumeroSerie();
}

}  // namespace vk
