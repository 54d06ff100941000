// `mdfe damdfe ARQUIVO`: reads an MDF-e (or mdfeProc) file and writes its DAMDFE in PDF, as the
// program prints it after an authorisation. Handy to look at the templates with real files.
#include <exception>
#include <iostream>

#include "mdfe/mdfe_r.h"
#include "mdfe/utils.h"
#include "print/damdfe.h"
#include "tools/mdfe/comando.h"

namespace vk::ferramenta {
namespace {

constexpr const char* kUso =
    "Uso: mdfe damdfe ARQUIVO [--modelo ARQUIVO.vkr | --paisagem] [--saida PASTA] [--logo IMAGEM]\n"
    "                 [--sistema TEXTO] [--usuario TEXTO] [--site TEXTO] [--protocolo TEXTO] [--cancelado]\n";

int Damdfe(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, {"modelo", "saida", "pasta", "logo", "sistema", "usuario", "site", "protocolo"});
  if (a.posicionais.size() != 1) {
    std::cerr << kUso;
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
  TOpcoesDAMDFe o;
  o.FastFile = a.Valor("modelo", PathAplication() + "Report/" +
                                     (a.Tem("paisagem") ? "DAMDFe_Paisagem.vkr" : "DAMDFe_Retrato.vkr"));
  o.PathPDF = a.Valor("saida", a.Valor("pasta", "."));  // --pasta: older name of --saida
  o.Logo = a.Valor("logo");
  o.Sistema = a.Valor("sistema");
  o.Usuario = a.Valor("usuario");
  o.Site = a.Valor("site");
  o.ProtocoloMDFe = a.Valor("protocolo");
  o.MDFeCancelada = a.Tem("cancelado");
  try {
    std::cout << GerarPdfDAMDFe(mdfe, o) << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}

const TRegistro registro({"damdfe", "damdfe ARQUIVO [--modelo M.vkr|--paisagem] [--saida P] [--logo L] [--cancelado]",
                          "gera o PDF do DAMDFE de um MDF-e ou mdfeProc (nome: chave de acesso + .pdf)", Damdfe});

}  // namespace
}  // namespace vk::ferramenta
