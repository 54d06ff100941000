#pragma once
// Checks the enveloped XML Signature of a manifest or event as the authorizer does: the form the
// layout requires, the signer's certificate and the signature value itself.
#include <libxml/tree.h>

#include <string>

#include "tools/autorizador/certificado.h"

namespace vk::autorizador {

struct TVerificacaoAssinatura {
  int cStat = 0;        // 0 when the signature holds; otherwise the rejection code
  std::string xMotivo;  // rejection text
  std::string digVal;   // DigestValue of the reference (when present)
  std::string cnpj;     // CNPJ of the signing certificate
};

// Process-wide set-up of xmlsec with its OpenSSL back end; call once before any verification.
void IniciarXmlSec();
void EncerrarXmlSec();

// `pai` is the signed document's root (MDFe or eventoMDFe); `assinado` is its child that carries
// the Id the signature must reference (infMDFe or infEvento).
TVerificacaoAssinatura VerificarAssinatura(xmlNode* pai, xmlNode* assinado, const TCadeiaConfianca& cadeia);

}  // namespace vk::autorizador
