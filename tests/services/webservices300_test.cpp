// The 3.00 web-service client against the local authorizer over HTTPS with the client certificate:
// every request it sends is checked with xmllint against the official request schema, and the
// synchronous body is opened with the base64 and gzip commands, not with the program's code.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "services/assinatura.h"
#include "services/certificados.h"
#include "services/webservices.h"
#include "services/webservices300.h"
#include "tests/services/pki_teste.h"
#include "tests/services/servicos_apoio.h"

namespace vk {
namespace {

// ---- documents -----------------------------------------------------------------------------

int NumeroUnico() {
  // The counter starts at 7000, so the first call returns 7001. Being atomic, it keeps numbers
  // distinct within the process, so each test sends a manifest with a new number and key.
  static std::atomic<int> n{7000};
  return ++n;
}

// Left-pads with zeros to largura and never truncates: Zeros(7, 4) gives "0007", and Zeros(12345,
// 4) gives "12345".
std::string Zeros(long long n, int largura) {
  std::string s = std::to_string(n);
  return std::string(largura > static_cast<int>(s.size()) ? largura - s.size() : 0, '0') + s;
}

// Modulo-11 check digit of the access key, weights 2..9 from the right.
std::string ComDigito(const std::string& k43) {
  // Digits are weighted from the rightmost one, cycling 2 to 9. For "12": 2×2 + 1×3 = 7, remainder
  // 7, digit 11 − 7 = 4, giving "124". A remainder of 0 or 1 gives digit 0.
  int soma = 0;
  for (size_t i = 0; i < k43.size(); ++i) soma += (k43[k43.size() - 1 - i] - '0') * static_cast<int>(2 + i % 8);
  const int resto = soma % 11;
  return k43 + std::to_string(resto < 2 ? 0 : 11 - resto);
}

// The fixed parts plus the nine-digit number make 43 digits, so the result is the 44-digit key.
// The same number always gives the same key, which lets tests query a manifest's situation later.
std::string Chave(int nMDF) { return ComDigito("352510" "11222333000181" "58" "001" + Zeros(nMDF, 9) + "1" "12345678"); }

// Loaded once on first use, and the returned reference stays valid for the whole run.
const TCertificado& Emitente() {
  static const TCertificado c = LerCertificado(teste::ArquivoPki("emitente.p12"));
  return c;
}

// A failed signature throws with the signer's message, so a test stops there instead of sending an
// unsigned document.
std::string Assinado(const std::string& xml) {
  std::string msg, assinado;
  if (!Assinar(xml, Emitente(), msg, assinado)) throw std::runtime_error("assinatura: " + msg);
  return assinado;
}

// The key's last digit fills cDV, and the plate ends in the last four digits of nMDF (7001 gives
// ABC7001), so successive manifests differ in both key and plate. The QR code text repeats the
// key.
std::string Manifesto(int nMDF) {
  const std::string chave = Chave(nMDF);
  return Assinado(
      "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe Id=\"MDFe" + chave +
      "\" versao=\"3.00\"><ide><cUF>35</cUF><tpAmb>2</tpAmb><tpEmit>2</tpEmit><mod>58</mod><serie>1</serie><nMDF>" +
      std::to_string(nMDF) + "</nMDF><cMDF>12345678</cMDF><cDV>" + chave.substr(43) +
      "</cDV><modal>1</modal><dhEmi>2025-10-05T08:07:06-03:00</dhEmi><tpEmis>1</tpEmis><procEmi>0</procEmi>"
      "<verProc>VKMDFe 1.0.0.0</verProc><UFIni>SP</UFIni><UFFim>PR</UFFim><infMunCarrega><cMunCarrega>3550308"
      "</cMunCarrega><xMunCarrega>São Paulo</xMunCarrega></infMunCarrega></ide><emit><CNPJ>11222333000181</CNPJ>"
      "<IE>123456789110</IE><xNome>Transportes Ação &amp; Cia Ltda</xNome><enderEmit><xLgr>Rua das Flores</xLgr>"
      "<nro>007</nro><xBairro>Centro</xBairro><cMun>3550308</cMun><xMun>São Paulo</xMun><UF>SP</UF></enderEmit></emit>"
      "<infModal versaoModal=\"3.00\"><rodo><veicTracao><placa>ABC" + Zeros(nMDF % 10000, 4) + "</placa><tara>8000</tara><condutor>"
      "<xNome>João da Silva</xNome><CPF>12345678909</CPF></condutor><tpRod>01</tpRod><tpCar>02</tpCar></veicTracao>"
      "</rodo></infModal><infDoc><infMunDescarga><cMunDescarga>4106902</cMunDescarga><xMunDescarga>Curitiba"
      "</xMunDescarga><infNFe><chNFe>35251011444777000161550010000001011100001012</chNFe></infNFe></infMunDescarga>"
      "</infDoc><seg><infResp><respSeg>1</respSeg></infResp></seg><prodPred><tpCarga>05</tpCarga><xProd>Diversos"
      "</xProd></prodPred><tot><qNFe>1</qNFe><vCarga>15000.50</vCarga><cUnid>01</cUnid><qCarga>12500.1250</qCarga>"
      "</tot></infMDFe><infMDFeSupl><qrCodMDFe>https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=" + chave +
      "&amp;tpAmb=2</qrCodMDFe></infMDFeSupl></MDFe>");
}

// Builds a signed closure event for chave. Its Id joins the prefix, the event type 110112, the key
// and sequence 01, and nProt must be the authorization protocol number.
std::string Encerramento(const std::string& chave, const std::string& nProt) {
  return Assinado("<eventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><infEvento Id=\"ID110112" +
                  chave + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chMDFe>" + chave +
                  "</chMDFe><dhEvento>2025-10-06T09:00:00-03:00</dhEvento><tpEvento>110112</tpEvento><nSeqEvento>1"
                  "</nSeqEvento><detEvento versaoEvento=\"3.00\"><evEncMDFe><descEvento>Encerramento</descEvento><nProt>" +
                  nProt + "</nProt><dtEnc>2025-10-06</dtEnc><cUF>41</cUF><cMun>4106902</cMun></evEncMDFe></detEvento>"
                  "</infEvento></eventoMDFe>");
}

// ---- the real transport, recording what it sends --------------------------------------------

class TTransporteGravado : public ITransporteHTTP {
 public:
  // Each request is appended before it is forwarded, so a request whose transport fails is still
  // counted.
  std::vector<TRequisicaoHTTP> pedidos;
  std::string Post(const TRequisicaoHTTP& req) override {
    pedidos.push_back(req);
    return real_.Post(req);
  }

 private:
  // Real HTTPS transport; this class only records what passes through it.
  TTransporteCurl real_;
};

// Points homologation at the local authorizer and uses the test PKI files for the client
// certificate, its key and the trusted CA. tpAmb 2 selects the homologation host.
TConfig300 ConfigLocal(const teste::TAutorizadorLocal& aut) {
  TConfig300 c;
  c.cUF = 35;
  c.tpAmb = 2;
  c.hostHomologacao = aut.Host();
  c.hostProducao = "127.0.0.1:1";  // never used in homologation; a real host must not be reached
  c.certificado.certificadoPEM = teste::LerArquivo(teste::ArquivoPki("emitente.pem"));
  c.certificado.chavePEM = teste::LerArquivo(teste::ArquivoPki("emitente.key"));
  c.caBundle = teste::ArquivoPki("ca.pem");
  c.timeoutConexao = 5;
  c.timeout = 10;
  return c;
}

// Returns the command's exit status, or -1 when it did not exit normally, for example when killed
// by a signal.
int Executar(const std::string& comando) {
  const int r = std::system(comando.c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// The text content of mdfeDadosMsg, or its first element, cut out of the envelope text.
std::string DadosMsg(const std::string& envelope) {
  // Takes everything from the end of the opening mdfeDadosMsg tag to the last closing tag, whether
  // that is an XML element or base64 text.
  const size_t a = envelope.find('>', envelope.find("<mdfeDadosMsg")) + 1;
  const size_t b = envelope.rfind("</mdfeDadosMsg>");
  return envelope.substr(a, b - a);
}

// xmllint against an official schema; empty when valid, else its output.
std::string Xmllint(const teste::TPastaTemp& pasta, const std::string& xml, const std::string& esquema) {
  // Both files are rewritten on each call, so one folder serves many checks in a test. --nonet
  // keeps xmllint from fetching anything over the network. Its output is read only to report a
  // failure.
  const std::string arquivo = pasta / "pedido.xml";
  teste::GravarArquivo(arquivo, xml);
  const std::string saida = pasta / "xmllint.txt";
  const int r = Executar("xmllint --noout --nonet --schema '" + teste::PastaSchemasOficiais() + "/" + esquema + "' '" +
                         arquivo + "' > '" + saida + "' 2>&1");
  return r == 0 ? "" : teste::LerArquivo(saida);
}

class WebServices300 : public ::testing::Test {
 protected:
  // One local authorizer serves the whole suite. It exists before any test object is built, which
  // matters because ws_ is constructed from *aut_.
  static void SetUpTestSuite() { aut_ = new teste::TAutorizadorLocal(); }
  static void TearDownTestSuite() {
    delete aut_;
    aut_ = nullptr;
  }

  // Declared before ws_, so it is already built when ws_ takes it. Each test gets a fresh recorder
  // and client.
  std::shared_ptr<TTransporteGravado> transporte_ = std::make_shared<TTransporteGravado>();
  TWebServices300 ws_{ConfigLocal(*aut_), transporte_};
  teste::TPastaTemp pasta_;
  static teste::TAutorizadorLocal* aut_;
};
teste::TAutorizadorLocal* WebServices300::aut_ = nullptr;

// Calls the services in a fixed order, then compares each recorded request with the matching row
// of esperado, so the rows must follow the call order.
TEST_F(WebServices300, CadaPedidoValidaNoSchemaOficial) {
  const int nMDF = NumeroUnico();
  const std::string mdfe = Manifesto(nMDF);
  ASSERT_EQ(ws_.Status().cStat, 107);
  const TRetRecepcaoSinc env = ws_.RecepcaoSinc(mdfe);
  ASSERT_TRUE(env.Autorizado()) << env.cStatDecisivo() << " " << env.xMotivoDecisivo();
  ASSERT_EQ(ws_.Situacao(Chave(nMDF)).cStat, 100);
  ASSERT_EQ(ws_.Evento(Encerramento(Chave(nMDF), env.protocolo.nProt)).cStat, 135);
  ASSERT_EQ(ws_.NaoEncerrados("11222333000181").cStat, 112);
  // An 11-digit CPF is accepted as well as the 14-digit CNPJ, which produces the sixth request.
  ASSERT_EQ(ws_.NaoEncerrados("12345678909").cStat, 112);

  // cabecalho says whether an mdfeCabecMsg header is expected; only the synchronous reception goes
  // without one.
  const struct {
    const char* servico;
    const char* operacao;
    const char* esquema;  // empty for the compressed body
    bool cabecalho;
  } esperado[] = {
      {"MDFeStatusServico", "mdfeStatusServicoMDF", "consStatServMDFe_v3.00.xsd", true},
      {"MDFeRecepcaoSinc", "mdfeRecepcao", "", false},
      {"MDFeConsulta", "mdfeConsultaMDF", "consSitMDFe_v3.00.xsd", true},
      {"MDFeRecepcaoEvento", "mdfeRecepcaoEvento", "eventoMDFe_v3.00.xsd", true},
      {"MDFeConsNaoEnc", "mdfeConsNaoEnc", "consMDFeNaoEnc_v3.00.xsd", true},
      {"MDFeConsNaoEnc", "mdfeConsNaoEnc", "consMDFeNaoEnc_v3.00.xsd", true},
  };
  ASSERT_EQ(transporte_->pedidos.size(), std::size(esperado));
  for (size_t i = 0; i < std::size(esperado); ++i) {
    const TRequisicaoHTTP& req = transporte_->pedidos[i];
    const auto& e = esperado[i];
    SCOPED_TRACE(e.servico);
    EXPECT_EQ(req.url, "https://" + aut_->Host() + "/ws/" + e.servico + "/" + e.servico + ".asmx");
    EXPECT_EQ(req.tipoConteudo, std::string("application/soap+xml; charset=utf-8; action=\"http://www.portalfiscal.inf.br/"
                                            "mdfe/wsdl/") + e.servico + "/" + e.operacao + "\"");
    // The SOAP action travels only as the action parameter of Content-Type, so the separate field
    // must stay empty.
    EXPECT_EQ(req.soapAction, "") << "a ação vai só no Content-Type";
    EXPECT_EQ(req.corpo.find("<mdfeCabecMsg") != std::string::npos, e.cabecalho);
    if (e.cabecalho) {
      EXPECT_NE(req.corpo.find("<versaoDados>3.00</versaoDados>"), std::string::npos);
    }
    // Requests with a schema are validated as sent. The synchronous body is instead decoded with
    // the system base64 and gzip commands.
    if (*e.esquema) {
      EXPECT_EQ(Xmllint(pasta_, DadosMsg(req.corpo), e.esquema), "");
    } else {
      const std::string b64 = DadosMsg(req.corpo);
      // The body must start with "H4sI", the prefix the assertion message ties to a gzip stream in
      // base64.
      EXPECT_EQ(b64.rfind("H4sI", 0), 0u) << "base64 de um fluxo gzip";
      teste::GravarArquivo(pasta_ / "corpo.b64", b64);
      ASSERT_EQ(Executar("base64 -d '" + (pasta_ / "corpo.b64") + "' | gzip -dc > '" + (pasta_ / "mdfe.xml") + "'"), 0);
      const std::string aberto = teste::LerArquivo(pasta_ / "mdfe.xml");
      EXPECT_EQ(aberto.rfind("<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\">", 0), 0u) << "sem declaração nem lote";
      // The decompressed text must equal the signed manifest from "<MDFe" on, with no XML
      // declaration and nothing wrapped around it.
      EXPECT_EQ(aberto, mdfe.substr(mdfe.find("<MDFe")));
      EXPECT_EQ(Xmllint(pasta_, aberto, "mdfe_v3.00.xsd"), "");
    }
  }
}

// Each service maps to exactly one "service/operation" action inside the Content-Type value.
TEST(WebServices300Acao, FormaUnicaNoContentType) {
  const struct {
    TServico300 servico;
    const char* acao;
  } casos[] = {
      {TServico300::RecepcaoSinc, "MDFeRecepcaoSinc/mdfeRecepcao"},
      {TServico300::StatusServico, "MDFeStatusServico/mdfeStatusServicoMDF"},
      {TServico300::Consulta, "MDFeConsulta/mdfeConsultaMDF"},
      {TServico300::RecepcaoEvento, "MDFeRecepcaoEvento/mdfeRecepcaoEvento"},
      {TServico300::ConsNaoEnc, "MDFeConsNaoEnc/mdfeConsNaoEnc"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(TipoConteudo300(c.servico),
              std::string("application/soap+xml; charset=utf-8; action=\"http://www.portalfiscal.inf.br/mdfe/wsdl/") +
                  c.acao + "\"");
  }
}

// Empty hosts fall back to the fixed addresses of the two environments. A configured host replaces
// the address: tpAmb 1 takes prod, and tpAmb 2 takes hom even when prod is also set.
TEST(WebServices300Url, SvrsAtendeTodosOsEstadosSalvoHostConfigurado) {
  const struct {
    int tpAmb;
    const char* prod;
    const char* hom;
    const char* url;
  } casos[] = {
      {1, "", "", "https://mdfe.svrs.rs.gov.br/ws/MDFeConsulta/MDFeConsulta.asmx"},
      {2, "", "", "https://mdfe-homologacao.svrs.rs.gov.br/ws/MDFeConsulta/MDFeConsulta.asmx"},
      {1, "127.0.0.1:9443", "", "https://127.0.0.1:9443/ws/MDFeConsulta/MDFeConsulta.asmx"},
      {2, "127.0.0.1:9443", "127.0.0.1:9444", "https://127.0.0.1:9444/ws/MDFeConsulta/MDFeConsulta.asmx"},
  };
  for (const auto& c : casos) EXPECT_EQ(URL300(TServico300::Consulta, c.tpAmb, c.prod, c.hom), c.url);
}

TEST_F(WebServices300, AutorizaEDuplicidadeBuscaOProtocoloNaSituacao) {
  const int nMDF = NumeroUnico();
  const std::string mdfe = Manifesto(nMDF);
  const TRetRecepcaoSinc r = ws_.RecepcaoSinc(mdfe);
  ASSERT_TRUE(r.Autorizado()) << r.xMotivoDecisivo();
  EXPECT_EQ(r.cStat, 104);
  EXPECT_TRUE(r.chaveConfere);
  EXPECT_EQ(r.protocolo.chMDFe, Chave(nMDF));
  // Protocol numbers returned by the local authorizer have 15 characters.
  EXPECT_EQ(r.protocolo.nProt.size(), 15u);
  EXPECT_EQ(r.protocolo.xml.rfind("<protMDFe", 0), 0u);
  EXPECT_NE(r.protocolo.xml.find(r.protocolo.nProt), std::string::npos);
  // digVal must equal the DigestValue of the signature that was sent.
  EXPECT_NE(mdfe.find("<DigestValue>" + r.protocolo.digVal + "</DigestValue>"), std::string::npos);

  // Sending the same manifest again is not authorized: Duplicidade is true and the decisive code
  // is 204. The situation query still returns the first protocol, with no events yet.
  const TRetRecepcaoSinc dup = ws_.RecepcaoSinc(mdfe);
  EXPECT_FALSE(dup.Autorizado());
  EXPECT_TRUE(dup.Duplicidade());
  EXPECT_EQ(dup.cStatDecisivo(), 204);
  const TRetSituacao300 sit = ws_.Situacao(Chave(nMDF));
  EXPECT_EQ(sit.cStat, 100);
  ASSERT_TRUE(sit.temProtocolo);
  EXPECT_EQ(sit.protocolo.nProt, r.protocolo.nProt);
  EXPECT_TRUE(sit.eventos.empty());

  // After the closure the situation code becomes 132 and the one event is listed with its own
  // protocol. Sending the same closure again returns 631 and the event is not registered.
  ASSERT_EQ(ws_.Evento(Encerramento(Chave(nMDF), r.protocolo.nProt)).cStat, 135);
  const TRetSituacao300 encerrado = ws_.Situacao(Chave(nMDF));
  EXPECT_EQ(encerrado.cStat, 132);
  ASSERT_EQ(encerrado.eventos.size(), 1u);
  EXPECT_EQ(encerrado.eventos[0].tpEvento, "110112");
  EXPECT_EQ(encerrado.eventos[0].cStat, 135);
  EXPECT_EQ(encerrado.eventos[0].nProt.size(), 15u);
  EXPECT_EQ(encerrado.eventos[0].xml.rfind("<procEventoMDFe", 0), 0u);

  const TRetEvento300 dupEvento = ws_.Evento(Encerramento(Chave(nMDF), r.protocolo.nProt));
  EXPECT_EQ(dupEvento.cStat, 631);
  EXPECT_FALSE(dupEvento.Registrado());
}

TEST_F(WebServices300, NaoEncerradosListaChaveEProtocolo) {
  const int nMDF = NumeroUnico();
  const TRetRecepcaoSinc r = ws_.RecepcaoSinc(Manifesto(nMDF));
  ASSERT_TRUE(r.Autorizado());
  // The list for the issuer's CNPJ must contain the new key with its protocol, and after the
  // closure the key must be gone.
  const TRetNaoEncerrados lista = ws_.NaoEncerrados("11222333000181");
  EXPECT_EQ(lista.cStat, 111);
  bool achou = false;
  for (const TManifestoAberto& m : lista.abertos)
    if (m.chMDFe == Chave(nMDF)) {
      achou = true;
      EXPECT_EQ(m.nProt, r.protocolo.nProt);
    }
  EXPECT_TRUE(achou);
  ASSERT_EQ(ws_.Evento(Encerramento(Chave(nMDF), r.protocolo.nProt)).cStat, 135);
  for (const TManifestoAberto& m : ws_.NaoEncerrados("11222333000181").abertos) EXPECT_NE(m.chMDFe, Chave(nMDF));
  // A 13-digit number is rejected with EVKException, while the 14- and 11-digit numbers are
  // accepted in the first test.
  EXPECT_THROW(ws_.NaoEncerrados("1122233300018"), EVKException);
}

TEST(WebServices300Falhas, RespostaPerdidaNaoConfirmaNemReenvia) {
  // The local authorizer is told to fail the connection once, and only for the synchronous
  // reception.
  teste::TAutorizadorLocal aut({"--falha", "conexao", "--falha-servico", "recepcaosinc", "--falha-vezes", "1"});
  auto transporte = std::make_shared<TTransporteGravado>();
  TWebServices300 ws(ConfigLocal(aut), transporte);
  const int nMDF = NumeroUnico();
  EXPECT_THROW(ws.RecepcaoSinc(Manifesto(nMDF)), EHTTPException);
  // The client must throw EHTTPException after a single attempt, without resending.
  EXPECT_EQ(transporte->pedidos.size(), 1u) << "nenhum reenvio às cegas";
  // The authorizer did process it: the situation query brings the protocol.
  const TRetSituacao300 sit = ws.Situacao(Chave(nMDF));
  EXPECT_EQ(sit.cStat, 100);
  EXPECT_TRUE(sit.temProtocolo);
}

TEST(WebServices300Falhas, ProtocoloDeOutraChaveNaoAutoriza) {
  // The authorizer answers the reception with a protocol for another key. The protocol code is
  // 100, yet chaveConfere is false, so the manifest is not taken as authorized.
  teste::TAutorizadorLocal aut({"--falha", "outra-chave", "--falha-servico", "recepcaosinc"});
  TWebServices300 ws(ConfigLocal(aut));
  const TRetRecepcaoSinc r = ws.RecepcaoSinc(Manifesto(NumeroUnico()));
  ASSERT_TRUE(r.temProtocolo);
  EXPECT_EQ(r.protocolo.cStat, 100);
  EXPECT_FALSE(r.chaveConfere);
  EXPECT_FALSE(r.Autorizado());
}

TEST(WebServices300Bloqueio, NaoEncerradoHaMaisDe30DiasNomeiaOBloqueante) {
  teste::TPastaTemp dados;
  // A private data folder gives this authorizer its own database, so the direct update below
  // touches only this test's manifests.
  teste::TAutorizadorLocal aut({"--dados", dados.Caminho()});
  TWebServices300 ws(ConfigLocal(aut));
  const int velho = NumeroUnico();
  const TRetRecepcaoSinc primeiro = ws.RecepcaoSinc(Manifesto(velho));
  ASSERT_TRUE(primeiro.Autorizado());
  const std::string banco = dados / "autorizador.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(banco.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << banco;
  // Moves every stored authorization time back by 2592001, one more than 30 × 86400 = 2592000, so
  // the earlier manifest counts as open for more than 30 days, as the test name requires.
  EXPECT_EQ(sqlite3_exec(db, "UPDATE manifesto SET autorizado = autorizado - 2592001", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  // The next reception is refused with 686. Its reason names the old key and protocol, which
  // ManifestosCitados extracts and MsgNaoEncerrado repeats with closing instructions.
  const TRetRecepcaoSinc r = ws.RecepcaoSinc(Manifesto(NumeroUnico()));
  EXPECT_FALSE(r.Autorizado());
  EXPECT_EQ(r.cStatDecisivo(), 686);
  EXPECT_TRUE(RejeicaoNaoEncerrado(r.cStatDecisivo()));
  const std::vector<TManifestoAberto> citados = ManifestosCitados(r.xMotivoDecisivo());
  ASSERT_EQ(citados.size(), 1u) << r.xMotivoDecisivo();
  EXPECT_EQ(citados[0].chMDFe, Chave(velho));
  EXPECT_EQ(citados[0].nProt, primeiro.protocolo.nProt);
  const std::string msg = MsgNaoEncerrado(r.cStatDecisivo(), r.xMotivoDecisivo(), citados);
  EXPECT_NE(msg.find(Chave(velho)), std::string::npos);
  EXPECT_NE(msg.find("ação 8 ou \"mdfe encerrar\""), std::string::npos);
}

// ---- reading answers -----------------------------------------------------------------------

class TTransporteFixo : public ITransporteHTTP {
 public:
  // Returns the same body for every request, so the tests read fixed answers without touching the
  // network.
  explicit TTransporteFixo(std::string corpo) : corpo_(std::move(corpo)) {}
  std::string Post(const TRequisicaoHTTP&) override { return corpo_; }

 private:
  std::string corpo_;
};

struct TCasoResposta {
  const char* nome;
  std::string corpo;
  int cStat;        // -1: ERespostaInvalida
  // Expected cStatDecisivo: the protocol's code when a protocol exists, otherwise the service
  // code.
  int cStatProt;
  // Expected Autorizado(); only cases that set it expect true.
  bool autoriza = false;
};

class WebServices300Resposta : public ::testing::TestWithParam<TCasoResposta> {};

// Builds the reception answer from a service code and an optional protocol fragment.
std::string RetMDFe(const std::string& cStat, const std::string& prot) {
  return "<retMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><tpAmb>2</tpAmb><cUF>35</cUF>"
         "<verAplic>X</verAplic><cStat>" + cStat + "</cStat><xMotivo>Arquivo processado</xMotivo>" + prot + "</retMDFe>";
}
const std::string kDigestDoTeste = "aGFzaCBkbyBkb2N1bWVudG8gYQ==";
// The protocol always carries the key from Chave(42) and kDigestDoTeste, the same values as the
// test document, so cases differ only in codes and nProt. An empty nProt omits the element.
std::string Prot(const std::string& cStat, const std::string& nProt) {
  return "<protMDFe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>X</verAplic><chMDFe>" + Chave(42) +
         "</chMDFe><dhRecbto>2025-10-05T08:10:00-03:00</dhRecbto>" + (nProt.empty() ? "" : "<nProt>" + nProt + "</nProt>") +
         "<digVal>" + kDigestDoTeste + "</digVal><cStat>" + cStat + "</cStat><xMotivo>m</xMotivo></infProt></protMDFe>";
}
// Wraps a fragment in the body of a SOAP 1.2 envelope.
std::string Soap(const std::string& dentro) {
  return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>" + dentro +
         "</soap:Body></soap:Envelope>";
}

TEST_P(WebServices300Resposta, RaizLidaOndeEstiver) {
  const TCasoResposta& c = GetParam();
  TConfig300 conf;
  conf.hostHomologacao = "127.0.0.1:1";
  // The host is never contacted, because the fixed transport ignores the request.
  TWebServices300 ws(conf, std::make_shared<TTransporteFixo>(c.corpo));
  // A minimal document whose Id key and DigestValue match the protocol built by Prot.
  const std::string mdfe = "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe Id=\"MDFe" + Chave(42) +
                           "\" versao=\"3.00\"/><Signature><DigestValue>" + kDigestDoTeste +
                           "</DigestValue></Signature></MDFe>";
  // A cStat of −1 marks cases that must throw ERespostaInvalida.
  if (c.cStat < 0) {
    EXPECT_THROW(ws.RecepcaoSinc(mdfe), ERespostaInvalida);
    return;
  }
  const TRetRecepcaoSinc r = ws.RecepcaoSinc(mdfe);
  EXPECT_EQ(r.cStat, c.cStat);
  EXPECT_EQ(r.cStatDecisivo(), c.cStatProt);
  EXPECT_EQ(r.Autorizado(), c.autoriza);
}

// The empty prefix leaves the test names as the case names. retMDFe is found inside
// mdfeRecepcaoResult, directly under Body, or under another wrapper. Two- or four-digit or
// lettered codes, an authorized protocol with no nProt or a five-digit one, another root, or an
// HTML page raise ERespostaInvalida. A rejection code in the protocol is read without nProt.
INSTANTIATE_TEST_SUITE_P(
    , WebServices300Resposta,
    ::testing::Values(
        TCasoResposta{"NoResultado",
                      Soap("<mdfeRecepcaoResult xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeRecepcaoSinc\">" +
                           RetMDFe("104", Prot("100", "935250000000001")) + "</mdfeRecepcaoResult>"),
                      104, 100, true},
        TCasoResposta{"DiretoNoBody", Soap(RetMDFe("104", Prot("100", "935250000000001"))), 104, 100, true},
        TCasoResposta{"OutroEmbrulho", Soap("<a><b>" + RetMDFe("104", Prot("100", "935250000000001")) + "</b></a>"), 104, 100,
                      true},
        TCasoResposta{"RejeicaoDoServicoSemProtocolo", Soap(RetMDFe("215", "")), 215, 215},
        TCasoResposta{"CStatDeQuatroDigitosNoProtocolo", Soap(RetMDFe("104", Prot("1001", ""))), -1, 0},
        TCasoResposta{"RejeicaoNoProtocolo", Soap(RetMDFe("104", Prot("539", ""))), 104, 539},
        TCasoResposta{"AutorizadoSemNumeroDeProtocolo", Soap(RetMDFe("104", Prot("100", ""))), -1, 0},
        TCasoResposta{"CStatDeDoisDigitos", Soap(RetMDFe("10", "")), -1, 0},
        TCasoResposta{"CStatComLetra", Soap(RetMDFe("1O4", "")), -1, 0},
        TCasoResposta{"ProtocoloCurto", Soap(RetMDFe("104", Prot("100", "93525"))), -1, 0},
        TCasoResposta{"SemRetMDFe", Soap("<retConsSitMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"/>"), -1, 0},
        TCasoResposta{"HtmlDeErro", "<html><body>Service Unavailable</body></html>", -1, 0}),
    [](const auto& i) { return std::string(i.param.nome); });

// Keys appear in brackets after chMDFe, optionally followed by nProt, with or without a space
// after the colon. A key without nProt gives an empty nProt. A short value such as 1234 is not
// taken as a key, and text with no brackets gives none.
TEST(WebServices300Citados, ChavesEProtocolosDaRejeicao) {
  const std::string k1 = Chave(1), k2 = Chave(2);
  const struct {
    std::string xMotivo;
    std::vector<std::pair<std::string, std::string>> esperado;
  } casos[] = {
      {"Rejeição: Existe MDF-e não encerrado há mais de 30 dias para o emitente [chMDFe:" + k1 + "][nProt:935250000000001]",
       {{k1, "935250000000001"}}},
      {"Rejeição: 611 [chMDFe: " + k1 + "][nProt: 935250000000001] [chMDFe: " + k2 + "]", {{k1, "935250000000001"}, {k2, ""}}},
      {"Rejeição: Existe MDF-e não encerrado para esta placa", {}},
      {"[chMDFe:1234]", {}},
  };
  for (const auto& c : casos) {
    const std::vector<TManifestoAberto> r = ManifestosCitados(c.xMotivo);
    ASSERT_EQ(r.size(), c.esperado.size()) << c.xMotivo;
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].chMDFe, c.esperado[i].first);
      EXPECT_EQ(r[i].nProt, c.esperado[i].second);
    }
  }
  // The first five codes count as rejections for an open manifest; the second five do not.
  for (int c : {462, 610, 611, 662, 686}) EXPECT_TRUE(RejeicaoNaoEncerrado(c)) << c;
  for (int c : {100, 204, 539, 609, 631}) EXPECT_FALSE(RejeicaoNaoEncerrado(c)) << c;
  // With no manifest cited, the message says the authorizer did not inform which ones.
  EXPECT_NE(MsgNaoEncerrado(462, "x", {}).find("não informou"), std::string::npos);
}

}  // namespace
}  // namespace vk
