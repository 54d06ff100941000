// The navigator bar over a real table: layout, button states, new codes, save, delete, close,
// searches, grid mode and the retry of an edit on a record another process holds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

#include "common_teste_util.h"
#include "core/arquivo.h"
#include "ui/common/navegador.h"

namespace vk::ui {
namespace {

using teste::TPastaTeste;
using teste::TPortaRoteiro;

// A record screen as the maintenance screens build it: bar on top, record tab with the code and
// name fields, consultation tab with the grid.
struct TTela {
  // The table file is created before Open, and the record set wraps the opened table. The edits,
  // the grid and the bar all share this one data source.
  explicit TTela(const std::string& pasta, const std::vector<std::vector<std::string>>& linhas, int largura = 1024)
      : tabela(pasta, "MOTOR", TCodePage::cp1252) {
    teste::CriaTabela(pasta + "/MOTOR.DBF", {{"CODIGO", 'C', 9}, {"NOME", 'C', 30}}, linhas);
    tabela.Open();
    conjunto = std::make_unique<TConjuntoTabela>(tabela);
    ds.Name = "dsMotor";
    ds.DataSet = conjunto.get();
    // The width is a parameter because button geometry depends on it; the layout test uses the
    // default 1024.
    form.resize(largura, 400);
    auto* v = new QVBoxLayout(&form);
    v->setContentsMargins(0, 0, 0, 0);
    nav = new TeDBNavegadorCX(&form);
    paginas = new QTabWidget(&form);
    // The pages are created without a parent and addTab reparents them into paginas, so form owns
    // every widget through Qt parenting.
    cadastro = new QWidget;
    consulta = new QWidget;
    paginas->addTab(cadastro, "x");
    paginas->addTab(consulta, "y");
    codigo = new TeDBEdit(cadastro);
    nome = new TeDBEdit(cadastro);
    nome->move(0, 30);
    codigo->SetDataSource(&ds);
    codigo->SetDataField("CODIGO");
    nome->SetDataSource(&ds);
    nome->SetDataField("NOME");
    grade = new TGradeConsulta(consulta);
    grade->SetDataSource(&ds);
    v->addWidget(nav);
    v->addWidget(paginas);
    // The bar's links are plain fields set after the widgets exist. Tests that change them do so
    // before Mostra.
    nav->DataSource = &ds;
    nav->nDbEditCodigo = codigo;
    nav->nDbEditNome = nome;
    // With zero-padded codes, a new record after 000000041 gets 000000042.
    nav->nDbCodigoTipo = nDbStrzero;
    nav->nDbGridConsulta = grade;
    nav->nTabSheetCadastro = cadastro;
    nav->nTabSheetConsulta = consulta;
    nav->nPageControl = paginas;
  }
  void Mostra() {
    form.show();
    // processEvents lets the layout and show handling run, so geometry and button states are
    // settled before any assertion.
    QApplication::processEvents();
  }
  std::vector<std::string> Codigos() {
    std::vector<std::string> r;
    // Column 0 is CODIGO. The walk goes by index, so it does not depend on or move the current
    // record.
    for (int i = 0; i < conjunto->RecordCount(); ++i) r.push_back(conjunto->Linha(i)[0]);
    return r;
  }

  // tabela is declared before conjunto, which refers to it, so it is built first and destroyed
  // last. form is destroyed before ds and conjunto, taking the widgets that use them down first.
  store::TTabela tabela;
  std::unique_ptr<TConjuntoTabela> conjunto;
  TDataSource ds;
  QWidget form;
  // These are raw pointers owned by form through Qt parenting; they are never deleted here.
  TeDBNavegadorCX* nav;
  QTabWidget* paginas;
  QWidget *cadastro, *consulta;
  TeDBEdit *codigo, *nome;
  TGradeConsulta* grade;
};

// Codes are ascending. The names mix upper and lower case and accents for the name search cases.
const std::vector<std::vector<std::string>> kTres = {
    {"000000007", "JOSÉ DA SILVA"}, {"000000023", "maria souza"}, {"000000041", "ANTÔNIO PEREIRA"}};

class Navegador : public ::testing::Test {
 protected:
  TPastaTeste pasta;
  // porta records each dialog in dialogos and answers from the scripted queues (respostasMsgDlg,
  // respostasInput, respostaTime), so no test blocks on a real dialog.
  TPortaRoteiro porta;
};

TEST_F(Navegador, BarraDe1024TemBotoesDe72_56_60QueTerminamEm1011) {
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  ASSERT_EQ(t.nav->width(), 1024);
  struct {
    TeBitBtn2* b;
    int largura;
    const char* caption;
    const char* hint;
  } const esperado[] = {
      {t.nav->nBtnIncluir, 72, "&Incluir", "Inclui um novo registro"},
      {t.nav->nBtnAlterar, 72, "&Alterar", "Altera o registro"},
      {t.nav->nBtnGravar, 72, "&Gravar", "Grava o registro "},
      {t.nav->nBtnExcluir, 72, "&Excluir", "Exclui o registro "},
      {t.nav->nBtnCancelar, 60, "Ca&ncelar", "Cancela a Inclusão ou Alteração do registro "},
      {t.nav->nBtnPrimeiro, 60, "P&rimeiro", "Retorna para o primeiro registro"},
      {t.nav->nBtnAnterior, 60, "Anteri&or", "Retorna para o registro anterior"},
      {t.nav->nBtnProximo, 60, "&Próximo", "Avança para o próximo registro"},
      {t.nav->nBtnUltimo, 60, "&Último", "Avança para o último registro"},
      {t.nav->nBtnAtualiza, 60, "A&tualizar", "Atualiza os registros"},
      {t.nav->nBtnPesquisaCodigo, 56, "Código", "Permite fazer uma pesquisa por código"},
      {t.nav->nBtnPesquisaNome, 56, "Nome", "Permite fazer uma pesquisa por nome"},
      {t.nav->nBtnExporta, 60, "Exportar", "Exporta os dados do Grid"},
      {t.nav->nBtnGenerico, 56, "Genérica", "Permite fazer uma pesquisa genérica"},
      {t.nav->nBtnGridMode, 60, "Avançado", "Habilita Modo Avançado do Grid"},
      {t.nav->nBtnFechar, 72, "&Fechar", "Fecha o formulário"},
  };
  // The buttons run left to right from x=3 with no gaps: five of 72, eight of 60 and three of 56
  // add 1008, giving 3 + 1008 = 1011.
  int esquerda = 3;
  QWidget* anterior = nullptr;
  for (const auto& e : esperado) {
    SCOPED_TRACE(e.caption);
    EXPECT_EQ(e.b->geometry(), QRect(esquerda, 0, e.largura, t.nav->height()));
    EXPECT_EQ(e.b->Caption().toStdString(), e.caption);
    EXPECT_EQ(e.b->Hint().toStdString(), e.hint);
    EXPECT_EQ(e.b->Layout(), TPosicaoGlyph::Acima);
    if (anterior) {
      // Focus order must follow the visual order, one button to the next.
      EXPECT_EQ(anterior->nextInFocusChain(), e.b);
    }
    anterior = e.b;
    esquerda += e.largura;
  }
  EXPECT_EQ(esquerda, 1011);
  EXPECT_EQ(t.paginas->tabText(0), "Ca&dastro");
  EXPECT_EQ(t.paginas->tabText(1), "Consu&lta");
  EXPECT_EQ(t.paginas->currentWidget(), t.cadastro);
  EXPECT_FALSE(t.ds.AutoEdit);
  EXPECT_FALSE(t.nav->nBtnGenerico->isEnabled()) << "no generic search configured";
  EXPECT_TRUE(t.nav->nBtnExporta->isEnabled());
  EXPECT_EQ(t.codigo->palette().color(QPalette::Base), QColor(192, 192, 192));
  EXPECT_EQ(t.conjunto->Valor("CODIGO"), "000000041") << "the bar opens on the last record";
  EXPECT_TRUE(porta.dialogos.empty());
}

// Button states for each situation of the record set, in the order
// Incluir Alterar Gravar Excluir Cancelar Primeiro Anterior Proximo Ultimo Atualiza Codigo Nome,
// then the consultation tab.
struct TCasoEstado {
  const char* nome;
  std::function<void(TTela&)> situacao;
  const char* esperado;
};

// Reading "110101100111+" for the last record: Incluir, Alterar and Excluir are on, Gravar and
// Cancelar off, Primeiro and Anterior on, Proximo and Ultimo off, and Atualiza and both searches
// on. The + means the consultation tab is enabled. While editing or inserting, only Gravar and
// Cancelar stay on and the tab is disabled.
const TCasoEstado kEstados[] = {
    {"UltimoRegistro", [](TTela&) {}, "110101100111+"},
    {"PrimeiroRegistro", [](TTela& t) { t.nav->Primeiro(); }, "110100011111+"},
    {"RegistroDoMeio", [](TTela& t) { t.nav->Primeiro(); t.nav->Proximo(); }, "110101111111+"},
    {"Editando", [](TTela& t) { t.nav->Alterar(); }, "001010000000-"},
    {"Incluindo", [](TTela& t) { t.nav->Incluir(); }, "001010000000-"},
    {"SemIncluirAlterarExcluir",
     [](TTela& t) {
       // The access flags take effect through the explicit ChecaStatusNavegador call that follows.
       t.nav->nAcessoIncluir = t.nav->nAcessoAlterar = t.nav->nAcessoExcluir = false;
       t.nav->ChecaStatusNavegador();
     },
     "000001100111+"},
    {"TabelaVazia",
     [](TTela& t) {
       t.conjunto->First();
       // All three records are removed. Ultimo then recomputes the states on the empty set,
       // leaving only Incluir, Atualiza and the searches enabled.
       for (int i = 0; i < 3; ++i) t.conjunto->Delete();
       t.nav->Ultimo();
     },
     "100000000111+"},
    {"SemDataSource",
     [](TTela& t) {
       t.nav->DataSource = nullptr;
       // Without a data source every listed button goes off, yet the consultation tab stays
       // enabled.
       t.nav->ChecaStatusNavegador();
     },
     "000000000000+"},
};

class EstadoDosBotoes : public Navegador, public ::testing::WithParamInterface<TCasoEstado> {};

TEST_P(EstadoDosBotoes, SegueOConjunto) {
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  GetParam().situacao(t);
  TeBitBtn2* b[] = {t.nav->nBtnIncluir, t.nav->nBtnAlterar, t.nav->nBtnGravar, t.nav->nBtnExcluir,
                    t.nav->nBtnCancelar, t.nav->nBtnPrimeiro, t.nav->nBtnAnterior, t.nav->nBtnProximo,
                    t.nav->nBtnUltimo, t.nav->nBtnAtualiza, t.nav->nBtnPesquisaCodigo, t.nav->nBtnPesquisaNome};
  std::string r;
  for (auto* x : b) r += x->isEnabled() ? '1' : '0';
  r += t.paginas->isTabEnabled(1) ? '+' : '-';
  EXPECT_EQ(r, GetParam().esperado);
  // The grid mode button is enabled in every situation listed above.
  EXPECT_TRUE(t.nav->nBtnGridMode->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Situacoes, EstadoDosBotoes, ::testing::ValuesIn(kEstados),
                         [](const auto& i) { return std::string(i.param.nome); });

// With a data source but no DataSet, each state check warns with the data source's name and
// changes nothing. Fechar runs the check again, so it adds a second warning and the form stays
// open.
TEST_F(Navegador, DataSourceSemConjuntoAvisaENaoMudaNada) {
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  t.nav->Primeiro();
  t.ds.DataSet = nullptr;
  t.nav->ChecaStatusNavegador();
  ASSERT_EQ(porta.dialogos.size(), 1u);
  EXPECT_EQ(porta.dialogos[0].texto, "Propriedade DataSet do componente \"dsMotor\", não informada;");
  // After Primeiro, Anterior was disabled; the failed check keeps it that way.
  EXPECT_FALSE(t.nav->nBtnAnterior->isEnabled()) << "states as they were";
  t.nav->Fechar();
  EXPECT_EQ(porta.dialogos.size(), 2u);
  EXPECT_TRUE(t.form.isVisible());
}

struct TCasoCodigo {
  const char* nome;
  TeDBTipoCampo tipo;
  const char* ultimo;
  int tamanho;
  const char* proximo;
};

// Blank-padded codes are right-justified in the width, so an empty last code with width 5 gives
// four spaces then 1. Free codes repeat the last one, and date codes move to the next day, across
// a year end too.
const TCasoCodigo kCodigos[] = {
    {"InteiroSoma1", nDbInteger, "17", 9, "18"},
    {"InteiroVazioDa1", nDbInteger, "", 9, "1"},
    {"StrzeroSoma1EPreenche", nDbStrzero, "000000041", 9, "000000042"},
    {"StrzeroVazioDa000000001", nDbStrzero, "", 9, "000000001"},
    {"StrBrancoPreencheComBrancos", nDbStrBranco, "       41", 9, "       42"},
    {"StrBrancoVazio", nDbStrBranco, "", 5, "    1"},
    {"LivreRepete", nDbLivre, "AB-7", 9, "AB-7"},
    {"DataSomaUmDia", nDbData, "31/12/2025", 10, "01/01/2026"},
};

class ProximoCodigoPorTipo : public ::testing::TestWithParam<TCasoCodigo> {};

TEST_P(ProximoCodigoPorTipo, CalculaDoUltimo) {
  const auto& c = GetParam();
  EXPECT_EQ(ProximoCodigo(c.tipo, c.ultimo, c.tamanho), c.proximo);
}

INSTANTIATE_TEST_SUITE_P(Tipos, ProximoCodigoPorTipo, ::testing::ValuesIn(kCodigos),
                         [](const auto& i) { return std::string(i.param.nome); });

TEST(ProximoCodigo, CodigoQueNaoENumeroEErroClaro) {
  // A last code that is not a number, or not a date for date codes, throws instead of producing a
  // code.
  EXPECT_THROW(ProximoCodigo(nDbStrzero, "12A", 9), EVKException);
  EXPECT_THROW(ProximoCodigo(nDbData, "ontem", 10), EVKException);
}

// Starting from the consultation tab checks that Incluir switches to the record tab. It also
// disables the grid and the code edit, and fills the next code (41 to 42).
TEST_F(Navegador, IncluirNumeraGravaEVoltaANavegar) {
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  t.paginas->setCurrentWidget(t.consulta);
  std::vector<std::string> eventos;
  t.nav->beforeInsert = [&](QObject*) { eventos.push_back("beforeInsert"); };
  t.nav->afterInsert = [&](QObject*) { eventos.push_back("afterInsert"); };
  t.nav->beforePost = [&](QObject*) { eventos.push_back("beforePost"); };
  t.nav->afterPost = [&](QObject*) { eventos.push_back("afterPost"); };
  t.nav->Incluir();
  EXPECT_EQ(t.conjunto->State(), TEstadoConjunto::dsInsert);
  EXPECT_EQ(t.codigo->text(), "000000042");
  EXPECT_EQ(t.paginas->currentWidget(), t.cadastro);
  EXPECT_FALSE(t.grade->isEnabled());
  EXPECT_FALSE(t.codigo->isEnabled()) << "the code is not typed";
  t.conjunto->SetValor("NOME", "NOVO MOTORISTA");
  t.nav->Gravar();
  EXPECT_EQ(t.conjunto->State(), TEstadoConjunto::dsBrowse);
  EXPECT_TRUE(t.grade->isEnabled());
  EXPECT_EQ(t.Codigos(), (std::vector<std::string>{"000000007", "000000023", "000000041", "000000042"}));
  // Events fire as before then after for insert, then the same pair for post; none fire twice.
  EXPECT_EQ(eventos, (std::vector<std::string>{"beforeInsert", "afterInsert", "beforePost", "afterPost"}));
  EXPECT_TRUE(porta.dialogos.empty());
}

// EAbort thrown from a before event stops the action with no dialog. Insert leaves the set
// browsing, and post leaves it editing without running afterPost.
TEST_F(Navegador, EventoAntesQueAbortaParaEmSilencio) {
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  t.nav->beforeInsert = [](QObject*) { throw EAbort(); };
  t.nav->Incluir();
  EXPECT_EQ(t.conjunto->State(), TEstadoConjunto::dsBrowse);
  t.nav->beforeInsert = nullptr;
  t.nav->Alterar();
  t.nav->beforePost = [](QObject*) { throw EAbort(); };
  bool depois = false;
  t.nav->afterPost = [&](QObject*) { depois = true; };
  t.nav->Gravar();
  EXPECT_EQ(t.conjunto->State(), TEstadoConjunto::dsEdit) << "the record stays in editing";
  EXPECT_FALSE(depois);
  EXPECT_TRUE(porta.dialogos.empty());
}

// Any other exception while posting is shown as "Erro ao Salvar : " plus its message. Editing goes
// on, so Cancelar can still restore the stored name.
TEST_F(Navegador, ErroAoGravarMostraAMensagemEMantemEdicao) {
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  t.conjunto->Eventos.BeforePost = [] { throw EVKException("Nome obrigatório."); };
  bool depois = false;
  t.nav->afterPost = [&](QObject*) { depois = true; };
  t.nav->Alterar();
  t.conjunto->SetValor("NOME", "TROCADO");
  t.nav->Gravar();
  ASSERT_EQ(porta.Textos(), std::vector<std::string>{"Erro ao Salvar : Nome obrigatório."});
  EXPECT_TRUE(t.conjunto->Editando());
  EXPECT_TRUE(t.nav->nBtnGravar->isEnabled());
  // isEnabledTo(consulta) looks at the grid's own state up to its page, so the disabled
  // consultation tab of editing mode does not count.
  EXPECT_TRUE(t.grade->isEnabledTo(t.consulta)) << "the grid itself is enabled again";
  EXPECT_FALSE(depois);
  t.nav->Cancelar();
  EXPECT_EQ(t.conjunto->Valor("NOME"), "ANTÔNIO PEREIRA");
}

TEST_F(Navegador, ExcluirPerguntaEApagaSoComSim) {
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  // The answers are used in order. No keeps the record, then Yes deletes the current one, the last
  // record 000000041.
  porta.respostasMsgDlg = {mrNo, mrYes};
  t.nav->Excluir();
  EXPECT_EQ(t.Codigos().size(), 3u);
  t.nav->Excluir();
  EXPECT_EQ(t.Codigos(), (std::vector<std::string>{"000000007", "000000023"}));
  ASSERT_EQ(porta.dialogos.size(), 2u);
  EXPECT_EQ(porta.dialogos[0].texto, "Confirma a exclusão deste registro?");
  EXPECT_EQ(porta.dialogos[0].titulo, "");
  // The confirmation has an empty title and exactly the Yes and No buttons.
  EXPECT_EQ(porta.dialogos[0].botoes, static_cast<int>(mbYes | mbNo));
}

TEST_F(Navegador, FecharEmEdicaoPergunta_NaoMantemTelaEEdicao_SimCancelaEFecha) {
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  t.nav->Alterar();
  t.conjunto->SetValor("NOME", "MUDADO");
  porta.respostasMsgDlg = {mrNo};
  t.nav->Fechar();
  EXPECT_TRUE(t.form.isVisible());
  EXPECT_TRUE(t.conjunto->Editando());
  porta.respostasMsgDlg = {mrNo};
  // Both closing paths ask the same question. No keeps the window and the edit, while Yes cancels
  // the edit, restoring the name, and closes the form. That makes three identical questions in
  // all.
  t.form.close();  // the window's own close button asks the same question
  EXPECT_TRUE(t.form.isVisible());
  porta.respostasMsgDlg = {mrYes};
  t.nav->Fechar();
  EXPECT_FALSE(t.form.isVisible());
  EXPECT_FALSE(t.conjunto->Editando());
  EXPECT_EQ(t.conjunto->Valor("NOME"), "ANTÔNIO PEREIRA");
  for (const auto& d : porta.dialogos) EXPECT_EQ(d.texto, "Deseja sair, sem gravar as informações");
  EXPECT_EQ(porta.dialogos.size(), 3u);
}

struct TCasoPesquisa {
  const char* nome;
  bool porCodigo;
  const char* digitado;
  const char* achado;    // code positioned on; "" = stays
  const char* mensagem;  // "" = none
};

// A code search pads "23" to 000000023, and "abc" is simply not found rather than an error. A name
// search matches the start of the name, ignoring case even in accented letters ("antô" finds
// ANTÔNIO). The two not-found messages differ.
const TCasoPesquisa kPesquisas[] = {
    {"CodigoCurtoPreenchidoComZeros", true, "23", "000000023", ""},
    {"CodigoInexistente", true, "99", "", "Registro não Encontrado!"},
    {"CodigoQueNaoENumero", true, "abc", "", "Registro não Encontrado!"},
    {"NomePeloComecoSemCaixa", false, "mari", "000000023", ""},
    {"NomeComAcentoSemCaixa", false, "antô", "000000041", ""},
    {"NomeInexistente", false, "zz", "", "Nenhum Registro Encontrado!"},
};

class PesquisaDaBarra : public Navegador, public ::testing::WithParamInterface<TCasoPesquisa> {};

TEST_P(PesquisaDaBarra, PosicionaOuAvisa) {
  const auto& c = GetParam();
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  t.nav->Primeiro();
  porta.respostasInput = {c.digitado};
  if (c.porCodigo) t.nav->PesquisaCodigo();
  else t.nav->PesquisaNome();
  // When nothing is found the record stays on 000000007, where Primeiro placed it.
  EXPECT_EQ(t.conjunto->Valor("CODIGO"), *c.achado ? c.achado : "000000007");
  ASSERT_GE(porta.dialogos.size(), 1u);
  EXPECT_EQ(porta.dialogos[0].titulo, c.porCodigo ? "Pesquisa por código" : "Pesquisa por nome");
  EXPECT_EQ(porta.dialogos[0].texto, c.porCodigo ? "Digite o código a pesquisar:" : "Digite o nome a pesquisar:");
  if (*c.mensagem) {
    ASSERT_EQ(porta.dialogos.size(), 2u);
    EXPECT_EQ(porta.dialogos[1].texto, c.mensagem);
  } else {
    // A successful search shows only the input prompt, with no confirmation.
    EXPECT_EQ(porta.dialogos.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Casos, PesquisaDaBarra, ::testing::ValuesIn(kPesquisas),
                         [](const auto& i) { return std::string(i.param.nome); });

// The code edit is cleared before Mostra. A code search then reports a configuration problem
// instead of prompting.
TEST_F(Navegador, PesquisaPorCodigoSemCampoDeCodigoAvisaDaConfiguracao) {
  TTela t(pasta.Caminho(), kTres);
  t.nav->nDbEditCodigo = nullptr;
  t.Mostra();
  t.nav->PesquisaCodigo();
  EXPECT_EQ(porta.Textos(),
            std::vector<std::string>{"Pesquisa não configurada corretamente!\r\nEntre em contato com o suporte!"});
}

// The callbacks are set before Mostra, which is what enables the generic search button. Each click
// runs only its callback, with no dialog, and the grid mode click leaves the grid in grid mode.
TEST_F(Navegador, PesquisasSubstituidasPelosCallbacks) {
  TTela t(pasta.Caminho(), kTres);
  std::vector<std::string> chamadas;
  t.nav->OnePesquisaCodigo = [&](QObject*) { chamadas.push_back("codigo"); };
  t.nav->OnePesquisaNome = [&](QObject*) { chamadas.push_back("nome"); };
  t.nav->OnePesquisaGenerica = [&](QObject*) { chamadas.push_back("generica"); };
  t.nav->OneGridMode = [&](QObject*) { chamadas.push_back("grid"); };
  t.Mostra();
  EXPECT_TRUE(t.nav->nBtnGenerico->isEnabled());
  t.nav->nBtnPesquisaCodigo->click();
  t.nav->nBtnPesquisaNome->click();
  t.nav->nBtnGenerico->click();
  t.nav->nBtnGridMode->click();
  EXPECT_EQ(chamadas, (std::vector<std::string>{"codigo", "nome", "generica", "grid"}));
  EXPECT_TRUE(porta.dialogos.empty());
  EXPECT_TRUE(t.grade->GridMode());
}

// Each toggle flips grid mode, the filter row, the hint and the message. The filter applies as
// soon as it is set, and leaving advanced mode clears it, so all three rows return.
TEST_F(Navegador, ModoAvancadoDaGradeAlternaComDicaEMensagem) {
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  EXPECT_TRUE(t.grade->GridMode());
  EXPECT_FALSE(t.grade->FiltroVisivel());
  t.nav->AlternaGridMode();
  EXPECT_FALSE(t.grade->GridMode());
  EXPECT_TRUE(t.grade->FiltroVisivel());
  EXPECT_EQ(t.nav->nBtnGridMode->Hint(), "Desabilita Modo Avançado do Grid");
  t.grade->SetFiltro(1, "SOUZA");
  EXPECT_EQ(t.grade->LinhasVisiveis(), 1) << "case-insensitive, applied at once";
  t.nav->AlternaGridMode();
  EXPECT_TRUE(t.grade->GridMode());
  EXPECT_FALSE(t.grade->FiltroVisivel());
  EXPECT_EQ(t.grade->LinhasVisiveis(), 3) << "leaving the advanced mode drops the filter";
  EXPECT_EQ(t.nav->nBtnGridMode->Hint(), "Habilita Modo Avançado do Grid");
  EXPECT_EQ(porta.Textos(), (std::vector<std::string>{"Filtro do Grid Habilitado.", "Filtro do Grid desabilitado."}));
}

TEST_F(Navegador, ExportarGravaPelaTerminacaoEAbreOArquivo) {
  TTela t(pasta.Caminho(), kTres);
  // An empty caption falls back to "Avançado".
  t.nav->CaptionBtnGridMode = "";
  t.Mostra();
  EXPECT_EQ(t.nav->nBtnGridMode->Caption(), "Avançado");
  std::vector<std::string> abertos;
  t.nav->AbreArquivo = [&](const QString& c) { abertos.push_back(c.toStdString()); };
  // The same button is used twice. The .txt file is written and handed to AbreArquivo, while the
  // .csv one is refused silently: no file, no opening and no dialog.
  for (const char* nome : {"dados.txt", "dados.csv"}) {
    const std::string caminho = pasta / nome;
    t.nav->EscolheArquivoExportacao = [&] { return QString::fromStdString(caminho); };
    t.nav->nBtnExporta->click();
  }
  EXPECT_EQ(abertos, std::vector<std::string>{pasta / "dados.txt"});
  // The export writes field names as headers and every record, not just the current one.
  EXPECT_EQ(LerArquivo(pasta / "dados.txt"),
            "CODIGO\tNOME\n000000007\tJOSÉ DA SILVA\n000000023\tmaria souza\n000000041\tANTÔNIO PEREIRA\n");
  EXPECT_FALSE(std::filesystem::exists(pasta / "dados.csv"));
  EXPECT_TRUE(porta.dialogos.empty());
}

TEST_F(Navegador, AnteriorNoInicioEProximoNoFimPassamOFoco) {
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  // The form must be the active window for hasFocus to report true.
  QApplication::setActiveWindow(&t.form);
  t.nav->Primeiro();
  // Anterior on the first record disables Anterior and Primeiro and moves focus to Proximo.
  // Proximo on the last record moves it to Anterior in the same way.
  t.nav->Anterior();
  EXPECT_FALSE(t.nav->nBtnAnterior->isEnabled());
  EXPECT_FALSE(t.nav->nBtnPrimeiro->isEnabled());
  EXPECT_TRUE(t.nav->nBtnProximo->isEnabled());
  EXPECT_TRUE(t.nav->nBtnProximo->hasFocus());
  t.nav->Ultimo();
  t.nav->Proximo();
  EXPECT_FALSE(t.nav->nBtnProximo->isEnabled());
  EXPECT_FALSE(t.nav->nBtnUltimo->isEnabled());
  EXPECT_TRUE(t.nav->nBtnAnterior->hasFocus());
}

// ---------------------------------------------------------------------------------------------
// A second process holds the record with the FoxPro record lock.

class Segurador {
 public:
  // The child opens the DBF, tries to lock record recno with 1000 as the last argument, and
  // reports 'L', 'F' or 'E' on the volta pipe. It then blocks reading ida until the parent closes
  // its end. The constructor throws unless the child reported 'L', so a test only starts once the
  // lock is held.
  Segurador(const std::string& arquivo, uint32_t recno) {
    int ida[2], volta[2];
    if (pipe(ida) != 0 || pipe(volta) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // Each side closes the pipe ends it does not use. Once the parent closes escreve_, no write
      // end of ida is left open, and the child's read returns EOF.
      close(ida[1]);
      close(volta[0]);
      char c = 'x';
      std::unique_ptr<store::TArquivoDbf> arq;  // open, and so locked, until the end
      try {
        arq = std::make_unique<store::TArquivoDbf>(arquivo);
        c = arq->TravaRegistro(recno, 1000) ? 'L' : 'F';
      } catch (...) {
        c = 'E';
      }
      (void)!write(volta[1], &c, 1);
      (void)!read(ida[0], &c, 1);  // until told to let go (or the test ends)
      // _exit ends the forked child without running the exit handlers or destructors it copied
      // from the test process.
      _exit(0);
    }
    close(ida[0]);
    close(volta[1]);
    escreve_ = ida[1];
    char c = 0;
    // This blocks until the child has tried the lock; a closed pipe without a byte also counts as
    // failure.
    if (read(volta[0], &c, 1) != 1 || c != 'L') throw std::runtime_error("the other process did not lock");
    close(volta[0]);
  }
  void Solta() {
    // Solta does nothing after its first call, so an explicit Solta and the destructor can both
    // run.
    if (escreve_ < 0) return;
    close(escreve_);  // the child reads EOF, exits and its lock goes with it
    escreve_ = -1;
    int st = 0;
    // Waiting for the child ensures its lock is gone before the test goes on.
    waitpid(pid_, &st, 0);
  }
  ~Segurador() { Solta(); }

 private:
  pid_t pid_ = -1;
  int escreve_ = -1;
};

TEST_F(Navegador, AlterarRegistroPresoRepeteAteOutroProcessoSoltar) {
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  // Marca gives the current record, the last one, since the bar opens there; the other process
  // locks that record.
  Segurador outro(pasta / "MOTOR.DBF", t.conjunto->Marca());
  // respostaTime gets the attempt number. On the second unanswered question the lock is released
  // and Ok retries, so the edit finally succeeds after exactly two questions.
  porta.respostaTime = [&](int vez) {
    if (vez == 2) outro.Solta();  // the question went unanswered twice; the other user is done
    return mrOk;
  };
  bool depois = false;
  t.nav->afterEdit = [&](QObject*) { depois = true; };
  t.nav->Alterar();
  EXPECT_EQ(t.conjunto->State(), TEstadoConjunto::dsEdit);
  EXPECT_TRUE(depois);
  ASSERT_EQ(porta.chamadasTime, 2);
  EXPECT_EQ(porta.dialogos[0].texto, "Outro usuário já está editando este registro.\rDeseja tentar novamente?");
  EXPECT_EQ(porta.dialogos[0].titulo, "5||1");
  t.conjunto->SetValor("NOME", "ALTERADO");
  t.nav->Gravar();
  // Linha(2) is the third record, the one that was locked, now written with the new name.
  EXPECT_EQ(t.conjunto->Linha(2)[1], "ALTERADO");
}

TEST_F(Navegador, AlterarRegistroPresoECanceladoDeixaORegistroComoEstava) {
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  Segurador outro(pasta / "MOTOR.DBF", t.conjunto->Marca());
  // Cancel at the first question gives up the edit. The set stays browsing, afterEdit is skipped,
  // and Alterar and the grid are usable again.
  porta.respostaTime = [](int) { return mrCancel; };
  bool depois = false;
  t.nav->afterEdit = [&](QObject*) { depois = true; };
  t.nav->Alterar();
  EXPECT_EQ(t.conjunto->State(), TEstadoConjunto::dsBrowse);
  EXPECT_FALSE(depois);
  EXPECT_EQ(porta.chamadasTime, 1);
  EXPECT_TRUE(t.nav->nBtnAlterar->isEnabled());
  EXPECT_TRUE(t.grade->isEnabled());
  EXPECT_EQ(t.conjunto->Linha(2)[1], "ANTÔNIO PEREIRA");
}

}  // namespace
}  // namespace vk::ui

namespace vk::ui {
namespace {

TEST_F(Navegador, ExcluirRegistroPresoAvisaNaHoraEMantemORegistro) {
  TTela t(pasta.Caminho(), kTres);
  t.Mostra();
  Segurador outro(pasta / "MOTOR.DBF", t.conjunto->Marca());
  porta.respostasMsgDlg = {mrYes};
  bool depois = false;
  t.nav->afterDelete = [&](QObject*) { depois = true; };
  // A delete confirmed with Yes on a locked record warns at once, giving the record number and the
  // table, with no retry, and keeps the record. Once the lock is released the same delete works
  // and afterDelete runs.
  t.nav->Excluir();
  EXPECT_EQ(t.Codigos().size(), 3u);
  EXPECT_FALSE(depois);
  ASSERT_EQ(porta.dialogos.size(), 2u);
  EXPECT_EQ(porta.dialogos[1].texto, "O registro 3 da tabela MOTOR está bloqueado por outro usuário.");
  outro.Solta();
  porta.respostasMsgDlg = {mrYes};
  t.nav->Excluir();
  EXPECT_EQ(t.Codigos().size(), 2u);
  EXPECT_TRUE(depois);
}

}  // namespace
}  // namespace vk::ui
