#include "ui/common/conjunto_registros.h"

#include <algorithm>

#include "core/texto.h"

namespace vk::ui {

namespace {

bool MesmoNome(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Case folding for names typed by users: ASCII and the Latin-1 letters of Portuguese (two-byte
// UTF-8 sequences C3 80..C3 9E fold to C3 A0..C3 BE).
std::string Minusculas(std::string_view s) {
  std::string r(s);
  for (size_t i = 0; i < r.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(r[i]);
    if (c < 0x80) {
      r[i] = static_cast<char>(std::tolower(c));
    } else if (c == 0xC3 && i + 1 < r.size()) {
      unsigned char d = static_cast<unsigned char>(r[i + 1]);
      if (d >= 0x80 && d <= 0x9E && d != 0x97) r[i + 1] = static_cast<char>(d + 0x20);
      ++i;
    }
  }
  return r;
}

}  // namespace

int IConjuntoRegistros::IndiceCampo(std::string_view nome) const {
  const auto& c = Campos();
  for (size_t i = 0; i < c.size(); ++i) {
    if (MesmoNome(c[i].nome, AllTrim(nome))) return static_cast<int>(i);
  }
  return -1;
}

const TCampoConjunto& IConjuntoRegistros::Campo(std::string_view nome) const {
  const int i = IndiceCampo(nome);
  if (i < 0) throw EVKException("Campo " + std::string(nome) + " não encontrado em " + Nome() + ".");
  return Campos()[static_cast<size_t>(i)];
}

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
  for (const auto& o : copia) o.second();
}

// ---------------------------------------------------------------------------------------------

TConjuntoTabela::TConjuntoTabela(store::TTabela& tabela) : tabela_(tabela) {
  if (tabela_.Active()) CarregaCampos();
}

void TConjuntoTabela::CarregaCampos() {
  campos_.clear();
  for (const auto& c : tabela_.Estrutura()) {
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

bool TConjuntoTabela::Bof() const { return !tabela_.Active() || tabela_.Bof(); }
bool TConjuntoTabela::Eof() const { return !tabela_.Active() || tabela_.Eof(); }

template <class F>
void TConjuntoTabela::Rola(F mover) {
  Dispara(Eventos.BeforeScroll);
  mover();
  if (Eventos.AfterScroll) Eventos.AfterScroll();
  Notifica();
}

void TConjuntoTabela::First() { Rola([&] { tabela_.First(); }); }
void TConjuntoTabela::Prior() { Rola([&] { tabela_.Prior(); }); }
void TConjuntoTabela::Next() { Rola([&] { tabela_.Next(); }); }
void TConjuntoTabela::Last() { Rola([&] { tabela_.Last(); }); }

void TConjuntoTabela::Refresh() {
  const uint32_t marca = tabela_.RecNo();
  listados_ = false;
  if (tabela_.State() != store::TEstadoTabela::dsBrowse) tabela_.Cancel();
  if (campos_.empty()) CarregaCampos();
  if (marca == 0 || !tabela_.Go(marca)) tabela_.First();
  Notifica();
}

void TConjuntoTabela::Append() {
  Dispara(Eventos.BeforeInsert);
  tabela_.Append();
  if (Eventos.AfterInsert) Eventos.AfterInsert();
  Notifica();
}

void TConjuntoTabela::Edit() {
  if (Editando()) return;
  Dispara(Eventos.BeforeEdit);
  // The record lock is tried without waiting: the table's own Edit would wait for it first and
  // freeze the window inside every retry of the caller. The open file description already holding
  // the lock makes the Edit below take it again at once.
  const uint32_t r = tabela_.RecNo();
  if (r == 0 || (Bof() && Eof())) throw EVKException("Não há registro para alterar em " + Nome() + ".");
  if (!tabela_.Arquivo().TravaRegistro(r, 0))
    throw ERegistroEmUso("O registro " + std::to_string(r) + " da tabela " + Nome() + " está bloqueado por outro usuário.");
  try {
    tabela_.Edit();
  } catch (...) {
    tabela_.Arquivo().DestravaRegistro(r);
    throw;
  }
  if (Eventos.AfterEdit) Eventos.AfterEdit();
  Notifica();
}

void TConjuntoTabela::Post() {
  if (!Editando()) return;
  Dispara(Eventos.BeforePost);
  const bool inclusao = tabela_.State() == store::TEstadoTabela::dsInsert;
  tabela_.Post();
  if (inclusao) listados_ = false;
  if (Eventos.AfterPost) Eventos.AfterPost();
  Notifica();
}

void TConjuntoTabela::Cancel() {
  if (!Editando()) return;
  Dispara(Eventos.BeforeCancel);
  tabela_.Cancel();
  if (Eventos.AfterCancel) Eventos.AfterCancel();
  Notifica();
}

void TConjuntoTabela::Delete() {
  Dispara(Eventos.BeforeDelete);
  // As in Edit: a record held by another user is reported at once instead of after the table's wait.
  const uint32_t r = tabela_.RecNo();
  const bool travei = tabela_.State() == store::TEstadoTabela::dsBrowse && r != 0;
  if (travei && !tabela_.Arquivo().TravaRegistro(r, 0))
    throw ERegistroEmUso("O registro " + std::to_string(r) + " da tabela " + Nome() + " está bloqueado por outro usuário.");
  try {
    tabela_.Delete();  // takes the same lock again at once and releases it
  } catch (...) {
    if (travei) tabela_.Arquivo().DestravaRegistro(r);
    throw;
  }
  listados_ = false;
  if (Eventos.AfterDelete) Eventos.AfterDelete();
  Notifica();
}

std::string TConjuntoTabela::Valor(std::string_view campo) const {
  if (!tabela_.Active() || (tabela_.RecNo() == 0 && !Editando())) return {};
  return const_cast<store::TTabela&>(tabela_).FieldByName(campo).AsString();
}

void TConjuntoTabela::SetValor(std::string_view campo, std::string_view valor) {
  if (!Editando()) throw EVKException("A tabela " + Nome() + " não está em edição.");
  tabela_.FieldByName(campo).SetAsString(valor);
  Notifica();
}

bool TConjuntoTabela::Locate(std::string_view campo, std::string_view valor, bool prefixo) {
  bool achou = false;
  if (!prefixo) {
    Rola([&] { achou = tabela_.Locate(campo, {std::string(valor)}); });
    return achou;
  }
  const int i = tabela_.Arquivo().IndiceCampo(campo);
  if (i < 0) throw EVKException("Campo " + std::string(campo) + " não encontrado em " + Nome() + ".");
  const auto& info = tabela_.Arquivo().Campos()[static_cast<size_t>(i)];
  const std::string procurado = Minusculas(valor);
  ListaRegistros();
  std::vector<char> buf(tabela_.Arquivo().TamRegistro());
  for (uint32_t r : registros_) {
    tabela_.Arquivo().LeRegistro(r, buf.data());
    if (buf[0] == '*') continue;
    const std::string v = Minusculas(store::TextoDoCampo(tabela_.Arquivo(), buf.data(), info, tabela_.CodePage()));
    if (v.compare(0, procurado.size(), procurado) == 0) {
      Rola([&] { achou = tabela_.Go(r); });
      return achou;
    }
  }
  return false;
}

void TConjuntoTabela::ListaRegistros() {
  if (listados_) return;
  registros_.clear();
  auto& arq = tabela_.Arquivo();
  const uint32_t n = arq.ReleCabecalho();
  const uint32_t lote = 1024;
  std::vector<char> buf(static_cast<size_t>(lote) * arq.TamRegistro());
  for (uint32_t r = 1; r <= n; r += lote) {
    const uint32_t lidos = arq.LeRegistros(r, std::min(lote, n - r + 1), buf.data());
    for (uint32_t k = 0; k < lidos; ++k) {
      if (buf[static_cast<size_t>(k) * arq.TamRegistro()] != '*') registros_.push_back(r + k);
    }
    if (lidos == 0) break;
  }
  listados_ = true;
}

int TConjuntoTabela::RecordCount() {
  if (!tabela_.Active()) return 0;
  ListaRegistros();
  return static_cast<int>(registros_.size());
}

uint32_t TConjuntoTabela::Marca() const { return tabela_.Active() ? tabela_.RecNo() : 0; }

bool TConjuntoTabela::VaiPara(uint32_t marca) {
  bool achou = false;
  Rola([&] { achou = tabela_.Go(marca); });
  return achou;
}

uint32_t TConjuntoTabela::MarcaDaLinha(int linha) {
  ListaRegistros();
  if (linha < 0 || static_cast<size_t>(linha) >= registros_.size()) return 0;
  return registros_[static_cast<size_t>(linha)];
}

std::vector<std::string> TConjuntoTabela::Linha(int linha) {
  std::vector<std::string> r;
  const uint32_t recno = MarcaDaLinha(linha);
  if (recno == 0) return r;
  auto& arq = tabela_.Arquivo();
  std::vector<char> buf(arq.TamRegistro());
  arq.LeRegistro(recno, buf.data());
  for (const auto& c : arq.Campos()) {
    if (c.sistema) continue;
    r.push_back(store::TextoDoCampo(arq, buf.data(), c, tabela_.CodePage()));
  }
  return r;
}

}  // namespace vk::ui
