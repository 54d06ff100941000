/*
 * Exercises the table layer TTabela and the lower record-and-lock layer TArquivoDbf against real
 * files in a scratch folder. TTabela is driven like a dataset: Open, Append or Edit, FieldByName
 * setters, then Post or Cancel, with First/Next/Last/Prior and Locate for navigation. Each Dbf
 * fixture test starts from an empty TESTE.DBF created in SetUp. Tests then reopen that file
 * through a second TTabela or a TArquivoDbf to check header bytes, conversions, deleted records,
 * merging on Post, locks and recovery from counts the file cannot back. Other tests cover
 * case-blind path lookup, drive-root mapping and a Visual FoxPro table with its memo file built
 * byte by byte.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "store/dbf.h"
#include "tests/store/pasta_temp.h"

using namespace vk;
using namespace vk::store;
using vk::store::teste::GravaBytes;
using vk::store::teste::LeBytes;
using vk::store::teste::TPastaTemp;

namespace {

// OBS is wider than one byte can hold, which forces the wide character layout. The record is 1 + 9
// + 3 + 13 + 4 + 8 + 1 + 2000 + 10 = 2049 bytes, the leading byte being the deletion flag.
const TEstrutura kEstrutura = {
    {"CODIGO", 'C', 9}, {"SERIE", 'C', 3}, {"VALOR", 'N', 13, 2}, {"QTD", 'N', 4},
    {"DATA", 'D', 8},   {"ATIVO", 'L', 1}, {"OBS", 'C', 2000},    {"TAXA", 'F', 10, 3},
};

class Dbf : public ::testing::Test {
 protected:
  // `pasta` is constructed before SetUp runs, so every test gets its own empty TESTE.DBF and it
  // vanishes with the folder.
  void SetUp() override { TTabela::CriaTabela(pasta / "TESTE.DBF", kEstrutura, TCodePage::cp850); }
  // Appends and posts one record with only CODIGO, SERIE and VALOR set. The other columns keep
  // whatever Append puts there.
  void Acrescenta(TTabela& t, const std::string& codigo, const std::string& serie, double valor = 0) {
    t.Append();
    t.FieldByName("CODIGO").SetAsString(codigo);
    t.FieldByName("SERIE").SetAsString(serie);
    t.FieldByName("VALOR").SetAsFloat(valor);
    t.Post();
  }
  TPastaTemp pasta;
};

// Reads the raw bytes of the freshly created empty table.
TEST_F(Dbf, HeaderIsPlainDbaseWithClipperWideCharacterColumn) {
  const auto b = LeBytes(pasta / "TESTE.DBF");
  // The minimum is the 32-byte prefix, eight 32-byte descriptors, the 0x0D terminator and the EOF
  // mark.
  ASSERT_GE(b.size(), 32u + 32u * kEstrutura.size() + 2u);
  EXPECT_EQ(b[0], 0x03);
  EXPECT_EQ(b[29], 0x02) << "code page mark of DOS 850";
  // Lengths are little-endian 16-bit: bytes 8–9 hold the header length and bytes 10–11 the record
  // length.
  const size_t tamCab = b[8] | (b[9] << 8);
  // 32 + 32 × 8 + 1 = 289.
  EXPECT_EQ(tamCab, 32 + 32 * kEstrutura.size() + 1);
  EXPECT_EQ(b[tamCab - 1], 0x0D);
  EXPECT_EQ(b[tamCab], 0x1A) << "EOF mark right after the header of an empty table";
  const size_t tamReg = b[10] | (b[11] << 8);
  EXPECT_EQ(tamReg, 1u + 9 + 3 + 13 + 4 + 8 + 1 + 2000 + 10);
  // OBS is the seventh column, so its descriptor starts at 32 + 32 × 6.
  const unsigned char* obs = &b[32 + 32 * 6];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(obs), 3), "OBS");
  EXPECT_EQ(obs[11], 'C');
  // 2000 = 7 × 256 + 208, so byte 16 holds 208 and the decimals byte holds 7.
  EXPECT_EQ(obs[16] | (obs[17] << 8), 2000) << "width low byte + decimals byte as high byte";
  const unsigned char* valor = &b[32 + 32 * 2];
  // A narrow numeric column keeps its width and decimals bytes as they are.
  EXPECT_EQ(valor[16], 13);
  EXPECT_EQ(valor[17], 2);
}

TEST_F(Dbf, ValuesRoundTripWithConversions) {
  {
    // A lower-case name without extension still resolves to TESTE.DBF, and field names on the
    // following lines match regardless of case.
    TTabela t(pasta.str(), "teste", TCodePage::cp850);
    t.Open();
    t.Append();
    t.FieldByName("codigo").SetAsString("000000123");
    t.FieldByName("Serie").SetAsString("001");
    // Three decimals into N(13,2) are stored rounded to 1234.57, as read back below.
    t.FieldByName("VALOR").SetAsFloat(1234.567);
    t.FieldByName("QTD").SetAsInteger(42);
    t.FieldByName("DATA").SetAsString("05/03/24");
    t.FieldByName("ATIVO").SetAsString("T");
    // The text is longer than OBS's 2000 bytes, so it is stored cut to the column width.
    t.FieldByName("OBS").SetAsString("Açúcar São João " + std::string(2100, 'x'));
    // A comma is accepted as the decimal separator.
    t.FieldByName("TAXA").SetAsString("1,5");
    t.Post();
  }
  TTabela t(pasta.str(), "TESTE.DBF", TCodePage::cp850);
  t.Open(TModoAbertura::SomenteLeitura);
  ASSERT_FALSE(t.Eof());
  EXPECT_EQ(t.FieldByName("CODIGO").AsString(), "000000123");
  // A character column is parsed as a number on request, so 000000123 reads as 123.
  EXPECT_EQ(t.FieldByName("CODIGO").AsInteger(), 123);
  EXPECT_EQ(t.FieldByName("VALOR").AsString(), "1234.57");
  EXPECT_DOUBLE_EQ(t.FieldByName("VALOR").AsCurrency(), 1234.57);
  EXPECT_EQ(t.FieldByName("QTD").AsInteger(), 42);
  // A date stored from a two-digit year reads back as dd/mm/yyyy.
  EXPECT_EQ(t.FieldByName("DATA").AsString(), "05/03/2024");
  EXPECT_EQ(t.FieldByName("DATA").AsDateTime(), EncodeDate(2024, 3, 5));
  EXPECT_EQ(t.FieldByName("ATIVO").AsString(), "T");
  EXPECT_DOUBLE_EQ(t.FieldByName("TAXA").AsFloat(), 1.5);
  const std::string obs = t.FieldByName("OBS").AsString();
  // These 20 UTF-8 bytes are the 16 accented characters written above.
  EXPECT_EQ(obs.substr(0, 20), "Açúcar São João ");
  // Converted back to DOS 850 there is one byte per character, so the length equals the column
  // width.
  EXPECT_EQ(FromUtf8(TCodePage::cp850, obs).size(), 2000u) << "cut to the column width";
  // The file holds DOS 850 bytes.
  const auto b = LeBytes(pasta / "TESTE.DBF");
  const std::string bytes(b.begin(), b.end());
  // The raw file must contain the DOS 850 encoding of the word, not its UTF-8 bytes.
  EXPECT_NE(bytes.find(Utf8ToCp850("Açúcar")), std::string::npos);
}

// The record stays in append mode throughout so that each SetAsString is legal, and Cancel at the
// end discards it.
TEST_F(Dbf, TextOnADateColumnIsReadAsDayMonthYear) {
  TTabela t(pasta.str(), "TESTE", TCodePage::cp850);
  t.Open();
  t.Append();
  struct Caso {
    const char* texto;
    int ano, mes, dia;
  } casos[] = {{"05/03/2024", 2024, 3, 5}, {"05/03/24", 2024, 3, 5},   {"5/3/2024", 2024, 3, 5},
               {"5/3/24", 2024, 3, 5},     {"31/12/99", 2099, 12, 31}, {"01/01/00", 2000, 1, 1},
               {"12/1/2024", 2024, 1, 12}, {"2024-03-05", 2024, 3, 5}, {"5/3/2024 10:20:30", 2024, 3, 5}};
  for (const auto& c : casos) {
    t.FieldByName("DATA").SetAsString(c.texto);
    EXPECT_EQ(t.FieldByName("DATA").AsDateTime(), EncodeDate(c.ano, c.mes, c.dia)) << c.texto;
  }
  // In order, the rejected texts have month 13, day 32, an extra part, a three-digit year, an
  // empty day and an empty month.
  for (const char* ruim : {"5/13/2024", "32/1/2024", "5/3/2024/1", "5/3/202", "/3/2024", "5//2024"})
    EXPECT_THROW(t.FieldByName("DATA").SetAsString(ruim), EDbf) << ruim;
  t.Cancel();
}

TEST_F(Dbf, BadValuesAreRefusedWithPortugueseMessages) {
  TTabela t(pasta.str(), "TESTE", TCodePage::cp850);
  t.Open();
  // Setting a field before Append or Edit must throw.
  EXPECT_THROW(t.FieldByName("CODIGO").SetAsString("1"), EDbf) << "not in edit mode";
  t.Append();
  struct Caso {
    const char* campo;
    const char* valor;
  } casos[] = {{"DATA", "31/02/2024"}, {"DATA", "ontem"}, {"QTD", "12345"}, {"VALOR", "abc"}};
  for (const auto& c : casos) EXPECT_THROW(t.FieldByName(c.campo).SetAsString(c.valor), EDbf) << c.campo << c.valor;
  EXPECT_THROW(t.FieldByName("NAOEXISTE"), EDbf);
  try {
    // 123456 needs six digits, but QTD is N(4).
    t.FieldByName("QTD").SetAsInteger(123456);
    FAIL();
  } catch (const EDbf& e) {
    EXPECT_NE(std::string(e.what()).find("não cabe no campo QTD"), std::string::npos);
  }
  t.Cancel();
  // Cancel after Append leaves no record in the file.
  EXPECT_EQ(t.PhysicalRecordCount(), 0u);
}

TEST_F(Dbf, DeletedRecordsAreInvisibleButCounted) {
  TTabela t(pasta.str(), "TESTE", TCodePage::cp850);
  t.Open();
  // Codes 1 to 4 are written, so CODIGO holds them blank-padded.
  for (int i = 1; i <= 4; ++i) Acrescenta(t, std::to_string(i), "001");
  ASSERT_TRUE(t.Locate("CODIGO", {"2"}));
  t.Delete();
  EXPECT_EQ(t.FieldByName("CODIGO").AsString(), "3") << "moves to the next visible record";
  // PhysicalRecordCount still counts the deleted record, while RecordCount and navigation skip it.
  EXPECT_EQ(t.PhysicalRecordCount(), 4u);
  EXPECT_EQ(t.RecordCount(), 3u);
  std::vector<std::string> vistos;
  for (t.First(); !t.Eof(); t.Next()) vistos.push_back(t.FieldByName("CODIGO").AsString());
  EXPECT_EQ(vistos, (std::vector<std::string>{"1", "3", "4"}));
  std::vector<std::string> inversos;
  for (t.Last(); !t.Bof(); t.Prior()) inversos.push_back(t.FieldByName("CODIGO").AsString());
  EXPECT_EQ(inversos, (std::vector<std::string>{"4", "3", "1"}));
  // Locate does not find deleted records.
  EXPECT_FALSE(t.Locate("CODIGO", {"2"}));
}

TEST_F(Dbf, LocateMatchesWholeValuesOnSeveralFieldsInFileOrder) {
  TTabela t(pasta.str(), "TESTE", TCodePage::cp850);
  t.Open();
  Acrescenta(t, "000000010", "001", 1);
  Acrescenta(t, "000000010", "002", 2);
  // Records 2 and 3 share CODIGO and SERIE, so finding VALOR 2 shows Locate stops at the first
  // match in file order.
  Acrescenta(t, "000000010", "002", 3);
  Acrescenta(t, "00000001", "002", 4);
  struct Caso {
    const char* campos;
    std::vector<std::string> valores;
    double esperado;  // VALOR of the record found; 0 = none
  } casos[] = {
      {"CODIGO;SERIE", {"000000010", "002"}, 2},
      {"CODIGO;SERIE", {"000000010", "003"}, 0},
      {"CODIGO", {"00000001"}, 4},   // no prefix match
      {"CODIGO", {"0000000"}, 0},
      {"SERIE;CODIGO", {"001", "000000010"}, 1},
      {"VALOR", {"3"}, 3},
      {"CODIGO", {"000000010  "}, 1},  // trailing blanks carry no meaning in xBase
  };
  // The field list is separated by semicolons and may come in any order; VALOR "3" matches the
  // stored 3.00 by value.
  for (const auto& c : casos) {
    const bool achou = t.Locate(c.campos, c.valores);
    EXPECT_EQ(achou, c.esperado != 0) << c.campos;
    if (achou) {
      EXPECT_EQ(t.FieldByName("VALOR").AsFloat(), c.esperado) << c.campos;
    }
  }
  // An unknown field, or a value count that differs from the field count, throws.
  EXPECT_THROW(t.Locate("CODIGO;XYZ", {"1", "2"}), EDbf);
  EXPECT_THROW(t.Locate("CODIGO;SERIE", {"1"}), EDbf);
}

// Post must write only the changed fields over the record as it is in the file, not the whole
// buffer read at Edit.
TEST_F(Dbf, PostWritesOnlyTheFieldsChangedOverWhatIsInTheFile) {
  TTabela t(pasta.str(), "TESTE", TCodePage::cp850);
  t.Open();
  Acrescenta(t, "1", "001", 10);
  ASSERT_TRUE(t.Locate("CODIGO", {"1"}));
  t.Edit();
  t.FieldByName("SERIE").SetAsString("009");
  {
    // Someone else (without locks, as a careless program would) changes another field meanwhile.
    TArquivoDbf outro(pasta / "TESTE.DBF");
    // A raw record buffer holds the deletion flag plus every field's bytes.
    std::vector<char> reg(outro.TamRegistro());
    outro.LeRegistro(1, reg.data());
    // Writes 99 into VALOR's bytes of record 1 while `t` still holds VALOR 10 in its buffer.
    GravaNumeroNoCampo(reg.data(), outro.Campos()[outro.IndiceCampo("VALOR")], 99);
    outro.GravaRegistro(1, reg.data());
  }
  t.Post();
  // A fresh table reads the merged record: SERIE from `t`, VALOR from the raw write.
  TTabela l(pasta.str(), "TESTE", TCodePage::cp850);
  l.Open();
  EXPECT_EQ(l.FieldByName("SERIE").AsString(), "009");
  EXPECT_DOUBLE_EQ(l.FieldByName("VALOR").AsFloat(), 99);
}

TEST_F(Dbf, CancelDropsChangesAndReleasesTheRecordLock) {
  TTabela t(pasta.str(), "TESTE", TCodePage::cp850);
  t.Open();
  Acrescenta(t, "1", "001", 10);
  t.Edit();
  t.FieldByName("VALOR").SetAsFloat(50);
  TArquivoDbf outro(pasta / "TESTE.DBF");
  // A separate open of the file is refused the record lock while `t` is in Edit.
  EXPECT_FALSE(outro.TravaRegistro(1, 0)) << "Edit holds the record lock";
  t.Cancel();
  // Cancel restores the value read before Edit.
  EXPECT_DOUBLE_EQ(t.FieldByName("VALOR").AsFloat(), 10);
  // The lock is free once Cancel returns.
  EXPECT_TRUE(outro.TravaRegistro(1, 0));
  outro.DestravaRegistro(1);
  t.Append();
  t.Cancel();
  // An Append followed by Cancel adds nothing.
  EXPECT_EQ(t.PhysicalRecordCount(), 1u);
}

TEST_F(Dbf, HeaderLockExcludesOtherAppenders) {
  // Two objects open the same file, so their header locks must exclude each other.
  TArquivoDbf a(pasta / "TESTE.DBF");
  TArquivoDbf b(pasta / "TESTE.DBF");
  ASSERT_TRUE(a.TravaCabecalho(0));
  EXPECT_FALSE(b.TravaCabecalho(0));
  std::vector<char> reg(b.TamRegistro(), ' ');
  EXPECT_FALSE(b.TravaCabecalho(0));
  a.DestravaCabecalho();
  EXPECT_TRUE(b.TravaCabecalho(0));
  b.DestravaCabecalho();
  // An exclusive open throws while `a` and `b` still have the file open.
  EXPECT_THROW(TArquivoDbf(pasta / "TESTE.DBF", TModoAbertura::Exclusivo), EDbf) << "others have it open";
}

TEST_F(Dbf, ReaderNeverCountsARecordNotYetWritten) {
  TArquivoDbf escritor(pasta / "TESTE.DBF");
  std::vector<char> reg(escritor.TamRegistro(), ' ');
  // Byte 0 is the deletion flag; CODIGO, the first column, starts at byte 1.
  std::memcpy(reg.data() + 1, "A", 1);
  escritor.AcrescentaRegistro(reg.data());
  uint32_t vistoNoMeio = 99;
  std::memcpy(reg.data() + 1, "B", 1);
  // The callback runs after the record's bytes are written but before the header count is raised.
  escritor.AcrescentaRegistro(reg.data(), [&](uint32_t) {
    TArquivoDbf leitor(pasta / "TESTE.DBF", TModoAbertura::SomenteLeitura);
    // A new read-only open reads the count from the header as it is at that moment.
    vistoNoMeio = leitor.NumRegistros();
  });
  EXPECT_EQ(vistoNoMeio, 1u) << "record written, header not yet: still one record";
  // A writer that died right after the record: the next append reuses the slot, nothing doubles.
  std::memcpy(reg.data() + 1, "C", 1);
  // The callback throws, so record C is written but the header count stays at 2.
  EXPECT_THROW(escritor.AcrescentaRegistro(reg.data(), [](uint32_t) { throw EDbf("queda simulada"); }), EDbf);
  TTabela t(pasta.str(), "TESTE", TCodePage::cp850);
  t.Open();
  EXPECT_EQ(t.PhysicalRecordCount(), 2u);
  // The next append takes slot 3 and overwrites C, so C never shows.
  Acrescenta(t, "D", "001");
  std::vector<std::string> vistos;
  for (t.First(); !t.Eof(); t.Next()) vistos.push_back(t.FieldByName("CODIGO").AsString());
  EXPECT_EQ(vistos, (std::vector<std::string>{"A", "B", "D"}));
}

TEST_F(Dbf, HeaderCountBeyondTheFileIsCutToTheRecordsPresent) {
  {
    TTabela t(pasta.str(), "TESTE", TCodePage::cp850);
    t.Open();
    Acrescenta(t, "1", "001");
    Acrescenta(t, "2", "001");
  }
  auto b = LeBytes(pasta / "TESTE.DBF");
  // Byte 4 is the low byte of the record count.
  b[4] = 9;                    // header claims nine records
  // Drops the EOF mark and the last 10 bytes of record 2, leaving only record 1 complete.
  b.resize(b.size() - 1 - 10);  // and the last record is cut short
  GravaBytes(pasta / "TESTE.DBF", b);
  TTabela t(pasta.str(), "TESTE", TCodePage::cp850);
  t.Open();
  EXPECT_EQ(t.PhysicalRecordCount(), 1u);
  EXPECT_EQ(t.RecordCount(), 1u);
}

TEST(DbfCaminhos, FilesAndFoldersAreFoundWithoutRegardToCase) {
  TPastaTemp pasta;
  // Folders and file are created in mixed case; every lookup below uses other cases.
  std::filesystem::create_directories(pasta / "Sis/Firma8");
  TTabela::CriaTabela(pasta / "Sis/Firma8/SiCep.dbf", {{"COCEP", 'C', 5}}, TCodePage::cp1252);
  EXPECT_EQ(ResolveTabela(pasta / "SIS/FIRMA8", "SICEP"), pasta / "Sis/Firma8/SiCep.dbf");
  // Backslashes in the name are read as separators under the base folder.
  EXPECT_EQ(ResolveTabela(pasta.str(), pasta / "sis\\firma8\\sicep"), pasta / "Sis/Firma8/SiCep.dbf");
  // An absolute name ignores the base folder.
  EXPECT_EQ(ResolveTabela("/nada", pasta / "SIS/FIRMA8/sicep.DBF"), pasta / "Sis/Firma8/SiCep.dbf");
  // The table is two levels down, not at the root, so resolution fails with EDbf.
  EXPECT_THROW(ResolveTabela(pasta.str(), "SICEP"), EDbf);
  // AchaArquivo gives an empty optional for a path that does not exist.
  EXPECT_FALSE(AchaArquivo(pasta.str(), "sis/outra").has_value());
  TTabela t(pasta / "sis/FIRMA8", "sicep", TCodePage::cp1252);
  EXPECT_NO_THROW(t.Open());
}

TEST(DbfCaminhos, DriveLettersBecomeTheConfiguredRoot) {
  // The variable as the process had it comes back whatever the test does.
  struct TGuardaAmbiente {
    const char* nome = "VKMDFE_DRIVE";
    std::optional<std::string> antes;
    TGuardaAmbiente() {
      if (const char* v = std::getenv(nome)) antes = v;
    }
    ~TGuardaAmbiente() {
      if (antes) ::setenv(nome, antes->c_str(), 1);
      else ::unsetenv(nome);
    }
  } guarda;
  ::setenv("VKMDFE_DRIVE", "/mnt/c/", 1);
  // The variable's root replaces the leading separator, and backslashes become slashes.
  EXPECT_EQ(CaminhoDrive("\\SIS\\FIRMA8"), "/mnt/c/SIS/FIRMA8");
  ::unsetenv("VKMDFE_DRIVE");
  // Without the variable, the path is rooted at /.
  EXPECT_EQ(CaminhoDrive("\\SIS\\FIRMA8"), "/SIS/FIRMA8");
  // The code page follows the table name: simdfe gets DOS 850, and SINF gets Windows-1252.
  EXPECT_EQ(CodePageDaTabela("simdfe.dbf"), TCodePage::cp850);
  EXPECT_EQ(CodePageDaTabela("/x/SINF"), TCodePage::cp1252);
}

// A Visual FoxPro table written byte by byte: integer, currency, double, date-time, logical and a
// memo in its FPT file.
TEST(DbfTipos, ReadsVisualFoxProFieldTypesAndMemo) {
  TPastaTemp pasta;
  struct Campo {
    const char* nome;
    char tipo;
    int tam, dec;
  } campos[] = {{"NOME", 'C', 10, 0}, {"QTD", 'I', 4, 0}, {"PRECO", 'Y', 8, 4}, {"PESO", 'B', 8, 2},
                {"QUANDO", 'T', 8, 0}, {"OK", 'L', 1, 0}, {"NOTA", 'M', 4, 0}};
  const int n = 7;
  // The header length counts 263 extra bytes after the 0x0D terminator, so the reader must find
  // the first record by the header length alone.
  const int tamCab = 32 + 32 * n + 1 + 263;
  // 1 + 10 + 4 + 8 + 8 + 8 + 1 + 4 = 44, which fits in byte 10 alone.
  int tamReg = 1;
  for (const auto& c : campos) tamReg += c.tam;
  std::vector<unsigned char> b(static_cast<size_t>(tamCab), 0);
  b[0] = 0x30;
  b[4] = 1;
  b[8] = tamCab & 0xFF;
  b[9] = static_cast<unsigned char>(tamCab >> 8);
  b[10] = static_cast<unsigned char>(tamReg);
  b[29] = 0x03;
  int desl = 1;
  for (int i = 0; i < n; ++i) {
    unsigned char* d = &b[32 + 32 * i];
    std::memcpy(d, campos[i].nome, std::strlen(campos[i].nome));
    d[11] = static_cast<unsigned char>(campos[i].tipo);
    // Byte 12 of each descriptor holds the field's offset in the record, starting at 1 after the
    // deletion flag.
    d[12] = static_cast<unsigned char>(desl);
    d[16] = static_cast<unsigned char>(campos[i].tam);
    d[17] = static_cast<unsigned char>(campos[i].dec);
    desl += campos[i].tam;
  }
  b[32 + 32 * n] = 0x0D;
  std::vector<unsigned char> r(static_cast<size_t>(tamReg), ' ');
  std::memcpy(&r[1], "Ma\xE7\xE3      ", 10);  // "Maçã" in Windows-1252
  const int32_t qtd = -7;
  // Binary fields are copied in host byte order.
  std::memcpy(&r[11], &qtd, 4);
  const int64_t preco = 123456;  // 12.3456
  std::memcpy(&r[15], &preco, 8);
  const double peso = 2.75;
  std::memcpy(&r[23], &peso, 8);
  // QUANDO is a day number followed by milliseconds; 12 hours is half a day, hence the expected
  // 45356.5.
  const uint32_t juliano = 2415019 + 45356;  // days after 1899-12-30
  const uint32_t ms = 12 * 3600000;
  std::memcpy(&r[31], &juliano, 4);
  std::memcpy(&r[35], &ms, 4);
  r[39] = 'T';
  // Block 8 at 64 bytes per block puts the memo at byte 512 of the FPT.
  const uint32_t bloco = 8;  // 8 * 64 = 512
  std::memcpy(&r[40], &bloco, 4);
  b.insert(b.end(), r.begin(), r.end());
  b.push_back(0x1A);
  GravaBytes(pasta / "VFP.DBF", b);
  std::vector<unsigned char> fpt(512 + 8 + 4, 0);
  // FPT header numbers are big-endian, so only the last byte of each is set.
  fpt[3] = 9;   // next free block
  fpt[7] = 64;  // block size
  // The memo block header: type 1 in bytes 512–515 and length 4 in bytes 516–519, both big-endian.
  fpt[512 + 3] = 1;
  fpt[512 + 7] = 4;
  std::memcpy(&fpt[520], "Ol\xE1!", 4);  // "Olá!" in Windows-1252
  // The memo file is lower case while the table is opened as VFP.
  GravaBytes(pasta / "vfp.fpt", fpt);

  // Windows-1252 is needed to read the accented bytes in NOME and NOTA.
  TTabela t(pasta.str(), "VFP", TCodePage::cp1252);
  t.Open(TModoAbertura::SomenteLeitura);
  EXPECT_EQ(t.FieldByName("NOME").AsString(), "Maçã");
  EXPECT_EQ(t.FieldByName("QTD").AsInteger(), -7);
  EXPECT_DOUBLE_EQ(t.FieldByName("PRECO").AsCurrency(), 12.3456);
  EXPECT_DOUBLE_EQ(t.FieldByName("PESO").AsFloat(), 2.75);
  EXPECT_EQ(t.FieldByName("QUANDO").AsDateTime(), TDateTime(45356.5));
  EXPECT_EQ(t.FieldByName("OK").AsString(), "T");
  EXPECT_EQ(t.FieldByName("NOTA").AsString(), "Olá!");
}

}  // namespace
