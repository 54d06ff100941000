/*
 * Shows a read-only search over one business table and returns the key of the row the user
 * confirms. TConjuntoConsultaPaginada reads that table a page at a time, either by walking an
 * index tag and fetching each batch's rows with one SQL statement, or by keyset-paged SQL when the
 * tag is missing. Rows are kept as display text, and the current position moves over the rows read
 * so far, reading more on demand. TfrmPesquisaGeral must be prepared in order:
 * preparaPesquisaGeral, then adicionaCampo for each column, then fimPreparaPesquisa. The Prepara*
 * functions do this for four tables, and Roda runs the dialog modally and returns
 * RetornaChavePesquisa.
 */
#include "ui/common/pesquisa_geral.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <set>

#include "core/datetime.h"
#include "core/texto.h"
#include "core/ui_port.h"
#include "store/dbf.h"

namespace vk::ui {

namespace {

std::string Maiusculas(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// 'YYYY-MM-DD' as SQL sees dates becomes the screen's "dd/mm/yyyy".
std::string TextoDoValor(const store::TValorSql& v) {
  if (std::holds_alternative<std::monostate>(v)) return {};
  // Whole numbers print as they are; doubles print with two decimals, so 1234.5 becomes "1234.50".
  if (const auto* i = std::get_if<long long>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", *d);
    return b;
  }
  const std::string& s = std::get<std::string>(v);
  // Any ten-character text with dashes at positions 4 and 7 is reordered, whatever its column
  // holds.
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') return s.substr(8, 2) + "/" + s.substr(5, 2) + "/" + s.substr(0, 4);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TConjuntoConsultaPaginada::TConjuntoConsultaPaginada(store::TConexaoSql& con, std::string consulta,
                                                     std::vector<std::string> chaves, bool descendente,
                                                     std::vector<store::TValorSql> parametros, int tamPagina,
                                                     std::string selecaoFinal)
    : con_(con),
      consulta_(std::move(consulta)),
      selecaoFinal_(std::move(selecaoFinal)),
      chaves_(std::move(chaves)),
      descendente_(descendente),
      parametros_(std::move(parametros)),
      tamPagina_(tamPagina) {
  // The first page is read at construction, so a set that has rows starts on row 0 and an empty
  // one stays at -1.
  LePagina();
  if (!linhas_.empty()) atual_ = 0;
}

void TConjuntoConsultaPaginada::SomenteLeitura() const {
  throw EVKException("A pesquisa é somente para consulta.");
}

TConjuntoConsultaPaginada::TConjuntoConsultaPaginada(store::TConexaoSql& con, TPorIndice porIndice,
                                                     std::vector<std::string> chaves, bool descendente, int tamPagina)
    : con_(con), chaves_(std::move(chaves)), descendente_(descendente), tamPagina_(tamPagina), porIndice_(std::move(porIndice)) {
  const auto caminho = store::AchaArquivo(con_.Pasta(), porIndice_.tabela + ".DBF");
  if (!caminho) throw EVKException("Tabela " + porIndice_.tabela + " não encontrada em " + con_.Pasta() + ".");
  tabela_ = std::make_unique<store::TTabela>(con_.Pasta(), porIndice_.tabela, store::CodePageDaTabela(porIndice_.tabela));
  tabela_->Open(store::TModoAbertura::SomenteLeitura);
  // An unknown tag is EDbf here, before any page: the caller then reads by SQL.
  tabela_->SetIndexName(porIndice_.tag);
  // The name was set only to check that the tag exists; later reads name the tag themselves
  // through LePaginaIndice.
  tabela_->SetIndexName("");
  // The columns are known before any row: an empty search still has its grid's columns.
  store::TConsultaSql q(con_);
  q.SetSQL("SELECT " + porIndice_.colunas + " FROM " + porIndice_.tabela + " LIMIT 0");
  q.Open();
  // The empty result still fixes the column names and the key columns' indices before LePagina
  // adds rows.
  GuardaLinhas(q);
  LePagina();
  if (!linhas_.empty()) atual_ = 0;
}

TConjuntoConsultaPaginada::~TConjuntoConsultaPaginada() = default;

void TConjuntoConsultaPaginada::GuardaLinhas(store::TConsultaSql& q) {
  // Columns and key indices are set on the first call only; later pages reuse them.
  if (campos_.empty()) {
    for (int c = 0; c < q.FieldCount(); ++c) campos_.push_back({Maiusculas(q.FieldName(c)), 'C', 0, 0});
    for (const auto& k : chaves_) indicesChave_.push_back(IndiceCampo(k));
  }
  for (q.First(); !q.Eof(); q.Next()) {
    std::vector<std::string> linha;
    for (int c = 0; c < q.FieldCount(); ++c) {
      const auto& v = q.Fields(c).Valor();
      // A column starts as 'C' and becomes 'N' once any row holds an integer or a double; it never
      // goes back.
      if ((std::holds_alternative<long long>(v) || std::holds_alternative<double>(v)))
        campos_[static_cast<size_t>(c)].tipo = 'N';
      linha.push_back(TextoDoValor(v));
    }
    linhas_.push_back(std::move(linha));
  }
}

bool TConjuntoConsultaPaginada::LePaginaPorIndice() {
  const size_t antes = linhas_.size();
  const std::string& t = porIndice_.tabela;
  // Rows are taken from the tag in batches until the page is full: the filter may leave out many.
  while (!fim_ && linhas_.size() - antes < static_cast<size_t>(tamPagina_)) {
    std::vector<std::vector<std::string>> chaves;
    posicao_ = tabela_->LePaginaIndice(porIndice_.tag, posicao_, static_cast<size_t>(tamPagina_), descendente_,
                                       [&](store::TTabela& tab) {
                                         std::vector<std::string> k;
                                         for (const auto& c : chaves_) k.push_back(tab.FieldByName(c).AsString());
                                         // Rows sharing a key come out of the statement together.
                                         if (k == ultimaChaveLida_) return;
                                         ultimaChaveLida_ = k;
                                         chaves.push_back(std::move(k));
                                       });
    // An empty position means the tag has no entries left, so this batch is the last one.
    if (!posicao_) fim_ = true;
    // All the keys were repeats of the previous one. The loop then asks again from the new
    // position, or stops if the end was reached.
    if (chaves.empty()) continue;
    std::string valores, junta, nomes = "k_ordem";
    std::vector<store::TValorSql> params;
    // For keys CODIGO_NF and SERIE_NF this gives the names "k_ordem, k_0, k_1" and the join
    // "SINF.CODIGO_NF = k.k_0 AND SINF.SERIE_NF = k.k_1".
    for (size_t i = 0; i < chaves_.size(); ++i) {
      nomes += ", k_" + std::to_string(i);
      junta += (i ? " AND " : "") + t + "." + chaves_[i] + " = k.k_" + std::to_string(i);
    }
    // Each key becomes one VALUES row led by its batch position. Two keys give "(0, ?, ?), (1, ?,
    // ?)", with four bound values.
    for (size_t l = 0; l < chaves.size(); ++l) {
      valores += (l ? ", (" : "(") + std::to_string(l);
      for (const auto& v : chaves[l]) {
        valores += ", ?";
        params.emplace_back(v);
      }
      valores += ")";
    }
    // The keys drive the join (CROSS JOIN keeps them outside), so each is one seek in the table.
    std::string sql = "WITH k(" + nomes + ") AS (VALUES " + valores + ") SELECT " + porIndice_.colunas + " FROM k CROSS JOIN " +
                      t + " ON " + junta;
    if (!AllTrim(porIndice_.filtro).empty()) sql += " WHERE " + porIndice_.filtro;
    // k_ordem puts the rows back in the tag's order, which the joined statement would not keep by
    // itself.
    sql += " ORDER BY k.k_ordem";
    store::TConsultaSql q(con_);
    q.SetSQL(sql);
    q.SetParametros(params);
    q.Open();
    GuardaLinhas(q);
  }
  // A page counts once however many batches it took.
  ++paginas_;
  // False when the tag ran out before any new row passed the filter.
  return linhas_.size() > antes;
}

bool TConjuntoConsultaPaginada::LePagina() {
  if (fim_) return false;
  // In index mode the SQL text and parameters below are not used.
  if (tabela_) return LePaginaPorIndice();
  std::string ordem, lista;
  for (size_t i = 0; i < chaves_.size(); ++i) {
    ordem += (i ? ", " : "") + chaves_[i] + (descendente_ ? " DESC" : "");
    lista += (i ? ", " : "") + chaves_[i];
  }
  // MATERIALIZED fixes the page's rows first, so the columns of selecaoFinal, such as name
  // look-ups, are worked out only for those rows.
  std::string sql = "WITH p AS MATERIALIZED (SELECT * FROM (" + consulta_ + ")";
  std::vector<store::TValorSql> params = parametros_;
  // After the first page, only rows past the last key read are asked for. With key CODIGO_MOT
  // ascending this adds "WHERE (CODIGO_MOT) > (?)", with that key bound to the last row's typed
  // value.
  if (!ultimaChave_.empty()) {
    std::string marcas;
    for (size_t i = 0; i < chaves_.size(); ++i) marcas += i ? ", ?" : "?";
    sql += " WHERE (" + lista + ") " + (descendente_ ? "<" : ">") + " (" + marcas + ")";
    for (const auto& v : ultimaChave_.back()) params.push_back(v);
  }
  // With key CODIGO_MOT, a page of 200 and "p.*", the end is "ORDER BY CODIGO_MOT LIMIT 200)
  // SELECT p.* FROM p ORDER BY CODIGO_MOT".
  sql += " ORDER BY " + ordem + " LIMIT " + std::to_string(tamPagina_) + ") SELECT " + selecaoFinal_ + " FROM p ORDER BY " + ordem;
  store::TConsultaSql q(con_);
  q.SetSQL(sql);
  q.SetParametros(params);
  q.Open();
  ++paginas_;
  if (campos_.empty()) {
    for (int c = 0; c < q.FieldCount(); ++c) campos_.push_back({Maiusculas(q.FieldName(c)), 'C', 0, 0});
    for (const auto& k : chaves_) indicesChave_.push_back(IndiceCampo(k));
  }
  int lidas = 0;
  std::vector<store::TValorSql> chave;
  for (q.First(); !q.Eof(); q.Next()) {
    std::vector<std::string> linha;
    for (int c = 0; c < q.FieldCount(); ++c) {
      const auto& v = q.Fields(c).Valor();
      if ((std::holds_alternative<long long>(v) || std::holds_alternative<double>(v)))
        campos_[static_cast<size_t>(c)].tipo = 'N';
      linha.push_back(TextoDoValor(v));
    }
    linhas_.push_back(std::move(linha));
    chave.clear();
    // Keys are kept with their SQL types, not as display text, so the next page's comparison binds
    // the same values the database compared.
    for (int i : indicesChave_) chave.push_back(q.Fields(i).Valor());
    ++lidas;
  }
  // One key is kept per page read; only the last one drives the next page.
  if (lidas > 0) ultimaChave_.push_back(chave);
  // A short page means the query has no rows left, so no further statement is sent.
  if (lidas < tamPagina_) fim_ = true;
  return lidas > 0;
}

int TConjuntoConsultaPaginada::LinhasConhecidas(int desejadas) {
  // Pages are read until there are enough rows or the data ends; the result can still be below
  // desejadas.
  while (static_cast<int>(linhas_.size()) < desejadas && LePagina()) {
  }
  return static_cast<int>(linhas_.size());
}

int TConjuntoConsultaPaginada::RecordCount() {
  // Reads every remaining page, so on a large table it costs as much as the whole query.
  while (LePagina()) {
  }
  return static_cast<int>(linhas_.size());
}

void TConjuntoConsultaPaginada::First() {
  atual_ = linhas_.empty() ? -1 : 0;
  Notifica();
}
void TConjuntoConsultaPaginada::Prior() {
  if (atual_ > 0) --atual_;
  Notifica();
}
void TConjuntoConsultaPaginada::Next() {
  // At the last known row a new page is read. If none comes, the position stays on the last row.
  if (atual_ + 1 >= static_cast<int>(linhas_.size())) LePagina();
  if (atual_ + 1 < static_cast<int>(linhas_.size())) ++atual_;
  Notifica();
}
void TConjuntoConsultaPaginada::Last() {
  // Reaching the last row needs every page.
  RecordCount();
  atual_ = static_cast<int>(linhas_.size()) - 1;
  Notifica();
}
void TConjuntoConsultaPaginada::Refresh() {
  linhas_.clear();
  ultimaChave_.clear();
  // Clearing the index position and the last tag key makes the next read start again at the top of
  // the tag.
  posicao_.reset();
  ultimaChaveLida_.clear();
  fim_ = false;
  LePagina();
  atual_ = linhas_.empty() ? -1 : 0;
  Notifica();
}

std::string TConjuntoConsultaPaginada::Valor(std::string_view campo) const {
  const int c = IndiceCampo(campo);
  // An unknown field or an empty set gives empty text.
  if (c < 0 || atual_ < 0) return {};
  return linhas_[static_cast<size_t>(atual_)][static_cast<size_t>(c)];
}

bool TConjuntoConsultaPaginada::Locate(std::string_view campo, std::string_view valor, bool prefixo) {
  const int c = IndiceCampo(campo);
  if (c < 0) return false;
  // The scan reads every page first, then compares display text. For example, dates are matched as
  // dd/mm/yyyy and doubles with two decimals.
  RecordCount();
  for (size_t l = 0; l < linhas_.size(); ++l) {
    const std::string& v = linhas_[l][static_cast<size_t>(c)];
    if (prefixo ? v.compare(0, valor.size(), valor) == 0 : v == valor) {
      atual_ = static_cast<int>(l);
      Notifica();
      return true;
    }
  }
  return false;
}

bool TConjuntoConsultaPaginada::VaiPara(uint32_t marca) {
  // Bookmarks are row numbers from 1. Bookmark 3 is row 2 and needs three rows known; bookmark 0
  // gives -1 and fails.
  const int l = static_cast<int>(marca) - 1;
  if (l < 0 || LinhasConhecidas(l + 1) <= l) return false;
  atual_ = l;
  Notifica();
  return true;
}

std::vector<std::string> TConjuntoConsultaPaginada::Linha(int linha) {
  // A negative row asks for no pages and then returns empty through the second test.
  if (LinhasConhecidas(linha + 1) <= linha || linha < 0) return {};
  return linhas_[static_cast<size_t>(linha)];
}

// ---------------------------------------------------------------------------------------------

TfrmPesquisaGeral::TfrmPesquisaGeral(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Pesquisa");
  setFixedSize(800, 500);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* topo = new QWidget(this);
  auto* ht = new QHBoxLayout(topo);
  ht->setContentsMargins(6, 2, 6, 2);
  chkRecursoAvancado = new QCheckBox("Habilitar Filtros e  Recursos Avançados do \"Grid\"", topo);
  QFont f = chkRecursoAvancado->font();
  f.setBold(true);
  chkRecursoAvancado->setFont(f);
  ht->addWidget(chkRecursoAvancado);
  ht->addStretch(1);
  lblDtIni = new QLabel("Data Inicial:", topo);
  edtdtIni = new QDateEdit(topo);
  lblDtFim = new QLabel("Data Final:", topo);
  edtdtFim = new QDateEdit(topo);
  // The date labels and editors are added to the layout but hidden; nothing in this file shows
  // them.
  for (QWidget* w : {static_cast<QWidget*>(lblDtIni), static_cast<QWidget*>(edtdtIni), static_cast<QWidget*>(lblDtFim),
                     static_cast<QWidget*>(edtdtFim)}) {
    ht->addWidget(w);
    w->hide();
  }
  v->addWidget(topo);
  gridPesquisa = new TGradeConsulta(this);
  gridPesquisa->setFixedHeight(408);
  gridPesquisa->SetTextoVazio("Nenhum Registro Encontrado");
  v->addWidget(gridPesquisa);
  auto* rodape = new QWidget(this);
  rodape->setFixedHeight(70);
  auto* hr = new QHBoxLayout(rodape);
  hr->addStretch(1);
  btn1 = new TeBitBtn2(rodape);
  btn1->SetKindPersonalizado(eConfirmar);
  btn1->setFixedSize(90, 50);
  eBitBtn21 = new TeBitBtn2(rodape);
  eBitBtn21->SetKindPersonalizado(eFechar);
  eBitBtn21->setFixedSize(90, 50);
  hr->addWidget(btn1);
  hr->addWidget(eBitBtn21);
  v->addWidget(rodape);

  connect(btn1, &QPushButton::clicked, this, [this] { Confirmar(); });
  connect(eBitBtn21, &QPushButton::clicked, this, [this] { reject(); });
  connect(gridPesquisa, &TGradeConsulta::Confirmado, this, [this] { Confirmar(); });
  // Checking the box turns grid mode off, giving the advanced features. The filter row is set
  // visible again after each switch.
  connect(chkRecursoAvancado, &QCheckBox::toggled, this, [this](bool marcado) {
    gridPesquisa->SetGridMode(!marcado);
    gridPesquisa->SetFiltroVisivel(true);
  });
}

TfrmPesquisaGeral::~TfrmPesquisaGeral() {
  // The grid observes the set: let go of it before the set goes.
  gridPesquisa->SetDataSource(nullptr);
}

void TfrmPesquisaGeral::preparaPesquisaGeral(std::unique_ptr<IConjuntoRegistros> dataSet, const QString& TituloPesquisa,
                                            const std::string& chavePrimaria) {
  // The dialog owns the set from now on. ds_ only points at it, so conjunto_ must outlive the
  // grid's use of ds_.
  conjunto_ = std::move(dataSet);
  ds_.Name = "dsPesquisa";
  ds_.DataSet = conjunto_.get();
  ds_.AutoEdit = false;
  setWindowTitle(TituloPesquisa);
  campoChavePrimaria = chavePrimaria;
  // Columns from an earlier preparation are dropped, so the next adicionaCampo calls define the
  // grid anew.
  colunas_.clear();
}

void TfrmPesquisaGeral::adicionaCampo(const QString& tituloCampo, const std::string& Nomecampo, int largura) {
  colunas_.push_back({tituloCampo, Nomecampo, largura});
}

void TfrmPesquisaGeral::fimPreparaPesquisa(int colunaFocada) {
  colunaFocada_ = colunaFocada;
  // Columns added after this call are not bound to the grid.
  gridPesquisa->SetDataSource(&ds_, colunas_);
  gridPesquisa->SetGridMode(!chkRecursoAvancado->isChecked());
  gridPesquisa->SetFiltroVisivel(true);  // the search always shows its filter row
  if (gridPesquisa->LinhasVisiveis() > 0)
    gridPesquisa->Tabela()->setCurrentIndex(gridPesquisa->Filtro()->index(0, colunaFocada_));
}

void TfrmPesquisaGeral::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The rows take the keys: Enter chooses the highlighted one and the arrows move; the filter row
  // is a click (or Shift+Tab) away.
  gridPesquisa->Tabela()->setFocus();
  // The highlight is set again on the first visible row after focus moves to the table.
  if (gridPesquisa->LinhasVisiveis() > 0)
    gridPesquisa->Tabela()->setCurrentIndex(gridPesquisa->Filtro()->index(0, colunaFocada_));
}

void TfrmPesquisaGeral::Confirmar() {
  // Set before accept, so RetornaChavePesquisa can tell a confirmed row from a window closed by
  // the close button, which only rejects.
  Confirma = true;
  accept();
}

std::string TfrmPesquisaGeral::RetornaChavePesquisa() const {
  // No key fields or no confirmation gives an empty result.
  if (AllTrim(campoChavePrimaria).empty() || !Confirma) return {};
  const int linha = gridPesquisa->LinhaAtual();
  if (linha < 0 || !conjunto_) return {};
  // The grid's row is a view row, which filtering may reorder. MarcaDaLinha turns it into a
  // bookmark, and bookmark minus one is the set's row.
  const auto valores = conjunto_->Linha(static_cast<int>(gridPesquisa->MarcaDaLinha(linha)) - 1);
  std::string r;
  size_t ini = 0;
  bool primeiro = true;
  // The key text is split at ';'. The test is "<=" so the last piece, which ends at the string's
  // end, is read too.
  while (ini <= campoChavePrimaria.size()) {
    size_t fim = campoChavePrimaria.find(';', ini);
    if (fim == std::string::npos) fim = campoChavePrimaria.size();
    const int c = conjunto_->IndiceCampo(campoChavePrimaria.substr(ini, fim - ini));
    // Pieces are joined with "-". For "codigo_nf;serie_nf" on a row with code 123 and series 1 the
    // result is "123-1". A field not found still adds its "-" but no value.
    if (!primeiro) r += "-";
    if (c >= 0 && static_cast<size_t>(c) < valores.size()) r += valores[static_cast<size_t>(c)];
    primeiro = false;
    ini = fim + 1;
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// The four searches of this system.

namespace {

bool TabelaExiste(store::TConexaoSql& con, const std::string& nome) {
  // A table exists for these searches when its .DBF file is found in the connection's folder.
  return store::AchaArquivo(con.Pasta(), nome + ".DBF").has_value();
}

std::set<std::string> ColunasDe(store::TConexaoSql& con, const std::string& tabela) {
  std::set<std::string> r;
  // A missing table gives no column names, so every Coluna over it becomes NULL.
  if (!TabelaExiste(con, tabela)) return r;
  store::TConsultaSql q(con);
  q.SetSQL("SELECT * FROM " + tabela + " LIMIT 0");
  q.Open();
  for (int c = 0; c < q.FieldCount(); ++c) r.insert(Maiusculas(q.FieldName(c)));
  return r;
}

// A column the ERP's table may lack shows empty.
std::string Coluna(const std::set<std::string>& existentes, const std::string& prefixo, const std::string& nome) {
  // Coluna(nf, "SINF.", "DT_SAI") gives "SINF.DT_SAI" when SINF has that column and "NULL" when it
  // does not.
  return existentes.count(nome) ? prefixo + nome : std::string("NULL");
}

std::string Onde(const std::string& filtro) { return AllTrim(filtro).empty() ? std::string() : " WHERE " + filtro; }

// The set of a search: pages by the table's index tag when the folder has it, so that opening
// and each page cost the same on any size of table; by SQL over the whole table otherwise.
// `colunas(prefixo)` writes the columns with the table's fields behind `prefixo`.
std::unique_ptr<IConjuntoRegistros> ConjuntoDaPesquisa(store::TConexaoSql& con, const std::string& tabela,
                                                       const std::string& tag, std::vector<std::string> chaves,
                                                       bool descendente, const std::string& filtro,
                                                       const std::function<std::string(const std::string&)>& colunas) {
  try {
    // Index mode: the columns are written against the table's own name, because its statement
    // joins the keys to the table itself.
    return std::make_unique<TConjuntoConsultaPaginada>(
        con, TConjuntoConsultaPaginada::TPorIndice{tabela, tag, colunas(tabela + "."), filtro}, chaves, descendente);
  } catch (const store::EIndiceDivergente&) {
    // Caught before EDbf so that it leaves this function instead of falling back to SQL.
    throw;
  } catch (const store::EDbf&) {
    // No such tag in this folder.
  }
  // SQL mode: the columns are written against p, the materialized page, with pages of 200 rows.
  return std::make_unique<TConjuntoConsultaPaginada>(con, "SELECT * FROM " + tabela + Onde(filtro), std::move(chaves),
                                                     descendente, std::vector<store::TValorSql>{}, 200, colunas("p."));
}

}  // namespace

std::string FiltroNotasEletronicas() {
  // A blank NF_CAN is NULL to SQL: compared through IFNULL so that those notes stay in.
  // Written against SINF by name and as a correlated look-up, so each note costs one seek in
  // SINFEREG's index.
  return "IFNULL(SINF.NF_CAN, '') <> 'S' AND EXISTS (SELECT 1 FROM SINFEREG r WHERE r.CODIGO_NF = '000' || SINF.CODIGO_NF "
         "AND r.SERIE_NF = SINF.SERIE_NF)";
}

std::string FiltroConhecimentosEletronicos() {
  return "IFNULL(SICRTC.CRTC_CAN, '') <> 'S' AND EXISTS (SELECT 1 FROM SICTEREG r WHERE r.CODIGO_CTE = '000' || "
         "SICRTC.CODIGO_CRT AND r.SERIE_CTE = SICRTC.SERIE_CRT)";
}

void PreparaPesquisaSINF(TfrmPesquisaGeral& f, store::TConexaoSql& con, const std::string& FiltroAdicional) {
  const auto nf = ColunasDe(con, "SINF");
  const auto cli = ColunasDe(con, "CLIENTES");
  const auto forn = ColunasDe(con, "FORNECED");
  // The movement description needs both the TIPOMOV file and the note's NATOPER_NF column.
  const bool temTm = TabelaExiste(con, "TIPOMOV") && nf.count("NATOPER_NF");
  // Names, cities and the movement's description are computed for the page's rows only.
  auto colunas = [&](const std::string& p) {
    // Client for fiscal codes 5, 6 and 7 (outgoing), supplier otherwise.
    auto doCliOuFor = [&](const std::string& colCli, const std::string& colFor) {
      // The client look-up needs only the asked-for column in CLIENTES, while the supplier look-up
      // also needs CODIGO_FOR in FORNECED. A missing one gives NULL.
      const std::string c = cli.count(colCli) ? "(SELECT c." + colCli + " FROM CLIENTES c WHERE c.CODIGO_CLI = " + p + "CODCLI_NF)"
                                              : std::string("NULL");
      const std::string fo = forn.count(colFor) && forn.count("CODIGO_FOR")
                                 ? "(SELECT f." + colFor + " FROM FORNECED f WHERE f.CODIGO_FOR = " + p + "CODCLI_NF)"
                                 : std::string("NULL");
      // When CODFISCAL is missing its column is NULL, the substr is NULL, the IN test fails, and
      // the supplier branch is taken.
      return "CASE WHEN substr(" + Coluna(nf, p, "CODFISCAL") + ", 1, 1) IN ('5', '6', '7') THEN " + c + " ELSE " + fo + " END";
    };
    // p is "SINF." in index mode and "p." in SQL mode, so each column reads the same fields either
    // way. CODCLI_NF appears as CODIGO_CLI.
    return Coluna(nf, p, "NF_CAN") + " AS NF_CAN, " + p + "CODIGO_NF AS CODIGO_NF, " + p + "SERIE_NF AS SERIE_NF, " +
           Coluna(nf, p, "MENSAGEM") + " AS MENSAGEM, " + Coluna(nf, p, "DATA_NF") + " AS DATA_NF, " + Coluna(nf, p, "DT_SAI") +
           " AS DT_SAI, " + p + "CODCLI_NF AS CODIGO_CLI, " + doCliOuFor("NOME_CLI", "NOME_FOR") + " AS NOME_CLI, " +
           doCliOuFor("CIDADE_CLI", "CIDADE_FOR") + " AS CIDADE_CLI, " + doCliOuFor("ESTADO_CLI", "ESTADO_FOR") +
           " AS ESTADO_CLI, " + Coluna(nf, p, "VRTOTAL_NF") + " AS VRTOTAL_NF, " + Coluna(nf, p, "NATOPER_NF") + " AS NATOPER_NF, " +
           (temTm ? "(SELECT t.DESC_TM FROM TIPOMOV t WHERE t.CODIGO_TM = " + p + "NATOPER_NF)" : std::string("NULL")) +
           " AS DESC_TM, " + Coluna(nf, p, "PLACA_NF") + " AS PLACA_NF";
  };
  // Sorted by code and series, both descending. The returned key joins code and series.
  f.preparaPesquisaGeral(ConjuntoDaPesquisa(con, "SINF", "CODIGO_NF", {"CODIGO_NF", "SERIE_NF"}, true, FiltroAdicional, colunas),
                         "Pesquisa de Nota Fiscal Emissão Própria", "codigo_nf;serie_nf");
  const struct {
    const char* t;
    const char* c;
    int l;
  } cols[] = {{"Canc", "NF_CAN", 40},        {"Código", "codigo_nf", 70},   {"Série", "serie_nf", 40},
              {"Status", "MENSAGEM", 50},    {"Data", "DATA_NF", 90},       {"Dt Sai/Ent", "dt_sai", 90},
              {"Cód Cli/For", "CODIGO_CLI", 80}, {"Nome", "NOME_CLI", 300}, {"Cidade", "CIDADE_CLI", 120},
              {"Estado", "ESTADO_CLI", 50},  {"Total NF", "VRTOTAL_NF", 100}, {"Tipo Mov", "NATOPER_NF", 60},
              {"Desc TM", "DESC_TM", 200},   {"Placa", "PLACA_nf", 90}};
  for (const auto& c : cols) f.adicionaCampo(QString::fromUtf8(c.t), c.c, c.l);
  // Column 1, the code, takes focus.
  f.fimPreparaPesquisa(1);
}

void PreparaPesquisaSICRTC(TfrmPesquisaGeral& f, store::TConexaoSql& con, const std::string& FiltroAdicional) {
  const auto cli = ColunasDe(con, "CLIENTES");
  // Without NOME_CLI in CLIENTES the name falls back to "NULL" text.
  const std::string nome = cli.count("NOME_CLI") ? "NOME_CLI" : "NULL";
  auto colunas = [&](const std::string& p) {
    // All of the record's columns plus the sender's and the recipient's names looked up by their
    // codes.
    return p + "*, (SELECT c." + nome + " FROM CLIENTES c WHERE c.CODIGO_CLI = " + p + "REMETENTE) AS NOME_REM, "
           "(SELECT c." + nome + " FROM CLIENTES c WHERE c.CODIGO_CLI = " + p + "DESTINATA) AS NOME_DEST";
  };
  f.preparaPesquisaGeral(ConjuntoDaPesquisa(con, "SICRTC", "CODIGO_CRT", {"CODIGO_CRT", "SERIE_CRT"}, true, FiltroAdicional, colunas),
                         "Pesquisa de Conhecimento Transporte", "codigo_crt;serie_crt");
  const struct {
    const char* t;
    const char* c;
    int l;
  } cols[] = {{"Código", "codigo_crt", 70}, {"Série", "serie_crt", 40},   {"Carga", "NAT_CARGA", 50},
              {"Data", "DATA_CRT", 70},     {"Cód.Remet", "REMETENTE", 60}, {"Remetente", "NOME_REM", 300},
              {"Cód.Dest", "DESTINATA", 50}, {"Destinatario", "NOME_DEST", 300}, {"Total", "VALOR", 100}};
  for (const auto& c : cols) f.adicionaCampo(QString::fromUtf8(c.t), c.c, c.l);
  f.fimPreparaPesquisa(1);
}

void PreparaPesquisaSIMOTOR(TfrmPesquisaGeral& f, store::TConexaoSql& con, const std::string& FiltroAdicional) {
  // Checked and disabled: this search always opens with the advanced grid features, and the user
  // cannot switch them off.
  f.chkRecursoAvancado->setChecked(true);
  f.chkRecursoAvancado->setEnabled(false);
  f.preparaPesquisaGeral(ConjuntoDaPesquisa(con, "SIMOTOR", "CODIGO_MOT", {"CODIGO_MOT"}, false, FiltroAdicional,
                                            [](const std::string& p) { return p + "*"; }),
                         "Pesquisa de Motorista", "codigo_mot");
  f.adicionaCampo("Código", "codigo_mot", 50);
  f.adicionaCampo("Nome", "nome_mot", 300);
  f.fimPreparaPesquisa(1);
}

void PreparaPesquisaCLIENTES(TfrmPesquisaGeral& f, store::TConexaoSql& con, const std::string& FiltroAdicional) {
  f.preparaPesquisaGeral(ConjuntoDaPesquisa(con, "CLIENTES", "CODIGO_CLI", {"CODIGO_CLI"}, false, FiltroAdicional,
                                            [](const std::string& p) { return p + "*"; }),
                         "Pesquisa de Clientes", "CODIGO_CLI");
  const struct {
    const char* t;
    const char* c;
    int l;
  } cols[] = {{"Código", "CODIGO_CLI", 50}, {"ST", "STATUS_CLI", 20},   {"Nome", "Nome_CLI", 235},
              {"Nome Fant", "FANT_CLI", 200}, {"Ret. ISS", "RET_ISS", 50}, {"Cidade", "CIDADE_CLI", 100},
              {"Estado", "ESTADO_CLI", 50}, {"Bairro", "BAIRRO_CLI", 100}, {"Endereço", "end_CLI", 180},
              {"Nº End", "nro_CLI", 50},    {"CEP", "CEP_CLI", 100},     {"Fone", "FONE_CLI", 100},
              {"CPF", "CPF_CLI", 100},      {"CNPJ", "CGC_CLI", 100},     {"Insc Est", "insest_CLI", 100},
              {"e-mail", "email", 300}};
  for (const auto& c : cols) f.adicionaCampo(QString::fromUtf8(c.t), c.c, c.l);
  // Column 2, the name, takes focus.
  f.fimPreparaPesquisa(2);
}

namespace {

std::string Roda(void (*prepara)(TfrmPesquisaGeral&, store::TConexaoSql&, const std::string&), store::TConexaoSql& con,
                 const std::string& filtro) {
  // The dialog lives on this stack frame, parented to the active window, and goes away when Roda
  // returns.
  TfrmPesquisaGeral f(QApplication::activeWindow());
  try {
    prepara(f, con, filtro);
  } catch (const std::exception& e) {
    MessageDlgBr(e.what(), TMsgDlgType::mtWarning, mbOK);
    return {};
  }
  f.exec();
  // Empty unless the user confirmed a row.
  return f.RetornaChavePesquisa();
}

}  // namespace

std::string PesquisaSINF(store::TConexaoSql& con, const std::string& f) { return Roda(PreparaPesquisaSINF, con, f); }
std::string PesquisaSICRTC(store::TConexaoSql& con, const std::string& f) { return Roda(PreparaPesquisaSICRTC, con, f); }
std::string PesquisaSIMOTOR(store::TConexaoSql& con, const std::string& f) { return Roda(PreparaPesquisaSIMOTOR, con, f); }
std::string pesquisaCliente(store::TConexaoSql& con, const std::string& f) { return Roda(PreparaPesquisaCLIENTES, con, f); }

std::string pesquisaGeral(const std::string& NomeTabela, const std::string& filtroAdicional, store::TConexaoSql& con) {
  // The name is trimmed and upper-cased first, so " sinf " picks the note search.
  const std::string t = Maiusculas(AllTrim(NomeTabela));
  if (t == "SINF") return PesquisaSINF(con, filtroAdicional);
  if (t == "SICRTC") return PesquisaSICRTC(con, filtroAdicional);
  if (t == "SIMOTOR") return PesquisaSIMOTOR(con, filtroAdicional);
  if (t == "CLIENTES") return pesquisaCliente(con, filtroAdicional);
  // The message shows the table name as it was given, not the normalised one.
  MessageDlgBr("Metodo evtBtnPesquisa da Unit VKUTIL não suporta pesquisa para esta tabela,\r\nentre em contato com o "
               "desenvolvedor!\rTabela informada : \"" + NomeTabela + "\"",
               TMsgDlgType::mtInformation, mbOK);
  return {};
}

}  // namespace vk::ui
