// DAMDFE to PDF: one page (the usual manifest) and a manifest of thousands of documents.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "amostra_mdfe.h"
#include "mdfe/mdfe_r.h"
#include "print/damdfe.h"

namespace {

vk::TOpcoesDAMDFe Opcoes(const char* modelo) {
  vk::TOpcoesDAMDFe o;
  o.FastFile = std::string(VKMDFE_SOURCE_DIR) + "/Report/" + modelo;
  o.PathPDF = (std::filesystem::temp_directory_path() / "bench_print").string();
  o.Sistema = "VKMDFe";
  return o;
}

// The whole print job as the program runs it: template read, data sets, layout, PDF file.
void PdfDAMDFe(benchmark::State& state, const char* modelo) {
  vk::TMDFe m;
  vk::teste::PreencherAmostra(m, static_cast<int>(state.range(0)));
  const auto o = Opcoes(modelo);
  int paginas = 0;
  for (auto _ : state) {
    const std::string pdf = vk::GerarPdfDAMDFe(m, o);
    benchmark::DoNotOptimize(pdf);
  }
  paginas = vk::PrepararDAMDFe({&m}, o).Paginas();
  state.counters["paginas"] = paginas;
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(o.PathPDF + "/" + vk::teste::kChaveAmostra + ".pdf"));
}

// Layout only (data sets and pages), without drawing.
void PrepararDAMDFe(benchmark::State& state) {
  vk::TMDFe m;
  vk::teste::PreencherAmostra(m, static_cast<int>(state.range(0)));
  const auto o = Opcoes("DAMDFe_Retrato.vkr");
  for (auto _ : state) benchmark::DoNotOptimize(vk::PrepararDAMDFe({&m}, o).Paginas());
}

// A layout 3.00 road manifest (QR code, payment, contracting parties, insurance, product blocks).
void PdfDAMDFe300(benchmark::State& state, const char* modelo) {
  vk::TMDFe m;
  vk::TMDFeR leitor(m);
  leitor.Leitor.CarregarArquivo(std::string(VKMDFE_SOURCE_DIR) + "/tests/mdfe/golden/mdfe300_rodoviario_completo.xml");
  leitor.LerXml();
  const auto o = Opcoes(modelo);
  for (auto _ : state) benchmark::DoNotOptimize(vk::GerarPdfDAMDFe(m, o));
}

BENCHMARK_CAPTURE(PdfDAMDFe, Retrato, "DAMDFe_Retrato.vkr")->Arg(6)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PdfDAMDFe, Paisagem, "DAMDFe_Paisagem.vkr")->Arg(6)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PdfDAMDFe300, Retrato, "DAMDFe_Retrato.vkr")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PdfDAMDFe300, Paisagem, "DAMDFe_Paisagem.vkr")->Unit(benchmark::kMillisecond);
BENCHMARK(PrepararDAMDFe)->Arg(6)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
