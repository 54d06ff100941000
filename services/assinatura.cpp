/*
 * Signs manifests and events with an enveloped XML-DSig signature through xmlsec, checks such
 * signatures, and signs or checks the raw RSA-SHA1 value of the contingency QR code. Assinar
 * inserts a fixed signature template when the text has none, strips line breaks and parses the
 * text. It then fills KeyInfo, signs with an xmlsec key built once per certificate and kept in a
 * static cache tied to the shared certificate cache, and flattens the output. ValidaAssinatura
 * verifies with a process-wide keys manager restricted to the one accepted form. It then checks
 * that the single reference names the sibling element and that the signer's certificate chains to
 * the configured CAs. EsquecerToken empties both caches after a token stops signing.
 */
#include "services/assinatura.h"

#include <sys/stat.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>

#include "core/errors.h"
#include "services/certificados_token.h"
#include "services/openssl_raii.h"
#include "services/xml_seguro.h"

namespace vk {

namespace {

const char* const kDSig = "http://www.w3.org/2000/09/xmldsig#";
const char* const kErroVerificar = "Erro ao verificar assinatura do arquivo: ";

struct TLiberaChave {
  void operator()(xmlSecKey* k) const noexcept { xmlSecKeyDestroy(k); }
};
using ChavePtr = std::unique_ptr<xmlSecKey, TLiberaChave>;

struct TLiberaDSig {
  void operator()(xmlSecDSigCtx* c) const noexcept { xmlSecDSigCtxDestroy(c); }
};
using DSigPtr = std::unique_ptr<xmlSecDSigCtx, TLiberaDSig>;

struct TLiberaMngr {
  void operator()(xmlSecKeysMngr* m) const noexcept { xmlSecKeysMngrDestroy(m); }
};
using MngrPtr = std::unique_ptr<xmlSecKeysMngr, TLiberaMngr>;

// The signing key as xmlsec uses it, kept for the certificate last used (the in-memory store of
// the process-wide certificate cache).
struct TChaveAssinatura {
  std::string serie;
  // Only compared, never dereferenced or freed here: it lets ChavePara notice that the certificate
  // now carries another key object under the same serial.
  EVP_PKEY* origem = nullptr;
  ChavePtr chave;
};

// Function-local static created on first use; it holds the one key of the certificate last used
// and is replaced whenever ChavePara sees another.
TChaveAssinatura& ChaveAssinatura() {
  static TChaveAssinatura c;
  return c;
}

ChavePtr CriarChave(const TCertificado& c) {
  if (c.Vazio() || !c.Chave()) return nullptr;
  // xmlSecOpenSSLEvpKeyAdopt takes over one reference, so an extra one is added first and the
  // certificate keeps its own; when the adopt fails, that extra reference is given back by hand.
  EVP_PKEY_up_ref(c.Chave());
  xmlSecKeyDataPtr valor = xmlSecOpenSSLEvpKeyAdopt(c.Chave());
  if (!valor) {
    EVP_PKEY_free(c.Chave());
    return nullptr;
  }
  ChavePtr chave(xmlSecKeyCreate());
  // Once xmlSecKeySetValue succeeds the key data belongs to chave; before that it is destroyed
  // here, which also drops the reference adopted above.
  if (!chave || xmlSecKeySetValue(chave.get(), valor) < 0) {
    xmlSecKeyDataDestroy(valor);
    return nullptr;
  }
  // The leaf alone: a chain here would be written into KeyInfo.
  xmlSecKeyDataPtr x509 = xmlSecKeyEnsureData(chave.get(), xmlSecOpenSSLKeyDataX509Id);
  // From here on chave owns all it holds, so any early return frees it through ChavePtr.
  if (!x509) return nullptr;
  // Two references are taken, one for the key certificate and one for the certificate list that
  // goes into KeyInfo; each failed adopt gives back only its own reference.
  X509_up_ref(c.Certificado());
  if (xmlSecOpenSSLKeyDataX509AdoptKeyCert(x509, c.Certificado()) < 0) {
    X509_free(c.Certificado());
    return nullptr;
  }
  X509_up_ref(c.Certificado());
  if (xmlSecOpenSSLKeyDataX509AdoptCert(x509, c.Certificado()) < 0) {
    X509_free(c.Certificado());
    return nullptr;
  }
  return chave;
}

// Rebuilds the xmlsec key when there is none, when the serial or the EVP_PKEY object differs from
// the cached one, or when the shared certificate cache holds another serial. It then records the
// certificate in that cache too, so both stay on the same serial. The pointer returned stays owned
// by the static cache and is valid until the next rebuild or EsquecerToken.
xmlSecKeyPtr ChavePara(const TCertificado& c) {
  TChaveAssinatura& cache = ChaveAssinatura();
  TCacheCertificado& certs = CacheCertificado();
  if (!cache.chave || cache.serie != c.NumeroSerie() || cache.origem != c.Chave() ||
      certs.NumCertCarregado != c.NumeroSerie()) {
    cache.chave.reset();
    cache.chave = CriarChave(c);
    // A failed build leaves the cache without a key and with the old serial, so the next call
    // tries again rather than reusing the old key.
    if (!cache.chave) throw EVKException("Erro ao criar a chave do CSP.");
    cache.serie = c.NumeroSerie();
    cache.origem = c.Chave();
    certs.NumCertCarregado = c.NumeroSerie();
    certs.Certificado = c;
  }
  return cache.chave.get();
}

const char* const kTokenNaoAssinou =
    "Assinatura Falhou: o token do certificado não assinou (foi removido ou desconectado?). "
    "Conecte o token e tente de novo.";

// A token that stopped answering may come back (plugged in again): everything built on its session
// is dropped, so the next signature loads the certificate and logs in anew.
void EsquecerToken() {
  EsquecerSessaoToken();
  // Assigning fresh objects releases the cached xmlsec key and the cached certificate with their
  // references to the key and certificate.
  ChaveAssinatura() = TChaveAssinatura{};
  CacheCertificado() = TCacheCertificado{};
}

std::string Template(const std::string& uri) {
  // The empty DigestValue, SignatureValue and KeyInfo are filled by xmlsec when signing; the
  // reference is "#" followed by uri as given.
  return "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
         "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" />"
         "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\" />"
         "<Reference URI=\"#" + uri + "\"><Transforms>"
         "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\" />"
         "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" />"
         "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\" />"
         "<DigestValue></DigestValue></Reference></SignedInfo><SignatureValue></SignatureValue>"
         "<KeyInfo></KeyInfo></Signature>";
}

// Takes the first "Id=" found from offset 5 on and returns the text between the next pair of
// double quotes. For <infMDFe versao="3.00" Id="MDFe123"> it gives MDFe123. The quote search
// starts at the '=' (id + 2). A missing part raises, and so does a text of 5 characters or fewer.
std::string IdentificadorAssinado(const std::string& xml) {
  const auto id = xml.size() > 5 ? xml.find("Id=", 5) : std::string::npos;
  if (id == std::string::npos) throw EVKException("Não encontrei inicio do URI: Id=");
  const auto aspas1 = xml.find('"', id + 2);
  if (aspas1 == std::string::npos) throw EVKException("Não encontrei inicio do URI: aspas inicial");
  const auto aspas2 = xml.find('"', aspas1 + 1);
  if (aspas2 == std::string::npos) throw EVKException("Não encontrei inicio do URI: aspas final");
  return xml.substr(aspas1 + 1, aspas2 - aspas1 - 1);
}

// Inserts the template right before the first closing tag of the root: </MDFe> for a manifest,
// </eventoMDFe> for every event kind. An unknown event gives an empty text, which Assinar then
// fails to load. A text without that closing tag is reduced to the template and the tag.
std::string ComModelo(const std::string& xml, int tipo) {
  if (tipo == tsEventoDesconhecido) return {};
  const std::string uri = IdentificadorAssinado(xml);
  const std::string fecha = tipo == tsMDFe ? "</MDFe>" : "</eventoMDFe>";
  const auto p = xml.find(fecha);
  return (p == std::string::npos ? std::string() : xml.substr(0, p)) + Template(uri) + fecha;
}

void RemoverTodos(std::string& s, char c) { s.erase(std::remove(s.begin(), s.end(), c), s.end()); }

std::string PosProcessar(std::string s, const std::string& declaracao) {
  RemoverTodos(s, '\n');
  RemoverTodos(s, '\r');
  const auto sv = s.find("<SignatureValue>");
  if (sv != std::string::npos) {
    // Every space from the SignatureValue start tag to the end of the text is removed, so the
    // Base64 values that follow come out without blanks.
    std::string cauda = s.substr(sv + 16);
    RemoverTodos(cauda, ' ');
    s = s.substr(0, sv + 16) + cauda;
  }
  const auto primeiro = s.find("<X509Certificate>");
  const auto ultimo = s.rfind("<X509Certificate>");
  // With more than one certificate in KeyInfo, everything from the first X509Certificate up to the
  // last is cut, leaving only the last. PrepararKeyInfo places the new certificate there, after
  // any filled one.
  if (primeiro != std::string::npos && ultimo != primeiro) s.erase(primeiro, ultimo - primeiro);
  // The input's declaration replaces the serializer's whenever the two differ, and is prepended
  // when the output has none; with no declaration in the input the serializer's output is left as
  // it is.
  if (!declaracao.empty()) {
    const auto fim = s.find("?>");
    if (fim == std::string::npos) {
      s = declaracao + s;
    } else if (s.compare(0, fim + 2, declaracao) != 0) {
      s = declaracao + s.substr(fim + 2);
    }
  }
  return s;
}

// Makes sure the signature has KeyInfo/X509Data with an empty X509Certificate for xmlsec to fill,
// creating each missing level; an empty one already present is reused rather than adding a second.
void PrepararKeyInfo(xmlNode* assinatura) {
  xmlNode* keyInfo = xml::FilhoElemento(assinatura, "KeyInfo", kDSig);
  if (!keyInfo) keyInfo = xmlSecTmplSignatureEnsureKeyInfo(assinatura, nullptr);
  if (!keyInfo) return;
  // xmlsec writes a certificate only where it finds an empty X509Certificate (or an empty
  // X509Data); one already filled stays, and the new one goes after it.
  xmlNode* dados = xml::FilhoElemento(keyInfo, "X509Data", kDSig);
  if (!dados) dados = xmlSecTmplKeyInfoAddX509Data(keyInfo);
  if (!dados) return;
  for (xmlNode* n = dados->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST "X509Certificate") && xmlSecIsEmptyNode(n) == 1)
      return;
  xmlSecAddChild(dados, BAD_CAST "X509Certificate", BAD_CAST kDSig);
}

// Verification accepts the one signature form this system issues and nothing more.
bool RestringirVerificacao(xmlSecDSigCtx* ctx) {
  // Only references within this document are followed, never external URIs.
  ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
  // The certificate in KeyInfo is used for its key as it stands; whether it is trusted is decided
  // afterwards by ConfereCadeia, against the chosen CA file.
  ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
  if (xmlSecPtrListAdd(&ctx->keyInfoReadCtx.enabledKeyData, (void*)xmlSecOpenSSLKeyDataX509Id) < 0) return false;
  // With these lists filled, xmlsec rejects any other transform: references may use only
  // enveloped, inclusive C14N and SHA-1, and SignedInfo only inclusive C14N and RSA-SHA1, which is
  // the form Template writes.
  for (xmlSecTransformId id : {xmlSecTransformEnvelopedId, xmlSecTransformInclC14NId, xmlSecOpenSSLTransformSha1Id})
    if (xmlSecDSigCtxEnableReferenceTransform(ctx, id) < 0) return false;
  for (xmlSecTransformId id : {xmlSecTransformInclC14NId, xmlSecOpenSSLTransformRsaSha1Id})
    if (xmlSecDSigCtxEnableSignatureTransform(ctx, id) < 0) return false;
  return true;
}

// The keys manager of every verification, made once per process: setting one up loads the
// system's CA bundle into xmlsec's store, which cost more than the verification itself. The key
// comes from the document's own certificate (the store's trust is not used, see
// RestringirVerificacao); the chain is checked apart, against the configured CA (ConfereCadeia).
// Kept for the life of the process.
xmlSecKeysMngr* GerenteVerificacao() {
  // The static lambda runs once, so a failed setup is kept as well: every later call returns null
  // and ValidaAssinatura reports it without retrying.
  static xmlSecKeysMngr* gerente = [] {
    MngrPtr m(xmlSecKeysMngrCreate());
    if (!m || xmlSecOpenSSLAppDefaultKeysMngrInit(m.get()) < 0) return static_cast<xmlSecKeysMngr*>(nullptr);
    return m.release();
  }();
  return gerente;
}

// The CAs a signer's certificate must chain to, loaded once per file version.
X509_STORE* LojaConfiavel(const std::string& arquivo, std::string& erro) {
  // Keyed by the file name given, with empty meaning the system paths. Each entry pairs the file's
  // modification time in nanoseconds with its store, so a file rewritten in place is loaded again.
  // For example, 10 s and 5 ns give version 10000000005.
  static std::map<std::string, std::pair<long long, ossl::X509StorePtr>> lojas;
  long long versao = 0;
  if (!arquivo.empty()) {
    struct stat st {};
    if (::stat(arquivo.c_str(), &st) != 0) {
      erro = "arquivo de autoridades certificadoras " + arquivo + " não encontrado";
      return nullptr;
    }
    versao = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  }
  auto& entrada = lojas[arquivo];
  // The system paths always have version 0, so they are loaded once per process.
  if (entrada.second && entrada.first == versao) return entrada.second.get();
  ossl::X509StorePtr loja(X509_STORE_new());
  const int ok = arquivo.empty() ? X509_STORE_set_default_paths(loja.get()) : X509_STORE_load_file(loja.get(), arquivo.c_str());
  // On a failed load the entry keeps what it held, and null is returned with the reason in erro.
  if (ok != 1) {
    ossl::ErroOpenSSL();
    erro = "não foi possível ler as autoridades certificadoras de " + arquivo;
    return nullptr;
  }
  entrada = {versao, std::move(loja)};
  return entrada.second.get();
}

// An empty result means the certificate chains to a CA of the store. Otherwise the text says why,
// ending with OpenSSL's reason. No intermediate certificates are passed, so the store alone must
// complete the chain.
std::string ConfereCadeia(X509* cert, const std::string& caArquivo) {
  std::string erro;
  X509_STORE* loja = LojaConfiavel(caArquivo, erro);
  if (!loja) return erro;
  ossl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), loja, cert, nullptr) != 1) return "falha ao preparar a verificação do certificado";
  if (X509_verify_cert(ctx.get()) == 1) return {};
  ossl::ErroOpenSSL();
  return std::string("certificado do assinante não confiável: ") +
         X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
}

// The reference must point at the element the signature envelops (its sibling): anything else
// could verify one element while the reader takes another.
std::string ConfereReferencia(xmlDoc* doc, xmlSecDSigCtx* ctx, xmlNode* assinatura) {
  if (xmlSecPtrListGetSize(&ctx->signedInfoReferences) != 1) return "a assinatura deve ter uma única referência";
  auto* ref = static_cast<xmlSecDSigReferenceCtx*>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, 0));
  if (!ref || !ref->uri || ref->uri[0] != '#') return "referência da assinatura inválida";
  // xmlGetID finds only ids declared through RegistrarIds. In <MDFe><infMDFe
  // Id="X">…</infMDFe><Signature>…</MDFe> the attribute belongs to infMDFe, whose parent MDFe is
  // also the Signature's parent, so the check passes.
  xmlAttr* id = xmlGetID(doc, ref->uri + 1);
  if (!id || !id->parent || id->parent->parent != assinatura->parent)
    return "a referência da assinatura não aponta para o elemento assinado";
  return {};
}

}  // namespace

int IdentificaTipoSchema(const std::string& AXML) {
  // Any text containing <infMDFe, or lacking <infEvento, counts as a manifest. Otherwise the
  // trimmed content of the first tpEvento picks the event kind. The last four codes count only
  // when versao="3.00" appears anywhere in the text. Anything else, including a missing tpEvento,
  // is tsEventoDesconhecido.
  if (AXML.find("<infMDFe") != std::string::npos || AXML.find("<infEvento") == std::string::npos) return tsMDFe;
  std::string tp;
  const auto ini = AXML.find("<tpEvento>");
  const auto fim = AXML.find("</tpEvento>");
  if (ini != std::string::npos && fim != std::string::npos && fim > ini) {
    tp = AXML.substr(ini + 10, fim - ini - 10);
    const auto a = tp.find_first_not_of(" \t\r\n");
    const auto b = tp.find_last_not_of(" \t\r\n");
    tp = a == std::string::npos ? std::string() : tp.substr(a, b - a + 1);
  }
  if (tp == "110111") return tsEventoCancelamento;
  if (tp == "110112") return tsEventoEncerramento;
  if (tp == "110114") return tsEventoInclusaoCondutor;
  if (AXML.find("versao=\"3.00\"") != std::string::npos) {
    if (tp == "110115") return tsEventoInclusaoDFe;
    if (tp == "110116") return tsEventoPagamentoOperacao;
    if (tp == "110117") return tsEventoConfirmaServico;
    if (tp == "110118") return tsEventoAlteracaoPagamento;
  }
  return tsEventoDesconhecido;
}

bool Assinar(const std::string& AXML, const TCertificado& Certificado, std::string& FMensagem,
             std::string& AXMLAssinado) {
  FMensagem.clear();
  AXMLAssinado.clear();
  xml::IniciarXmlSec();

  std::string texto = AXML;
  // A text already holding <Signature is signed as it stands; otherwise the template goes in
  // before the root's closing tag.
  if (texto.find("<Signature") == std::string::npos) texto = ComModelo(texto, IdentificaTipoSchema(AXML));

  std::string declaracao;
  // The declaration is taken from the untouched input so PosProcessar can put it back after
  // serialization.
  if (const auto fim = AXML.find("?>"); fim != std::string::npos) declaracao = AXML.substr(0, fim + 2);

  // Line breaks go before signing: removed afterwards they would change the signed content.
  RemoverTodos(texto, '\n');
  RemoverTodos(texto, '\r');

  xml::TCapturaErros erros;
  xml::DocPtr doc = xml::LerDocumento(texto);
  if (!doc || !xmlDocGetRootElement(doc.get())) throw EVKException("Não foi possível carregar o arquivo: " + xml::TextoMostravel(texto));
  xmlNode* raiz = xmlDocGetRootElement(doc.get());

  xmlNode* assinatura = xml::AcharElemento(raiz, "Signature", kDSig);
  if (!assinatura) throw EVKException("Falha ao setar assinatura.");
  if (!xml::FilhoElemento(assinatura, "SignedInfo", kDSig))
    throw EVKException("É preciso carregar o template antes de assinar.");
  PrepararKeyInfo(assinatura);
  // Ids must be registered for xmlsec to resolve the reference "#Id" to its element.
  xml::RegistrarIds(doc.get(), raiz);

  // Raises when the key cannot be built.
  xmlSecKeyPtr chave = ChavePara(Certificado);
  DSigPtr ctx(xmlSecDSigCtxCreate(nullptr));
  if (!ctx) throw EVKException("Assinatura Falhou.");
  ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
  ctx->signKey = chave;  // borrowed from the cache: taken back before the context goes
  const int ret = xmlSecDSigCtxSign(ctx.get(), assinatura);
  // xmlsec destroys a context's signKey when the context is finalized, so the borrowed key is
  // detached first; otherwise the cached key would be freed while the cache still points at it.
  ctx->signKey = nullptr;
  // For a token certificate a failed signature empties the token session and both caches, so the
  // next call loads and logs in again.
  if (ret < 0 || ctx->status != xmlSecDSigStatusSucceeded) {
    // Certificado may be the cache entry EsquecerToken clears.
    const bool noToken = Certificado.NoToken();
    if (noToken) EsquecerToken();
    throw EVKException(noToken ? kTokenNaoAssinou : "Assinatura Falhou.");
  }

  AXMLAssinado = PosProcessar(xml::Serializar(doc.get()), declaracao);
  return true;
}

bool ValidaAssinatura(const std::string& AXML, std::string& AMsg, const std::string& ACaArquivo) {
  AMsg.clear();
  xml::IniciarXmlSec();
  xml::TCapturaErros erros;
  xml::DocPtr doc = xml::LerDocumento(AXML);
  if (!doc || !xmlDocGetRootElement(doc.get())) throw EVKException("Não foi possível carregar o arquivo: " + xml::TextoMostravel(AXML));
  xmlNode* raiz = xmlDocGetRootElement(doc.get());
  xmlNode* assinatura = xml::AcharElemento(raiz, "Signature", kDSig);
  if (!assinatura) throw EVKException("Não foi possível carregar o ler a assinatura: " + xml::TextoMostravel(AXML));

  auto falha = [&](const std::string& motivo) {
    AMsg = kErroVerificar + motivo;
    return false;
  };
  if (!xml::FilhoElemento(xml::FilhoElemento(assinatura, "KeyInfo", kDSig), "X509Data", kDSig))
    return falha("certificado ausente (KeyInfo/X509Data)");
  // Registering ids also detects a repeated Id: with two equal ids the reference could resolve to
  // either element, so the document is refused.
  if (!xml::RegistrarIds(doc.get(), raiz)) return falha("o documento repete um valor de atributo Id");

  xmlSecKeysMngr* mngr = GerenteVerificacao();
  if (!mngr) return falha("falha ao preparar o verificador");
  DSigPtr ctx(xmlSecDSigCtxCreate(mngr));
  if (!ctx || !RestringirVerificacao(ctx.get())) return falha("falha ao preparar o verificador");

  if (xmlSecDSigCtxVerify(ctx.get(), assinatura) < 0)
    return falha(erros.Primeira().empty() ? "assinatura ilegível" : erros.Primeira());
  // A readable signature whose digest or value does not match the content ends here.
  if (ctx->status != xmlSecDSigStatusSucceeded) return falha("a assinatura não confere com o conteúdo assinado");
  if (auto r = ConfereReferencia(doc.get(), ctx.get(), assinatura); !r.empty()) return falha(r);

  // The signer's certificate is the key certificate that xmlsec attached to the key it read from
  // KeyInfo.
  xmlSecKeyDataPtr dados = ctx->signKey ? xmlSecKeyGetData(ctx->signKey, xmlSecOpenSSLKeyDataX509Id) : nullptr;
  X509* cert = dados ? xmlSecOpenSSLKeyDataX509GetKeyCert(dados) : nullptr;
  if (!cert) return falha("certificado do assinante não encontrado");
  if (auto r = ConfereCadeia(cert, ACaArquivo); !r.empty()) return falha(r);
  return true;
}

// ---------------------------------------------------------------- raw signature of the QR code

namespace {
struct TLiberaMdCtx {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, TLiberaMdCtx>;
}  // namespace

std::string AssinarRSASHA1(std::string_view dados, const TCertificado& Certificado) {
  if (Certificado.Vazio() || !Certificado.Chave())
    throw EVKException("Certificado sem chave privada: não é possível assinar a chave do QR Code.");
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t tamanho = 0;
  // The first EVP_DigestSign call, with no output buffer, only reports the largest possible
  // signature size. The second call writes the signature and may lower tamanho, hence the resize.
  // With a 2048-bit RSA key both come to 256 bytes.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, Certificado.Chave()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &tamanho, reinterpret_cast<const unsigned char*>(dados.data()),
                     dados.size()) != 1) {
    ossl::ErroOpenSSL();
    throw EVKException("Falha ao assinar a chave do QR Code com o certificado.");
  }
  std::string assinatura(tamanho, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(assinatura.data()), &tamanho,
                     reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) != 1) {
    ossl::ErroOpenSSL();
    throw EVKException("Falha ao assinar a chave do QR Code com o certificado.");
  }
  assinatura.resize(tamanho);
  return assinatura;
}

bool ConfereAssinaturaRSASHA1(std::string_view dados, std::string_view assinatura,
                              std::string_view certificadoBase64) {
  // Blanks and line breaks are removed first, since EVP_DecodeBlock does not skip them inside the
  // text.
  std::string b64;
  for (char c : certificadoBase64)
    if (!std::isspace(static_cast<unsigned char>(c))) b64 += c;
  // Room for every full group of 4 characters plus one spare group of 3 bytes: 1336 characters
  // give (334 + 1) * 3 = 1005 bytes, more than the 1002 decoded.
  std::string der((b64.size() / 4 + 1) * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n <= 0) return false;
  std::size_t fim = static_cast<std::size_t>(n);
  // For example, 1336 characters ending in "==" give n = 1002 and fim = 1000, the DER's real
  // length.
  for (std::size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) --fim;  // padding decodes as zeros
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(fim)));
  if (!cert) {
    ossl::ErroOpenSSL();
    return false;
  }
  // The key stays owned by cert, which outlives its use here.
  EVP_PKEY* chave = X509_get0_pubkey(cert.get());
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // Any failure, a wrong signature included, yields false.
  const bool ok = chave && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, chave) == 1 &&
                  EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
                                   reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
  if (!ok) ossl::ErroOpenSSL();
  return ok;
}

namespace {
// Text between the first <tag> and its closing tag ("" when absent), with the XML escapes of a
// QR-code URL undone and a CDATA wrapper removed.
std::string TextoDoElemento(const std::string& xml, const std::string& tag) {
  const auto i = xml.find("<" + tag + ">");
  if (i == std::string::npos) return {};
  const auto ini = i + tag.size() + 2;
  const auto f = xml.find("</" + tag + ">", ini);
  if (f == std::string::npos) return {};
  std::string t = xml.substr(ini, f - ini);
  // "<![CDATA[" has 9 characters and "]]>" has 3, hence 12; CDATA content is returned without
  // unescaping.
  if (t.compare(0, 9, "<![CDATA[") == 0 && t.size() >= 12) return t.substr(9, t.size() - 12);
  // Only &amp; is undone, and one level only: the search resumes after the '&' just written, so
  // "&amp;amp;" becomes "&amp;".
  for (auto p = t.find("&amp;"); p != std::string::npos; p = t.find("&amp;", p + 1)) t.replace(p, 5, "&");
  return t;
}

// Returns the raw value, with no percent-decoding, of the first query parameter named exactly
// nome. For "x?chMDFe=1&sign=AB" and "sign" it gives "AB". The '=' in the comparison keeps
// "signo=…" from matching "sign". The result is empty when there is no '?' or no match.
std::string ParametroURL(const std::string& url, const std::string& nome) {
  const auto q = url.find('?');
  if (q == std::string::npos) return {};
  std::size_t p = q + 1;
  while (p < url.size()) {
    const auto fim = std::min(url.find('&', p), url.size());
    const std::string par = url.substr(p, fim - p);
    if (par.compare(0, nome.size() + 1, nome + "=") == 0) return par.substr(nome.size() + 1);
    p = fim + 1;
  }
  return {};
}
}  // namespace

bool ConfereQRCodeContingencia(const std::string& AXML, std::string& AMsg) {
  AMsg.clear();
  const std::string qr = TextoDoElemento(AXML, "qrCodMDFe");
  const std::string sign = ParametroURL(qr, "sign");
  // Without "&sign=" in the QR text, including when there is no qrCodMDFe, there is nothing to
  // check.
  if (qr.find("&sign=") == std::string::npos) return true;
  const std::string chave = ParametroURL(qr, "chMDFe");
  const std::string id = "MDFe" + chave;
  // The key must have 44 characters and match the document's own Id="MDFe…", so the QR code cannot
  // carry another document's key.
  if (chave.size() != 44 || AXML.find("Id=\"" + id + "\"") == std::string::npos) {
    AMsg = "A chave do QR Code (" + chave + ") difere da chave do MDF-e.";
    return false;
  }
  std::string bytes((sign.size() / 4 + 1) * 3, '\0');
  // An empty value, or one whose length is not a multiple of 4, is refused before decoding.
  const int n = sign.empty() || sign.size() % 4 != 0
                    ? -1
                    : EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(sign.data()), static_cast<int>(sign.size()));
  if (n <= 0) {
    AMsg = "O parâmetro sign do QR Code não é base64 válido.";
    return false;
  }
  std::size_t tamanho = static_cast<std::size_t>(n);
  // Trailing '=' padding decodes as zero bytes, so one byte per '=' is dropped.
  for (std::size_t i = sign.size(); i > 0 && sign[i - 1] == '='; --i) --tamanho;
  bytes.resize(tamanho);
  // The first X509Certificate in the text supplies the public key.
  const std::string certificado = TextoDoElemento(AXML, "X509Certificate");
  if (certificado.empty()) {
    AMsg = "O MDF-e não traz o certificado do assinante para conferir o QR Code.";
    return false;
  }
  // The signed data is the 44-character key text itself.
  if (!ConfereAssinaturaRSASHA1(chave, bytes, certificado)) {
    AMsg = "A assinatura do QR Code (sign) não confere com o certificado do MDF-e.";
    return false;
  }
  return true;
}

}  // namespace vk
