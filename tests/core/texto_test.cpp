/*
 * Unit tests for the text helpers: numeric padding (StrZero, Strc, StrZero2, padl), slicing and
 * length by character, trimming, substitution, repetition, and reading the program version from an
 * executable file. Each test feeds literal inputs and compares exact strings. The expected values
 * therefore also record the edge cases: widths smaller than the text, zero and negative counts,
 * empty input and multibyte UTF-8 letters.
 */
#include "core/texto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/pasta_unica.h"

namespace vk {
namespace {

struct CasoNumero {
  double numero;
  int total, decimal;
  const char* zero;
  const char* branco;
};

TEST(TextoTest, StrZeroEStrcPreenchemSemEncurtar) {
  const CasoNumero casos[] = {
      {7, 3, 0, "007", "  7"},
      {1234, 3, 0, "1234", "1234"},
      {2.5, 6, 2, "002.50", "  2.50"},
      {0, 0, 0, "0", "0"},
      {3.14159, 1, 3, "3.142", "3.142"},
      {42, -1, 0, "42", "42"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(StrZero(c.numero, c.total, c.decimal), c.zero) << c.numero;
    EXPECT_EQ(Strc(c.numero, c.total, c.decimal), c.branco) << c.numero;
  }
}

TEST(TextoTest, StrZero2AparaEPreenche) {
  EXPECT_EQ(StrZero2(" 42 ", 9, 0), "000000042");
  EXPECT_EQ(StrZero2("123456789012", 9, 0), "123456789012");
  EXPECT_EQ(StrZero2("", 3, 0), "000");
  // A nonzero third argument changes the fill: "5" in width 3 becomes "115" instead of "005".
  EXPECT_EQ(StrZero2("5", 3, 1), "115");
}

// Counts are in characters, not bytes: "AÇÃO" has length 4, and Right keeps the two-byte letters
// whole.
TEST(TextoTest, RightELenContamCaracteres) {
  EXPECT_EQ(Right("ABCDE", 2), "DE");
  EXPECT_EQ(Right("AB", 5), "AB");
  EXPECT_EQ(Right("ABC", 0), "");
  EXPECT_EQ(Right("AÇÃO", 2), "ÃO");
  EXPECT_EQ(Len("AÇÃO"), 4);
  EXPECT_EQ(Len(""), 0);
}

TEST(TextoTest, AllTrimTiraBrancosEControles) {
  EXPECT_EQ(AllTrim("  a b \t\r\n"), "a b");
  EXPECT_EQ(AllTrim("\x01x\x1f"), "x");
  EXPECT_EQ(AllTrim("   "), "");
}

TEST(TextoTest, BuscaTrocaSubstituiOuApaga) {
  struct Caso {
    const char *texto, *busca, *troca, *esperado;
  };
  const Caso casos[] = {
      {"ABC-1234", "-", "", "ABC1234"},
      {"AB--12", "-", "", "AB12"},
      {"1.2.3", ".", ",", "1,2,3"},
      {"sem", "-", "", "sem"},
      {"a-b", "", "x", "a-b"},
  };
  for (const auto& c : casos) EXPECT_EQ(BuscaTroca(c.texto, c.busca, c.troca), c.esperado) << c.texto;
  EXPECT_EQ(BuscaTroca(BuscaTroca("123.456.789-01", ".", ""), "-", ""), "12345678901");
}

TEST(TextoTest, RepeteEPadl) {
  EXPECT_EQ(Repete("-", 3), "---");
  EXPECT_EQ(Repete("-", 0), "");
  EXPECT_EQ(Repete("-", -2), "");
  EXPECT_EQ(padl("12", 5), "   12");
  // padl trims the text before padding it. When the text is longer than the width it keeps the
  // start, so "ABCDEFG" in 3 gives "ABC".
  EXPECT_EQ(padl(" 12", 5), "  12");
  EXPECT_EQ(padl("ABCDEFG", 3), "ABC");
  EXPECT_EQ(padl("ÇÃO", 4), " ÇÃO");
}

TEST(TextoTest, VersaoDoProgramaEmExecucao) {
  const std::string v = VersaoExe();
  EXPECT_EQ(v, VKMDFE_VERSAO);
  // Reading the running executable by an explicit path must give the same version as the call
  // without arguments.
  EXPECT_EQ(VersaoExe("/proc/self/exe"), v);
}

TEST(TextoTest, VersaoVaziaParaArquivoSemRegistro) {
  const teste::TPastaUnica pasta;
  const auto tmp = pasta / "sem_versao.bin";
  std::ofstream(tmp) << "nada aqui";
  // An ordinary file, a missing path and an ELF file without the record all give the empty string;
  // none of them throws.
  EXPECT_EQ(VersaoExe(tmp.string()), "");
  EXPECT_EQ(VersaoExe("/caminho/que/nao/existe"), "");
  EXPECT_EQ(VersaoExe("/bin/sh"), "");  // an ELF file without the program's record
}

TEST(TextoTest, VersaoLidaDoArquivoDeOutroPrograma) {
  // A copy of this executable is another file: its version comes from the ELF record.
  const teste::TPastaUnica pasta;
  const auto copia = pasta / "copia_exe";
  std::filesystem::copy_file("/proc/self/exe", copia);
  EXPECT_EQ(VersaoExe(copia.string()), VKMDFE_VERSAO);
}

}  // namespace
}  // namespace vk
