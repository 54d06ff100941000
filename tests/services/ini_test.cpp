/*
 * Tests TIniFile on a CRLF file that holds a comment, a value with spaces around '=', a quoted
 * value and an empty value. Reads ignore case in both section and key, and they fall back to the
 * caller's default when the section, the key or a number is missing. Each WriteString goes to disk
 * at once: only the touched line changes, a new key lands at the end of its section, and a new
 * section lands at the end of the file. Writing throws EVKException when the file's folder does
 * not exist.
 */
#include "services/ini.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "tests/services/pki_teste.h"

namespace vk {
namespace {

const char* const kIni =
    "; configuração do VKMDFe\r\n"
    "[Certificado]\r\n"
    "NumSerie = 5A0E0001\r\n"
    "Loja=\"/opt/vkmdfe/Certificados\"\r\n"
    "\r\n"
    "[MDFE]\r\n"
    "Ambiente=2\r\n"
    "Vazio=\r\n";

TEST(TIniFile, LeSemDiferencaDeCaixa) {
  teste::TPastaTemp pasta;
  teste::GravarArquivo(pasta / "VKMDFe.ini", kIni);
  const TIniFile ini(pasta / "VKMDFe.ini");
  // Section and key match whatever their case, and the spaces around '=' are not part of the
  // value.
  EXPECT_EQ(ini.ReadString("certificado", "NUMSERIE", "x"), "5A0E0001");
  // The quotes around the stored value are stripped on reading.
  EXPECT_EQ(ini.ReadString("Certificado", "Loja", "x"), "/opt/vkmdfe/Certificados");
  // A key that is present but empty yields "", not the default.
  EXPECT_EQ(ini.ReadString("MDFE", "Vazio", "x"), "");
  EXPECT_EQ(ini.ReadString("MDFE", "NumSerie", "padrao"), "padrao");  // key of another section
  EXPECT_EQ(ini.ReadString("Nada", "Ambiente", "padrao"), "padrao");
  EXPECT_EQ(ini.ReadInteger("mdfe", "ambiente", 0), 2);
  EXPECT_EQ(ini.ReadInteger("Certificado", "NumSerie", 7), 7);  // not a number
  EXPECT_TRUE(ini.SectionExists("mdfe"));
  EXPECT_FALSE(ini.ValueExists("mdfe", "NumSerie"));
}

TEST(TIniFile, GravaSoALinhaQueMuda) {
  teste::TPastaTemp pasta;
  const std::string arq = pasta / "VKMDFe.ini";
  teste::GravarArquivo(arq, kIni);
  TIniFile ini(arq);
  ini.WriteString("CERTIFICADO", "numserie", "5A0E0002");
  std::string esperado = kIni;
  // 19 is the length of "NumSerie = 5A0E0001". The line is rewritten with the caller's spelling of
  // the key and no spaces, and every other byte stays as it was.
  esperado.replace(esperado.find("NumSerie = 5A0E0001"), 19, "numserie=5A0E0002");
  EXPECT_EQ(teste::LerArquivo(arq), esperado);

  ini.WriteString("Certificado", "Nova", "1");  // after the section's last line, before the blank one
  ini.WriteString("WebServices", "Timeout", "60");
  const TIniFile relido(arq);
  EXPECT_EQ(relido.ReadString("Certificado", "Nova", ""), "1");
  EXPECT_EQ(relido.ReadString("WebServices", "Timeout", ""), "60");
  EXPECT_EQ(relido.ReadString("Certificado", "NumSerie", ""), "5A0E0002");
  const std::string texto = teste::LerArquivo(arq);
  EXPECT_NE(texto.find("Loja=\"/opt/vkmdfe/Certificados\"\r\nNova=1\r\n\r\n[MDFE]"), std::string::npos) << texto;
  // A new section is placed after a blank line that follows the file's old last line.
  EXPECT_NE(texto.find("Vazio=\r\n\r\n[WebServices]\r\nTimeout=60\r\n"), std::string::npos) << texto;
}

TEST(TIniFile, ArquivoNovoEPastaInexistente) {
  teste::TPastaTemp pasta;
  TIniFile novo(pasta / "novo.ini");
  // Reading a file that does not exist gives the default, and the first write creates the file
  // with no blank line before the section.
  EXPECT_EQ(novo.ReadString("A", "b", "p"), "p");
  novo.WriteString("A", "b", "c");
  EXPECT_EQ(teste::LerArquivo(pasta / "novo.ini"), "[A]\r\nb=c\r\n");
  TIniFile impossivel(pasta / "nao/existe/x.ini");
  // Only the write fails when the folder is missing; building the object does not throw.
  EXPECT_THROW(impossivel.WriteString("A", "b", "c"), EVKException);
}

}  // namespace
}  // namespace vk
