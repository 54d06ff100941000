// The local authorizer: in-process helpers, then the running server over TLS.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "autorizador_apoio.h"
#include "core/fuso_horario.h"
#include "tools/autorizador/autorizador.h"
#include "tools/autorizador/certificado.h"
#include "tools/autorizador/chave.h"
#include "tools/autorizador/esquemas.h"
#include "tools/autorizador/opcoes.h"

namespace vk::teste {
namespace {
namespace fs = std::filesystem;
using namespace vk::autorizador;

// Builds the schema set on the first call from the Schemas folder under VKMDFE_SOURCE_DIR and
// returns that same instance to every later test, so the schema files are read once per run; the
// language makes this function-local static's initialization thread-safe.
TEsquemas& Esquemas() {
  static TEsquemas e(std::string(VKMDFE_SOURCE_DIR) + "/Schemas");
  return e;
}

// Every answer must be valid against the official response schema.
void EsperarValido(const TRetorno& r, const char* esquema) {
  // ASSERT in a void helper only returns from the helper, so a missing document skips validation
  // but the calling test goes on; the raw HTTP body is printed to show what came back instead of a
  // parseable answer.
  ASSERT_TRUE(r.doc) << "sem mensagem de retorno: " << r.http.corpo;
  // Validar returns an empty string when the document conforms and an error text otherwise; on
  // failure the whole answer is serialized into the message.
  EXPECT_EQ(Esquemas().Validar(r.doc.get(), esquema), "") << Serializar(xmlDocGetRootElement(r.doc.get()));
}

// Hands out increasing numbers from 1001, so each test's manifest has an nMDF no earlier manifest
// sent to the shared server used; the atomic keeps the numbers distinct even across threads.
int NumeroUnico() {
  static std::atomic<int> n{1000};
  return ++n;
}

// ---- in process ----------------------------------------------------------------------------

TX509 LerPem(const std::string& arquivo) {
  // fclose is the deleter, so the file is closed on every path; if fopen fails, f is empty and a
  // TX509 holding null comes back, which callers catch with ASSERT_TRUE.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(arquivo.c_str(), "r"), std::fclose);
  return TX509(f ? PEM_read_X509(f.get(), nullptr, nullptr, nullptr) : nullptr);
}

TEST(AutorizadorCertificado, CnpjDoOtherNameOuDoNomeComum) {
  const struct {
    const char* arquivo;
    const char* cnpj;
  } casos[] = {{"emitente.pem", "11222333000181"}, {"outra.pem", "22333444000181"},
               {"estranho.pem", "11222333000181"}, {"servidor.pem", ""}};
  // estranho.pem yields the same CNPJ as emitente.pem, so only the chain check below tells them
  // apart; servidor.pem must yield an empty string.
  for (const auto& c : casos) {
    TX509 cert = LerPem(Pki(c.arquivo));
    ASSERT_TRUE(cert) << c.arquivo;
    EXPECT_EQ(CnpjDoCertificado(cert.get()), c.cnpj) << c.arquivo;
  }
}

TEST(AutorizadorCertificado, CadeiaDeConfianca) {
  // Three outcomes from one root: a certificate issued under ca.pem, one past its validity, and
  // one that does not chain to ca.pem.
  const TCadeiaConfianca cadeia(Pki("ca.pem"));
  EXPECT_EQ(cadeia.Verificar(LerPem(Pki("emitente.pem")).get()), TResultadoCadeia::Valido);
  EXPECT_EQ(cadeia.Verificar(LerPem(Pki("expirado.pem")).get()), TResultadoCadeia::ForaDaValidade);
  EXPECT_EQ(cadeia.Verificar(LerPem(Pki("estranho.pem")).get()), TResultadoCadeia::CadeiaInvalida);
}

TEST(AutorizadorChave, DigitoVerificador) {
  // For each nMDF, from the smallest to a nine-digit one, the 44th character of the key must equal
  // the check digit computed over the first 43, and setting dvErrado must make ChaveValida refuse
  // the key.
  for (int n : {1, 7, 123, 999999999}) {
    TDadosManifesto d;
    d.nMDF = n;
    const std::string chave = Chave(d);
    // chave[43] - '0' turns the last character into the int that DigitoChave returns.
    EXPECT_EQ(DigitoChave(chave.substr(0, 43)), chave[43] - '0') << chave;
    EXPECT_TRUE(ChaveValida(chave));
    d.dvErrado = true;
    EXPECT_FALSE(ChaveValida(Chave(d)));
  }
  EXPECT_FALSE(ChaveValida("3524051122233300018158001000000123112345678"));   // 43 digits
  EXPECT_FALSE(ChaveValida("352405112223330001815800100000012311234567X8"));  // not a digit
}

TEST(AutorizadorMotivo, FalhaDeSchemaCabeNoCampo) {
  // An empty error gives the bare prefix, with no brackets.
  EXPECT_EQ(MotivoSchema(""), "Rejeição: Falha no schema XML");
  // Runs of whitespace (newline, double space, tab) come out as single spaces, trailing whitespace
  // is dropped, and the accented letter of the error text comes out as a single space, while the
  // fixed prefix keeps its accents.
  EXPECT_EQ(MotivoSchema("linha 1:\n Element 'x'  inválido\t"), "Rejeição: Falha no schema XML [linha 1: Element 'x' inv lido]");
  const std::string longo = MotivoSchema(std::string(1000, 'a'));
  size_t caracteres = 0;
  // Counts UTF-8 characters rather than bytes: bytes of the form 10xxxxxx continue a character, so
  // only lead bytes are counted. The prefix up to '[' is 31 characters but 33 bytes, since ç and ã
  // take two bytes each, so a byte count would misjudge the 255 limit.
  for (unsigned char c : longo) caracteres += (c & 0xC0) != 0x80;
  EXPECT_EQ(caracteres, 255u);
  EXPECT_EQ(longo.back(), ']');
}

TEST(AutorizadorEsquemas, SoLeArquivosDaPastaDeSchemas) {
  // The pid in the folder name keeps test processes that run at the same time from sharing files;
  // fora.xsd lies outside Schemas, and the two includer schemas reach one file inside and one
  // outside.
  const fs::path raiz = fs::temp_directory_path() / ("vkaut-xsd-" + std::to_string(getpid()));
  fs::create_directories(raiz / "Schemas");
  const auto escrever = [](const fs::path& p, const std::string& texto) { std::ofstream(p) << texto; };
  const std::string cabeca = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
  escrever(raiz / "fora.xsd", cabeca + "<xs:element name=\"x\" type=\"xs:string\"/></xs:schema>");
  escrever(raiz / "Schemas" / "dentro.xsd", cabeca + "<xs:element name=\"x\" type=\"xs:string\"/></xs:schema>");
  escrever(raiz / "Schemas" / "inclui-dentro.xsd", cabeca + "<xs:include schemaLocation=\"dentro.xsd\"/></xs:schema>");
  escrever(raiz / "Schemas" / "inclui-fora.xsd", cabeca + "<xs:include schemaLocation=\"../fora.xsd\"/></xs:schema>");
  {
    // The inner scope destroys the schema set and the documents before the folder is removed.
    TEsquemas esquemas((raiz / "Schemas").string());
    TDocXml doc = LerXml("<x>ok</x>");
    EXPECT_EQ(esquemas.Validar(doc.get(), "inclui-dentro.xsd"), "");
    // An include that climbs out of the Schemas folder makes the schema fail to compile rather
    // than load the outside file.
    EXPECT_EQ(esquemas.Validar(doc.get(), "inclui-fora.xsd"), "Falha ao compilar o schema inclui-fora.xsd");
    // A name with ../ is reported as not found even though the file exists one level up.
    EXPECT_EQ(esquemas.Validar(doc.get(), "../fora.xsd"), "Schema não encontrado: ../fora.xsd");
    TDocXml outro = LerXml("<y/>");
    // <y/> is not declared by dentro.xsd, so validation must return some error text.
    EXPECT_NE(esquemas.Validar(outro.get(), "dentro.xsd"), "");
  }
  // The constructor throws when the schema folder does not exist.
  EXPECT_THROW(TEsquemas((raiz / "nao-existe").string()), std::runtime_error);
  fs::remove_all(raiz);
}

TEST(AutorizadorOpcoes, LeituraERecusas) {
  const std::vector<std::string> base = {"--cert", "s.pem", "--chave", "s.key", "--ca-clientes", "ca.pem"};
  // Prepends the three certificate options that every server needs, so each case varies only the
  // option under test.
  auto com = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), base.begin(), base.end());
    return LerOpcoes(extra);
  };
  // Both the --name=value and the --name value forms are accepted.
  const TOpcoes o = com({"--porta=8443", "--respostas-105", "3", "--falha", "lote-nunca", "--ambiente", "1"});
  EXPECT_EQ(o.porta, 8443);
  EXPECT_EQ(o.respostas105, 3);
  EXPECT_EQ(o.falha, TFalha::LoteNunca);
  EXPECT_EQ(o.ambiente, 1);
  EXPECT_TRUE(LerOpcoes({"--help"}).ajuda);
  // Each entry fails for its own reason: value out of range, unknown fault name, non-numeric
  // count, unknown option, invalid service for faults, or a missing value.
  const std::vector<std::vector<std::string>> invalidas = {
      {"--ambiente", "3"}, {"--porta", "70000"}, {"--falha", "raio"}, {"--respostas-105", "x"},
      {"--desconhecida", "1"}, {"--falha-servico", "nenhum"}, {"--porta"}};
  for (const auto& extra : invalidas) EXPECT_THROW(com(extra), std::invalid_argument) << extra[0];
  EXPECT_THROW(LerOpcoes({"--porta", "1"}), std::invalid_argument);  // no certificates
}

// A stop that arrives right after "pronto", before the server is inside its accept loop, must
// still end it (tests stop servers that way all the time).
TEST(AutorizadorProcesso, StopsOnSigtermRightAfterReady) {
  // Thirty starts and stops make it likely that a stop lands in the short window before the accept
  // loop at least once; Parar must return 0 every time.
  for (int i = 0; i < 30; ++i) {
    TProcessoAutorizador servidor;
    ASSERT_EQ(servidor.Parar(), 0) << "tentativa " << i;
  }
}

// ---- TLS and frame -------------------------------------------------------------------------

class AutorizadorServidor : public ::testing::Test {
 protected:
  // One server serves the whole fixture, with --respostas-105 1 so each lot answers 105 once
  // before its result; all tests share its state, which is why every manifest takes a fresh
  // NumeroUnico.
  static void SetUpTestSuite() { servidor_ = new TProcessoAutorizador({"--respostas-105", "1"}); }
  static void TearDownTestSuite() {
    // Parar is checked before the object is deleted, and the pointer is reset so no later suite
    // sees a stale server.
    EXPECT_EQ(servidor_->Parar(), 0) << "SIGTERM deve encerrar o servidor normalmente";
    delete servidor_;
    servidor_ = nullptr;
  }
  static int Porta() { return servidor_->Porta(); }

  // Sends the lot and polls its receipt; returns the last consReci answer.
  static TRetorno Transmitir(const std::string& mdfe, int* respostas105 = nullptr) {
    TRetorno envio = Chamar(Porta(), "MDFeRecepcao", Lote(mdfe));
    // The reception must answer 103 with a 15-character receipt number, which is the only handle
    // for polling the lot.
    EXPECT_EQ(envio.cStat(), 103) << envio.Campo("xMotivo");
    EsperarValido(envio, "retEnviMDFe_v1.00.xsd");
    const std::string nRec = envio.Campo("nRec");
    EXPECT_EQ(nRec.size(), 15u);
    TRetorno r;
    int n105 = 0;
    // Polls at most five times and stops at the first answer other than 105; with --respostas-105
    // 1 the second poll should be final. If all five answered 105, r holds the fifth.
    for (int i = 0; i < 5; ++i) {
      r = Chamar(Porta(), "MDFeRetRecepcao", ConsReci(nRec));
      if (r.cStat() != 105) break;
      ++n105;
    }
    // The out-parameter is optional; tests pass it only when the number of 105 answers matters.
    if (respostas105) *respostas105 = n105;
    EsperarValido(r, "retConsReciMDFe_v1.00.xsd");
    return r;
  }

  // An authorized manifest: its key and protocol number.
  static std::pair<std::string, std::string> Autorizado() {
    // The key is recomputed locally with Chave(d), not read from the answer, so a wrong chMDFe in
    // the answer would not change what callers use.
    TDadosManifesto d;
    d.nMDF = NumeroUnico();
    TRetorno r = Transmitir(ManifestoAssinado(d));
    EXPECT_EQ(r.cStat(), 104);
    xmlNode* infProt = Descendente(xmlDocGetRootElement(r.doc.get()), "infProt");
    EXPECT_EQ(TextoFilho(infProt, "cStat"), "100");
    return {Chave(d), TextoFilho(infProt, "nProt")};
  }

  static TRetorno Evento(const TDadosEvento& d) {
    // Every event answer, rejections included, is validated against the event response schema.
    TRetorno r = Chamar(Porta(), "MDFeRecepcaoEvento", EventoAssinado(d));
    EsperarValido(r, "retEventoMDFe_v1.00.xsd");
    return r;
  }

  static TProcessoAutorizador* servidor_;
};
TProcessoAutorizador* AutorizadorServidor::servidor_ = nullptr;

TEST_F(AutorizadorServidor, HandshakeExigeCertificadoDaAc) {
  const std::string corpo = Envelope("MDFeStatusServico", ConsStatServ());
  const struct {
    const char* cliente;
    bool aceito;
  } casos[] = {{"emitente", true}, {"outra", true}, {"", false}, {"estranho", false}, {"expirado", false}};
  for (const auto& c : casos) {
    const TRespostaHttp r = Postar(Porta(), "/ws/MDFeStatusServico/MDFeStatusServico.asmx", corpo, Cliente(c.cliente));
    if (c.aceito) {
      EXPECT_EQ(r.curl, CURLE_OK) << c.cliente;
      EXPECT_EQ(r.status, 200) << c.cliente;
    } else {
      EXPECT_NE(r.curl, CURLE_OK) << c.cliente;
      // Status 0 means no HTTP response was read at all, so the refusal happened before any
      // request was served.
      EXPECT_EQ(r.status, 0) << c.cliente << " não pode receber resposta HTTP";
    }
  }
}

TEST_F(AutorizadorServidor, QuadroSoap) {
  const std::string status = "/ws/MDFeStatusServico/MDFeStatusServico.asmx";
  const std::string bom = Envelope("MDFeStatusServico", ConsStatServ());
  std::string semCabecalho = bom;
  // Erases from <soap12:Header> up to, but not including, <soap12:Body>, leaving an envelope with
  // only a body.
  semCabecalho.erase(semCabecalho.find("<soap12:Header>"), semCabecalho.find("<soap12:Body>") - semCabecalho.find("<soap12:Header>"));
  std::string versao = bom;
  // 17 is the length of "<versaoDados>1.00": 13 characters for the tag plus 4 for the version.
  versao.replace(versao.find("<versaoDados>1.00"), 17, "<versaoDados>2.00");
  const struct {
    std::string caminho, corpo, tipo;
    long http;
    int cStat;
  } casos[] = {
      {status, bom, "application/soap+xml; charset=utf-8", 200, 107},
      {"/ws/mdfestatusservico/mdfestatusservico.asmx", bom, "application/soap+xml; charset=utf-8", 200, 107},
      {"/ws/NFeStatusServico/NFeStatusServico.asmx", bom, "application/soap+xml; charset=utf-8", 404, -1},
      {status, bom, "text/xml; charset=utf-8", 415, -1},
      {status, semCabecalho, "application/soap+xml; charset=utf-8", 200, 242},
      {status, versao, "application/soap+xml; charset=utf-8", 200, 239},
      {status, "<soap12:Envelope><sem fim", "application/soap+xml; charset=utf-8", 200, 243},
      {status, "<!DOCTYPE e [<!ENTITY a \"b\">]>" + bom.substr(bom.find("?>") + 2),
       "application/soap+xml; charset=utf-8", 200, 243},
  };
  // A cStat of -1 marks cases answered with an HTTP error (unknown service path, text/xml content
  // type), so no SOAP body is checked. The lowercase path must still reach the service. Truncated
  // XML and a DOCTYPE with an entity both expect 243; substr after "?>" drops the XML declaration
  // so the DOCTYPE comes first.
  for (const auto& c : casos) {
    // The client and content type are given explicitly to reach the tipo argument; 20000 sits
    // where the fault test passes 150 to force a timeout.
    const TRespostaHttp r = Postar(Porta(), c.caminho, c.corpo, Cliente("emitente"), 20000, c.tipo);
    EXPECT_EQ(r.status, c.http) << c.caminho << " " << c.tipo;
    if (c.cStat < 0) continue;
    EXPECT_NE(r.corpo.find("<soap12:Body><mdfeStatusServicoMDFResult"), std::string::npos) << r.corpo;
    EXPECT_NE(r.corpo.find("<cStat>" + std::to_string(c.cStat) + "</cStat>"), std::string::npos) << r.corpo;
  }
}

TEST_F(AutorizadorServidor, StatusDoServico) {
  TRetorno r = Chamar(Porta(), "MDFeStatusServico", ConsStatServ());
  EXPECT_EQ(r.cStat(), 107);
  EXPECT_EQ(r.Campo("xMotivo"), "Serviço em Operação");
  EXPECT_EQ(r.Campo("tMed"), "1");
  EXPECT_EQ(r.Campo("cUF"), "35");
  EXPECT_EQ(r.Campo("tpAmb"), "2");
  EsperarValido(r, "retConsStatServMDFe_v1.00.xsd");
  // The answer header must be mdfeCabecMsg in the status service's WSDL namespace, written with
  // that exact default-namespace form.
  EXPECT_NE(r.http.corpo.find("<mdfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeStatusServico\">"),
            std::string::npos);

  const struct {
    std::string mensagem;
    int cStat;
  } rejeicoes[] = {{ConsStatServ("1"), 252},
                   {"<consStatServMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><tpAmb>2</tpAmb>"
                    "<xServ>STATUS</xServ><extra/></consStatServMDFe>",
                    215}};
  for (const auto& c : rejeicoes) {
    TRetorno rej = Chamar(Porta(), "MDFeStatusServico", c.mensagem);
    EXPECT_EQ(rej.cStat(), c.cStat) << rej.Campo("xMotivo");
    // rfind with position 0 returning 0 is a starts-with test.
    EXPECT_EQ(rej.Campo("xMotivo").rfind("Rejeição: ", 0), 0u) << rej.Campo("xMotivo");
    EsperarValido(rej, "retConsStatServMDFe_v1.00.xsd");
  }
}

// ---- reception and lot result --------------------------------------------------------------

TEST_F(AutorizadorServidor, LoteRespondido105DepoisAutorizado) {
  // With the fixture's one 105 answer, the poll count must be exactly 1; infProt's Id is "ID" plus
  // nProt, and digVal must equal the DigestValue of the signed manifest.
  TDadosManifesto d;
  d.nMDF = NumeroUnico();
  const std::string mdfe = ManifestoAssinado(d);
  int n105 = 0;
  TRetorno r = Transmitir(mdfe, &n105);
  EXPECT_EQ(n105, 1);
  EXPECT_EQ(r.cStat(), 104);
  EXPECT_EQ(r.Campo("xMotivo"), "Lote processado");
  xmlNode* infProt = Descendente(xmlDocGetRootElement(r.doc.get()), "infProt");
  ASSERT_NE(infProt, nullptr);
  const std::string nProt = TextoFilho(infProt, "nProt");
  EXPECT_EQ(nProt.size(), 15u);
  EXPECT_EQ(Atributo(infProt, "Id"), "ID" + nProt);
  EXPECT_EQ(TextoFilho(infProt, "cStat"), "100");
  EXPECT_EQ(TextoFilho(infProt, "xMotivo"), "Autorizado o uso do MDF-e");
  EXPECT_EQ(TextoFilho(infProt, "chMDFe"), Chave(d));
  EXPECT_EQ(TextoFilho(infProt, "digVal"), DigestValue(mdfe));
  EXPECT_EQ(TextoFilho(infProt, "tpAmb"), "2");

  // The processed lot keeps answering with the same protocol.
  TRetorno outra = Chamar(Porta(), "MDFeRetRecepcao", ConsReci(r.Campo("nRec")));
  EXPECT_EQ(outra.cStat(), 104);
  EXPECT_EQ(outra.Campo("nProt"), nProt);
}

TEST_F(AutorizadorServidor, DuplicidadeDaMesmaChave) {
  TDadosManifesto d;
  d.nMDF = NumeroUnico();
  const std::string mdfe = ManifestoAssinado(d);
  TRetorno primeiro = Transmitir(mdfe);
  const std::string nProt = primeiro.Campo("nProt");
  const std::string dhAut = primeiro.Campo("dhRecbto");
  ASSERT_EQ(nProt.size(), 15u);

  // Resending the identical signed manifest opens a new lot that ends in 104, but its infProt
  // carries 204 with neither nProt nor Id, and its motive quotes the first nProt and the first
  // lot's dhRecbto.
  TRetorno segundo = Transmitir(mdfe);
  EXPECT_EQ(segundo.cStat(), 104);
  xmlNode* infProt = Descendente(xmlDocGetRootElement(segundo.doc.get()), "infProt");
  ASSERT_NE(infProt, nullptr);
  EXPECT_EQ(TextoFilho(infProt, "cStat"), "204");
  EXPECT_EQ(Filho(infProt, "nProt"), nullptr) << "a duplicidade não traz nProt";
  EXPECT_EQ(Atributo(infProt, "Id"), "");
  EXPECT_EQ(TextoFilho(infProt, "xMotivo"), "Rejeição: Duplicidade de MDF-e [nProt:" + nProt + "][dhAut:" + dhAut + "]");
  EXPECT_EQ(TextoFilho(infProt, "chMDFe"), Chave(d));
}

TEST_F(AutorizadorServidor, RejeicoesNoProtocolo) {
  TDadosManifesto primeiro;
  primeiro.nMDF = NumeroUnico();
  const std::string chavePrimeiro = Chave(primeiro);
  // Authorizing this manifest first gives the 539 case an earlier manifest with the same number to
  // collide with.
  ASSERT_EQ(Transmitir(ManifestoAssinado(primeiro)).Campo("nProt").size(), 15u);

  // Generic lambda so each case can pass its own lambda type; it starts from default data with a
  // fresh number and applies one tweak.
  const auto com = [](auto ajuste) {
    TDadosManifesto d;
    d.nMDF = NumeroUnico();
    ajuste(d);
    return d;
  };
  const struct {
    const char* caso;
    TDadosManifesto dados;
    int cStat;
    // A CNPJ that differs from the signer's and a signer from another company both lead to 213;
    // each case passes reception (103) and is rejected only in the lot's protocol.
    std::string trecho;
  } casos[] = {
      {"CNPJ do emitente de outra empresa", com([](auto& d) { d.cnpj = "22333444000181"; }), 213,
       "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital"},
      {"assinado pelo certificado de outra empresa", com([](auto& d) { d.assinante = "outra"; }), 213,
       "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital"},
      {"dígito verificador errado", com([](auto& d) { d.dvErrado = true; }), 253,
       "Rejeição: Dígito Verificador da chave de acesso composta inválido"},
      {"chave que não corresponde aos campos", com([](auto& d) { d.nMDFNoCampo = "77"; }), 502,
       "Rejeição: Erro na Chave de Acesso"},
      {"alterado depois de assinado", com([](auto& d) { d.adulterar = true; }), 297,
       "Rejeição: Assinatura difere do calculado"},
      {"certificado vencido", com([](auto& d) { d.assinante = "expirado"; }), 291,
       "Rejeição: Certificado Assinatura Data Validade"},
      {"certificado de outra AC", com([](auto& d) { d.assinante = "estranho"; }), 293,
       "Rejeição: Certificado Assinatura - erro Cadeia de Certificação"},
      {"descarregamento fora da UFFim", com([](auto& d) { d.cMunDescarga = "2611606"; }), 612,
       "Rejeição: Código de Município diverge da UF de descarregamento do MDF-e"},
      // Without an offset the time is São Paulo's; an hour ahead of the server's clock is refused.
      {"emitido uma hora adiante do relógio",
       com([](auto& d) { d.dhEmi = DataHoraISO(LocalUF(AgoraUTC() + std::chrono::hours(1), "SP")); }), 212,
       "Rejeição: Data de emissão posterior à data de recebimento"},
      {"mesmo número e série com outra chave", com([&](auto& d) { d.nMDF = primeiro.nMDF; d.cMDF = "87654321"; }), 539,
       "Rejeição: Duplicidade de MDF-e, com diferença na Chave de Acesso [chMDFe:" + chavePrimeiro + "][nProt:"},
  };
  for (const auto& c : casos) {
    TRetorno r = Transmitir(ManifestoAssinado(c.dados));
    xmlNode* infProt = Descendente(xmlDocGetRootElement(r.doc.get()), "infProt");
    ASSERT_NE(infProt, nullptr) << c.caso;
    EXPECT_EQ(TextoFilho(infProt, "cStat"), std::to_string(c.cStat)) << c.caso << ": " << TextoFilho(infProt, "xMotivo");
    EXPECT_EQ(TextoFilho(infProt, "xMotivo").rfind(c.trecho, 0), 0u) << c.caso << ": " << TextoFilho(infProt, "xMotivo");
    EXPECT_EQ(Filho(infProt, "nProt"), nullptr) << c.caso;
    // A rejected manifest is not in the base.
    EXPECT_EQ(Chamar(Porta(), "MDFeConsulta", ConsSit(Chave(c.dados))).cStat(), c.cStat == 253 ? 236 : 217) << c.caso;
  }
}

// These rejections come in the reception answer itself, so no receipt is issued and nRec must be
// empty.
TEST_F(AutorizadorServidor, RejeicoesNaRecepcao) {
  const auto com = [](auto ajuste) {
    TDadosManifesto d;
    d.nMDF = NumeroUnico();
    ajuste(d);
    return d;
  };
  const struct {
    const char* caso;
    TDadosManifesto dados;
    int cStat;
    const char* trecho;
  } casos[] = {
      {"ambiente de produção", com([](auto& d) { d.tpAmb = "1"; }), 252,
       "Rejeição: Ambiente informado diverge do Ambiente de recebimento"},
      {"sem o nome do emitente", com([](auto& d) { d.semNomeEmitente = true; }), 215, "Rejeição: Falha no schema XML ["},
      {"modal sem veículo", com([](auto& d) { d.modalInvalido = true; }), 215, "[modal rodo: "},
  };
  for (const auto& c : casos) {
    TRetorno r = Chamar(Porta(), "MDFeRecepcao", Lote(ManifestoAssinado(c.dados)));
    EXPECT_EQ(r.cStat(), c.cStat) << c.caso << ": " << r.Campo("xMotivo");
    EXPECT_NE(r.Campo("xMotivo").find(c.trecho), std::string::npos) << c.caso << ": " << r.Campo("xMotivo");
    EXPECT_EQ(r.Campo("nRec"), "") << c.caso;
    EsperarValido(r, "retEnviMDFe_v1.00.xsd");
  }
  // A well-formed receipt number the server never issued gets 106.
  TRetorno desconhecido = Chamar(Porta(), "MDFeRetRecepcao", ConsReci("351999999999999"));
  EXPECT_EQ(desconhecido.cStat(), 106);
  EsperarValido(desconhecido, "retConsReciMDFe_v1.00.xsd");
}

// ---- situation and events ------------------------------------------------------------------

TEST_F(AutorizadorServidor, SituacaoDoManifesto) {
  // Structured bindings take the key and protocol of a newly authorized manifest; with no event
  // yet, no procEventoMDFe may appear.
  const auto [chave, nProt] = Autorizado();
  TRetorno r = Chamar(Porta(), "MDFeConsulta", ConsSit(chave));
  EXPECT_EQ(r.cStat(), 100);
  EXPECT_EQ(r.Campo("xMotivo"), "Autorizado o uso do MDF-e");
  xmlNode* infProt = Descendente(xmlDocGetRootElement(r.doc.get()), "infProt");
  EXPECT_EQ(TextoFilho(infProt, "nProt"), nProt);
  EXPECT_EQ(Descendente(xmlDocGetRootElement(r.doc.get()), "procEventoMDFe"), nullptr);
  EsperarValido(r, "retConsSitMDFe_v1.00.xsd");

  TDadosManifesto nunca;
  nunca.nMDF = NumeroUnico();
  TDadosManifesto dvErrado = nunca;
  dvErrado.dvErrado = true;
  const struct {
    std::string mensagem;
    int cStat;
  } casos[] = {{ConsSit(Chave(nunca)), 217}, {ConsSit(Chave(dvErrado)), 236}, {ConsSit(chave, "1"), 252}};
  for (const auto& c : casos) {
    TRetorno rej = Chamar(Porta(), "MDFeConsulta", c.mensagem);
    EXPECT_EQ(rej.cStat(), c.cStat) << rej.Campo("xMotivo");
    EXPECT_EQ(rej.Campo("protMDFe"), "");
    EsperarValido(rej, "retConsSitMDFe_v1.00.xsd");
  }
}

int ContarEventos(const TRetorno& r) {
  int n = 0;
  // Only direct children of the root are counted, unlike Descendente, which searches deeper; the
  // bool comparison adds 0 or 1.
  for (xmlNode* c = xmlDocGetRootElement(r.doc.get())->children; c; c = c->next) n += Nome(c) == "procEventoMDFe";
  return n;
}

TEST_F(AutorizadorServidor, EncerramentoBloqueiaCancelamento) {
  // Closing (110112) must get 135 with its own 15-digit protocol, different from the
  // authorization's; the first event, sent without a sequence, is answered with nSeqEvento 1.
  const auto [chave, nProt] = Autorizado();
  TRetorno enc = Evento({chave, "110112", nProt});
  ASSERT_EQ(enc.cStat(), 135) << enc.Campo("xMotivo");
  EXPECT_EQ(enc.Campo("xMotivo"), "Evento registrado e vinculado a MDF-e");
  const std::string protEvento = enc.Campo("nProt");
  EXPECT_EQ(protEvento.size(), 15u);
  EXPECT_NE(protEvento, nProt);
  EXPECT_EQ(Atributo(Descendente(xmlDocGetRootElement(enc.doc.get()), "infEvento"), "Id"), "ID" + protEvento);
  EXPECT_EQ(enc.Campo("chMDFe"), chave);
  EXPECT_EQ(enc.Campo("tpEvento"), "110112");
  EXPECT_EQ(enc.Campo("nSeqEvento"), "1");
  EXPECT_EQ(enc.Campo("xEvento"), "Encerramento");

  // After closing, the consultation answers 132 and embeds exactly one signed event with its
  // protocol.
  TRetorno sit = Chamar(Porta(), "MDFeConsulta", ConsSit(chave));
  EXPECT_EQ(sit.cStat(), 132);
  EXPECT_EQ(sit.Campo("xMotivo"), "Encerramento de MDF-e homologado");
  EXPECT_EQ(ContarEventos(sit), 1);
  xmlNode* proc = Descendente(xmlDocGetRootElement(sit.doc.get()), "procEventoMDFe");
  EXPECT_NE(Descendente(Filho(proc, "eventoMDFe"), "SignatureValue"), nullptr);
  EXPECT_EQ(TextoFilho(Filho(Filho(proc, "retEventoMDFe"), "infEvento"), "nProt"), protEvento);
  EsperarValido(sit, "retConsSitMDFe_v1.00.xsd");

  const struct {
    TDadosEvento evento;
    int cStat;
  } depois[] = {{{chave, "110111", nProt}, 609}, {{chave, "110112", nProt, 2}, 609}, {{chave, "110112", nProt, 1}, 573}};
  for (const auto& c : depois) {
    TRetorno r = Evento(c.evento);
    EXPECT_EQ(r.cStat(), c.cStat) << c.evento.tipo << " seq " << c.evento.nSeq << ": " << r.Campo("xMotivo");
    EXPECT_EQ(r.Campo("nProt"), "");
  }
  EXPECT_EQ(Chamar(Porta(), "MDFeConsulta", ConsSit(chave)).cStat(), 132);
}

TEST_F(AutorizadorServidor, CancelamentoERegras) {
  const auto [chave, nProt] = Autorizado();
  TDadosManifesto nunca;
  nunca.nMDF = NumeroUnico();
  TDadosManifesto dvErrado = nunca;
  dvErrado.dvErrado = true;
  // outraEmpresa changes both author CNPJ and signer, so the signature matches the author and 574
  // is expected; assinadoPorOutra keeps the CNPJ but changes the signer, giving 213.
  TDadosEvento outraEmpresa{chave, "110111", nProt};
  outraEmpresa.cnpj = "22333444000181";
  outraEmpresa.assinante = "outra";
  TDadosEvento assinadoPorOutra{chave, "110111", nProt};
  assinadoPorOutra.assinante = "outra";
  TDadosEvento producao{chave, "110111", nProt};
  producao.tpAmb = "1";
  const struct {
    const char* caso;
    TDadosEvento evento;
    int cStat;
  } recusas[] = {
      {"protocolo diferente", {chave, "110111", "935240000000000"}, 222},
      {"manifesto inexistente", {Chave(nunca), "110111", nProt}, 217},
      {"chave com dígito errado", {Chave(dvErrado), "110111", nProt}, 236},
      {"autor de outra empresa", outraEmpresa, 574},
      {"assinado por outra empresa", assinadoPorOutra, 213},
      {"ambiente de produção", producao, 252},
  };
  for (const auto& c : recusas) {
    TRetorno r = Evento(c.evento);
    EXPECT_EQ(r.cStat(), c.cStat) << c.caso << ": " << r.Campo("xMotivo");
    EXPECT_EQ(r.Campo("xMotivo").rfind("Rejeição: ", 0), 0u) << c.caso;
  }
  EXPECT_EQ(Chamar(Porta(), "MDFeConsulta", ConsSit(chave)).cStat(), 100) << "recusas não mudam a situação";

  // Cancellation succeeds only after the refusals; it turns the situation to 101, after which
  // closing gets 218 and a second cancellation 573.
  TRetorno canc = Evento({chave, "110111", nProt});
  ASSERT_EQ(canc.cStat(), 135) << canc.Campo("xMotivo");
  EXPECT_EQ(canc.Campo("xEvento"), "Cancelamento");
  TRetorno sit = Chamar(Porta(), "MDFeConsulta", ConsSit(chave));
  EXPECT_EQ(sit.cStat(), 101);
  EXPECT_EQ(sit.Campo("xMotivo"), "Cancelamento de MDF-e homologado");
  EXPECT_EQ(ContarEventos(sit), 1);
  EsperarValido(sit, "retConsSitMDFe_v1.00.xsd");

  EXPECT_EQ(Evento({chave, "110112", nProt}).cStat(), 218);
  EXPECT_EQ(Evento({chave, "110111", nProt}).cStat(), 573);
}

TEST_F(AutorizadorServidor, CancelamentoForaDoPrazo) {
  const auto [chave, nProt] = Autorizado();
  {
    // The authorization is moved 24 hours and one second into the past.
    sqlite3* db = nullptr;
    // Opens the running server's own database file under Dados() to edit the stored authorization
    // time.
    ASSERT_EQ(sqlite3_open((servidor_->Dados() + "/autorizador.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "UPDATE manifesto SET autorizado = autorizado - 86401 WHERE chave = ?", -1, &st, nullptr);
    // SQLITE_TRANSIENT makes SQLite copy the key, so the binding does not depend on chave's
    // buffer.
    sqlite3_bind_text(st, 1, chave.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    // Exactly one changed row proves the key existed in the manifesto table before the
    // cancellation is tried.
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  }
  TRetorno r = Evento({chave, "110111", nProt});
  EXPECT_EQ(r.cStat(), 220);
  EXPECT_EQ(r.Campo("xMotivo"), "Rejeição: Prazo de Cancelamento superior ao previsto na Legislação");
  EXPECT_EQ(Evento({chave, "110112", nProt}).cStat(), 135) << "o encerramento não tem prazo";
}

// ---- state, log and faults -----------------------------------------------------------------

std::string LerArquivo(const fs::path& p) {
  // Binary mode keeps bytes unchanged so the log files can be compared exactly; a missing file
  // yields an empty string.
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(AutorizadorEstado, SobreviveAoReinicio) {
  // The pid keeps this data folder apart from other test runs; both servers below use it.
  const std::string dados = (fs::temp_directory_path() / ("vkaut-dados-" + std::to_string(getpid()))).string();
  TDadosManifesto d;
  d.nMDF = NumeroUnico();
  std::string nProt;
  {
    TProcessoAutorizador a({"--dados", dados});
    // Without --respostas-105, the first poll must already return the 15-digit protocol.
    TRetorno env = Chamar(a.Porta(), "MDFeRecepcao", Lote(ManifestoAssinado(d)));
    TRetorno ret = Chamar(a.Porta(), "MDFeRetRecepcao", ConsReci(env.Campo("nRec")));
    nProt = ret.Campo("nProt");
    ASSERT_EQ(nProt.size(), 15u);
    EXPECT_EQ(a.Parar(), 0);
  }
  // A second server on the same folder must report the manifest as authorized (100) with the same
  // nProt.
  TProcessoAutorizador b({"--dados", dados});
  TRetorno sit = Chamar(b.Porta(), "MDFeConsulta", ConsSit(Chave(d)));
  EXPECT_EQ(sit.cStat(), 100);
  EXPECT_EQ(sit.Campo("nProt"), nProt);
  EXPECT_EQ(b.Parar(), 0);
  fs::remove_all(dados);
}

TEST(AutorizadorLog, GravaPedidoEResposta) {
  const fs::path log = fs::temp_directory_path() / ("vkaut-log-" + std::to_string(getpid()));
  TProcessoAutorizador a({"--log", log.string()});
  const std::string pedido = Envelope("MDFeStatusServico", ConsStatServ());
  // The first exchange of a fresh server must be logged as 000001-status-ped.xml and
  // 000001-status-ret.xml, byte for byte equal to what was sent and received.
  const TRespostaHttp r = Postar(a.Porta(), "/ws/MDFeStatusServico/MDFeStatusServico.asmx", pedido);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(LerArquivo(log / "000001-status-ped.xml"), pedido);
  EXPECT_EQ(LerArquivo(log / "000001-status-ret.xml"), r.corpo);
  EXPECT_EQ(a.Parar(), 0);
  fs::remove_all(log);
}

TEST(AutorizadorFalhas, CadaChaveDeFalha) {
  const std::string caminho = "/ws/MDFeStatusServico/MDFeStatusServico.asmx";
  const std::string pedido = Envelope("MDFeStatusServico", ConsStatServ());
  {
    TProcessoAutorizador a({"--falha", "atraso", "--atraso-ms", "600"});
    // A 150 limit against a 600 ms delay must time out, while a later request with the default
    // limit still gets 107.
    EXPECT_EQ(Postar(a.Porta(), caminho, pedido, Cliente("emitente"), 150).curl, CURLE_OPERATION_TIMEDOUT);
    const TRespostaHttp r = Postar(a.Porta(), caminho, pedido);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.corpo.find("<cStat>107</cStat>"), std::string::npos);
  }
  {
    TProcessoAutorizador a({"--falha", "http500"});
    const TRespostaHttp r = Postar(a.Porta(), caminho, pedido);
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.corpo.find("<soap12:Fault>"), std::string::npos);
    EXPECT_EQ(r.corpo.find("mdfeStatusServicoMDFResult"), std::string::npos);
  }
  {
    TProcessoAutorizador a({"--falha", "conexao"});
    const TRespostaHttp r = Postar(a.Porta(), caminho, pedido);
    EXPECT_NE(r.curl, CURLE_OK);
    EXPECT_EQ(r.status, 0);
    // With the connection fault, a request gets no HTTP answer, yet Parar must still return 0.
    EXPECT_EQ(a.Parar(), 0);
  }
  {
    TProcessoAutorizador a({"--falha", "malformado"});
    const TRespostaHttp r = Postar(a.Porta(), caminho, pedido);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.corpo.find("<mdfeStatusServicoMDFResult"), std::string::npos);
    // The malformed answer opens the result element but has no closing tag at all, so parsing
    // fails.
    EXPECT_EQ(r.corpo.find("</"), std::string::npos);
    EXPECT_FALSE(LerXml(r.corpo));
  }
  {
    TProcessoAutorizador a({"--falha", "truncado"});
    const TRespostaHttp r = Postar(a.Porta(), caminho, pedido);
    // curl reports a partial transfer: some body arrived but the closing envelope tag did not.
    EXPECT_EQ(r.curl, CURLE_PARTIAL_FILE);
    EXPECT_FALSE(r.corpo.empty());
    EXPECT_EQ(r.corpo.find("</soap12:Envelope>"), std::string::npos);
  }
  {
    TProcessoAutorizador a({"--falha", "lote-nunca"});
    TDadosManifesto d;
    d.nMDF = NumeroUnico();
    TRetorno env = Chamar(a.Porta(), "MDFeRecepcao", Lote(ManifestoAssinado(d)));
    ASSERT_EQ(env.cStat(), 103);
    // With lote-nunca every poll stays at 105, and since the lot is never processed the key is
    // unknown to the consultation (217).
    for (int i = 0; i < 4; ++i) {
      TRetorno r = Chamar(a.Porta(), "MDFeRetRecepcao", ConsReci(env.Campo("nRec")));
      EXPECT_EQ(r.cStat(), 105);
      EXPECT_EQ(r.Campo("xMotivo"), "Lote em processamento");
    }
    EXPECT_EQ(Chamar(a.Porta(), "MDFeConsulta", ConsSit(Chave(d))).cStat(), 217) << "lote nunca processado";
  }
}

// The protocol groups of an answer body: (chMDFe, nProt) in order.
std::vector<std::pair<std::string, std::string>> Protocolos(const std::string& corpo) {
  std::vector<std::pair<std::string, std::string>> r;
  // Finds the first <tag> at or after de and returns the text up to the matching closing tag, or
  // "" if there is none; for "nProt", i = a + 5 + 2 skips the seven characters of "<nProt>".
  auto entre = [](const std::string& t, size_t de, const std::string& tag) {
    const size_t a = t.find("<" + tag + ">", de);
    if (a == std::string::npos) return std::string();
    const size_t i = a + tag.size() + 2;
    return t.substr(i, t.find("</" + tag + ">", i) - i);
  };
  // "<protMDFe" matches only opening tags, since a closing tag starts with "</"; p + 1 moves the
  // search past the match just used.
  for (size_t p = corpo.find("<protMDFe"); p != std::string::npos; p = corpo.find("<protMDFe", p + 1))
    r.emplace_back(entre(corpo, p, "chMDFe"), entre(corpo, p, "nProt"));
  return r;
}

TEST(AutorizadorFalhas, ProtocolosEstranhosERespostaEnorme) {
  const struct {
    const char* falha;
    size_t protocolos;   // in the lot result
    bool nossoPorUltimo; // the last protocol is the manifest's own
  } casos[] = {{"outra-chave", 1, false}, {"protocolos-trocados", 2, true}};
  for (const auto& c : casos) {
    // --falha-servico retrecepcao limits the fault to the lot result, so reception and
    // consultation behave normally.
    TProcessoAutorizador a({"--falha", c.falha, "--falha-servico", "retrecepcao"});
    TDadosManifesto d;
    d.nMDF = NumeroUnico();
    TRetorno env = Chamar(a.Porta(), "MDFeRecepcao", Lote(ManifestoAssinado(d)));
    ASSERT_EQ(env.cStat(), 103) << c.falha;
    TRetorno r = Chamar(a.Porta(), "MDFeRetRecepcao", ConsReci(env.Campo("nRec")));
    EXPECT_EQ(r.cStat(), 104) << c.falha;
    // A lot holds one manifest, so the schema allows one protocol: two are a hostile answer.
    if (c.protocolos == 1) EsperarValido(r, "retConsReciMDFe_v1.00.xsd");
    const auto prot = Protocolos(r.http.corpo);
    ASSERT_EQ(prot.size(), c.protocolos) << c.falha;
    // The first protocol must name some other valid key; with protocolos-trocados the manifest's
    // own protocol comes last and the two nProt values differ.
    EXPECT_NE(prot.front().first, Chave(d)) << c.falha;
    EXPECT_TRUE(ChaveValida(prot.front().first)) << prot.front().first;
    EXPECT_EQ(prot.back().first == Chave(d), c.nossoPorUltimo) << c.falha;
    if (c.protocolos == 2) {
      EXPECT_NE(prot.front().second, prot.back().second);
    }
    // Other services answer as usual.
    EXPECT_EQ(Protocolos(Chamar(a.Porta(), "MDFeConsulta", ConsSit(Chave(d))).http.corpo).at(0).first, Chave(d));
  }
  TProcessoAutorizador a({"--falha", "enorme"});
  const TRespostaHttp r = Postar(a.Porta(), "/ws/MDFeStatusServico/MDFeStatusServico.asmx",
                                 Envelope("MDFeStatusServico", ConsStatServ()));
  EXPECT_EQ(r.status, 200);
  // The huge answer must have exactly kTamanhoEnorme bytes and still parse with cStat 107.
  EXPECT_EQ(r.corpo.size(), kTamanhoEnorme);
  EXPECT_NE(r.corpo.find("<cStat>107</cStat>"), std::string::npos);
  EXPECT_TRUE(LerXml(r.corpo));
  // Each of the three fault names must appear in the help text.
  for (const char* nome : {"outra-chave", "protocolos-trocados", "enorme"})
    EXPECT_NE(TextoAjuda().find(nome), std::string::npos) << nome;
}

TEST(AutorizadorFalhas, RestritaAUmServicoEAsPrimeirasVezes) {
  // The connection fault applies only to reception and only its first call, so the status call is
  // unaffected and the resend goes through.
  TProcessoAutorizador a({"--falha", "conexao", "--falha-servico", "recepcao", "--falha-vezes", "1"});
  TDadosManifesto d;
  d.nMDF = NumeroUnico();
  const std::string lote = Lote(ManifestoAssinado(d));
  EXPECT_EQ(Chamar(a.Porta(), "MDFeStatusServico", ConsStatServ()).cStat(), 107);
  const TRetorno perdido = Chamar(a.Porta(), "MDFeRecepcao", lote);
  EXPECT_EQ(perdido.http.status, 0);
  EXPECT_NE(perdido.http.curl, CURLE_OK);
  TRetorno reenvio = Chamar(a.Porta(), "MDFeRecepcao", lote);
  EXPECT_EQ(reenvio.cStat(), 103);
  // The first lot was received even though its answer was lost: two receipts were issued.
  EXPECT_EQ(reenvio.Campo("nRec").substr(3), "000000000002");
}

}  // namespace
}  // namespace vk::teste
