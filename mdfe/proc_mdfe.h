#pragma once
// Assembly of the processed document (mdfeProc) from files already saved: the MDF-e file and either
// the receipt-query response or the situation-query response. The protocol data live in the model's
// TProcMDFe (mdfe/mdfe_classes.h); this class fills them and renders the document.
//
//   TProcMDFeGerador proc(mdfe.procMDFe);     // or a TProcMDFe of its own
//   proc.Dados.PathMDFe = ".../KEY-mdfe.xml";
//   proc.Dados.PathRetConsReciMDFe = ".../REC-pro-rec.xml";   // or PathRetConsSitMDFe
//   if (proc.GerarXML()) proc.Gerador.SalvarArquivo(proc.Dados.PathMDFe);
//   else for (auto& a : proc.Gerador.ListaDeAlertas) ...
#include "mdfe/gerador.h"
#include "mdfe/mdfe_classes.h"

namespace vk {

class TProcMDFeGerador {
 public:
  explicit TProcMDFeGerador(TProcMDFe& dados) : Dados(dados) {}

  TProcMDFe& Dados;
  TGerador Gerador;  // the assembled text and the alerts

  // Assembles mdfeProc into Gerador.ArquivoFormatoXML; true when no alert is pending. With alerts
  // pending the text stays empty and the caller saves nothing. Sets Dados.chMDFe and Dados.nProt.
  bool GerarXML();

 private:
  std::string ProtocoloDoRecibo(const std::string& chave);
  std::string ProtocoloDaSituacao();
};

}  // namespace vk
