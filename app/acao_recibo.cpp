// Action 5: the result of the lot in which a manifest was sent, by its receipt number.
#include "app/principal.h"
#include "app/textos.h"
#include "app/ui_console.h"
#include "core/texto.h"
#include "core/ui_port.h"
#include "services/manifestos.h"
#include "services/webservices.h"

namespace vk::app {
namespace {

std::string SemZerosEsquerda(const std::string& t) {
  std::size_t i = 0;
  while (i + 1 < t.size() && t[i] == '0') ++i;
  return t.substr(i);
}

}  // namespace

void TfrmPrincipal::ConsultaMDFePorRecibo(const std::string& codigo_, const std::string& serie_) {
  const std::string codigo = StrZero2(codigo_, 9, 0), serie = StrZero2(serie_, 3, 0);
  std::string recibo, chave;
  auto& reg = DM_->ibdSIMDFEREG;
  TDM::Abrir(reg);
  if (reg.Locate("CODIGO_MD;SERIE_MD", {codigo, serie})) {
    recibo = reg.FieldByName("RECIBO").AsString();
    chave = SomenteDigitos(reg.FieldByName("CHAVE").AsString());
  } else {
    auto& mdfe = DM_->IBDSIMDFE;
    TDM::Abrir(mdfe);
    if (mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie})) {
      recibo = mdfe.FieldByName("RECIBO_MD").AsString();
      const std::string codChave = AllTrim(mdfe.FieldByName("CODCHAVE").AsString());
      if (!codChave.empty()) chave = ChaveSalva(codigo, serie, codChave);
    }
  }
  if (AllTrim(recibo).empty()) {
    Erros() << "VKMDFe: o MDF-e " << codigo << "/" << serie << " não tem recibo de lote para consultar." << std::endl;
    Resultado(csEstado);
    return;
  }

  // No window on failure: the error goes to standard error and to the exit status.
  int situacao = -1;  // what the answer says, once it has been read
  std::string arquivo;
  try {
    Aguarde("Consultando MDF-e");
    auto& op = EmissorMDFe_->WebServices().Recibo();
    op.Recibo = recibo;
    op.Executar();
    auto janela = NovoRetorno();
    if (!op.MDFeRetorno() || op.MDFeRetorno()->ProtMDFe.Count() == 0)
      throw EVKException("Resposta da consulta do recibo sem protocolo.");
    // Only this manifest's protocol is shown: a lot's answer may carry others.
    // (A lot still in processing answers a protocol without key, shown as it is.)
    const auto& protocolos = op.MDFeRetorno()->ProtMDFe;
    bool comChave = false;
    for (std::size_t i = 0; i < protocolos.Count(); ++i) comChave = comChave || !protocolos.Items(i).chMDFe.empty();
    const TProtMDFeCollectionItem* achado = &protocolos.Items(0);
    if (op.cStat != 0 && comChave) achado = chave.empty() ? nullptr : op.ProtocoloDaChave(chave);
    if (!achado) {
      Aguarde("");
      Erros() << "VKMDFe: a resposta do recibo " << AllTrim(recibo) << " não traz protocolo para "
              << (chave.empty() ? "o MDF-e " + SemZerosEsquerda(codigo) + "/" + SemZerosEsquerda(serie) +
                                      ", cuja chave não está registrada nem salva em " + caminhoXML
                                : "a chave " + chave + " do MDF-e " + SemZerosEsquerda(codigo) + "/" +
                                      SemZerosEsquerda(serie))
              << "." << std::endl;
      Resultado(chave.empty() ? csEstado : csRecusado);
      return;
    }
    const auto& prot = *achado;
    // An answer without a status code is one the component could not read.
    situacao = op.cStat == 0 ? csComunicacao : prot.nProt.empty() ? csRecusado : csSucesso;
    janela->Adicionar(kCabecalhoMDFe);
    janela->Adicionar("");
    janela->Adicionar(" Código de retorno: " + std::to_string(op.cStat));
    janela->Adicionar(" Motivo: " + op.xMotivo);
    janela->Adicionar(" Nº Recibo: " + op.Recibo);
    janela->Adicionar(op.TpAmb == taHomologacao ? " Ambiente: Homologação" : " Ambiente: Produção");
    janela->Adicionar(" UF: " + CodigoParaUF(op.cUF));
    janela->Adicionar(" Data e Hora do recebimento: " + DataHoraCompleta(prot.dhRecbto));
    janela->Adicionar(" Chave do MDF-e: " + prot.chMDFe);
    janela->Adicionar(" Protocolo: " + prot.nProt);
    janela->Adicionar(" Mensagem: " + std::to_string(prot.cStat) + " - " + prot.xMotivo);
    arquivo = ArquivoNaPasta(caminhoXML, SomenteDigitos(prot.chMDFe) + "-mdfe.xml");
    if (ArquivoExiste(arquivo)) janela->MostrarXMLEnviado(arquivo);
    Aguarde("");
    if (Mensagem("MDF-e", "Deseja visualizar o DAMDFE?", 2)) {
      auto& manifestos = EmissorMDFe_->Manifestos();
      manifestos.Clear();
      manifestos.LoadFromFile(arquivo, true);
      manifestos.Imprimir();
    }
    janela->ShowModal();
    Resultado(situacao);
  } catch (const std::exception& e) {
    Aguarde("");
    Erros() << "VKMDFe: " << QuebrasDeLinha(e.what()) << std::endl;
    // A failure after the answer was read (printing it) does not hide what the answer said.
    if (situacao > csSucesso) Resultado(situacao);
    else if (situacao == csSucesso && !ArquivoExiste(arquivo)) Resultado(csEstado);
    else Resultado(CodigoDoErro(e));
  }
}

}  // namespace vk::app
