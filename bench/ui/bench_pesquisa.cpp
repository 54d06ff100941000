// The note search on a big folder: opening it (first page, joins for that page only) and each
// further page. Targets: open under 0.5 s on 1,000,000 notes, each further page under 50 ms.
// VKMDFE_BENCH_NOTAS sets the number of notes (default 1,000,000).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "store/dbf.h"
#include "store/sql.h"
#include "ui/common/pesquisa_geral.h"

namespace {

// Builds, in a temporary folder, three xBase tables in code page 1252 and their indexes: 500
// clients, `notas` notes, and a registration table holding a row for every other note.
struct TPastaGrande {
  QTemporaryDir dir;
  std::string pasta;
  // `dir` is declared before `pasta`, so the folder exists by the time `pasta` reads its path.
  TPastaGrande() : pasta(dir.path().toStdString()) {
    const char* n = std::getenv("VKMDFE_BENCH_NOTAS");
    // `atoi` gives 0 for text that is not a number, and the loop below then writes no notes.
    const int notas = n ? std::atoi(n) : 1000000;
    using vk::store::TEscritorDbf;
    {
      TEscritorDbf c(pasta + "/CLIENTES.DBF", {{"CODIGO_CLI", 'C', 5}, {"NOME_CLI", 'C', 40}, {"CIDADE_CLI", 'C', 30}, {"ESTADO_CLI", 'C', 2}},
                     vk::TCodePage::cp1252);
      for (int i = 1; i <= 500; ++i) {
        char cod[8];
        // `%05d` pads to the 5-character field, so client 7 becomes "00007`. That is the same text
        // the notes carry in CODCLI_NF, so the join finds it.
        std::snprintf(cod, sizeof cod, "%05d", i);
        c.Set(0, cod);
        c.Set(1, std::string("CLIENTE ") + cod);
        c.Set(2, "CAMPINAS");
        c.Set(3, "SP");
        c.Grava();
      }
      c.Fecha();
    }
    TEscritorDbf nf(pasta + "/SINF.DBF",
                    {{"CODIGO_NF", 'C', 6}, {"SERIE_NF", 'C', 3}, {"CODCLI_NF", 'C', 5}, {"CODFISCAL", 'C', 4},
                     {"NF_CAN", 'C', 1}, {"VRTOTAL_NF", 'N', 14, 2}, {"DATA_NF", 'D', 8}},
                    vk::TCodePage::cp1252);
    TEscritorDbf reg(pasta + "/SINFEREG.DBF", {{"CODIGO_NF", 'C', 9}, {"SERIE_NF", 'C', 3}}, vk::TCodePage::cp1252);
    for (int i = 0; i < notas; ++i) {
      char cod[16], cli[8];
      // Codes wrap after a million. The series turns to "002" from i = 1000000 on, so
      // CODIGO_NF+SERIE_NF stays distinct: i = 5 gives "000005"/"001" and i = 1000005 gives
      // "000005"/"002".
      std::snprintf(cod, sizeof cod, "%06d", i % 1000000);
      std::snprintf(cli, sizeof cli, "%05d", 1 + i % 500);
      nf.Set(0, cod);
      nf.Set(1, i < 1000000 ? "001" : "002");
      nf.Set(2, cli);
      // i = 0, 3, 6, … get "1102"; the other two of every three get "5102".
      nf.Set(3, i % 3 ? "5102" : "1102");
      // Values repeat in the range 100..1099.
      nf.SetNumero(5, 100 + i % 1000);
      nf.Grava();
      // Only even notes get a row here, padded with "000" to 9 characters: i = 4 gives
      // "000000004".
      if (i % 2 == 0) {
        reg.Set(0, std::string("000") + cod);
        reg.Set(1, i < 1000000 ? "001" : "002");
        reg.Grava();
      }
    }
    nf.Fecha();
    reg.Fecha();
    // The ERP's index files, as the company folders have them.
    auto indexa = [&](const char* tabela, const char* tag, const char* chave) {
      vk::store::TTabela t(pasta, tabela, vk::TCodePage::cp1252);
      t.Open(vk::store::TModoAbertura::Exclusivo);
      t.CriaIndice(tabela, tag, chave);
    };
    indexa("SINF", "CODIGO_NF", "CODIGO_NF+SERIE_NF");
    indexa("SINFEREG", "CODIGO_NF", "CODIGO_NF+SERIE_NF");
    indexa("CLIENTES", "CODIGO_CLI", "CODIGO_CLI");
  }
};

// Built on the first call and shared by both benchmarks. Each calls it before its timed loop, so
// building a million notes is not measured.
TPastaGrande& Pasta() {
  static TPastaGrande p;
  return p;
}

// The connection is made once. Each iteration builds a new form and runs the whole preparation, so
// every sample is a full open.
void BM_AbrePesquisaSINF(benchmark::State& st) {
  vk::store::TConexaoSql con(Pasta().pasta);
  con.Connect();
  for (auto _ : st) {
    vk::ui::TfrmPesquisaGeral f;
    vk::ui::PreparaPesquisaSINF(f, con, vk::ui::FiltroNotasEletronicas());
    benchmark::DoNotOptimize(f.gridPesquisa->LinhasVisiveis());
  }
}
BENCHMARK(BM_AbrePesquisaSINF)->Unit(benchmark::kMillisecond)->Iterations(3);

// The form is prepared once outside the loop. Each iteration asks the model for one more page with
// an empty parent index, so `rowCount` grows by a page per iteration.
void BM_ProximaPaginaSINF(benchmark::State& st) {
  vk::store::TConexaoSql con(Pasta().pasta);
  con.Connect();
  vk::ui::TfrmPesquisaGeral f;
  vk::ui::PreparaPesquisaSINF(f, con, vk::ui::FiltroNotasEletronicas());
  for (auto _ : st) {
    f.gridPesquisa->Modelo()->fetchMore({});
    benchmark::DoNotOptimize(f.gridPesquisa->Modelo()->rowCount());
  }
}
BENCHMARK(BM_ProximaPaginaSINF)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // Must be set before QApplication is built, so the widgets need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Runs after QApplication, so the benchmark flags are parsed from what Qt left in argc/argv.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
