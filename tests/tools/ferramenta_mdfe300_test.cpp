// The `mdfe` tool on layout 3.00 documents: the real executable, run through the shell with its
// output captured, on the golden 3.00 manifests signed with the test PKI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "autorizador_apoio.h"
#include "tests/nome_caso.h"
#include "tests/ferramenta_externa.h"

namespace vk::teste {
namespace {
namespace fs = std::filesystem;

#ifdef MDFE_FERRAMENTA

// Holds what one run of the tool gave; status stays -1 when the shell reports that the program did
// not exit normally.
struct TResultado {
  int status = -1;
  std::string saida;
  std::string erros;
};

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string Ler(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Quotes a word for the POSIX shell: it is wrapped in single quotes and each embedded quote
// becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s' and paths with spaces or
// quotes reach the tool as one argument.
std::string Aspas(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

class Ferramenta300 : public testing::Test {
 protected:
  // The folder name joins the process id and the test name, so parallel test processes and
  // different tests never share it; anything left from an earlier run with the same name is
  // removed first.
  void SetUp() override {
    pasta_ = fs::temp_directory_path() / ("vkmdfe-ferramenta300-" + std::to_string(::getpid()) + "-" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(pasta_);
    fs::create_directories(pasta_);
  }
  void TearDown() override { fs::remove_all(pasta_); }

  // Every call writes to the same out and err files in the test folder, so a result must be read
  // before the next call overwrites them.
  TResultado Mdfe(const std::vector<std::string>& args) {
    // The two variables prefix only this command: the tool runs in console mode and its Qt
    // platform needs no display.
    std::string cmd = "VKMDFE_UI=console QT_QPA_PLATFORM=offscreen " + Aspas(MDFE_FERRAMENTA);
    for (const auto& a : args) cmd += " " + Aspas(a);
    // Standard input comes from /dev/null, so a tool that asks for input gets end of file instead
    // of waiting.
    cmd += " >" + Aspas((pasta_ / "out").string()) + " 2>" + Aspas((pasta_ / "err").string()) + " </dev/null";
    const int r = std::system(cmd.c_str());
    // std::system returns a wait status; WIFEXITED and WEXITSTATUS turn it into the exit code, and
    // a run ended by a signal is reported as -1.
    return {WIFEXITED(r) ? WEXITSTATUS(r) : -1, Ler(pasta_ / "out"), Ler(pasta_ / "err")};
  }
  static std::string Golden(const std::string& nome) {
    return std::string(VKMDFE_SOURCE_DIR) + "/tests/mdfe/golden/" + nome;
  }
  // The golden document signed by the tool itself, saved in the test folder.
  std::string Assinado(const std::string& nome) {
    // The test PKI store and the serial select the signing certificate; the signed XML is the
    // tool's standard output.
    const TResultado r = Mdfe({"assinar", Golden(nome), "--serie", "5A0E0001", "--loja", PastaPki()});
    EXPECT_EQ(r.status, 0) << r.erros;
    const std::string arquivo = (pasta_ / ("assinado-" + nome)).string();
    // The signed text is written as binary, so its line endings reach the later commands
    // unchanged.
    std::ofstream(arquivo, std::ios::binary) << r.saida;
    return arquivo;
  }
  fs::path pasta_;
};

// Runs the whole-document test once per golden file name given below.
class Ferramenta300PorModal : public Ferramenta300, public testing::WithParamInterface<const char*> {};

TEST_P(Ferramenta300PorModal, AssinaValidaVerificaReescreveEMostraOQRCode) {
  const std::string assinado = Assinado(GetParam());
  TResultado r = Mdfe({"validar", assinado, "--schemas", std::string(VKMDFE_SOURCE_DIR) + "/Schemas"});
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida, "XML válido\n");
  r = Mdfe({"verificar", assinado, "--ca", PastaPki() + "/ca.pem"});
  EXPECT_EQ(r.status, 0) << r.saida << r.erros;
  EXPECT_EQ(r.saida, "Assinatura válida\n");

  // The QR-code URL as the document holds it, with the & unescaped.
  const std::string doc = Ler(assinado);
  // 11 is the length of "<qrCodMDFe>", so ini points at the first character of the URL.
  const auto ini = doc.find("<qrCodMDFe>") + 11;
  std::string esperado = doc.substr(ini, doc.find("</qrCodMDFe>") - ini);
  // Inside the XML the URL's & is written as &amp; while the tool prints the plain URL, so the
  // first &amp; is turned back into & before comparing.
  esperado.replace(esperado.find("&amp;"), 5, "&");
  r = Mdfe({"qrcode", assinado});
  EXPECT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(r.saida, esperado + "\n");

  // Read and written again in its own layout, the unsigned golden comes back byte for byte.
  r = Mdfe({"reescrever", Golden(GetParam())});
  EXPECT_EQ(r.status, 0) << r.erros;
  // The golden is trimmed of its final CR and LF characters and the tool's CR LF is added back, so
  // the editor's line break in the file does not matter.
  std::string golden = Ler(Golden(GetParam()));
  while (!golden.empty() && (golden.back() == '\n' || golden.back() == '\r')) golden.pop_back();
  EXPECT_EQ(r.saida, golden + "\r\n");

  // A changed signed byte is caught.
  std::string alterado = doc;
  // Putting 9 in front of the number (123 becomes 9123) alters bytes covered by the signature, so
  // verifying must end with status 1.
  alterado.replace(alterado.find("<nMDF>"), 6, "<nMDF>9");
  std::ofstream(pasta_ / "alterado.xml", std::ios::binary) << alterado;
  r = Mdfe({"verificar", (pasta_ / "alterado.xml").string(), "--ca", PastaPki() + "/ca.pem"});
  EXPECT_EQ(r.status, 1) << r.saida;
}

// One case per modal, named from its index and file name.
INSTANTIATE_TEST_SUITE_P(Golden, Ferramenta300PorModal,
                         testing::Values("mdfe300_rodoviario_completo.xml", "mdfe300_rodoviario_tipico.xml",
                                         "mdfe300_aereo.xml", "mdfe300_aquaviario.xml", "mdfe300_ferroviario.xml"),
                         [](const auto& info) { return NomeDoCaso(info.index, info.param); });

// Decodes the QR code printed on the DAMDFE and checks that it is the same URL the qrcode command
// prints.
TEST_F(Ferramenta300, DamdfeDoDocumento300TrazOQRCode) {
  VK_EXIGE_PROGRAMAS("zbarimg pdftoppm");
  const std::string assinado = Assinado("mdfe300_rodoviario_tipico.xml");
  const TResultado qr = Mdfe({"qrcode", assinado});
  const TResultado r = Mdfe({"damdfe", assinado, "--modelo", std::string(VKMDFE_SOURCE_DIR) + "/Report/DAMDFe_Retrato.vkr",
                             "--saida", pasta_.string()});
  ASSERT_EQ(r.status, 0) << r.erros;
  // The damdfe command prints the path of the PDF it wrote on the first line of its output.
  const std::string pdf = r.saida.substr(0, r.saida.find('\n'));
  const std::string png = (pasta_ / "pagina").string();
  // Page 1 only, rendered at 300 dpi in gray; pdftoppm adds the page suffix, so the image becomes
  // pagina-1.png.
  ASSERT_EQ(std::system(("pdftoppm -r 300 -gray -f 1 -l 1 -png " + Aspas(pdf) + " " + Aspas(png)).c_str()), 0);
  // All symbologies are turned off and only QR is turned back on; --raw prints the bare payload
  // with no type prefix.
  const std::string cmd = "zbarimg --quiet --raw -Sdisable -Sqrcode.enable " + Aspas(png + "-1.png") + " >" +
                          Aspas((pasta_ / "qr").string()) + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Both outputs end in a line break, so the decoded text must equal the qrcode output byte for
  // byte.
  EXPECT_EQ(Ler(pasta_ / "qr"), qr.saida);
}

// Keys with an alphanumeric CNPJ: the worked example of the layout's facts (UF 43, October 2025, CNPJ
// 12ABC34501DE35, series 1, number 123, normal issue, code 12345678) and the check of such keys.
struct CasoChave {
  // Case name, used to name the test.
  const char* nome;
  // Arguments passed to the tool, command first.
  std::vector<std::string> args;
  // Expected exit status.
  int status;
  // Expected standard output, exactly.
  const char* saida;
};

class Chave300 : public Ferramenta300, public testing::WithParamInterface<CasoChave> {};

TEST_P(Chave300, GeraEConfere) {
  const TResultado r = Mdfe(GetParam().args);
  EXPECT_EQ(r.status, GetParam().status) << r.erros;
  EXPECT_EQ(r.saida, GetParam().saida) << r.erros;
}

// The masked CNPJ 12.ABC.345/01DE-35 must give the same key as the bare one, a wrong CNPJ check
// digit (36) prints nothing, and lowercase letters make an otherwise valid key invalid.
INSTANTIATE_TEST_SUITE_P(
    Casos, Chave300,
    testing::Values(
        CasoChave{"GeraAlfanumerica", {"chave", "43", "202510", "12.ABC.345/01DE-35", "58", "1", "123", "1", "12345678"},
                  0, "43251012ABC34501DE35580010000001231123456785\n"},
        CasoChave{"GeraNumerica", {"chave", "43", "202510", "11222333000181", "58", "1", "123", "1", "12345678"}, 0,
                  "43251011222333000181580010000001231123456784\n"},
        CasoChave{"RecusaAlfanumericaComDVErrado",
                  {"chave", "43", "202510", "12ABC34501DE36", "58", "1", "123", "1", "12345678"}, 1, ""},
        CasoChave{"ConfereAlfanumerica", {"validar-chave", "43251012ABC34501DE35580010000001231123456785"}, 0, "válida\n"},
        CasoChave{"RecusaDigitoErrado", {"validar-chave", "43251012ABC34501DE35580010000001231123456786"}, 1,
                  "inválida\n"},
        CasoChave{"RecusaMinusculas", {"validar-chave", "43251012abc34501de35580010000001231123456785"}, 1,
                  "inválida\n"}),
    [](const auto& info) { return NomeDoCaso(info.index, info.param.nome); });

// A layout 1.00 manifest has no QR code element: the tool exits 1, prints nothing on standard
// output and explains the reason on standard error.
TEST_F(Ferramenta300, QRCodeDeDocumento100ExplicaQueNaoHa) {
  const TResultado r = Mdfe({"qrcode", std::string(VKMDFE_SOURCE_DIR) + "/tests/fixtures/xml/mdfe-rodo.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.saida, "");
  EXPECT_NE(r.erros.find("leiaute 1.00 não tem QR Code"), std::string::npos) << r.erros;
}

#endif  // MDFE_FERRAMENTA

}  // namespace
}  // namespace vk::teste
