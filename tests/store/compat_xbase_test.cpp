// The files this engine writes must open in the other engines of the xBase family the ERP uses,
// and the files they write must open here. The witness is the Perl XBase module (Debian's
// libdbd-xbase-perl, an implementation written independently of ours), driven through
// tests/store/xbase_ler.pl as a child process.
//
// What the module can and cannot check (its limits, not ours):
// - XBase::Index reads CDX tags (tag directory, interior nodes, compact leaves) and seeks with
//   prepare_select_eq / find_eq, but must be told the key type ("C", or "N" for numeric and date
//   tags): it only guesses it when the key expression is a single field name and it is given the
//   table. Its seeks are written for character keys; numeric tags are only walked.
// - It walks a tag by descending the tree, never through the leaves' sibling pointers; those are
//   checked by our own reader and tests/store/leitor_cdx.py.
// - It rebuilds a leaf key's trailing part with NULs instead of the tag's pad byte, so a key that
//   shares bytes with the previous key's trailing blanks would come out with NULs in it ("JOSE"
//   then "JOSE SILVA" read as "JOSE\0SILVA", and seeks for it fail); our writer never shares that
//   part (store/cdx.cpp), which is what NamesWithInnerBlanksInATagOnAModuleWrittenTable guards.
// - Date keys it turns into dates only with Time::JulianDay (another package, not installed);
//   the test reads them as the Julian day numbers they are, which is the stricter check anyway.
// - XBase->create appends ".dbf" to a name not ending in lower-case ".dbf" (so "X.DBF" would
//   become "X.DBF.dbf"); the tables it writes here are named in lower case, as Windows allows.
// - Its index cursor's last_fetched() counts from zero (xbase_ler.pl adds one).
// - It does not lock (no header or record locks of the family), so the tests run it and our
//   engine one after the other, never at the same time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/cdx.h"
#include "store/dbf.h"
#include "store/tabelas_mdfe.h"
#include "tests/store/pasta_temp.h"
#ifdef VKMDFE_COM_GERADOR
#include "tools/gerador/gerador_pasta.h"
#endif

extern char** environ;

namespace vk::store {
// Readable failures: keys with their NULs shown.
void PrintTo(const TEntradaCdx& e, std::ostream* os) {
  std::string k;
  for (char c : e.chave) k += c == '\0' ? std::string("\\0") : std::string(1, c);
  *os << "[" << k << " " << e.recno << "]";
}
}  // namespace vk::store

using namespace vk;
using namespace vk::store;
using vk::store::teste::TPastaTemp;

namespace {

using TLinha = std::vector<std::string>;

std::string Desescapa(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      r += c == 't' ? '\t' : (c == 'n' ? '\n' : c);
    } else {
      r += s[i];
    }
  }
  return r;
}

std::string Escapa(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c == '\\') r += "\\\\";
    else if (c == '\t') r += "\\t";
    else if (c == '\n') r += "\\n";
    else r += c;
  }
  return r;
}

std::vector<TLinha> Linhas(const std::string& saida) {
  std::vector<TLinha> r;
  std::istringstream in(saida);
  std::string l;
  while (std::getline(in, l)) {
    TLinha campos;
    size_t ini = 0;
    for (;;) {
      const size_t tab = l.find('\t', ini);
      campos.push_back(Desescapa(std::string_view(l).substr(ini, tab == std::string::npos ? l.npos : tab - ini)));
      if (tab == std::string::npos) break;
      ini = tab + 1;
    }
    r.push_back(std::move(campos));
  }
  return r;
}

std::string LeArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct TResultado {
  int status = -1;
  std::string saida, erro;
};

// Runs xbase_ler.pl without a shell (keys and values go as plain arguments); stdin, stdout and
// stderr go through files so that large outputs cannot block the child.
TResultado Perl(const std::vector<std::string>& args, const std::string& entrada = {}) {
  TPastaTemp tmp;
  const std::string fEntrada = tmp / "entrada", fSaida = tmp / "saida", fErro = tmp / "erro";
  std::ofstream(fEntrada, std::ios::binary) << entrada;
  std::vector<std::string> argv = {"perl", VKMDFE_SOURCE_DIR "/tests/store/xbase_ler.pl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> ptrs;
  for (auto& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, fEntrada.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, fSaida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, fErro.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  TResultado r;
  if (posix_spawnp(&pid, "perl", &fa, nullptr, ptrs.data(), environ) == 0) {
    int st = 0;
    if (::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  }
  posix_spawn_file_actions_destroy(&fa);
  r.saida = LeArquivo(fSaida);
  r.erro = LeArquivo(fErro);
  return r;
}

std::string LinhaPerl(const TLinha& valores) {
  std::string r;
  for (size_t i = 0; i < valores.size(); ++i) r += (i ? "\t" : "") + Escapa(valores[i]);
  return r + "\n";
}

// Runs a command that must succeed and returns its lines.
std::vector<TLinha> PerlOk(const std::vector<std::string>& args, const std::string& entrada = {}) {
  const TResultado r = Perl(args, entrada);
  EXPECT_EQ(r.status, 0) << "xbase_ler.pl " << args.front() << ": " << r.erro;
  return Linhas(r.saida);
}

std::string Apara(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Maiusculas(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Codigo(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "%09d", i);
  return b;
}

// Accented characters present in both DOS 850 and Windows-1252.
const std::vector<std::string> kLetras = {"Ç", "ã", "o", " ", "É", "ñ", "ü", "º", "a", "-", "ô", "í", "Á", "z", "ê"};

// `largura` characters (not bytes), never ending in a blank (both engines drop trailing blanks).
std::string Texto(int largura, int semente) {
  std::string r;
  for (int i = 0; i < largura; ++i) {
    const std::string& l = kLetras[static_cast<size_t>(semente + i) % kLetras.size()];
    r += (i + 1 == largura && l == " ") ? "x" : l;
  }
  return r;
}

// A number that fills the column: as many integer digits as fit (one fewer when negative).
double Numero(int largura, int decimais, bool negativo) {
  int inteiros = largura - (decimais > 0 ? decimais + 1 : 0) - (negativo ? 1 : 0);
  double v = 0;
  for (int i = 0; i < std::min(inteiros, 15 - decimais); ++i) v = v * 10 + (i % 9 + 1);
  double f = 0.0, peso = 0.1;
  for (int i = 0; i < decimais; ++i, peso /= 10) f += (i % 2 == 0 ? 7 : 3) * peso;
  return negativo ? -(v + f) : v + f;
}

class CompatXBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const TResultado r = Perl({"estrutura", "/nao/existe.dbf"});
    // The script ran and the module answered "cannot open" (a missing module also exits with 2,
    // from Perl itself, without the script's prefix).
    moduloPresente_ = r.status == 2 && r.erro.find("xbase_ler: ") != std::string::npos;
  }
  void SetUp() override {
    ASSERT_TRUE(moduloPresente_) << "perl com o módulo XBase (pacote libdbd-xbase-perl, scripts/bootstrap) é "
                                    "necessário para os testes de compatibilidade";
  }
  static bool moduloPresente_;
  TPastaTemp pasta;
};
bool CompatXBase::moduloPresente_ = false;

// Every (key, recno) a tag must hold, from the records themselves (deleted ones included: an
// xBase index keeps the keys of deleted records), in index order.
std::vector<TEntradaCdx> EsperadoDaTabela(TTabela& t, const TTagCdx& tag) {
  std::vector<TEntradaCdx> r;
  const uint32_t n = t.PhysicalRecordCount();
  std::vector<char> reg(t.Arquivo().TamRegistro());
  for (uint32_t i = 1; i <= n; ++i) {
    t.Arquivo().LeRegistro(i, reg.data());
    r.push_back({tag.Chave().Avalia(reg.data()), i});
  }
  std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) {
    return a.chave < b.chave || (a.chave == b.chave && a.recno < b.recno);
  });
  return r;
}

// The module's view of a tag: keys without their trailing blanks.
std::vector<TEntradaCdx> IndiceNoPerl(const std::string& cdx, const std::string& tag) {
  std::vector<TEntradaCdx> r;
  for (const auto& l : PerlOk({"indice", cdx, tag})) {
    if (l.size() != 2) {
      ADD_FAILURE() << "linha inesperada do índice";
      continue;
    }
    r.push_back({l[0], static_cast<uint32_t>(std::stoul(l[1]))});
  }
  return r;
}

std::vector<TEntradaCdx> SemBrancosFinais(std::vector<TEntradaCdx> v) {
  for (auto& e : v) e.chave = Apara(e.chave);
  return v;
}

std::string Descreve(const std::vector<TEntradaCdx>& v) {
  std::string s;
  for (size_t i = 0; i < v.size() && i < 12; ++i) s += "[" + v[i].chave + " " + std::to_string(v[i].recno) + "]";
  return s + (v.size() > 12 ? "..." : "") + " (" + std::to_string(v.size()) + ")";
}

// The module walks the whole tag in our order: no key missing, none twice, none out of place.
void ConfereIndice(TTabela& t, const std::string& cdx, const std::string& nomeTag) {
  const TTagCdx* tag = nullptr;
  for (const auto& i : t.Indices())
    if (i->Caminho() == cdx) tag = i->AchaTag(nomeTag);
  ASSERT_NE(tag, nullptr) << cdx << " " << nomeTag;
  const auto esperado = SemBrancosFinais(EsperadoDaTabela(t, *tag));
  const auto lido = IndiceNoPerl(cdx, nomeTag);
  EXPECT_EQ(lido, esperado) << "módulo: " << Descreve(lido) << "\nesperado: " << Descreve(esperado);
}

// What a seek for `chave` (a key or a key prefix) must find, in index order.
std::vector<TEntradaCdx> ComPrefixo(const std::vector<TEntradaCdx>& ordenado, const std::string& chave) {
  std::vector<TEntradaCdx> r;
  for (const auto& e : ordenado)
    if (e.chave.compare(0, chave.size(), chave) == 0) r.push_back(e);
  return r;
}

// Levels of a tag's tree (1: the root is a leaf), read from the file's pages.
int Profundidade(const std::string& cdx, const std::string& nomeTag, int tamChave) {
  const auto bytes = teste::LeBytes(cdx);
  auto pagina = [&](uint32_t pos) -> const unsigned char* {
    if (static_cast<size_t>(pos) + cdx::kPagina > bytes.size()) throw std::runtime_error("página fora do arquivo");
    return bytes.data() + pos;
  };
  auto le32 = [](const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; };
  uint32_t cabecalho = 0;
  for (const auto& e : cdx::DecodificaNo(pagina(le32(pagina(0))), 10, ' ', cdx).entradas)
    if (Apara(e.chave) == nomeTag) cabecalho = e.recno;
  if (cabecalho == 0) throw std::runtime_error("tag ausente");
  int niveis = 1;
  for (auto no = cdx::DecodificaNo(pagina(le32(pagina(cabecalho))), tamChave, ' ', cdx); !no.Folha(); ++niveis)
    no = cdx::DecodificaNo(pagina(no.filhos.at(0)), tamChave, ' ', cdx);
  return niveis;
}

// The module's seeks, one call for all the keys: key -> entries found.
std::map<std::string, std::vector<TEntradaCdx>> BuscasNoPerl(const std::string& cdx, const std::string& tag,
                                                            const std::vector<std::string>& chaves) {
  std::vector<std::string> args = {"busca", cdx, tag};
  args.insert(args.end(), chaves.begin(), chaves.end());
  std::map<std::string, std::vector<TEntradaCdx>> r;
  for (const auto& l : PerlOk(args)) {
    auto& v = r[l.at(0)];
    if (l.size() == 3) v.push_back({l[1], static_cast<uint32_t>(std::stoul(l[2]))});
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// 1. The eight manifest tables: layout and values as the module reads them.

// The value a field gets in row `linha` (1: every column full to its width; 2: short texts, blank
// numbers and dates), as UTF-8 text in the form xbase_ler.pl prints it.
struct TValor {
  std::string gravar;     // what goes into SetAsString ("" = leave blank)
  std::string esperado;   // the module's reading
};

TValor ValorDoCampo(const TCampoInfo& c, int linha, int coluna) {
  switch (c.tipo) {
    case 'C': {
      const std::string t = linha == 1 ? Texto(c.tamanho, coluna) : Texto(std::min(c.tamanho, 3), coluna + 5);
      return {t, t};
    }
    case 'N': {
      if (linha == 2) return {"", ""};
      const bool negativo = coluna % 2 == 1 && c.tamanho - (c.decimais ? c.decimais + 1 : 0) >= 2;
      const double v = Numero(c.tamanho, c.decimais, negativo);
      char b[64];
      std::snprintf(b, sizeof b, "%.*f", c.decimais, v);
      return {b, b};
    }
    case 'D':
      return linha == 1 ? TValor{"15/03/2026", "20260315"} : TValor{"", ""};
    case 'L':
      return linha == 1 ? TValor{"T", "T"} : TValor{"F", "F"};
  }
  return {"", ""};
}

TEST_F(CompatXBase, ManifestTablesOpenWithTheirLayoutAndRowsReadBack) {
  CriaTabela(pasta.str());
  // The new, empty index: one tag, no keys.
  EXPECT_EQ(PerlOk({"tags", pasta / "SICOMDFE.CDX"}), std::vector<TLinha>{{"SICOMDFE"}});
  EXPECT_TRUE(IndiceNoPerl(pasta / "SICOMDFE.CDX", "SICOMDFE").empty());
  for (const auto& layout : LayoutsMDFe()) {
    SCOPED_TRACE(layout.arquivo);
    const std::string arq = pasta / layout.arquivo;
    // Field names, types, widths (SIMDFE's infAdic C 2000 and infCpl C 5000 included) and decimals.
    std::vector<TLinha> esperado;
    for (const auto& c : layout.campos)
      esperado.push_back({Maiusculas(c.nome), std::string(1, c.tipo), std::to_string(c.tamanho),
                          std::to_string(c.decimais)});
    EXPECT_EQ(PerlOk({"estrutura", arq}), esperado);

    const std::string base = layout.arquivo.substr(0, layout.arquivo.size() - 4);
    const TCodePage cp = CodePageDaTabela(base);
    std::vector<std::vector<TValor>> valores(2);
    {
      TTabela t(pasta.str(), layout.arquivo, cp);
      if (base == "SIMDFE") t.AbreIndice("SICOMDFE");
      t.Open();
      for (int linha = 1; linha <= 2; ++linha) {
        t.Append();
        for (int i = 0; i < t.FieldCount(); ++i) {
          valores[linha - 1].push_back(ValorDoCampo(t.Estrutura()[i], linha, i));
          if (!valores[linha - 1].back().gravar.empty()) t.Fields(i).SetAsString(valores[linha - 1].back().gravar);
        }
        t.Post();
      }
    }
    const auto lidas = PerlOk({"registros", arq, cp == TCodePage::cp850 ? "cp850" : "cp1252"});
    ASSERT_EQ(lidas.size(), 2u);
    for (int linha = 1; linha <= 2; ++linha) {
      const TLinha& l = lidas[linha - 1];
      ASSERT_EQ(l.size(), layout.campos.size() + 2);
      EXPECT_EQ(l[0], std::to_string(linha));
      EXPECT_EQ(l[1], "0") << "not deleted";
      for (size_t i = 0; i < layout.campos.size(); ++i) {
        const TValor& v = valores[linha - 1][i];
        const std::string& lido = l[i + 2];
        if (layout.campos[i].tipo == 'N' && !v.esperado.empty()) {
          ASSERT_FALSE(lido.empty()) << layout.campos[i].nome;
          EXPECT_NEAR(std::stod(lido), std::stod(v.esperado), 1e-9 * std::max(1.0, std::fabs(std::stod(v.esperado))))
              << layout.campos[i].nome;
        } else {
          EXPECT_EQ(lido, v.esperado) << layout.campos[i].nome << " linha " << linha;
        }
      }
    }
  }
  // The two rows' keys in SICOMDFE, as the module sees them.
  const std::string cod1 = Texto(9, 0), cod2 = Texto(3, 5);
  std::vector<TEntradaCdx> esperado = {{Utf8ToCp850(cod1), 1}, {Utf8ToCp850(cod2), 2}};
  std::sort(esperado.begin(), esperado.end(), [](const auto& a, const auto& b) { return a.chave < b.chave; });
  EXPECT_EQ(IndiceNoPerl(pasta / "SICOMDFE.CDX", "SICOMDFE"), esperado);
}

// Logical columns are not in the manifest layouts; the ERP's tables have them.
TEST_F(CompatXBase, LogicalsDatesAndWideTextOfAnErpStyleTable) {
  const TEstrutura campos = {{"CODIGO", 'C', 6}, {"ATIVO", 'L', 1}, {"DATA", 'D', 8}, {"OBS", 'C', 700},
                             {"VALOR", 'N', 14, 3}, {"FIM", 'C', 4}};
  TTabela::CriaTabela(pasta / "ITENS.DBF", campos, TCodePage::cp1252);
  {
    TTabela t(pasta.str(), "ITENS", TCodePage::cp1252);
    t.Open();
    t.Append();
    t.FieldByName("CODIGO").SetAsString("000001");
    t.FieldByName("ATIVO").SetAsString("T");
    t.FieldByName("DATA").SetAsString("29/02/2024");
    t.FieldByName("OBS").SetAsString(std::string(690, '.') + "Pão €x");
    t.FieldByName("VALOR").SetAsFloat(-1234567.125);
    t.FieldByName("FIM").SetAsString("Fim");
    t.Post();
    t.Append();
    t.FieldByName("CODIGO").SetAsString("000002");
    t.FieldByName("ATIVO").SetAsString("F");
    t.Post();
  }
  const auto l = PerlOk({"registros", pasta / "ITENS.DBF", "cp1252"});
  const std::vector<TLinha> esperado = {
      {"1", "0", "000001", "T", "20240229", std::string(690, '.') + "Pão €x", "-1234567.125", "Fim"},
      {"2", "0", "000002", "F", "", "", "", ""}};
  EXPECT_EQ(l, esperado);
}

// ---------------------------------------------------------------------------------------------
// 2. CDX tags written by us, read and searched by the module.

TEST_F(CompatXBase, SicomdfeTagSeeksAndWalksAfterAppendsKeyChangesAndDeletes) {
  CriaTabela(pasta.str());
  const std::string cdx = pasta / "SICOMDFE.CDX";
  TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
  t.AbreIndice("SICOMDFE");
  t.Open();
  // Even numbers in a shuffled order: leaves split in the middle of the tree, and the odd numbers
  // are keys that fall between existing ones.
  constexpr int kN = 3000;
  std::vector<int> ordem(kN);
  std::iota(ordem.begin(), ordem.end(), 1);
  std::shuffle(ordem.begin(), ordem.end(), std::mt19937(42));
  for (int k : ordem) {
    t.Append();
    t.FieldByName("CODIGO_MD").SetAsString(Codigo(2 * k));
    t.FieldByName("SERIE").SetAsString("001");
    t.FieldByName("STATUS").SetAsString("P");
    t.FieldByName("infCpl").SetAsString("Manifesto nº " + std::to_string(k));
    t.Post();
  }
  ConfereIndice(t, cdx, "SICOMDFE");
  // The module's walk must cross interior nodes of two levels, not only leaves.
  EXPECT_GE(Profundidade(cdx, "SICOMDFE", 9), 3);

  // Key changes: new numbers (odd), a number another row already has (a duplicate key, as the same
  // number in another series), a new lowest and a new highest key; then deletions, which keep
  // their keys.
  auto mudaCodigo = [&](uint32_t recno, const std::string& codigo) {
    ASSERT_TRUE(t.Go(recno));
    t.Edit();
    t.FieldByName("CODIGO_MD").SetAsString(codigo);
    t.Post();
  };
  for (uint32_t r = 7; r <= kN; r += 97) mudaCodigo(r, Codigo(2 * ordem[r - 1] + 1));
  mudaCodigo(100, Codigo(2 * ordem[200 - 1]));
  mudaCodigo(300, Codigo(1));
  mudaCodigo(301, Codigo(2 * kN + 1));
  ASSERT_TRUE(t.Go(500));
  t.Delete();
  ASSERT_TRUE(t.Go(501));
  t.Delete();
  ConfereIndice(t, cdx, "SICOMDFE");

  const TTagCdx& tag = *t.Indices().front()->AchaTag("SICOMDFE");
  const auto ordenado = EsperadoDaTabela(t, tag);
  std::string entreDuas = Codigo(1001);
  while (!ComPrefixo(ordenado, entreDuas).empty()) entreDuas = Codigo(std::stoi(entreDuas) + 2);
  const std::vector<std::string> chaves = {
      Codigo(1),                        // first key
      Codigo(2 * kN + 1),               // last key
      Codigo(2 * ordem[200 - 1]),       // two records with this key
      Codigo(2 * ordem[7 - 1] + 1),     // a changed key's new value
      Codigo(2 * ordem[7 - 1]),         // ... and its old value, gone
      Codigo(2 * ordem[100 - 1]),       // the old value of the row that became a duplicate
      Codigo(2 * ordem[500 - 1]),       // a deleted record's key, still in the index
      entreDuas,                        // between two keys
      Codigo(2 * kN + 2),               // after the last key
      "00000001",                       // a partial key
  };
  const auto achados = BuscasNoPerl(cdx, "SICOMDFE", chaves);
  for (const auto& k : chaves) {
    SCOPED_TRACE(k);
    ASSERT_EQ(achados.count(k), 1u);
    EXPECT_EQ(achados.at(k), ComPrefixo(ordenado, k)) << Descreve(achados.at(k));
  }
  EXPECT_EQ(achados.at(Codigo(2 * ordem[200 - 1])).size(), 2u);
  EXPECT_TRUE(achados.at(Codigo(2 * ordem[7 - 1])).empty());

  // Seeking through the table (find_eq + fetch, deleted records skipped) lands on the right row.
  std::vector<std::string> args = {"seek", pasta / "SIMDFE.DBF", "cp850", cdx, "SICOMDFE", "infCpl"};
  const std::vector<uint32_t> alvos = {1, 7, 100, 300, 301, 1234, kN};
  for (uint32_t r : alvos) {
    ASSERT_TRUE(t.Go(r));
    args.push_back(t.FieldByName("CODIGO_MD").AsString());
  }
  const auto linhas = PerlOk(args);
  ASSERT_EQ(linhas.size(), alvos.size());
  for (size_t i = 0; i < alvos.size(); ++i) {
    SCOPED_TRACE(args[6 + i]);
    ASSERT_EQ(linhas[i].size(), 3u);
    // The first record with the key in index order: the lowest record number with it.
    const auto mesmos = ComPrefixo(ordenado, args[6 + i]);
    ASSERT_FALSE(mesmos.empty());
    EXPECT_EQ(linhas[i][1], std::to_string(mesmos.front().recno));
    ASSERT_TRUE(t.Go(mesmos.front().recno));
    EXPECT_EQ(linhas[i][2], t.FieldByName("infCpl").AsString());
  }
}

// A program that does not know SICOMDFE (the ERP, here the module) appends manifests: we still find
// them, and our next write brings the index back in line with the table.
TEST_F(CompatXBase, ManifestsAppendedByTheModuleWithoutTheIndex) {
  CriaTabela(pasta.str());
  const std::string cdx = pasta / "SICOMDFE.CDX";
  auto acrescenta = [&](TTabela& t, const std::string& codigo) {
    t.Append();
    t.FieldByName("CODIGO_MD").SetAsString(codigo);
    t.FieldByName("SERIE").SetAsString("001");
    t.Post();
  };
  {
    TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
    t.AbreIndice("SICOMDFE");
    t.Open();
    for (int i = 1; i <= 300; ++i) acrescenta(t, Codigo(i * 3));
  }
  const TEstrutura& campos = LayoutsMDFe().front().campos;
  auto coluna = [&](const char* nome) {
    return static_cast<size_t>(std::find_if(campos.begin(), campos.end(), [&](const TCampoDef& c) { return c.nome == nome; }) -
                               campos.begin());
  };
  std::string entrada;
  for (const char* codigo : {"000000001", "000000500"}) {
    TLinha l(campos.size());
    l[coluna("CODIGO_MD")] = codigo;
    l[coluna("SERIE")] = "002";
    l[coluna("infCpl")] = "Incluído pelo ERP: ação Ç º";  // after the 2000-wide infAdic
    entrada += LinhaPerl(l);
  }
  PerlOk({"acrescenta", pasta / "SIMDFE.DBF", "cp850"}, entrada);

  TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
  t.AbreIndice("SICOMDFE");
  t.Open();
  EXPECT_EQ(t.PhysicalRecordCount(), 302u);
  ASSERT_TRUE(t.Locate("CODIGO_MD", {"000000500"}));
  EXPECT_EQ(t.RecNo(), 302u);
  EXPECT_EQ(t.FieldByName("infCpl").AsString(), "Incluído pelo ERP: ação Ç º");
  EXPECT_EQ(t.FieldByName("SERIE").AsString(), "002");
  acrescenta(t, "000000002");
  ConfereIndice(t, cdx, "SICOMDFE");
  const auto achados = BuscasNoPerl(cdx, "SICOMDFE", {"000000001", "000000002", "000000500"});
  EXPECT_EQ(achados.at("000000001"), (std::vector<TEntradaCdx>{{"000000001", 301}}));
  EXPECT_EQ(achados.at("000000002"), (std::vector<TEntradaCdx>{{"000000002", 303}}));
  EXPECT_EQ(achados.at("000000500"), (std::vector<TEntradaCdx>{{"000000500", 302}}));
}

// Julian day number of a civil date (the key FoxPro stores for a date).
long DiaJuliano(int a, int m, int d) {
  const int k = (14 - m) / 12, y = a + 4800 - k, mm = m + 12 * k - 3;
  return d + (153 * mm + 2) / 5 + 365L * y + y / 4 - y / 100 + y / 400 - 32045;
}

// Tags on a number and on a date: 8-byte keys (IEEE double with the sign flipped, NUL-padded)
// that the module decodes by itself.
TEST_F(CompatXBase, NumericAndDateTags) {
  TTabela::CriaTabela(pasta / "TITULOS.DBF", {{"NUMERO", 'C', 6}, {"VALOR", 'N', 12, 2}, {"VENCTO", 'D', 8}},
                      TCodePage::cp1252);
  struct TTitulo {
    const char* valor;  // "" = blank (key 0)
    int a, m, d;
  };
  const std::vector<TTitulo> titulos = {{"1500.25", 2024, 1, 31},  {"-1500.25", 2023, 12, 31}, {"0", 2000, 2, 29},
                                        {"", 1999, 12, 31},        {"3.5", 2024, 1, 31},        {"-0.01", 2100, 3, 1},
                                        {"999999999.99", 1900, 1, 1}, {"-999999.5", 2026, 6, 15}, {"3.5", 1970, 1, 1}};
  TTabela t(pasta.str(), "TITULOS", TCodePage::cp1252);
  t.Open(TModoAbertura::Exclusivo);
  auto acrescenta = [&](size_t i) {
    char data[16];
    std::snprintf(data, sizeof data, "%02d/%02d/%04d", titulos[i].d, titulos[i].m, titulos[i].a);
    t.Append();
    t.FieldByName("NUMERO").SetAsInteger(static_cast<long long>(i + 1));
    if (*titulos[i].valor) t.FieldByName("VALOR").SetAsString(titulos[i].valor);
    t.FieldByName("VENCTO").SetAsString(data);
    t.Post();
  };
  // Half before the tags exist (built in one go), half after (inserted one by one).
  for (size_t i = 0; i < titulos.size() / 2; ++i) acrescenta(i);
  t.CriaIndice("TITULOS", "VALOR", "VALOR");
  t.CriaIndice("TITULOS", "VENCTO", "VENCTO");
  for (size_t i = titulos.size() / 2; i < titulos.size(); ++i) acrescenta(i);

  std::vector<std::pair<double, uint32_t>> valores, datas;
  for (size_t i = 0; i < titulos.size(); ++i) {
    const uint32_t r = static_cast<uint32_t>(i + 1);
    valores.emplace_back(*titulos[i].valor ? std::stod(titulos[i].valor) : 0.0, r);
    datas.emplace_back(static_cast<double>(DiaJuliano(titulos[i].a, titulos[i].m, titulos[i].d)), r);
  }
  std::sort(valores.begin(), valores.end());
  std::sort(datas.begin(), datas.end());
  for (const auto& [tag, esperado] : {std::pair{"VALOR", valores}, std::pair{"VENCTO", datas}}) {
    SCOPED_TRACE(tag);
    std::vector<std::pair<double, uint32_t>> lido;
    for (const auto& l : PerlOk({"indice", pasta / "TITULOS.CDX", tag, "N"})) {
      ASSERT_EQ(l.size(), 2u);
      lido.emplace_back(std::stod(l[0]), static_cast<uint32_t>(std::stoul(l[1])));
    }
    EXPECT_EQ(lido, esperado);
  }
}

#ifdef VKMDFE_COM_GERADOR
// The ERP's indexes as the generator writes them: structural CDX files with several tags, one of
// them on a compound key (CODIGO_NF+SERIE_NF), then kept up to date by our writes.
TEST_F(CompatXBase, GeneratorCompoundTagsOfSinf) {
  gerador::TOpcoesGerador o;
  o.pastaFirma = pasta / "Firma8";
  o.pastaSistema = pasta / "SIS";
  o.notas = 2500;
  o.conhecimentos = 10;
  o.clientes = 40;
  gerador::GeraPastaEmpresa(o);
  const std::string cdx = *AchaArquivo(o.pastaFirma, "SINF.CDX");

  const std::vector<TLinha> tags = {{"CODCLI_NF"}, {"CODIGO_NF"}};
  EXPECT_EQ(PerlOk({"tags", cdx}), tags);

  TTabela t(o.pastaFirma, "SINF", TCodePage::cp1252);
  t.Open();
  ConfereIndice(t, cdx, "CODIGO_NF");
  ConfereIndice(t, cdx, "CODCLI_NF");

  // Our writes through the structural index: a new note whose number another series already
  // has, a changed number and a changed client.
  ASSERT_TRUE(t.Go(1));
  const std::string numero = t.FieldByName("CODIGO_NF").AsString();
  const std::string serie = t.FieldByName("SERIE_NF").AsString();
  t.Append();
  t.FieldByName("CODIGO_NF").SetAsString(numero);
  t.FieldByName("SERIE_NF").SetAsString(serie == "002" ? "003" : "002");
  t.FieldByName("CODCLI_NF").SetAsString("00001");
  t.FieldByName("NO_MDFE").SetAsString("000000001");
  t.Post();
  const uint32_t novo = t.RecNo();
  ASSERT_TRUE(t.Go(1700));
  t.Edit();
  t.FieldByName("CODIGO_NF").SetAsString("999999");
  t.FieldByName("CODCLI_NF").SetAsString("99999");
  t.Post();
  ConfereIndice(t, cdx, "CODIGO_NF");
  ConfereIndice(t, cdx, "CODCLI_NF");

  const auto achados = BuscasNoPerl(cdx, "CODIGO_NF", {numero, numero + serie, "999999"});
  ASSERT_EQ(achados.at(numero).size(), 2u);
  std::set<uint32_t> recnos = {achados.at(numero)[0].recno, achados.at(numero)[1].recno};
  EXPECT_EQ(recnos, (std::set<uint32_t>{1, novo}));
  ASSERT_EQ(achados.at(numero + serie).size(), 1u);
  EXPECT_EQ(achados.at(numero + serie)[0].recno, 1u);
  ASSERT_EQ(achados.at("999999").size(), 1u);
  EXPECT_EQ(achados.at("999999")[0].recno, 1700u);
}
#endif

// ---------------------------------------------------------------------------------------------
// 3. A table the module wrote, read and written by us, and read back by the module.

const char* const kEstruturaClientes =
    "CODIGO_CLI:C:5:0\tNOME_CLI:C:40:0\tCIDADE_CLI:C:30:0\tESTADO_CLI:C:2:0\tLIMITE:N:12:2\tDT_CAD:D:8:0\t"
    "ATIVO:L:1:0\tOBS:C:300:0\n";

TEST_F(CompatXBase, TableWrittenByTheModuleIsReadAndExtendedByUs) {
  // Lower case: the module adds ".dbf" to a name that does not end in lower-case ".dbf".
  const std::string arq = pasta / "clientes.dbf";
  const std::vector<TLinha> linhas = {
      {"00001", "José Antônio Conceição", "São Paulo", "SP", "1500.50", "20240131", "T", "Cliente desde 2020 — €"},
      {"00002", "Ângela Müller", "Florianópolis", "SC", "-20.75", "20231215", "F", std::string(299, 'x') + "Ç"},
      {"00003", "Pão de Açúcar Ltda", "Guaçuí", "ES", "0", "", "T", ""},
      {"00004", "Ótica Ímpar", "Maceió", "AL", "", "19991231", "F", "tab\tbarra\\fim"},
  };
  std::string entrada = kEstruturaClientes;
  for (const auto& l : linhas) entrada += LinhaPerl(l);
  PerlOk({"cria", arq, "cp1252"}, entrada);

  {
    TTabela t(pasta.str(), "CLIENTES", TCodePage::cp1252);
    t.Open();
    const std::vector<TCampoInfo>& e = t.Estrutura();
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(e[1].nome, "NOME_CLI");
    EXPECT_EQ(e[4].tipo, 'N');
    EXPECT_EQ(e[4].decimais, 2);
    EXPECT_EQ(e[7].tamanho, 300) << "Clipper-style wide column written by the module";
    EXPECT_EQ(t.PhysicalRecordCount(), 4u);
    for (const auto& l : linhas) {
      SCOPED_TRACE(l[0]);
      ASSERT_FALSE(t.Eof());
      EXPECT_EQ(t.FieldByName("CODIGO_CLI").AsString(), l[0]);
      EXPECT_EQ(t.FieldByName("NOME_CLI").AsString(), l[1]);
      EXPECT_EQ(t.FieldByName("CIDADE_CLI").AsString(), l[2]);
      EXPECT_EQ(t.FieldByName("ESTADO_CLI").AsString(), l[3]);
      if (l[4].empty()) EXPECT_TRUE(t.FieldByName("LIMITE").IsNull());
      else EXPECT_DOUBLE_EQ(t.FieldByName("LIMITE").AsFloat(), std::stod(l[4]));
      const std::string data = l[5].empty() ? "" : l[5].substr(6, 2) + "/" + l[5].substr(4, 2) + "/" + l[5].substr(0, 4);
      EXPECT_EQ(t.FieldByName("DT_CAD").AsString(), data);
      EXPECT_EQ(t.FieldByName("ATIVO").AsString(), l[6]);
      EXPECT_EQ(t.FieldByName("OBS").AsString(), l[7]);
      t.Next();
    }
    EXPECT_TRUE(t.Eof());

    // Our writes: append one, edit one, delete one.
    t.Append();
    t.FieldByName("CODIGO_CLI").SetAsString("00005");
    t.FieldByName("NOME_CLI").SetAsString("Nova Época Comércio");
    t.FieldByName("CIDADE_CLI").SetAsString("Jaraguá do Sul");
    t.FieldByName("ESTADO_CLI").SetAsString("SC");
    t.FieldByName("LIMITE").SetAsFloat(99.99);
    t.FieldByName("DT_CAD").SetAsString("01/02/2026");
    t.FieldByName("ATIVO").SetAsString("T");
    t.FieldByName("OBS").SetAsString(std::string(280, '=') + "ação");
    t.Post();
    ASSERT_TRUE(t.Locate("CODIGO_CLI", {"00002"}));
    t.Edit();
    t.FieldByName("NOME_CLI").SetAsString("Ângela Müller Souza");
    t.FieldByName("LIMITE").SetAsFloat(2000);
    t.FieldByName("ATIVO").SetAsString("T");
    t.FieldByName("DT_CAD").SetAsString("");
    t.Post();
    ASSERT_TRUE(t.Locate("CODIGO_CLI", {"00003"}));
    t.Delete();
  }
  auto lidas = PerlOk({"registros", arq, "cp1252"});
  std::vector<TLinha> esperado = {
      {"1", "0", "00001", "José Antônio Conceição", "São Paulo", "SP", "1500.5", "20240131", "T",
       "Cliente desde 2020 — €"},
      {"2", "0", "00002", "Ângela Müller Souza", "Florianópolis", "SC", "2000", "", "T", std::string(299, 'x') + "Ç"},
      {"3", "1", "00003", "Pão de Açúcar Ltda", "Guaçuí", "ES", "0", "", "T", ""},
      {"4", "0", "00004", "Ótica Ímpar", "Maceió", "AL", "", "19991231", "F", "tab\tbarra\\fim"},
      {"5", "0", "00005", "Nova Época Comércio", "Jaraguá do Sul", "SC", "99.99", "20260201", "T",
       std::string(280, '=') + "ação"},
  };
  EXPECT_EQ(lidas, esperado);

  // The module appends and edits after us; we see every row once, in file order.
  PerlOk({"acrescenta", arq, "cp1252"},
         LinhaPerl({"00006", "Último Cliente", "Iúna", "ES", "10", "20260301", "F", "fim"}));
  PerlOk({"altera", arq, "cp1252", "5", "NOME_CLI", "Nova Época Comércio e Indústria"});
  {
    TTabela t(pasta.str(), "CLIENTES", TCodePage::cp1252);
    t.Open();
    EXPECT_EQ(t.PhysicalRecordCount(), 6u);
    std::vector<std::string> codigos;
    for (t.First(); !t.Eof(); t.Next()) codigos.push_back(t.FieldByName("CODIGO_CLI").AsString());
    EXPECT_EQ(codigos, (std::vector<std::string>{"00001", "00002", "00004", "00005", "00006"}));
    ASSERT_TRUE(t.Locate("CODIGO_CLI", {"00005"}));
    EXPECT_EQ(t.FieldByName("NOME_CLI").AsString(), "Nova Época Comércio e Indústria");
    EXPECT_EQ(t.FieldByName("OBS").AsString(), std::string(280, '=') + "ação") << "the module kept the rest";
    ASSERT_TRUE(t.Locate("CODIGO_CLI", {"00006"}));
    EXPECT_EQ(t.FieldByName("NOME_CLI").AsString(), "Último Cliente");
    t.Append();
    t.FieldByName("CODIGO_CLI").SetAsString("00007");
    t.FieldByName("NOME_CLI").SetAsString("Sétimo");
    t.Post();
  }
  lidas = PerlOk({"registros", arq, "cp1252"});
  ASSERT_EQ(lidas.size(), 7u);
  for (size_t i = 0; i < lidas.size(); ++i) {
    EXPECT_EQ(lidas[i][0], std::to_string(i + 1));
    EXPECT_EQ(lidas[i][2], "0000" + std::to_string(i + 1)) << "no row lost or repeated";
  }
  EXPECT_EQ(lidas[6][3], "Sétimo");
}

// An ERP-style tag on names, which have blanks inside and at the end: a key may share bytes with
// the previous key's trailing blanks ("JOSE" then "JOSE SILVA"). Built on a table the module
// wrote, then extended by our appends (incremental inserts).
TEST_F(CompatXBase, NamesWithInnerBlanksInATagOnAModuleWrittenTable) {
  const std::vector<std::string> nomes = {"JOSE",       "JOSE SILVA", "JOSE  SILVA", "ANA",   "ANA MARIA",
                                          "ANA",        "A",          "A B",         "ÂNGELA", "ÂNGELA  ",
                                          "ZÉ DA ROÇA", "ZÉ",         "B  C  D",     "B",     "B  C"};
  std::string entrada = kEstruturaClientes;
  for (size_t i = 0; i < nomes.size(); ++i) {
    char c[24];
    std::snprintf(c, sizeof c, "%05zu", i + 1);
    entrada += LinhaPerl({c, nomes[i], "", "", "", "", "", ""});
  }
  const std::string arq = pasta / "clientes.dbf";
  PerlOk({"cria", arq, "cp1252"}, entrada);
  {
    TTabela t(pasta.str(), "CLIENTES", TCodePage::cp1252);
    t.Open(TModoAbertura::Exclusivo);
    t.CriaIndice("CLIENTES", "NOME_CLI", "NOME_CLI");
  }
  TTabela t(pasta.str(), "CLIENTES", TCodePage::cp1252);
  t.Open();
  ConfereIndice(t, pasta / "CLIENTES.CDX", "NOME_CLI");
  for (const char* nome : {"JOSE SILVA JR", "JOSE  ", "ANA  MARIA", "Z", "ZÉ DA ROÇA NOVA"}) {
    t.Append();
    t.FieldByName("NOME_CLI").SetAsString(nome);
    t.Post();
  }
  ConfereIndice(t, pasta / "CLIENTES.CDX", "NOME_CLI");
  const auto achados = BuscasNoPerl(pasta / "CLIENTES.CDX", "NOME_CLI", {"JOSE SILVA", Utf8ToCp1252("ZÉ")});
  EXPECT_EQ(achados.at("JOSE SILVA").size(), 2u) << Descreve(achados.at("JOSE SILVA"));
  EXPECT_EQ(achados.at(Utf8ToCp1252("ZÉ")).size(), 3u) << Descreve(achados.at(Utf8ToCp1252("ZÉ")));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// A UNIQUE tag holds the first record of each key only, through appends and key changes, as a
// reindex would give it; seeks for rows still find every row with the key.

TEST_F(CompatXBase, UniqueTagHoldsTheFirstRecordOfEachKey) {
  const std::string dbf = pasta / "cidades.dbf";
  TTabela::CriaTabela(dbf, {{"NOME", 'C', 10}, {"CIDADE", 'C', 10}}, TCodePage::cp1252);
  TTabela t(pasta.str(), "cidades", TCodePage::cp1252);
  const auto acrescenta = [&](const std::string& nome, const std::string& cidade) {
    t.Append();
    t.FieldByName("NOME").SetAsString(nome);
    t.FieldByName("CIDADE").SetAsString(cidade);
    t.Post();
  };
  const auto muda = [&](uint32_t recno, const std::string& cidade) {
    ASSERT_TRUE(t.Go(recno));
    t.Edit();
    t.FieldByName("CIDADE").SetAsString(cidade);
    t.Post();
  };
  t.Open();
  for (const auto& [nome, cidade] : std::vector<std::pair<std::string, std::string>>{
           {"ANA", "SP"}, {"BIA", "RJ"}, {"CAIO", "SP"}, {"DANI", "BH"}, {"EDU", "RJ"}})
    acrescenta(nome, cidade);
  t.Close();
  t.Open(TModoAbertura::Exclusivo);
  t.CriaIndice("cidades", "CIDADE", "CIDADE", true);
  t.Close();
  t.Open();
  const TTagCdx* tag = t.Indices().at(0)->AchaTag("CIDADE");
  ASSERT_NE(tag, nullptr);
  const std::string cdx = t.Indices().at(0)->Caminho();
  ASSERT_TRUE(tag->Unico());
  // The first record of each key, from the records themselves.
  const auto esperado = [&] {
    auto todos = SemBrancosFinais(EsperadoDaTabela(t, *tag));
    todos.erase(std::unique(todos.begin(), todos.end(), [](const auto& a, const auto& b) { return a.chave == b.chave; }),
                todos.end());
    return todos;
  };
  const auto confere = [&](const char* passo) {
    const auto lido = IndiceNoPerl(cdx, "CIDADE");
    EXPECT_EQ(lido, esperado()) << passo << "\nmódulo: " << Descreve(lido);
  };
  confere("criada");
  EXPECT_EQ(IndiceNoPerl(cdx, "CIDADE").size(), 3u);
  acrescenta("FABI", "SP");    // key already held: stays out
  acrescenta("GUI", "POA");    // new key: joins
  confere("acréscimos");
  muda(1, "CURITIBA");         // ANA leaves SP: CAIO (3) takes SP's place
  confere("o primeiro de SP mudou de chave");
  muda(6, "BH");               // FABI to BH, held by DANI (4) already: stays out
  muda(2, "SP");               // BIA (2) to SP, now before CAIO (3): takes the place; EDU (5) takes RJ
  confere("chaves trocadas");
  t.Delete();                  // a deleted record keeps its key, as in any xBase index
  confere("exclusão");

  // Queries still see every row of a key.
  const auto nomes = [&](const std::string& cidade) {
    std::vector<std::string> r;
    for (t.First(); !t.Eof(); t.Next())
      if (t.FieldByName("CIDADE").AsString() == cidade) r.push_back(t.FieldByName("NOME").AsString());
    return r;
  };
  EXPECT_EQ(nomes("SP"), (std::vector<std::string>{"CAIO"}));  // BIA deleted
  ASSERT_TRUE(t.Locate("CIDADE;NOME", {"BH", "FABI"}));
  EXPECT_EQ(t.RecNo(), 6u);
}
