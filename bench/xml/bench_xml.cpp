// Writing and reading MDF-e documents: a typical road manifest (20 NF-e, two drivers, seals) and a
// large one of about 500 KB (6000 NF-e in three unloading municipalities), in layout 1.00; and the
// same typical manifest in layout 3.00 with the groups a carrier of its own cargo sends today
// (insurance, predominant product, offsets, QR code), which should cost at most 1.2 times as much.
#include <benchmark/benchmark.h>

#include <string>

#include "mdfe/mdfe_r.h"
#include "mdfe/mdfe_w.h"
#include "mdfe/utils.h"

namespace vk {
namespace {

// A fixed emission time keeps keys and XML identical from run to run.
const TDateTime kEmissao = EncodeDateTime(2014, 3, 5, 8, 7, 6);

// Builds a key from the given `numero` and drops its first three characters; each number gives a
// different key.
std::string Chave(int numero) {
  std::string chave;
  GerarChave(chave, 35, 10000000 + numero, 55, 1, numero, 1, kEmissao, "11444777000161");
  return chave.substr(3);
}

// Fills a manifest with one loading municipality, the emitter, a tractor with two drivers,
// `municipios` unloading municipalities each with `notasPorMunicipio` NF-e keys, totals and three
// seals.
void Preencher(TMDFe& m, int municipios, int notasPorMunicipio) {
  Tide& ide = m.Ide;
  ide.cUF = 35;
  ide.tpAmb = taHomologacao;
  ide.tpEmit = teTranspCargaPropria;
  ide.modelo = "58";
  ide.serie = 1;
  ide.nMDF = 4321;
  ide.cMDF = 12345678;
  ide.modal = moRodoviario;
  ide.dhEmi = kEmissao;
  ide.verProc = "VKMDFe 1.0.0.0";
  ide.UFIni = "SP";
  ide.UFFim = "PR";
  auto& carrega = ide.infMunCarrega.Add();
  carrega.cMunCarrega = 3550308;
  carrega.xMunCarrega = "São Paulo";
  m.emit.CNPJ = "11222333000181";
  m.emit.IE = "123456789110";
  m.emit.xNome = "Transportes Ação Ltda";
  m.emit.enderEmit.xLgr = "Rua das Flores";
  m.emit.enderEmit.nro = "70";
  m.emit.enderEmit.xBairro = "Centro";
  m.emit.enderEmit.cMun = 3550308;
  m.emit.enderEmit.xMun = "São Paulo";
  m.emit.enderEmit.CEP = 1310100;
  m.emit.enderEmit.UF = "SP";
  m.emit.enderEmit.fone = "1133334444";
  TveicTracao& v = m.rodo.veicTracao;
  v.placa = "ABC1234";
  v.tara = 8000;
  v.capKG = 20000;
  v.capM3 = 80;
  v.tpRod = trCavaloMecanico;
  v.tpCar = tcFechada;
  v.UF = "SP";
  auto& c1 = v.condutor.Add();
  c1.xNome = "João da Silva";
  c1.CPF = "12345678909";
  auto& c2 = v.condutor.Add();
  c2.xNome = "Maria Souza";
  c2.CPF = "98765432100";
  int numero = 0;
  for (int i = 0; i < municipios; ++i) {
    auto& mun = m.infDoc.infMunDescarga.Add();
    mun.cMunDescarga = 4106902;
    mun.xMunDescarga = "Curitiba";
    // `numero` runs on across municipalities, so (3, 2000) gives keys 1..6000 with none repeated.
    for (int k = 0; k < notasPorMunicipio; ++k) mun.infNFe.Add().chNFe = Chave(++numero);
  }
  // The total matches the keys actually added: 20 for the typical case, 6000 for the large one.
  m.tot.qNFe = numero;
  m.tot.vCarga = 150000.25;
  m.tot.cUnid = uKG;
  m.tot.qCarga = 12500.5;
  for (const char* lacre : {"000123", "000124", "000125"}) m.lacres.Add().nLacre = lacre;
  m.infAdic.infCpl = "Carga frágil; entregar em horário comercial";
}

// The 3.00 form of the same manifest: Mercosul plate, insurance,
// predominant product and the technical contact.
void Preencher300(TMDFe& m, int municipios, int notasPorMunicipio) {
  // Starts from the 1.00 content and overrides or adds only the 3.00 groups.
  Preencher(m, municipios, notasPorMunicipio);
  m.Versao = vl300;
  m.Ide.dhEmi = EncodeDateTime(2025, 10, 5, 8, 7, 6);
  m.rodo.veicTracao.placa = "ABC1D23";
  m.rodo.veicTracao.tpRod = trTruck;  // a tractor unit needs a trailer in 3.00
  auto& seg = m.seg.Add();
  seg.infResp.respSeg = 1;
  seg.infSeg.xSeg = "Seguradora Confiança";
  seg.infSeg.CNPJ = "11444777000161";
  seg.nApol = "AP-998877";
  seg.nAver.Add().nAver = "AV-0001";
  m.prodPred.tpCarga = "05";
  m.prodPred.xProd = "Mercadorias diversas";
  m.prodPred.NCM = "87089990";
  m.infRespTec.CNPJ = "11444777000161";
  m.infRespTec.xContato = "Suporte Técnico";
  m.infRespTec.email = "suporte@exemplo.com.br";
  m.infRespTec.fone = "1133335555";
}

// Moves the text out of the writer before the writer is destroyed.
std::string Escrever(TMDFe& m) {
  TMDFeW w(m);
  w.GerarXml();
  return std::move(w.Gerador.ArquivoFormatoXML);
}

using TPreencher = void (*)(TMDFe&, int, int);

// Generates once, untimed, to check the content. A failed generation skips the benchmark with the
// first alert. The loop then times only generation; `bytes` keeps the last size for the counter
// and the throughput.
void Escrita(benchmark::State& state, int municipios, int notas, TPreencher preencher = Preencher) {
  TMDFe m;
  preencher(m, municipios, notas);
  {
    // In its own block, so the check's writer is gone before timing starts.
    TMDFeW w(m);
    if (!w.GerarXml()) state.SkipWithError(w.Gerador.ListaDeAlertas.front().c_str());
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string xml = Escrever(m);
    bytes = xml.size();
    benchmark::DoNotOptimize(xml);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Iterations times size gives the throughput reported in bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Writes the XML once, then times reading it into a fresh manifest each iteration. Afterwards,
// untimed, it reads once more and rewrites; a text that differs from the original marks the run as
// skipped.
void Leitura(benchmark::State& state, int municipios, int notas, TPreencher preencher = Preencher) {
  TMDFe original;
  preencher(original, municipios, notas);
  const std::string xml = Escrever(original);
  for (auto _ : state) {
    TMDFe m;
    TMDFeR r(m);
    r.Leitor.SetArquivo(xml);
    r.LerXml();
    benchmark::DoNotOptimize(m.infDoc.infMunDescarga.Count());
  }
  TMDFe conferido;
  TMDFeR r(conferido);
  r.Leitor.SetArquivo(xml);
  r.LerXml();
  if (Escrever(conferido) != xml) state.SkipWithError("o texto relido difere do original");
  state.counters["bytes"] = static_cast<double>(xml.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}

// Typical means 1 municipality × 20 notes; large means 3 × 2000 = 6000 notes.
void BM_EscritaTipica(benchmark::State& s) { Escrita(s, 1, 20); }
void BM_LeituraTipica(benchmark::State& s) { Leitura(s, 1, 20); }
void BM_EscritaTipica300(benchmark::State& s) { Escrita(s, 1, 20, Preencher300); }
void BM_LeituraTipica300(benchmark::State& s) { Leitura(s, 1, 20, Preencher300); }
void BM_EscritaGrande(benchmark::State& s) { Escrita(s, 3, 2000); }
void BM_LeituraGrande(benchmark::State& s) { Leitura(s, 3, 2000); }

BENCHMARK(BM_EscritaTipica)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LeituraTipica)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EscritaTipica300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LeituraTipica300)->Unit(benchmark::kMicrosecond);
// The large cases report in milliseconds, the typical ones in microseconds.
BENCHMARK(BM_EscritaGrande)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeituraGrande)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vk

BENCHMARK_MAIN();
