/*
 * Runs the SQL layer over dBase files in a temporary folder. The Sql fixture writes a small ITENS
 * table. Each test then opens a TConexaoSql on the folder, runs a TConsultaSql, and walks its rows
 * with First/Eof/Next, checking them against the values that were written. The tests pin down how
 * blank, numeric, date and logical columns come out, that parameters are bound as values, that CDX
 * tags answer equality lookups, and that engine failures surface as ESql. When the generator is
 * compiled in, one generated company folder is shared by a suite that checks the MDF-e queries
 * against the same tables read directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "store/cdx.h"
#include "store/consultas_mdfe.h"
#include "store/dbf.h"
#include "store/sql.h"
#include "tests/store/pasta_temp.h"
#ifdef VKMDFE_COM_GERADOR
#include "tools/gerador/gerador_pasta.h"
#include "tests/ferramenta_externa.h"
#endif

using namespace vk;
using namespace vk::store;
using vk::store::teste::TPastaTemp;

namespace {

class Sql : public ::testing::Test {
 protected:
  void SetUp() override {
    // The six columns cover each kind the dialect test looks at: character, whole numeric, numeric
    // with two decimals, date and logical.
    TTabela::CriaTabela(pasta / "ITENS.DBF",
                        {{"CODIGO", 'C', 6}, {"NOME", 'C', 20}, {"QTD", 'N', 5}, {"PRECO", 'N', 10, 2},
                         {"DATA", 'D', 8}, {"ATIVO", 'L', 1}},
                        TCodePage::cp1252);
    TTabela t(pasta.str(), "ITENS", TCodePage::cp1252);
    t.Open();
    // Appends one row with every field set from a string; an empty string leaves that column
    // blank.
    auto linha = [&](const char* codigo, const char* nome, const char* qtd, const char* preco, const char* data,
                     const char* ativo) {
      t.Append();
      t.FieldByName("CODIGO").SetAsString(codigo);
      t.FieldByName("NOME").SetAsString(nome);
      t.FieldByName("QTD").SetAsString(qtd);
      t.FieldByName("PRECO").SetAsString(preco);
      t.FieldByName("DATA").SetAsString(data);
      t.FieldByName("ATIVO").SetAsString(ativo);
      t.Post();
    };
    // The leading blanks in NOME are kept on purpose. The date is day first, so 05/03/2024 must
    // come back as 2024-03-05.
    linha("000123", "  Maçã verde", "7", "1.5", "05/03/2024", "T");
    linha("000124", "", "", "", "", "");
    linha("ABC", "Pêra", "2", "3", "01/01/2023", "F");
    // Delete marks this fourth row, so every query below sees only the first three.
    linha("000125", "apagado", "1", "1", "", "");
    t.Delete();
  }
  // Opens a fresh connection and query on each call, binds p by position and turns each row into
  // strings. NULL fields become "<null>", so a NULL and an empty string stay apart when compared.
  std::vector<std::vector<std::string>> Linhas(const std::string& sql, std::vector<TValorSql> p = {}) {
    TConexaoSql con(pasta.str());
    TConsultaSql q(con);
    q.SetSQL(sql);
    q.SetParametros(std::move(p));
    q.Open();
    std::vector<std::vector<std::string>> r;
    for (q.First(); !q.Eof(); q.Next()) {
      std::vector<std::string> l;
      for (int i = 0; i < q.FieldCount(); ++i) l.push_back(q.Fields(i).IsNull() ? "<null>" : q.Fields(i).AsString());
      r.push_back(l);
    }
    return r;
  }
  TPastaTemp pasta;
};

TEST_F(Sql, ColumnValuesFollowTheDialectRules) {
  // Ordering by rowid gives back the rows in the order SetUp appended them, which is the order the
  // expected table is written in.
  const auto r = Linhas(
      "SELECT CODIGO, NOME, typeof(QTD), QTD, typeof(PRECO), PRECO, DATA, ATIVO FROM itens ORDER BY rowid");
  // QTD 7 comes back as integer and PRECO 1.5 as real. Logical T and F become 1 and 0, and the
  // all-blank second row is NULL in every column except CODIGO.
  const std::vector<std::vector<std::string>> esperado = {
      {"000123", "  Maçã verde", "integer", "7", "real", "1.5", "2024-03-05", "1"},
      {"000124", "<null>", "null", "<null>", "null", "<null>", "<null>", "<null>"},
      {"ABC", "Pêra", "integer", "2", "real", "3", "2023-01-01", "0"},
  };
  EXPECT_EQ(r, esperado) << "deleted row hidden, trailing blanks gone, leading kept, blanks NULL";
}

TEST_F(Sql, ValuesAreBoundAndEqualityBehavesAsBlankPaddedComparison) {
  struct Caso {
    TValorSql valor;
    size_t linhas;
  } casos[] = {{std::string("ABC"), 1},  {std::string("ABC "), 0}, {std::string("AB"), 0},
               {std::string(""), 0},     {TValorSql{}, 0},         {std::string("000123"), 1},
               {std::string("x' OR '1'='1"), 0}};
  // Only "ABC" and "000123" match. A trailing blank in the parameter ("ABC "), a prefix ("AB"),
  // the empty string and NULL all find nothing. The quote-laden string is bound as plain data, so
  // it matches no row either.
  for (const auto& c : casos) EXPECT_EQ(Linhas("SELECT NOME FROM ITENS WHERE CODIGO = ?", {c.valor}).size(), c.linhas);
}

TEST_F(Sql, IndexTagsTurnEqualityIntoSeeks) {
  // An ERP index with one row left out: a seek cannot see it, a scan can.
  TIndiceCdx::Criar(pasta / "ITENS.CDX");
  {
    // The keys are given explicitly rather than built from the rows. This lets the QTD tag leave
    // out row 3 on purpose.
    TIndiceCdx idx(pasta / "ITENS.CDX", true);
    idx.CriaTag("CODIGO", "CODIGO", 6, ' ', {{"000123", 1}, {"000124", 2}, {"ABC   ", 3}});
    // The QTD keys are STR(QTD,5) images, right-aligned in five characters; row 2's blank quantity
    // is five blanks.
    idx.CriaTag("QTD", "STR(QTD,5)", 5, ' ', {{"    7", 1}, {"     ", 2}});
  }
  EXPECT_EQ(Linhas("SELECT NOME FROM ITENS WHERE CODIGO = ?", {std::string("000123")}).size(), 1u);
  EXPECT_TRUE(Linhas("SELECT NOME FROM ITENS WHERE CODIGO = ?", {std::string("ZZZ")}).empty()) << "no match";
  // An integer 123 against the character CODIGO column matches nothing, not even "000123".
  EXPECT_EQ(Linhas("SELECT NOME FROM ITENS WHERE CODIGO = ?", {123LL}).size(), 0u);
  // Row 3 holds QTD 2 but is absent from the tag, so getting an empty result proves the lookup
  // went through the tag.
  EXPECT_TRUE(Linhas("SELECT NOME FROM ITENS WHERE QTD = ?", {2LL}).empty()) << "row 3 missing from the QTD tag: seek used";
  // QTD + 0 is an expression rather than the bare column, so no tag applies and the full scan
  // reaches row 3.
  EXPECT_EQ(Linhas("SELECT NOME FROM ITENS WHERE QTD + 0 = ?", {2LL}).size(), 1u) << "scan";
  // The text '7' is converted to the column's number, so it still finds row 1.
  EXPECT_EQ(Linhas("SELECT NOME FROM ITENS WHERE QTD = '7'").size(), 1u) << "untyped value converted";
  // Join constraints seek too.
  EXPECT_EQ(Linhas("SELECT a.CODIGO FROM ITENS a JOIN ITENS b ON b.CODIGO = a.CODIGO").size(), 3u);
}

// A missing table, a misspelt keyword, and two placeholders with only one value each make Open
// throw ESql. The first message must name the table. FieldByName on the query left by the failed
// open throws too.
TEST_F(Sql, ErrorsCarryTheEngineMessage) {
  TConexaoSql con(pasta.str());
  TConsultaSql q(con);
  q.SetSQL("SELECT * FROM NAOEXISTE");
  try {
    q.Open();
    FAIL();
  } catch (const ESql& e) {
    EXPECT_NE(std::string(e.what()).find("NAOEXISTE"), std::string::npos) << e.what();
  }
  q.SetSQL("SELEC 1");
  EXPECT_THROW(q.Open(), ESql);
  q.SetSQL("SELECT ?1, ?2");
  q.SetParametros({1LL});
  EXPECT_THROW(q.Open(), ESql);
  EXPECT_THROW(q.FieldByName("X"), ESql);
}

// A note and a CT-e with the same number and series: each document brings its own clients' states,
// never those of the other kind's document.
TEST(Percurso, DocumentoCasadoPeloTipo) {
  // Builds four tables by hand. MDFEDOC has two manifests that point to the same document number
  // and series, 000010/1, but with TP_DOC 2 and 1.
  TPastaTemp pasta;
  const auto w = TCodePage::cp1252;
  // Creates a table and appends each row, giving the values in the same order as the columns in
  // campos.
  auto tabela = [&](const char* nome, const TEstrutura& campos, TCodePage cp,
                    const std::vector<std::vector<std::string>>& linhas) {
    TTabela::CriaTabela(pasta / (std::string(nome) + ".DBF"), campos, cp);
    TTabela t(pasta.str(), nome, cp);
    t.Open();
    for (const auto& l : linhas) {
      t.Append();
      for (std::size_t i = 0; i < l.size(); ++i) t.FieldByName(campos[i].nome).SetAsString(l[i]);
      t.Post();
    }
  };
  // MDFEDOC is written in cp850 and the other tables in cp1252, so the query has to join across
  // both code pages.
  tabela("MDFEDOC", {{"CODIGO_MD", 'C', 9}, {"TP_DOC", 'N', 1}, {"COD_DOC", 'C', 6}, {"SERIE_DOC", 'C', 3}},
         TCodePage::cp850, {{"000000001", "2", "000010", "1"}, {"000000002", "1", "000010", "1"}});
  tabela("SINF", {{"CODIGO_NF", 'C', 6}, {"SERIE_NF", 'C', 3}, {"CODCLI_NF", 'C', 5}, {"CODFISCAL", 'C', 4}, {"NF_CAN", 'C', 1}},
         w, {{"000010", "1", "00003", "6102", "N"}});
  tabela("SICRTC", {{"CODIGO_CRT", 'C', 6}, {"SERIE_CRT", 'C', 3}, {"REMETENTE", 'C', 5}, {"DESTINATA", 'C', 5}}, w,
         {{"000010", "1", "00001", "00002"}});
  tabela("CLIENTES", {{"CODIGO_CLI", 'C', 5}, {"ESTADO_CLI", 'C', 2}}, w,
         {{"00001", "SP"}, {"00002", "MG"}, {"00003", "AM"}});
  TConexaoSql con(pasta.str());
  TConsultaSql q(con);
  q.SetSQL(SqlPercurso());
  // TP_DOC 2 must pick the SICRTC row, giving sender 00001 SP and receiver 00002 MG. TP_DOC 1 must
  // pick the SINF row, giving client 00003 AM. Sets are compared, so row order and repeats do not
  // matter.
  const std::pair<const char*, std::set<std::string>> casos[] = {{"000000001", {"SP", "MG"}}, {"000000002", {"AM"}}};
  for (const auto& [manifesto, esperado] : casos) {
    // The same prepared SQL is reopened with each new parameter.
    q.SetParametros({std::string(manifesto)});
    q.Open();
    std::set<std::string> obtido;
    for (q.First(); !q.Eof(); q.Next()) obtido.insert(q.FieldByName("UF").AsString());
    EXPECT_EQ(obtido, esperado) << manifesto;
  }
}

#ifdef VKMDFE_COM_GERADOR
// Generates one company folder for the whole suite: 300 notes, 20 CT-e, 60 clients, and 10
// manifests with 3 notes and 2 seals each. Every test shares it, including the row that
// ManifestRowIsChosenByNumberAndSeries appends to SIMDFE.
class ConsultasMDFe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pasta_ = new TPastaTemp();
    gerador::TOpcoesGerador o;
    o.pastaFirma = *pasta_ / "Firma8";
    o.pastaSistema = *pasta_ / "SIS";
    o.notas = 300;
    o.conhecimentos = 20;
    o.clientes = 60;
    o.manifestos = 10;
    o.notasPorManifesto = 3;
    o.lacresPorManifesto = 2;
    gerador::GeraPastaEmpresa(o);
  }
  static void TearDownTestSuite() { delete pasta_; }
  static std::string Firma() { return *pasta_ / "Firma8"; }
  static std::string Sis() { return *pasta_ / "SIS"; }
  static TPastaTemp* pasta_;
};
TPastaTemp* ConsultasMDFe::pasta_ = nullptr;

// A key is accepted when it has 44 characters and gerador::CompletaChave, given its first 43,
// rebuilds it exactly.
bool ChaveValida(const std::string& k) {
  return k.size() == 44 && gerador::CompletaChave(k.substr(0, 43)) == k;
}

TEST_F(ConsultasMDFe, LoadingMunicipalityComesFromTheSystemFolder) {
  TConexaoSql con(Firma());
  TConsultaSql q(con);
  // SqlCarregamento is given the system folder path, while the connection points at the company
  // folder.
  q.SetSQL(SqlCarregamento(Sis()));
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.FieldByName("UF").AsString(), "SP");
  EXPECT_EQ(q.FieldByName("CIDADE").AsString(), "São Paulo");
  EXPECT_EQ(q.FieldByName("comunicipi").AsInteger(), 3550308);
}

TEST_F(ConsultasMDFe, MainQueryGivesOneRowPerDocumentAndSeal) {
  TConexaoSql con(Firma());
  TConsultaSql q(con);
  for (bool comCTe : {true, false}) {
    q.SetSQL(SqlTudo(comCTe));
    q.SetParametros({std::string("000000002"), std::string("001")});
    q.Open();
    // Manifest 000000002, series 001. With CT-e it gives 8 rows, from 4 documents times 2 seals;
    // without CT-e it gives 6, from 3 notes times 2 seals.
    ASSERT_EQ(q.RecordCount(), comCTe ? 8 : 6) << "(3 NF-e + 1 CT-e) x 2 seals";
    std::set<std::string> chaves, lacres;
    std::set<long long> tipos;
    std::string anterior;
    for (q.First(); !q.Eof(); q.Next()) {
      EXPECT_EQ(q.FieldByName("CODIGO_MD").AsString(), "000000002");
      EXPECT_TRUE(ChaveValida(q.FieldByName("chave").AsString())) << q.FieldByName("chave").AsString();
      chaves.insert(q.FieldByName("chave").AsString());
      lacres.insert(q.FieldByName("lacreMD").AsString());
      tipos.insert(q.FieldByName("tipo_doc").AsInteger());
      EXPECT_FALSE(q.FieldByName("TP_UN_TRA").IsNull());
      EXPECT_EQ(q.FieldByName("cUnid").AsString(), "KG");
      // o_doc joined with o_tipo must never go down as a string, which checks the query's ORDER
      // BY.
      const std::string ordem = q.FieldByName("o_doc").AsString() + q.FieldByName("o_tipo").AsString();
      EXPECT_LE(anterior, ordem);
      anterior = ordem;
    }
    EXPECT_EQ(chaves.size(), comCTe ? 4u : 3u);
    EXPECT_EQ(lacres.size(), 2u);
    EXPECT_EQ(tipos, comCTe ? (std::set<long long>{1, 2}) : (std::set<long long>{1}));
  }
  // An unknown manifest number gives zero rows rather than an error.
  q.SetParametros({std::string("000000999"), std::string("001")});
  q.Open();
  EXPECT_EQ(q.RecordCount(), 0);
}

TEST_F(ConsultasMDFe, DriverAndRouteStates) {
  TConexaoSql con(Firma());
  TConsultaSql q(con);
  q.SetSQL(SqlMotorista());
  q.SetParametros({std::string("000000003"), std::string("001")});
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1);
  // The driver row must match SIMOTOR's row for code 00003 on name, and the CPF must be formatted
  // to 14 characters.
  TTabela mot(Firma(), "SIMOTOR", TCodePage::cp1252);
  mot.Open();
  ASSERT_TRUE(mot.Locate("CODIGO_MOT", {"00003"}));
  EXPECT_EQ(q.FieldByName("NOME_MOT").AsString(), mot.FieldByName("NOME_MOT").AsString());
  EXPECT_EQ(q.FieldByName("CPF").AsString().size(), 14u);

  // Route: the states of the manifest's clients, computed here from the tables themselves.
  std::set<std::string> esperado;
  TTabela doc(Firma(), "MDFEDOC", TCodePage::cp850), nf(Firma(), "SINF", TCodePage::cp1252),
      ct(Firma(), "SICRTC", TCodePage::cp1252), cli(Firma(), "CLIENTES", TCodePage::cp1252);
  doc.Open();
  nf.Open();
  ct.Open();
  cli.Open();
  // Adds the state of the client with this code to esperado; a code with no client adds nothing.
  auto estado = [&](const std::string& codigo) {
    if (cli.Locate("CODIGO_CLI", {codigo})) esperado.insert(cli.FieldByName("ESTADO_CLI").AsString());
  };
  for (doc.First(); !doc.Eof(); doc.Next()) {
    if (doc.FieldByName("CODIGO_MD").AsString() != "000000003") continue;
    const std::vector<std::string> chave = {doc.FieldByName("COD_DOC").AsString(), doc.FieldByName("SERIE_DOC").AsString()};
    const auto tipo = doc.FieldByName("TP_DOC").AsInteger();
    // TP_DOC 1 or 3 is read from SINF's client. Any other type is read from SICRTC's sender and
    // receiver, which mirrors what the route query is expected to do.
    const bool nota = tipo == 1 || tipo == 3;
    if (nota && nf.Locate("CODIGO_NF;SERIE_NF", chave)) estado(nf.FieldByName("CODCLI_NF").AsString());
    if (!nota && ct.Locate("CODIGO_CRT;SERIE_CRT", chave)) {
      estado(ct.FieldByName("REMETENTE").AsString());
      estado(ct.FieldByName("DESTINATA").AsString());
    }
  }
  q.SetSQL(SqlPercurso());
  q.SetParametros({std::string("000000003")});
  q.Open();
  std::set<std::string> obtido;
  for (q.First(); !q.Eof(); q.Next()) obtido.insert(q.FieldByName("UF").AsString());
  // Checked so that a manifest with no matching documents cannot make the comparison below pass on
  // two empty sets.
  EXPECT_FALSE(esperado.empty());
  EXPECT_EQ(obtido, esperado);
}

TEST_F(ConsultasMDFe, ManifestRowIsChosenByNumberAndSeries) {
  {
    // Appends a second manifest row numbered 000000004 but with series 002, its own destination AM
    // and driver 00009. The series-001 row from the generator stays.
    TTabela m(Firma(), "SIMDFE", TCodePage::cp850);
    m.AbreIndice("SICOMDFE");
    m.Open();
    m.Append();
    m.FieldByName("CODIGO_MD").SetAsString("000000004");
    m.FieldByName("SERIE").SetAsString("002");
    m.FieldByName("UF_FIM").SetAsString("AM");
    m.FieldByName("COD_MOTOR").SetAsString("00009");
    m.FieldByName("cUnid").SetAsString("KG");
    m.Post();
  }
  TConexaoSql con(Firma());
  TConsultaSql q(con);
  q.SetSQL(SqlTudo(true));
  for (const char* serie : {"001", "002"}) {
    q.SetParametros({std::string("000000004"), std::string(serie)});
    q.Open();
    // Both series must return rows, and each row carries the series that was asked for. Only
    // series 002 must show this row's UF_FIM.
    ASSERT_GT(q.RecordCount(), 0) << serie << ": documents are keyed by number alone";
    for (q.First(); !q.Eof(); q.Next()) {
      EXPECT_EQ(q.FieldByName("SERIE").AsString(), serie);
      if (std::string(serie) == "002") {
        EXPECT_EQ(q.FieldByName("UF_FIM").AsString(), "AM");
      }
    }
  }
  // The driver query must follow the series-002 row's COD_MOTOR 00009, not the driver of the
  // series-001 row.
  q.SetSQL(SqlMotorista());
  q.SetParametros({std::string("000000004"), std::string("002")});
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1);
  TTabela mot(Firma(), "SIMOTOR", TCodePage::cp1252);
  mot.Open();
  ASSERT_TRUE(mot.Locate("CODIGO_MOT", {"00009"}));
  EXPECT_EQ(q.FieldByName("NOME_MOT").AsString(), mot.FieldByName("NOME_MOT").AsString());
}

TEST_F(ConsultasMDFe, GeneratedDataIsValid) {
  // Fixed values pin down the check-digit helpers before they are used to judge every generated
  // CNPJ and document key.
  EXPECT_TRUE(gerador::CnpjValido("11222333000181"));
  EXPECT_FALSE(gerador::CnpjValido("11222333000182"));
  EXPECT_EQ(gerador::CompletaCpf("529982247"), "52998224725");
  TConexaoSql con(Firma());
  TConsultaSql q(con);
  q.SetSQL("SELECT CGC_TRA FROM SIESTTRA UNION ALL SELECT CGC FROM DADOSSIS");
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) EXPECT_TRUE(gerador::CnpjValido(q.Fields(0).AsString())) << q.Fields(0).AsString();
  q.SetSQL("SELECT CHAVE FROM SINFEREG UNION ALL SELECT CHAVE FROM SICTEREG");
  q.Open();
  // The generator was asked for 300 notes and 20 CT-e, and the test requires more than 250 keys
  // across both tables.
  EXPECT_EQ(q.RecordCount() > 250, true);
  for (q.First(); !q.Eof(); q.Next()) EXPECT_TRUE(ChaveValida(q.Fields(0).AsString()));
}

// Files that another xBase reader (python3-dbf, a dBase III/FoxPro implementation) opens and reads
// the same way. SIMDFE is left out: its 2000/5000-character columns use the Clipper convention,
// which that reader does not know.
TEST_F(ConsultasMDFe, IndependentDbfReaderOpensTheFiles) {
  // The test is skipped when python3 cannot import dbf.
  VK_EXIGE_FERRAMENTA(std::system("/usr/bin/python3 -c 'import dbf' >/dev/null 2>&1") == 0, "python3-dbf");
  // Prints the record count and the first row's CODIGO_MD, COD_DOC and VR_DOC as the other reader
  // sees them.
  const std::string script =
      "import dbf,sys\n"
      "t=dbf.Table(sys.argv[1]); t.open()\n"
      "print(len(t), t[0].codigo_md.strip(), t[0].cod_doc.strip(), t[0].vr_doc)\n";
  const std::string cmd = "/usr/bin/python3 -W ignore -c \"" + script + "\" '" + Firma() + "/MDFEDOC.DBF' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512] = {};
  std::string out;
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // A non-zero exit from the script fails the test and shows its output.
  ASSERT_EQ(::pclose(p), 0) << out;
  TTabela doc(Firma(), "MDFEDOC", TCodePage::cp850);
  doc.Open();
  char esperado[128];
  // Builds the same line from TTabela, so the count, the text fields and the printed VR_DOC must
  // match the other reader character for character.
  std::snprintf(esperado, sizeof esperado, "%u %s %s %s\n", doc.PhysicalRecordCount(),
                doc.FieldByName("CODIGO_MD").AsString().c_str(), doc.FieldByName("COD_DOC").AsString().c_str(),
                doc.FieldByName("VR_DOC").AsString().c_str());
  EXPECT_EQ(out, esperado);
}
#endif

}  // namespace
