#include "mdfe/signature.h"

namespace vk {
namespace {

// The Reference URI points at the signed element's Id: "#MDFe" + key digits.
std::string ReferenciaURI(const std::string& uri) {
  if (!uri.empty() && uri.front() == '#') return uri;
  if (uri.compare(0, 4, "MDFe") == 0) return "#" + uri;
  return "#MDFe" + uri;
}

}  // namespace

bool TSignature::GerarXML() {
  Gerador.LimparDocumento();
  Gerador.ListaDeAlertas.clear();
  Gerador.Opcoes.TagVaziaNoFormatoResumido = false;
  // Empty elements are written as opening groups ending in "/"; the exemptions keep the
  // indentation of their followers where it belongs.
  Gerador.IgnorarTagIdentacao =
      "|Reference URI|SignatureMethod|Transform Algorithm=\"http://www.w3.org/TR|/Transforms|/Reference|";

  TGerador& g = Gerador;
  g.wGrupo("Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"", "XS01");
  g.wGrupo("SignedInfo", "XS02");
  g.wGrupo("CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/", "XS03");
  g.wGrupo("SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/", "XS05");
  g.wGrupo("Reference URI=\"" + ReferenciaURI(URI) + "\"", "XS07");
  g.wGrupo("Transforms", "XS10");
  g.wGrupo("Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/", "XS11");
  g.wGrupo("Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/", "XS11");
  g.wGrupo("/Transforms");
  g.wGrupo("DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/", "XS15");
  g.wCampo(tcStr, "XS17", "DigestValue", 0, 999, 1, DigestValue);
  g.wGrupo("/Reference");
  g.wGrupo("/SignedInfo");
  g.wCampo(tcStr, "XS18", "SignatureValue", 0, 999, 1, SignatureValue);
  g.wGrupo("KeyInfo", "XS19");
  g.wGrupo("X509Data", "XS20");
  g.wCampo(tcStr, "XS21", "X509Certificate", 0, 999, 1, X509Certificate);
  g.wGrupo("/X509Data");
  g.wGrupo("/KeyInfo");
  g.wGrupo("/Signature");
  return g.ListaDeAlertas.empty();
}

}  // namespace vk
