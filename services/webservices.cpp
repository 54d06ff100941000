/*
 * Exchanges MDF-e requests with the SOAP 1.2 web services for service status, lot reception, lot
 * result polling and receipt query. TWebServicesBase holds the shared flow. Executar first builds
 * the payload through the subclass's DefinirDadosMsg, then resolves the URL. Postar wraps the
 * payload in an envelope and posts it with the signing certificate as TLS client certificate. It
 * then enforces size and time limits, decodes the answer, and leaves the result element in FRetWS.
 * Each subclass reads FRetWS into its own answer fields and FMsg, with TEstado holding the
 * emitter's status during the call. TWebServices owns one object per service, and Envia chains
 * reception into result polling through the receipt number.
 */
#include "services/webservices.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/arquivo.h"
#include "core/errors.h"
#include "core/ui_port.h"
#include "mdfe/proc_mdfe.h"
#include "mdfe/utils.h"
#include "services/certificados.h"
#include "services/configuracoes.h"
#include "services/emissor_mdfe.h"
#include "services/hora_autorizador.h"
#include "services/manifestos.h"

namespace vk {

namespace {

const std::string CRLF = "\r\n";

// Spaces, tabs, CR and LF are trimmed from both ends; an all-blank value gives empty.
std::string Aparar(const std::string& s) {
  const auto ini = s.find_first_not_of(" \t\r\n");
  if (ini == std::string::npos) return {};
  const auto fim = s.find_last_not_of(" \t\r\n");
  return s.substr(ini, fim - ini + 1);
}

// A date in the summaries: empty when 0.
std::string DataResumo(TDateTime d) { return d.IsZero() ? std::string() : DataHoraBR(d); }

// Removes every occurrence of `alvo`.
void Remover(std::string& texto, const std::string& alvo) {
  // After each erase the search resumes at the same position, so text that meets across the cut is
  // not scanned again.
  for (auto p = texto.find(alvo); p != std::string::npos; p = texto.find(alvo, p)) texto.erase(p, alvo.size());
}

// Errors go to ec, so a missing or unreadable path counts as absent rather than throwing.
bool Existe(const std::string& caminho) {
  std::error_code ec;
  return std::filesystem::is_regular_file(caminho, ec);
}

// A value taken from a response becomes part of a file name only as its digits.
std::string NomeSeguro(const std::string& valor) { return OnlyNumber(valor); }

// A value of an answer shown in a message: printable ASCII only, short.
std::string ValorMostravel(const std::string& valor) {
  // Bytes outside printable ASCII become \xHH, e.g. a line feed becomes "\x0A". The 40-character
  // limit is checked before each append, so the result can pass 40 by up to three characters
  // before "..." is added.
  std::string r;
  for (const unsigned char c : valor) {
    if (r.size() >= 40) {
      r += "...";
      break;
    }
    if (c >= 0x20 && c < 0x7f) r += static_cast<char>(c);
    else {
      static const char* const kHex = "0123456789ABCDEF";
      r += "\\x";
      r += kHex[c >> 4];
      r += kHex[c & 15];
    }
  }
  return r;
}

}  // namespace

// An absent (empty) value is accepted. Any other value must be exactly 15 characters that
// OnlyNumber leaves unchanged. Otherwise ERespostaInvalida is raised with the value escaped for
// display.
void ConferirNumeroResposta(const std::string& valor, const char* campo) {
  if (valor.empty()) return;
  if (valor.size() == 15 && OnlyNumber(valor) == valor) return;
  throw ERespostaInvalida(std::string("Resposta inválida do WebService: ") + campo + " \"" + ValorMostravel(valor) +
                          "\" não tem 15 dígitos.");
}

// Returns empty, which callers take as "write nothing", when the signed MDFe has no "<MDFe xmlns"
// start or no "</MDFe>" after it. It also returns empty when the protocol lacks <nProt> or its
// nProt is empty; 7 is the length of "<nProt>".
std::string MontarMDFeProcComProtocolo(const std::string& textoMDFe, const std::string& protocoloXML) {
  const std::string inicio = "<MDFe xmlns", fim = "</MDFe>";
  const auto a = textoMDFe.find(inicio);
  if (a == std::string::npos) return {};
  const auto b = textoMDFe.find(fim, a);
  if (b == std::string::npos) return {};
  const auto p = protocoloXML.find("<nProt>");
  if (p == std::string::npos || protocoloXML.compare(p + 7, 8, "</nProt>") == 0) return {};
  std::string r = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  r += "<mdfeProc versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">";
  // The copied range runs from the MDFe start through the end of its closing tag: b + 7 - a
  // characters.
  r.append(textoMDFe, a, b + fim.size() - a);
  r += protocoloXML;
  r += "</mdfeProc>";
  return r;
}

// ---------------------------------------------------------------- frame

TRelogio TRelogio::Sistema() {
  // These are the real clock and sleep; Agora and Aguardar fall back to the same behaviour when a
  // member is unset.
  return TRelogio{[] { return Now(); },
                  [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

std::string GetURL(int UFCodigo, int AmbienteCodigo, TLayOut layout, int FormaEmissaoCodigo,
                   const std::string& hostProducao, const std::string& hostHomologacao) {
  static const char* const kNaoDisponivel = "URL não disponível para o Estado solicitado.";
  // Only normal, contingency, DPEC and FS-DA issue types have endpoints.
  if (FormaEmissaoCodigo != 1 && FormaEmissaoCodigo != 2 && FormaEmissaoCodigo != 4 && FormaEmissaoCodigo != 5)
    throw EVKException(kNaoDisponivel);
  // The 27 states (not 90/91) route to one of six tables: 26 and 35 share one; 31, 43, 50 and 51
  // have one each; the others share the last. Every table holds the same national hosts and paths,
  // so the routing only decides whether the state has a table at all.
  const std::string uf = CodigoParaUF(UFCodigo);
  // The state code must map to a state and back to the same code, so an unknown code or 90/91 is
  // refused.
  if (uf.empty() || UFparaCodigo(uf) != UFCodigo) throw EVKException(kNaoDisponivel);
  const char* caminho = nullptr;
  switch (layout) {
    case LayMDFeRecepcao: caminho = "/ws/MDFerecepcao/MDFeRecepcao.asmx"; break;
    case LayMDFeRetRecepcao: caminho = "/ws/MDFeRetRecepcao/MDFeRetRecepcao.asmx"; break;
    case LayMDFeConsulta: caminho = "/ws/MDFeConsulta/MDFeConsulta.asmx"; break;
    case LayMDFeStatusServico: caminho = "/ws/MDFeStatusServico/MDFeStatusServico.asmx"; break;
    case LayMDFeEvento: caminho = "/ws/MDFeRecepcaoEvento/MDFeRecepcaoEvento.asmx"; break;
  }
  // AmbienteCodigo 1 selects the production host; every other value selects the homologation host.
  // A host that is blank after trimming is refused.
  const std::string host = Aparar(AmbienteCodigo == 1 ? hostProducao : hostHomologacao);
  if (!caminho || host.empty()) throw EVKException(kNaoDisponivel);
  return "https://" + host + caminho;
}

// The namespace is built from the service name. The header carries cUF and a fixed versaoDados of
// 1.00. dadosMsg is inserted as is, so it must already be XML without its own declaration.
std::string MontarEnvelope(const std::string& servico, int cUF, const std::string& dadosMsg) {
  const std::string ns = "http://www.portalfiscal.inf.br/mdfe/wsdl/" + servico;
  std::string e;
  e.reserve(dadosMsg.size() + 600);
  e += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  e += "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">";
  e += "<soap12:Header><mdfeCabecMsg xmlns=\"" + ns + "\"><cUF>" + std::to_string(cUF) +
       "</cUF><versaoDados>1.00</versaoDados></mdfeCabecMsg></soap12:Header>";
  e += "<soap12:Body><mdfeDadosMsg xmlns=\"" + ns + "\">";
  e += dadosMsg;
  e += "</mdfeDadosMsg></soap12:Body></soap12:Envelope>";
  e += CRLF;
  return e;
}

std::string DecodificarResposta(const std::string& corpo) { return TiraAcentos(ParseText(corpo, true, true)); }

// The processed document is built from three saved files: the signed MDF-e, the receipt answer and
// the situation answer.
std::string MontarMDFeProc(const std::string& arquivoMDFe, const std::string& arquivoRecibo,
                           const std::string& arquivoSituacao) {
  TProcMDFe dados;
  dados.PathMDFe = arquivoMDFe;
  dados.PathRetConsReciMDFe = arquivoRecibo;
  dados.PathRetConsSitMDFe = arquivoSituacao;
  TProcMDFeGerador proc(dados);
  proc.GerarXML();
  return proc.Gerador.ArquivoFormatoXML;
}

TWebServicesBase::TWebServicesBase(TEmissorMDFe& emissor)
    : FEmissorMDFe(emissor), FConfiguracoes(emissor.Configuracoes()) {}

// Always returns false; subclasses call it first only to build the payload and then the URL, so a
// URL error raises after the payload exists.
bool TWebServicesBase::Executar() {
  DefinirDadosMsg();
  DefinirURL();
  return false;
}

void TWebServicesBase::DefinirURL() {
  const auto& ws = FConfiguracoes.WebServices();
  FURL = GetURL(ws.UFCodigo(), ws.AmbienteCodigo(), FLayout, FConfiguracoes.Geral().FormaEmissaoCodigo(),
                ws.HostProducao, ws.HostHomologacao);
}

void TWebServicesBase::Postar() {
  const auto& ws = FConfiguracoes.WebServices();
  TRequisicaoHTTP req;
  // The URL is trimmed only when FAparaURL is set.
  req.url = FAparaURL ? Aparar(FURL) : FURL;
  req.soapAction = FSoapAction;
  req.corpo = MontarEnvelope(FServico, ws.UFCodigo(), FDadosMsg);
  // The proxy is used only when a host is configured, written as host:port.
  if (!ws.ProxyHost.empty()) req.proxyHost = ws.ProxyHost + ":" + ws.ProxyPort;
  req.proxyUser = Aparar(ws.ProxyUser);
  req.proxyPass = Aparar(ws.ProxyPass);
  req.caBundle = ws.CABundle;
  req.timeoutConexao = ws.TimeoutConexao;
  req.timeout = ws.Timeout;
  // A nonpositive configured limit falls back to the default maximum response size.
  req.tamanhoMaximo = ws.TamanhoMaximoResposta > 0 ? ws.TamanhoMaximoResposta
                                                    : TWebServicesConf::kTamanhoMaximoRespostaPadrao;

  // The signing certificate is the TLS client certificate.
  const TCertificado& cert = FConfiguracoes.Certificados().GetCertificado();
  req.certificado = cert.ClienteTLS();

  // The emitter's configured transport is used when set; otherwise a libcurl transport is made for
  // this call.
  auto transporte = FEmissorMDFe.WebServices().Transporte;
  if (!transporte) transporte = std::make_shared<TTransporteCurl>();
  // The exchange and the decoding share one time budget: Timeout.
  const auto inicio = std::chrono::steady_clock::now();
  // The send and receive instants go to MedirRelogioAutorizador together with the decoded answer.
  const TInstante enviado = AgoraUTC();
  std::string corpo;
  try {
    corpo = transporte->Post(req);
  } catch (const EOnBeforePost& e) {
    GerarLog(std::string("ERRO: ") + e.what());
    // EOnBeforePost is logged before it is rethrown. ERespostaGrande is rethrown as is, without
    // the certificate check below.
    throw;
  } catch (const ERespostaGrande&) {
    throw;
  } catch (const EHTTPException& e) {
    // An expired client certificate only shows as a refused handshake: name it and its date.
    if (!cert.DataVenc().IsZero() && cert.DataVenc() < Now())
      throw EHTTPException(std::string(e.what()) + "\r\nO certificado digital " + cert.NumeroSerie() +
                           " venceu em " + DataHoraBR(cert.DataVenc()) +
                           ": o servidor recusa a conexão segura (TLS) com ele.");
    // The certificate is blamed only when it has a due date and that date is past; any other HTTP
    // error passes through unchanged.
    throw;
  }
  // Any transport (not only libcurl, which stops reading at the limit) is held to the same limit.
  if (static_cast<long long>(corpo.size()) > req.tamanhoMaximo)
    throw ERespostaGrande(MsgRespostaGrande(req.tamanhoMaximo, req.url));
  const TInstante recebido = AgoraUTC();
  FRetornoWS = DecodificarResposta(corpo);
  MedirRelogioAutorizador(FRetornoWS, enviado, recebido);
  // FRetWS keeps only the content of the service's result element, e.g.
  // mdfeStatusServicoMDFResult.
  FRetWS = SeparaDados(FRetornoWS, FElementoResultado);
  // A nonpositive Timeout means 60 seconds. The budget covers the post and the decoding. For
  // example, a 30-second Timeout with a 25-second exchange and 6 seconds of decoding raises, and
  // clears both answers so no late result is used.
  const long segundos = req.timeout > 0 ? req.timeout : 60L;
  if (std::chrono::steady_clock::now() - inicio > std::chrono::seconds(segundos)) {
    FRetornoWS.clear();
    FRetWS.clear();
    throw EHTTPException("Tempo de espera esgotado (" + req.url + "): a resposta não foi lida em " +
                         std::to_string(segundos) + " segundos.");
  }
}

void TWebServicesBase::SalvarSeConfigurado(const std::string& nome, const std::string& texto) const {
  if (FConfiguracoes.Geral().Salvar) FConfiguracoes.Geral().Save(nome, texto);
}

void TWebServicesBase::GerarLog(const std::string& texto) const { FEmissorMDFe.GerarLog(texto); }

void TWebServicesBase::Mostrar(const std::string& resumo) const {
  // The dialog appears only when Visualizar is set; the summary is logged either way.
  if (FConfiguracoes.WebServices().Visualizar)
    MessageDlgBr(resumo, TMsgDlgType::mtInformation, mbOK);
  GerarLog(resumo);
}

TDateTime TWebServicesBase::Agora() const {
  const auto& r = FEmissorMDFe.WebServices().Relogio;
  // The emitter's clock is used when set, otherwise the system time.
  return r.Agora ? r.Agora() : Now();
}

void TWebServicesBase::Aguardar(unsigned ms) const {
  const auto& r = FEmissorMDFe.WebServices().Relogio;
  if (r.Aguardar) r.Aguardar(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string TWebServicesBase::MsgRespostaInvalida() const {
  return "Resposta inválida do WebService: " + FElementoResultado + " não encontrado na resposta.";
}

namespace {
// Sets the component's state and returns it to idle when the scope ends, also on failure.
class TEstado {
 public:
  // The status is set on construction, and the destructor returns it to stMDFeIdle on every exit,
  // including exceptions.
  TEstado(TEmissorMDFe& e, TStatusEmissorMDFe s) : FE(e) { FE.SetStatus(s); }
  ~TEstado() { FE.SetStatus(stMDFeIdle); }
  TEstado(const TEstado&) = delete;
  TEstado& operator=(const TEstado&) = delete;

 private:
  TEmissorMDFe& FE;
};

std::string ResumoConsultaRecibo(const TRetConsReciMDFe& r) {
  return "Ambiente : " + TpAmbToStr(r.tpAmb) + CRLF + "Versão Aplicativo : " + r.verAplic + CRLF +
         "Recibo : " + r.nRec + CRLF + "Status Código : " + std::to_string(r.cStat) + CRLF +
         "Status Descrição : " + r.xMotivo + CRLF + "UF : " + CodigoParaUF(r.cUF) + CRLF;
}
}  // namespace

// The request and answer are saved under the receipt name. The 15-digit checks on nRec and on each
// nProt raise before retorno is assigned, so retorno keeps what it held. The status goes idle
// before the summary is shown. The LerXml result is returned so the caller can choose its message.
bool TWebServicesBase::ConsultarRecibo(const std::string& recibo, std::unique_ptr<TRetConsReciMDFe>& retorno) {
  SalvarSeConfigurado(recibo + "-ped-rec.xml", FDadosMsg);
  Postar();
  SalvarSeConfigurado(recibo + "-pro-rec.xml", FRetWS);
  auto ret = std::make_unique<TRetConsReciMDFe>();
  ret->XML = FRetWS;
  const bool lido = ret->LerXml();
  ConferirNumeroResposta(ret->nRec, "número do recibo (nRec)");
  for (const auto& p : ret->ProtMDFe) ConferirNumeroResposta(p.nProt, "número do protocolo (nProt)");
  retorno = std::move(ret);
  FEmissorMDFe.SetStatus(stMDFeIdle);
  Mostrar(ResumoConsultaRecibo(*retorno));
  return lido;
}

// ---------------------------------------------------------------- status

TMDFeStatusServico::TMDFeStatusServico(TEmissorMDFe& emissor) : TWebServicesBase(emissor) {
  FServico = "MDFeStatusServico";
  FSoapAction = "http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeStatusServico/mdfeStatusServicoMDF";
  FElementoResultado = "mdfeStatusServicoMDFResult";
  FLayout = LayMDFeStatusServico;
}

void TMDFeStatusServico::DefinirDadosMsg() {
  TConsStatServ cons;
  cons.tpAmb = FConfiguracoes.WebServices().Ambiente();
  cons.cUF = FConfiguracoes.WebServices().UFCodigo();
  cons.GerarXML();
  FDadosMsg = cons.Gerador.ArquivoFormatoXML;
}

// The base step runs outside the try, so a URL error reaches the caller without the wrapping
// message below.
bool TMDFeStatusServico::Executar() {
  TWebServicesBase::Executar();
  TEstado estado(FEmissorMDFe, stMDFeStatusServico);
  try {
    // Request and answer files are named by Agora's timestamp, so two calls in the same second
    // overwrite each other.
    SalvarSeConfigurado(FormatDateTime("yyyymmddhhnnss", Agora()) + "-ped-sta.xml", FDadosMsg);
    Postar();
    SalvarSeConfigurado(FormatDateTime("yyyymmddhhnnss", Agora()) + "-sta.xml", FRetWS);
    TRetConsStatServ ret;
    ret.XML = FRetWS;
    const bool lido = ret.LerXml();
    FEmissorMDFe.SetStatus(stMDFeIdle);
    Mostrar("Ambiente : " + TpAmbToStr(ret.tpAmb) + CRLF + "Versão Aplicativo : " + ret.verAplic + CRLF +
            "Status Código : " + std::to_string(ret.cStat) + CRLF + "Status Descrição : " + ret.xMotivo + CRLF +
            "UF : " + CodigoParaUF(ret.cUF) + CRLF + "Recebimento : " + DataResumo(ret.dhRecbto) + CRLF +
            "Tempo Médio : " + std::to_string(ret.tMed) + CRLF + "Retorno : " + DataResumo(ret.dhRetorno) + CRLF +
            "Observação : " + ret.xObs);
    tpAmb = ret.tpAmb;
    verAplic = ret.verAplic;
    cStat = ret.cStat;
    xMotivo = ret.xMotivo;
    cUF = ret.cUF;
    dhRecbto = ret.dhRecbto;
    TMed = ret.tMed;
    dhRetorno = ret.dhRetorno;
    xObs = ret.xObs;
    if (FConfiguracoes.WebServices().AjustaAguardaConsultaRet)
      FConfiguracoes.WebServices().AguardarConsultaRet = static_cast<unsigned>(TMed) * 1000u;
    FMsg = lido ? xMotivo + CRLF + xObs : MsgRespostaInvalida();
    // Success is exactly cStat 107.
    return cStat == 107;
  } catch (const std::exception& e) {
    const std::string msg = std::string("WebService Consulta Status serviço:") + CRLF +
                            "- Inativo ou Inoperante tente novamente." + CRLF + "- " + e.what();
    GerarLog(msg);
    // Every failure is wrapped and logged; EHTTPException keeps its type, and every other
    // exception, including ERespostaGrande, becomes EVKException.
    if (dynamic_cast<const EHTTPException*>(&e)) throw EHTTPException(msg);
    throw EVKException(msg);
  }
}

// ---------------------------------------------------------------- reception

TMDFeRecepcao::TMDFeRecepcao(TEmissorMDFe& emissor) : TWebServicesBase(emissor) {
  FServico = "MDFeRecepcao";
  FSoapAction = "http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeRecepcao/mdfeRecepcaoLote";
  FElementoResultado = "mdfeRecepcaoLoteResult";
  FLayout = LayMDFeRecepcao;
}

// The answer fields, the message, and the payload and responses of the last call are cleared; the
// environment returns to production.
void TMDFeRecepcao::Limpar() {
  Recibo.clear();
  TpAmb = taProducao;
  verAplic.clear();
  cStat = 0;
  cUF = 0;
  xMotivo.clear();
  dhRecbto = TDateTime();
  TMed = 0;
  FMsg.clear();
  FDadosMsg.clear();
  FRetornoWS.clear();
  FRetWS.clear();
}

void TMDFeRecepcao::DefinirDadosMsg() {
  // Only the digits of Lote are used, and an empty result becomes "0".
  std::string lote = OnlyNumber(Lote);
  if (lote.empty()) lote = "0";
  std::string s = "<enviMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><idLote>" + lote + "</idLote>";
  auto& manifestos = FEmissorMDFe.Manifestos();
  for (std::size_t i = 0; i < manifestos.Count(); ++i) {
    std::string xml = manifestos[i].XML();
    // Both spellings of the declaration are removed so each manifest embeds as a plain element in
    // the single lot document.
    Remover(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    Remover(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
    s += xml;
  }
  s += "</enviMDFe>";
  FDadosMsg = std::move(s);
}

bool TMDFeRecepcao::Executar() {
  TWebServicesBase::Executar();
  // The limit is 512000 bytes (500 × 1024), checked before any status change or post. For example,
  // 600000 bytes is reported as 585 Kbytes.
  if (FDadosMsg.size() > 512000) {
    const std::string msg = "ERRO: Tamanho do XML de Dados superior a 500 Kbytes. Tamanho atual: " +
                            std::to_string(FDadosMsg.size() / 1024) + " Kbytes";
    GerarLog(msg);
    throw EVKException(msg);
  }
  TEstado estado(FEmissorMDFe, stMDFeRecepcao);
  try {
    SalvarSeConfigurado(Lote + "-env-lot.xml", FDadosMsg);
    Postar();
    SalvarSeConfigurado(Lote + "-rec.xml", FRetWS);
    TretEnvMDFe ret;
    ret.XML = FRetWS;
    const bool lido = ret.LerXml();
    ConferirNumeroResposta(ret.infRec.nRec, "número do recibo (nRec)");
    FEmissorMDFe.SetStatus(stMDFeIdle);
    Mostrar("Ambiente : " + TpAmbToStr(ret.tpAmb) + CRLF + "Versão Aplicativo : " + ret.verAplic + CRLF +
            "Status Código : " + std::to_string(ret.cStat) + CRLF + "Status Descrição : " + ret.xMotivo + CRLF +
            "UF : " + CodigoParaUF(ret.cUF) + CRLF + "Recebimento : " + DataResumo(ret.infRec.dhRecbto) + CRLF +
            "Tempo Médio : " + std::to_string(ret.infRec.tMed) + CRLF + "Número Recibo: " + ret.infRec.nRec);
    TpAmb = ret.tpAmb;
    verAplic = ret.verAplic;
    cStat = ret.cStat;
    cUF = ret.cUF;
    xMotivo = ret.xMotivo;
    Recibo = ret.infRec.nRec;
    dhRecbto = ret.infRec.dhRecbto;
    TMed = ret.infRec.tMed;
    FMsg = lido ? xMotivo : MsgRespostaInvalida();
    // Success is exactly cStat 103.
    return cStat == 103;
  } catch (const std::exception& e) {
    const std::string msg = std::string("WebService Retorno de Recepção:") + CRLF +
                            "- Inativo ou Inoperante tente novamente." + CRLF + "- " + e.what();
    // Unlike the status service, failures here are wrapped without being logged.
    if (dynamic_cast<const EHTTPException*>(&e)) throw EHTTPException(msg);
    throw EVKException(msg);
  }
}

// ---------------------------------------------------------------- lot result

TMDFeRetRecepcao::TMDFeRetRecepcao(TEmissorMDFe& emissor) : TWebServicesBase(emissor) {
  FServico = "MDFeRetRecepcao";
  FSoapAction = "http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeRetRecepcao/mdfeRetRecepcao";
  FElementoResultado = "mdfeRetRecepcaoResult";
  FLayout = LayMDFeRetRecepcao;
}

// The query counter and the key-without-protocol flag are reset too, along with the last answer.
void TMDFeRetRecepcao::Limpar() {
  Recibo.clear();
  TpAmb = taProducao;
  verAplic.clear();
  cStat = 0;
  cUF = 0;
  xMotivo.clear();
  Protocolo.clear();
  ChaveMDFe.clear();
  FMDFeRetorno.reset();
  FConsultas = 0;
  FSemProtocoloDaChave = false;
  FMsg.clear();
  FDadosMsg.clear();
  FRetornoWS.clear();
  FRetWS.clear();
}

void TMDFeRetRecepcao::DefinirDadosMsg() {
  TConsReciMDFe cons;
  cons.tpAmb = FConfiguracoes.WebServices().Ambiente();
  cons.nRec = Recibo;
  cons.GerarXML();
  FDadosMsg = cons.Gerador.ArquivoFormatoXML;
}

// One query of the receipt. Each call counts toward FConsultas and replaces the previous answer.
// The receipt is reduced to its digits for the saved file names.
int TMDFeRetRecepcao::UmaConsulta() {
  TEstado estado(FEmissorMDFe, stMDFeRetRecepcao);
  FMDFeRetorno.reset();
  ++FConsultas;
  const std::string recibo = NomeSeguro(Recibo);
  bool lido = false;
  try {
    lido = ConsultarRecibo(recibo, FMDFeRetorno);
  } catch (const ERespostaInvalida&) {
    // An answer that cannot be trusted is no answer: an earlier 105 must not make it a refusal.
    cStat = 0;
    // A rejected or oversized answer leaves no status, so a 105 from an earlier query cannot be
    // mistaken for this one's result.
    xMotivo.clear();
    throw;
  } catch (const ERespostaGrande&) {
    cStat = 0;
    xMotivo.clear();
    throw;
  }
  TpAmb = FMDFeRetorno->tpAmb;
  verAplic = FMDFeRetorno->verAplic;
  cStat = FMDFeRetorno->cStat;
  cUF = FMDFeRetorno->cUF;
  xMotivo = FMDFeRetorno->xMotivo;
  FMsg = lido ? xMotivo : MsgRespostaInvalida();
  // On 104 the lot's reason is replaced by the reason in the protocol for one of our keys, when
  // there is one.
  if (cStat == 104) {
    if (const TProtMDFeCollectionItem* p = ProtocoloDaChave()) {
      xMotivo = p->xMotivo;
      FMsg = xMotivo;
    }
  }
  return FMDFeRetorno->cStat;
}

// Manifests are tried in collection order, and the first key with a protocol in the last answer
// wins; with no answer yet the result is null.
const TProtMDFeCollectionItem* TMDFeRetRecepcao::ProtocoloDaChave() const {
  if (!FMDFeRetorno) return nullptr;
  const auto& manifestos = FEmissorMDFe.Manifestos();
  for (std::size_t i = 0; i < manifestos.Count(); ++i)
    if (const TProtMDFeCollectionItem* p = FMDFeRetorno->ProtocoloDaChave(manifestos[i].Chave())) return p;
  return nullptr;
}

// After the initial wait, the receipt is queried again while the answer is 105. The wait between
// queries is IntervaloTentativas, or 1000, 2000, 3000 ms and so on when that is 0. With Tentativas
// 3 and no interval, four queries run, with waits of 1000, 2000, 3000 and 4000 ms; the loop breaks
// only after the fourth wait. With Tentativas 0, one query runs, followed by one 1000 ms wait.
// Exceptions from a query leave the loop unchanged.
bool TMDFeRetRecepcao::Executar() {
  FConsultas = 0;
  FSemProtocoloDaChave = false;
  TWebServicesBase::Executar();
  TEstado estado(FEmissorMDFe, stMDFeRetRecepcao);
  const auto& ws = FConfiguracoes.WebServices();
  Aguardar(ws.AguardarConsultaRet);
  long contador = 1000;
  for (;;) {
    if (UmaConsulta() != 105) break;
    const unsigned intervalo = ws.IntervaloTentativas();
    Aguardar(intervalo > 0 ? intervalo : static_cast<unsigned>(contador));
    if (static_cast<long>(ws.Tentativas()) * 1000 < contador) break;
    contador += 1000;
  }
  FEmissorMDFe.SetStatus(stMDFeIdle);
  // Only a final 104 goes on to confirmation; any other ending returns false with the last query's
  // message in FMsg.
  if (FMDFeRetorno && FMDFeRetorno->cStat == 104) {
    const TProtMDFeCollectionItem* p = ProtocoloDaChave();
    if (!p) {
      // A protocol for another key confirms nothing of ours: the lot's 104 stays as the status.
      FSemProtocoloDaChave = true;
      std::string chaves, recebidas;
      const auto& manifestos = FEmissorMDFe.Manifestos();
      for (std::size_t i = 0; i < manifestos.Count(); ++i) chaves += (i ? ", " : "") + manifestos[i].Chave();
      for (const auto& q : FMDFeRetorno->ProtMDFe)
        if (!q.chMDFe.empty()) recebidas += (recebidas.empty() ? "" : ", ") + ValorMostravel(q.chMDFe);
      FMsg = "O retorno do lote não traz protocolo para a chave " + chaves + " do MDF-e: nada foi confirmado." +
             (recebidas.empty() ? std::string() : " Protocolo(s) recebido(s) para: " + recebidas + ".");
      GerarLog(FMsg);
      return false;
    }
    // Confirma runs before the key, protocol and status are taken from the protocol that
    // ProtocoloDaChave picked.
    const bool confirmado = Confirma();
    ChaveMDFe = p->chMDFe;
    Protocolo = p->nProt;
    cStat = p->cStat;
    return confirmado;
  }
  return false;
}

// Each manifest with a protocol in the answer is marked confirmed only for cStat 100, and the
// protocol is copied into its procMDFe. A manifest without one keeps its previous Confirmada in
// the final tally. Returns true when any manifest is confirmed. Otherwise FMsg lists each
// unconfirmed one as number->reason.
bool TMDFeRetRecepcao::Confirma() {
  auto& manifestos = FEmissorMDFe.Manifestos();
  auto& geral = FConfiguracoes.Geral();
  auto& arquivos = FConfiguracoes.Arquivos();
  for (std::size_t i = 0; i < manifestos.Count(); ++i) {
    Manifesto& m = manifestos[i];
    const std::string chave = m.Chave();
    const TProtMDFeCollectionItem* achado = FMDFeRetorno->ProtocoloDaChave(chave);
    if (!achado) continue;
    const TProtMDFeCollectionItem& p = *achado;
    m.Confirmada = p.cStat == 100;
    m.Msg = p.xMotivo;
    TProcMDFe& proc = m.MDFe.procMDFe;
    proc.tpAmb = p.tpAmb;
    proc.verAplic = p.verAplic;
    proc.chMDFe = p.chMDFe;
    proc.dhRecbto = p.dhRecbto;
    proc.nProt = p.nProt;
    proc.digVal = p.digVal;
    proc.cStat = p.cStat;
    proc.xMotivo = p.xMotivo;
    // The processed document is made from the saved signed one, when the answers are saved too.
    // These copies are a convenience: the answer is already in hand, and a copy that cannot be
    // written (a full disk) must not turn a granted authorization into a plain error that hides its
    // protocol. The failure is kept in the manifest's alerts; whoever records the authorization
    // writes the document itself and reports its own failure.
    try {
      if (geral.Salvar) {
        // The saved signed file is found by the digits of the protocol's key.
        const std::string arqMDFe = geral.PathSalvar() + NomeSeguro(p.chMDFe) + "-mdfe.xml";
        if (Existe(arqMDFe)) {
          const std::string texto = MontarMDFeProcComProtocolo(LerArquivo(arqMDFe), p.XML);
          // The processed document goes to the manifest's NomeArq when set, otherwise over the
          // signed file it was read from.
          if (!texto.empty()) geral.Save(m.NomeArq.empty() ? arqMDFe : m.NomeArq, texto);
        }
      }
      if (arquivos.Salvar) {
        // The folder date is the emission date when EmissaoPathMDFe is set, otherwise the current
        // time.
        const TDateTime data = arquivos.EmissaoPathMDFe ? m.MDFe.Ide.dhEmi : Now();
        m.SaveToFile(arquivos.GetPathMDFe(data) + chave + "-mdfe.xml");
      }
    } catch (const std::exception& e) {
      if (!m.Alertas.empty()) m.Alertas += CRLF;
      m.Alertas += e.what();
    }
  }
  bool algum = false;
  std::string naoConfirmados;
  for (std::size_t i = 0; i < manifestos.Count(); ++i) {
    const Manifesto& m = manifestos[i];
    if (m.Confirmada) algum = true;
    else naoConfirmados += std::to_string(m.MDFe.Ide.nMDF) + "->" + m.Msg + CRLF;
  }
  if (!naoConfirmados.empty()) FMsg = "Manifesto(s) não confirmado(s):" + CRLF + naoConfirmados;
  return algum;
}

// ---------------------------------------------------------------- receipt query

TMDFeRecibo::TMDFeRecibo(TEmissorMDFe& emissor) : TWebServicesBase(emissor) {
  // Same service, action and result element as TMDFeRetRecepcao, but Executar makes a single query
  // without retries.
  FServico = "MDFeRetRecepcao";
  FSoapAction = "http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeRetRecepcao/mdfeRetRecepcao";
  FElementoResultado = "mdfeRetRecepcaoResult";
  FLayout = LayMDFeRetRecepcao;
}

void TMDFeRecibo::DefinirDadosMsg() {
  TConsReciMDFe cons;
  cons.tpAmb = FConfiguracoes.WebServices().Ambiente();
  cons.nRec = Recibo;
  cons.GerarXML();
  FDadosMsg = cons.Gerador.ArquivoFormatoXML;
  TCabecalho cab;
  cab.Versao = "1.00";
  cab.VersaoDados = "1.00";
  cab.GerarXML();
  FCabMsg = cab.Gerador.ArquivoFormatoXML;
}

// The answer is cleared first. Any exception from ConsultarRecibo passes through the unwrapped
// state guard. Success is exactly cStat 104.
bool TMDFeRecibo::Executar() {
  FMDFeRetorno.reset();
  TWebServicesBase::Executar();
  TEstado estado(FEmissorMDFe, stMDFeRetRecepcao);
  const std::string recibo = NomeSeguro(Recibo);
  const bool lido = ConsultarRecibo(recibo, FMDFeRetorno);
  TpAmb = FMDFeRetorno->tpAmb;
  verAplic = FMDFeRetorno->verAplic;
  cStat = FMDFeRetorno->cStat;
  xMotivo = FMDFeRetorno->xMotivo;
  cUF = FMDFeRetorno->cUF;
  FMsg = lido ? xMotivo : MsgRespostaInvalida();
  return cStat == 104;
}

// ---------------------------------------------------------------- container

TWebServices::TWebServices(TEmissorMDFe& emissor)
    : Relogio(TRelogio::Sistema()),
      FEmissorMDFe(emissor),
      FStatusServico(std::make_unique<TMDFeStatusServico>(emissor)),
      FEnviar(std::make_unique<TMDFeRecepcao>(emissor)),
      FRetorno(std::make_unique<TMDFeRetRecepcao>(emissor)),
      FRecibo(std::make_unique<TMDFeRecibo>(emissor)),
      FConsulta(std::make_unique<TMDFeConsulta>(emissor)),
      FEnvEvento(std::make_unique<TMDFeEnvEvento>(emissor)) {}

TWebServices::~TWebServices() = default;

// The numeric lot is sent as its decimal text.
bool TWebServices::Envia(int ALote) { return Envia(std::to_string(ALote)); }

// Both services are cleared, the lot is sent, and its receipt is polled. A failure in either step
// is logged and raised as EVKException carrying that step's message. true means at least one
// manifest was confirmed.
bool TWebServices::Envia(const std::string& ALote) {
  FEnviar->Limpar();
  FRetorno->Limpar();
  FEnviar->Lote = ALote;
  if (!FEnviar->Executar()) {
    FEmissorMDFe.GerarLog(FEnviar->Msg());
    throw EVKException(FEnviar->Msg());
  }
  FRetorno->Recibo = FEnviar->Recibo;
  if (!FRetorno->Executar()) {
    FEmissorMDFe.GerarLog(FRetorno->Msg());
    throw EVKException(FRetorno->Msg());
  }
  return true;
}

}  // namespace vk
