/*
 * Edits, checks and stores the extra manifest data of the "Dados 3.00" page: predominant product,
 * contracting parties, cargo insurance with its endorsements, and freight payment with its
 * component and instalments. Carrega reads each part from its own table, using rows keyed by the
 * zero-padded manifest number and series, and remembers the recnos it found. Grava writes those
 * same recnos back, in the same order, appends rows for anything new and deletes the leftovers.
 * Grava therefore expects Carrega (or Limpa, for a new manifest) to have run for the same
 * manifest; otherwise it overwrites the rows of whichever manifest was loaded last. Problemas and
 * Confere hold every check, and Grava refuses to write anything while any check fails.
 */
#include "ui/screens/cad_mdfe_dados300.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "core/errors.h"
#include "store/dbf.h"

namespace vk::ui {
namespace {

// Combo items; the text before the first space is what TP_CARGA stores. Twelve entries plus the
// blank item make 13, the only combo here with more than 12 items, so Seleciona pads a one-digit
// code only for this combo.
const char* const kTiposCarga[] = {
    "01 - Granel sólido",        "02 - Granel líquido",         "03 - Frigorificada",
    "04 - Conteinerizada",       "05 - Carga geral",            "06 - Neogranel",
    "07 - Perigosa (granel sólido)", "08 - Perigosa (granel líquido)", "09 - Perigosa (frigorificada)",
    "10 - Perigosa (conteinerizada)", "11 - Perigosa (carga geral)", "12 - Granel pressurizada"};
// This combo has no blank item, so index 0 ("04 - Frete") is the default after Limpa, or when
// Seleciona finds no match.
const char* const kTiposComp[] = {"04 - Frete", "01 - Vale-pedágio", "02 - Impostos, taxas e contribuições",
                                  "03 - Despesas", "99 - Outros"};

// Trims spaces only, not tabs. A string of only spaces, or an empty one, gives "".
std::string Trim(std::string s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}
std::string T(const QLineEdit* e) { return Trim(e->text().toStdString()); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
// The code before " - " of a combo item ("05 - Carga geral" -> "05"); "" for the blank item.
std::string Codigo(const QComboBox* c) { return c->currentText().section(' ', 0, 0).toStdString(); }
// Resets to index 0 first, so an empty or unknown code leaves the first item selected: the blank
// item on most combos, and "04 - Frete" on the component combo.
void Seleciona(QComboBox* c, const std::string& codigo) {
  c->setCurrentIndex(0);
  if (codigo.empty()) return;
  // A stored "5" is looked up as "05" in the 13-item cargo list; other combos compare the code as
  // it is.
  const std::string procurado = codigo.size() == 1 && c->count() > 12 ? "0" + codigo : codigo;
  for (int i = 0; i < c->count(); ++i)
    if (c->itemText(i).section(' ', 0, 0).toStdString() == procurado) {
      c->setCurrentIndex(i);
      return;
    }
}
// A typed amount: "1.500,00", "1500,00" or "1500.00"; nullopt-like false when it is no number.
bool Valor(const std::string& texto, double& v) {
  std::string t = texto;
  // With a comma, dots are thousands separators and are dropped, and the comma becomes the decimal
  // point: "1.500,00" becomes "1500.00". Without a comma a dot is decimal, so "1.500" reads as
  // 1.5.
  if (t.find(',') != std::string::npos) {
    std::string s;
    for (char c : t)
      if (c != '.') s += c == ',' ? '.' : c;
    t = s;
  }
  // A blank value counts as a valid zero, so blank amount fields pass Problemas and are stored as
  // "0.00".
  if (t.empty()) {
    v = 0;
    return true;
  }
  char* fim = nullptr;
  v = std::strtod(t.c_str(), &fim);
  // True only when strtod used up the whole text: "12abc" fails, and so does any text with no
  // digits.
  return fim && *fim == '\0';
}
// Two decimals with a point, as the amount columns are stored: 1500 gives "1500.00".
std::string Fixo(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// Wraps one table of the firm's folder, opened in code page 850 when it is built. Carrega and
// Grava build one for each block, so each table stays open only for that block.
class TTabelaPropria {
 public:
  TTabelaPropria(const std::string& pasta, const char* nome) : t_(pasta, nome, TCodePage::cp850) { t_.Open(); }
  store::TTabela* operator->() { return &t_; }
  store::TTabela& operator*() { return t_; }
  // Recnos of the rows of the manifest (and of `extra` = `valor`, when given), in file order.
  std::vector<uint32_t> Linhas(const std::string& codigo, const std::string& serie, const char* extra = nullptr,
                               const std::string& valor = {}) {
    std::vector<uint32_t> r;
    // Full scan in file order comparing trimmed CODIGO_MD and SERIE. Callers pass keys already
    // padded by Chave, so stored keys must carry the same leading zeros to match.
    for (t_.First(); !t_.Eof(); t_.Next()) {
      if (Trim(t_.FieldByName("CODIGO_MD").AsString()) != codigo || Trim(t_.FieldByName("SERIE").AsString()) != serie)
        continue;
      // Used to narrow child rows to one payment or insurance row, such as PAG = "1".
      if (extra && Trim(t_.FieldByName(extra).AsString()) != valor) continue;
      r.push_back(t_.RecNo());
    }
    return r;
  }
  std::string Texto(const char* campo) { return Trim(t_.FieldByName(campo).AsString()); }
  // Edits row `recno` (appends one when 0) with `preencher`, posts it and returns its recno.
  uint32_t Escreve(uint32_t recno, const std::function<void()>& preencher) {
    // A recno that is 0, or that Go cannot reach, makes a new row instead of failing. The caller
    // must store the returned recno to update that row next time.
    if (recno && t_.Go(recno))
      t_.Edit();
    else
      t_.Append();
    // If filling or posting throws, the row is cancelled so the table is not left mid-edit. Rows
    // posted earlier, in this or other tables, stay written.
    try {
      preencher();
      t_.Post();
    } catch (...) {
      t_.Cancel();
      throw;
    }
    return t_.RecNo();
  }
  // A no-op for recno 0 or an unreachable row, so Grava can call it on recnos that were never set.
  void Apaga(uint32_t recno) {
    if (recno && t_.Go(recno)) t_.Delete();
  }

 private:
  store::TTabela t_;
};

// Left-pads only an all-digit value shorter than the width: ("45", 9) gives "000000045", ("1", 3)
// gives "001". Empty text, text with a non-digit such as "A1", or text already at the width comes
// back trimmed but unpadded.
std::string Chave(const std::string& valor, std::size_t largura) {
  const std::string v = Trim(valor);
  if (v.empty() || v.size() >= largura || v.find_first_not_of("0123456789") != std::string::npos) return v;
  return std::string(largura - v.size(), '0') + v;
}

QLineEdit* Campo(QWidget* pai, int max) {
  auto* e = new QLineEdit(pai);
  e->setMaxLength(max);
  return e;
}

}  // namespace

TPaginaDados300::TPaginaDados300(std::string pastaFirma, QWidget* pai) : QWidget(pai), pasta_(std::move(pastaFirma)) {
  setObjectName("tabDados300");
  // The page is taller than the room a 1024x768 screen leaves under the header: it scrolls instead
  // of stretching the window past the screen.
  auto* fora = new QVBoxLayout(this);
  // No margins, so the scroll area fills the tab exactly.
  fora->setContentsMargins(0, 0, 0, 0);
  auto* rolagem = new QScrollArea(this);
  rolagem->setWidgetResizable(true);
  rolagem->setFrameShape(QFrame::NoFrame);
  fora->addWidget(rolagem);
  // Has no parent until setWidget below hands it to the scroll area. The group boxes built with
  // this as parent are moved into it when the layout adds them.
  auto* conteudo = new QWidget;
  auto* v = new QVBoxLayout(conteudo);

  auto* gProd = new QGroupBox(QStringLiteral("Produto predominante"), this);
  auto* gp = new QGridLayout(gProd);
  cbxTpCarga = new QComboBox(gProd);
  // The blank first item makes index 0 mean "no type"; Problemas rejects index 0.
  cbxTpCarga->addItem(QString());
  for (const char* t : kTiposCarga) cbxTpCarga->addItem(QString::fromUtf8(t));
  edtXProd = Campo(gProd, 120);
  edtCEAN = Campo(gProd, 14);
  edtNCM = Campo(gProd, 8);
  edtCEPCarrega = Campo(gProd, 9);
  edtCEPDescarrega = Campo(gProd, 9);
  cbxTpTransp = new QComboBox(gProd);
  // Blank first item: Codigo returns "" for it, and Grava stores that empty code.
  for (const char* t : {"", "1 - ETC", "2 - TAC", "3 - CTC"}) cbxTpTransp->addItem(QString::fromUtf8(t));
  gp->addWidget(new QLabel(QStringLiteral("Tipo de Carga:")), 0, 0);
  gp->addWidget(cbxTpCarga, 0, 1);
  gp->addWidget(new QLabel(QStringLiteral("Descrição:")), 0, 2);
  gp->addWidget(edtXProd, 0, 3, 1, 3);
  gp->addWidget(new QLabel(QStringLiteral("NCM:")), 1, 0);
  gp->addWidget(edtNCM, 1, 1);
  gp->addWidget(new QLabel(QStringLiteral("GTIN:")), 1, 2);
  gp->addWidget(edtCEAN, 1, 3);
  gp->addWidget(new QLabel(QStringLiteral("Tipo Transportador:")), 1, 4);
  gp->addWidget(cbxTpTransp, 1, 5);
  gp->addWidget(new QLabel(QStringLiteral("CEP Carregamento:")), 2, 0);
  gp->addWidget(edtCEPCarrega, 2, 1);
  gp->addWidget(new QLabel(QStringLiteral("CEP Descarregamento:")), 2, 2);
  gp->addWidget(edtCEPDescarrega, 2, 3);
  gp->setColumnStretch(3, 1);
  v->addWidget(gProd);

  auto* linha = new QHBoxLayout;
  auto* gCont = new QGroupBox(QStringLiteral("Contratantes"), this);
  auto* vc = new QVBoxLayout(gCont);
  // Cells start without items; the readers check for null items, so a row the user never typed in
  // reads as blank.
  grdContratantes = new QTableWidget(0, 2, gCont);
  grdContratantes->setHorizontalHeaderLabels({QStringLiteral("Nome"), QStringLiteral("CNPJ/CPF")});
  grdContratantes->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  grdContratantes->setColumnWidth(1, 130);  // a CNPJ's 14 digits in full
  grdContratantes->verticalHeader()->hide();
  vc->addWidget(grdContratantes);
  auto* bc = new QHBoxLayout;
  btnIncluirContratante = new QPushButton(QStringLiteral("Incluir"), gCont);
  btnExcluirContratante = new QPushButton(QStringLiteral("Excluir"), gCont);
  bc->addWidget(btnIncluirContratante);
  bc->addWidget(btnExcluirContratante);
  bc->addStretch(1);
  vc->addLayout(bc);
  // Adds an empty row and puts the cursor on its name. Grava skips the row if both cells are still
  // blank.
  connect(btnIncluirContratante, &QPushButton::clicked, this, [this] {
    grdContratantes->insertRow(grdContratantes->rowCount());
    grdContratantes->setCurrentCell(grdContratantes->rowCount() - 1, 0);
  });
  // Only removes the row from the grid; Grava deletes the stored row because that recno is left
  // over.
  connect(btnExcluirContratante, &QPushButton::clicked, this, [this] {
    if (grdContratantes->currentRow() >= 0) grdContratantes->removeRow(grdContratantes->currentRow());
  });
  linha->addWidget(gCont, 1);

  auto* gSeg = new QGroupBox(QStringLiteral("Seguro da carga"), this);
  auto* gs = new QGridLayout(gSeg);
  cbxRespSeg = new QComboBox(gSeg);
  for (const char* t : {"", "1 - Emitente", "2 - Contratante"}) cbxRespSeg->addItem(QString::fromUtf8(t));
  edtRespSegDoc = Campo(gSeg, 18);
  edtSeguradora = Campo(gSeg, 30);
  edtCNPJSeguradora = Campo(gSeg, 18);
  edtApolice = Campo(gSeg, 20);
  // Several numbers in one field, separated by ';'. Carrega joins them with "; " and Grava splits
  // them on ';' again.
  edtAverbacoes = Campo(gSeg, 400);
  edtAverbacoes->setToolTip(QStringLiteral("Números das averbações separados por ponto e vírgula"));
  gs->addWidget(new QLabel(QStringLiteral("Responsável:")), 0, 0);
  gs->addWidget(cbxRespSeg, 0, 1);
  gs->addWidget(new QLabel(QStringLiteral("CNPJ/CPF Resp.:")), 0, 2);
  gs->addWidget(edtRespSegDoc, 0, 3);
  gs->addWidget(new QLabel(QStringLiteral("Seguradora:")), 1, 0);
  gs->addWidget(edtSeguradora, 1, 1);
  gs->addWidget(new QLabel(QStringLiteral("CNPJ Seguradora:")), 1, 2);
  gs->addWidget(edtCNPJSeguradora, 1, 3);
  gs->addWidget(new QLabel(QStringLiteral("Apólice:")), 2, 0);
  gs->addWidget(edtApolice, 2, 1);
  gs->addWidget(new QLabel(QStringLiteral("Averbações:")), 3, 0);
  gs->addWidget(edtAverbacoes, 3, 1, 1, 3);
  gs->addWidget(new QLabel(QStringLiteral("Sem seguro aqui, vale o seguro padrão da empresa.")), 4, 0, 1, 4);
  linha->addWidget(gSeg, 1);
  v->addLayout(linha, 1);

  auto* gPag = new QGroupBox(QStringLiteral("Pagamento do frete"), this);
  auto* gg = new QGridLayout(gPag);
  edtPagNome = Campo(gPag, 60);
  edtPagDoc = Campo(gPag, 18);
  edtVContrato = Campo(gPag, 16);
  cbxIndPag = new QComboBox(gPag);
  // No blank item, and each index equals its code, so Grava stores currentIndex itself and Carrega
  // maps only "1" to the second item.
  for (const char* t : {"0 - À vista", "1 - A prazo"}) cbxIndPag->addItem(QString::fromUtf8(t));
  cbxTpComp = new QComboBox(gPag);
  // Listed with "04 - Frete" first, so it is selected when nothing was stored.
  for (const char* t : kTiposComp) cbxTpComp->addItem(QString::fromUtf8(t));
  edtVComp = Campo(gPag, 16);
  edtBanco = Campo(gPag, 5);
  edtAgencia = Campo(gPag, 10);
  edtPIX = Campo(gPag, 60);
  gg->addWidget(new QLabel(QStringLiteral("Responsável:")), 0, 0);
  gg->addWidget(edtPagNome, 0, 1, 1, 3);
  gg->addWidget(new QLabel(QStringLiteral("CNPJ/CPF:")), 0, 4);
  gg->addWidget(edtPagDoc, 0, 5);
  gg->addWidget(new QLabel(QStringLiteral("Valor do Contrato:")), 1, 0);
  gg->addWidget(edtVContrato, 1, 1);
  gg->addWidget(new QLabel(QStringLiteral("Forma:")), 1, 2);
  gg->addWidget(cbxIndPag, 1, 3);
  gg->addWidget(new QLabel(QStringLiteral("Componente:")), 1, 4);
  gg->addWidget(cbxTpComp, 1, 5);
  gg->addWidget(new QLabel(QStringLiteral("Valor:")), 1, 6);
  gg->addWidget(edtVComp, 1, 7);
  gg->addWidget(new QLabel(QStringLiteral("Banco:")), 2, 0);
  gg->addWidget(edtBanco, 2, 1);
  gg->addWidget(new QLabel(QStringLiteral("Agência:")), 2, 2);
  gg->addWidget(edtAgencia, 2, 3);
  gg->addWidget(new QLabel(QStringLiteral("Chave PIX:")), 2, 4);
  gg->addWidget(edtPIX, 2, 5, 1, 3);
  gg->setColumnStretch(1, 1);
  gg->setColumnStretch(5, 1);
  // Columns: number, due date (dd/mm/aaaa) and value; Parcelas reads them in this order.
  grdParcelas = new QTableWidget(0, 3, gPag);
  grdParcelas->setHorizontalHeaderLabels({QStringLiteral("Parcela"), QStringLiteral("Vencimento"), QStringLiteral("Valor")});
  grdParcelas->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  grdParcelas->verticalHeader()->hide();
  grdParcelas->setMaximumHeight(90);
  btnIncluirParcela = new QPushButton(QStringLiteral("Incluir Parcela"), gPag);
  btnExcluirParcela = new QPushButton(QStringLiteral("Excluir Parcela"), gPag);
  gg->addWidget(new QLabel(QStringLiteral("Parcelas (a prazo):")), 3, 0);
  gg->addWidget(grdParcelas, 3, 1, 2, 5);
  gg->addWidget(btnIncluirParcela, 3, 6, 1, 2);
  gg->addWidget(btnExcluirParcela, 4, 6, 1, 2);
  connect(btnIncluirParcela, &QPushButton::clicked, this, [this] {
    const int n = grdParcelas->rowCount();
    grdParcelas->insertRow(n);
    // The number is prefilled as row count plus one and stays editable. Rows are not renumbered
    // after a deletion, and Parcelas only checks the range 1 to 999.
    grdParcelas->setItem(n, 0, new QTableWidgetItem(QString::number(n + 1)));
    // The cursor goes to the due date, since the number is already filled in.
    grdParcelas->setCurrentCell(n, 1);
  });
  connect(btnExcluirParcela, &QPushButton::clicked, this, [this] {
    if (grdParcelas->currentRow() >= 0) grdParcelas->removeRow(grdParcelas->currentRow());
  });
  v->addWidget(gPag);
  rolagem->setWidget(conteudo);
  // Enter and Tab follow the fields as laid out, row by row.
  QWidget* ordem[] = {cbxTpCarga, edtXProd, edtNCM, edtCEAN, cbxTpTransp, edtCEPCarrega, edtCEPDescarrega};
  // Links each field to the next: cargo type, description, NCM, GTIN, carrier type, then the two
  // CEPs.
  for (size_t i = 1; i < std::size(ordem); ++i) setTabOrder(ordem[i - 1], ordem[i]);
  // The page starts read-only; the owning screen must call HabilitaEdicao(true) before the user
  // can type.
  HabilitaEdicao(false);
}

void TPaginaDados300::HabilitaEdicao(bool sim) {
  // findChildren searches every level, so it reaches the fields inside the scroll area and the
  // group boxes. The grids and buttons are listed below because they are neither line edits nor
  // combos.
  for (QWidget* w : findChildren<QLineEdit*>()) w->setEnabled(sim);
  for (QWidget* w : findChildren<QComboBox*>()) w->setEnabled(sim);
  for (QWidget* w : std::initializer_list<QWidget*>{grdContratantes, btnIncluirContratante, btnExcluirContratante,
                                                    grdParcelas, btnIncluirParcela, btnExcluirParcela})
    w->setEnabled(sim);
}

// Zeroing the recnos and lists makes the next Grava append fresh rows instead of overwriting the
// previously loaded manifest's rows.
void TPaginaDados300::Limpa() {
  for (QLineEdit* e : findChildren<QLineEdit*>()) e->clear();
  for (QComboBox* c : findChildren<QComboBox*>()) c->setCurrentIndex(0);
  grdContratantes->setRowCount(0);
  grdParcelas->setRowCount(0);
  // These recnos are the only link between the fields and the stored rows, so anything that
  // replaces the page's contents must reset or reload them.
  recno300_ = recnoPag_ = recnoComp_ = recnoSeg_ = 0;
  recnosContratantes_.clear();
  recnosParcelas_.clear();
  recnosAverbacoes_.clear();
}

void TPaginaDados300::Carrega(const std::string& codigoMD, const std::string& serieMD) {
  Limpa();
  // A blank number leaves the page cleared, as for a manifest not yet saved.
  if (Trim(codigoMD).empty()) return;
  const std::string codigo = Chave(codigoMD, 9), serie = Chave(serieMD, 3);
  {
    TTabelaPropria t(pasta_, "MDFE300");
    const auto r = t.Linhas(codigo, serie);
    // Single-row parts use the first matching row only; any further rows for the same manifest are
    // neither shown nor touched by Grava.
    if (!r.empty() && t->Go(r[0])) {
      recno300_ = r[0];
      Seleciona(cbxTpCarga, t.Texto("TP_CARGA"));
      edtXProd->setText(Q(t.Texto("XPROD")));
      edtCEAN->setText(Q(t.Texto("CEAN")));
      edtNCM->setText(Q(t.Texto("NCM")));
      edtCEPCarrega->setText(Q(t.Texto("CEP_CAR")));
      edtCEPDescarrega->setText(Q(t.Texto("CEP_DES")));
      Seleciona(cbxTpTransp, t.Texto("TP_TRANSP"));
    }
  }
  {
    TTabelaPropria t(pasta_, "MDFECONT");
    recnosContratantes_ = t.Linhas(codigo, serie);
    // Row i of the grid shows recnosContratantes_[i], in file order.
    grdContratantes->setRowCount(static_cast<int>(recnosContratantes_.size()));
    for (int i = 0; i < grdContratantes->rowCount(); ++i) {
      t->Go(recnosContratantes_[static_cast<size_t>(i)]);
      grdContratantes->setItem(i, 0, new QTableWidgetItem(Q(t.Texto("XNOME"))));
      grdContratantes->setItem(i, 1, new QTableWidgetItem(Q(t.Texto("CNPJCPF"))));
    }
  }
  {
    TTabelaPropria p(pasta_, "MDFEPAG");
    const auto r = p.Linhas(codigo, serie);
    if (!r.empty() && p->Go(r[0])) {
      recnoPag_ = r[0];
      const std::string numero = p.Texto("PAG");
      edtPagNome->setText(Q(p.Texto("XNOME")));
      edtPagDoc->setText(Q(p.Texto("CNPJCPF")));
      // Shown as stored, for example "1500.00". Valor reads the point as a decimal because the
      // text has no comma.
      edtVContrato->setText(Q(p.Texto("V_CONTRATO")));
      cbxIndPag->setCurrentIndex(p.Texto("IND_PAG") == "1" ? 1 : 0);
      edtBanco->setText(Q(p.Texto("COD_BANCO")));
      edtAgencia->setText(Q(p.Texto("COD_AGENC")));
      edtPIX->setText(Q(p.Texto("PIX")));
      // The component and the instalments are looked up only when a payment row exists, and only
      // those with that row's PAG number. Otherwise recnoComp_ and the instalment list stay empty.
      TTabelaPropria c(pasta_, "MDFEPAGC");
      const auto rc = c.Linhas(codigo, serie, "PAG", numero);
      if (!rc.empty() && c->Go(rc[0])) {
        recnoComp_ = rc[0];
        Seleciona(cbxTpComp, c.Texto("TP_COMP"));
        edtVComp->setText(Q(c.Texto("V_COMP")));
      }
      TTabelaPropria z(pasta_, "MDFEPAGP");
      recnosParcelas_ = z.Linhas(codigo, serie, "PAG", numero);
      grdParcelas->setRowCount(static_cast<int>(recnosParcelas_.size()));
      for (int i = 0; i < grdParcelas->rowCount(); ++i) {
        z->Go(recnosParcelas_[static_cast<size_t>(i)]);
        grdParcelas->setItem(i, 0, new QTableWidgetItem(Q(z.Texto("N_PARCELA"))));
        grdParcelas->setItem(i, 1, new QTableWidgetItem(Q(z.Texto("D_VENC"))));
        grdParcelas->setItem(i, 2, new QTableWidgetItem(Q(z.Texto("V_PARCELA"))));
      }
    }
  }
  {
    TTabelaPropria s(pasta_, "MDFESEG");
    const auto r = s.Linhas(codigo, serie);
    if (!r.empty() && s->Go(r[0])) {
      recnoSeg_ = r[0];
      const std::string numero = s.Texto("SEG");
      Seleciona(cbxRespSeg, s.Texto("RESP_SEG"));
      edtRespSegDoc->setText(Q(s.Texto("RESP_DOC")));
      edtSeguradora->setText(Q(s.Texto("XSEG")));
      edtCNPJSeguradora->setText(Q(s.Texto("CNPJ_SEG")));
      edtApolice->setText(Q(s.Texto("N_APOL")));
      TTabelaPropria a(pasta_, "MDFEAVER");
      // Only endorsements carrying the insurance row's SEG number are loaded and kept for reuse.
      recnosAverbacoes_ = a.Linhas(codigo, serie, "SEG", numero);
      QStringList lista;
      for (uint32_t rec : recnosAverbacoes_)
        if (a->Go(rec)) lista << Q(a.Texto("N_AVER"));
      edtAverbacoes->setText(lista.join(QStringLiteral("; ")));
    }
  }
}

// Skips rows with all three cells blank. At the first bad row it sets erro and returns an empty
// list, so callers must test erro: an empty result alone also means "no instalments".
std::vector<TPaginaDados300::TParcela> TPaginaDados300::Parcelas(std::string& erro) const {
  std::vector<TParcela> r;
  for (int i = 0; i < grdParcelas->rowCount(); ++i) {
    auto texto = [&](int c) { return grdParcelas->item(i, c) ? Trim(grdParcelas->item(i, c)->text().toStdString()) : std::string(); };
    if (texto(0).empty() && texto(1).empty() && texto(2).empty()) continue;
    TParcela p;
    const std::string linha = "Parcela " + std::to_string(i + 1) + ": ";
    const std::string numero = texto(0);
    char* fim = nullptr;
    const long n = std::strtol(numero.c_str(), &fim, 10);
    // The whole cell must be a whole number from 1 to 999: "3" passes, "3a" and "0" do not.
    if (numero.empty() || !fim || *fim != '\0' || n < 1 || n > 999) {
      erro = linha + "número inválido: '" + numero + "' (1 a 999).";
      return {};
    }
    p.numero = static_cast<int>(n);
    int d = 0, m = 0, a = 0;
    char resto = 0;
    // Exactly three conversions are required, so trailing text such as "05/03/2024x" makes four
    // and is rejected. The day is only checked against 1 to 31 and the year against 2000 or later.
    if (std::sscanf(texto(1).c_str(), "%2d/%2d/%4d%c", &d, &m, &a, &resto) != 3 || m < 1 || m > 12 || d < 1 ||
        d > 31 || a < 2000) {
      erro = linha + "vencimento inválido: '" + texto(1) + "' (dd/mm/aaaa).";
      return {};
    }
    char data[16];
    // Normalizes the date, so "5/3/2024" is kept as "05/03/2024".
    std::snprintf(data, sizeof data, "%02d/%02d/%04d", d, m, a);
    p.vencimento = data;
    // Uses the same amount rules as the other fields, but the value must be above zero, so a blank
    // value cell fails here.
    if (!Valor(texto(2), p.valor) || p.valor <= 0) {
      erro = linha + "valor inválido: '" + texto(2) + "'.";
      return {};
    }
    r.push_back(p);
  }
  return r;
}

// Lists every failed check with the widget to focus. The cargo type and the description are always
// required, so Confere, and therefore Grava, fails on an entirely blank page.
std::vector<TPaginaDados300::TProblema> TPaginaDados300::Problemas() const {
  std::vector<TProblema> r;
  auto digitos = [](const std::string& t) { return t.find_first_not_of("0123456789") == std::string::npos; };
  if (cbxTpCarga->currentIndex() <= 0) r.push_back({"Informe o Tipo de Carga.", cbxTpCarga});
  if (T(edtXProd).empty()) r.push_back({"Informe a Descrição do produto predominante.", edtXProd});
  const std::string ncm = T(edtNCM);
  // An NCM may be left blank; if given it must be 2 or 8 digits.
  if (!ncm.empty() && (!digitos(ncm) || (ncm.size() != 2 && ncm.size() != 8)))
    r.push_back({"NCM inválido: '" + ncm + "' (2 ou 8 dígitos).", edtNCM});
  const std::string gtin = T(edtCEAN);
  const size_t n = gtin.size();
  // The literal "SEM GTIN" is accepted as it stands; any other value must be 8, 12, 13 or 14
  // digits.
  if (!gtin.empty() && gtin != "SEM GTIN" && (!digitos(gtin) || (n != 8 && n != 12 && n != 13 && n != 14)))
    r.push_back({"GTIN inválido: '" + gtin + "' (SEM GTIN, ou 8, 12, 13 ou 14 dígitos).", edtCEAN});
  for (const auto& [campo, nome] : {std::pair{edtCEPCarrega, "Carregamento"}, std::pair{edtCEPDescarrega, "Descarregamento"}}) {
    std::string cep = T(campo);
    // Hyphens are ignored before counting, so "01310-100" passes as 8 digits.
    cep.erase(std::remove(cep.begin(), cep.end(), '-'), cep.end());
    if (!cep.empty() && (!digitos(cep) || cep.size() != 8))
      r.push_back({std::string("CEP ") + nome + " inválido: '" + T(campo) + "' (8 dígitos).", campo});
  }
  double v = 0;
  // Only checks that the amounts parse; a blank amount is valid.
  if (!Valor(T(edtVContrato), v)) r.push_back({"Valor do contrato inválido: '" + T(edtVContrato) + "'.", edtVContrato});
  if (!Valor(T(edtVComp), v))
    r.push_back({"Valor do componente do pagamento inválido: '" + T(edtVComp) + "'.", edtVComp});
  std::string erro;
  // Instalment errors come from the same parser that Grava uses, and only the first bad row is
  // reported.
  Parcelas(erro);
  if (!erro.empty()) r.push_back({erro, grdParcelas});
  return r;
}

std::string TPaginaDados300::Confere() const {
  const auto problemas = Problemas();
  // Returns "" when every check passes; otherwise the first problem's text.
  return problemas.empty() ? std::string() : problemas.front().texto;
}

void TPaginaDados300::Grava(const std::string& codigoMD, const std::string& serieMD) {
  // Validates before touching any table, so a rejected page changes nothing on disk.
  if (const std::string erro = Confere(); !erro.empty()) throw EVKException(erro);
  // Keyed as the builder looks them up: number and series with their leading zeros.
  const std::string codigo = Chave(codigoMD, 9), serie = Chave(serieMD, 3);
  // Rewrites the key on every row, including edited ones, so reused recnos always carry the
  // current padded key.
  auto chave = [&](store::TTabela& t) {
    t.FieldByName("CODIGO_MD").SetAsString(codigo);
    t.FieldByName("SERIE").SetAsString(serie);
  };
  // Keeps only the digits of document numbers and CEPs: "01310-100" is stored as "01310100".
  auto digitos = [](const std::string& s) {
    std::string r;
    for (char c : s)
      if (c >= '0' && c <= '9') r += c;
    return r;
  };
  {
    // The product's columns of the manifest's row; its contingency columns are left as they are.
    TTabelaPropria t(pasta_, "MDFE300");
    // True when any product field or code has text.
    const bool algo = Codigo(cbxTpCarga) + T(edtXProd) + T(edtCEAN) + T(edtNCM) + T(edtCEPCarrega) +
                          T(edtCEPDescarrega) + Codigo(cbxTpTransp) != "";
    // Updates the stored row, or appends one when none was found. recno300_ then points at it for
    // the next save.
    if (algo || recno300_) recno300_ = t.Escreve(recno300_, [&] {
      chave(*t);
      t->FieldByName("TP_CARGA").SetAsString(Codigo(cbxTpCarga));
      t->FieldByName("XPROD").SetAsString(T(edtXProd));
      t->FieldByName("CEAN").SetAsString(T(edtCEAN));
      t->FieldByName("NCM").SetAsString(T(edtNCM));
      t->FieldByName("CEP_CAR").SetAsString(digitos(T(edtCEPCarrega)));
      t->FieldByName("CEP_DES").SetAsString(digitos(T(edtCEPDescarrega)));
      t->FieldByName("TP_TRANSP").SetAsString(Codigo(cbxTpTransp));
    });
  }
  {
    // Contracting parties: the stored rows in order take the shown ones; the surplus is deleted.
    TTabelaPropria t(pasta_, "MDFECONT");
    std::vector<uint32_t> novos;
    for (int i = 0; i < grdContratantes->rowCount(); ++i) {
      auto texto = [&](int c) { return grdContratantes->item(i, c) ? Trim(grdContratantes->item(i, c)->text().toStdString()) : std::string(); };
      if (texto(0).empty() && texto(1).empty()) continue;
      // The i-th non-blank row on screen reuses the i-th stored recno; extra rows get 0 and are
      // appended. With 3 stored rows and 2 shown, the first two are overwritten and the third is
      // deleted below.
      const uint32_t antes = novos.size() < recnosContratantes_.size() ? recnosContratantes_[novos.size()] : 0;
      novos.push_back(t.Escreve(antes, [&] {
        chave(*t);
        t->FieldByName("XNOME").SetAsString(texto(0));
        t->FieldByName("CNPJCPF").SetAsString(digitos(texto(1)));
      }));
    }
    // Rows beyond the count written now belong to parties the user removed.
    for (size_t i = novos.size(); i < recnosContratantes_.size(); ++i) t.Apaga(recnosContratantes_[i]);
    recnosContratantes_ = novos;
  }
  {
    TTabelaPropria p(pasta_, "MDFEPAG"), c(pasta_, "MDFEPAGC");
    // A payment counts as present only through these fields or any instalment row, even a blank
    // one. A name, agency or combo choice alone does not count, and without a payment those values
    // are not saved.
    const bool temPagamento = !T(edtPagDoc).empty() || !T(edtVContrato).empty() || !T(edtVComp).empty() ||
                              !T(edtPIX).empty() || !T(edtBanco).empty() || grdParcelas->rowCount() > 0;
    if (temPagamento) {
      double vContrato = 0, vComp = 0;
      // The return value is not needed: Confere already accepted both amounts, and blank ones
      // become 0.
      Valor(T(edtVContrato), vContrato);
      Valor(T(edtVComp), vComp);
      recnoPag_ = p.Escreve(recnoPag_, [&] {
        chave(*p);
        // The payment number is always 1; the component and instalments below use the same number,
        // which Carrega filters on.
        p->FieldByName("PAG").SetAsInteger(1);
        p->FieldByName("XNOME").SetAsString(T(edtPagNome));
        p->FieldByName("CNPJCPF").SetAsString(digitos(T(edtPagDoc)));
        p->FieldByName("V_CONTRATO").SetAsString(Fixo(vContrato));
        // Stores the index itself: 0 for "À vista", 1 for "A prazo".
        p->FieldByName("IND_PAG").SetAsInteger(cbxIndPag->currentIndex());
        p->FieldByName("COD_BANCO").SetAsString(T(edtBanco));
        p->FieldByName("COD_AGENC").SetAsString(T(edtAgencia));
        p->FieldByName("PIX").SetAsString(T(edtPIX));
      });
      recnoComp_ = c.Escreve(recnoComp_, [&] {
        chave(*c);
        c->FieldByName("PAG").SetAsInteger(1);
        c->FieldByName("TP_COMP").SetAsString(Codigo(cbxTpComp));
        c->FieldByName("V_COMP").SetAsString(Fixo(vComp));
      });
    } else {
      // With no payment data, the payment and component rows are deleted; calls with a recno of 0
      // do nothing.
      c.Apaga(recnoComp_);
      p.Apaga(recnoPag_);
      recnoComp_ = recnoPag_ = 0;
    }
    TTabelaPropria z(pasta_, "MDFEPAGP");
    std::string erro;
    std::vector<uint32_t> novos;
    // Parcelas cannot fail here because Confere already ran it. Without a payment, novos stays
    // empty, so the loop below deletes every stored instalment.
    if (temPagamento) {
      for (const auto& parcela : Parcelas(erro)) {
        // Instalment rows are reused in order, as the contracting parties are.
        const uint32_t antes = novos.size() < recnosParcelas_.size() ? recnosParcelas_[novos.size()] : 0;
        novos.push_back(z.Escreve(antes, [&] {
          chave(*z);
          z->FieldByName("PAG").SetAsInteger(1);
          z->FieldByName("N_PARCELA").SetAsInteger(parcela.numero);
          z->FieldByName("D_VENC").SetAsString(parcela.vencimento);
          z->FieldByName("V_PARCELA").SetAsString(Fixo(parcela.valor));
        }));
      }
    }
    for (size_t i = novos.size(); i < recnosParcelas_.size(); ++i) z.Apaga(recnosParcelas_[i]);
    recnosParcelas_ = novos;
  }
  {
    TTabelaPropria s(pasta_, "MDFESEG"), a(pasta_, "MDFEAVER");
    std::vector<std::string> averbacoes;
    // Pieces that are empty or only spaces are dropped: "A1; ;B2" gives "A1" and "B2".
    for (const QString& x : edtAverbacoes->text().split(';', Qt::SkipEmptyParts))
      if (!x.trimmed().isEmpty()) averbacoes.push_back(x.trimmed().toStdString());
    // The insured party's document or the insurer's CNPJ alone does not make an insurance row.
    const bool temSeguro = !Codigo(cbxRespSeg).empty() || !T(edtSeguradora).empty() || !T(edtApolice).empty() ||
                           !averbacoes.empty();
    std::vector<uint32_t> novos;
    if (temSeguro) {
      recnoSeg_ = s.Escreve(recnoSeg_, [&] {
        chave(*s);
        s->FieldByName("SEG").SetAsInteger(1);
        // A blank responsible party is saved as "1".
        s->FieldByName("RESP_SEG").SetAsString(Codigo(cbxRespSeg).empty() ? "1" : Codigo(cbxRespSeg));
        s->FieldByName("RESP_DOC").SetAsString(digitos(T(edtRespSegDoc)));
        s->FieldByName("XSEG").SetAsString(T(edtSeguradora));
        s->FieldByName("CNPJ_SEG").SetAsString(digitos(T(edtCNPJSeguradora)));
        s->FieldByName("N_APOL").SetAsString(T(edtApolice));
      });
      for (const auto& n : averbacoes) {
        // Endorsement rows are reused in order, as the contracting parties are.
        const uint32_t antes = novos.size() < recnosAverbacoes_.size() ? recnosAverbacoes_[novos.size()] : 0;
        novos.push_back(a.Escreve(antes, [&] {
          chave(*a);
          a->FieldByName("SEG").SetAsInteger(1);
          a->FieldByName("N_AVER").SetAsString(n);
        }));
      }
    }
    // With no insurance, novos is empty, so every stored endorsement is deleted before the
    // insurance row itself.
    for (size_t i = novos.size(); i < recnosAverbacoes_.size(); ++i) a.Apaga(recnosAverbacoes_[i]);
    recnosAverbacoes_ = novos;
    if (!temSeguro) {
      s.Apaga(recnoSeg_);
      recnoSeg_ = 0;
    }
  }
}

}  // namespace vk::ui
