// Reading templates, formats, conditions and the data-set layer.
#include <gtest/gtest.h>

#include "print/avaliador.h"
#include "print/modelo_relatorio.h"
#include "tests/nome_caso.h"

namespace vk::relatorio {
namespace {

constexpr const char* kCabecalho = "relatorio \"X\"\npagina A4 retrato margens=5,5,5,5\n";

struct TCasoErro {
  const char* texto;
  // Must appear inside the error text, along with the template name.
  const char* trecho;  // expected inside the message
};

class ErroModelo : public ::testing::TestWithParam<TCasoErro> {};

// Every case must throw ERelatorio; the message must hold both the case's line detail and the
// quoted file name.
TEST_P(ErroModelo, MensagemComLinha) {
  const auto& c = GetParam();
  try {
    // The second argument is the name used in the message.
    AnalisarModeloRelatorio(std::string(kCabecalho) + c.texto, "teste.vkr");
    FAIL() << "esperava erro para: " << c.texto;
  } catch (const ERelatorio& e) {
    EXPECT_NE(std::string(e.what()).find(c.trecho), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Modelo de relatório \"teste.vkr\""), std::string::npos) << e.what();
  }
}

// Each case is one bad template fragment and the expected part of its message; cases are named
// after that expected part.
INSTANTIATE_TEST_SUITE_P(
    Casos, ErroModelo,
    ::testing::Values(
        TCasoErro{"textp 1 2 3 4 \"a\"", "linha 3: comando desconhecido \"textp\""},
        TCasoErro{"texto 1 2 3 4 \"a\"", "linha 3: \"texto\" fora de uma banda"},
        TCasoErro{"banda titulo altura=5\ntexto 1 2 3 \"a\"", "linha 4: \"texto\" pede X Y LARGURA ALTURA"},
        TCasoErro{"banda titulo altura=5\ntexto 1 2 x 4 \"a\"", "linha 4: número inválido em texto: \"x\""},
        TCasoErro{"banda titulo altura=5\ntexto 1 2 3 4 a", "linha 4: \"texto\": o conteúdo vai entre aspas"},
        TCasoErro{"banda titulo altura=5\ntexto 1 2 3 4 \"[Conjunto.Campo\"", "linha 4: \"[\" sem \"]\""},
        TCasoErro{"banda titulo altura=5\ntexto 1 2 3 4 \"[A.B|moeda]\"", "linha 4: formato desconhecido \"moeda\""},
        TCasoErro{"banda titulo altura=5\ntexto 1 2 3 4 \"[#folha]\"", "linha 4: valor interno desconhecido"},
        TCasoErro{"banda titulo altura=5\ntexto 1 2 3 4 \"a\" negritto", "linha 4: opção desconhecida \"negritto\""},
        TCasoErro{"banda titulo altura=5\nlinha 1 2 3 4 negrito", "linha 4: opção \"negrito\" não se aplica"},
        TCasoErro{"banda titulo altura=5\ntexto 1 2 3 4 \"a\" cor=roxo", "linha 4: cor inválida"},
        TCasoErro{"banda titulo altura=5\ntexto 1 2 3 4 \"a\" se=\"A.b = \"", "linha 4: condição incompleta"},
        TCasoErro{"banda titulo altura=5\ntexto 1 2 3 4 \"a\" se=\"(A.b = 1\"", "linha 4: falta \")\""},
        TCasoErro{"banda titulo altura=5\ntexto 1 2 3 4 \"a", "linha 4: aspas sem fechamento"},
        TCasoErro{"banda titulo altura=5\nbarras 1 2 3 4 \"a\" tipo=ean13", "linha 4: código de barras \"ean13\" não suportado"},
        TCasoErro{"banda titulo altura=5\n", "linha 3: banda sem \"fim\""},
        TCasoErro{"banda titulo altura=5\nbanda sumario altura=5", "linha 4: banda aberta na linha 3 sem \"fim\""},
        TCasoErro{"banda lateral altura=5\nfim", "linha 3: tipo de banda desconhecido \"lateral\""},
        TCasoErro{"banda detalhe altura=5\nfim", "linha 3: banda detalhe sem conjunto de dados"},
        TCasoErro{"banda titulo\nfim", "linha 3: banda sem altura"},
        TCasoErro{"fim", "linha 3: \"fim\" sem banda aberta"},
        TCasoErro{"pagina B7", "linha 3: papel desconhecido \"B7\""},
        TCasoErro{"pagina A4 margens=1,2,3", "linha 3: margens pede quatro valores"}),
                         ::vk::teste::PeloCampo<&TCasoErro::trecho>());

// A template without a pagina line is rejected.
TEST(ModeloRelatorio, SemPaginaEhErro) {
  EXPECT_THROW(AnalisarModeloRelatorio("relatorio \"X\"\n"), ERelatorio);
}

TEST(ModeloRelatorio, LeBandasElementosEOpcoes) {
  // The "se" condition is kept on the band and the "#" line is ignored. Element options (font,
  // bold, alignment, stretch, thickness, colour, fill, radius) are parsed per element type.
  const auto m = AnalisarModeloRelatorio(std::string(kCabecalho) +
                                         "# comentário\n"
                                         "banda detalhe Documentos altura=4 colunas=2 se=\"Documentos.Tipo <> 'NF'\"\n"
                                         "  texto 1 2 30 4 \"Tipo: [Documentos.Tipo|maiusculas]\" fonte=9 negrito alinhar=direita esticar\n"
                                         "  linha 0 4 98 4 espessura=0.1 cor=#FF0000\n"
                                         "  caixa 0 0 98 4 fundo=#80112233 raio=1\n"
                                         "  barras 0 0 50 10 \"[Identificacao.Id]\"\n"
                                         "fim\n");
  ASSERT_EQ(m.bandas.size(), 1u);
  const auto& b = m.bandas[0];
  EXPECT_EQ(b.tipo, TTipoBanda::Detalhe);
  EXPECT_EQ(b.conjunto, "Documentos");
  EXPECT_EQ(b.colunas, 2);
  ASSERT_TRUE(b.se);
  ASSERT_EQ(b.elementos.size(), 4u);
  const auto& t = b.elementos[0];
  EXPECT_EQ(t.linha, 5);
  EXPECT_DOUBLE_EQ(t.fonte, 9);
  EXPECT_TRUE(t.negrito);
  EXPECT_TRUE(t.esticar);
  EXPECT_EQ(t.alinhar, TAlinhamento::Direita);
  // The text is split into a literal part and a reference part; the format stays with the
  // reference.
  ASSERT_EQ(t.conteudo.size(), 2u);
  EXPECT_EQ(t.conteudo[0].literal, "Tipo: ");
  ASSERT_TRUE(t.conteudo[1].referencia);
  EXPECT_EQ(t.conteudo[1].referencia->Nome(), "Documentos.Tipo");
  // A six-digit colour gains a full alpha byte, so #FF0000 becomes 0xFFFF0000.
  EXPECT_EQ(b.elementos[1].cor, 0xFFFF0000u);
  // For linha the third number is stored as the end point x2.
  EXPECT_DOUBLE_EQ(b.elementos[1].x2, 98);
  // An eight-digit value keeps the alpha byte as written, here 0x80.
  EXPECT_EQ(b.elementos[2].fundo, 0x80112233u);
  EXPECT_EQ(b.elementos[3].tipo, TTipoElemento::Barras);
}

TEST(ModeloRelatorio, PaisagemTrocaLarguraEAltura) {
  // Landscape swaps A4's 210 x 297 to 297 x 210.
  const auto m = AnalisarModeloRelatorio("pagina A4 paisagem margens=7,8,9,10\n");
  EXPECT_DOUBLE_EQ(m.pagina.largura, 297);
  EXPECT_DOUBLE_EQ(m.pagina.altura, 210);
  // The first and third margins narrow the width (7 + 9 = 16), and the second and fourth shorten
  // the height (8 + 10 = 18).
  EXPECT_DOUBLE_EQ(m.pagina.LarguraUtil(), 297 - 16);
  EXPECT_DOUBLE_EQ(m.pagina.AlturaUtil(), 210 - 18);
}

TEST(ModeloRelatorio, ColchetesDuplosSaoLiterais) {
  // Doubled brackets stand for one literal bracket, so "[[x]] " stays one literal "[x] ", followed
  // by the reference.
  const auto t = AnalisarTextoModelo("[[x]] [A.b]");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].literal, "[x] ");
}

TEST(ModeloRelatorio, ModelosDoDAMDFeSaoValidos) {
  for (const char* nome : {"DAMDFe_Retrato.vkr", "DAMDFe_Paisagem.vkr"}) {
    SCOPED_TRACE(nome);
    // VKMDFE_SOURCE_DIR points at the source tree, where the templates live under Report.
    const auto m = LerModeloRelatorio(std::string(VKMDFE_SOURCE_DIR) + "/Report/" + nome);
    EXPECT_FALSE(m.bandas.empty());
    // The parsed landscape flag must match the file name.
    EXPECT_EQ(m.pagina.paisagem, std::string(nome).find("Paisagem") != std::string::npos);
  }
}

TEST(ModeloRelatorio, ArquivoInexistente) {
  try {
    LerModeloRelatorio("/nao/existe.vkr");
    FAIL();
  } catch (const ERelatorio& e) {
    // A file that cannot be opened is reported with its path in quotes.
    EXPECT_STREQ(e.what(), "Não foi possível abrir o modelo de relatório \"/nao/existe.vkr\".");
  }
}

// ------------------------------------------------------------------ formats

struct TCasoFormato {
  TValor valor;
  // Includes the leading "|"; an empty string means no format.
  const char* formatos;  // as written after the reference name
  const char* esperado;
};

class Formatos : public ::testing::TestWithParam<TCasoFormato> {};

TEST_P(Formatos, Texto) {
  const auto& c = GetParam();
  // Wraps the formats in a reference to A.b and applies exactly the formats the parser read.
  const auto t = AnalisarTextoModelo(std::string("[A.b") + c.formatos + "]");
  EXPECT_EQ(Formatar(c.valor, t[0].referencia->formatos), c.esperado);
}

// Numbers use a comma for decimals and dots for thousands. A double with no format prints its
// digits ungrouped ("12345,678"), while numero:2 rounds and groups ("12.345,68"). A date with zero
// time prints without the time, and an empty date prints as "". zeros pads before mascara applies,
// and a value too short for the mask is left as is. se_vazio covers both an empty string and an
// empty value. true prints "Sim".
INSTANTIATE_TEST_SUITE_P(
    Casos, Formatos,
    ::testing::Values(
        TCasoFormato{std::string("abc"), "", "abc"},
        TCasoFormato{std::int64_t{42}, "", "42"},
        TCasoFormato{12345.678, "", "12345,678"},
        TCasoFormato{12345.678, "|numero:2", "12.345,68"},
        TCasoFormato{-1234567.5, "|numero:1", "-1.234.567,5"},
        TCasoFormato{0.0, "|numero:4", "0,0000"},
        TCasoFormato{std::int64_t{7}, "|numero:0", "7"},
        TCasoFormato{TDateTime(EncodeDateTime(2024, 12, 5, 14, 30, 15)), "", "05/12/2024 14:30:15"},
        TCasoFormato{TDateTime(EncodeDate(2024, 12, 5)), "", "05/12/2024"},
        TCasoFormato{TDateTime(EncodeDateTime(2024, 12, 5, 14, 30, 15)), "|data", "05/12/2024"},
        TCasoFormato{TDateTime(EncodeDateTime(2024, 12, 5, 14, 30, 15)), "|datahora", "05/12/2024 14:30:15"},
        TCasoFormato{TDateTime(EncodeDateTime(2024, 12, 5, 14, 30, 15)), "|data:hh:nn", "14:30"},
        TCasoFormato{TDateTime(), "|datahora", ""},
        TCasoFormato{std::int64_t{123}, "|zeros:9|mascara:###.###.###", "000.000.123"},
        TCasoFormato{std::string("12245000"), "|mascara:#####-###", "12245-000"},
        TCasoFormato{std::string("123"), "|mascara:#####-###", "123"},
        TCasoFormato{std::string("são paulo"), "|maiusculas", "SÃO PAULO"},
        TCasoFormato{std::string("ÁGUA"), "|minusculas", "água"},
        TCasoFormato{std::string(""), "|se_vazio:-", "-"},
        TCasoFormato{TValor{}, "|se_vazio:nenhum", "nenhum"},
        TCasoFormato{true, "", "Sim"}),
                         (::vk::teste::PelosCampos<&TCasoFormato::formatos, &TCasoFormato::esperado>()));

// ------------------------------------------------------------------ conditions

struct TCasoCondicao {
  const char* condicao;
  bool esperado;
};

class Condicoes : public ::testing::TestWithParam<TCasoCondicao> {
 protected:
  // One Identificacao row with tpAmb 2 and UFIni "SP"; OBS is defined but never set. Two variables
  // are added: CANCELADO true and ZERO 0.
  void SetUp() override {
    auto& c = dados_.Conjunto("Identificacao");
    c.DefinirCampo("tpAmb", TTipoCampo::Inteiro);
    c.DefinirCampo("UFIni", TTipoCampo::Texto, 2);
    c.DefinirCampo("OBS", TTipoCampo::Memo);
    c.Adicionar();
    c.Definir("tpAmb", std::int64_t{2});
    c.Definir("UFIni", std::string("SP"));
    dados_.DefinirVariavel("CANCELADO", true);
    dados_.DefinirVariavel("ZERO", std::int64_t{0});
  }
  TDadosRelatorio dados_;
};

TEST_P(Condicoes, Avaliar) {
  const auto& c = GetParam();
  const auto cond = AnalisarCondicao(c.condicao);
  // The condition is parsed once and then evaluated against dados_ only.
  EXPECT_EQ(AvaliarCondicao(*cond, TContexto{&dados_, nullptr, 0, TDateTime()}), c.esperado) << c.condicao;
}

// An unset memo equals '' but is false on its own. Zero and an unknown variable are false. nao, e
// and ou combine with parentheses.
INSTANTIATE_TEST_SUITE_P(
    Casos, Condicoes,
    ::testing::Values(TCasoCondicao{"Identificacao.tpAmb = 2", true}, TCasoCondicao{"Identificacao.tpAmb = 1", false},
                      TCasoCondicao{"Identificacao.tpAmb <> 1", true}, TCasoCondicao{"Identificacao.tpAmb >= 2", true},
                      TCasoCondicao{"Identificacao.tpAmb < 2", false}, TCasoCondicao{"Identificacao.UFIni = 'SP'", true},
                      TCasoCondicao{"Identificacao.OBS = ''", true}, TCasoCondicao{"Identificacao.OBS", false},
                      TCasoCondicao{"CANCELADO", true}, TCasoCondicao{"nao CANCELADO", false},
                      TCasoCondicao{"ZERO", false}, TCasoCondicao{"INEXISTENTE", false},
                      TCasoCondicao{"CANCELADO e Identificacao.tpAmb = 1", false},
                      TCasoCondicao{"CANCELADO ou Identificacao.tpAmb = 1", true},
                      TCasoCondicao{"nao (ZERO ou Identificacao.UFIni <> 'SP')", true}),
                         ::vk::teste::PeloCampo<&TCasoCondicao::condicao>());

TEST(Avaliador, CampoOuConjuntoInexistenteEhErro) {
  TDadosRelatorio dados;
  dados.Conjunto("A").DefinirCampo("b", TTipoCampo::Texto);
  const TContexto ctx{&dados, nullptr, 0, TDateTime()};
  // An unknown field or an unknown set raises an error at expansion time.
  EXPECT_THROW(ExpandirTexto(AnalisarTextoModelo("[A.c]"), ctx), ERelatorio);
  EXPECT_THROW(ExpandirTexto(AnalisarTextoModelo("[Z.b]"), ctx), ERelatorio);
  // A set without rows reads as empty.
  EXPECT_EQ(ExpandirTexto(AnalisarTextoModelo("<[A.b]>"), ctx), "<>");
}

// ------------------------------------------------------------------ data sets

TEST(DadosRelatorio, ConverteParaOTipoETruncaOTexto) {
  TConjuntoDados c("X");
  // Texto with width 3 keeps three characters, not three bytes, so "ÁÉÍÓÚ" becomes "ÁÉÍ".
  c.DefinirCampo("t", TTipoCampo::Texto, 3);
  c.DefinirCampo("i", TTipoCampo::Inteiro);
  c.DefinirCampo("m", TTipoCampo::Moeda);
  c.DefinirCampo("l", TTipoCampo::Logico);
  c.Adicionar();
  c.Definir("t", std::string("ÁÉÍÓÚ"));
  // Text given to an integer field is converted, so "42" is stored as 42.
  c.Definir("i", std::string("42"));
  // Moeda keeps four decimals: 1.234567 is stored as 1.2346.
  c.Definir("m", 1.234567);
  c.Definir("L", true);  // names without regard to case
  EXPECT_EQ(std::get<std::string>(c.Valor(0, "t")), "ÁÉÍ");
  EXPECT_EQ(std::get<std::int64_t>(c.Valor(0, "i")), 42);
  EXPECT_DOUBLE_EQ(std::get<double>(c.Valor(0, "m")), 1.2346);
  EXPECT_TRUE(std::get<bool>(c.Valor(0, "l")));
}

TEST(DadosRelatorio, ErrosDeUso) {
  TConjuntoDados c("X");
  c.DefinirCampo("a", TTipoCampo::Texto);
  // Definir before any row exists is an error. So is an unknown field, and so is redefining a
  // field under a name that differs only in case.
  EXPECT_THROW(c.Definir("a", std::string("sem linha")), ERelatorio);
  c.Adicionar();
  EXPECT_THROW(c.Definir("b", std::string("v")), ERelatorio);
  EXPECT_THROW(c.DefinirCampo("A", TTipoCampo::Texto), ERelatorio);
  // Acrescentar appends to the current value instead of replacing it.
  c.Acrescentar("a", "x");
  c.Acrescentar("a", "y");
  EXPECT_EQ(std::get<std::string>(c.Valor(0, "a")), "xy");
  // Limpar removes both the rows and the field definitions.
  c.Limpar();
  EXPECT_EQ(c.Linhas(), 0u);
  EXPECT_TRUE(c.Campos().empty());
}

}  // namespace
}  // namespace vk::relatorio
