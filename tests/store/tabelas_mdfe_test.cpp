/*
 * Checks CriaTabela, which sets up the MDF-e tables and their indexes in a folder and reports each
 * step as a TOcorrenciaCriacao. The tests compare that step list through Resumo. They reopen the
 * created files with TTabela and TIndiceCdx, and in one test they parse the DBF header bytes
 * directly, so the on-disk layout is checked apart from LayoutsMDFe. Further tests cover the error
 * messages, text cut to the column width, and the way LerPercurso and GravarPercurso keep MDFEPERC
 * ordered while leaving other manifests alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <tuple>

#include "store/cdx.h"
#include "store/tabelas_mdfe.h"
#include "tests/store/pasta_temp.h"

using namespace vk;
using namespace vk::store;
using vk::store::teste::LeBytes;
using vk::store::teste::TPastaTemp;

namespace {

using T = TOcorrenciaCriacao;

// Reduces each step to its kind and file name, so a whole run can be compared in one EXPECT_EQ.
std::vector<std::pair<T::TTipo, std::string>> Resumo(const std::vector<T>& r) {
  std::vector<std::pair<T::TTipo, std::string>> s;
  for (const auto& o : r) s.emplace_back(o.tipo, o.nome);
  return s;
}

TEST(TabelasMDFe, EmptyFolderGetsEveryTableEmptyAndTheIndexes) {
  TPastaTemp pasta;
  // An empty folder gives 29 steps: 18 tables created and 11 indexes. The indexes are SICOMDFE for
  // SIMDFE and one for each of the program's ten own tables, each placed right after its table.
  const auto r = CriaTabela(pasta.str());
  const std::vector<std::pair<T::TTipo, std::string>> esperado = {
      {T::tabelaCriada, "SIMDFE.DBF"},    {T::indiceCriado, "SICOMDFE"},     {T::tabelaCriada, "SIMDFEREG.DBF"},
      {T::tabelaCriada, "SIMDFELAC.DBF"}, {T::tabelaCriada, "MDFEDOC.DBF"},  {T::tabelaCriada, "SIUNTRDOC.DBF"},
      {T::tabelaCriada, "SILACUNT.DBF"},  {T::tabelaCriada, "SIUNCUNT.DBF"}, {T::tabelaCriada, "SILACUNC.DBF"},
      {T::tabelaCriada, "MDFE300.DBF"},   {T::indiceCriado, "MDFE300"},      {T::tabelaCriada, "MDFECONT.DBF"},
      {T::indiceCriado, "MDFECONT"},      {T::tabelaCriada, "MDFEPAG.DBF"},  {T::indiceCriado, "MDFEPAG"},
      {T::tabelaCriada, "MDFEPAGC.DBF"},  {T::indiceCriado, "MDFEPAGC"},     {T::tabelaCriada, "MDFEPAGP.DBF"},
      {T::indiceCriado, "MDFEPAGP"},      {T::tabelaCriada, "MDFESEG.DBF"},  {T::indiceCriado, "MDFESEG"},
      {T::tabelaCriada, "MDFEAVER.DBF"},  {T::indiceCriado, "MDFEAVER"},     {T::tabelaCriada, "MDFEVPED.DBF"},
      {T::indiceCriado, "MDFEVPED"},      {T::tabelaCriada, "MDFEEMP.DBF"},  {T::indiceCriado, "MDFEEMP"},
      {T::tabelaCriada, "MDFEPERC.DBF"},  {T::indiceCriado, "MDFEPERC"}};
  EXPECT_EQ(Resumo(r), esperado);
  for (const auto& l : LayoutsMDFe()) {
    // Each layout reopens empty under the code page CodePageDaTabela gives, with the same column
    // names, widths and decimals, in order.
    TTabela t(pasta.str(), l.arquivo, CodePageDaTabela(l.arquivo));
    t.Open();
    EXPECT_EQ(t.PhysicalRecordCount(), 0u) << l.arquivo;
    ASSERT_EQ(t.Estrutura().size(), l.campos.size()) << l.arquivo;
    for (size_t i = 0; i < l.campos.size(); ++i) {
      EXPECT_NO_THROW(t.FieldByName(l.campos[i].nome)) << l.campos[i].nome;
      EXPECT_EQ(t.Estrutura()[i].tamanho, l.campos[i].tamanho) << l.campos[i].nome;
      EXPECT_EQ(t.Estrutura()[i].decimais, l.campos[i].decimais) << l.campos[i].nome;
    }
  }
  // SIMDFE's index file holds a single tag, SICOMDFE, keyed on CODIGO_MD.
  TIndiceCdx idx(pasta / "SICOMDFE.CDX", false);
  ASSERT_EQ(idx.NumTags(), 1u);
  EXPECT_EQ(idx.Tag(0).Nome(), "SICOMDFE");
  EXPECT_EQ(idx.Tag(0).Expressao(), "CODIGO_MD");
  // The program's own tables: a structural index, its one tag named as the table.
  const std::pair<const char*, const char*> proprios[] = {
      {"MDFE300", "CODIGO_MD+SERIE"}, {"MDFECONT", "CODIGO_MD+SERIE"}, {"MDFEPAG", "CODIGO_MD+SERIE"},
      {"MDFEPAGC", "CODIGO_MD+SERIE"}, {"MDFEPAGP", "CODIGO_MD+SERIE"}, {"MDFESEG", "CODIGO_MD+SERIE"},
      {"MDFEAVER", "CODIGO_MD+SERIE"}, {"MDFEVPED", "CODIGO_MD+SERIE"}, {"MDFEEMP", "EMPRESA"},
      {"MDFEPERC", "CODIGO_MD+SERIE"}};
  for (const auto& [tabela, chave] : proprios) {
    TIndiceCdx proprio(pasta / (std::string(tabela) + ".CDX"), false);
    ASSERT_EQ(proprio.NumTags(), 1u) << tabela;
    EXPECT_EQ(proprio.Tag(0).Nome(), tabela);
    EXPECT_EQ(proprio.Tag(0).Expressao(), chave) << tabela;
    // Every one of the program's own tables is cp850.
    EXPECT_EQ(CodePageDaTabela(tabela), TCodePage::cp850) << tabela;
  }
  // A second run touches nothing.
  for (const auto& o : CriaTabela(pasta.str())) EXPECT_EQ(o.tipo, T::tabelaExistente) << o.nome;
}

// The files as the ERP sees them, read byte by byte from the header: "NAME type width decimals"
// per column, in order. Written out here apart from the layouts in the code, so that a drift in
// either shows.
TEST(TabelasMDFe, FilesCarryTheLayoutTheErpReads) {
  // colunas lists "NAME type width decimals" joined by ';', in file order.
  struct Esperado {
    const char* arquivo;
    bool dos;  // code page mark of DOS 850 (0x02); the others are not checked
    const char* colunas;
  } esperados[] = {
      {"SIMDFE.DBF", true,
       "CODIGO_MD C 9 0;TP_EMIT N 1 0;SERIE C 3 0;CODCHAVE C 8 0;DV N 1 0;STATUS C 1 0;MODAL N 1 0;DT_EMI D 8 0;"
       "HS_EMI C 8 0;FORMA_EMI N 1 0;VERSAO C 20 0;UF_INI C 2 0;UF_FIM C 2 0;COD_EMIT C 10 0;QCTE N 4 0;"
       "QCT N 4 0;QNFE N 4 0;QNF N 4 0;QMDFE N 4 0;VCARGA N 13 2;CUNID C 2 0;QCARGA N 11 4;INFADIC C 2000 0;"
       "INFCPL C 5000 0;RECIBO_MD C 40 0;CD_RET_MD C 4 0;COD_MOTOR C 5 0"},
      {"SIMDFEREG.DBF", true,
       "TIPO_REG N 2 0;NO_REG N 15 0;CODIGO_MD C 9 0;SERIE_MD C 3 0;CHAVE C 44 0;CHAVE_MDFE C 8 0;"
       "PROTOCOLO C 20 0;LOTE C 10 0;RECIBO C 40 0;DATA_AUTO D 8 0;HORA_AUTO C 8 0;MENSAGEM C 80 0;"
       "CANCELADA C 1 0;MOTIVO C 80 0;ASSINAT C 40 0;PROT_CAN C 20 0;DATA_CAN D 8 0"},
      {"SIMDFELAC.DBF", true, "CODIGO C 6 0;CODIGO_MD C 9 0;NLACRE C 20 0"},
      {"MDFEDOC.DBF", true,
       "CODIGO_MD C 9 0;TP_DOC N 1 0;COD_DOC C 6 0;SERIE_DOC C 3 0;REM_DOC C 5 0;DEST_DOC C 5 0;VR_DOC N 12 2;"
       "PESO_DOC N 12 2;OBS C 40 0"},
      {"SIUNTRDOC.DBF", false,
       "CODIGO C 6 0;TP_DOC N 1 0;CODIGO_DOC C 6 0;SERIE_DOC C 3 0;TPUNTRA N 1 0;IDUNTRA C 20 0;QTDRAT N 3 2"},
      {"SILACUNT.DBF", false, "CODIGO C 6 0;COD_UNTR C 6 0;NLACRE C 20 0"},
      {"SIUNCUNT.DBF", false, "CODIGO C 6 0;COD_UNTR C 6 0;TPUNCAR N 1 0;IDUNCAR C 20 0;QTDRAT N 3 2"},
      {"SILACUNC.DBF", false, "CODIGO C 6 0;COD_UNCR C 6 0;NLACRE C 20 0"},
      {"MDFE300.DBF", true,
       "CODIGO_MD C 9 0;SERIE C 3 0;CONTING C 1 0;CHAVE_CT C 44 0;TP_TRANSP C 1 0;TP_CARGA C 2 0;XPROD C 120 0;"
       "CEAN C 14 0;NCM C 8 0;CEP_CAR C 9 0;LAT_CAR N 11 6;LON_CAR N 11 6;CEP_DES C 9 0;LAT_DES N 11 6;"
       "LON_DES N 11 6;CIOT C 12 0;CIOT_DOC C 14 0;CATEG_VP C 2 0"},
      {"MDFECONT.DBF", true,
       "CODIGO_MD C 9 0;SERIE C 3 0;XNOME C 60 0;CNPJCPF C 14 0;ID_ESTR C 20 0;NRO_CONTR C 20 0;V_CONTR N 16 2"},
      {"MDFEPAG.DBF", true,
       "CODIGO_MD C 9 0;SERIE C 3 0;PAG N 3 0;XNOME C 60 0;CNPJCPF C 14 0;ID_ESTR C 20 0;V_CONTRATO N 16 2;"
       "ALTO_DES C 1 0;IND_PAG N 1 0;V_ADIANT N 16 2;ANTEC_AD C 1 0;TP_ANTECIP C 1 0;COD_BANCO C 5 0;"
       "COD_AGENC C 10 0;CNPJIPEF C 14 0;PIX C 60 0"},
      {"MDFEPAGC.DBF", true, "CODIGO_MD C 9 0;SERIE C 3 0;PAG N 3 0;TP_COMP C 2 0;V_COMP N 16 2;X_COMP C 60 0"},
      {"MDFEPAGP.DBF", true,
       "CODIGO_MD C 9 0;SERIE C 3 0;PAG N 3 0;N_PARCELA N 3 0;D_VENC D 8 0;V_PARCELA N 16 2"},
      {"MDFESEG.DBF", true,
       "CODIGO_MD C 9 0;SERIE C 3 0;SEG N 3 0;RESP_SEG N 1 0;RESP_DOC C 14 0;XSEG C 30 0;CNPJ_SEG C 14 0;"
       "N_APOL C 20 0"},
      {"MDFEAVER.DBF", true, "CODIGO_MD C 9 0;SERIE C 3 0;SEG N 3 0;N_AVER C 40 0"},
      {"MDFEVPED.DBF", true,
       "CODIGO_MD C 9 0;SERIE C 3 0;CNPJ_FORN C 14 0;DOC_PG C 14 0;N_COMPRA C 20 0;V_VALEPED N 16 2;"
       "TP_VALEPED C 2 0"},
      {"MDFEEMP.DBF", true,
       "EMPRESA C 1 0;RESP_SEG N 1 0;RESP_DOC C 14 0;XSEG C 30 0;CNPJ_SEG C 14 0;N_APOL C 20 0;RT_CNPJ C 14 0;"
       "RT_CONTATO C 60 0;RT_EMAIL C 60 0;RT_FONE C 12 0"},
      {"MDFEPERC.DBF", true, "CODIGO_MD C 9 0;SERIE C 3 0;ORDEM N 2 0;UF C 2 0"},
  };
  TPastaTemp pasta;
  CriaTabela(pasta.str());
  // Equal counts let each expected entry line up by index with LayoutsMDFe, which also fixes the
  // creation order.
  ASSERT_EQ(LayoutsMDFe().size(), std::size(esperados));
  for (size_t t = 0; t < std::size(esperados); ++t) {
    const auto& e = esperados[t];
    EXPECT_EQ(LayoutsMDFe()[t].arquivo, e.arquivo) << "creation order";
    const auto b = LeBytes(pasta / e.arquivo);
    // More than 33 bytes means the 32-byte header plus at least one more byte.
    ASSERT_GT(b.size(), 33u) << e.arquivo;
    EXPECT_EQ(b[0], 0x03) << e.arquivo;
    if (e.dos) {
      EXPECT_EQ(b[29], 0x02) << e.arquivo;
    }
    std::string obtido;
    // Starts at 1 for the deletion flag that opens each record, so the sum can be checked against
    // the header's record length.
    int larguras = 1;
    // Field descriptors are 32 bytes each, starting at offset 32 and ending at the 0x0D byte. The
    // name is the first 11 bytes, padded with NULs, the type is at 11, the width at 16 and the
    // decimals at 17.
    for (size_t p = 32; p + 32 <= b.size() && b[p] != 0x0D; p += 32) {
      const char tipo = static_cast<char>(b[p + 11]);
      int largura = b[p + 16], decimais = b[p + 17];
      // For example, INFADIC's 2000 is stored as width byte 208 and decimals byte 7, since 7 * 256
      // + 208 = 2000.
      if (tipo == 'C') largura += decimais * 256, decimais = 0;  // Clipper's wide character columns
      larguras += largura;
      obtido += std::string(reinterpret_cast<const char*>(&b[p]), strnlen(reinterpret_cast<const char*>(&b[p]), 11)) +
                " " + tipo + " " + std::to_string(largura) + " " + std::to_string(decimais) + ";";
    }
    EXPECT_EQ(obtido, std::string(e.colunas) + ";") << e.arquivo;
    // Bytes 10 and 11 hold the record length, low byte first.
    EXPECT_EQ(b[10] | (b[11] << 8), larguras) << e.arquivo << ": record length";
  }
}

TEST(TabelasMDFe, ExistingSimdfeWithoutIndexGetsNoIndex) {
  TPastaTemp pasta;
  // The lower-case file name must still be found as the existing SIMDFE table.
  TTabela::CriaTabela(pasta / "simdfe.dbf", {{"CODIGO_MD", 'C', 9}}, TCodePage::cp850);
  const auto r = CriaTabela(pasta.str());
  EXPECT_EQ(r.front().tipo, T::tabelaExistente);
  // 29 steps minus SICOMDFE gives 28; an existing table does not get its missing index.
  EXPECT_EQ(r.size(), 28u) << "no index step for SIMDFE: eighteen tables and the program's ten own indexes";
  EXPECT_FALSE(AchaArquivo(pasta.str(), "SICOMDFE.CDX"));
  TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
  t.Open();
  EXPECT_EQ(t.FieldCount(), 1) << "an existing table keeps its columns";
}

TEST(TabelasMDFe, TableThatCannotBeStartedStopsTheRun) {
  TPastaTemp pasta;
  // A folder that does not exist makes the first table fail, and no later step is attempted.
  const auto r = CriaTabela(pasta / "nao_existe");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].tipo, T::erroInicioTabela);
  EXPECT_EQ(r[0].Mensagem(), "Erro na criação do arquivo SIMDFE.DBF");
}

TEST(TabelasMDFe, IndexErrorMessageAndLongTextCutToWidth) {
  TPastaTemp pasta;
  // No SIMDFE exists yet, so building the index fails. The message puts the index and the table on
  // two lines joined by \r.
  const auto o = CriaIndices(pasta.str(), "SIMDFE", "SICOMDFE", "CODIGO_MD");
  EXPECT_EQ(o.tipo, T::erroIndice);
  EXPECT_EQ(o.Mensagem(), "Erro na criação do indice: SICOMDFE\rna tabela: SIMDFE");
  CriaTabela(pasta.str());
  TTabela reg(pasta.str(), "SIMDFEREG", TCodePage::cp850);
  reg.Open();
  reg.Append();
  // 82 characters go into an 80-wide column, and only the first 80 are kept.
  reg.FieldByName("MENSAGEM").SetAsString(std::string(79, 'a') + "bcd");
  // The table was just created, so the count is 0 and NO_REG becomes 1.
  reg.FieldByName("NO_REG").SetAsInteger(reg.PhysicalRecordCount() + 1);
  reg.Post();
  EXPECT_EQ(reg.FieldByName("MENSAGEM").AsString(), std::string(79, 'a') + "b");
  EXPECT_EQ(reg.FieldByName("NO_REG").AsInteger(), 1);
}

}  // namespace

namespace {

// The route of a manifest in MDFEPERC: read in the order of ORDEM, rewritten row by row, the rows of
// other manifests left alone.
TEST(TabelasMDFe, PercursoGravadoELidoEmOrdem) {
  // MDFEPERC starts empty, so reading any route gives an empty list.
  TPastaTemp pasta;
  CriaTabela(pasta.str());
  EXPECT_TRUE(LerPercurso(pasta.str(), "000000001", "001").empty());
  {
    // Rows out of order in the file, and another manifest's row in between.
    TTabela t(pasta.str(), "MDFEPERC", TCodePage::cp850);
    t.Open();
    // The file rows end up as 1: 000000001 order 2 BA, 2: 000000002 order 1 RJ, 3: 000000001 order
    // 1 MG.
    for (auto [codigo, ordem, uf] : {std::tuple{"000000001", 2, "BA"}, {"000000002", 1, "RJ"}, {"000000001", 1, "MG"}}) {
      t.Append();
      t.FieldByName("CODIGO_MD").SetAsString(codigo);
      t.FieldByName("SERIE").SetAsString("001");
      t.FieldByName("ORDEM").SetAsInteger(ordem);
      t.FieldByName("UF").SetAsString(uf);
      t.Post();
    }
  }
  std::vector<uint32_t> linhas;
  // Reading sorts by ORDEM, giving MG then BA, and fills linhas with their physical rows, 3 then
  // 1.
  EXPECT_EQ(LerPercurso(pasta.str(), "000000001", "001", &linhas), (std::vector<std::string>{"MG", "BA"}));
  EXPECT_EQ(linhas, (std::vector<uint32_t>{3, 1}));
  // A different series with the same number finds none of those rows.
  EXPECT_TRUE(LerPercurso(pasta.str(), "000000001", "002").empty()) << "the series is part of the key";

  struct Passo {
    std::vector<std::string> ufs;
    std::size_t linhasNoArquivo;  // rows not deleted, all manifests
  } passos[] = {{{"MG", "BA", "PE"}, 4}, {{"PR"}, 2}, {{}, 1}, {{"SC", "RS"}, 3}};
  for (const auto& p : passos) {
    // linhas goes in as the rows held by the current route and comes out as the rows now holding
    // the new one, one per state.
    GravarPercurso(pasta.str(), "000000001", "001", p.ufs, linhas);
    EXPECT_EQ(LerPercurso(pasta.str(), "000000001", "001"), p.ufs);
    EXPECT_EQ(linhas.size(), p.ufs.size());
    // After each rewrite, the other manifest's RJ row must be unchanged.
    EXPECT_EQ(LerPercurso(pasta.str(), "000000002", "001"), (std::vector<std::string>{"RJ"}));
    TTabela t(pasta.str(), "MDFEPERC", TCodePage::cp850);
    // Opened read-only to count the rows that are not deleted, across all manifests.
    t.Open(TModoAbertura::SomenteLeitura);
    std::size_t vivas = 0;
    for (t.First(); !t.Eof(); t.Next()) ++vivas;
    EXPECT_EQ(vivas, p.linhasNoArquivo) << p.ufs.size();
  }
}

}  // namespace
