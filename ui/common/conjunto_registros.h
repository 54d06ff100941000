#pragma once
// The record set that the navigator bar, the data-bound fields and the consultation grid drive.
// Screens hand the bar a TDataSource over one of these; the table layer's tables come in through
// TConjuntoTabela. Nothing here knows Qt.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "store/conjunto_cliente.h"
#include "store/dbf.h"

namespace vk::ui {

enum class TEstadoConjunto { dsInactive, dsBrowse, dsEdit, dsInsert };

// Starting an edit failed because another user holds the record. Raised at once, never after a
// wait, so that the bar's retry question is the only pause the user sees.
class ERegistroEmUso : public EVKException {
 public:
  using EVKException::EVKException;
};

// Callbacks around each step of a record set. A "before" callback that throws EAbort stops the
// step silently (the exception reaches the caller, which ignores it).
struct TEventosConjunto {
  std::function<void()> BeforeInsert, AfterInsert;
  std::function<void()> BeforeEdit, AfterEdit;
  std::function<void()> BeforePost, AfterPost;
  std::function<void()> BeforeCancel, AfterCancel;
  std::function<void()> BeforeDelete, AfterDelete;
  std::function<void()> BeforeScroll, AfterScroll;
};

struct TCampoConjunto {
  std::string nome;
  char tipo = 'C';  // C N F D L as in the tables
  int tamanho = 0;
  int decimais = 0;
};

class IConjuntoRegistros {
 public:
  virtual ~IConjuntoRegistros() = default;

  virtual std::string Nome() const = 0;
  virtual bool Active() const = 0;
  virtual TEstadoConjunto State() const = 0;
  bool Editando() const { return State() == TEstadoConjunto::dsEdit || State() == TEstadoConjunto::dsInsert; }
  virtual bool Bof() const = 0;
  virtual bool Eof() const = 0;
  bool IsEmpty() const { return Bof() && Eof(); }

  virtual void First() = 0;
  virtual void Prior() = 0;
  virtual void Next() = 0;
  virtual void Last() = 0;
  virtual void Refresh() = 0;

  virtual void Append() = 0;
  // Throws ERegistroEmUso at once when another user holds the record.
  virtual void Edit() = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  virtual void Delete() = 0;

  // A table of the table layer (the bar retries an edit on it) and a client-side set (the bar
  // applies its pending changes after a save or a deletion).
  virtual bool EhTabela() const { return false; }
  virtual bool EhConjuntoCliente() const { return false; }
  virtual void ApplyUpdates() {}

  virtual const std::vector<TCampoConjunto>& Campos() const = 0;
  int IndiceCampo(std::string_view nome) const;  // case-insensitive; -1 when absent
  const TCampoConjunto& Campo(std::string_view nome) const;  // unknown -> EVKException
  // Current record's value as display text (dates "dd/mm/yyyy", numbers trimmed).
  virtual std::string Valor(std::string_view campo) const = 0;
  virtual void SetValor(std::string_view campo, std::string_view valor) = 0;

  // Exact whole-value match, or (prefixo) the first value that starts with `valor` ignoring case.
  virtual bool Locate(std::string_view campo, std::string_view valor, bool prefixo) = 0;

  // Rows for the consultation grid: how many, the number that identifies each one (for going back
  // to it) and its values in field order. Rows are read on demand.
  virtual int RecordCount() = 0;
  virtual uint32_t Marca() const = 0;  // identifies the current row; 0 when none
  virtual bool VaiPara(uint32_t marca) = 0;
  virtual uint32_t MarcaDaLinha(int linha) = 0;
  virtual std::vector<std::string> Linha(int linha) = 0;
  // Sets that read their rows page by page know only part of them: how many rows are known after
  // asking for at least `desejadas`, and whether the last one is among them.
  virtual int LinhasConhecidas(int desejadas) {
    (void)desejadas;
    return RecordCount();
  }
  virtual bool FimConhecido() { return true; }

  TEventosConjunto Eventos;

  // Observers told after every move, state change or change of a value (fields and grids redraw).
  int Observa(std::function<void()> f);
  void DeixaDeObservar(int id);

 protected:
  void Notifica();
  // Runs a "before" event; EAbort propagates to stop the step.
  static void Dispara(const std::function<void()>& f) {
    if (f) f();
  }

 private:
  std::vector<std::pair<int, std::function<void()>>> observadores_;
  int proximoId_ = 1;
};

// A named link between screens' controls and one record set (the platform's data source).
struct TDataSource {
  std::string Name;
  IConjuntoRegistros* DataSet = nullptr;
  bool AutoEdit = true;  // typing starts an edit by itself (the bar switches it off)
};

// Adapter over the table layer's TTabela. The set's Eventos are run by the table's own events
// (so they fire exactly where the table does its steps); handlers the table had before are kept
// and run after ours, and given back when the set goes.
class TConjuntoTabela : public IConjuntoRegistros {
 public:
  explicit TConjuntoTabela(store::TTabela& tabela);
  ~TConjuntoTabela() override;
  TConjuntoTabela(const TConjuntoTabela&) = delete;
  TConjuntoTabela& operator=(const TConjuntoTabela&) = delete;

  // Navigation, Locate and the grid's rows follow the tag ("" for file order).
  void SetIndexName(const std::string& tag);
  // Only matching rows are visible (the table's rules; see TTabela::SetFiltro).
  void SetFiltro(std::string_view campos, const std::vector<std::string>& valores, store::TOpcoesLocate opcoes = {});
  void LimpaFiltro();

  std::string Nome() const override { return tabela_.NomeTabela(); }
  bool Active() const override { return tabela_.Active(); }
  TEstadoConjunto State() const override;
  bool Bof() const override;
  bool Eof() const override;

  void First() override;
  void Prior() override;
  void Next() override;
  void Last() override;
  void Refresh() override;

  void Append() override;
  void Edit() override;
  void Post() override;
  void Cancel() override;
  void Delete() override;
  bool EhTabela() const override { return true; }

  const std::vector<TCampoConjunto>& Campos() const override { return campos_; }
  std::string Valor(std::string_view campo) const override;
  void SetValor(std::string_view campo, std::string_view valor) override;
  bool Locate(std::string_view campo, std::string_view valor, bool prefixo) override;

  int RecordCount() override;
  uint32_t Marca() const override;
  bool VaiPara(uint32_t marca) override;
  uint32_t MarcaDaLinha(int linha) override;
  std::vector<std::string> Linha(int linha) override;

  store::TTabela& Tabela() { return tabela_; }

 private:
  void CarregaCampos();
  void ListaRegistros();
  void LigaEventos();
  store::TTabela& tabela_;
  store::TEventosTabela eventosAnteriores_;
  std::vector<TCampoConjunto> campos_;
  // Numbers of the visible records in file order, read once per Refresh / write.
  std::vector<uint32_t> registros_;
  bool listados_ = false;
  bool vazioNaBorda_ = false;
};

// A client-side set over a table: the screen edits rows in memory and the changes reach the table
// only through ApplyUpdates (the bar calls it after a save or a deletion). `chave` names the key
// fields ("CODIGO_MD;TP_DOC"). The table must stay open while the set is used.
class TConjuntoClienteTabela : public IConjuntoRegistros {
 public:
  TConjuntoClienteTabela(store::TTabela& tabela, std::string chave);

  std::string Nome() const override { return tabela_.NomeTabela(); }
  bool Active() const override { return tabela_.Active(); }
  TEstadoConjunto State() const override;
  bool Bof() const override { return cliente_.Bof(); }
  bool Eof() const override { return cliente_.Eof(); }

  void First() override;
  void Prior() override;
  void Next() override;
  void Last() override;
  // Reads the table again, unless there are changes not yet applied (those are never dropped here).
  void Refresh() override;

  void Append() override;
  void Edit() override;
  void Post() override;
  void Cancel() override;
  void Delete() override;
  bool EhConjuntoCliente() const override { return true; }
  // Writes the pending changes to the table (store::ERegistroAlterado names a row another user
  // changed meanwhile; nothing is written then). A held record is ERegistroEmUso.
  void ApplyUpdates() override;
  bool Pendente() const { return cliente_.Pendente(); }
  void CancelUpdates();

  const std::vector<TCampoConjunto>& Campos() const override { return campos_; }
  std::string Valor(std::string_view campo) const override;
  void SetValor(std::string_view campo, std::string_view valor) override;
  bool Locate(std::string_view campo, std::string_view valor, bool prefixo) override;

  int RecordCount() override { return cliente_.RecordCount(); }
  uint32_t Marca() const override { return posicao_ < 0 ? 0 : static_cast<uint32_t>(posicao_ + 1); }
  bool VaiPara(uint32_t marca) override;
  uint32_t MarcaDaLinha(int linha) override;
  std::vector<std::string> Linha(int linha) override;

  store::TConjuntoCliente& Cliente() { return cliente_; }

 private:
  template <class F>
  void Rola(F mover);
  void AchaPosicao();
  void Posiciona(int linha);
  void CarregaLinhas();
  store::TTabela& tabela_;
  store::TConjuntoCliente cliente_;
  std::vector<TCampoConjunto> campos_;
  int posicao_ = -1;  // row of the view, -1 when none
  // The view's rows as text for the grid, rebuilt after a change while browsing.
  std::vector<std::vector<std::string>> linhas_;
  bool linhasValidas_ = false;
};

}  // namespace vk::ui
