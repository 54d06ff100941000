// Action 4: build, sign, send and record one manifest.
#include "app/principal.h"
#include "app/textos.h"
#include "core/texto.h"
#include "core/ui_port.h"
#include "services/manifestos.h"
#include "services/webservices.h"

namespace vk::app {

// Exit status of a transmission that did not end in an authorization.
int TfrmPrincipal::CodigoFalhaEnvio(const std::exception& e) {
  auto& ws = EmissorMDFe_->WebServices();
  if (ws.Retorno().cStat != 0) return csRecusado;  // the lot was answered (rejected or still 105)
  if (ws.Enviar().cStat != 0 && ws.Enviar().cStat != 103) return csRecusado;  // lot refused
  return CodigoDoErro(e);
}

// Answer 204 carries no protocol number. The situation query returns the real authorization
// protocol; with it the manifest's procMDFe and its saved file become those of an authorized
// manifest.
void TfrmPrincipal::ConfirmarDuplicidade(const std::string& chave) {
  auto& consulta = EmissorMDFe_->WebServices().Consulta();
  consulta.MDFeChave = chave;
  consulta.Executar();
  auto& m = EmissorMDFe_->Manifestos().Items(0).MDFe;
  // A cancelled or closed manifest still carries its authorization protocol in the answer: only
  // the situation "authorized" (100) makes it an authorized manifest to record.
  if (consulta.cStat != 100 || consulta.protMDFe.cStat != 100 || consulta.protMDFe.nProt.empty()) {
    // An answer without a status code is one the component could not read.
    Resultado(consulta.cStat == 0 ? csComunicacao : csRecusado);
    throw EVKException("O autorizador informou que o MDF-e já foi autorizado (204), mas a consulta da situação "
                       "não devolveu a autorização: " + std::to_string(consulta.cStat) + " - " + consulta.XMotivo);
  }
  m.procMDFe.tpAmb = consulta.protMDFe.tpAmb;
  m.procMDFe.verAplic = consulta.protMDFe.verAplic;
  m.procMDFe.chMDFe = consulta.protMDFe.chMDFe.empty() ? chave : consulta.protMDFe.chMDFe;
  m.procMDFe.dhRecbto = consulta.protMDFe.dhRecbto;
  m.procMDFe.nProt = consulta.protMDFe.nProt;
  m.procMDFe.digVal = consulta.protMDFe.digVal;
  m.procMDFe.cStat = consulta.protMDFe.cStat;
  m.procMDFe.xMotivo = consulta.protMDFe.xMotivo;
}

void TfrmPrincipal::EnviaMDFe(const std::string& codigo_, const std::string& serie_) {
  const std::string codigo = StrZero2(codigo_, 9, 0), serie = StrZero2(serie_, 3, 0);
  try {
    auto& reg = DM_->ibdSIMDFEREG;
    TDM::Abrir(reg);
    if (reg.Locate("CODIGO_MD;SERIE_MD", {codigo, serie})) {
      mensagem = kCabecalhoMDFe + "\r\r MDF-e já transmitido anteriormente!";
      Resultado(csEstado);
      return;
    }
    Aguarde("Enviando MDF-e");
    ConsultaSqlMDFe(codigo, serie);
    auto& mdfe = DM_->IBDSIMDFE;
    TDM::Abrir(mdfe);

    // The random code is drawn once per manifest, so every attempt carries the same key.
    std::string chaveAleatoria = ibqTudo.Vazio() ? std::string() : ibqTudo.Texto("CODCHAVE");
    if (chaveAleatoria.empty()) {
      chaveAleatoria = GeraNumeroAleatorio();
      mdfe.First();
      if (mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie})) {
        mdfe.Edit();
        mdfe.FieldByName("CODCHAVE").SetAsString(chaveAleatoria);
        mdfe.Post();
      }
    }
    if (ibqTudo.Vazio()) {
      Aguarde("");
      mensagem = kCabecalhoMDFe + "\r\r Nenhum MDF-e encontrado!";
      Resultado(csEstado);
      return;
    }

    auto janela = NovoRetorno();
    auto& manifestos = EmissorMDFe_->Manifestos();
    manifestos.Clear();
    GerarMDFe(codigo, serie, chaveAleatoria);

    auto& ws = EmissorMDFe_->WebServices();
    try {
      manifestos.Items(0).SaveToFile("");
      EmissorMDFe_->Enviar(10, false);
    } catch (const std::exception& e) {
      Aguarde("");
      janela->DefinirTexto(e.what());
      janela->ShowModal();
      janela.reset();
      mensagem.clear();
      Resultado(CodigoFalhaEnvio(e));
    }
    Aguarde("");
    const int cStat = ws.Retorno().cStat;
    if (cStat == 100 || cStat == 204) {
      auto& m = manifestos.Items(0).MDFe;
      const std::string chave = ChaveDoId(m.infMDFe.ID);
      if (cStat == 204) {
        // The authorizer holds it authorized: what decides the status now is whether the real
        // protocol can be had (a transport failure of the query is then the outer trap's).
        Resultado(csSucesso);
        ConfirmarDuplicidade(chave);
      }

      // Recorded before printing: a printing failure must not leave an authorized manifest pending.
      TDM::Abrir(mdfe);
      if (mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie}) && mdfe.FieldByName("STATUS").AsString() != "A") {
        mdfe.Edit();
        mdfe.FieldByName("STATUS").SetAsString("A");
        mdfe.FieldByName("RECIBO_MD").SetAsString(ws.Retorno().Recibo);
        mdfe.FieldByName("CD_RET_MD").SetAsString(std::to_string(m.procMDFe.cStat));
        mdfe.Post();
      }
      const std::string protocolo = cStat == 204 ? m.procMDFe.nProt : ws.Retorno().Protocolo;
      GravaSIMDFEREG(chave, ws.Retorno().Recibo, protocolo, ws.Retorno().Msg(), m.signature.DigestValue,
                     DataBR(m.procMDFe.dhRecbto), HoraBR(m.procMDFe.dhRecbto), StrZero(m.Ide.nMDF, 9, 0),
                     StrZero(m.Ide.serie, 3, 0), chaveAleatoria);
      AlteraDocumentosFiscais(codigo, serie);
      Resultado(csSucesso);

      manifestos.Items(0).SaveToFile("");
      try {
        manifestos.Items(0).ImprimirPDF();
        manifestos.Items(0).Imprimir();
      } catch (const std::exception& e) {
        AcrescentarMensagem("MDF-e autorizado e gravado, mas o DAMDFE não foi impresso: " + std::string(e.what()));
        Resultado(csConfiguracao);
      }

      if (!janela) janela = NovoRetorno();
      janela->Adicionar(kCabecalhoMDFe);
      janela->Adicionar("");
      janela->Adicionar(" Código de retorno: " + std::to_string(ws.Retorno().cStat));
      janela->Adicionar(" Motivo: " + ws.Retorno().xMotivo);
      janela->Adicionar(" Nº Recibo: " + ws.Retorno().Recibo);
      janela->Adicionar(ws.Retorno().TpAmb == taHomologacao ? " Ambiente: Homologação" : " Ambiente: Produção");
      janela->Adicionar(" UF: " + CodigoParaUF(ws.Retorno().cUF));
      janela->Adicionar(" Data e Hora do recebimento: " + DataHoraCompleta(m.procMDFe.dhRecbto));
      janela->Adicionar(" Chave do MDF-e: " + m.procMDFe.chMDFe);
      janela->Adicionar(" Protocolo: " + m.procMDFe.nProt);
      janela->Adicionar(" Mensagem: " + std::to_string(m.procMDFe.cStat) + " - " + m.procMDFe.xMotivo);
      janela->LoadXML(v_.diretorioEXE);
      const std::string enviado = ArquivoNaPasta(caminhoXML, SomenteDigitos(ws.Retorno().ChaveMDFe) + "-mdfe.xml");
      if (ArquivoExiste(enviado)) janela->MostrarXMLEnviado(enviado);
      janela->ShowModal();
    }
    manifestos.Clear();
  } catch (const std::exception& e) {
    Aguarde("");
    AcrescentarMensagem(e.what());
    if (codigoSaida_ == csSucesso) Resultado(CodigoDoErro(e));
  }
}

void TfrmPrincipal::GravaSIMDFEREG(const std::string& chave, const std::string& recibo, const std::string& protocolo,
                                   const std::string& msgRetorno, const std::string& assinaturaXML,
                                   const std::string& dataAuto, const std::string& horaAuto,
                                   const std::string& codigoCTe, const std::string& serieCTe,
                                   const std::string& chaveMDFe) {
  auto& reg = DM_->ibdSIMDFEREG;
  TDM::Abrir(reg);
  // NO_REG is the physical count + 1: held under the append lock so that another writer cannot
  // append between the count and the new row.
  auto& arquivo = reg.Arquivo();
  if (!arquivo.TravaCabecalho()) throw EVKException("A tabela SIMDFEREG está em uso por outro programa.");
  try {
    reg.Append();
    reg.FieldByName("NO_REG").SetAsInteger(static_cast<long long>(reg.PhysicalRecordCount()) + 1);
    reg.FieldByName("CODIGO_MD").SetAsString(StrZero2(codigoCTe, 9, 0));
    reg.FieldByName("SERIE_MD").SetAsString(serieCTe);
    reg.FieldByName("LOTE").SetAsString("10");
    reg.FieldByName("CHAVE_MDFE").SetAsString(chaveMDFe);
    reg.FieldByName("CHAVE").SetAsString(chave);
    reg.FieldByName("MENSAGEM").SetAsString(msgRetorno);
    reg.FieldByName("RECIBO").SetAsString(recibo);
    reg.FieldByName("PROTOCOLO").SetAsString(protocolo);
    reg.FieldByName("ASSINAT").SetAsString(assinaturaXML);
    reg.FieldByName("DATA_AUTO").SetAsString(dataAuto);
    reg.FieldByName("HORA_AUTO").SetAsString(horaAuto);
    reg.Post();
  } catch (...) {
    if (reg.State() == store::TEstadoTabela::dsInsert) reg.Cancel();
    arquivo.DestravaCabecalho();
    throw;
  }
  arquivo.DestravaCabecalho();
}

void TfrmPrincipal::AlteraDocumentosFiscais(const std::string& codigo, const std::string&) {
  auto& docs = DM_->IBDSIMDFEDOC;
  TDM::Abrir(docs);
  struct TDoc { long long tipo; std::string cod, serie; };
  std::vector<TDoc> lista;
  for (; !docs.Eof(); docs.Next())
    if (docs.FieldByName("CODIGO_MD").AsString() == codigo)
      lista.push_back({docs.FieldByName("TP_DOC").IsNull() ? 0 : docs.FieldByName("TP_DOC").AsInteger(),
                       docs.FieldByName("COD_DOC").AsString(), docs.FieldByName("SERIE_DOC").AsString()});
  for (const auto& d : lista) {
    store::TTabela* tabela = nullptr;
    const char* campos = nullptr;
    if (d.tipo == 1 || d.tipo == 3) { tabela = &DM_->ibdSINF; campos = "CODIGO_NF;SERIE_NF"; }
    if (d.tipo == 2 || d.tipo == 4) { tabela = &DM_->ibdSICRTC; campos = "CODIGO_CRT;SERIE_CRT"; }
    if (!tabela) continue;
    TDM::Abrir(*tabela);
    if (tabela->Locate(campos, {d.cod, d.serie})) {
      tabela->Edit();
      tabela->FieldByName("NO_MDFE").SetAsString(codigo);
      tabela->Post();
    }
  }
}

}  // namespace vk::app
