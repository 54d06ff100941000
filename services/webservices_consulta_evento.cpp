// The situation query and the event operation of the web-service set.
#include <filesystem>

#include "core/arquivo.h"
#include "core/errors.h"
#include "mdfe/utils.h"
#include "services/assinatura.h"
#include "services/certificados.h"
#include "services/configuracoes.h"
#include "services/emissor_mdfe.h"
#include "services/evento_mdfe.h"
#include "services/manifestos.h"
#include "services/validacao.h"
#include "services/webservices.h"
#include "services/protocolo.h"

namespace vk {

namespace {

// Separator for the multi-line texts built for Mostrar and for log messages.
const std::string CRLF = "\r\n";

// A zero date prints as an empty field instead of a formatted zero date, so a summary without a
// receipt shows a blank.
std::string DataResumo(TDateTime d) { return d.IsZero() ? std::string() : DataHoraBR(d); }

// The error_code overload keeps a missing or unreadable path from throwing; any error counts as
// not existing, and so does a directory.
bool Existe(const std::string& caminho) {
  std::error_code ec;
  return std::filesystem::is_regular_file(caminho, ec);
}

// Erases every occurrence, resuming the search at the position where the last erase happened.
void Remover(std::string& texto, const std::string& alvo) {
  for (auto p = texto.find(alvo); p != std::string::npos; p = texto.find(alvo, p)) texto.erase(p, alvo.size());
}

// Scope guard for the emitter's status: it sets the status on construction and resets it to idle
// on destruction, so an exception thrown by Postar or by parsing still leaves the emitter idle.
// Copying is deleted so the reset happens once.
class TEstado {
 public:
  TEstado(TEmissorMDFe& e, TStatusEmissorMDFe s) : FE(e) { FE.SetStatus(s); }
  ~TEstado() { FE.SetStatus(stMDFeIdle); }
  TEstado(const TEstado&) = delete;
  TEstado& operator=(const TEstado&) = delete;

 private:
  TEmissorMDFe& FE;
};

}  // namespace

// ---------------------------------------------------------------- situation query

TMDFeConsulta::TMDFeConsulta(TEmissorMDFe& emissor) : TWebServicesBase(emissor) {
  // Service name, SOAP action, result element and layout are the settings the TWebServicesBase
  // machinery uses for this operation.
  FServico = "MDFeConsulta";
  FSoapAction = "http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeConsulta/mdfeConsultaMDF";
  FElementoResultado = "mdfeConsultaMDFResult";
  FLayout = LayMDFeConsulta;
}

// Builds the consSitMDFe request from the configured environment and the key in MDFeChave.
// Executar saves the result as the request file and posts it.
void TMDFeConsulta::DefinirDadosMsg() {
  TConsSitMDFe cons;
  cons.tpAmb = FConfiguracoes.WebServices().Ambiente();
  cons.chMDFe = MDFeChave;
  cons.GerarXML();
  FDadosMsg = cons.Gerador.ArquivoFormatoXML;
}

// Builds the readable event report appended to the summary. The total count is the number of
// procEventoMDFe items, while one block is written for each retEvento inside them. Lines are
// joined by CRLF with no trailing break.
std::string TMDFeConsulta::TextoEventos() const {
  std::vector<std::string> linhas = {"=====================================================",
                                     "================== Eventos do MDF-e =================",
                                     "=====================================================", "",
                                     "Quantidade total de eventos: " + std::to_string(procEventoMDFe.Count())};
  for (const auto& item : procEventoMDFe) {
    const TRetEventoMDFe& proc = item.RetEventoMDFe();
    for (const auto& r : proc.retEvento) {
      const TRetInfEvento& ret = r.RetInfEvento;
      // A type this system does not send (any other event the authorizer registered) is shown with
      // the code and description the answer gives.
      const TInfEvento& ev = proc.InfEvento;
      // The type code as read from the event is preferred; the answer's code is the fallback.
      const std::string lido = !ev.tpEventoLido.empty() ? ev.tpEventoLido : ret.tpEventoLido;
      // StrToTpEvento sets the flag when it recognises the code. The type then also has to be one
      // of the three this system sends to count as known.
      bool conhecido = false;
      StrToTpEvento(conhecido, lido);
      conhecido = conhecido && (ev.tpEvento == teCancelamento || ev.tpEvento == teEncerramento ||
                                ev.tpEvento == teInclusaoCondutor);
      const std::string descricao = conhecido                        ? ev.DescEvento()
                                    : !ev.detEvento.descEvento.empty() ? ev.detEvento.descEvento
                                                                       : ret.xEvento;
      linhas.push_back("");
      linhas.push_back("Número de sequência: " + std::to_string(proc.InfEvento.nSeqEvento));
      // An unknown type shows the raw code that was read, so an authority-registered event keeps
      // the code the authorizer gave. Example: a code that StrToTpEvento rejects is printed as
      // read.
      linhas.push_back("Código do evento: " + (conhecido || lido.empty() ? TpEventoToStr(ev.tpEvento) : lido));
      linhas.push_back("Descrição do evento: " + descricao);
      linhas.push_back("Status do evento: " + std::to_string(ret.cStat));
      linhas.push_back("Descrição do status: " + ret.xMotivo);
      linhas.push_back("Protocolo: " + ret.nProt);
      linhas.push_back("Data / hora do registro: " + DataResumo(ret.dhRegEvento));
    }
  }
  std::string texto;
  for (std::size_t i = 0; i < linhas.size(); ++i) texto += (i ? CRLF : std::string()) + linhas[i];
  return texto;
}

// Every output is reset before anything is sent, so a query that throws leaves no protocol or
// events from an earlier query behind.
bool TMDFeConsulta::Executar() {
  FSemProtocoloDaChave = false;
  Protocolo.clear();
  DhRecbto = TDateTime();
  protMDFe = TProcMDFe();
  procEventoMDFe.Clear();
  TWebServicesBase::Executar();
  // The guard is created after the base Executar and holds the query status until this method
  // returns or throws.
  TEstado estado(FEmissorMDFe, stMDFeConsulta);
  // Digits only; this string names the files and is the key the answer is read against.
  const std::string chaveConsultada = OnlyNumber(MDFeChave);
  // Both request and answer are written before parsing, so an unreadable answer is still kept on
  // disk.
  SalvarSeConfigurado(chaveConsultada + "-ped-sit.xml", FDadosMsg);
  Postar();
  SalvarSeConfigurado(chaveConsultada + "-sit.xml", FRetWS);

  TRetConsSitMDFe ret;
  ret.XML = FRetWS;
  ret.ChaveConsultada = chaveConsultada;
  // When lido is false the fields are still copied, and the summary message falls back to
  // MsgRespostaInvalida.
  const bool lido = ret.LerXml();
  // Numbers that would reach a table or a file name are checked before anything is taken.
  ConferirNumeroResposta(ret.protMDFe.nProt, "número do protocolo (nProt)");
  for (const auto& item : ret.procEventoMDFe)
    for (const auto& r : item.RetEventoMDFe().retEvento)
      ConferirNumeroResposta(r.RetInfEvento.nProt, "número do protocolo do evento (nProt)");
  TpAmb = ret.tpAmb;
  verAplic = ret.verAplic;
  cStat = ret.cStat;
  XMotivo = ret.xMotivo;
  cUF = ret.cUF;
  // An answer without a protocol keeps the key that was asked for.
  if (!OnlyNumber(ret.chMDFe).empty()) MDFeChave = ret.chMDFe;
  FMsg = XMotivo;
  protMDFe.tpAmb = ret.protMDFe.tpAmb;
  protMDFe.verAplic = ret.protMDFe.verAplic;
  protMDFe.chMDFe = ret.protMDFe.chMDFe;
  protMDFe.dhRecbto = ret.protMDFe.dhRecbto;
  protMDFe.nProt = ret.protMDFe.nProt;
  protMDFe.digVal = ret.protMDFe.digVal;
  protMDFe.cStat = ret.protMDFe.cStat;
  protMDFe.xMotivo = ret.protMDFe.xMotivo;

  // Presence of events is decided by searching the raw answer text, not the parsed list.
  const bool temEventos = FRetWS.find("<procEventoMDFe") != std::string::npos;
  bool cancelado = false;
  std::string eventos;
  if (temEventos) {
    procEventoMDFe.Clear();
    for (const auto& item : ret.procEventoMDFe) procEventoMDFe.Add() = item;
    // A cancellation event replaces protocol, date and message with its own. If several
    // cancellation entries appear, the last one in list order wins.
    for (const auto& item : procEventoMDFe) {
      for (const auto& r : item.RetEventoMDFe().retEvento) {
        if (r.RetInfEvento.tpEvento == teCancelamento) {
          cancelado = true;
          Protocolo = r.RetInfEvento.nProt;
          DhRecbto = r.RetInfEvento.dhRegEvento;
          FMsg = r.RetInfEvento.xMotivo;
        }
      }
    }
    eventos = TextoEventos();
  }
  // Without a cancellation, the authorization protocol supplies protocol, date and message.
  if (!cancelado) {
    Protocolo = protMDFe.nProt;
    DhRecbto = protMDFe.dhRecbto;
    FMsg = protMDFe.xMotivo;
  }
  // No protocol to speak of: the answer's own reason (a rejection such as 217) is the summary.
  if (FMsg.empty()) FMsg = lido ? XMotivo : MsgRespostaInvalida();
  // The query's cStat 100, 101, 110 or 132 means the authorizer holds the manifest, and this flag
  // is the method's result.
  const bool emitido = cStat == 100 || cStat == 101 || cStat == 110 || cStat == 132;
  // Example: a readable answer with cStat 100 whose protMDFe carries no nProt for this key.
  // Protocol and date are cleared, the message names the key, the event is logged and false is
  // returned before AtualizarManifestos, so no stored manifest is touched.
  FSemProtocoloDaChave = lido && emitido && protMDFe.nProt.empty();
  if (FSemProtocoloDaChave) {
    Protocolo.clear();
    DhRecbto = TDateTime();
  }
  if (FSemProtocoloDaChave)
    FMsg = "A consulta da situação não traz protocolo para a chave " + chaveConsultada + " do MDF-e" +
           (ret.ProtocoloDeOutraChave ? " (o protocolo recebido é de outra chave)" : "") + ": nada foi confirmado.";
  // Set explicitly before showing the summary; the guard sets idle again on return.
  FEmissorMDFe.SetStatus(stMDFeIdle);

  // Identificador shows the protocol's key and is empty when there is no protocol, while Chave
  // Acesso shows MDFeChave.
  std::string resumo = "Identificador : " + protMDFe.chMDFe + CRLF + "Ambiente : " + TpAmbToStr(TpAmb) + CRLF +
                       "Versão Aplicativo : " + verAplic + CRLF + "Status Código : " + std::to_string(cStat) + CRLF +
                       "Status Descrição : " + XMotivo + CRLF + "UF : " + CodigoParaUF(cUF) + CRLF +
                       "Chave Acesso : " + MDFeChave + CRLF + "Recebimento : " + DataResumo(DhRecbto) + CRLF +
                       "Protocolo : " + Protocolo + CRLF + "Digest Value : " + protMDFe.digVal + CRLF;
  if (temEventos) resumo += CRLF + eventos;
  Mostrar(resumo);
  if (FSemProtocoloDaChave) {
    GerarLog(FMsg);
    return false;
  }

  // This line is also reached for rejections. In that case the manifest is updated with an empty
  // protocol and false is returned.
  AtualizarManifestos(ret);
  return emitido;
}

// Applies the query to the first loaded manifest with the queried key: it copies the protocol
// fields, rewrites the manifest's file as the processed document, and saves a copy in the archive
// folder. Later manifests with the same key are left alone because of the break.
void TMDFeConsulta::AtualizarManifestos(const TRetConsSitMDFe& ret) {
  auto& geral = FConfiguracoes.Geral();
  auto& arquivos = FConfiguracoes.Arquivos();
  auto& manifestos = FEmissorMDFe.Manifestos();
  const std::string chave = OnlyNumber(MDFeChave);
  const std::string arqMDFe = geral.PathSalvar() + chave + "-mdfe.xml";
  // The processed document takes the authorization protocol of this key as the answer gives it (a
  // cancelled or closed manifest keeps it: its events travel apart), every text escaped.
  auto processado = [&ret](const std::string& arquivo) -> std::string {
    // An empty result means the file is missing or the answer had no protMDFe; callers skip saving
    // then, so an existing file is never overwritten with nothing.
    if (!Existe(arquivo) || ret.protMDFeXML.empty()) return {};
    return MontarMDFeProcComProtocolo(LerArquivo(arquivo), ret.protMDFeXML);
  };

  for (std::size_t i = 0; i < manifestos.Count(); ++i) {
    Manifesto& m = manifestos[i];
    if (chave.empty() || m.Chave() != chave) continue;
    // A cancelled result (101) changes the manifest's data and files only when
    // AtualizarXMLCancelado is on. Confirmada below is set in either case.
    const bool permitido = !(cStat == 101 && !geral.AtualizarXMLCancelado);
    m.Confirmada = protMDFe.cStat == 100;
    if (permitido) {
      m.Msg = protMDFe.xMotivo;
      TProcMDFe& p = m.MDFe.procMDFe;
      p.tpAmb = protMDFe.tpAmb;
      p.verAplic = protMDFe.verAplic;
      p.chMDFe = protMDFe.chMDFe;
      p.dhRecbto = protMDFe.dhRecbto;
      p.nProt = protMDFe.nProt;
      p.digVal = protMDFe.digVal;
      p.cStat = protMDFe.cStat;
      p.xMotivo = protMDFe.xMotivo;
    }
    // The target is NomeArq when it is set; otherwise it is the default path under PathSalvar, and
    // that path must already exist.
    if (permitido && (Existe(arqMDFe) || !m.NomeArq.empty())) {
      const std::string arquivo = m.NomeArq.empty() ? arqMDFe : m.NomeArq;
      const std::string texto = processado(arquivo);
      if (!texto.empty()) geral.Save(arquivo, texto);
    }
    if (permitido && arquivos.Salvar) {
      // The archive folder is dated by the emission date when EmissaoPathMDFe is set, otherwise by
      // the current time.
      const TDateTime data = arquivos.EmissaoPathMDFe ? m.MDFe.Ide.dhEmi : Now();
      m.SaveToFile(arquivos.GetPathMDFe(data) + chave + "-mdfe.xml");
    }
    break;
  }
  // With no manifest loaded, the processed document is built from the file under PathSalvar. When
  // manifests are loaded but none has the key, nothing is written.
  if (manifestos.Count() == 0 && geral.Salvar && !chave.empty()) {
    const std::string texto = processado(arqMDFe);
    if (!texto.empty()) geral.Save(arqMDFe, texto);
  }
}

// ---------------------------------------------------------------- event

TMDFeEnvEvento::TMDFeEnvEvento(TEmissorMDFe& emissor) : TWebServicesBase(emissor) {
  FServico = "MDFeRecepcaoEvento";
  FSoapAction = "http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeRecepcaoEvento/mdfeRecepcaoEvento";
  FElementoResultado = "mdfeRecepcaoEventoResult";
  FLayout = LayMDFeEvento;
  FAparaURL = false;
}

TMDFeEnvEvento::~TMDFeEnvEvento() = default;

// Copies the emitter's events with the configured environment and layout version, signs the copy
// and validates it against the schemas. A failure in either step is logged and throws
// EEmissorMDFeException, so nothing is posted.
void TMDFeEnvEvento::DefinirDadosMsg() {
  TEventoMDFe& origem = FEmissorMDFe.EventoMDFe();
  TEventoMDFe copia;
  copia.idLote = idLote;
  for (const auto& item : origem.Evento) {
    const TInfEvento& o = item.InfEvento;
    TInfEvento& d = copia.Evento.Add().InfEvento;
    d.tpAmb = FConfiguracoes.WebServices().Ambiente();
    d.CNPJ = o.CNPJ;
    d.chMDFe = o.chMDFe;
    d.dhEvento = o.dhEvento;
    d.tpEvento = o.tpEvento;
    d.nSeqEvento = o.nSeqEvento;
    d.Versao = FConfiguracoes.Geral().VersaoLeiaute;
    // At 3.00 the whole detail is copied. The switch then copies the fields of each type again:
    // the same values at 3.00, and the only detail carried under other versions.
    if (d.Versao == vl300) d.detEvento = o.detEvento;  // every 3.00 detail field is the user's
    switch (o.tpEvento) {
      case teCancelamento:
        d.detEvento.nProt = o.detEvento.nProt;
        d.detEvento.xJust = o.detEvento.xJust;
        break;
      case teEncerramento:
        d.detEvento.nProt = o.detEvento.nProt;
        d.detEvento.dtEnc = o.detEvento.dtEnc;
        d.detEvento.cUF = o.detEvento.cUF;
        d.detEvento.cMun = o.detEvento.cMun;
        break;
      case teInclusaoCondutor:
        d.detEvento.xNome = o.detEvento.xNome;
        d.detEvento.CPF = o.detEvento.CPF;
        break;
      default:
        break;
    }
  }
  copia.GerarXML();

  const TCertificado& cert = FConfiguracoes.Certificados().GetCertificado();
  std::string mensagem;
  std::string assinado;
  if (!Assinar(copia.XML(), cert, mensagem, assinado)) {
    const std::string msg = "Falha ao assinar o Envio de Evento " + CRLF + mensagem;
    GerarLog(msg);
    throw EEmissorMDFeException(msg);
  }
  FDadosMsg = assinado;
  std::string motivo;
  if (!Valida(FDadosMsg, motivo, FConfiguracoes.Geral().PathSchemas)) {
    const std::string msg = "Falha na validação dos dados do Envio de Evento " + CRLF + motivo;
    GerarLog(msg);
    throw EEmissorMDFeException(msg);
  }
  // The Id generated for each signed event is copied back by position into the emitter's events,
  // so later steps see the Id that was signed. Empty ids are not copied.
  for (std::size_t i = 0; i < copia.Evento.Count() && i < origem.Evento.Count(); ++i)
    if (!copia.Evento[i].InfEvento.id.empty()) origem.Evento[i].InfEvento.id = copia.Evento[i].InfEvento.id;
  // The three declaration forms are stripped from the signed text before it is posted.
  Remover(FDadosMsg, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>");
  Remover(FDadosMsg, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  Remover(FDadosMsg, "<?xml version=\"1.0\"?>");
}

// Writes up to two copies: one to the general save folder when geral.Salvar is on, and one to the
// archive when arquivos.Salvar is on. In the archive, close and cancel events go to the manifest
// folder dated now unless SalvarEvento is set; other types go to the event folder of the first
// event's type. An empty list uses teCCe.
void TMDFeEnvEvento::SalvarEvento(const std::string& nome, const std::string& texto) const {
  const TGeralConf& geral = FConfiguracoes.Geral();
  const TArquivosConf& arquivos = FConfiguracoes.Arquivos();
  if (geral.Salvar) geral.Save(nome, texto);
  if (arquivos.Salvar) {
    const auto& eventos = FEmissorMDFe.EventoMDFe().Evento;
    const TpcnTpEvento tipo = eventos.Count() ? eventos[0].InfEvento.tpEvento : teCCe;
    const bool doManifesto = (tipo == teEncerramento || tipo == teCancelamento) && !arquivos.SalvarEvento;
    geral.Save(nome, texto, doManifesto ? arquivos.GetPathMDFe(Now()) : arquivos.GetPathEvento(tipo));
  }
}

bool TMDFeEnvEvento::Executar() {
  TEventoMDFe& eventos = FEmissorMDFe.EventoMDFe();
  eventos.idLote = idLote;
  FEventoRetorno.reset();
  cStat = 0;
  xMotivo.clear();
  FMsg.clear();
  TWebServicesBase::Executar();

  TEstado estado(FEmissorMDFe, stMDFeEvento);
  // File names come from idLote. The request is saved before posting and the answer after it, so
  // both exist even when reading fails.
  FPathArqEnv = std::to_string(idLote) + "-ped-evento.xml";
  SalvarEvento(FPathArqEnv, FDadosMsg);
  Postar();
  FPathArqResp = std::to_string(idLote) + "-eve.xml";
  SalvarEvento(FPathArqResp, FRetWS);
  auto ret = std::make_unique<TRetEventoMDFe>();
  ret->XML = FRetWS;
  const bool lido = ret->LerXml();
  // Every protocol number is checked before the answer is kept in FEventoRetorno.
  for (const auto& r : ret->retEvento) ConferirNumeroResposta(r.RetInfEvento.nProt, "número do protocolo do evento (nProt)");
  FEventoRetorno = std::move(ret);
  FEmissorMDFe.SetStatus(stMDFeIdle);

  // The first retEvento supplies the summary and the cStat, xMotivo and TpAmb this object reports.
  const TRetInfEvento& primeiro = FEventoRetorno->retEvento[0].RetInfEvento;
  Mostrar("Ambiente : " + TpAmbToStr(primeiro.tpAmb) + CRLF + "Versão Aplicativo : " + primeiro.verAplic + CRLF +
          "Status Código : " + std::to_string(primeiro.cStat) + CRLF + "Status Descrição : " + primeiro.xMotivo +
          CRLF + "Recebimento : " + DataResumo(primeiro.dhRegEvento));
  cStat = primeiro.cStat;
  xMotivo = primeiro.xMotivo;
  TpAmb = primeiro.tpAmb;
  FMsg = lido ? xMotivo : MsgRespostaInvalida();

  // Only 128, 135 and 136 lead to matching. Any other status returns false with the answer's
  // reason, and nothing is recorded.
  const bool aceito = cStat == 128 || cStat == 135 || cStat == 136;
  if (!aceito) return false;
  // For each event sent, the expected key digits, type, sequence and environment code are compared
  // with each retEvento in turn, and the first that fits is used. Its protocol is copied, and a
  // procEventoMDFe is built from the x+1-th request event and the y+1-th answer entry (both
  // 1-based). The file is named key + type + sequence, for example "…1101101-procEventoMDFe.xml"
  // for type 110110, sequence 1.
  for (std::size_t x = 0; x < eventos.Evento.Count(); ++x) {
    auto& evento = eventos.Evento[x];
    const TEventoEnviado enviado{OnlyNumber(evento.InfEvento.chMDFe), evento.InfEvento.TipoEvento(),
                                 evento.InfEvento.nSeqEvento, FConfiguracoes.WebServices().AmbienteCodigo()};
    TConferencia conferencia;
    for (std::size_t y = 0; y < FEventoRetorno->retEvento.Count(); ++y) {
      TRetInfEvento& r = FEventoRetorno->retEvento[y].RetInfEvento;
      conferencia = ConferirRespostaEvento(CamposDaResposta(r), enviado);
      if (!conferencia.Confere()) continue;
      evento.RetInfEvento.nProt = r.nProt;
      evento.RetInfEvento.dhRegEvento = r.dhRegEvento;
      evento.RetInfEvento.cStat = r.cStat;
      evento.RetInfEvento.chMDFe = r.chMDFe;
      const std::string proc =
          MontarProcEventoMDFe(FDadosMsg, static_cast<int>(x) + 1, FRetWS, static_cast<int>(y) + 1);
      r.XML = proc;
      evento.RetInfEvento.XML = proc;
      SalvarEvento(OnlyNumber(evento.InfEvento.chMDFe) + evento.InfEvento.TipoEvento() +
                       std::to_string(evento.InfEvento.nSeqEvento) + "-procEventoMDFe.xml",
                   proc);
      break;
    }
    // The last comparison tried decides. A rejection verdict returns false; any other mismatch
    // zeroes cStat and throws ERespostaInvalida. Events matched earlier in the loop keep what was
    // recorded for them.
    if (!conferencia.Confere()) {
      // A registration that is not of this event records nothing; only a rejection is a refusal.
      FMsg = "O retorno não registra este evento: " + conferencia.motivo + ". Nada foi gravado.";
      if (conferencia.veredito == TVeredito::NaoAutoriza) return false;
      cStat = 0;
      throw ERespostaInvalida("Resposta inválida do WebService ao evento: " + conferencia.motivo + ". Nada foi gravado.");
    }
  }
  // Reached only when every event sent found a fitting registration in the answer.
  return true;
}

}  // namespace vk
