/*
 * Tests TLeitor, a reader that cuts XML as text. rExtrai cuts a group at a numbered level and
 * item, and the last cut becomes the current group that rCampo, rAtributo and rCampoCNPJCPF read
 * from. SetGrupo sets that group directly; SetArquivo and CarregarArquivo load the whole text. The
 * tests pin the tag-matching rules, conversions, entity decoding, errors and file loading. A
 * randomized test checks the reader's resumed item search against CortarLiteral, which cuts again
 * from the start each time.
 */
#include "mdfe/leitor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

#include "core/errors.h"

namespace vk {
namespace {

// The group search written out the slow, literal way: cut the parent text again for every item.
std::string CortarLiteral(std::string T, const std::string& tagInicio, const std::string& tagFim, int item) {
  // The end tag defaults to the start tag. Each earlier item is skipped by dropping everything
  // through its closing tag, so item 2 of kCondutores starts right after the first "</condutor>".
  const std::string F = "</" + (tagFim.empty() ? tagInicio : tagFim) + ">";
  for (int k = 1; k < item; ++k) {
    const auto p = T.find(F);
    if (p == std::string::npos) return "";
    T = T.substr(p + F.size());
  }
  const auto p = T.find(F);
  if (p == std::string::npos) return "";
  T = T.substr(0, p + F.size());
  // The opening forms are tried one after another over the whole prefix, so a later "<tag>" wins
  // over an earlier "<tag ". If every form misses, the result is "".
  auto o = T.find("<" + tagInicio + ">");
  if (o == std::string::npos) o = T.find("<" + tagInicio + " ");
  if (o == std::string::npos) o = T.find("<" + tagInicio + ":");
  if (o == std::string::npos) return "";
  return T.substr(o);
}

const char* const kCondutores =
    "<rodo><veicTracao><placa>ABC1234</placa>"
    "<condutor><xNome>UM</xNome><CPF>1</CPF></condutor>"
    "<condutor><xNome>DOIS</xNome><CPF>2</CPF></condutor>"
    "<condutor><xNome>TRES</xNome><CPF>3</CPF></condutor>"
    "</veicTracao></rodo>";

TEST(LeitorTest, RepeatedGroupsByItem) {
  TLeitor l;
  l.SetArquivo(kCondutores);
  ASSERT_FALSE(l.rExtrai(1, "rodo").empty());
  ASSERT_FALSE(l.rExtrai(2, "veicTracao").empty());
  // Level 3 is searched inside the level-2 cut, and item 2 is the second condutor counted by
  // closing tags.
  EXPECT_EQ(l.rExtrai(3, "condutor", "", 2), "<condutor><xNome>DOIS</xNome><CPF>2</CPF></condutor>");
  EXPECT_EQ(l.Grupo(), "<condutor><xNome>DOIS</xNome><CPF>2</CPF></condutor>");
  EXPECT_EQ(l.rCampo(tcStr, "xNome").AsString(), "DOIS");
  EXPECT_EQ(l.rExtrai(3, "condutor", "", 3).substr(0, 23), "<condutor><xNome>TRES</");
  // Item 4 does not exist, so both the result and Grupo() are empty.
  EXPECT_EQ(l.rExtrai(3, "condutor", "", 4), "");
  EXPECT_EQ(l.Grupo(), "");
  // Item 1 is still found after the failed call, so each level searches the cut of the level
  // above, not the last result.
  EXPECT_EQ(l.rExtrai(3, "condutor", "", 1).substr(0, 21), "<condutor><xNome>UM</");
}

TEST(LeitorTest, GroupTagsMatchCaseButFieldTagsDoNot) {
  TLeitor l;
  l.SetArquivo("<MDFe><ide><CUF>35</CUF><cuf>99</cuf></ide></MDFe>");
  EXPECT_EQ(l.rExtrai(1, "IDE"), "");
  ASSERT_FALSE(l.rExtrai(1, "ide").empty());
  // Group tags match case but field tags do not, so "cUF" takes the first of "<CUF>" and "<cuf>",
  // giving 35.
  EXPECT_EQ(l.rCampo(tcInt, "cUF").AsInteger(), 35);
}

TEST(LeitorTest, OpeningTagWithAttributesOrPrefix) {
  TLeitor l;
  l.SetArquivo("<x><infModal versaoModal=\"1.00\"><rodo/></infModal><g:a>1</g:a></x>");
  EXPECT_EQ(l.rExtrai(1, "infModal"), "<infModal versaoModal=\"1.00\"><rodo/></infModal>");
  // With end tag "g:a", the start tag "g" matches through the "<g:" prefix form.
  EXPECT_EQ(l.rExtrai(1, "g", "g:a"), "<g:a>1</g:a>");
}

TEST(LeitorTest, TrailingBlanksOfTheGroupAreRemoved) {
  TLeitor l;
  l.SetArquivo("<a><b>1</b>  </a>\r\n");
  // The group ends at "</a>", so the "\r\n" after it is left out while the two spaces before it
  // stay.
  EXPECT_EQ(l.rExtrai(1, "b", "a"), "<b>1</b>  </a>");
}

TEST(LeitorTest, StopTag) {
  TLeitor l;
  l.SetArquivo("<rodo><veicTracao><prop><RNTRC>11111111</RNTRC></prop></veicTracao></rodo>");
  l.rExtrai(1, "rodo");
  // A field found only after the stop tag's opening counts as absent.
  EXPECT_EQ(l.rCampo(tcStr, "RNTRC", "prop").AsString(), "");
  EXPECT_EQ(l.rCampo(tcStr, "RNTRC").AsString(), "11111111");
  l.SetArquivo("<rodo><RNTRC>22222222</RNTRC><prop><RNTRC>11111111</RNTRC></prop></rodo>");
  l.rExtrai(1, "rodo");
  // The stop tag matters only when it comes before the field, and a stop tag that never appears
  // changes nothing.
  EXPECT_EQ(l.rCampo(tcStr, "RNTRC", "prop").AsString(), "22222222");
  EXPECT_EQ(l.rCampo(tcStr, "RNTRC", "ausente").AsString(), "22222222");
}

TEST(LeitorTest, FieldContentRules) {
  TLeitor l;
  l.SetGrupo("<a></b><b> x </b><c>sem fim<d>&lt;1&gt;</d>");
  EXPECT_EQ(l.rCampo(tcStr, "b").AsString(), "");  // the first closing tag precedes the field
  EXPECT_EQ(l.rCampo(tcStr, "c").AsString(), "");  // no closing tag
  // tcStr decodes entities while tcEsp returns the raw text.
  EXPECT_EQ(l.rCampo(tcStr, "d").AsString(), "<1>");
  EXPECT_EQ(l.rCampo(tcEsp, "d").AsString(), "&lt;1&gt;");
  EXPECT_EQ(l.rCampo(tcStr, "z").AsString(), "");
}

struct CasoConversao {
  TpcnTipoCampo tipo;
  const char* conteudo;
  double esperado;  // numbers and date-time values
};

// tcInt keeps only digits ("-5" gives 5, "1.234" gives 1234). The decimal types turn junk, "nan"
// and "-inf" into 0. A date-time offset is dropped, so "08:07:06-03:00" reads as 08:07:06.
TEST(LeitorTest, Conversions) {
  const CasoConversao casos[] = {
      {tcInt, "-5", 5},
      {tcInt, "1.234", 1234},
      {tcInt, "", 0},
      {tcInt, "abc", 0},
      {tcDe2, "1.50", 1.5},
      {tcDe2, "abc", 0},
      {tcDe2, "nan", 0},
      {tcDe2, "-inf", 0},
      {tcDe2, "-.5", -0.5},
      {tcDe3, "", 0},
      {tcDe4, "-0.0001", -0.0001},
      {tcDat, "2014-03-05", EncodeDate(2014, 3, 5).value},
      {tcDat, "", 0},
      {tcDatHor, "2014-03-05T08:07:06-03:00", EncodeDateTime(2014, 3, 5, 8, 7, 6).value},
      {tcHor, "08:07:06", EncodeTime(8, 7, 6).value},
      {tcDatCFe, "20140305", EncodeDate(2014, 3, 5).value},
      {tcHorCFe, "080706", EncodeTime(8, 7, 6).value},
  };
  TLeitor l;
  for (const auto& c : casos) {
    l.SetGrupo(std::string("<v>") + c.conteudo + "</v>");
    const TValorLido v = l.rCampo(c.tipo, "v");
    // esperado holds both kinds of value, so numeric types compare through AsFloat and the others
    // through the date-time value.
    const double lido = (c.tipo == tcInt || c.tipo == tcDe2 || c.tipo == tcDe3 || c.tipo == tcDe4)
                            ? v.AsFloat()
                            : v.AsDateTime().value;
    EXPECT_DOUBLE_EQ(lido, c.esperado) << c.tipo << " " << c.conteudo;
  }
}

TEST(LeitorTest, ConversionErrorsCarryAMessage) {
  // Each bad date, time, compact date or character reference must throw an EVKException whose
  // message contains "válid".
  const std::pair<TpcnTipoCampo, const char*> casos[] = {
      {tcDat, "2014-13-05"}, {tcDat, "2014"}, {tcDatHor, "2014-03-05T25:00:00"},
      {tcHor, "aa:bb:cc"},   {tcDatCFe, "2014"}, {tcStr, "&#xZZ;"},
  };
  TLeitor l;
  for (const auto& [tipo, conteudo] : casos) {
    l.SetGrupo(std::string("<v>") + conteudo + "</v>");
    try {
      l.rCampo(tipo, "v");
      ADD_FAILURE() << "sem erro: " << conteudo;
    } catch (const EVKException& e) {
      EXPECT_NE(std::string(e.what()).find("válid"), std::string::npos) << e.what();
    }
  }
  // A text converted to a number: leading zeros drop, other characters fail.
  l.SetGrupo("<cMDF>01234567</cMDF><nNF>12a</nNF>");
  // Text is converted on demand, so "01234567" gives 1234567, an absent field gives 0, and "12a"
  // throws.
  EXPECT_EQ(l.rCampo(tcStr, "cMDF").AsInteger(), 1234567);
  EXPECT_THROW(l.rCampo(tcStr, "nNF").AsInteger(), EVKException);
  EXPECT_EQ(l.rCampo(tcStr, "ausente").AsInteger(), 0);
  l.SetGrupo("<v>inf</v>");
  // Unlike tcDe2, which turns "-inf" into 0, AsFloat on text rejects "inf".
  EXPECT_THROW(l.rCampo(tcStr, "v").AsFloat(), EVKException);
}

TEST(LeitorTest, EntityDecoding) {
  const std::pair<const char*, const char*> casos[] = {
      {"A &amp; B", "A & B"},
      {"&lt;&gt;&quot;&#39;", "<>\"'"},
      {"&#x41;", "A"},
      {"&#x4142; &#x41;", "AB A"},
      {"x&#x41", "xA"},  // no ";": to the end
      {"&#xE9;", "é"},
      {"&#x80;", "€"},  // a code of the 8-bit code page, not of Unicode
      {"&#x93;ok&#x94;", "“ok”"},
      {"&amp;lt;", "<"},  // decoded twice by the rule order
      {"  pontas  ", "pontas"},
  };
  // Decoding also trims both ends and turns each hex pair of a reference into one character, so
  // "&#x4142;" gives "AB".
  for (const auto& [de, para] : casos) EXPECT_EQ(ReverterFiltroTextoXML(de), para) << de;
}

TEST(LeitorTest, Attributes) {
  TLeitor l;
  l.SetArquivo("<Signature><Reference URI=\"#MDFe123\"><x a='um'/></Reference></Signature>");
  // GrupoArquivo makes the whole file the group. The name passed to rAtributo may carry the text
  // before it, as in "Reference URI=".
  l.GrupoArquivo();
  EXPECT_EQ(l.rAtributo("Reference URI="), "#MDFe123");
  EXPECT_EQ(l.rAtributo(" a="), "um");
  l.SetGrupo("<x a='um' b=\"dois\"/>");
  EXPECT_EQ(l.rAtributo("a="), "dois");  // a double quote anywhere after the name wins
  l.SetGrupo("<x a='um&amp;dois'/>");
  // Attribute values are entity-decoded, and a missing attribute gives "".
  EXPECT_EQ(l.rAtributo("a="), "um&dois");
  EXPECT_EQ(l.rAtributo("b="), "");
}

TEST(LeitorTest, CNPJOrCPF) {
  TLeitor l;
  l.SetGrupo("<autXML><CPF>12345678909</CPF></autXML>");
  EXPECT_EQ(l.rCampoCNPJCPF(), "12345678909");
  l.SetGrupo("<autXML><CNPJ>11222333000181</CNPJ><CPF>1</CPF></autXML>");
  // When both are present, CNPJ wins over CPF.
  EXPECT_EQ(l.rCampoCNPJCPF(), "11222333000181");
}

TEST(LeitorTest, InvalidLevelThrows) {
  TLeitor l;
  // Valid levels run from 1 to kNiveis - 1, so both 0 and kNiveis throw.
  EXPECT_THROW(l.rExtrai(0, "a"), EVKException);
  EXPECT_THROW(l.rExtrai(TLeitor::kNiveis, "a"), EVKException);
}

// The resumed search must give exactly what cutting from the start gives, whatever the order.
TEST(LeitorTest, ResumedSearchEqualsLiteralCut) {
  std::mt19937 rng(7);
  // The fixed seed makes each round reproducible. The pieces mix real tags with near misses such
  // as "<dd>", "<d:" and "<d k=...>", so each opening form and each false prefix gets met.
  const char* const pedacos[] = {"<d>", "</d>", "<d k=\"1\">", "x", "<e>", "</e>", "<d:", " ", "<dd>", "</dd>"};
  for (int rodada = 0; rodada < 200; ++rodada) {
    std::string texto = "<r>";
    for (int i = 0; i < 40; ++i) texto += pedacos[rng() % std::size(pedacos)];
    texto += "</r>";
    TLeitor l;
    l.SetArquivo(texto);
    // One reader answers 30 random items in any order, so state kept between calls must not change
    // a result.
    for (int passo = 0; passo < 30; ++passo) {
      const int item = 1 + static_cast<int>(rng() % 8);
      const char* tag = rng() % 4 == 0 ? "e" : "d";
      std::string esperado = CortarLiteral(texto, tag, "", item);
      while (!esperado.empty() && static_cast<unsigned char>(esperado.back()) <= ' ') esperado.pop_back();
      ASSERT_EQ(l.rExtrai(1, tag, "", item), esperado) << texto << " item " << item;
    }
  }
}

TEST(LeitorTest, LoadsFilesAndStreams) {
  // Naming the directory by process id keeps concurrent runs apart.
  const auto dir = std::filesystem::temp_directory_path() / ("vk_leitor_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto grava = [&](const char* nome, const std::string& bytes) {
    std::ofstream((dir / nome).string(), std::ios::binary) << bytes;
    return (dir / nome).string();
  };
  TLeitor l;
  // A leading UTF-8 byte-order mark is dropped.
  l.CarregarArquivo(grava("bom.xml", "\xEF\xBB\xBF<a>ç</a>"));
  EXPECT_EQ(l.Arquivo(), "<a>ç</a>");
  // The explicit length 10 is needed because the bytes contain NULs, which would end a plain C
  // string early.
  l.CarregarArquivo(grava("utf16.xml", std::string("\xFF\xFE<\0a\0>\0\xE7\0", 10)));
  EXPECT_EQ(l.Arquivo(), "<a>ç");
  // Bytes that are not UTF-8 are converted too, giving the same text as the file with the mark.
  l.CarregarArquivo(grava("ansi.xml", "<a>\xE7</a>"));
  EXPECT_EQ(l.Arquivo(), "<a>ç</a>");
  EXPECT_THROW(l.CarregarArquivo((dir / "nao-existe.xml").string()), EVKException);
  std::istringstream s("<b>1</b>");
  // The stream overload loads the same way a file does.
  l.CarregarArquivo(s);
  EXPECT_EQ(l.Arquivo(), "<b>1</b>");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vk
