/*
 * A dialog that maintains manifests in SIMDFE through the navigator bar, with a consultation grid
 * and a record page. The current row is copied into the controls by MostraRegistro, and the
 * controls write back through SetValor only while the record set is editing. The atualizando_ flag
 * keeps that copy from echoing back. Documents (MDFEDOC) and seals (SIMDFELAC) are held in docs_
 * and lacres_, with lists of stored rows to delete, until the bar's save runs Grava. Grava writes
 * them under a lock, and the actions (consult, close, cancel, DAMDFE) run through RodaAcao under a
 * per-manifest lock.
 */
#include "ui/screens/cad_mdfe.h"
#include "ui/screens/apoio_telas_mdfe.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPrintPreviewDialog>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/dm.h"
#include "app/principal.h"
#include "app/trava_manifesto.h"
#include "core/errors.h"
#include "core/fuso_horario.h"
#include "core/texto.h"
#include "core/ui_port.h"
#include "mdfe/conversao.h"
#include "ui/common/botoes.h"
#include "ui/common/campos_dados.h"
#include "ui/common/configura_pesquisas.h"
#include "ui/common/grade_consulta.h"
#include "ui/common/navegador.h"
#include "ui/common/pesquisa_geral.h"
#include "ui/screens/cad_mdfe_dados300.h"
#include "ui/screens/cad_mdfe_percurso.h"

namespace vk::ui {
namespace {

// The combo order of the start and end states; each entry is also the value stored in UF_INI and
// UF_FIM.
const char* const kUFs[] = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
                            "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO", "EX"};
// Indexed by document type minus one: 1 NF-e, 2 CT-e, 3 NF, 4 CT. kContadores uses the same index
// to name the SIMDFE count of that type.
const char* const kTiposDoc[] = {"NF-e", "CT-e", "NF", "CT"};
const char* const kContadores[] = {"QNFE", "QCTE", "QNF", "QCT"};

// Strips only spaces, not tabs or line ends; an empty or all-space text gives "".
std::string Trim(std::string s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Types 1 and 3 are looked up in SINF, every other type in SICRTC.
bool EhNota(int tipo) { return tipo == 1 || tipo == 3; }







}  // namespace

// Money kept as integer units of four decimals, so that adding and taking off values does not
// build up binary fraction errors: 1234.5678 becomes 12345678.
int64_t ParaMoeda(double valor) { return std::llround(valor * 10000.0); }
double DeMoeda(int64_t valor) { return static_cast<double>(valor) / 10000.0; }

// The order matters: the tables open before the layout reads their columns, Liga configures the
// bar before CriaJanela, and CarregaPendentes fills the grids for the first row before it is
// shown.
TfrmCadMDFe::TfrmCadMDFe(app::TfrmPrincipal& principal, QWidget* pai) : QDialog(pai), principal_(principal) {
  // The clock of the company's state, used for the issue date and time and for the 24-hour cancel
  // limit.
  Agora = [this] { return vk::AgoraUF(principal_.EmpUF); };
  auto& dm = principal_.DM();
  const std::string firma = dm.pastaFirma;
  AbreTabela(simdfe_, firma, "SIMDFE");
  AbreTabela(mdfedoc_, firma, "MDFEDOC");
  AbreTabela(simdfelac_, firma, "SIMDFELAC");
  AbreTabela(sinf_, firma, "SINF");
  AbreTabela(sicrtc_, firma, "SICRTC");
  AbreTabela(clientes_, firma, "CLIENTES");
  AbreTabela(simotor_, firma, "SIMOTOR");
  AbreTabela(simdfereg_, firma, "SIMDFEREG");
  // SICEP comes from its own configured folder, or from the system folder when that folder is
  // empty.
  AbreTabela(sicep_, dm.ibdSICEP.Pasta().empty() ? dm.pastaSis : dm.ibdSICEP.Pasta(), "SICEP");
  // An edit another user holds is refused at once; the bar asks whether to try again.
  simdfe_.SetEsperaTrava(0);
  {
    // Only the first DADOSSIS row is read, and each field only when the column exists, so an older
    // table leaves the series or state empty.
    store::TTabela dados;
    AbreTabela(dados, firma, "DADOSSIS");
    dados.First();
    if (!dados.Eof()) {
      if (dados.Arquivo().IndiceCampo("MDFE_SER") >= 0) empresaSerie_ = Trim(dados.FieldByName("MDFE_SER").AsString());
      if (dados.Arquivo().IndiceCampo("UF") >= 0) empresaUF_ = Trim(dados.FieldByName("UF").AsString());
    }
  }
  // Without a state in DADOSSIS the main window's company state becomes the default start and end
  // state.
  if (empresaUF_.empty()) empresaUF_ = principal_.EmpUF;
  // The record set wraps simdfe_; the bar, grid and bound edits all reach it through ds_.
  conjunto_ = std::make_unique<TConjuntoTabela>(simdfe_);
  ds_.Name = "dsSIMDFE";
  ds_.DataSet = conjunto_.get();
  CriaLayout();
  Liga();
  dbNavigator->CriaJanela();
  CarregaPendentes();
  MostraRegistro();
}

TfrmCadMDFe::~TfrmCadMDFe() {
  // The driver search filters the field's events: it goes before the field (a field being destroyed
  // still sends focus events). The controls observe the record set: they go before it.
  delete pesquisaMotorista_;
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// The four manifest tables use code page 850 and the ERP's own tables 1252. Every table starts on
// its first row.
void TfrmCadMDFe::AbreTabela(store::TTabela& t, const std::string& pasta, const std::string& nome) {
  t.SetPasta(pasta);
  t.SetNomeTabela(nome);
  t.SetCodePage(nome == "SIMDFE" || nome == "MDFEDOC" || nome == "SIMDFELAC" || nome == "SIMDFEREG"
                    ? TCodePage::cp850
                    : TCodePage::cp1252);
  // The ERP finds manifests through this index: every row the screen writes keeps it current.
  if (nome == "SIMDFE") t.AbreIndice("SICOMDFE");
  t.Open();
  t.First();
}

// ---------------------------------------------------------------- layout

void TfrmCadMDFe::CriaLayout() {
  setWindowTitle(QStringLiteral("Manifesto de Documento Fiscal Eletrônico - MDF-e"));
  resize(1024, 680);
  if (QScreen* tela = QApplication::primaryScreen()) {
    // Whole on the screen, even one of 1024x768.
    const QRect area = tela->availableGeometry();
    // Clamped to the available area, then centred; on an 800x600 area the window becomes 800x600
    // at the area's corner.
    resize(std::min(1024, area.width()), std::min(680, area.height()));
    move(area.x() + std::max(0, (area.width() - width()) / 2), area.y() + std::max(0, (area.height() - height()) / 2));
  }
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  dbNavigator = new TeDBNavegadorCX(this);
  v->addWidget(dbNavigator);
  pcPrincipal = new QTabWidget(this);
  v->addWidget(pcPrincipal, 1);
  tabCadastro = new QWidget;
  tabConsulta = new QWidget;
  pcPrincipal->addTab(tabCadastro, QStringLiteral("Ca&dastro"));
  pcPrincipal->addTab(tabConsulta, QStringLiteral("Consu&lta"));

  // Consultation grid.
  auto* vc = new QVBoxLayout(tabConsulta);
  cxgrdMDFe = new TGradeConsulta(tabConsulta);
  vc->addWidget(cxgrdMDFe);
  // STATUS is shown through NomeDoStatus, so "A" reads "Autorizado".
  cxgrdMDFe->SetDataSource(&ds_, {{QStringLiteral("Código"), "CODIGO_MD", 110},
                                  {QStringLiteral("Série"), "SERIE", 60},
                                  {QStringLiteral("Data de Emissão"), "DT_EMI", 120},
                                  {QStringLiteral("Status"), "STATUS", 90, NomeDoStatus}});
  cxgrdMDFe->Tabela()->setAlternatingRowColors(true);

  // Header.
  auto* vr = new QVBoxLayout(tabCadastro);
  auto* cab = new QGroupBox(tabCadastro);
  auto* g = new QGridLayout(cab);
  auto rotulo = [&](const char* texto, int lin, int col) {
    g->addWidget(new QLabel(QString::fromUtf8(texto), cab), lin, col, Qt::AlignRight);
  };
  edtNumeroManifesto = new TeDBEdit(cab);
  edtNumeroManifesto->setReadOnly(true);
  // Up to nine digits, the width numbers are padded to.
  edtNumeroManifesto->setValidator(new QRegularExpressionValidator(QRegularExpression("\\d{0,9}"), this));
  {
    // The bar disables the number while editing; it must stay legible.
    QPalette p = edtNumeroManifesto->palette();
    p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::Active, QPalette::Text));
    edtNumeroManifesto->setPalette(p);
  }
  edtSerie = new TeDBEdit(cab);
  edtSerie->setReadOnly(true);
  edtSerie->setValidator(new QRegularExpressionValidator(QRegularExpression("\\d{0,3}"), this));
  cbxTipoEmitente = new QComboBox(cab);
  cbxTipoEmitente->addItem(QStringLiteral("Prestador de serviço de transporte"), "1");
  cbxTipoEmitente->addItem(QStringLiteral("Não prestador de serviço de transporte"), "2");
  cbxModal = new QComboBox(cab);
  cbxModal->addItem(QStringLiteral("1 - Rodoviário"), "1");
  cbxStatus = new QComboBox(cab);
  // The stored letter is the item's data, which MostraRegistro looks up with findData.
  for (auto [v2, t] : {std::pair{"P", "Pendente"}, {"A", "Autorizado"}, {"E", "Encerrado"}, {"C", "Cancelado"}})
    cbxStatus->addItem(QString::fromUtf8(t), v2);
  cbxStatus->setEnabled(false);  // status changes only through the actions
  cbxUFIni = new QComboBox(cab);
  cbxUFFim = new QComboBox(cab);
  for (const char* uf : kUFs) {
    // Both the text and the data are the abbreviation, so the stored UF_INI or UF_FIM selects its
    // item.
    cbxUFIni->addItem(BandeiraUF(uf), uf, uf);
    cbxUFFim->addItem(BandeiraUF(uf), uf, uf);
  }
  cbxFormaEmissao = new QComboBox(cab);
  cbxFormaEmissao->addItem(QStringLiteral("1 - Normal"), "1");
  cbxFormaEmissao->addItem(QStringLiteral("2 - Contingência"), "2");
  rotulo("Número do Manifesto:", 0, 0);
  g->addWidget(edtNumeroManifesto, 0, 1);
  rotulo("Série:", 0, 2);
  g->addWidget(edtSerie, 0, 3);
  rotulo("Tipo de Emitente:", 1, 0);
  g->addWidget(cbxTipoEmitente, 1, 1, 1, 3);
  rotulo("Modalidade Transporte:", 2, 0);
  g->addWidget(cbxModal, 2, 1);
  rotulo("Status:", 2, 2);
  g->addWidget(cbxStatus, 2, 3);
  rotulo("UF do Carregamento:", 3, 0);
  g->addWidget(cbxUFIni, 3, 1);
  rotulo("UF do Descarregamento:", 3, 2);
  g->addWidget(cbxUFFim, 3, 3);
  rotulo("Forma de Emissão:", 4, 0);
  g->addWidget(cbxFormaEmissao, 4, 1);
  edtPercurso = new TEdicaoPercurso(principal_.DM().pastaFirma, cab);
  rotulo("Percurso:", 4, 2);
  g->addWidget(edtPercurso, 4, 3);
  // Two by two: a column of four would make the header taller than a 1024x768 screen allows.
  auto* botoes = new QGridLayout;
  // Letters no caption of the bar or of the tabs takes, so that each Alt key does one thing.
  btnConsultaMDFe = new QPushButton(QStringLiteral("Con&sulta \nMDF-e"), cab);
  btnEncerraMDFe = new QPushButton(QStringLiteral("En&cerrar MDF-e"), cab);
  btnCancelarMDFe = new QPushButton(QStringLiteral("Cancelar MDF-&e"), cab);
  btnDAMDFE = new QPushButton(QStringLiteral("DA&MDFE"), cab);
  int posicao = 0;
  // The action buttons take no focus, so Tab moves only among the fields. Positions 0 to 3 fill
  // the grid as (0,0), (0,1), (1,0), (1,1).
  for (QPushButton* b : {btnConsultaMDFe, btnEncerraMDFe, btnCancelarMDFe, btnDAMDFE}) {
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumSize(130, 40);
    botoes->addWidget(b, posicao / 2, posicao % 2);
    ++posicao;
  }
  // The button grid spans header rows 0 to 4 in column 4.
  g->addLayout(botoes, 0, 4, 5, 1);
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
  vr->addWidget(cab);

  // Documents and additional information.
  pcInformacoes = new QTabWidget(tabCadastro);
  tabDocumentos = new QWidget;
  tabInformacoes = new QWidget;
  pcInformacoes->addTab(tabDocumentos, QStringLiteral("Documentos Fiscais - F4"));
  pcInformacoes->addTab(tabInformacoes, QStringLiteral("Informações Adicionais - F5"));
  // What layout 3.00 needs and the ERP lacks, edited with the manifest only when it is in use.
  if (principal_.EmissorMDFe().Configuracoes().Geral().VersaoLeiaute == vl300) {
    tabDados300 = new TPaginaDados300(principal_.DM().pastaFirma);
    pcInformacoes->addTab(tabDados300, QStringLiteral("Dados 3.00 - F6"));
  }
  auto* vd = new QVBoxLayout(tabDocumentos);
  // The seven columns match the seven cells AtualizaGrades builds per document.
  grdDocumentos = new QTableWidget(0, 7, tabDocumentos);
  grdDocumentos->setHorizontalHeaderLabels({QStringLiteral("Tipo"), QStringLiteral("Código"), QStringLiteral("Série"),
                                            QStringLiteral("Remetente"), QStringLiteral("Destinatário"),
                                            QStringLiteral("Peso"), QStringLiteral("Valor")});
  grdDocumentos->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdDocumentos->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdDocumentos->setSelectionMode(QAbstractItemView::SingleSelection);
  grdDocumentos->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
  grdDocumentos->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
  grdDocumentos->verticalHeader()->hide();
  TextoVazio(grdDocumentos);
  vd->addWidget(grdDocumentos);

  auto* gi = new QGridLayout(tabInformacoes);
  memInfAdic = new QTextEdit(tabInformacoes);
  memInfCpl = new QTextEdit(tabInformacoes);
  memInfAdic->setMaximumHeight(56);
  memInfCpl->setMaximumHeight(56);
  gi->addWidget(new QLabel(QStringLiteral("Informações adicionais de interesse do Fisco:")), 0, 0, 1, 4);
  gi->addWidget(memInfAdic, 1, 0, 1, 4);
  gi->addWidget(new QLabel(QStringLiteral("Informações complementares de interesse do Fisco:")), 2, 0, 1, 4);
  gi->addWidget(memInfCpl, 3, 0, 1, 4);
  edtCodMotorista = new TeDBEdit(tabInformacoes);
  edtNomeMotorista = new QLineEdit(tabInformacoes);
  edtCPFMotorista = new QLineEdit(tabInformacoes);
  CampoSomenteLeitura(edtNomeMotorista);
  CampoSomenteLeitura(edtCPFMotorista);
  auto* linhaMot = new QHBoxLayout;
  linhaMot->addWidget(new QLabel(QStringLiteral("Cód. Motorista (F8):")));
  linhaMot->addWidget(edtCodMotorista);
  linhaMot->addWidget(new QLabel(QStringLiteral("Nome:")));
  linhaMot->addWidget(edtNomeMotorista, 1);
  linhaMot->addWidget(new QLabel(QStringLiteral("CPF:")));
  linhaMot->addWidget(edtCPFMotorista);
  gi->addLayout(linhaMot, 4, 0, 1, 4);
  gi->addWidget(new QLabel(QStringLiteral("Lacres do MDF-e:")), 5, 0, 1, 4);
  grdLacres = new QTableWidget(0, 1, tabInformacoes);
  grdLacres->setHorizontalHeaderLabels({QStringLiteral("Número do Lacre")});
  grdLacres->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdLacres->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdLacres->horizontalHeader()->setStretchLastSection(true);
  grdLacres->verticalHeader()->hide();
  TextoVazio(grdLacres);
  gi->addWidget(grdLacres, 6, 0, 1, 4);
  vr->addWidget(pcInformacoes, 1);

  // Document panel (hidden), laid over the documents grid.
  painelInsertDocumentosFiscais = new QGroupBox(tabCadastro);
  auto* gp = new QGridLayout(painelInsertDocumentosFiscais);
  auto* grupo = new QGroupBox(QStringLiteral("Tipo de Documento:"), painelInsertDocumentosFiscais);
  auto* hg = new QHBoxLayout(grupo);
  auto* bg = new QButtonGroup(grupo);
  for (int i = 0; i < 4; ++i) {
    // The button id is the document type minus one.
    rgTipoDocumento[i] = new QRadioButton(kTiposDoc[i], grupo);
    bg->addButton(rgTipoDocumento[i], i);
    hg->addWidget(rgTipoDocumento[i]);
  }
  grupo->setMinimumHeight(64);
  gp->addWidget(grupo, 0, 0, 1, 4);
  gp->addWidget(new QLabel(QStringLiteral("Código-Série (F8):")), 1, 0);
  edtCodigoDocFiscal = new QLineEdit(painelInsertDocumentosFiscais);
  // ConfirmaDocumento accepts at most six digits before the "-".
  edtCodigoDocFiscal->setMaxLength(10);
  gp->addWidget(edtCodigoDocFiscal, 1, 1);
  btnConfirmaDocFIscal = new TeBitBtn(painelInsertDocumentosFiscais);
  btnConfirmaDocFIscal->SetKindPersonalizado(eConfirmar);
  btnFechaDocFiscal = new TeBitBtn(painelInsertDocumentosFiscais);
  btnFechaDocFiscal->SetKindPersonalizado(eFechar);
  gp->addWidget(btnConfirmaDocFIscal, 2, 2);
  gp->addWidget(btnFechaDocFiscal, 2, 3);
  painelInsertDocumentosFiscais->setAutoFillBackground(true);
  painelInsertDocumentosFiscais->hide();

  painelInsertLacre = new QGroupBox(tabCadastro);
  auto* gl = new QGridLayout(painelInsertLacre);
  gl->addWidget(new QLabel(QStringLiteral("Número do Lacre:")), 0, 0);
  edtInsertLacre = new QLineEdit(painelInsertLacre);
  // Seal numbers are text as SIMDFELAC.NLACRE holds them ("LAC00000001"), up to its width.
  edtInsertLacre->setMaxLength(20);
  gl->addWidget(edtInsertLacre, 0, 1);
  btnConfirmaLacre = new TeBitBtn(painelInsertLacre);
  btnConfirmaLacre->SetKindPersonalizado(eConfirmar);
  gl->addWidget(btnConfirmaLacre, 0, 2);
  painelInsertLacre->setAutoFillBackground(true);
  painelInsertLacre->hide();

  // Totals.
  painelTotais = new QGroupBox(tabCadastro);
  auto* gt = new QGridLayout(painelTotais);
  auto somente = [&](QLineEdit* e) {
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    e->setAlignment(Qt::AlignRight);
  };
  edtData = new QLineEdit(painelTotais);
  edtHora = new QLineEdit(painelTotais);
  edtQCTe = new QLineEdit(painelTotais);
  edtQCT = new QLineEdit(painelTotais);
  edtQNFe = new QLineEdit(painelTotais);
  edtQNF = new QLineEdit(painelTotais);
  edtVCarga = new QLineEdit(painelTotais);
  for (QLineEdit* e : {edtData, edtHora, edtQCTe, edtQCT, edtQNFe, edtQNF, edtVCarga}) somente(e);
  cbxUnidade = new QComboBox(painelTotais);
  cbxUnidade->addItem(QStringLiteral("1 - KG"), "KG");
  cbxUnidade->addItem(QStringLiteral("2 - TN"), "TN");
  edtPesoBruto = new QLineEdit(painelTotais);
  // Digits and thousands dots, then an optional comma with up to four decimals, as in
  // "1.500,2500".
  edtPesoBruto->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]{0,9}(,[0-9]{0,4})?"), this));
  edtPesoBruto->setAlignment(Qt::AlignRight);
  auto par = [&](const char* texto, QWidget* w, int lin, int col) {
    gt->addWidget(new QLabel(QString::fromUtf8(texto)), lin, col, Qt::AlignRight);
    gt->addWidget(w, lin, col + 1);
  };
  par("Data:", edtData, 0, 0);
  par("Hora:", edtHora, 1, 0);
  par("Qtde. CT-e:", edtQCTe, 0, 2);
  par("Qtde. CT:", edtQCT, 1, 2);
  par("Qtde. NF-e:", edtQNFe, 0, 4);
  par("Qtde. NF:", edtQNF, 1, 4);
  par("Vlr. Carga Transportada:", edtVCarga, 0, 6);
  par("Peso Bruto Carga:", edtPesoBruto, 1, 6);
  par("Unidade Carga:", cbxUnidade, 0, 8);
  vr->addWidget(painelTotais);

  setTabOrder(cbxTipoEmitente, cbxModal);
  setTabOrder(cbxModal, cbxUFIni);
  setTabOrder(cbxUFIni, cbxUFFim);
  setTabOrder(cbxUFFim, cbxFormaEmissao);
}

void TfrmCadMDFe::Liga() {
  edtNumeroManifesto->SetDataSource(&ds_);
  edtNumeroManifesto->SetDataField("CODIGO_MD");
  edtSerie->SetDataSource(&ds_);
  edtSerie->SetDataField("SERIE");
  edtCodMotorista->SetDataSource(&ds_);
  edtCodMotorista->SetDataField("COD_MOTOR");
  // "1.500,25" loses its dots, takes a decimal point and is stored as "1500.2500".
  connect(edtPesoBruto, &QLineEdit::editingFinished, this, [this] {
    if (!conjunto_->Editando()) return;
    // Typed as shown: thousands dots and a decimal comma.
    std::string t = edtPesoBruto->text().remove('.').replace(',', '.').toStdString();
    SetValorNum("QCARGA", NumeroOuZero(t), 4);
  });

  dbNavigator->DataSource = &ds_;
  dbNavigator->nDbEditCodigo = edtNumeroManifesto;
  dbNavigator->nDbCodigoTipo = nDbStrzero;
  dbNavigator->nDbCodigoEdita = false;
  dbNavigator->nDbGridConsulta = cxgrdMDFe;
  dbNavigator->nTabSheetCadastro = tabCadastro;
  dbNavigator->nTabSheetConsulta = tabConsulta;
  dbNavigator->nPageControl = pcPrincipal;
  dbNavigator->nAcessoPesquisa = true;
  dbNavigator->nAcessoIncluir = true;
  dbNavigator->nAcessoAlterar = true;
  dbNavigator->nAcessoConsulta = true;
  dbNavigator->nAcessoExcluir = false;
  dbNavigator->CaptionBtnGenerico = QStringLiteral("Genérica");
  // Manifests are never deleted here: a button that can never act would only hold the Alt+E.
  dbNavigator->nBtnExcluir->hide();
  // The save runs in beforePost: an EAbort thrown from AntesDeGravar keeps the record in editing.
  dbNavigator->afterInsert = [this](QObject*) { AposInserir(); };
  dbNavigator->afterEdit = [this](QObject*) { cbxTipoEmitente->setFocus(); };
  dbNavigator->beforePost = [this](QObject*) { AntesDeGravar(); };
  dbNavigator->afterPost = [this](QObject*) { AposGravar(); };
  dbNavigator->BeforeEdit = [this](QObject*) { AntesDeAlterar(); };
  dbNavigator->AfterCancel = [this](QObject*) { AposCancelar(); };

  // The selectors write their field while the manifest is being edited.
  auto liga = [this](QComboBox* c, const char* campo) {
    connect(c, &QComboBox::currentIndexChanged, this, [this, c, campo](int) {
      if (atualizando_ || !conjunto_->Editando()) return;
      SetValor(campo, c->currentData().toString().toStdString());
    });
  };
  liga(cbxTipoEmitente, "TP_EMIT");
  liga(cbxModal, "MODAL");
  liga(cbxUFIni, "UF_INI");
  liga(cbxUFFim, "UF_FIM");
  liga(cbxFormaEmissao, "FORMA_EMI");
  // New ends, new proposed route (a route the user typed or stored stays).
  for (QComboBox* c : {cbxUFIni, cbxUFFim})
    connect(c, &QComboBox::currentIndexChanged, this, [this](int) {
      if (atualizando_ || !conjunto_->Editando()) return;
      edtPercurso->Propoe(cbxUFIni->currentData().toString().toStdString(),
                          cbxUFFim->currentData().toString().toStdString());
    });
  // Only a table with a CUNID column keeps a unit; without it the combo changes nothing.
  if (simdfe_.Arquivo().IndiceCampo("CUNID") >= 0) {
    connect(cbxUnidade, &QComboBox::currentIndexChanged, this, [this](int) {
      if (atualizando_ || !conjunto_->Editando()) return;
      const std::string nova = cbxUnidade->currentData().toString().toStdString();
      // Any stored unit other than "KG" counts as tonnes, as MostraRegistro shows it.
      const std::string antiga = Trim(Valor("CUNID")) == "KG" ? "KG" : "TN";
      if (nova == antiga) return;
      SetValor("CUNID", nova);
      const double q = ValorNum("QCARGA");
      // Only a nonzero weight is offered the conversion: 1500 kg becomes 1.5 t, and 1.5 t becomes
      // 1500 kg.
      if (q != 0 && vk::Confirma(nova == "TN" ? "Converter o Peso Bruto Carga de quilogramas para toneladas?"
                                              : "Converter o Peso Bruto Carga de toneladas para quilogramas?"))
        SetValorNum("QCARGA", nova == "TN" ? q / 1000.0 : q * 1000.0, 4);
    });
  }
  // Line breaks become spaces, since the field holds one line; a table without the column ignores
  // the memo.
  auto ligaMemo = [this](QTextEdit* m, const char* campo) {
    connect(m, &QTextEdit::textChanged, this, [this, m, campo] {
      if (atualizando_ || !conjunto_->Editando() || simdfe_.Arquivo().IndiceCampo(campo) < 0) return;
      SetValor(campo, m->toPlainText().replace('\n', ' ').toStdString());
    });
  };
  ligaMemo(memInfAdic, "INFADIC");
  ligaMemo(memInfCpl, "INFCPL");

  // Any change of the record set's row or state shows the row again.
  conjunto_->Observa([this] { MostraRegistro(); });

  // The returned search is deleted first in the destructor, since it filters the field's events.
  pesquisaMotorista_ = ConfiguraDBEdtSIMOTOR(edtCodMotorista, edtNomeMotorista, &principal_.DM().conPrincipal);

  connect(btnConfirmaDocFIscal, &QPushButton::clicked, this, [this] { ConfirmaDocumento(); });
  connect(btnFechaDocFiscal, &QPushButton::clicked, this, [this] { FechaPainelDocumento(); });
  connect(btnConfirmaLacre, &QPushButton::clicked, this, [this] { ConfirmaLacre(); });
  connect(btnConsultaMDFe, &QPushButton::clicked, this, [this] { ConsultaMDFe(); });
  connect(btnEncerraMDFe, &QPushButton::clicked, this, [this] { EncerraMDFe(); });
  connect(btnCancelarMDFe, &QPushButton::clicked, this, [this] { CancelaMDFe(); });
  connect(btnDAMDFE, &QPushButton::clicked, this, [this] { MostraDAMDFE(); });
  connect(grdDocumentos, &QTableWidget::cellDoubleClicked, this, [this](int linha, int) { EditaDocumento(linha); });
  if (QAction* a = BotaoDoCampo(edtCodigoDocFiscal))
    connect(a, &QAction::triggered, this, [this] { PesquisaDocumentos(); });
  // The filters turn Insert and Delete on the grids, and F8 on the code field, into the panel
  // actions.
  grdDocumentos->installEventFilter(this);
  grdLacres->installEventFilter(this);
  edtCodigoDocFiscal->installEventFilter(this);
  // The page keys are the window's: a focused list (as "Tipo de Emitente" after Incluir) would take
  // F4 as "open the list" before the window saw it.
  for (Qt::Key k : {Qt::Key_F4, Qt::Key_F5, Qt::Key_F6})
    connect(new QShortcut(QKeySequence(k), this), &QShortcut::activated, this, [this, k] { MostraPagina(k); });
  pcPrincipal->setCurrentWidget(tabCadastro);
  pcInformacoes->setCurrentWidget(tabDocumentos);
}

// ---------------------------------------------------------------- fields

std::string TfrmCadMDFe::Valor(const char* campo) const {
  // A column the table lacks reads as "", so the screen works with older table layouts. The
  // const_cast is only there to reach Arquivo().
  if (const_cast<store::TTabela&>(simdfe_).Arquivo().IndiceCampo(campo) < 0) return {};
  return conjunto_->Valor(campo);
}

// A column the table lacks is skipped without error.
void TfrmCadMDFe::SetValor(const char* campo, const std::string& valor) {
  if (simdfe_.Arquivo().IndiceCampo(campo) < 0) return;
  conjunto_->SetValor(campo, valor);
}

double TfrmCadMDFe::ValorNum(const char* campo) const { return NumeroOuZero(Valor(campo)); }

void TfrmCadMDFe::SetValorNum(const char* campo, double v, int decimais) { SetValor(campo, Fixo(v, decimais)); }

bool TfrmCadMDFe::PodeEditar() const { return conjunto_->Editando(); }

// Reentry returns at once, since the selections below can trigger the record set's observer again.
void TfrmCadMDFe::MostraRegistro() {
  if (atualizando_) return;
  atualizando_ = true;
  auto seleciona = [this](QComboBox* c, const char* campo) {
    const int i = c->findData(Q(Trim(Valor(campo))));
    // A stored value with no item gives index -1, which clears the selection.
    c->setCurrentIndex(i);
  };
  seleciona(cbxTipoEmitente, "TP_EMIT");
  seleciona(cbxModal, "MODAL");
  seleciona(cbxStatus, "STATUS");
  seleciona(cbxUFIni, "UF_INI");
  seleciona(cbxUFFim, "UF_FIM");
  seleciona(cbxFormaEmissao, "FORMA_EMI");
  // The builder sends kilograms only for "KG"; anything else goes as tonnes and shows so.
  cbxUnidade->setCurrentIndex(Trim(Valor("CUNID")) == "KG" ? 0 : 1);
  const bool editando = conjunto_->Editando();
  for (QWidget* w : std::initializer_list<QWidget*>{cbxTipoEmitente, cbxModal, cbxUFIni, cbxUFFim, cbxFormaEmissao,
                                                    cbxUnidade})
    w->setEnabled(editando);
  memInfAdic->setReadOnly(!editando);
  memInfCpl->setReadOnly(!editando);
  edtPesoBruto->setReadOnly(!editando);
  edtCodMotorista->setReadOnly(!editando);
  edtPercurso->setReadOnly(!editando);
  if (tabDados300) tabDados300->HabilitaEdicao(editando);
  // The memo is only reset when its text differs from the stored field.
  if (memInfAdic->toPlainText().toStdString() != Trim(Valor("INFADIC"))) memInfAdic->setPlainText(Q(Trim(Valor("INFADIC"))));
  if (memInfCpl->toPlainText().toStdString() != Trim(Valor("INFCPL"))) memInfCpl->setPlainText(Q(Trim(Valor("INFCPL"))));
  edtData->setText(Q(Valor("DT_EMI")));
  edtHora->setText(Q(Trim(Valor("HS_EMI"))));
  // Counts show as whole numbers; any fraction is dropped.
  edtQCTe->setText(QString::number(static_cast<long long>(ValorNum("QCTE"))));
  edtQCT->setText(QString::number(static_cast<long long>(ValorNum("QCT"))));
  edtQNFe->setText(QString::number(static_cast<long long>(ValorNum("QNFE"))));
  edtQNF->setText(QString::number(static_cast<long long>(ValorNum("QNF"))));
  edtVCarga->setText(FormataNumero(ValorNum("VCARGA"), 2));
  // Only a weight being typed is left alone; once the edit ends the field shows the row again.
  if (!editando || !edtPesoBruto->hasFocus()) edtPesoBruto->setText(FormataNumero(ValorNum("QCARGA"), 2));
  // The driver's CPF follows the code; an unknown code leaves it as it was.
  const std::string motorista = Trim(Valor("COD_MOTOR"));
  if (motorista.empty()) {
    edtCPFMotorista->clear();
    edtNomeMotorista->clear();
  } else if (simotor_.Locate("CODIGO_MOT", {motorista})) {
    edtCPFMotorista->setText(Q(Trim(simotor_.FieldByName("CPF").AsString())));
    edtNomeMotorista->setText(Q(Trim(simotor_.FieldByName("NOME_MOT").AsString())));
  }
  const std::string status = Trim(Valor("STATUS"));
  // The DAMDFE exists only for an authorized or closed manifest, and never while editing.
  btnDAMDFE->setEnabled(!editando && (status == "A" || status == "E"));
  for (QPushButton* b : {btnConsultaMDFe, btnEncerraMDFe, btnCancelarMDFe}) b->setEnabled(!editando && !emAcao_);
  // The flag is cleared before the reload, so a reload's own controls are not blocked.
  atualizando_ = false;
  // A move to another manifest shows its own documents and seals.
  const std::string numero = Valor("CODIGO_MD");
  // No reload while editing: that would discard the documents and seals pending in memory.
  if (numero != manifestoMostrado_ && !editando) CarregaPendentes();
}

// ---------------------------------------------------------------- documents and seals in memory

void TfrmCadMDFe::CarregaPendentes() {
  docs_.clear();
  lacres_.clear();
  docsRemovidos_.clear();
  lacresRemovidos_.clear();
  manifestoMostrado_ = Valor("CODIGO_MD");
  const std::string numero = Trim(manifestoMostrado_);
  if (!numero.empty()) {
    for (mdfedoc_.First(); !mdfedoc_.Eof(); mdfedoc_.Next()) {
      if (Trim(mdfedoc_.FieldByName("CODIGO_MD").AsString()) != numero) continue;
      TDocumentoMDFe d;
      d.codigoMD = numero;
      // A blank or unreadable TP_DOC reads as 0, shown with an empty type cell.
      d.tipo = static_cast<int>(NumeroOuZero(mdfedoc_.FieldByName("TP_DOC").AsString()));
      d.codDoc = Trim(mdfedoc_.FieldByName("COD_DOC").AsString());
      d.serieDoc = Trim(mdfedoc_.FieldByName("SERIE_DOC").AsString());
      d.remDoc = Trim(mdfedoc_.FieldByName("REM_DOC").AsString());
      d.destDoc = Trim(mdfedoc_.FieldByName("DEST_DOC").AsString());
      d.vrDoc = mdfedoc_.FieldByName("VR_DOC").AsFloat();
      d.pesoDoc = mdfedoc_.FieldByName("PESO_DOC").AsFloat();
      d.recno = mdfedoc_.RecNo();
      docs_.push_back(d);
    }
    for (simdfelac_.First(); !simdfelac_.Eof(); simdfelac_.Next()) {
      if (Trim(simdfelac_.FieldByName("CODIGO_MD").AsString()) != numero) continue;
      lacres_.push_back({Trim(simdfelac_.FieldByName("CODIGO").AsString()), numero,
                         Trim(simdfelac_.FieldByName("NLACRE").AsString()), simdfelac_.RecNo()});
    }
  }
  if (tabDados300) tabDados300->Carrega(numero, Trim(Valor("SERIE")));
  edtPercurso->Carrega(numero, Trim(Valor("SERIE")), Trim(Valor("UF_INI")), Trim(Valor("UF_FIM")));
  AtualizaGrades();
}

// Rebuilds every cell from docs_ and lacres_. A client code found in CLIENTES shows as "123 -
// NAME", one not found as the code alone.
void TfrmCadMDFe::AtualizaGrades() {
  auto nomeCliente = [this](const std::string& codigo) -> QString {
    if (codigo.empty()) return {};
    if (clientes_.Locate("CODIGO_CLI", {codigo}))
      return Q(codigo + " - " + Trim(clientes_.FieldByName("NOME_CLI").AsString()));
    return Q(codigo);
  };
  grdDocumentos->setRowCount(static_cast<int>(docs_.size()));
  for (int i = 0; i < static_cast<int>(docs_.size()); ++i) {
    const auto& d = docs_[static_cast<size_t>(i)];
    // A type outside 1 to 4 shows an empty type cell.
    const QString celulas[] = {d.tipo >= 1 && d.tipo <= 4 ? QString(kTiposDoc[d.tipo - 1]) : QString(),
                               Q(d.codDoc), Q(d.serieDoc), nomeCliente(d.remDoc), nomeCliente(d.destDoc),
                               FormataNumero(d.pesoDoc, 2), QStringLiteral("R$ ") + FormataNumero(d.vrDoc, 2)};
    for (int c = 0; c < 7; ++c) {
      auto* item = new QTableWidgetItem(celulas[c]);
      // Weight and value, columns 5 and 6, are right aligned.
      if (c >= 5) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      grdDocumentos->setItem(i, c, item);
    }
  }
  grdLacres->setRowCount(static_cast<int>(lacres_.size()));
  for (int i = 0; i < static_cast<int>(lacres_.size()); ++i)
    grdLacres->setItem(i, 0, new QTableWidgetItem(Q(lacres_[static_cast<size_t>(i)].nlacre)));
  MostraTextoVazio(grdDocumentos);
  MostraTextoVazio(grdLacres);
}

// A type outside 1 to 4 changes nothing; for type 2 a QCTE of "3" becomes "4".
void TfrmCadMDFe::SomaContador(int tipo, int delta) {
  if (tipo < 1 || tipo > 4) return;
  SetValor(kContadores[tipo - 1], std::to_string(static_cast<long long>(ValorNum(kContadores[tipo - 1])) + delta));
}

// Adds the ERP's value of the document to VCARGA, or takes it off when operador is true. The sum
// is done in integer units: 100.10 plus 0.20 is 1001000 + 2000 = 1003000, stored as 100.3000. A
// document not found leaves VCARGA unchanged.
void TfrmCadMDFe::CalculaValorTransportado(int tipo, bool operador, const std::string& codDoc,
                                           const std::string& serieDoc) {
  double valor = 0;
  if (EhNota(tipo)) {
    if (!sinf_.Locate("CODIGO_NF;SERIE_NF", {codDoc, serieDoc})) return;
    valor = sinf_.FieldByName("VRTOTAL_NF").AsFloat();
  } else {
    if (!sicrtc_.Locate("CODIGO_CRT;SERIE_CRT", {codDoc, serieDoc})) return;
    valor = sicrtc_.FieldByName("VALOR").AsFloat();
  }
  const int64_t atual = ParaMoeda(ValorNum("VCARGA"));
  const int64_t v = ParaMoeda(valor);
  SetValorNum("VCARGA", DeMoeda(operador ? atual - v : atual + v), 4);
}

bool TfrmCadMDFe::DocumentoExiste(int tipo, const std::string& cod, const std::string& serie) {
  return EhNota(tipo) ? sinf_.Locate("CODIGO_NF;SERIE_NF", {cod, serie})
                      : sicrtc_.Locate("CODIGO_CRT;SERIE_CRT", {cod, serie});
}

bool TfrmCadMDFe::DocumentoCancelado(int tipo, const std::string& cod, const std::string& serie) {
  // A cancelled document is one whose row holds "S" in NF_CAN or CRTC_CAN.
  if (EhNota(tipo)) return sinf_.Locate("CODIGO_NF;SERIE_NF;NF_CAN", {cod, serie, "S"});
  return sicrtc_.Locate("CODIGO_CRT;SERIE_CRT;CRTC_CAN", {cod, serie, "S"});
}

// Scans all of MDFEDOC for the same type, code and series under another number. Rows this screen
// has queued for deletion do not count. Returns the first such number, or "" when there is none.
// It leaves the table's cursor wherever the scan stopped.
std::string TfrmCadMDFe::OutroManifestoCom(int tipo, const std::string& cod, const std::string& serie) {
  const std::string numero = Trim(Valor("CODIGO_MD"));
  for (mdfedoc_.First(); !mdfedoc_.Eof(); mdfedoc_.Next()) {
    if (Trim(mdfedoc_.FieldByName("COD_DOC").AsString()) != cod ||
        Trim(mdfedoc_.FieldByName("SERIE_DOC").AsString()) != serie ||
        static_cast<int>(NumeroOuZero(mdfedoc_.FieldByName("TP_DOC").AsString())) != tipo)
      continue;
    if (Trim(mdfedoc_.FieldByName("CODIGO_MD").AsString()) == numero) continue;
    if (std::find(docsRemovidos_.begin(), docsRemovidos_.end(), mdfedoc_.RecNo()) != docsRemovidos_.end()) continue;
    return Trim(mdfedoc_.FieldByName("CODIGO_MD").AsString());
  }
  return {};
}

// The panels float over the middle of the page control, as small modal boxes would.
void TfrmCadMDFe::PosicionaPainel(QWidget* painel, int largura, int altura) {
  const QRect area = pcInformacoes->geometry();
  // A panel larger than the page control gets negative offsets and overhangs it.
  painel->setGeometry(area.x() + (area.width() - largura) / 2, area.y() + (area.height() - altura) / 2, largura, altura);
  painel->show();
  painel->raise();
}

// Only while editing. The bar is disabled until the panel closes, so no save or cancel can run
// with a document half typed.
void TfrmCadMDFe::InsereDocumento() {
  if (!PodeEditar()) return;
  dbNavigator->setEnabled(false);
  PosicionaPainel(painelInsertDocumentosFiscais, 540, 200);
  // TP_EMIT "1" allows only CT-e and CT (buttons 1 and 3); any other value allows only NF-e and
  // NF. ValidaMDFe checks the same rule at the save.
  const bool prestador = Trim(Valor("TP_EMIT")) == "1";
  rgTipoDocumento[prestador ? 1 : 0]->setChecked(true);
  rgTipoDocumento[0]->setEnabled(!prestador);
  rgTipoDocumento[2]->setEnabled(!prestador);
  rgTipoDocumento[1]->setEnabled(prestador);
  rgTipoDocumento[3]->setEnabled(prestador);
  rgTipoDocumento[prestador ? 1 : 0]->setFocus();
  edtCodigoDocFiscal->clear();
  modoDocumento_ = "insert";
  linhaEditada_ = -1;
}

void TfrmCadMDFe::EditaDocumento(int linha) {
  if (!PodeEditar() || linha < 0 || linha >= static_cast<int>(docs_.size())) return;
  const auto& d = docs_[static_cast<size_t>(linha)];
  PosicionaPainel(painelInsertDocumentosFiscais, 540, 200);
  modoDocumento_ = "edicao";
  linhaEditada_ = linha;
  if (d.tipo >= 1 && d.tipo <= 4) rgTipoDocumento[d.tipo - 1]->setChecked(true);
  // The field is filled as "code-series", the form LeCodigoSerie reads back.
  edtCodigoDocFiscal->setText(Q(d.codDoc + "-" + d.serieDoc));
}

void TfrmCadMDFe::FechaPainelDocumento() {
  painelInsertDocumentosFiscais->hide();
  dbNavigator->setEnabled(true);
}

// With no type checked nothing is searched. A chosen document replaces the field's text; an empty
// result leaves it.
void TfrmCadMDFe::PesquisaDocumentos() {
  int tipo = 0;
  for (int i = 0; i < 4; ++i)
    if (rgTipoDocumento[i]->isChecked()) tipo = i + 1;
  if (tipo == 0) return;
  auto& con = principal_.DM().conPrincipal;
  std::string r;
  // The search pages by the table's own key, newest first: the filter is a plain condition, so that
  // the paths with and without the ERP's index both take it.
  r = EhNota(tipo) ? PesquisaSINF(con, FiltroNotasEletronicas()) : PesquisaSICRTC(con, FiltroConhecimentosEletronicos());
  if (!r.empty()) edtCodigoDocFiscal->setText(Q(r));
}

// Checks run in order and stop at the first refusal: blank field, bad or unknown code, cancelled
// document, duplicate here, then duplicate in another manifest.
void TfrmCadMDFe::ConfirmaDocumento() {
  const std::string campo = edtCodigoDocFiscal->text().toStdString();
  int tipo = 0;
  for (int i = 0; i < 4; ++i)
    if (rgTipoDocumento[i]->isChecked()) tipo = i + 1;
  auto recusa = [this](const std::string& texto) {
    vk::MessageDlgBr(texto, TMsgDlgType::mtInformation, mbOK);
    edtCodigoDocFiscal->setFocus();
  };
  // recusa returns void, so returning its call shows the message and leaves.
  if (Trim(campo).empty()) return recusa("Preencha o Código-Série!");
  std::string cod, serie;
  // Only a document the ERP holds may enter: its weight, value and parties come from that row.
  if (!LeCodigoSerie(campo, 6, cod, serie) || !DocumentoExiste(tipo, cod, serie))
    return recusa(EhNota(tipo) ? "Nota Fiscal não encontrada!" : "Conhecimento de transporte não cadastrado no sistema!");
  if (DocumentoCancelado(tipo, cod, serie)) return recusa("Não é permitido incluir um Documento Fiscal cancelado!");
  const std::string numero = Trim(Valor("CODIGO_MD"));
  for (size_t i = 0; i < docs_.size(); ++i) {
    // The row being replaced is not its own duplicate.
    if (modoDocumento_ == "edicao" && static_cast<int>(i) == linhaEditada_) continue;
    // Duplicates are matched by code and series only, whatever the type.
    if (docs_[i].codDoc == cod && docs_[i].serieDoc == serie)
      return recusa("Este Documento Fiscal já existe neste cadastro!");
  }
  // The clerk is told where the document already is, to fix that manifest or pick another document.
  if (const std::string outro = OutroManifestoCom(tipo, cod, serie); !outro.empty())
    return recusa("Este Documento Fiscal já existe em outro cadastro!\rMDF-e " + outro + ".");

  // An edit whose row has since gone is treated as an insert.
  const bool substitui = modoDocumento_ == "edicao" && linhaEditada_ >= 0 &&
                         linhaEditada_ < static_cast<int>(docs_.size());
  if (substitui) {
    // The replaced document's value, count and weight leave before the new one's come in.
    const auto& velho = docs_[static_cast<size_t>(linhaEditada_)];
    SomaContador(velho.tipo, -1);
    CalculaValorTransportado(velho.tipo, true, velho.codDoc, velho.serieDoc);
    SetValorNum("QCARGA", ValorNum("QCARGA") - velho.pesoDoc, 4);
  }
  CalculaValorTransportado(tipo, false, cod, serie);
  TDocumentoMDFe d;
  // Starting from the old row keeps its recno, so the save edits that same MDFEDOC row.
  if (substitui) d = docs_[static_cast<size_t>(linhaEditada_)];
  d.codigoMD = numero;
  d.tipo = tipo;
  d.codDoc = cod;
  d.serieDoc = serie;
  d.remDoc.clear();
  d.destDoc.clear();
  // Cleared first, so a document missing from the ERP keeps no parties, value or weight from the
  // row it replaces.
  d.vrDoc = d.pesoDoc = 0;
  if (EhNota(tipo)) {
    if (sinf_.Locate("CODIGO_NF;SERIE_NF", {cod, serie})) {
      d.destDoc = Trim(sinf_.FieldByName("CODCLI_NF").AsString());
      d.vrDoc = sinf_.FieldByName("VRTOTAL_NF").AsFloat();
      d.pesoDoc = sinf_.FieldByName("PBRUTO").AsFloat();
    }
  } else if (sicrtc_.Locate("CODIGO_CRT;SERIE_CRT", {cod, serie})) {
    d.remDoc = Trim(sicrtc_.FieldByName("REMETENTE").AsString());
    d.destDoc = Trim(sicrtc_.FieldByName("DESTINATA").AsString());
    d.vrDoc = sicrtc_.FieldByName("VR_PRESTA").AsFloat();
    d.pesoDoc = sicrtc_.FieldByName("PESO").AsFloat();
  }
  // The weight is kept as MDFEDOC will hold it, so that removing the row later takes off exactly what
  // was added to the total.
  d.pesoDoc = NaPrecisaoDe(mdfedoc_.FieldByName("PESO_DOC"), d.pesoDoc);
  // Marks the row for GravaPendentes to write.
  d.alterado = true;
  if (substitui) docs_[static_cast<size_t>(linhaEditada_)] = d;
  else docs_.push_back(d);
  SomaContador(tipo, 1);
  SetValorNum("QCARGA", ValorNum("QCARGA") + d.pesoDoc, 4);
  AtualizaGrades();
  FechaPainelDocumento();
}

// Without a current row the first document is taken. Its count, value and weight come off the
// totals. A stored row is queued for deletion at the save, and a row never stored simply goes.
void TfrmCadMDFe::RemoveDocumento() {
  if (!PodeEditar() || docs_.empty()) return;
  int linha = grdDocumentos->currentRow();
  if (linha < 0 || linha >= static_cast<int>(docs_.size())) linha = 0;
  if (!vk::Confirma("Deseja Excluir este Registro?")) return;
  const TDocumentoMDFe d = docs_[static_cast<size_t>(linha)];
  SomaContador(d.tipo, -1);
  CalculaValorTransportado(d.tipo, true, d.codDoc, d.serieDoc);
  SetValorNum("QCARGA", ValorNum("QCARGA") - d.pesoDoc, 4);
  if (d.recno) docsRemovidos_.push_back(d.recno);
  docs_.erase(docs_.begin() + linha);
  AtualizaGrades();
}

void TfrmCadMDFe::InsereLacre() {
  if (!PodeEditar()) return;
  PosicionaPainel(painelInsertLacre, 440, 70);
  dbNavigator->setEnabled(false);
  edtInsertLacre->clear();
  edtInsertLacre->setFocus();
}

void TfrmCadMDFe::ConfirmaLacre() {
  const std::string lacre = Trim(edtInsertLacre->text().toStdString());
  if (lacre.empty()) {
    vk::MessageDlgBr("Preencha o Número do Lacre!", TMsgDlgType::mtInformation, mbOK);
    edtInsertLacre->setFocus();
    return;
  }
  for (const auto& l : lacres_)
    if (l.nlacre == lacre) {
      vk::MessageDlgBr("Este Documento Fiscal já existe neste cadastro!", TMsgDlgType::mtInformation, mbOK);
      edtInsertLacre->setFocus();
      return;
    }
  // CODIGO is assigned at the save, under the table's append lock, so pending seals never share one.
  lacres_.push_back({std::string(), Trim(Valor("CODIGO_MD")), lacre, 0});
  AtualizaGrades();
  FechaPainelLacre();
}

void TfrmCadMDFe::FechaPainelLacre() {
  painelInsertLacre->hide();
  pcInformacoes->setEnabled(true);
  dbNavigator->setEnabled(true);
}

// No confirmation is asked. A stored seal is queued for deletion at the save.
void TfrmCadMDFe::RemoveLacre() {
  if (!PodeEditar() || lacres_.empty()) return;
  int linha = grdLacres->currentRow();
  if (linha < 0 || linha >= static_cast<int>(lacres_.size())) linha = 0;
  if (lacres_[static_cast<size_t>(linha)].recno) lacresRemovidos_.push_back(lacres_[static_cast<size_t>(linha)].recno);
  lacres_.erase(lacres_.begin() + linha);
  AtualizaGrades();
}

// ---------------------------------------------------------------- numbering

bool TfrmCadMDFe::NumeroOcupado(const std::string& numero, const std::string& serie) {
  // Documents, seals and driver rows are keyed by the number alone: a number that already has any
  // is taken, whatever the series.
  for (store::TTabela* t : {&mdfedoc_, &simdfelac_}) {

    // Leaves the cursor of mdfedoc_ and simdfelac_ wherever the scan stops.
    for (t->First(); !t->Eof(); t->Next())
      if (Trim(t->FieldByName("CODIGO_MD").AsString()) == numero) return true;
  }
  // A separate handle on SIMDFE reads the stored rows while simdfe_ stays on the row being edited.
  store::TTabela outra;
  AbreTabela(outra, principal_.DM().pastaFirma, "SIMDFE");
  for (outra.First(); !outra.Eof(); outra.Next())
    if (Trim(outra.FieldByName("CODIGO_MD").AsString()) == numero &&
        Trim(outra.FieldByName("SERIE").AsString()) == serie)
      return true;
  return false;
}

// One more than the largest numeric CODIGO_MD of this series, padded to nine digits. With
// "000000041" and "000000042" stored it gives "000000043"; with none, "000000001".
std::string TfrmCadMDFe::BuscaCodigoMDFe(const std::string& serie) {
  store::TTabela t;
  AbreTabela(t, principal_.DM().pastaFirma, "SIMDFE");
  long long maior = -1;
  for (t.First(); !t.Eof(); t.Next()) {
    if (Trim(t.FieldByName("SERIE").AsString()) != Trim(serie)) continue;
    const std::string c = Trim(t.FieldByName("CODIGO_MD").AsString());
    if (c.empty() || c.find_first_not_of("0123456789") != std::string::npos) continue;
    maior = std::max(maior, std::stoll(c));
  }
  return maior < 0 ? "000000001" : StrZero(static_cast<double>(maior + 1), 9, 0);
}

std::string TfrmCadMDFe::ProximoNumeroLivre(const std::string& serie) {
  std::string n = BuscaCodigoMDFe(serie);
  while (NumeroOcupado(n, serie)) n = StrZero(static_cast<double>(std::stoll(n) + 1), 9, 0);
  return n;
}

// ---------------------------------------------------------------- navigator events

void TfrmCadMDFe::AposInserir() {
  docs_.clear();
  lacres_.clear();
  docsRemovidos_.clear();
  lacresRemovidos_.clear();
  // Stored with three digits, as the actions look manifests up by the padded series: a series
  // "0" or "1" would be saved but never found by the send.
  std::string serie = empresaSerie_.empty() ? "0" : empresaSerie_;
  // "1" becomes "001" and "12" becomes "012"; a series with a non-digit, or of three or more
  // characters, stays as it is.
  if (serie.size() < 3 && std::all_of(serie.begin(), serie.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) serie = StrZero2(serie, 3, 0);
  SetValor("SERIE", serie);
  SetValor("CODIGO_MD", ProximoNumeroLivre(serie));
  // The proposed number counts as the one shown, so MostraRegistro does not take it for a move to
  // another manifest.
  manifestoMostrado_ = Valor("CODIGO_MD");
  SetValor("TP_EMIT", "1");
  SetValor("MODAL", "1");
  SetValor("STATUS", "P");
  SetValor("FORMA_EMI", "1");
  SetValor("UF_INI", empresaUF_);
  SetValor("UF_FIM", empresaUF_);
  SetValor("CUNID", "KG");
  // Every document count starts at "0".
  for (const char* c : kContadores) SetValor(c, "0");
  SetValor("VCARGA", "0");
  SetValor("QCARGA", "0");
  if (tabDados300) tabDados300->Limpa();
  edtPercurso->Limpa();
  AtualizaGrades();
  MostraRegistro();
  cbxTipoEmitente->setFocus();
}

void TfrmCadMDFe::AntesDeAlterar() {
  // Only a pending manifest can be edited; EAbort keeps the bar from entering editing.
  if (Trim(Valor("STATUS")) != "P") {
    vk::MessageDlgBr("Não é posssível alterar um MDF-e já autorizado!", TMsgDlgType::mtWarning, mbOK);
    throw EAbort();
  }
}

void TfrmCadMDFe::GravaPendentes(const std::string& numero) {
  // The route and the 3.00 page first: a value they cannot read stops the save before any row is
  // written.
  if (const std::string erro = edtPercurso->Confere(); !erro.empty()) throw EVKException(erro);
  if (tabDados300) tabDados300->Grava(numero, Trim(Valor("SERIE")));
  edtPercurso->Grava(numero, Trim(Valor("SERIE")));
  // A row that can no longer be reached is skipped.
  for (uint32_t r : docsRemovidos_)
    if (mdfedoc_.Go(r)) mdfedoc_.Delete();
  for (auto& d : docs_) {
    // A row written by an earlier, failed save is written again when the number moved since.
    if (!d.alterado && d.recno && d.codigoMD == numero) continue;
    d.codigoMD = numero;
    if (d.recno) {
      mdfedoc_.Go(d.recno);
      mdfedoc_.Edit();
    } else {
      mdfedoc_.Append();
    }
    // Every field is written, for an edited row as for a new one.
    mdfedoc_.FieldByName("CODIGO_MD").SetAsString(numero);
    mdfedoc_.FieldByName("TP_DOC").SetAsInteger(d.tipo);
    mdfedoc_.FieldByName("COD_DOC").SetAsString(d.codDoc);
    mdfedoc_.FieldByName("SERIE_DOC").SetAsString(d.serieDoc);
    mdfedoc_.FieldByName("REM_DOC").SetAsString(d.remDoc);
    mdfedoc_.FieldByName("DEST_DOC").SetAsString(d.destDoc);
    mdfedoc_.FieldByName("VR_DOC").SetAsFloat(d.vrDoc);
    mdfedoc_.FieldByName("PESO_DOC").SetAsFloat(d.pesoDoc);
    mdfedoc_.Post();
    // The recno is kept right after each post, so a later save after a failure edits the row
    // instead of appending it again.
    d.recno = mdfedoc_.RecNo();
    d.alterado = false;
  }
  docsRemovidos_.clear();
  for (uint32_t r : lacresRemovidos_)
    if (simdfelac_.Go(r)) simdfelac_.Delete();
  lacresRemovidos_.clear();
  for (auto& l : lacres_) {
    // A stored seal under another number (the number moved in Grava) is moved to the new number; a
    // row that can no longer be reached is skipped.
    if (!l.recno || l.codigoMD == numero || !simdfelac_.Go(l.recno)) continue;
    simdfelac_.Edit();
    simdfelac_.FieldByName("CODIGO_MD").SetAsString(numero);
    simdfelac_.Post();
    l.codigoMD = numero;
  }
  // Seals with recno 0 get their codes here, under SIMDFELAC's own lock.
  GravaLacresNovos(simdfelac_, lacres_, numero);
}

void TfrmCadMDFe::AntesDeGravar() {
  // The bar lets only a silent abort through: any other failure is told here and the manifest stays
  // in editing with its pending documents and seals.
  try {
    Grava();
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    vk::MessageDlgBr(std::string("Erro ao Salvar : ") + e.what(), TMsgDlgType::mtWarning, mbOK);
    throw EAbort();
  }
}

// Validation comes first, then the issue date and time. An edited manifest is saved under its
// manifest lock; a new one is saved under SIMDFE's header lock. Every refusal ends in EAbort, so
// the record stays in editing.
void TfrmCadMDFe::Grava() {
  if (!ValidaMDFe()) throw EAbort();
  if (!Dados300Completos()) throw EAbort();
  const TDateTime agora = Agora();
  simdfe_.FieldByName("DT_EMI").SetAsDateTime(DateOf(agora));
  SetValor("HS_EMI", HoraBR(agora));
  const bool novo = conjunto_->State() == TEstadoConjunto::dsInsert;
  if (!novo) {
    // A send may have authorized the manifest since it was shown: checked under its lock first.
    std::string motivo;
    // The lock is held in scope until the return, through the writes of the documents, seals and
    // row.
    const auto trava = app::TravarManifestoPendente(principal_.DM().pastaFirma, principal_.caminhoFirma,
                                                    StrZero2(Trim(Valor("CODIGO_MD")), 9, 0),
                                                    StrZero2(Trim(Valor("SERIE")), 3, 0), motivo);
    if (!trava) {
      vk::MessageDlgBr(motivo, TMsgDlgType::mtWarning, mbOK);
      throw EAbort();
    }
    GravaPendentes(Trim(Valor("CODIGO_MD")));
    conjunto_->Post();
    return;
  }
  // A new manifest settles its number under the manifest table's append lock: documents, seals and
  // the row are written while no one else can take the same number.
  auto& arq = simdfe_.Arquivo();
  if (!arq.TravaCabecalho(30000)) {
    vk::MessageDlgBr("A tabela SIMDFE está em uso por outro programa.", TMsgDlgType::mtWarning, mbOK);
    throw EAbort();
  }
  std::string aviso;
  try {
    const std::string serie = Trim(Valor("SERIE"));
    const std::string proposto = Trim(Valor("CODIGO_MD"));
    std::string numero = proposto;
    // If the proposed number was taken after the insert began, the next free one replaces it,
    // before any document or seal is written under it.
    if (NumeroOcupado(numero, serie)) {
      numero = ProximoNumeroLivre(serie);
      SetValor("CODIGO_MD", numero);
      aviso = "Número do MDF-e alterado para " + numero + ": o número proposto foi usado por outro usuário.";
    }
    GravaPendentes(numero);
    manifestoMostrado_ = Valor("CODIGO_MD");
    conjunto_->Post();
  } catch (...) {
    // Unlocked before the error goes on, so a failed save never leaves SIMDFE locked.
    arq.DestravaCabecalho();
    throw;
  }
  arq.DestravaCabecalho();
  // The notice comes after the unlock, so the dialog never holds SIMDFE locked while it waits.
  if (!aviso.empty()) vk::MessageDlgBr(aviso, TMsgDlgType::mtInformation, mbOK);
}

void TfrmCadMDFe::AposGravar() {
  // Reloads what was stored, then offers to send it at once.
  CarregaPendentes();
  MostraRegistro();
  if (vk::Confirma("Deseja enviar o MDF-e agora?")) {
    const std::string codigo = Trim(Valor("CODIGO_MD")), serie = Trim(Valor("SERIE"));
    RodaAcao([&] { principal_.EnviaMDFe(codigo, serie); });
  }
}

void TfrmCadMDFe::AposCancelar() {
  // Drops the pending documents and seals by reading the stored rows again, and closes any open
  // panel.
  CarregaPendentes();
  FechaPainelDocumento();
  FechaPainelLacre();
  MostraRegistro();
}

// ---------------------------------------------------------------- validation

bool TfrmCadMDFe::ValidaMDFe() {
  auto aviso = [](const std::string& t) { vk::MessageDlgBr(t, TMsgDlgType::mtWarning, mbOK); };
  if (docs_.empty()) {
    aviso("Nenhum Documento Fiscal informado!");
    return false;
  }
  const std::string tpEmit = Trim(Valor("TP_EMIT"));
  for (const auto& d : docs_) {
    if (tpEmit == "1" && EhNota(d.tipo)) {
      aviso("Para Prestadores de Serviço de Transporte somente é permitido incluir documentos que sejam "
            "Conhecimentos de Transporte!");
      cbxTipoEmitente->setFocus();
      return false;
    }
    if (tpEmit == "2" && !EhNota(d.tipo)) {
      aviso("Para Não Prestadores de Serviço de Transporte somente é permitido incluir documentos que sejam "
            "Notas Fiscais!");
      cbxTipoEmitente->setFocus();
      return false;
    }
  }
  bool ok = true;
  std::string ufAnterior, docAnterior;
  const std::string ufFim = Trim(Valor("UF_FIM"));
  for (const auto& d : docs_) {
    std::string cliente;
    if (EhNota(d.tipo)) {
      if (sinf_.Locate("CODIGO_NF;SERIE_NF", {d.codDoc, d.serieDoc}))
        cliente = Trim(sinf_.FieldByName("CODCLI_NF").AsString());
    } else if (sicrtc_.Locate("CODIGO_CRT;SERIE_CRT", {d.codDoc, d.serieDoc})) {
      cliente = Trim(sicrtc_.FieldByName("DESTINATA").AsString());
    }
    std::string cep;
    if (!cliente.empty() && clientes_.Locate("CODIGO_CLI", {cliente}))
      cep = clientes_.FieldByName("CEP_CLI").AsString().substr(0, 5);
    if (cep.empty() || !sicep_.Locate("COCEP", {cep})) {
      aviso("Código do município do Destinatário do Documento Fiscal não encontrado!");
      ok = false;
      continue;
    }
    const std::string municipio = Trim(sicep_.FieldByName("COMUNICIPI").AsString());
    // The first two digits of the municipality code give the state.
    const std::string uf = municipio.size() >= 2 ? CodigoParaUF(std::stoi(municipio.substr(0, 2))) : std::string();
    const std::string documento = std::string(d.tipo >= 1 && d.tipo <= 4 ? kTiposDoc[d.tipo - 1] : "") + " " +
                                  d.codDoc + "-" + d.serieDoc;
    // All documents must go to the same state, compared one with the next.
    if (!ufAnterior.empty() && uf != ufAnterior) {
      // Which two documents disagree, so the clerk knows which one to take out.
      aviso("Os Documentos Fiscais do MDF-e está destinados a UF diferentes!\r" + docAnterior + ": " + ufAnterior +
            "; " + documento + ": " + uf + ".");
      if (grdLacres->isVisible()) grdLacres->setFocus();
      return false;
    }
    ufAnterior = uf;
    docAnterior = documento;
    // That state must also be the manifest's end state.
    if (ufFim != uf) {
      aviso("Código do munícipio: " + municipio + " - " + uf + " diferente da UF de destino!");
      cbxUFFim->setFocus();
      return false;
    }
  }
  if (Trim(Valor("COD_MOTOR")).empty()) {
    aviso("Informe o Motorista!");
    pcInformacoes->setCurrentWidget(tabInformacoes);
    edtCodMotorista->setFocus();
    return false;
  }
  // False when any document's municipality was missing, even though every other rule passed.
  return ok;
}

// Everything the "Dados 3.00" page still lacks, told at once before anything is written, with the
// page shown and the first field to correct focused.
bool TfrmCadMDFe::Dados300Completos() {
  if (!tabDados300) return true;
  const auto problemas = tabDados300->Problemas();
  if (problemas.empty()) return true;
  std::string texto = "Corrija os Dados 3.00 (F6):";
  for (const auto& p : problemas) texto += "\r- " + p.texto;
  vk::MessageDlgBr(texto, TMsgDlgType::mtWarning, mbOK);
  pcInformacoes->setCurrentWidget(tabDados300);
  if (problemas.front().campo) problemas.front().campo->setFocus();
  return false;
}

// ---------------------------------------------------------------- actions

void TfrmCadMDFe::ReleManifesto(const std::string& codigo, const std::string& serie) {
  // Refresh before locating, so that the row is read as the action left it.
  conjunto_->Refresh();
  // The consultation grid shows what the action left, not what it read before.
  cxgrdMDFe->Modelo()->Recarrega();
  simdfe_.Locate("CODIGO_MD;SERIE", {codigo, serie});
  // Cleared so that MostraRegistro always reloads the documents and seals.
  manifestoMostrado_.clear();
  MostraRegistro();
}

// With no number nothing runs. emAcao_ and the disabled window keep a second action from starting.
// A failure is added to the main window's message rather than thrown. The lock lives only inside
// the try, so it is released before the manifest is read again.
void TfrmCadMDFe::RodaAcao(const std::function<void()>& acao) {
  const std::string codigo = Trim(Valor("CODIGO_MD")), serie = Trim(Valor("SERIE"));
  if (codigo.empty()) return;
  emAcao_ = true;
  setEnabled(false);
  principal_.mensagem.clear();
  try {
    // One action per manifest at a time, across processes, as when the ERP starts it.
    app::TTravaManifesto trava(principal_.caminhoFirma, StrZero2(codigo, 9, 0), StrZero2(serie, 3, 0));
    if (!trava.Obtida()) principal_.mensagem = app::MensagemManifestoEmUso(codigo, serie);
    else acao();
  } catch (const std::exception& e) {
    principal_.mensagem += e.what();
  }
  setEnabled(true);
  emAcao_ = false;
  ReleManifesto(codigo, serie);
  // The action's result is shown at once, not when the screen closes.
  if (!principal_.mensagem.empty()) {
    auto janela = principal_.NovoRetorno();
    janela->DefinirTexto(principal_.mensagem);
    principal_.mensagem.clear();
    janela->ShowModal();
  }
}

void TfrmCadMDFe::ConsultaMDFe() {
  // A manifest with no receipt has nothing to consult.
  if (Trim(Valor("RECIBO_MD")).empty()) {
    vk::MessageDlgBr("Número do recibo não encontrado!", TMsgDlgType::mtWarning, mbOK);
    return;
  }
  const std::string codigo = Trim(Valor("CODIGO_MD")), serie = Trim(Valor("SERIE"));
  RodaAcao([&] { principal_.ConsultaMDFePorRecibo(codigo, serie); });
}

void TfrmCadMDFe::EncerraMDFe() {
  const std::string codigo = Trim(Valor("CODIGO_MD")), serie = Trim(Valor("SERIE"));
  if (codigo.empty()) return;
  if (!vk::Confirma("Confirma o encerramento do MDF-e " + codigo + "?")) return;
  RodaAcao([&] { principal_.EncerraMDFe(codigo, serie); });
}

// Takes the last register row of this number and series, parsed as date and time, or as date alone
// when that fails. Without one it uses the issue date and time, and if those cannot be parsed it
// answers false. Authorized at 10:00 on one day, it answers true from 10:00 the next day onward.
bool TfrmCadMDFe::AutorizadoHaMaisDe24h() {
  const std::string codigo = Trim(Valor("CODIGO_MD")), serie = Trim(Valor("SERIE"));
  TDateTime autorizado;
  for (simdfereg_.First(); !simdfereg_.Eof(); simdfereg_.Next()) {
    if (Trim(simdfereg_.FieldByName("CODIGO_MD").AsString()) != codigo ||
        Trim(simdfereg_.FieldByName("SERIE_MD").AsString()) != serie)
      continue;
    TDateTime dia, hora;
    const std::string d = Trim(simdfereg_.FieldByName("DATA_AUTO").AsString());
    const std::string h = Trim(simdfereg_.FieldByName("HORA_AUTO").AsString());
    if (TryParseDateTime(d + " " + (h.empty() ? "00:00:00" : h), dia)) autorizado = dia;
    else if (TryParseDateTime(d, hora)) autorizado = hora;
  }
  if (autorizado.IsZero()) {
    // Without a register row the issue date and time stand in.
    TDateTime emissao;
    if (!TryParseDateTime(Valor("DT_EMI") + " " + Trim(Valor("HS_EMI")), emissao)) return false;
    autorizado = emissao;
  }
  return Agora() > IncHour(autorizado, 24);
}

void TfrmCadMDFe::CancelaMDFe() {
  const std::string status = Trim(Valor("STATUS"));
  auto aviso = [](const char* t) { vk::MessageDlgBr(t, TMsgDlgType::mtWarning, mbOK); };
  if (status == "A") {
    if (AutorizadoHaMaisDe24h()) return aviso("Não é posssível cancelar um MDF-e autorizado a mais de 24 horas!");
    std::string justificativa;
    // The authorizer takes 15 to 255 characters: a shorter or longer text is told here, in the
    // user's words, and asked again instead of going out to be refused.
    for (;;) {
      justificativa = Trim(vk::InputBoxVK("Cancelamento do MDF-e", "Justificativa:", "[\\s\\S]{15,255}"));
      // A cancelled or blank input stops the cancel.
      if (justificativa.empty()) return aviso("Não é possível realizar o cancelamento sem uma justificativa!");
      // Counted as characters, not bytes: "ação" is 4 characters but 6 bytes in UTF-8.
      const auto letras = QString::fromStdString(justificativa).size();
      if (letras >= 15 && letras <= 255) break;
      aviso("A justificativa deve ter de 15 a 255 caracteres.");
    }
    const std::string codigo = Trim(Valor("CODIGO_MD")), serie = Trim(Valor("SERIE"));
    RodaAcao([&] { principal_.CancelaMDFe(codigo, serie, justificativa); });
  } else if (status == "E") {
    aviso("Não é posssível cancelar um MDF-e já encerrado!");
  } else if (status == "P") {
    aviso("Não é posssível cancelar um MDF-e pendente!");
  } else if (status == "C") {
    aviso("MDF-e já cancelado!");
  }
}

// The key comes from the last register row of this number and series. With the authorized XML
// present the preview is built from it; otherwise the stored PDF is opened.
void TfrmCadMDFe::MostraDAMDFE() {
  const std::string codigo = Trim(Valor("CODIGO_MD")), serie = Trim(Valor("SERIE"));
  if (codigo.empty()) return;
  const std::string pdf = principal_.caminhoPDF;
  // The DAMDFE printed at the authorization; the documents folder holds it by access key.
  std::string achado;
  for (simdfereg_.First(); !simdfereg_.Eof(); simdfereg_.Next())
    if (Trim(simdfereg_.FieldByName("CODIGO_MD").AsString()) == codigo &&
        Trim(simdfereg_.FieldByName("SERIE_MD").AsString()) == serie)
      achado = Trim(simdfereg_.FieldByName("CHAVE").AsString());
  if (achado.empty()) {
    vk::MessageDlgBr("DAMDFE não encontrado para o MDF-e " + codigo + ".", TMsgDlgType::mtWarning, mbOK);
    return;
  }
  const std::string xml = principal_.caminhoXML + achado + "-mdfe.xml";
  if (!std::filesystem::exists(xml)) {
    UiPort().MostrarDocumento(pdf + achado + ".pdf", "DAMDFE do MDF-e " + codigo);
    return;
  }
  // The same preview as after the send, from the authorized document. Laying it out takes seconds the
  // first time: the wait window stays up until the preview is on screen.
  vk::Aguarde("Gerando o DAMDFE do MDF-e " + codigo + "...");
  QTimer vigia;
  // Polled every 50 ms while Imprimir runs: once a print preview dialog is the active modal
  // widget, the wait window closes.
  connect(&vigia, &QTimer::timeout, this, [&vigia] {
    if (!qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) return;
    vigia.stop();
    vk::Aguarde("");
  });
  vigia.start(50);
  try {
    auto& manifestos = principal_.EmissorMDFe().Manifestos();
    manifestos.Clear();
    manifestos.LoadFromFile(xml, true);
    manifestos.Imprimir();
  } catch (const std::exception& e) {
    // On failure the wait window closes before the message, so the two never show together.
    vigia.stop();
    vk::Aguarde("");
    vk::MessageDlgBr(std::string("Não foi possível mostrar o DAMDFE: ") + e.what(), TMsgDlgType::mtWarning, mbOK);
    return;
  }
  vigia.stop();
  vk::Aguarde("");
}

// ---------------------------------------------------------------- keys

bool TfrmCadMDFe::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // The comma expression runs the action and returns true, so the grid never sees the key.
    if (o == grdDocumentos && k->key() == Qt::Key_Insert) return InsereDocumento(), true;
    if (o == grdDocumentos && k->key() == Qt::Key_Delete) return RemoveDocumento(), true;
    if (o == grdLacres && k->key() == Qt::Key_Insert) return InsereLacre(), true;
    if (o == grdLacres && k->key() == Qt::Key_Delete) return RemoveLacre(), true;
    if (o == edtCodigoDocFiscal && k->key() == Qt::Key_F8) return PesquisaDocumentos(), true;
  }
  return QDialog::eventFilter(o, e);
}

bool TfrmCadMDFe::MostraPagina(int tecla) {
  QWidget* pagina = nullptr;
  switch (tecla) {
    case Qt::Key_F4: pagina = tabDocumentos; break;
    case Qt::Key_F5: pagina = tabInformacoes; break;
    // At layout 1.00 there is no page, so F6 is taken but shows nothing.
    case Qt::Key_F6: pagina = tabDados300; break;  // none at layout 1.00
    default: return false;
  }
  if (pagina) pcInformacoes->setCurrentWidget(pagina);
  return true;
}

void TfrmCadMDFe::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Escape:
      // Escape closes an open panel first, so the window is closed only when no panel is shown.
      if (painelInsertDocumentosFiscais->isVisible()) FechaPainelDocumento();
      else if (painelInsertLacre->isVisible()) FechaPainelLacre();
      else close();  // the bar asks first while the manifest is being edited
      return;
    default:
      // Keys that show no page go to QDialog.
      if (!MostraPagina(e->key())) QDialog::keyPressEvent(e);
  }
}

void AbrirCadMDFe(app::TfrmPrincipal& principal) {
  // Modal; the screen and its tables live only until the dialog closes.
  TfrmCadMDFe tela(principal);
  tela.exec();
}

}  // namespace vk::ui
