/*
 * Presents two record sources through one record-set interface: a table read directly
 * (TConjuntoTabela) and a client set loaded from a table by a key (TConjuntoClienteTabela). The
 * base class finds fields by name regardless of case and surrounding spaces, and keeps observers
 * that every move or change reaches through Notifica. The table variant puts its own event hooks
 * in front of the table's handlers and gives those handlers back when destroyed; it builds the
 * grid's list of record numbers only when asked, and writes, index changes and filters mark that
 * list stale. The client variant fires its events itself around each move or edit, counts where
 * its current row is, and caches every row's text until a write makes the cache stale.
 */
#include "ui/common/conjunto_registros.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/texto.h"

namespace vk::ui {

namespace {

// Compares byte by byte after std::tolower, so only single-byte letters match across case; names
// of different lengths never match.
bool MesmoNome(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// The name asked for is trimmed but the stored names are not; the first match in field order wins,
// and -1 means no such field.
int IConjuntoRegistros::IndiceCampo(std::string_view nome) const {
  const auto& c = Campos();
  for (size_t i = 0; i < c.size(); ++i) {
    if (MesmoNome(c[i].nome, AllTrim(nome))) return static_cast<int>(i);
  }
  return -1;
}

const TCampoConjunto& IConjuntoRegistros::Campo(std::string_view nome) const {
  const int i = IndiceCampo(nome);
  // The message carries the name as given, untrimmed.
  if (i < 0) throw EVKException("Campo " + std::string(nome) + " não encontrado em " + Nome() + ".");
  return Campos()[static_cast<size_t>(i)];
}

// Ids only grow from proximoId_, so an id that was removed can never match a later observer.
int IConjuntoRegistros::Observa(std::function<void()> f) {
  observadores_.emplace_back(proximoId_, std::move(f));
  return proximoId_++;
}

void IConjuntoRegistros::DeixaDeObservar(int id) {
  std::erase_if(observadores_, [id](const auto& o) { return o.first == id; });
}

void IConjuntoRegistros::Notifica() {
  // A copy: an observer may stop observing while being told.
  const auto copia = observadores_;
  // An observer added while the copy is walked is only called from the next Notifica on.
  for (const auto& o : copia) o.second();
}

// ---------------------------------------------------------------------------------------------

TConjuntoTabela::TConjuntoTabela(store::TTabela& tabela) : tabela_(tabela) {
  // An inactive table leaves campos_ empty; Refresh loads the fields later if they are still
  // missing.
  if (tabela_.Active()) CarregaCampos();
  LigaEventos();
}

// Handing back the handlers saved by LigaEventos means the table stops calling into this object
// once it is gone.
TConjuntoTabela::~TConjuntoTabela() { tabela_.eventos = eventosAnteriores_; }

void TConjuntoTabela::LigaEventos() {
  eventosAnteriores_ = tabela_.eventos;
  // Each wrapped event first runs our handler (through Dispara) and then the one the table had
  // before, captured by value so the chain stays whole.
  auto liga = [this](store::TEventoTabela& alvo, std::function<void()> TEventosConjunto::*nosso, bool escrita) {
    store::TEventoTabela anterior = alvo;
    alvo = [this, nosso, anterior, escrita](store::TTabela& t) {
      // A write changes which rows exist (and in which order): the grid's list is read again.
      if (escrita) listados_ = false;
      Dispara(Eventos.*nosso);
      if (anterior) anterior(t);
    };
  };
  auto& e = tabela_.eventos;
  liga(e.beforeInsert, &TEventosConjunto::BeforeInsert, false);
  liga(e.afterInsert, &TEventosConjunto::AfterInsert, false);
  liga(e.beforeEdit, &TEventosConjunto::BeforeEdit, false);
  liga(e.afterEdit, &TEventosConjunto::AfterEdit, false);
  liga(e.beforePost, &TEventosConjunto::BeforePost, false);
  // Only afterPost and afterDelete are passed as writes; edits and scrolls leave the listed rows
  // valid.
  liga(e.afterPost, &TEventosConjunto::AfterPost, true);
  liga(e.beforeCancel, &TEventosConjunto::BeforeCancel, false);
  liga(e.afterCancel, &TEventosConjunto::AfterCancel, false);
  liga(e.beforeDelete, &TEventosConjunto::BeforeDelete, false);
  liga(e.afterDelete, &TEventosConjunto::AfterDelete, true);
  liga(e.beforeScroll, &TEventosConjunto::BeforeScroll, false);
  liga(e.afterScroll, &TEventosConjunto::AfterScroll, false);
}

// A different index orders the rows differently, so the listed rows are read again.
void TConjuntoTabela::SetIndexName(const std::string& tag) {
  tabela_.SetIndexName(tag);
  listados_ = false;
  Notifica();
}

void TConjuntoTabela::SetFiltro(std::string_view campos, const std::vector<std::string>& valores,
                                store::TOpcoesLocate opcoes) {
  tabela_.SetFiltro(campos, valores, opcoes);
  listados_ = false;
  // Moving to the first record before notifying keeps the current record inside the new filter.
  tabela_.First();
  Notifica();
}

void TConjuntoTabela::LimpaFiltro() {
  tabela_.LimpaFiltro();
  listados_ = false;
  Notifica();
}

void TConjuntoTabela::CarregaCampos() {
  campos_.clear();
  for (const auto& c : tabela_.Estrutura()) {
    // System fields are skipped here and in Linha, so the columns and each row's values line up.
    if (c.sistema) continue;
    campos_.push_back({c.nome, c.tipo, c.tamanho, c.decimais});
  }
}

TEstadoConjunto TConjuntoTabela::State() const {
  switch (tabela_.State()) {
    case store::TEstadoTabela::dsBrowse: return TEstadoConjunto::dsBrowse;
    case store::TEstadoTabela::dsEdit: return TEstadoConjunto::dsEdit;
    case store::TEstadoTabela::dsInsert: return TEstadoConjunto::dsInsert;
    default: return TEstadoConjunto::dsInactive;
  }
}

// An inactive table reads as both Bof and Eof, that is, as an empty set.
bool TConjuntoTabela::Bof() const { return !tabela_.Active() || tabela_.Bof(); }
bool TConjuntoTabela::Eof() const { return !tabela_.Active() || tabela_.Eof(); }

void TConjuntoTabela::First() {
  tabela_.First();
  Notifica();
}
void TConjuntoTabela::Prior() {
  tabela_.Prior();
  Notifica();
}
void TConjuntoTabela::Next() {
  tabela_.Next();
  Notifica();
}
void TConjuntoTabela::Last() {
  tabela_.Last();
  Notifica();
}

void TConjuntoTabela::Refresh() {
  // RecNo is taken before Cancel, which may move the table.
  const uint32_t marca = tabela_.RecNo();
  listados_ = false;
  if (tabela_.State() != store::TEstadoTabela::dsBrowse) tabela_.Cancel();
  if (campos_.empty()) CarregaCampos();
  // Zero means there was no current record; if Go fails (say record 57 is no longer reachable),
  // the view falls back to the first record.
  if (marca == 0 || !tabela_.Go(marca)) tabela_.First();
  Notifica();
}

void TConjuntoTabela::Append() {
  tabela_.Append();
  Notifica();
}

namespace {

// The table's wait for a held record is switched off for one call: the bar asks the user whether
// to try again, and a wait inside each try would freeze the window.
template <class F>
void SemEspera(store::TTabela& t, F acao) {
  // Whatever happens, the table's wait is restored; the storage layer's ERegistroEmUso is rethrown
  // as this layer's own type and every other exception passes unchanged.
  const int espera = t.EsperaTrava();
  t.SetEsperaTrava(0);
  try {
    acao();
  } catch (const store::ERegistroEmUso& e) {
    t.SetEsperaTrava(espera);
    throw ERegistroEmUso(e.what());
  } catch (...) {
    t.SetEsperaTrava(espera);
    throw;
  }
  t.SetEsperaTrava(espera);
}

}  // namespace

void TConjuntoTabela::Edit() {
  if (Editando()) return;
  // RecNo 0 or a set that is both Bof and Eof means there is no record to edit.
  if (tabela_.RecNo() == 0 || (Bof() && Eof())) throw EVKException("Não há registro para alterar em " + Nome() + ".");
  SemEspera(tabela_, [&] { tabela_.Edit(); });
  Notifica();
}

void TConjuntoTabela::Post() {
  if (!Editando()) return;
  tabela_.Post();
  Notifica();
}

void TConjuntoTabela::Cancel() {
  if (!Editando()) return;
  tabela_.Cancel();
  Notifica();
}

void TConjuntoTabela::Delete() {
  SemEspera(tabela_, [&] { tabela_.Delete(); });
  Notifica();
}

std::string TConjuntoTabela::Valor(std::string_view campo) const {
  // With no current record a read gives an empty string; while editing the field is read even at
  // RecNo 0.
  if (!tabela_.Active() || (tabela_.RecNo() == 0 && !Editando())) return {};
  return const_cast<store::TTabela&>(tabela_).FieldByName(campo).AsString();
}

void TConjuntoTabela::SetValor(std::string_view campo, std::string_view valor) {
  if (!Editando()) throw EVKException("A tabela " + Nome() + " não está em edição.");
  tabela_.FieldByName(campo).SetAsString(valor);
  Notifica();
}

bool TConjuntoTabela::Locate(std::string_view campo, std::string_view valor, bool prefixo) {
  // The name is checked against the file's structure first, so an unknown field raises an error
  // instead of reading as not found.
  if (tabela_.Arquivo().IndiceCampo(campo) < 0)
    throw EVKException("Campo " + std::string(campo) + " não encontrado em " + Nome() + ".");
  const uint32_t antes = tabela_.RecNo();
  const bool achou = prefixo ? tabela_.Locate(campo, {std::string(valor)}, store::TOpcoesLocate{true, true})
                             : tabela_.Locate(campo, {std::string(valor)});
  // Not found: the bar keeps showing the record it had.
  if (!achou && antes != 0) tabela_.Go(antes);
  Notifica();
  return achou;
}

void TConjuntoTabela::ListaRegistros() {
  if (listados_) return;
  auto& arq = tabela_.Arquivo();
  if (tabela_.IndexName().empty() && !tabela_.Filtrado()) {
    // File order over every live record: read in large blocks, without moving the table.
    registros_.clear();
    // Blocks of 1024: with n = 2500 the reads start at 1, 1025 and 2049, and the last asks for
    // min(1024, 452) = 452 records.
    const uint32_t n = arq.ReleCabecalho();
    const uint32_t lote = 1024;
    std::vector<char> buf(static_cast<size_t>(lote) * arq.TamRegistro());
    for (uint32_t r = 1; r <= n; r += lote) {
      const uint32_t lidos = arq.LeRegistros(r, std::min(lote, n - r + 1), buf.data());
      for (uint32_t k = 0; k < lidos; ++k) {
        // A record whose first byte is '*' is left out of the list.
        if (buf[static_cast<size_t>(k) * arq.TamRegistro()] != '*') registros_.push_back(r + k);
      }
      // A read that returns nothing ends the loop even if the header counted more records.
      if (lidos == 0) break;
    }
  } else {
    // Walking the table would end an edit under way (and lose what was typed): the grid keeps the
    // list it has until the record is saved or cancelled.
    if (tabela_.State() != store::TEstadoTabela::dsBrowse) return;
    // The table's own order and filter; its events stay quiet while the list is read and the
    // record the screen shows is given back.
    const uint32_t atual = tabela_.RecNo();
    // The events are emptied so the moves below fire no scroll or other handler, and they are put
    // back on both the normal and the failing path.
    const store::TEventosTabela eventos = std::exchange(tabela_.eventos, {});
    registros_.clear();
    try {
      if (!tabela_.IndexName().empty()) {
        // Pages of 1024 index entries are read, starting from no position, until the read returns
        // no position to go on from.
        std::optional<store::TPosicaoIndice> pos;
        do {
          pos = tabela_.LePaginaIndice(tabela_.IndexName(), pos, 1024, false,
                                       [&](store::TTabela& t) { registros_.push_back(t.RecNo()); });
        } while (pos);
      } else {
        for (tabela_.First(); !tabela_.Eof(); tabela_.Next()) registros_.push_back(tabela_.RecNo());
      }
      // The screen's record is given back; if it can't be reached, the view falls back to the
      // first record.
      if (atual == 0 || !tabela_.Go(atual)) tabela_.First();
    } catch (...) {
      tabela_.eventos = eventos;
      throw;
    }
    tabela_.eventos = eventos;
  }
  listados_ = true;
}

int TConjuntoTabela::RecordCount() {
  if (!tabela_.Active()) return 0;
  // The first call after a change walks the whole table to build the list.
  ListaRegistros();
  return static_cast<int>(registros_.size());
}

// Zero stands for no current record, the same value MarcaDaLinha and Linha treat as no row.
uint32_t TConjuntoTabela::Marca() const { return tabela_.Active() ? tabela_.RecNo() : 0; }

bool TConjuntoTabela::VaiPara(uint32_t marca) {
  const bool achou = tabela_.Go(marca);
  Notifica();
  return achou;
}

uint32_t TConjuntoTabela::MarcaDaLinha(int linha) {
  ListaRegistros();
  // Any row outside the list gives 0.
  if (linha < 0 || static_cast<size_t>(linha) >= registros_.size()) return 0;
  return registros_[static_cast<size_t>(linha)];
}

std::vector<std::string> TConjuntoTabela::Linha(int linha) {
  std::vector<std::string> r;
  const uint32_t recno = MarcaDaLinha(linha);
  if (recno == 0) return r;
  auto& arq = tabela_.Arquivo();
  std::vector<char> buf(arq.TamRegistro());
  // The record is read straight from the file by its number, so the table's current record and
  // state stay as they were.
  arq.LeRegistro(recno, buf.data());
  for (const auto& c : arq.Campos()) {
    if (c.sistema) continue;
    r.push_back(store::TextoDoCampo(arq, buf.data(), c, tabela_.CodePage()));
  }
  return r;
}

// ---------------------------------------------------------------------------------------------

TConjuntoClienteTabela::TConjuntoClienteTabela(store::TTabela& tabela, std::string chave)
    : tabela_(tabela), cliente_(tabela, std::move(chave)) {
  for (const auto& c : tabela_.Estrutura()) {
    if (!c.sistema) campos_.push_back({c.nome, c.tipo, c.tamanho, c.decimais});
  }
  // Fields are taken by the same rule as TConjuntoTabela::CarregaCampos; the set is loaded and
  // placed on its first row before the position is counted.
  cliente_.Carrega();
  cliente_.First();
  AchaPosicao();
}

TEstadoConjunto TConjuntoClienteTabela::State() const {
  // Only an inactive table reads as inactive; otherwise the set's own state decides.
  if (!tabela_.Active()) return TEstadoConjunto::dsInactive;
  switch (cliente_.State()) {
    case store::TEstadoTabela::dsEdit: return TEstadoConjunto::dsEdit;
    case store::TEstadoTabela::dsInsert: return TEstadoConjunto::dsInsert;
    default: return TEstadoConjunto::dsBrowse;
  }
}

// Where the current row is in the view: the set tells no row numbers, so it is counted by walking
// back to the first row and forward again (the sets are the few rows of one document).
void TConjuntoClienteTabela::AchaPosicao() {
  if (cliente_.State() != store::TEstadoTabela::dsBrowse) return;
  if (cliente_.RecordCount() == 0 || (cliente_.Eof() && cliente_.Bof())) {
    posicao_ = -1;
    return;
  }
  const bool eof = cliente_.Eof();
  int passos = 0;
  for (;;) {
    cliente_.Prior();
    if (cliente_.Bof()) break;
    // From the third row, two Prior calls succeed before Bof, so passos is 2; two Next calls come
    // back and posicao_ becomes 2, as rows count from 0.
    ++passos;
  }
  for (int i = 0; i < passos; ++i) cliente_.Next();
  if (eof) cliente_.Next();  // back at the end, as it was
  posicao_ = passos;
}

void TConjuntoClienteTabela::Posiciona(int linha) {
  cliente_.First();
  // The walk stops at Eof if linha is beyond the last row; an empty set gives -1.
  for (int i = 0; i < linha && !cliente_.Eof(); ++i) cliente_.Next();
  posicao_ = cliente_.RecordCount() == 0 ? -1 : linha;
}

template <class F>
void TConjuntoClienteTabela::Rola(F mover) {
  // An edit under way is cancelled before any move; AfterScroll fires only when the position
  // changed, so Next on the last row fires none.
  if (Editando()) Cancel();
  Dispara(Eventos.BeforeScroll);
  const int antes = posicao_;
  mover();
  if (Eventos.AfterScroll && posicao_ != antes) Eventos.AfterScroll();
  Notifica();
}

void TConjuntoClienteTabela::First() {
  Rola([&] {
    cliente_.First();
    posicao_ = cliente_.RecordCount() == 0 ? -1 : 0;
  });
}
void TConjuntoClienteTabela::Prior() {
  Rola([&] {
    cliente_.Prior();
    // At the first row Prior sets Bof and posicao_ stays 0.
    if (!cliente_.Bof() && posicao_ > 0) --posicao_;
  });
}
void TConjuntoClienteTabela::Next() {
  Rola([&] {
    cliente_.Next();
    if (!cliente_.Eof()) ++posicao_;
  });
}
void TConjuntoClienteTabela::Last() {
  Rola([&] {
    cliente_.Last();
    // On an empty set this gives -1, the value used for no current row.
    posicao_ = cliente_.RecordCount() - 1;
  });
}

void TConjuntoClienteTabela::Refresh() {
  if (Editando()) Cancel();
  // While changes are pending, the set is not reloaded, so unsaved rows are kept; the old position
  // is clamped, e.g. row 5 with three rows left becomes row 2.
  if (!cliente_.Pendente()) {
    const int antes = posicao_;
    cliente_.Carrega();
    Posiciona(std::max(0, std::min(antes, cliente_.RecordCount() - 1)));
  }
  linhasValidas_ = false;
  Notifica();
}

void TConjuntoClienteTabela::Append() {
  Dispara(Eventos.BeforeInsert);
  cliente_.Append();
  if (Eventos.AfterInsert) Eventos.AfterInsert();
  Notifica();
}

void TConjuntoClienteTabela::Edit() {
  if (Editando()) return;
  Dispara(Eventos.BeforeEdit);
  cliente_.Edit();
  if (Eventos.AfterEdit) Eventos.AfterEdit();
  Notifica();
}

void TConjuntoClienteTabela::Post() {
  if (!Editando()) return;
  Dispara(Eventos.BeforePost);
  cliente_.Post();
  linhasValidas_ = false;
  // A saved or deleted row may change the order or the count, so the position is counted again.
  AchaPosicao();
  if (Eventos.AfterPost) Eventos.AfterPost();
  Notifica();
}

void TConjuntoClienteTabela::Cancel() {
  if (!Editando()) return;
  Dispara(Eventos.BeforeCancel);
  cliente_.Cancel();
  AchaPosicao();
  if (Eventos.AfterCancel) Eventos.AfterCancel();
  Notifica();
}

void TConjuntoClienteTabela::Delete() {
  Dispara(Eventos.BeforeDelete);
  cliente_.Delete();
  linhasValidas_ = false;
  AchaPosicao();
  if (Eventos.AfterDelete) Eventos.AfterDelete();
  Notifica();
}

void TConjuntoClienteTabela::ApplyUpdates() {
  try {
    // A record held elsewhere is rethrown as this layer's ERegistroEmUso; any other failure passes
    // as it is.
    cliente_.AplicaAlteracoes();
  } catch (const store::ERegistroEmUso& e) {
    throw ERegistroEmUso(e.what());
  }
  linhasValidas_ = false;
  Notifica();
}

void TConjuntoClienteTabela::CancelUpdates() {
  if (Editando()) Cancel();
  cliente_.CancelaAlteracoes();
  // Discarding the changes puts the view on the first row.
  Posiciona(0);
  linhasValidas_ = false;
  Notifica();
}

std::string TConjuntoClienteTabela::Valor(std::string_view campo) const {
  // With no current row a read gives an empty string, unless a row is being edited.
  if (!Editando() && posicao_ < 0) return {};
  return cliente_.AsString(campo);
}

void TConjuntoClienteTabela::SetValor(std::string_view campo, std::string_view valor) {
  if (!Editando()) throw EVKException("A tabela " + Nome() + " não está em edição.");
  cliente_.SetAsString(campo, valor);
  Notifica();
}

bool TConjuntoClienteTabela::Locate(std::string_view campo, std::string_view valor, bool prefixo) {
  if (Editando()) Cancel();
  const int antes = posicao_;
  Dispara(Eventos.BeforeScroll);
  // The same flag is passed for both locate options.
  const bool achou = cliente_.Locate(campo, {std::string(valor)}, store::TOpcoesLocate{prefixo, prefixo});
  if (achou) {
    AchaPosicao();
  } else if (antes >= 0) {
    Posiciona(antes);  // the bar keeps showing the row it had
  }
  if (Eventos.AfterScroll && posicao_ != antes) Eventos.AfterScroll();
  Notifica();
  return achou;
}

void TConjuntoClienteTabela::CarregaLinhas() {
  // Rows are listed while browsing only: walking the set would end an edit.
  if (linhasValidas_ || Editando()) return;
  linhas_.clear();
  const int antes = posicao_;
  for (cliente_.First(); !cliente_.Eof(); cliente_.Next()) {
    std::vector<std::string> l;
    for (const auto& c : campos_) l.push_back(cliente_.AsString(c.nome));
    linhas_.push_back(std::move(l));
  }
  // Walking the rows left the set at Eof, so it is placed back on the row it had; with no row
  // before, it goes to row 0, or -1 if nothing was read.
  Posiciona(std::max(0, antes));
  if (antes < 0) posicao_ = linhas_.empty() ? -1 : 0;
  linhasValidas_ = true;
}

bool TConjuntoClienteTabela::VaiPara(uint32_t marca) {
  // Marks count from 1: mark 1 is row 0, and mark 0 or one past the count returns false without
  // moving.
  const int linha = static_cast<int>(marca) - 1;
  if (linha < 0 || linha >= cliente_.RecordCount()) return false;
  Rola([&] { Posiciona(linha); });
  return true;
}

uint32_t TConjuntoClienteTabela::MarcaDaLinha(int linha) {
  // The inverse of VaiPara: row n gives mark n+1, and out of range gives 0.
  return linha >= 0 && linha < cliente_.RecordCount() ? static_cast<uint32_t>(linha + 1) : 0;
}

std::vector<std::string> TConjuntoClienteTabela::Linha(int linha) {
  CarregaLinhas();
  // While editing, CarregaLinhas does nothing, so rows come from the cache built before the edit.
  if (linha < 0 || static_cast<size_t>(linha) >= linhas_.size()) return {};
  return linhas_[static_cast<size_t>(linha)];
}

}  // namespace vk::ui
