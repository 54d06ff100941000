// The electronic manifest screen (action 6) on a generated company folder, driven as the user does:
// the navigator's buttons, the document and seal panels, the keys and the save. Every question is
// answered by a scripted port that records what was shown.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <fstream>
#include <memory>

#include "ambiente_teste.h"
#include "apoio_ui.h"
#include "app/inicio.h"
#include "app/principal.h"
#include "app/trava_manifesto.h"
#include "common_teste_util.h"
#include "core/datetime.h"
#include "store/tabelas_mdfe.h"
#include "ui/common/campos_dados.h"
#include "ui/common/grade_consulta.h"
#include "ui/common/pesquisa_geral.h"
#include "ui/common/navegador.h"
#include "ui/screens/manifesto_eletronico.h"

namespace vk::ui {
namespace {

using vk::teste::TInstalacao;
using vk::teste::TLinha;
namespace fs = std::filesystem;

// kW and kDos are the two code pages the fixture writes and reads with: cp1252 for the ERP's
// SICRTC and SINF rows, cp850 for the manifest tables SIMDFE, MDFEDOC, SIMDFELAC and SIMDFEREG.
const auto kW = TCodePage::cp1252;
const auto kDos = TCodePage::cp850;

// Each test gets a fresh installation with a company, transport documents and an invoice, while
// the screen itself is built only by Abrir. Tests can therefore store manifests, documents or
// seals first and then open the screen on them. Every helper that touches tela_ must come after
// Abrir.
class TelaManifesto : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<TInstalacao>("manifesto6");
    inst_->CriarEmpresa();
    inst_->EscreverIni("127.0.0.1:1");
    // CT-e 101 and 102 go to Minas Gerais, 103 to a client whose postal code is unknown, 104 is
    // cancelled (this screen does not check it); invoice 201 goes to Minas Gerais.
    const struct {
      // Plain C strings copied straight into the row; cancelado becomes CRTC_CAN, so "S" marks
      // CT-e 104 as cancelled.
      const char *codigo, *destinatario, *valor, *cancelado;
    } conhecimentos[] = {{"000101", "00001", "1000.10", "N"},
                         {"000102", "00001", "250.55", "N"},
                         {"000103", "00002", "10.00", "N"},
                         {"000104", "00001", "99.00", "S"}};
    // Every CT-e has sender 00001, series 1 and weight 10.00, and VR_PRESTA and VALOR both take
    // the case's value. That value is what VCARGA adds up: 1000.10 + 250.55 = 1250.65 in the
    // counters test.
    for (const auto& c : conhecimentos)
      inst_->Acrescentar("SICRTC", {{"CODIGO_CRT", c.codigo}, {"SERIE_CRT", "1"}, {"REMETENTE", "00001"},
                                    {"DESTINATA", c.destinatario}, {"CRTC_CAN", c.cancelado}, {"VR_PRESTA", c.valor},
                                    {"PESO", "10.00"}, {"VALOR", c.valor}},
                         kW);
    // Invoice 000201 for client 00001. Its total is read back from SINF where a test needs it, not
    // assumed.
    inst_->CriarNota("000201", "00001");
  }

  // Builds the main form from the same start values the ERP passes (firm directory and action
  // "6"), runs its FormCreate, then builds the screen on it. Agora is replaced by a lambda over
  // agora_, so every saved date and time comes from the fixture's clock. By default that gives
  // DT_EMI 16/12/2026 and HS_EMI 12:00:00.
  void Abrir() {
    principal_ = std::make_unique<app::TfrmPrincipal>(app::CalcularVariaveisInicio(
        {TInstalacao::DiretorioFirmaERP(), "6"}, inst_->DiretorioEXE(), inst_->Raiz().string()));
    principal_->FormCreate();
    tela_ = std::make_unique<TfrmManisfestoEletronico>(*principal_);
    tela_->Agora = [this] { return agora_; };
    tela_->show();
    // processEvents lets the work queued by show run before the test acts, so the first row and
    // the focus are already in place.
    QApplication::processEvents();
  }

  // Reads the current row of the dataset behind the bar. Trailing blanks are dropped because xBase
  // character fields come back padded, so a padded "000000001   " compares equal to "000000001".
  std::string Campo(const char* nome) {
    std::string v = tela_->navegadorAcoes->DataSource->DataSet->Valor(nome);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
  }
  // An empty field counts as 0. Any other text goes through stod, so text that is not a number
  // throws and fails the test.
  double Num(const char* nome) { return Campo(nome).empty() ? 0 : std::stod(Campo(nome)); }
  // Writes into the dataset directly, with no widget or key involved. It is used for QCARGA, which
  // the test sets before any document is added.
  void SetCampo(const char* nome, const std::string& v) { tela_->navegadorAcoes->DataSource->DataSet->SetValor(nome, v); }
  // Typed into a data-bound field, as the user does.
  void Digita(QLineEdit* campo, const std::string& texto) {
    campo->setFocus();
    campo->selectAll();
    QTest::keyClick(campo, Qt::Key_Backspace);
    QTest::keyClicks(campo, QString::fromStdString(texto));
  }

  // Document panel: Insert on the grid, a click on the type, the code, "Confirma".
  void Documento(int tipo, const std::string& codigoSerie) {
    // Insert on the grid opens the panel. tipo is 1-based over rgTipoDocumento: in these tests 1
    // is NF-e, 2 CT-e, 3 NF and 4 CT. The type is clicked rather than set so its click handlers
    // run. codigoSerie is "code-series", e.g. "000101-1".
    QTest::keyClick(tela_->grdDocumentos, Qt::Key_Insert);
    tela_->rgTipoDocumento[tipo - 1]->click();
    tela_->edtCodigoDocFiscal->setText(QString::fromStdString(codigoSerie));
    tela_->btnConfirmaDocFIscal->click();
  }
  // Same path for seals: Insert on the seal grid, the number, then Confirma. An empty n exercises
  // the empty-number check.
  void Lacre(const std::string& n) {
    QTest::keyClick(tela_->grdLacres, Qt::Key_Insert);
    tela_->edtInsertLacre->setText(QString::fromStdString(n));
    tela_->btnConfirmaLacre->click();
  }
  // Text of the last dialog the port recorded, or empty when none was shown. Mostly used as
  // failure context.
  std::string UltimaMensagem() const { return porta_.dialogos.empty() ? std::string() : porta_.dialogos.back().texto; }
  // Searches every recorded dialog, not only the last one, for an exact match. It is used where a
  // later dialog may follow the one checked.
  bool Mostrou(const std::string& texto) const {
    for (const auto& d : porta_.dialogos)
      if (d.texto == texto) return true;
    return false;
  }

  // Appends a manifest row straight to SIMDFE in cp850, without the screen. The default row is
  // pending ("P"), SP to MG, issued 16/12/2026 08:00:00 with one CT-e. extra adds fields such as
  // RECIBO_MD or CODCHAVE after the defaults.
  void Guardado(const std::string& numero, const std::string& serie, const std::string& status = "P",
                const TLinha& extra = {}) {
    TLinha l = {{"CODIGO_MD", numero}, {"SERIE", serie}, {"STATUS", status}, {"TP_EMIT", "1"},
                {"MODAL", "1"}, {"UF_INI", "SP"}, {"UF_FIM", "MG"}, {"DT_EMI", "16/12/2026"},
                {"HS_EMI", "08:00:00"}, {"cUnid", "KG"}, {"qCTe", "1"}};
    l.insert(l.end(), extra.begin(), extra.end());
    inst_->Acrescentar("SIMDFE", l, kDos);
  }
  // The MDFEDOC row carries the manifest number but no manifest series, so a stored document
  // belongs to a number as such. The deletion and numbering cases depend on this.
  void DocumentoGuardado(const std::string& numero, const std::string& tipo, const std::string& codigo) {
    inst_->Acrescentar("MDFEDOC", {{"CODIGO_MD", numero}, {"TP_DOC", tipo}, {"COD_DOC", codigo}, {"SERIE_DOC", "1"}},
                       kDos);
  }
  // Shows the stored manifest `numero` (the bar starts on the last row).
  void Mostra(const std::string& numero) {
    // Walks from First to Eof and stops on the matching row, which leaves the dataset positioned
    // there. FAIL only returns from this helper: the calling test goes on, with the cursor at Eof.
    auto* cj = tela_->navegadorAcoes->DataSource->DataSet;
    for (cj->First(); !cj->Eof(); cj->Next())
      if (Campo("CODIGO_MD") == numero) return;
    FAIL() << "manifesto " << numero << " não está na tela";
  }

  // Inserts a manifest of series `serie` with CT-e 101 and seal 5001, and saves it.
  void NovoGravado(const std::string& serie) {
    // Series, CT-e 000101 as type 2 and seal 5001, then Gravar. Callers check podeEditar
    // afterwards, because a refused save leaves the screen editing.
    tela_->navegadorAcoes->Incluir();
    Digita(tela_->edtSerie, serie);
    Documento(2, "000101-1");
    Lacre("5001");
    tela_->navegadorAcoes->Gravar();
  }

  // The scripted port records each dialog's text and answers questions from respostasMsgDlg. The
  // tests fill that list just before the key or button that asks.
  teste::TPortaRoteiro porta_;
  std::unique_ptr<TInstalacao> inst_;
  std::unique_ptr<app::TfrmPrincipal> principal_;
  // Declared last, so it is destroyed first: before principal_, which it was built on, and before
  // inst_, whose folder it reads.
  std::unique_ptr<TfrmManisfestoEletronico> tela_;
  // Noon, 16/12/2026. A test moves it between saves to check that the emission time is renewed.
  TDateTime agora_ = EncodeDateTime(2026, 12, 16, 12, 0, 0);
};

// ---------------------------------------------------------------- numbering and defaults

struct TCasoNumero {
  const char* nome;
  // Rows stored in SIMDFE before the screen opens, as number and series pairs.
  std::vector<std::pair<std::string, std::string>> existentes;  // number, series
  std::vector<std::string> documentosGuardados;                 // numbers that already have MDFEDOC rows
  // When true, the proposed number is stored in the case's series after Incluir and just before
  // Gravar, so only the save can notice it.
  bool outroUsuarioGrava;  // another user stores the proposed number in the typed series meanwhile
  const char* serieDigitada;
  // The number the bar fills in on Incluir: one past the highest stored number in any series.
  const char* proposto;
  // The number the manifest is actually saved under; it differs from proposto when the proposed
  // number is taken at save time.
  const char* numero;
  // The series as saved, padded to three digits: "1" gives "001" and an empty entry gives "000".
  const char* serie;
  // Whether the warning that the number was moved is expected.
  bool avisa;
};

// Runs the fixture once per TCasoNumero; GetParam gives the case.
class NumeroDoManifesto : public TelaManifesto, public ::testing::WithParamInterface<TCasoNumero> {};

// Traces: with 7 and 41 stored, Incluir proposes 42 and the save keeps it. With 41 stored and
// MDFEDOC already holding 42, 42 is proposed but saved as 43, with the warning. When another user
// stores 1 meanwhile, 1 is proposed and 2 saved.
TEST_P(NumeroDoManifesto, ProposedByTheBarSettledAtSave) {
  const auto& c = GetParam();
  for (const auto& [n, s] : c.existentes) Guardado(n, s);
  for (const auto& n : c.documentosGuardados) DocumentoGuardado(n, "2", "000999");
  Abrir();
  tela_->navegadorAcoes->Incluir();
  EXPECT_EQ(Campo("CODIGO_MD"), c.proposto);
  // Defaults of a new manifest; series, status and access-key code are the user's.
  EXPECT_EQ(Campo("TP_EMIT"), "1");
  EXPECT_EQ(Campo("MODAL"), "1");
  EXPECT_EQ(Campo("FORMA_EMI"), "1");
  EXPECT_EQ(Campo("STATUS"), "P");
  EXPECT_EQ(Campo("UF_INI"), "SP");
  EXPECT_EQ(Campo("UF_FIM"), "SP");
  EXPECT_EQ(Campo("SERIE"), "");
  EXPECT_EQ(Campo("CODCHAVE"), "");
  EXPECT_EQ(Num("QCTE") + Num("QNFE") + Num("QCT") + Num("QNF") + Num("VCARGA"), 0);
  // A new manifest puts the focus on the emitter type combo.
  EXPECT_EQ(QApplication::focusWidget(), tela_->cbxTipoEmitente);
  Digita(tela_->edtSerie, c.serieDigitada);
  Documento(2, "000101-1");
  if (c.outroUsuarioGrava) Guardado(c.proposto, c.serie);
  tela_->navegadorAcoes->Gravar();
  // podeEditar false means the save went through and the screen is browsing again; on failure the
  // last dialog explains why.
  EXPECT_FALSE(tela_->podeEditar()) << UltimaMensagem();
  EXPECT_EQ(Campo("CODIGO_MD"), c.numero);
  EXPECT_EQ(Campo("SERIE"), c.serie);
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {c.numero, c.serie}, "STATUS"), "P");
  // The document row takes the settled number, not the proposed one, so documents follow a number
  // that moved at save.
  EXPECT_EQ(inst_->Ler("MDFEDOC", "COD_DOC", {"000101"}, "CODIGO_MD"), c.numero);
  const std::string aviso =
      std::string("Número do MDF-e alterado para ") + c.numero + ": o número proposto foi usado por outro usuário.";
  EXPECT_EQ(Mostrou(aviso), c.avisa);
}

// The case name becomes the test name. In OutraSerieMesmoNumero, 41 stored only in series 002
// still makes 42 the proposal, which shows the proposal looks at every series.
INSTANTIATE_TEST_SUITE_P(
    Casos, NumeroDoManifesto,
    ::testing::Values(
        TCasoNumero{"Primeiro", {}, {}, false, "1", "000000001", "000000001", "001", false},
        TCasoNumero{"DepoisDo41", {{"000000007", "001"}, {"000000041", "001"}}, {}, false, "001", "000000042",
                    "000000042", "001", false},
        // The number alone keys documents and seals: the same number in another series is free
        // only when nothing of it is stored.
        TCasoNumero{"OutraSerieMesmoNumero", {{"000000041", "002"}}, {}, false, "1", "000000042", "000000042", "001",
                    false},
        TCasoNumero{"NumeroComDocumentos", {{"000000041", "001"}}, {"000000042"}, false, "1", "000000042",
                    "000000043", "001", true},
        TCasoNumero{"UsadoNoMeioTempo", {}, {}, true, "1", "000000001", "000000002", "001", true},
        TCasoNumero{"SerieVazia", {}, {}, false, "", "000000001", "000000001", "000", false}),
    [](const auto& i) { return std::string(i.param.nome); });

// ---------------------------------------------------------------- documents

struct TCasoDocumento {
  const char* nome;
  int tipo;
  const char* codigo;
  // An empty string means the document is accepted; the test checks its first character.
  const char* mensagem;  // "" when accepted
};

class DocumentoManifesto : public TelaManifesto, public ::testing::WithParamInterface<TCasoDocumento> {};

// Each case starts with CT-e 000101 in the grid and stored manifest 9 holding CT-e 102. The
// dialogs are cleared so that only the case's own message is counted. A refusal keeps the panel
// open and the bar disabled so the user can correct the entry; an acceptance closes the panel.
TEST_P(DocumentoManifesto, DuplicatesByCodeSeriesAndType) {
  const auto& c = GetParam();
  // Another stored manifest holds CT-e 102.
  Guardado("000000009", "001");
  DocumentoGuardado("000000009", "2", "000102");
  Abrir();
  tela_->navegadorAcoes->Incluir();
  Documento(2, "000101-1");
  ASSERT_EQ(tela_->Documentos().size(), 1u) << UltimaMensagem();
  porta_.dialogos.clear();
  Documento(c.tipo, c.codigo);
  // A non-empty message means the entry must be refused.
  if (*c.mensagem) {
    ASSERT_EQ(porta_.dialogos.size(), 1u);
    EXPECT_EQ(UltimaMensagem(), c.mensagem);
    EXPECT_EQ(tela_->Documentos().size(), 1u);
    EXPECT_TRUE(tela_->tabInsertDocumentosFiscais->isVisible()) << "the panel stays for a correction";
    EXPECT_FALSE(tela_->navegadorAcoes->isEnabled());
  } else {
    EXPECT_TRUE(porta_.dialogos.empty()) << UltimaMensagem();
    EXPECT_EQ(tela_->Documentos().size(), 2u);
    EXPECT_FALSE(tela_->tabInsertDocumentosFiscais->isVisible());
    EXPECT_TRUE(tela_->navegadorAcoes->isEnabled());
  }
}

// Duplicates are matched on code, series and type together, so the same code as type 4 (CT) is
// accepted beside type 2 (CT-e), in this manifest and in another one. The other-manifest message
// joins two lines with \r and names MDF-e 000000009. Cancelled CT-e 104 goes in, while code
// 000777, absent from SICRTC, is refused.
INSTANTIATE_TEST_SUITE_P(
    Casos, DocumentoManifesto,
    ::testing::Values(TCasoDocumento{"Vazio", 2, "   ", "Preencha o Código-Série!"},
                      TCasoDocumento{"DuplicadoNeste", 2, "000101-1", "Este Documento Fiscal já existe neste cadastro!"},
                      TCasoDocumento{"MesmoCodigoOutroTipoAceito", 4, "000101-1", ""},
                      TCasoDocumento{"DuplicadoEmOutro", 2, "000102-1",
                                     "Este Documento Fiscal já existe em outro cadastro!\rMDF-e 000000009."},
                      TCasoDocumento{"OutroTipoEmOutroAceito", 4, "000102-1", ""},
                      TCasoDocumento{"CanceladoSemChecagem", 2, "000104-1", ""},
                      TCasoDocumento{"DesconhecidoRecusado", 2, "000777-1",
                                     "Conhecimento de transporte não cadastrado no sistema!"}),
    [](const auto& i) { return std::string(i.param.nome); });

// Insert while editing opens the panel with the first type (NF-e) checked, all four types enabled
// and the code empty; the bar waits until the panel closes.
TEST_F(TelaManifesto, EveryTypeIsOfferedAndNFeComesFirst) {
  Abrir();
  tela_->navegadorAcoes->Incluir();
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Insert);
  EXPECT_TRUE(tela_->tabInsertDocumentosFiscais->isVisible());
  EXPECT_FALSE(tela_->navegadorAcoes->isEnabled());
  EXPECT_TRUE(tela_->rgTipoDocumento[0]->isChecked());
  for (auto* r : tela_->rgTipoDocumento) EXPECT_TRUE(r->isEnabled());
  EXPECT_TRUE(tela_->edtCodigoDocFiscal->text().isEmpty());
}

struct TCasoPesquisa {
  const char* nome;
  int tipo;
  const char* titulo;
  // The code-series the field must hold after the pick, e.g. "000201-1".
  const char* escolhido;
};

class PesquisaDoTipo : public TelaManifesto, public ::testing::WithParamInterface<TCasoPesquisa> {};

// NF-e and NF share the invoice search, CT-e and CT share the transport search. The callback looks
// in the first two columns for a cell equal to the first six characters of escolhido, which is the
// code without its series, and makes that row current; Enter confirms it. If no cell matches,
// Enter confirms whatever row is current, and the field check below fails.
TEST_P(PesquisaDoTipo, F8SearchesTheTableOfTheChosenType) {
  const auto& c = GetParam();
  Abrir();
  tela_->navegadorAcoes->Incluir();
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Insert);
  tela_->rgTipoDocumento[c.tipo - 1]->click();
  std::string titulo;
  // Registered before F8 is pressed: the checks right after F8 expect the search window to have
  // been answered and closed already.
  teste::Responder([&](QWidget* w) {
    auto* p = qobject_cast<TfrmPesquisaGeral*>(w);
    if (!p) {
      ADD_FAILURE() << "janela inesperada";
      // Any other window is closed so the test does not hang waiting on it.
      w->close();
      return;
    }
    titulo = p->windowTitle().toStdString();
    // The row of the document the case names, confirmed with Enter.
    auto* m = p->gridPesquisa->Tabela()->model();
    for (int r = 0; r < m->rowCount(); ++r)
      for (int col = 0; col < 2; ++col)
        if (m->index(r, col).data().toString() == QString(c.escolhido).left(6)) p->gridPesquisa->SetLinhaAtual(r);
    QTest::keyClick(p->gridPesquisa->Tabela(), Qt::Key_Return);
  });
  tela_->edtCodigoDocFiscal->setFocus();
  QTest::keyClick(tela_->edtCodigoDocFiscal, Qt::Key_F8);
  EXPECT_EQ(titulo, c.titulo);
  EXPECT_EQ(tela_->edtCodigoDocFiscal->text().toStdString(), c.escolhido);
  tela_->btnConfirmaDocFIscal->click();
  ASSERT_EQ(tela_->Documentos().size(), 1u) << UltimaMensagem();
  EXPECT_EQ(tela_->Documentos()[0].tipo, c.tipo);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, PesquisaDoTipo,
    ::testing::Values(TCasoPesquisa{"NFe", 1, "Pesquisa de Nota Fiscal Emissão Própria", "000201-1"},
                      TCasoPesquisa{"CTe", 2, "Pesquisa de Conhecimento Transporte", "000102-1"},
                      TCasoPesquisa{"NF", 3, "Pesquisa de Nota Fiscal Emissão Própria", "000201-1"},
                      TCasoPesquisa{"CT", 4, "Pesquisa de Conhecimento Transporte", "000102-1"}),
    [](const auto& i) { return std::string(i.param.nome); });

// VCARGA adds each document's value: 1000.10 (CT-e 101) + 250.55 (CT 102) = 1250.65, plus invoice
// 201 twice, once as NF-e and once as NF. Removing CT 102 leaves 1000.10 + 2 × nota. Each counter
// follows its own type.
TEST_F(TelaManifesto, CountersAndCargoValueFollowAddAndRemoveButNotTheWeight) {
  Abrir();
  tela_->navegadorAcoes->Incluir();
  // Set by hand before any document. Every CT-e carries a PESO of 10.00, yet QCARGA must stay
  // 12.5.
  SetCampo("QCARGA", "12.5");
  Documento(2, "000101-1");
  Documento(4, "000102-1");
  Documento(1, "000201-1");
  Documento(3, "000201-1");
  EXPECT_EQ(Num("QCTE"), 1);
  EXPECT_EQ(Num("QCT"), 1);
  EXPECT_EQ(Num("QNFE"), 1);
  EXPECT_EQ(Num("QNF"), 1);
  // The invoice's value comes from the generated note.
  const double nota = std::stod(inst_->Ler("SINF", "CODIGO_NF", {"000201"}, "VRTOTAL_NF", kW));
  EXPECT_DOUBLE_EQ(Num("VCARGA"), 1250.65 + 2 * nota);
  EXPECT_DOUBLE_EQ(Num("QCARGA"), 12.5) << "documents never change the weight here";
  EXPECT_EQ(tela_->edtQCTe->text().toStdString(), "1");

  // Rows follow the order of insertion, so row 1 is the CT 102.
  tela_->grdDocumentos->setCurrentCell(1, 0);  // CT 102
  // The answer to the next question: No must leave the document in place.
  porta_.respostasMsgDlg = {mrNo};
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Delete);
  EXPECT_EQ(UltimaMensagem(), "Deseja Excluir este Registro?");
  EXPECT_EQ(tela_->Documentos().size(), 4u) << "no removal without a yes";
  porta_.respostasMsgDlg = {mrYes};
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Delete);
  EXPECT_EQ(tela_->Documentos().size(), 3u);
  EXPECT_EQ(Num("QCT"), 0);
  EXPECT_DOUBLE_EQ(Num("VCARGA"), 1000.10 + 2 * nota);
  EXPECT_DOUBLE_EQ(Num("QCARGA"), 12.5);
}

// SINF is recreated with DATA_NF so the grid's date column has a value for the invoice; SICRTC has
// no date, so CT-e rows show "" there. Columns are the type caption, code, series, date, two place
// columns and the postal code. For CT-e 103, whose postal code is not in SICEP, the fifth column
// stays empty while the city still shows. Code 000777 is refused, so three rows remain.
TEST_F(TelaManifesto, DocumentGridShowsTheRecipientsPlace) {
  // A date column where the note table has one; the transport documents here have none.
  fs::remove(vk::teste::ArquivoDaTabela(inst_->PastaFirma(), "SINF"));
  inst_->CriarTabela("SINF", {{"CODIGO_NF", 'C', 6}, {"SERIE_NF", 'C', 3}, {"CODCLI_NF", 'C', 5},
                              {"NF_CAN", 'C', 1}, {"VRTOTAL_NF", 'N', 12, 2}, {"PBRUTO", 'N', 12, 2},
                              {"DATA_NF", 'D', 8}},
                     kW);
  inst_->Acrescentar("SINF", {{"CODIGO_NF", "000201"}, {"SERIE_NF", "1"}, {"CODCLI_NF", "00001"},
                              {"VRTOTAL_NF", "10"}, {"DATA_NF", "14/12/2026"}},
                     kW);
  Abrir();
  tela_->navegadorAcoes->Incluir();
  Documento(2, "000101-1");
  Documento(2, "000103-1");
  Documento(1, "000201-1");
  Documento(2, "000777-1");
  EXPECT_EQ(UltimaMensagem(), "Conhecimento de transporte não cadastrado no sistema!") << "unknown document";
  ASSERT_EQ(tela_->grdDocumentos->rowCount(), 3);
  auto linha = [&](int l) {
    std::vector<std::string> r;
    for (int c = 0; c < 7; ++c) r.push_back(tela_->grdDocumentos->item(l, c)->text().toStdString());
    return r;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(linha(0), (V{"CT-e", "000101", "1", "", "3106200", "BELO HORIZONTE", "30130-000"}));
  EXPECT_EQ(linha(1), (V{"CT-e", "000103", "1", "", "", "SALVADOR", "99999-000"})) << "postal code not in SICEP";
  EXPECT_EQ(linha(2), (V{"NF-e", "000201", "1", "14/12/2026", "3106200", "BELO HORIZONTE", "30130-000"}));
}

// ---------------------------------------------------------------- save, cancel, delete

struct TCasoObs {
  const char* nome;
  // When true, MDFEDOC is recreated from the program's own layout, which has OBS.
  bool tabelaComObs;
};

class GravaDocumentos : public TelaManifesto, public ::testing::WithParamInterface<TCasoObs> {};

// The stored seal with CODIGO 41 makes the new seals 000042 and 000043: one past the highest
// stored code, padded to six digits. Series "2" is saved as "002" and modal index 2 as "3". Date
// and time come from agora_. The alter then removes CT-e 101: QCTE drops to 0, MDFEDOC keeps only
// the NF-e row, and SIMDFE still has one row.
TEST_P(GravaDocumentos, RowsSealsAndDatesWritten) {
  if (GetParam().tabelaComObs) {
    // A table this program creates has OBS; the ERP's may not, and is never altered.
    fs::remove(vk::teste::ArquivoDaTabela(inst_->PastaFirma(), "MDFEDOC"));
    // LayoutsMDFe lists the tables this program creates; only the MDFEDOC.DBF layout is used here.
    for (const auto& l : store::LayoutsMDFe())
      if (l.arquivo == "MDFEDOC.DBF") inst_->CriarTabela("MDFEDOC", l.campos, kDos);
  }
  inst_->Acrescentar("SIMDFELAC", {{"CODIGO", "41"}, {"codigo_md", "000000099"}, {"nLacre", "1"}}, kDos);
  Abrir();
  tela_->navegadorAcoes->Incluir();
  Digita(tela_->edtSerie, "2");
  Digita(tela_->edtCodChave, "12345678");
  // The combo's index 2 is saved as MODAL "3", one past the index.
  tela_->cbxModal->setCurrentIndex(2);
  Documento(2, "000101-1");
  Documento(1, "000201-1");
  Lacre("5001");
  Lacre("5002");
  tela_->navegadorAcoes->Gravar();
  ASSERT_FALSE(tela_->podeEditar()) << UltimaMensagem();
  const std::vector<std::string> chave = {"000000001", "002"};
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", chave, "DT_EMI"), "16/12/2026");
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", chave, "HS_EMI"), "12:00:00");
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", chave, "CODCHAVE"), "12345678");
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", chave, "MODAL"), "3");
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", chave, "QCTE"), "1");
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", chave, "QNFE"), "1");
  EXPECT_EQ(inst_->Ler("MDFEDOC", "CODIGO_MD;COD_DOC", {"000000001", "000101"}, "DEST_DOC"), "00001");
  EXPECT_EQ(inst_->Ler("MDFEDOC", "CODIGO_MD;COD_DOC", {"000000001", "000201"}, "TP_DOC"), "1");
  if (GetParam().tabelaComObs) {
    EXPECT_EQ(inst_->Ler("MDFEDOC", "CODIGO_MD;COD_DOC", {"000000001", "000101"}, "OBS"), "CT-e");
    EXPECT_EQ(inst_->Ler("MDFEDOC", "CODIGO_MD;COD_DOC", {"000000001", "000201"}, "OBS"), "NF-e");
  }
  // The seal is looked up by its number. Its CODIGO continues from the stored "41", now in the
  // padded six-digit form.
  EXPECT_EQ(inst_->Ler("SIMDFELAC", "NLACRE", {"5001"}, "CODIGO"), "000042");
  EXPECT_EQ(inst_->Ler("SIMDFELAC", "NLACRE", {"5002"}, "CODIGO"), "000043");
  EXPECT_EQ(inst_->Ler("SIMDFELAC", "NLACRE", {"5002"}, "CODIGO_MD"), "000000001");

  // Alter: one document out, the time renewed, the removed row gone from the table.
  agora_ = EncodeDateTime(2026, 12, 16, 13, 30, 0);
  tela_->navegadorAcoes->Alterar();
  ASSERT_TRUE(tela_->podeEditar());
  tela_->grdDocumentos->setCurrentCell(0, 0);
  porta_.respostasMsgDlg = {mrYes};
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Delete);
  tela_->navegadorAcoes->Gravar();
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", chave, "HS_EMI"), "13:30:00");
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", chave, "QCTE"), "0");
  EXPECT_EQ(inst_->ContarLinhas("MDFEDOC"), 1u);
  EXPECT_EQ(inst_->ContarLinhas("SIMDFE"), 1u) << "written back by number and series, not appended";
}

INSTANTIATE_TEST_SUITE_P(Casos, GravaDocumentos,
                         ::testing::Values(TCasoObs{"TabelaDoERP", false}, TCasoObs{"TabelaComObs", true}),
                         [](const auto& i) { return std::string(i.param.nome); });

// First, an edit of stored manifest 3 is cancelled after removing its stored document, adding CT-e
// 101 and adding seal 9: the grid returns to CT-e 102, with no seals and QCTE 1. Then a new
// manifest with a document is cancelled. No table gains or loses a row, and the view returns to
// manifest 3 with its own grid.
TEST_F(TelaManifesto, CancelAfterAddingDocumentsLeavesTheTablesAsTheyWere) {
  Guardado("000000003", "001");
  DocumentoGuardado("000000003", "2", "000102");
  Abrir();
  Mostra("000000003");
  ASSERT_EQ(tela_->Documentos().size(), 1u);
  // An edit: the stored document out, another in, a seal; then cancelled.
  tela_->navegadorAcoes->Alterar();
  porta_.respostasMsgDlg = {mrYes};
  tela_->grdDocumentos->setCurrentCell(0, 0);
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Delete);
  Documento(2, "000101-1");
  Lacre("9");
  tela_->navegadorAcoes->Cancelar();
  ASSERT_EQ(tela_->Documentos().size(), 1u);
  EXPECT_EQ(tela_->Documentos()[0].codDoc, "000102");
  EXPECT_TRUE(tela_->Lacres().empty());
  EXPECT_EQ(Num("QCTE"), 1);
  // A new manifest with documents, cancelled.
  tela_->navegadorAcoes->Incluir();
  Documento(2, "000101-1");
  tela_->navegadorAcoes->Cancelar();
  EXPECT_EQ(inst_->ContarLinhas("MDFEDOC"), 1u);
  EXPECT_EQ(inst_->ContarLinhas("SIMDFELAC"), 0u);
  EXPECT_EQ(inst_->ContarLinhas("SIMDFE"), 1u);
  EXPECT_EQ(Campo("CODIGO_MD"), "000000003");
  EXPECT_EQ(tela_->grdDocumentos->rowCount(), 1);
}

struct TCasoStatus {
  const char* nome;
  const char* status;
  // Written into the stored row's RECIBO_MD; empty means never sent.
  const char* extra;  // RECIBO_MD
  bool altera, exclui;
};

class SomentePendente : public TelaManifesto, public ::testing::WithParamInterface<TCasoStatus> {};

// Each case stores manifest 5 with one document and one seal. A refused alter shows the
// pending-only message. An allowed alter is cancelled first so that Excluir acts from browsing. A
// deletion removes the SIMDFE, MDFEDOC and SIMDFELAC rows together, and its only dialog is the
// confirmation.
TEST_P(SomentePendente, AlteredOrDeletedOnlyWhilePending) {
  const auto& c = GetParam();
  Guardado("000000005", "001", c.status, {{"RECIBO_MD", c.extra}});
  DocumentoGuardado("000000005", "2", "000101");
  inst_->Acrescentar("SIMDFELAC", {{"CODIGO", "1"}, {"codigo_md", "000000005"}, {"nLacre", "77"}}, kDos);
  Abrir();
  Mostra("000000005");
  tela_->navegadorAcoes->Alterar();
  EXPECT_EQ(tela_->podeEditar(), c.altera);
  if (!c.altera) {
    EXPECT_EQ(UltimaMensagem(), "Somente um MDF-e pendente pode ser alterado.");
  }
  if (c.altera) tela_->navegadorAcoes->Cancelar();
  porta_.dialogos.clear();
  porta_.respostasMsgDlg = {mrYes};
  tela_->navegadorAcoes->Excluir();
  EXPECT_EQ(inst_->ContarLinhas("SIMDFE"), c.exclui ? 0u : 1u) << UltimaMensagem();
  EXPECT_EQ(inst_->ContarLinhas("MDFEDOC"), c.exclui ? 0u : 1u) << "the documents go with the manifest";
  EXPECT_EQ(inst_->ContarLinhas("SIMDFELAC"), c.exclui ? 0u : 1u) << "and so do the seals";
  if (c.exclui) {
    EXPECT_EQ(porta_.Textos(), std::vector<std::string>{"Confirma a exclusão deste registro?"});
  }
}

// Only a pending manifest with no receipt may be both edited and deleted; every other status
// allows neither.
INSTANTIATE_TEST_SUITE_P(
    Casos, SomentePendente,
    ::testing::Values(TCasoStatus{"Pendente", "P", "", true, true}, TCasoStatus{"Autorizado", "A", "1", false, false},
                      TCasoStatus{"Encerrado", "E", "1", false, false}, TCasoStatus{"Cancelado", "C", "1", false, false},
                      // Pending but sent: the lot answered later; it may be edited, not deleted.
                      TCasoStatus{"PendenteEnviado", "P", "351000000000001", true, false}),
    [](const auto& i) { return std::string(i.param.nome); });

// Another user rewrites the only SIMDFE row through store::TTabela after the screen has loaded it.
// The inner scope closes that table before the screen acts. The deletion is refused with a message
// about the change. The following save of a new manifest must not carry that deletion along: two
// rows, and the other user's 09:00:00 kept.
TEST_F(TelaManifesto, ARefusedDeletionDoesNotRideAlongWithTheNextSave) {
  Guardado("000000005", "001");
  Abrir();
  Mostra("000000005");
  {
    // Another user changes the row after the screen loaded it.
    store::TTabela t(inst_->PastaFirma().string(), "SIMDFE", kDos);
    t.Open();
    t.First();
    t.Edit();
    t.FieldByName("HS_EMI").SetAsString("09:00:00");
    t.Post();
  }
  porta_.respostasMsgDlg = {mrYes};
  tela_->navegadorAcoes->Excluir();
  EXPECT_NE(UltimaMensagem().find("alterado por outro usuário"), std::string::npos) << UltimaMensagem();
  NovoGravado("1");
  EXPECT_FALSE(tela_->podeEditar()) << UltimaMensagem();
  EXPECT_EQ(inst_->ContarLinhas("SIMDFE"), 2u) << "the other user's row stays, the new one is saved";
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000005", "001"}, "HS_EMI"), "09:00:00");
}

// Number 5 exists in series 001 and 002. Moving the shown 001 into 002 is refused by name and the
// edit stays open. Series 3 is free, so the same edit saves, rewriting the row as 003 without
// adding one.
TEST_F(TelaManifesto, SeriesChangedToOneThatHoldsTheNumberIsRefused) {
  Guardado("000000005", "001");
  Guardado("000000005", "002");
  Abrir();
  Mostra("000000005");
  ASSERT_EQ(Campo("SERIE"), "001");
  tela_->navegadorAcoes->Alterar();
  Digita(tela_->edtSerie, "2");
  tela_->navegadorAcoes->Gravar();
  EXPECT_EQ(UltimaMensagem(), "Já existe o MDF-e 000000005 na série 002.");
  EXPECT_TRUE(tela_->podeEditar());
  Digita(tela_->edtSerie, "3");
  tela_->navegadorAcoes->Gravar();
  EXPECT_FALSE(tela_->podeEditar()) << UltimaMensagem();
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000005", "003"}, "STATUS"), "P");
  EXPECT_EQ(inst_->ContarLinhas("SIMDFE"), 2u);
}

// Number 5 exists in series 001 and 002, and its MDFEDOC row is keyed by number alone. Deleting
// the shown manifest removes only that SIMDFE row and keeps the document that series 002 still
// holds.
TEST_F(TelaManifesto, DeletingKeepsTheDocumentsAnotherSeriesStillHolds) {
  Guardado("000000005", "001");
  Guardado("000000005", "002");
  DocumentoGuardado("000000005", "2", "000101");
  Abrir();
  Mostra("000000005");
  porta_.respostasMsgDlg = {mrYes};
  tela_->navegadorAcoes->Excluir();
  EXPECT_EQ(inst_->ContarLinhas("SIMDFE"), 1u);
  EXPECT_EQ(inst_->ContarLinhas("MDFEDOC"), 1u);
}

// ---------------------------------------------------------------- access-key code

struct TCasoChave {
  const char* nome;
  const char* digitado;
  bool aceito;
};

class CodigoChaveManifesto : public TelaManifesto, public ::testing::WithParamInterface<TCasoChave> {};

// The access-key code takes an empty field or eight digits. A refusal keeps the screen editing,
// writes no SIMDFE row and puts the focus back on the field. "1234abcd" is refused just like the
// four-digit "1234".
TEST_P(CodigoChaveManifesto, EmptyOrEightDigits) {
  const auto& c = GetParam();
  Abrir();
  tela_->navegadorAcoes->Incluir();
  Digita(tela_->edtSerie, "1");
  Digita(tela_->edtCodChave, c.digitado);
  tela_->navegadorAcoes->Gravar();
  EXPECT_EQ(tela_->podeEditar(), !c.aceito) << UltimaMensagem();
  EXPECT_EQ(inst_->ContarLinhas("SIMDFE"), c.aceito ? 1u : 0u);
  if (!c.aceito) {
    EXPECT_EQ(UltimaMensagem(), "Cód. Chave Acesso: informe os oito dígitos do código ou deixe o campo em branco.");
    EXPECT_EQ(QApplication::focusWidget(), tela_->edtCodChave);
  }
}

INSTANTIATE_TEST_SUITE_P(Casos, CodigoChaveManifesto,
                         ::testing::Values(TCasoChave{"Vazio", "", true}, TCasoChave{"OitoDigitos", "12345678", true},
                                           TCasoChave{"Curto", "1234", false},
                                           TCasoChave{"LetrasNaoEntram", "1234abcd", false}),
                         [](const auto& i) { return std::string(i.param.nome); });

struct TCasoEnviado {
  const char* nome;
  const char* recibo;
  // When true, a signed XML named by the manifest's key is written in the XML folder before the
  // screen opens.
  bool arquivoAssinado;
  // When true, a SIMDFEREG row for number 5 and series 001 is added.
  bool registro;
  // Whether code and series must be read-only once editing starts, and what EnviadoAntes must
  // report.
  bool congelado;
};

class ChaveCongelada : public TelaManifesto, public ::testing::WithParamInterface<TCasoEnviado> {};

// Any one of three marks of an earlier send freezes the code and the series during an alter: a
// receipt, a signed XML saved under the manifest's key, or a register row. With none of them both
// fields stay editable.
TEST_P(ChaveCongelada, OnceSentTheCodeAndSeriesStay) {
  const auto& c = GetParam();
  Guardado("000000005", "001", "P", {{"CODCHAVE", "87654321"}, {"RECIBO_MD", c.recibo}});
  if (c.arquivoAssinado) {
    // A signed document saved by a send under this number, series and code.
    fs::create_directories(inst_->PastaXML());
    // The key joins fixed parts with the stored row's number 000000005, series 001 and code
    // 87654321. The file name is key plus "-mdfe.xml", the same pattern the flow test finds after
    // a real send.
    const std::string chave = std::string("35") + "2612" + "11222333000181" + "58" + "001" + "000000005" + "1" + "87654321" + "0";
    std::ofstream(inst_->PastaXML() / (chave + "-mdfe.xml")) << "<MDFe/>";
  }
  Abrir();  // creates the register table
  // Appended only after Abrir, since the table exists only once the screen has opened.
  if (c.registro)
    inst_->Acrescentar("SIMDFEREG", {{"CODIGO_MD", "000000005"}, {"SERIE_MD", "001"}}, kDos);
  Mostra("000000005");
  tela_->navegadorAcoes->Alterar();
  ASSERT_TRUE(tela_->podeEditar());
  EXPECT_EQ(tela_->edtCodChave->isReadOnly(), c.congelado);
  EXPECT_EQ(tela_->edtSerie->isReadOnly(), c.congelado);
  EXPECT_EQ(tela_->EnviadoAntes(), c.congelado);
}

INSTANTIATE_TEST_SUITE_P(Casos, ChaveCongelada,
                         ::testing::Values(TCasoEnviado{"NuncaEnviado", "", false, false, false},
                                           TCasoEnviado{"ComRecibo", "351000000000001", false, false, true},
                                           TCasoEnviado{"DocumentoAssinadoSalvo", "", true, false, true},
                                           TCasoEnviado{"Registrado", "", false, true, true}),
                         [](const auto& i) { return std::string(i.param.nome); });

// ---------------------------------------------------------------- seals

TEST_F(TelaManifesto, SealsPanelChecksAndRemoval) {
  // F5 shows the tab with the seal grid. An empty seal is refused while the panel stays open, and
  // both the page control and the bar are disabled until it closes. A repeated 777 is refused with
  // the same text the document panel uses. Escape closes only the panel. Deleting a seal asks
  // nothing, unlike deleting a document.
  Abrir();
  tela_->navegadorAcoes->Incluir();
  QTest::keyClick(tela_.get(), Qt::Key_F5);
  Lacre("");
  EXPECT_EQ(UltimaMensagem(), "Preencha o Número do Lacre!");
  EXPECT_TRUE(tela_->painelInsertLacre->isVisible());
  EXPECT_FALSE(tela_->pcInformacoes->isEnabled()) << "the page control waits for the panel";
  EXPECT_FALSE(tela_->navegadorAcoes->isEnabled());
  tela_->edtInsertLacre->setText("777");
  tela_->btnConfirmaLacre->click();
  EXPECT_FALSE(tela_->painelInsertLacre->isVisible());
  EXPECT_TRUE(tela_->pcInformacoes->isEnabled());
  Lacre("777");
  EXPECT_EQ(UltimaMensagem(), "Este Documento Fiscal já existe neste cadastro!");
  QTest::keyClick(tela_.get(), Qt::Key_Escape);
  EXPECT_FALSE(tela_->painelInsertLacre->isVisible());
  EXPECT_TRUE(tela_->navegadorAcoes->isEnabled());
  Lacre("888");
  ASSERT_EQ(tela_->Lacres().size(), 2u);
  tela_->grdLacres->setCurrentCell(0, 0);
  const size_t antes = porta_.dialogos.size();
  QTest::keyClick(tela_->grdLacres, Qt::Key_Delete);
  EXPECT_EQ(porta_.dialogos.size(), antes) << "seals go without a question";
  ASSERT_EQ(tela_->Lacres().size(), 1u);
  EXPECT_EQ(tela_->Lacres()[0].nlacre, "888");
  EXPECT_EQ(tela_->grdLacres->rowCount(), 1);
}

// Without Incluir or Alterar, Insert on either grid opens no panel. Sending is allowed only while
// browsing, and the cancel button stays disabled on this screen in both modes.
TEST_F(TelaManifesto, PanelsAndKeysActOnlyWhileEditing) {
  Guardado("000000005", "001");
  Abrir();
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Insert);
  QTest::keyClick(tela_->grdLacres, Qt::Key_Insert);
  EXPECT_FALSE(tela_->tabInsertDocumentosFiscais->isVisible());
  EXPECT_FALSE(tela_->painelInsertLacre->isVisible());
  EXPECT_FALSE(tela_->btnCancelaMDFe->isEnabled()) << "cancelling is not on this screen";
  EXPECT_TRUE(tela_->btnEnviaXML->isEnabled());
  tela_->navegadorAcoes->Alterar();
  EXPECT_FALSE(tela_->btnEnviaXML->isEnabled()) << "no send of a manifest being edited";
}

// ---------------------------------------------------------------- keys and tabs

struct TCasoFechaPainel {
  const char* nome;
  // Receives the screen and performs one way of closing the open document panel.
  std::function<void(TfrmManisfestoEletronico&)> acao;
};

class FechaPainelManifesto : public TelaManifesto, public ::testing::WithParamInterface<TCasoFechaPainel> {};

// Each way of closing the document panel must leave the edit open, the screen shown and the bar
// enabled again. While a panel is open, Escape closes that panel, not the screen.
TEST_P(FechaPainelManifesto, AndEnablesTheBar) {
  Abrir();
  tela_->navegadorAcoes->Incluir();
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Insert);
  ASSERT_TRUE(tela_->tabInsertDocumentosFiscais->isVisible());
  GetParam().acao(*tela_);
  EXPECT_FALSE(tela_->tabInsertDocumentosFiscais->isVisible());
  EXPECT_TRUE(tela_->navegadorAcoes->isEnabled());
  EXPECT_TRUE(tela_->isVisible()) << "the screen stays";
  EXPECT_TRUE(tela_->podeEditar());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, FechaPainelManifesto,
    ::testing::Values(
        TCasoFechaPainel{"Escape", [](TfrmManisfestoEletronico& t) { QTest::keyClick(&t, Qt::Key_Escape); }},
        TCasoFechaPainel{"Fechar", [](TfrmManisfestoEletronico& t) { t.btnFechaDocFiscal->click(); }},
        TCasoFechaPainel{"F5", [](TfrmManisfestoEletronico& t) { QTest::keyClick(&t, Qt::Key_F5); }},
        TCasoFechaPainel{"AbaConsulta", [](TfrmManisfestoEletronico& t) { t.pcPrincipal->setCurrentWidget(t.tabConsulta); }}),
    [](const auto& i) { return std::string(i.param.nome); });

// F5 shows the information tab and F4 the documents tab, without any edit in progress.
TEST_F(TelaManifesto, FunctionKeysSwitchTheTabs) {
  Abrir();
  QTest::keyClick(tela_.get(), Qt::Key_F5);
  EXPECT_EQ(tela_->pcInformacoes->currentWidget(), tela_->tabInformacoes);
  QTest::keyClick(tela_.get(), Qt::Key_F4);
  EXPECT_EQ(tela_->pcInformacoes->currentWidget(), tela_->tabDocumentos);
}

// Escape during an edit asks first. No keeps both the screen and the edit. Yes closes the screen
// without writing SIMDFE or MDFEDOC, so the document added in the edit goes nowhere.
TEST_F(TelaManifesto, EscapeClosesUnlessTheEditIsKept) {
  Abrir();
  tela_->navegadorAcoes->Incluir();
  Documento(2, "000101-1");
  porta_.respostasMsgDlg = {mrNo};
  QTest::keyClick(tela_.get(), Qt::Key_Escape);
  EXPECT_EQ(UltimaMensagem(), "Deseja sair, sem gravar as informações");
  EXPECT_TRUE(tela_->isVisible());
  EXPECT_TRUE(tela_->podeEditar());
  porta_.respostasMsgDlg = {mrYes};
  QTest::keyClick(tela_.get(), Qt::Key_Escape);
  EXPECT_FALSE(tela_->isVisible());
  EXPECT_EQ(inst_->ContarLinhas("SIMDFE"), 0u);
  EXPECT_EQ(inst_->ContarLinhas("MDFEDOC"), 0u);
}

// With no edit in progress Escape closes at once; the port records no dialog.
TEST_F(TelaManifesto, EscapeWithoutAnEditClosesAtOnce) {
  Abrir();
  QTest::keyClick(tela_.get(), Qt::Key_Escape);
  EXPECT_FALSE(tela_->isVisible());
  EXPECT_TRUE(porta_.dialogos.empty());
}

// The stored manifest has no RECIBO_MD, so the receipt query stops at a message.
TEST_F(TelaManifesto, ReceiptQueryNeedsAReceipt) {
  Guardado("000000005", "001");
  Abrir();
  Mostra("000000005");
  tela_->btnConsultaMDFe->click();
  EXPECT_EQ(UltimaMensagem(), "Número do recibo não encontrado!");
}

// Moving the bar reloads the grid from MDFEDOC for the manifest now shown: one document for 5, two
// for 6. The grid shows type 1's caption, "NF-e". A deletion inside an edit that is then cancelled
// brings both documents back.
TEST_F(TelaManifesto, MovingShowsEachManifestsOwnDocuments) {
  Guardado("000000005", "001");
  Guardado("000000006", "001");
  DocumentoGuardado("000000005", "2", "000101");
  DocumentoGuardado("000000006", "2", "000102");
  DocumentoGuardado("000000006", "1", "000201");
  Abrir();
  Mostra("000000005");
  ASSERT_EQ(tela_->Documentos().size(), 1u);
  EXPECT_EQ(tela_->Documentos()[0].codDoc, "000101");
  tela_->navegadorAcoes->Proximo();
  EXPECT_EQ(Campo("CODIGO_MD"), "000000006");
  EXPECT_EQ(tela_->Documentos().size(), 2u);
  EXPECT_EQ(tela_->grdDocumentos->item(1, 0)->text().toStdString(), "NF-e") << "the type's caption";
  // A cancelled edit leaves the same manifest on view, with its own documents.
  tela_->navegadorAcoes->Alterar();
  porta_.respostasMsgDlg = {mrYes};
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Delete);
  tela_->navegadorAcoes->Cancelar();
  EXPECT_EQ(Campo("CODIGO_MD"), "000000006");
  EXPECT_EQ(tela_->Documentos().size(), 2u);
}

// store::CriaTabela recreates SIMDFE with its SICOMDFE index, then manifest 5 is stored and 6
// saved through the screen. The Perl reader prints one "key TAB record" line per index entry: 5
// points at record 1 and 6 at record 2, so the save keeps the index in step.
TEST_F(TelaManifesto, SaveKeepsTheIndexTheErpFindsManifestsBy) {
  // SIMDFE as this program creates it, with SICOMDFE.
  fs::remove(vk::teste::ArquivoDaTabela(inst_->PastaFirma(), "SIMDFE"));
  store::CriaTabela(inst_->PastaFirma().string());
  Guardado("000000005", "001");
  Abrir();
  NovoGravado("1");
  ASSERT_FALSE(tela_->podeEditar()) << UltimaMensagem();
  const auto r = vk::teste::ExecutarPerl({std::string(VKMDFE_SOURCE_DIR) + "/tests/store/xbase_ler.pl", "indice",
                                          (inst_->PastaFirma() / "SICOMDFE.CDX").string(), "SICOMDFE"});
  ASSERT_EQ(r.status, 0) << r.erros;
  EXPECT_EQ(r.saida, "000000005\t1\n000000006\t2\n");
}

// ---------------------------------------------------------------- the screen and a send at once

// The program as the ERP starts it, in a process of its own; returns its exit status and output.
int ProgramaEmOutroProcesso(const TInstalacao& inst, const std::vector<std::string>& args, std::string& saida) {
  // The binary is hard-linked into the installation's EXE directory on first use. argv is the
  // binary, the firm directory, then args.
  const fs::path exe = fs::path(inst.DiretorioEXE()) / "VKMDFe";
  if (!fs::exists(exe)) fs::create_hard_link(fs::path(VKMDFE_BINARY_DIR) / "app" / "VKMDFe", exe);
  const fs::path arquivo = inst.Raiz() / "outro-processo.out";
  std::vector<std::string> argv = {exe.string(), TInstalacao::DiretorioFirmaERP()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The child's environment is built from scratch rather than inherited: console UI, offscreen Qt,
  // a short PATH, the drive at the installation root, and leak detection off.
  std::vector<std::string> ambiente = {"VKMDFE_UI=console", "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin",
                                       "VKMDFE_DRIVE=" + inst.Raiz().string(), "ASAN_OPTIONS=detect_leaks=0"};
  std::vector<char*> pa, pe;
  for (auto& a : argv) pa.push_back(a.data());
  pa.push_back(nullptr);
  for (auto& a : ambiente) pe.push_back(a.data());
  pe.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  // stdout goes to a file in the installation root.
  posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, arquivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // stderr is then copied from the opened stdout, so saida holds both streams in the order they
  // were written. The open must come before this dup2.
  posix_spawn_file_actions_adddup2(&acoes, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int r = posix_spawn(&pid, pa[0], &acoes, nullptr, pa.data(), pe.data());
  posix_spawn_file_actions_destroy(&acoes);
  // A failed spawn returns -1 and leaves saida untouched.
  if (r != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream f(arquivo);
  saida.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  // The exit status only when the child exited normally; a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A manifest shown and edited on the screen while the send works on it: the save takes the
// manifest's lock (the one the send holds for its whole run) and reads its state from the files
// first. Authorized meanwhile by the real program in another process, or being sent right now, the
// manifest gets none of the screen's rows; once the send lets go of a pending manifest, the same
// save writes them.
TEST_F(TelaManifesto, EnvioEnquantoATelaEditaNadaGravadoSobreOAutorizado) {
  // The test needs the authorizer program and skips when it was not built.
  if (!vk::teste::AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
  vk::teste::TAutorizador autorizador;
  inst_->EscreverIni(autorizador.Host());
  // Two pending manifests, 50 and 51 in series 001: the first is authorized meanwhile, the second
  // is locked during the save.
  inst_->CriarManifesto("000000050", "001", {"50"});
  inst_->CriarManifesto("000000051", "001", {"51"});
  Abrir();
  // Counts SIMDFELAC rows anew on every call.
  const auto lacres = [&] { return inst_->ContarLinhas("SIMDFELAC"); };

  // Sent and authorized by another process while the screen edits it.
  Mostra("000000050");
  tela_->navegadorAcoes->Alterar();
  ASSERT_TRUE(tela_->podeEditar()) << UltimaMensagem();
  Lacre("9050");
  // Taken after the seal is added on screen, so any row the later save writes shows up as a
  // difference.
  const std::size_t antes = lacres();
  std::string saida;
  // Action 4 with "50" and "1" sends manifest 50 of series 1 in a separate process while the
  // screen still holds its edit; the status must become "A".
  ASSERT_EQ(ProgramaEmOutroProcesso(*inst_, {"4", "50", "1"}, saida), app::csSucesso) << saida;
  ASSERT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000050", "001"}, "STATUS"), "A");
  porta_.dialogos.clear();
  // The save reads the manifest's state from the files first and finds it authorized, so it
  // refuses. No seal row is written, and the status stays "A".
  tela_->navegadorAcoes->Gravar();
  EXPECT_TRUE(Mostrou("Não é posssível alterar um MDF-e já autorizado!")) << UltimaMensagem();
  EXPECT_EQ(lacres(), antes) << "a seal was written for an authorized manifest";
  EXPECT_EQ(inst_->Ler("SIMDFELAC", "NLACRE", {"9050"}, "CODIGO_MD"), "");
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000050", "001"}, "STATUS"), "A");
  // Leaves edit mode so Mostra can move the bar to the next manifest.
  tela_->navegadorAcoes->Cancelar();

  // Being sent: the send's lock is held while the screen saves.
  Mostra("000000051");
  tela_->navegadorAcoes->Alterar();
  ASSERT_TRUE(tela_->podeEditar()) << UltimaMensagem();
  Lacre("9051");
  {
    // Takes the same per-manifest lock a send holds, for 000000051 series 001 in the firm's path.
    // While envio lives, the save is refused with a message naming 51/1, and no seal is written.
    app::TTravaManifesto envio(principal_->caminhoFirma, "000000051", "001");
    ASSERT_TRUE(envio.Obtida());
    porta_.dialogos.clear();
    tela_->navegadorAcoes->Gravar();
    EXPECT_TRUE(Mostrou("O MDF-e 51/1 está sendo processado por outro usuário.")) << UltimaMensagem();
    EXPECT_EQ(inst_->Ler("SIMDFELAC", "NLACRE", {"9051"}, "CODIGO_MD"), "");
  }
  // The refused save left the screen editing with seal 9051 still in it. Once the lock is released
  // by the end of the scope, the same Gravar writes the seal under 000000051.
  porta_.dialogos.clear();
  tela_->navegadorAcoes->Gravar();
  EXPECT_FALSE(tela_->podeEditar()) << UltimaMensagem();
  EXPECT_EQ(inst_->Ler("SIMDFELAC", "NLACRE", {"9051"}, "CODIGO_MD"), "000000051");
}

}  // namespace
}  // namespace vk::ui
