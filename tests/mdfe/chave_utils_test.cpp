/*
 * Tests for the document utilities: building and validating access keys, the modulo-11 check
 * digit, the derived numeric code, the CNPJ, CPF, municipality and state-registration validators,
 * older string helpers, and display formatting. GerarChave writes the key into its first argument
 * and returns success. The tests then slice the digits after the three-letter prefix, so each
 * substr offset below marks where one field sits in the key. ValidarChave and GerarDigito are
 * checked against keys made by GerarChave, so generation and validation must agree.
 */
#include "mdfe/utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/datetime.h"
#include "tests/pasta_unica.h"

namespace vk {
namespace {

// ---------------------------------------------------------------- access key

TEST(ChaveTest, CamposNasPosicoesDoLeiaute) {
  // chave is an out-parameter. As the slices below show, the arguments are, in order: state code,
  // numeric code, model, series, number, emission type, date and CNPJ.
  std::string chave;
  ASSERT_TRUE(GerarChave(chave, 35, 12345678, 58, 1, 123, 1, EncodeDateTime(2014, 3, 20, 10, 0, 0),
                         "11.222.333/0001-81"));
  // 47 characters: the "NFe" prefix plus 44 digits, the last of which is the check digit.
  ASSERT_EQ(chave.size(), 47u);
  EXPECT_EQ(chave.substr(0, 3), "NFe");
  const std::string d = chave.substr(3);
  EXPECT_EQ(d.substr(0, 2), "35");
  // Year and month of the date, two digits each: 2014-03 gives "1403". The CNPJ's punctuation is
  // stripped before it is placed at d[6..19].
  EXPECT_EQ(d.substr(2, 4), "1403");
  EXPECT_EQ(d.substr(6, 14), "11222333000181");
  EXPECT_EQ(d.substr(20, 2), "58");
  EXPECT_EQ(d.substr(22, 3), "001");
  EXPECT_EQ(d.substr(25, 9), "000000123");
  EXPECT_EQ(d.substr(34, 1), "1");
  EXPECT_EQ(d.substr(35, 8), "12345678");
  EXPECT_TRUE(ValidarChave(chave));
  // The second argument picks the layout version. At 3.0 the code is the eight digits d[35..42].
  // At 1.0 it is the nine digits d[34..42], which takes in the emission-type digit 1 and gives
  // 112345678.
  EXPECT_EQ(RetornarCodigoNumerico(chave, 3.0), 12345678);
  EXPECT_EQ(RetornarCodigoNumerico(chave, 1.0), 112345678);  // older layouts: nine digits
  EXPECT_EQ(RetornarDigito(chave), chave.back() - '0');
}

TEST(ChaveTest, CnpjCurtoCompletadoADireita) {
  std::string chave;
  // A short CNPJ is padded with zeros on the right up to 14 digits, not on the left.
  ASSERT_TRUE(GerarChave(chave, 35, 1, 58, 1, 1, 1, EncodeDate(2014, 3, 1), "1234"));
  EXPECT_EQ(chave.substr(3 + 6, 14), "12340000000000");
}

// The numeric-code argument selects a mode: 0 draws a code (only that it is nonzero is checked),
// -1 derives it from the document number through GerarCodigoNumerico, and -2 writes eight zeros.
TEST(ChaveTest, CodigoNumericoSorteadoOuDerivado) {
  std::string a;
  ASSERT_TRUE(GerarChave(a, 41, 0, 58, 1, 1, 1, EncodeDate(2020, 1, 1), "11222333000181"));
  EXPECT_NE(RetornarCodigoNumerico(a, 3.0), 0);
  std::string b;
  ASSERT_TRUE(GerarChave(b, 41, -1, 58, 1, 77, 1, EncodeDate(2020, 1, 1), "11222333000181"));
  EXPECT_EQ(RetornarCodigoNumerico(b, 3.0), GerarCodigoNumerico(77));
  std::string c;
  ASSERT_TRUE(GerarChave(c, 41, -2, 58, 1, 77, 1, EncodeDate(2020, 1, 1), "11222333000181"));
  EXPECT_EQ(c.substr(3 + 35, 8), "00000000");
}

// A negative field, here the series -1, makes GerarChave return false and empty the out-parameter,
// even though it held text before the call.
TEST(ChaveTest, CampoNegativoRecusaAChave) {
  std::string chave = "lixo";
  EXPECT_FALSE(GerarChave(chave, 35, 1, 58, -1, 1, 1, EncodeDate(2014, 3, 1), "11222333000181"));
  EXPECT_TRUE(chave.empty());
}

// The cases fit weights 2 to 9 applied from the right and repeating. The digit is 11 minus the
// remainder of the weighted sum divided by 11, and remainders 0 and 1 give 0. For example, a 1 in
// the third place from the right has weight 4, leaving remainder 4, so the digit is 7.
TEST(ChaveTest, DigitoModulo11) {
  struct Caso {
    std::string texto;
    int digito;
    bool ok;
  };
  const std::string zeros42(42, '0');
  const Caso casos[] = {
      {zeros42 + "0", 0, true},  // remainder 0
      {zeros42 + "6", 0, true},  // 6 x 2 = 12, remainder 1
      {zeros42 + "1", 9, true},  // remainder 2
      {"3" + std::string(42, '0'), 0, true},  // 3 x 4 = 12, remainder 1
      {std::string(40, '0') + "100", 7, true},  // weight 4 -> remainder 4
      {zeros42, 0, false},                   // 42 digits
      {zeros42 + "12", 9, false},            // 44 digits: computed, refused
      {"NFe" + zeros42 + "1", 9, true},      // letters ignored
  };
  // d is written even when GerarDigito returns false, as in the 42- and 44-digit cases. Only a
  // 43-digit text is accepted, and letters are skipped before the digits are counted.
  for (const auto& c : casos) {
    int d = -1;
    EXPECT_EQ(GerarDigito(d, c.texto), c.ok) << c.texto;
    EXPECT_EQ(d, c.digito) << c.texto;
  }
}

TEST(ChaveTest, ValidarChaveRecusaCadaDefeito) {
  std::string boa;
  ASSERT_TRUE(GerarChave(boa, 35, 12345678, 58, 1, 123, 1, EncodeDate(2014, 3, 20), "11222333000181"));
  const std::string d = boa.substr(3);
  // Recomputes the check digit for an altered set of 43 digits. Each refusal that uses it must
  // therefore come from the altered field, not from a digit that no longer matches.
  auto comDigito = [](std::string digitos43) {
    int dv = 0;
    GerarDigito(dv, digitos43);
    return "NFe" + digitos43 + std::to_string(dv);
  };
  // The prefix is checked exactly: CTe passes, while MDFe, lower-case nfe and the bare 44 digits
  // are refused.
  EXPECT_TRUE(ValidarChave("CTe" + d));
  EXPECT_FALSE(ValidarChave("MDFe" + d));
  EXPECT_FALSE(ValidarChave("nfe" + d));
  EXPECT_FALSE(ValidarChave(d));
  EXPECT_FALSE(ValidarChave(boa.substr(0, 46)));
  std::string trocado = boa;
  // Adds one to the check digit, modulo 10, so it surely changes: 9 becomes 0.
  trocado.back() = static_cast<char>('0' + (trocado.back() - '0' + 1) % 10);
  EXPECT_FALSE(ValidarChave(trocado));
  // These keys carry a correct check digit, so each refusal proves a field check: unknown state
  // 99, month 13, and a CNPJ whose own check digit is wrong.
  EXPECT_FALSE(ValidarChave(comDigito("99" + d.substr(2, 41))));                     // unknown state
  EXPECT_FALSE(ValidarChave(comDigito(d.substr(0, 4) + "13" + d.substr(6, 37))));   // month 13
  EXPECT_FALSE(ValidarChave(comDigito(d.substr(0, 6) + "11222333000182" + d.substr(20, 23))));  // CNPJ
  EXPECT_TRUE(ValidarChave(comDigito(d.substr(0, 43))));
  std::string letra = boa;
  // Index 20 of the prefixed key is d[17], inside the CNPJ; a letter there must fail even though
  // the check digit ignores letters.
  letra[20] = 'x';
  EXPECT_FALSE(ValidarChave(letra));
}

TEST(ChaveTest, CodigoNumericoDerivadoEDeterministico) {
  // The derived code is the same on every call for the same number and lies in 0..99999999, so it
  // fits the key's eight-digit field.
  for (int n : {0, 1, 77, 123456789}) {
    const int c = GerarCodigoNumerico(n);
    EXPECT_EQ(c, GerarCodigoNumerico(n));
    EXPECT_GE(c, 0);
    EXPECT_LT(c, 100000000);
  }
  EXPECT_NE(GerarCodigoNumerico(1), GerarCodigoNumerico(2));
}

// ---------------------------------------------------------------- validators

TEST(ValidadoresTest, CnpjECpf) {
  // The validators take bare digits only: punctuation, a letter or a wrong length is refused.
  EXPECT_TRUE(ValidarCNPJ("11222333000181"));
  EXPECT_TRUE(ValidarCNPJ("00000000000000"));
  EXPECT_FALSE(ValidarCNPJ("11222333000182"));
  EXPECT_FALSE(ValidarCNPJ("1122233300018"));
  EXPECT_FALSE(ValidarCNPJ("11.222.333/0001-81"));
  EXPECT_FALSE(ValidarCNPJ("1122233300018a"));
  EXPECT_TRUE(ValidarCPF("11144477735"));
  EXPECT_FALSE(ValidarCPF("11144477734"));
  EXPECT_FALSE(ValidarCPF("1114447773"));
  EXPECT_FALSE(ValidarCPF("111.444.777-35"));
}

TEST(ValidadoresTest, Municipio) {
  struct Caso {
    int codigo;
    bool valido;
  };
  // 9999999 passes. Otherwise a code needs seven digits, a known state in the first two, digits 3
  // to 6 not all zero, and a matching last digit. Listed exceptions such as 2201919 pass without
  // the digit rule, while a neighbour with the same prefix does not.
  const Caso casos[] = {
      {9999999, true},  {3550308, true},  {3304557, true}, {3106200, true},
      {3550307, false},                    // wrong check digit
      {3500009, false},                    // digits 3-6 "0000"
      {9950308, false},                    // unknown state
      {355030, false},                     // six digits
      {2201919, true},  {5203962, true},   // listed exceptions
      {2201918, false},                    // same six-digit prefix, not listed
      {-3550308, false},
  };
  for (const auto& c : casos) EXPECT_EQ(ValidarMunicipio(c.codigo), c.valido) << c.codigo;
}

// Empty text counts as numeric. AAMM needs exactly four digits with month 01 to 12; any year is
// accepted.
TEST(ValidadoresTest, NumerosEAnoMes) {
  EXPECT_TRUE(ValidarNumeros(""));
  EXPECT_TRUE(ValidarNumeros("0123"));
  EXPECT_FALSE(ValidarNumeros("12 3"));
  EXPECT_TRUE(ValidarAAMM("1401"));
  EXPECT_TRUE(ValidarAAMM("9912"));
  EXPECT_FALSE(ValidarAAMM("1400"));
  EXPECT_FALSE(ValidarAAMM("1413"));
  EXPECT_FALSE(ValidarAAMM("141"));
  EXPECT_FALSE(ValidarAAMM("14a1"));
}

TEST(ValidadoresTest, InscricaoEstadual) {
  struct Caso {
    const char* ie;
    const char* uf;
    bool apenasDigitos;
    bool valida;
  };
  // The words ISENTO (any case, surrounded by blanks) and "Em Andamento" pass without a digit
  // check. State EX accepts empty text or zeros only. Punctuation is removed before the check
  // unless apenasDigitos is set, in which case the same text fails. AM has no digit rule here, so
  // any all-digit text passes.
  const Caso casos[] = {
      {"ISENTO", "SP", false, true},
      {"  isento ", "MG", true, true},
      {"Em Andamento", "RS", false, true},
      {"", "EX", false, true},
      {"00000000000000", "EX", false, true},
      {"123", "EX", false, false},
      {"", "SP", false, false},
      {"110.042.490.114", "SP", false, true},
      {"110.042.490.114", "SP", true, false},  // punctuation with digits only required
      {"110042490114", "SP", true, true},
      {"110042490115", "SP", false, false},
      {"110042480114", "SP", false, false},
      {"P-01100424.3/002", "SP", false, true},
      {"P-01100424.4/002", "SP", false, false},
      {"062.307.904/0081", "MG", false, true},
      {"0623079040091", "MG", false, false},
      {"0623079040082", "MG", false, false},
      {"123.45678-50", "PR", false, true},
      {"1234567851", "PR", false, false},
      {"224/3658792", "RS", false, true},
      {"2243658793", "RS", false, false},
      {"251.040.852", "SC", false, true},
      {"251040853", "SC", false, false},
      {"99.999.99-3", "RJ", false, true},
      {"99999994", "RJ", false, false},
      {"123456-63", "BA", false, true},
      {"12345673", "BA", false, false},
      {"1000003-06", "BA", false, true},
      {"100000316", "BA", false, false},
      {"12345", "XX", false, false},   // unknown state
      {"12345678", "AM", false, true},  // state without a check rule here: digits accepted
      {"12A45678", "AM", false, false},
  };
  for (const auto& c : casos)
    EXPECT_EQ(ValidarIE(c.ie, c.uf, c.apenasDigitos), c.valida) << c.ie << " " << c.uf;
}

// ---------------------------------------------------------------- string helpers

TEST(TextoAuxTest, IntToStrZeroDosDoisModulos) {
  // The two IntToStrZero functions disagree on overflow: pcnAuxiliar keeps the last digits (1234
  // in 3 gives "234"), while EmissorUtil keeps the first ("123"). Both pad short numbers with
  // zeros. DFeUtil::Poem_Zeros also cuts to the first digits.
  EXPECT_EQ(pcnAuxiliar::IntToStrZero(1234, 3), "234");
  EXPECT_EQ(EmissorUtil::IntToStrZero(1234, 3), "123");
  EXPECT_EQ(pcnAuxiliar::IntToStrZero(7, 3), "007");
  EXPECT_EQ(EmissorUtil::IntToStrZero(7, 3), "007");
  EXPECT_EQ(EmissorUtil::Poem_Zeros(" 42 ", 5), "00042");
  EXPECT_EQ(DFeUtil::Poem_Zeros(42, 5), "00042");
  EXPECT_EQ(DFeUtil::Poem_Zeros("123456", 3), "123");
}

TEST(TextoAuxTest, AjusteDoNumeroDoEndereco) {
  struct Caso {
    bool corrigir;
    const char *entrada, *saida;
  };
  // The address number is padded to three digits only when corrigir is true and the trimmed text
  // is all digits. "1A", "S/N" and empty text are returned unchanged.
  const Caso casos[] = {{true, "7", "007"}, {true, "12", "012"}, {true, "123", "123"},
                        {true, "1A", "1A"}, {true, " 5 ", "005"}, {false, "7", "7"},
                        {true, "", ""},     {true, "S/N", "S/N"}};
  for (const auto& c : casos) EXPECT_EQ(ExecutarAjusteTagNro(c.corrigir, c.entrada), c.saida) << c.entrada;
}

TEST(TextoAuxTest, ConteudoEntreEPosicoes) {
  // Returns the text between the opening marker and a closing marker that follows it. A closing
  // marker that appears only before the opening one gives empty text.
  EXPECT_EQ(RetornarConteudoEntre("a[x]b[y]", "[", "]"), "x");
  EXPECT_EQ(RetornarConteudoEntre("abc", "[", "]"), "");
  EXPECT_EQ(RetornarConteudoEntre("a]b[c", "[", "]"), "");
  // Positions are 1-based, and 0 means not found, including a start past the end of the text.
  EXPECT_EQ(RetornarPosEx("b", "abcb", 1), 2);
  EXPECT_EQ(RetornarPosEx("b", "abcb", 3), 4);
  EXPECT_EQ(RetornarPosEx("z", "abcb", 1), 0);
  EXPECT_EQ(RetornarPosEx("b", "abcb", 9), 0);
  EXPECT_EQ(PosLast("b", "abcb"), 4);
  EXPECT_EQ(PosLast("z", "abcb"), 0);
  EXPECT_EQ(HexToAscii("414243"), "ABC");
  // padR pads on the left with the given character and cuts long text to its first characters.
  // PathWithDelim trims the path and adds a single trailing slash, except to empty text.
  EXPECT_EQ(padR("12", 5, '0'), "00012");
  EXPECT_EQ(padR("123456", 3, '0'), "123");
  EXPECT_EQ(PathWithDelim(" /tmp "), "/tmp/");
  EXPECT_EQ(PathWithDelim("/tmp/"), "/tmp/");
  EXPECT_EQ(PathWithDelim(""), "");
  EXPECT_EQ(Space(3), "   ");
  EXPECT_TRUE(EstaVazio(" \t"));
  EXPECT_TRUE(NaoEstaVazio(" x"));
  EXPECT_EQ(IIf(true, std::string("s"), std::string("n")), "s");
  EXPECT_EQ(SeSenao(false, 1, 2), 2);
}

TEST(TextoAuxTest, FilesExistsComMascara) {
  const teste::TPastaUnica pasta;
  const auto& dir = pasta.Caminho();
  // The mask is matched against the folder's file names: *.xml matches only once such a file
  // exists, and it does not match for another extension.
  EXPECT_FALSE(FilesExists((dir / "*.xml").string()));
  std::ofstream(dir / "a-mdfe.xml") << "x";
  EXPECT_TRUE(FilesExists((dir / "*.xml").string()));
  EXPECT_FALSE(FilesExists((dir / "*.pdf").string()));
}

TEST(TextoAuxTest, TiraAcentos) {
  // Accented letters become plain letters. Tabs and other control bytes become blanks, except CR,
  // LF and backspace, which are kept. Signs of the code page outside 32 to 126 become blanks, and
  // characters outside the code page become "?".
  EXPECT_EQ(TiraAcentos("Ação São João Ñandú çÇ"), "Acao Sao Joao Nandu cC");
  EXPECT_EQ(TiraAcentos("a\tb\x01" "c\r\nd\b"), "a b c\r\nd\b");
  EXPECT_EQ(TiraAcentos("€ ß"), "   ");     // cp1252 signs outside 32-126 become blanks
  EXPECT_EQ(TiraAcentos("日"), "?");        // not in the code page at all
}

TEST(TextoAuxTest, SeparaDados) {
  const std::string r = "<ret><cStat>104</cStat><xMotivo>Lote processado</xMotivo></ret>";
  // The element is found by its local name, so a namespace prefix such as ns2: still matches. A
  // missing tag, an empty element or an empty name all give "".
  EXPECT_EQ(SeparaDados(r, "cStat"), "104");
  EXPECT_EQ(SeparaDados(r, "xMotivo"), "Lote processado");
  EXPECT_EQ(SeparaDados(r, "nRec"), "");
  EXPECT_EQ(SeparaDados("<ns2:ret><ns2:cStat>107</ns2:cStat></ns2:ret>", "cStat"), "107");
  EXPECT_EQ(SeparaDados("<a><b></b></a>", "b"), "");
  EXPECT_EQ(SeparaDados(r, ""), "");
}

TEST(TextoAuxTest, ParseText) {
  // Entities are decoded only once: "&amp;amp;" becomes "&amp;", not "&". A stray single byte that
  // is not UTF-8 becomes the letter shown, while valid UTF-8 is left alone. With false the
  // direction is reversed and <, & and > are escaped.
  EXPECT_EQ(ParseText("&lt;a&gt; &amp;amp; &quot;x&quot; &#39;y&apos;"), "<a> &amp; \"x\" 'y'");
  EXPECT_EQ(ParseText("Servi&ccedil;o &Eacute; n&atilde;o"), "Serviço É não");
  EXPECT_EQ(ParseText("j\xE1 ok"), "já ok");  // a stray Windows-1252 byte
  EXPECT_EQ(ParseText("já"), "já");
  EXPECT_EQ(ParseText("<a & b>", false), "&lt;a &amp; b&gt;");
}

// ---------------------------------------------------------------- display

TEST(FormatacaoTest, CepCnpjCpf) {
  // A short CEP is padded on the left to eight digits and then punctuated, so 1310100 gives
  // 01310-100. Zero or empty text gives nine blanks, the width of a formatted CEP.
  EXPECT_EQ(FormatarCEP("01310-100"), "01310-100");
  EXPECT_EQ(FormatarCEP("1310100"), "01310-100");
  EXPECT_EQ(FormatarCEP("0"), "         ");
  EXPECT_EQ(FormatarCEP(""), "         ");
  EXPECT_EQ(FormatarCNPJ("11222333000181"), "11.222.333/0001-81");
  EXPECT_EQ(FormatarCNPJ(""), "");
  EXPECT_EQ(FormatarCPF("11144477735"), "111.444.777-35");
  EXPECT_EQ(FormatarCNPJCPF("11.222.333/0001-81"), "11.222.333/0001-81");
  EXPECT_EQ(FormatarCNPJCPF("11144477735"), "111.444.777-35");
  // FormatarCNPJCPF strips punctuation and picks the format by the number of digits left: 14 gives
  // a CNPJ, 11 gives a CPF, and none gives empty text.
  EXPECT_EQ(FormatarCNPJCPF("--"), "");
}

TEST(FormatacaoTest, Fone) {
  struct Caso {
    const char *entrada, *saida;
  };
  // Leading zeros are dropped first, then the length decides the format. Eleven digits get an area
  // code and a nine-digit number, and a 10-digit 800 number gets the 0800 format. Eight-digit text
  // and the nine-digit number starting with 9 get a blank area code. The nine-digit "133334444" is
  // split as area 1 plus eight digits instead.
  const Caso casos[] = {
      {"(11) 3333-4444", "(11)3333-4444"},
      {"11987654321", "(11)98765-4321"},
      {"011987654321", "(11)98765-4321"},  // leading zeros dropped first
      {"8001234567", "0800-123-4567"},
      {"33334444", "(  )3333-4444"},
      {"987654321", "(  )98765-4321"},
      {"133334444", "(01)3333-4444"},
  };
  for (const auto& c : casos) EXPECT_EQ(FormatarFone(c.entrada), c.saida) << c.entrada;
}

TEST(FormatacaoTest, ChaveDeAcesso) {
  const std::string chave = "35140311222333000181580010000001231123456780";
  // Digits are grouped by four, with or without the NFe prefix. With true, each layout field is
  // punctuated instead. MDFeUtil's version returns a short key unchanged.
  EXPECT_EQ(FormatarChaveAcesso(chave), "3514 0311 2223 3300 0181 5800 1000 0001 2311 2345 6780");
  EXPECT_EQ(FormatarChaveAcesso("NFe" + chave),
            "3514 0311 2223 3300 0181 5800 1000 0001 2311 2345 6780");
  EXPECT_EQ(FormatarChaveAcesso(chave, true), "35-14/03-11.222.333/0001-81-58-001-000.000.123-1-12.345.678-0");
  EXPECT_EQ(MDFeUtil::FormatarChaveAcesso("1234", false), "1234");
}

TEST(FormatacaoTest, DataHoraRegional) {
  // An ISO date-time becomes day/month/year. A date already in that form passes through, and
  // unparsable text gives "".
  EXPECT_EQ(DFeUtil::FormatDateTime("2014-03-20T10:05:00"), "20/03/2014 10:05:00");
  EXPECT_EQ(DFeUtil::FormatDateTime("20/03/2014"), "20/03/2014");
  EXPECT_EQ(DFeUtil::FormatDateTime("ontem"), "");
}

}  // namespace
}  // namespace vk
