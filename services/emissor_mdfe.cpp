/*
 * Coordinates the MDF-e emitter: settings, the manifest list, the event set, the web services and
 * an optional DAMDFE printer. Enviar clears earlier results, then signs, validates and sends a
 * single manifest, and prints the confirmed ones. EnviarEventoMDFe completes one event from the
 * manifest at the same index and sends it through the web services object. EnviarEventoMDFe300
 * builds, signs, validates and sends one event with a TWebServices300 made from the settings,
 * checks the answer against the request, and saves files when Geral().Salvar is set. Emitter and
 * printer hold raw pointers to each other, and every setter and destructor clears the other side's
 * link.
 */
#include "services/emissor_mdfe.h"

#include <filesystem>

#include "mdfe/utils.h"
#include "services/assinatura.h"
#include "services/certificados.h"
#include "services/validacao.h"
#include "services/damdfe_base.h"
#include "services/evento_mdfe.h"
#include "services/manifestos.h"
#include "services/protocolo.h"
#include "services/webservices.h"

namespace vk {

namespace {
std::string Aparar(const std::string& s) {
  const auto ini = s.find_first_not_of(" \t\r\n");
  if (ini == std::string::npos) return {};
  const auto fim = s.find_last_not_of(" \t\r\n");
  return s.substr(ini, fim - ini + 1);
}
}  // namespace

TEmissorMDFe::TEmissorMDFe()
    : FConfiguracoes(std::make_unique<TConfiguracoes>()),
      FManifestos(std::make_unique<TManifestos>(this)),
      FEventoMDFe(std::make_unique<TEventoMDFe>()),
      FWebServices(std::make_unique<TWebServices>(*this)) {
  auto& ws = FConfiguracoes->WebServices();
  if (ws.Tentativas() <= 0) ws.Tentativas(5);
  OnGerarLog = nullptr;
}

TEmissorMDFe::~TEmissorMDFe() {
  // The printer's back-link is cleared only if it still points here, so a printer now serving
  // another emitter is left alone.
  if (FDAMDFe && FDAMDFe->FEmissorMDFe == this) FDAMDFe->FEmissorMDFe = nullptr;
}

void TEmissorMDFe::DAMDFe(TEmissorMDFeDAMDFeClass* valor) {
  if (valor == FDAMDFe) return;
  TEmissorMDFeDAMDFeClass* antigo = FDAMDFe;
  FDAMDFe = nullptr;
  // The old printer loses its back-link only if it still points at this emitter.
  if (antigo && antigo->FEmissorMDFe == this) antigo->FEmissorMDFe = nullptr;
  if (valor) {
    // The new printer leaves its previous component, so both sides keep pointing at each other.
    if (valor->FEmissorMDFe && valor->FEmissorMDFe != this) valor->FEmissorMDFe->FDAMDFe = nullptr;
    valor->FEmissorMDFe = this;
  }
  FDAMDFe = valor;
}

void TEmissorMDFe::SetStatus(TStatusEmissorMDFe valor) {
  // Setting the same status again does not notify OnStatusChange.
  if (valor == FStatus) return;
  FStatus = valor;
  if (OnStatusChange) OnStatusChange(*this);
}

void TEmissorMDFe::GerarLog(const std::string& Mensagem) const {
  if (OnGerarLog) OnGerarLog(Mensagem);
}

// The lot number is sent as decimal text, so 12 becomes "12".
bool TEmissorMDFe::Enviar(int ALote, bool Imprimir) { return Enviar(std::to_string(ALote), Imprimir); }

bool TEmissorMDFe::Enviar(const std::string& ALote, bool Imprimir) {
  // Exactly one manifest is required; zero or more than one is logged, then raised.
  if (FManifestos->Count() == 0) {
    const std::string msg = "ERRO: Nenhum MDF-e adicionado ao Lote";
    GerarLog(msg);
    throw EVKException(msg);
  }
  if (FManifestos->Count() > 1) {
    const std::string msg = "ERRO: Conjunto de MDF-e transmitidos (máximo de 1 MDF-e) excedido. Quantidade atual: " +
                            std::to_string(FManifestos->Count());
    GerarLog(msg);
    throw EVKException(msg);
  }
  // A send that fails while signing or validating must not leave the previous send's receipt,
  // status or protocol readable as if they were this one's.
  FWebServices->Enviar().Limpar();
  FWebServices->Retorno().Limpar();
  FManifestos->Assinar();
  FManifestos->Valida();
  const bool resultado = FWebServices->Envia(ALote);
  // Printing needs an attached printer and Imprimir set, and covers only manifests marked
  // Confirmada.
  if (FDAMDFe && Imprimir) {
    for (std::size_t i = 0; i < FManifestos->Count(); ++i)
      if ((*FManifestos)[i].Confirmada) (*FManifestos)[i].Imprimir();
  }
  return resultado;
}

bool TEmissorMDFe::Consultar() {
  if (FManifestos->Count() == 0) {
    GerarLog("ERRO: Nenhum Manifesto Eletrônico de Documentos Fiscais Informado!");
    throw EVKException("Nenhum Manifesto Eletrônico de Documentos Fiscais Informado!");
  }
  for (std::size_t i = 0; i < FManifestos->Count(); ++i) {
    const std::string& id = (*FManifestos)[i].MDFe.infMDFe.ID;
    // The key is the last 44 characters of the ID; a shorter ID is passed whole. Each query
    // overwrites MDFeChave, so Consulta is left holding the last manifest's result.
    FWebServices->Consulta().MDFeChave = id.size() >= 44 ? id.substr(id.size() - 44) : id;
    FWebServices->Consulta().Executar();
  }
  return true;
}

bool TEmissorMDFe::EnviarEventoMDFe(int idLote) {
  auto& eventos = FEventoMDFe->Evento;
  if (eventos.Count() == 0) {
    const std::string msg = "ERRO: Nenhum Evento adicionado ao Lote";
    GerarLog(msg);
    throw EEmissorMDFeException(msg);
  }
  if (eventos.Count() > 1) {
    const std::string msg = "ERRO: Conjunto de Eventos transmitidos (máximo de 1) excedido. Quantidade atual: " +
                            std::to_string(eventos.Count());
    GerarLog(msg);
    throw EEmissorMDFeException(msg);
  }
  FWebServices->EnvEvento().idLote = idLote;
  for (std::size_t i = 0; i < eventos.Count(); ++i) {
    TInfEvento& ev = eventos[i].InfEvento;
    // A sequence of 0 is sent as 1.
    if (ev.nSeqEvento == 0) ev.nSeqEvento = 1;
    // The rest comes from manifest i; without it the event is sent as it stands.
    if (i >= FManifestos->Count()) continue;
    const TMDFe& mdfe = (*FManifestos)[i].MDFe;
    if (Aparar(ev.CNPJ).empty()) ev.CNPJ = mdfe.emit.CNPJ;
    if (ev.chMDFe.empty()) {
      const std::string& id = mdfe.infMDFe.ID;
      ev.chMDFe = id.size() >= 44 ? id.substr(id.size() - 44) : id;
    }
    // A cancellation without a protocol takes the one from the paired manifest.
    if (ev.tpEvento == teCancelamento && ev.detEvento.nProt.empty()) ev.detEvento.nProt = mdfe.procMDFe.nProt;
  }
  // A refused send raises with the service's own message.
  if (!FWebServices->EnvEvento().Executar()) {
    const std::string msg = FWebServices->EnvEvento().Msg();
    GerarLog(msg);
    throw EEmissorMDFeException(msg);
  }
  return true;
}

TConfig300 TEmissorMDFe::Config300() {
  const auto& ws = FConfiguracoes->WebServices();
  TConfig300 c;
  c.cUF = ws.UFCodigo();
  c.tpAmb = ws.AmbienteCodigo();
  c.hostProducao = ws.HostProducao;
  c.hostHomologacao = ws.HostHomologacao;
  c.caBundle = ws.CABundle;
  // The proxy is passed as "host:port" only when a host is set.
  if (!ws.ProxyHost.empty()) c.proxyHost = ws.ProxyHost + ":" + ws.ProxyPort;
  c.proxyUser = Aparar(ws.ProxyUser);
  c.proxyPass = Aparar(ws.ProxyPass);
  c.timeoutConexao = ws.TimeoutConexao;
  c.timeout = ws.Timeout;
  // A limit of zero or less falls back to the 5 MiB default.
  c.tamanhoMaximo = ws.TamanhoMaximoResposta > 0 ? ws.TamanhoMaximoResposta : TWebServicesConf::kTamanhoMaximoRespostaPadrao;
  const TCertificado& cert = FConfiguracoes->Certificados().GetCertificado();
  c.certificado = cert.ClienteTLS();
  return c;
}

// The new client shares the transport of FWebServices.
TWebServices300 TEmissorMDFe::WebServices300() { return TWebServices300(Config300(), FWebServices->Transporte); }

TRetEvento300 TEmissorMDFe::EnviarEventoMDFe300() {
  auto& eventos = FEventoMDFe->Evento;
  if (eventos.Count() != 1) {
    const std::string msg = eventos.Count() == 0
                                ? std::string("ERRO: Nenhum Evento adicionado ao Lote")
                                : "ERRO: Conjunto de Eventos transmitidos (máximo de 1) excedido. Quantidade atual: " +
                                      std::to_string(eventos.Count());
    GerarLog(msg);
    throw EEmissorMDFeException(msg);
  }
  TInfEvento& ev = eventos[0].InfEvento;
  if (ev.nSeqEvento == 0) ev.nSeqEvento = 1;
  if (FManifestos->Count() > 0) {
    const TMDFe& mdfe = (*FManifestos)[0].MDFe;
    if (Aparar(ev.CNPJ).empty()) ev.CNPJ = mdfe.emit.CNPJ;
    // Only the first manifest completes the event, and its key comes from Chave().
    if (ev.chMDFe.empty()) ev.chMDFe = (*FManifestos)[0].Chave();
    if (ev.tpEvento == teCancelamento && ev.detEvento.nProt.empty()) ev.detEvento.nProt = mdfe.procMDFe.nProt;
  }
  ev.tpAmb = FConfiguracoes->WebServices().Ambiente();
  // The environment comes from the settings, and the layout is forced to 3.00 whatever the event
  // held.
  ev.Versao = vl300;
  TEventoMDFe copia;
  copia.Evento.Add().InfEvento = ev;
  copia.GerarXML();
  // The XML is generated on a copy; its computed id is copied back so the event matches the
  // document that gets signed.
  ev.id = copia.Evento[0].InfEvento.id;

  std::string mensagem, assinado;
  if (!Assinar(copia.XML(), FConfiguracoes->Certificados().GetCertificado(), mensagem, assinado)) {
    const std::string msg = "Falha ao assinar o Envio de Evento \r\n" + mensagem;
    GerarLog(msg);
    throw EEmissorMDFeException(msg);
  }
  std::string motivo;
  if (!Valida(assinado, motivo, FConfiguracoes->Geral().PathSchemas)) {
    const std::string msg = "Falha na validação dos dados do Envio de Evento \r\n" + motivo;
    GerarLog(msg);
    throw EEmissorMDFeException(msg);
  }
  const auto& geral = FConfiguracoes->Geral();
  // The base name is the key's digits, then the event type text, then the sequence number, for
  // example "<digits><type>1".
  const std::string nome = OnlyNumber(ev.chMDFe) + ev.TipoEvento() + std::to_string(ev.nSeqEvento);
  // The request is saved before sending, so it stays on disk even if the send fails.
  if (geral.Salvar) geral.Save(nome + "-ped-evento.xml", assinado);
  SetStatus(stMDFeEvento);
  TRetEvento300 ret;
  try {
    TWebServices300 ws = WebServices300();
    ret = ws.Evento(assinado);
    if (geral.Salvar) geral.Save(nome + "-eve.xml", ws.UltimaResposta());
  } catch (...) {
    // Any exception returns the status to idle and is then re-raised unchanged.
    SetStatus(stMDFeIdle);
    throw;
  }
  SetStatus(stMDFeIdle);
  TRetInfEvento& r = eventos[0].RetInfEvento;
  r.cStat = ret.cStat;
  r.xMotivo = ret.xMotivo;
  r.chMDFe = ret.chMDFe;
  r.nProt = ret.nProt;
  r.xEvento = ret.xEvento;
  r.nSeqEvento = ret.nSeqEvento;
  r.cOrgao = ret.cOrgao;
  r.tpEventoLido = ret.tpEvento;
  TDateTime dh;
  // Only the first 19 characters, date and time without offset, are parsed; an unparsable value
  // leaves dhRegEvento as it was.
  if (TryParseDateTime(ret.dhRegEvento.substr(0, 19), dh)) r.dhRegEvento = dh;
  GerarLog(std::to_string(ret.cStat) + " - " + ret.xMotivo);
  // The answer is compared with the key, event type, sequence and environment that were sent.
  ret.conferencia = ConferirRespostaEvento(CamposDaResposta(ret), {ev.chMDFe, ev.TipoEvento(), ev.nSeqEvento, FConfiguracoes->WebServices().AmbienteCodigo()});
  if (ret.conferencia.veredito == TVeredito::Ilegivel)
    throw ERespostaInvalida("Resposta inválida do WebService ao evento: " + ret.conferencia.motivo + ". Nada foi gravado.");
  // A procEventoMDFe is built and saved only for a matching answer. Other verdicts just return
  // ret.
  if (ret.conferencia.Confere()) {
    r.XML = MontarProcEventoMDFe(assinado, 1, ret.xml, 1);
    if (geral.Salvar) geral.Save(nome + "-procEventoMDFe.xml", r.XML);
  }
  return ret;
}

void TEmissorMDFe::ImprimirEvento() {
  // A printer is required; nullptr prints the whole event set.
  if (!FDAMDFe) throw EEmissorMDFeException("Componente DAMDFE não associado.");
  FDAMDFe->ImprimirEVENTO(nullptr);
}

void TEmissorMDFe::ImprimirEventoPDF() {
  if (!FDAMDFe) throw EEmissorMDFeException("Componente DAMDFE não associado.");
  FDAMDFe->ImprimirEVENTOPDF(nullptr);
}

// ---------------------------------------------------------------- printer base

TEmissorMDFeDAMDFeClass::~TEmissorMDFeDAMDFeClass() {
  if (FEmissorMDFe && FEmissorMDFe->FDAMDFe == this) FEmissorMDFe->FDAMDFe = nullptr;
}

void TEmissorMDFeDAMDFeClass::EmissorMDFe(TEmissorMDFe* emissor) {
  if (emissor == FEmissorMDFe) return;
  if (FEmissorMDFe && FEmissorMDFe->FDAMDFe == this) FEmissorMDFe->FDAMDFe = nullptr;
  // The link is cleared before DAMDFe runs, because DAMDFe clears the printer's former emitter
  // without checking whether that emitter still points here.
  FEmissorMDFe = nullptr;
  if (emissor) emissor->DAMDFe(this);
}

std::string TEmissorMDFeDAMDFeClass::PathPDF() const {
  std::string pasta = Aparar(FPathPDF);
  // Without its own folder and without an emitter, the result is "" and nothing is created.
  if (pasta.empty() && FEmissorMDFe) pasta = FEmissorMDFe->Configuracoes().Geral().PathSalvar();
  pasta = ComDelimitador(pasta);
  if (!pasta.empty()) {
    std::error_code ec;
    // Creation errors are ignored; the path is returned either way.
    std::filesystem::create_directories(pasta, ec);
  }
  return pasta;
}

}  // namespace vk
