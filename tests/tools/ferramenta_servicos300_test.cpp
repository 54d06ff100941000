// The `mdfe` tool's service commands at layout 3.00 against the local authorizer over HTTPS: the
// real executable run through the shell, the golden 3.00 manifest, and every request the tool sent
// (kept by the authorizer's --log) checked with xmllint against the official request schemas, the
// reception body decompressed by base64 and gzip in the shell.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "autorizador_apoio.h"
#include "tests/nome_caso.h"

namespace vk::teste {
namespace {
namespace fs = std::filesystem;

#ifdef MDFE_FERRAMENTA

// Runs the real `mdfe` executable through the shell against a local authorizer process and checks
// what it prints, what it writes and what it sends. The fixture gives each test its own temporary
// folder and starts an authorizer that logs every request there; the INI it writes points the
// homologation host at that authorizer's port. Mdfe runs the tool with output captured to files,
// Servico adds the INI and the schema folder, and Documento derives numbered manifests from the
// golden 3.00 file. After the commands run, ConferirPedidos reads the authorizer's log, unwraps
// each request and validates it with xmllint.
constexpr const char* kNs = "http://www.portalfiscal.inf.br/mdfe";

// Outcome of one tool run; status stays -1 when the process did not end through a normal exit, for
// example when killed by a signal.
struct TResultado {
  int status = -1;
  std::string saida;
  std::string erros;
};

// Lets a TResultado follow a failed assertion, so a failure shows the exit status and both
// streams.
std::ostream& operator<<(std::ostream& os, const TResultado& r) {
  return os << "status " << r.status << "\n--- saída ---\n" << r.saida << "\n--- erros ---\n" << r.erros;
}

std::string Ler(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as bytes; a missing file gives an empty string, because the stream just
  // fails and the range is empty.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Gravar(const fs::path& p, const std::string& texto) {
  // Truncates any earlier content, so a file rewritten under the same name (the INI, the xmllint
  // input) never keeps old text.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << texto;
}

// Quotes one argument for the shell in single quotes; a quote inside is closed, escaped and
// reopened, so O'k becomes 'O'\''k' and reaches the tool as one word.
std::string Aspas(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

bool Contem(const std::string& texto, const std::string& parte) { return texto.find(parte) != std::string::npos; }

// The text after `rotulo` up to the end of its line.
std::string Depois(const std::string& texto, const std::string& rotulo) {
  // Only the first occurrence of the label counts; a missing label gives "".
  const auto p = texto.find(rotulo);
  if (p == std::string::npos) return "";
  const auto ini = p + rotulo.size();
  // When the label sits on the last line with no line end, find_first_of gives npos and substr
  // takes the rest of the text.
  return texto.substr(ini, texto.find_first_of("\r\n", ini) - ini);
}

// The whole element `nome` (first one) of a text, with the namespace declared on it so that it can
// stand alone as a document.
std::string ElementoSozinho(const std::string& texto, const std::string& nome) {
  const auto a = texto.find("<" + nome);
  const auto b = texto.find("</" + nome + ">");
  if (a == std::string::npos || b == std::string::npos) return "";
  // The length covers the closing tag, which is nome.size() + 3 characters: for "rodo", "</rodo>"
  // is 7.
  std::string e = texto.substr(a, b + nome.size() + 3 - a);
  // The namespace goes right after "<nome" only when "xmlns=" is not inside the start tag; npos
  // from a missing xmlns is larger than any position, so it is then added.
  if (e.find("xmlns=", 0) > e.find('>')) e.insert(nome.size() + 1, std::string(" xmlns=\"") + kNs + "\"");
  return e;
}

// The content of mdfeDadosMsg in a SOAP request.
std::string DadosMsg(const std::string& envelope) {
  const auto a = envelope.find("<mdfeDadosMsg");
  if (a == std::string::npos) return "";
  // Skips past the start tag's own attributes, so the result starts at the payload: an XML element
  // or, for the reception, base64 text.
  const auto ini = envelope.find('>', a) + 1;
  const auto fim = envelope.find("</mdfeDadosMsg>", ini);
  return fim == std::string::npos ? "" : envelope.substr(ini, fim - ini);
}

// Official schemas in the source tree; the tool gets them through --schemas, and Valida reads them
// directly.
std::string Schemas() { return std::string(VKMDFE_SOURCE_DIR) + "/Schemas"; }

class FerramentaServicos300 : public testing::Test {
 protected:
  // The folder name joins the process id and the test name, so parallel test processes and cases
  // never share a folder; anything left from an earlier run is removed first.
  void SetUp() override {
    pasta_ = fs::temp_directory_path() / ("vkmdfe-servicos300-" + std::to_string(::getpid()) + "-" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(pasta_);
    fs::create_directories(pasta_ / "log");
    // The authorizer must exist before the INI is written, because Ini reads its port.
    autorizador_ = std::make_unique<TProcessoAutorizador>(std::vector<std::string>{"--log", (pasta_ / "log").string()});
    Gravar(pasta_ / "VKMDFe.ini", Ini("3.00"));
  }
  void TearDown() override {
    // The authorizer object is destroyed before its log folder is deleted.
    autorizador_.reset();
    fs::remove_all(pasta_);
  }

  // The program's INI pointing at this test's authorizer, in the layout given ("" for no key).
  std::string Ini(const std::string& versao) const {
    // Production points to localhost:1 and homologation to this test's authorizer, with the test
    // PKI folder as certificate store and ca.pem as the bundle for HTTPS.
    std::string ini = "[Certificado]\nNumSerie=5A0E0001\nLoja=" + PastaPki() +
                      "\n[WebServices]\nHostProducao=localhost:1\nHostHomologacao=localhost:" +
                      std::to_string(autorizador_->Porta()) + "\nCABundle=" + Pki("ca.pem") +
                      "\nTimeoutConexao=10\nTimeout=60\nUF=SP\nAmbiente=2\n";
    // An empty version leaves out the whole [MDFE] section, which lets the version cases check the
    // tool's default.
    if (!versao.empty()) ini += "[MDFE]\nVersao=" + versao + "\n";
    return ini;
  }

  std::string Arquivo(const std::string& nome) const { return (pasta_ / nome).string(); }

  TResultado Mdfe(const std::vector<std::string>& args) {
    // Console UI and offscreen Qt platform keep the tool from opening windows; stdin from
    // /dev/null keeps any prompt from waiting.
    std::string cmd = "VKMDFE_UI=console QT_QPA_PLATFORM=offscreen " + Aspas(MDFE_FERRAMENTA);
    for (const auto& a : args) cmd += " " + Aspas(a);
    // Output and errors go to the files "out" and "err" in the test folder and are overwritten on
    // each run, so a TResultado holds only its own run.
    cmd += " >" + Aspas(Arquivo("out")) + " 2>" + Aspas(Arquivo("err")) + " </dev/null";
    const int r = std::system(cmd.c_str());
    return {WIFEXITED(r) ? WEXITSTATUS(r) : -1, Ler(pasta_ / "out"), Ler(pasta_ / "err")};
  }

  // A service command with this test's INI (or another one) and the official schemas.
  TResultado Servico(std::vector<std::string> args, const std::string& ini = "VKMDFe.ini") {
    // The options go after the command's own arguments, so every service command reads this test's
    // INI (or the given one) and the official schemas.
    args.insert(args.end(), {"--config", Arquivo(ini), "--schemas", Schemas()});
    return Mdfe(args);
  }

  // The golden 3.00 manifest under another number (and its own vehicle, so that open manifests
  // do not block each other), written in the test folder.
  std::string Documento(int nMDF, const std::string& placa = "") {
    // Each call rereads the golden file, so the replacements never accumulate.
    std::string xml = Ler(std::string(VKMDFE_SOURCE_DIR) + "/tests/mdfe/golden/mdfe300_rodoviario_tipico.xml");
    const std::string n = std::to_string(nMDF);
    // The lengths 16 and 22 are those of the golden texts being replaced; if the golden file lacks
    // either text, find gives npos and replace throws std::out_of_range.
    xml.replace(xml.find("<nMDF>123</nMDF>"), 16, "<nMDF>" + n + "</nMDF>");
    xml.replace(xml.find("<placa>ABC1D23</placa>"), 22,
                "<placa>" + (placa.empty() ? "ABC1D" + n.substr(n.size() - 2) : placa) + "</placa>");
    const std::string arquivo = Arquivo("manifesto-" + n + ".xml");
    Gravar(arquivo, xml);
    return arquivo;
  }

  // Builds the key the tool is expected to report for the manifest numbered nMDF: the number is
  // padded to nine digits between fixed text, and Digito of those 43 characters is appended. For
  // 123 the padded part is 000000123.
  static std::string Chave(int nMDF) {
    const std::string n = std::to_string(nMDF);
    const std::string k43 = "3525101122233300018158001" + std::string(9 - n.size(), '0') + n + "112345678";
    return k43 + std::to_string(Digito(k43));
  }

  // Validates one XML text against a schema file with xmllint; "" when valid, else its complaint.
  std::string Valida(const std::string& xml, const std::string& xsd) {
    // Static counter across all calls in the process, so each validated text gets its own file and
    // none overwrites another still being checked.
    static int n = 0;
    const fs::path f = pasta_ / ("valida-" + std::to_string(++n) + ".xml");
    Gravar(f, xml);
    const std::string cmd = "xmllint --noout --schema " + Aspas(Schemas() + "/" + xsd) + " " + Aspas(f.string()) +
                            " >" + Aspas(Arquivo("xmllint")) + " 2>&1";
    // xmllint exits with 0 only when the document is valid; otherwise its combined output is
    // returned, prefixed with the schema name.
    return std::system(cmd.c_str()) == 0 ? "" : xsd + ": " + Ler(pasta_ / "xmllint");
  }

  // Every request the authorizer received, checked against its schema; returns the roots seen.
  std::multiset<std::string> ConferirPedidos() {
    std::multiset<std::string> raizes;
    std::vector<fs::path> pedidos;
    // Only the request files count; the authorizer's other log files are skipped by the "-ped.xml"
    // mark in their names.
    for (const auto& e : fs::directory_iterator(pasta_ / "log"))
      if (e.path().filename().string().find("-ped.xml") != std::string::npos) pedidos.push_back(e.path());
    // directory_iterator gives no fixed order; sorting by path makes the check order repeatable.
    std::sort(pedidos.begin(), pedidos.end());
    for (const auto& p : pedidos) {
      const std::string dados = DadosMsg(Ler(p));
      EXPECT_FALSE(dados.empty()) << p;
      if (dados.empty()) continue;
      std::string xml = dados;
      // A body that does not start with '<' is taken as the compressed reception payload; every
      // other request is plain XML inside mdfeDadosMsg.
      if (dados.front() != '<') {
        // The reception carries the manifest gzipped and in base64: undone by the shell's tools.
        Gravar(pasta_ / "b64", dados);
        const std::string cmd = "base64 -d " + Aspas(Arquivo("b64")) + " | gzip -dc >" + Aspas(Arquivo("mdfe-rec.xml"));
        EXPECT_EQ(std::system(cmd.c_str()), 0) << p;
        xml = Ler(pasta_ / "mdfe-rec.xml");
        // The unpacked reception must start with the MDFe root and its namespace.
        EXPECT_EQ(xml.rfind("<MDFe xmlns=\"", 0), 0u) << p << "\n" << xml.substr(0, 200);
      }
      // The root name runs from the first '<' up to a space or '>', so "<consSitMDFe versao=..."
      // gives consSitMDFe.
      const auto ini = xml.find('<') + 1;
      const std::string raiz = xml.substr(ini, xml.find_first_of(" >", ini) - ini);
      raizes.insert(raiz);
      if (raiz == "consStatServMDFe") {
        EXPECT_EQ(Valida(xml, "consStatServMDFe_v3.00.xsd"), "") << p;
      } else if (raiz == "consSitMDFe") {
        EXPECT_EQ(Valida(xml, "consSitMDFe_v3.00.xsd"), "") << p;
      } else if (raiz == "consMDFeNaoEnc") {
        EXPECT_EQ(Valida(xml, "consMDFeNaoEnc_v3.00.xsd"), "") << p;
      } else if (raiz == "MDFe") {
        EXPECT_EQ(Valida(xml, "mdfe_v3.00.xsd"), "") << p;
        // The road modal block is checked on its own as well, with the namespace added by
        // ElementoSozinho.
        EXPECT_EQ(Valida(ElementoSozinho(xml, "rodo"), "mdfeModalRodoviario_v3.00.xsd"), "") << p;
      } else if (raiz == "eventoMDFe") {
        EXPECT_EQ(Valida(xml, "eventoMDFe_v3.00.xsd"), "") << p;
        // The inner block of an event is validated against the close schema when evEncMDFe is
        // present, otherwise against the cancel schema.
        const bool encerramento = Contem(xml, "<evEncMDFe");
        EXPECT_EQ(Valida(ElementoSozinho(xml, encerramento ? "evEncMDFe" : "evCancMDFe"),
                         encerramento ? "evEncMDFe_v3.00.xsd" : "evCancMDFe_v3.00.xsd"),
                  "")
            << p;
      } else {
        // Any root other than the five known ones fails the test, so a request the tool should not
        // send is caught.
        ADD_FAILURE() << "pedido inesperado " << raiz << " em " << p;
      }
    }
    return raizes;
  }

  fs::path pasta_;
  std::unique_ptr<TProcessoAutorizador> autorizador_;
};

// The whole life of two manifests at 3.00, every command through the tool.
TEST_F(FerramentaServicos300, VidaInteiraDoManifesto) {
  // --salvar keeps the status request and answer in the folder "sta"; the loop below tells them
  // apart by the "-ped-sta.xml" mark in the name.
  const TResultado status = Servico({"status", "--salvar", Arquivo("sta")});
  EXPECT_EQ(status.status, 0) << status;
  EXPECT_TRUE(Contem(status.saida, "Status Código : 107")) << status;
  EXPECT_TRUE(Contem(status.saida, "UF : SP")) << status;
  std::string pedido, resposta;
  for (const auto& e : fs::directory_iterator(pasta_ / "sta")) {
    const std::string nome = e.path().filename().string();
    (Contem(nome, "-ped-sta.xml") ? pedido : resposta) += Ler(e.path());
  }
  EXPECT_TRUE(Contem(DadosMsg(pedido), "<consStatServMDFe")) << pedido;
  EXPECT_TRUE(Contem(resposta, "<cStat>107</cStat>")) << resposta;

  // The input file's content is kept so the test can show that sending does not rewrite it.
  const std::string arquivo = Documento(123);
  const std::string original = Ler(arquivo);
  const TResultado env = Servico({"enviar", arquivo, "--salvar", Arquivo("trocas")});
  ASSERT_EQ(env.status, 0) << env;
  EXPECT_TRUE(Contem(env.saida, "Status Código : 104")) << env;
  // The protocol is read from the line that starts with "Protocolo: " after a line break, which
  // tells it apart from the same word inside the "Chave: ... Protocolo:" line.
  const std::string nProt = Depois(env.saida, "\nProtocolo: ");
  EXPECT_EQ(nProt.size(), 15u) << env;
  EXPECT_TRUE(Contem(env.saida, "Chave: " + Chave(123) + " Status: 100 Protocolo: " + nProt)) << env;
  // The processed document is written beside the input, named after the key with "-mdfe.xml".
  const fs::path proc = pasta_ / (Chave(123) + "-mdfe.xml");
  EXPECT_EQ(Depois(env.saida, "Arquivo: "), proc.string());
  EXPECT_EQ(Ler(arquivo), original) << "the input file stays as it was";
  const std::string xml = Ler(proc);
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"3.00\"", 0), 0u) << xml;
  EXPECT_TRUE(Contem(xml, "<nProt>" + nProt + "</nProt>")) << xml;
  EXPECT_EQ(Valida(xml, "procMDFe_v3.00.xsd"), "");
  // verificar runs without --config, checking the signed processed file against the test CA only.
  EXPECT_EQ(Mdfe({"verificar", proc.string(), "--ca", Pki("ca.pem")}).status, 0);
  // --salvar keeps the request and the answer of the reception.
  EXPECT_FALSE(DadosMsg(Ler(pasta_ / "trocas" / (Chave(123) + "-env-sinc.xml"))).empty());
  EXPECT_TRUE(Contem(Ler(pasta_ / "trocas" / (Chave(123) + "-ret-sinc.xml")), "<nProt>" + nProt + "</nProt>"));

  // First of three situation queries in this test; ConferirPedidos later expects exactly three
  // consSitMDFe requests.
  const TResultado sit = Servico({"situacao", Chave(123)});
  EXPECT_EQ(sit.status, 0) << sit;
  EXPECT_TRUE(Contem(sit.saida, "Status Código : 100")) << sit;
  EXPECT_TRUE(Contem(sit.saida, "Protocolo : " + nProt)) << sit;

  // The close takes the processed document, from which the protocol comes; the saved request must
  // carry evEncMDFe.
  const TResultado enc = Servico({"encerrar", proc.string(), "--salvar", Arquivo("trocas")});
  ASSERT_EQ(enc.status, 0) << enc;
  EXPECT_TRUE(Contem(Ler(pasta_ / "trocas" / (Chave(123) + "1101121-ped-evento.xml")), "<evEncMDFe>"));
  EXPECT_TRUE(Contem(Ler(pasta_ / "trocas" / (Chave(123) + "1101121-eve.xml")), "<cStat>135</cStat>"));
  EXPECT_TRUE(Contem(enc.saida, "Status Código : 135")) << enc;
  // The event files carry the key followed by "1101121", which matches event code 110112 and
  // sequence 1 as printed by the later situation query.
  const fs::path evEnc = pasta_ / (Chave(123) + "1101121-procEventoMDFe.xml");
  EXPECT_EQ(Depois(enc.saida, "Arquivo: "), evEnc.string());
  const std::string procEnc = Ler(evEnc);
  EXPECT_TRUE(Contem(procEnc, "<procEventoMDFe")) << procEnc;
  EXPECT_TRUE(Contem(procEnc, "versao=\"3.00\"")) << procEnc;
  // The event protocol printed by the tool must be the one inside the processed event.
  EXPECT_TRUE(Contem(procEnc, "<nProt>" + Depois(enc.saida, "Protocolo do evento: ") + "</nProt>")) << procEnc;
  EXPECT_EQ(Mdfe({"verificar", evEnc.string(), "--ca", Pki("ca.pem")}).status, 0);

  const TResultado encerrado = Servico({"situacao", Chave(123)});
  EXPECT_EQ(encerrado.status, 0) << encerrado;
  EXPECT_TRUE(Contem(encerrado.saida, "Status Código : 132")) << encerrado;
  EXPECT_TRUE(Contem(encerrado.saida, "Código do evento: 110112 Sequência: 1 Status: 135")) << encerrado;

  // A second manifest, cancelled.
  const TResultado env2 = Servico({"enviar", Documento(124)});
  ASSERT_EQ(env2.status, 0) << env2;
  // Without --salvar the processed document still lands beside the input, under the key's name.
  const std::string proc2 = Arquivo(Chave(124) + "-mdfe.xml");
  const TResultado canc = Servico({"cancelar", proc2, "Manifesto emitido com erro de digitacao"});
  ASSERT_EQ(canc.status, 0) << canc;
  const fs::path evCanc = pasta_ / (Chave(124) + "1101111-procEventoMDFe.xml");
  EXPECT_TRUE(Contem(Ler(evCanc), "<xJust>Manifesto emitido com erro de digitacao</xJust>"));
  const TResultado cancelado = Servico({"situacao", Chave(124)});
  EXPECT_EQ(cancelado.status, 0) << cancelado;
  EXPECT_TRUE(Contem(cancelado.saida, "Status Código : 101")) << cancelado;
  EXPECT_TRUE(Contem(cancelado.saida, "Justificativa: Manifesto emitido com erro de digitacao")) << cancelado;

  // Nothing left open.
  const TResultado abertos = Servico({"nao-encerrados"});
  EXPECT_EQ(abertos.status, 0) << abertos;
  EXPECT_TRUE(Contem(abertos.saida, "Código de retorno: 112 - ")) << abertos;

  // Totals come from the commands above: one status, two receptions (123 and 124), three situation
  // queries, two events (close and cancel) and one query of open manifests.
  const std::multiset<std::string> raizes = ConferirPedidos();
  EXPECT_EQ(raizes.count("consStatServMDFe"), 1u);
  EXPECT_EQ(raizes.count("MDFe"), 2u);
  EXPECT_EQ(raizes.count("consSitMDFe"), 3u);
  EXPECT_EQ(raizes.count("eventoMDFe"), 2u);
  EXPECT_EQ(raizes.count("consMDFeNaoEnc"), 1u);
}

// The layout of the INI, and --versao over it: the request shows which frame went out.
struct CasoVersao {
  // Used by the instantiation below to name the case.
  const char* nome;
  const char* noIni;              // [MDFE] Versao; "" for none
  std::vector<std::string> opcoes;
  // Exit status the tool must end with.
  int status;
  const char* texto;              // in the output or the errors
  // Compared with the layout versions found in the logged requests, joined in the order read;
  // "1.00" means one request at 1.00, and "" means the log held no request.
  const char* servicoNoLog;       // the authorizer's service name of the request; "" for none sent
};

// Inherits the fixture, so each case gets its own folder, authorizer and log.
class VersaoDoLeiaute : public FerramentaServicos300, public testing::WithParamInterface<CasoVersao> {};

TEST_P(VersaoDoLeiaute, EscolheOQuadroDoPedido) {
  const CasoVersao& c = GetParam();
  // A separate INI per case; the fixture's VKMDFe.ini is left as written in SetUp.
  Gravar(pasta_ / "caso.ini", Ini(c.noIni));
  std::vector<std::string> args = {"status"};
  args.insert(args.end(), c.opcoes.begin(), c.opcoes.end());
  const TResultado r = Servico(args, "caso.ini");
  EXPECT_EQ(r.status, c.status) << r;
  // The expected text may come from either stream, since successes print to output and refusals to
  // errors.
  EXPECT_TRUE(Contem(r.saida + r.erros, c.texto)) << r;
  std::string versoes;
  for (const auto& e : fs::directory_iterator(pasta_ / "log")) {
    // Each log file is read before the name filter; only request files add to the result.
    const std::string dados = DadosMsg(Ler(e.path()));
    if (e.path().filename().string().find("-ped.xml") == std::string::npos) continue;
    // The version appears on the request root; "?" marks a request at neither layout.
    versoes += Contem(dados, "versao=\"3.00\"") ? "3.00" : Contem(dados, "versao=\"1.00\"") ? "1.00" : "?";
  }
  EXPECT_EQ(versoes, c.servicoNoLog);
}

// With no version in the INI the tool speaks 1.00, and --versao overrides the INI both ways. A bad
// or empty option, or a bad INI value, ends with 1 before any request. Case names come from
// NomeDoCaso with the index and the nome field.
INSTANTIATE_TEST_SUITE_P(
    Casos, VersaoDoLeiaute,
    testing::Values(CasoVersao{"IniSemVersaoFala100", "", {}, 0, "Status Código : 107", "1.00"},
                    CasoVersao{"IniCom300", "3.00", {}, 0, "Status Código : 107", "3.00"},
                    CasoVersao{"OpcaoPrevaleceSobreIni300", "3.00", {"--versao", "1.00"}, 0,
                               "Status Código : 107", "1.00"},
                    CasoVersao{"OpcaoPrevaleceSobreIni100", "1.00", {"--versao", "3.00"}, 0,
                               "Status Código : 107", "3.00"},
                    CasoVersao{"OpcaoInvalida", "3.00", {"--versao", "2.00"}, 1,
                               "Versão do leiaute do MDF-e inválida: \"2.00\" (use 1.00 ou 3.00)", ""},
                    CasoVersao{"OpcaoSemValor", "", {"--versao="}, 1, "Informe a versão do leiaute", ""},
                    CasoVersao{"IniInvalido", "3", {}, 1, "Versão do leiaute do MDF-e inválida", ""}),
    [](const auto& info) { return NomeDoCaso(info.index, info.param.nome); });

// What does not exist at 3.00, or does not fit it, stops before anything is sent.
TEST_F(FerramentaServicos300, ReciboEDocumentoDoOutroLeiauteNaoSaoEnviados) {
  // recibo at 3.00 ends with 64, and the message points to the situation command with a key
  // instead.
  const TResultado recibo = Servico({"recibo", "351000000000999"});
  EXPECT_EQ(recibo.status, 64) << recibo;
  EXPECT_TRUE(Contem(recibo.erros, "No leiaute 3.00 não há recibo")) << recibo;
  EXPECT_TRUE(Contem(recibo.erros, "mdfe situacao CHAVE")) << recibo;

  const std::string doc100 = std::string(VKMDFE_SOURCE_DIR) + "/tests/fixtures/xml/mdfe_rodoviario.xml";
  // A 1.00 fixture sent under this fixture's 3.00 INI is refused, and the message names the option
  // that would send it.
  const TResultado env = Servico({"enviar", doc100});
  EXPECT_EQ(env.status, 1) << env;
  EXPECT_TRUE(Contem(env.erros, "é do leiaute 1.00 e o comando fala o leiaute 3.00: use --versao 1.00")) << env;
  const TResultado env300em100 = Servico({"enviar", Documento(125), "--versao", "1.00"});
  EXPECT_EQ(env300em100.status, 1) << env300em100;
  EXPECT_TRUE(Contem(env300em100.erros, "é do leiaute 3.00 e o comando fala o leiaute 1.00")) << env300em100;
  // The refused 3.00 document produced no processed file.
  EXPECT_FALSE(fs::exists(pasta_ / (Chave(125) + "-mdfe.xml")));

  // An unprocessed 3.00 document has no protocol to close.
  const TResultado enc = Servico({"encerrar", Documento(126)});
  EXPECT_EQ(enc.status, 1) << enc;
  EXPECT_TRUE(Contem(enc.erros, "não tem protocolo de autorização")) << enc;

  bool algumPedido = false;
  // Any regular file in the log means some request reached the authorizer.
  for (const auto& e : fs::directory_iterator(pasta_ / "log")) algumPedido = algumPedido || e.is_regular_file();
  EXPECT_FALSE(algumPedido) << "nothing may reach the authorizer";
}

// Rejections end in 1 and write nothing: a duplicate, an unknown key, a cancel after closing.
TEST_F(FerramentaServicos300, RecusasTerminam1SemGravar) {
  const std::string arquivo = Documento(127);
  ASSERT_EQ(Servico({"enviar", arquivo}).status, 0);
  const std::string proc = Arquivo(Chave(127) + "-mdfe.xml");
  const std::string autorizado = Ler(proc);
  // The processed file is moved aside so the duplicate send can be seen to write nothing new; it
  // is put back afterwards for the close below.
  fs::rename(proc, Arquivo("guardado.xml"));
  const TResultado duplicado = Servico({"enviar", arquivo});
  EXPECT_EQ(duplicado.status, 1) << duplicado;
  EXPECT_TRUE(Contem(duplicado.saida, "Status: 204")) << duplicado;
  // The refusal for the duplicate points to the situation command for this same key.
  EXPECT_TRUE(Contem(duplicado.erros, "mdfe situacao " + Chave(127))) << duplicado;
  EXPECT_FALSE(fs::exists(proc));
  fs::rename(Arquivo("guardado.xml"), proc);

  // Manifest 999 was never sent, so its situation has no protocol line.
  const TResultado desconhecida = Servico({"situacao", Chave(999)});
  EXPECT_EQ(desconhecida.status, 1) << desconhecida;
  EXPECT_FALSE(Contem(desconhecida.saida, "Protocolo : ")) << desconhecida;

  // The close passes --municipio; after it the cancel is refused and no cancel event file appears.
  ASSERT_EQ(Servico({"encerrar", proc, "--municipio", "3106200"}).status, 0);
  const TResultado canc = Servico({"cancelar", proc, "Manifesto emitido com erro de digitacao"});
  EXPECT_EQ(canc.status, 1) << canc;
  EXPECT_FALSE(fs::exists(pasta_ / (Chave(127) + "1101111-procEventoMDFe.xml")));
  const TResultado repetido = Servico({"encerrar", proc, "--municipio", "3106200"});
  EXPECT_EQ(repetido.status, 1) << repetido;
  EXPECT_TRUE(Contem(repetido.saida, "Status Código : 631")) << repetido;
  // Neither the refusals nor the close changed the processed document.
  EXPECT_EQ(Ler(proc), autorizado) << "the processed document is never touched";
  // The returned roots are not counted here; each request still has to be valid.
  ConferirPedidos();
}

// A lost answer: the tool says to ask the situation, never resends; the situation then makes the
// processed document out of the signed one kept by --salvar.
TEST_F(FerramentaServicos300, RespostaPerdidaApontaASituacao) {
  // Replacing the authorizer destroys the one from SetUp and starts one that drops the connection
  // of the reception service; it logs to the same folder.
  autorizador_ = std::make_unique<TProcessoAutorizador>(
      std::vector<std::string>{"--log", (pasta_ / "log").string(), "--falha", "conexao", "--falha-servico",
                               "recepcaosinc"});
  // The INI is rewritten because the new authorizer has its own port.
  Gravar(pasta_ / "VKMDFe.ini", Ini("3.00"));
  const TResultado env = Servico({"enviar", Documento(128), "--salvar", Arquivo("trocas")});
  EXPECT_EQ(env.status, 1) << env;
  EXPECT_TRUE(Contem(env.erros, "Consulte a situação (mdfe situacao " + Chave(128) + ")")) << env;
  // With the answer lost, no processed document is written beside the input.
  EXPECT_FALSE(fs::exists(pasta_ / (Chave(128) + "-mdfe.xml")));

  // With --salvar, the situation query builds the processed document in "trocas" from the signed
  // manifest kept there by the failed send.
  const TResultado sit = Servico({"situacao", Chave(128), "--salvar", Arquivo("trocas")});
  ASSERT_EQ(sit.status, 0) << sit;
  const fs::path salvo = pasta_ / "trocas" / (Chave(128) + "-mdfe.xml");
  EXPECT_EQ(Depois(sit.saida, "Arquivo: "), salvo.string());
  const std::string xml = Ler(salvo);
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"3.00\"", 0), 0u) << xml;
  EXPECT_TRUE(Contem(xml, "<nProt>" + Depois(sit.saida, "Protocolo : ") + "</nProt>")) << xml;
  EXPECT_EQ(Valida(xml, "procMDFe_v3.00.xsd"), "");
  ConferirPedidos();
}

// The same vehicle on a second trip while the first manifest is open: the tool names the open
// manifest and how a manifest is closed, sends the rejected one only once and closes nothing.
TEST_F(FerramentaServicos300, NaoEncerradoQueBloqueiaEExplicado) {
  // Both manifests share plate XYZ9876, so the first, still open, blocks the second.
  const TResultado primeiro = Servico({"enviar", Documento(130, "XYZ9876")});
  ASSERT_EQ(primeiro.status, 0) << primeiro;
  const std::string nProt = Depois(primeiro.saida, "\nProtocolo: ");
  const TResultado segundo = Servico({"enviar", Documento(131, "XYZ9876")});
  EXPECT_EQ(segundo.status, 1) << segundo;
  EXPECT_TRUE(Contem(segundo.saida, "Chave: " + Chave(131) + " Status: 611")) << segundo;
  // The refusal lists each blocking manifest on an indented line with its key and protocol.
  EXPECT_TRUE(Contem(segundo.erros, "MDF-e não encerrado(s) que impedem esta autorização:\n  Chave " + Chave(130) +
                                        ", protocolo " + nProt))
      << segundo;
  EXPECT_TRUE(Contem(segundo.erros, "\"mdfe encerrar\"")) << segundo;
  EXPECT_FALSE(fs::exists(pasta_ / (Chave(131) + "-mdfe.xml")));
  EXPECT_FALSE(fs::exists(pasta_ / (Chave(130) + "1101121-procEventoMDFe.xml"))) << "nothing is closed by itself";
  const std::multiset<std::string> raizes = ConferirPedidos();
  // Two receptions in all: one per manifest, with no retry and no close event sent.
  EXPECT_EQ(raizes.count("MDFe"), 2u) << "the rejection is not retried";
  EXPECT_EQ(raizes.count("eventoMDFe"), 0u);
}

// A typed key that is not a key is refused before anything is sent, and never becomes a path.
TEST_F(FerramentaServicos300, ChaveDigitadaNaoViraCaminho) {
  fs::create_directories(pasta_ / "trocas" / "sub");
  // A key with a leading "../" must be refused as a key instead of being joined to the --salvar
  // folder as a path.
  const TResultado r = Servico({"situacao", "../" + Chave(123), "--salvar", Arquivo("trocas/sub")});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(Contem(r.erros, "Chave de acesso inválida")) << r;
  std::vector<std::string> escritos;
  for (const auto& e : fs::recursive_directory_iterator(pasta_ / "trocas"))
    if (e.is_regular_file()) escritos.push_back(e.path().string());
  // gtest evaluates the message only when the expectation fails, so front() is reached only when
  // the list is not empty.
  EXPECT_TRUE(escritos.empty()) << escritos.front();
  EXPECT_TRUE(fs::is_empty(pasta_ / "log")) << "nothing reaches the authorizer";
}

TEST_F(FerramentaServicos300, AjudaDizQuaisComandosFalam300) {
  // General help names the commands that speak both layouts, the priority of --versao and the
  // 1.00-only recibo.
  const TResultado ajuda = Mdfe({"--help"});
  EXPECT_EQ(ajuda.status, 0) << ajuda;
  EXPECT_TRUE(Contem(ajuda.saida, "status, enviar, situacao, encerrar e cancelar falam o leiaute 1.00 e o 3.00"))
      << ajuda;
  EXPECT_TRUE(Contem(ajuda.saida, "--versao 1.00|3.00 prevalece")) << ajuda;
  EXPECT_TRUE(Contem(ajuda.saida, "recibo existe só no 1.00")) << ajuda;
  // Every service command's help, recibo included, shows the --versao option.
  for (const char* comando : {"status", "enviar", "recibo", "situacao", "encerrar", "cancelar"}) {
    const TResultado r = Mdfe({comando, "--help"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(Contem(r.saida, "[--versao 1.00|3.00]")) << comando << "\n" << r;
  }
}

#endif  // MDFE_FERRAMENTA

}  // namespace
}  // namespace vk::teste
