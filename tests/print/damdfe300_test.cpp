// The DAMDFE of a layout 3.00 manifest: the QR code read back from the printed page, the Code 128 key
// beside it, the contingency marks and the 3.00 blocks, in both templates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mdfe/mdfe_w.h"
#include "print/damdfe.h"
#include "amostra_mdfe.h"
#include "print_teste_util.h"
#include "tests/mdfe/mdfe300_modelos.h"
#include "tests/nome_caso.h"
#include "tests/pki_execucao.h"
#include "tests/ferramenta_externa.h"

namespace vk {
namespace {

using teste::Aspas;
using teste::Executar;

// Probes each tool with `command -v` through the shell. It stops at the first one missing, and
// VK_EXIGE_FERRAMENTA then skips the test.
bool TemFerramentas() {
  for (const char* f : {"zbarimg", "pdftoppm", "pdftotext", "openssl"})
    if (std::system((std::string("command -v ") + f + " >/dev/null 2>&1").c_str()) != 0) return false;
  return true;
}

// RSA-SHA1 signature of `dados` by the test issuer's key, made by the openssl command.
std::string AssinarComOpenssl(std::string_view dados, const std::string& pasta) {
  // The data go through a file because `openssl dgst` signs a file. The raw signature bytes are
  // read back and returned.
  teste::GravarArquivo(pasta + "/dados.txt", std::string(dados));
  Executar("openssl dgst -sha1 -sign " + Aspas(teste::PastaPkiDaExecucao() + "/emitente.key") + " -out " +
           Aspas(pasta + "/sign.bin") + " " + Aspas(pasta + "/dados.txt"));
  return teste::LerArquivo(pasta + "/sign.bin");
}

// The symbols of `simbologia` that zbarimg reads on page 1 at 300 dpi, one per line.
std::string LerDaPagina(const std::string& pdf, const std::string& pasta, const char* simbologia) {
  const std::string png = pasta + "/pagina";
  // pdftoppm adds "-1" for page 1. Rendering only when that image is missing lets the several
  // reads in one test share one image of the same PDF.
  if (!std::filesystem::exists(png + "-1.png"))
    Executar("pdftoppm -r 300 -gray -f 1 -l 1 -png " + Aspas(pdf) + " " + Aspas(png));
  // `-Sdisable` turns every symbology off, then only the requested one is enabled, so a QR read
  // never includes the Code 128 text. `--raw` prints each symbol followed by a newline.
  return Executar(std::string("zbarimg --quiet --raw -Sdisable -S") + simbologia + ".enable " + Aspas(png + "-1.png") +
                  " 2>/dev/null");
}

// The page's text with blanks and line ends collapsed (a text may wrap in its box).
std::string Corrido(const std::string& texto) {
  std::string r;
  for (char c : texto) {
    const bool branco = c == ' ' || c == '\n';
    // Drops leading blanks and keeps one blank per run. For example, "a \n\n b" becomes "a b".
    if (!branco || (!r.empty() && r.back() != ' ')) r += branco ? ' ' : c;
  }
  return r;
}

// One template, run with or without contingency emission.
struct CasoDAMDFe300 {
  const char* nome;
  const char* modelo;
  bool contingencia;
};

class DAMDFe300 : public testing::TestWithParam<CasoDAMDFe300> {};

TEST_P(DAMDFe300, QRCodeLidoDaPaginaIgualAoDoDocumento) {
  VK_EXIGE_FERRAMENTA(TemFerramentas(), "zbarimg, pdftoppm, pdftotext ou openssl");
  const CasoDAMDFe300& caso = GetParam();
  const std::string pasta = teste::PastaSaida(std::string("damdfe300_") + caso.nome);
  TMDFe m;
  teste300::RodoviarioCompleto(m);
  // Set before GerarXml, so the QR code URL is built for contingency.
  if (caso.contingencia) m.Ide.tpEmis = teContingencia;
  TMDFeW w(m);
  // The writer calls this hook while generating the XML; the signature is checked later against
  // the access key written to chave.txt.
  w.AssinarQRCode = [&](std::string_view chave) { return AssinarComOpenssl(chave, pasta); };
  ASSERT_TRUE(w.GerarXml()) << (w.Gerador.ListaDeAlertas.empty() ? "" : w.Gerador.ListaDeAlertas[0]);
  // The access key is the ID without its first four characters.
  const std::string chave = m.infMDFe.ID.substr(4);
  const std::string& qr = m.infMDFeSupl.qrCodMDFe;
  // Only contingency QR codes carry the signature parameter.
  ASSERT_EQ(qr.find("&sign=") != std::string::npos, caso.contingencia) << qr;

  TOpcoesDAMDFe o;
  o.FastFile = teste::CaminhoModelo(caso.modelo);
  o.PathPDF = pasta;
  o.Agora = EncodeDateTime(2025, 10, 5, 8, 30, 0);
  const std::string pdf = GerarPdfDAMDFe(m, o);

  // The trailing "\n" comes from zbarimg's one-line-per-symbol output.
  EXPECT_EQ(LerDaPagina(pdf, pasta, "qrcode"), qr + "\n");
  EXPECT_EQ(LerDaPagina(pdf, pasta, "code128"), chave + "\n") << "o código de barras da chave continua ao lado";

  const std::string texto = teste::TextoPdf(pdf, 1);
  for (const char* bloco : {"VALE-PEDÁGIO", "CONTRATANTES", "INFORMAÇÕES DO PAGAMENTO DO FRETE",
                            "INFORMAÇÕES DO SEGURO DA CARGA", "PRODUTO PREDOMINANTE", "Seguradora Confiança",
                            "12.ABC.345/01DE-35"})
    EXPECT_NE(texto.find(bloco), std::string::npos) << bloco;
  // The 1.00 heading without a hyphen must not appear next to the 3.00 block.
  EXPECT_EQ(texto.find("VALE PEDÁGIO"), std::string::npos) << "o bloco do leiaute 1.00 não se repete";
  // The second payer is a CPF kept with its punctuation in the model: printed once formatted.
  const auto valor = texto.find("R$ 300,00");
  ASSERT_NE(valor, std::string::npos);
  const auto linha = texto.rfind('\n', valor);
  // Looks from the newline before "R$ 300,00" up to the value, so the CPF must be on the same text
  // line as its amount.
  EXPECT_NE(texto.substr(linha, valor - linha).find("123.456.789-09"), std::string::npos) << texto.substr(linha, valor - linha);
  // The remaining checks apply only to contingency prints.
  if (!caso.contingencia) return;

  EXPECT_NE(texto.find("CONTINGÊNCIA"), std::string::npos);
  // Corrido joins the sentence even where the box wraps it.
  EXPECT_NE(Corrido(texto).find("autorização em 168 horas após"), std::string::npos) << Corrido(texto);
  // The signature read from the paper is the issuer's signature of this key.
  const std::string lido = LerDaPagina(pdf, pasta, "qrcode");
  // Takes the text after "&sign=" and drops zbarimg's final newline. For "x&sign=AB\n": size 10,
  // position 1, start 7, length 10 − 1 − 6 − 1 = 2, giving "AB".
  const std::string sign = lido.substr(lido.find("&sign=") + 6, lido.size() - lido.find("&sign=") - 7);
  teste::GravarArquivo(pasta + "/lido.b64", sign + "\n");
  teste::GravarArquivo(pasta + "/chave.txt", chave);
  const std::string cert = teste::PastaPkiDaExecucao() + "/emitente.pem";
  // Decodes the base64, extracts the public key from the issuer certificate, then verifies. The
  // `&&` chain stops at the first failure, and `2>&1` puts any error text into the output being
  // compared.
  const std::string saida = Executar(
      "openssl base64 -d -A -in " + Aspas(pasta + "/lido.b64") + " -out " + Aspas(pasta + "/lido.bin") +
      " && openssl x509 -in " + Aspas(cert) + " -pubkey -noout -out " + Aspas(pasta + "/pub.pem") +
      " && openssl dgst -sha1 -verify " + Aspas(pasta + "/pub.pem") + " -signature " + Aspas(pasta + "/lido.bin") + " " +
      Aspas(pasta + "/chave.txt") + " 2>&1");
  EXPECT_EQ(saida, "Verified OK\n");
}

// Each template, with and without contingency; NomeDoCaso builds the test names.
INSTANTIATE_TEST_SUITE_P(Modelos, DAMDFe300,
                         testing::Values(CasoDAMDFe300{"Retrato", "DAMDFe_Retrato.vkr", false},
                                         CasoDAMDFe300{"RetratoContingencia", "DAMDFe_Retrato.vkr", true},
                                         CasoDAMDFe300{"Paisagem", "DAMDFe_Paisagem.vkr", false},
                                         CasoDAMDFe300{"PaisagemContingencia", "DAMDFe_Paisagem.vkr", true}),
                         [](const auto& info) { return teste::NomeDoCaso(info.index, info.param.nome); });

class DAMDFe100SemQRCode : public testing::TestWithParam<const char*> {};

// A 1.00 sample in contingency without authorisation: no QR code, the key bar code still there,
// the 24-hour text, and none of the 3.00 blocks.
TEST_P(DAMDFe100SemQRCode, LeiauteAntigoNaoImprimeQRCodeNemBlocosNovos) {
  VK_EXIGE_FERRAMENTA(TemFerramentas(), "zbarimg, pdftoppm, pdftotext ou openssl");
  const std::string pasta = teste::PastaSaida(std::string("damdfe100_") + GetParam());
  TMDFe m;
  teste::PreencherAmostra(m);
  m.Ide.tpEmis = teContingencia;
  // A default TProcMDFe has no protocol, so the contingency text is printed.
  m.procMDFe = TProcMDFe();  // not yet authorised
  TOpcoesDAMDFe o;
  o.FastFile = teste::CaminhoModelo(GetParam());
  o.PathPDF = pasta;
  const std::string pdf = GerarPdfDAMDFe(m, o);
  // An empty output means zbarimg found no QR code on the page.
  EXPECT_EQ(LerDaPagina(pdf, pasta, "qrcode"), "");
  EXPECT_EQ(LerDaPagina(pdf, pasta, "code128"), std::string(teste::kChaveAmostra) + "\n");
  const std::string texto = teste::TextoPdf(pdf, 1);
  EXPECT_NE(Corrido(texto).find("autorização em 24 horas após"), std::string::npos) << Corrido(texto);
  for (const char* bloco : {"CONTRATANTES", "PRODUTO PREDOMINANTE", "Consulta via leitor de QR Code"})
    EXPECT_EQ(texto.find(bloco), std::string::npos) << bloco;
}

INSTANTIATE_TEST_SUITE_P(Modelos, DAMDFe100SemQRCode, testing::Values("DAMDFe_Retrato.vkr", "DAMDFe_Paisagem.vkr"),
                         [](const auto& info) { return teste::NomeDoCaso(info.index, info.param); });

}  // namespace
}  // namespace vk
