// The web-service frame and the operations against the local authorizer over real TLS.
#include <gtest/gtest.h>
#include "core/fuso_horario.h"

#include <optional>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/ui_port.h"
#include "mdfe/leitor.h"
#include "mdfe/utils.h"
#include "services/assinatura.h"
#include "services/evento_mdfe.h"
#include "services/manifestos.h"
#include "services/webservices.h"
#include "tests/services/pki_teste.h"
#include "tests/services/servicos_apoio.h"
#include "tests/nome_caso.h"

namespace vk {
namespace {

using teste::TAutorizadorLocal;
using teste::TPastaTemp;
using teste::TRelogioFalso;

// Fixture shared by most tests here. Members are destroyed in reverse order, so the emitter and
// the log go before the fake clock, the temp folder and the authorizer that the emitter was
// configured with.
class WebServicesTest : public ::testing::Test {
 protected:
  // Must run before the emitter is used. It starts a local authorizer with the given options and
  // points the emitter at that authorizer's host, the temp folder and the fake clock. Tests that
  // skip it call teste::Configurar themselves with a host that nothing answers on.
  void Preparar(const std::vector<std::string>& extras = {}) {
    autorizador = std::make_unique<TAutorizadorLocal>(extras);
    teste::Configurar(emissor, autorizador->Host(), pasta.Caminho(), relogio);
    // Every log message is kept in order, so tests can compare log.back() with the message of the
    // last operation.
    emissor.OnGerarLog = [this](const std::string& m) { log.push_back(m); };
  }
  // Created only in Preparar, so it stays null in tests that never call it, such as the
  // "sem-servidor" fault case; Host() must not be called there.
  std::unique_ptr<TAutorizadorLocal> autorizador;
  TPastaTemp pasta;
  // The tests read its esperas vector to see the waits, in milliseconds, that the polling asked
  // for.
  TRelogioFalso relogio;
  TEmissorMDFe emissor;
  std::vector<std::string> log;
};

// A status query over TLS must return 107, the homologation environment and UF 35. OnStatusChange
// must fire exactly twice, entering stMDFeStatusServico and then going back to idle.
TEST_F(WebServicesTest, StatusDoServicoPorTlsComCertificadoDoCliente) {
  Preparar();
  std::vector<TStatusEmissorMDFe> estados;
  emissor.OnStatusChange = [&](TEmissorMDFe& e) { estados.push_back(e.Status()); };
  auto& status = emissor.WebServices().StatusServico();
  ASSERT_TRUE(status.Executar()) << status.Msg();
  EXPECT_EQ(107, status.cStat);
  EXPECT_EQ(taHomologacao, status.tpAmb);
  EXPECT_EQ(35, status.cUF);
  EXPECT_FALSE(status.xMotivo.empty());
  EXPECT_EQ((std::vector<TStatusEmissorMDFe>{stMDFeStatusServico, stMDFeIdle}), estados);
  ASSERT_FALSE(log.empty());
  // find returning 0 means the log text starts with the environment line; the other fields only
  // need to appear somewhere in it.
  EXPECT_EQ(0u, log.back().find("Ambiente : 2\r\nVersão Aplicativo : "));
  EXPECT_NE(std::string::npos, log.back().find("Status Código : 107\r\n"));
  EXPECT_NE(std::string::npos, log.back().find("UF : SP\r\n"));
}

}  // namespace
}  // namespace vk

namespace vk {
namespace {

// Substring test used by the checks on XML and log text.
bool Contem(const std::string& texto, const std::string& parte) { return texto.find(parte) != std::string::npos; }

// Returns the what() of a std::exception thrown by f, or a fixed marker when nothing is thrown. A
// missing exception then shows as a string mismatch instead of ending the test. Other exception
// types are not caught.
std::string Mensagem(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nada lançado)";
}

// With AjustaAguardaConsultaRet on, the mean time TMed from the status reply, in seconds, becomes
// the wait before polling the lot result. For example, TMed 3 gives AguardarConsultaRet 3000.
TEST_F(WebServicesTest, AjustaAEsperaPeloTempoMedio) {
  Preparar();
  emissor.Configuracoes().WebServices().AjustaAguardaConsultaRet = true;
  auto& status = emissor.WebServices().StatusServico();
  ASSERT_TRUE(status.Executar());
  EXPECT_GT(status.TMed, 0);
  EXPECT_EQ(static_cast<unsigned>(status.TMed) * 1000u, emissor.Configuracoes().WebServices().AguardarConsultaRet);
}

// One full send of lot 10: the receipt comes back with 103 and a 15-character number, and the
// result comes back with 100. The manifest is confirmed and its procMDFe carries the returned
// protocol.
TEST_F(WebServicesTest, EnvioAutorizadoGravaOsArquivosEOMdfeProc) {
  Preparar();
  emissor.Configuracoes().Geral().Salvar = true;
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  std::vector<TStatusEmissorMDFe> estados;
  emissor.OnStatusChange = [&](TEmissorMDFe& e) { estados.push_back(e.Status()); };
  ASSERT_TRUE(emissor.Enviar(10, false)) << emissor.WebServices().Retorno().Msg();

  auto& env = emissor.WebServices().Enviar();
  auto& ret = emissor.WebServices().Retorno();
  EXPECT_EQ(103, env.cStat);
  EXPECT_EQ(15u, env.Recibo.size());
  EXPECT_EQ(env.Recibo, ret.Recibo);
  EXPECT_EQ(100, ret.cStat);
  EXPECT_TRUE(m.Confirmada);
  EXPECT_EQ(m.Chave(), ret.ChaveMDFe);
  EXPECT_EQ(ret.Protocolo, m.MDFe.procMDFe.nProt);
  EXPECT_EQ(100, m.MDFe.procMDFe.cStat);
  // A single poll was enough, so the only wait recorded is the one before it: the configured
  // AguardarConsultaRet, which is 0 here.
  EXPECT_EQ(1, ret.Consultas());
  EXPECT_EQ((std::vector<unsigned>{0}), relogio.esperas);  // AguardarConsultaRet only
  // Each phase, reception and then result, sets its own status and returns to idle.
  EXPECT_EQ((std::vector<TStatusEmissorMDFe>{stMDFeRecepcao, stMDFeIdle, stMDFeRetRecepcao, stMDFeIdle}), estados);

  const std::string chave = m.Chave();
  // With Salvar on, the folder holds the lot, the receipt, the request and response of the result
  // query (named by the receipt number), and the manifest file named by its key.
  EXPECT_EQ((std::vector<std::string>{"10-env-lot.xml", "10-rec.xml", env.Recibo + "-ped-rec.xml",
                                      env.Recibo + "-pro-rec.xml", chave + "-mdfe.xml"}),
            teste::Arquivos(pasta.Caminho()));
  const std::string proc = teste::LerArquivo(pasta / (chave + "-mdfe.xml"));
  EXPECT_TRUE(Contem(proc, "<mdfeProc versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">"));
  EXPECT_TRUE(Contem(proc, "<nProt>" + ret.Protocolo + "</nProt>"));
  const std::string lote = teste::LerArquivo(pasta / "10-env-lot.xml");
  // The lot must start with enviMDFe, with xmlns before versao, and have idLote as its first
  // child.
  EXPECT_EQ(0u, lote.find("<enviMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><idLote>10</idLote><MDFe"));
  // The signed manifest goes into the lot without an XML declaration of its own.
  EXPECT_FALSE(Contem(lote, "<?xml"));
}

// lote is the raw Lote text, idLote the value expected inside the message, and arquivo a saved
// file that must exist.
struct TCasoLote {
  std::string lote;
  std::string idLote;
  std::string arquivo;
};
class LoteTest : public WebServicesTest, public ::testing::WithParamInterface<TCasoLote> {};
// Only the digits of Lote reach idLote: "L-7" becomes 7, and an empty Lote becomes 0. The saved
// file names keep the raw text, as in "L-7-rec.xml" and "-env-lot.xml".
TEST_P(LoteTest, NumeroDoLoteSoComDigitos) {
  Preparar();
  emissor.Configuracoes().Geral().Salvar = true;
  teste::AdicionarManifestoTipico(emissor);
  // The send operation is run directly here, so the manifests are signed first.
  emissor.Manifestos().Assinar();
  auto& env = emissor.WebServices().Enviar();
  env.Lote = GetParam().lote;
  ASSERT_TRUE(env.Executar()) << env.Msg();
  EXPECT_TRUE(Contem(env.DadosMsg(), "<idLote>" + GetParam().idLote + "</idLote>"));
  EXPECT_TRUE(std::filesystem::exists(pasta / GetParam().arquivo));
}
INSTANTIATE_TEST_SUITE_P(WebServices, LoteTest,
                         ::testing::Values(TCasoLote{"10", "10", "10-env-lot.xml"}, TCasoLote{"L-7", "7", "L-7-rec.xml"},
                                           TCasoLote{"", "0", "-env-lot.xml"}),
                         (::vk::teste::PelosCampos<&TCasoLote::lote, &TCasoLote::arquivo>()));

// The waits before each poll of the lot's result: the first is AguardarConsultaRet, the following
// ones IntervaloTentativas (or, by default, a second more each time), and the sixth unanswered poll
// gives up.
struct TCasoConsultas {
  // Used as the test name.
  const char* nome;
  std::vector<std::string> opcoes;  // of the authorizer
  // Both are milliseconds. The test sets them only when they are non-zero, so 0 keeps the
  // component's defaults.
  unsigned aguardar, intervalo;     // 0: the component's defaults
  // The number of result polls expected.
  int consultas;
  // Every wait expected from the fake clock, in order, including the first one.
  std::vector<unsigned> esperas;
  bool autorizado;
  // The final cStat of the result query.
  int cStat;
  std::optional<int> tentativas = {};  // bound on the repeated queries; none: the component's default
};
class ConsultasDoLote : public WebServicesTest, public ::testing::WithParamInterface<TCasoConsultas> {};
// A lot that is never processed makes Enviar throw. The exception is caught and counted as not
// authorised, so polls, waits and cStat can still be checked.
TEST_P(ConsultasDoLote, EsperasENumeroDeConsultas) {
  const auto& c = GetParam();
  Preparar(c.opcoes);
  if (c.aguardar) emissor.Configuracoes().WebServices().AguardarConsultaRet = c.aguardar;
  if (c.intervalo) emissor.Configuracoes().WebServices().IntervaloTentativas(c.intervalo);
  if (c.tentativas) emissor.Configuracoes().WebServices().Tentativas(*c.tentativas);
  teste::AdicionarManifestoTipico(emissor);
  bool autorizado = false;
  try {
    autorizado = emissor.Enviar(10, false);
  } catch (const std::exception&) {
    autorizado = false;
  }
  EXPECT_EQ(autorizado, c.autorizado);
  EXPECT_EQ(emissor.WebServices().Retorno().Consultas(), c.consultas);
  EXPECT_EQ(emissor.WebServices().Retorno().cStat, c.cStat);
  EXPECT_EQ(relogio.esperas, c.esperas);
}
// Each case lists the authorizer options, the wait and interval settings, then polls, waits,
// outcome and cStat. For example, "nunca_processado" polls six times and records seven waits: 0,
// then 1000 to 6000 with the default interval. In the cases that are not authorised, one more wait
// is recorded than polls are made. "intervalo_fixo" records 3000 first and then 1500 before each
// later poll.
INSTANTIATE_TEST_SUITE_P(
    WebServices, ConsultasDoLote,
    ::testing::Values(
        TCasoConsultas{"em_processamento_uma_vez", {"--respostas-105", "1"}, 0, 0, 2, {0, 1000}, true, 100},
        TCasoConsultas{"intervalo_fixo", {"--respostas-105", "2"}, 3000, 1500, 3, {3000, 1500, 1500}, true, 100},
        // An interval under a second is taken as one second.
        TCasoConsultas{"intervalo_abaixo_de_um_segundo", {"--respostas-105", "2"}, 3000, 1, 3, {3000, 1000, 1000},
                       true, 100},
        TCasoConsultas{"nunca_processado", {"--falha", "lote-nunca"}, 0, 0, 6, {0, 1000, 2000, 3000, 4000, 5000, 6000},
                       false, 105},
        // One retry: two queries. Zero or a negative bound counts as five, the default.
        TCasoConsultas{"uma_tentativa", {"--falha", "lote-nunca"}, 0, 0, 2, {0, 1000, 2000}, false, 105, 1},
        TCasoConsultas{"tentativas_zero_valem_cinco", {"--falha", "lote-nunca"}, 0, 0, 6,
                       {0, 1000, 2000, 3000, 4000, 5000, 6000}, false, 105, 0},
        TCasoConsultas{"tentativas_negativas_valem_cinco", {"--falha", "lote-nunca"}, 0, 0, 6,
                       {0, 1000, 2000, 3000, 4000, 5000, 6000}, false, 105, -3}),
    ::vk::teste::PeloCampo<&TCasoConsultas::nome>());

// When the lot never leaves processing, Enviar throws "Lote em processamento", the same text as
// Retorno().Msg(), and logs it last. The manifest stays unconfirmed, the saved manifest file holds
// no mdfeProc, and the emitter ends idle.
TEST_F(WebServicesTest, LoteNuncaProcessadoDesisteNaSextaConsulta) {
  Preparar({"--falha", "lote-nunca"});
  emissor.Configuracoes().Geral().Salvar = true;
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  const std::string msg = Mensagem([&] { emissor.Enviar(10, false); });
  auto& ret = emissor.WebServices().Retorno();
  EXPECT_EQ(ret.Msg(), msg);
  EXPECT_EQ("Lote em processamento", msg);
  EXPECT_FALSE(m.Confirmada);
  EXPECT_TRUE(m.MDFe.procMDFe.nProt.empty());
  EXPECT_FALSE(Contem(teste::LerArquivo(pasta / (m.Chave() + "-mdfe.xml")), "<mdfeProc"));
  EXPECT_EQ(stMDFeIdle, emissor.Status());
  EXPECT_EQ(msg, log.back());
}

// A second emitter shares the authorizer, folder and clock. It sends a copy of the first manifest
// with the same key and an empty procMDFe. The message must start with the header and the 204
// duplicity line, contain the first protocol, and end with CRLF.
TEST_F(WebServicesTest, DuplicidadeNaoConfirmaEListaOManifesto) {
  Preparar();
  teste::AdicionarManifestoTipico(emissor);
  ASSERT_TRUE(emissor.Enviar(10, false));
  const std::string nProt = emissor.WebServices().Retorno().Protocolo;

  // The same manifest (same key) sent again by another run of the program.
  TEmissorMDFe segundo;
  teste::Configurar(segundo, autorizador->Host(), pasta.Caminho(), relogio);
  Manifesto& m = teste::AdicionarManifestoTipico(segundo);
  m.MDFe = emissor.Manifestos()[0].MDFe;
  // procMDFe is reset so the copy looks never authorised.
  m.MDFe.procMDFe = TProcMDFe();
  const std::string msg = Mensagem([&] { segundo.Enviar(10, false); });
  EXPECT_EQ(0u, msg.find("Manifesto(s) não confirmado(s):\r\n123->Rejeicao: Duplicidade de MDF-e")) << msg;
  EXPECT_TRUE(Contem(msg, nProt));
  EXPECT_EQ("\r\n", msg.substr(msg.size() - 2));
  EXPECT_FALSE(m.Confirmada);
  EXPECT_EQ(204, m.MDFe.procMDFe.cStat);
  EXPECT_EQ(204, segundo.WebServices().Retorno().cStat);
}

TEST_F(WebServicesTest, EnviaLimpaOResultadoAnteriorAntesDeComecar) {
  Preparar();
  teste::AdicionarManifestoTipico(emissor);
  ASSERT_TRUE(emissor.Enviar(10, false));
  ASSERT_FALSE(emissor.WebServices().Retorno().Protocolo.empty());
  // The next send fails before reaching the authorizer: nothing of the first one remains readable.
  emissor.Configuracoes().WebServices().HostHomologacao = "127.0.0.1:" + std::to_string(teste::PortaLivre());
  // Manifest 124 is added and the already-sent one deleted, so only the new manifest is sent.
  teste::AdicionarManifestoTipico(emissor, 124);
  emissor.Manifestos().Delete(0);
  EXPECT_THROW(emissor.Enviar(10, false), EVKException);
  auto& ws = emissor.WebServices();
  // Receipt, protocol, key, both cStat values and the parsed result are all back to empty, zero or
  // null after the failed send.
  EXPECT_TRUE(ws.Enviar().Recibo.empty());
  EXPECT_EQ(0, ws.Enviar().cStat);
  EXPECT_TRUE(ws.Retorno().Protocolo.empty());
  EXPECT_TRUE(ws.Retorno().ChaveMDFe.empty());
  EXPECT_EQ(0, ws.Retorno().cStat);
  EXPECT_EQ(nullptr, ws.Retorno().MDFeRetorno());
}

// Another emitter queries the first emitter's receipt. It gets 104 and the protocol of the first
// send, yet its own manifest stays unconfirmed and has no protocol.
TEST_F(WebServicesTest, ConsultaDeReciboNaoMexeNosManifestos) {
  Preparar();
  teste::AdicionarManifestoTipico(emissor);
  ASSERT_TRUE(emissor.Enviar(10, false));
  const std::string recibo = emissor.WebServices().Enviar().Recibo;
  const std::string nProt = emissor.WebServices().Retorno().Protocolo;

  TEmissorMDFe outro;
  teste::Configurar(outro, autorizador->Host(), pasta.Caminho(), relogio);
  Manifesto& m = teste::AdicionarManifestoTipico(outro);
  auto& rec = outro.WebServices().Recibo();
  rec.Recibo = recibo;
  ASSERT_TRUE(rec.Executar()) << rec.Msg();
  EXPECT_EQ(104, rec.cStat);
  ASSERT_NE(nullptr, rec.MDFeRetorno());
  EXPECT_EQ(nProt, rec.MDFeRetorno()->ProtMDFe[0].nProt);
  EXPECT_EQ(100, rec.MDFeRetorno()->ProtMDFe[0].cStat);
  EXPECT_FALSE(m.Confirmada);
  EXPECT_TRUE(m.MDFe.procMDFe.nProt.empty());
  // The receipt query's header uses the nfe namespace, not the mdfe one.
  EXPECT_TRUE(Contem(rec.CabMsg(), "<cabecMsg xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">"));

  // For an unknown receipt, Executar returns false and cStat is not 104. MDFeRetorno is still
  // present, holding exactly one protocol item with an empty nProt.
  rec.Recibo = "999999999999999";
  EXPECT_FALSE(rec.Executar());
  EXPECT_NE(104, rec.cStat);
  ASSERT_EQ(1u, rec.MDFeRetorno()->ProtMDFe.Count());
  EXPECT_TRUE(rec.MDFeRetorno()->ProtMDFe[0].nProt.empty());
}

// ---- events and situation ----

class EventosTest : public WebServicesTest {
 protected:
  // Authorises one typical manifest with Salvar on, so the key-named file holding mdfeProc exists
  // for NovoEvento to reload. The key and protocol are kept for the event tests.
  void Autorizar() {
    Preparar();
    emissor.Configuracoes().Geral().Salvar = true;
    teste::AdicionarManifestoTipico(emissor);
    ASSERT_TRUE(emissor.Enviar(10, false));
    chave = emissor.Manifestos()[0].Chave();
    nProt = emissor.WebServices().Retorno().Protocolo;
  }
  // The closing/cancelling action: the saved mdfeProc loaded again, one event filled.
  TInfEvento& NovoEvento(TpcnTpEvento tipo) {
    emissor.Manifestos().Clear();
    emissor.Manifestos().LoadFromFile(pasta / (chave + "-mdfe.xml"));
    emissor.EventoMDFe().Evento.Clear();
    TInfEvento& ev = emissor.EventoMDFe().Evento.Add().InfEvento;
    ev.tpEvento = tipo;
    ev.dhEvento = AgoraUF("SP");
    return ev;
  }
  std::string chave;
  std::string nProt;
};

// A closing event with lot 1 is answered with 135. It writes "1-ped-evento.xml", "1-eve.xml" and a
// procEventoMDFe file named by the key, event code 110112 and sequence 1.
TEST_F(EventosTest, EncerramentoRegistradoGravaProcEvento) {
  Autorizar();
  TInfEvento& ev = NovoEvento(teEncerramento);
  ev.detEvento.nProt = nProt;
  ev.detEvento.dtEnc = Date();
  ev.detEvento.cUF = 31;
  ev.detEvento.cMun = 3106200;
  ASSERT_TRUE(emissor.EnviarEventoMDFe(1)) << emissor.WebServices().EnvEvento().Msg();
  auto& envEv = emissor.WebServices().EnvEvento();
  EXPECT_EQ(135, envEv.cStat);
  EXPECT_EQ("1-ped-evento.xml", envEv.PathArqEnv());
  EXPECT_EQ("1-eve.xml", envEv.PathArqResp());
  const TRetInfEvento& r = emissor.EventoMDFe().Evento[0].RetInfEvento;
  EXPECT_EQ(135, r.cStat);
  EXPECT_EQ(15u, r.nProt.size());
  // The event Id is "ID", then the event code, the key and a two-digit sequence: "ID110112" + key
  // + "01".
  EXPECT_EQ("ID110112" + chave + "01", ev.id);
  const std::string arquivo = pasta / (chave + "1101121-procEventoMDFe.xml");
  ASSERT_TRUE(std::filesystem::exists(arquivo));
  const std::string proc = teste::LerArquivo(arquivo);
  // The proc file is the returned XML plus a trailing CRLF.
  EXPECT_EQ(proc, r.XML + "\r\n");
  EXPECT_EQ(0u, proc.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><procEventoMDFe versao=\"1.00\" "
                          "xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><eventoMDFe versao=\"1.00\"><infEvento Id=\"ID110112"));
  EXPECT_TRUE(Contem(proc, "</Signature></eventoMDFe><retEventoMDFe versao=\"1.00\"><infEvento"));
  EXPECT_TRUE(Contem(proc, "<nProt>" + r.nProt + "</nProt>"));
  std::string motivo;
  // The signed request is checked against the test CA, and the reason is printed on failure.
  EXPECT_TRUE(ValidaAssinatura(teste::LerArquivo(pasta / "1-ped-evento.xml"), motivo, teste::ArquivoPki("ca.pem")))
      << motivo;

  // The situation query now lists the closing.
  auto& cons = emissor.WebServices().Consulta();
  // The manifests are cleared so the situation query goes by MDFeChave alone. It answers 132, and
  // its log lists the closing event with code, description and status.
  emissor.Manifestos().Clear();
  cons.MDFeChave = chave;
  ASSERT_TRUE(cons.Executar()) << cons.Msg();
  EXPECT_EQ(132, cons.cStat);
  EXPECT_EQ(nProt, cons.Protocolo);
  ASSERT_GE(cons.procEventoMDFe.Count(), 1u);
  EXPECT_TRUE(Contem(log.back(), "================== Eventos do MDF-e =================\r\n"));
  EXPECT_TRUE(Contem(log.back(), "Código do evento: 110112\r\nDescrição do evento: Encerramento\r\nStatus do evento: 135"));
}

// For a cancellation, no nProt is set by hand; it is taken from the reloaded mdfeProc. Afterwards
// the situation query answers 101 with the cancellation's protocol and the queried key.
TEST_F(EventosTest, CancelamentoRegistradoEConsultaMostraCancelado) {
  Autorizar();
  TInfEvento& ev = NovoEvento(teCancelamento);
  ev.detEvento.xJust = "Manifesto emitido com erro de digitacao";
  ASSERT_TRUE(emissor.EnviarEventoMDFe(1)) << emissor.WebServices().EnvEvento().Msg();
  EXPECT_EQ(nProt, ev.detEvento.nProt);  // taken from the loaded mdfeProc
  const std::string nProtCanc = emissor.EventoMDFe().Evento[0].RetInfEvento.nProt;
  EXPECT_TRUE(std::filesystem::exists(pasta / (chave + "1101111-procEventoMDFe.xml")));

  ASSERT_TRUE(emissor.Consultar());
  auto& cons = emissor.WebServices().Consulta();
  EXPECT_EQ(101, cons.cStat);
  EXPECT_EQ(nProtCanc, cons.Protocolo);
  EXPECT_EQ(chave, cons.MDFeChave);
  EXPECT_TRUE(Contem(log.back(), "Quantidade total de eventos: 1"));
  EXPECT_TRUE(Contem(log.back(), "Chave Acesso : " + chave + "\r\n"));
}

// A situation of 101 always confirms the manifest. Its Msg and procMDFe protocol are rewritten
// only when AtualizarXMLCancelado is on, as the two queries here show.
TEST_F(EventosTest, SituacaoDeCanceladoSoAtualizaQuandoPermitido) {
  Autorizar();
  TInfEvento& ev = NovoEvento(teCancelamento);
  ev.detEvento.xJust = "Manifesto emitido com erro de digitacao";
  ASSERT_TRUE(emissor.EnviarEventoMDFe(1));
  Manifesto& m = emissor.Manifestos()[0];
  m.Confirmada = false;
  m.Msg = "antes";
  m.MDFe.procMDFe.nProt.clear();
  emissor.Configuracoes().Geral().AtualizarXMLCancelado = false;
  ASSERT_TRUE(emissor.Consultar());
  EXPECT_EQ(101, emissor.WebServices().Consulta().cStat);
  EXPECT_TRUE(m.Confirmada);  // set whatever the setting
  EXPECT_EQ("antes", m.Msg);
  EXPECT_TRUE(m.MDFe.procMDFe.nProt.empty());

  emissor.Configuracoes().Geral().AtualizarXMLCancelado = true;
  ASSERT_TRUE(emissor.Consultar());
  EXPECT_EQ(nProt, m.MDFe.procMDFe.nProt);
  EXPECT_NE("antes", m.Msg);
}

// With AdicionarLiteral the files go into literal subfolders: "MDFe" under PathMDFe and
// "Evento/Encerramento" under PathEvento.
TEST_F(EventosTest, ArquivamentoEmPastasProprias) {
  Autorizar();
  auto& arq = emissor.Configuracoes().Arquivos();
  arq.Salvar = true;
  arq.AdicionarLiteral = true;
  arq.PathMDFe = pasta / "docs";
  arq.PathEvento = pasta / "eventos";
  // The receipt was authorised before filing was on: the situation query files the manifest.
  ASSERT_TRUE(emissor.Consultar());
  EXPECT_TRUE(std::filesystem::exists(pasta / ("docs/MDFe/" + chave + "-mdfe.xml")));

  // With SalvarEvento a closing leaves the manifest folder for the event folder of its type.
  TInfEvento& enc = NovoEvento(teEncerramento);
  enc.detEvento.nProt = nProt;
  enc.detEvento.dtEnc = Date();
  enc.detEvento.cUF = 31;
  enc.detEvento.cMun = 3106200;
  arq.SalvarEvento = true;
  // With SalvarEvento, all three event files of lot 3 land in the event folder of its type, and
  // the manifest folder keeps only the manifest.
  ASSERT_TRUE(emissor.EnviarEventoMDFe(3));
  EXPECT_EQ((std::vector<std::string>{"3-eve.xml", "3-ped-evento.xml", chave + "1101121-procEventoMDFe.xml"}),
            teste::Arquivos(pasta / "eventos/Evento/Encerramento"));
  EXPECT_EQ((std::vector<std::string>{chave + "-mdfe.xml"}), teste::Arquivos(pasta / "docs/MDFe"));
}

// A cancellation sent after a closing must be rejected: EnviarEventoMDFe throws
// EEmissorMDFeException with the text of EnvEvento().Msg(), starting with "Rejeicao". No
// cancellation proc file is written, and the event's returned XML stays empty.
TEST_F(EventosTest, CancelamentoDepoisDoEncerramentoRecusado) {
  Autorizar();
  TInfEvento& enc = NovoEvento(teEncerramento);
  enc.detEvento.nProt = nProt;
  enc.detEvento.dtEnc = Date();
  enc.detEvento.cUF = 31;
  enc.detEvento.cMun = 3106200;
  ASSERT_TRUE(emissor.EnviarEventoMDFe(1));
  TInfEvento& canc = NovoEvento(teCancelamento);
  canc.detEvento.xJust = "Manifesto emitido com erro de digitacao";
  std::string msg;
  try {
    emissor.EnviarEventoMDFe(2);
  } catch (const EEmissorMDFeException& e) {
    msg = e.what();
  }
  EXPECT_EQ(emissor.WebServices().EnvEvento().Msg(), msg);
  EXPECT_EQ(0u, msg.find("Rejeicao")) << msg;
  EXPECT_FALSE(std::filesystem::exists(pasta / (chave + "1101111-procEventoMDFe.xml")));
  EXPECT_TRUE(emissor.EventoMDFe().Evento[0].RetInfEvento.XML.empty());
}

// With its confirmation and procMDFe cleared, the manifest gets both back from a situation of 100.
// The query also writes "<key>-sit.xml" and rewrites the manifest file with the protocol.
TEST_F(EventosTest, SituacaoDeManifestoAutorizadoConfirmaOItem) {
  Autorizar();
  Manifesto& m = emissor.Manifestos()[0];
  m.Confirmada = false;
  m.MDFe.procMDFe = TProcMDFe();
  ASSERT_TRUE(emissor.Consultar());
  auto& cons = emissor.WebServices().Consulta();
  EXPECT_EQ(100, cons.cStat);
  EXPECT_EQ(nProt, cons.Protocolo);
  EXPECT_TRUE(m.Confirmada);
  EXPECT_EQ(nProt, m.MDFe.procMDFe.nProt);
  EXPECT_TRUE(std::filesystem::exists(pasta / (chave + "-sit.xml")));
  EXPECT_TRUE(Contem(teste::LerArquivo(pasta / (chave + "-mdfe.xml")), "<nProt>" + nProt + "</nProt>"));
}

// The key is the 43-digit base plus its check digit from GerarDigito, so it is well formed but
// unknown to the authorizer. The query fails with 217, keeps the key, reports XMotivo as Msg and
// writes nothing to the folder.
TEST_F(EventosTest, SituacaoSemProtocoloMantemAChaveConsultada) {
  Preparar();
  auto& cons = emissor.WebServices().Consulta();
  const std::string base = "3526121122233300018158001000000999112345678";
  int dv = 0;
  ASSERT_TRUE(GerarDigito(dv, base));
  const std::string chave = base + std::to_string(dv);
  cons.MDFeChave = chave;
  EXPECT_FALSE(cons.Executar());
  EXPECT_EQ(217, cons.cStat);
  EXPECT_EQ(chave, cons.MDFeChave);
  EXPECT_EQ(cons.XMotivo, cons.Msg());
  EXPECT_TRUE(teste::Arquivos(pasta.Caminho()).empty());
}

// ---- the fault matrix ----

struct TCasoFalha {
  std::string nome;
  // Authorizer options; the single value "sem-servidor" starts no authorizer at all.
  std::vector<std::string> opcoes;  // of the authorizer; "sem-servidor" runs none
  // Serial number of the client certificate chosen for the request.
  std::string serie = "5A0E0001";
  // CA bundle file used to verify the server.
  std::string ca = "ca.pem";
  bool excecao = true;  // false: the answer is read as invalid
};

class FalhasTest : public WebServicesTest, public ::testing::WithParamInterface<TCasoFalha> {
 protected:
  // Builds the emitter for each fault case, either against a free port with no listener or against
  // an authorizer started with the case's options. It then sets the certificate serial, the CA
  // bundle, a Timeout of 1 and Salvar. The atraso case delays 1500 ms and is expected to fail
  // under that timeout.
  void SetUp() override {
    const auto& caso = GetParam();
    if (caso.opcoes.size() == 1 && caso.opcoes[0] == "sem-servidor") {
      teste::Configurar(emissor, "127.0.0.1:" + std::to_string(teste::PortaLivre()), pasta.Caminho(), relogio);
      emissor.OnGerarLog = [this](const std::string& m) { log.push_back(m); };
    } else {
      Preparar(caso.opcoes);
    }
    emissor.Configuracoes().Certificados().NumeroSerie(caso.serie);
    emissor.Configuracoes().WebServices().CABundle = teste::ArquivoPki(caso.ca);
    emissor.Configuracoes().WebServices().Timeout = 1;
    emissor.Configuracoes().Geral().Salvar = true;
  }
};

// Transport faults throw a message starting with the status-service header and followed by a
// detail, hence the length check; the message is also logged. A malformed body instead makes
// Executar return false with cStat 0 and a fixed message. The emitter is idle in both cases.
TEST_P(FalhasTest, StatusDaAMensagemDoServico) {
  auto& status = emissor.WebServices().StatusServico();
  if (GetParam().excecao) {
    const std::string msg = Mensagem([&] { status.Executar(); });
    EXPECT_EQ(0u, msg.find("WebService Consulta Status serviço:\r\n- Inativo ou Inoperante tente novamente.\r\n- ")) << msg;
    EXPECT_GT(msg.size(), 80u);
    EXPECT_EQ(msg, log.back());
  } else {
    EXPECT_FALSE(status.Executar());
    EXPECT_EQ(0, status.cStat);
    EXPECT_EQ("Resposta inválida do WebService: mdfeStatusServicoMDFResult não encontrado na resposta.", status.Msg());
  }
  EXPECT_EQ(stMDFeIdle, emissor.Status());
}

// Whatever the fault, the manifest stays unconfirmed, no receipt is kept, no "-pro-rec" file is
// written, and the manifest file holds no mdfeProc.
TEST_P(FalhasTest, EnvioNaoMudaOManifestoNemGravaResultado) {
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  const std::string msg = Mensagem([&] { emissor.Enviar(10, false); });
  if (GetParam().excecao)
    EXPECT_EQ(0u, msg.find("WebService Retorno de Recepção:\r\n- Inativo ou Inoperante tente novamente.\r\n- ")) << msg;
  else
    EXPECT_EQ("Resposta inválida do WebService: mdfeRecepcaoLoteResult não encontrado na resposta.", msg);
  EXPECT_FALSE(m.Confirmada);
  EXPECT_TRUE(m.MDFe.procMDFe.nProt.empty());
  EXPECT_TRUE(emissor.WebServices().Enviar().Recibo.empty());
  for (const auto& a : teste::Arquivos(pasta.Caminho())) EXPECT_EQ(std::string::npos, a.find("-pro-rec")) << a;
  EXPECT_FALSE(Contem(teste::LerArquivo(pasta / (m.Chave() + "-mdfe.xml")), "<mdfeProc"));
  EXPECT_EQ(stMDFeIdle, emissor.Status());
}

// Only corpo_malformado sets excecao to false. The others differ in the server options, the client
// certificate serial or the CA used to verify the server.
INSTANTIATE_TEST_SUITE_P(
    WebServices, FalhasTest,
    ::testing::Values(TCasoFalha{"sem_servidor", {"sem-servidor"}},
                      TCasoFalha{"ca_do_servidor_errada", {}, "5A0E0001", "estranho-ca.pem"},
                      TCasoFalha{"certificado_cliente_estranho", {}, "5A0E0005"},
                      TCasoFalha{"http_500", {"--falha", "http500"}},
                      TCasoFalha{"atraso_alem_do_tempo", {"--falha", "atraso", "--atraso-ms", "1500"}},
                      TCasoFalha{"conexao_derrubada", {"--falha", "conexao"}},
                      TCasoFalha{"corpo_malformado", {"--falha", "malformado"}, "5A0E0001", "ca.pem", false},
                      TCasoFalha{"corpo_truncado", {"--falha", "truncado"}}),
    [](const ::testing::TestParamInfo<TCasoFalha>& i) { return i.param.nome; });

// A direct transport post with the right CA but no client certificate must throw EHTTPException.
TEST(Transporte, SemCertificadoDoClienteOServidorRecusa) {
  teste::TAutorizadorLocal aut;
  TTransporteCurl t;
  TRequisicaoHTTP req;
  req.url = "https://" + aut.Host() + "/ws/MDFeStatusServico/MDFeStatusServico.asmx";
  req.corpo = MontarEnvelope("MDFeStatusServico", 35, "<consStatServMDFe/>");
  req.caBundle = teste::ArquivoPki("ca.pem");
  req.timeout = 5;
  EXPECT_THROW(t.Post(req), EHTTPException);
}

// ---- frame pieces ----

// The three query messages, byte for byte: no declaration, the key sent as its digits.
struct TCasoPedido {
  std::string nome;
  // Fills the warnings vector and returns the generated XML.
  std::function<std::string(std::vector<std::string>&)> gerar;
  std::string esperado;
  std::vector<std::string> alertas;
};
class PedidoTest : public ::testing::TestWithParam<TCasoPedido> {};

// The XML must match exactly, and there must be as many warnings as expected, each containing its
// expected text.
TEST_P(PedidoTest, MensagemExata) {
  std::vector<std::string> alertas;
  EXPECT_EQ(GetParam().esperado, GetParam().gerar(alertas));
  ASSERT_EQ(GetParam().alertas.size(), alertas.size());
  for (std::size_t i = 0; i < alertas.size(); ++i) EXPECT_TRUE(Contem(alertas[i], GetParam().alertas[i])) << alertas[i];
}

// A 44-digit key: the 43-digit base used elsewhere here plus a last digit.
const std::string kChavePedido = "35261211222333000181580010000009991123456783";
// The root attributes, xmlns first and then versao, shared by all three expected messages.
const std::string kRaiz = " xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\">";

// Builds a situation query in homologation for the given key and returns its XML, passing its
// warnings back.
std::string Situacao(const std::string& chave, std::vector<std::string>& alertas) {
  TConsSitMDFe c;
  c.tpAmb = taHomologacao;
  c.chMDFe = chave;
  c.GerarXML();
  alertas = c.Gerador.ListaDeAlertas;
  return c.Gerador.ArquivoFormatoXML;
}

// Status sets cUF 31, yet the expected XML has no cUF. The separators in the key are dropped,
// leaving only digits. A key whose last digit is replaced by 1 is still sent as is, with a "Chave
// do MDFe inválida" warning.
INSTANTIATE_TEST_SUITE_P(
    WebServices, PedidoTest,
    ::testing::Values(
        TCasoPedido{"Status",
                    [](std::vector<std::string>& a) {
                      TConsStatServ c;
                      c.tpAmb = taProducao;
                      c.cUF = 31;
                      c.GerarXML();
                      a = c.Gerador.ListaDeAlertas;
                      return c.Gerador.ArquivoFormatoXML;
                    },
                    "<consStatServMDFe" + kRaiz + "<tpAmb>1</tpAmb><xServ>STATUS</xServ></consStatServMDFe>",
                    {}},
        TCasoPedido{"Recibo",
                    [](std::vector<std::string>& a) {
                      TConsReciMDFe c;
                      c.tpAmb = taHomologacao;
                      c.nRec = "351000000012345";
                      c.GerarXML();
                      a = c.Gerador.ListaDeAlertas;
                      return c.Gerador.ArquivoFormatoXML;
                    },
                    "<consReciMDFe" + kRaiz + "<tpAmb>2</tpAmb><nRec>351000000012345</nRec></consReciMDFe>",
                    {}},
        TCasoPedido{"SituacaoComSeparadores",
                    [](std::vector<std::string>& a) {
                      return Situacao("3526.1211.2223.3300.0181.5800.1000.0009.9911.2345.6783", a);
                    },
                    "<consSitMDFe" + kRaiz + "<tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chMDFe>" + kChavePedido +
                        "</chMDFe></consSitMDFe>",
                    {}},
        TCasoPedido{"SituacaoChaveInvalidaVaiAssimMesmo",
                    [](std::vector<std::string>& a) { return Situacao(kChavePedido.substr(0, 43) + "1", a); },
                    "<consSitMDFe" + kRaiz + "<tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chMDFe>" +
                        kChavePedido.substr(0, 43) + "1</chMDFe></consSitMDFe>",
                    {"Chave do MDFe inválida"}}),
    [](const auto& info) { return info.param.nome; });

// The envelope puts the service name into both namespaces and cUF into the header. The data goes
// into the body unchanged, as "&amp;" shows, and the text ends with CRLF.
TEST(Frame, EnvelopeByteAByte) {
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<soap12:Header><mdfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeConsulta\"><cUF>31</cUF>"
      "<versaoDados>1.00</versaoDados></mdfeCabecMsg></soap12:Header><soap12:Body><mdfeDadosMsg "
      "xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeConsulta\"><a>&amp;</a></mdfeDadosMsg></soap12:Body>"
      "</soap12:Envelope>\r\n",
      MontarEnvelope("MDFeConsulta", 31, "<a>&amp;</a>"));
}

// ambiente 1 selects the production host and 2 the homologation host with its port; an empty url
// means no URL is expected.
struct TCasoURL {
  int uf;
  int ambiente;
  TLayOut layout;
  int forma;
  std::string url;  // empty: none
};
class URLTest : public ::testing::TestWithParam<TCasoURL> {};
// For cases with no URL, GetURL throws a fixed message, which Mensagem captures.
TEST_P(URLTest, EscolheHostECaminho) {
  const auto& c = GetParam();
  if (c.url.empty()) {
    EXPECT_EQ("URL não disponível para o Estado solicitado.",
              Mensagem([&] { GetURL(c.uf, c.ambiente, c.layout, c.forma, "prod.exemplo", "homol.exemplo:8443"); }));
  } else {
    EXPECT_EQ(c.url, GetURL(c.uf, c.ambiente, c.layout, c.forma, "prod.exemplo", "homol.exemplo:8443"));
  }
}
// The forma values 3 and 6 and the UF codes 99 and 90 yield no URL. The reception path is expected
// as "MDFerecepcao" folder with an "MDFeRecepcao.asmx" file.
INSTANTIATE_TEST_SUITE_P(
    Frame, URLTest,
    ::testing::Values(
        TCasoURL{35, 2, LayMDFeStatusServico, 1, "https://homol.exemplo:8443/ws/MDFeStatusServico/MDFeStatusServico.asmx"},
        TCasoURL{26, 2, LayMDFeStatusServico, 1, "https://homol.exemplo:8443/ws/MDFeStatusServico/MDFeStatusServico.asmx"},
        TCasoURL{12, 2, LayMDFeStatusServico, 1, "https://homol.exemplo:8443/ws/MDFeStatusServico/MDFeStatusServico.asmx"},
        TCasoURL{31, 1, LayMDFeRecepcao, 2, "https://prod.exemplo/ws/MDFerecepcao/MDFeRecepcao.asmx"},
        TCasoURL{43, 1, LayMDFeRetRecepcao, 4, "https://prod.exemplo/ws/MDFeRetRecepcao/MDFeRetRecepcao.asmx"},
        TCasoURL{50, 1, LayMDFeConsulta, 5, "https://prod.exemplo/ws/MDFeConsulta/MDFeConsulta.asmx"},
        TCasoURL{51, 2, LayMDFeEvento, 1, "https://homol.exemplo:8443/ws/MDFeRecepcaoEvento/MDFeRecepcaoEvento.asmx"},
        TCasoURL{35, 2, LayMDFeStatusServico, 3, ""}, TCasoURL{35, 2, LayMDFeStatusServico, 6, ""},
        TCasoURL{99, 2, LayMDFeStatusServico, 1, ""}, TCasoURL{90, 2, LayMDFeStatusServico, 1, ""}),
                         (::vk::teste::PelosCampos<&TCasoURL::uf, &TCasoURL::url>()));

class TTransporteFixo : public ITransporteHTTP {
 public:
  explicit TTransporteFixo(std::string corpo) : FCorpo(std::move(corpo)) {}
  std::string Post(const TRequisicaoHTTP& req) override {
    ultimo = req;
    return FCorpo;
  }
  TRequisicaoHTTP ultimo;

 private:
  std::string FCorpo;
};

// The result arrives entity-escaped inside an ns2-prefixed element with UTF-8 accents, and xMotivo
// is expected without accents. The ProxyUser is trimmed and still passed even with no proxy host.
// Setting host and port then yields "proxy.local:3128".
TEST_F(WebServicesTest, RespostaEscapadaComNs2EAcentoELidaComoXml) {
  teste::Configurar(emissor, "127.0.0.1:1", pasta.Caminho(), relogio);
  auto t = std::make_shared<TTransporteFixo>(
      "<soap:Envelope><soap:Body><ns2:mdfeStatusServicoMDFResult>&lt;retConsStatServMDFe versao=\"1.00\"&gt;"
      "&lt;tpAmb&gt;2&lt;/tpAmb&gt;&lt;verAplic&gt;SVRS&lt;/verAplic&gt;&lt;cStat&gt;107&lt;/cStat&gt;"
      "&lt;xMotivo&gt;Servi\xC3\xA7o em Opera\xC3\xA7\xC3\xA3o&lt;/xMotivo&gt;&lt;cUF&gt;35&lt;/cUF&gt;"
      "&lt;tMed&gt;3&lt;/tMed&gt;&lt;/retConsStatServMDFe&gt;</ns2:mdfeStatusServicoMDFResult></soap:Body></soap:Envelope>");
  emissor.WebServices().Transporte = t;
  emissor.Configuracoes().WebServices().ProxyUser = " usuario ";
  auto& status = emissor.WebServices().StatusServico();
  ASSERT_TRUE(status.Executar());
  EXPECT_EQ("Servico em Operacao", status.xMotivo);
  EXPECT_EQ(3, status.TMed);
  // No proxy host: a direct connection, the user name still offered.
  EXPECT_TRUE(t->ultimo.proxyHost.empty());
  EXPECT_EQ("usuario", t->ultimo.proxyUser);
  EXPECT_EQ("http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeStatusServico/mdfeStatusServicoMDF", t->ultimo.soapAction);
  EXPECT_FALSE(t->ultimo.certificado.certificadoPEM.empty());
  // DadosMsg holds the query without an XML declaration.
  EXPECT_EQ("<consStatServMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><tpAmb>2</tpAmb>"
            "<xServ>STATUS</xServ></consStatServMDFe>",
            status.DadosMsg());
  emissor.Configuracoes().WebServices().ProxyHost = "proxy.local";
  emissor.Configuracoes().WebServices().ProxyPort = "3128";
  status.Executar();
  EXPECT_EQ("proxy.local:3128", t->ultimo.proxyHost);
}

// An infCpl of 600 × 1024 bytes pushes the data over 500 KB, so the reported size starts with 60.
// The send throws before calling the transport and logs the same message.
TEST_F(WebServicesTest, LoteAcimaDe500KbNaoConecta) {
  teste::Configurar(emissor, "127.0.0.1:1", pasta.Caminho(), relogio);
  auto t = std::make_shared<TTransporteFixo>("");
  emissor.WebServices().Transporte = t;
  emissor.OnGerarLog = [this](const std::string& m) { log.push_back(m); };
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  m.MDFe.infAdic.infCpl = std::string(600 * 1024, 'A');
  auto& env = emissor.WebServices().Enviar();
  env.Lote = "1";
  const std::string msg = Mensagem([&] { env.Executar(); });
  EXPECT_EQ(0u, msg.find("ERRO: Tamanho do XML de Dados superior a 500 Kbytes. Tamanho atual: 60")) << msg;
  EXPECT_EQ(" Kbytes", msg.substr(msg.size() - 7));
  EXPECT_TRUE(t->ultimo.url.empty());  // never posted
  EXPECT_EQ(msg, log.back());
}

}  // namespace
}  // namespace vk
