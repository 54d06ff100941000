// Action 5: the result of the lot in which a manifest was sent, by its receipt number; at layout
// 3.00, which has no lot and no receipt, the situation of the manifest by its key. Also the
// situation query both layouts share.
#include "app/principal.h"
#include "app/textos.h"
#include "app/ui_console.h"
#include "core/texto.h"
#include "core/ui_port.h"
#include "mdfe/leiaute300.h"
#include "services/evento_mdfe.h"
#include "services/manifestos.h"
#include "services/webservices.h"

namespace vk::app {
namespace {

std::string SemZerosEsquerda(const std::string& t) {
  // Stops one short of the end so an all-zero text keeps its last digit: "000" gives "0", "007"
  // gives "7", and an empty text stays empty.
  std::size_t i = 0;
  while (i + 1 < t.size() && t[i] == '0') ++i;
  return t.substr(i);
}

}  // namespace

// Read from the configuration on each call, so both actions follow whatever layout is configured
// at that moment.
bool TfrmPrincipal::Leiaute300() const { return EmissorMDFe_->Configuracoes().Geral().VersaoLeiaute == vl300; }

TfrmPrincipal::TSituacao TfrmPrincipal::ConsultarSituacao(const std::string& chave) {
  TSituacao s;
  if (!Leiaute300()) {
    auto& consulta = EmissorMDFe_->WebServices().Consulta();
    consulta.MDFeChave = chave;
    consulta.Executar();
    s.cStat = consulta.cStat;
    s.xMotivo = consulta.XMotivo;
    s.prot = consulta.protMDFe;
    // A protocol counts as present if it has either a status or a number, so a zero status with an
    // empty number means the answer carried none.
    s.temProtocolo = s.prot.cStat != 0 || !s.prot.nProt.empty();
    s.campos = CamposDoProtocolo(s.prot);
    for (const auto& item : consulta.procEventoMDFe) {
      const TRetEventoMDFe& proc = item.RetEventoMDFe();
      // One entry is made per return inside each event, so an event with two returns yields two
      // entries with the same sequence number and justification.
      for (const auto& r : proc.retEvento) {
        TEventoSituacao e;
        // Prefers the type text read from the event, then the one read from its return, and
        // formats the enum only when neither was read.
        e.tpEvento = !proc.InfEvento.tpEventoLido.empty() ? proc.InfEvento.tpEventoLido
                     : !r.RetInfEvento.tpEventoLido.empty() ? r.RetInfEvento.tpEventoLido
                                                             : TpEventoToStr(proc.InfEvento.tpEvento);
        e.nSeqEvento = proc.InfEvento.nSeqEvento;
        e.xJust = proc.InfEvento.detEvento.xJust;
        e.cStat = r.RetInfEvento.cStat;
        e.nProt = r.RetInfEvento.nProt;
        e.dhRegEvento = DataHoraISO(r.RetInfEvento.dhRegEvento);
        s.eventos.push_back(std::move(e));
      }
    }
    return s;
  }
  TWebServices300 ws = EmissorMDFe_->WebServices300();
  const auto& geral = EmissorMDFe_->Configuracoes().Geral();
  TRetSituacao300 r;
  try {
    // UltimoPedido and UltimaResposta are read from ws after this call, so they hold this query's
    // exchange.
    r = ws.Situacao(chave);
  } catch (...) {
    // Even on failure, whatever answer arrived is saved when saving is on, and the exception is
    // then rethrown for the caller to report.
    if (geral.Salvar && !ws.UltimaResposta().empty()) geral.Save(chave + "-sit.xml", ws.UltimaResposta());
    throw;
  }
  if (geral.Salvar) {
    // Files are named after the key: for key K, K-ped-sit.xml holds the request and K-sit.xml the
    // answer.
    geral.Save(chave + "-ped-sit.xml", ws.UltimoPedido());
    geral.Save(chave + "-sit.xml", ws.UltimaResposta());
  }
  s.cStat = r.cStat;
  s.xMotivo = r.xMotivo;
  s.temProtocolo = r.temProtocolo;
  if (r.temProtocolo) {
    const TProtocolo300& p = r.protocolo;
    s.campos = CamposDoProtocolo(p);
    // Any tpAmb other than 1 maps to homologation.
    s.prot.tpAmb = p.tpAmb == 1 ? taProducao : taHomologacao;
    s.prot.verAplic = p.verAplic;
    s.prot.chMDFe = p.chMDFe;
    TDateTime dh;
    // Only the first 19 characters, date and time without the offset, are parsed; if parsing fails
    // dhRecbto keeps its default. The offset is read from the full text below.
    if (TryParseDateTime(p.dhRecbto.substr(0, 19), dh)) s.prot.dhRecbto = dh;
    int fuso = 0;
    if (LerFusoUTC(p.dhRecbto, fuso)) s.prot.FusoRecbto = fuso;
    s.prot.nProt = p.nProt;
    s.prot.digVal = p.digVal;
    s.prot.cStat = p.cStat;
    s.prot.xMotivo = p.xMotivo;
  }
  // 3.00 events already come as TEventoSituacao and are moved over unchanged.
  s.eventos = std::move(r.eventos);
  return s;
}

void TfrmPrincipal::ConsultaMDFePorRecibo(const std::string& codigo_, const std::string& serie_) {
  // Both values are normalized before any table search, so lookups and messages use the same form.
  const std::string codigo = StrZero2(codigo_, 9, 0), serie = StrZero2(serie_, 3, 0);
  if (Leiaute300()) {
    // No lot, no receipt: the manifest is found by its key (register row, pending contingency,
    // or the document saved under the random code it already has).
    std::string chave;
    auto& reg = DM_->ibdSIMDFEREG;
    TDM::Abrir(reg);
    if (reg.Locate("CODIGO_MD;SERIE_MD", {codigo, serie})) chave = SomenteDigitos(reg.FieldByName("CHAVE").AsString());
    // A register key that is missing or not 44 characters long falls through to the next source.
    if (chave.size() != 44) chave = ChaveContingencia(codigo, serie);
    if (chave.size() != 44) {
      auto& mdfe = DM_->IBDSIMDFE;
      TDM::Abrir(mdfe);
      if (mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie})) {
        const std::string codChave = AllTrim(mdfe.FieldByName("CODCHAVE").AsString());
        if (!codChave.empty()) chave = ChaveSalva(codigo, serie, codChave);
      }
    }
    if (chave.size() != 44) {
      Erros() << "VKMDFe: o MDF-e " << SemZerosEsquerda(codigo) << "/" << SemZerosEsquerda(serie)
              << " não tem chave de acesso registrada nem documento salvo em " << caminhoXML
              << ": ele ainda não foi enviado." << std::endl;
      // Nothing to query, so no request is sent and the result is csEstado.
      Resultado(csEstado);
      return;
    }
    TSituacao sit;
    // Aguarde("") runs on both the normal and the error path so the wait message is cleared before
    // anything else is shown.
    try {
      Aguarde("Consultando MDF-e");
      sit = ConsultarSituacao(chave);
      Aguarde("");
    } catch (const std::exception& e) {
      Aguarde("");
      Erros() << "VKMDFe: " << QuebrasDeLinha(e.what()) << std::endl;
      Resultado(CodigoDoErro(e));
      return;
    }
    auto janela = NovoRetorno();
    janela->Adicionar(kCabecalhoMDFe);
    janela->Adicionar("");
    janela->Adicionar(" Código de retorno: " + std::to_string(sit.cStat));
    janela->Adicionar(" Motivo: " + sit.xMotivo);
    janela->Adicionar(EmissorMDFe_->Configuracoes().WebServices().Ambiente() == taHomologacao ? " Ambiente: Homologação"
                                                                                              : " Ambiente: Produção");
    janela->Adicionar(" Chave do MDF-e: " + chave);
    // The protocol is shown only when it has a number and, if it names a key, that key is this
    // manifest's; a protocol for another key counts as none and makes the result csRecusado.
    const bool comProtocolo = !sit.prot.nProt.empty() && (sit.prot.chMDFe.empty() || sit.prot.chMDFe == chave);
    if (comProtocolo) {
      janela->Adicionar(" Data e Hora do recebimento: " + DataHoraCompleta(sit.prot.dhRecbto));
      janela->Adicionar(" Protocolo: " + sit.prot.nProt);
      janela->Adicionar(" Mensagem: " + std::to_string(sit.prot.cStat) + " - " + sit.prot.xMotivo);
    }
    for (const auto& e : sit.eventos)
      janela->Adicionar(" Evento " + e.tpEvento + " nº " + std::to_string(e.nSeqEvento) + ": " +
                        std::to_string(e.cStat) + ", protocolo " + e.nProt +
                        (e.xJust.empty() ? std::string() : " - " + e.xJust));
    const std::string arquivo = ArquivoNaPasta(caminhoXML, chave + "-mdfe.xml");
    if (ArquivoExiste(arquivo)) janela->MostrarXMLEnviado(arquivo);
    // An answer without a status code is one the component could not read.
    const int situacao = sit.cStat == 0 ? csComunicacao : comProtocolo ? csSucesso : csRecusado;
    // Printing is offered only on success with a processed document on disk; a print failure is
    // reported, but the window still opens and the result stays as computed.
    if (situacao == csSucesso && DocumentoProcessado(arquivo) && Mensagem("MDF-e", "Deseja visualizar o DAMDFE?", 2)) {
      try {
        auto& manifestos = EmissorMDFe_->Manifestos();
        manifestos.Clear();
        manifestos.LoadFromFile(arquivo, true);
        manifestos.Imprimir();
      } catch (const std::exception& e) {
        Erros() << "VKMDFe: " << QuebrasDeLinha(e.what()) << std::endl;
      }
    }
    janela->ShowModal();
    Resultado(situacao);
    return;
  }
  // Here the manifest table is read only when the register has no row, so a register row without a
  // receipt ends below without looking further.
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
  // A receipt of only spaces counts as missing.
  if (AllTrim(recibo).empty()) {
    Erros() << "VKMDFe: o MDF-e " << codigo << "/" << serie << " não tem recibo de lote para consultar." << std::endl;
    Resultado(csEstado);
    return;
  }

  // No window on failure: the error goes to standard error and to the exit status.
  int situacao = -1;  // what the answer says, once it has been read
  // Declared outside the try so the catch can check whether the XML of a successful answer exists.
  std::string arquivo;
  try {
    Aguarde("Consultando MDF-e");
    auto& op = EmissorMDFe_->WebServices().Recibo();
    op.Recibo = recibo;
    op.Executar();
    // The window is created before the answer is checked; an answer without protocols throws and
    // reaches the catch with situacao still -1.
    auto janela = NovoRetorno();
    if (!op.MDFeRetorno() || op.MDFeRetorno()->ProtMDFe.Count() == 0)
      throw EVKException("Resposta da consulta do recibo sem protocolo.");
    // Only this manifest's protocol is shown: a lot's answer may carry others.
    // (A lot still in processing answers a protocol without key, shown as it is.)
    const auto& protocolos = op.MDFeRetorno()->ProtMDFe;
    bool comChave = false;
    // True if any protocol carries a key. For example, a lot still in processing gives one
    // protocol with no key, so comChave stays false and item 0 is shown.
    for (std::size_t i = 0; i < protocolos.Count(); ++i) comChave = comChave || !protocolos.Items(i).chMDFe.empty();
    const TProtMDFeCollectionItem* achado = &protocolos.Items(0);
    // With a readable status and keys present, the protocol must match this manifest's key; with
    // no known key nothing can match, so achado is null.
    if (op.cStat != 0 && comChave) achado = chave.empty() ? nullptr : op.ProtocoloDaChave(chave);
    if (!achado) {
      Aguarde("");
      Erros() << "VKMDFe: a resposta do recibo " << AllTrim(recibo) << " não traz protocolo para "
              << (chave.empty() ? "o MDF-e " + SemZerosEsquerda(codigo) + "/" + SemZerosEsquerda(serie) +
                                      ", cuja chave não está registrada nem salva em " + caminhoXML
                                : "a chave " + chave + " do MDF-e " + SemZerosEsquerda(codigo) + "/" +
                                      SemZerosEsquerda(serie))
              << "." << std::endl;
      // No known key gives csEstado; a known key absent from the answer counts as refused.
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
    // The XML name comes from the protocol's key, not the locally found one, so an unkeyed
    // protocol gives a name with no key part.
    arquivo = ArquivoNaPasta(caminhoXML, SomenteDigitos(prot.chMDFe) + "-mdfe.xml");
    if (ArquivoExiste(arquivo)) janela->MostrarXMLEnviado(arquivo);
    Aguarde("");
    // Printing is offered without checking the file here; a failed load or print goes to the catch
    // after situacao is already set.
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
    // After an exception, a situacao greater than csSucesso is kept, success with no XML on disk
    // becomes csEstado, and anything else takes the error's own code.
    Erros() << "VKMDFe: " << QuebrasDeLinha(e.what()) << std::endl;
    // A failure after the answer was read (printing it) does not hide what the answer said.
    if (situacao > csSucesso) Resultado(situacao);
    else if (situacao == csSucesso && !ArquivoExiste(arquivo)) Resultado(csEstado);
    else Resultado(CodigoDoErro(e));
  }
}

}  // namespace vk::app
