// Answers that must not be taken as they come: protocols of other keys, huge bodies, numbers that
// are not numbers, unknown events, markup in texts; and the documents they would change.
#include <gtest/gtest.h>
#include "core/fuso_horario.h"
#include <libxml/parser.h>

#include <filesystem>
#include <functional>
#include <map>

#include "mdfe/utils.h"
#include "services/configuracoes.h"
#include "services/evento_mdfe.h"
#include "services/manifestos.h"
#include "services/transporte_http.h"
#include "services/webservices.h"
#include "tests/services/pki_teste.h"
#include "tests/services/servicos_apoio.h"

namespace vk {
namespace {

namespace fs = std::filesystem;
using teste::TAutorizadorLocal;
using teste::TPastaTemp;
using teste::TRelogioFalso;

bool Contem(const std::string& texto, const std::string& parte) { return texto.find(parte) != std::string::npos; }

// The message of what `f` throws; "(nada lançado)" when it returns.
std::string Mensagem(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nada lançado)";
}

bool BemFormado(const std::string& xml) {
  // NONET blocks network fetches and NOERROR/NOWARNING silence libxml2's output, so only whether a
  // document was produced matters.
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "x.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool ok = doc != nullptr;
  xmlFreeDoc(doc);
  return ok;
}

// Preparar starts a local authorizer with optional fault flags, points the emitter at it, turns
// saving on and appends every log message to log. ArquivoMDFe gives the KEY-mdfe.xml path that
// saving uses.
class RespostasTest : public ::testing::Test {
 protected:
  void Preparar(const std::vector<std::string>& extras = {}) {
    autorizador = std::make_unique<TAutorizadorLocal>(extras);
    teste::Configurar(emissor, autorizador->Host(), pasta.Caminho(), relogio);
    emissor.Configuracoes().Geral().Salvar = true;
    emissor.OnGerarLog = [this](const std::string& m) { log.push_back(m); };
  }
  std::string ArquivoMDFe(const std::string& chave) const { return pasta / (chave + "-mdfe.xml"); }

  std::unique_ptr<TAutorizadorLocal> autorizador;
  TPastaTemp pasta;
  TRelogioFalso relogio;
  TEmissorMDFe emissor;
  std::vector<std::string> log;
};

// ---- the lot result counts only the protocol of the manifest's key ----

TEST_F(RespostasTest, LoteComProtocoloDeOutraChaveNaoConfirmaNada) {
  // The lot result (retrecepcao) carries one protocol, for some other key. The send must fail
  // saying nothing was confirmed, and it must fill no protocol or key, leave the manifest
  // unconfirmed and keep mdfeProc out of the saved file.
  Preparar({"--falha", "outra-chave", "--falha-servico", "retrecepcao"});
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  const std::string msg = Mensagem([&] { emissor.Enviar(10, false); });
  auto& ret = emissor.WebServices().Retorno();
  const std::string chave = m.Chave();
  EXPECT_TRUE(ret.SemProtocoloDaChave());
  EXPECT_EQ(nullptr, ret.ProtocoloDaChave());
  EXPECT_TRUE(Contem(msg, "não traz protocolo para a chave " + chave)) << msg;
  EXPECT_TRUE(Contem(msg, "nada foi confirmado")) << msg;
  // The lot was answered: its 104 stays readable (a refusal, not a communication failure).
  EXPECT_EQ(104, ret.cStat);
  EXPECT_TRUE(ret.Protocolo.empty());
  EXPECT_TRUE(ret.ChaveMDFe.empty());
  EXPECT_FALSE(m.Confirmada);
  EXPECT_TRUE(m.MDFe.procMDFe.nProt.empty());
  EXPECT_FALSE(Contem(teste::LerArquivo(ArquivoMDFe(chave)), "<mdfeProc"));
  ASSERT_NE(nullptr, ret.MDFeRetorno());
  ASSERT_EQ(1u, ret.MDFeRetorno()->ProtMDFe.Count());
  // The foreign protocol is still in the parsed answer, so the failure comes from the key check
  // and not from a missing protocol.
  EXPECT_NE(chave, ret.MDFeRetorno()->ProtMDFe[0].chMDFe);
}

TEST_F(RespostasTest, LoteComVariosProtocolosUsaODaChave) {
  // The lot result holds two protocols with a foreign one first. The one matching the key must be
  // chosen, must confirm the manifest, and must be the only number in the saved document.
  Preparar({"--falha", "protocolos-trocados", "--falha-servico", "retrecepcao"});
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  ASSERT_TRUE(emissor.Enviar(10, false)) << emissor.WebServices().Retorno().Msg();
  auto& ret = emissor.WebServices().Retorno();
  const std::string chave = m.Chave();
  ASSERT_EQ(2u, ret.MDFeRetorno()->ProtMDFe.Count());
  const auto& estranho = ret.MDFeRetorno()->ProtMDFe[0];
  EXPECT_NE(chave, estranho.chMDFe);
  EXPECT_FALSE(ret.SemProtocoloDaChave());
  EXPECT_EQ(chave, ret.ChaveMDFe);
  EXPECT_NE(estranho.nProt, ret.Protocolo);
  EXPECT_TRUE(m.Confirmada);
  EXPECT_EQ(ret.Protocolo, m.MDFe.procMDFe.nProt);

  // The situation query (not tampered with) names the same protocol as the authorization.
  auto& cons = emissor.WebServices().Consulta();
  cons.MDFeChave = chave;
  ASSERT_TRUE(cons.Executar()) << cons.Msg();
  // The untampered situation query confirms the chosen number on its own.
  EXPECT_EQ(ret.Protocolo, cons.protMDFe.nProt);
  const std::string proc = teste::LerArquivo(ArquivoMDFe(chave));
  EXPECT_TRUE(Contem(proc, "<nProt>" + ret.Protocolo + "</nProt>"));
  EXPECT_FALSE(Contem(proc, "<nProt>" + estranho.nProt + "</nProt>"));
}

// The receipt query, run separately with the send's receipt, finds the protocol by key. A key
// present in no protocol (the foreign key's first 43 characters plus "X") must give null rather
// than some other protocol.
TEST_F(RespostasTest, ConsultaDeReciboDaOProtocoloPelaChave) {
  Preparar({"--falha", "protocolos-trocados", "--falha-servico", "retrecepcao"});
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  ASSERT_TRUE(emissor.Enviar(10, false));
  auto& rec = emissor.WebServices().Recibo();
  rec.Recibo = emissor.WebServices().Enviar().Recibo;
  ASSERT_TRUE(rec.Executar());
  const TProtMDFeCollectionItem* p = rec.ProtocoloDaChave(m.Chave());
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(m.MDFe.procMDFe.nProt, p->nProt);
  EXPECT_EQ(nullptr, rec.ProtocoloDaChave(rec.MDFeRetorno()->ProtMDFe[0].chMDFe.substr(0, 43) + "X"));
}

// ---- the situation query counts only the protocol of the key asked for ----

struct TCasoSituacao {
  std::string nome;
  std::string falha;
  bool confirma;
};

class SituacaoChaveTest : public RespostasTest, public ::testing::WithParamInterface<TCasoSituacao> {};

// After a normal send, the saved file is overwritten with only the signed MDFe and the in-memory
// protocol is cleared, so the situation query is the only source of a protocol. With the faulted
// answer, it must confirm only when a protocol for this key is present.
TEST_P(SituacaoChaveTest, SoOProtocoloDaChaveConta) {
  Preparar({"--falha", GetParam().falha, "--falha-servico", "consulta"});
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  ASSERT_TRUE(emissor.Enviar(10, false));
  const std::string chave = m.Chave();
  const std::string nProt = m.MDFe.procMDFe.nProt;
  // A run that was interrupted after the send: the saved document is still the signed one.
  const std::string assinado = teste::LerArquivo(pasta / ("10-env-lot.xml"));
  // Cuts from the first "<MDFe" through the end of the last "</MDFe>" (7 characters), dropping the
  // lot wrapper of 10-env-lot.xml.
  const std::string mdfe = assinado.substr(assinado.find("<MDFe"), assinado.rfind("</MDFe>") + 7 - assinado.find("<MDFe"));
  teste::GravarArquivo(ArquivoMDFe(chave), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + mdfe);
  m.Confirmada = false;
  m.MDFe.procMDFe = TProcMDFe();

  auto& cons = emissor.WebServices().Consulta();
  cons.MDFeChave = chave;
  EXPECT_EQ(GetParam().confirma, cons.Executar()) << cons.Msg();
  EXPECT_EQ(!GetParam().confirma, cons.SemProtocoloDaChave());
  // The status 100 is kept in both cases; only accepting the protocol depends on the key.
  EXPECT_EQ(100, cons.cStat);
  EXPECT_EQ(chave, cons.MDFeChave);
  const std::string salvo = teste::LerArquivo(ArquivoMDFe(chave));
  if (GetParam().confirma) {
    EXPECT_EQ(nProt, cons.Protocolo);
    EXPECT_EQ(nProt, cons.protMDFe.nProt);
    EXPECT_TRUE(Contem(salvo, "<nProt>" + nProt + "</nProt>"));
    EXPECT_TRUE(Contem(salvo, "<chMDFe>" + chave + "</chMDFe>"));
  } else {
    EXPECT_TRUE(Contem(cons.Msg(), "não traz protocolo para a chave " + chave)) << cons.Msg();
    EXPECT_TRUE(cons.Protocolo.empty());
    EXPECT_TRUE(cons.protMDFe.nProt.empty());
    EXPECT_FALSE(Contem(salvo, "<mdfeProc"));
  }
}

INSTANTIATE_TEST_SUITE_P(WebServices, SituacaoChaveTest,
                         ::testing::Values(TCasoSituacao{"protocolo_de_outra_chave", "outra-chave", false},
                                           TCasoSituacao{"varios_protocolos_o_da_chave_depois", "protocolos-trocados", true}),
                         [](const ::testing::TestParamInfo<TCasoSituacao>& i) { return i.param.nome; });

// ---- a cancelled manifest keeps its authorization in the processed document ----

TEST_F(RespostasTest, SituacaoDeCanceladoMantemOProtocoloNoMdfeProc) {
  // After authorization and cancellation, the situation query returns 101. The rebuilt mdfeProc
  // must still hold the original authorization protocol with cStat 100 and be well-formed XML.
  Preparar();
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  ASSERT_TRUE(emissor.Enviar(10, false));
  const std::string chave = m.Chave();
  const std::string nProt = m.MDFe.procMDFe.nProt;
  emissor.Manifestos().Clear();
  emissor.Manifestos().LoadFromFile(ArquivoMDFe(chave));
  TInfEvento& ev = emissor.EventoMDFe().Evento.Add().InfEvento;
  ev.tpEvento = teCancelamento;
  ev.dhEvento = AgoraUF("SP");
  ev.detEvento.xJust = "Manifesto emitido com erro de digitacao";
  // The cancellation must be registered before the situation query can report 101.
  ASSERT_TRUE(emissor.EnviarEventoMDFe(1));

  // The processed document lost (an interrupted run): the query over the signed one rebuilds it.
  const std::string assinado = teste::LerArquivo(pasta / "10-env-lot.xml");
  const auto a = assinado.find("<MDFe");
  teste::GravarArquivo(ArquivoMDFe(chave), assinado.substr(a, assinado.rfind("</MDFe>") + 7 - a));
  // The collection is emptied, so the query must rebuild the processed document from the file
  // alone.
  emissor.Manifestos().Clear();
  auto& cons = emissor.WebServices().Consulta();
  cons.MDFeChave = chave;
  ASSERT_TRUE(cons.Executar()) << cons.Msg();
  EXPECT_EQ(101, cons.cStat);
  const std::string proc = teste::LerArquivo(ArquivoMDFe(chave));
  EXPECT_TRUE(Contem(proc, "<mdfeProc")) << proc.substr(0, 200);
  EXPECT_TRUE(Contem(proc, "<nProt>" + nProt + "</nProt>"));
  EXPECT_TRUE(Contem(proc, "<cStat>100</cStat>"));
  EXPECT_TRUE(BemFormado(proc));
}

// ---- answers over the size limit ----

struct TCasoEnorme {
  std::string nome;
  std::string servico;  // of the authorizer's fault
};

class EnormeTest : public RespostasTest, public ::testing::WithParamInterface<TCasoEnorme> {};

// An answer over the limit, to either the status query or the lot result, must surface as
// EHTTPException naming TamanhoMaximoResposta and 5 MB. Nothing may be confirmed, cStat must stay
// 0, and every saved file must be under 1 MiB with none named with "-pro-rec".
TEST_P(EnormeTest, RecusadaComoFalhaDeComunicacaoSemGuardarNada) {
  Preparar({"--falha", "enorme", "--falha-servico", GetParam().servico});
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  std::string tipo;
  const std::string msg = Mensagem([&] {
    try {
      if (GetParam().servico == "status") emissor.WebServices().StatusServico().Executar();
      else emissor.Enviar(10, false);
    } catch (const EHTTPException&) {
      tipo = "comunicacao";
      throw;
    }
  });
  EXPECT_EQ("comunicacao", tipo) << msg;
  EXPECT_TRUE(Contem(msg, "TamanhoMaximoResposta")) << msg;
  EXPECT_TRUE(Contem(msg, "5 MB")) << msg;
  EXPECT_FALSE(m.Confirmada);
  EXPECT_EQ(0, emissor.WebServices().Retorno().cStat);
  for (const auto& a : teste::Arquivos(pasta.Caminho())) {
    EXPECT_LT(fs::file_size(pasta / a), 1024u * 1024u) << a;
    EXPECT_FALSE(Contem(a, "-pro-rec")) << a;
  }
}

INSTANTIATE_TEST_SUITE_P(WebServices, EnormeTest,
                         ::testing::Values(TCasoEnorme{"status", "status"}, TCasoEnorme{"resultado_do_lote", "retrecepcao"}),
                         [](const ::testing::TestParamInfo<TCasoEnorme>& i) { return i.param.nome; });

// A first call succeeds, so the later failure comes from the limit alone. The message must give
// the limit in bytes.
TEST_F(RespostasTest, LimiteConfiguradoValeParaQualquerResposta) {
  Preparar();
  auto& status = emissor.WebServices().StatusServico();
  ASSERT_TRUE(status.Executar());
  emissor.Configuracoes().WebServices().TamanhoMaximoResposta = 200;  // below any real answer
  const std::string msg = Mensagem([&] { status.Executar(); });
  EXPECT_TRUE(Contem(msg, "limite de")) << msg;
  EXPECT_TRUE(Contem(msg, "200 bytes")) << msg;
  emissor.Configuracoes().WebServices().TamanhoMaximoResposta = 0;  // the default again
  EXPECT_TRUE(status.Executar());
}

// A simulated HTTP 500 with a SOAP Fault body: the message must carry both the status line and the
// fault's reason.
TEST_F(RespostasTest, FalhaSoapMostraOMotivoDoServidor) {
  Preparar({"--falha", "http500"});
  const std::string msg = Mensagem([&] { emissor.WebServices().StatusServico().Executar(); });
  EXPECT_TRUE(Contem(msg, "HTTP/1.1 500")) << msg;
  EXPECT_TRUE(Contem(msg, "SOAP Fault: Erro interno simulado do servidor")) << msg;
}

// ---- a second send never sees the first one's results ----

TEST_F(RespostasTest, SegundoEnvioQueFalhaAoAssinarNaoMostraOPrimeiro) {
  // A first send succeeds with 100. A second send with another manifest and serial 0BADC0DE throws
  // EVKException, and afterwards both the lot-result and the send services must read zero, empty
  // or null rather than keep the first send's status, protocol, key or receipt.
  Preparar();
  teste::AdicionarManifestoTipico(emissor);
  ASSERT_TRUE(emissor.Enviar(10, false));
  ASSERT_EQ(100, emissor.WebServices().Retorno().cStat);
  emissor.Manifestos().Clear();
  teste::AdicionarManifestoTipico(emissor, 124);
  emissor.Configuracoes().Certificados().NumeroSerie("0BADC0DE");
  EXPECT_THROW(emissor.Enviar(10, false), EVKException);
  auto& ws = emissor.WebServices();
  EXPECT_EQ(0, ws.Retorno().cStat);
  EXPECT_TRUE(ws.Retorno().Protocolo.empty());
  EXPECT_TRUE(ws.Retorno().ChaveMDFe.empty());
  EXPECT_EQ(nullptr, ws.Retorno().MDFeRetorno());
  EXPECT_EQ(0, ws.Enviar().cStat);
  EXPECT_TRUE(ws.Enviar().Recibo.empty());
}

// ---- fixed answers: numbers, markup, unknown events ----

// Answers by service (the last part of the SOAP action).
class TTransporteRoteiro : public ITransporteHTTP {
 public:
  // The fixed answer for each service name, used every time once its queue in primeiras is empty.
  std::map<std::string, std::string> respostas;
  std::map<std::string, std::vector<std::string>> primeiras;  // answered first, in order
  // The service is the text after the last '/' of the SOAP action. A queued answer is served and
  // removed first, then the fixed one; a service with neither throws EHTTPException, as a
  // communication failure would.
  std::string Post(const TRequisicaoHTTP& req) override {
    const std::string servico = req.soapAction.substr(req.soapAction.rfind('/') + 1);
    // operator[] creates an empty queue for a service not seen before, so no separate lookup is
    // needed.
    if (auto& fila = primeiras[servico]; !fila.empty()) {
      const std::string r = fila.front();
      fila.erase(fila.begin());
      return r;
    }
    auto it = respostas.find(servico);
    if (it == respostas.end()) throw EHTTPException("sem resposta para " + servico);
    return it->second;
  }
};

// Wraps the answer in a SOAP envelope, inside a result element named by resultado.
std::string Envelope(const std::string& resultado, const std::string& retorno) {
  return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><" + resultado +
         " xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/x\">" + retorno + "</" + resultado +
         "></soap:Body></soap:Envelope>";
}

// A lot-receipt answer with the given status. infRec with the receipt number is added only when
// nRec is non-empty, so RetEnvi("215", "") is a refusal with no receipt.
std::string RetEnvi(const std::string& cStat, const std::string& nRec) {
  std::string r = "<retEnviMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><tpAmb>2</tpAmb><cUF>35</cUF>"
                  "<verAplic>T</verAplic><cStat>" + cStat + "</cStat><xMotivo>m</xMotivo>";
  if (!nRec.empty()) r += "<infRec><nRec>" + nRec + "</nRec><dhRecbto>2026-02-10T10:00:00</dhRecbto><tMed>1</tMed></infRec>";
  return Envelope("mdfeRecepcaoLoteResult", r + "</retEnviMDFe>");
}

// A protMDFe with cStat 100. An empty nProt leaves the element out, and xMotivo is inserted as
// given, so callers pass text that is already escaped.
std::string Protocolo(const std::string& chave, const std::string& nProt, const std::string& xMotivo = "Autorizado o uso do MDF-e") {
  return "<protMDFe versao=\"1.00\"><infProt><tpAmb>2</tpAmb><verAplic>T</verAplic><chMDFe>" + chave +
         "</chMDFe><dhRecbto>2026-02-10T10:00:01</dhRecbto>" + (nProt.empty() ? "" : "<nProt>" + nProt + "</nProt>") +
         "<cStat>100</cStat><xMotivo>" + xMotivo + "</xMotivo></infProt></protMDFe>";
}

// A lot result with status 104 and the given protocol elements appended after cUF.
std::string RetConsReci(const std::string& nRec, const std::string& protocolos) {
  return Envelope("mdfeRetRecepcaoResult",
                  "<retConsReciMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><tpAmb>2</tpAmb>"
                  "<verAplic>T</verAplic><nRec>" + nRec + "</nRec><cStat>104</cStat><xMotivo>Lote processado</xMotivo>"
                  "<cUF>35</cUF>" + protocolos + "</retConsReciMDFe>");
}

// A situation-query answer with the given status; resto goes after cUF and can carry protocols and
// events.
std::string RetConsSit(const std::string& cStat, const std::string& resto) {
  return Envelope("mdfeConsultaMDFResult",
                  "<retConsSitMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><tpAmb>2</tpAmb>"
                  "<verAplic>T</verAplic><cStat>" + cStat + "</cStat><xMotivo>situacao</xMotivo><cUF>35</cUF>" + resto +
                  "</retConsSitMDFe>");
}

// Replaces the network with the scripted transport, so each test fills the transport's maps before
// sending. SetUp adds one manifest, renders it, and only then reads its key.
class RespostasFixasTest : public RespostasTest {
 protected:
  void SetUp() override {
    teste::Configurar(emissor, "127.0.0.1:1", pasta.Caminho(), relogio);
    emissor.Configuracoes().Geral().Salvar = true;
    emissor.OnGerarLog = [this](const std::string& m) { log.push_back(m); };
    emissor.WebServices().Transporte = transporte;
    m = &teste::AdicionarManifestoTipico(emissor);
    m->XML();
    chave = m->Chave();
  }
  std::shared_ptr<TTransporteRoteiro> transporte = std::make_shared<TTransporteRoteiro>();
  Manifesto* m = nullptr;
  std::string chave;
};

struct TCasoNumero {
  std::string nome;
  std::string nRec;
  std::string nProt;
  bool aceito;
};

class NumerosTest : public RespostasFixasTest, public ::testing::WithParamInterface<TCasoNumero> {};

// A lot receipt 103, then a result with one protocol for this key. A receipt or protocol that is
// not exactly 15 digits must be rejected as an invalid answer of the communication kind, confirm
// nothing and leave cStat at 0.
TEST_P(NumerosTest, ReciboEProtocoloSoComOsDigitosDoSchema) {
  const auto& c = GetParam();
  transporte->respostas["mdfeRecepcaoLote"] = RetEnvi("103", c.nRec);
  transporte->respostas["mdfeRetRecepcao"] = RetConsReci("351000000000001", Protocolo(chave, c.nProt));
  bool comunicacao = false;
  const std::string msg = Mensagem([&] {
    try {
      emissor.Enviar(10, false);
    } catch (const EHTTPException&) {
      comunicacao = true;
      throw;
    }
  });
  auto& ws = emissor.WebServices();
  if (c.aceito) {
    EXPECT_EQ("(nada lançado)", msg);
    EXPECT_TRUE(m->Confirmada);
    EXPECT_EQ(c.nProt, m->MDFe.procMDFe.nProt);
    return;
  }
  EXPECT_TRUE(comunicacao) << msg;
  EXPECT_TRUE(Contem(msg, "Resposta inválida do WebService")) << msg;
  EXPECT_TRUE(Contem(msg, "não tem 15 dígitos")) << msg;
  EXPECT_FALSE(m->Confirmada);
  EXPECT_TRUE(m->MDFe.procMDFe.nProt.empty());
  EXPECT_TRUE(ws.Retorno().Protocolo.empty());
  EXPECT_EQ(0, ws.Retorno().cStat);
  // No saved file name may contain "..", so a path-like receipt or protocol never reached a file
  // name.
  for (const auto& a : teste::Arquivos(pasta.Caminho())) EXPECT_FALSE(Contem(a, "..")) << a;
}

// The rows are the valid pair, then a receipt with a path, a 14-digit receipt, a protocol with a
// letter, a protocol with a path, and a 16-digit protocol.
INSTANTIATE_TEST_SUITE_P(
    WebServices, NumerosTest,
    ::testing::Values(TCasoNumero{"validos", "351000000000001", "935260000000001", true},
                      TCasoNumero{"recibo_com_caminho", "../../x", "935260000000001", false},
                      TCasoNumero{"recibo_curto", "35100000000001", "935260000000001", false},
                      TCasoNumero{"protocolo_com_letra", "351000000000001", "93526000000000A", false},
                      TCasoNumero{"protocolo_com_caminho", "351000000000001", "../../../etc/x", false},
                      TCasoNumero{"protocolo_longo", "351000000000001", "9352600000000011", false}),
    [](const ::testing::TestParamInfo<TCasoNumero>& i) { return i.param.nome; });

// The first lot result is 105 (queued) and the second carries a path-like protocol. The send
// throws ERespostaInvalida after two queries, and the first answer's processing status must not be
// turned into a refusal.
TEST_F(RespostasFixasTest, ProtocoloInvalidoDepoisDeEmProcessamentoNaoViraRecusa) {
  transporte->respostas["mdfeRecepcaoLote"] = RetEnvi("103", "351000000000001");
  std::string emProcessamento = RetConsReci("351000000000001", "");
  // Turns the helper's 104 into 105; 18 is the length of "<cStat>104</cStat>".
  emProcessamento.replace(emProcessamento.find("<cStat>104</cStat>"), 18, "<cStat>105</cStat>");
  transporte->primeiras["mdfeRetRecepcao"] = {emProcessamento};
  transporte->respostas["mdfeRetRecepcao"] = RetConsReci("351000000000001", Protocolo(chave, "../../../x"));
  EXPECT_THROW(emissor.Enviar(10, false), ERespostaInvalida);
  // Consultas counts the result queries: the 105 answer led to a second one, which brought the
  // invalid protocol.
  EXPECT_EQ(2, emissor.WebServices().Retorno().Consultas());
  // Read by the program as a communication failure, not as the lot's refusal.
  EXPECT_EQ(0, emissor.WebServices().Retorno().cStat);
  EXPECT_FALSE(m->Confirmada);
}

// Two passes with the same scripted closing-event answer, first with a path-like protocol and then
// a 15-digit one. The event list is rebuilt on each pass, so the second pass does not see the
// first's state.
TEST_F(RespostasFixasTest, ProtocoloDoEventoSoComOsDigitosDoSchema) {
  for (const std::string nProt : {"../../evento", "935260000000002"}) {
    transporte->respostas["mdfeRecepcaoEvento"] = Envelope(
        "mdfeRecepcaoEventoResult",
        "<retEventoMDFe versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>T</verAplic><cOrgao>35</cOrgao>"
        "<cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chMDFe>" + chave + "</chMDFe><tpEvento>110112</tpEvento>"
        "<xEvento>Encerramento</xEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>2026-02-10T11:00:01</dhRegEvento>"
        "<nProt>" + nProt + "</nProt></infEvento></retEventoMDFe>");
    m->MDFe.procMDFe.nProt = "935260000000001";
    emissor.EventoMDFe().Evento.Clear();
    TInfEvento& ev = emissor.EventoMDFe().Evento.Add().InfEvento;
    ev.tpEvento = teEncerramento;
    ev.dhEvento = AgoraUF("SP");
    ev.detEvento.nProt = "935260000000001";
    ev.detEvento.dtEnc = AgoraUF("SP");
    ev.detEvento.cUF = 35;
    ev.detEvento.cMun = 3550308;
    // In this loop, length 15 is what separates the valid value from the path-like one.
    if (nProt.size() == 15) {
      ASSERT_TRUE(emissor.EnviarEventoMDFe(1)) << emissor.WebServices().EnvEvento().Msg();
      EXPECT_EQ(nProt, emissor.EventoMDFe().Evento[0].RetInfEvento.nProt);
    } else {
      EXPECT_THROW(emissor.EnviarEventoMDFe(1), ERespostaInvalida);
      EXPECT_TRUE(emissor.EventoMDFe().Evento[0].RetInfEvento.nProt.empty());
      // No file may have a name holding both "procEventoMDFe" and type 110112 followed by sequence
      // 1.
      for (const auto& a : teste::Arquivos(pasta.Caminho())) EXPECT_FALSE(Contem(a, "procEventoMDFe") && Contem(a, "1101121")) << a;
    }
  }
}

// A refusal 215 without infRec stays a refusal. The thrown message is the answer's xMotivo "m",
// and the send service keeps cStat 215.
TEST_F(RespostasFixasTest, LoteRecusadoSemReciboContinuaUmaRecusa) {
  transporte->respostas["mdfeRecepcaoLote"] = RetEnvi("215", "");
  const std::string msg = Mensagem([&] { emissor.Enviar(10, false); });
  EXPECT_EQ("m", msg);
  EXPECT_EQ(215, emissor.WebServices().Enviar().cStat);
}

// The situation answer carries the authorization and a processed event of type 310620, treated as
// unknown. The event must still be kept with its code as read, and the last log message must show
// the code, the description and its protocol number.
TEST_F(RespostasFixasTest, SituacaoComEventoDesconhecidoGuardaCodigoEDescricao) {
  const std::string evento =
      "<procEventoMDFe versao=\"1.00\"><eventoMDFe versao=\"1.00\"><infEvento Id=\"ID310620" + chave +
      "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chMDFe>" + chave +
      "</chMDFe><dhEvento>2026-02-10T11:00:00</dhEvento><tpEvento>310620</tpEvento><nSeqEvento>1</nSeqEvento>"
      "<detEvento versaoEvento=\"1.00\"><evMDFeRegPassagem><descEvento>Registro de Passagem</descEvento>"
      "</evMDFeRegPassagem></detEvento></infEvento></eventoMDFe><retEventoMDFe versao=\"1.00\"><infEvento>"
      "<tpAmb>2</tpAmb><verAplic>T</verAplic><cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado</xMotivo>"
      "<chMDFe>" + chave + "</chMDFe><tpEvento>310620</tpEvento><xEvento>Registro de Passagem</xEvento>"
      "<nSeqEvento>1</nSeqEvento><dhRegEvento>2026-02-10T11:00:01</dhRegEvento><nProt>935260000000009</nProt>"
      "</infEvento></retEventoMDFe></procEventoMDFe>";
  transporte->respostas["mdfeConsultaMDF"] = RetConsSit("100", Protocolo(chave, "935260000000001") + evento);
  auto& cons = emissor.WebServices().Consulta();
  cons.MDFeChave = chave;
  ASSERT_TRUE(cons.Executar()) << cons.Msg();
  EXPECT_EQ("935260000000001", cons.Protocolo);
  ASSERT_EQ(1u, cons.procEventoMDFe.Count());
  // tpEventoLido holds the code exactly as it arrived in the answer.
  EXPECT_EQ("310620", cons.procEventoMDFe[0].RetEventoMDFe().InfEvento.tpEventoLido);
  EXPECT_TRUE(Contem(log.back(), "Código do evento: 310620\r\nDescrição do evento: Registro de Passagem\r\n")) << log.back();
  EXPECT_TRUE(Contem(log.back(), "Protocolo: 935260000000009"));
}

TEST_F(RespostasFixasTest, TextoDoProtocoloEscapadoNoMdfeProc) {
  // The result element holds the answer as markup: after decoding, "&" and "<" are bare in xMotivo.
  const std::string saved = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + m->XML();
  teste::GravarArquivo(ArquivoMDFe(chave), saved);
  transporte->respostas["mdfeConsultaMDF"] =
      RetConsSit("100", Protocolo(chave, "935260000000001", "Autorizado &amp; &lt;conferido&gt;"));
  auto& cons = emissor.WebServices().Consulta();
  cons.MDFeChave = chave;
  emissor.Manifestos().Clear();
  ASSERT_TRUE(cons.Executar()) << cons.Msg();
  const std::string proc = teste::LerArquivo(ArquivoMDFe(chave));
  ASSERT_TRUE(Contem(proc, "<mdfeProc"));
  EXPECT_TRUE(BemFormado(proc)) << proc.substr(proc.find("<protMDFe"));
  EXPECT_TRUE(Contem(proc, "<xMotivo>Autorizado &amp; &lt;conferido&gt;</xMotivo>")) << proc.substr(proc.find("<protMDFe"));
}

// ---- the reason of a SOAP Fault ----

struct TCasoFalhaSoap {
  std::string nome;
  std::string corpo;
  std::string motivo;
};

class MotivoFalhaSoapTest : public ::testing::TestWithParam<TCasoFalhaSoap> {};

// The reason is taken from SOAP 1.2 Text or SOAP 1.1 faultstring, with any element prefix and with
// entities decoded, and a CR becomes a space. A body without a fault, or an empty body, gives "".
TEST_P(MotivoFalhaSoapTest, TextoDoMotivo) { EXPECT_EQ(GetParam().motivo, MotivoFalhaSoap(GetParam().corpo)); }

INSTANTIATE_TEST_SUITE_P(
    Frame, MotivoFalhaSoapTest,
    ::testing::Values(
        TCasoFalhaSoap{"soap12",
                       "<s:Envelope><s:Body><s:Fault><s:Code><s:Value>s:Receiver</s:Value></s:Code><s:Reason>"
                       "<s:Text xml:lang=\"pt-BR\">Servidor &lt;indisponível&gt; &amp; fila</s:Text></s:Reason>"
                       "</s:Fault></s:Body></s:Envelope>",
                       "Servidor <indisponível> & fila"},
        TCasoFalhaSoap{"soap11", "<Envelope><Body><Fault><faultcode>Server</faultcode><faultstring>Falhou\ragora</faultstring>"
                                 "</Fault></Body></Envelope>",
                       "Falhou agora"},
        TCasoFalhaSoap{"sem_falha", "<html><body>Erro 500</body></html>", ""},
        TCasoFalhaSoap{"vazio", "", ""}),
    [](const ::testing::TestParamInfo<TCasoFalhaSoap>& i) { return i.param.nome; });

// ---- a processed document is never replaced by an unprocessed one ----

struct TCasoDocumento {
  std::string nome;
  std::string antes;  // empty: no file
  std::string novo;
  bool substitui;
};

class DocumentoTest : public ::testing::TestWithParam<TCasoDocumento> {};

// Writes the old file when antes is non-empty, then calls GravarDocumentoMDFe with novo. A file
// holding an nProt is replaced only by another processed document; otherwise the old content stays
// and the message says the file already holds the authorized MDF-e. Exactly one file must remain
// either way.
TEST_P(DocumentoTest, ProcessadoNuncaViraNaoProcessado) {
  TPastaTemp pasta;
  const std::string arquivo = pasta / "35260211222333000181580010000001231000000011-mdfe.xml";
  const auto& c = GetParam();
  if (!c.antes.empty()) teste::GravarArquivo(arquivo, c.antes);
  const std::string msg = Mensagem([&] { GravarDocumentoMDFe(arquivo, c.novo); });
  EXPECT_EQ(c.substitui ? c.novo : c.antes, teste::LerArquivo(arquivo));
  if (c.substitui) EXPECT_EQ("(nada lançado)", msg);
  else EXPECT_TRUE(Contem(msg, "já contém o MDF-e autorizado")) << msg;
  EXPECT_EQ(1u, teste::Arquivos(pasta.Caminho()).size());  // no temporary file left behind
}

// A signed document, a processed one with a 15-digit nProt, and a processed one whose nProt is
// empty.
const std::string kAssinado = "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe/></MDFe>";
const std::string kProcessado = "<mdfeProc versao=\"1.00\">" + kAssinado + "<protMDFe><infProt><nProt>935260000000001</nProt></infProt></protMDFe></mdfeProc>";
const std::string kProcSemNumero = "<mdfeProc versao=\"1.00\">" + kAssinado + "<protMDFe><infProt><nProt></nProt></infProt></protMDFe></mdfeProc>";

// The trailing space in two rows makes the new text differ from the old, so a replacement shows in
// the file.
INSTANTIATE_TEST_SUITE_P(
    Arquivos, DocumentoTest,
    ::testing::Values(TCasoDocumento{"novo", "", kAssinado, true},
                      TCasoDocumento{"assinado_sobre_assinado", kAssinado + " ", kAssinado, true},
                      TCasoDocumento{"processado_sobre_assinado", kAssinado, kProcessado, true},
                      TCasoDocumento{"assinado_sobre_processado", kProcessado, kAssinado, false},
                      TCasoDocumento{"sem_protocolo_sobre_processado", kProcessado, kProcSemNumero, false},
                      TCasoDocumento{"processado_sobre_processado", kProcessado, kProcessado + " ", true}),
    [](const ::testing::TestParamInfo<TCasoDocumento>& i) { return i.param.nome; });

// After a real authorization, the protocol and XMLOriginal are both cleared, so the manifest
// renders unprocessed under the same key. Saving it over the processed file must throw and leave
// the file byte for byte unchanged.
TEST_F(RespostasTest, ManifestoSalvoNaoSobrescreveOProcessado) {
  Preparar();
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  ASSERT_TRUE(emissor.Enviar(10, false));
  const std::string arquivo = ArquivoMDFe(m.Chave());
  const std::string antes = teste::LerArquivo(arquivo);
  ASSERT_TRUE(DocumentoProcessado(antes));
  // The same key rebuilt without its protocol (a resend that built the document again).
  m.MDFe.procMDFe = TProcMDFe();
  m.XMLOriginal.clear();
  EXPECT_THROW(m.SaveToFile(arquivo), EVKException);
  EXPECT_EQ(antes, teste::LerArquivo(arquivo));
}

}  // namespace
}  // namespace vk
