// Closing and cancelling an authorized manifest through signed events.
#include <filesystem>

#include "app/principal.h"
#include "app/textos.h"
#include "core/arquivo.h"
#include "core/texto.h"
#include "core/ui_port.h"
#include "services/evento_mdfe.h"
#include "services/manifestos.h"
#include "services/webservices.h"
#include "store/dbf.h"

namespace vk::app {
namespace {

// An error's text as the middle of a sentence.
std::string CausaSemPonto(const std::exception& e) {
  std::string causa = AllTrim(e.what());
  while (!causa.empty() && causa.back() == '.') causa.pop_back();
  return causa;
}

// The answer "this event was registered before": 631 at 3.00, 573 at 1.00.
bool DuplicidadeDeEvento(int cStat) { return cStat == 631 || cStat == 573; }

std::string ArquivoProcEvento(const std::string& pasta, const std::string& chave, TpcnTpEvento tipo) {
  return ArquivoNaPasta(pasta, chave + TpEventoToStr(tipo) + "1-procEventoMDFe.xml");
}

void JanelaNaoAutorizado(TfrmPrincipal& f) {
  auto janela = f.NovoRetorno();
  janela->Adicionar(kCabecalhoMDFe);
  janela->Adicionar("");
  janela->Adicionar(" Este MDF-e ainda não está autorizado!");
  janela->ShowModal();
}

// The answer of the event in the return window (closing step 7).
void PreencherRetornoEvento(TfrmRetornoMDFe& janela, const TRetInfEvento& r) {
  janela.Adicionar(kCabecalhoMDFe);
  janela.Adicionar("");
  janela.Adicionar(" Código de retorno: " + std::to_string(r.cStat));
  janela.Adicionar(" Motivo: " + r.xMotivo);
  janela.Adicionar(" UF: " + CodigoParaUF(r.cOrgao));
  janela.Adicionar(" Data e Hora do recebimento: " + DataHoraCompleta(r.dhRegEvento));
  janela.Adicionar(" Chave do MDF-e: " + r.chMDFe);
  janela.Adicionar(" Protocolo: " + r.nProt);
  janela.Adicionar(" Evento: " + r.xEvento);
}

// Whether the manifest's rows, read afresh from the files, already hold what recording the event
// writes: a write that failed after the row reached the file (the header's date mark) recorded the
// event all the same, and saying otherwise would send the user to a rerun that finds it done.
bool EventoNasTabelas(const std::string& pasta, const std::string& codigo, const std::string& serie,
                      TpcnTpEvento tipo, const std::string& xJust) {
  try {
    store::TTabela mdfe(pasta, "SIMDFE", TCodePage::cp850);
    mdfe.Open(store::TModoAbertura::SomenteLeitura);
    if (!mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie}) ||
        mdfe.FieldByName("STATUS").AsString() != (tipo == teCancelamento ? "C" : "E"))
      return false;
    if (tipo != teCancelamento) return true;
    store::TTabela reg(pasta, "SIMDFEREG", TCodePage::cp850);
    reg.Open(store::TModoAbertura::SomenteLeitura);
    return reg.Locate("CODIGO_MD;SERIE_MD", {codigo, serie}) &&
           AllTrim(reg.FieldByName("MOTIVO").AsString()) == AllTrim(xJust);
  } catch (const std::exception&) {
    return false;
  }
}

// A cancellation whose recording stopped after STATUS "C" (its processed event saved, the register
// row still without the justification): the rerun completes it instead of calling it done.
bool CancelamentoPorConcluir(TDM& dm, const std::string& pastaXML, const std::string& codigo, const std::string& serie) {
  auto& reg = dm.ibdSIMDFEREG;
  TDM::Abrir(reg);
  if (!reg.Locate("CODIGO_MD;SERIE_MD", {codigo, serie}) || !AllTrim(reg.FieldByName("MOTIVO").AsString()).empty())
    return false;
  const std::string chave = SomenteDigitos(reg.FieldByName("CHAVE").AsString());
  return ArquivoExiste(ArquivoProcEvento(pastaXML, chave, teCancelamento));
}

}  // namespace

// Sends the prepared event in the layout of the run. True when the authorizer registered it; a
// duplicate answer is confirmed through the situation query (message and status set, false).
bool TfrmPrincipal::EnviarEvento(const std::string& codigo, const std::string& serie, const std::string& chave,
                                 TpcnTpEvento tipo, const std::string& espera) {
  Aguarde(espera);
  int cStat = 0;
  std::string falha;
  try {
    if (Leiaute300()) {
      const TRetEvento300 ret = EmissorMDFe_->EnviarEventoMDFe300();
      Aguarde("");
      // Registered means registered for this key, type and sequence (the one rule of the services).
      if (ret.conferencia.Confere()) return true;
      cStat = ret.cStat;
      falha = std::to_string(ret.cStat) + " - " + ret.xMotivo;
    } else {
      EmissorMDFe_->EnviarEventoMDFe(1);
      Aguarde("");
      return true;
    }
  } catch (const std::exception& e) {
    Aguarde("");
    if (Leiaute300()) {
      mensagem = e.what();
      Resultado(CodigoDoErro(e));
      return false;
    }
    cStat = EmissorMDFe_->WebServices().EnvEvento().cStat;
    falha = e.what();
    if (!DuplicidadeDeEvento(cStat)) {
      mensagem = falha;
      Resultado(CodigoFalhaEvento(e));
      return false;
    }
  }
  if (DuplicidadeDeEvento(cStat)) {
    // Registered by an earlier run whose recording failed: confirm and record, never resend.
    ConfirmarEventoRegistrado(codigo, serie, chave, tipo, falha);
    return false;
  }
  mensagem = falha;
  Resultado(csRecusado);
  return false;
}

// Exit status of an event the component did not register.
int TfrmPrincipal::CodigoFalhaEvento(const std::exception& e) {
  const auto& env = EmissorMDFe_->WebServices().EnvEvento();
  if (env.cStat != 0) return csRecusado;
  return CodigoDoErro(e);
}

// The saved file of a registered (authorized) manifest, named by the register's key. The key comes
// from a table: only its digits name the file, so that the name cannot reach outside the XML folder.
// Empty after telling why when the manifest is not registered or its file is missing.
std::string TfrmPrincipal::XmlRegistrado(const std::string& codigo, const std::string& serie) {
  auto& reg = DM_->ibdSIMDFEREG;
  TDM::Abrir(reg);
  if (!reg.Locate("CODIGO_MD;SERIE_MD", {codigo, serie})) {
    JanelaNaoAutorizado(*this);
    Resultado(csEstado);
    return {};
  }
  const std::string chave = SomenteDigitos(reg.FieldByName("CHAVE").AsString());
  const std::string arquivo = ArquivoNaPasta(caminhoXML, chave + "-MDFe.xml");
  if (!ArquivoExiste(arquivo)) {
    mensagem = TextoXMLNaoEncontrado() + "\r O arquivo " + ArquivoNaPasta(caminhoXML, chave + "-mdfe.xml") +
               " não existe.";
    Resultado(csEstado);
    return {};
  }
  if (DocumentoProcessado(arquivo)) return arquivo;
  // Empty, unreadable, or the signed document without its protocol (a recording that stopped
  // half-way): the last one is rebuilt from the situation query.
  std::string causa;
  std::error_code erro;
  if (std::filesystem::file_size(arquivo, erro) == 0 && !erro) {
    causa = "está vazio";
  } else {
    causa = ReconstruirProcessado(chave, arquivo);
    if (causa.empty() && DocumentoProcessado(arquivo)) return arquivo;
  }
  mensagem = TextoXMLNaoEncontrado() + "\r O arquivo " + arquivo + " " + causa + ".";
  Resultado(csEstado);
  return {};
}

std::string TfrmPrincipal::TextoXMLNaoEncontrado() const {
  return kCabecalhoMDFe + "\r\r XML não encontrado no diretório: " + caminhoXML + "!";
}

const TRetInfEvento& TfrmPrincipal::RetornoDoEvento() {
  if (Leiaute300()) {
    auto& eventos = EmissorMDFe_->EventoMDFe().Evento;
    if (eventos.Count() == 0) throw EVKException("Retorno do evento vazio.");
    return eventos[0].RetInfEvento;
  }
  auto* ret = EmissorMDFe_->WebServices().EnvEvento().EventoRetorno();
  if (!ret || ret->retEvento.Count() == 0) throw EVKException("Retorno do evento vazio.");
  return ret->retEvento.Items(0).RetInfEvento;
}

TInfEvento& TfrmPrincipal::PrepararEvento(const std::string& arquivoXML, TpcnTpEvento tipo) {
  auto& manifestos = EmissorMDFe_->Manifestos();
  manifestos.Clear();
  manifestos.LoadFromFile(arquivoXML, true);
  auto& eventos = EmissorMDFe_->EventoMDFe().Evento;
  eventos.Clear();
  const TMDFe& m = manifestos.Items(0).MDFe;
  auto& ev = eventos.Add().InfEvento;
  ev.chMDFe = ChaveDoId(m.infMDFe.ID);
  ev.CNPJ = EmpCNPJ;
  ev.tpEvento = tipo;
  ev.Datar();
  ev.nSeqEvento = 1;
  ev.detEvento.nProt = m.procMDFe.nProt;
  return ev;
}

void TfrmPrincipal::GravarEvento(const std::string& codigo, const std::string& serie, TpcnTpEvento tipo,
                                 const std::string& xJust) {
  try {
    const std::string status = tipo == teCancelamento ? "C" : "E";
    auto& mdfe = DM_->IBDSIMDFE;
    TDM::Abrir(mdfe);
    if (mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie}) && mdfe.FieldByName("STATUS").AsString() != status)
      GravarAguardando(mdfe, "SIMDFE", [&] { mdfe.FieldByName("STATUS").SetAsString(status); });
    if (tipo != teCancelamento) return;
    auto& reg = DM_->ibdSIMDFEREG;
    TDM::Abrir(reg);
    if (reg.Locate("CODIGO_MD;SERIE_MD", {codigo, serie}) && AllTrim(reg.FieldByName("MOTIVO").AsString()) != AllTrim(xJust))
      GravarAguardando(reg, "SIMDFEREG", [&] { reg.FieldByName("MOTIVO").SetAsString(xJust); });
  } catch (const std::exception&) {
    if (!EventoNasTabelas(DM_->pastaFirma, codigo, serie, tipo, xJust)) throw;
  }
}

bool TfrmPrincipal::ConfirmarEventoRegistrado(const std::string& codigo, const std::string& serie,
                                              const std::string& chave, TpcnTpEvento tipo,
                                              const std::string& motivoDuplicidade) {
  const std::string nome = tipo == teCancelamento ? "cancelamento" : "encerramento";
  const std::string antes = motivoDuplicidade.empty() ? std::string() : motivoDuplicidade + "\r";
  TSituacao sit;
  Aguarde("Consultando MDF-e");
  try {
    sit = ConsultarSituacao(chave);
  } catch (const std::exception& e) {
    Aguarde("");
    mensagem = antes + e.what() + "\r A situação do MDF-e não pôde ser consultada para confirmar o " + nome +
               " registrado; nada foi gravado. Execute a ação novamente.";
    Resultado(CodigoDoErro(e) == csConfiguracao ? csConfiguracao : csComunicacao);
    return true;
  }
  Aguarde("");
  const std::string tp = TpEventoToStr(tipo);
  const TEventoSituacao* registrado = nullptr;
  for (const auto& e : sit.eventos)
    if (e.tpEvento == tp && (e.cStat == 135 || e.cStat == 136) && !e.nProt.empty()) registrado = &e;
  if (!registrado) {
    // Only a procEventoMDFe on disk sent us here: the authorizer does not hold it, so the event
    // goes out as usual.
    if (motivoDuplicidade.empty() && sit.cStat != 0) return false;
    mensagem = antes + kCabecalhoMDFe + "\r\r A consulta da situação não confirma o " + nome + " do MDF-e (" +
               std::to_string(sit.cStat) + " - " + sit.xMotivo + "). Nada foi gravado.";
    Resultado(sit.cStat == 0 ? csComunicacao : csRecusado);
    return true;
  }
  const std::string arquivo = ArquivoProcEvento(caminhoXML, chave, tipo);
  try {
    if (!registrado->xml.empty() && !ArquivoExiste(arquivo))
      EmissorMDFe_->Configuracoes().Geral().Save(arquivo, registrado->xml);
    GravarEvento(codigo, serie, tipo, registrado->xJust);
  } catch (const std::exception& e) {
    Aguarde("");
    mensagem = kCabecalhoMDFe + "\r\r Evento de " + nome + " registrado (protocolo " + registrado->nProt +
               "), mas não gravado: " + CausaSemPonto(e) + ". Execute a ação novamente para concluir a gravação.";
    Resultado(csNaoGravado);
    return true;
  }
  mensagem = kCabecalhoMDFe + "\r\r O " + nome + " do MDF-e já estava registrado pelo autorizador (protocolo " +
             registrado->nProt + "): gravação concluída sem novo envio.";
  Resultado(csSucesso);
  return true;
}

void TfrmPrincipal::EncerraMDFe(const std::string& codigo_, const std::string& serie_) {
  const std::string codigo = StrZero2(codigo_, 9, 0), serie = StrZero2(serie_, 3, 0);
  auto& mdfe = DM_->IBDSIMDFE;
  TDM::Abrir(mdfe);
  if (mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie}) && mdfe.FieldByName("STATUS").AsString() == "E") {
    MessageDlgBr("MDF-e já encerrado!", TMsgDlgType::mtInformation, mbOK);
    Resultado(csEstado);
    return;
  }
  const std::string arquivo = XmlRegistrado(codigo, serie);
  if (arquivo.empty()) return;

  auto& ev = PrepararEvento(arquivo, teEncerramento);
  const TMDFe& m = EmissorMDFe_->Manifestos().Items(0).MDFe;
  if (m.infDoc.infMunDescarga.Count() == 0)
    throw EVKException("O MDF-e não tem município de descarregamento.");
  ev.detEvento.cMun = m.infDoc.infMunDescarga.Items(0).cMunDescarga;
  ev.detEvento.cUF = std::stoi(std::to_string(ev.detEvento.cMun).substr(0, 2));

  // Registered before (its processed event is saved): the situation confirms it, nothing is sent.
  const std::string chave = SomenteDigitos(ev.chMDFe);
  if (ArquivoExiste(ArquivoProcEvento(caminhoXML, chave, teEncerramento)) &&
      ConfirmarEventoRegistrado(codigo, serie, chave, teEncerramento, ""))
    return;
  if (!EnviarEvento(codigo, serie, chave, teEncerramento, "Encerrando MDF-e")) return;
  try {
    GravarEvento(codigo, serie, teEncerramento, "");
  } catch (const std::exception& e) {
    mensagem = kCabecalhoMDFe + "\r\r Evento de encerramento registrado (protocolo " + RetornoDoEvento().nProt +
               "), mas não gravado: " + CausaSemPonto(e) + ". Execute a ação novamente para concluir a gravação.";
    Resultado(csNaoGravado);
    return;
  }
  auto janela = NovoRetorno();
  PreencherRetornoEvento(*janela, RetornoDoEvento());
  janela->LoadXML(PastaRascunho());
  const std::string enviado = ArquivoNaPasta(caminhoXML, SomenteDigitos(ChaveDoId(m.infMDFe.ID)) + "-mdfe.xml");
  if (ArquivoExiste(enviado)) janela->MostrarXMLEnviado(enviado);
  janela->ShowModal();
  Resultado(csSucesso);
}

void TfrmPrincipal::CancelaMDFe(const std::string& codigo_, const std::string& serie_, const std::string& motivo) {
  const std::string codigo = StrZero2(codigo_, 9, 0), serie = StrZero2(serie_, 3, 0);
  auto& mdfe = DM_->IBDSIMDFE;
  TDM::Abrir(mdfe);
  const std::string status =
      mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie}) ? mdfe.FieldByName("STATUS").AsString() : std::string();
  if (status == "C" && !CancelamentoPorConcluir(*DM_, caminhoXML, codigo, serie)) {
    MessageDlgBr("MDF-e já cancelado!", TMsgDlgType::mtInformation, mbOK);
    Resultado(csEstado);
    return;
  }
  const std::string arquivo = XmlRegistrado(codigo, serie);
  if (arquivo.empty()) return;

  auto janela = NovoRetorno();
  auto& ev = PrepararEvento(arquivo, teCancelamento);
  ev.detEvento.xJust = motivo;
  const std::string id = EmissorMDFe_->Manifestos().Items(0).MDFe.infMDFe.ID;

  const std::string chave = SomenteDigitos(ev.chMDFe);
  if (ArquivoExiste(ArquivoProcEvento(caminhoXML, chave, teCancelamento)) &&
      ConfirmarEventoRegistrado(codigo, serie, chave, teCancelamento, "")) {
    janela.reset();
    return;
  }
  if (!EnviarEvento(codigo, serie, chave, teCancelamento, "Cancelando MDF-e")) {
    if (codigoSaida_ != csSucesso && !mensagem.empty() && mensagem.find(kCabecalhoMDFe) == std::string::npos) {
      // A rejection is shown in the window the cancelling opened.
      janela->DefinirTexto(mensagem);
      janela->ShowModal();
      mensagem.clear();
    }
    janela.reset();
    return;
  }
  try {
    GravarEvento(codigo, serie, teCancelamento, motivo);
  } catch (const std::exception& e) {
    janela.reset();
    mensagem = kCabecalhoMDFe + "\r\r Evento de cancelamento registrado (protocolo " + RetornoDoEvento().nProt +
               "), mas não gravado: " + CausaSemPonto(e) + ". Execute a ação novamente para concluir a gravação.";
    Resultado(csNaoGravado);
    return;
  }
  PreencherRetornoEvento(*janela, RetornoDoEvento());
  janela->LoadXML(PastaRascunho());
  const std::string enviado = ArquivoNaPasta(caminhoXML, SomenteDigitos(ChaveDoId(id)) + "-mdfe.xml");
  if (ArquivoExiste(enviado)) janela->MostrarXMLEnviado(enviado);
  janela->ShowModal();
  Resultado(csSucesso);
}

}  // namespace vk::app
