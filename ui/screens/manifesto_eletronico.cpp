/*
 * Maintains electronic manifests from table SIMDFE through a navigator bar and a client copy keyed
 * by CODIGO_MD;SERIE, with their documents (MDFEDOC) and seals (SIMDFELAC) held in memory, with
 * the row numbers removed, until the save. MostraRegistro pushes the current row into the controls
 * and reloads documents and seals when the manifest shown changes; combo, memo and weight edits
 * write back only while the copy is editing. A save runs AntesDeGravar then Grava, which settles
 * the number under SIMDFE's header lock, writes the pending documents and seals, then posts and
 * applies the copy.
 */
#include "ui/screens/manifesto_eletronico.h"
#include "ui/screens/apoio_telas_mdfe.h"

#include <strings.h>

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
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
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
#include "app/textos.h"
#include "app/trava_manifesto.h"
#include "core/errors.h"
#include "core/fuso_horario.h"
#include "core/texto.h"
#include "core/ui_port.h"
#include "services/emissor_mdfe.h"
#include "ui/common/botoes.h"
#include "ui/common/campos_dados.h"
#include "ui/common/configura_pesquisas.h"
#include "ui/common/grade_consulta.h"
#include "ui/common/navegador.h"
#include "ui/screens/cad_mdfe.h"

namespace vk::ui {
namespace {

const char* const kUFs[] = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
                            "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO", "EX"};
// The two tables run parallel: entry i names document type i+1 and the SIMDFE counter it feeds, so
// type 2 is "CT-e" counted in QCTE and type 3 is "NF" counted in QNF.
const char* const kTiposDoc[] = {"NF-e", "CT-e", "NF", "CT"};
const char* const kContadores[] = {"QNFE", "QCTE", "QNF", "QCT"};

// Trims spaces only, not tabs; an empty or all-space string gives an empty one.
std::string Trim(std::string s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Types 1 (NF-e) and 3 (NF) are notes looked up in SINF; 2 and 4 are transport documents looked up
// in SICRTC.
bool EhNota(int tipo) { return tipo == 1 || tipo == 3; }

// True for the empty string too, so callers test emptiness first where it matters.
bool SoDigitos(const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; }







void Aviso(const std::string& t) { vk::MessageDlgBr(t, TMsgDlgType::mtWarning, mbOK); }
void Informa(const std::string& t) { vk::MessageDlgBr(t, TMsgDlgType::mtInformation, mbOK); }

}  // namespace

TfrmManisfestoEletronico::TfrmManisfestoEletronico(app::TfrmPrincipal& principal, QWidget* pai)
    : QDialog(pai), principal_(principal) {
  // Agora is a replaceable clock in the company state's time zone; Grava stamps DT_EMI and HS_EMI
  // from it.
  Agora = [this] { return vk::AgoraUF(principal_.EmpUF); };
  auto& dm = principal_.DM();
  const std::string firma = dm.pastaFirma;
  AbreTabela(simdfe_, firma, "SIMDFE");
  AbreTabela(mdfedoc_, firma, "MDFEDOC");
  AbreTabela(simdfelac_, firma, "SIMDFELAC");
  AbreTabela(sinf_, firma, "SINF");
  AbreTabela(sicrtc_, firma, "SICRTC");
  AbreTabela(clientes_, firma, "CLIENTES");
  AbreTabela(simdfereg_, firma, "SIMDFEREG");
  // SICEP is opened from the data module's own folder when it has one, otherwise from the system
  // folder.
  AbreTabela(sicep_, dm.ibdSICEP.Pasta().empty() ? dm.pastaSis : dm.ibdSICEP.Pasta(), "SICEP");
  {
    store::TTabela dados;
    AbreTabela(dados, firma, "DADOSSIS");
    dados.First();
    // The company's state comes from the first DADOSSIS row when that table has a UF field, with
    // principal_.EmpUF as fallback; it seeds both state combos of a new manifest.
    if (!dados.Eof() && dados.Arquivo().IndiceCampo("UF") >= 0) empresaUF_ = Trim(dados.FieldByName("UF").AsString());
  }
  if (empresaUF_.empty()) empresaUF_ = principal_.EmpUF;
  // The copy is written back row by row by number and series: numbers repeat across series.
  cdsSIMDFE_ = std::make_unique<TConjuntoClienteTabela>(simdfe_, "CODIGO_MD;SERIE");
  ds_.Name = "dsSIMDFE";
  ds_.DataSet = cdsSIMDFE_.get();
  // The order matters: controls must exist before Liga binds them, and CarregaPendentes records
  // the manifest shown before MostraRegistro compares against it, so the first paint does not load
  // the lists twice.
  CriaLayout();
  Liga();
  navegadorAcoes->CriaJanela();
  CarregaPendentes();
  MostraRegistro();
}

TfrmManisfestoEletronico::~TfrmManisfestoEletronico() {
  // The document search filters the code field's events: it goes before the field (a field being
  // destroyed still sends focus events). The controls observe the record set: they go before it.
  delete pesquisaDocumento_;
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// Opens a table with the code page its files use: the four manifest tables use cp850 and the ERP
// tables cp1252. Every SIMDFE opened here, including the short-lived ones used for numbering and
// deletion, keeps the SICOMDFE index open.
void TfrmManisfestoEletronico::AbreTabela(store::TTabela& t, const std::string& pasta, const std::string& nome) {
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

// Tables may lack optional fields; callers use this to skip reads and writes of absent ones.
bool TfrmManisfestoEletronico::TemCampo(store::TTabela& t, const char* campo) const {
  return t.Arquivo().IndiceCampo(campo) >= 0;
}

// ---------------------------------------------------------------- layout

void TfrmManisfestoEletronico::CriaLayout() {
  setWindowTitle(QStringLiteral("MDF-e (Manifesto Eletrônico)"));
  setFixedSize(800, 600);
  if (QScreen* tela = QApplication::primaryScreen())
    move(tela->availableGeometry().center() - QPoint(400, 300));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  navegadorAcoes = new TeDBNavegadorCX(this);
  navegadorAcoes->setFixedHeight(50);
  {
    // Sixteen buttons share 800 pixels here: a smaller caption keeps every word whole.
    QFont f = navegadorAcoes->font();
    f.setPixelSize(10);
    navegadorAcoes->setFont(f);
  }
  v->addWidget(navegadorAcoes);
  pcPrincipal = new QTabWidget(this);
  v->addWidget(pcPrincipal, 1);
  tabCadastro = new QWidget;
  tabConsulta = new QWidget;
  pcPrincipal->addTab(tabCadastro, QStringLiteral("Ca&dastro"));
  pcPrincipal->addTab(tabConsulta, QStringLiteral("Consu&lta"));

  auto* vc = new QVBoxLayout(tabConsulta);
  cxgrdConsulta = new TGradeConsulta(tabConsulta);
  vc->addWidget(cxgrdConsulta);
  cxgrdConsulta->SetDataSource(&ds_, {{QStringLiteral("Código"), "CODIGO_MD", 110},
                                      {QStringLiteral("Série"), "SERIE", 60},
                                      {QStringLiteral("Status"), "STATUS", 90, NomeDoStatus}});

  // Header.
  auto* vr = new QVBoxLayout(tabCadastro);
  vr->setContentsMargins(6, 4, 6, 4);
  vr->setSpacing(4);
  auto* cab = new QGroupBox(tabCadastro);
  auto* g = new QGridLayout(cab);
  g->setContentsMargins(6, 4, 6, 4);
  g->setVerticalSpacing(3);
  auto rotulo = [&](const char* texto, int lin, int col) {
    g->addWidget(new QLabel(QString::fromUtf8(texto), cab), lin, col, Qt::AlignRight);
  };
  edtNumeroManifesto = new TeDBEdit(cab);
  edtNumeroManifesto->setReadOnly(true);
  edtNumeroManifesto->setValidator(new QRegularExpressionValidator(QRegularExpression("\\d{0,9}"), this));
  {
    // The bar disables the number while editing; it must stay legible.
    QPalette p = edtNumeroManifesto->palette();
    p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::Active, QPalette::Text));
    edtNumeroManifesto->setPalette(p);
  }
  edtSerie = new TeDBEdit(cab);
  edtSerie->setValidator(new QRegularExpressionValidator(QRegularExpression("\\d{0,3}"), this));
  edtSerie->setMaxLength(3);
  edtCodChave = new TeDBEdit(cab);
  // Either empty or exactly eight digits. Shorter lengths can still be typed, since a partial
  // match of eight digits is accepted as intermediate input; the focus-out check in eventFilter
  // and ChaveValida at the save catch them.
  edtCodChave->setValidator(new QRegularExpressionValidator(QRegularExpression("\\d{0}|\\d{8}"), this));
  edtCodChave->setMaxLength(8);
  cbxTipoEmitente = new QComboBox(cab);
  cbxTipoEmitente->addItem(QStringLiteral("Prestador de serviço de transporte"), "1");
  cbxTipoEmitente->addItem(QStringLiteral("Não prestador de serviço de transporte"), "2");
  cbxModal = new QComboBox(cab);
  cbxModal->addItem(QStringLiteral("1 - Rodoviário"), "1");
  cbxModal->addItem(QStringLiteral("2 - Áereo"), "2");
  cbxModal->addItem(QStringLiteral("3 - Aquaviário"), "3");
  cbxModal->addItem(QStringLiteral("4 - Ferroviário"), "4");
  cbxFormaEmissao = new QComboBox(cab);
  cbxFormaEmissao->addItem(QStringLiteral("1 - Normal"), "1");
  cbxFormaEmissao->addItem(QStringLiteral("2 - Contingência"), "2");
  cbxUFIni = new QComboBox(cab);
  cbxUFFim = new QComboBox(cab);
  for (const char* uf : kUFs) {
    // Each state item carries its code as data, which MostraRegistro finds through findData and
    // the combo handler writes back to the row.
    cbxUFIni->addItem(BandeiraUF(uf), uf, uf);
    cbxUFFim->addItem(BandeiraUF(uf), uf, uf);
  }
  // As on the maintenance screen: the issuer type's long captions get a row of their own.
  rotulo("Número do Manifesto:", 0, 0);
  g->addWidget(edtNumeroManifesto, 0, 1);
  rotulo("Série:", 0, 2);
  g->addWidget(edtSerie, 0, 3);
  rotulo("Tipo de Emitente:", 1, 0);
  g->addWidget(cbxTipoEmitente, 1, 1, 1, 3);
  rotulo("Modalidade Transporte:", 2, 0);
  g->addWidget(cbxModal, 2, 1);
  rotulo("Cód. Chave Acesso:", 2, 2);
  g->addWidget(edtCodChave, 2, 3);
  rotulo("UF do Carregamento:", 3, 0);
  g->addWidget(cbxUFIni, 3, 1);
  rotulo("UF do Descarregamento:", 3, 2);
  g->addWidget(cbxUFFim, 3, 3);
  rotulo("Forma de Emissão:", 4, 0);
  g->addWidget(cbxFormaEmissao, 4, 1);
  auto* botoes = new QVBoxLayout;
  // Letters no caption of the bar or of the tabs takes, so that each Alt key does one thing.
  btnCancelaMDFe = new QPushButton(QStringLiteral("&Cancela MDFe"), cab);
  btnEnviaXML = new QPushButton(QStringLiteral("Envia\n&XML"), cab);
  btnConsultaMDFe = new QPushButton(QStringLiteral("Con&sulta\nMDFe"), cab);
  for (QPushButton* b : {btnCancelaMDFe, btnEnviaXML, btnConsultaMDFe}) {
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumSize(110, 34);
    botoes->addWidget(b);
  }
  btnCancelaMDFe->setEnabled(false);  // as laid out: cancelling is action 7's
  // The three action buttons share one column spanning the header's five rows.
  g->addLayout(botoes, 0, 4, 5, 1);
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
  vr->addWidget(cab);

  // Documents and additional information.
  pcInformacoes = new QTabWidget(tabCadastro);
  tabDocumentos = new QWidget;
  tabInformacoes = new QWidget;
  pcInformacoes->addTab(tabDocumentos, QStringLiteral("Documentos fiscais (F4)"));
  pcInformacoes->addTab(tabInformacoes, QStringLiteral("Info. Adicionais (F5)"));
  auto* vd = new QVBoxLayout(tabDocumentos);
  vd->setContentsMargins(2, 2, 2, 2);
  grdDocumentos = new QTableWidget(0, 7, tabDocumentos);
  grdDocumentos->setHorizontalHeaderLabels({QStringLiteral("Tipo"), QStringLiteral("Código"), QStringLiteral("Série"),
                                            QStringLiteral("Data"), QStringLiteral("Código Município"),
                                            QStringLiteral("Nome Município"), QStringLiteral("CEP")});
  grdDocumentos->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdDocumentos->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdDocumentos->setSelectionMode(QAbstractItemView::SingleSelection);
  grdDocumentos->verticalHeader()->hide();
  grdDocumentos->verticalHeader()->setDefaultSectionSize(22);
  for (int c : {0, 1, 2}) grdDocumentos->setColumnWidth(c, 60);
  grdDocumentos->setColumnWidth(3, 90);
  grdDocumentos->setColumnWidth(4, 120);
  grdDocumentos->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Stretch);
  grdDocumentos->setColumnWidth(6, 90);
  TextoVazio(grdDocumentos);
  vd->addWidget(grdDocumentos);

  auto* gi = new QGridLayout(tabInformacoes);
  gi->setContentsMargins(4, 4, 4, 4);
  gi->setVerticalSpacing(2);
  memInfAdic = new QTextEdit(tabInformacoes);
  memInfCpl = new QTextEdit(tabInformacoes);
  memInfAdic->setMaximumHeight(44);
  memInfCpl->setMaximumHeight(44);
  gi->addWidget(new QLabel(QStringLiteral("Informações adicionais de interesse do Fisco:")), 0, 0);
  gi->addWidget(memInfAdic, 1, 0);
  gi->addWidget(new QLabel(QStringLiteral("Informações complementares de interesse do Fisco:")), 2, 0);
  gi->addWidget(memInfCpl, 3, 0);
  gi->addWidget(new QLabel(QStringLiteral("Lacres:")), 4, 0);
  grdLacres = new QTableWidget(0, 1, tabInformacoes);
  grdLacres->setHorizontalHeaderLabels({QStringLiteral("Número do Lacre")});
  grdLacres->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdLacres->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdLacres->horizontalHeader()->setStretchLastSection(true);
  grdLacres->verticalHeader()->hide();
  grdLacres->verticalHeader()->setDefaultSectionSize(22);
  TextoVazio(grdLacres);
  gi->addWidget(grdLacres, 5, 0);
  vr->addWidget(pcInformacoes, 1);

  // Document panel (hidden), laid over the documents grid.
  tabInsertDocumentosFiscais = new QGroupBox(tabCadastro);
  auto* gp = new QGridLayout(tabInsertDocumentosFiscais);
  auto* grupo = new QGroupBox(QStringLiteral("Tipo de Documento:"), tabInsertDocumentosFiscais);
  auto* hg = new QHBoxLayout(grupo);
  auto* bg = new QButtonGroup(grupo);
  for (int i = 0; i < 4; ++i) {
    rgTipoDocumento[i] = new QRadioButton(kTiposDoc[i], grupo);
    bg->addButton(rgTipoDocumento[i], i);
    hg->addWidget(rgTipoDocumento[i]);
  }
  // Each choice of type rebuilds the code field's search wiring for SINF or SICRTC.
  connect(bg, &QButtonGroup::idClicked, this, [this](int id) { EscolheTipo(id); });
  gp->addWidget(grupo, 0, 0, 1, 4);
  gp->addWidget(new QLabel(QStringLiteral("Código-Série (F8):")), 1, 0);
  edtCodigoDocFiscal = new QLineEdit(tabInsertDocumentosFiscais);
  edtCodigoDocFiscal->setMaxLength(10);
  gp->addWidget(edtCodigoDocFiscal, 1, 1, 1, 3);
  btnConfirmaDocFIscal = new TeBitBtn(tabInsertDocumentosFiscais);
  btnConfirmaDocFIscal->SetKindPersonalizado(eConfirmar);
  btnFechaDocFiscal = new TeBitBtn(tabInsertDocumentosFiscais);
  btnFechaDocFiscal->SetKindPersonalizado(eFechar);
  gp->addWidget(btnConfirmaDocFIscal, 2, 2);
  gp->addWidget(btnFechaDocFiscal, 2, 3);
  tabInsertDocumentosFiscais->setAutoFillBackground(true);
  tabInsertDocumentosFiscais->hide();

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
  gt->setContentsMargins(6, 4, 6, 4);
  gt->setVerticalSpacing(3);
  auto somente = [](QLineEdit* e) {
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
  for (QLineEdit* e : {edtQCTe, edtQCT, edtQNFe, edtQNF}) e->setMaximumWidth(50);
  cbxUnidade = new QComboBox(painelTotais);
  cbxUnidade->addItem(QStringLiteral("1 - KG"), "KG");
  cbxUnidade->addItem(QStringLiteral("2 - TN"), "TN");
  edtPesoBruto = new QLineEdit(painelTotais);
  // Accepts up to nine digits or dots before an optional comma with up to four decimals, matching
  // how the weight is shown; the text is converted to a number on editingFinished.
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

  // Tab order runs through the header's editable fields in reading order.
  setTabOrder(cbxTipoEmitente, edtSerie);
  setTabOrder(edtSerie, edtCodChave);
  setTabOrder(edtCodChave, cbxModal);
  setTabOrder(cbxModal, cbxFormaEmissao);
  setTabOrder(cbxFormaEmissao, cbxUFIni);
  setTabOrder(cbxUFIni, cbxUFFim);
}

void TfrmManisfestoEletronico::Liga() {
  // Only these three text fields are bound to the record set; combos, memos and the weight are
  // copied by hand, into the controls by MostraRegistro and back into the row by the handlers
  // below.
  edtNumeroManifesto->SetDataSource(&ds_);
  edtNumeroManifesto->SetDataField("CODIGO_MD");
  edtSerie->SetDataSource(&ds_);
  edtSerie->SetDataField("SERIE");
  edtCodChave->SetDataSource(&ds_);
  edtCodChave->SetDataField("CODCHAVE");
  connect(edtPesoBruto, &QLineEdit::editingFinished, this, [this] {
    if (!cdsSIMDFE_->Editando()) return;
    // Typed as shown: thousands dots and a decimal comma.
    std::string t = edtPesoBruto->text().remove('.').replace(',', '.').toStdString();
    SetValorNum("QCARGA", NumeroOuZero(t), 4);
  });
  edtCodChave->installEventFilter(this);

  navegadorAcoes->DataSource = &ds_;
  navegadorAcoes->nDbEditCodigo = edtNumeroManifesto;
  navegadorAcoes->nDbCodigoTipo = nDbStrzero;
  navegadorAcoes->nDbCodigoEdita = false;
  navegadorAcoes->nDbGridConsulta = cxgrdConsulta;
  navegadorAcoes->nTabSheetCadastro = tabCadastro;
  navegadorAcoes->nTabSheetConsulta = tabConsulta;
  navegadorAcoes->nPageControl = pcPrincipal;
  navegadorAcoes->nAcessoPesquisa = true;
  navegadorAcoes->nAcessoIncluir = true;
  navegadorAcoes->nAcessoAlterar = true;
  navegadorAcoes->nAcessoExcluir = true;
  navegadorAcoes->nAcessoConsulta = true;
  navegadorAcoes->CaptionBtnGenerico = QStringLiteral("Genérica");
  // The bar's events drive the in-memory lists: insert drops unapplied changes and clears the
  // lists, post writes them through Grava, cancel discards them, and delete removes the stored
  // ones afterwards.
  navegadorAcoes->afterInsert = [this](QObject*) { AposInserir(); };
  navegadorAcoes->beforePost = [this](QObject*) { AntesDeGravar(); };
  navegadorAcoes->afterPost = [this](QObject*) { AposGravar(); };
  navegadorAcoes->BeforeEdit = [this](QObject*) { AntesDeAlterar(); };
  navegadorAcoes->AfterCancel = [this](QObject*) { AposCancelar(); };
  navegadorAcoes->beforeDelete = [this](QObject*) { AntesDeExcluir(); };
  navegadorAcoes->beforeInsert = [this](QObject*) { DescartaPendentes(); };
  navegadorAcoes->afterDelete = [this](QObject*) { AposExcluir(); };

  auto liga = [this](QComboBox* c, const char* campo) {
    connect(c, &QComboBox::currentIndexChanged, this, [this, c, campo](int) {
      // atualizando_ keeps the index changes made by MostraRegistro itself from writing back into
      // the row.
      if (atualizando_ || !cdsSIMDFE_->Editando()) return;
      SetValor(campo, c->currentData().toString().toStdString());
    });
  };
  liga(cbxTipoEmitente, "TP_EMIT");
  liga(cbxModal, "MODAL");
  liga(cbxUFIni, "UF_INI");
  liga(cbxUFFim, "UF_FIM");
  liga(cbxFormaEmissao, "FORMA_EMI");
  if (TemCampo(simdfe_, "CUNID")) {
    // The unit the builder sends, as on the maintenance screen.
    connect(cbxUnidade, &QComboBox::currentIndexChanged, this, [this](int) {
      if (atualizando_ || !cdsSIMDFE_->Editando()) return;
      const std::string nova = cbxUnidade->currentData().toString().toStdString();
      // Anything but "KG", blank included, counts as tonnes, the same reading MostraRegistro
      // shows.
      const std::string antiga = Trim(Valor("CUNID")) == "KG" ? "KG" : "TN";
      if (nova == antiga) return;
      SetValor("CUNID", nova);
      const double q = ValorNum("QCARGA");
      if (q != 0 && vk::Confirma(nova == "TN" ? "Converter o Peso Bruto Carga de quilogramas para toneladas?"
                                              : "Converter o Peso Bruto Carga de toneladas para quilogramas?"))
        SetValorNum("QCARGA", nova == "TN" ? q / 1000.0 : q * 1000.0, 4);
    });
  }
  auto ligaMemo = [this](QTextEdit* m, const char* campo) {
    connect(m, &QTextEdit::textChanged, this, [this, m, campo] {
      if (atualizando_ || !cdsSIMDFE_->Editando() || !TemCampo(simdfe_, campo)) return;
      // Line breaks are stored as spaces: "a\nb" is written as "a b".
      SetValor(campo, m->toPlainText().replace('\n', ' ').toStdString());
    });
  };
  ligaMemo(memInfAdic, "INFADIC");
  ligaMemo(memInfCpl, "INFCPL");

  // The record set calls MostraRegistro back whenever it notifies its observers, keeping controls
  // and row in step.
  cdsSIMDFE_->Observa([this] { MostraRegistro(); });

  connect(btnConfirmaDocFIscal, &QPushButton::clicked, this, [this] { ConfirmaDocumento(); });
  connect(btnFechaDocFiscal, &QPushButton::clicked, this, [this] { FechaPainelDocumento(); });
  connect(btnConfirmaLacre, &QPushButton::clicked, this, [this] { ConfirmaLacre(); });
  connect(btnEnviaXML, &QPushButton::clicked, this, [this] { EnviaXML(); });
  connect(btnConsultaMDFe, &QPushButton::clicked, this, [this] { ConsultaMDFe(); });
  // Leaving the documents for another page closes the document panel.
  connect(pcPrincipal, &QTabWidget::currentChanged, this, [this](int) {
    // The panel lies on the record tab: hidden with it, it is still open.
    if (pcPrincipal->currentWidget() == tabConsulta && !tabInsertDocumentosFiscais->isHidden()) FechaPainelDocumento();
  });
  // Switching to the additional-information tab likewise closes the documents panel.
  connect(pcInformacoes, &QTabWidget::currentChanged, this, [this](int) {
    if (pcInformacoes->currentWidget() == tabInformacoes && !tabInsertDocumentosFiscais->isHidden())
      FechaPainelDocumento();
  });
  grdDocumentos->installEventFilter(this);
  grdLacres->installEventFilter(this);
  pcPrincipal->setCurrentWidget(tabCadastro);
  pcInformacoes->setCurrentWidget(tabDocumentos);
}

// ---------------------------------------------------------------- fields

std::string TfrmManisfestoEletronico::Valor(const char* campo) const {
  // A field absent from the table reads as empty and is never written, so the screen works on
  // tables lacking optional fields.
  if (cdsSIMDFE_->IndiceCampo(campo) < 0) return {};
  return cdsSIMDFE_->Valor(campo);
}

void TfrmManisfestoEletronico::SetValor(const char* campo, const std::string& valor) {
  if (cdsSIMDFE_->IndiceCampo(campo) < 0) return;
  cdsSIMDFE_->SetValor(campo, valor);
}

double TfrmManisfestoEletronico::ValorNum(const char* campo) const { return NumeroOuZero(Valor(campo)); }

// Numbers are stored as fixed-point text with the given number of decimals.
void TfrmManisfestoEletronico::SetValorNum(const char* campo, double v, int decimais) {
  SetValor(campo, Fixo(v, decimais));
}

bool TfrmManisfestoEletronico::podeEditar() const { return cdsSIMDFE_->Editando(); }

void TfrmManisfestoEletronico::MostraRegistro() {
  // Reentry guard: the combo and memo changes made below would otherwise call back into this
  // method.
  if (atualizando_) return;
  atualizando_ = true;
  auto seleciona = [this](QComboBox* c, const char* campo) { c->setCurrentIndex(c->findData(Q(Trim(Valor(campo))))); };
  seleciona(cbxTipoEmitente, "TP_EMIT");
  seleciona(cbxModal, "MODAL");
  seleciona(cbxUFIni, "UF_INI");
  seleciona(cbxUFFim, "UF_FIM");
  seleciona(cbxFormaEmissao, "FORMA_EMI");
  cbxUnidade->setCurrentIndex(Trim(Valor("CUNID")) == "KG" ? 0 : 1);
  const bool editando = cdsSIMDFE_->Editando();
  for (QWidget* w : std::initializer_list<QWidget*>{cbxTipoEmitente, cbxModal, cbxUFIni, cbxUFFim, cbxFormaEmissao,
                                                    cbxUnidade})
    w->setEnabled(editando);
  memInfAdic->setReadOnly(!editando);
  memInfCpl->setReadOnly(!editando);
  edtPesoBruto->setReadOnly(!editando);
  // Series and access code also stay locked once the manifest was sent before (congelado_),
  // because EnviadoAntes matches signed files by exactly those values.
  edtSerie->setReadOnly(!editando || congelado_);
  edtCodChave->setReadOnly(!editando || congelado_);
  // Memos are rewritten only when their text differs, so a repaint does not move the cursor or set
  // the text needlessly.
  if (memInfAdic->toPlainText().toStdString() != Trim(Valor("INFADIC"))) memInfAdic->setPlainText(Q(Trim(Valor("INFADIC"))));
  if (memInfCpl->toPlainText().toStdString() != Trim(Valor("INFCPL"))) memInfCpl->setPlainText(Q(Trim(Valor("INFCPL"))));
  edtData->setText(Q(Valor("DT_EMI")));
  edtHora->setText(Q(Trim(Valor("HS_EMI"))));
  edtQCTe->setText(QString::number(static_cast<long long>(ValorNum("QCTE"))));
  edtQCT->setText(QString::number(static_cast<long long>(ValorNum("QCT"))));
  edtQNFe->setText(QString::number(static_cast<long long>(ValorNum("QNFE"))));
  edtQNF->setText(QString::number(static_cast<long long>(ValorNum("QNF"))));
  edtVCarga->setText(FormataNumero(ValorNum("VCARGA"), 2));
  // The weight is not overwritten while the user is typing into it.
  if (!edtPesoBruto->hasFocus()) edtPesoBruto->setText(FormataNumero(ValorNum("QCARGA"), 2));
  const bool temManifesto = !Trim(Valor("CODIGO_MD")).empty();
  // Send and query need a numbered manifest outside editing and no action already running.
  for (QPushButton* b : {btnEnviaXML, btnConsultaMDFe}) b->setEnabled(!editando && !emAcao_ && temManifesto);
  atualizando_ = false;
  // A move to another manifest shows its own documents and seals.
  if (!editando && (Valor("CODIGO_MD") != manifestoMostrado_ || Valor("SERIE") != serieMostrada_)) CarregaPendentes();
}

// ---------------------------------------------------------------- documents and seals in memory

void TfrmManisfestoEletronico::CarregaPendentes() {
  // Rebuilds the in-memory documents and seals of the manifest on view and drops any pending
  // removals. It records the number and series shown, so MostraRegistro can tell when to reload.
  // Stored rows are matched by number alone, whatever their series.
  docs_.clear();
  lacres_.clear();
  docsRemovidos_.clear();
  lacresRemovidos_.clear();
  manifestoMostrado_ = Valor("CODIGO_MD");
  serieMostrada_ = Valor("SERIE");
  congelado_ = false;
  const std::string numero = Trim(manifestoMostrado_);
  if (!numero.empty()) {
    const bool temObs = TemCampo(mdfedoc_, "OBS");
    for (mdfedoc_.First(); !mdfedoc_.Eof(); mdfedoc_.Next()) {
      if (Trim(mdfedoc_.FieldByName("CODIGO_MD").AsString()) != numero) continue;
      TDocumentoManifesto d;
      d.codigoMD = numero;
      d.tipo = static_cast<int>(NumeroOuZero(mdfedoc_.FieldByName("TP_DOC").AsString()));
      d.codDoc = Trim(mdfedoc_.FieldByName("COD_DOC").AsString());
      d.serieDoc = Trim(mdfedoc_.FieldByName("SERIE_DOC").AsString());
      if (temObs) d.obs = Trim(mdfedoc_.FieldByName("OBS").AsString());
      // The row number lets the save edit or delete this stored row later.
      d.recno = mdfedoc_.RecNo();
      docs_.push_back(d);
    }
    for (simdfelac_.First(); !simdfelac_.Eof(); simdfelac_.Next()) {
      if (Trim(simdfelac_.FieldByName("CODIGO_MD").AsString()) != numero) continue;
      lacres_.push_back({Trim(simdfelac_.FieldByName("CODIGO").AsString()), numero,
                         Trim(simdfelac_.FieldByName("NLACRE").AsString()), simdfelac_.RecNo()});
    }
    // A manifest already sent keeps its series and access code frozen for the whole view.
    congelado_ = EnviadoAntes();
  }
  AtualizaGrades();
}

// Finds the document's date and customer in SINF or SICRTC, then the customer's CEP and city in
// CLIENTES. With a CEP of at least five characters, it looks up the municipality code and name in
// SICEP by those first five. Any lookup that fails leaves its parts empty.
TLocalDocumento TfrmManisfestoEletronico::LocalDoDocumento(const TDocumentoManifesto& d) {
  TLocalDocumento r;
  std::string cliente;
  if (EhNota(d.tipo)) {
    if (sinf_.Locate("CODIGO_NF;SERIE_NF", {d.codDoc, d.serieDoc})) {
      cliente = Trim(sinf_.FieldByName("CODCLI_NF").AsString());
      if (TemCampo(sinf_, "DATA_NF")) r.data = Trim(sinf_.FieldByName("DATA_NF").AsString());
    }
  } else if (sicrtc_.Locate("CODIGO_CRT;SERIE_CRT", {d.codDoc, d.serieDoc})) {
    cliente = Trim(sicrtc_.FieldByName("DESTINATA").AsString());
    if (TemCampo(sicrtc_, "DATA_CRT")) r.data = Trim(sicrtc_.FieldByName("DATA_CRT").AsString());
  }
  if (cliente.empty() || !TemCampo(clientes_, "CEP_CLI") || !clientes_.Locate("CODIGO_CLI", {cliente})) return r;
  r.cep = Trim(clientes_.FieldByName("CEP_CLI").AsString());
  if (TemCampo(clientes_, "CIDADE_CLI")) r.nomeMunicipio = Trim(clientes_.FieldByName("CIDADE_CLI").AsString());
  if (r.cep.size() >= 5 && sicep_.Active() && sicep_.Locate("COCEP", {r.cep.substr(0, 5)})) {
    if (TemCampo(sicep_, "COMUNICIPI")) r.codigoMunicipio = Trim(sicep_.FieldByName("COMUNICIPI").AsString());
    // SICEP's city name, when found, replaces the customer's own.
    if (TemCampo(sicep_, "CIDADE")) r.nomeMunicipio = Trim(sicep_.FieldByName("CIDADE").AsString());
  }
  return r;
}

void TfrmManisfestoEletronico::AtualizaGrades() {
  // Repaints both grids from docs_ and lacres_, looking up each document's place again on every
  // repaint.
  grdDocumentos->setRowCount(static_cast<int>(docs_.size()));
  for (int i = 0; i < static_cast<int>(docs_.size()); ++i) {
    const auto& d = docs_[static_cast<size_t>(i)];
    const TLocalDocumento l = LocalDoDocumento(d);
    // "Tipo" is the caption of the type, whatever OBS holds (tables without OBS have none).
    const QString celulas[] = {d.tipo >= 1 && d.tipo <= 4 ? QString(kTiposDoc[d.tipo - 1]) : Q(d.obs),
                               Q(d.codDoc), Q(d.serieDoc), Q(l.data), Q(l.codigoMunicipio), Q(l.nomeMunicipio),
                               Q(l.cep)};
    for (int c = 0; c < 7; ++c) grdDocumentos->setItem(i, c, new QTableWidgetItem(celulas[c]));
  }
  grdLacres->setRowCount(static_cast<int>(lacres_.size()));
  for (int i = 0; i < static_cast<int>(lacres_.size()); ++i)
    grdLacres->setItem(i, 0, new QTableWidgetItem(Q(lacres_[static_cast<size_t>(i)].nlacre)));
  MostraTextoVazio(grdDocumentos);
  MostraTextoVazio(grdLacres);
}

void TfrmManisfestoEletronico::SomaContador(int tipo, int delta) {
  if (tipo < 1 || tipo > 4) return;
  // Example: adding a CT-e with QCTE at 3 writes "4", and a removal passes -1; types outside 1..4
  // change nothing.
  SetValor(kContadores[tipo - 1], std::to_string(static_cast<long long>(ValorNum(kContadores[tipo - 1])) + delta));
}

void TfrmManisfestoEletronico::CalculaValorTransportado(int tipo, bool operador, const std::string& codDoc,
                                                        const std::string& serieDoc) {
  // Adds (operador false) or subtracts (true) the document's value to VCARGA, converting both
  // through ParaMoeda to int64 before the arithmetic. Notes take VRTOTAL_NF and transport
  // documents take VALOR; a document missing from its table leaves VCARGA unchanged.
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

std::string TfrmManisfestoEletronico::OutroManifestoCom(int tipo, const std::string& cod, const std::string& serie) {
  // Returns the number of another manifest whose stored rows already hold this type, code and
  // series, or empty if none does.
  const std::string numero = Trim(Valor("CODIGO_MD"));
  for (mdfedoc_.First(); !mdfedoc_.Eof(); mdfedoc_.Next()) {
    if (Trim(mdfedoc_.FieldByName("COD_DOC").AsString()) != cod ||
        Trim(mdfedoc_.FieldByName("SERIE_DOC").AsString()) != serie ||
        static_cast<int>(NumeroOuZero(mdfedoc_.FieldByName("TP_DOC").AsString())) != tipo)
      continue;
    // This manifest's own stored rows are the set's business (a removed one may come back).
    if (Trim(mdfedoc_.FieldByName("CODIGO_MD").AsString()) == numero) continue;
    return Trim(mdfedoc_.FieldByName("CODIGO_MD").AsString());
  }
  return {};
}

void TfrmManisfestoEletronico::PosicionaPainel(QWidget* painel, int largura, int altura) {
  // Centres the panel over pcInformacoes: a 480x170 panel over a 600x300 area starts 60 pixels
  // right and 65 down of its corner.
  const QRect area = pcInformacoes->geometry();
  painel->setGeometry(area.x() + (area.width() - largura) / 2, area.y() + (area.height() - altura) / 2, largura,
                      altura);
  painel->show();
  painel->raise();
}

void TfrmManisfestoEletronico::InsereDocumento() {
  if (!podeEditar()) return;
  // The bar stays disabled while the panel is open, so no post or cancel can happen with a
  // half-entered document; FechaPainelDocumento enables it again.
  navegadorAcoes->setEnabled(false);
  pcInformacoes->setCurrentWidget(tabDocumentos);
  PosicionaPainel(tabInsertDocumentosFiscais, 480, 170);
  rgTipoDocumento[0]->setChecked(true);
  // NF-e is preselected and its search wired before the user types.
  EscolheTipo(0);
  rgTipoDocumento[0]->setFocus();
  edtCodigoDocFiscal->clear();
}

void TfrmManisfestoEletronico::EscolheTipo(int item) {
  if (item < 0 || item > 3) return;
  rgTipoDocumento[item]->setChecked(true);
  // The newest wiring takes the field's events; the previous one goes with its filter.
  delete pesquisaDocumento_;
  pesquisaDocumento_ = nullptr;
  auto* con = &principal_.DM().conPrincipal;
  // item is zero-based, so item 0 is type 1 and item 2 is type 3, both notes.
  pesquisaDocumento_ = EhNota(item + 1) ? ConfiguraEdtBotaoSINF(edtCodigoDocFiscal, nullptr, con)
                                        : ConfiguraEdtBotaoSICRTC(edtCodigoDocFiscal, nullptr, con);
}

void TfrmManisfestoEletronico::FechaPainelDocumento() {
  tabInsertDocumentosFiscais->hide();
  navegadorAcoes->setEnabled(true);
}

void TfrmManisfestoEletronico::ConfirmaDocumento() {
  // Adds one document or refuses it with focus back in the field. A refusal follows a blank field,
  // a code-series LeCodigoSerie cannot split at width 6, a document absent from the ERP, or one
  // already here or in another manifest. Otherwise VCARGA and the type's counter grow, the entry
  // is appended with no row number, and the panel closes.
  const std::string campo = edtCodigoDocFiscal->text().toStdString();
  int tipo = 0;
  for (int i = 0; i < 4; ++i)
    if (rgTipoDocumento[i]->isChecked()) tipo = i + 1;
  auto recusa = [this](const std::string& texto) {
    Informa(texto);
    edtCodigoDocFiscal->setFocus();
  };
  if (Trim(campo).empty()) return recusa("Preencha o Código-Série!");
  std::string cod, serie;
  // Only a document the ERP holds may enter: the cargo value is read from that row.
  const bool existe = LeCodigoSerie(campo, 6, cod, serie) &&
                      (EhNota(tipo) ? sinf_.Locate("CODIGO_NF;SERIE_NF", {cod, serie})
                                    : sicrtc_.Locate("CODIGO_CRT;SERIE_CRT", {cod, serie}));
  if (!existe)
    return recusa(EhNota(tipo) ? "Nota Fiscal não encontrada!" : "Conhecimento de transporte não cadastrado no sistema!");
  for (const auto& d : docs_)
    if (d.codDoc == cod && d.serieDoc == serie && d.tipo == tipo)
      return recusa("Este Documento Fiscal já existe neste cadastro!");
  // The clerk is told where the document already is, to fix that manifest or pick another document.
  if (const std::string outro = OutroManifestoCom(tipo, cod, serie); !outro.empty())
    return recusa("Este Documento Fiscal já existe em outro cadastro!\rMDF-e " + outro + ".");
  CalculaValorTransportado(tipo, false, cod, serie);
  TDocumentoManifesto d;
  d.codigoMD = Trim(Valor("CODIGO_MD"));
  d.tipo = tipo;
  d.codDoc = cod;
  d.serieDoc = serie;
  // OBS receives the type's caption, written at the save only when MDFEDOC has the field.
  d.obs = tipo >= 1 && tipo <= 4 ? kTiposDoc[tipo - 1] : "";
  docs_.push_back(d);
  SomaContador(tipo, 1);
  AtualizaGrades();
  FechaPainelDocumento();
}

void TfrmManisfestoEletronico::RemoveDocumento() {
  // Removes the selected document, or the first when no valid row is selected, after confirmation,
  // taking back its counter and its share of VCARGA. A stored row is only queued, and is deleted
  // at the save.
  if (!podeEditar() || docs_.empty()) return;
  int linha = grdDocumentos->currentRow();
  if (linha < 0 || linha >= static_cast<int>(docs_.size())) linha = 0;
  if (!vk::Confirma("Deseja Excluir este Registro?")) return;
  const TDocumentoManifesto d = docs_[static_cast<size_t>(linha)];
  SomaContador(d.tipo, -1);
  CalculaValorTransportado(d.tipo, true, d.codDoc, d.serieDoc);
  if (d.recno) docsRemovidos_.push_back(d.recno);
  docs_.erase(docs_.begin() + linha);
  AtualizaGrades();
}

void TfrmManisfestoEletronico::InsereLacre() {
  if (!podeEditar()) return;
  PosicionaPainel(painelInsertLacre, 420, 70);
  // Unlike the documents panel, the seal panel also disables the tabs beneath it.
  pcInformacoes->setEnabled(false);
  navegadorAcoes->setEnabled(false);
  edtInsertLacre->clear();
  edtInsertLacre->setFocus();
}

void TfrmManisfestoEletronico::ConfirmaLacre() {
  const std::string lacre = Trim(edtInsertLacre->text().toStdString());
  if (lacre.empty()) {
    Informa("Preencha o Número do Lacre!");
    edtInsertLacre->setFocus();
    return;
  }
  // A seal number already listed on this manifest is refused.
  for (const auto& l : lacres_)
    if (l.nlacre == lacre) {
      Informa("Este Documento Fiscal já existe neste cadastro!");
      edtInsertLacre->setFocus();
      return;
    }
  // CODIGO is assigned at the save, under the table's append lock, so pending seals never share one.
  lacres_.push_back({std::string(), Trim(Valor("CODIGO_MD")), lacre, 0});
  AtualizaGrades();
  FechaPainelLacre();
}

void TfrmManisfestoEletronico::FechaPainelLacre() {
  painelInsertLacre->hide();
  pcInformacoes->setEnabled(true);
  navegadorAcoes->setEnabled(true);
}

void TfrmManisfestoEletronico::RemoveLacre() {
  // Works like document removal but asks no confirmation; a seal never saved is simply dropped
  // from memory.
  if (!podeEditar() || lacres_.empty()) return;
  int linha = grdLacres->currentRow();
  if (linha < 0 || linha >= static_cast<int>(lacres_.size())) linha = 0;
  if (lacres_[static_cast<size_t>(linha)].recno) lacresRemovidos_.push_back(lacres_[static_cast<size_t>(linha)].recno);
  lacres_.erase(lacres_.begin() + linha);
  AtualizaGrades();
}

// ---------------------------------------------------------------- the key's parts

bool TfrmManisfestoEletronico::EnviadoAntes() {
  // Tells whether the manifest has gone out in any form. That holds when it has a receipt or
  // return code, a status other than pending, a row in SIMDFEREG, or a signed XML in caminhoXML
  // matching its key parts.
  const std::string codigo = Trim(Valor("CODIGO_MD")), serie = Trim(Valor("SERIE"));
  if (codigo.empty()) return false;
  if (!Trim(Valor("RECIBO_MD")).empty() || !Trim(Valor("CD_RET_MD")).empty()) return true;
  if (!Trim(Valor("STATUS")).empty() && Trim(Valor("STATUS")) != "P") return true;
  if (simdfereg_.Locate("CODIGO_MD;SERIE_MD", {codigo, serie})) return true;
  // A signed document saved under this number, series and code: the send went as far as that.
  const std::string cod = Trim(Valor("CODCHAVE"));
  if (cod.empty()) return false;
  std::error_code erro;
  // An unreadable folder sets erro and yields no entries, leaving only the table checks to decide.
  for (const auto& e : std::filesystem::directory_iterator(principal_.caminhoXML, erro)) {
    const std::string nome = e.path().filename().string();
    // The name must be 44 digits followed by "-mdfe.xml" (53 characters, case ignored). Within the
    // access key, the series sits at offsets 22..24, the number at 25..33 and the access code at
    // 35..42, compared zero-padded.
    if (nome.size() != 53 || strcasecmp(nome.c_str() + 44, "-mdfe.xml") != 0) continue;
    if (!SoDigitos(nome.substr(0, 44))) continue;
    if (nome.substr(22, 3) == StrZero2(serie, 3, 0) && nome.substr(25, 9) == StrZero2(codigo, 9, 0) &&
        nome.substr(35, 8) == cod)
      return true;
  }
  return false;
}

bool TfrmManisfestoEletronico::ChaveValida() {
  // Called at the save before anything is written, and queued from the field's focus loss.
  const std::string c = Trim(Valor("CODCHAVE"));
  if (c.empty() || (c.size() == 8 && SoDigitos(c))) return true;
  Aviso("Cód. Chave Acesso: informe os oito dígitos do código ou deixe o campo em branco.");
  edtCodChave->setFocus();
  return false;
}

// ---------------------------------------------------------------- numbering

bool TfrmManisfestoEletronico::OutraLinhaComChave(const std::string& numero, const std::string& serie) {
  // Scans a freshly opened SIMDFE rather than the copy, so rows appended by other users since the
  // screen opened are seen.
  store::TTabela outra;
  AbreTabela(outra, principal_.DM().pastaFirma, "SIMDFE");
  for (outra.First(); !outra.Eof(); outra.Next())
    if (Trim(outra.FieldByName("CODIGO_MD").AsString()) == numero &&
        Trim(outra.FieldByName("SERIE").AsString()) == serie)
      return true;
  return false;
}

bool TfrmManisfestoEletronico::NumeroOcupado(const std::string& numero, const std::string& serie) {
  // Documents and seals are keyed by the number alone: a number that already has any is taken,
  // whatever the series.
  for (store::TTabela* t : {&mdfedoc_, &simdfelac_})
    for (t->First(); !t->Eof(); t->Next())
      if (Trim(t->FieldByName("CODIGO_MD").AsString()) == numero) return true;
  // Finally the manifest table itself, for this number in this series.
  return OutraLinhaComChave(numero, serie);
}

// Takes the highest all-digit number of the series plus one, then steps past any number already
// used. For example, with 000000007 the top of series 001 but 000000008 already holding seals, the
// result is 000000009.
std::string TfrmManisfestoEletronico::ProximoNumeroLivre(const std::string& serie) {
  store::TTabela t;
  AbreTabela(t, principal_.DM().pastaFirma, "SIMDFE");
  long long maior = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    if (Trim(t.FieldByName("SERIE").AsString()) != serie) continue;
    const std::string c = Trim(t.FieldByName("CODIGO_MD").AsString());
    if (!c.empty() && SoDigitos(c)) maior = std::max(maior, std::stoll(c));
  }
  std::string n = StrZero(static_cast<double>(maior + 1), 9, 0);
  while (NumeroOcupado(n, serie)) n = StrZero(static_cast<double>(std::stoll(n) + 1), 9, 0);
  return n;
}

// ---------------------------------------------------------------- navigator events

void TfrmManisfestoEletronico::AposInserir() {
  // A new row starts empty of documents and seals with issuer type 1, road modal, normal issue,
  // status P, both states the company's, unit KG and zero counters and totals; novo_ marks it to
  // be numbered at the save.
  docs_.clear();
  lacres_.clear();
  docsRemovidos_.clear();
  lacresRemovidos_.clear();
  congelado_ = false;
  novo_ = true;
  manifestoMostrado_ = Valor("CODIGO_MD");
  serieMostrada_.clear();
  SetValor("TP_EMIT", "1");
  SetValor("MODAL", "1");
  SetValor("FORMA_EMI", "1");
  SetValor("STATUS", "P");
  SetValor("UF_INI", empresaUF_);
  SetValor("UF_FIM", empresaUF_);
  SetValor("CUNID", "KG");
  for (const char* c : kContadores) SetValor(c, "0");
  SetValor("VCARGA", "0");
  SetValor("QCARGA", "0");
  AtualizaGrades();
  MostraRegistro();
  cbxTipoEmitente->setFocus();
}

// A deletion the table refused (the row changed meanwhile) stays pending in the copy: it must not
// ride along with the next save, which would then fail for a row the user is not touching.
void TfrmManisfestoEletronico::DescartaPendentes() {
  // Acts only outside editing when the copy holds unapplied changes: the key is read first because
  // CancelUpdates can move the copy, then the row is found again.
  if (cdsSIMDFE_->Editando() || !cdsSIMDFE_->Pendente()) return;
  const std::string codigo = Trim(Valor("CODIGO_MD")), serie = Trim(Valor("SERIE"));
  cdsSIMDFE_->CancelUpdates();
  VaiParaManifesto(codigo, serie);
}

void TfrmManisfestoEletronico::AntesDeAlterar() {
  DescartaPendentes();
  // EAbort stops the bar's edit silently: a row with no number has nothing to edit.
  if (Trim(Valor("CODIGO_MD")).empty()) throw EAbort();
  if (Trim(Valor("STATUS")) != "P") {
    Aviso("Somente um MDF-e pendente pode ser alterado.");
    throw EAbort();
  }
  // Computed at the start of the edit so MostraRegistro locks series and access code throughout
  // it.
  congelado_ = EnviadoAntes();
}

void TfrmManisfestoEletronico::AntesDeExcluir() {
  DescartaPendentes();
  const std::string codigo = Trim(Valor("CODIGO_MD")), serie = Trim(Valor("SERIE"));
  if (codigo.empty()) throw EAbort();
  if (Trim(Valor("STATUS")) != "P") {
    Aviso("Somente um MDF-e pendente pode ser excluído.");
    throw EAbort();
  }
  {
    // A manifest an action is working on (a send in progress) is not deleted under it.
    app::TTravaManifesto trava(principal_.caminhoFirma, StrZero2(codigo, 9, 0), StrZero2(serie, 3, 0));
    // The lock lives only for this check and is released at the end of the block, before the bar
    // deletes.
    if (!trava.Obtida()) {
      Aviso(app::MensagemManifestoEmUso(codigo, serie));
      throw EAbort();
    }
  }
  if (EnviadoAntes()) {
    Aviso("O MDF-e " + codigo + " já foi enviado e não pode ser excluído.");
    throw EAbort();
  }
  // Remembered for AposExcluir, which removes the documents and seals once the row is gone.
  excluindo_ = codigo;
}

void TfrmManisfestoEletronico::AposExcluir() {
  // The manifest row is gone: its documents and seals follow, unless another series still holds
  // the same number (documents and seals are keyed by the number alone).
  const std::string numero = excluindo_;
  excluindo_.clear();
  if (numero.empty()) return;
  try {
    bool outra = false;
    store::TTabela t;
    AbreTabela(t, principal_.DM().pastaFirma, "SIMDFE");
    // A freshly opened SIMDFE no longer holds the deleted row, so only other series with this
    // number count.
    for (t.First(); !t.Eof() && !outra; t.Next()) outra = Trim(t.FieldByName("CODIGO_MD").AsString()) == numero;
    if (!outra) {
      for (store::TTabela* tab : {&mdfedoc_, &simdfelac_}) {
        // Row numbers are collected before deleting so the scan is not disturbed by the deletions.
        std::vector<uint32_t> apagar;
        for (tab->First(); !tab->Eof(); tab->Next())
          if (Trim(tab->FieldByName("CODIGO_MD").AsString()) == numero) apagar.push_back(tab->RecNo());
        for (uint32_t r : apagar)
          if (tab->Go(r)) tab->Delete();
      }
    }
  } catch (const std::exception& e) {
    // The row is already deleted, so a failure here is reported rather than thrown back to the
    // bar.
    Aviso(std::string("O MDF-e foi excluído, mas não os seus documentos e lacres: ") + e.what());
  }
  manifestoMostrado_ = "-";  // shows the row now current with its own documents
  MostraRegistro();
}

void TfrmManisfestoEletronico::GravaPendentes(const std::string& numero) {
  // Writes the in-memory changes under numero. Removed stored rows are deleted first. Each
  // document not yet stored under numero is then edited in place or appended with data read from
  // the ERP. Stored seals under another number are moved to numero, and new seals go to
  // GravaLacresNovos. Each row's recno and codigoMD are updated as it is written, so a retry after
  // a partial failure skips finished rows.
  for (uint32_t r : docsRemovidos_)
    if (mdfedoc_.Go(r)) mdfedoc_.Delete();
  docsRemovidos_.clear();
  const bool temObs = TemCampo(mdfedoc_, "OBS");
  for (auto& d : docs_) {
    // A row written by an earlier, failed save is written again only when the number moved since.
    if (d.recno && d.codigoMD == numero) continue;
    d.codigoMD = numero;
    // A stored row number that no longer exists gets a new row appended instead.
    if (d.recno && mdfedoc_.Go(d.recno)) mdfedoc_.Edit();
    else mdfedoc_.Append();
    mdfedoc_.FieldByName("CODIGO_MD").SetAsString(numero);
    mdfedoc_.FieldByName("TP_DOC").SetAsInteger(d.tipo);
    mdfedoc_.FieldByName("COD_DOC").SetAsString(d.codDoc);
    mdfedoc_.FieldByName("SERIE_DOC").SetAsString(d.serieDoc);
    if (temObs) mdfedoc_.FieldByName("OBS").SetAsString(d.obs);
    // The same sender, recipient, value and weight the maintenance screen writes, so that both
    // screens show the row alike.
    if (EhNota(d.tipo)) {
      if (sinf_.Locate("CODIGO_NF;SERIE_NF", {d.codDoc, d.serieDoc})) {
        mdfedoc_.FieldByName("DEST_DOC").SetAsString(Trim(sinf_.FieldByName("CODCLI_NF").AsString()));
        mdfedoc_.FieldByName("VR_DOC").SetAsFloat(sinf_.FieldByName("VRTOTAL_NF").AsFloat());
        mdfedoc_.FieldByName("PESO_DOC").SetAsFloat(sinf_.FieldByName("PBRUTO").AsFloat());
      }
    } else if (sicrtc_.Locate("CODIGO_CRT;SERIE_CRT", {d.codDoc, d.serieDoc})) {
      mdfedoc_.FieldByName("REM_DOC").SetAsString(Trim(sicrtc_.FieldByName("REMETENTE").AsString()));
      mdfedoc_.FieldByName("DEST_DOC").SetAsString(Trim(sicrtc_.FieldByName("DESTINATA").AsString()));
      mdfedoc_.FieldByName("VR_DOC").SetAsFloat(sicrtc_.FieldByName("VR_PRESTA").AsFloat());
      mdfedoc_.FieldByName("PESO_DOC").SetAsFloat(sicrtc_.FieldByName("PESO").AsFloat());
    }
    mdfedoc_.Post();
    d.recno = mdfedoc_.RecNo();
  }
  for (uint32_t r : lacresRemovidos_)
    if (simdfelac_.Go(r)) simdfelac_.Delete();
  lacresRemovidos_.clear();
  for (auto& l : lacres_) {
    // Only stored seals whose number differs are moved; unsaved ones (row number 0) are left to
    // GravaLacresNovos.
    if (!l.recno || l.codigoMD == numero || !simdfelac_.Go(l.recno)) continue;
    simdfelac_.Edit();
    simdfelac_.FieldByName("CODIGO_MD").SetAsString(numero);
    simdfelac_.Post();
    l.codigoMD = numero;
  }
  GravaLacresNovos(simdfelac_, lacres_, numero);
}

void TfrmManisfestoEletronico::AntesDeGravar() {
  // The bar lets only a silent abort through: any other failure is told here and the manifest stays
  // in editing with its pending documents and seals.
  try {
    Grava();
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    Aviso(std::string("Erro ao Salvar : ") + e.what());
    // The copy was posted but not written: back into editing, nothing lost.
    if (!cdsSIMDFE_->Editando()) cdsSIMDFE_->Edit();
    throw EAbort();
  }
}

void TfrmManisfestoEletronico::Grava() {
  if (!ChaveValida()) throw EAbort();
  const TDateTime agora = Agora();
  // Date and time are stamped again at every save, not only the first.
  cdsSIMDFE_->Cliente().SetAsDateTime("DT_EMI", DateOf(agora));
  SetValor("HS_EMI", HoraBR(agora));
  // Rows are found by the zero-padded number and series: a series typed as "1" is series "001".
  const std::string serie = StrZero2(Trim(Valor("SERIE")), 3, 0);
  SetValor("SERIE", serie);
  // A new manifest whose first save failed is back in editing: it is still new.
  const bool novo = novo_;
  const std::string proposto = Trim(Valor("CODIGO_MD"));
  // A send may have authorized a stored manifest since it was shown: checked under its lock first.
  std::unique_ptr<app::TTravaManifesto> trava;
  if (!novo) {
    std::string motivo;
    // For a stored manifest the lock is taken on the number and the series shown before this edit,
    // the key of the stored row; the unique_ptr holds it until Grava returns or throws.
    trava = app::TravarManifestoPendente(principal_.DM().pastaFirma, principal_.caminhoFirma, StrZero2(proposto, 9, 0),
                                         StrZero2(Trim(serieMostrada_), 3, 0), motivo);
    if (!trava) {
      Aviso(motivo);
      throw EAbort();
    }
  }
  // The number and series of a manifest settle under the manifest table's append lock: documents,
  // seals and the row are written while no one else can take the same number.
  auto& arq = simdfe_.Arquivo();
  if (!arq.TravaCabecalho(30000)) {
    Aviso("A tabela SIMDFE está em uso por outro programa.");
    throw EAbort();
  }
  std::string aviso;
  try {
    std::string numero = proposto;
    if (novo) {
      // A new manifest keeps its proposed number only when that number is all digits and free in
      // every table. Otherwise the next free number is taken, and the user is told if a proposal
      // was replaced. Example: proposed 000000012, taken meanwhile by another user, becomes
      // 000000013 if that one is free.
      if (numero.empty() || !SoDigitos(numero) || NumeroOcupado(numero, serie)) {
        numero = ProximoNumeroLivre(serie);
        SetValor("CODIGO_MD", numero);
        if (!proposto.empty())
          aviso = "Número do MDF-e alterado para " + numero + ": o número proposto foi usado por outro usuário.";
      }
    } else if (serie != Trim(serieMostrada_) && OutraLinhaComChave(numero, serie)) {
      arq.DestravaCabecalho();
      Aviso("Já existe o MDF-e " + numero + " na série " + serie + ".");
      edtSerie->setFocus();
      throw EAbort();
    }
    GravaPendentes(numero);
    // The shown number and series are set before Post, so a repaint triggered by the post sees the
    // same manifest and keeps the in-memory lists.
    manifestoMostrado_ = Valor("CODIGO_MD");
    serieMostrada_ = Valor("SERIE");
    cdsSIMDFE_->Post();
    cdsSIMDFE_->ApplyUpdates();
  } catch (const EAbort&) {
    throw;
  } catch (...) {
    arq.DestravaCabecalho();
    throw;
  }
  arq.DestravaCabecalho();
  // Only a completed save clears novo_, so a failed first save is retried as a new manifest.
  novo_ = false;
  if (!aviso.empty()) Informa(aviso);
}

void TfrmManisfestoEletronico::AposGravar() {
  manifestoMostrado_ = "-";
  // The lists are rebuilt from the stored rows just written, with their row numbers.
  CarregaPendentes();
  MostraRegistro();
}

void TfrmManisfestoEletronico::AposCancelar() {
  // Nothing of the edit stays: neither the copy's row nor the documents and seals added or removed.
  // The manifest on view before the edit stays on view.
  const std::string codigo = novo_ ? std::string() : Trim(manifestoMostrado_), serie = Trim(serieMostrada_);
  novo_ = false;
  cdsSIMDFE_->CancelUpdates();
  if (!codigo.empty()) VaiParaManifesto(codigo, serie);
  else cdsSIMDFE_->Last();
  manifestoMostrado_ = "-";
  CarregaPendentes();
  FechaPainelDocumento();
  FechaPainelLacre();
  MostraRegistro();
}

// ---------------------------------------------------------------- actions

void TfrmManisfestoEletronico::VaiParaManifesto(const std::string& codigo, const std::string& serie) {
  // Leaves the copy on the matching row, or on the last one when none matches.
  for (cdsSIMDFE_->First(); !cdsSIMDFE_->Eof(); cdsSIMDFE_->Next())
    if (Trim(cdsSIMDFE_->Valor("CODIGO_MD")) == codigo && Trim(cdsSIMDFE_->Valor("SERIE")) == serie) return;
  cdsSIMDFE_->Last();
}

void TfrmManisfestoEletronico::RodaAcao(const std::function<void()>& acao) {
  // Runs a send or query for the current saved manifest with the screen disabled. Failures and a
  // refused lock become text in principal_.mensagem, which is shown in a return window after the
  // row and the grid are refreshed.
  const std::string codigo = Trim(Valor("CODIGO_MD")), serie = Trim(Valor("SERIE"));
  // Nothing runs for an unnumbered manifest or during editing.
  if (codigo.empty() || podeEditar()) return;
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
  // The row as the action left it, in the consultation grid too.
  cdsSIMDFE_->Refresh();
  cxgrdConsulta->Modelo()->Recarrega();
  VaiParaManifesto(codigo, serie);
  // Forces MostraRegistro to reload documents and seals from the tables as the action left them.
  manifestoMostrado_ = "-";
  MostraRegistro();
  // The action's result is shown at once, not when the screen closes.
  if (!principal_.mensagem.empty()) {
    auto janela = principal_.NovoRetorno();
    janela->DefinirTexto(principal_.mensagem);
    principal_.mensagem.clear();
    janela->ShowModal();
  }
}

void TfrmManisfestoEletronico::EnviaXML() {
  const std::string codigo = Trim(Valor("CODIGO_MD")), serie = Trim(Valor("SERIE"));
  // RodaAcao runs the lambda before returning, while the captured codigo and serie still exist.
  RodaAcao([&] { principal_.EnviaMDFe(codigo, serie); });
}

void TfrmManisfestoEletronico::ConsultaMDFe() {
  if (Trim(Valor("CODIGO_MD")).empty() || podeEditar()) return;
  // A query needs the receipt of an earlier send.
  if (Trim(Valor("RECIBO_MD")).empty()) {
    Aviso("Número do recibo não encontrado!");
    return;
  }
  const std::string codigo = Trim(Valor("CODIGO_MD")), serie = Trim(Valor("SERIE"));
  RodaAcao([&] { principal_.ConsultaMDFePorRecibo(codigo, serie); });
}

// ---------------------------------------------------------------- keys

bool TfrmManisfestoEletronico::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Insert and Delete on each grid add or remove a row; the key is consumed either way, even
    // outside editing, where the handlers return at once.
    if (o == grdDocumentos && k->key() == Qt::Key_Insert) return InsereDocumento(), true;
    if (o == grdDocumentos && k->key() == Qt::Key_Delete) return RemoveDocumento(), true;
    if (o == grdLacres && k->key() == Qt::Key_Insert) return InsereLacre(), true;
    if (o == grdLacres && k->key() == Qt::Key_Delete) return RemoveLacre(), true;
  }
  if (o == edtCodChave && e->type() == QEvent::FocusOut && podeEditar() && !congelado_) {
    // As a masked field: empty or the eight digits, nothing in between.
    const std::string c = Trim(edtCodChave->text().toStdString());
    // The check is queued so that it runs after the focus change finishes, keeping its message box
    // from competing with the widget now taking focus.
    if (!c.empty() && c.size() != 8) QMetaObject::invokeMethod(this, [this] { ChaveValida(); }, Qt::QueuedConnection);
  }
  return QDialog::eventFilter(o, e);
}

void TfrmManisfestoEletronico::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Escape:
      if (tabInsertDocumentosFiscais->isVisible()) FechaPainelDocumento();
      else if (painelInsertLacre->isVisible()) FechaPainelLacre();
      else close();  // the bar asks first while the manifest is being edited
      return;
    case Qt::Key_F4:
      // F4 and F5 switch the lower tabs, as their captions show.
      pcInformacoes->setCurrentWidget(tabDocumentos);
      return;
    case Qt::Key_F5:
      pcInformacoes->setCurrentWidget(tabInformacoes);
      return;
    default:
      QDialog::keyPressEvent(e);
  }
}

void AbrirManifestoEletronico(app::TfrmPrincipal& principal) {
  // The screen lives on the stack for the modal run and is destroyed on return, controls first as
  // its destructor orders.
  TfrmManisfestoEletronico tela(principal);
  tela.exec();
}

}  // namespace vk::ui
