// The local authorizer at layout 3.00: synchronous reception, status, situation with events, the
// seven event kinds, the not-closed query and its blocking rule, the lot service switched off.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "autorizador_apoio.h"
#include "core/fuso_horario.h"
#include "tests/pasta_unica.h"
#include "tools/autorizador/esquemas.h"
#include "tools/autorizador/estado.h"
#include "tools/autorizador/soap.h"

namespace vk::teste {
namespace {
using namespace vk::autorizador;

// Namespace that every request body built below declares on its root element.
constexpr const char* kNs = "http://www.portalfiscal.inf.br/mdfe";

// The schemas are loaded once from the source tree and shared by every check that validates an
// answer or a processed event.
TEsquemas& Esquemas() {
  static TEsquemas e(std::string(VKMDFE_SOURCE_DIR) + "/Schemas");
  return e;
}

// Atomic counter starting at 5000, so the first call returns 5001. Each manifest in the run gets
// its own nMDF, and therefore its own key and default plate, even on the shared server.
int NumeroUnico() {
  static std::atomic<int> n{5000};
  return ++n;
}

// Left-pads the decimal form of n with zeros up to largura. Wider numbers come back whole:
// Zeros(7, 3) is "007" and Zeros(1234, 3) is "1234".
std::string Zeros(long long n, int largura) {
  std::string s = std::to_string(n);
  // The width is compared as int before subtracting, so a number longer than largura gives a count
  // of 0 rather than a negative size_t.
  return std::string(largura > static_cast<int>(s.size()) ? largura - s.size() : 0, '0') + s;
}

// Replaces only the first occurrence of de. A template without the marker throws, so a mistyped
// marker fails the test instead of sending a literal placeholder.
void Trocar(std::string& texto, const std::string& de, const std::string& para) {
  const auto p = texto.find(de);
  if (p == std::string::npos) throw std::logic_error("modelo sem " + de);
  texto.replace(p, de.size(), para);
}

// gzip and base64 the way a sender does, with zlib and OpenSSL rather than the authorizer's code.
std::string Gzip(const std::string& dados) {
  // Zero-initialising the stream leaves zalloc, zfree and opaque null, which makes zlib use its
  // default allocator.
  z_stream z{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of a zlib wrapper.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives an upper limit for the whole output, so one deflate call with Z_FINISH can
  // complete the stream without a loop.
  std::string saida(deflateBound(&z, dados.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
  z.avail_in = static_cast<uInt>(dados.size());
  z.next_out = reinterpret_cast<Bytef*>(saida.data());
  z.avail_out = static_cast<uInt>(saida.size());
  const int r = deflate(&z, Z_FINISH);
  // The buffer is trimmed to the bytes actually produced. deflateEnd runs before the result check,
  // so zlib's state is freed on failure too.
  saida.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  return saida;
}

// EVP_EncodeBlock writes 4 characters for every 3 input bytes, padded, plus a terminating NUL. The
// buffer therefore holds 4*ceil(n/3)+1 bytes, for example 9 for a 4-byte input, and no line breaks
// are emitted.
std::string Base64(const std::string& dados) {
  std::string saida(4 * ((dados.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                                reinterpret_cast<const unsigned char*>(dados.data()), static_cast<int>(dados.size()));
  // n counts the encoded characters without the NUL, so the resize drops the terminator.
  saida.resize(static_cast<size_t>(n));
  return saida;
}

// ---- documents -----------------------------------------------------------------------------

enum class TQr { Certo, Ausente, OutraChave };

// Inputs for one 3.00 road manifest. The defaults describe the default issuer's SP to PR trip, and
// each test changes only the fields it exercises.
struct TDados300 {
  std::string cnpj = "11222333000181";
  int serie = 1;
  int nMDF = 0;
  std::string cMDF = "12345678";
  std::string tpAmb = "2";
  TQr qr = TQr::Certo;
  bool semNomeEmitente = false;
  // When set, vCarga is changed after signing, so the signature no longer matches the content.
  bool adulterar = false;
  std::string placa;  // empty: one per number, so that open manifests do not block each other
  std::string dhEmi = "2025-10-05T08:07:06-03:00";  // the key's month is 2510
  std::string tpEmit = "2";
  std::string ufIni = "SP";
  std::string ufFim = "PR";
  std::vector<std::string> percurso;   // UFPer in order, for states that do not border
  std::string cMunCarrega;             // empty: the capital of ufIni
  std::string cMunDescarga;            // empty: the capital of ufFim
  std::string assinante = "emitente";  // "outra" signs for 22333444000181
};

// Default loading and unloading municipalities. at() throws std::out_of_range for any UF not
// listed, so a case using another UF as ufIni or ufFim must also set the municipality itself.
std::string Capital(const std::string& uf) {
  static const std::map<std::string, std::string> kCapitais = {
      {"MG", "3106200"}, {"PR", "4106902"}, {"SC", "4205407"}, {"SP", "3550308"}};
  return kCapitais.at(uf);
}

// Builds 43 digits and appends Digito's check digit. The parts are "35" (2), then year and month
// from dhEmi positions 2-3 and 5-6, so "2025-10-05" gives "2510" (4). Then come the CNPJ (14),
// "58" (2), the three-digit serie, the nine-digit nMDF, "1" and cMDF (8), for 43 in total.
std::string Chave300(const TDados300& d) {
  const std::string k43 = "35" + d.dhEmi.substr(2, 2) + d.dhEmi.substr(5, 2) + d.cnpj + "58" + Zeros(d.serie, 3) + Zeros(d.nMDF, 9) + "1" + d.cMDF;
  return k43 + std::to_string(Digito(k43));
}

// Fills a fixed template in which each @ marker appears once and no marker is a prefix of another.
// The result is then signed, so changing the template changes every signature.
std::string Manifesto300(const TDados300& d) {
  const std::string chave = Chave300(d);
  std::string x =
      "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe Id=\"MDFe@CHAVE\" versao=\"3.00\"><ide><cUF>35</cUF>"
      "<tpAmb>@AMB</tpAmb><tpEmit>@TPEMIT</tpEmit><mod>58</mod><serie>@SERIE</serie><nMDF>@NMDF</nMDF><cMDF>@CMDF</cMDF>"
      "<cDV>@DV</cDV><modal>1</modal><dhEmi>@DHEMI</dhEmi><tpEmis>1</tpEmis><procEmi>0</procEmi>"
      "<verProc>VKMDFe 1.0.0.0</verProc><UFIni>@UFINI</UFIni><UFFim>@UFFIM</UFFim><infMunCarrega><cMunCarrega>@CMUNCAR"
      "</cMunCarrega><xMunCarrega>Origem</xMunCarrega></infMunCarrega>@PERCURSO</ide><emit><CNPJ>@CNPJ</CNPJ>"
      "<IE>123456789110</IE>@XNOME<enderEmit><xLgr>Rua das Flores</xLgr><nro>007</nro><xBairro>Centro</xBairro>"
      "<cMun>3550308</cMun><xMun>São Paulo</xMun><CEP>01310100</CEP><UF>SP</UF></enderEmit></emit>"
      "<infModal versaoModal=\"3.00\"><rodo><veicTracao><placa>@PLACA</placa><tara>8000</tara><capKG>20000</capKG>"
      "<condutor><xNome>João da Silva</xNome><CPF>12345678909</CPF></condutor><tpRod>01</tpRod><tpCar>02</tpCar>"
      "</veicTracao></rodo></infModal><infDoc><infMunDescarga><cMunDescarga>@CMUNDES</cMunDescarga>"
      "<xMunDescarga>Destino</xMunDescarga><infNFe><chNFe>35251011444777000161550010000001011100001012</chNFe>"
      "</infNFe></infMunDescarga></infDoc><seg><infResp><respSeg>1</respSeg></infResp></seg><prodPred>"
      "<tpCarga>05</tpCarga><xProd>Mercadorias diversas</xProd></prodPred><tot><qNFe>1</qNFe><vCarga>15000.50</vCarga>"
      "<cUnid>01</cUnid><qCarga>12500.1250</qCarga></tot></infMDFe>@SUPL</MDFe>";
  Trocar(x, "@CHAVE", chave);
  Trocar(x, "@AMB", d.tpAmb);
  Trocar(x, "@TPEMIT", d.tpEmit);
  Trocar(x, "@DHEMI", d.dhEmi);
  Trocar(x, "@UFINI", d.ufIni);
  Trocar(x, "@UFFIM", d.ufFim);
  // Empty municipality fields fall back to the capital of the start or end UF, which keeps the
  // loading and unloading rules satisfied by default.
  Trocar(x, "@CMUNCAR", d.cMunCarrega.empty() ? Capital(d.ufIni) : d.cMunCarrega);
  Trocar(x, "@CMUNDES", d.cMunDescarga.empty() ? Capital(d.ufFim) : d.cMunDescarga);
  std::string percurso;
  // infPercurso groups are emitted in the order given. An empty list adds nothing, which only
  // suits a start UF and end UF that connect directly.
  for (const std::string& uf : d.percurso) percurso += "<infPercurso><UFPer>" + uf + "</UFPer></infPercurso>";
  Trocar(x, "@PERCURSO", percurso);
  Trocar(x, "@SERIE", std::to_string(d.serie));
  Trocar(x, "@NMDF", std::to_string(d.nMDF));
  Trocar(x, "@CMDF", d.cMDF);
  // chave.substr(43) is the single check digit, so cDV always agrees with the key in Id.
  Trocar(x, "@DV", chave.substr(43));
  Trocar(x, "@CNPJ", d.cnpj);
  // The default plate is "ABC" plus the last four digits of nMDF, so nMDF 5001 gives ABC5001.
  // Distinct numbers under 10000 apart get distinct plates, so open manifests from other tests
  // never share a plate.
  Trocar(x, "@PLACA", d.placa.empty() ? "ABC" + Zeros(d.nMDF % 10000, 4) : d.placa);
  // Leaving out xNome makes the manifest fail its schema; the ForaDoSchema case expects 215 for
  // this.
  Trocar(x, "@XNOME", d.semNomeEmitente ? "" : "<xNome>Transportes Ação &amp; Cia Ltda</xNome>");
  std::string chaveQr = chave;
  // Index 30 lies inside the nine nMDF digits (positions 25 to 33), so the QR code names another
  // key. Choosing '8' when the digit is '9', and '9' otherwise, guarantees a change.
  if (d.qr == TQr::OutraChave) chaveQr[30] = chaveQr[30] == '9' ? '8' : '9';
  // The QR group follows the closing infMDFe tag. An absent QR code is expected to give 480 and a
  // QR code for another key 481.
  Trocar(x, "@SUPL",
         d.qr == TQr::Ausente ? ""
                              : "<infMDFeSupl><qrCodMDFe>https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=" + chaveQr +
                                    "&amp;tpAmb=" + d.tpAmb + "</qrCodMDFe></infMDFeSupl>");
  std::string assinado = Assinar(x, "infMDFe", d.assinante);
  // Because the change happens after Assinar, the signed value differs from the one sent; the case
  // expects 297.
  if (d.adulterar) Trocar(assinado, "<vCarga>15000.50</vCarga>", "<vCarga>95000.50</vCarga>");
  return assinado;
}

// The request envelope at 3.00; the header is optional there and the two known senders differ.
std::string Envelope300(const std::string& servico, const std::string& dados, bool cabecalho) {
  // The same service namespace appears in the header, the body and the SOAP action, so all three
  // always agree.
  const std::string ns = "http://www.portalfiscal.inf.br/mdfe/wsdl/" + servico;
  std::string r = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
                  "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">";
  // Tests call this both with and without the header. Without it, the answer is expected to take
  // cUF from the manifest itself.
  if (cabecalho)
    r += "<soap12:Header><mdfeCabecMsg xmlns=\"" + ns +
         "\"><cUF>35</cUF><versaoDados>3.00</versaoDados></mdfeCabecMsg></soap12:Header>";
  return r + "<soap12:Body><mdfeDadosMsg xmlns=\"" + ns + "\">" + dados + "</mdfeDadosMsg></soap12:Body></soap12:Envelope>";
}

// One web service: its SOAP name, its URL path and the root element that identifies its answer
// inside the envelope.
struct TServico300 {
  const char* servico;
  const char* caminho;
  const char* resposta;  // root of the answer message
};
constexpr TServico300 kSinc{"MDFeRecepcaoSinc", "/ws/MDFeRecepcaoSinc/MDFeRecepcaoSinc.asmx", "retMDFe"};
constexpr TServico300 kStatus{"MDFeStatusServico", "/ws/MDFeStatusServico/MDFeStatusServico.asmx", "retConsStatServMDFe"};
constexpr TServico300 kConsulta{"MDFeConsulta", "/ws/MDFeConsulta/MDFeConsulta.asmx", "retConsSitMDFe"};
constexpr TServico300 kEvento{"MDFeRecepcaoEvento", "/ws/MDFeRecepcaoEvento/MDFeRecepcaoEvento.asmx", "retEventoMDFe"};
constexpr TServico300 kNaoEnc{"MDFeConsNaoEnc", "/ws/MDFeConsNaoEnc/MDFeConsNaoEnc.asmx", "retConsMDFeNaoEnc"};
// The lot services are exercised only to check that both answer 996 with the deactivation message.
constexpr TServico300 kLote{"MDFeRecepcao", "/ws/MDFeRecepcao/MDFeRecepcao.asmx", "retEnviMDFe"};
constexpr TServico300 kRecibo{"MDFeRetRecepcao", "/ws/MDFeRetRecepcao/MDFeRetRecepcao.asmx", "retConsReciMDFe"};

// Posts and isolates the answer found by its root name, checked against its official schema.
TRetorno Chamar300(int porta, const TServico300& s, const std::string& dados, bool cabecalho = true) {
  // If the body is not XML, only http is filled and doc stays empty. Callers ASSERT_TRUE(r.doc)
  // and print the raw body.
  TRetorno r;
  r.http = Postar(porta, s.caminho, Envelope300(s.servico, dados, cabecalho), Cliente("emitente"), 20000,
                  std::string("application/soap+xml; charset=utf-8; action=\"http://www.portalfiscal.inf.br/mdfe/wsdl/") +
                      s.servico + "\"");
  TDocXml envelope = LerXml(r.http.corpo);
  if (!envelope) return r;
  // The answer is found by its root name anywhere under the envelope and isolated as its own
  // document, so the schema check sees it exactly as a standalone message.
  if (xmlNode* raiz = Descendente(xmlDocGetRootElement(envelope.get()), s.resposta)) r.doc = Isolar(raiz);
  if (r.doc) {
    // Every answer must declare versao 3.00 and validate against root + "_v3.00.xsd", for example
    // retMDFe_v3.00.xsd. The test expects Validar to return an empty message, and prints the
    // answer otherwise.
    EXPECT_EQ(Atributo(xmlDocGetRootElement(r.doc.get()), "versao"), "3.00");
    EXPECT_EQ(Esquemas().Validar(r.doc.get(), std::string(s.resposta) + "_v3.00.xsd"), "")
        << Serializar(xmlDocGetRootElement(r.doc.get()));
  }
  return r;
}

// Synchronous reception takes the manifest gzip-compressed and then base64-encoded as the text of
// mdfeDadosMsg. The SemGzip and GzipTruncado cases break each step in turn.
std::string Sinc(const std::string& mdfe) { return Base64(Gzip(mdfe)); }

std::string ConsStat300() {
  return std::string("<consStatServMDFe xmlns=\"") + kNs + "\" versao=\"3.00\"><tpAmb>2</tpAmb><xServ>STATUS</xServ></consStatServMDFe>";
}
std::string ConsSit300(const std::string& chave) {
  return std::string("<consSitMDFe xmlns=\"") + kNs + "\" versao=\"3.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chMDFe>" +
         chave + "</chMDFe></consSitMDFe>";
}
// cpf selects whether the issuer goes in a CPF or a CNPJ element. The xServ text carries the Ã,
// and the unaccented form is expected to be rejected with 215.
std::string ConsNaoEnc(const std::string& emitente, bool cpf = false) {
  const char* tag = cpf ? "CPF" : "CNPJ";
  return std::string("<consMDFeNaoEnc xmlns=\"") + kNs +
         "\" versao=\"3.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR NÃO ENCERRADOS</xServ><" + tag + ">" + emitente + "</" + tag +
         "></consMDFeNaoEnc>";
}

// infPag as events 110116 and 110118 carry it.
constexpr const char* kInfPag =
    "<infPag><xNome>Joao da Silva</xNome><CPF>12345678909</CPF><Comp><tpComp>01</tpComp><vComp>100.00</vComp></Comp>"
    "<vContrato>100.00</vContrato><indPag>0</indPag><infBanc><PIX>joao@example.com</PIX></infBanc></infPag>";

// Returns a valid detEvento body for each event type. nProt is the manifest's authorization
// protocol, placed wherever the group carries one; 110114 carries none. Closing uses dtEnc
// 2025-10-06, a day after the default issue date. An unknown type throws, so a new case without a
// template fails at once.
std::string Detalhe(const std::string& tipo, const std::string& nProt) {
  if (tipo == "110111")
    return "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>" + nProt +
           "</nProt><xJust>Manifesto emitido com erro de digitacao</xJust></evCancMDFe>";
  if (tipo == "110112")
    return "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>" + nProt +
           "</nProt><dtEnc>2025-10-06</dtEnc><cUF>41</cUF><cMun>4106902</cMun></evEncMDFe>";
  if (tipo == "110114")
    return "<evIncCondutorMDFe><descEvento>Inclusao Condutor</descEvento><condutor><xNome>Maria Souza</xNome>"
           "<CPF>98765432100</CPF></condutor></evIncCondutorMDFe>";
  if (tipo == "110115")
    return "<evIncDFeMDFe><descEvento>Inclusão DF-e</descEvento><nProt>" + nProt +
           "</nProt><cMunCarrega>3550308</cMunCarrega><xMunCarrega>São Paulo</xMunCarrega><infDoc>"
           "<cMunDescarga>4106902</cMunDescarga><xMunDescarga>Curitiba</xMunDescarga>"
           "<chNFe>35251011444777000161550010000001021100001028</chNFe></infDoc></evIncDFeMDFe>";
  if (tipo == "110116")
    return "<evPagtoOperMDFe><descEvento>Pagamento Operação MDF-e</descEvento><nProt>" + nProt +
           "</nProt><infViagens><qtdViagens>00001</qtdViagens><nroViagem>00001</nroViagem></infViagens>" + kInfPag +
           "</evPagtoOperMDFe>";
  if (tipo == "110117")
    return "<evConfirmaServMDFe><descEvento>Confirmação Serviço Transporte</descEvento><nProt>" + nProt +
           "</nProt></evConfirmaServMDFe>";
  if (tipo == "110118")
    return "<evAlteracaoPagtoServMDFe><descEvento>Alteração Pagamento Serviço MDFe</descEvento><nProt>" + nProt +
           "</nProt>" + kInfPag + "</evAlteracaoPagtoServMDFe>";
  throw std::logic_error("tipo de evento sem modelo: " + tipo);
}

// The Id is "ID" + type + 44-digit key + two-digit sequence, for example "ID110112" + key + "01".
// The CNPJ and the "emitente" signer are fixed, so events only fit manifests of the default
// issuer.
std::string Evento300(const std::string& chave, const std::string& tipo, const std::string& detalhe, int nSeq = 1) {
  const std::string x = std::string("<eventoMDFe xmlns=\"") + kNs + "\" versao=\"3.00\"><infEvento Id=\"ID" + tipo + chave +
                        Zeros(nSeq, 2) + "\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chMDFe>" +
                        chave + "</chMDFe><dhEvento>2025-10-06T09:00:00-03:00</dhEvento><tpEvento>" + tipo +
                        "</tpEvento><nSeqEvento>" + std::to_string(nSeq) + "</nSeqEvento><detEvento versaoEvento=\"3.00\">" +
                        detalhe + "</detEvento></infEvento></eventoMDFe>";
  return Assinar(x, "infEvento", "emitente");
}

// Reads a field of infProt wherever it sits in the answer. It returns empty when the call produced
// no document, so comparisons fail by value instead of dereferencing null.
std::string InfProt(const TRetorno& r, const char* campo) {
  return r.doc ? TextoFilho(Descendente(xmlDocGetRootElement(r.doc.get()), "infProt"), campo) : "";
}

// ---- the running server --------------------------------------------------------------------

class Autorizador300 : public ::testing::Test {
 protected:
  // One server process serves every test in the fixture. Its state persists between tests, which
  // is why numbers and plates are made unique per test.
  static void SetUpTestSuite() { servidor_ = new TProcessoAutorizador(); }
  static void TearDownTestSuite() {
    // Parar must report 0 when the shared server is stopped, so a bad shutdown fails the suite.
    EXPECT_EQ(servidor_->Parar(), 0);
    delete servidor_;
    servidor_ = nullptr;
  }
  static int Porta() { return servidor_->Porta(); }

  // An authorized manifest: key and protocol.
  static std::pair<std::string, std::string> Autorizado() {
    TDados300 d;
    d.nMDF = NumeroUnico();
    // A failed authorization is reported through a non-fatal EXPECT. The pair is still returned,
    // with an empty protocol, and the caller's later checks then fail.
    TRetorno r = Chamar300(Porta(), kSinc, Sinc(Manifesto300(d)));
    EXPECT_EQ(InfProt(r, "cStat"), "100") << InfProt(r, "xMotivo");
    return {Chave300(d), InfProt(r, "nProt")};
  }

  static TProcessoAutorizador* servidor_;
};
// Stays null outside the suite's lifetime; SetUpTestSuite creates the server before any test of
// the fixture runs.
TProcessoAutorizador* Autorizador300::servidor_ = nullptr;

// The bool parameter decides whether Chamar300 sends the SOAP header.
class Autorizador300Cabecalho : public Autorizador300, public ::testing::WithParamInterface<bool> {};

TEST_P(Autorizador300Cabecalho, RecepcaoSincronaAutoriza) {
  TDados300 d;
  d.nMDF = NumeroUnico();
  const std::string mdfe = Manifesto300(d);
  TRetorno r = Chamar300(Porta(), kSinc, Sinc(mdfe), GetParam());
  ASSERT_TRUE(r.doc) << r.http.corpo;
  EXPECT_EQ(r.http.status, 200);
  // The outer cStat 104 says the message was processed. The manifest's own verdict, 100, is read
  // from infProt.
  EXPECT_EQ(r.cStat(), 104);
  EXPECT_EQ(r.Campo("xMotivo"), "Arquivo processado");
  EXPECT_EQ(r.Campo("cUF"), "35") << "sem cabeçalho a UF vem do próprio MDF-e";
  EXPECT_EQ(InfProt(r, "cStat"), "100");
  EXPECT_EQ(InfProt(r, "xMotivo"), "Autorizado o uso do MDF-e");
  EXPECT_EQ(InfProt(r, "chMDFe"), Chave300(d));
  // digVal must equal the digest value of the manifest that was sent.
  EXPECT_EQ(InfProt(r, "digVal"), DigestValue(mdfe));
  EXPECT_EQ(InfProt(r, "nProt").size(), 15u);
  // These checks look at the raw envelope, because Chamar300 only keeps the isolated answer and
  // would not see versaoDados or the result wrapper.
  EXPECT_NE(r.http.corpo.find("<versaoDados>3.00</versaoDados>"), std::string::npos);
  EXPECT_NE(r.http.corpo.find("<mdfeRecepcaoResult"), std::string::npos);

  // Status and situation answer at 3.00 with or without the header too.
  TRetorno status = Chamar300(Porta(), kStatus, ConsStat300(), GetParam());
  EXPECT_EQ(status.cStat(), 107);
  const std::string dh = status.Campo("dhRecbto");
  // "YYYY-MM-DDThh:mm:ss-03:00" has 25 characters and index 19 is the offset sign, so dhRecbto
  // must carry a UTC offset.
  ASSERT_GE(dh.size(), 25u);
  EXPECT_TRUE(dh[19] == '-' || dh[19] == '+') << dh;
  // The situation query must return the same protocol given at reception.
  TRetorno sit = Chamar300(Porta(), kConsulta, ConsSit300(Chave300(d)), GetParam());
  EXPECT_EQ(sit.cStat(), 100);
  EXPECT_EQ(InfProt(sit, "nProt"), InfProt(r, "nProt"));
}
// The empty prefix plus the name lambda give instances named ComCabecalho and SemCabecalho.
INSTANTIATE_TEST_SUITE_P(, Autorizador300Cabecalho, ::testing::Bool(),
                         [](const auto& i) { return i.param ? std::string("ComCabecalho") : std::string("SemCabecalho"); });

// Resending the identical document gives 204, with the original protocol in xMotivo. The same
// serie and number under another key gives 539, naming both the protocol and the first key.
TEST_F(Autorizador300, DuplicidadesDevolvemOProtocolo) {
  TDados300 d;
  d.nMDF = NumeroUnico();
  const std::string mdfe = Manifesto300(d);
  TRetorno primeiro = Chamar300(Porta(), kSinc, Sinc(mdfe));
  const std::string nProt = InfProt(primeiro, "nProt");
  ASSERT_EQ(nProt.size(), 15u);

  TRetorno mesmo = Chamar300(Porta(), kSinc, Sinc(mdfe));
  EXPECT_EQ(mesmo.cStat(), 104);
  EXPECT_EQ(InfProt(mesmo, "cStat"), "204");
  EXPECT_NE(InfProt(mesmo, "xMotivo").find("[nProt:" + nProt + "]"), std::string::npos) << InfProt(mesmo, "xMotivo");

  // A new cMDF changes the key's last nine digits but keeps serie and nMDF, which is the duplicate
  // case that yields 539.
  d.cMDF = "87654321";
  TRetorno outraChave = Chamar300(Porta(), kSinc, Sinc(Manifesto300(d)));
  EXPECT_EQ(InfProt(outraChave, "cStat"), "539");
  EXPECT_NE(InfProt(outraChave, "xMotivo").find("[nProt:" + nProt + "]"), std::string::npos);
  // The first key is rebuilt from a copy, because d now holds the new cMDF.
  TDados300 original = d;
  original.cMDF = "12345678";
  EXPECT_NE(InfProt(outraChave, "xMotivo").find(Chave300(original)), std::string::npos);
}

// One rejection case. dados builds the body lazily when the test runs, so every case draws its own
// number from NumeroUnico.
struct TCasoRejeicao {
  const char* nome;
  std::function<std::string()> dados;  // content of mdfeDadosMsg
  int cStat;                           // top-level status
  int cStatProt;                       // status in protMDFe, 0 when there is none
};

class Autorizador300Rejeicao : public Autorizador300, public ::testing::WithParamInterface<TCasoRejeicao> {};

// The number is assigned before f runs, so a case can still override nMDF.
TDados300 Novo(std::function<void(TDados300&)> f) {
  TDados300 d;
  d.nMDF = NumeroUnico();
  f(d);
  return d;
}

TEST_P(Autorizador300Rejeicao, NaoAutoriza) {
  const TCasoRejeicao& c = GetParam();
  // The body goes straight into mdfeDadosMsg, so cases can send malformed base64 or gzip.
  TRetorno r = Chamar300(Porta(), kSinc, c.dados());
  ASSERT_TRUE(r.doc) << r.http.corpo;
  EXPECT_EQ(r.cStat(), c.cStat) << r.Campo("xMotivo");
  // A case with a protocol-level status expects protMDFe with that status, no nProt, and xMotivo
  // starting with "Rejeição: ". rfind(prefix, 0) returns 0 only for a prefix match. Otherwise
  // there must be no protMDFe, and the top-level motive carries the prefix.
  if (c.cStatProt) {
    EXPECT_EQ(InfProt(r, "cStat"), std::to_string(c.cStatProt)) << InfProt(r, "xMotivo");
    EXPECT_EQ(InfProt(r, "nProt"), "");
    EXPECT_EQ(InfProt(r, "xMotivo").rfind("Rejeição: ", 0), 0u);
  } else {
    EXPECT_EQ(Descendente(xmlDocGetRootElement(r.doc.get()), "protMDFe"), nullptr);
    EXPECT_EQ(r.Campo("xMotivo").rfind("Rejeição: ", 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , Autorizador300Rejeicao,
    ::testing::Values(
        TCasoRejeicao{"SemQrCode", [] { return Sinc(Manifesto300(Novo([](auto& d) { d.qr = TQr::Ausente; }))); }, 104, 480},
        TCasoRejeicao{"QrCodeDeOutraChave",
                      [] { return Sinc(Manifesto300(Novo([](auto& d) { d.qr = TQr::OutraChave; }))); }, 104, 481},
        TCasoRejeicao{"AlteradoDepoisDeAssinado",
                      [] { return Sinc(Manifesto300(Novo([](auto& d) { d.adulterar = true; }))); }, 104, 297},
        TCasoRejeicao{"AmbienteDeProducao", [] { return Sinc(Manifesto300(Novo([](auto& d) { d.tpAmb = "1"; }))); }, 252, 0},
        TCasoRejeicao{"ForaDoSchema", [] { return Sinc(Manifesto300(Novo([](auto& d) { d.semNomeEmitente = true; }))); },
                      215, 0},
        TCasoRejeicao{"SemGzip", [] { return Base64(Manifesto300(Novo([](auto&) {}))); }, 244, 0},
        TCasoRejeicao{"Base64Invalido", [] { return std::string("H4sI%%%%"); }, 244, 0},
        TCasoRejeicao{"GzipTruncado",
                      [] {
                        // Cutting the gzip stream in half removes its end and trailer, and the
                        // base64 of that must still be refused with 244.
                        const std::string g = Gzip(Manifesto300(Novo([](auto&) {})));
                        return Base64(g.substr(0, g.size() / 2));
                      },
                      244, 0},
        // The content rules, after the signature and the key; 212 against the server's own clock.
        TCasoRejeicao{"DescarregaForaDaUFFim",
                      [] { return Sinc(Manifesto300(Novo([](auto& d) { d.cMunDescarga = "2611606"; }))); }, 104, 612},
        TCasoRejeicao{"CarregaForaDaUFIni",
                      [] { return Sinc(Manifesto300(Novo([](auto& d) { d.cMunCarrega = "3106200"; }))); }, 104, 614},
        TCasoRejeicao{"PercursoQueNaoLiga", [] { return Sinc(Manifesto300(Novo([](auto& d) { d.ufFim = "SC"; }))); },
                      104, 663},
        TCasoRejeicao{"EmitidoUmaHoraAdianteDoRelogio",
                      [] {
                        return Sinc(Manifesto300(Novo([](auto& d) {
                          // The issue time is one hour past the current clock, expressed with SP's
                          // local offset, so the server's own clock sees it as in the future.
                          d.dhEmi = DataHoraFusoUF(LocalUF(AgoraUTC() + std::chrono::hours(1), "SP"), "SP");
                        })));
                      },
                      104, 212},
        TCasoRejeicao{"LoteNoLugarDoManifesto",
                      [] {
                        // A lot element wrapped inside the synchronous message fails the schema
                        // with 215. There is no protocol section.
                        return Sinc("<enviMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><idLote>1"
                                    "</idLote>" + Manifesto300(Novo([](auto&) {})) + "</enviMDFe>");
                      },
                      215, 0}),
    [](const auto& i) { return std::string(i.param.nome); });

// Both lot reception and the receipt query must answer 996 with the same fixed motive, whatever
// body they receive.
TEST_F(Autorizador300, LoteAssincronoDesativado) {
  const std::string lote = std::string("<enviMDFe xmlns=\"") + kNs + "\" versao=\"3.00\"><idLote>1</idLote>" +
                           Manifesto300(Novo([](auto&) {})) + "</enviMDFe>";
  const std::string recibo = std::string("<consReciMDFe xmlns=\"") + kNs +
                             "\" versao=\"3.00\"><tpAmb>2</tpAmb><nRec>351000000000001</nRec></consReciMDFe>";
  // Loops over service/body pairs; servico.servico labels a failure with the service that produced
  // it.
  for (const auto& [servico, dados] : {std::pair{kLote, lote}, std::pair{kRecibo, recibo}}) {
    TRetorno r = Chamar300(Porta(), servico, dados);
    EXPECT_EQ(r.cStat(), 996) << servico.servico;
    EXPECT_EQ(r.Campo("xMotivo"),
              "Rejeição: Serviço de recepção de lotes desativado (NT2024.001). Migrar para recepção sincrona!");
  }
}

// One event type, its expected xEvento, and the situation code to expect after the event is
// registered.
struct TCasoEvento {
  const char* tipo;
  const char* xEvento;
  char situacao;  // cStat of the situation query afterwards: '0' authorized, 'C' cancelled, 'E' closed
};

class Autorizador300Evento : public Autorizador300, public ::testing::WithParamInterface<TCasoEvento> {};

TEST_P(Autorizador300Evento, RegistraUmaVezEApareceNaSituacao) {
  const TCasoEvento& c = GetParam();
  // Each case uses a freshly authorized manifest, so a cancellation or closing from one case never
  // affects another.
  const auto [chave, nProt] = Autorizado();
  const std::string evento = Evento300(chave, c.tipo, Detalhe(c.tipo, nProt));
  TRetorno r = Chamar300(Porta(), kEvento, evento);
  ASSERT_TRUE(r.doc) << r.http.corpo;
  EXPECT_EQ(r.cStat(), 135) << r.Campo("xMotivo");
  EXPECT_EQ(r.Campo("tpEvento"), c.tipo);
  EXPECT_EQ(r.Campo("xEvento"), c.xEvento);
  const std::string nProtEvento = r.Campo("nProt");
  EXPECT_EQ(nProtEvento.size(), 15u);

  // The identical event sent again must give 631 and name the first event's protocol.
  TRetorno dup = Chamar300(Porta(), kEvento, evento);
  EXPECT_EQ(dup.cStat(), 631);
  EXPECT_NE(dup.Campo("xMotivo").find("[nProt:" + nProtEvento + "]"), std::string::npos) << dup.Campo("xMotivo");

  TRetorno sit = Chamar300(Porta(), kConsulta, ConsSit300(chave));
  // 'C' maps to 101, 'E' to 132 and anything else to 100.
  EXPECT_EQ(sit.cStat(), c.situacao == 'C' ? 101 : c.situacao == 'E' ? 132 : 100);
  // The situation answer wraps each event in an outer procEventoMDFe with versao 3.00. Its inner
  // procEventoMDFe is validated alone, and the event answer inside must carry the protocol given
  // at registration.
  xmlNode* proc = Descendente(xmlDocGetRootElement(sit.doc.get()), "procEventoMDFe");
  ASSERT_NE(proc, nullptr) << "a situação traz os eventos";
  EXPECT_EQ(Atributo(proc, "versao"), "3.00");
  // Inside it, the whole processed event, valid on its own.
  xmlNode* interno = Filho(proc, "procEventoMDFe");
  ASSERT_NE(interno, nullptr);
  TDocXml processado = Isolar(interno);
  EXPECT_EQ(Esquemas().Validar(processado.get(), "procEventoMDFe_v3.00.xsd"), "");
  EXPECT_EQ(TextoFilho(Descendente(proc, "retEventoMDFe") ? Filho(Descendente(proc, "retEventoMDFe"), "infEvento") : nullptr,
                       "nProt"),
            nProtEvento);
}

// The expected xEvento values are unaccented, even where the detail's descEvento has accents, as
// in 110115.
INSTANTIATE_TEST_SUITE_P(, Autorizador300Evento,
                         ::testing::Values(TCasoEvento{"110111", "Cancelamento", 'C'},
                                           TCasoEvento{"110112", "Encerramento", 'E'},
                                           TCasoEvento{"110114", "Inclusao Condutor", '0'},
                                           TCasoEvento{"110115", "Inclusao DF-e", '0'},
                                           TCasoEvento{"110116", "Pagamento Operacao MDF-e", '0'},
                                           TCasoEvento{"110117", "Confirmacao Servico Transporte", '0'},
                                           TCasoEvento{"110118", "Alteracao Pagamento Servico MDFe", '0'}),
                         [](const auto& i) { return std::string("Tipo") + i.param.tipo; });

// Without cMun, the closing detail fails the event's own schema with 630. A cancellation group
// under type 110117 gives 215. A valid closing afterwards still gives 135, so neither failure
// changed the manifest.
TEST_F(Autorizador300, EventoComDetalheErrado) {
  const auto [chave, nProt] = Autorizado();
  // A closing detail missing its municipality fails the event's own schema.
  std::string detalhe = Detalhe("110112", nProt);
  Trocar(detalhe, "<cMun>4106902</cMun>", "");
  EXPECT_EQ(Chamar300(Porta(), kEvento, Evento300(chave, "110112", detalhe)).cStat(), 630);
  // The group of another type under this tpEvento.
  EXPECT_EQ(Chamar300(Porta(), kEvento, Evento300(chave, "110117", Detalhe("110111", nProt))).cStat(), 215);
  EXPECT_EQ(Chamar300(Porta(), kEvento, Evento300(chave, "110112", Detalhe("110112", nProt))).cStat(), 135)
      << "o manifesto continua aceitando eventos válidos";
}

// Two manifests are authorized and one of them is closed. The query for the default CNPJ must
// answer 111, list the open one with its protocol and never list the closed one. Other tests' open
// manifests on the shared server may also appear, so only these two keys are checked.
TEST_F(Autorizador300, ConsultaNaoEncerrados) {
  const auto [aberto, nProtAberto] = Autorizado();
  const auto [encerrado, nProtEncerrado] = Autorizado();
  ASSERT_EQ(Chamar300(Porta(), kEvento, Evento300(encerrado, "110112", Detalhe("110112", nProtEncerrado))).cStat(), 135);

  TRetorno r = Chamar300(Porta(), kNaoEnc, ConsNaoEnc("11222333000181"));
  ASSERT_TRUE(r.doc) << r.http.corpo;
  EXPECT_EQ(r.cStat(), 111);
  bool achouAberto = false;
  // Each direct infMDFe child of the answer's root describes one open manifest.
  for (xmlNode* n = xmlDocGetRootElement(r.doc.get())->children; n; n = n->next) {
    if (Nome(n) != "infMDFe") continue;
    EXPECT_NE(TextoFilho(n, "chMDFe"), encerrado) << "manifesto encerrado não é listado";
    if (TextoFilho(n, "chMDFe") == aberto) {
      achouAberto = true;
      EXPECT_EQ(TextoFilho(n, "nProt"), nProtAberto);
    }
  }
  EXPECT_TRUE(achouAberto);

  // An issuer with no open manifests, by CNPJ or by CPF, must answer 112.
  EXPECT_EQ(Chamar300(Porta(), kNaoEnc, ConsNaoEnc("99888777000161")).cStat(), 112);
  EXPECT_EQ(Chamar300(Porta(), kNaoEnc, ConsNaoEnc("12345678909", true)).cStat(), 112);
  std::string semAcento = ConsNaoEnc("11222333000181");
  Trocar(semAcento, "NÃO", "NAO");
  EXPECT_EQ(Chamar300(Porta(), kNaoEnc, semAcento).cStat(), 215) << "o Ã de xServ é exigido";
}

// Moves every authorization of the server's state `segundos` into the past.
void Envelhecer(const TProcessoAutorizador& servidor, int segundos) {
  // The server's SQLite file is edited directly while the server runs. Every row's autorizado
  // drops by segundos, so the 30-day and 5-day rules see older authorizations. A failed open
  // returns early through ASSERT.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((servidor.Dados() + "/autorizador.db").c_str(), &db), SQLITE_OK);
  const std::string sql = "UPDATE manifesto SET autorizado = autorizado - " + std::to_string(segundos);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// This test runs its own server, so aging every authorization does not disturb the shared fixture.
TEST(Autorizador300Bloqueio, NaoEncerradoHaMaisDe30Dias) {
  TProcessoAutorizador servidor;
  TDados300 velho;
  velho.nMDF = NumeroUnico();
  TRetorno r = Chamar300(servidor.Porta(), kSinc, Sinc(Manifesto300(velho)));
  const std::string nProt = InfProt(r, "nProt");
  ASSERT_EQ(InfProt(r, "cStat"), "100");

  TDados300 novo;
  novo.nMDF = NumeroUnico();
  // A few seconds short of 30 days still authorizes (the margin absorbs the test's own duration).
  Envelhecer(servidor, 30 * 24 * 60 * 60 - 5);
  EXPECT_EQ(InfProt(Chamar300(servidor.Porta(), kSinc, Sinc(Manifesto300(novo))), "cStat"), "100");
  Envelhecer(servidor, 6);
  // A new number is needed because the previous novo was authorized, and resending it would be a
  // duplicate.
  novo.nMDF = NumeroUnico();
  TRetorno bloqueado = Chamar300(servidor.Porta(), kSinc, Sinc(Manifesto300(novo)));
  EXPECT_EQ(InfProt(bloqueado, "cStat"), "686");
  EXPECT_NE(InfProt(bloqueado, "xMotivo").find("[chMDFe:" + Chave300(velho) + "][nProt:" + nProt + "]"),
            std::string::npos)
      << InfProt(bloqueado, "xMotivo");

  // Closing the old one lifts the block.
  ASSERT_EQ(Chamar300(servidor.Porta(), kEvento, Evento300(Chave300(velho), "110112", Detalhe("110112", nProt))).cStat(), 135);
  // The blocked novo was never authorized, so the same document goes through once the old manifest
  // is closed.
  EXPECT_EQ(InfProt(Chamar300(servidor.Porta(), kSinc, Sinc(Manifesto300(novo))), "cStat"), "100");
}

// Two default SP to PR manifests with plate XYZ9876, on the same day and with the same issuer
// type, give 611 naming the first. Another plate goes through. After closing the first, the same
// second document is accepted.
TEST_F(Autorizador300, MesmaPlacaMesmoDestinoNaoEncerrado) {
  TDados300 primeiro = Novo([](auto& d) { d.placa = "XYZ9876"; });
  TRetorno r = Chamar300(Porta(), kSinc, Sinc(Manifesto300(primeiro)));
  const std::string nProt = InfProt(r, "nProt");
  ASSERT_EQ(InfProt(r, "cStat"), "100");

  TDados300 segundo = Novo([](auto& d) { d.placa = "XYZ9876"; });
  TRetorno bloqueado = Chamar300(Porta(), kSinc, Sinc(Manifesto300(segundo)));
  EXPECT_EQ(InfProt(bloqueado, "cStat"), "611");
  EXPECT_NE(InfProt(bloqueado, "xMotivo").find("[chMDFe:" + Chave300(primeiro) + "][nProt:" + nProt + "]"),
            std::string::npos)
      << InfProt(bloqueado, "xMotivo");
  EXPECT_EQ(InfProt(Chamar300(Porta(), kSinc, Sinc(Manifesto300(Novo([](auto& d) { d.placa = "XYZ9877"; })))), "cStat"),
            "100")
      << "outra placa não é bloqueada";

  ASSERT_EQ(Chamar300(Porta(), kEvento, Evento300(Chave300(primeiro), "110112", Detalhe("110112", nProt))).cStat(), 135);
  EXPECT_EQ(InfProt(Chamar300(Porta(), kSinc, Sinc(Manifesto300(segundo))), "cStat"), "100");
}

// The other rules of the not-closed family on one plate: 610 (the same trip, loading and
// unloading state, issued on another day), 611 (same issuer type and unloading state) and 662
// (this simulator's choice for the code whose official text is unknown: the vehicle is still on
// an open manifest of another issuer). The first manifest is always the issuer's own, SP -> PR,
// issued on 2025-10-05 with issuer type 2; closing it lifts every block.
struct TCasoPlaca {
  const char* nome;
  // A plain function pointer, so captureless lambdas convert to it. It runs after the plate has
  // been set and can change any other field.
  void (*segundo)(TDados300&);
  int cStat;
  const char* motivo;  // start of xMotivo
};

// gtest prints parameters with this operator, so failure messages show the case name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& o, const TCasoPlaca& c) { return o << c.nome; }

const TCasoPlaca kCasosPlaca[] = {
    {"MesmaViagemOutroDia", [](TDados300& d) { d.dhEmi = "2025-10-06T07:00:00-03:00"; }, 610,
     "Rejeição: Existe MDF-e não encerrado para esta placa, UF de carregamento e UF de descarregamento em data de "
     "emissão diferente"},
    {"MesmaViagemOutroDiaOutroTipoDeEmitente",
     [](TDados300& d) {
       // The last second of October keeps the key month at 2510 while the issue date still
       // differs. A different issuer type still gives 610, with a shorter motive prefix.
       d.dhEmi = "2025-10-31T23:59:59-03:00";
       d.tpEmit = "1";
     },
     610, "Rejeição: Existe MDF-e não encerrado para esta placa, UF de carregamento"},
    {"MesmaViagemMesmoDia", [](TDados300&) {}, 611,
     "Rejeição: Existe MDF-e não encerrado para esta placa, tipo de emitente e UF descarregamento"},
    {"OutroCarregamentoOutroDiaMesmoDestino",
     [](TDados300& d) {
       d.dhEmi = "2025-10-06T07:00:00-03:00";
       // Loading moves to MG and the route declares SP as crossed. This keeps the trip valid, so
       // only the plate rule applies.
       d.ufIni = "MG";
       d.percurso = {"SP"};
     },
     611, "Rejeição: Existe MDF-e não encerrado para esta placa, tipo de emitente"},
    {"OutroEmitenteMesmoTipoMesmoDestino",
     [](TDados300& d) {
       // Another CNPJ, signed with the "outra" signer that TDados300 pairs with 22333444000181.
       d.cnpj = "22333444000181";
       d.assinante = "outra";
     },
     611, "Rejeição: Existe MDF-e não encerrado para esta placa, tipo de emitente"},
    {"OutroEmitenteOutroDestino",
     [](TDados300& d) {
       d.cnpj = "22333444000181";
       d.assinante = "outra";
       // A different destination, reached through PR, so the route stays connected.
       d.ufFim = "SC";
       d.percurso = {"PR"};
     },
     662, "Rejeição: Existe MDF-e não encerrado para esta placa emitido por outro emitente"},
    {"OutroEmitenteOutroTipo",
     [](TDados300& d) {
       d.cnpj = "22333444000181";
       d.assinante = "outra";
       d.tpEmit = "1";
     },
     662, "Rejeição: Existe MDF-e não encerrado para esta placa emitido por outro emitente"},
    {"MesmoEmitenteOutroDestino",
     [](TDados300& d) {
       // The same issuer with another destination and no other difference is authorized.
       d.ufFim = "SC";
       d.percurso = {"PR"};
     },
     100, "Autorizado o uso do MDF-e"},
    {"MesmoEmitenteOutroTipoMesmoDia", [](TDados300& d) { d.tpEmit = "1"; }, 100, "Autorizado o uso do MDF-e"},
};

class Autorizador300Placa : public Autorizador300, public ::testing::WithParamInterface<TCasoPlaca> {};

TEST_P(Autorizador300Placa, BloqueiaAteEncerrarOPrimeiro) {
  const TCasoPlaca& c = GetParam();
  // Each case gets its own plate, starting at PLC1001, so cases never block each other on the
  // shared server.
  static std::atomic<int> placa{1000};
  const std::string minhaPlaca = "PLC" + std::to_string(++placa);
  TDados300 primeiro = Novo([&](auto& d) { d.placa = minhaPlaca; });
  TRetorno r = Chamar300(Porta(), kSinc, Sinc(Manifesto300(primeiro)));
  ASSERT_EQ(InfProt(r, "cStat"), "100") << r.http.corpo;
  const std::string nProt = InfProt(r, "nProt");

  // Novo gives the second manifest a new nMDF, so it has a different key even when the case
  // changes nothing else.
  TDados300 segundo = Novo([&](auto& d) {
    d.placa = minhaPlaca;
    c.segundo(d);
  });
  TRetorno resposta = Chamar300(Porta(), kSinc, Sinc(Manifesto300(segundo)));
  EXPECT_EQ(InfProt(resposta, "cStat"), std::to_string(c.cStat)) << InfProt(resposta, "xMotivo");
  EXPECT_EQ(InfProt(resposta, "xMotivo").rfind(c.motivo, 0), 0u) << InfProt(resposta, "xMotivo");
  // An authorized second manifest leaves nothing to lift, so the check stops here.
  if (c.cStat == 100) return;
  EXPECT_NE(InfProt(resposta, "xMotivo").find("[chMDFe:" + Chave300(primeiro) + "][nProt:" + nProt + "]"),
            std::string::npos)
      << "the open manifest is named: " << InfProt(resposta, "xMotivo");

  // Closing the first manifest must lift every block. The same rejected second document is then
  // authorized.
  ASSERT_EQ(Chamar300(Porta(), kEvento, Evento300(Chave300(primeiro), "110112", Detalhe("110112", nProt))).cStat(), 135);
  EXPECT_EQ(InfProt(Chamar300(Porta(), kSinc, Sinc(Manifesto300(segundo))), "cStat"), "100");
}

// The Casos prefix plus the name lambda gives each case a readable instance name.
INSTANTIATE_TEST_SUITE_P(Casos, Autorizador300Placa, ::testing::ValuesIn(kCasosPlaca),
                         [](const auto& i) { return std::string(i.param.nome); });

// A state file of the first version (no columns for the plate rules) is brought up to date when
// opened: its manifests keep their data and take part in the rules with what they have.
TEST(Autorizador300Estado, BancoAntigoGanhaAsColunasDasRegrasDaPlaca) {
  const TPastaUnica pasta;
  const std::string arquivo = (pasta / "autorizador.db").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(arquivo.c_str(), &db), SQLITE_OK);
    // Builds the table in its first-version shape, without plate, UF or issue-date columns, and
    // adds one row.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE manifesto (chave TEXT PRIMARY KEY, cnpj TEXT, serie INTEGER, nMDF INTEGER,"
                           " nProt TEXT, dhAut TEXT, autorizado INTEGER, digVal TEXT, situacao TEXT, protocolo TEXT);"
                           "INSERT INTO manifesto VALUES ('K1', '11222333000181', 1, 7, '135250000000001', 'x', 1, 'd',"
                           " 'A', '<protMDFe/>');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // Opening the state must add the new columns. The old row keeps its protocol and reads back an
  // empty issue date.
  TEstado estado(arquivo);
  const auto antigo = estado.Manifesto("K1");
  ASSERT_TRUE(antigo.has_value());
  EXPECT_EQ(antigo->nProt, "135250000000001");
  EXPECT_EQ(antigo->dataEmissao, "") << "an unknown issue date never counts as another day";
  TManifesto novo;
  novo.chave = "K2";
  novo.cnpj = "11222333000181";
  novo.placa = "ABC1234";
  novo.ufIni = "SP";
  novo.ufFim = "PR";
  novo.dataEmissao = "2025-10-05";
  // A new manifest with plate data is stored. The plate query must return only that one, so the
  // old row, which has no plate value, is not listed.
  estado.Autorizar(novo);
  const auto daPlaca = estado.AbertosDaPlaca("ABC1234");
  ASSERT_EQ(daPlaca.size(), 1u);
  EXPECT_EQ(daPlaca[0].ufIni, "SP");
  EXPECT_EQ(daPlaca[0].dataEmissao, "2025-10-05");
}

// 5 days is 432000 seconds. Just before that, the same-unloading-UF rule gives 611. One second
// past it, the result is 462 naming the old manifest.
TEST(Autorizador300Bloqueio, PlacaComNaoEncerradoHaMaisDe5Dias) {
  TProcessoAutorizador servidor;
  TDados300 velho = Novo([](auto& d) { d.placa = "KLM1234"; });
  TRetorno r = Chamar300(servidor.Porta(), kSinc, Sinc(Manifesto300(velho)));
  ASSERT_EQ(InfProt(r, "cStat"), "100");
  const std::string nProt = InfProt(r, "nProt");

  // novo is built before the aging and sent twice, because the first attempt is rejected and never
  // authorized.
  TDados300 novo = Novo([](auto& d) { d.placa = "KLM1234"; });
  Envelhecer(servidor, 5 * 24 * 60 * 60 - 5);
  EXPECT_EQ(InfProt(Chamar300(servidor.Porta(), kSinc, Sinc(Manifesto300(novo))), "cStat"), "611")
      << "antes dos 5 dias vale a regra da mesma UF de descarregamento";
  Envelhecer(servidor, 6);
  TRetorno bloqueado = Chamar300(servidor.Porta(), kSinc, Sinc(Manifesto300(novo)));
  EXPECT_EQ(InfProt(bloqueado, "cStat"), "462");
  EXPECT_NE(InfProt(bloqueado, "xMotivo").find("[chMDFe:" + Chave300(velho) + "][nProt:" + nProt + "]"), std::string::npos);
}

TEST(Autorizador300Falhas, AplicamARecepcaoSincrona) {
  // The options make only the synchronous reception answer HTTP 500, while the status service
  // still answers 107.
  TProcessoAutorizador servidor({"--falha", "http500", "--falha-servico", "recepcaosinc"});
  EXPECT_EQ(Chamar300(servidor.Porta(), kSinc, Sinc(Manifesto300(Novo([](auto&) {})))).http.status, 500);
  EXPECT_EQ(Chamar300(servidor.Porta(), kStatus, ConsStat300()).cStat(), 107) << "só o serviço escolhido falha";
}

TEST(Autorizador300Quadro, DescompactacaoRecusaBombaETruncado) {
  std::string saida;
  // 9 MiB of 'a' compresses to very little but inflates past the 8 MiB limit, so it must be
  // refused. A short document inside a 100-byte limit decodes whole.
  const std::string grande(9u * 1024u * 1024u, 'a');
  EXPECT_FALSE(Descompactar(Gzip(grande), saida, 8u * 1024u * 1024u));
  EXPECT_TRUE(Descompactar(Gzip("<MDFe/>"), saida, 100));
  EXPECT_EQ(saida, "<MDFe/>");
  const std::string g = Gzip("<MDFe>texto</MDFe>");
  // Dropping the last 4 bytes removes the gzip trailer's length field, which must make
  // decompression fail.
  EXPECT_FALSE(Descompactar(g.substr(0, g.size() - 4), saida, 100));
  std::string bin;
  EXPECT_TRUE(DecodificarBase64("SDRzSQ==", bin));
  EXPECT_EQ(bin, "H4sI");
  // CR and LF between base64 groups must be skipped, while "abc", whose length is not a multiple
  // of 4, must be refused.
  EXPECT_TRUE(DecodificarBase64("YWJj\r\nZA==", bin)) << "quebras de linha do base64 são ignoradas";
  EXPECT_EQ(bin, "abcd");
  EXPECT_FALSE(DecodificarBase64("abc", bin));
}

}  // namespace
}  // namespace vk::teste
