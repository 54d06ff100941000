// What the record screens use from the table layer: index order, prefix search, filters, events,
// SIMDFE with SICOMDFE, and the client-side set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/errors.h"
#include "store/cdx.h"
#include "store/conjunto_cliente.h"
#include "store/dbf.h"
#include "store/tabelas_mdfe.h"
#include "tests/store/pasta_temp.h"

using namespace vk;
using namespace vk::store;
using vk::store::teste::LeBytes;
using vk::store::teste::TPastaTemp;

namespace {

using TNomes = std::vector<std::string>;

// CLIENTES: code, name and city, in an order that is neither the codes' nor the names'.
class Telas : public ::testing::Test {
 protected:
  // Builds CLIENTES in file order 0003, 0001, 0004, 0002, 0005 (records 1 to 5), then reopens it
  // exclusively only to create the two tags. It then reopens it in the default mode, which lets
  // the tests open a second table object on the same file alongside t.
  void SetUp() override {
    TTabela::CriaTabela(pasta / "CLIENTES.DBF", {{"CODIGO", 'C', 4}, {"NOME", 'C', 20}, {"CIDADE", 'C', 10}},
                        TCodePage::cp1252);
    t.Open();
    // Mixed case and accented names let the cases tell case-folded, accented and prefix matches
    // apart.
    for (const auto& [c, n, cid] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"0003", "Mariana Lopes", "SP"}, {"0001", "JOÃO SILVA", "RJ"}, {"0004", "Maria Souza", "SP"},
             {"0002", "ana paula", "BH"},     {"0005", "Ânia Reis", "RJ"}})
      Acrescenta(c, n, cid);
    t.Close();
    t.Open(TModoAbertura::Exclusivo);
    // The NOME tag keys on UPPER(NOME), so its order ignores case; the CODIGO tag keys on the code
    // as stored.
    t.CriaIndice("CLIENTES", "NOME", "UPPER(NOME)");
    t.CriaIndice("CLIENTES", "CODIGO", "CODIGO");
    t.Close();
    t.Open();
  }
  // Appends one record through the ordinary Append, set, Post path, so every open tag takes the
  // new key.
  void Acrescenta(const std::string& c, const std::string& n, const std::string& cid) {
    t.Append();
    t.FieldByName("CODIGO").SetAsString(c);
    t.FieldByName("NOME").SetAsString(n);
    t.FieldByName("CIDADE").SetAsString(cid);
    t.Post();
  }
  // Walks the current order and filter from First to Eof, or from Last back to Bof when paraTras
  // is set. The cursor is left past the end, so callers reposition before reading a field.
  TNomes Codigos(bool paraTras = false) {
    TNomes r;
    if (paraTras)
      for (t.Last(); !t.Bof(); t.Prior()) r.push_back(t.FieldByName("CODIGO").AsString());
    else
      for (t.First(); !t.Eof(); t.Next()) r.push_back(t.FieldByName("CODIGO").AsString());
    return r;
  }
  TPastaTemp pasta;
  // pasta is declared before t, so it is already built when t's initializer calls pasta.str();
  // swapping the two declarations would break that.
  TTabela t{pasta.str(), "CLIENTES", TCodePage::cp1252};
};

TEST_F(Telas, IndexOrderFollowsTheTagThroughChangesAppendsAndDeletes) {
  // With no tag chosen the walk follows record numbers.
  EXPECT_EQ(Codigos(), (TNomes{"0003", "0001", "0004", "0002", "0005"})) << "file order";
  // The lowercase name still selects the CODIGO tag, so tag names match without regard to case.
  t.SetIndexName("codigo");
  EXPECT_EQ(Codigos(), (TNomes{"0001", "0002", "0003", "0004", "0005"}));
  EXPECT_EQ(Codigos(true), (TNomes{"0005", "0004", "0003", "0002", "0001"}));
  t.SetIndexName("NOME");
  // UPPER(NOME): "ANA PAULA" < "JOÃO" < "MARIA S" < "MARIANA" (the accented Â sorts after Z).
  EXPECT_EQ(Codigos(), (TNomes{"0002", "0001", "0004", "0003", "0005"}));
  // A key changed here moves the row; the walk goes on from its new place.
  ASSERT_TRUE(t.Locate("CODIGO", {"0001"}));
  // Renaming 0001 to ZECA moves it from second place in NOME order to second from last: ANA PAULA,
  // MARIA SOUZA, MARIANA LOPES, ZECA, ÂNIA REIS.
  t.Edit();
  t.FieldByName("NOME").SetAsString("ZECA");
  t.Post();
  t.Next();
  EXPECT_EQ(t.FieldByName("CODIGO").AsString(), "0005") << "ZECA is now before only Ânia";
  // From 0005, one Prior reaches 0001 (ZECA) and the next reaches 0003 (MARIANA LOPES), which
  // shows that the cursor follows the moved key.
  t.Prior();
  t.Prior();
  EXPECT_EQ(t.FieldByName("CODIGO").AsString(), "0003");
  // Rows another table object appends and deletes are seen.
  {
    // The block ends outra's lifetime before t walks again, so t must see changes it did not make
    // itself.
    TTabela outra(pasta.str(), "CLIENTES", TCodePage::cp1252);
    outra.Open();
    // Record 6, 0006 Bruno, is left with an empty CIDADE; in NOME order BRUNO falls between ANA
    // PAULA and MARIANA.
    outra.Append();
    outra.FieldByName("CODIGO").SetAsString("0006");
    outra.FieldByName("NOME").SetAsString("Bruno");
    outra.Post();
    ASSERT_TRUE(outra.Locate("CODIGO", {"0004"}));
    outra.Delete();
  }
  // 0004 is gone and 0006 sits second, so t's index walk reflects another object's append and
  // delete.
  EXPECT_EQ(Codigos(), (TNomes{"0002", "0006", "0003", "0001", "0005"}));
  t.SetIndexName("");
  // File order skips the deleted record 3 (0004) and now ends with record 6.
  EXPECT_EQ(Codigos(), (TNomes{"0003", "0001", "0002", "0005", "0006"}));
  // An unknown tag name throws instead of falling back to file order.
  EXPECT_THROW(t.SetIndexName("NADA"), EDbf);
}

// One Locate case on NOME: the order to search in, the text, the match options, and the code
// expected or an empty string for no match.
struct TCasoLocate {
  const char* nome;
  const char* ordem;  // index name ("" file order)
  const char* valor;
  TOpcoesLocate opcoes;
  const char* codigo;  // expected, "" none
};

class LocateTelas : public Telas, public ::testing::WithParamInterface<TCasoLocate> {};

// Each case starts on 0005, the last row in file and NOME order, yet the matches it expects come
// before it. Locate therefore scans from the start of the order, not from the current record.
TEST_P(LocateTelas, FindsTheFirstMatchInTheCurrentOrder) {
  const auto& c = GetParam();
  t.SetIndexName(c.ordem);
  ASSERT_TRUE(t.Locate("CODIGO", {"0005"}));
  const bool achou = t.Locate("NOME", {c.valor}, c.opcoes);
  // A non-empty expected code means the search must succeed.
  EXPECT_EQ(achou, *c.codigo != '\0');
  if (achou) {
    EXPECT_EQ(t.FieldByName("CODIGO").AsString(), c.codigo);
  } else {
    // A failed Locate reports Eof yet leaves the record buffer on the row it started from.
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.FieldByName("CODIGO").AsString(), "0005") << "a failed search keeps the current record";
  }
}

// The case names show the first flag ignoring case and the second allowing a prefix match; kExato
// sets neither.
constexpr TOpcoesLocate kExato{}, kPrefixo{false, true}, kSemCaixa{true, false}, kPrefixoSemCaixa{true, true};

// "mari" matches both Mariana (record 1) and Maria Souza (record 3). It returns 0003 in file order
// but 0004 in NOME order, where MARIA SOUZA sorts first. An empty prefix matches the first row of
// the CODIGO order.
INSTANTIATE_TEST_SUITE_P(
    Casos, LocateTelas,
    ::testing::Values(TCasoLocate{"PrefixoSemCaixaComAcento", "", "joã", kPrefixoSemCaixa, "0001"},
                      TCasoLocate{"PrefixoComCaixaDiferenteNaoAcha", "", "joã", kPrefixo, ""},
                      TCasoLocate{"PrefixoMesmaCaixa", "", "JOÃO", kPrefixo, "0001"},
                      TCasoLocate{"InteiroSemCaixa", "", "joão silva", kSemCaixa, "0001"},
                      TCasoLocate{"InteiroSemCaixaNaoAceitaPrefixo", "", "joão", kSemCaixa, ""},
                      TCasoLocate{"AcentoMaiusculoSemCaixa", "", "âNIA", kPrefixoSemCaixa, "0005"},
                      TCasoLocate{"PrimeiroNaOrdemDoArquivo", "", "mari", kPrefixoSemCaixa, "0003"},
                      TCasoLocate{"PrimeiroNaOrdemDoIndice", "NOME", "mari", kPrefixoSemCaixa, "0004"},
                      TCasoLocate{"ExatoPorIndiceNaOrdemDoIndice", "CODIGO", "ana paula", kExato, "0002"},
                      TCasoLocate{"VazioComPrefixoAchaOPrimeiro", "CODIGO", "", kPrefixo, "0001"}),
    [](const auto& i) { return std::string(i.param.nome); });

TEST_F(Telas, FilterHidesRowsFromNavigationAndLocate) {
  // A field filter keeps only CIDADE equal to SP, here 0003 and 0004.
  t.SetFiltro("CIDADE", {"SP"});
  EXPECT_TRUE(t.Filtrado());
  EXPECT_EQ(Codigos(), (TNomes{"0003", "0004"}));
  EXPECT_EQ(Codigos(true), (TNomes{"0004", "0003"}));
  // Locate skips rows the filter hides, even when the row exists in the file.
  EXPECT_FALSE(t.Locate("CODIGO", {"0001"})) << "exists, but outside the filter";
  EXPECT_TRUE(t.Locate("CODIGO", {"0004"}));
  t.SetIndexName("NOME");
  // In NOME order MARIA SOUZA precedes MARIANA LOPES, so the filtered pair reverses.
  EXPECT_EQ(Codigos(), (TNomes{"0004", "0003"}));
  // The predicate filter is combined with the field filter. Both SP names contain a blank, so
  // nothing passes.
  t.SetFiltro([](TTabela& l) { return l.FieldByName("NOME").AsString().find(' ') == std::string::npos; });
  EXPECT_EQ(Codigos(), (TNomes{})) << "both filters apply";
  // The case-insensitive "rj" matches 0001 and 0005, and the blank-free predicate still removes
  // both.
  t.SetFiltro("CIDADE", {"rj"}, kSemCaixa);
  EXPECT_EQ(Codigos(), (TNomes{})) << "JOÃO SILVA and Ânia Reis have blanks";
  // After LimpaFiltro all five rows come back.
  t.LimpaFiltro();
  EXPECT_FALSE(t.Filtrado());
  EXPECT_EQ(Codigos().size(), 5u);
  // Record 99 is beyond the five records, so Go reports false.
  EXPECT_FALSE(t.Go(99));
}

// ---------------------------------------------------------------------------------------------
// Events.

struct TCasoEvento {
  const char* nome;
  // A pointer to the member of TEventosTabela that the case replaces with a handler that throws.
  TEventoTabela TEventosTabela::*antes;  // the before-event that aborts
  void (*passo)(TTabela&);
  // The state the table must be in after the aborted step, which is also the state the test puts
  // it in beforehand.
  TEstadoTabela estadoDepois;  // where an aborted step leaves the table
};

TEST_F(Telas, EventsSurroundEachStepInOrder) {
  TNomes log;
  auto& e = t.eventos;
  // Each handler appends its event name to log; the names are string literals, so the captured
  // pointers stay valid.
  const auto ev = [&log](const char* n) { return [&log, n](TTabela&) { log.push_back(n); }; };
  e.beforeInsert = ev("beforeInsert"), e.afterInsert = ev("afterInsert"), e.beforeEdit = ev("beforeEdit");
  e.afterEdit = ev("afterEdit"), e.beforePost = ev("beforePost"), e.afterPost = ev("afterPost");
  e.beforeCancel = ev("beforeCancel"), e.afterCancel = ev("afterCancel"), e.beforeDelete = ev("beforeDelete");
  e.afterDelete = ev("afterDelete"), e.beforeScroll = ev("beforeScroll"), e.afterScroll = ev("afterScroll");
  t.First();  // already on the first record: no move
  t.Next();
  t.Edit();
  t.Post();
  t.Append();
  t.Cancel();
  t.Last();
  t.Last();  // no move: no after-scroll
  t.Delete();
  // A call that does not move still logs beforeScroll, and only a real move adds afterScroll.
  // Append, Cancel and Delete log no scroll events here.
  EXPECT_EQ(log, (TNomes{"beforeScroll", "beforeScroll", "afterScroll", "beforeEdit", "afterEdit",
                         "beforePost", "afterPost", "beforeInsert", "afterInsert", "beforeCancel", "afterCancel",
                         "beforeScroll", "afterScroll", "beforeScroll", "beforeDelete", "afterDelete"}));
}

class EventoAborta : public Telas, public ::testing::WithParamInterface<TCasoEvento> {};

TEST_P(EventoAborta, BeforeEventStopsTheStepAndLeavesTheFileAsItWas) {
  const auto& c = GetParam();
  ASSERT_TRUE(t.Locate("CODIGO", {"0004"}));
  // For the Post and Cancel cases the table is first put into Edit or Insert with NOME changed, so
  // an unsaved buffer exists to keep.
  if (c.estadoDepois != TEstadoTabela::dsBrowse) {
    if (c.estadoDepois == TEstadoTabela::dsEdit) t.Edit();
    else t.Append();
    t.FieldByName("NOME").SetAsString("ALTERADO");
  }
  int depois = 0;
  // The before-event selected by the case throws EAbort. The assignment goes through the member
  // pointer, so one test body covers every event.
  t.eventos.*(c.antes) = [](TTabela&) { throw EAbort(); };
  // All six after-events share one counter, so any of them firing would show up in depois.
  t.eventos.afterInsert = t.eventos.afterEdit = t.eventos.afterPost = t.eventos.afterCancel = t.eventos.afterDelete =
      t.eventos.afterScroll = [&](TTabela&) { ++depois; };
  // The file bytes and the record number are taken just before the step, to prove the abort wrote
  // and moved nothing.
  const auto antes = LeBytes(pasta / "CLIENTES.DBF");
  const auto recno = t.RecNo();
  EXPECT_THROW(c.passo(t), EAbort);
  EXPECT_EQ(depois, 0) << "no after-event for a step that did not happen";
  EXPECT_EQ(t.State(), c.estadoDepois);
  EXPECT_EQ(t.RecNo(), recno);
  EXPECT_EQ(LeBytes(pasta / "CLIENTES.DBF"), antes);
  if (c.estadoDepois != TEstadoTabela::dsBrowse) {
    // An aborted Post or Cancel leaves the edit in the buffer instead of dropping it.
    EXPECT_EQ(t.FieldByName("NOME").AsString(), "ALTERADO");
  }
}

// Each case also ties the step to the state the table stays in. Post aborts from dsEdit or
// dsInsert, depending on whether Edit or Append prepared it.
INSTANTIATE_TEST_SUITE_P(
    Casos, EventoAborta,
    ::testing::Values(TCasoEvento{"Insert", &TEventosTabela::beforeInsert, [](TTabela& t) { t.Append(); }, TEstadoTabela::dsBrowse},
                      TCasoEvento{"Edit", &TEventosTabela::beforeEdit, [](TTabela& t) { t.Edit(); }, TEstadoTabela::dsBrowse},
                      TCasoEvento{"PostDaEdicao", &TEventosTabela::beforePost, [](TTabela& t) { t.Post(); }, TEstadoTabela::dsEdit},
                      TCasoEvento{"PostDaInclusao", &TEventosTabela::beforePost, [](TTabela& t) { t.Post(); }, TEstadoTabela::dsInsert},
                      TCasoEvento{"Cancel", &TEventosTabela::beforeCancel, [](TTabela& t) { t.Cancel(); }, TEstadoTabela::dsEdit},
                      TCasoEvento{"Delete", &TEventosTabela::beforeDelete, [](TTabela& t) { t.Delete(); }, TEstadoTabela::dsBrowse},
                      TCasoEvento{"Scroll", &TEventosTabela::beforeScroll, [](TTabela& t) { t.Next(); }, TEstadoTabela::dsBrowse}),
    [](const auto& i) { return std::string(i.param.nome); });

// ---------------------------------------------------------------------------------------------
// SIMDFE as the data module opens it: every append through the screens keeps SICOMDFE right.

TEST(TelasSimdfe, AppendsThroughTheScreensKeepSicomdfe) {
  TPastaTemp pasta;
  // Creates the program's tables in the folder; SIMDFE is the one opened below.
  CriaTabela(pasta.str());
  TTabela t;
  // Each pass repeats the data module's whole setup on the same object, Close included, even
  // though the first Close comes before any Open.
  for (int volta = 0; volta < 2; ++volta) {  // the data module connects again: no second copy
    t.Close();
    t.SetPasta(pasta.str());
    t.SetNomeTabela("SIMDFE.DBF");
    t.SetCodePage(TCodePage::cp850);
    // The index is named before Open on both passes. The single entry asserted below shows that
    // the second registration does not add a copy.
    t.AbreIndice("SICOMDFE");
    t.Open();
    t.Append();
    t.FieldByName("CODIGO_MD").SetAsString("00000000" + std::to_string(volta + 1));
    t.Post();
  }
  ASSERT_EQ(t.Indices().size(), 1u);
  t.SetIndexName("SICOMDFE");
  TNomes r;
  for (t.First(); !t.Eof(); t.Next()) r.push_back(t.FieldByName("CODIGO_MD").AsString());
  EXPECT_EQ(r, (TNomes{"000000001", "000000002"}));
  // Tag 0 holds two keys, one for each Post, so both appends updated SICOMDFE.
  EXPECT_EQ(t.Indices()[0]->Tag(0).ContaChaves(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Client-side set.

class Conjunto : public Telas {
 protected:
  // Reads the file through a fresh table object in CODIGO order, so it shows what is on disk,
  // apart from the set's own copy.
  TNomes Tabela() {
    TTabela l(pasta.str(), "CLIENTES", TCodePage::cp1252);
    l.Open();
    l.SetIndexName("CODIGO");
    TNomes r;
    for (l.First(); !l.Eof(); l.Next())
      r.push_back(l.FieldByName("CODIGO").AsString() + " " + l.FieldByName("NOME").AsString());
    return r;
  }
  TNomes Vista(TConjuntoCliente& c) {
    TNomes r;
    for (c.First(); !c.Eof(); c.Next()) r.push_back(c.AsString("CODIGO") + " " + c.AsString("NOME"));
    return r;
  }
  // The five rows in CODIGO order, as loaded by the fixture.
  const TNomes kOriginal{"0001 JOÃO SILVA", "0002 ana paula", "0003 Mariana Lopes", "0004 Maria Souza", "0005 Ânia Reis"};
};

TEST_F(Conjunto, ChangesStayPendingUntilAppliedOrDropped) {
  // The set reads through t and uses CODIGO to identify rows.
  TConjuntoCliente c(t, "CODIGO");
  c.Carrega();
  // The filter applies to the set's view only; the set lists rows in code order.
  c.SetFiltro("CIDADE", {"SP"});
  EXPECT_EQ(Vista(c), (TNomes{"0003 Mariana Lopes", "0004 Maria Souza"}));
  ASSERT_TRUE(c.Locate("CODIGO", {"0004"}));
  c.Edit();
  c.SetAsString("NOME", "Maria S. Lima");
  c.Post();
  c.Append();
  c.SetAsString("CODIGO", "0007");
  c.SetAsString("NOME", "Novo");
  c.SetAsString("CIDADE", "SP");
  c.Post();
  ASSERT_TRUE(c.Locate("CODIGO", {"0003"}));
  c.Delete();
  // 0003 is deleted and 0007, with CIDADE SP, passes the filter, so the view shows pending edits,
  // appends and deletes together.
  EXPECT_EQ(Vista(c), (TNomes{"0004 Maria S. Lima", "0007 Novo"}));
  EXPECT_TRUE(c.Pendente());
  EXPECT_EQ(Tabela(), kOriginal) << "nothing written before applying";
  // Dropping the changes restores the view as loaded, filter included.
  c.CancelaAlteracoes();
  EXPECT_FALSE(c.Pendente());
  EXPECT_EQ(Vista(c), (TNomes{"0003 Mariana Lopes", "0004 Maria Souza"}));
  // The case-insensitive "mar" prefix finds 0003 first in the view's code order.
  ASSERT_TRUE(c.Locate("NOME", {"mar"}, kPrefixoSemCaixa));
  c.Delete();
  ASSERT_TRUE(c.Locate("CODIGO", {"0004"}));
  c.Edit();
  c.SetAsString("NOME", "Maria S. Lima");
  c.Post();
  c.Append();
  c.SetAsString("CODIGO", "0007");
  c.SetAsString("NOME", "Novo");
  // 0007 is posted without a CIDADE, so it leaves the SP view but is still written when applied.
  c.Post();
  c.AplicaAlteracoes();
  EXPECT_FALSE(c.Pendente());
  EXPECT_EQ(Tabela(), (TNomes{"0001 JOÃO SILVA", "0002 ana paula", "0004 Maria S. Lima", "0005 Ânia Reis", "0007 Novo"}));
  // The indexes were kept by the writes.
  ASSERT_TRUE(t.Locate("NOME", {"NOVO"}, kSemCaixa));
  EXPECT_EQ(t.FieldByName("CODIGO").AsString(), "0007");
  // A second apply with nothing pending writes nothing; the count stays at the five rows from the
  // first apply.
  c.AplicaAlteracoes();  // nothing pending: nothing happens
  EXPECT_EQ(Tabela().size(), 5u);
}

struct TCasoConflito {
  const char* nome;
  void (*outroUsuario)(TTabela&);
  void (*nossaMudanca)(TConjuntoCliente&);
  const char* mensagem;
};

class ConflitoConjunto : public Conjunto, public ::testing::WithParamInterface<TCasoConflito> {};

TEST_P(ConflitoConjunto, RowChangedByAnotherUserIsNeverOverwritten) {
  const auto& caso = GetParam();
  TConjuntoCliente c(t, "CODIGO");
  c.Carrega();
  // Our pending changes: a harmless one on another row, then the one that meets the other user.
  ASSERT_TRUE(c.Locate("CODIGO", {"0001"}));
  c.Edit();
  c.SetAsString("CIDADE", "POA");
  c.Post();
  caso.nossaMudanca(c);
  // The other user writes after Carrega, so the set's loaded copy of the row is now stale.
  TTabela outro(pasta.str(), "CLIENTES", TCodePage::cp1252);
  outro.Open();
  caso.outroUsuario(outro);
  const TNomes antes = Tabela();
  const auto bytes = LeBytes(pasta / "CLIENTES.DBF");
  try {
    c.AplicaAlteracoes();
    // Reaching this line means the conflict went unreported.
    FAIL() << "aplicado sem erro";
  } catch (const ERegistroAlterado& e) {
    EXPECT_STREQ(e.what(), caso.mensagem);
  }
  // Applying is all or nothing: one conflicting row keeps every pending change, 0001's included,
  // out of the file.
  EXPECT_EQ(LeBytes(pasta / "CLIENTES.DBF"), bytes) << "nothing written, not even the harmless change";
  EXPECT_TRUE(c.Pendente());
  // Reloading takes the other user's row; our remaining change then goes through.
  c.Carrega();
  ASSERT_TRUE(c.Locate("CODIGO", {"0001"}));
  c.Edit();
  c.SetAsString("CIDADE", "POA");
  c.Post();
  c.AplicaAlteracoes();
  ASSERT_TRUE(t.Locate("CODIGO", {"0001"}));
  EXPECT_EQ(t.FieldByName("CIDADE").AsString(), "POA");
  // Tabela lists code and name only. The CIDADE change leaves it equal to the snapshot taken after
  // the other user's write, so the dropped change never reached the file.
  EXPECT_EQ(Tabela(), antes);
}

// Four conflicts: another user edited a row we edit or delete, deleted a row we edit, or appended
// the code we append. In the first, the other user touched CIDADE and we touched NOME, so any
// change to the row counts.
INSTANTIATE_TEST_SUITE_P(
    Casos, ConflitoConjunto,
    ::testing::Values(
        TCasoConflito{"AlteradoPorOutro",
                      [](TTabela& o) {
                        ASSERT_TRUE(o.Locate("CODIGO", {"0004"}));
                        o.Edit();
                        o.FieldByName("CIDADE").SetAsString("RJ");
                        o.Post();
                      },
                      [](TConjuntoCliente& c) {
                        ASSERT_TRUE(c.Locate("CODIGO", {"0004"}));
                        c.Edit();
                        c.SetAsString("NOME", "Maria S. Lima");
                        c.Post();
                      },
                      "O registro CODIGO 0004 da tabela CLIENTES foi alterado por outro usuário depois de carregado; "
                      "recarregue os dados."},
        TCasoConflito{"AlteradoPorOutroEExcluidoAqui",
                      [](TTabela& o) {
                        ASSERT_TRUE(o.Locate("CODIGO", {"0004"}));
                        o.Edit();
                        o.FieldByName("NOME").SetAsString("Outra Maria");
                        o.Post();
                      },
                      [](TConjuntoCliente& c) {
                        ASSERT_TRUE(c.Locate("CODIGO", {"0004"}));
                        c.Delete();
                      },
                      "O registro CODIGO 0004 da tabela CLIENTES foi alterado por outro usuário depois de carregado; "
                      "recarregue os dados."},
        TCasoConflito{"ExcluidoPorOutro",
                      [](TTabela& o) {
                        ASSERT_TRUE(o.Locate("CODIGO", {"0004"}));
                        o.Delete();
                      },
                      [](TConjuntoCliente& c) {
                        ASSERT_TRUE(c.Locate("CODIGO", {"0004"}));
                        c.Edit();
                        c.SetAsString("NOME", "Maria S. Lima");
                        c.Post();
                      },
                      "O registro CODIGO 0004 da tabela CLIENTES foi excluído por outro usuário depois de carregado; "
                      "recarregue os dados."},
        TCasoConflito{"IncluidoPorOutro",
                      [](TTabela& o) {
                        o.Append();
                        o.FieldByName("CODIGO").SetAsString("0009");
                        o.Post();
                      },
                      [](TConjuntoCliente& c) {
                        c.Append();
                        c.SetAsString("CODIGO", "0009");
                        c.Post();
                      },
                      "O registro CODIGO 0009 da tabela CLIENTES já foi incluído por outro usuário; recarregue os dados."}),
    [](const auto& i) { return std::string(i.param.nome); });

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pages of a search in index order: each page starts where the last ended, forwards or backwards,
// across leaves and runs of equal keys, skipping deleted and filtered rows.

struct TCasoPagina {
  // Case name, rows per page, direction and whether the CAN filter is on.
  const char* nome;
  size_t tamanho;
  bool paraTras;
  bool filtro;
};

class PaginasIndice : public ::testing::TestWithParam<TCasoPagina> {};

TEST_P(PaginasIndice, ConcatenateToTheWholeOrder) {
  const auto& caso = GetParam();
  TPastaTemp pasta;
  constexpr int kLinhas = 3000;
  {
    // The file is written whole under a temporary name, then renamed to NOTAS.DBF before TTabela
    // opens it.
    TEscritorDbf w(pasta / "NOTAS.DBF.tmp", {{"CODIGO", 'C', 4}, {"CAN", 'C', 1}}, TCodePage::cp1252);
    for (int i = 0; i < kLinhas; ++i) {
      char c[8];
      // Because 37 and 400 share no factor, the keys repeat every 400 rows. Over 3000 rows, 200
      // keys occur 8 times and 200 occur 7, and neighbouring records differ by 37, so file order
      // is not key order.
      std::snprintf(c, sizeof c, "%04d", (i * 37) % 400);  // 400 keys, runs of 7 or 8 equal keys
      w.Set(0, c);
      // Every fifth row (i = 0, 5, 10, ...) has CAN S, 600 rows in all.
      w.Set(1, i % 5 == 0 ? "S" : "N");
      w.Grava();
    }
    w.Fecha();
  }
  std::filesystem::rename(pasta / "NOTAS.DBF.tmp", pasta / "NOTAS.DBF");
  TTabela t(pasta.str(), "NOTAS", TCodePage::cp1252);
  t.Open(TModoAbertura::Exclusivo);
  t.CriaIndice("NOTAS", "CODIGO", "CODIGO");
  t.Close();
  t.Open();
  // Deletes records 1 and 2, one from the middle and the next to last. Record 1 (i = 0) is also
  // filtered out.
  for (uint32_t r : {1u, 2u, 500u, 2999u}) {
    ASSERT_TRUE(t.Go(r));
    t.Delete();
  }
  if (caso.filtro) t.SetFiltro("CAN", {"N"});
  // The whole order, from the records themselves.
  std::vector<std::pair<std::string, uint32_t>> esperado;
  // Expected rows are collected in file order and then sorted by key and record number, so the
  // index must order equal keys by record number. Backwards, that order is reversed as well.
  for (t.First(); !t.Eof(); t.Next()) esperado.emplace_back(t.FieldByName("CODIGO").AsString(), t.RecNo());
  std::sort(esperado.begin(), esperado.end());
  if (caso.paraTras) std::reverse(esperado.begin(), esperado.end());
  // Unfiltered, 2996 rows remain. Filtered, 2400 N rows minus the three deleted ones give 2397.
  // Both far exceed the 100-row pages.
  ASSERT_GT(esperado.size(), 2000u);

  std::vector<std::pair<std::string, uint32_t>> lido;
  // An empty position starts the walk at the beginning of the order, or at the end when going
  // backwards. Each call returns where the next page resumes, or nothing when the order is
  // exhausted.
  std::optional<TPosicaoIndice> pos;
  size_t paginas = 0;
  do {
    size_t nestaPagina = 0;
    pos = t.LePaginaIndice("CODIGO", pos, caso.tamanho, caso.paraTras, [&](TTabela& l) {
      lido.emplace_back(l.FieldByName("CODIGO").AsString(), l.RecNo());
      ++nestaPagina;
    });
    EXPECT_LE(nestaPagina, caso.tamanho);
    if (pos) {
      EXPECT_EQ(nestaPagina, caso.tamanho) << "only the last page is short";
    }
    // This bound stops a walk that never returns an empty position.
    ASSERT_LT(++paginas, esperado.size() + 2) << "the walk does not end";
  } while (pos);
  // The pages must join into the full order with nothing repeated or lost, even where a page
  // boundary splits a run of equal keys.
  EXPECT_EQ(lido, esperado);
}

// Page sizes of 3 and 7 split the 7- and 8-key runs across pages, while 100 spans many runs.
INSTANTIATE_TEST_SUITE_P(Casos, PaginasIndice,
                         ::testing::Values(TCasoPagina{"TresPorPagina", 3, false, false},
                                           TCasoPagina{"SeteParaFrente", 7, false, false},
                                           TCasoPagina{"SeteParaTras", 7, true, false},
                                           TCasoPagina{"CemParaTrasComFiltro", 100, true, true},
                                           TCasoPagina{"CemParaFrenteComFiltro", 100, false, true}),
                         [](const auto& i) { return std::string(i.param.nome); });
