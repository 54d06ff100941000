// Export of the consultation grid, read back by independent readers (Python's openpyxl,
// xml.etree and html.parser), never by our own code.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "common_teste_util.h"
#include "core/arquivo.h"
#include "ui/common/exportacao.h"
#include "ui/common/grade_consulta.h"

namespace vk::ui {
namespace {

using teste::TPastaTeste;

// Runs a Python script with the file as its argument; returns what it printed.
std::string Python(const std::string& script, const std::string& arquivo, const TPastaTeste& pasta) {
  const std::string py = pasta / "leitor.py";
  // The temporary stream is flushed and closed at the end of this statement, so the script is
  // complete on disk before python3 is started.
  std::ofstream(py) << script;
  const std::string cmd = "/usr/bin/python3 '" + py + "' '" + arquivo + "' 2>&1";
  std::string saida;
  FILE* p = popen(cmd.c_str(), "r");
  // This text can never equal an expected output, so a failed popen makes the comparison fail with
  // a readable value.
  if (!p) return "popen falhou";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) saida.append(buf, n);
  // The pipe is read to end of output before pclose, so the whole of the reader's output is kept,
  // Python errors included through the 2>&1 in the command.
  pclose(p);
  return saida;
}

// One row filled in every column and one with empty number and date cells. The name holds &, < and
// >, which every format must escape, and the accented letters check that the text round-trips as
// UTF-8.
TDadosExportacao Dados() {
  TDadosExportacao d;
  d.titulos = {"Código", "Nome", "Total", "Data"};
  d.campos = {"CODIGO", "NOME", "VALOR", "DATA"};
  // One type letter per column. The expected outputs show 'N' read back as a number and 'D' as a
  // date by the spreadsheet readers, while 'C' stays text even for digits such as 000123.
  d.tipos = {'C', 'C', 'N', 'D'};
  d.linhas = {{"000123", "JOÃO & <FILHOS>", "1234.50", "05/02/2026"}, {"000124", "ÁGUA", "", ""}};
  return d;
}

// Each reader prints the cells as Python sees them: type name and value, one row per line.
struct TCasoExportacao {
  // nome becomes the test name suffix, extensao picks the format through the file name, leitor is
  // the Python script and esperado is its exact printed output.
  const char* nome;
  const char* extensao;
  const char* leitor;
  const char* esperado;
};

// In the Xlsx case 1234.50 comes back as float 1234.5 and empty cells as NoneType. In the 2003 XML
// case an empty cell has no Data element, so it prints as an empty field. The Xml case uses field
// names, not titles, as tags.
const TCasoExportacao kFormatos[] = {
    {"Xlsx", "xlsx",
     "import sys, openpyxl\n"
     "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
     "for r in ws.iter_rows(values_only=True):\n"
     "    print('|'.join(type(v).__name__ + ':' + ('' if v is None else str(v)) for v in r))\n",
     "str:Código|str:Nome|str:Total|str:Data\n"
     "str:000123|str:JOÃO & <FILHOS>|float:1234.5|datetime:2026-02-05 00:00:00\n"
     "str:000124|str:ÁGUA|NoneType:|NoneType:\n"},
    {"PlanilhaXml2003", "xls",
     "import sys, xml.etree.ElementTree as ET\n"
     "ns = {'s': 'urn:schemas-microsoft-com:office:spreadsheet'}\n"
     "t = ET.parse(sys.argv[1]).getroot()\n"
     "for row in t.iterfind('.//s:Row', ns):\n"
     "    cells = []\n"
     "    for c in row.iterfind('s:Cell', ns):\n"
     "        d = c.find('s:Data', ns)\n"
     "        cells.append('' if d is None else d.get('{urn:schemas-microsoft-com:office:spreadsheet}Type') + ':' + d.text)\n"
     "    print('|'.join(cells))\n",
     "String:Código|String:Nome|String:Total|String:Data\n"
     "String:000123|String:JOÃO & <FILHOS>|Number:1234.50|DateTime:2026-02-05T00:00:00.000\n"
     "String:000124|String:ÁGUA||\n"},
    {"Html", "html",
     "import sys\nfrom html.parser import HTMLParser\n"
     "class P(HTMLParser):\n"
     "    def __init__(s):\n        super().__init__(); s.rows=[]; s.cell=None\n"
     "    def handle_starttag(s, t, a):\n"
     "        if t == 'tr': s.rows.append([])\n"
     "        if t in ('td', 'th'): s.cell = ''\n"
     "    def handle_endtag(s, t):\n"
     "        if t in ('td', 'th'): s.rows[-1].append(s.cell); s.cell = None\n"
     "    def handle_data(s, d):\n"
     "        if s.cell is not None: s.cell += d\n"
     "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
     "for r in p.rows: print('|'.join(r))\n",
     "Código|Nome|Total|Data\n000123|JOÃO & <FILHOS>|1234.50|05/02/2026\n000124|ÁGUA||\n"},
    {"Xml", "xml",
     "import sys, xml.etree.ElementTree as ET\n"
     "for reg in ET.parse(sys.argv[1]).getroot():\n"
     "    print(reg.tag + ':' + '|'.join(e.tag + '=' + (e.text or '') for e in reg))\n",
     "Registro:CODIGO=000123|NOME=JOÃO & <FILHOS>|VALOR=1234.50|DATA=2026-02-05\n"
     "Registro:CODIGO=000124|NOME=ÁGUA|VALOR=|DATA=\n"},
    {"Texto", "txt",
     "import sys\nfor l in open(sys.argv[1], encoding='utf-8').read().splitlines(): print(l.replace('\\t', '|'))\n",
     "Código|Nome|Total|Data\n000123|JOÃO & <FILHOS>|1234.50|05/02/2026\n000124|ÁGUA||\n"},
};

class ExportacaoDaGrade : public ::testing::TestWithParam<TCasoExportacao> {
 protected:
  TPastaTeste pasta;
};

TEST_P(ExportacaoDaGrade, LidaPorLeitorIndependente) {
  const auto& c = GetParam();
  const std::string arquivo = pasta / (std::string("DadosGrid.") + c.extensao);
  // The spaces around the path must be trimmed by ExportaArquivo, because the reader then opens
  // the unpadded path.
  ASSERT_TRUE(ExportaArquivo("  " + arquivo + "  ", Dados()));
  EXPECT_EQ(Python(c.leitor, arquivo, pasta), c.esperado);
}

INSTANTIATE_TEST_SUITE_P(Formatos, ExportacaoDaGrade, ::testing::ValuesIn(kFormatos),
                         [](const auto& i) { return std::string(i.param.nome); });

TEST(Exportacao, OutraTerminacaoNaoGravaNada) {
  TPastaTeste pasta;
  EXPECT_FALSE(ExportaArquivo(pasta / "DadosGrid.csv", Dados()));
  // The refused export must leave no file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(pasta / "DadosGrid.csv"));
}

TEST(Exportacao, GradeInteiraComFiltroEOrdemComoMostrada) {
  TPastaTeste pasta;
  teste::CriaTabela(pasta / "T.DBF", {{"CODIGO", 'C', 3}, {"VALOR", 'N', 8, 2}},
                    {{"001", "5"}, {"002", "7.25"}, {"003", "1"}});
  store::TTabela t(pasta.Caminho(), "T", TCodePage::cp1252);
  t.Open();
  TConjuntoTabela cj(t);
  TDataSource ds{"ds", &cj, true};
  TGradeConsulta g;
  g.SetDataSource(&ds);
  // Turning grid mode off makes the filter row apply, as the navigator tests show with
  // FiltroVisivel.
  g.SetGridMode(false);
  // The filter is matched against the shown text: "5.00" and "1.00" contain 0, while "7.25" does
  // not.
  g.SetFiltro(1, "0");  // 7.25 is filtered out
  // A descending sort on VALOR puts 5.00 before 1.00, and the export follows this shown order, not
  // the table's.
  g.Tabela()->sortByColumn(1, Qt::DescendingOrder);
  const std::string arquivo = pasta / "g.txt";
  ASSERT_TRUE(ExportaGrade(arquivo, g));
  // Headers here are the field names, and numbers take the field's two decimals, so 5 becomes
  // 5.00.
  EXPECT_EQ(LerArquivo(arquivo), "CODIGO\tVALOR\n001\t5.00\n003\t1.00\n");
}

}  // namespace
}  // namespace vk::ui
