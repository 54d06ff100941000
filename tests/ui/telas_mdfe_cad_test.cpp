// The manifest maintenance screen on a generated company folder, driven as the user does: the
// navigator's buttons, the document and seal panels, the keys, the save and the action buttons.
// Every question is answered by a scripted port that records what was shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QRadioButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "ambiente_teste.h"
#include "app/inicio.h"
#include "app/principal.h"
#include "common_teste_util.h"
#include "core/datetime.h"
#include "ui/common/campos_dados.h"
#include "ui/common/navegador.h"
#include "ui/screens/cad_mdfe.h"
#include "tests/nome_caso.h"

namespace vk::ui {
namespace {

using vk::teste::TInstalacao;

// The scripted port, also keeping the return windows' texts.
class TPortaTela : public teste::TPortaRoteiro {
 public:
  // Joins the window's lines, each ending in a newline, into one string per window, so a test can
  // tell from an empty retornos that no return window was shown.
  void MostrarRetorno(const TRetornoJanela& r) override {
    std::string t;
    for (const auto& l : r.linhas) t += l + "\n";
    retornos.push_back(t);
  }
  // One entry per return window shown, in the order they appeared.
  std::vector<std::string> retornos;
};

// One CT-e row as written to SICRTC, every field as text; valor goes to both VR_PRESTA and VALOR,
// and cancelado "S" marks the cancelled one.
struct TConhecimento {
  const char* codigo;
  const char* destinatario;
  const char* valor;
  const char* peso;
  const char* cancelado;
};

// CT-e 101 and 102 go to Minas Gerais, 103 to a client whose postal code is unknown, 104 is
// cancelled, 105 goes to Bahia.
const TConhecimento kConhecimentos[] = {{"000101", "00001", "1000.10", "50.00", "N"},
                                        {"000102", "00001", "250.55", "20.00", "N"},
                                        {"000103", "00002", "10.00", "1.00", "N"},
                                        {"000104", "00001", "99.00", "9.00", "S"},
                                        {"000105", "00003", "70.00", "3.00", "N"}};

// Each test gets a fresh company folder. Rows the screen must see when it opens are stored before
// Abrir, which builds the screen; tests then drive it only through widgets, keys and the
// navigator.
class TelaCadMDFe : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<TInstalacao>("cadmdfe");
    inst_->CriarEmpresa();
    inst_->EscreverIni("127.0.0.1:1");
    // The client and CT-e tables are written in cp1252, while the manifest tables below use cp850.
    const auto w = TCodePage::cp1252;
    // Client 00003 is in BA; it is the remitter of every CT-e and the recipient of 105, which
    // gives the case of documents bound to different states.
    inst_->Acrescentar("CLIENTES", {{"CODIGO_CLI", "00003"}, {"NOME_CLI", "CLIENTE BAIANO"}, {"ESTADO_CLI", "BA"},
                                    {"CIDADE_CLI", "SALVADOR"}, {"CEP_CLI", "40010-000"}},
                       w);
    // Every CT-e has series "1", so the panel's code-series text for them is like "000101-1".
    for (const auto& c : kConhecimentos)
      inst_->Acrescentar("SICRTC", {{"CODIGO_CRT", c.codigo}, {"SERIE_CRT", "1"}, {"REMETENTE", "00003"},
                                    {"DESTINATA", c.destinatario}, {"CRTC_CAN", c.cancelado}, {"VR_PRESTA", c.valor},
                                    {"PESO", c.peso}, {"VALOR", c.valor}},
                         w);
    // The invoice 000201 for client 00001 is the NF-e that the validation cases type as
    // "000201-1".
    inst_->CriarNota("000201", "00001");
  }

  // Builds the main form from the installation, then the screen on it. processEvents lets the show
  // take effect, so isVisible checks made right after are meaningful.
  void Abrir() {
    principal_ = std::make_unique<app::TfrmPrincipal>(app::CalcularVariaveisInicio(
        {TInstalacao::DiretorioFirmaERP(), "7"}, inst_->DiretorioEXE(), inst_->Raiz().string()));
    principal_->FormCreate();
    tela_ = std::make_unique<TfrmCadMDFe>(*principal_);
    // The lambda reads agora_ at each call, so a test moves the screen's clock by assigning agora_
    // before a save or a cancel button.
    tela_->Agora = [this] { return agora_; };
    tela_->show();
    QApplication::processEvents();
  }

  // Reads the current record of the navigator's data set and drops trailing spaces, so a padded
  // "KG  " compares equal to "KG".
  std::string Campo(const char* nome) {
    auto* cj = tela_->dbNavigator->DataSource->DataSet;
    std::string v = cj->Valor(nome);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
  }
  // An empty field counts as 0 instead of throwing from stod; any other text must parse as a
  // number.
  double Num(const char* nome) { return Campo(nome).empty() ? 0 : std::stod(Campo(nome)); }
  // Writes straight into the data set without going through a widget, which is how tests set
  // TP_EMIT, UF_FIM and COD_MOTOR.
  void SetCampo(const char* nome, const std::string& v) { tela_->dbNavigator->DataSource->DataSet->SetValor(nome, v); }

  // Document panel: Insert on the grid, the type, the code, "Confirma".
  void Documento(int tipo, const std::string& codigoSerie) {
    // Insert opens the panel only while the manifest is being edited. tipo is 1-based in the radio
    // order 1 NF-e, 2 CT-e, 3 NF, 4 CT, hence tipo - 1.
    QTest::keyClick(tela_->grdDocumentos, Qt::Key_Insert);
    tela_->rgTipoDocumento[tipo - 1]->setChecked(true);
    tela_->edtCodigoDocFiscal->setText(QString::fromStdString(codigoSerie));
    // On a refusal the panel stays open with the typed code, and the message is recorded by the
    // port.
    tela_->btnConfirmaDocFIscal->click();
  }
  // Same pattern for a seal: Insert on the seal grid, the number, then the seal panel's own
  // Confirma.
  void Lacre(const std::string& n) {
    QTest::keyClick(tela_->grdLacres, Qt::Key_Insert);
    tela_->edtInsertLacre->setText(QString::fromStdString(n));
    tela_->btnConfirmaLacre->click();
  }
  // Dialogs pile up for the whole test unless cleared, so this is only the most recent one, or ""
  // when none was shown.
  std::string UltimaMensagem() const { return porta_.dialogos.empty() ? std::string() : porta_.dialogos.back().texto; }

  // Stores a manifest row directly in SIMDFE with cp850, pending ("P") unless told otherwise,
  // going from SP to MG.
  void StoredManifest(const std::string& numero, const std::string& serie, const std::string& status = "P") {
    inst_->Acrescentar("SIMDFE", {{"CODIGO_MD", numero}, {"SERIE", serie}, {"STATUS", status}, {"TP_EMIT", "1"},
                                  {"MODAL", "1"}, {"UF_INI", "SP"}, {"UF_FIM", "MG"}, {"DT_EMI", "16/12/2026"},
                                  {"HS_EMI", "08:00:00"}, {"cUnid", "KG"}},
                       TCodePage::cp850);
  }

  // Members are destroyed in reverse order, so the screen and the main form go before inst_ and
  // porta_.
  TPortaTela porta_;
  std::unique_ptr<TInstalacao> inst_;
  std::unique_ptr<app::TfrmPrincipal> principal_;
  std::unique_ptr<TfrmCadMDFe> tela_;
  // Noon is what the first save in SaveWritesDocumentsSealsAndTheRow stamps as HS_EMI "12:00:00".
  TDateTime agora_ = EncodeDateTime(2026, 12, 16, 12, 0, 0);
};

// ---------------------------------------------------------------- numbering and defaults

struct TCasoNumero {
  const char* nome;
  std::vector<std::pair<std::string, std::string>> existentes;  // number, series
  // Any value other than "001" is written to DADOSSIS.MDFE_SER before the screen opens; "001"
  // skips the write.
  const char* serieEmpresa;
  bool documentoNoProximo;  // MDFEDOC already holds a row for the number the series would give
  // Expected proposal, nine digits with leading zeros.
  const char* numero;
  const char* serie;
};

class NumeroDoNovo : public TelaCadMDFe, public ::testing::WithParamInterface<TCasoNumero> {};

// The proposal is the highest stored number in the same series plus one, skipping a number that
// MDFEDOC already uses.
TEST_P(NumeroDoNovo, ProposedAtInsertWithDefaults) {
  const auto& c = GetParam();
  for (const auto& [n, s] : c.existentes) StoredManifest(n, s);
  // Edits the first DADOSSIS row, where the screen reads the company's manifest series.
  if (std::string(c.serieEmpresa) != "001") {
    store::TTabela d(inst_->PastaFirma().string(), "DADOSSIS", TCodePage::cp1252);
    d.Open();
    d.First();
    d.Edit();
    d.FieldByName("MDFE_SER").SetAsString(c.serieEmpresa);
    d.Post();
  }
  // A document row for 42 with no SIMDFE row; together with a stored 41 it makes 42 unusable, so
  // 43 is proposed.
  if (c.documentoNoProximo)
    inst_->Acrescentar("MDFEDOC", {{"CODIGO_MD", "000000042"}, {"TP_DOC", "2"}, {"COD_DOC", "000999"}, {"SERIE_DOC", "1"}},
                       TCodePage::cp850);
  Abrir();
  tela_->dbNavigator->Incluir();
  EXPECT_EQ(Campo("CODIGO_MD"), c.numero);
  EXPECT_EQ(Campo("SERIE"), c.serie);
  EXPECT_EQ(Campo("TP_EMIT"), "1");
  EXPECT_EQ(Campo("MODAL"), "1");
  EXPECT_EQ(Campo("STATUS"), "P");
  EXPECT_EQ(Campo("FORMA_EMI"), "1");
  EXPECT_EQ(Campo("UF_INI"), "SP");
  // The destination state starts equal to the origin, so validation cases must set UF_FIM to the
  // documents' state.
  EXPECT_EQ(Campo("UF_FIM"), "SP");
  EXPECT_EQ(Campo("CUNID"), "KG");
  // All counters and the cargo value start at zero; any nonzero one would show in the sum.
  EXPECT_EQ(Num("QCTE") + Num("QNFE") + Num("QCT") + Num("QNF") + Num("VCARGA"), 0);
  EXPECT_TRUE(tela_->Documentos().empty());
  // The unit combo follows CUNID, the first item being "1 - KG".
  EXPECT_EQ(tela_->cbxUnidade->currentText().toStdString(), "1 - KG");
}

// DepoisDo41 stores 41 and then 7 and still gets 42, so the maximum counts, not the last row.
// SerieDeUmDigitoComTres pads "1" to "001", matches the stored 5 and gets 6. An empty series
// becomes "000".
INSTANTIATE_TEST_SUITE_P(
    Casos, NumeroDoNovo,
    ::testing::Values(TCasoNumero{"PrimeiroDaSerie", {}, "001", false, "000000001", "001"},
                      TCasoNumero{"DepoisDo41", {{"000000041", "001"}, {"000000007", "001"}}, "001", false,
                                  "000000042", "001"},
                      TCasoNumero{"OutraSerieNaoConta", {{"000000041", "002"}}, "001", false, "000000001", "001"},
                      TCasoNumero{"SerieVaziaViraZero", {}, "", false, "000000001", "000"},
                      TCasoNumero{"SerieDeUmDigitoComTres", {{"000000005", "001"}}, "1", false, "000000006", "001"},
                      TCasoNumero{"NumeroComDocumentosPulado", {{"000000041", "001"}}, "001", true, "000000043",
                                  "001"}),
    [](const auto& i) { return std::string(i.param.nome); });

// ---------------------------------------------------------------- document panel

TEST_F(TelaCadMDFe, DocumentPanelOffersTheTypesOfTheIssuer) {
  Abrir();
  tela_->dbNavigator->Incluir();
  // Index order is NF-e, CT-e, NF, CT. TP_EMIT 1, a transport service provider, gets only the CT
  // types with CT-e checked; TP_EMIT 2 gets only the invoice types with NF-e checked.
  struct {
    const char* tpEmit;
    bool nfe, cte, nf, ct;
    int marcado;
  } casos[] = {{"1", false, true, false, true, 1}, {"2", true, false, true, false, 0}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tpEmit);
    SetCampo("TP_EMIT", c.tpEmit);
    QTest::keyClick(tela_->grdDocumentos, Qt::Key_Insert);
    EXPECT_TRUE(tela_->painelInsertDocumentosFiscais->isVisible());
    // The navigator is off while the panel is open, so a save or cancel cannot run in the middle
    // of an entry.
    EXPECT_FALSE(tela_->dbNavigator->isEnabled());
    EXPECT_EQ(tela_->rgTipoDocumento[0]->isEnabled(), c.nfe);
    EXPECT_EQ(tela_->rgTipoDocumento[1]->isEnabled(), c.cte);
    EXPECT_EQ(tela_->rgTipoDocumento[2]->isEnabled(), c.nf);
    EXPECT_EQ(tela_->rgTipoDocumento[3]->isEnabled(), c.ct);
    EXPECT_TRUE(tela_->rgTipoDocumento[c.marcado]->isChecked());
    // Escape goes to the screen itself, yet it only hides the open panel.
    QTest::keyClick(tela_.get(), Qt::Key_Escape);
    EXPECT_FALSE(tela_->painelInsertDocumentosFiscais->isVisible());
    EXPECT_TRUE(tela_->dbNavigator->isEnabled());
    EXPECT_TRUE(tela_->isVisible()) << "Escape closes the panel, not the screen";
  }
}

// The stored manifest is only browsed, not edited, so neither Insert opens a panel.
TEST_F(TelaCadMDFe, DocumentKeysActOnlyWhileEditing) {
  StoredManifest("000000005", "001");
  Abrir();
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Insert);
  QTest::keyClick(tela_->grdLacres, Qt::Key_Insert);
  EXPECT_FALSE(tela_->painelInsertDocumentosFiscais->isVisible());
  EXPECT_FALSE(tela_->painelInsertLacre->isVisible());
}

struct TCasoDocumento {
  const char* nome;
  int tipo;
  const char* codigo;
  const char* mensagem;  // "" when accepted
};

class ConfirmaDocumento : public TelaCadMDFe, public ::testing::WithParamInterface<TCasoDocumento> {};

TEST_P(ConfirmaDocumento, ChecksInOrder) {
  const auto& c = GetParam();
  // Another stored manifest holds CT-e 102.
  StoredManifest("000000009", "001");
  // Links CT-e 102, type 2, to stored manifest 9 for the "already in another manifest" case.
  inst_->Acrescentar("MDFEDOC", {{"CODIGO_MD", "000000009"}, {"TP_DOC", "2"}, {"COD_DOC", "000102"}, {"SERIE_DOC", "1"}},
                     TCodePage::cp850);
  Abrir();
  tela_->dbNavigator->Incluir();
  Documento(2, "000101-1");
  ASSERT_EQ(tela_->Documentos().size(), 1u);
  // Clearing here leaves only the second attempt's dialogs to count.
  porta_.dialogos.clear();
  Documento(c.tipo, c.codigo);
  // A non-empty expected message means refused: exactly one dialog, the list and QCTE unchanged,
  // and the panel kept for correcting the code.
  if (*c.mensagem) {
    ASSERT_EQ(porta_.dialogos.size(), 1u);
    EXPECT_EQ(UltimaMensagem(), c.mensagem);
    EXPECT_EQ(tela_->Documentos().size(), 1u);
    EXPECT_TRUE(tela_->painelInsertDocumentosFiscais->isVisible()) << "the panel stays for a correction";
    EXPECT_EQ(Num("QCTE"), 1);
  } else {
    EXPECT_TRUE(porta_.dialogos.empty()) << UltimaMensagem();
    EXPECT_EQ(tela_->Documentos().size(), 2u);
    EXPECT_FALSE(tela_->painelInsertDocumentosFiscais->isVisible());
  }
}

// Inside this manifest a code is a duplicate whatever its type (CT 101 after CT-e 101). Against
// other manifests the type must match too, so CT 102 passes while CT-e 102 is refused, naming
// manifest 9 after a \r. A code of only spaces counts as empty.
INSTANTIATE_TEST_SUITE_P(
    Casos, ConfirmaDocumento,
    ::testing::Values(TCasoDocumento{"Vazio", 2, "   ", "Preencha o Código-Série!"},
                      TCasoDocumento{"Cancelado", 2, "000104-1", "Não é permitido incluir um Documento Fiscal cancelado!"},
                      TCasoDocumento{"DuplicadoNeste", 2, "000101-1", "Este Documento Fiscal já existe neste cadastro!"},
                      TCasoDocumento{"DuplicadoNesteOutroTipo", 4, "000101-1",
                                     "Este Documento Fiscal já existe neste cadastro!"},
                      TCasoDocumento{"DuplicadoEmOutro", 2, "000102-1",
                                     "Este Documento Fiscal já existe em outro cadastro!\rMDF-e 000000009."},
                      TCasoDocumento{"OutroTipoEmOutroAceito", 4, "000102-1", ""},
                      TCasoDocumento{"DesconhecidoRecusado", 2, "000777-1",
                                     "Conhecimento de transporte não cadastrado no sistema!"},
                      TCasoDocumento{"NovoAceito", 2, "000105-1", ""}),
    [](const auto& i) { return std::string(i.param.nome); });

// CT-e 101 (1000.10, 50) plus CT-e 102 (250.55, 20) plus CT 105 (70.00, 3) give VCARGA 1320.65 and
// QCARGA 73. QCTE counts type 2 and QCT counts type 4.
TEST_F(TelaCadMDFe, CountersAndTotalsFollowAddReplaceAndRemove) {
  Abrir();
  tela_->dbNavigator->Incluir();
  Documento(2, "000101-1");
  Documento(2, "000102-1");
  Documento(4, "000105-1");
  EXPECT_EQ(Num("QCTE"), 2);
  EXPECT_EQ(Num("QCT"), 1);
  EXPECT_DOUBLE_EQ(Num("VCARGA"), 1320.65);
  EXPECT_DOUBLE_EQ(Num("QCARGA"), 73.0);
  EXPECT_EQ(tela_->edtQCTe->text().toStdString(), "2");
  // The edit shows the value with a dot for thousands and a comma for decimals.
  EXPECT_EQ(tela_->edtVCarga->text().toStdString(), "1.320,65");

  // Replacing 102 by itself changes nothing; replacing it by 103 swaps value and weight.
  tela_->EditaDocumento(1);
  EXPECT_EQ(tela_->edtCodigoDocFiscal->text().toStdString(), "000102-1");
  tela_->btnConfirmaDocFIscal->click();
  EXPECT_EQ(Num("QCTE"), 2);
  EXPECT_DOUBLE_EQ(Num("VCARGA"), 1320.65);
  // Swapping 102 for 103 (10.00, 1.00): 1320.65 - 250.55 + 10.00 = 1080.10 and 73 - 20 + 1 = 54,
  // with the row kept at index 1.
  tela_->EditaDocumento(1);
  tela_->edtCodigoDocFiscal->setText("000103-1");
  tela_->btnConfirmaDocFIscal->click();
  EXPECT_EQ(tela_->Documentos().size(), 3u);
  EXPECT_EQ(tela_->Documentos()[1].codDoc, "000103");
  EXPECT_EQ(Num("QCTE"), 2);
  EXPECT_DOUBLE_EQ(Num("VCARGA"), 1080.10);
  EXPECT_DOUBLE_EQ(Num("QCARGA"), 54.0);

  // Removing asks first; "Não" keeps the row.
  tela_->grdDocumentos->setCurrentCell(2, 0);
  porta_.respostasMsgDlg = {mrNo};
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Delete);
  EXPECT_EQ(UltimaMensagem(), "Deseja Excluir este Registro?");
  EXPECT_EQ(tela_->Documentos().size(), 3u);
  porta_.respostasMsgDlg = {mrYes};
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Delete);
  EXPECT_EQ(tela_->Documentos().size(), 2u);
  EXPECT_EQ(Num("QCT"), 0);
  // Removing 105 (70.00, 3): 1080.10 - 70.00 = 1010.10 and 54 - 3 = 51, and QCT drops to 0.
  EXPECT_DOUBLE_EQ(Num("VCARGA"), 1010.10);
  EXPECT_DOUBLE_EQ(Num("QCARGA"), 51.0);
}

// The second argument picks removal. Fifty adds of 102's 250.55 followed by 49 removals must leave
// exactly 250.55, and an unknown code leaves the value as it was.
TEST_F(TelaCadMDFe, CargoValueKeepsFourDecimals) {
  Abrir();
  tela_->dbNavigator->Incluir();
  // Many small additions and removals in binary floating point would drift; currency does not.
  for (int i = 0; i < 50; ++i) tela_->CalculaValorTransportado(2, false, "000102", "1");
  for (int i = 0; i < 49; ++i) tela_->CalculaValorTransportado(2, true, "000102", "1");
  EXPECT_EQ(Campo("VCARGA"), "250.55");
  tela_->CalculaValorTransportado(2, false, "999999", "1");  // no such document: unchanged
  EXPECT_EQ(Campo("VCARGA"), "250.55");
  // ParaMoeda values add exactly where the doubles 0.1 + 0.2 differ from 0.3.
  EXPECT_EQ(ParaMoeda(0.1) + ParaMoeda(0.2), ParaMoeda(0.3));
}

// ---------------------------------------------------------------- seals

TEST_F(TelaCadMDFe, SealsPanelChecksAndRemoval) {
  // An empty seal number is refused and keeps the panel open. Typing 777 into it and confirming
  // closes it. A second 777 is refused with the same text as a duplicate document, and Escape
  // closes that panel.
  Abrir();
  tela_->dbNavigator->Incluir();
  Lacre("");
  EXPECT_EQ(UltimaMensagem(), "Preencha o Número do Lacre!");
  EXPECT_TRUE(tela_->painelInsertLacre->isVisible());
  tela_->edtInsertLacre->setText("777");
  tela_->btnConfirmaLacre->click();
  EXPECT_FALSE(tela_->painelInsertLacre->isVisible());
  Lacre("777");
  EXPECT_EQ(UltimaMensagem(), "Este Documento Fiscal já existe neste cadastro!");
  QTest::keyClick(tela_.get(), Qt::Key_Escape);
  EXPECT_FALSE(tela_->painelInsertLacre->isVisible());
  Lacre("888");
  ASSERT_EQ(tela_->Lacres().size(), 2u);
  const size_t antes = porta_.dialogos.size();
  // Row 0 is 777, so the one left after Delete is 888.
  tela_->grdLacres->setCurrentCell(0, 0);
  QTest::keyClick(tela_->grdLacres, Qt::Key_Delete);
  EXPECT_EQ(porta_.dialogos.size(), antes) << "seals go without a question";
  ASSERT_EQ(tela_->Lacres().size(), 1u);
  EXPECT_EQ(tela_->Lacres()[0].nlacre, "888");
}

// ---------------------------------------------------------------- validation

struct TCasoValida {
  const char* nome;
  const char* tpEmit;
  // Each document is added with TP_EMIT switched to suit its type so the panel accepts it. tpEmit
  // is set only afterwards, which is how mismatches between issuer and document reach validation.
  std::vector<std::pair<int, std::string>> documentos;  // added with TP_EMIT matching their type
  const char* ufFim;
  const char* motorista;
  std::vector<std::string> mensagens;
};

class Valida : public TelaCadMDFe, public ::testing::WithParamInterface<TCasoValida> {};

TEST_P(Valida, RulesInOrder) {
  const auto& c = GetParam();
  Abrir();
  tela_->dbNavigator->Incluir();
  for (const auto& [tipo, codigo] : c.documentos) {
    // Types 1 and 3, the invoices, need TP_EMIT 2; the CT types need 1.
    SetCampo("TP_EMIT", tipo == 1 || tipo == 3 ? "2" : "1");
    Documento(tipo, codigo);
  }
  SetCampo("TP_EMIT", c.tpEmit);
  SetCampo("UF_FIM", c.ufFim);
  SetCampo("COD_MOTOR", c.motorista);
  porta_.dialogos.clear();
  // ValidaMDFe is true only when it showed no message, and Textos gives every message in order.
  EXPECT_EQ(tela_->ValidaMDFe(), c.mensagens.empty());
  EXPECT_EQ(porta_.Textos(), c.mensagens);
}

const char* const kSemMunicipio = "Código do município do Destinatário do Documento Fiscal não encontrado!";

// Checks run in the order of these cases. The state conflict lists each document with its state
// after a \r. An unknown municipality yields one message even when a known document follows, and a
// missing driver is still reported after it.
INSTANTIATE_TEST_SUITE_P(
    Casos, Valida,
    ::testing::Values(
        TCasoValida{"SemDocumentos", "1", {}, "MG", "000001", {"Nenhum Documento Fiscal informado!"}},
        TCasoValida{"PrestadorComNFe", "1", {{1, "000201-1"}}, "MG", "000001",
                    {"Para Prestadores de Serviço de Transporte somente é permitido incluir documentos que sejam "
                     "Conhecimentos de Transporte!"}},
        TCasoValida{"NaoPrestadorComCTe", "2", {{2, "000101-1"}}, "MG", "000001",
                    {"Para Não Prestadores de Serviço de Transporte somente é permitido incluir documentos que "
                     "sejam Notas Fiscais!"}},
        TCasoValida{"UFsDiferentes", "1", {{2, "000101-1"}, {2, "000105-1"}}, "MG", "000001",
                    {"Os Documentos Fiscais do MDF-e está destinados a UF diferentes!\rCT-e 000101-1: MG; CT-e 000105-1: BA."}},
        TCasoValida{"UFDestinoDiferente", "1", {{2, "000101-1"}}, "SP", "000001",
                    {"Código do munícipio: 3106200 - MG diferente da UF de destino!"}},
        TCasoValida{"MunicipioDesconhecidoDepoisEncontrado", "1", {{2, "000103-1"}, {2, "000101-1"}}, "MG", "000001",
                    {kSemMunicipio}},
        TCasoValida{"MunicipioDesconhecidoSemMotorista", "1", {{2, "000103-1"}}, "MG", "",
                    {kSemMunicipio, "Informe o Motorista!"}},
        TCasoValida{"SemMotorista", "1", {{2, "000101-1"}}, "MG", "", {"Informe o Motorista!"}},
        TCasoValida{"Valido", "1", {{2, "000101-1"}, {4, "000102-1"}}, "MG", "000001", {}}),
    [](const auto& i) { return std::string(i.param.nome); });

// Gravar runs the same validation. The refusal opens the information tab, puts focus on the driver
// edit and writes nothing to SIMDFE or MDFEDOC.
TEST_F(TelaCadMDFe, FailedValidationMovesTheFocus) {
  Abrir();
  tela_->dbNavigator->Incluir();
  Documento(2, "000101-1");
  SetCampo("UF_FIM", "MG");
  tela_->dbNavigator->Gravar();
  EXPECT_EQ(UltimaMensagem(), "Informe o Motorista!");
  EXPECT_EQ(tela_->pcInformacoes->currentWidget(), tela_->tabInformacoes);
  EXPECT_EQ(QApplication::focusWidget(), tela_->edtCodMotorista);
  EXPECT_TRUE(tela_->PodeEditar()) << "a refused save keeps the manifest in editing";
  EXPECT_EQ(inst_->ContarLinhas("MDFEDOC"), 0u);
  EXPECT_EQ(inst_->ContarLinhas("SIMDFE"), 0u);
}

// ---------------------------------------------------------------- save and cancel

TEST_F(TelaCadMDFe, SaveWritesDocumentsSealsAndTheRow) {
  // A stored seal with CODIGO 41 makes the new seals 000042 and 000043.
  inst_->Acrescentar("SIMDFELAC", {{"CODIGO", "41"}, {"codigo_md", "000000099"}, {"nLacre", "1"}}, TCodePage::cp850);
  Abrir();
  tela_->dbNavigator->Incluir();
  Documento(2, "000101-1");
  Documento(2, "000102-1");
  Lacre("5001");
  Lacre("5002");
  SetCampo("UF_FIM", "MG");
  SetCampo("COD_MOTOR", "000001");
  // "No" answers the question about sending the manifest now, asked after the save.
  porta_.respostasMsgDlg = {mrNo};  // not sent now
  tela_->dbNavigator->Gravar();
  EXPECT_EQ(UltimaMensagem(), "Deseja enviar o MDF-e agora?");
  EXPECT_FALSE(tela_->PodeEditar());
  // The row is keyed by number and series; the date and time come from agora_.
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000001", "001"}, "QCTE"), "2");
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000001", "001"}, "DT_EMI"), "16/12/2026");
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000001", "001"}, "HS_EMI"), "12:00:00");
  // DEST_DOC is taken from the CT-e's recipient.
  EXPECT_EQ(inst_->Ler("MDFEDOC", "CODIGO_MD;COD_DOC", {"000000001", "000102"}, "DEST_DOC"), "00001");
  EXPECT_EQ(inst_->Ler("SIMDFELAC", "NLACRE", {"5001"}, "CODIGO"), "000042");
  EXPECT_EQ(inst_->Ler("SIMDFELAC", "NLACRE", {"5002"}, "CODIGO"), "000043");
  EXPECT_EQ(inst_->Ler("SIMDFELAC", "NLACRE", {"5002"}, "CODIGO_MD"), "000000001");

  // Alter: remove one document; the save deletes its stored row and renews the time.
  agora_ = EncodeDateTime(2026, 12, 16, 13, 30, 0);
  tela_->dbNavigator->Alterar();
  ASSERT_TRUE(tela_->PodeEditar());
  EXPECT_EQ(tela_->edtNumeroManifesto->text().toStdString(), "000000001") << "the number stays on view";
  tela_->grdDocumentos->setCurrentCell(0, 0);
  // "Yes" confirms the removal and "No" answers the sending question of the next save.
  porta_.respostasMsgDlg = {mrYes, mrNo};
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Delete);
  tela_->dbNavigator->Gravar();
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000001", "001"}, "QCTE"), "1");
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000001", "001"}, "HS_EMI"), "13:30:00");
  // Ler gives "" when no row matches, so the removed document's stored row is gone while 102's
  // remains.
  EXPECT_EQ(inst_->Ler("MDFEDOC", "CODIGO_MD;COD_DOC", {"000000001", "000101"}, "COD_DOC"), "");
  EXPECT_EQ(inst_->Ler("MDFEDOC", "CODIGO_MD;COD_DOC", {"000000001", "000102"}, "COD_DOC"), "000102");
}

// The number proposed at Insert is stored by someone else before the save. The save moves to the
// next free number, says so, and gives that number to the document and the seal as well.
TEST_F(TelaCadMDFe, NumberTakenMeanwhileMovesToTheNextFree) {
  Abrir();
  tela_->dbNavigator->Incluir();
  ASSERT_EQ(Campo("CODIGO_MD"), "000000001");
  Documento(2, "000101-1");
  Lacre("9");
  SetCampo("UF_FIM", "MG");
  SetCampo("COD_MOTOR", "000001");
  StoredManifest("000000001", "001");  // another user saved it meanwhile
  tela_->dbNavigator->Gravar();
  // The notice is searched among all texts, since the sending question can come after it.
  EXPECT_NE(std::find(porta_.Textos().begin(), porta_.Textos().end(),
                      "Número do MDF-e alterado para 000000002: o número proposto foi usado por outro usuário."),
            porta_.Textos().end());
  EXPECT_EQ(inst_->Ler("MDFEDOC", "COD_DOC", {"000101"}, "CODIGO_MD"), "000000002");
  EXPECT_EQ(inst_->Ler("SIMDFELAC", "NLACRE", {"9"}, "CODIGO_MD"), "000000002");
  EXPECT_EQ(inst_->ContarLinhas("SIMDFE"), 2u);
  EXPECT_EQ(Campo("CODIGO_MD"), "000000002");
}

// Cancelling an insert writes no document or seal rows, proposes 1 again, resets the counters and
// leaves 101 free to be added.
TEST_F(TelaCadMDFe, CancelAfterAddingDocumentsLeavesNoTrace) {
  Abrir();
  tela_->dbNavigator->Incluir();
  Documento(2, "000101-1");
  Lacre("1");
  tela_->dbNavigator->Cancelar();
  EXPECT_EQ(inst_->ContarLinhas("MDFEDOC"), 0u);
  EXPECT_EQ(inst_->ContarLinhas("SIMDFELAC"), 0u);
  EXPECT_TRUE(tela_->Documentos().empty());
  tela_->dbNavigator->Incluir();
  EXPECT_EQ(Campo("CODIGO_MD"), "000000001");
  EXPECT_TRUE(tela_->Documentos().empty());
  EXPECT_EQ(Num("QCTE"), 0);
  // The document is free again for this manifest.
  Documento(2, "000101-1");
  EXPECT_EQ(tela_->Documentos().size(), 1u);
}

// A stored manifest with document 000301 and seal 11, shown when the screen opens.
TEST_F(TelaCadMDFe, CancelledEditRestoresTheStoredDocuments) {
  inst_->CriarManifesto("000000003", "001", {"000301"}, {"11"}, "00001");
  Abrir();
  ASSERT_EQ(tela_->Documentos().size(), 1u);
  tela_->dbNavigator->Alterar();
  porta_.respostasMsgDlg = {mrYes};
  tela_->grdDocumentos->setCurrentCell(0, 0);
  QTest::keyClick(tela_->grdDocumentos, Qt::Key_Delete);
  // Seal removal asks nothing, so the single "Yes" is used by the document removal only.
  QTest::keyClick(tela_->grdLacres, Qt::Key_Delete);
  EXPECT_TRUE(tela_->Documentos().empty());
  tela_->dbNavigator->Cancelar();
  // Cancelling the edit reloads the stored document and seal, and the grid as well as the lists.
  EXPECT_EQ(tela_->Documentos().size(), 1u);
  EXPECT_EQ(tela_->Lacres().size(), 1u);
  EXPECT_EQ(tela_->grdDocumentos->rowCount(), 1);
}

// ---------------------------------------------------------------- status rules

TEST_F(TelaCadMDFe, OnlyPendingManifestsCanBeAltered) {
  // Manifest stored as authorized ("A").
  StoredManifest("000000001", "001", "A");
  Abrir();
  tela_->dbNavigator->Alterar();
  EXPECT_EQ(UltimaMensagem(), "Não é posssível alterar um MDF-e já autorizado!");
  EXPECT_FALSE(tela_->PodeEditar());
  EXPECT_FALSE(tela_->cbxStatus->isEnabled()) << "the status is never set by hand";
}

struct TCasoCancela {
  const char* nome;
  const char* status;
  double horasDesdeAutorizacao;
  const char* justificativa;
  const char* mensagem;  // the last message, "" when none
  bool perguntou;
};
VK_IMPRIME_CASO(TCasoCancela, nome)

class BotaoCancelar : public TelaCadMDFe, public ::testing::WithParamInterface<TCasoCancela> {};

TEST_P(BotaoCancelar, ChecksStatusAndTime) {
  const auto& c = GetParam();
  StoredManifest("000000001", "001", c.status);
  Abrir();
  // The authorization register; the issue date is renewed by every save and does not count.
  store::TTabela reg(inst_->PastaFirma().string(), "SIMDFEREG", TCodePage::cp850);
  reg.Open();
  reg.Append();
  reg.FieldByName("CODIGO_MD").SetAsString("000000001");
  reg.FieldByName("SERIE_MD").SetAsString("001");
  reg.FieldByName("DATA_AUTO").SetAsDateTime(EncodeDate(2026, 12, 15));
  reg.FieldByName("HORA_AUTO").SetAsString("10:00:00");
  reg.Post();
  agora_ = IncHour(EncodeDateTime(2026, 12, 15, 10, 0, 0), c.horasDesdeAutorizacao);
  // Every case has an empty justification, so no input answer is scripted, and the cases that ask
  // end with the refusal for lacking one.
  if (*c.justificativa) porta_.respostasInput = {c.justificativa};
  tela_->btnCancelarMDFe->click();
  bool perguntou = false;
  // Set when any dialog recorded was an input prompt.
  for (const auto& d : porta_.dialogos) perguntou = perguntou || d.tipo == "input";
  EXPECT_EQ(perguntou, c.perguntou);
  // With no expected message nothing may be shown except possibly the prompt; for status X nothing
  // is shown.
  if (*c.mensagem) EXPECT_EQ(UltimaMensagem(), c.mensagem);
  else EXPECT_TRUE(porta_.dialogos.empty() || porta_.dialogos.back().tipo == "input");
}

// 1 / 3600.0 is one second in hours. One second under 24 hours still asks for a justification, and
// one second over refuses without asking. E, P, C and X are refused by status before any time
// check.
INSTANTIATE_TEST_SUITE_P(
    Casos, BotaoCancelar,
    ::testing::Values(
        TCasoCancela{"Autorizado23h", "A", 23, "", "Não é possível realizar o cancelamento sem uma justificativa!", true},
        TCasoCancela{"Autorizado24hMenos1s", "A", 24 - 1 / 3600.0, "",
                     "Não é possível realizar o cancelamento sem uma justificativa!", true},
        TCasoCancela{"Autorizado24hMais1s", "A", 24 + 1 / 3600.0, "",
                     "Não é posssível cancelar um MDF-e autorizado a mais de 24 horas!", false},
        TCasoCancela{"Autorizado25h", "A", 25, "", "Não é posssível cancelar um MDF-e autorizado a mais de 24 horas!",
                     false},
        TCasoCancela{"Encerrado", "E", 1, "", "Não é posssível cancelar um MDF-e já encerrado!", false},
        TCasoCancela{"Pendente", "P", 1, "", "Não é posssível cancelar um MDF-e pendente!", false},
        TCasoCancela{"Cancelado", "C", 1, "", "MDF-e já cancelado!", false},
        TCasoCancela{"Outro", "X", 1, "", "", false}),
    [](const auto& i) { return std::string(i.param.nome); });

// An authorized manifest with no receipt number refuses the query. Closing asks first, and a "No"
// leaves retornos empty.
TEST_F(TelaCadMDFe, ReceiptQueryNeedsAReceiptAndClosingAsksFirst) {
  StoredManifest("000000001", "001", "A");
  Abrir();
  tela_->btnConsultaMDFe->click();
  EXPECT_EQ(UltimaMensagem(), "Número do recibo não encontrado!");
  porta_.respostasMsgDlg = {mrNo};
  tela_->btnEncerraMDFe->click();
  EXPECT_EQ(UltimaMensagem(), "Confirma o encerramento do MDF-e 000000001?");
  EXPECT_TRUE(porta_.retornos.empty()) << "no closing without a yes";
}

// ---------------------------------------------------------------- unit of the cargo

struct TCasoUnidade {
  const char* nome;
  const char* guardada;  // SIMDFE.CUNID as stored
  const char* mostrada;
};

class UnidadeCarga : public TelaCadMDFe, public ::testing::WithParamInterface<TCasoUnidade> {};

// Edits CUNID of the first SIMDFE row before the screen opens, so the combo shows the stored unit.
TEST_P(UnidadeCarga, ShowsWhatTheBuilderSends) {
  StoredManifest("000000001", "001");
  store::TTabela t(inst_->PastaFirma().string(), "SIMDFE", TCodePage::cp850);
  t.Open();
  t.First();
  t.Edit();
  t.FieldByName("CUNID").SetAsString(GetParam().guardada);
  t.Post();
  t.Close();
  Abrir();
  EXPECT_EQ(tela_->cbxUnidade->currentText().toStdString(), GetParam().mostrada);
}

// Only KG gives "1 - KG"; TN, an empty unit and any other text all show "2 - TN".
INSTANTIATE_TEST_SUITE_P(Casos, UnidadeCarga,
                         ::testing::Values(TCasoUnidade{"Quilos", "KG", "1 - KG"}, TCasoUnidade{"Toneladas", "TN", "2 - TN"},
                                           TCasoUnidade{"Vazia", "", "2 - TN"}, TCasoUnidade{"Outra", "XX", "2 - TN"}),
                         [](const auto& i) { return std::string(i.param.nome); });

// CT-e 101 weighs 50. A "Yes" to converting gives 0.05 in tonnes; going back to KG with "No" keeps
// 0.05 and changes only CUNID.
TEST_F(TelaCadMDFe, ChoosingTonnesOffersToConvertTheWeight) {
  Abrir();
  tela_->dbNavigator->Incluir();
  Documento(2, "000101-1");  // 50 kg
  porta_.respostasMsgDlg = {mrYes};
  tela_->cbxUnidade->setCurrentIndex(1);
  EXPECT_EQ(Campo("CUNID"), "TN");
  EXPECT_DOUBLE_EQ(Num("QCARGA"), 0.05);
  porta_.respostasMsgDlg = {mrNo};
  tela_->cbxUnidade->setCurrentIndex(0);
  EXPECT_EQ(Campo("CUNID"), "KG");
  EXPECT_DOUBLE_EQ(Num("QCARGA"), 0.05) << "not converted when the user says no";
  EXPECT_EQ(Campo("MODAL"), "1");
}

// ---------------------------------------------------------------- keys

TEST_F(TelaCadMDFe, FunctionKeysSwitchTheTabs) {
  Abrir();
  QTest::keyClick(tela_.get(), Qt::Key_F5);
  EXPECT_EQ(tela_->pcInformacoes->currentWidget(), tela_->tabInformacoes);
  QTest::keyClick(tela_.get(), Qt::Key_F4);
  EXPECT_EQ(tela_->pcInformacoes->currentWidget(), tela_->tabDocumentos);
}

// While editing, Escape asks first. "No" keeps the screen and the edit; "Yes" closes the screen
// without saving a row.
TEST_F(TelaCadMDFe, EscapeClosesUnlessTheEditIsKept) {
  Abrir();
  tela_->dbNavigator->Incluir();
  porta_.respostasMsgDlg = {mrNo};
  QTest::keyClick(tela_.get(), Qt::Key_Escape);
  EXPECT_EQ(UltimaMensagem(), "Deseja sair, sem gravar as informações");
  EXPECT_TRUE(tela_->isVisible());
  EXPECT_TRUE(tela_->PodeEditar());
  porta_.respostasMsgDlg = {mrYes};
  QTest::keyClick(tela_.get(), Qt::Key_Escape);
  EXPECT_FALSE(tela_->isVisible());
  EXPECT_EQ(inst_->ContarLinhas("SIMDFE"), 0u);
}

// When browsing, Escape closes the screen without any dialog.
TEST_F(TelaCadMDFe, EscapeWithoutAnEditClosesAtOnce) {
  Abrir();
  QTest::keyClick(tela_.get(), Qt::Key_Escape);
  EXPECT_FALSE(tela_->isVisible());
  EXPECT_TRUE(porta_.dialogos.empty());
}

}  // namespace
}  // namespace vk::ui
