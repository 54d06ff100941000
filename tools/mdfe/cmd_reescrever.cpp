// `mdfe reescrever ARQUIVO`: reads an MDF-e (or mdfeProc) file and writes it again, as the program
// would generate it from the model it read, in the layout the document was written in. Useful to see what a saved file turns into and which
// alerts the writer raises for it.
#include <exception>
#include <iostream>

#include "mdfe/mdfe_r.h"
#include "mdfe/mdfe_w.h"
#include "tools/mdfe/comando.h"

namespace vk::ferramenta {
namespace {

int Reescrever(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, {});
  if (a.posicionais.size() != 1) {
    std::cerr << "Uso: mdfe reescrever ARQUIVO\n";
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
  TMDFeW escritor(mdfe);
  escritor.VersaoDF = ve100a;
  try {
    escritor.GerarXml();
  } catch (const std::exception& e) {
    // A document that is not a manifest (an event, say) passes the reader and fails here.
    std::cerr << "Não foi possível reescrever o arquivo " << a.posicionais[0] << ": " << e.what() << "\n";
    return 1;
  }
  // The same bytes a saved file holds: the text and CR LF.
  if (!escritor.Gerador.ArquivoFormatoXML.empty()) std::cout << escritor.Gerador.ArquivoFormatoXML << "\r\n";
  for (const auto& alerta : escritor.Gerador.ListaDeAlertas) std::cerr << alerta << "\n";
  return escritor.Gerador.ListaDeAlertas.empty() ? 0 : 2;
}

const TRegistro registro({"reescrever", "reescrever ARQUIVO",
                          "lê um MDF-e ou mdfeProc e o escreve de novo, no leiaute do documento (1.00a ou 3.00), na saída; "
                          "alertas na saída de erros",
                          Reescrever});

}  // namespace
}  // namespace vk::ferramenta
