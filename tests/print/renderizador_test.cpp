// Layout of bands over pages: stretching, page breaks, columns, conditions, page numbers.
#include <gtest/gtest.h>

#include "print/renderizador.h"
#include "tests/print/print_teste_util.h"

namespace vk::relatorio {
namespace {

// Builds the set "Itens" with fields n and memo and n records numbered 1 to n; memo is left unset
// unless a test sets it. With n = 0 the set has fields but no rows, so only bands that do not
// repeat print.
TDadosRelatorio Linhas(int n) {
  TDadosRelatorio d;
  auto& c = d.Conjunto("Itens");
  c.DefinirCampo("n", TTipoCampo::Inteiro);
  c.DefinirCampo("memo", TTipoCampo::Memo);
  for (int i = 0; i < n; ++i) {
    c.Adicionar();
    c.Definir("n", std::int64_t{i + 1});
  }
  return d;
}

// Keeps the page's order, so [0] is the earliest matching primitive. The pointers stay valid only
// while the prepared report that owns the page is alive.
std::vector<const TPrimitiva*> ComTexto(const TPaginaPreparada& p, const QString& prefixo) {
  std::vector<const TPrimitiva*> out;
  for (const auto& x : p.primitivas)
    if (x.texto.startsWith(prefixo)) out.push_back(&x);
  return out;
}

// A4 with 10 mm margins: 277 mm of content; header 20 + footer 7 leaves 250 mm for 10 mm rows.
constexpr const char* kModelo = R"(
pagina A4 retrato margens=10,10,10,10
banda cabecalho_pagina altura=20
  texto 0 0 100 5 "Cab [#pagina]/[#paginas]"
fim
banda titulo altura=10
  texto 0 0 100 5 "Titulo"
fim
banda cabecalho_detalhe altura=5
  texto 0 0 100 5 "Colunas"
fim
banda detalhe Itens altura=10
  texto 0 0 100 5 "Item [Itens.n]"
fim
banda sumario altura=10
  texto 0 0 100 5 "Fim"
fim
banda rodape_pagina altura=7
  texto 0 0 100 5 "Rodape"
fim
)";

// 60 rows: 23 on page 1 and 24 on page 2 make 47, so 13 remain for page 3. 13 rows of 10 mm plus
// the 10 mm summary fit in its 245 mm, so no fourth page is needed.
TEST(Renderizador, QuebraDePaginaRepeteCabecalhos) {
  const auto rel = PrepararRelatorio(AnalisarModeloRelatorio(kModelo), Linhas(60));
  // Page 1: title 10 + column header 5 leave 235 mm: 23 rows; then 245/10 = 24 rows per page.
  ASSERT_EQ(rel.Paginas(), 3);
  EXPECT_EQ(ComTexto(rel.Pagina(0), "Item ").size(), 23u);
  EXPECT_EQ(ComTexto(rel.Pagina(1), "Item ").size(), 24u);
  EXPECT_EQ(ComTexto(rel.Pagina(2), "Item ").size(), 13u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(ComTexto(rel.Pagina(p), "Cab ").size(), 1u);
    EXPECT_EQ(ComTexto(rel.Pagina(p), "Colunas").size(), 1u);
    ASSERT_EQ(ComTexto(rel.Pagina(p), "Rodape").size(), 1u);
    // The footer sits on the bottom margin.
    EXPECT_DOUBLE_EQ(ComTexto(rel.Pagina(p), "Rodape")[0]->area.top(), 297 - 10 - 7);
    // total is the count of the whole report and is the same on every page, while numero counts
    // from 1 and Pagina() counts from 0.
    EXPECT_EQ(rel.Pagina(p).total, 3);
    EXPECT_EQ(rel.Pagina(p).numero, p + 1);
  }
  EXPECT_EQ(ComTexto(rel.Pagina(0), "Titulo").size(), 1u);
  EXPECT_EQ(ComTexto(rel.Pagina(1), "Titulo").size(), 0u);
  EXPECT_EQ(ComTexto(rel.Pagina(2), "Fim").size(), 1u);
  // Rows never enter the footer.
  for (const auto* p : ComTexto(rel.Pagina(1), "Item ")) EXPECT_LE(p->area.top() + 10, 297 - 10 - 7 + 1e-6);
  // The first row of page 2 follows the last of page 1.
  EXPECT_EQ(ComTexto(rel.Pagina(1), "Item ")[0]->texto, "Item 24");
}

// 30 rows: 23 fit on page 1 and the other 7 go to page 2, so the total is 2.
TEST(Renderizador, NumeroDePaginaTrocadoAoDesenhar) {
  const auto rel = PrepararRelatorio(AnalisarModeloRelatorio(kModelo), Linhas(30));
  ASSERT_EQ(rel.Paginas(), 2);
  const QImage img = RenderizarPagina(rel, 1, 50);
  // Width in pixels is the page width in mm times 50 over 25.4, rounded: 210 * 50 / 25.4 ≈ 413.4
  // gives 413.
  EXPECT_EQ(img.width(), static_cast<int>(210 * 50 / 25.4 + 0.5));
  // The marker stays in the prepared page until drawing...
  EXPECT_TRUE(ComTexto(rel.Pagina(1), "Cab ")[0]->texto.contains(QChar(1)));
  // ...and each drawn page carries its own number and the total.
  const std::string pdf = teste::PastaSaida("NumeroDePaginaTrocadoAoDesenhar") + "/paginas.pdf";
  // pdftotext counts pages from 1, so p runs from 1 to 2 here, unlike the 0-based Pagina().
  teste::GravarArquivo(pdf, GerarPdf(rel, {}).toStdString());
  for (int p = 1; p <= 2; ++p) {
    const std::string texto = teste::TextoPdf(pdf, p);
    EXPECT_NE(texto.find("Cab " + std::to_string(p) + "/2"), std::string::npos) << "página " << p << ":\n" << texto;
  }
}

// The usable width is 210 - 20 = 190 mm, so each column is 63.33 mm wide. Items 1 to 3 fill the
// first line at top 10. Item 4 wraps back to the left margin one band lower, at 10 + 10 = 20.
TEST(Renderizador, ColunasLadoALado) {
  const auto m = AnalisarModeloRelatorio(
      "pagina A4 margens=10,10,10,10\n"
      "banda detalhe Itens altura=10 colunas=3\n  texto 0 0 50 5 \"[Itens.n]\"\nfim\n");
  const auto rel = PrepararRelatorio(m, Linhas(5));
  const auto& ps = rel.Pagina(0).primitivas;
  ASSERT_EQ(ps.size(), 5u);
  const double coluna = 190.0 / 3;
  EXPECT_DOUBLE_EQ(ps[1].area.left(), 10 + coluna);
  EXPECT_DOUBLE_EQ(ps[2].area.left(), 10 + 2 * coluna);
  EXPECT_DOUBLE_EQ(ps[3].area.left(), 10);
  EXPECT_DOUBLE_EQ(ps[3].area.top(), 20);
}

// The memo element starts 4 mm tall and grows to fit its text. The element at y = 6 moves down by
// the same growth, the band grows, and the summary band follows the grown band.
TEST(Renderizador, TextoEsticadoEmpurraOQueEstaAbaixo) {
  const auto m = AnalisarModeloRelatorio(
      "pagina A4 margens=10,10,10,10\n"
      "banda titulo altura=12\n"
      "  caixa 0 0 100 10 esticar\n"
      "  texto 0 0 100 4 \"[Itens.memo]\" fonte=10 esticar\n"
      "  texto 0 6 100 4 \"abaixo\"\n"
      "fim\n"
      "banda sumario altura=5\n  texto 0 0 50 5 \"depois\"\nfim\n");
  auto d = Linhas(1);
  // The trailing CRLF is dropped and the CRLF pairs become plain newlines, as the next checks
  // show.
  d.Conjunto("Itens").Definir("memo", std::string("um\r\ndois\r\ntres\r\nquatro\r\n"));
  const auto rel = PrepararRelatorio(m, d);
  const auto& p = rel.Pagina(0);
  const auto memo = ComTexto(p, "um");
  ASSERT_EQ(memo.size(), 1u);
  EXPECT_EQ(memo[0]->texto, "um\ndois\ntres\nquatro");
  const double alturaMemo = memo[0]->area.height();
  // A 10 pt line is about 3.53 mm, since 10 / 72 * 25.4 ≈ 3.53. The bounds leave room for line
  // spacing without fixing it.
  EXPECT_GT(alturaMemo, 4 * 3.5);  // four lines of 10 pt
  EXPECT_LT(alturaMemo, 4 * 5.5);
  const auto abaixo = ComTexto(p, "abaixo");
  EXPECT_NEAR(abaixo[0]->area.top(), 10 + 6 + (alturaMemo - 4), 1e-6);
  const auto depois = ComTexto(p, "depois");
  EXPECT_GE(depois[0]->area.top(), abaixo[0]->area.bottom() - 1e-6);
  // The box grows with its band.
  const TPrimitiva* caixa = nullptr;
  for (const auto& x : p.primitivas)
    if (x.elemento->tipo == TTipoElemento::Caixa) caixa = &x;
  ASSERT_NE(caixa, nullptr);
  // Box bottom 10 + 10 = 20 and band bottom 10 + 12 = 22 start 2 mm apart. Both grow together, so
  // the gap stays 2 mm above the next band.
  EXPECT_NEAR(caixa->area.bottom(), depois[0]->area.top() - 2, 1e-6);
}

// The lambda captures d by reference and prepares the report again on each call, so it sees the
// variable set later. At first CANCELADO is not defined, and the title band is then left out
// without an error. Row 2 fails its band condition. "par" appears only on the row where n = 4.
TEST(Renderizador, CondicoesDeBandaEElemento) {
  const auto m = AnalisarModeloRelatorio(
      "pagina A4\n"
      "banda titulo altura=5 se=\"CANCELADO\"\n  texto 0 0 50 5 \"cancelado\"\nfim\n"
      "banda detalhe Itens altura=5 se=\"Itens.n <> 2\"\n"
      "  texto 0 0 50 5 \"[Itens.n]\"\n"
      "  texto 50 0 50 5 \"par\" se=\"Itens.n = 4\"\n"
      "fim\n");
  auto d = Linhas(4);
  auto textos = [&] {
    QStringList out;
    const auto rel = PrepararRelatorio(m, d);
    for (const auto& x : rel.Pagina(0).primitivas) out << x.texto;
    return out.join(",");
  };
  EXPECT_EQ(textos(), "1,3,4,par");
  d.DefinirVariavel("CANCELADO", true);
  EXPECT_EQ(textos(), "cancelado,1,3,4,par");
}

TEST(Renderizador, ErroDeCampoTrazALinhaDoModelo) {
  const auto m = AnalisarModeloRelatorio("pagina A4\nbanda titulo altura=5\n  texto 0 0 50 5 \"[Itens.xyz]\"\nfim\n", "m.vkr");
  try {
    PrepararRelatorio(m, Linhas(1));
    FAIL();
  } catch (const ERelatorio& e) {
    EXPECT_STREQ(e.what(),
                 "Modelo de relatório \"m.vkr\", linha 3: Campo \"xyz\" não existe no conjunto de dados \"Itens\".");
  }
}

TEST(Renderizador, ImagemAusenteNaoImpedeAImpressao) {
  const auto m = AnalisarModeloRelatorio("pagina A4\nbanda titulo altura=5\n  imagem 0 0 50 5 \"/nao/existe.png\"\n  texto 0 0 50 5 \"ok\"\nfim\n");
  // Linhas(0) gives no rows, yet the title band prints. The missing image adds no primitive, so
  // "ok" is the only one.
  const auto rel = PrepararRelatorio(m, Linhas(0));
  ASSERT_EQ(rel.Pagina(0).primitivas.size(), 1u);
  EXPECT_EQ(rel.Pagina(0).primitivas[0].texto, "ok");
}

// Bars are scaled to a width of 1: the first starts at 0 and the last ends at 1. 44 digits give 22
// pairs, so 24 symbols of 11 modules plus the stop of 13 make 277 modules. An empty input throws.
TEST(Renderizador, CodigoDeBarrasDesenhaBarrasNormalizadas) {
  const auto barras = BarrasCode128("35241212345678000195580010000001231123456785");
  ASSERT_FALSE(barras.empty());
  EXPECT_DOUBLE_EQ(barras.front().x, 0);
  EXPECT_NEAR(barras.back().x + barras.back().largura, 1.0, 1e-9);
  // 22 digit pairs in code set C: start, 22 symbols and check of 11 modules each, stop of 13.
  EXPECT_EQ(ModulosCode128("35241212345678000195580010000001231123456785"), 24 * 11 + 13);
  EXPECT_THROW(BarrasCode128(""), ERelatorio);
}

}  // namespace
}  // namespace vk::relatorio
