/*
 * Shows the rows of a record set in a table view through three layers. TModeloConjunto copies rows
 * out of IConjuntoRegistros into strings in batches, TFiltroGrade filters and sorts those copies,
 * and TGradeConsulta wires both to a QTableView with a row of filter boxes above it. Rows are
 * pulled as the view asks for more in grid mode, or all at once when sorting and filtering are on.
 * The widget observes the record set and keeps its current row and the set's current record in
 * step through record marks, with movendo_ stopping each side from echoing the other's moves.
 */
#include "ui/common/grade_consulta.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/datetime.h"

namespace vk::ui {

// ---------------------------------------------------------------------------------------------
// Model

TModeloConjunto::TModeloConjunto(QObject* parent) : QAbstractTableModel(parent) {}

// With an empty column list, every field of the set becomes a column captioned by its name and 100
// wide. Each column's field is resolved to an index once, and a field the set lacks gets -1 and
// type 'C'. No rows are read here; they come through Acrescenta. A null or inactive set leaves
// indices_ and tipos_ empty and lets no rows load.
void TModeloConjunto::Define(IConjuntoRegistros* cj, std::vector<TColunaGrade> colunas) {
  beginResetModel();
  cj_ = cj;
  colunas_ = std::move(colunas);
  linhas_.clear();
  marcas_.clear();
  indices_.clear();
  tipos_.clear();
  if (cj_ && cj_->Active()) {
    if (colunas_.empty()) {
      for (const auto& c : cj_->Campos()) colunas_.push_back({QString::fromStdString(c.nome), c.nome, 100});
    }
    for (const auto& c : colunas_) {
      const int i = cj_->IndiceCampo(c.campo);
      indices_.push_back(i);
      tipos_.push_back(i < 0 ? 'C' : cj_->Campos()[static_cast<size_t>(i)].tipo);
    }
  }
  endResetModel();
}

// Rereads from the start with the same set and columns, dropping every loaded row.
void TModeloConjunto::Recarrega() { Define(cj_, colunas_); }

// Loads rows from the current count up to, but not including, ate, limited to the rows the set
// knows of. Example: with 256 loaded, ate 512 and 300 known, rows 256 to 299 go in as one block.
// Each value goes through indices_ and the column's mostra, and each row's mark is stored
// alongside, so marcas_ stays as long as linhas_.
void TModeloConjunto::Acrescenta(int ate) {
  if (!cj_ || !cj_->Active()) return;
  const int conhecidas = cj_->LinhasConhecidas(ate);
  const int ini = static_cast<int>(linhas_.size());
  const int fim = std::min(ate, conhecidas);
  if (fim <= ini) return;
  beginInsertRows({}, ini, fim - 1);
  for (int l = ini; l < fim; ++l) {
    const auto valores = cj_->Linha(l);
    std::vector<QString> linha;
    linha.reserve(indices_.size());
    for (size_t c = 0; c < indices_.size(); ++c) {
      const int i = indices_[c];
      // A column the table lacks shows empty.
      QString v = i >= 0 && static_cast<size_t>(i) < valores.size() ? QString::fromStdString(valores[static_cast<size_t>(i)])
                                                                    : QString();
      linha.push_back(colunas_[c].mostra ? colunas_[c].mostra(v) : v);
    }
    linhas_.push_back(std::move(linha));
    marcas_.push_back(cj_->MarcaDaLinha(l));
  }
  endInsertRows();
}

// Loads in steps of 4096 rows until the set reports nothing more to fetch.
void TModeloConjunto::CarregaTudo() {
  while (canFetchMore({})) Acrescenta(static_cast<int>(linhas_.size()) + 4096);
}

// Each step asks for kLote rows past the wanted one, so a call for row 1000 can load up to row
// 1255 in one step.
bool TModeloConjunto::Garante(int linha) {
  while (linha >= static_cast<int>(linhas_.size()) && canFetchMore({})) Acrescenta(linha + kLote);
  return linha < static_cast<int>(linhas_.size());
}

int TModeloConjunto::rowCount(const QModelIndex& p) const { return p.isValid() ? 0 : static_cast<int>(linhas_.size()); }
int TModeloConjunto::columnCount(const QModelIndex& p) const { return p.isValid() ? 0 : static_cast<int>(colunas_.size()); }

QVariant TModeloConjunto::data(const QModelIndex& i, int role) const {
  if (!i.isValid()) return {};
  // The text was already converted by mostra when the row was loaded.
  if (role == Qt::DisplayRole) return linhas_[static_cast<size_t>(i.row())][static_cast<size_t>(i.column())];
  if (role == Qt::TextAlignmentRole) {
    const char t = tipos_[static_cast<size_t>(i.column())];
    if (t == 'N' || t == 'F' || t == 'I' || t == 'Y' || t == 'B') return int(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

QVariant TModeloConjunto::headerData(int s, Qt::Orientation o, int role) const {
  if (o == Qt::Horizontal && role == Qt::DisplayRole && s >= 0 && static_cast<size_t>(s) < colunas_.size())
    return colunas_[static_cast<size_t>(s)].titulo;
  return QAbstractTableModel::headerData(s, o, role);
}

// More can be fetched while the set has not reached its end, or while it knows of more rows than
// are loaded.
bool TModeloConjunto::canFetchMore(const QModelIndex& p) const {
  if (p.isValid() || !cj_ || !cj_->Active()) return false;
  const int n = static_cast<int>(linhas_.size());
  return !cj_->FimConhecido() || n < cj_->LinhasConhecidas(n);
}

void TModeloConjunto::fetchMore(const QModelIndex& p) {
  if (!p.isValid()) Acrescenta(static_cast<int>(linhas_.size()) + kLote);
}

// Returns 0 for a row outside the loaded range; callers treat 0 as no record.
uint32_t TModeloConjunto::MarcaDaLinha(int linha) const {
  return linha >= 0 && static_cast<size_t>(linha) < marcas_.size() ? marcas_[static_cast<size_t>(linha)] : 0;
}

// Linear search over loaded rows only; a record not yet loaded gives -1, and VaiParaRegistroAtual
// fetches more before trying again.
int TModeloConjunto::LinhaDaMarca(uint32_t marca) {
  for (size_t i = 0; i < marcas_.size(); ++i) {
    if (marcas_[i] == marca) return static_cast<int>(i);
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Filter and sort

void TFiltroGrade::SetFiltro(int coluna, const QString& texto) {
  // Filters are kept by source column, and the list grows to reach the column with empty entries
  // in between. The text is trimmed, so a blank text means no filter for that column.
  if (coluna < 0) return;
  if (filtros_.size() <= static_cast<size_t>(coluna)) filtros_.resize(static_cast<size_t>(coluna) + 1);
  filtros_[static_cast<size_t>(coluna)] = texto.trimmed();
  invalidateFilter();
}

void TFiltroGrade::LimpaFiltros() {
  filtros_.clear();
  invalidateFilter();
}

bool TFiltroGrade::TemFiltro() const {
  for (const auto& f : filtros_) {
    if (!f.isEmpty()) return true;
  }
  return false;
}

// A row passes only when every non-empty filter is contained, ignoring case, in the shown text of
// its column; filters on several columns must all match.
bool TFiltroGrade::filterAcceptsRow(int linha, const QModelIndex& pai) const {
  for (size_t c = 0; c < filtros_.size(); ++c) {
    if (filtros_[c].isEmpty()) continue;
    const QString v = sourceModel()->index(linha, static_cast<int>(c), pai).data().toString();
    if (!v.contains(filtros_[c], Qt::CaseInsensitive)) return false;
  }
  return true;
}

bool TFiltroGrade::lessThan(const QModelIndex& a, const QModelIndex& b) const {
  auto* m = static_cast<TModeloConjunto*>(sourceModel());
  const char t = m->TipoColuna(a.column());
  const QString va = a.data().toString(), vb = b.data().toString();
  if (t == 'N' || t == 'F' || t == 'I' || t == 'Y' || t == 'B') return va.toDouble() < vb.toDouble();
  if (t == 'D') {
    TDateTime da, db;
    TryParseDateTime(va.toStdString(), da);
    TryParseDateTime(vb.toStdString(), db);
    return da.value < db.value;
  }
  return QString::localeAwareCompare(va, vb) < 0;
}

// ---------------------------------------------------------------------------------------------
// Grid

TGradeConsulta::TGradeConsulta(QWidget* parent) : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  linhaFiltro_ = new QWidget(this);
  linhaFiltro_->hide();
  // The filter row's resize and show events re-place the filter boxes.
  linhaFiltro_->installEventFilter(this);
  dicaFiltro_ = new QLabel("Clique aqui para definir um Filtro", linhaFiltro_);
  // Clicks pass through the hint label to the boxes beneath it.
  dicaFiltro_->setAttribute(Qt::WA_TransparentForMouseEvents);
  dicaFiltro_->setAutoFillBackground(true);
  dicaFiltro_->setForegroundRole(QPalette::PlaceholderText);
  dicaFiltro_->setBackgroundRole(QPalette::Base);
  tabela_ = new QTableView(this);
  modelo_ = new TModeloConjunto(this);
  filtro_ = new TFiltroGrade(this);
  // The view sees proxy rows, so row numbers taken from the view must be mapped through filtro_ to
  // reach model rows.
  filtro_->setSourceModel(modelo_);
  tabela_->setModel(filtro_);
  tabela_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tabela_->setSelectionMode(QAbstractItemView::SingleSelection);
  tabela_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tabela_->setAlternatingRowColors(true);
  QPalette pal = tabela_->palette();
  pal.setColor(QPalette::AlternateBase, QColor(166, 202, 240));  // sky blue
  tabela_->setPalette(pal);
  tabela_->verticalHeader()->setDefaultSectionSize(20);
  tabela_->verticalHeader()->hide();
  // Key presses on the table go through eventFilter for Enter and keypad plus and minus.
  tabela_->installEventFilter(this);
  v->addWidget(linhaFiltro_);
  v->addWidget(tabela_);
  // Shown while the proxy has no rows; its text is reread from textoVazio_ at each update, so
  // SetTextoVazio takes effect at the next row change or reset.
  auto* vazio = new QLabel(tabela_->viewport());
  vazio->setObjectName("textoVazio");
  vazio->setAlignment(Qt::AlignCenter);
  vazio->setGeometry(0, 0, 400, 30);
  // Header resizes, horizontal scrolling and header geometry changes all re-place the filter
  // boxes.
  connect(tabela_->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { AjustaFiltros(); });
  connect(tabela_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { AjustaFiltros(); });
  connect(tabela_->horizontalHeader(), &QHeaderView::geometriesChanged, this, [this] { AjustaFiltros(); });
  connect(tabela_, &QTableView::doubleClicked, this, [this] { Q_EMIT Confirmado(); });
  connect(tabela_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { AoMudarLinha(); });
  auto atualizaVazio = [this, vazio] {
    vazio->setText(textoVazio_);
    vazio->setVisible(filtro_->rowCount() == 0);
  };
  connect(filtro_, &QAbstractItemModel::rowsInserted, this, atualizaVazio);
  connect(filtro_, &QAbstractItemModel::rowsRemoved, this, atualizaVazio);
  connect(filtro_, &QAbstractItemModel::modelReset, this, atualizaVazio);
  connect(filtro_, &QAbstractItemModel::layoutChanged, this, atualizaVazio);
  atualizaVazio();
}

// Stops observing the set, so that its callback, which captures this, is not called after
// destruction.
TGradeConsulta::~TGradeConsulta() {
  if (observado_) observado_->DeixaDeObservar(idObservador_);
}

// Stops observing the previous set before switching, then redefines the model, observes the new
// set, applies column widths and rebuilds the filter boxes; with no data source or DataSet the
// grid is left empty and unobserved.
void TGradeConsulta::SetDataSource(TDataSource* ds, std::vector<TColunaGrade> colunas) {
  if (observado_) observado_->DeixaDeObservar(idObservador_);
  observado_ = nullptr;
  ds_ = ds;
  IConjuntoRegistros* cj = ds_ ? ds_->DataSet : nullptr;
  modelo_->Define(cj, std::move(colunas));
  if (cj) {
    observado_ = cj;
    // The returned id is kept for DeixaDeObservar.
    idObservador_ = cj->Observa([this] { AoMudarConjunto(); });
  }
  for (size_t i = 0; i < modelo_->Colunas().size(); ++i)
    tabela_->setColumnWidth(static_cast<int>(i), modelo_->Colunas()[i].largura);
  MontaFiltros();
  // The view keeps one selection model for its proxy: connected once, in the constructor.
  // The first page at once, so that the first row can take the focus when the grid shows.
  if (!gridMode_) modelo_->CarregaTudo();
  else if (modelo_->canFetchMore({})) modelo_->fetchMore({});
}

// Appends to the current columns and rebinds the same data source, which reloads rows and
// recreates the filter boxes, dropping any typed filters.
void TGradeConsulta::AdicionaColuna(const QString& titulo, const std::string& campo, int largura) {
  auto colunas = modelo_->Colunas();
  colunas.push_back({titulo, campo, largura});
  SetDataSource(ds_, std::move(colunas));
}

// Builds one box per model column, each tied to its column index; the proxy's filters are cleared
// because the old boxes' text is gone.
void TGradeConsulta::MontaFiltros() {
  for (auto* e : camposFiltro_) delete e;
  camposFiltro_.clear();
  filtro_->LimpaFiltros();
  for (int c = 0; c < modelo_->columnCount(); ++c) {
    auto* e = new QLineEdit(linhaFiltro_);
    e->setFrame(true);
    connect(e, &QLineEdit::textChanged, this, [this, c](const QString& t) {
      SetFiltro(c, t);
      AjustaFiltros();
    });
    e->show();
    camposFiltro_.push_back(e);
  }
  AjustaFiltros();
}

void TGradeConsulta::AjustaFiltros() {
  // Each filter box stands over its column, following the header as it scrolls and resizes.
  QHeaderView* h = tabela_->horizontalHeader();
  // Uses the first box's preferred height, or 22 pixels when there are no columns.
  const int altura = camposFiltro_.empty() ? 22 : camposFiltro_[0]->sizeHint().height();
  linhaFiltro_->setFixedHeight(altura);
  // base shifts boxes past the frame and the vertical header; the constructor hides that header,
  // so base is normally just the frame.
  const int base = tabela_->frameWidth() + (tabela_->verticalHeader()->isVisible() ? tabela_->verticalHeader()->width() : 0);
  bool algum = false;
  for (size_t c = 0; c < camposFiltro_.size(); ++c) {
    const int col = static_cast<int>(c);
    // sectionViewportPosition already accounts for horizontal scrolling, so a column scrolled off
    // to the left gets a negative x.
    camposFiltro_[c]->setGeometry(base + h->sectionViewportPosition(col), 0, h->sectionSize(col), altura);
    algum = algum || !camposFiltro_[c]->text().isEmpty();
  }
  // The invitation spans the row while no filter is typed; clicks go through to the boxes.
  dicaFiltro_->setGeometry(base + 2, 2, std::max(0, linhaFiltro_->width() - base - 4), altura - 4);
  dicaFiltro_->setVisible(!algum && !camposFiltro_.empty());
  dicaFiltro_->raise();
}

QLineEdit* TGradeConsulta::CampoFiltro(int coluna) const {
  return coluna >= 0 && static_cast<size_t>(coluna) < camposFiltro_.size() ? camposFiltro_[static_cast<size_t>(coluna)]
                                                                           : nullptr;
}

// Loading every row before the proxy filters lets the filter see the whole set, and an empty text
// skips the load. The box is updated with signals blocked, so its textChanged handler does not
// call back into SetFiltro.
void TGradeConsulta::SetFiltro(int coluna, const QString& texto) {
  // Filtering needs every row: the advanced mode's rule, applied as soon as a filter is typed.
  if (!texto.isEmpty()) modelo_->CarregaTudo();
  if (auto* e = CampoFiltro(coluna); e && e->text() != texto) {
    e->blockSignals(true);
    e->setText(texto);
    e->blockSignals(false);
  }
  filtro_->SetFiltro(coluna, texto);
}

// Turning grid mode off loads every row, enables sorting and shows the filter row. Turning it on
// disables sorting, drops any sort so rows return to source order, hides the indicator and hides
// the filter row, which also clears its filters.
void TGradeConsulta::SetGridMode(bool sim) {
  gridMode_ = sim;
  if (!sim) modelo_->CarregaTudo();
  // Rows keep the set's order until the user clicks a header.
  tabela_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  tabela_->setSortingEnabled(!sim);
  if (sim) {
    filtro_->sort(-1);
    tabela_->horizontalHeader()->setSortIndicatorShown(false);
  }
  SetFiltroVisivel(!sim);
}

bool TGradeConsulta::FiltroVisivel() const { return filtroVisivel_; }

// Hiding clears every box without firing textChanged and clears the proxy's filters at once, so no
// hidden filter keeps rows out.
void TGradeConsulta::SetFiltroVisivel(bool sim) {
  filtroVisivel_ = sim;
  linhaFiltro_->setVisible(sim);
  if (!sim) {
    for (auto* e : camposFiltro_) {
      e->blockSignals(true);
      e->clear();
      e->blockSignals(false);
    }
    filtro_->LimpaFiltros();
  }
}

int TGradeConsulta::LinhasVisiveis() const { return filtro_->rowCount(); }

int TGradeConsulta::LinhaAtual() const {
  const QModelIndex i = tabela_->currentIndex();
  return i.isValid() ? i.row() : -1;
}

// Out-of-range rows are ignored; the current column is kept, or column 0 when nothing is current.
void TGradeConsulta::SetLinhaAtual(int linha) {
  if (linha < 0 || linha >= filtro_->rowCount()) return;
  const int col = std::max(0, tabela_->currentIndex().column());
  tabela_->setCurrentIndex(filtro_->index(linha, col));
}

std::vector<QString> TGradeConsulta::ValoresDaLinha(int linha) const {
  if (linha < 0 || linha >= filtro_->rowCount()) return {};
  // Maps the proxy row to the model row, because after filtering or sorting visible row 0 may be
  // any loaded row.
  return modelo_->Valores(filtro_->mapToSource(filtro_->index(linha, 0)).row());
}

uint32_t TGradeConsulta::MarcaDaLinha(int linha) const {
  if (linha < 0 || linha >= filtro_->rowCount()) return 0;
  return modelo_->MarcaDaLinha(filtro_->mapToSource(filtro_->index(linha, 0)).row());
}

// Loads every row first so the result covers the whole set, then walks proxy rows so the filter
// and sort apply.
std::vector<std::vector<QString>> TGradeConsulta::TodasAsLinhas() {
  modelo_->CarregaTudo();
  std::vector<std::vector<QString>> r;
  r.reserve(static_cast<size_t>(filtro_->rowCount()));
  for (int l = 0; l < filtro_->rowCount(); ++l) r.push_back(ValoresDaLinha(l));
  return r;
}

std::vector<char> TGradeConsulta::TiposDasColunas() const {
  std::vector<char> t;
  for (int c = 0; c < modelo_->columnCount(); ++c) t.push_back(modelo_->TipoColuna(c));
  return t;
}

QStringList TGradeConsulta::Titulos() const {
  QStringList t;
  for (const auto& c : modelo_->Colunas()) t << c.titulo;
  return t;
}

// Moves the record set to the record of the new current row. It is skipped while movendo_ is set,
// when syncing is off, while the set is editing, or when the row has no mark or is already
// current. movendo_ stays set during VaiPara, so any AoMudarConjunto arriving then returns at
// once; the catch clears it before rethrowing.
void TGradeConsulta::AoMudarLinha() {
  if (movendo_ || !sincroniza_ || !ds_ || !ds_->DataSet) return;
  IConjuntoRegistros& cj = *ds_->DataSet;
  if (cj.Editando()) return;
  const uint32_t m = MarcaDaLinha(LinhaAtual());
  if (m == 0 || m == cj.Marca()) return;
  movendo_ = true;
  try {
    cj.VaiPara(m);
  } catch (...) {
    movendo_ = false;
    throw;
  }
  movendo_ = false;
}

// Reloads only when the set is not editing, knows its end, is the set loaded here, has every known
// row loaded, and its record count differs from the loaded count. For example, 120 loaded rows
// against a RecordCount of 121 trigger a reload; in grid mode rows then come back on demand.
void TGradeConsulta::AoMudarConjunto() {
  if (movendo_ || !ds_ || !ds_->DataSet) return;
  IConjuntoRegistros& cj = *ds_->DataSet;
  // Rows added or removed elsewhere: read again (cheap: rows come on demand).
  if (!cj.Editando() && cj.FimConhecido() && modelo_->Conjunto() == &cj && !modelo_->canFetchMore({}) &&
      cj.RecordCount() != modelo_->rowCount()) {
    movendo_ = true;
    modelo_->Recarrega();
    if (!gridMode_) modelo_->CarregaTudo();
    movendo_ = false;
  }
  // Then moves the view to the set's current record.
  if (sincroniza_ && !cj.Editando()) VaiParaRegistroAtual();
}

// Fetches batches until the set's current record is loaded or the set ends. A record the proxy
// filters out maps to an invalid index, and the view stays put. movendo_ stops the resulting row
// change from moving the set back.
void TGradeConsulta::VaiParaRegistroAtual() {
  if (!ds_ || !ds_->DataSet) return;
  const uint32_t m = ds_->DataSet->Marca();
  if (m == 0) return;
  int linha = modelo_->LinhaDaMarca(m);
  while (linha < 0 && modelo_->canFetchMore({})) {
    modelo_->fetchMore({});
    linha = modelo_->LinhaDaMarca(m);
  }
  if (linha < 0) return;
  const QModelIndex i = filtro_->mapFromSource(modelo_->index(linha, 0));
  if (!i.isValid()) return;
  movendo_ = true;
  SetLinhaAtual(i.row());
  movendo_ = false;
}

// Enter, or Return without the keypad flag, emits Confirmado and is consumed. Keypad plus and
// minus move one row down or up and are consumed, and other events pass on.
bool TGradeConsulta::eventFilter(QObject* o, QEvent* e) {
  if (o == linhaFiltro_ && (e->type() == QEvent::Resize || e->type() == QEvent::Show)) AjustaFiltros();
  if (o == tabela_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      if (!(k->modifiers() & Qt::KeypadModifier) || k->key() == Qt::Key_Enter) {
        Q_EMIT Confirmado();
        return true;
      }
    }
    if ((k->modifiers() & Qt::KeypadModifier) && (k->key() == Qt::Key_Plus || k->key() == Qt::Key_Minus)) {
      const int l = LinhaAtual();
      if (k->key() == Qt::Key_Plus) {
        // With no current row LinhaAtual is -1, so plus goes to row 0; at the last loaded row one
        // more batch is fetched first.
        if (l + 1 >= filtro_->rowCount() && modelo_->canFetchMore({})) modelo_->fetchMore({});
        SetLinhaAtual(l + 1);
      } else {
        // Minus stops at row 0, and with no current row it also goes to row 0.
        SetLinhaAtual(std::max(0, l - 1));
      }
      return true;
    }
  }
  return QWidget::eventFilter(o, e);
}

}  // namespace vk::ui
