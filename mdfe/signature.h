#pragma once
// The XML signature of a document: the three values read back after signing and the URI of the
// signed element. The MDF-e writer renders it again through the signature's own writer engine.
#include <string>

#include "mdfe/gerador.h"

namespace vk {

class TSignature {
 public:
  std::string URI;  // the key digits (set by the writer) or "#MDFe..." as read from a file
  std::string DigestValue;
  std::string SignatureValue;
  std::string X509Certificate;

  // Holds the rendered element and its own alerts (which never count against the document).
  TGerador Gerador;

  // Renders the Signature element into Gerador.ArquivoFormatoXML; true when it raised no alert.
  bool GerarXML();
  // Indentation of the rendering; the MDF-e writer passes its own option.
  void SetIdentarXML(bool identar) { Gerador.Opcoes.IdentarXML = identar; }
};

}  // namespace vk
