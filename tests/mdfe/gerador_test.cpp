/*
 * Tests TGerador, the XML writer. Callers open and close elements with wGrupo, write leaf values
 * with wCampo (type, id, tag, minimum and maximum length, occurrence, value, description), and
 * read the accumulated text from ArquivoFormatoXML. Problems found while writing are appended as
 * formatted messages to ListaDeAlertas rather than raised; a non-numeric value for a numeric field
 * is the case that throws. The open-group path kept between calls (TagNivel, IDNivel) is inserted
 * into each alert, so the order of calls shapes the alerts. Opcoes switches indentation,
 * validation-only mode, decimal suppression, the empty-tag form and the alert template.
 */
#include "mdfe/gerador.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "core/errors.h"

namespace vk {
namespace {

using Alertas = std::vector<std::string>;

// Builds an alert in the default template: "TAG:", the group path, " ID:" with
// id/tag(description), then the message and a final period. For example, Alerta("#1", "c", "D",
// "x") gives "TAG: ID:#1/c(D) - x.".
std::string Alerta(const std::string& id, const std::string& tag, const std::string& desc, const std::string& msg,
                   const std::string& nivel = "") {
  return "TAG:" + nivel + " ID:" + id + "/" + tag + "(" + desc + ") - " + msg + ".";
}

struct CasoCampo {
  const char* nome;
  TpcnTipoCampo tipo;
  // min and max bound the written length. ocorrencias 0 makes the field optional, so a zero or
  // empty value writes nothing. With 1, an element is always written, even an empty one.
  int min, max, ocorrencias;
  TValorCampo valor;
  std::string xml;
  Alertas alertas;  // message parts only; ID "#1", tag "c", description "D"
};

class CampoTest : public ::testing::TestWithParam<CasoCampo> {};

TEST_P(CampoTest, RendersAndAlerts) {
  const CasoCampo& c = GetParam();
  TGerador g;
  // The id, tag and description are padded with blanks to show that wCampo trims them before using
  // them in the element and in the alert.
  g.wCampo(c.tipo, " #1 ", "c  ", c.min, c.max, c.ocorrencias, c.valor, " D ");
  EXPECT_EQ(g.ArquivoFormatoXML, c.xml);
  Alertas esperados;
  for (const auto& m : c.alertas) esperados.push_back(Alerta("#1", "c", "D", m));
  EXPECT_EQ(g.ListaDeAlertas, esperados);
}

const TDateTime kData = EncodeDateTime(2014, 3, 5, 8, 7, 6);

// Integers are zero-padded to min. When min equals max, a longer integer is cut to its last digits
// (123 in 2 gives "23"); otherwise it is kept and alerted. Decimals round half away from zero and
// alert on extra places. The decimal point is not counted in the length, so 123.45 fits a maximum
// of 5. Accents count as one character and are stripped. A zero date or time is treated as empty.
INSTANTIATE_TEST_SUITE_P(
    Tipos, CampoTest,
    ::testing::Values(
        CasoCampo{"IntPadded", tcInt, 2, 2, 1, 5, "<c>05</c>", {}},
        CasoCampo{"CepLeadingZero", tcInt, 8, 8, 0, 1234567, "<c>01234567</c>", {}},
        CasoCampo{"IntFree", tcInt, 1, 3, 1, 7, "<c>7</c>", {}},
        CasoCampo{"IntKeepsLastDigits", tcInt, 2, 2, 1, 123, "<c>23</c>", {}},
        CasoCampo{"IntTooLong", tcInt, 1, 3, 1, 12345, "<c>12345</c>",
                  {"Tamanho maior que o máximo permitido [12345]"}},
        CasoCampo{"IntOptionalZero", tcInt, 1, 4, 0, 0, "", {}},
        CasoCampo{"IntRequiredZero", tcInt, 1, 4, 1, 0, "<c>0</c>", {}},
        CasoCampo{"IntFromText", tcInt, 2, 2, 1, "58", "<c>58</c>", {}},
        CasoCampo{"De2", tcDe2, 1, 15, 1, 1.5, "<c>1.50</c>", {}},
        CasoCampo{"De2TooManyDecimals", tcDe2, 1, 15, 1, 1.234, "<c>1.23</c>",
                  {"Numero máximo de casas decimais permitidas 2"}},
        CasoCampo{"De2RoundsHalfAway", tcDe2, 1, 15, 1, 0.125, "<c>0.13</c>",
                  {"Numero máximo de casas decimais permitidas 2"}},
        CasoCampo{"De4", tcDe4, 1, 15, 1, 0.5, "<c>0.5000</c>", {}},
        CasoCampo{"De3Negative", tcDe3, 1, 15, 1, -2.25, "<c>-2.250</c>", {}},
        CasoCampo{"De2OptionalZero", tcDe2, 1, 5, 0, 0.0, "", {}},
        CasoCampo{"De2RequiredZero", tcDe2, 1, 15, 1, 0.0, "<c>0.00</c>", {}},
        CasoCampo{"De2PointCountsOnce", tcDe2, 1, 5, 1, 123.45, "<c>123.45</c>", {}},
        CasoCampo{"De2TooLong", tcDe2, 1, 5, 1, 1234.5, "<c>1234.50</c>",
                  {"Tamanho maior que o máximo permitido [1234.5]"}},
        CasoCampo{"StrRequiredEmpty", tcStr, 1, 60, 1, "", "<c/>", {"Nenhum valor informado"}},
        CasoCampo{"StrRequiredBlank", tcStr, 1, 60, 1, "   ", "<c/>", {"Nenhum valor informado"}},
        CasoCampo{"StrOptionalEmpty", tcStr, 1, 60, 0, "", "", {}},
        CasoCampo{"StrRequiredEmptyMinZero", tcStr, 0, 0, 1, "", "<c/>", {}},
        CasoCampo{"StrOneCharBelowMin", tcStr, 2, 2, 1, "1", "<c>1</c>", {}},
        CasoCampo{"StrTwoCharsBelowMin", tcStr, 3, 5, 1, "AB", "<c>AB</c>",
                  {"Tamanho menor que o mínimo permitido [AB]"}},
        CasoCampo{"StrTooLong", tcStr, 1, 60, 1, std::string(61, 'x'), "<c>" + std::string(61, 'x') + "</c>",
                  {"Tamanho maior que o máximo permitido [" + std::string(61, 'x') + "]"}},
        CasoCampo{"StrAccentsCountAsOne", tcStr, 1, 4, 1, "ação", "<c>acao</c>", {}},
        CasoCampo{"StrFromInteger", tcStr, 1, 20, 1, 42, "<c>42</c>", {}},
        CasoCampo{"EspDigits", tcEsp, 14, 14, 1, "12345678901234", "<c>12345678901234</c>", {}},
        CasoCampo{"EspNotDigits", tcEsp, 1, 14, 1, "12a", "<c>12a</c>", {"Conteúdo inválido"}},
        CasoCampo{"EspEmptyRequired", tcEsp, 14, 14, 1, "", "<c/>", {"Nenhum valor informado"}},
        CasoCampo{"DatHor", tcDatHor, 19, 19, 1, kData, "<c>2014-03-05T08:07:06</c>", {}},
        CasoCampo{"DatHorZero", tcDatHor, 19, 19, 1, TDateTime(), "<c/>", {"Nenhum valor informado"}},
        CasoCampo{"DatHorZeroOptional", tcDatHor, 19, 19, 0, TDateTime(), "", {}},
        CasoCampo{"Dat", tcDat, 10, 10, 1, kData, "<c>2014-03-05</c>", {}},
        CasoCampo{"DatCFe", tcDatCFe, 8, 8, 1, kData, "<c>20140305</c>", {}},
        CasoCampo{"Hor", tcHor, 8, 8, 1, kData, "<c>08:07:06</c>", {}},
        CasoCampo{"HorCFe", tcHorCFe, 6, 6, 1, kData, "<c>080706</c>", {}},
        CasoCampo{"HorMidnightEmpty", tcHor, 8, 8, 0, EncodeDate(2014, 3, 5), "", {}}),
    [](const auto& info) { return std::string(info.param.nome); });

// The first flag turns filtering on: escaping of the XML special characters, blanks for line
// breaks, runs of blanks collapsed, ends trimmed. The last flag controls accent removal. With the
// first flag false the text passes unchanged, and with the last flag false accents stay.
TEST(FiltrarTextoXMLTest, DefaultFilter) {
  const struct {
    const char* entrada;
    const char* saida;
  } casos[] = {
      {"A & B", "A &amp; B"},
      {"<x> \"y\" 'z'", "&lt;x&gt; &quot;y&quot; &#39;z&#39;"},
      {"ação É Ü", "acao E U"},
      {"linha\r\nnova\tab", "linha nova ab"},
      {"a     b", "a b"},
      {"  pontas  ", "pontas"},
      {"xñy€z", "x y z"},  // not in the accent table: blanks
      {"ł", "?"},  // not in the 8-bit code page: its default character
  };
  for (const auto& c : casos) EXPECT_EQ(FiltrarTextoXML(true, c.entrada, true), c.saida) << c.entrada;
  EXPECT_EQ(FiltrarTextoXML(false, "a  b", true), "a  b");
  EXPECT_EQ(FiltrarTextoXML(true, "ação", false), "ação");
}

TEST(GeradorTest, FieldFilterAppliesToOutputButNotToLength) {
  TGerador g;
  g.wCampo(tcStr, "#1", "c", 1, 5, 1, "A&B", "D");
  // The length check uses the raw "A&B" (3 characters, within the maximum of 5), while the output
  // is escaped to 7 characters.
  EXPECT_EQ(g.ArquivoFormatoXML, "<c>A&amp;B</c>");
  EXPECT_TRUE(g.ListaDeAlertas.empty());
}

TEST(GeradorTest, NoWhitespaceByDefault) {
  TGerador g;
  // Groups are written verbatim between angle brackets. Without IdentarXML nothing is added
  // between elements, not even line breaks.
  g.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?", "", false);
  g.wGrupo("a x=\"1\"");
  g.wCampo(tcStr, "", "b", 1, 5, 1, "v");
  g.wGrupo("/a");
  EXPECT_EQ(g.ArquivoFormatoXML, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a x=\"1\"><b>v</b></a>");
}

TEST(GeradorTest, LongEmptyFormWhenShortFormIsOff) {
  TGerador g;
  // With the short empty form off, an empty required field is written as separate opening and
  // closing tags.
  g.Opcoes.TagVaziaNoFormatoResumido = false;
  g.wCampo(tcStr, "#1", "c", 0, 9, 1, "");
  EXPECT_EQ(g.ArquivoFormatoXML, "<c></c>");
}

TEST(GeradorTest, SomenteValidarWritesNothingButAlerts) {
  TGerador g;
  g.Opcoes.SomenteValidar = true;
  g.wGrupo("a");
  g.wCampo(tcStr, "#1", "c", 1, 9, 1, "");
  EXPECT_EQ(g.ArquivoFormatoXML, "");
  // In validation-only mode the group still enters the path as "<a>", and the empty description
  // leaves "()" in the alert.
  EXPECT_EQ(g.ListaDeAlertas, Alertas{Alerta("#1", "c", "", "Nenhum valor informado", "<a>")});
}

TEST(GeradorTest, SuprimirDecimais) {
  TGerador g;
  g.Opcoes.SuprimirDecimais = true;
  // Decimals are suppressed only for whole values: 2.0 is written as "2", while 2.5 keeps both
  // places.
  g.wCampo(tcDe2, "#1", "a", 1, 15, 1, 2.0);
  g.wCampo(tcDe2, "#1", "b", 1, 15, 1, 2.5);
  EXPECT_EQ(g.ArquivoFormatoXML, "<a>2</a><b>2.50</b>");
}

TEST(GeradorTest, NonNumericValueForNumericFieldThrows) {
  TGerador g;
  // Unparsable numeric text throws EVKException before anything is written, including a comma
  // decimal, nan and infinity.
  EXPECT_THROW(g.wCampo(tcInt, "#1", "c", 1, 3, 1, "abc"), EVKException);
  EXPECT_THROW(g.wCampo(tcDe2, "#1", "c", 1, 3, 1, "1,5"), EVKException);
  EXPECT_THROW(g.wCampo(tcDe2, "#1", "c", 1, 3, 1, "nan"), EVKException);
  EXPECT_THROW(g.wCampo(tcDe2, "#1", "c", 1, 3, 1, "-inf"), EVKException);
  EXPECT_EQ(g.ArquivoFormatoXML, "");
}

TEST(GeradorTest, LevelPathOfAlerts) {
  TGerador g;
  g.wGrupo("a");
  g.wGrupo("b k=\"1\"");
  g.wGrupo("c");
  g.wCampo(tcStr, "#1", "f", 1, 2, 1, "", "D");
  g.wGrupo("/c");
  g.wCampo(tcStr, "#2", "f", 1, 2, 1, "", "D");
  // Closing "/b" does not match the stored "b k=\"1\"", so that group stays in the path. Closing
  // "/a" then drops "<a>" but keeps it, as the #4 alert shows.
  g.wGrupo("/b");  // "<b>" is not in the path: the group with attributes stays named
  g.wCampo(tcStr, "#3", "f", 1, 2, 1, "", "D");
  g.wGrupo("/a");
  g.wCampo(tcStr, "#4", "f", 1, 2, 1, "", "D");
  EXPECT_EQ(g.ListaDeAlertas, (Alertas{
                                  Alerta("#1", "f", "D", "Nenhum valor informado", "<a><b k=\"1\"><c>"),
                                  Alerta("#2", "f", "D", "Nenhum valor informado", "<a><b k=\"1\">"),
                                  Alerta("#3", "f", "D", "Nenhum valor informado", "<a><b k=\"1\">"),
                                  Alerta("#4", "f", "D", "Nenhum valor informado", "<b k=\"1\">"),
                              }));
  // IDNivel stays empty here because no group was opened with an id.
  EXPECT_EQ(g.IDNivel, "");
}

TEST(GeradorTest, DetClosingCutsThePathAndIgnoredTagsStayOut) {
  TGerador g;
  // Names placed between bars in IgnorarTagNivel keep those groups out of the path. Opening det
  // stores its id upper-cased, and closing "/det" clears the whole path.
  g.IgnorarTagNivel = "|?xml|raiz xmlns|";
  g.wGrupo("?xml version=\"1.0\"?", "", false);
  g.wGrupo("raiz xmlns=\"x\"", "r1");
  g.wGrupo("det nItem=\"1\"", "h01");
  EXPECT_EQ(g.IDNivel, "H01");
  g.wGrupo("prod");
  EXPECT_EQ(g.TagNivel(), "<det nItem=\"1\"><prod>");
  g.wGrupo("/det");
  EXPECT_EQ(g.TagNivel(), "");
}

TEST(GeradorTest, Indentation) {
  TGerador g;
  g.Opcoes.IdentarXML = true;
  g.Opcoes.TamanhoIdentacao = 2;
  g.wGrupo("?xml version=\"1.0\"?", "", false);
  g.wGrupo("a");
  g.wCampo(tcStr, "", "b", 1, 5, 1, "v");
  g.wGrupo("/a");
  // With indentation on, each written line ends in CRLF, and the level is back to zero once the
  // groups are balanced.
  EXPECT_EQ(g.ArquivoFormatoXML, "<?xml version=\"1.0\"?>\r\n<a>\r\n  <b>v</b>\r\n</a>\r\n");
  EXPECT_EQ(g.Opcoes.NivelIdentacao(), 0);
}

TEST(GeradorTest, IndentationExemptionLowersTheLevel) {
  TGerador g;
  g.Opcoes.IdentarXML = true;
  g.Opcoes.TamanhoIdentacao = 1;
  g.IgnorarTagIdentacao = "|y|";
  g.wGrupo("a");
  g.wGrupo("x/");
  g.wGrupo("y/");
  g.wGrupo("/a");
  // x raised the level as an opening group; y, exempt, was written at x's level and raised it again.
  EXPECT_EQ(g.ArquivoFormatoXML, "<a>\r\n <x/>\r\n <y/>\r\n </a>\r\n");
}

TEST(GeradorTest, CustomAlertTemplateAndBlankAlert) {
  TGerador g;
  // Each template token is replaced wherever it occurs, including the repeated %ID%. The
  // description is trimmed, and a blank message adds no alert.
  g.Opcoes.FormatoAlerta = "%ID%|%TAG%|%DESCRICAO%|%MSG%|%TAGNIVEL%|%ID%";
  g.wGrupo("g");
  g.wAlerta("#9", "t", "  desc  ", "falhou");
  g.wAlerta("#9", "t", "desc", "   ");
  EXPECT_EQ(g.ListaDeAlertas, Alertas{"#9|t|desc|falhou|<g>|#9"});
}

struct CasoDocumento {
  const char* nome;
  std::string valor;
  std::string xml;
  Alertas alertas;
};

class CNPJCPFTest : public ::testing::TestWithParam<CasoDocumento> {};

TEST_P(CNPJCPFTest, ChoosesByDigits) {
  const auto& c = GetParam();
  TGerador g;
  // Punctuation is stripped, then 14 digits give a CNPJ and 11 give a CPF, each alerted under its
  // own id. Any other length writes nothing and alerts under both ids joined. With 1058 the check
  // applies; the next test shows that 2496 writes an empty CNPJ with no alert.
  g.wCampoCNPJCPF("#1", "#2", c.valor, 1058);
  EXPECT_EQ(g.ArquivoFormatoXML, c.xml);
  EXPECT_EQ(g.ListaDeAlertas, c.alertas);
}

INSTANTIATE_TEST_SUITE_P(
    Documentos, CNPJCPFTest,
    ::testing::Values(
        CasoDocumento{"FormattedCPF", " 123.456.789-09 ", "<CPF>12345678909</CPF>", {}},
        CasoDocumento{"InvalidCPF", "12345678900", "<CPF>12345678900</CPF>",
                      {Alerta("#2", "CPF", "CPF", "Conteúdo inválido")}},
        CasoDocumento{"FormattedCNPJ", "11.222.333/0001-81", "<CNPJ>11222333000181</CNPJ>", {}},
        CasoDocumento{"InvalidCNPJ", "11222333000182", "<CNPJ>11222333000182</CNPJ>",
                      {Alerta("#1", "CNPJ", "CNPJ", "Conteúdo inválido")}},
        CasoDocumento{"Empty", "", "", {Alerta("#1-#2", "CNPJ-CPF", "CNPJ/CPF", "Nenhum valor informado")}},
        CasoDocumento{"WrongLength", "123", "", {Alerta("#1-#2", "CNPJ-CPF", "CNPJ/CPF", "Nenhum valor informado")}}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(GeradorTest, CNPJCPFAbroadWritesEmptyCNPJ) {
  TGerador g;
  g.wCampoCNPJCPF("#1", "#2", "123", 2496);
  g.wCampoCNPJ("#3", "123", 2496, true);
  EXPECT_EQ(g.ArquivoFormatoXML, "<CNPJ/><CNPJ/>");
  EXPECT_TRUE(g.ListaDeAlertas.empty());
}

TEST(GeradorTest, CampoCNPJAndCPF) {
  TGerador g;
  // With the last flag true, an empty CNPJ is written as "<CNPJ/>" and raises both the empty and
  // the invalid alert. With it false nothing is written, but the invalid alert remains. An
  // 11-digit CPF with a wrong check digit is still written and alerted.
  g.wCampoCNPJ("#1", "11.222.333/0001-81", 1058, true);
  g.wCampoCNPJ("#2", "", 1058, true);
  g.wCampoCNPJ("#3", "", 1058, false);
  g.wCampoCPF("#4", "123.456.789-09", 1058, true);
  g.wCampoCPF("#5", "11111111112", 1058, true);
  EXPECT_EQ(g.ArquivoFormatoXML, "<CNPJ>11222333000181</CNPJ><CNPJ/><CPF>12345678909</CPF><CPF>11111111112</CPF>");
  EXPECT_EQ(g.ListaDeAlertas, (Alertas{
                                  Alerta("#2", "CNPJ", "CNPJ(MF)", "Nenhum valor informado"),
                                  Alerta("#2", "CNPJ", "CNPJ(MF)", "Conteúdo inválido"),
                                  Alerta("#3", "CNPJ", "CNPJ(MF)", "Conteúdo inválido"),
                                  Alerta("#5", "CPF", "CPF", "Conteúdo inválido"),
                              }));
}

TEST(GeradorTest, WTextoAppendsUnchanged) {
  TGerador g;
  // wTexto appends the text without filtering or escaping, so entities and accents stay as given.
  g.wTexto("<x>&amp; ç</x>");
  EXPECT_EQ(g.ArquivoFormatoXML, "<x>&amp; ç</x>");
}

TEST(GeradorTest, SalvarArquivoWritesOneLineWithCrLf) {
  // Uses a folder named after the process id under the temporary directory and removes it at the
  // end.
  const auto dir = std::filesystem::temp_directory_path() / ("vk_gerador_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  TGerador g;
  g.ArquivoFormatoXML = "<a>1</a>";
  const std::string caminho = (dir / "saida.xml").string();
  EXPECT_TRUE(g.SalvarArquivo(caminho, fgXML));
  std::ifstream f(caminho, std::ios::binary);
  const std::string conteudo((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The file holds the text plus a single CRLF. Saving into a folder that does not exist throws
  // rather than returning false.
  EXPECT_EQ(conteudo, "<a>1</a>\r\n");
  EXPECT_THROW(g.SalvarArquivo((dir / "nao" / "existe.xml").string(), fgXML), EVKException);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vk
