// Table-layer speed: the builder's main query on a large company folder (with and without the
// ERP's indexes), locating a manifest by key, and appending manifests with their index.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "store/cdx.h"
#include "store/consultas_mdfe.h"
#include "store/dbf.h"
#include "store/sql.h"
#include "store/tabelas_mdfe.h"
#include "tools/gerador/gerador_pasta.h"

namespace {

namespace fs = std::filesystem;
using namespace vk;
using namespace vk::store;

// Times the table layer on generated company folders kept under one temporary base folder. The
// large folder is built once and marked with a PRONTO file so later runs reuse it, while the
// manifest and append folders are rebuilt. Most benchmarks open their tables or query before the
// timed loop and time only the query, lookup or append. The query without indexes renames the
// folder's CDX files aside for the run and back afterwards, first restoring any an interrupted run
// left renamed.
std::string Base() {
  static const std::string base = [] {
    const fs::path p = fs::temp_directory_path() / "vkmdfe_bench_store";
    fs::create_directories(p);
    return p.string();
  }();
  return base;
}

// 1,000,000 SINF and SINFEREG rows, 100,000 clients; built once and kept between runs.
const std::string& PastaGrande() {
  static const std::string pasta = [] {
    const std::string firma = Base() + "/grande/firma";
    // PRONTO is written only after generation finishes, so a run interrupted mid-build regenerates
    // the folder instead of reusing a partial one.
    if (!fs::exists(firma + "/PRONTO")) {
      gerador::TOpcoesGerador o;
      o.pastaFirma = firma;
      o.pastaSistema = Base() + "/grande/SIS";
      o.notas = 1000000;
      o.conhecimentos = 10000;
      o.clientes = 99999;
      o.transportadoras = 200;
      o.manifestos = 1000;
      gerador::GeraPastaEmpresa(o);
      std::ofstream(firma + "/PRONTO") << "ok";
    }
    return firma;
  }();
  return pasta;
}

void ConsultaPrincipal(benchmark::State& state, bool comIndices) {
  const std::string firma = PastaGrande();
  for (const auto& e : fs::directory_iterator(firma))  // left by an interrupted run
    if (e.path().extension() == ".off") fs::rename(e.path(), e.path().parent_path() / e.path().stem());
  std::vector<fs::path> guardados;
  if (!comIndices) {
    for (const auto& e : fs::directory_iterator(firma)) {
      const std::string n = e.path().filename().string();
      // SICOMDFE.CDX stays in place; every other CDX becomes NAME.CDX.off, and its original path
      // is remembered so the rename can be undone.
      if (e.path().extension() == ".CDX" && n != "SICOMDFE.CDX") {
        fs::rename(e.path(), e.path().string() + ".off");
        guardados.push_back(e.path());
      }
    }
  }
  {
    TConexaoSql con(firma);
    TConsultaSql q(con);
    q.SetSQL(SqlTudo(true));
    int manifesto = 1;
    for (auto _ : state) {
      char numero[16];
      std::snprintf(numero, sizeof numero, "%09d", manifesto);
      q.SetParametros({std::string(numero), std::string("001")});
      q.Open();
      if (q.RecordCount() == 0) state.SkipWithError("consulta sem linhas");
      // Cycles the manifest number through 1..1000, the count generated above: 1000 % 1000 + 1 =
      // 1. It is zero-padded to nine digits, so 7 becomes 000000007.
      manifesto = manifesto % 1000 + 1;
    }
  }
  // Runs after the block closes, so the connection and query are destroyed before the index files
  // come back.
  for (const auto& p : guardados) fs::rename(p.string() + ".off", p);
}

void BM_ConsultaPrincipalComIndices(benchmark::State& state) { ConsultaPrincipal(state, true); }
void BM_ConsultaPrincipalSemIndices(benchmark::State& state) { ConsultaPrincipal(state, false); }

// SIMDFE with 100,000 manifests and its SICOMDFE index.
const std::string& PastaManifestos() {
  static const std::string pasta = [] {
    const std::string p = Base() + "/manifestos";
    // Unlike the large folder, this one is wiped and rebuilt on first use in each process.
    fs::remove_all(p);
    fs::create_directories(p);
    const TEstrutura& campos = LayoutsMDFe().front().campos;
    {
      TEscritorDbf w(p + "/SIMDFE.DBF", campos, TCodePage::cp850);
      for (int i = 1; i <= 100000; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "%09d", i);
        // Fields are set by position in the first layout's structure, not by name.
        w.Set(0, n);
        w.Set(2, "001");
        w.Set(5, "P");
        w.Grava();
      }
      w.Fecha();
    }
    CriaIndices(p, "SIMDFE", "SICOMDFE", "CODIGO_MD");
    return p;
  }();
  return pasta;
}

void BM_LocalizaManifesto(benchmark::State& state) {
  TTabela t(PastaManifestos(), "SIMDFE", TCodePage::cp850);
  t.AbreIndice("SICOMDFE");
  t.Open();
  int i = 1;
  for (auto _ : state) {
    char n[16];
    std::snprintf(n, sizeof n, "%09d", i);
    if (!t.Locate("CODIGO_MD;SERIE", {n, "001"})) state.SkipWithError("não achou");
    // Multiplying by 7919 spreads successive lookups across the table while staying within
    // 1..100000: 1 gives 7920, and 7920 × 7919 = 62718480 gives 18481.
    i = (i * 7919) % 100000 + 1;
  }
}

void BM_AcrescentaManifestos(benchmark::State& state) {
  const std::string p = Base() + "/inclusao";
  fs::remove_all(p);
  fs::create_directories(p);
  CriaTabela(p);
  TTabela t(p, "SIMDFE", TCodePage::cp850);
  t.AbreIndice("SICOMDFE");
  t.Open();
  int i = 0;
  for (auto _ : state) {
    char n[16];
    // Multiplying by 7919 makes keys reach the index out of order: i=1 gives 000007919 and i=2
    // gives 000015838.
    std::snprintf(n, sizeof n, "%09d", (++i * 7919) % 1000000000);
    t.Append();
    t.FieldByName("CODIGO_MD").SetAsString(n);
    t.FieldByName("SERIE").SetAsString("001");
    t.FieldByName("STATUS").SetAsString("P");
    t.FieldByName("vCarga").SetAsFloat(1234.56);
    t.Post();
  }
  state.SetItemsProcessed(state.iterations());
}

// The notes search of the screens over 1,000,000 notes, newest first, 50 rows a page, skipping
// cancelled notes and those without a register row in SINFEREG (the search's own filter). Opening:
// the table, its index and the first page; then each next page.
constexpr size_t kLinhasPagina = 50;

struct TPesquisaNotas {
  TTabela notas{PastaGrande(), "SINF", TCodePage::cp1252};
  TTabela registro{PastaGrande(), "SINFEREG", TCodePage::cp1252};
  std::optional<TPosicaoIndice> pos;
  TPesquisaNotas() {
    notas.Open(TModoAbertura::SomenteLeitura);
    registro.Open(TModoAbertura::SomenteLeitura);
    // A note passes only if it is not cancelled and SINFEREG has a row with its number prefixed by
    // "000" and the same series.
    notas.SetFiltro([this](TTabela& n) {
      if (n.FieldByName("NF_CAN").AsString() == "S") return false;
      return registro.Locate("CODIGO_NF;SERIE_NF",
                             {"000" + n.FieldByName("CODIGO_NF").AsString(), n.FieldByName("SERIE_NF").AsString()});
    });
  }
  size_t Pagina() {
    size_t linhas = 0;
    // Resumes from the position saved by the previous call (none on the first) and stores the new
    // one for the next page. The returned count tells the caller whether the page was full.
    pos = notas.LePaginaIndice("CODIGO_NF", pos, kLinhasPagina, true, [&](TTabela& n) {
      benchmark::DoNotOptimize(n.FieldByName("CODIGO_NF").AsString());
      benchmark::DoNotOptimize(n.FieldByName("VRTOTAL_NF").AsFloat());
      ++linhas;
    });
    return linhas;
  }
};

void BM_PesquisaNotasAbre(benchmark::State& state) {
  PastaGrande();
  for (auto _ : state) {
    TPesquisaNotas p;
    // Building the search inside the loop times table opening, filter setup and the first page
    // together.
    if (p.Pagina() != kLinhasPagina) state.SkipWithError("página incompleta");
  }
}

void BM_PesquisaNotasProximaPagina(benchmark::State& state) {
  TPesquisaNotas p;
  for (auto _ : state) {
    // A short page means the index ran out of notes.
    if (p.Pagina() != kLinhasPagina) {
      state.PauseTiming();
      p.pos.reset();  // the end of the notes: from the newest again
      state.ResumeTiming();
    }
  }
}

BENCHMARK(BM_ConsultaPrincipalComIndices)->Unit(benchmark::kMillisecond);
// Fixed at three iterations, while the indexed query lets the library choose its count.
BENCHMARK(BM_ConsultaPrincipalSemIndices)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LocalizaManifesto)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PesquisaNotasAbre)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PesquisaNotasProximaPagina)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AcrescentaManifestos)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
