/*
 * Keeps an in-memory list of a table's rows, each with its current bytes, its bytes as loaded, a
 * status and the record number it came from. Carrega fills the list from the table, and from then
 * on navigation, Locate and the filter work only on the list, hiding rows marked deleted. Append
 * and Edit work on a separate buffer that Post copies into the list, marking the row inserted or
 * changed. AplicaAlteracoes finds each pending row in the table again by the key fields given to
 * the constructor, compares it with the bytes as loaded, and only then writes.
 */
#include "store/conjunto_cliente.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vk::store {
namespace {

// Trims blanks (not tabs) at both ends: " CODIGO_MD " gives "CODIGO_MD", and an all-blank string
// gives an empty one.
std::string Apara(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return std::string(s.substr(a, b - a));
}

// Record bytes without the deletion flag: what "changed since loaded" compares.
bool MesmosDados(std::string_view a, std::string_view b) { return a.size() == b.size() && a.substr(1) == b.substr(1); }

}  // namespace

TConjuntoCliente::TConjuntoCliente(TTabela& tabela, std::string chave) : tabela_(tabela), chave_(std::move(chave)) {}

const TCampoInfo& TConjuntoCliente::Campo(std::string_view nome) const {
  const int i = tabela_.Arquivo().IndiceCampo(nome);
  if (i < 0) throw EDbf("Campo " + std::string(nome) + " não encontrado na tabela " + tabela_.NomeTabela() + ".");
  return tabela_.Arquivo().Campos()[static_cast<size_t>(i)];
}

// Splits at each ';', trims each name and turns it into a field index, then pairs the indices with
// `valores` in order. For "A;B" the loop yields A (ini 0, fim 1), then B (ini 2, fim 3), and ini 4
// ends it. A trailing ';' yields an empty name that goes through the same lookup. An unknown field
// or a count mismatch throws EDbf.
std::vector<TCondicaoCampo> TConjuntoCliente::Condicoes(std::string_view campos,
                                                        const std::vector<std::string>& valores) const {
  std::vector<TCondicaoCampo> r;
  size_t ini = 0;
  while (ini <= campos.size()) {
    size_t fim = campos.find(';', ini);
    if (fim == std::string_view::npos) fim = campos.size();
    const std::string nome = Apara(campos.substr(ini, fim - ini));
    const int i = tabela_.Arquivo().IndiceCampo(nome);
    if (i < 0) throw EDbf("Campo " + nome + " não encontrado na tabela " + tabela_.NomeTabela() + ".");
    r.push_back({i, {}});
    ini = fim + 1;
  }
  if (r.size() != valores.size())
    throw EDbf("Conjunto da tabela " + tabela_.NomeTabela() + ": número de valores diferente do número de campos.");
  for (size_t i = 0; i < r.size(); ++i) r[i].valor = valores[i];
  return r;
}

// Only the key's field indices are wanted here, so Condicoes gets one empty value per key name
// (semicolons plus one), which satisfies its count check. Rows are then copied as the table's
// cursor walks them, current and original alike, with their record numbers.
void TConjuntoCliente::Carrega() {
  camposChave_.clear();
  for (const auto& c : Condicoes(chave_, std::vector<std::string>(static_cast<size_t>(
                                            std::count(chave_.begin(), chave_.end(), ';') + 1))))
    camposChave_.push_back(c.campo);
  linhas_.clear();
  for (tabela_.First(); !tabela_.Eof(); tabela_.Next()) {
    const std::string r(tabela_.Buffer(), tabela_.Arquivo().TamRegistro());
    linhas_.push_back({r, r, TSituacao::inalterada, tabela_.RecNo()});
  }
  estado_ = TEstadoTabela::dsBrowse;
  First();
}

// Inserted rows are dropped, and every other row, deleted ones included, goes back to its original
// bytes as unchanged. An open Append or Edit is left without being posted.
void TConjuntoCliente::CancelaAlteracoes() {
  std::vector<TLinha> r;
  for (auto& l : linhas_) {
    if (l.situacao == TSituacao::inserida) continue;
    r.push_back({l.original, l.original, TSituacao::inalterada, l.recno});
  }
  linhas_ = std::move(r);
  estado_ = TEstadoTabela::dsBrowse;
  First();
}

// An open Append or Edit counts as pending even before Post.
bool TConjuntoCliente::Pendente() const {
  return estado_ != TEstadoTabela::dsBrowse ||
         std::any_of(linhas_.begin(), linhas_.end(), [](const TLinha& l) { return l.situacao != TSituacao::inalterada; });
}

std::vector<std::string> TConjuntoCliente::ValoresChave(const std::string& registro) const {
  std::vector<std::string> v;
  for (int c : camposChave_)
    v.push_back(TextoDoCampo(tabela_.Arquivo(), registro.data(), tabela_.Arquivo().Campos()[static_cast<size_t>(c)],
                             tabela_.CodePage()));
  return v;
}

// Yields text such as "CODIGO_MD 12, SERIE 1": the names in key order, with each value as
// TextoDoCampo renders it.
std::string TConjuntoCliente::DescreveChave(const std::string& registro) const {
  std::string r;
  const auto v = ValoresChave(registro);
  for (size_t i = 0; i < camposChave_.size(); ++i)
    r += (i ? ", " : "") + tabela_.Arquivo().Campos()[static_cast<size_t>(camposChave_[i])].nome + " " + v[i];
  return r;
}

// Positions the table on the row with the record's key; false when there is none. The row read
// from `recno` is preferred while it still has the key (keys that are not unique in the table).
bool TConjuntoCliente::AchaNaTabela(const std::string& registroComChave, uint32_t recno) {
  const auto chave = ValoresChave(registroComChave);
  if (recno > 0 && tabela_.Go(recno) && ValoresChave(std::string(tabela_.Buffer(), tabela_.Arquivo().TamRegistro())) == chave)
    return true;
  // Otherwise the first match found by the table's Locate on the key fields decides. A recno of 0,
  // as inserted rows have, always takes this path.
  return tabela_.Locate(chave_, chave);
}

void TConjuntoCliente::AplicaAlteracoes() {
  // An open Append or Edit is posted first, so it is applied along with the rest.
  if (estado_ != TEstadoTabela::dsBrowse) Post();
  const std::string& tabela = tabela_.NomeTabela();
  const auto alterado = [&](const TLinha& l) {
    return ERegistroAlterado("O registro " + DescreveChave(l.original) + " da tabela " + tabela +
                             " foi alterado por outro usuário depois de carregado; recarregue os dados.");
  };
  const auto excluido = [&](const TLinha& l) {
    return ERegistroAlterado("O registro " + DescreveChave(l.original) + " da tabela " + tabela +
                             " foi excluído por outro usuário depois de carregado; recarregue os dados.");
  };
  const auto duplicado = [&](const TLinha& l) {
    return ERegistroAlterado("O registro " + DescreveChave(l.atual) + " da tabela " + tabela +
                             " já foi incluído por outro usuário; recarregue os dados.");
  };
  const auto tamanho = tabela_.Arquivo().TamRegistro();
  const auto daTabela = [&] { return std::string(tabela_.Buffer(), tamanho); };
  // A whole check first, so that a conflict leaves the table untouched.
  for (const auto& l : linhas_) {
    switch (l.situacao) {
      case TSituacao::inalterada:
        break;
      case TSituacao::inserida:
        if (AchaNaTabela(l.atual)) throw duplicado(l);
        break;
      case TSituacao::alterada:
        if (!AchaNaTabela(l.original, l.recno)) throw excluido(l);
        [[fallthrough]];
      case TSituacao::excluida:
        if (AchaNaTabela(l.original, l.recno) && !MesmosDados(daTabela(), l.original)) throw alterado(l);
        break;
    }
  }
  // The table is searched again in every phase, because the first pass ran before any write.
  const auto ordem = {TSituacao::excluida, TSituacao::alterada, TSituacao::inserida};
  for (const TSituacao fase : ordem) {
    for (auto& l : linhas_) {
      if (l.situacao != fase) continue;
      if (fase == TSituacao::inserida) {
        if (AchaNaTabela(l.atual)) throw duplicado(l);
        tabela_.Append();
        // Byte 0, the deletion flag, stays as Append set it. Every other byte comes from the set,
        // and every field is marked changed for Post.
        std::memcpy(tabela_.BufferEscrita() + 1, l.atual.data() + 1, tamanho - 1u);
        std::fill(tabela_.alterados_.begin(), tabela_.alterados_.end(), true);
        tabela_.Post();
        l.recno = tabela_.RecNo();
      } else if (AchaNaTabela(l.original, l.recno)) {
        tabela_.Edit();  // locks and reads the row again: the comparison below is the final one
        if (!MesmosDados(daTabela(), l.original)) {
          tabela_.Cancel();
          throw alterado(l);
        }
        if (fase == TSituacao::excluida) {
          tabela_.Delete();
        } else {
          // Only fields whose bytes differ between the current and the loaded row are copied and
          // marked, so Post receives only what this set changed.
          char* b = tabela_.BufferEscrita();
          const auto& campos = tabela_.Arquivo().Campos();
          for (size_t i = 0; i < campos.size(); ++i) {
            const auto& c = campos[i];
            if (std::memcmp(l.atual.data() + c.deslocamento, l.original.data() + c.deslocamento,
                            static_cast<size_t>(c.tamanho)) == 0)
              continue;
            std::memcpy(b + c.deslocamento, l.atual.data() + c.deslocamento, static_cast<size_t>(c.tamanho));
            tabela_.alterados_[i] = true;
          }
          tabela_.Post();
        }
      } else if (fase == TSituacao::alterada) {
        throw excluido(l);
      }
      // Applied: this row is no longer pending, whatever happens to the next ones.
      l.original = l.atual;
      // An applied deletion stays marked deleted with an empty original. That is how the erase
      // below tells it apart from a deletion still pending after a failure.
      l.situacao = fase == TSituacao::excluida ? TSituacao::excluida : TSituacao::inalterada;
      if (fase == TSituacao::excluida) l.original.clear();
    }
  }
  std::erase_if(linhas_, [](const TLinha& l) { return l.situacao == TSituacao::excluida && l.original.empty(); });
  // The current index is kept when, after the erase, it still names a visible row; otherwise the
  // view restarts at First.
  const long antes = atual_;
  if (antes >= 0 && antes < static_cast<long>(linhas_.size()) && Visivel(linhas_[static_cast<size_t>(antes)])) return;
  First();
}

void TConjuntoCliente::SetFiltro(std::string_view campos, const std::vector<std::string>& valores, TOpcoesLocate opcoes) {
  filtro_ = Condicoes(campos, valores);
  opcoesFiltro_ = opcoes;
  First();
}

void TConjuntoCliente::LimpaFiltro() {
  filtro_.clear();
  First();
}

// The filter tests the current bytes, so an edited value that has not been applied yet is what
// decides.
bool TConjuntoCliente::Visivel(const TLinha& l) const {
  if (l.situacao == TSituacao::excluida) return false;
  return filtro_.empty() || RegistroConfere(tabela_.Arquivo(), l.atual.data(), filtro_, tabela_.CodePage(), opcoesFiltro_);
}

// Steps from `de` by `passo` (1 or -1) until either end of the list. On a miss atual_ is left
// unchanged, so Next at the last visible row keeps that row current and only sets eof_.
bool TConjuntoCliente::Procura(long de, int passo) {
  for (long i = de; i >= 0 && i < static_cast<long>(linhas_.size()); i += passo)
    if (Visivel(linhas_[static_cast<size_t>(i)])) {
      atual_ = i;
      return true;
    }
  return false;
}

// Moving discards an unposted Append or Edit (Cancel, not Post). bof_ is always set, eof_ only
// when no row is visible.
void TConjuntoCliente::First() {
  if (estado_ != TEstadoTabela::dsBrowse) Cancel();
  const bool achou = Procura(0, 1);
  if (!achou) atual_ = -1;
  eof_ = !achou;
  bof_ = true;
}

void TConjuntoCliente::Next() {
  if (estado_ != TEstadoTabela::dsBrowse) Cancel();
  if (eof_) return;
  bof_ = false;
  if (!Procura(atual_ + 1, 1)) eof_ = true;
}

// Finding nothing earlier sets bof_ but keeps the current row.
void TConjuntoCliente::Prior() {
  if (estado_ != TEstadoTabela::dsBrowse) Cancel();
  eof_ = false;
  if (atual_ < 0 || !Procura(atual_ - 1, -1)) bof_ = true;
}

// Just as First always sets bof_, Last always sets eof_, even when it finds a row; bof_ marks an
// empty view.
void TConjuntoCliente::Last() {
  if (estado_ != TEstadoTabela::dsBrowse) Cancel();
  const bool achou = Procura(static_cast<long>(linhas_.size()) - 1, -1);
  if (!achou) atual_ = -1;
  eof_ = true;
  bof_ = !achou;
}

int TConjuntoCliente::RecordCount() const {
  return static_cast<int>(std::count_if(linhas_.begin(), linhas_.end(), [&](const TLinha& l) { return Visivel(l); }));
}

// Searches visible rows only, from the start of the list. On a miss eof_ is set and the current
// row stays.
bool TConjuntoCliente::Locate(std::string_view campos, const std::vector<std::string>& valores, TOpcoesLocate opcoes) {
  if (estado_ != TEstadoTabela::dsBrowse) Cancel();
  const auto conds = Condicoes(campos, valores);
  for (size_t i = 0; i < linhas_.size(); ++i) {
    const TLinha& l = linhas_[i];
    if (Visivel(l) && RegistroConfere(tabela_.Arquivo(), l.atual.data(), conds, tabela_.CodePage(), opcoes)) {
      atual_ = static_cast<long>(i);
      eof_ = bof_ = false;
      return true;
    }
  }
  eof_ = true;
  return false;
}

void TConjuntoCliente::Append() {
  if (estado_ != TEstadoTabela::dsBrowse) Cancel();
  // A new row starts as all blanks, deletion flag included, and enters the list only on Post.
  edicao_.assign(tabela_.Arquivo().TamRegistro(), ' ');
  estado_ = TEstadoTabela::dsInsert;
}

void TConjuntoCliente::Edit() {
  if (estado_ != TEstadoTabela::dsBrowse) return;
  if (atual_ < 0) throw EDbf("Não há registro corrente na tabela " + tabela_.NomeTabela() + " para editar.");
  edicao_ = linhas_[static_cast<size_t>(atual_)].atual;
  estado_ = TEstadoTabela::dsEdit;
}

void TConjuntoCliente::Post() {
  if (estado_ == TEstadoTabela::dsInsert) {
    // An inserted row has no original and record number 0. It becomes current even when the filter
    // hides it.
    linhas_.push_back({edicao_, std::string(), TSituacao::inserida});
    atual_ = static_cast<long>(linhas_.size()) - 1;
    eof_ = bof_ = false;
  } else if (estado_ == TEstadoTabela::dsEdit) {
    TLinha& l = linhas_[static_cast<size_t>(atual_)];
    l.atual = edicao_;
    // An inserted row stays inserted. An unchanged row becomes changed only when some byte after
    // the flag differs.
    if (l.situacao == TSituacao::inalterada && !MesmosDados(l.atual, l.original)) l.situacao = TSituacao::alterada;
  }
  estado_ = TEstadoTabela::dsBrowse;
}

void TConjuntoCliente::Cancel() {
  edicao_.clear();
  estado_ = TEstadoTabela::dsBrowse;
}

// Deleting during Append just drops the new row, which was never in the list.
void TConjuntoCliente::Delete() {
  if (estado_ == TEstadoTabela::dsInsert) {
    Cancel();
    return;
  }
  Cancel();
  if (atual_ < 0) throw EDbf("Não há registro corrente na tabela " + tabela_.NomeTabela() + " para excluir.");
  TLinha& l = linhas_[static_cast<size_t>(atual_)];
  // A row inserted here and never applied is removed outright. Other rows are only marked, so that
  // AplicaAlteracoes deletes them in the table.
  if (l.situacao == TSituacao::inserida) linhas_.erase(linhas_.begin() + atual_);
  else l.situacao = TSituacao::excluida;
  // The next visible row from the same index becomes current; after an erase that index names the
  // following row. Failing that, the previous one becomes current with eof_ set. With no row left,
  // the view is empty.
  const long de = atual_;
  if (Procura(de, 1)) return;
  if (Procura(de - 1, -1)) {
    eof_ = true;
    return;
  }
  atual_ = -1;
  eof_ = bof_ = true;
}

// Setters write into the edit buffer, so they throw unless an Append or Edit is open.
std::string& TConjuntoCliente::Registro() {
  if (estado_ == TEstadoTabela::dsBrowse)
    throw EDbf("A tabela " + tabela_.NomeTabela() + " não está em modo de edição.");
  return edicao_;
}

const std::string& TConjuntoCliente::RegistroLido() const {
  // While editing, reads see the values that have not been posted.
  if (estado_ != TEstadoTabela::dsBrowse) return edicao_;
  if (atual_ < 0) {
    branco_.assign(tabela_.Arquivo().TamRegistro(), ' ');  // no row: every field blank
    return branco_;
  }
  return linhas_[static_cast<size_t>(atual_)].atual;
}

std::string TConjuntoCliente::AsString(std::string_view campo) const {
  return TextoDoCampo(tabela_.Arquivo(), RegistroLido().data(), Campo(campo), tabela_.CodePage());
}

// Character fields are parsed as trimmed base-10 text: " 42 " gives 42, blank gives 0, and "4a"
// throws. Other fields go through NumeroDoCampo and llround, which rounds halves away from zero:
// 2.5 gives 3.
long long TConjuntoCliente::AsInteger(std::string_view campo) const {
  const auto& c = Campo(campo);
  if (c.tipo == 'C') {
    const std::string s = Apara(AsString(campo));
    if (s.empty()) return 0;
    char* fim = nullptr;
    const long long v = std::strtoll(s.c_str(), &fim, 10);
    if (*fim != '\0') throw EDbf("'" + s + "' não é um valor inteiro válido (campo " + c.nome + ").");
    return v;
  }
  return std::llround(NumeroDoCampo(RegistroLido().data(), c));
}

// For other types the trimmed text is parsed with strtod; blank gives 0 and trailing characters
// throw.
double TConjuntoCliente::AsFloat(std::string_view campo) const {
  const auto& c = Campo(campo);
  if (c.tipo == 'N' || c.tipo == 'F') return NumeroDoCampo(RegistroLido().data(), c);
  const std::string s = Apara(AsString(campo));
  if (s.empty()) return 0;
  char* fim = nullptr;
  const double v = std::strtod(s.c_str(), &fim);
  if (*fim != '\0') throw EDbf("'" + s + "' não é um valor numérico válido (campo " + c.nome + ").");
  return v;
}

TDateTime TConjuntoCliente::AsDateTime(std::string_view campo) const { return DataDoCampo(RegistroLido().data(), Campo(campo)); }

bool TConjuntoCliente::IsNull(std::string_view campo) const { return CampoVazio(RegistroLido().data(), Campo(campo)); }

void TConjuntoCliente::SetAsString(std::string_view campo, std::string_view valor) {
  GravaTextoNoCampo(Registro().data(), Campo(campo), valor, tabela_.CodePage());
}
void TConjuntoCliente::SetAsInteger(std::string_view campo, long long valor) { SetAsFloat(campo, static_cast<double>(valor)); }
void TConjuntoCliente::SetAsFloat(std::string_view campo, double valor) {
  GravaNumeroNoCampo(Registro().data(), Campo(campo), valor);
}
void TConjuntoCliente::SetAsDateTime(std::string_view campo, TDateTime valor) {
  GravaDataNoCampo(Registro().data(), Campo(campo), valor);
}

}  // namespace vk::store
