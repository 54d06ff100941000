#pragma once
// Enveloped XML signature (RSA-SHA1, inclusive C14N) of manifests and events, and its check.
#include <string>
#include <string_view>

#include "services/certificados.h"

namespace vk {

// Document kinds: 1 manifest (infMDFe), 2 cancelling, 3 closing, 4 driver inclusion (infEvento),
// 5 any other event (cannot be signed, has no schema). Layout 3.00 events (versao="3.00") also
// know 6 DF-e inclusion, 7 payment of the transport operation, 8 confirmation of the transport
// service and 9 payment change.
enum TTipoSchema : int {
  tsMDFe = 1,
  tsEventoCancelamento = 2,
  tsEventoEncerramento = 3,
  tsEventoInclusaoCondutor = 4,
  tsEventoDesconhecido = 5,
  tsEventoInclusaoDFe = 6,
  tsEventoPagamentoOperacao = 7,
  tsEventoConfirmaServico = 8,
  tsEventoAlteracaoPagamento = 9
};

int IdentificaTipoSchema(const std::string& AXML);

// Signs AXML with the certificate (its key and the certificate alone in KeyInfo). Clears both out
// texts; on success AXMLAssinado holds the signed text (one line, declaration of the input kept)
// and the result is true. Failures raise EVKException with the Portuguese message.
bool Assinar(const std::string& AXML, const TCertificado& Certificado, std::string& FMensagem,
             std::string& AXMLAssinado);

// Checks the signature of a signed text and that its certificate chains to a CA of ACaArquivo (PEM;
// empty: the system's trusted CAs) and is valid today. A text that does not load or has no
// signature raises; any other failure gives false with AMsg "Erro ao verificar assinatura do
// arquivo: " + the reason.
bool ValidaAssinatura(const std::string& AXML, std::string& AMsg, const std::string& ACaArquivo = "");

// Raw RSA PKCS#1 v1.5 signature with SHA-1 of `dados` by the certificate's private key (the
// contingency QR code signs the 44-character key this way). Raises EVKException when it cannot.
std::string AssinarRSASHA1(std::string_view dados, const TCertificado& Certificado);

// True when `assinatura` (raw bytes) is the RSA-SHA1 PKCS#1 v1.5 signature of `dados` by the key of
// the certificate given as one-line Base64 DER (the X509Certificate text of a signed document).
bool ConfereAssinaturaRSASHA1(std::string_view dados, std::string_view assinatura,
                              std::string_view certificadoBase64);

// The contingency QR code of a signed 3.00 manifest: when qrCodMDFe carries "&sign=", checks that it
// is the signature of the document's own key by the certificate in its X509Certificate. True with
// AMsg empty when there is nothing to check (no QR code or a normal one); false with the reason in
// Portuguese otherwise.
bool ConfereQRCodeContingencia(const std::string& AXML, std::string& AMsg);

}  // namespace vk
