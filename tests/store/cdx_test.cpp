/*
 * Tests for the CDX index engine at two levels. The first tests encode and decode single 512-byte
 * pages directly and check that damaged pages raise EDbf. The fixture tests create a fresh SIMDFE
 * table in a temporary folder, optionally build the SICOMDFE tag with CriaSicomdfe before
 * AbreComIndice opens it, then write through TTabela. Each such test compares a full walk of the
 * tag against keys computed from every physical record. Other cases cover indexes built by hand
 * through TIndiceCdx, an external Python reader and two forked processes writing at once.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "store/cdx.h"
#include "store/dbf.h"
#include "tests/store/pasta_temp.h"
#include "tests/ferramenta_externa.h"

using namespace vk;
using namespace vk::store;
using vk::store::teste::GravaBytes;
using vk::store::teste::LeBytes;
using vk::store::teste::TPastaTemp;

namespace {

// CODIGO_MD is nine characters wide, matching the nine-digit strings from Codigo and the 9-byte
// key of the SICOMDFE tag.
const TEstrutura kManifesto = {{"CODIGO_MD", 'C', 9}, {"SERIE", 'C', 3}, {"NOME", 'C', 20}, {"VALOR", 'N', 10, 2}};

// Zero-pads to nine digits so string order equals numeric order, e.g. 42 gives "000000042" and
// sorts before 1499's "000001499".
std::string Codigo(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "%09d", i);
  return b;
}

// Every (key, recno) the tag should hold, from the table itself.
std::vector<TEntradaCdx> EsperadoDaTabela(TTabela& t, const TTagCdx& tag) {
  std::vector<TEntradaCdx> r;
  const uint32_t n = t.PhysicalRecordCount();
  std::vector<char> reg(t.Arquivo().TamRegistro());
  // Records are read straight from the file by number, 1 through PhysicalRecordCount, without
  // going through the table's cursor.
  for (uint32_t i = 1; i <= n; ++i) {
    t.Arquivo().LeRegistro(i, reg.data());
    r.push_back({tag.Chave().Avalia(reg.data()), i});
  }
  // Equal keys are ordered by record number, the order a walk of the tag is expected to produce
  // for duplicates.
  std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) {
    return a.chave < b.chave || (a.chave == b.chave && a.recno < b.recno);
  });
  return r;
}

std::vector<TEntradaCdx> DoIndice(const TTagCdx& tag) {
  std::vector<TEntradaCdx> r;
  // The callback returns true for every entry, and the result keeps entries in the order the walk
  // delivers them.
  tag.Percorre([&](const TEntradaCdx& e) { r.push_back(e); return true; });
  return r;
}

// Probes for the interpreter by running a trivial command; an empty result means tests needing the
// reader must be skipped.
std::string Python() { return std::system("python3 -c 1 >/dev/null 2>&1") == 0 ? "python3" : ""; }

std::string ExecutaLeitor(const std::string& cdx, int& status) {
  // The path is quoted for the shell and stderr is merged into the output, so a reader failure
  // shows up in the assertion message.
  const std::string cmd = "python3 " VKMDFE_SOURCE_DIR "/tests/store/leitor_cdx.py '" + cdx + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // status is the raw pclose status; a test treats 0 as a clean exit of the reader.
  status = ::pclose(p);
  return out;
}

class Cdx : public ::testing::Test {
 protected:
  // Every test starts from a freshly created, empty SIMDFE.DBF in its own temporary folder.
  void SetUp() override { TTabela::CriaTabela(pasta / "SIMDFE.DBF", kManifesto, TCodePage::cp850); }
  std::unique_ptr<TTabela> AbreComIndice() {
    auto t = std::make_unique<TTabela>(pasta.str(), "SIMDFE", TCodePage::cp850);
    // The index is attached before Open, so the opened table maintains SICOMDFE on every write.
    t->AbreIndice("SICOMDFE");
    t->Open();
    return t;
  }
  void CriaSicomdfe() {
    TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
    // The tag is built with the table open exclusively; the local table closes at scope end so
    // tests can reopen it shared.
    t.Open(TModoAbertura::Exclusivo);
    t.CriaIndice("SICOMDFE", "SICOMDFE", "CODIGO_MD");
  }
  static void Acrescenta(TTabela& t, const std::string& codigo, const std::string& serie = "001") {
    t.Append();
    t.FieldByName("CODIGO_MD").SetAsString(codigo);
    t.FieldByName("SERIE").SetAsString(serie);
    t.Post();
  }
  TPastaTemp pasta;
};

TEST(CdxPaginas, LeafAndInteriorNodesRoundTrip) {
  std::mt19937 rng(7);
  // Key widths 4, 9, 10 and 30; keys use only the letters A to C followed by blanks, so many share
  // prefixes and trailing blanks, exercising the compact leaf encoding.
  for (int tam : {4, 9, 10, 30}) {
    cdx::TNo folha;
    folha.atributos = 2;
    folha.esquerda = 1024;
    std::set<std::string> chaves;
    while (chaves.size() < 30) {
      std::string k(static_cast<size_t>(tam), ' ');
      const size_t usados = rng() % (static_cast<size_t>(tam) + 1);
      for (size_t i = 0; i < usados; ++i) k[i] = static_cast<char>('A' + rng() % 3);
      chaves.insert(k);
    }
    uint32_t rec = 1;
    // Record numbers grow by 997 per key (998, 1995, ...), so they are not small consecutive
    // values.
    for (const auto& k : chaves) folha.entradas.push_back({k, rec += 997});
    unsigned char pagina[512];
    ASSERT_TRUE(cdx::CodificaNo(folha, tam, ' ', pagina)) << tam;
    const cdx::TNo lida = cdx::DecodificaNo(pagina, tam, ' ', "x");
    EXPECT_EQ(lida.atributos, 2);
    EXPECT_EQ(lida.esquerda, 1024u);
    // direita was never set on folha; its default must come back as 0xFFFFFFFF.
    EXPECT_EQ(lida.direita, 0xFFFFFFFFu);
    ASSERT_EQ(lida.entradas.size(), folha.entradas.size());
    for (size_t i = 0; i < lida.entradas.size(); ++i) EXPECT_TRUE(lida.entradas[i] == folha.entradas[i]);
    cdx::TNo interior;
    interior.atributos = 1;
    for (size_t i = 0; i < 5; ++i) {
      interior.entradas.push_back(folha.entradas[i]);
      // Child pointers are page offsets 1536, 2048, ... 3584, i.e. multiples of the 512-byte page
      // size.
      interior.filhos.push_back(static_cast<uint32_t>(512 * (i + 3)));
    }
    ASSERT_TRUE(cdx::CodificaNo(interior, tam, ' ', pagina));
    const cdx::TNo li = cdx::DecodificaNo(pagina, tam, ' ', "x");
    EXPECT_EQ(li.filhos, interior.filhos);
    EXPECT_TRUE(li.entradas[4] == interior.entradas[4]);
  }
}

TEST(CdxPaginas, DamagedPagesRaiseInsteadOfCrashing) {
  unsigned char pagina[512] = {};
  pagina[0] = 2;
  // A leaf claiming 200 keys cannot hold them in one page, so decoding must throw rather than read
  // past the buffer.
  pagina[2] = 200;  // 200 keys
  pagina[20] = 16;
  pagina[21] = 4;
  pagina[22] = 4;
  pagina[23] = 3;
  EXPECT_THROW(cdx::DecodificaNo(pagina, 9, ' ', "x"), EDbf);
  pagina[2] = 0;
  // An attribute value that is neither leaf nor interior must also be rejected.
  pagina[0] = 9;
  EXPECT_THROW(cdx::DecodificaNo(pagina, 9, ' ', "x"), EDbf);
}

TEST_F(Cdx, IncrementalInsertsKeepTheTreeEqualToTheTable) {
  CriaSicomdfe();
  auto t = AbreComIndice();
  std::vector<int> numeros(3000);
  // 7919 and 3000 share no factor, so this is a permutation of 0..2999 in scattered order, and n/2
  // yields each code from 0 to 1499 exactly twice.
  for (int i = 0; i < 3000; ++i) numeros[i] = (i * 7919) % 3000;
  for (int n : numeros) Acrescenta(*t, Codigo(n / 2));  // every key twice
  TTagCdx& tag = t->Indices()[0]->Tag(0);
  EXPECT_EQ(tag.ContaChaves(), 3000u);
  const auto esperado = EsperadoDaTabela(*t, tag);
  EXPECT_TRUE(DoIndice(tag) == esperado);
  // Code 777 comes from n = 1554 and 1555, hence two hits; 5000 was never inserted.
  EXPECT_EQ(tag.Busca(Codigo(777)).size(), 2u);
  EXPECT_TRUE(tag.Busca(Codigo(5000)).empty());
  ASSERT_TRUE(t->Locate("CODIGO_MD", {Codigo(1499)}));
  EXPECT_EQ(t->FieldByName("CODIGO_MD").AsString(), Codigo(1499));
}

TEST_F(Cdx, ChangingTheKeyFieldMovesTheKey) {
  CriaSicomdfe();
  auto t = AbreComIndice();
  for (int i = 0; i < 600; ++i) Acrescenta(*t, Codigo(i));
  TTagCdx& tag = t->Indices()[0]->Tag(0);
  std::mt19937 rng(3);
  for (int k = 0; k < 200; ++k) {
    const int de = static_cast<int>(rng() % 600);
    // A drawn row may already have been moved to a 10000+k code, in which case Locate fails and
    // the round is skipped.
    if (!t->Locate("CODIGO_MD", {Codigo(de)})) continue;
    t->Edit();
    t->FieldByName("CODIGO_MD").SetAsString(Codigo(10000 + k));
    t->Post();
  }
  // Edits of other fields leave the tag alone.
  t->First();
  t->Edit();
  t->FieldByName("NOME").SetAsString("Zé");
  t->Post();
  EXPECT_TRUE(DoIndice(tag) == EsperadoDaTabela(*t, tag));
  // Key changes move entries rather than add them, so the count stays at the 600 rows.
  EXPECT_EQ(tag.ContaChaves(), 600u);
}

TEST_F(Cdx, StaleOwnIndexIsNotTrustedAndIsRebuiltOnTheNextWrite) {
  CriaSicomdfe();
  auto t = AbreComIndice();
  for (int i = 0; i < 50; ++i) Acrescenta(*t, Codigo(i));
  {
    // A run that died between the table and the index: the row is in the table only.
    TArquivoDbf a(pasta / "SIMDFE.DBF");
    std::vector<char> reg(a.TamRegistro(), ' ');
    GravaTextoNoCampo(reg.data(), a.Campos()[0], Codigo(999), TCodePage::cp850);
    // Appending through TArquivoDbf writes the row without touching the tag, leaving the index one
    // row behind the table.
    a.AcrescentaRegistro(reg.data());
  }
  TTagCdx& tag = t->Indices()[0]->Tag(0);
  EXPECT_TRUE(tag.Busca(Codigo(999)).empty());
  EXPECT_TRUE(t->Locate("CODIGO_MD", {Codigo(999)})) << "found by scanning";
  Acrescenta(*t, Codigo(1000));
  // 52 = 50 indexed rows + the row written behind the index's back + the new one, so the write
  // rebuilt the tag from the table.
  EXPECT_EQ(tag.ContaChaves(), 52u);
  EXPECT_TRUE(DoIndice(tag) == EsperadoDaTabela(*t, tag));
}

TEST_F(Cdx, StructuralIndexWithCompoundKeyAnswersLocate) {
  {
    auto t = std::make_unique<TTabela>(pasta.str(), "SIMDFE", TCodePage::cp850);
    t->Open();
    // Row i gets code i/2 and series "001" when i is even, so record r = i+1 holds code (r-1)/2
    // with series "001" for odd r, the same mapping used when building the tag below.
    for (int i = 0; i < 100; ++i) Acrescenta(*t, Codigo(i / 2), i % 2 ? "002" : "001");
  }
  // The ERP's own index: NUMERO+SERIE style key, written by someone else; built here with one row
  // left out on purpose, so that an index answer and a scan answer differ.
  TIndiceCdx::Criar(pasta / "SIMDFE.CDX");
  {
    TIndiceCdx idx(pasta / "SIMDFE.CDX", true);
    std::vector<TEntradaCdx> e;
    for (uint32_t r = 1; r <= 100; ++r)
      if (r != 8) e.push_back({Codigo((r - 1) / 2) + (r % 2 ? "001" : "002"), r});
    idx.CriaTag("NUMSER", "CODIGO_MD+SERIE", 12, ' ', e);
    idx.CriaTag("NOME", "UPPER(NOME)", 20, ' ', {});
  }
  TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
  t.Open(TModoAbertura::SomenteLeitura);
  ASSERT_TRUE(t.Locate("CODIGO_MD;SERIE", {Codigo(10), "002"}));
  // Code 10 with series "002" is i = 21, record 22.
  EXPECT_EQ(t.RecNo(), 22u);
  EXPECT_FALSE(t.Locate("SERIE;CODIGO_MD", {"002", Codigo(3)})) << "record 8 is not in the index: the index was used";
  ASSERT_TRUE(t.Locate("CODIGO_MD", {Codigo(3)})) << "prefix of the key";
  // Record 7 holds code 3 with series "001" and is the only entry for code 3 the tag holds.
  EXPECT_EQ(t.RecNo(), 7u);
}

TEST_F(Cdx, TagThatCannotBeEvaluatedRefusesWritesThatWouldStaleIt) {
  {
    TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
    t.Open();
    Acrescenta(t, Codigo(1));
  }
  TIndiceCdx::Criar(pasta / "SIMDFE.CDX");
  {
    TIndiceCdx idx(pasta / "SIMDFE.CDX", true);
    idx.CriaTag("CODIGO", "CODIGO_MD", 9, ' ', {{Codigo(1), 1}});
    // This tag's expression is one the engine cannot evaluate, so any write that could change its
    // key must be refused.
    idx.CriaTag("NOMETRIM", "ALLTRIM(NOME)+DTOC(DATE())", 28, ' ', {{"", 1}});
  }
  TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
  t.Open();
  t.Edit();
  t.FieldByName("VALOR").SetAsFloat(5);
  EXPECT_NO_THROW(t.Post()) << "VALOR is in no key";
  t.Edit();
  t.FieldByName("NOME").SetAsString("outro");
  try {
    t.Post();
    FAIL() << "write accepted";
  } catch (const EDbf& e) {
    EXPECT_NE(std::string(e.what()).find("NOMETRIM"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("não pode ser calculada"), std::string::npos) << e.what();
  }
  t.Cancel();
  t.Append();
  t.FieldByName("CODIGO_MD").SetAsString(Codigo(2));
  // A new record would need a NOMETRIM key too, so appending fails even though NOME is left empty.
  EXPECT_THROW(t.Post(), EDbf);
  t.Cancel();
  // The refused append and edit left the table with its single original row and NOME still blank.
  EXPECT_EQ(t.PhysicalRecordCount(), 1u);
  t.First();
  EXPECT_EQ(t.FieldByName("NOME").AsString(), "");
}

TEST_F(Cdx, NumericKeysSortNumerically) {
  TTabela::CriaTabela(pasta / "NUM.DBF", {{"VALOR", 'N', 10, 2}}, TCodePage::cp1252);
  TIndiceCdx::Criar(pasta / "NUM.CDX");
  {
    TIndiceCdx idx(pasta / "NUM.CDX", true);
    // Numeric keys are 8 bytes padded with NUL, not blanks.
    idx.CriaTag("VALOR", "VALOR", 8, '\0', {});
  }
  TTabela t(pasta.str(), "NUM", TCodePage::cp1252);
  t.Open();
  const double valores[] = {3.5, -2, 0, 100, -150.25, 7};
  for (double v : valores) {
    t.Append();
    t.FieldByName("VALOR").SetAsFloat(v);
    t.Post();
  }
  std::vector<uint32_t> ordem;
  DoIndice(t.Indices()[0]->Tag(0));
  for (const auto& e : DoIndice(t.Indices()[0]->Tag(0))) ordem.push_back(e.recno);
  // Ascending by value: -150.25 (5), -2 (2), 0 (3), 3.5 (1), 7 (6), 100 (4), which byte order of
  // the raw text would not give.
  EXPECT_EQ(ordem, (std::vector<uint32_t>{5, 2, 3, 1, 6, 4}));
  ASSERT_TRUE(t.Locate("VALOR", {"-150.25"}));
  EXPECT_EQ(t.RecNo(), 5u);
}

TEST_F(Cdx, DamagedIndexFilesGiveClearErrors) {
  CriaSicomdfe();
  {
    auto t = AbreComIndice();
    // 400 keys make the tag span several pages, so each corruption below hits real structure.
    for (int i = 0; i < 400; ++i) Acrescenta(*t, Codigo(i));
  }
  const auto bom = LeBytes(pasta / "SICOMDFE.CDX");
  struct Caso {
    const char* nome;
    std::function<void(std::vector<unsigned char>&)> estraga;
  } casos[] = {
      {"truncado", [](auto& b) { b.resize(700); }},
      {"raiz fora", [](auto& b) { b[1536 + 3] = 0x70; }},
      {"folha em ciclo", [&](auto& b) {
         // point the right sibling of every leaf at itself
         for (size_t p = 2048; p + 512 <= b.size(); p += 512)
           if (b[p] & 2) std::memcpy(&b[p + 8], &p, 4);
       }},
  };
  for (const auto& c : casos) {
    // Each case starts from an intact copy, and every case must throw an EDbf that names the file.
    auto b = bom;
    c.estraga(b);
    GravaBytes(pasta / "SICOMDFE.CDX", b);
    try {
      TIndiceCdx idx(pasta / "SICOMDFE.CDX", false);
      idx.Tag(0).ContaChaves();
      DoIndice(idx.Tag(0));
      FAIL() << c.nome;
    } catch (const EDbf& e) {
      EXPECT_NE(std::string(e.what()).find("SICOMDFE.CDX"), std::string::npos) << c.nome;
    }
  }
}

TEST_F(Cdx, IndependentReaderAgreesWithTheEngine) {
  VK_EXIGE_FERRAMENTA(!Python().empty(), "python3");
  CriaSicomdfe();
  auto t = AbreComIndice();
  // 37 and 1250 share no factor, so each code 0..1249 appears exactly twice; the series varies but
  // is not part of the tag's key.
  for (int i = 0; i < 2500; ++i) Acrescenta(*t, Codigo((i * 37) % 1250), "00" + std::to_string(i % 3));
  // The table is closed so the reader sees everything flushed to disk.
  t->Close();
  int status = 0;
  const std::string saida = ExecutaLeitor(pasta / "SICOMDFE.CDX", status);
  ASSERT_EQ(status, 0) << saida;
  std::istringstream in(saida);
  std::string linha;
  std::getline(in, linha);
  EXPECT_EQ(linha, "TAG SICOMDFE 9 CODIGO_MD");
  std::multiset<std::pair<std::string, uint32_t>> lidos;
  while (std::getline(in, linha)) {
    std::istringstream l(linha);
    std::string tag, hex;
    uint32_t rec;
    l >> tag >> hex >> rec;
    std::string chave;
    // Each line carries the key as hex, decoded two digits per byte back to the raw key bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) chave.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    lidos.insert({chave, rec});
  }
  std::multiset<std::pair<std::string, uint32_t>> esperado;
  for (int i = 0; i < 2500; ++i) esperado.insert({Codigo((i * 37) % 1250), static_cast<uint32_t>(i + 1)});
  // Multisets compare contents only, so the reader's output order does not matter.
  EXPECT_TRUE(lidos == esperado);
}

// Two real processes appending to the same table and its index at once.
TEST_F(Cdx, TwoProcessesAppendingLoseAndDuplicateNothing) {
  // The tag is built before the fork so both processes open the same existing table and index.
  CriaSicomdfe();
  constexpr int kPorProcesso = 400;
  auto acrescenta = [&](const std::string& prefixo) {
    auto t = AbreComIndice();
    // Prefixes "A" and "B" replace the first digit, keeping codes nine characters wide and
    // disjoint between the two processes.
    for (int i = 0; i < kPorProcesso; ++i) Acrescenta(*t, prefixo + Codigo(i).substr(1));
  };
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  // The child exits with _exit so it does not unwind into the fixture's destructors, such as the
  // temporary folder's, which the parent still uses.
  if (filho == 0) {
    int rc = 0;
    try {
      acrescenta("B");
    } catch (...) {
      rc = 1;
    }
    ::_exit(rc);
  }
  acrescenta("A");
  int status = 0;
  ASSERT_EQ(::waitpid(filho, &status, 0), filho);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto t = AbreComIndice();
  // Every append from both processes must be present: 800 records, each code seen once, and the
  // tag matching the table.
  EXPECT_EQ(t->PhysicalRecordCount(), 2u * kPorProcesso);
  std::map<std::string, int> vistos;
  for (t->First(); !t->Eof(); t->Next()) ++vistos[t->FieldByName("CODIGO_MD").AsString()];
  EXPECT_EQ(vistos.size(), 2u * kPorProcesso);
  for (const auto& [codigo, n] : vistos) EXPECT_EQ(n, 1) << codigo;
  const TTagCdx& tag = t->Indices()[0]->Tag(0);
  EXPECT_EQ(tag.ContaChaves(), 2u * kPorProcesso);
  EXPECT_TRUE(DoIndice(tag) == EsperadoDaTabela(*t, tag));
}

}  // namespace
