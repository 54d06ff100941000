/*
 * Tests the program's UI support outside the manifest screens. This covers choosing between
 * console and Qt from the environment, and TMREnter's movement with Enter and arrows, auto-skip
 * and focus colour. It also covers the MDF-e configuration dialog reading and writing its ini, the
 * XML document model and viewer (rows, folding, keys, scrolling and the plain-text fallback), and
 * the filling of the return window. Message boxes are answered by Responder callbacks registered
 * before the action that opens them. The configuration tests install the windowed port in SetUp
 * and clear it in TearDown.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <fstream>

#include "app/telas.h"
#include "apoio_ui.h"
#include "services/ini.h"
#include "ui/common/mr_enter.h"
#include "ui/common/ui_qt.h"
#include "ui/common/visor_xml.h"
#include "ui/screens/configuracoes_mdfe.h"
#include "ui/screens/retorno_mdfe.h"

namespace vk::ui {
namespace {

using teste::Responder;
using teste::TPastaTemp;

// Writes the exact bytes in binary mode, so the "\r\n" inside the ini texts reaches the file as
// written.
void Escrever(const std::string& arquivo, const std::string& texto) {
  std::ofstream f(arquivo, std::ios::binary | std::ios::trunc);
  f << texto;
}

// ---------------------------------------------------------------- port selection

struct TCasoModo {
  const char* nome;
  const char *ui, *display, *wayland, *qpa;
  app::TModoUi esperado;
};
class ModoUi : public ::testing::TestWithParam<TCasoModo> {};
// The arguments are, in order: the requested mode, the display, the Wayland display and the Qt
// platform name. A null pointer stands for an unset variable.
TEST_P(ModoUi, ChoosesByTheEnvironment) {
  const auto& c = GetParam();
  EXPECT_EQ(app::EscolherModoUi(c.ui, c.display, c.wayland, c.qpa), c.esperado);
}
// An explicit request wins over everything. Otherwise a display or a Wayland display means Qt,
// unless the platform is offscreen or minimal. An empty display counts as none.
INSTANTIATE_TEST_SUITE_P(
    Ambientes, ModoUi,
    ::testing::Values(TCasoModo{"Nada", nullptr, nullptr, nullptr, nullptr, app::TModoUi::Console},
                      TCasoModo{"Display", nullptr, ":0", nullptr, nullptr, app::TModoUi::Qt},
                      TCasoModo{"Wayland", nullptr, nullptr, "wayland-0", nullptr, app::TModoUi::Qt},
                      TCasoModo{"DisplayOffscreen", nullptr, ":0", nullptr, "offscreen", app::TModoUi::Console},
                      TCasoModo{"DisplayMinimal", nullptr, ":0", nullptr, "minimal", app::TModoUi::Console},
                      TCasoModo{"DisplayXcb", nullptr, ":0", nullptr, "xcb", app::TModoUi::Qt},
                      TCasoModo{"PedidoConsole", "console", ":0", nullptr, nullptr, app::TModoUi::Console},
                      TCasoModo{"PedidoQt", "qt", nullptr, nullptr, "offscreen", app::TModoUi::Qt},
                      TCasoModo{"DisplayVazio", nullptr, "", nullptr, nullptr, app::TModoUi::Console}),
    [](const auto& i) { return std::string(i.param.nome); });

// ---------------------------------------------------------------- Enter advance

class EnterAvanco : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layout belongs to `janela`, which owns the edits and the memo once they are added.
    auto* l = new QVBoxLayout(&janela);
    for (auto*& e : edits) l->addWidget(e = new QLineEdit);
    l->addWidget(memo = new QPlainTextEdit);
    janela.show();
    // The window must be active and hold focus before the key events below can move focus.
    QApplication::setActiveWindow(&janela);
    edits[0]->setFocus();
  }
  QWidget janela;
  QLineEdit* edits[3] = {};
  QPlainTextEdit* memo = nullptr;
};

TEST_F(EnterAvanco, EnterShiftEnterAndArrowsMoveBetweenListedFields) {
  // Each test builds its own TMREnter, and the Enter handling checked here comes from it.
  TMREnter enter;
  // Return and Down go to the next field. Shift+Return and Up go back.
  QTest::keyClick(edits[0], Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), edits[1]);
  QTest::keyClick(edits[1], Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), edits[2]);
  QTest::keyClick(edits[2], Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), edits[1]);
  QTest::keyClick(edits[1], Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), edits[0]);
}

TEST_F(EnterAvanco, MemoKeepsItsEnterAndUnlistedClassesAreLeftAlone) {
  TMREnter enter;
  memo->setFocus();
  // The memo keeps its own Enter: focus stays and a newline is inserted.
  QTest::keyClick(memo, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), memo);
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("\n"));
  // With only QSpinBox listed, Enter in a line edit is left to the edit and focus stays.
  enter.SetClassList({QStringLiteral("QSpinBox")});
  edits[0]->setFocus();
  QTest::keyClick(edits[0], Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), edits[0]);
  enter.SetClassList({QStringLiteral("qlineedit")});  // compared ignoring case
  QTest::keyClick(edits[0], Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), edits[1]);
}

TEST_F(EnterAvanco, AutoSkipEntersTheLastKeystrokeThenMovesOn) {
  TMREnter enter;
  // The third character fills the field. It is entered first, and only then does focus move on.
  edits[0]->setMaxLength(3);
  QTest::keyClicks(edits[0], QStringLiteral("abc"));
  QApplication::processEvents();
  EXPECT_EQ(edits[0]->text(), QStringLiteral("abc"));
  EXPECT_EQ(QApplication::focusWidget(), edits[1]);
}

TEST_F(EnterAvanco, FocusColourPaintsTheFocusedFieldAndRestoresItsOwn) {
  TMREnter enter;  // default yellow
  // edits[2] gets its own light gray base. This checks that the colour restored on leaving is the
  // field's own, not a shared default.
  QPalette prata = edits[2]->palette();
  prata.setColor(QPalette::Base, Qt::lightGray);
  edits[2]->setPalette(prata);
  edits[1]->setFocus();
  EXPECT_EQ(edits[1]->palette().color(QPalette::Base), QColor(Qt::yellow));
  edits[2]->setFocus();
  // Leaving edits[1] removes the focus colour from it.
  EXPECT_NE(edits[1]->palette().color(QPalette::Base), QColor(Qt::yellow));
  EXPECT_EQ(edits[2]->palette().color(QPalette::Base), QColor(Qt::yellow));
  edits[0]->setFocus();
  EXPECT_EQ(edits[2]->palette().color(QPalette::Base), QColor(Qt::lightGray));
}

// ---------------------------------------------------------------- configuration screen

class Configuracoes : public ::testing::Test {
 protected:
  // The screen's message boxes go through the windowed port, as in the program.
  void SetUp() override { SetUiPort(&porta); }
  void TearDown() override { SetUiPort(nullptr); }
  TUiQt porta;
  TPastaTemp pasta;
  // The ini lives in a temporary folder, so no test reads another's file.
  std::string ini = pasta / "VKMDFe.ini";
  // Answers the message box the screen shows and records its text.
  QString mensagem;
  void ResponderMensagem() {
    Responder([this](QWidget* w) {
      // The message is read from the label named lblMsg, and Escape closes the box.
      mensagem = w->findChild<QLabel*>(QStringLiteral("lblMsg"))->text();
      QTest::keyClick(w, Qt::Key_Escape);
    });
  }
  // "<nada>" is returned for a missing key, which separates it from a key saved with an empty
  // value.
  std::string Ler(const char* secao, const char* chave) { return TIniFile(ini).ReadString(secao, chave, "<nada>"); }
};

TEST_F(Configuracoes, WithoutIniFieldsAreEmptyAndRetratoChosen) {
  TfrmConfiguracoesMDFe tela(ini, nullptr);
  EXPECT_EQ(tela.size(), QSize(800, 600));
  EXPECT_EQ(tela.windowTitle(), QString::fromUtf8("Configurações MDF-e"));
  EXPECT_TRUE(tela.edtCertificado->edit->text().isEmpty());
  EXPECT_TRUE(tela.edtLogoMarca->edit->text().isEmpty());
  // With no ini, index 0 is chosen, the Retrato option.
  EXPECT_EQ(tela.IndiceDAMDFe(), 0);
}

TEST_F(Configuracoes, ConfirmSavesTrimmedLogoLayoutAndCertificate) {
  const std::string logo = pasta / "logo.png";
  Escrever(logo, "png");
  // The certificate chooser is a function, and the certificate button's handler stores what it
  // returns as NumSerie.
  TfrmConfiguracoesMDFe tela(ini, [] { return std::string("5A0E0001"); });
  tela.edtCertificadoPropertiesButtonClick();
  // The spaces around the logo path are trimmed before it is checked and saved.
  tela.edtLogoMarca->edit->setText(QString::fromStdString("  " + logo + "  "));
  tela.rdbPaisagem->setChecked(true);
  ResponderMensagem();
  tela.btnConfirmaClick();
  EXPECT_EQ(mensagem, QString::fromUtf8("Configurações salvas com sucesso!"));
  EXPECT_EQ(Ler("Certificado", "NumSerie"), "5A0E0001");
  // Paisagem is saved as DAMDFE=1. An ini with DAMDFE=1 is read back as index 1 below.
  EXPECT_EQ(Ler("MDFE", "DAMDFE"), "1");
  EXPECT_EQ(Ler("MDFE", "LogoMarca"), logo);
  EXPECT_EQ(tela.result(), QDialog::Accepted);
}

TEST_F(Configuracoes, EmptyLogoIsSavedEmpty) {
  Escrever(ini, "[MDFE]\r\nLogoMarca=/velho.png\r\nDAMDFE=1\r\n");
  TfrmConfiguracoesMDFe tela(ini, nullptr);
  EXPECT_EQ(tela.IndiceDAMDFe(), 1);
  tela.edtLogoMarca->edit->setText(QStringLiteral("   "));
  ResponderMensagem();
  tela.btnConfirmaClick();
  // A blank field writes LogoMarca as empty, replacing the old path instead of keeping it.
  EXPECT_EQ(Ler("MDFE", "LogoMarca"), "");
}

TEST_F(Configuracoes, MissingImageIsRefusedAndNothingSaved) {
  TfrmConfiguracoesMDFe tela(ini, nullptr);
  tela.edtLogoMarca->edit->setText(QString::fromStdString(pasta / "nao-existe.png"));
  ResponderMensagem();
  tela.btnConfirmaClick();
  EXPECT_EQ(mensagem, QString::fromUtf8("Imagem não existe!"));
  // The refused image stops the confirm before the ini is created.
  EXPECT_FALSE(std::filesystem::exists(ini));
  EXPECT_NE(tela.result(), QDialog::Accepted);
}

TEST_F(Configuracoes, F8OnTheLogoOpensTheFileDialog) {
  TfrmConfiguracoesMDFe tela(ini, nullptr);
  int aberturas = 0;
  // Replaces the file dialog, counts how many times it opens and returns a fixed path.
  tela.escolherArquivo = [&aberturas](QWidget*) {
    ++aberturas;
    return QStringLiteral("/img/logo.png");
  };
  tela.show();
  QApplication::setActiveWindow(&tela);
  tela.edtLogoMarca->edit->setFocus();
  QTest::keyClick(tela.edtLogoMarca->edit, Qt::Key_F8);
  EXPECT_EQ(aberturas, 1);
  EXPECT_EQ(tela.edtLogoMarca->edit->text(), QStringLiteral("/img/logo.png"));
}

TEST_F(Configuracoes, UnwritableIniReachesTheCaller) {
  TfrmConfiguracoesMDFe tela(ini, nullptr);
  // A directory standing at the ini's path makes the write fail.
  std::filesystem::create_directory(ini);  // a folder where the file should be
  // The dialog is confirmed as soon as it shows. The write error must escape Executar to the
  // caller.
  Responder([&tela](QWidget*) { tela.btnConfirma->click(); });
  EXPECT_THROW(tela.Executar(), std::exception);
}

// ---------------------------------------------------------------- XML view and return window

// Each row of a small document as "depth|text", in file order.
QStringList Rows(const TDocumentoXML& d) {
  QStringList r;
  for (int i = 0; i < d.Linhas(); ++i) r << QString::number(d.Linha(i).nivel) + QLatin1Char('|') + d.Linha(i).texto;
  return r;
}

struct TCasoXML {
  const char* nome;
  const char* xml;
  std::vector<const char*> linhas;  // "depth|text"
};
class DocumentoXML : public ::testing::TestWithParam<TCasoXML> {};
TEST_P(DocumentoXML, RowsAsABrowserShowsThem) {
  TDocumentoXML d;
  // Carregar returns false for input it refuses, and the test stops there.
  ASSERT_TRUE(d.Carregar(GetParam().xml));
  QStringList esperado;
  for (const char* l : GetParam().linhas) esperado << QString::fromUtf8(l);
  EXPECT_EQ(Rows(d), esperado);
}
// Worked cases: the declaration and the root are at depth 0, and a leaf with only text stays on
// one row. An empty element is shown as "<c/>". Whitespace-only text between elements disappears
// and " x " becomes "x". CDATA is shown as escaped text.
INSTANTIATE_TEST_SUITE_P(
    Casos, DocumentoXML,
    ::testing::Values(
        TCasoXML{"DeclaracaoFolhasEVazios",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a x=\"1\"><b>texto</b><c/><d><e>2</e></d></a>",
                 {"0|<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "0|<a x=\"1\">", "1|<b>texto</b>", "1|<c/>", "1|<d>",
                  "2|<e>2</e>", "1|</d>", "0|</a>"}},
        TCasoXML{"NamespaceEEscapes",
                 "<enviMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><x a=\"&lt;&amp;\">1 &lt; 2</x></enviMDFe>",
                 {"0|<enviMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\">", "1|<x a=\"&lt;&amp;\">1 &lt; 2</x>",
                  "0|</enviMDFe>"}},
        TCasoXML{"TextoMistoComentarioEInstrucao",
                 "<a>antes<b/>depois<!-- nota --><?pi dados?></a>",
                 {"0|<a>", "1|antes", "1|<b/>", "1|depois", "1|<!-- nota -->", "1|<?pi dados?>", "0|</a>"}},
        TCasoXML{"EspacosEntreElementosSomem", "<a>\n  <b> x </b>\n</a>", {"0|<a>", "1|<b>x</b>", "0|</a>"}},
        TCasoXML{"TextoCDATA", "<a><![CDATA[<sem> marcas]]></a>", {"0|<a>&lt;sem&gt; marcas</a>"}}),
    [](const auto& i) { return std::string(i.param.nome); });

struct TCasoMalFormado {
  const char* nome;
  const char* dados;
};
class DocumentoMalFormado : public ::testing::TestWithParam<TCasoMalFormado> {};
TEST_P(DocumentoMalFormado, IsRefusedWithNoRows) {
  TDocumentoXML d;
  // A valid load comes first, so a failing load must also clear the rows it leaves behind.
  ASSERT_TRUE(d.Carregar("<ok/>"));
  QString erro;
  EXPECT_FALSE(d.Carregar(GetParam().dados, &erro));
  EXPECT_EQ(d.Linhas(), 0) << "rows of an earlier file must not stay";
}
INSTANTIATE_TEST_SUITE_P(
    Casos, DocumentoMalFormado,
    ::testing::Values(TCasoMalFormado{"LinhasDeTexto", "Status: 100\nMotivo: Autorizado"},
                      TCasoMalFormado{"FechamentoTrocado", "<a><b></a>"}, TCasoMalFormado{"SemFechamento", "<a>"},
                      TCasoMalFormado{"Vazio", ""}, TCasoMalFormado{"SoDeclaracao", "<?xml version=\"1.0\"?>"},
                      TCasoMalFormado{"DuasRaizes", "<a/><b/>"},
                      TCasoMalFormado{"EntidadeDesconhecida", "<a>&naodefinida;</a>"}),
    [](const auto& i) { return std::string(i.param.nome); });

TEST(VisorXML, FoldingHidesAnElementsRangeAndShowsItOnOneRow) {
  TPastaTemp pasta;
  const std::string arquivo = pasta / "a.xml";
  Escrever(arquivo, "<a><b><c>1</c><d>2</d></b><e><f/></e><g>3</g></a>");
  TVisorXML visor;
  ASSERT_TRUE(visor.Navegar(QString::fromStdString(arquivo)));
  ASSERT_TRUE(visor.ComoXML());
  TArvoreXML& v = *visor.Arvore();
  // 0 <a>  1 <b>  2 <c>  3 <d>  4 </b>  5 <e>  6 <f/>  7 </e>  8 <g>  9 </a>
  auto visiveis = [&v] { return std::vector<int>(v.Visiveis().begin(), v.Visiveis().end()); };
  EXPECT_EQ(visiveis(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << "everything starts unfolded";
  // Only an opening row of an element with children can fold. The leaf <c> (2) and the closing
  // </b> (4) cannot.
  EXPECT_TRUE(v.Recolhivel(0));
  EXPECT_TRUE(v.Recolhivel(1));
  EXPECT_FALSE(v.Recolhivel(2));
  EXPECT_FALSE(v.Recolhivel(4));
  // Folding <b> hides rows 2 to 4 and shows the element as "<b>…</b>" on its own row.
  v.Recolher(1, true);
  EXPECT_EQ(visiveis(), (std::vector<int>{0, 1, 5, 6, 7, 8, 9}));
  EXPECT_EQ(v.TextoMostrado(1), QString::fromUtf8("<b>…</b>"));
  v.Recolher(5, true);
  EXPECT_EQ(visiveis(), (std::vector<int>{0, 1, 5, 8, 9}));
  // Folding the root hides everything else. Unfolding it brings back the folds of <b> and <e> as
  // they were.
  v.Recolher(0, true);
  EXPECT_EQ(visiveis(), (std::vector<int>{0}));
  v.Recolher(0, false);
  EXPECT_EQ(visiveis(), (std::vector<int>{0, 1, 5, 8, 9})) << "inner folds are kept";
  // Unfolding all restores every row and the plain "<b>" text.
  v.RecolherTudo(false);
  EXPECT_EQ(visiveis().size(), 10u);
  EXPECT_EQ(v.TextoMostrado(1), QStringLiteral("<b>"));
}

TEST(VisorXML, KeysAndClicksFoldAndMove) {
  TPastaTemp pasta;
  const std::string arquivo = pasta / "a.xml";
  Escrever(arquivo, "<a><b><c>1</c></b><d>2</d></a>");
  TVisorXML visor;
  visor.resize(400, 300);
  ASSERT_TRUE(visor.Navegar(QString::fromStdString(arquivo)));
  visor.show();
  TArvoreXML& v = *visor.Arvore();
  v.setFocus();
  // 0 <a>  1 <b>  2 <c>  3 </b>  4 <d>  5 </a>
  QTest::keyClick(&v, Qt::Key_Down);
  EXPECT_EQ(v.Atual(), 1);
  // Left on <b> folds it, leaving rows 0, 1, 4 and 5 visible.
  QTest::keyClick(&v, Qt::Key_Left);
  EXPECT_TRUE(v.Recolhido(1));
  EXPECT_EQ(v.Visiveis().size(), 4u);
  QTest::keyClick(&v, Qt::Key_Down);
  // Atual indexes into Visiveis, not into the rows. Down from <b> lands on row 4, <d>.
  EXPECT_EQ(v.Visiveis()[static_cast<std::size_t>(v.Atual())], 4) << "the folded range is skipped";
  QTest::keyClick(&v, Qt::Key_Left);
  EXPECT_EQ(v.Atual(), 0) << "Left on a leaf goes to its element";
  // Space folds the root and Right unfolds it.
  QTest::keyClick(&v, Qt::Key_Space);
  EXPECT_TRUE(v.Recolhido(0));
  QTest::keyClick(&v, Qt::Key_Right);
  EXPECT_FALSE(v.Recolhido(0));
  // A click on the marker of <b> (second row, one level in) unfolds it; on its text it does not fold.
  const QPoint marcador(v.Recuo() + 4, v.AlturaLinha() + v.AlturaLinha() / 2);
  bool noMarcador = false;
  ASSERT_EQ(v.LinhaEm(marcador, &noMarcador), 1);
  EXPECT_TRUE(noMarcador);
  // <b> is still folded from the Left key above, so this click unfolds it.
  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, marcador);
  EXPECT_FALSE(v.Recolhido(1));
  // A single click on the text only selects the row. A double click toggles the fold.
  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, marcador + QPoint(60, 0));
  EXPECT_FALSE(v.Recolhido(1));
  EXPECT_EQ(v.Atual(), 1);
  QTest::mouseDClick(v.viewport(), Qt::LeftButton, {}, marcador + QPoint(60, 0));
  EXPECT_TRUE(v.Recolhido(1));
}

TEST(VisorXML, ShowsOnlyTheRowsInTheViewport) {
  // A long file scrolls by rows: the last row becomes reachable and the first page is painted.
  QByteArray xml = "<a>";
  // 1000 <n> rows plus <a> and </a> make 1002 rows.
  for (int i = 0; i < 1000; ++i) xml += "<n>" + QByteArray::number(i) + "</n>";
  xml += "</a>";
  TDocumentoXML d;
  ASSERT_TRUE(d.Carregar(xml));
  TArvoreXML v;
  v.resize(300, 200);
  v.Definir(std::move(d));
  v.show();
  QApplication::processEvents();
  const int pagina = v.verticalScrollBar()->pageStep();
  EXPECT_GT(pagina, 3);
  // Scrolling counts rows: the maximum is 1002 rows less one page.
  EXPECT_EQ(v.verticalScrollBar()->maximum(), 1002 - pagina);
  // Making the last row current scrolls to the bottom. The last row on the page is then row 1001.
  v.DefinirAtual(1001);
  EXPECT_EQ(v.verticalScrollBar()->value(), 1002 - pagina);
  EXPECT_EQ(v.LinhaEm(QPoint(5, (pagina - 1) * v.AlturaLinha() + 1)), 1001);
  const QImage imagem = v.viewport()->grab().toImage();
  // Something other than the background is drawn on the first row.
  bool desenhado = false;
  // Scans the first row's middle line for any pixel that differs from the top-left background
  // pixel.
  for (int x = 0; x < imagem.width() && !desenhado; ++x)
    desenhado = imagem.pixelColor(x, v.AlturaLinha() / 2) != imagem.pixelColor(0, 0);
  EXPECT_TRUE(desenhado);
}

TEST(VisorXML, TextLinesAreShownAsPlainText) {
  TPastaTemp pasta;
  const std::string arquivo = pasta / "temp.xml";
  Escrever(arquivo, "                    Manifesto Eletrônico de Documentos Fiscais\nStatus: 100\n");
  TVisorXML visor;
  // The text is not XML, so Navegar fails and the viewer falls back to showing it unchanged as
  // plain text.
  EXPECT_FALSE(visor.Navegar(QString::fromStdString(arquivo)));
  EXPECT_FALSE(visor.ComoXML());
  EXPECT_EQ(visor.Texto()->toPlainText(),
            QString::fromUtf8("                    Manifesto Eletrônico de Documentos Fiscais\nStatus: 100\n"));
}

TEST(RetornoMDFe, PagesMessageAndExpiry) {
  TPastaTemp pasta;
  TRetornoJanela r;
  r.linhas = {"linha 1", "linha 2"};
  r.dataVencCertificado = EncodeDate(2027, 12, 31);
  r.arquivoXMLEnviado = std::string(VKMDFE_TEST_DATA) + "/xml/mdfe-rodo.xml";
  TfrmRetornoMDFe janela;
  EXPECT_EQ(janela.size(), QSize(800, 600));
  EXPECT_TRUE(janela.cxmmMensagem->toPlainText().isEmpty());
  EXPECT_EQ(janela.edtDataVencCertificado->date(), QDate(1899, 12, 30));
  janela.Preencher(r);
  // Filling the window gives three pages, with "Retorno WS" second and the first page shown.
  EXPECT_EQ(janela.pcPrincipal->count(), 3);
  EXPECT_EQ(janela.pcPrincipal->tabText(1), QStringLiteral("Retorno WS"));
  EXPECT_EQ(janela.pcPrincipal->currentIndex(), 0);
  EXPECT_EQ(janela.cxmmMensagem->toPlainText(), QStringLiteral("linha 1\nlinha 2"));
  EXPECT_EQ(janela.cxmmMensagem->font().pixelSize(), 24);
  EXPECT_EQ(janela.edtDataVencCertificado->date(), QDate(2027, 12, 31));
  // The sent XML file is shown as a tree, not as plain text.
  EXPECT_TRUE(janela.wbXMLEnviado->ComoXML());
}

}  // namespace
}  // namespace vk::ui
