#pragma once
// SQL over the DBF files: SQLite with a virtual-table module over the DBF engine. A connection is
// a folder; a table is found by its name there ("SIMDFE") or by its full path ("/x/SIS/sicep",
// written as a quoted identifier), without regard to case. Column values as SQL sees them:
// character columns without trailing blanks, numbers as INTEGER or REAL, dates as 'YYYY-MM-DD',
// logicals as 0/1, memos as text; blank values are NULL. Equality constraints that an index tag
// covers are answered by index seeks. Read-only: rows are written through TTabela.
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/datetime.h"
#include "core/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vk::store {

// A failure of the SQL engine; the message carries SQLite's text.
class ESql : public EVKException {
 public:
  using EVKException::EVKException;
};

using TValorSql = std::variant<std::monostate, long long, double, std::string>;

// Quotes a table reference (a name or a full path) as an SQL identifier.
std::string IdentificadorSql(std::string_view nome);

class TConexaoSql {
 public:
  TConexaoSql();
  explicit TConexaoSql(std::string pasta);
  ~TConexaoSql();
  TConexaoSql(const TConexaoSql&) = delete;
  TConexaoSql& operator=(const TConexaoSql&) = delete;

  void SetPasta(std::string pasta);  // disconnects
  const std::string& Pasta() const { return pasta_; }
  void Connect();
  void Disconnect();
  bool Connected() const { return db_ != nullptr; }

  // Prepares `sql`, registering every DBF table it names on first use. Throws ESql.
  sqlite3_stmt* Prepara(const std::string& sql);
  sqlite3* Handle() { return db_; }

  // The table layer's own failures met while a statement ran (an index that does not match its
  // table, a damaged table, a held record) go up as themselves, not as ESql, so that callers can
  // tell them apart. The virtual tables keep them here; TConsultaSql rethrows them.
  void GuardaErroTabela(std::exception_ptr e) { erroTabela_ = std::move(e); }
  std::exception_ptr TiraErroTabela() { return std::exchange(erroTabela_, nullptr); }

 private:
  void RegistraTabela(const std::string& nome);
  std::string pasta_;
  sqlite3* db_ = nullptr;
  std::exception_ptr erroTabela_;
};

// Query object (the `ibq...` components): the whole result is read at Open.
class TConsultaSql {
 public:
  explicit TConsultaSql(TConexaoSql& conexao);
  ~TConsultaSql();

  void SetSQL(std::string texto);       // replaces the text (closes)
  void AdicionaLinha(std::string linha);  // appends a line to the text
  const std::string& SQL() const { return sql_; }
  // Parameters are bound in order (?1, ?2... or ? ? ...); set before Open.
  void SetParametros(std::vector<TValorSql> valores);

  void Open();
  void Close();
  bool Active() const { return ativa_; }

  int RecordCount() const { return static_cast<int>(linhas_.size()); }
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  int RecNo() const { return linha_ + 1; }

  int FieldCount() const { return static_cast<int>(colunas_.size()); }
  const std::string& FieldName(int i) const { return colunas_.at(static_cast<size_t>(i)); }

  class TCampoSql {
   public:
    bool IsNull() const;
    std::string AsString() const;   // NULL -> ""; numbers without trailing zeros
    long long AsInteger() const;    // text that is no integer -> ESql
    double AsFloat() const;
    double AsCurrency() const { return AsFloat(); }
    TDateTime AsDateTime() const;   // 'YYYY-MM-DD' and 'dd/mm/yyyy' texts
    const TValorSql& Valor() const;

   private:
    friend class TConsultaSql;
    TCampoSql(const TConsultaSql* q, int c) : q_(q), c_(c) {}
    const TConsultaSql* q_;
    int c_;
  };
  // First column with that name (alias), case-insensitive; unknown -> ESql.
  TCampoSql FieldByName(std::string_view nome) const;
  TCampoSql Fields(int i) const;

 private:
  TConexaoSql& con_;
  std::string sql_;
  std::vector<TValorSql> parametros_;
  std::vector<std::string> colunas_;
  std::vector<std::vector<TValorSql>> linhas_;
  int linha_ = 0;
  bool eof_ = true;
  bool bof_ = true;
  bool ativa_ = false;
};

}  // namespace vk::store
