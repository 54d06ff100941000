// The manifest screens on a company folder as the ERP leaves it: written by mdfe-gerador, with the
// ERP's CDX indexes, so that the searches take the indexed path. Driven by keys where the user
// uses keys; every question goes through the real windows or the scripted port.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QTabBar>
#include <QAbstractItemView>
#include <cmath>
#include <map>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "ambiente_teste.h"
#include "apoio_ui.h"
#include "app/inicio.h"
#include "app/principal.h"
#include "common_teste_util.h"
#include "core/texto.h"
#include "store/dbf.h"
#include "tools/gerador/gerador_pasta.h"
#include "ui/common/navegador.h"
#include "ui/common/pesquisa_geral.h"
#include "ui/common/ui_qt.h"
#include "ui/screens/cad_mdfe.h"
#include "ui/screens/cad_mdfe_dados300.h"
#include "ui/screens/manifesto_eletronico.h"

namespace vk::ui {
namespace {

using vk::teste::TInstalacao;
namespace fs = std::filesystem;

// Each test generates its own company folder and then opens one screen over it through Abrir. The
// helpers edit the generated tables directly before a screen is opened.
class PastaDoERP : public ::testing::Test {
 protected:
  // One carrier's pending manifest (CT-e 000001, seals 000001 and 000002) and 30 CT-e, of which
  // 000021 is cancelled.
  void SetUp() override {
    inst_ = std::make_unique<TInstalacao>("telas_erp");
    gerador::TOpcoesGerador o;
    o.pastaFirma = inst_->PastaFirma().string();
    o.pastaSistema = (inst_->Raiz() / "SIS").string();
    // Ten notes, 30 CT-e, five clients and one manifest. The counts below, such as 29 rows, follow
    // from these numbers.
    o.notas = 10;
    o.conhecimentos = 30;
    o.clientes = 5;
    o.manifestos = 1;
    o.conformeEmitente = true;
    gerador::GeraPastaEmpresa(o);
    // A fatal failure in SetUp skips the test body. So no test runs against a folder without the
    // CDX indexes.
    ASSERT_TRUE(fs::exists(inst_->PastaFirma() / "SICRTC.CDX")) << "the folder carries the ERP's indexes";
    inst_->EscreverIni("127.0.0.1:1");
  }

  // The main form is built here rather than in SetUp. This way the ini and tables a test changes
  // first, with EscreverIni or MudaManifesto, are what the form reads when it starts.
  template <class Tela>
  std::unique_ptr<Tela> Abrir() {
    principal_ = std::make_unique<app::TfrmPrincipal>(app::CalcularVariaveisInicio(
        {TInstalacao::DiretorioFirmaERP(), "7"}, inst_->DiretorioEXE(), inst_->Raiz().string()));
    principal_->FormCreate();
    auto t = std::make_unique<Tela>(*principal_);
    t->show();
    t->activateWindow();
    // Later checks of focus and of the active palette depend on activation. It is an EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(QTest::qWaitForWindowActive(t.get()));
    return t;
  }

  // Changes one column of the CT-e `codigo` as the ERP would.
  void MudaConhecimento(const std::string& codigo, const char* campo, double valor) {
    // SICRTC is opened in cp1252 and SIMDFE in cp850, each in the code page its table is kept in.
    store::TTabela t(inst_->PastaFirma().string(), "SICRTC", TCodePage::cp1252);
    t.Open();
    // A failed ASSERT here returns from this helper only. The test carries on with the failure
    // recorded.
    ASSERT_TRUE(t.Locate("CODIGO_CRT", {codigo}));
    t.Edit();
    t.FieldByName(campo).SetAsFloat(valor);
    t.Post();
  }

  void MudaManifesto(const char* campo, const std::string& valor) {
    // Edits the first row, which is the single manifest the generator wrote.
    store::TTabela t(inst_->PastaFirma().string(), "SIMDFE", TCodePage::cp850);
    t.Open();
    t.First();
    t.Edit();
    t.FieldByName(campo).SetAsString(valor);
    t.Post();
  }

  // The state the maintenance screen finds for CT-e `codigo`: its recipient's postal code in SICEP.
  std::string UFDoConhecimento(const std::string& codigo) {
    // Returns the trimmed column of the row with key `valor`, or an empty string when no row has
    // it. Each table is opened with the code page CodePageDaTabela gives for it.
    auto ler = [](const fs::path& pasta, const char* tabela, const char* chave, const std::string& valor,
                  const char* coluna) {
      store::TTabela t(pasta.string(), tabela, store::CodePageDaTabela(tabela));
      t.Open();
      return t.Locate(chave, {valor}) ? AllTrim(t.FieldByName(coluna).AsString()) : std::string();
    };
    const std::string cliente = ler(inst_->PastaFirma(), "SICRTC", "CODIGO_CRT", codigo, "DESTINATA");
    // Only the first five characters of the postal code are kept, the form the SICEP lookup below
    // searches by.
    const std::string cep = ler(inst_->PastaFirma(), "CLIENTES", "CODIGO_CLI", cliente, "CEP_CLI").substr(0, 5);
    // SICEP is read from the system folder, the same path given to the generator as pastaSistema.
    return ler(inst_->Raiz() / "SIS", "SICEP", "COCEP", cep, "UF");
  }

  // The generated manifest as the screen saves it: its unloading state is its CT-e's.
  void ManifestoGravavel() { MudaManifesto("UF_FIM", UFDoConhecimento("000001")); }

  std::string UltimaMensagem() const { return porta_.dialogos.empty() ? std::string() : porta_.dialogos.back().texto; }

  teste::TPortaRoteiro porta_;
  std::unique_ptr<TInstalacao> inst_;
  std::unique_ptr<app::TfrmPrincipal> principal_;
};

// Returns an empty string for a cell that has no item.
std::string Texto(QTableWidget* g, int linha, int coluna) {
  auto* i = g->item(linha, coluna);
  return i ? i->text().toStdString() : std::string();
}

// ---------------------------------------------------------------- the document search (F8)

TEST_F(PastaDoERP, DocumentSearchOpensOnTheIndexedTableAndEnterTakesTheHighlightedRow) {
  auto tela = Abrir<TfrmCadMDFe>();
  tela->dbNavigator->Incluir();
  QTest::keyClick(tela->grdDocumentos, Qt::Key_Insert);
  ASSERT_TRUE(tela->rgTipoDocumento[1]->isChecked()) << "a carrier's manifest lists CT-e";
  std::string outraJanela;
  int linhas = -1;
  bool porIndice = false, focoNaGrade = false;
  // Any window other than the search is recorded and closed, by its text for a message box and by
  // class name otherwise. A stray question then shows in outraJanela instead of blocking the test.
  teste::Responder([&](QWidget* w) {
    auto* p = qobject_cast<TfrmPesquisaGeral*>(w);
    if (!p) {
      auto* m = qobject_cast<QMessageBox*>(w);
      outraJanela = m ? m->text().toStdString() : w->metaObject()->className();
      w->close();
      return;
    }
    linhas = p->gridPesquisa->LinhasVisiveis();
    auto* cj = dynamic_cast<TConjuntoConsultaPaginada*>(p->gridPesquisa->DataSource()->DataSet);
    // True only when the search's data set is the paginated query and it reports the indexed path.
    porIndice = cj && cj->PorIndice();
    // The window's own focus, whether or not the platform has activated it yet.
    QWidget* foco = p->focusWidget();
    focoNaGrade = foco == p->gridPesquisa->Tabela();
    // Enter goes to whatever holds focus, so the test passes only if focus is where Enter chooses
    // a row.
    if (foco) QTest::keyClick(foco, Qt::Key_Return);
    if (p->isVisible()) p->reject();  // Enter did not choose: the test goes on and fails
  });
  QTest::keyClick(tela->edtCodigoDocFiscal, Qt::Key_F8);
  EXPECT_EQ(outraJanela, "");
  EXPECT_TRUE(porIndice) << "the folder's CDX pages the search";
  // The 30 generated CT-e less 000021, which is cancelled, leaves 29.
  EXPECT_EQ(linhas, 29) << "every electronic CT-e but the cancelled one";
  EXPECT_TRUE(focoNaGrade) << "the search opens with the rows taking the keys";
  EXPECT_EQ(tela->edtCodigoDocFiscal->text().toStdString(), "000030-001") << "Enter takes the newest, highlighted";
}

// ---------------------------------------------------------------- what "Código-Série" accepts

struct TCasoCodigo {
  const char* nome;
  const char* digitado;
  const char* codigoNaGrade;  // "" when refused
};

class CodigoSerie : public PastaDoERP, public ::testing::WithParamInterface<TCasoCodigo> {};

TEST_P(CodigoSerie, OnlyADocumentTheERPHoldsEnters) {
  const auto& c = GetParam();
  auto tela = Abrir<TfrmCadMDFe>();
  tela->dbNavigator->Incluir();
  QTest::keyClick(tela->grdDocumentos, Qt::Key_Insert);
  tela->edtCodigoDocFiscal->setText(QString::fromUtf8(c.digitado));
  tela->btnConfirmaDocFIscal->click();
  // A case is accepted when it names a code for the grid. An empty string means the screen must
  // refuse it.
  const bool aceito = *c.codigoNaGrade != '\0';
  EXPECT_EQ(tela->grdDocumentos->rowCount(), aceito ? 1 : 0);
  // QCTE counts the manifest's CT-e, so it reads "1" after an accepted code and "0" after a
  // refused one.
  EXPECT_EQ(tela->dbNavigator->DataSource->DataSet->Valor("QCTE"), aceito ? "1" : "0");
  if (aceito) {
    EXPECT_EQ(Texto(tela->grdDocumentos, 0, 1), c.codigoNaGrade);
    EXPECT_GT(std::stod(tela->dbNavigator->DataSource->DataSet->Valor("QCARGA")), 0) << "the CT-e's weight came in";
  } else {
    EXPECT_EQ(UltimaMensagem(), "Conhecimento de transporte não cadastrado no sistema!");
    EXPECT_TRUE(tela->painelInsertDocumentosFiscais->isVisible()) << "the panel stays for another try";
  }
}

// "5-001" is padded to 000005. Seven digits, a missing series, an unknown series and letters are
// all refused. The test name comes from each case's `nome`.
INSTANTIATE_TEST_SUITE_P(
    Casos, CodigoSerie,
    ::testing::Values(TCasoCodigo{"Letras", "abc-xyz", ""}, TCasoCodigo{"CodigoInexistente", "000099-001", ""},
                      TCasoCodigo{"SerieInexistente", "000005-002", ""}, TCasoCodigo{"LongoDemais", "1234567-001", ""},
                      TCasoCodigo{"SemSerie", "000005", ""}, TCasoCodigo{"Completo", "000007-001", "000007"},
                      TCasoCodigo{"SemZeros", "5-001", "000005"}),
    [](const auto& i) { return std::string(i.param.nome); });

TEST_F(PastaDoERP, ElectronicManifestScreenRefusesAnUnknownNote) {
  auto tela = Abrir<TfrmManisfestoEletronico>();
  tela->navegadorAcoes->Incluir();
  QTest::keyClick(tela->grdDocumentos, Qt::Key_Insert);
  tela->rgTipoDocumento[0]->setChecked(true);
  tela->edtCodigoDocFiscal->setText("abc-xyz");
  tela->btnConfirmaDocFIscal->click();
  EXPECT_EQ(UltimaMensagem(), "Nota Fiscal não encontrada!");
  EXPECT_EQ(tela->grdDocumentos->rowCount(), 0);
}

// ---------------------------------------------------------------- the gross weight

TEST_F(PastaDoERP, RemovingADocumentTakesOffWhatItsAddingPutOn) {
  // Worked numbers: 6355.938 is held as 6355.94 in MDFEDOC. The total is then 2248.75 + 6355.94 =
  // 8604.69, not 8604.688. Removing it subtracts the same 6355.94, which leaves exactly 2248.75.
  MudaConhecimento("000003", "PESO", 2248.75);
  MudaConhecimento("000002", "PESO", 6355.938);
  auto tela = Abrir<TfrmCadMDFe>();
  auto peso = [&] { return std::stod(tela->dbNavigator->DataSource->DataSet->Valor("QCARGA")); };
  tela->dbNavigator->Incluir();
  for (const char* cte : {"000003-001", "000002-001"}) {
    QTest::keyClick(tela->grdDocumentos, Qt::Key_Insert);
    tela->edtCodigoDocFiscal->setText(cte);
    tela->btnConfirmaDocFIscal->click();
  }
  ASSERT_EQ(tela->grdDocumentos->rowCount(), 2);
  EXPECT_DOUBLE_EQ(peso(), 8604.69) << "each document adds its weight as MDFEDOC holds it";
  // Row 1 is the second CT-e added, 000002-001. The weight left, 2248.75, shows which row went.
  tela->grdDocumentos->setCurrentCell(1, 0);
  // Answers Yes to the question that confirms the deletion.
  porta_.respostasMsgDlg = {mrYes};
  QTest::keyClick(tela->grdDocumentos, Qt::Key_Delete);
  ASSERT_EQ(tela->grdDocumentos->rowCount(), 1);
  EXPECT_DOUBLE_EQ(peso(), 2248.75);
}

// ---------------------------------------------------------------- seals

TEST_F(PastaDoERP, SealNumbersAreTextAndNewCodesKeepTheTablesForm) {
  // The unloading state is made to match the CT-e first, so the save reaches the end.
  ManifestoGravavel();
  auto tela = Abrir<TfrmCadMDFe>();
  tela->dbNavigator->Alterar();
  ASSERT_TRUE(tela->PodeEditar());
  QTest::keyClick(tela->grdLacres, Qt::Key_Insert);
  QTest::keyClicks(tela->edtInsertLacre, "AB12");
  tela->btnConfirmaLacre->click();
  tela->dbNavigator->Gravar();
  EXPECT_EQ(UltimaMensagem(), "Deseja enviar o MDF-e agora?") << "the manifest was saved";
  // The new seal takes the next code after the ERP's 000001 and 000002, zero-padded to six digits.
  EXPECT_EQ(inst_->Ler("SIMDFELAC", "NLACRE", {"AB12"}, "CODIGO"), "000003") << "after the ERP's 000001 and 000002";
  // CODIGO_MD ties the seal to the manifest it was added to.
  EXPECT_EQ(inst_->Ler("SIMDFELAC", "NLACRE", {"AB12"}, "CODIGO_MD"), "000000001");
}

// ---------------------------------------------------------------- leaving mid-edit

struct TCasoSaida {
  const char* nome;
  // How the test leaves the screen while it is still editing.
  void (*sair)(TfrmCadMDFe&);
};

class SaidaNoMeioDaEdicao : public PastaDoERP, public ::testing::WithParamInterface<TCasoSaida> {};

// The screen moves between fields with Enter: a stray Enter on the question keeps the work.
TEST_P(SaidaNoMeioDaEdicao, EnterOnTheQuestionKeepsTheManifest) {
  auto tela = Abrir<TfrmCadMDFe>();
  tela->dbNavigator->Incluir();
  QTest::keyClick(tela->grdDocumentos, Qt::Key_Insert);
  tela->edtCodigoDocFiscal->setText("000007-001");
  tela->btnConfirmaDocFIscal->click();
  // The question as the real window asks it: Enter presses whatever button is the default.
  TUiQt janelas;
  // The real windowed port is swapped in so a real QMessageBox asks the question. The scripted
  // port is put back after leaving.
  SetUiPort(&janelas);
  std::string pergunta;
  teste::Responder([&](QWidget* w) {
    auto* m = qobject_cast<QMessageBox*>(w);
    // Any other window is closed. The comma expression lets the lambda return void in one line.
    if (!m) return w->close(), void();
    pergunta = m->text().toStdString();
    QTest::keyClick(m, Qt::Key_Return);
  });
  GetParam().sair(*tela);
  SetUiPort(&porta_);
  EXPECT_EQ(pergunta, "Deseja sair, sem gravar as informações");
  EXPECT_TRUE(tela->isVisible());
  // Still visible, still editing and the document still listed: Enter must have pressed a button
  // that keeps the work.
  EXPECT_TRUE(tela->PodeEditar());
  EXPECT_EQ(tela->grdDocumentos->rowCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, SaidaNoMeioDaEdicao,
    ::testing::Values(TCasoSaida{"Escape", [](TfrmCadMDFe& t) { QTest::keyClick(&t, Qt::Key_Escape); }},
                      TCasoSaida{"Fechar", [](TfrmCadMDFe& t) { t.dbNavigator->nBtnFechar->click(); }}),
    [](const auto& i) { return std::string(i.param.nome); });

// ---------------------------------------------------------------- the cancel reason

struct TCasoJustificativa {
  const char* nome;
  std::string digitada;
};

class Justificativa : public PastaDoERP, public ::testing::WithParamInterface<TCasoJustificativa> {};

// Told in the box's own words and asked again; nothing goes out to be refused by the schema.
TEST_P(Justificativa, OutOfBoundsIsAskedAgain) {
  // The manifest is given status "A" before the screen opens, so the cancel action is offered.
  MudaManifesto("STATUS", "A");
  auto tela = Abrir<TfrmCadMDFe>();
  // The first answer is the case's text. The second is empty, which ends the loop with the refusal
  // message seen last in `esperado`.
  porta_.respostasInput = {GetParam().digitada, ""};
  tela->btnCancelarMDFe->click();
  std::vector<std::string> esperado = {"Justificativa:", "A justificativa deve ter de 15 a 255 caracteres.",
                                       "Justificativa:", "Não é possível realizar o cancelamento sem uma justificativa!"};
  EXPECT_EQ(porta_.Textos(), esperado);
  // The status is unchanged, so nothing was cancelled.
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD", {"000000001"}, "STATUS"), "A");
}

// "curta demais" has 12 characters. "   catorze letras  " has 19 with its spaces but 14 without
// them, so the length is counted after trimming. 256 x's exceed the 255-character limit.
INSTANTIATE_TEST_SUITE_P(Casos, Justificativa,
                         ::testing::Values(TCasoJustificativa{"Curta", "curta demais"},
                                           TCasoJustificativa{"CurtaSemEspacos", "   catorze letras  "},
                                           TCasoJustificativa{"Longa", std::string(256, 'x')}),
                         [](const auto& i) { return std::string(i.param.nome); });

// ---------------------------------------------------------------- legibility

double Luminancia(const QColor& c) {
  // The sRGB channel to linear light conversion of WCAG relative luminance. White gives 1 and
  // black gives 0, for a ratio of (1 + 0.05) / (0 + 0.05) = 21.
  auto canal = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * canal(c.redF()) + 0.7152 * canal(c.greenF()) + 0.0722 * canal(c.blueF());
}

// The contrast of a line edit's text on its background as it is drawn now (WCAG ratio).
double Contraste(QLineEdit* e) {
  // Picks the palette group the edit is drawn with now: disabled, or active or inactive by the
  // window's state.
  const auto grupo = !e->isEnabled() ? QPalette::Disabled : e->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
  const double a = Luminancia(e->palette().color(grupo, QPalette::Text));
  const double b = Luminancia(e->palette().color(grupo, QPalette::Base));
  // The brighter colour always goes on top, so the ratio is at least 1 whichever colour is text.
  // 4.5 is the WCAG minimum for normal text.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

TEST_F(PastaDoERP, DriversNameAndCpfStayReadable) {
  auto tela = Abrir<TfrmCadMDFe>();
  ASSERT_FALSE(tela->edtNomeMotorista->text().isEmpty()) << "the generated manifest has its driver";
  // Browsing and editing draw the fields differently, so both states are measured.
  for (bool editar : {false, true}) {
    if (editar) tela->dbNavigator->Alterar();
    SCOPED_TRACE(editar ? "editing" : "browsing");
    EXPECT_GE(Contraste(tela->edtNomeMotorista), 4.5);
    EXPECT_GE(Contraste(tela->edtCPFMotorista), 4.5);
  }
}

// ---------------------------------------------------------------- keys

// Every Alt key that shows on the screen in one state does one thing: the mnemonics of the buttons
// and tabs the user can see and use at that moment.
std::vector<std::string> AtalhosRepetidos(QWidget* tela) {
  // Maps each mnemonic letter, lower-cased, to the labels of the widgets that use it.
  std::map<QChar, std::vector<std::string>> donos;
  auto anota = [&](const QString& texto, const std::string& quem) {
    // "&&" is a literal ampersand, and `++i` skips its second character. "&x" marks x. A trailing
    // "&" is never read, because i + 1 must stay inside the text.
    for (int i = 0; i + 1 < texto.size(); ++i) {
      if (texto[i] != '&') continue;
      if (texto[i + 1] != '&') donos[texto[i + 1].toLower()].push_back(quem);
      ++i;
    }
  };
  // Only visible, enabled buttons and enabled tabs of visible bars count, since hidden or disabled
  // ones take no Alt key.
  for (auto* b : tela->findChildren<QAbstractButton*>())
    if (b->isVisible() && b->isEnabled()) anota(b->text(), b->text().toStdString());
  for (auto* t : tela->findChildren<QTabBar*>())
    if (t->isVisible() && t->isEnabled())
      for (int i = 0; i < t->count(); ++i)
        if (t->isTabEnabled(i)) anota(t->tabText(i), "aba " + t->tabText(i).toStdString());
  std::vector<std::string> r;
  // Only letters with more than one owner are reported, as "x: [owner] [owner]". An empty result
  // means no clash.
  for (const auto& [letra, quem] : donos)
    if (quem.size() > 1) {
      std::string l = QString(letra).toStdString() + ":";
      for (const auto& q : quem) l += " [" + q + "]";
      r.push_back(l);
    }
  return r;
}

TEST_F(PastaDoERP, EachAltKeyDoesOneThing) {
  MudaManifesto("STATUS", "A");  // every action button of the header in use
  auto tela = Abrir<TfrmCadMDFe>();
  EXPECT_EQ(AtalhosRepetidos(tela.get()), std::vector<std::string>{}) << "browsing";
  tela->dbNavigator->Incluir();
  EXPECT_EQ(AtalhosRepetidos(tela.get()), std::vector<std::string>{}) << "editing";
  QTest::keyClick(tela->grdDocumentos, Qt::Key_Insert);
  EXPECT_EQ(AtalhosRepetidos(tela.get()), std::vector<std::string>{}) << "document panel";
}

TEST_F(PastaDoERP, EachAltKeyDoesOneThingOnTheElectronicManifestScreen) {
  auto tela = Abrir<TfrmManisfestoEletronico>();
  EXPECT_EQ(AtalhosRepetidos(tela.get()), std::vector<std::string>{}) << "browsing";
  tela->navegadorAcoes->Incluir();
  EXPECT_EQ(AtalhosRepetidos(tela.get()), std::vector<std::string>{}) << "editing";
}

TEST_F(PastaDoERP, PageKeysWorkFromTheFirstFieldAndAlterFocusesIt) {
  auto tela = Abrir<TfrmCadMDFe>();
  tela->dbNavigator->Alterar();
  // Alterar and Incluir both start at the first field, which the page-key checks below type into.
  EXPECT_EQ(QApplication::focusWidget(), tela->cbxTipoEmitente) << "Alterar starts at the first field";
  tela->dbNavigator->Cancelar();
  tela->dbNavigator->Incluir();
  ASSERT_EQ(QApplication::focusWidget(), tela->cbxTipoEmitente);
  tela->pcInformacoes->setCurrentWidget(tela->tabInformacoes);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
  EXPECT_EQ(tela->pcInformacoes->currentWidget(), tela->tabDocumentos);
  // F4 must switch the page and must not open the combo box's list, which F4 would otherwise do.
  EXPECT_FALSE(tela->cbxTipoEmitente->view()->isVisible()) << "F4 is the page's, not the list's";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
  EXPECT_EQ(tela->pcInformacoes->currentWidget(), tela->tabInformacoes);
}

// ---------------------------------------------------------------- after Cancelar

TEST_F(PastaDoERP, CancelShowsTheStoredWeightAgain) {
  auto tela = Abrir<TfrmCadMDFe>();
  // The shown weight is captured before editing, to compare after Cancelar.
  const QString guardado = tela->edtPesoBruto->text();
  tela->dbNavigator->Alterar();
  tela->edtPesoBruto->setFocus();
  tela->edtPesoBruto->selectAll();
  // The typed "999" replaces the whole selected text.
  QTest::keyClicks(tela->edtPesoBruto, "999");
  tela->dbNavigator->Cancelar();
  EXPECT_EQ(tela->edtPesoBruto->text(), guardado);
}

// ---------------------------------------------------------------- the consultation grid

// After an action the grid shows the row as the table holds it, with the status by name.
TEST_F(PastaDoERP, ConsultationGridFollowsTheActions) {
  auto tela = Abrir<TfrmCadMDFe>();
  auto status = [&] {
    // The status is the last column of the first row, or empty when the grid has no rows.
    const auto linhas = tela->cxgrdMDFe->TodasAsLinhas();
    return linhas.empty() ? std::string() : linhas.front().back().toStdString();
  };
  EXPECT_EQ(status(), "Pendente");
  // The table is changed beforehand to the state the action leaves. The check is then that the
  // grid rereads the row after the action.
  MudaManifesto("STATUS", "E");  // as the action's outcome lands in the table
  porta_.respostasMsgDlg = {mrYes};
  tela->btnEncerraMDFe->click();
  ASSERT_FALSE(porta_.dialogos.empty());
  // The first dialog is the confirmation that names the manifest.
  EXPECT_EQ(porta_.dialogos.front().texto, "Confirma o encerramento do MDF-e 000000001?");
  EXPECT_EQ(status(), "Encerrado");
}

// ---------------------------------------------------------------- layout 3.00 on a small screen

TEST_F(PastaDoERP, Layout300ScreenFits1024x768) {
  // An ini with Versao=3.00 makes the screen build the layout 3.00 page, tabDados300.
  inst_->EscreverIni("127.0.0.1:1", "5A0E0001", "[MDFE]\r\nVersao=3.00\r\n");
  auto tela = Abrir<TfrmCadMDFe>();
  ASSERT_NE(tela->tabDados300, nullptr);
  // 768 less the title bar and a panel of the desktop.
  tela->resize(1024, 700);
  QApplication::processEvents();
  // A minimum size larger than the request would override resize. The size checks catch that.
  EXPECT_LE(tela->height(), 700) << "the window cannot be made small enough";
  EXPECT_LE(tela->width(), 1024);
  for (int pagina = 0; pagina < tela->pcInformacoes->count(); ++pagina) {
    tela->pcInformacoes->setCurrentIndex(pagina);
    QApplication::processEvents();
    SCOPED_TRACE(tela->pcInformacoes->tabText(pagina).toStdString());
    // On every page, both totals fields must have some visible area. An empty visible region means
    // clipped or hidden.
    for (QWidget* total : {static_cast<QWidget*>(tela->edtPesoBruto), static_cast<QWidget*>(tela->cbxUnidade)})
      EXPECT_FALSE(total->visibleRegion().isEmpty()) << "the totals row is on view";
  }
}

// Every problem of the page told at once, in Portuguese, before anything is written; the page is
// shown with the first field to correct focused.
TEST_F(PastaDoERP, Layout300DataCheckedAllAtOnceAtTheSave) {
  inst_->EscreverIni("127.0.0.1:1", "5A0E0001", "[MDFE]\r\nVersao=3.00\r\n");
  ManifestoGravavel();
  auto tela = Abrir<TfrmCadMDFe>();
  tela->dbNavigator->Alterar();
  auto* p = tela->tabDados300;
  ASSERT_NE(p, nullptr);
  p->edtNCM->setText("123");
  p->edtCEAN->setText("12ab");
  p->edtCEPCarrega->setText("1234");
  tela->dbNavigator->Gravar();
  // Problems are joined by "\r", each as "- field invalid: 'value' (rule)", all in one message.
  EXPECT_EQ(UltimaMensagem(), "Corrija os Dados 3.00 (F6):\r- NCM inválido: '123' (2 ou 8 dígitos).\r- GTIN inválido: "
                              "'12ab' (SEM GTIN, ou 8, 12, 13 ou 14 dígitos).\r- CEP Carregamento inválido: '1234' (8 "
                              "dígitos).");
  EXPECT_TRUE(tela->PodeEditar());
  EXPECT_EQ(tela->pcInformacoes->currentWidget(), p);
  EXPECT_EQ(QApplication::focusWidget(), p->edtNCM);
  // CEAN must not hold the refused value, because the refused save wrote nothing.
  EXPECT_NE(inst_->Ler("MDFE300", "CODIGO_MD", {"000000001"}, "CEAN"), "12ab") << "nothing was written";
}

}  // namespace
}  // namespace vk::ui
