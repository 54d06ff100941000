// The DAMDFE templates drawn to PDF: text, pages, bar code, document properties, errors.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <filesystem>

#include "core/ui_port.h"
#include "print/damdfe.h"
#include "amostra_mdfe.h"
#include "print_teste_util.h"
#include "tests/nome_caso.h"

namespace vk {
namespace {

using teste::Aspas;
using teste::Executar;

// Blanks collapsed: the text extraction spaces words by their position.
std::string Normalizar(const std::string& s) {
  // Collapses every run of spaces, newlines and tabs into one space and drops leading blanks, so "
  // a \n\tb" becomes "a b"; a single trailing space is kept.
  std::string out;
  for (char c : s) {
    const bool branco = c == ' ' || c == '\n' || c == '\t';
    // A blank is skipped when nothing has been written yet or the output already ends in a space,
    // which is what merges "a  \n b" into "a b".
    if (branco && (out.empty() || out.back() == ' ')) continue;
    out += branco ? ' ' : c;
  }
  return out;
}

// Value of a "Name:   value" line of pdfinfo.
std::string Propriedade(const std::string& info, const std::string& nome) {
  // Prepending a newline lets a name on the first line match the same "\nName:" pattern as the
  // others. The name must also start a line, so "Title" never matches inside another key.
  const std::string texto = "\n" + info;
  const auto p = texto.find("\n" + nome + ":");
  // A property that pdfinfo did not print comes back as "<ausente>", which no expected value
  // equals.
  if (p == std::string::npos) return "<ausente>";
  // Skips the newline, the name and the colon, then the padding spaces. For example, "Page size:
  // 595 x 842 pts (A4)" yields "595 x 842 pts (A4)", cut at the next newline.
  const auto ini = texto.find_first_not_of(' ', p + nome.size() + 2);
  return texto.substr(ini, texto.find('\n', ini) - ini);
}

// Each test runs once per template file given as the parameter.
class DAMDFePdf : public ::testing::TestWithParam<const char*> {
 protected:
  // The output folder is named from both the case name and the template, so the portrait and
  // landscape runs never write into the same folder. The fixed clock keeps the printed time the
  // same on every run.
  TOpcoesDAMDFe Opcoes(const std::string& nomePasta) {
    TOpcoesDAMDFe o;
    o.FastFile = teste::CaminhoModelo(GetParam());
    o.PathPDF = teste::PastaSaida(nomePasta + "_" + GetParam());
    o.Sistema = "VKMDFe Testes";
    o.Usuario = "operador";
    o.Agora = EncodeDateTime(2024, 12, 5, 15, 0, 0);
    return o;
  }
  // Draws a 240x240 PNG (a blue disc with a white bar on a transparent background) into the given
  // folder and returns its path. The Qt application must exist before QImage or QPainter is used.
  static std::string Logo(const std::string& pasta) {
    relatorio::GarantirAplicacaoQt();
    QImage img(240, 240, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(31, 58, 147));
    g.setPen(Qt::NoPen);
    g.drawEllipse(10, 10, 220, 220);
    g.setBrush(Qt::white);
    g.drawRect(60, 100, 120, 40);
    // The painter is ended before saving so the image holds the finished drawing.
    g.end();
    const std::string caminho = pasta + "/logo.png";
    img.save(QString::fromStdString(caminho));
    return caminho;
  }
};

// PeloValor names each instance after its template file.
INSTANTIATE_TEST_SUITE_P(Modelos, DAMDFePdf, ::testing::Values("DAMDFe_Retrato.vkr", "DAMDFe_Paisagem.vkr"),
                         ::vk::teste::PeloValor());

TEST_P(DAMDFePdf, TextoDoPdfTrazOsValores) {
  TMDFe m;
  teste::PreencherAmostra(m);
  auto o = Opcoes("valores");
  // The logo is written into the same folder that will receive the PDF.
  o.Logo = Logo(o.PathPDF);
  const std::string pdf = GerarPdfDAMDFe(m, o);
  // The PDF is named after the manifest key, inside PathPDF.
  EXPECT_EQ(pdf, o.PathPDF + "/" + teste::kChaveAmostra + ".pdf");
  // Both the extracted text and each expected string are normalized, so a difference in spacing
  // alone does not fail the search.
  const std::string texto = Normalizar(teste::TextoPdf(pdf));
  for (const char* esperado :
       {"TRANSPORTES VALE DO PARAÍBA LTDA", "12.345.678/0001-95", "SAO JOSE DOS CAMPOS",
        "3524 1212 3456 7800 0195 5800 1000 0001 2311 2345 6785", "935240000123456   05/12/2024 14:31:02",
        "000.000.123", "05/12/2024 14:30:15", "12.345,6780", "ABC1D23", "XYZ9K87", "123.456.789-09",
        "MARIA APARECIDA SOUZA", "000123456789", "LAC-000124", "Carga paletizada.", "VKMDFe Testes - operador",
        "35-24/12-98.765.432/0001-99-55-001-000.100.003-1-00.000.001-0", "1/1"})
    EXPECT_NE(texto.find(Normalizar(esperado)), std::string::npos) << esperado << "\n" << texto;
  // A production-environment manifest that is not cancelled must carry neither stamp.
  EXPECT_EQ(texto.find("SEM VALOR FISCAL"), std::string::npos);
  EXPECT_EQ(texto.find("CANCELADO"), std::string::npos);
}

TEST_P(DAMDFePdf, HomologacaoECancelado) {
  TMDFe m;
  teste::PreencherAmostra(m);
  m.Ide.tpAmb = taHomologacao;
  auto o = Opcoes("homologacao");
  o.MDFeCancelada = true;
  const std::string pdf = GerarPdfDAMDFe(m, o);
  // The homologation banner is horizontal, so the ordinary extraction finds it.
  EXPECT_NE(teste::TextoPdf(pdf).find("AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"), std::string::npos);
  // The stamp is turned: only the raw extraction keeps it.
  EXPECT_NE(Executar("pdftotext -raw " + Aspas(pdf) + " -").find("CANCELADO"), std::string::npos);
}

TEST_P(DAMDFePdf, DocumentosContinuamNasPaginasSeguintes) {
  TMDFe m;
  // The sample is filled with 400 documents, enough to push the list past the first page.
  teste::PreencherAmostra(m, 400);
  auto o = Opcoes("paginas");
  const std::string pdf = GerarPdfDAMDFe(m, o);
  const std::string info = Executar("pdfinfo " + Aspas(pdf));
  const auto pos = info.find("Pages:");
  ASSERT_NE(pos, std::string::npos);
  // The count follows "Pages:"; std::stoi skips the padding spaces before the number.
  const int paginas = std::stoi(info.substr(pos + 6));
  ASSERT_GE(paginas, 2);
  // Every page repeats the header with its own sheet number; the last key is on the last page.
  const std::string ultima = teste::TextoPdf(pdf, paginas);
  EXPECT_NE(ultima.find(std::to_string(paginas) + "/" + std::to_string(paginas)), std::string::npos) << ultima;
  // The header key on the last page shows that the header is repeated there.
  EXPECT_NE(ultima.find("3524 1212 3456 7800 0195 5800 1000 0001 2311 2345 6785"), std::string::npos);
  EXPECT_NE(ultima.find("35-24/12-98.765.432/0001-99-55-001-000.100.200-1-00.000.001-0"), std::string::npos) << ultima;
  // The observations block belongs only at the end of the manifest. It is expected on the last
  // page and absent from the first.
  EXPECT_NE(ultima.find("OBSERVAÇÕES"), std::string::npos);
  EXPECT_EQ(teste::TextoPdf(pdf, 1).find("OBSERVAÇÕES"), std::string::npos);
  // No document lost or repeated between pages.
  const std::string tudo = teste::TextoPdf(pdf);
  int linhas = 0;
  // Each document key contains "-55-001-", while the header key is printed in spaced digit groups,
  // so this counts document lines only. Stepping from p + 1 avoids finding the same hit again.
  for (std::size_t p = tudo.find("-55-001-"); p != std::string::npos; p = tudo.find("-55-001-", p + 1)) ++linhas;
  // Exactly 400 hits means no document was dropped or printed twice across the page breaks.
  EXPECT_EQ(linhas, 400);
}

TEST_P(DAMDFePdf, CodigoDeBarrasLidoDaPagina) {
  TMDFe m;
  teste::PreencherAmostra(m);
  auto o = Opcoes("barras");
  const std::string pdf = GerarPdfDAMDFe(m, o);
  const std::string png = o.PathPDF + "/pagina";
  // Renders only page 1, at 300 dpi in grey. pdftoppm appends a page suffix to the given prefix,
  // so the loop below locates the file by its extension.
  Executar("pdftoppm -r 300 -gray -f 1 -l 1 -png " + Aspas(pdf) + " " + Aspas(png));
  std::string imagem;
  // The folder is private to this case and template, so the only PNG in it is the rendered page.
  for (const auto& e : std::filesystem::directory_iterator(o.PathPDF))
    if (e.path().extension() == ".png") imagem = e.path().string();
  ASSERT_FALSE(imagem.empty());
  // zbarimg prints the raw decoded text followed by a newline; its diagnostics are discarded so
  // they cannot pollute the comparison.
  const std::string lido = Executar("zbarimg --quiet --raw -Scode128.enable=1 " + Aspas(imagem) + " 2>/dev/null");
  EXPECT_EQ(lido, std::string(teste::kChaveAmostra) + "\n");
}

TEST_P(DAMDFePdf, PropriedadesDoDocumento) {
  TMDFe m;
  teste::PreencherAmostra(m);
  auto o = Opcoes("propriedades");
  // A non-ASCII system name checks that the accented text survives into the document properties.
  o.Sistema = "Sistema Ação";
  const std::string info = Executar("pdfinfo " + Aspas(GerarPdfDAMDFe(m, o)));
  for (const std::string campo : {"Title", "Subject", "Keywords"})
    EXPECT_EQ(Propriedade(info, campo), teste::kChaveAmostra) << campo << "\n" << info;
  for (const std::string campo : {"Author", "Creator", "Producer"})
    EXPECT_EQ(Propriedade(info, campo), "Sistema Ação") << campo << "\n" << info;
  // pdfinfo reports "Syntax Error" when it cannot parse the file, so its absence means the PDF
  // structure was read cleanly.
  EXPECT_EQ(info.find("Syntax Error"), std::string::npos) << info;
  const bool paisagem = std::string(GetParam()).find("Paisagem") != std::string::npos;
  // A4 in points is 595 x 842; the landscape template swaps the two values.
  EXPECT_EQ(Propriedade(info, "Page size"), paisagem ? "842 x 595 pts (A4)" : "595 x 842 pts (A4)");
}

TEST_P(DAMDFePdf, CadaModalImprimeSeusDados) {
  // Each case pairs a modal with a captureless lambda (converted to a plain function pointer) that
  // fills that modal's data, and lists the strings its section must print.
  struct TCaso {
    TMDFeModal modal;
    void (*preencher)(TMDFe&);
    std::vector<std::string> esperados;
  };
  const TCaso casos[] = {
      {moAereo,
       [](TMDFe& m) {
         m.aereo.nac = 12;
         m.aereo.matr = 3456;
         m.aereo.nVoo = "GOL1234";
         m.aereo.cAerEmb = "SBGR";
         m.aereo.cAerDes = "SBCF";
         m.aereo.dVoo = EncodeDate(2024, 12, 6);
       },
       {"AÉREO", "GOL1234", "SBGR", "SBCF", "06/12/2024", "3456"}},
      {moAquaviario,
       [](TMDFe& m) {
         m.aquav.CNPJAgeNav = "11444777000161";
         m.aquav.tpEmb = "01";
         m.aquav.cEmbar = "EMB001";
         m.aquav.nViagem = "V123";
         m.aquav.cPrtEmb = "BRSSZ";
         m.aquav.cPrtDest = "BRMAO";
       },
       {"AQUAVIÁRIO", "11.444.777/0001-61", "EMB001", "V123", "BRSSZ", "BRMAO"}},
      {moFerroviario,
       [](TMDFe& m) {
         m.ferrov.xPref = "ABC123";
         m.ferrov.dhTrem = EncodeDateTime(2024, 12, 6, 10, 0, 0);
         m.ferrov.xOri = "SPO";
         m.ferrov.xDest = "BHZ";
         m.ferrov.qVag = 1;
         auto& v = m.ferrov.vag.Add();
         v.serie = "ABD";
         v.nVag = 87654321;
         v.nSeq = 7;
         v.TU = 58.125;
       },
       {"FERROVIÁRIO", "ABC123", "06/12/2024 10:00:00", "SPO", "BHZ", "ABD 87654321 7 58,125"}},
  };
  for (const auto& c : casos) {
    // Failures are tagged with the numeric modal value.
    SCOPED_TRACE(static_cast<int>(c.modal));
    TMDFe m;
    teste::PreencherAmostra(m);
    m.Ide.modal = c.modal;
    c.preencher(m);
    // Every case writes the same key into the same "modal" folder. Each PDF replaces the previous
    // one and is read right after it is generated.
    const std::string texto = Normalizar(teste::TextoPdf(GerarPdfDAMDFe(m, Opcoes("modal"))));
    for (const auto& e : c.esperados) EXPECT_NE(texto.find(e), std::string::npos) << e << "\n" << texto;
    // The road data belong to the road modal only.
    EXPECT_EQ(texto.find("ABC1D23"), std::string::npos);
  }
}

TEST(DAMDFeArquivos, ModeloNaoAssinaladoOuInexistente) {
  TMDFe m;
  teste::PreencherAmostra(m);
  TOpcoesDAMDFe o;
  o.PathPDF = teste::PastaSaida("erros");
  // A path made only of spaces counts as not set, just like an empty one.
  o.FastFile = "  ";
  try {
    GerarPdfDAMDFe(m, o);
    FAIL();
  } catch (const EVKException& e) {
    EXPECT_STREQ(e.what(), "Caminho do arquivo de impressão do DAMDFe não assinalado.");
  }
  o.FastFile = "/nao/existe/DAMDFe.vkr";
  try {
    // The print entry point checks the path too, and quotes the path it could not use.
    ImprimirDAMDFe({&m}, o);
    FAIL();
  } catch (const EVKException& e) {
    EXPECT_STREQ(e.what(), "Caminho do arquivo de impressão do DAMDFe \"/nao/existe/DAMDFe.vkr\" inválido.");
  }
  // Neither failed attempt may leave any file in the output folder.
  EXPECT_TRUE(std::filesystem::is_empty(o.PathPDF));
}

// Without a screen (console mode) a preview or a print writes the PDF and tells the user where it is.
class PortaQueGuardaDocumentos : public IUiPort {
 public:
  // One (path, description) pair for each MostrarDocumento call, in call order.
  std::vector<std::pair<std::string, std::string>> documentos;
  // The remaining members give fixed answers (false, mrNo, empty text, mrOk, the current
  // certificate) so that no call waits for a user.
  bool Mensagem(const std::string&, const std::string&, int, int) override { return false; }
  int MessageDlgBr(const std::string&, const std::string&, TMsgDlgType, TMsgDlgButtons) override { return mrNo; }
  std::string InputBoxVK(const std::string&, const std::string&, const std::string&) override { return {}; }
  void Aguarde(const std::string&, bool, bool) override {}
  int MessageTime(int, const std::string&, const std::string&, bool) override { return mrOk; }
  void MostrarRetorno(const TRetornoJanela&) override {}
  std::string EscolherCertificado(const std::string&, const std::string&, const std::vector<TCertificadoListado>&,
                                  const std::string& atual) override {
    return atual;
  }
  void MostrarDocumento(const std::string& caminho, const std::string& descricao) override {
    documentos.emplace_back(caminho, descricao);
  }
};

TEST(DAMDFeArquivos, SemTelaVisualizarEImprimirGeramOPdfEAvisamOCaminho) {
  TMDFe m;
  teste::PreencherAmostra(m);
  // Runs both modes: preview and direct print.
  for (bool preview : {true, false}) {
    PortaQueGuardaDocumentos porta;
    // Routes the UI calls into the recording port for this iteration.
    SetUiPort(&porta);
    TOpcoesDAMDFe o;
    o.FastFile = teste::CaminhoModelo("DAMDFe_Retrato.vkr");
    o.PathPDF = teste::PastaSaida(preview ? "sem-tela-previa" : "sem-tela-impressao");
    o.MostrarPreview = preview;
    EXPECT_NO_THROW(ImprimirDAMDFe({&m}, o));
    // The port is detached before any ASSERT can return, so no pointer to the local object
    // outlives the loop body.
    SetUiPort(nullptr);
    // Each mode must report exactly one document.
    ASSERT_EQ(porta.documentos.size(), 1u) << preview;
    const std::string esperado = o.PathPDF + "/" + ChaveDAMDFe(m) + ".pdf";
    EXPECT_EQ(porta.documentos[0].first, esperado);
    EXPECT_TRUE(std::filesystem::is_regular_file(esperado));
    // The description tells the two modes apart.
    EXPECT_NE(porta.documentos[0].second.find(preview ? "Visualização" : "Impressão"), std::string::npos);
  }
}

TEST(DAMDFeArquivos, CriaAPastaDoPdf) {
  TMDFe m;
  teste::PreencherAmostra(m);
  TOpcoesDAMDFe o;
  o.FastFile = teste::CaminhoModelo("DAMDFe_Retrato.vkr");
  // The two subfolders do not exist yet; generation must create the whole chain.
  o.PathPDF = teste::PastaSaida("pasta") + "/MDFe/PDF";
  const std::string pdf = GerarPdfDAMDFe(m, o);
  EXPECT_EQ(pdf, o.PathPDF + "/" + teste::kChaveAmostra + ".pdf");
  // The file starts with the PDF signature, so it is a PDF and not some other output.
  EXPECT_EQ(teste::LerArquivo(pdf).substr(0, 5), "%PDF-");
  // No ".tmp" sibling may be left beside the finished PDF.
  EXPECT_FALSE(std::filesystem::exists(pdf + ".tmp"));
}

TEST(DAMDFeArquivos, VariosManifestosNumSoRelatorio) {
  TMDFe a, b;
  teste::PreencherAmostra(a);
  // The first manifest fits on one page, while the 300 documents of the second need at least two,
  // hence three or more pages in all.
  teste::PreencherAmostra(b, 300);
  // A different number sets the second manifest apart from the first.
  b.Ide.nMDF = 124;
  TOpcoesDAMDFe o;
  o.FastFile = teste::CaminhoModelo("DAMDFe_Retrato.vkr");
  const auto rel = PrepararDAMDFe({&a, &b}, o);
  ASSERT_GE(rel.Paginas(), 3);
  // Sheet numbers count within each manifest.
  EXPECT_EQ(rel.Pagina(0).numero, 1);
  EXPECT_EQ(rel.Pagina(0).total, 1);
  // The second manifest restarts at sheet 1 on page 1.
  EXPECT_EQ(rel.Pagina(1).numero, 1);
  // The first manifest used one page, so the last sheet number is Paginas() - 1. With 4 pages, for
  // example, the second manifest runs 1..3.
  EXPECT_EQ(rel.Pagina(rel.Paginas() - 1).numero, rel.Paginas() - 1);
}

}  // namespace
}  // namespace vk
