#pragma once
// The XML signature of a document: the three values read back after signing and the URI of the
// signed element. The MDF-e writer renders it through its own writer engine.
#include <string>

namespace vk {

class TSignature {
 public:
  std::string URI;
  std::string DigestValue;
  std::string SignatureValue;
  std::string X509Certificate;
};

}  // namespace vk
