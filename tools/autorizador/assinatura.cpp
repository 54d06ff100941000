/*
 * Checks an enveloped signature in a fixed order: the Signature element and its form, then the
 * embedded certificate and its chain, the CNPJ it carries, and finally the cryptographic check
 * through xmlsec. Each step that fails returns at once with its own rejection code, so the first
 * failing step decides the cStat. The digest and CNPJ are kept in the result as far as they were
 * read. IniciarXmlSec must run before any verification, and EncerrarXmlSec undoes it.
 */
#include "tools/autorizador/assinatura.h"

#include <libxml/valid.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <memory>
#include <stdexcept>

#include "tools/autorizador/xml_util.h"

namespace vk::autorizador {
namespace {

constexpr const char* kDsig = "http://www.w3.org/2000/09/xmldsig#";

// Takes the partly filled result, so a rejection still reports the digVal and CNPJ read so far.
TVerificacaoAssinatura Rejeicao(int cStat, const char* motivo, TVerificacaoAssinatura r = {}) {
  r.cStat = cStat;
  r.xMotivo = motivo;
  return r;
}

// A null node or a node outside the dsig namespace fails, so a missing Signature is rejected with
// 298.
bool NoDsig(const xmlNode* no, const char* nome) {
  return no && no->ns && xmlStrEqual(no->ns->href, BAD_CAST kDsig) && Nome(no) == nome;
}

void SemMensagem(const char*, int, const char*, const char*, const char*, int, const char*) {}

struct TLiberaChave {
  void operator()(xmlSecKey* k) const { xmlSecKeyDestroy(k); }
};
struct TLiberaDsig {
  void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};

}  // namespace

// The parser is set up before xmlsec, and the crypto back end only after the version check.
void IniciarXmlSec() {
  xmlInitParser();
  if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0)
    throw std::runtime_error("Falha ao iniciar a biblioteca xmlsec");
  // A failed verification is an answer to the client, not a message for the server's console.
  xmlSecErrorsSetCallback(SemMensagem);
}

// Shuts down in the reverse order of IniciarXmlSec.
void EncerrarXmlSec() {
  xmlSecCryptoShutdown();
  xmlSecCryptoAppShutdown();
  xmlSecShutdown();
}

TVerificacaoAssinatura VerificarAssinatura(xmlNode* pai, xmlNode* assinado, const TCadeiaConfianca& cadeia) {
  xmlNode* assinatura = Filho(pai, "Signature");
  if (!NoDsig(assinatura, "Signature")) return Rejeicao(298, "Rejeição: Assinatura difere do padrão do Sistema");

  // Form: one reference to the signed group, enveloped + C14N transforms, RSA-SHA1 over SHA-1.
  xmlNode* info = Filho(assinatura, "SignedInfo");
  xmlNode* referencia = Filho(info, "Reference");
  const std::string id = Atributo(assinado, "Id");
  TVerificacaoAssinatura r;
  // Read before the form checks, so even a 298 rejection carries the digest.
  r.digVal = TextoFilho(referencia, "DigestValue");
  // With Id "X", the URI must be exactly "#X". An empty Id is rejected, whatever the URI says.
  if (!referencia || id.empty() || Atributo(referencia, "URI") != "#" + id ||
      Atributo(Filho(info, "SignatureMethod"), "Algorithm") != "http://www.w3.org/2000/09/xmldsig#rsa-sha1" ||
      Atributo(Filho(referencia, "DigestMethod"), "Algorithm") != "http://www.w3.org/2000/09/xmldsig#sha1")
    return Rejeicao(298, "Rejeição: Assinatura difere do padrão do Sistema", r);

  TX509 cert = CertificadoDeBase64(TextoFilho(Filho(Filho(assinatura, "KeyInfo"), "X509Data"), "X509Certificate"));
  if (!cert) return Rejeicao(290, "Rejeição: Certificado Assinatura inválido", r);
  switch (cadeia.Verificar(cert.get())) {
    case TResultadoCadeia::ForaDaValidade:
      return Rejeicao(291, "Rejeição: Certificado Assinatura Data Validade", r);
    case TResultadoCadeia::CadeiaInvalida:
      return Rejeicao(293, "Rejeição: Certificado Assinatura - erro Cadeia de Certificação", r);
    case TResultadoCadeia::Valido:
      break;
  }
  // Read only after the chain is accepted. A certificate without a CNPJ gives 292.
  r.cnpj = CnpjDoCertificado(cert.get());
  if (r.cnpj.empty()) return Rejeicao(292, "Rejeição: Certificado Assinatura sem CNPJ", r);

  // Without a DTD the Id attribute is no XML ID; the reference can only be resolved once it is.
  xmlAttr* atributoId = xmlHasProp(assinado, BAD_CAST "Id");
  xmlChar* valorId = xmlNodeListGetString(pai->doc, atributoId->children, 1);
  // Registers the Id only when it is not yet known as an ID, so checking the same document again
  // does not add it twice.
  if (xmlGetID(pai->doc, valorId) == nullptr) xmlAddID(nullptr, pai->doc, valorId, atributoId);
  xmlFree(valorId);

  // On a successful adopt the key belongs to xmlsec. When adoption fails it is freed here.
  EVP_PKEY* publica = X509_get_pubkey(cert.get());
  xmlSecKeyDataPtr dados = publica ? xmlSecOpenSSLEvpKeyAdopt(publica) : nullptr;
  if (!dados) {
    EVP_PKEY_free(publica);
    return Rejeicao(290, "Rejeição: Certificado Assinatura inválido", r);
  }
  // After xmlSecKeySetValue succeeds the key owns dados. Before that, dados must be destroyed
  // here.
  std::unique_ptr<xmlSecKey, TLiberaChave> chave(xmlSecKeyCreate());
  if (!chave || xmlSecKeySetValue(chave.get(), dados) < 0) {
    xmlSecKeyDataDestroy(dados);
    return Rejeicao(290, "Rejeição: Certificado Assinatura inválido", r);
  }
  std::unique_ptr<xmlSecDSigCtx, TLiberaDsig> ctx(xmlSecDSigCtxCreate(nullptr));
  // Only same-document references: a signature must never make the server fetch anything.
  ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
  // Only these reference transforms are allowed, so a signature asking for any other transform
  // fails verification.
  for (xmlSecTransformId t : {xmlSecTransformEnvelopedId, xmlSecTransformInclC14NId,
                              xmlSecTransformInclC14NWithCommentsId, xmlSecTransformSha1Id})
    xmlSecDSigCtxEnableReferenceTransform(ctx.get(), t);
  for (xmlSecTransformId t : {xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId,
                              xmlSecTransformRsaSha1Id})
    xmlSecDSigCtxEnableSignatureTransform(ctx.get(), t);
  // Released because the context destroys its signKey. Keeping it in chave as well would free it
  // twice.
  ctx->signKey = chave.release();
  // A negative return means processing failed. A status other than succeeded means the values do
  // not match. Both give 297.
  if (xmlSecDSigCtxVerify(ctx.get(), assinatura) < 0 || ctx->status != xmlSecDSigStatusSucceeded)
    return Rejeicao(297, "Rejeição: Assinatura difere do calculado", r);
  // cStat stays 0, which marks the signature as valid.
  return r;
}

}  // namespace vk::autorizador
