// The web-service commands of `mdfe`: status, enviar, recibo, situacao, encerrar, cancelar,
// nao-encerrados. Each runs one operation of the MDF-e component with the settings of an INI file in
// the program's format (--config) and prints the operation's summary text; exit 0 only when it
// succeeded. The layout spoken is the INI's [MDFE] Versao, or --versao, 1.00 when neither says:
// status, enviar, situacao, encerrar and cancelar speak both; recibo only 1.00 (3.00 has no lot and
// no receipt); nao-encerrados only 3.00 (1.00 has no such query).
#include <filesystem>
#include "core/fuso_horario.h"
#include <iostream>
#include <string>
#include <vector>

#include "core/arquivo.h"
#include "core/datetime.h"
#include "core/texto.h"
#include "mdfe/leiaute300.h"
#include "mdfe/utils.h"
#include "services/certificados.h"
#include "services/emissor_mdfe.h"
#include "services/evento_mdfe.h"
#include "services/ini.h"
#include "services/manifestos.h"
#include "services/protocolo.h"
#include "services/webservices.h"
#include "services/webservices300.h"
#include "tools/mdfe/comando.h"

namespace vk::ferramenta {
namespace {

namespace fs = std::filesystem;

constexpr int kUsoErrado = 64;
const std::vector<std::string> kOpcoesComValor = {"config", "serie", "loja",   "uf",       "ambiente", "host",
                                                  "ca",     "timeout", "salvar", "schemas", "sequencia", "municipio",
                                                  "versao"};
const char* const kOpcoes =
    " [--config ARQUIVO.ini] [--serie SERIAL] [--loja PASTA] [--uf UF] [--ambiente 1|2] [--host HOST[:PORTA]]"
    " [--ca ARQUIVO] [--timeout S] [--salvar PASTA] [--schemas PASTA] [--versao 1.00|3.00]";

// The component set from the INI ([Certificado] NumSerie, Loja; [WebServices] UF, Ambiente,
// HostProducao, HostHomologacao, CABundle, TimeoutConexao, Timeout, TamanhoMaximoResposta; [MDFE]
// Versao) and the explicit options.
void Configurar(TEmissorMDFe& emissor, const TArgs& a) {
  std::string serie, loja, uf = "SP", ambiente = "2", hostProd, hostHomol, ca, conexao, total, tamanho, versao;
  if (a.Tem("config")) {
    // A mistyped name would otherwise run with the defaults, the real authorizer's host among them.
    if (!fs::is_regular_file(a.Valor("config")))
      throw EVKException("Arquivo de configuração não encontrado: " + a.Valor("config"));
    const TIniFile ini(a.Valor("config"));
    serie = ini.ReadString("Certificado", "NumSerie", "");
    loja = ini.ReadString("Certificado", "Loja", "");
    uf = ini.ReadString("WebServices", "UF", uf);
    ambiente = ini.ReadString("WebServices", "Ambiente", ambiente);
    hostProd = ini.ReadString("WebServices", "HostProducao", "");
    hostHomol = ini.ReadString("WebServices", "HostHomologacao", "");
    ca = ini.ReadString("WebServices", "CABundle", "");
    conexao = ini.ReadString("WebServices", "TimeoutConexao", "");
    total = ini.ReadString("WebServices", "Timeout", "");
    tamanho = ini.ReadString("WebServices", "TamanhoMaximoResposta", "");
    versao = ini.ReadString("MDFE", "Versao", "");
  }
  auto& conf = emissor.Configuracoes();
  auto& ws = conf.WebServices();
  // The program's own settings of the component (layout variant and schema messages).
  conf.Geral().VersaoDF = ve100a;
  conf.Geral().ExibirErroSchema = true;
  // An unknown layout stops here, before anything is sent in a layout nobody asked for.
  if (a.Tem("versao") && a.Valor("versao").empty())
    throw EVKException("Informe a versão do leiaute: --versao 1.00 ou --versao 3.00.");
  conf.Geral().Versao(a.Valor("versao", versao));
  conf.Certificados().NumeroSerie(a.Valor("serie", serie));
  conf.Certificados().Loja = a.Valor("loja", loja);
  ws.UF(a.Valor("uf", uf));
  ambiente = a.Valor("ambiente", ambiente);
  if (ambiente != "1" && ambiente != "2") throw EVKException("Ambiente inválido: \"" + ambiente + "\" (1 ou 2)");
  ws.Ambiente(ambiente == "1" ? taProducao : taHomologacao);
  if (!hostProd.empty()) ws.HostProducao = hostProd;
  if (!hostHomol.empty()) ws.HostHomologacao = hostHomol;
  if (a.Tem("host")) (ambiente == "1" ? ws.HostProducao : ws.HostHomologacao) = a.Valor("host");
  ws.CABundle = a.Valor("ca", ca);
  try {
    if (!conexao.empty()) ws.TimeoutConexao = std::stol(conexao);
    if (!total.empty()) ws.Timeout = std::stol(total);
    if (a.Tem("timeout")) ws.Timeout = std::stol(a.Valor("timeout"));
  } catch (const std::exception&) {
    throw EVKException("Tempo de espera inválido: informe um número de segundos.");
  }
  if (!tamanho.empty()) {
    std::size_t usados = 0;
    long long bytes = 0;
    try {
      bytes = std::stoll(tamanho, &usados);
    } catch (const std::exception&) {
      usados = 0;
    }
    if (usados != tamanho.size() || bytes <= 0)
      throw EVKException("TamanhoMaximoResposta inválido: \"" + tamanho + "\" (informe um número de bytes).");
    ws.TamanhoMaximoResposta = bytes;
  }
  if (a.Tem("salvar")) {
    conf.Geral().Salvar = true;
    conf.Geral().PathSalvar(a.Valor("salvar"));
  }
  if (a.Tem("schemas")) conf.Geral().PathSchemas = a.Valor("schemas");
  emissor.OnGerarLog = [](const std::string& texto) {
    std::string t = texto;
    for (auto p = t.find("\r\n"); p != std::string::npos; p = t.find("\r\n", p)) t.erase(p, 1);
    std::cout << t << "\n";
  };
}

bool Uso(const TArgs& a, std::size_t posicionais, const std::string& uso) {
  if (a.posicionais.size() == posicionais) return true;
  std::cerr << "Uso: mdfe " << uso << "\n";
  return false;
}

bool Leiaute300(const TEmissorMDFe& emissor) { return emissor.Configuracoes().Geral().VersaoLeiaute == vl300; }

// A message of the exchange kept in the --salvar folder, under the names the program gives them.
void Guardar(const TEmissorMDFe& emissor, const std::string& nome, const std::string& texto) {
  const auto& geral = emissor.Configuracoes().Geral();
  if (geral.Salvar && !texto.empty()) geral.Save(nome, texto);
}

// The one manifest of a file, in the layout the command speaks: a document of the other layout
// would go out in a frame that cannot carry it.
Manifesto& CarregarUm(TEmissorMDFe& emissor, const std::string& arquivo) {
  emissor.Manifestos().LoadFromFile(arquivo);
  if (emissor.Manifestos().Count() != 1)
    throw EVKException("O arquivo deve conter um MDF-e; encontrados: " + std::to_string(emissor.Manifestos().Count()));
  Manifesto& m = emissor.Manifestos()[0];
  const TVersaoLeiaute pedido = emissor.Configuracoes().Geral().VersaoLeiaute;
  if (m.MDFe.Versao != pedido)
    throw EVKException("O MDF-e de " + arquivo + " é do leiaute " + VersaoLeiauteToStr(m.MDFe.Versao) +
                       " e o comando fala o leiaute " + VersaoLeiauteToStr(pedido) + ": use --versao " +
                       VersaoLeiauteToStr(m.MDFe.Versao) + " (ou [MDFE] Versao no INI).");
  return m;
}

// The signed MDFe element of a document text (what the synchronous reception carries).
std::string ElementoMDFe(const std::string& texto) {
  const auto a = texto.find("<MDFe");
  const auto b = texto.find("</MDFe>");
  if (a == std::string::npos || b == std::string::npos || b < a) return {};
  return texto.substr(a, b + 7 - a);
}

std::string Resumo300(int cStat, const std::string& xMotivo) {
  return "Status Código : " + std::to_string(cStat) + "\nStatus Descrição : " + xMotivo + "\n";
}

// A rejection of the not-closed family names the open manifests that block this one and how a
// manifest is closed; nothing is closed or retried here.
void ExplicarSeNaoEncerrado(int cStat, const std::string& xMotivo) {
  if (!RejeicaoNaoEncerrado(cStat)) return;
  std::string texto = MsgNaoEncerrado(cStat, xMotivo, ManifestosCitados(xMotivo));
  for (auto p = texto.find("\r\n"); p != std::string::npos; p = texto.find("\r\n", p)) texto.erase(p, 1);
  std::cerr << texto << "\n";
}

// ---- status ----

const std::string kUsoStatus = std::string("status") + kOpcoes;
int Status(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, kOpcoesComValor);
  if (!Uso(a, 0, kUsoStatus)) return kUsoErrado;
  TEmissorMDFe emissor;
  Configurar(emissor, a);
  if (!Leiaute300(emissor)) return emissor.WebServices().StatusServico().Executar() ? 0 : 1;
  TWebServices300 ws = emissor.WebServices300();
  const std::string momento = FormatDateTime("yyyymmddhhnnss", Now());
  TRetStatus300 st;
  try {
    st = ws.Status();
  } catch (...) {
    Guardar(emissor, momento + "-ped-sta.xml", ws.UltimoPedido());
    Guardar(emissor, momento + "-sta.xml", ws.UltimaResposta());
    throw;
  }
  Guardar(emissor, momento + "-ped-sta.xml", ws.UltimoPedido());
  Guardar(emissor, momento + "-sta.xml", ws.UltimaResposta());
  std::cout << "Ambiente : " << TpAmbToStr(ws.Config().tpAmb == 1 ? taProducao : taHomologacao) << "\n"
            << Resumo300(st.cStat, st.xMotivo) << "UF : " << CodigoParaUF(st.cUF) << "\nRecebimento : " << st.dhRecbto
            << "\nTempo Médio : " << st.tMed << "\nObservação : " << st.xObs << "\n";
  return st.cStat == 107 ? 0 : 1;
}

// ---- enviar ----

// Layout 3.00: one signed MDFe by the synchronous reception, no lot. Only an authorization of the
// key that was sent, whose digVal is the signed document's digest, becomes the processed document.
int Enviar300(TEmissorMDFe& emissor, Manifesto& m, const std::string& arquivo) {
  emissor.Manifestos().Assinar();
  emissor.Manifestos().Valida();
  const std::string documento = ElementoMDFe(m.XML());
  const std::string chave = m.Chave();
  TWebServices300 ws = emissor.WebServices300();
  TRetRecepcaoSinc r;
  try {
    r = ws.RecepcaoSinc(documento);
  } catch (const EHTTPException& e) {
    Guardar(emissor, chave + "-env-sinc.xml", ws.UltimoPedido());
    Guardar(emissor, chave + "-ret-sinc.xml", ws.UltimaResposta());
    // The authorizer may hold the manifest: sending it again blindly could only bring a duplicate.
    throw EVKException(std::string(e.what()) + "\nA resposta do envio não chegou: o MDF-e " + chave +
                       " pode ter sido autorizado. Consulte a situação (mdfe situacao " + chave +
                       ") antes de enviá-lo de novo.");
  } catch (...) {
    Guardar(emissor, chave + "-env-sinc.xml", ws.UltimoPedido());
    Guardar(emissor, chave + "-ret-sinc.xml", ws.UltimaResposta());
    throw;
  }
  Guardar(emissor, chave + "-env-sinc.xml", ws.UltimoPedido());
  Guardar(emissor, chave + "-ret-sinc.xml", ws.UltimaResposta());
  std::cout << Resumo300(r.cStat, r.xMotivo);
  if (r.temProtocolo) {
    const TProtocolo300& p = r.protocolo;
    std::cout << "Chave: " << p.chMDFe << " Status: " << p.cStat << " Protocolo: " << p.nProt << " - " << p.xMotivo
              << "\n";
  }
  if (!r.Autorizado()) {
    if (r.chaveConfere && r.conferencia.veredito == TVeredito::OutroDocumento)
      std::cerr << "O protocolo recebido não é do documento enviado: " << r.conferencia.motivo << "; nada foi gravado.\n";
    else if (r.temProtocolo && r.protocolo.cStat == 100)
      std::cerr << "O protocolo recebido não é da chave enviada (" << chave << "); nada foi gravado.\n";
    else if (r.Duplicidade())
      std::cerr << "O autorizador já tem este número autorizado: consulte a situação (mdfe situacao "
                << (r.protocolo.cStat == 539 && !ManifestosCitados(r.protocolo.xMotivo).empty()
                        ? ManifestosCitados(r.protocolo.xMotivo)[0].chMDFe
                        : chave)
                << "); nada foi gravado.\n";
    else
      ExplicarSeNaoEncerrado(r.cStatDecisivo(), r.xMotivoDecisivo());
    return 1;
  }
  std::string proc, erro;
  if (!JuntarMDFeProc300(documento, r.protocolo.xml, proc, erro))
    throw EVKException("A autorização " + r.protocolo.nProt + " não pôde ser juntada ao MDF-e enviado: " + erro +
                       ". Nada foi gravado.");
  const fs::path destino = fs::absolute(arquivo).parent_path() / (chave + "-mdfe.xml");
  GravarDocumentoMDFe(destino.string(), proc);
  std::cout << "Protocolo: " << r.protocolo.nProt << "\nArquivo: " << destino.string() << "\n";
  return 0;
}

const std::string kUsoEnviar = std::string("enviar ARQUIVO") + kOpcoes;
int Enviar(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, kOpcoesComValor);
  if (!Uso(a, 1, kUsoEnviar)) return kUsoErrado;
  TEmissorMDFe emissor;
  Configurar(emissor, a);
  const std::string arquivo = a.posicionais[0];
  Manifesto& m = CarregarUm(emissor, arquivo);
  // The input file stays as it was: the signed text is not written over it.
  m.NomeArq.clear();
  if (Leiaute300(emissor)) return Enviar300(emissor, m, arquivo);
  const bool ok = emissor.Enviar(1, false);
  if (m.Confirmada) {
    const fs::path pasta = fs::absolute(arquivo).parent_path();
    m.SaveToFile((pasta / (m.Chave() + "-mdfe.xml")).string());
    std::cout << "Protocolo: " << m.MDFe.procMDFe.nProt << "\nArquivo: " << m.NomeArq << "\n";
  }
  return ok && m.Confirmada ? 0 : 1;
}

// ---- recibo ----

const std::string kUsoRecibo = std::string("recibo NUMERO") + kOpcoes;
int Recibo(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, kOpcoesComValor);
  if (!Uso(a, 1, kUsoRecibo)) return kUsoErrado;
  TEmissorMDFe emissor;
  Configurar(emissor, a);
  if (Leiaute300(emissor)) {
    std::cerr << "No leiaute 3.00 não há recibo: o envio é síncrono e já traz o resultado. Consulte pela chave: "
                 "mdfe situacao CHAVE --versao 3.00\n";
    return kUsoErrado;
  }
  auto& rec = emissor.WebServices().Recibo();
  rec.Recibo = a.posicionais[0];
  const bool ok = rec.Executar();
  if (ok && rec.MDFeRetorno()) {
    for (const auto& p : rec.MDFeRetorno()->ProtMDFe)
      std::cout << "Chave: " << p.chMDFe << " Status: " << p.cStat << " Protocolo: " << p.nProt << " - " << p.xMotivo
                << "\n";
  }
  return ok ? 0 : 1;
}

// ---- situacao ----

// Layout 3.00: the situation with the key's protocol and every event of it. A signed document of
// the key in the --salvar folder becomes the processed one, as at 1.00.
int Situacao300(TEmissorMDFe& emissor, const std::string& chaveDigitada) {
  const std::string chave = AllTrim(chaveDigitada);
  // The typed text names files only when it is a key (letters of a CNPJ included), never a path.
  const bool chaveValida = ValidarChave300(chave);
  const std::string nome = chaveValida ? chave : OnlyNumber(chave);
  TWebServices300 ws = emissor.WebServices300();
  TRetSituacao300 r;
  try {
    r = ws.Situacao(chave);
  } catch (...) {
    Guardar(emissor, nome + "-ped-sit.xml", ws.UltimoPedido());
    Guardar(emissor, nome + "-sit.xml", ws.UltimaResposta());
    throw;
  }
  Guardar(emissor, nome + "-ped-sit.xml", ws.UltimoPedido());
  Guardar(emissor, nome + "-sit.xml", ws.UltimaResposta());
  const TProtocolo300& p = r.protocolo;
  std::cout << Resumo300(r.cStat, r.xMotivo) << "Chave Acesso : " << chave << "\n";
  if (r.temProtocolo)
    std::cout << "Protocolo : " << p.nProt << "\nRecebimento : " << p.dhRecbto << "\nDigest Value : " << p.digVal
              << "\nStatus do protocolo : " << p.cStat << " - " << p.xMotivo << "\n";
  for (const TEventoSituacao& e : r.eventos) {
    std::cout << "Código do evento: " << e.tpEvento << " Sequência: " << e.nSeqEvento << " Status: " << e.cStat
              << " Protocolo: " << e.nProt << " Registro: " << e.dhRegEvento;
    if (!e.xJust.empty()) std::cout << " Justificativa: " << e.xJust;
    std::cout << "\n";
  }
  const bool emitido = r.cStat == 100 || r.cStat == 101 || r.cStat == 110 || r.cStat == 132;
  if (emitido && !r.temProtocolo) {
    std::cerr << "A consulta da situação não traz protocolo para a chave " << chave << ": nada foi confirmado.\n";
    return 1;
  }
  const auto& geral = emissor.Configuracoes().Geral();
  if (emitido && chaveValida && geral.Salvar && p.cStat == 100) {
    const std::string salvo = geral.PathSalvar() + chave + "-mdfe.xml";
    if (fs::is_regular_file(salvo)) {
      const std::string texto = LerArquivo(salvo);
      std::string proc, erro;
      if (!DocumentoProcessado(texto) && JuntarMDFeProc300(texto, p.xml, proc, erro)) {
        GravarDocumentoMDFe(salvo, proc);
        std::cout << "Arquivo: " << salvo << "\n";
      } else if (!erro.empty()) {
        std::cerr << "O documento " << salvo << " não recebeu o protocolo: " << erro << "\n";
      }
    }
  }
  return emitido ? 0 : 1;
}

const std::string kUsoSituacao = std::string("situacao CHAVE") + kOpcoes;
int Situacao(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, kOpcoesComValor);
  if (!Uso(a, 1, kUsoSituacao)) return kUsoErrado;
  TEmissorMDFe emissor;
  Configurar(emissor, a);
  if (Leiaute300(emissor)) return Situacao300(emissor, a.posicionais[0]);
  auto& cons = emissor.WebServices().Consulta();
  cons.MDFeChave = a.posicionais[0];
  return cons.Executar() ? 0 : 1;
}

// ---- encerrar / cancelar ----

int EnviarEvento(const TArgs& a, TpcnTpEvento tipo, const std::string& justificativa) {
  TEmissorMDFe emissor;
  Configurar(emissor, a);
  const std::string arquivo = a.posicionais[0];
  const TMDFe& mdfe = CarregarUm(emissor, arquivo).MDFe;
  if (mdfe.procMDFe.nProt.empty()) throw EVKException("O MDF-e de " + arquivo + " não tem protocolo de autorização.");

  TInfEvento& ev = emissor.EventoMDFe().Evento.Add().InfEvento;
  ev.tpEvento = tipo;
  // The issuer state's wall time, whatever zone this machine runs in.
  ev.dhEvento = AgoraUF(CodigoParaUF(mdfe.Ide.cUF));
  try {
    ev.nSeqEvento = std::stoi(a.Valor("sequencia", "1"));
  } catch (const std::exception&) {
    throw EVKException("Sequência do evento inválida.");
  }
  if (tipo == teEncerramento) {
    ev.detEvento.nProt = mdfe.procMDFe.nProt;
    ev.detEvento.dtEnc = DateOf(ev.dhEvento);
    int municipio = 0;
    if (a.Tem("municipio")) {
      const std::string m = OnlyNumber(a.Valor("municipio"));
      municipio = m.empty() ? 0 : std::stoi(m);
    } else if (mdfe.infDoc.infMunDescarga.Count() > 0) {
      // The same municipality the program's closing action sends: the first unloading one.
      municipio = mdfe.infDoc.infMunDescarga[0].cMunDescarga;
    }
    if (municipio < 1000000) throw EVKException("Informe o município do encerramento (--municipio CODIGO_IBGE).");
    ev.detEvento.cMun = municipio;
    ev.detEvento.cUF = municipio / 100000;
  } else {
    ev.detEvento.xJust = justificativa;
  }
  const fs::path pasta = fs::absolute(arquivo).parent_path();
  if (Leiaute300(emissor)) {
    const TRetEvento300 r = emissor.EnviarEventoMDFe300();
    std::cout << Resumo300(r.cStat, r.xMotivo);
    const TRetInfEvento& ret = emissor.EventoMDFe().Evento[0].RetInfEvento;
    if (!r.Registrado() || ret.XML.empty()) {
      if (r.Duplicidade())
        std::cerr << "Este evento já estava registrado: consulte a situação (mdfe situacao " << ev.chMDFe
                  << ") para ver o protocolo dele.\n";
      else
        ExplicarSeNaoEncerrado(r.cStat, r.xMotivo);
      return 1;
    }
    const std::string nome =
        OnlyNumber(ev.chMDFe) + ev.TipoEvento() + std::to_string(ev.nSeqEvento) + "-procEventoMDFe.xml";
    emissor.Configuracoes().Geral().Save((pasta / nome).string(), ret.XML);
    std::cout << "Protocolo do evento: " << ret.nProt << "\nArquivo: " << (pasta / nome).string() << "\n";
    return 0;
  }
  emissor.EnviarEventoMDFe(1);
  const TRetInfEvento& ret = emissor.EventoMDFe().Evento[0].RetInfEvento;
  const std::string nome = OnlyNumber(ev.chMDFe) + ev.TipoEvento() + std::to_string(ev.nSeqEvento) + "-procEventoMDFe.xml";
  emissor.Configuracoes().Geral().Save((pasta / nome).string(), ret.XML);
  std::cout << "Protocolo do evento: " << ret.nProt << "\nArquivo: " << (pasta / nome).string() << "\n";
  return 0;
}

const std::string kUsoEncerrar = std::string("encerrar ARQUIVO [--municipio CODIGO] [--sequencia N]") + kOpcoes;
int Encerrar(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, kOpcoesComValor);
  if (!Uso(a, 1, kUsoEncerrar)) return kUsoErrado;
  return EnviarEvento(a, teEncerramento, "");
}

const std::string kUsoCancelar = std::string("cancelar ARQUIVO JUSTIFICATIVA [--sequencia N]") + kOpcoes;
int Cancelar(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, kOpcoesComValor);
  if (!Uso(a, 2, kUsoCancelar)) return kUsoErrado;
  return EnviarEvento(a, teCancelamento, a.posicionais[1]);
}

// ---- nao-encerrados ----

// The query exists only at layout 3.00 (MDFeConsNaoEnc): the same INI and options give its
// settings, the signing certificate is the TLS client one and, without an issuer given, its CNPJ.
const std::string kUsoNaoEncerrados = std::string("nao-encerrados [CNPJ|CPF]") + kOpcoes;
int NaoEncerrados(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, kOpcoesComValor);
  if (a.posicionais.size() > 1) {
    std::cerr << "Uso: mdfe " << kUsoNaoEncerrados << "\n";
    return kUsoErrado;
  }
  TEmissorMDFe emissor;
  Configurar(emissor, a);
  const TCertificado& cert = emissor.Configuracoes().Certificados().GetCertificado();
  // "11.222.333/0001-81" as typed is fine; what is left must be 11 or 14 digits (the client says so).
  const std::string emitente = a.posicionais.empty() ? cert.CNPJ() : OnlyNumber(a.posicionais[0]);
  if (a.posicionais.empty() && emitente.empty())
    throw EVKException("O certificado " + cert.NumeroSerie() +
                       " não traz CNPJ: informe o CNPJ ou o CPF do emitente (mdfe nao-encerrados CNPJ).");
  TWebServices300 servico = emissor.WebServices300();
  const TRetNaoEncerrados r = servico.NaoEncerrados(emitente);
  if (a.Tem("salvar")) {
    // The exchange, as the other commands keep theirs; the name is the issuer's digits.
    const fs::path pasta = a.Valor("salvar");
    fs::create_directories(pasta);
    GravarArquivoAtomico(pasta / (emitente + "-ped-nenc.xml"), servico.UltimoPedido());
    GravarArquivoAtomico(pasta / (emitente + "-nenc.xml"), servico.UltimaResposta());
  }
  std::cout << "Código de retorno: " << r.cStat << " - " << r.xMotivo << "\n";
  for (const TManifestoAberto& m : r.abertos) std::cout << "Chave: " << m.chMDFe << " Protocolo: " << m.nProt << "\n";
  return r.cStat == 111 || r.cStat == 112 ? 0 : 1;
}

const TRegistro rStatus({"status", kUsoStatus,
                         "Consulta o status do serviço do autorizador do MDF-e (leiautes 1.00 e 3.00).", Status});
const TRegistro rEnviar({"enviar", kUsoEnviar,
                         "Assina, valida e envia o MDF-e do arquivo (1.00: como lote 1; 3.00: pela recepção "
                         "síncrona, sem lote); autorizado, grava o mdfeProc ao lado dele como CHAVE-mdfe.xml.",
                         Enviar});
const TRegistro rRecibo({"recibo", kUsoRecibo,
                         "Consulta o resultado de um lote pelo número do recibo (só leiaute 1.00; no 3.00 use "
                         "situacao).",
                         Recibo});
const TRegistro rSituacao({"situacao", kUsoSituacao,
                           "Consulta a situação de um MDF-e pela chave de acesso, com o protocolo e os eventos "
                           "(leiautes 1.00 e 3.00).",
                           Situacao});
const TRegistro rEncerrar({"encerrar", kUsoEncerrar,
                           "Encerra o MDF-e autorizado de um mdfeProc salvo e grava o procEventoMDFe ao lado dele "
                           "(leiautes 1.00 e 3.00).",
                           Encerrar});
const TRegistro rCancelar({"cancelar", kUsoCancelar,
                           "Cancela o MDF-e autorizado de um mdfeProc salvo e grava o procEventoMDFe ao lado dele "
                           "(leiautes 1.00 e 3.00).",
                           Cancelar});
const TRegistro rNaoEncerrados({"nao-encerrados", kUsoNaoEncerrados,
                                "Lista os MDF-e do emitente ainda não encerrados (chave e protocolo), pelo serviço "
                                "MDFeConsNaoEnc do leiaute 3.00; sem CNPJ/CPF, o do certificado. 0 quando a consulta "
                                "respondeu (111 ou 112).",
                                NaoEncerrados});

}  // namespace
}  // namespace vk::ferramenta
