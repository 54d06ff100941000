#pragma once
// Export of a consultation grid's rows: Excel 2003 XML (.xls), a real workbook (.xlsx), an HTML
// table, XML with one element per row and tab-separated text. Numbers stay numbers and dates
// stay dates where the format has types; text is UTF-8.
#include <string>
#include <vector>

namespace vk::ui {

class TGradeConsulta;

struct TDadosExportacao {
  std::vector<std::string> titulos;  // column captions
  std::vector<std::string> campos;   // field names (the XML elements)
  std::vector<char> tipos;           // C N F D L ... per column
  std::vector<std::vector<std::string>> linhas;  // values as shown (dates "dd/mm/yyyy")
};

// Writes the file chosen by its ending (case-insensitive, after trimming): "xlsx", "xls", "html",
// "xml", "txt". Any other ending writes nothing and returns false. Throws EVKException when the
// file cannot be written (the old file, if any, stays whole).
bool ExportaArquivo(const std::string& caminho, const TDadosExportacao& dados);
// The whole grid as shown (every row loaded, filter and order applied).
bool ExportaGrade(const std::string& caminho, TGradeConsulta& grade);

}  // namespace vk::ui
