// `mdfe qrcode ARQUIVO`: the QR-code URL of a 3.00 manifest (or mdfeProc), as the DAMDFE prints it.
#include <exception>
#include <iostream>

#include "mdfe/leiaute300.h"
#include "mdfe/mdfe_r.h"
#include "tools/mdfe/comando.h"

namespace vk::ferramenta {
namespace {

int QRCode(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, {});
  if (a.posicionais.size() != 1 || !a.opcoes.empty()) {
    std::cerr << "Uso: mdfe qrcode ARQUIVO\n";
    return 64;
  }
  TMDFe mdfe;
  try {
    TMDFeR leitor(mdfe);
    leitor.Leitor.CarregarArquivo(a.posicionais[0]);
    leitor.LerXml();
  } catch (const std::exception& e) {
    std::cerr << "Não foi possível ler o arquivo " << a.posicionais[0] << ": " << e.what() << "\n";
    return 1;
  }
  if (mdfe.Versao != vl300) {
    std::cerr << "O arquivo " << a.posicionais[0] << " não é um MDF-e do leiaute 3.00: o leiaute 1.00 não tem QR Code.\n";
    return 1;
  }
  std::string url = mdfe.infMDFeSupl.qrCodMDFe;
  const std::string id = mdfe.infMDFe.ID;
  const std::string chave = id.size() > 4 ? id.substr(4) : std::string();
  if (url.empty()) {
    // A document written without infMDFeSupl: the normal form follows from the key; a contingency
    // one needs the issuer's signature, which only signing can give.
    try {
      url = QRCodeMDFe(chave, mdfe.Ide.tpAmb);
    } catch (const std::exception& e) {
      std::cerr << "O arquivo não traz o QR Code e não é possível montá-lo: " << e.what() << "\n";
      return 1;
    }
  } else if (url.find("chMDFe=" + chave + "&") == std::string::npos) {
    std::cerr << "A chave do QR Code difere da chave do MDF-e (" << chave << ").\n";
    return 1;
  }
  std::cout << url << "\n";
  return 0;
}

const TRegistro registro({"qrcode", "qrcode ARQUIVO",
                          "mostra a URL do QR Code de um MDF-e 3.00 (ou mdfeProc), como o DAMDFE a imprime", QRCode});

}  // namespace
}  // namespace vk::ferramenta
