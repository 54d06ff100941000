// Search fields: masks, messages, look-ups on leaving, ranges and the data-bound driver field.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include "common_teste_util.h"
#include "ui/common/configura_pesquisas.h"
#include "ui/common/navegador.h"

namespace vk::ui {
namespace {

using teste::CriaTabela;
using teste::TPastaTeste;
using teste::TPortaRoteiro;

struct TCasoMascara {
  const char* nome;
  char tipo;
  int tamanho;
  const char* mascara;
};

const TCasoMascara kMascaras[] = {
    {"CSemMascara", 'C', 5, ""},
    {"NPorTamanho", 'N', 3, "[\\d][\\d][\\d]"},
    {"NSemTamanho", 'N', 0, "[\\d]*"},
    {"ZComoN", 'Z', 2, "[\\d][\\d]"},
    {"PAlternativas", 'P', 3,
     " [0-9a-zA-Z\\s\\.\\-][0-9a-zA-Z\\s\\.\\-]|  [0-9a-zA-Z\\s\\.\\-]|   |"
     "[0-9a-zA-Z\\s\\.\\-][0-9a-zA-Z\\s\\.\\-][0-9a-zA-Z\\s\\.\\-]"},
    {"PSemTamanho", 'P', 0, "' '*[\\d]*"},
    {"TQuatroDigitos", 'T', 4, "\\d\\d\\d\\d"},
    {"GPontuado", 'G', 7, "\\d\\d\\.\\d\\d\\.\\d\\d\\d"},
    {"ArrobaDigitosELetras", '@', 5, "[\\d]*[\\w]*"},
    {"OutroSoDigitos", 'X', 5, "[\\d]*"},
};

class MascaraDoCampo : public ::testing::TestWithParam<TCasoMascara> {};
// Compares MascaraPorTipo's text with the row exactly, so a change in escaping or spacing of a
// pattern fails even when it would match the same input.
TEST_P(MascaraDoCampo, PeloTipo) { EXPECT_EQ(MascaraPorTipo(GetParam().tipo, GetParam().tamanho), GetParam().mascara); }
// The case name comes from nome, so each nome must be unique and made only of letters, digits and
// underscores to be a valid test name.
INSTANTIATE_TEST_SUITE_P(Tipos, MascaraDoCampo, ::testing::ValuesIn(kMascaras),
                         [](const auto& i) { return std::string(i.param.nome); });

// The table name is trimmed and matched without case for CLIENTES and ITEM (" clientes " and
// "Item" both hit), but SINF is compared exactly, so "sinf" falls to the generic text. The bool
// picks a different set of tables: SICRTC has its own text only with false, SIMOTOR only with
// true. MensagemFaixa has one text per table and a generic one for any other name.
TEST(MensagensDosCampos, PorTabelaComNomesComunsSemCaixa) {
  EXPECT_EQ(MensagemNaoCadastrado(" clientes ", false), "Código do Cliente não cadastrado no sistema!");
  EXPECT_EQ(MensagemNaoCadastrado("Item", false), "Código do Produto não cadastrado no sistema!");
  EXPECT_EQ(MensagemNaoCadastrado("SINF", false), "Nota Fiscal não encontrada!");
  EXPECT_EQ(MensagemNaoCadastrado("sinf", false), "Código informado não cadastrado no sistema") << "compared exactly";
  EXPECT_EQ(MensagemNaoCadastrado("SICRTC", false), "Conhecimento de transporte não cadastrado no sistema!");
  EXPECT_EQ(MensagemNaoCadastrado("SICRTC", true), "Código informado não cadastrado no sistema");
  EXPECT_EQ(MensagemNaoCadastrado("SIMOTOR", true), "Código Motorista não cadastrado no sistema!");
  EXPECT_EQ(MensagemNaoCadastrado("SIMOTOR", false), "Código informado não cadastrado no sistema");
  EXPECT_EQ(MensagemFaixa("CLIENTES"), "Código do Cliente inicial maior que o final!");
  EXPECT_EQ(MensagemFaixa("SINF"), "Nota Fiscal inicial maior que a final!");
  EXPECT_EQ(MensagemFaixa("QUALQUER"), "Filtro inicial maior que o final");
}

// Builds three DBF tables in a scratch folder and connects only after they exist. porta collects
// the dialogs the code raises; tests read them with Textos() and reset them with dialogos.clear().
class CampoDePesquisa : public ::testing::Test {
 protected:
  void SetUp() override {
    // 000124 exists only with series 002, which lets the note test show a code that exists while
    // the code-series pair does not.
    CriaTabela(pasta / "SINF.DBF", {{"CODIGO_NF", 'C', 6}, {"SERIE_NF", 'C', 3}}, {{"000123", "001"}, {"000124", "002"}});
    CriaTabela(pasta / "CLIENTES.DBF", {{"CODIGO_CLI", 'C', 5}, {"NOME_CLI", 'C', 30}}, {{"100", "A"}, {"200", "B"}});
    CriaTabela(pasta / "SIMOTOR.DBF", {{"CODIGO_MOT", 'C', 5}, {"NOME_MOT", 'C', 40}}, {{"00003", "JOÃO DA SILVA"}});
    con.SetPasta(pasta.Caminho());
    con.Connect();
  }
  // pasta is declared first, so it is destroyed last, after con and the tables that live in its
  // folder.
  TPastaTeste pasta;
  TPortaRoteiro porta;
  store::TConexaoSql con;
};

// The note field holds code, hyphen and series, 6+1+3 = 10 characters. 000124-001 is not in SINF,
// so leaving clears the field and fails. An 11-character text keeps its text but fails on length.
// Empty input passes with no dialog.
TEST_F(CampoDePesquisa, NotaPorCodigoESerieOuMensagens) {
  QLineEdit campo;
  ASSERT_NE(ConfiguraEdtBotaoSINF(&campo, nullptr, &con), nullptr);
  struct {
    const char* digitado;
    const char* fica;
    const char* mensagem;
  } const casos[] = {
      {"000123-001", "000123-001", ""},
      {"000124-001", "", "Nota Fiscal não encontrada!"},
      {"000123-0011", "000123-0011", "Este campo aceita apenas 10 caractere(s)!"},
      {"", "", ""},
  };
  for (const auto& c : casos) {
    porta.dialogos.clear();
    campo.setText(c.digitado);
    // The configuration is created as a child of the field, which is why findChild reaches it.
    auto* cfg = campo.findChild<TconfiguraPesquisas*>();
    const bool saiu = cfg->Sair(&campo);
    EXPECT_EQ(campo.text().toStdString(), c.fica) << c.digitado;
    // Sair returns true exactly when no message is expected, so a dialog and a refused exit always
    // go together in these cases.
    EXPECT_EQ(saiu, *c.mensagem == '\0') << c.digitado;
    if (*c.mensagem) EXPECT_EQ(porta.Textos(), std::vector<std::string>{c.mensagem}) << c.digitado;
    else EXPECT_TRUE(porta.dialogos.empty()) << c.digitado;
  }
}

// Typing "1", "a", "-", "2" leaves "12": the note field's key filter drops letters and the hyphen,
// although setText can still put a hyphen in. The texts "\x03" and "\x16" are what Ctrl+C and
// Ctrl+V carry. Copy then paste over the full selection must give "12" back, so the filter has to
// let both shortcuts through.
TEST_F(CampoDePesquisa, SoDigitosEAreaDeTransferenciaPassamNoCampoDeNota) {
  QLineEdit campo;
  ConfiguraEdtBotaoSINF(&campo, nullptr, &con);
  campo.show();
  auto tecla = [&](Qt::Key k, const QString& t, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, k, m, t);
    QApplication::sendEvent(&campo, &e);
  };
  tecla(Qt::Key_1, "1");
  tecla(Qt::Key_A, "a");
  tecla(Qt::Key_Minus, "-");
  tecla(Qt::Key_2, "2");
  EXPECT_EQ(campo.text(), "12");
  campo.selectAll();
  tecla(Qt::Key_C, "\x03", Qt::ControlModifier);
  tecla(Qt::Key_V, "\x16", Qt::ControlModifier);
  EXPECT_EQ(campo.text(), "12") << "copied and pasted back over the selection";
}

// Leaving the start with an empty end copies the start into the end. An end below the start is put
// back to the start's value with the range message, yet Sair still returns true. Clearing the
// start and leaving it clears the end too.
TEST_F(CampoDePesquisa, FaixaComFimMenorVoltaAoInicioEAvisa) {
  QLineEdit ini, fim;
  auto* cfg = PreConfiguraEdtBotao(&ini, &fim, &con);
  cfg->nomebela = "CLIENTES";
  // The key name is padded with spaces, and the look-up still finds CODIGO_CLI.
  cfg->ChavePrimaria = " CODIGO_CLI ";
  cfg->tamanhoCampo = 5;
  cfg->tipo = 'C';
  ini.setText("200");
  EXPECT_TRUE(cfg->Sair(&ini));
  EXPECT_EQ(fim.text(), "200") << "leaving the start copies it to the end";
  fim.setText("100");
  EXPECT_TRUE(cfg->Sair(&fim));
  EXPECT_EQ(fim.text(), "200");
  EXPECT_EQ(porta.Textos(), std::vector<std::string>{"Código do Cliente inicial maior que o final!"});
  ini.clear();
  cfg->Sair(&ini);
  EXPECT_EQ(fim.text(), "") << "an empty start clears both";
}

// Kind Z pads with zeros up to tamanhoCampo: "3" becomes "00003", which SIMOTOR has. "1234X"
// already has five characters, but not five digits, so it is refused with the digit-count message.
TEST_F(CampoDePesquisa, TipoZPreencheComZerosECodigoCheioForaDaMascaraEhRecusado) {
  QLineEdit campo;
  auto* cfg = PreConfiguraEdtBotao(&campo, nullptr, &con);
  cfg->nomebela = "SIMOTOR";
  cfg->ChavePrimaria = " CODIGO_MOT ";
  cfg->tamanhoCampo = 5;
  cfg->tipo = 'Z';
  campo.setText("3");
  EXPECT_TRUE(cfg->Sair(&campo));
  EXPECT_EQ(campo.text(), "00003");
  campo.setText("1234X");
  EXPECT_FALSE(cfg->Sair(&campo));
  EXPECT_EQ(porta.Textos(), std::vector<std::string>{"O código informado deve conter 5 dígitos!"});
}

// Each refused call returns nullptr and raises one dialog. The data-bound variant has its own
// text, and all three texts are compared character by character.
TEST_F(CampoDePesquisa, ConfiguracaoSemCampoOuConexaoAvisa) {
  QLineEdit campo;
  EXPECT_EQ(PreConfiguraEdtBotao(nullptr, nullptr, &con), nullptr);
  EXPECT_EQ(PreConfiguraEdtBotao(&campo, nullptr, nullptr), nullptr);
  EXPECT_EQ(PreConfiguraDBEdtBtn(nullptr, nullptr, &con), nullptr);
  EXPECT_EQ(porta.Textos(), (std::vector<std::string>{"A query e o Botão inicial são informações obrigatórias!",
                                                      "A query e o Botão inicial são informações obrigatórias!",
                                                      "A query e o Botão são informações obrigatorias!"}));
}

// Adds SIMDFE with one record whose COD_MOTOR is empty and binds a TeDBEdit to that column through
// a TDataSource. The members are declared so that campo is destroyed before ds, cj and tabela,
// which it depends on.
class CampoDoMotorista : public CampoDePesquisa {
 protected:
  void SetUp() override {
    CampoDePesquisa::SetUp();
    CriaTabela(pasta / "SIMDFE.DBF", {{"CODIGO_MD", 'C', 9}, {"COD_MOTOR", 'C', 5}}, {{"000000001", ""}});
    tabela = std::make_unique<store::TTabela>(pasta.Caminho(), "SIMDFE", TCodePage::cp850);
    tabela->Open();
    cj = std::make_unique<TConjuntoTabela>(*tabela);
    ds.DataSet = cj.get();
    campo = std::make_unique<TeDBEdit>();
    campo->SetDataSource(&ds);
    campo->SetDataField("COD_MOTOR");
    cfg = ConfiguraDBEdtSIMOTOR(campo.get(), &nome, &con);
  }
  std::unique_ptr<store::TTabela> tabela;
  std::unique_ptr<TConjuntoTabela> cj;
  TDataSource ds;
  QLineEdit nome;
  std::unique_ptr<TeDBEdit> campo;
  TconfiguraPesquisasDB* cfg = nullptr;
};

// "7" pads to "00007", which SIMOTOR lacks, so the record's value is emptied and the SIMOTOR text
// is shown. "3" becomes "00003", the driver's name fills the read-only description field, and no
// dialog appears.
TEST_F(CampoDoMotorista, SeteViraZeroZeroZeroZeroSeteEInexistenteEsvazia) {
  ASSERT_NE(cfg, nullptr);
  EXPECT_TRUE(nome.isReadOnly());
  cj->Edit();
  cj->SetValor("COD_MOTOR", "7");
  EXPECT_FALSE(cfg->Sair());
  EXPECT_EQ(cj->Valor("COD_MOTOR"), "");
  EXPECT_EQ(porta.Textos(), std::vector<std::string>{"Código Motorista não cadastrado no sistema!"});
  porta.dialogos.clear();
  cj->SetValor("COD_MOTOR", "3");
  EXPECT_TRUE(cfg->Sair());
  EXPECT_EQ(cj->Valor("COD_MOTOR"), "00003");
  EXPECT_EQ(nome.text(), "JOÃO DA SILVA");
  EXPECT_TRUE(porta.dialogos.empty());
}

// With the set in browse mode F8 opens nothing. SetValor throwing proves the set really was not in
// edit mode.
TEST_F(CampoDoMotorista, F8ForaDeEdicaoNaoFazNada) {
  QKeyEvent f8(QEvent::KeyPress, Qt::Key_F8, Qt::NoModifier);
  QApplication::sendEvent(campo.get(), &f8);
  EXPECT_TRUE(porta.dialogos.empty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_THROW(cj->SetValor("COD_MOTOR", "x"), EVKException) << "not editing";
}

// Chooses which of the field, its search object or the description field is deleted first in the
// destruction test.
enum class TOrdem { CampoPrimeiro, PesquisaPrimeiro, DescricaoPrimeiro };
struct TCasoDestruicao {
  const char* nome;
  TOrdem ordem;
};

// The mask acts while the user types, like an edit mask: digits only where digits go, the dots of
// the dotted kind placed, the length stopped at the mask's. Typed with real key events into a
// field that has the focus; the key filter of the table runs first (ITEM lets letters through).
struct TCasoDigitacao {
  const char* nome;
  const char* tabela;
  char tipo;
  int tamanho;
  const char* teclas;
  const char* fica;
};

// Worked rows: G with size 7 types "1234567" as "12.34.567", and a dot appears only once the next
// digit comes ("123" gives "12.3"). Under ITEM a typed dot is taken at the mask's dot, and a later
// stray dot is dropped ("12.3.4" gives "12.34"). T keeps four digits even with size 8. C has no
// mask, so length is only checked on leaving. SIESTUNI gets no mask even with kind N.
const TCasoDigitacao kDigitacoes[] = {
    {"NParaNoTamanho", "CLIENTES", 'N', 3, "12345", "123"},
    {"NSemTamanhoNaoLimita", "CLIENTES", 'N', 0, "1234567", "1234567"},
    {"ZParaNoTamanho", "CLIENTES", 'Z', 5, "1234567", "12345"},
    {"TQuatroDigitos", "CLIENTES", 'T', 8, "123456", "1234"},
    {"GPoeOsPontos", "CLIENTES", 'G', 7, "1234567", "12.34.567"},
    {"GParaNoTamanho", "CLIENTES", 'G', 7, "123456789", "12.34.567"},
    {"GPontoSoAntesDoDigitoSeguinte", "CLIENTES", 'G', 7, "123", "12.3"},
    {"GPontoDigitadoEhDoProprioCampo", "ITEM", 'G', 7, "12.3.4", "12.34"},
    {"GRecusaLetras", "ITEM", 'G', 7, "1a2b3", "12.3"},
    {"PLetrasPontoEHifenAteOTamanho", "ITEM", 'P', 4, "a.-1x", "a.-1"},
    {"PRecusaOutrosSinais", "ITEM", 'P', 4, "a*b/c", "abc"},
    {"ArrobaSoLetrasEDigitos", "ITEM", '@', 6, "12ab!c", "12abc"},
    {"OutroTipoSoDigitos", "ITEM", 'X', 5, "1a2-3", "123"},
    {"CSemMascaraAvisaAoSair", "CLIENTES", 'C', 5, "1234567", "1234567"},
    {"SIESTUNISemMascara", "SIESTUNI", 'N', 2, "1234", "1234"},
};

// Lets gtest print a case by its name rather than by its raw bytes in failure output.
std::ostream& operator<<(std::ostream& o, const TCasoDigitacao& c) { return o << c.nome; }
std::ostream& operator<<(std::ostream& o, const TCasoDestruicao& c) { return o << c.nome; }

class DigitacaoComMascara : public CampoDePesquisa, public ::testing::WithParamInterface<TCasoDigitacao> {};

// The keys are real events sent to a focused field in an active window. The same keys typed into
// the range end must give the same text. No dialog may appear, because the checks belong to
// leaving, not typing.
TEST_P(DigitacaoComMascara, AgeEnquantoSeDigita) {
  const auto& c = GetParam();
  QWidget janela;
  auto* layout = new QVBoxLayout(&janela);
  auto* campo = new QLineEdit(&janela);
  auto* fim = new QLineEdit(&janela);
  layout->addWidget(campo);
  layout->addWidget(fim);
  auto* cfg = PreConfiguraEdtBotao(campo, fim, &con);
  ASSERT_NE(cfg, nullptr);
  cfg->nomebela = c.tabela;
  cfg->tipo = c.tipo;
  cfg->tamanhoCampo = c.tamanho;
  janela.show();
  QApplication::setActiveWindow(&janela);
  // Focus is only granted in an active window; without this wait the hasFocus assertion below can
  // fail.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&janela));
  campo->setFocus();
  ASSERT_TRUE(campo->hasFocus());
  QTest::keyClicks(campo, c.teclas);
  EXPECT_EQ(campo->text().toStdString(), c.fica);
  // Empties the end field so its result depends only on the keys typed into it.
  fim->setText("");
  QTest::keyClicks(fim, c.teclas);
  EXPECT_EQ(fim->text().toStdString(), c.fica) << "the end of a range takes the same mask";
  EXPECT_TRUE(porta.dialogos.empty()) << "typing shows nothing; the checks come on leaving";
}

INSTANTIATE_TEST_SUITE_P(Tipos, DigitacaoComMascara, ::testing::ValuesIn(kDigitacoes),
                         [](const auto& i) { return std::string(i.param.nome); });

// outro exists to take the focus away, which sends the search field the focus-out that runs its
// exit checks. An ASSERT failing inside Mostra ends only Mostra, not the calling test.
class CampoComFoco : public CampoDePesquisa {
 protected:
  void SetUp() override {
    CampoDePesquisa::SetUp();
    layout = new QVBoxLayout(&janela);
    campo = new QLineEdit(&janela);
    outro = new QLineEdit(&janela);
    layout->addWidget(campo);
    layout->addWidget(outro);
  }
  void Mostra() {
    janela.show();
    QApplication::setActiveWindow(&janela);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&janela));
    campo->setFocus();
    ASSERT_TRUE(campo->hasFocus());
  }
  QWidget janela;
  QVBoxLayout* layout = nullptr;
  QLineEdit* campo = nullptr;
  QLineEdit* outro = nullptr;
};

// G with size 7: after "12345" the text is "12.34.5". Backspace removes the 5 and the dot left
// before it, giving "12.34". The cursor then goes after the 1, and typing 9 shifts the other
// digits past the dots ("19.23.4"), with the cursor left just after the 9, at position 2.
TEST_F(CampoComFoco, BackspaceDepoisDoPontoLevaOPonto) {
  auto* cfg = PreConfiguraEdtBotao(campo, nullptr, &con);
  cfg->nomebela = "CLIENTES";
  cfg->tipo = 'G';
  cfg->tamanhoCampo = 7;
  Mostra();
  QTest::keyClicks(campo, "12345");
  ASSERT_EQ(campo->text(), "12.34.5");
  QTest::keyClick(campo, Qt::Key_Backspace);
  EXPECT_EQ(campo->text(), "12.34");
  QTest::keyClick(campo, Qt::Key_Home);
  QTest::keyClick(campo, Qt::Key_Right);
  QTest::keyClicks(campo, "9");
  EXPECT_EQ(campo->text(), "19.23.4") << "a digit typed in the middle pushes the others across the dots";
  EXPECT_EQ(campo->cursorPosition(), 2);
}

TEST_F(CampoComFoco, AoSairAindaNormalizaOCodigoCurto) {
  auto* cfg = PreConfiguraEdtBotao(campo, nullptr, &con);
  cfg->nomebela = "SIMOTOR";
  cfg->ChavePrimaria = " CODIGO_MOT ";
  cfg->tipo = 'Z';
  cfg->tamanhoCampo = 5;
  Mostra();
  QTest::keyClicks(campo, "3");
  // Moving the focus to outro is what triggers the exit, padding "3" to "00003".
  outro->setFocus();
  EXPECT_EQ(campo->text(), "00003");
  // The stream after << only runs when the expectation fails, which means a dialog exists, so
  // front() never meets an empty list.
  EXPECT_TRUE(porta.dialogos.empty()) << porta.Textos().front();
}

// The kind is read at each key, not when the field gets the focus. Kind C installs no validator,
// and switching to N with size 2 later cuts "123" to "12".
TEST_F(CampoComFoco, TipoMudadoDepoisDeEntrarValeNaProximaTecla) {
  auto* cfg = PreConfiguraEdtBotao(campo, nullptr, &con);
  cfg->nomebela = "CLIENTES";
  cfg->tipo = 'C';
  Mostra();
  QTest::keyClicks(campo, "123");
  EXPECT_EQ(campo->validator(), nullptr) << "kind C has no mask";
  campo->clear();
  cfg->tipo = 'N';
  cfg->tamanhoCampo = 2;
  QTest::keyClicks(campo, "123");
  EXPECT_EQ(campo->text(), "12");
}

// The plain variant belongs to the start field of its range: the end field may go first (with the
// focus in it), or the start may go and leave the end field as a plain one.
TEST_F(CampoComFoco, FaixaSobreviveAoFimOuAoInicioDestruidoPrimeiro) {
  // QPointer goes null when the widget is deleted, so the later deletes use data() and the isNull
  // checks hold.
  QPointer<QLineEdit> fim = new QLineEdit(&janela);
  layout->addWidget(fim);
  QPointer<TconfiguraPesquisas> cfg = PreConfiguraEdtBotao(campo, fim, &con);
  cfg->nomebela = "CLIENTES";
  cfg->ChavePrimaria = " CODIGO_CLI ";
  cfg->tipo = 'N';
  cfg->tamanhoCampo = 3;
  Mostra();
  fim->setFocus();
  // The end field is deleted while it has the focus, so its focus-out arrives during destruction
  // and must not start a look-up.
  QTest::keyClicks(fim, "9");
  delete fim.data();
  EXPECT_TRUE(porta.dialogos.empty()) << "a dying field is not looked up";
  // N with size 3 cuts "2000" to "200", which is in CLIENTES, so leaving the start alone raises
  // nothing.
  QTest::keyClicks(campo, "2000");
  EXPECT_EQ(campo->text(), "200");
  outro->setFocus();
  EXPECT_EQ(campo->text(), "200") << "the start alone still works";
  EXPECT_TRUE(porta.dialogos.empty()) << porta.Textos().front();

  // Second pair: deleting the start takes cfg2 with it, since the search is its child. The end
  // field still filters keys, so "12a45" gives "124".
  QPointer<QLineEdit> fim2 = new QLineEdit(&janela);
  QPointer<QLineEdit> ini2 = new QLineEdit(&janela);
  layout->addWidget(ini2);
  layout->addWidget(fim2);
  QPointer<TconfiguraPesquisas> cfg2 = PreConfiguraEdtBotao(ini2, fim2, &con);
  cfg2->nomebela = "CLIENTES";
  cfg2->tipo = 'N';
  cfg2->tamanhoCampo = 3;
  ini2->show();
  fim2->show();
  fim2->setFocus();
  ASSERT_TRUE(fim2->hasFocus());
  delete ini2.data();
  EXPECT_TRUE(cfg2.isNull()) << "the search belongs to the start field";
  QTest::keyClicks(fim2, "12a45");
  EXPECT_EQ(fim2->text(), "124") << "the end field keeps its mask and takes typing";
  outro->setFocus();
  EXPECT_TRUE(porta.dialogos.empty());
}

// The DB field has no tamanhoCampo set, yet typing stops at the column's width of 5, and the typed
// text goes straight into the record.
TEST_F(CampoDoMotorista, DigitacaoParaNaLarguraDaColuna) {
  QWidget janela;
  auto* layout = new QVBoxLayout(&janela);
  campo->setParent(&janela);
  layout->addWidget(campo.get());
  janela.show();
  QApplication::setActiveWindow(&janela);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&janela));
  campo->setFocus();
  cj->Edit();
  QTest::keyClicks(campo.get(), "1234567");
  EXPECT_EQ(campo->text(), "12345");
  EXPECT_EQ(cj->Valor("COD_MOTOR"), "12345");
  // Cancel drops the typed value so the record is left as it was.
  cj->Cancel();
  // campo is owned by its unique_ptr. Detaching it here stops the local janela from deleting it
  // too when janela is destroyed.
  campo->setParent(nullptr);
}

// A field being destroyed still sends its focus-out: the search must not treat it as the live
// field (under the sanitizer build that call on a half-destroyed object aborts the run). Either
// object may go first; the screens must not need to know an order.

class DestruicaoDoCampo : public CampoDePesquisa, public ::testing::WithParamInterface<TCasoDestruicao> {};

// Each order deletes the focused field last or alone. Its dying focus-out must neither show the
// SIMOTOR message nor empty the record, which keeps what was typed.
TEST_P(DestruicaoDoCampo, EmQualquerOrdemSemDialogoNemAcessoAoCampoMorto) {
  CriaTabela(pasta / "SIMDFE.DBF", {{"CODIGO_MD", 'C', 9}, {"COD_MOTOR", 'C', 5}}, {{"000000001", ""}});
  store::TTabela tabela(pasta.Caminho(), "SIMDFE", TCodePage::cp850);
  tabela.Open();
  TConjuntoTabela cj(tabela);
  TDataSource ds;
  ds.DataSet = &cj;
  QWidget janela;
  auto* layout = new QVBoxLayout(&janela);
  auto* outro = new QLineEdit(&janela);
  auto* descricao = new QLineEdit(&janela);
  QPointer<TeDBEdit> campo = new TeDBEdit(&janela);
  layout->addWidget(outro);
  layout->addWidget(campo);
  layout->addWidget(descricao);
  campo->SetDataSource(&ds);
  campo->SetDataField("COD_MOTOR");
  QPointer<TconfiguraPesquisasDB> cfg = ConfiguraDBEdtSIMOTOR(campo, descricao, &con);
  ASSERT_NE(cfg, nullptr);
  janela.show();
  QApplication::setActiveWindow(&janela);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&janela));
  cj.Edit();
  campo->setFocus();
  ASSERT_TRUE(campo->hasFocus());
  // An unknown driver: leaving the field now would empty it and show the table's message.
  QTest::keyClicks(campo, "7");
  ASSERT_EQ(campo->text(), "7");

  // Tracks what the record should hold, since two of the orders type one more key before the field
  // is deleted.
  std::string digitado = "7";
  switch (GetParam().ordem) {
    case TOrdem::CampoPrimeiro:
      delete campo.data();
      EXPECT_TRUE(cfg.isNull()) << "the search belongs to its field";
      break;
    case TOrdem::PesquisaPrimeiro:
      // Without its search the field no longer filters, so "a" is accepted next.
      delete cfg.data();
      QTest::keyClicks(campo, "a");
      EXPECT_EQ(campo->text(), "7a") << "without its search the field filters nothing";
      digitado = "7a";
      delete campo.data();
      break;
    case TOrdem::DescricaoPrimeiro:
      // Deleting a child detaches it from janela, so janela's destructor will not delete it a
      // second time.
      delete descricao;
      QTest::keyClicks(campo, "8");
      EXPECT_EQ(campo->text(), "78");
      digitado = "78";
      delete campo.data();
      break;
  }
  // front() is only reached when the expectation fails, that is, when a dialog exists.
  EXPECT_TRUE(porta.dialogos.empty()) << porta.Textos().front();
  EXPECT_EQ(cj.Valor("COD_MOTOR"), digitado) << "the record keeps what was typed; nothing looked up";
  cj.Cancel();
}

// nome is the suffix of each test name; ordem picks the branch of the switch.
const TCasoDestruicao kDestruicoes[] = {
    {"CampoPrimeiro", TOrdem::CampoPrimeiro},
    {"PesquisaPrimeiro", TOrdem::PesquisaPrimeiro},
    {"DescricaoPrimeiro", TOrdem::DescricaoPrimeiro},
};
INSTANTIATE_TEST_SUITE_P(Ordens, DestruicaoDoCampo, ::testing::ValuesIn(kDestruicoes),
                         [](const auto& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace vk::ui
