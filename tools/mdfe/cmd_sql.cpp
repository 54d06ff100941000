// `mdfe sql PASTA CONSULTA [PARAMETRO...]`: runs one query over the DBF tables of a folder.
#include <iostream>

#include "store/dbf.h"
#include "store/sql.h"
#include "tools/mdfe/comando.h"

namespace vk::ferramenta {
namespace {

// Tabs and line breaks inside a value would break the tab-separated output.
std::string Celula(std::string s) {
  for (auto& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

int ExecutaSql(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::cerr << "Uso: mdfe sql PASTA CONSULTA [PARAMETRO...]\n";
    return 64;
  }
  store::TConexaoSql con(store::CaminhoDrive(args[0]));
  con.Connect();
  store::TConsultaSql q(con);
  q.SetSQL(args[1]);
  std::vector<store::TValorSql> params(args.begin() + 2, args.end());
  q.SetParametros(std::move(params));
  q.Open();
  for (int i = 0; i < q.FieldCount(); ++i) std::cout << (i ? "\t" : "") << Celula(q.FieldName(i));
  std::cout << "\n";
  for (q.First(); !q.Eof(); q.Next()) {
    for (int i = 0; i < q.FieldCount(); ++i) std::cout << (i ? "\t" : "") << Celula(q.Fields(i).AsString());
    std::cout << "\n";
  }
  return 0;
}

const TRegistro registro({"sql", "sql PASTA CONSULTA [PARAMETRO...]",
                          "executa uma consulta SQL sobre as tabelas DBF da pasta (parâmetros ligados em ordem, "
                          "como texto); imprime as linhas separadas por tabulação, com cabeçalho",
                          ExecutaSql});

}  // namespace
}  // namespace vk::ferramenta
