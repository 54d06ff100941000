#pragma once
// Client-side set: an in-memory copy of a table's rows that a screen edits freely; the changes stay
// pending until they are applied to the table (row by row, by a key) or dropped. A row another
// user changed after it was loaded is never overwritten: the application is refused with a message
// naming the row, and nothing at all is written.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/dbf.h"

namespace vk::store {

// Applying would overwrite (or duplicate) a row another user wrote after the set was loaded.
class ERegistroAlterado : public EDbf {
 public:
  using EDbf::EDbf;
};

class TConjuntoCliente {
 public:
  // `tabela` must stay open while the set is used; `chave` names the key fields joined by ";"
  // ("CODIGO_MD", "CODIGO_MD;TP_DOC;COD_DOC;SERIE_DOC").
  TConjuntoCliente(TTabela& tabela, std::string chave);

  // Reads every visible row of the table (its own filter applies) and drops pending changes.
  void Carrega();
  // Drops the pending changes: the rows are as loaded (or as last applied).
  void CancelaAlteracoes();
  // Writes the pending deletions, changes and insertions to the table, in that order. Before
  // anything is written every pending row is compared with the table: a row changed or deleted by
  // another user since it was loaded, or an insertion whose key another user has meanwhile
  // recorded, raises ERegistroAlterado naming the row (nothing written). A held record is the
  // table's ERegistroEmUso; rows applied before such a failure stay applied, the others pending,
  // so applying again finishes the job.
  void AplicaAlteracoes();
  bool Pendente() const;  // any change not yet applied

  // The view: rows matching the filter (rules of TTabela::Locate), deleted ones hidden.
  void SetFiltro(std::string_view campos, const std::vector<std::string>& valores, TOpcoesLocate opcoes = {});
  void LimpaFiltro();

  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  int RecordCount() const;  // rows in the view
  bool Locate(std::string_view campos, const std::vector<std::string>& valores, TOpcoesLocate opcoes = {});

  // The current row, in memory.
  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  TEstadoTabela State() const { return estado_; }

  // Fields of the current row, with the conversions of TCampo.
  std::string AsString(std::string_view campo) const;
  long long AsInteger(std::string_view campo) const;
  double AsFloat(std::string_view campo) const;
  TDateTime AsDateTime(std::string_view campo) const;
  bool IsNull(std::string_view campo) const;
  void SetAsString(std::string_view campo, std::string_view valor);
  void SetAsInteger(std::string_view campo, long long valor);
  void SetAsFloat(std::string_view campo, double valor);
  void SetAsDateTime(std::string_view campo, TDateTime valor);

 private:
  enum class TSituacao { inalterada, inserida, alterada, excluida };
  struct TLinha {
    std::string atual;     // the record as the set holds it
    std::string original;  // as loaded (empty for inserted rows)
    TSituacao situacao = TSituacao::inalterada;
    uint32_t recno = 0;    // where it was read (0: not in the table)
  };
  const TCampoInfo& Campo(std::string_view nome) const;
  std::vector<TCondicaoCampo> Condicoes(std::string_view campos, const std::vector<std::string>& valores) const;
  bool Visivel(const TLinha& l) const;
  bool Procura(long de, int passo);
  std::string& Registro();
  const std::string& RegistroLido() const;
  std::string DescreveChave(const std::string& registro) const;
  std::vector<std::string> ValoresChave(const std::string& registro) const;
  bool AchaNaTabela(const std::string& registroComChave, uint32_t recno = 0);

  TTabela& tabela_;
  std::string chave_;
  std::vector<int> camposChave_;
  std::vector<TLinha> linhas_;
  std::vector<TCondicaoCampo> filtro_;
  TOpcoesLocate opcoesFiltro_;
  long atual_ = -1;
  bool eof_ = true, bof_ = true;
  TEstadoTabela estado_ = TEstadoTabela::dsBrowse;
  std::string edicao_;  // the row being edited or inserted
  mutable std::string branco_;
};

}  // namespace vk::store
