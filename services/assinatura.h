#pragma once
// Enveloped XML signature (RSA-SHA1, inclusive C14N) of manifests and events, and its check.
#include <string>

#include "services/certificados.h"

namespace vk {

// Document kinds: 1 manifest (infMDFe), 2 cancelling, 3 closing, 4 driver inclusion (infEvento),
// 5 any other event (cannot be signed, has no schema).
enum TTipoSchema : int {
  tsMDFe = 1,
  tsEventoCancelamento = 2,
  tsEventoEncerramento = 3,
  tsEventoInclusaoCondutor = 4,
  tsEventoDesconhecido = 5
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

}  // namespace vk
