// The web-service commands of `mdfe`: status, enviar, recibo, situacao, encerrar, cancelar,
// nao-encerrados. Each
// runs one operation of the MDF-e component with the settings of an INI file in the program's
// format (--config) and prints the operation's summary text; exit 0 only when it succeeded.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/arquivo.h"
#include "core/datetime.h"
#include "mdfe/utils.h"
#include "services/certificados.h"
#include "services/emissor_mdfe.h"
#include "services/evento_mdfe.h"
#include "services/ini.h"
#include "services/manifestos.h"
#include "services/webservices.h"
#include "services/webservices300.h"
#include "tools/mdfe/comando.h"

namespace vk::ferramenta {
namespace {

namespace fs = std::filesystem;

constexpr int kUsoErrado = 64;
const std::vector<std::string> kOpcoesComValor = {"config", "serie", "loja",   "uf",       "ambiente", "host",
                                                  "ca",     "timeout", "salvar", "schemas", "sequencia", "municipio"};
const char* const kOpcoes =
    " [--config ARQUIVO.ini] [--serie SERIAL] [--loja PASTA] [--uf UF] [--ambiente 1|2] [--host HOST[:PORTA]]"
    " [--ca ARQUIVO] [--timeout S] [--salvar PASTA] [--schemas PASTA]";

// The component set from the INI ([Certificado] NumSerie, Loja; [WebServices] UF, Ambiente,
// HostProducao, HostHomologacao, CABundle, TimeoutConexao, Timeout, TamanhoMaximoResposta) and the
// explicit options.
void Configurar(TEmissorMDFe& emissor, const TArgs& a) {
  std::string serie, loja, uf = "SP", ambiente = "2", hostProd, hostHomol, ca, conexao, total, tamanho;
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
  }
  auto& conf = emissor.Configuracoes();
  auto& ws = conf.WebServices();
  // The program's own settings of the component (layout variant and schema messages).
  conf.Geral().VersaoDF = ve100a;
  conf.Geral().ExibirErroSchema = true;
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

// ---- status ----

const std::string kUsoStatus = std::string("status") + kOpcoes;
int Status(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, kOpcoesComValor);
  if (!Uso(a, 0, kUsoStatus)) return kUsoErrado;
  TEmissorMDFe emissor;
  Configurar(emissor, a);
  return emissor.WebServices().StatusServico().Executar() ? 0 : 1;
}

// ---- enviar ----

const std::string kUsoEnviar = std::string("enviar ARQUIVO") + kOpcoes;
int Enviar(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, kOpcoesComValor);
  if (!Uso(a, 1, kUsoEnviar)) return kUsoErrado;
  TEmissorMDFe emissor;
  Configurar(emissor, a);
  const std::string arquivo = a.posicionais[0];
  emissor.Manifestos().LoadFromFile(arquivo);
  if (emissor.Manifestos().Count() != 1)
    throw EVKException("O arquivo deve conter um MDF-e; encontrados: " + std::to_string(emissor.Manifestos().Count()));
  Manifesto& m = emissor.Manifestos()[0];
  // The input file stays as it was: the signed text is not written over it.
  m.NomeArq.clear();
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

const std::string kUsoSituacao = std::string("situacao CHAVE") + kOpcoes;
int Situacao(const std::vector<std::string>& args) {
  const TArgs a = AnalisarArgs(args, kOpcoesComValor);
  if (!Uso(a, 1, kUsoSituacao)) return kUsoErrado;
  TEmissorMDFe emissor;
  Configurar(emissor, a);
  auto& cons = emissor.WebServices().Consulta();
  cons.MDFeChave = a.posicionais[0];
  return cons.Executar() ? 0 : 1;
}

// ---- encerrar / cancelar ----

int EnviarEvento(const TArgs& a, TpcnTpEvento tipo, const std::string& justificativa) {
  TEmissorMDFe emissor;
  Configurar(emissor, a);
  const std::string arquivo = a.posicionais[0];
  emissor.Manifestos().LoadFromFile(arquivo);
  if (emissor.Manifestos().Count() != 1)
    throw EVKException("O arquivo deve conter um MDF-e; encontrados: " + std::to_string(emissor.Manifestos().Count()));
  const TMDFe& mdfe = emissor.Manifestos()[0].MDFe;
  if (mdfe.procMDFe.nProt.empty()) throw EVKException("O MDF-e de " + arquivo + " não tem protocolo de autorização.");

  TInfEvento& ev = emissor.EventoMDFe().Evento.Add().InfEvento;
  ev.tpEvento = tipo;
  ev.dhEvento = Now();
  try {
    ev.nSeqEvento = std::stoi(a.Valor("sequencia", "1"));
  } catch (const std::exception&) {
    throw EVKException("Sequência do evento inválida.");
  }
  if (tipo == teEncerramento) {
    ev.detEvento.nProt = mdfe.procMDFe.nProt;
    ev.detEvento.dtEnc = Date();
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
  emissor.EnviarEventoMDFe(1);
  const TRetInfEvento& ret = emissor.EventoMDFe().Evento[0].RetInfEvento;
  const fs::path pasta = fs::absolute(arquivo).parent_path();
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
  const auto& ws = emissor.Configuracoes().WebServices();
  const TCertificado& cert = emissor.Configuracoes().Certificados().GetCertificado();
  TConfig300 c;
  c.cUF = ws.UFCodigo();
  c.tpAmb = ws.AmbienteCodigo();
  c.hostProducao = ws.HostProducao;
  c.hostHomologacao = ws.HostHomologacao;
  c.certificado.certificadoPEM = cert.PemCertificado();
  c.certificado.chavePEM = cert.PemChave();
  c.caBundle = ws.CABundle;
  if (!ws.ProxyHost.empty()) c.proxyHost = ws.ProxyHost + ":" + ws.ProxyPort;
  c.proxyUser = ws.ProxyUser;
  c.proxyPass = ws.ProxyPass;
  c.timeoutConexao = ws.TimeoutConexao;
  c.timeout = ws.Timeout;
  c.tamanhoMaximo = ws.TamanhoMaximoResposta;
  // "11.222.333/0001-81" as typed is fine; what is left must be 11 or 14 digits (the client says so).
  const std::string emitente = a.posicionais.empty() ? cert.CNPJ() : OnlyNumber(a.posicionais[0]);
  if (a.posicionais.empty() && emitente.empty())
    throw EVKException("O certificado " + cert.NumeroSerie() +
                       " não traz CNPJ: informe o CNPJ ou o CPF do emitente (mdfe nao-encerrados CNPJ).");
  TWebServices300 servico(c);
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

const TRegistro rStatus({"status", kUsoStatus, "Consulta o status do serviço do autorizador do MDF-e.", Status});
const TRegistro rEnviar({"enviar", kUsoEnviar,
                         "Assina, valida e envia o MDF-e do arquivo como lote 1; autorizado, grava o mdfeProc ao "
                         "lado dele como CHAVE-mdfe.xml.",
                         Enviar});
const TRegistro rRecibo({"recibo", kUsoRecibo, "Consulta o resultado de um lote pelo número do recibo.", Recibo});
const TRegistro rSituacao({"situacao", kUsoSituacao, "Consulta a situação de um MDF-e pela chave de acesso.", Situacao});
const TRegistro rEncerrar({"encerrar", kUsoEncerrar,
                           "Encerra o MDF-e autorizado de um mdfeProc salvo e grava o procEventoMDFe ao lado dele.",
                           Encerrar});
const TRegistro rCancelar({"cancelar", kUsoCancelar,
                           "Cancela o MDF-e autorizado de um mdfeProc salvo e grava o procEventoMDFe ao lado dele.",
                           Cancelar});
const TRegistro rNaoEncerrados({"nao-encerrados", kUsoNaoEncerrados,
                                "Lista os MDF-e do emitente ainda não encerrados (chave e protocolo), pelo serviço "
                                "MDFeConsNaoEnc do leiaute 3.00; sem CNPJ/CPF, o do certificado. 0 quando a consulta "
                                "respondeu (111 ou 112).",
                                NaoEncerrados});

}  // namespace
}  // namespace vk::ferramenta
