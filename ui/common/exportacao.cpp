/*
 * Turns a grid's captions, column types and displayed row values into one of five file formats and
 * writes the result to disk. ExportaGrade copies titles, field names, type letters and every shown
 * row out of a TGradeConsulta into a TDadosExportacao. ExportaArquivo then picks a builder by the
 * path's lower-cased ending and hands the built bytes to GravarArquivoAtomico. The builders share
 * small helpers: EhNumero and Numero decide when a cell becomes a number, Data decides when it
 * becomes a date, and EscapaXml makes text fit for XML and HTML. Only the .xlsx builder touches
 * the disk itself, through a temporary folder whose file is read back into memory.
 */
#include "ui/common/exportacao.h"

#include <xlsxwriter.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "core/arquivo.h"
#include "core/datetime.h"
#include "core/errors.h"
#include "core/texto.h"
#include "ui/common/grade_consulta.h"

namespace vk::ui {

namespace {

// Type letters that count as numeric; the same set the grid model right-aligns and sorts by value.
bool EhNumero(char t) { return t == 'N' || t == 'F' || t == 'I' || t == 'Y' || t == 'B'; }

// A number as the table shows it ("1234.50"); false for blank or anything else.
bool Numero(const std::string& s, double& v) {
  const std::string t = AllTrim(s);
  if (t.empty()) return false;
  char* fim = nullptr;
  // Accepted only when strtod consumes the whole trimmed text: "12.5" gives 12.5 and true, while
  // "12.5 kg" stops at the space and gives false, so the cell falls back to text.
  v = std::strtod(t.c_str(), &fim);
  return fim && *fim == '\0';
}

// Fills p with the date's parts when the text parses to a non-zero date; blank text or a zero date
// counts as no date, so the caller writes an empty or text cell instead.
bool Data(const std::string& s, TDateParts& p) {
  TDateTime d;
  if (AllTrim(s).empty() || !TryParseDateTime(s, d) || d.IsZero()) return false;
  p = DecodeDateTime(d);
  return true;
}

// Replaces the four markup characters with entities and every other control character below 0x20
// with a space, keeping tab, newline and carriage return; used by both XML formats and by HTML.
std::string EscapaXml(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      default:
        // Control characters are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') r += ' ';
        else r += c;
    }
  }
  return r;
}

// An element name from a field name: letters, digits and "_"; never starting with a digit.
std::string NomeElemento(const std::string& campo, size_t i) {
  std::string r;
  for (char c : campo) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '_') r += c;
  }
  // Example: field "12 meses" at index 0 keeps "12meses", which starts with a digit and becomes
  // "Campo112meses"; an empty or all-symbol name at index 4 becomes "Campo5".
  if (r.empty() || std::isdigit(static_cast<unsigned char>(r[0]))) r = "Campo" + std::to_string(i + 1) + r;
  return r;
}

// Zero-padded year-month-day with a fixed midnight time, the form SpreadsheetML DateTime cells
// take; Xml keeps only the first ten characters.
std::string DataIso(const TDateParts& p) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT00:00:00.000", p.year, p.month, p.day);
  return b;
}

// Builds the SpreadsheetML workbook that the .xls ending receives: a bold header row, then one Row
// per line, with each cell's form chosen by its column type.
std::string PlanilhaXml(const TDadosExportacao& d) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
      "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
      "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
      "<Styles><Style ss:ID=\"titulo\"><Font ss:Bold=\"1\"/></Style>"
      "<Style ss:ID=\"data\"><NumberFormat ss:Format=\"dd/mm/yyyy\"/></Style></Styles>\n"
      "<Worksheet ss:Name=\"DadosGrid\"><Table>\n<Row>";
  for (const auto& t : d.titulos) s += "<Cell ss:StyleID=\"titulo\"><Data ss:Type=\"String\">" + EscapaXml(t) + "</Data></Cell>";
  s += "</Row>\n";
  for (const auto& l : d.linhas) {
    s += "<Row>";
    for (size_t c = 0; c < l.size(); ++c) {
      // Columns beyond the type list are treated as text ('C').
      const char t = c < d.tipos.size() ? d.tipos[c] : 'C';
      double v = 0;
      TDateParts p;
      if (EhNumero(t) && Numero(l[c], v)) {
        s += "<Cell><Data ss:Type=\"Number\">" + AllTrim(l[c]) + "</Data></Cell>";
      } else if (t == 'D' && Data(l[c], p)) {
        s += "<Cell ss:StyleID=\"data\"><Data ss:Type=\"DateTime\">" + DataIso(p) + "</Data></Cell>";
      } else if (AllTrim(l[c]).empty() && t != 'C') {
        s += "<Cell/>";
      } else {
        s += "<Cell><Data ss:Type=\"String\">" + EscapaXml(l[c]) + "</Data></Cell>";
      }
    }
    s += "</Row>\n";
  }
  s += "</Table></Worksheet>\n</Workbook>\n";
  return s;
}

// Plain HTML table with escaped captions in the head and every value escaped as text; numeric
// columns are right-aligned and no value is converted.
std::string Html(const TDadosExportacao& d) {
  std::string s =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>DadosGrid</title></head><body>\n"
      "<table border=\"1\">\n<thead><tr>";
  for (const auto& t : d.titulos) s += "<th>" + EscapaXml(t) + "</th>";
  s += "</tr></thead>\n<tbody>\n";
  for (const auto& l : d.linhas) {
    s += "<tr>";
    for (size_t c = 0; c < l.size(); ++c) {
      const bool direita = c < d.tipos.size() && EhNumero(d.tipos[c]);
      s += direita ? "<td align=\"right\">" : "<td>";
      s += EscapaXml(l[c]) + "</td>";
    }
    s += "</tr>\n";
  }
  s += "</tbody>\n</table>\n</body></html>\n";
  return s;
}

// One Registro element per row with one child per column, named through NomeElemento from the
// field name, or from the caption when there are fewer field names; columns past the caption count
// are dropped, and 'D' values that parse are rewritten as yyyy-mm-dd.
std::string Xml(const TDadosExportacao& d) {
  std::vector<std::string> nomes;
  for (size_t i = 0; i < d.titulos.size(); ++i)
    nomes.push_back(NomeElemento(i < d.campos.size() ? d.campos[i] : d.titulos[i], i));
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DadosGrid>\n";
  for (const auto& l : d.linhas) {
    s += "  <Registro>";
    for (size_t c = 0; c < l.size() && c < nomes.size(); ++c) {
      TDateParts p;
      std::string v = l[c];
      if (c < d.tipos.size() && d.tipos[c] == 'D' && Data(v, p)) v = DataIso(p).substr(0, 10);
      s += "<" + nomes[c] + ">" + EscapaXml(v) + "</" + nomes[c] + ">";
    }
    s += "</Registro>\n";
  }
  s += "</DadosGrid>\n";
  return s;
}

// Tab-separated text: captions on the first line, then one line per row; tabs and line breaks
// inside values become spaces so each value stays in its own column and row.
std::string Texto(const TDadosExportacao& d) {
  auto limpa = [](std::string v) {
    std::replace(v.begin(), v.end(), '\t', ' ');
    std::replace(v.begin(), v.end(), '\n', ' ');
    std::replace(v.begin(), v.end(), '\r', ' ');
    return v;
  };
  std::string s;
  for (size_t i = 0; i < d.titulos.size(); ++i) s += (i ? "\t" : "") + limpa(d.titulos[i]);
  s += "\n";
  for (const auto& l : d.linhas) {
    for (size_t i = 0; i < l.size(); ++i) s += (i ? "\t" : "") + limpa(l[i]);
    s += "\n";
  }
  return s;
}

// Writes a real workbook with libxlsxwriter into a temporary folder that also serves as the
// library's scratch directory, then reads the file back and returns its bytes; the folder is
// removed when pasta is destroyed, on return or on a throw.
std::string Xlsx(const TDadosExportacao& d) {
  QTemporaryDir pasta;
  if (!pasta.isValid()) throw EVKException("Não foi possível criar uma pasta temporária para a planilha.");
  const std::string arquivo = pasta.filePath("DadosGrid.xlsx").toStdString();
  lxw_workbook_options opcoes{};
  const std::string tmp = pasta.path().toStdString();
  // tmp is declared before wb and lives to the end of the function, so the pointer in the options
  // stays valid through workbook_close.
  opcoes.tmpdir = const_cast<char*>(tmp.c_str());
  lxw_workbook* wb = workbook_new_opt(arquivo.c_str(), &opcoes);
  if (!wb) throw EVKException("Não foi possível criar a planilha.");
  lxw_worksheet* ws = workbook_add_worksheet(wb, "DadosGrid");
  lxw_format* negrito = workbook_add_format(wb);
  format_set_bold(negrito);
  lxw_format* data = workbook_add_format(wb);
  format_set_num_format(data, "dd/mm/yyyy");
  // Header in row 0 in bold; data rows start at row 1.
  for (size_t c = 0; c < d.titulos.size(); ++c)
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), d.titulos[c].c_str(), negrito);
  lxw_row_t r = 1;
  for (const auto& l : d.linhas) {
    for (size_t c = 0; c < l.size(); ++c) {
      const char t = c < d.tipos.size() ? d.tipos[c] : 'C';
      double v = 0;
      TDateParts p;
      const auto col = static_cast<lxw_col_t>(c);
      if (EhNumero(t) && Numero(l[c], v)) {
        worksheet_write_number(ws, r, col, v, nullptr);
      } else if (t == 'D' && Data(l[c], p)) {
        // Midnight of the parsed day, shown through the dd/mm/yyyy format.
        lxw_datetime dt{p.year, p.month, p.day, 0, 0, 0};
        worksheet_write_datetime(ws, r, col, &dt, data);
      } else if (!l[c].empty()) {
        worksheet_write_string(ws, r, col, l[c].c_str(), nullptr);
      }
    }
    ++r;
  }
  // The file exists only after close; an error there throws with the library's message and nothing
  // is read back.
  const lxw_error e = workbook_close(wb);
  if (e != LXW_NO_ERROR) throw EVKException(std::string("Não foi possível gravar a planilha: ") + lxw_strerror(e));
  return LerArquivo(arquivo);
}

std::string Minusculas(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// True when s ends with fim; a string shorter than fim never matches.
bool Termina(const std::string& s, std::string_view fim) {
  return s.size() >= fim.size() && s.compare(s.size() - fim.size(), fim.size(), fim) == 0;
}

}  // namespace

// The ending is matched without a dot: " relatorio.XLSX " trims and lowers to "relatorio.xlsx" and
// goes to Xlsx, and "planilhaxls" would also pick the .xls builder. Content is built in full
// before GravarArquivoAtomico is called, so a builder that throws leaves the target untouched.
bool ExportaArquivo(const std::string& caminho, const TDadosExportacao& dados) {
  const std::string nome = AllTrim(caminho);
  const std::string fim = Minusculas(nome);
  std::string conteudo;
  if (Termina(fim, "xlsx")) conteudo = Xlsx(dados);
  else if (Termina(fim, "xls")) conteudo = PlanilhaXml(dados);
  else if (Termina(fim, "html")) conteudo = Html(dados);
  else if (Termina(fim, "xml")) conteudo = Xml(dados);
  else if (Termina(fim, "txt")) conteudo = Texto(dados);
  else return false;
  GravarArquivoAtomico(nome, conteudo);
  return true;
}

// Captions, the model's field names and type letters come from the grid; TodasAsLinhas loads every
// row and returns them filtered and in on-screen order.
bool ExportaGrade(const std::string& caminho, TGradeConsulta& grade) {
  TDadosExportacao d;
  for (const auto& t : grade.Titulos()) d.titulos.push_back(t.toStdString());
  for (const auto& c : grade.Modelo()->Colunas()) d.campos.push_back(c.campo);
  d.tipos = grade.TiposDasColunas();
  for (const auto& l : grade.TodasAsLinhas()) {
    std::vector<std::string> linha;
    for (const auto& v : l) linha.push_back(v.toStdString());
    d.linhas.push_back(std::move(linha));
  }
  return ExportaArquivo(caminho, d);
}

}  // namespace vk::ui
