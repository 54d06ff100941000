// Opening a 5 MB XML file in the return window's XML view (parse, rows, expand, first paint).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <cstdlib>

#include "ui/common/visor_xml.h"

namespace {

// Writes into the system temporary folder an XML of repeated infNFe blocks, each with its own
// number `n`, and returns the path.
QString ArquivoGrande() {
  const QString caminho = QDir::temp().filePath(QStringLiteral("vkmdfe-bench-5mb.xml"));
  QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><enviMDFe versao=\"1.00\"><idLote>10</idLote>";
  int n = 0;
  // The loop stops at the first block that takes the size past 5 × 1024 × 1024 bytes, so the file
  // ends slightly larger.
  while (xml.size() < 5 * 1024 * 1024) {
    ++n;
    xml += "<infNFe><chNFe>3526021122233300018155001000000" + QByteArray::number(100000 + n) +
           "1</chNFe><SegCodBarra>1234567890</SegCodBarra><infUnidTransp><tpUnidTransp>1</tpUnidTransp>"
           "<idUnidTransp>ABC1234</idUnidTransp><lacUnidTransp><nLacre>" + QByteArray::number(n) +
           "</nLacre></lacUnidTransp></infUnidTransp></infNFe>";
  }
  xml += "</enviMDFe>";
  QFile f(caminho);
  if (f.open(QIODevice::WriteOnly)) f.write(xml);
  return caminho;
}

// The file is made once. Each iteration builds a new viewer, loads, shows and processes pending
// events, so the first paint falls inside the timed part.
void BM_Abrir5MB(benchmark::State& estado) {
  const QString arquivo = ArquivoGrande();
  for (auto _ : estado) {
    vk::ui::TVisorXML visor;
    visor.resize(800, 530);
    visor.Navegar(arquivo);
    visor.show();
    QApplication::processEvents();
    benchmark::DoNotOptimize(visor.Arvore()->Documento().Linhas());
  }
  QFile::remove(arquivo);
}
BENCHMARK(BM_Abrir5MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Goes offscreen only when there is no X display, so with a display the window really appears.
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
