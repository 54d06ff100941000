#include "store/tabelas_mdfe.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/texto.h"
#include "store/cdx.h"

namespace vk::store {

const std::vector<TLayoutTabela>& LayoutsMDFe() {
  static const std::vector<TLayoutTabela> layouts = {
      {"SIMDFE.DBF",
       {{"CODIGO_MD", 'C', 9}, {"TP_EMIT", 'N', 1}, {"SERIE", 'C', 3}, {"CODCHAVE", 'C', 8}, {"DV", 'N', 1},
        {"STATUS", 'C', 1}, {"MODAL", 'N', 1}, {"DT_EMI", 'D', 8}, {"HS_EMI", 'C', 8}, {"FORMA_EMI", 'N', 1},
        {"VERSAO", 'C', 20}, {"UF_INI", 'C', 2}, {"UF_FIM", 'C', 2}, {"COD_EMIT", 'C', 10}, {"qCTe", 'N', 4},
        {"qCT", 'N', 4}, {"qNFe", 'N', 4}, {"qNF", 'N', 4}, {"qMDFe", 'N', 4}, {"vCarga", 'N', 13, 2},
        {"cUnid", 'C', 2}, {"qCarga", 'N', 11, 4}, {"infAdic", 'C', 2000}, {"infCpl", 'C', 5000},
        {"RECIBO_MD", 'C', 40}, {"CD_RET_MD", 'C', 4}, {"COD_MOTOR", 'C', 5}}},
      {"SIMDFEREG.DBF",
       {{"TIPO_REG", 'N', 2}, {"NO_REG", 'N', 15}, {"CODIGO_MD", 'C', 9}, {"SERIE_MD", 'C', 3}, {"CHAVE", 'C', 44},
        {"CHAVE_MDFE", 'C', 8}, {"PROTOCOLO", 'C', 20}, {"LOTE", 'C', 10}, {"RECIBO", 'C', 40},
        {"DATA_AUTO", 'D', 8}, {"HORA_AUTO", 'C', 8}, {"MENSAGEM", 'C', 80}, {"CANCELADA", 'C', 1},
        {"MOTIVO", 'C', 80}, {"ASSINAT", 'C', 40}, {"PROT_CAN", 'C', 20}, {"DATA_CAN", 'D', 8}}},
      {"SIMDFELAC.DBF", {{"CODIGO", 'C', 6}, {"codigo_md", 'C', 9}, {"nLacre", 'C', 20}}},
      {"MDFEDOC.DBF",
       {{"CODIGO_MD", 'C', 9}, {"TP_DOC", 'N', 1}, {"COD_DOC", 'C', 6}, {"SERIE_DOC", 'C', 3}, {"REM_DOC", 'C', 5},
        {"DEST_DOC", 'C', 5}, {"VR_DOC", 'N', 12, 2}, {"PESO_DOC", 'N', 12, 2}, {"OBS", 'C', 40}}},
      {"SIUNTRDOC.DBF",
       {{"CODIGO", 'C', 6}, {"TP_DOC", 'N', 1}, {"CODIGO_DOC", 'C', 6}, {"SERIE_DOC", 'C', 3}, {"TPUNTRA", 'N', 1},
        {"IDUNTRA", 'C', 20}, {"QTDRAT", 'N', 3, 2}}},
      {"SILACUNT.DBF", {{"CODIGO", 'C', 6}, {"COD_UNTR", 'C', 6}, {"nLacre", 'C', 20}}},
      {"SIUNCUNT.DBF",
       {{"CODIGO", 'C', 6}, {"COD_UNTR", 'C', 6}, {"TPUNCAR", 'N', 1}, {"IDUNCAR", 'C', 20}, {"QTDRAT", 'N', 3, 2}}},
      {"SILACUNC.DBF", {{"CODIGO", 'C', 6}, {"COD_UNCR", 'C', 6}, {"nLacre", 'C', 20}}},
      // The program's own table of what a manifest at layout 3.00 needs and the ERP does not keep,
      // one row per manifest number + series. CONTING "S" marks a manifest issued in contingency and
      // not yet transmitted (its STATUS stays "P", which the ERP knows); CHAVE_CT is that document's key.
      // The manifest-level data follow: the carrier type (tpTransp), the predominant product, the
      // load and unload places of a full load (CEP, or latitude and longitude), the CIOT with who
      // generated it, and the vehicle category of the toll vouchers.
      {"MDFE300.DBF",
       {{"CODIGO_MD", 'C', 9}, {"SERIE", 'C', 3}, {"CONTING", 'C', 1}, {"CHAVE_CT", 'C', 44}, {"TP_TRANSP", 'C', 1},
        {"TP_CARGA", 'C', 2}, {"XPROD", 'C', 120}, {"CEAN", 'C', 14}, {"NCM", 'C', 8}, {"CEP_CAR", 'C', 9},
        {"LAT_CAR", 'N', 11, 6}, {"LON_CAR", 'N', 11, 6}, {"CEP_DES", 'C', 9}, {"LAT_DES", 'N', 11, 6},
        {"LON_DES", 'N', 11, 6}, {"CIOT", 'C', 12}, {"CIOT_DOC", 'C', 14}, {"CATEG_VP", 'C', 2}}},
      // Contracting parties, many per manifest.
      {"MDFECONT.DBF",
       {{"CODIGO_MD", 'C', 9}, {"SERIE", 'C', 3}, {"XNOME", 'C', 60}, {"CNPJCPF", 'C', 14}, {"ID_ESTR", 'C', 20},
        {"NRO_CONTR", 'C', 20}, {"V_CONTR", 'N', 16, 2}}},
      // Payments, many per manifest; PAG numbers them within the manifest and links their components
      // (MDFEPAGC) and instalments (MDFEPAGP).
      {"MDFEPAG.DBF",
       {{"CODIGO_MD", 'C', 9}, {"SERIE", 'C', 3}, {"PAG", 'N', 3}, {"XNOME", 'C', 60}, {"CNPJCPF", 'C', 14},
        {"ID_ESTR", 'C', 20}, {"V_CONTRATO", 'N', 16, 2}, {"ALTO_DES", 'C', 1}, {"IND_PAG", 'N', 1},
        {"V_ADIANT", 'N', 16, 2}, {"ANTEC_AD", 'C', 1}, {"TP_ANTECIP", 'C', 1}, {"COD_BANCO", 'C', 5},
        {"COD_AGENC", 'C', 10}, {"CNPJIPEF", 'C', 14}, {"PIX", 'C', 60}}},
      {"MDFEPAGC.DBF",
       {{"CODIGO_MD", 'C', 9}, {"SERIE", 'C', 3}, {"PAG", 'N', 3}, {"TP_COMP", 'C', 2}, {"V_COMP", 'N', 16, 2},
        {"X_COMP", 'C', 60}}},
      {"MDFEPAGP.DBF",
       {{"CODIGO_MD", 'C', 9}, {"SERIE", 'C', 3}, {"PAG", 'N', 3}, {"N_PARCELA", 'N', 3}, {"D_VENC", 'D', 8},
        {"V_PARCELA", 'N', 16, 2}}},
      // Insurance, many per manifest; SEG numbers them and links their averbações (MDFEAVER).
      {"MDFESEG.DBF",
       {{"CODIGO_MD", 'C', 9}, {"SERIE", 'C', 3}, {"SEG", 'N', 3}, {"RESP_SEG", 'N', 1}, {"RESP_DOC", 'C', 14},
        {"XSEG", 'C', 30}, {"CNPJ_SEG", 'C', 14}, {"N_APOL", 'C', 20}}},
      {"MDFEAVER.DBF", {{"CODIGO_MD", 'C', 9}, {"SERIE", 'C', 3}, {"SEG", 'N', 3}, {"N_AVER", 'C', 40}}},
      // Toll vouchers, many per manifest.
      {"MDFEVPED.DBF",
       {{"CODIGO_MD", 'C', 9}, {"SERIE", 'C', 3}, {"CNPJ_FORN", 'C', 14}, {"DOC_PG", 'C', 14}, {"N_COMPRA", 'C', 20},
        {"V_VALEPED", 'N', 16, 2}, {"TP_VALEPED", 'C', 2}}},
      // The company's defaults, one row under the fixed key EMPRESA = "1": the insurance used when a
      // manifest has none of its own, and the technical-responsible contact.
      {"MDFEEMP.DBF",
       {{"EMPRESA", 'C', 1}, {"RESP_SEG", 'N', 1}, {"RESP_DOC", 'C', 14}, {"XSEG", 'C', 30}, {"CNPJ_SEG", 'C', 14},
        {"N_APOL", 'C', 20}, {"RT_CNPJ", 'C', 14}, {"RT_CONTATO", 'C', 60}, {"RT_EMAIL", 'C', 60},
        {"RT_FONE", 'C', 12}}},
      // The route of a road manifest: one row per state crossed, in the order of ORDEM. A table of its
      // own because the program never alters a table that already exists (MDFE300 included).
      {"MDFEPERC.DBF", {{"CODIGO_MD", 'C', 9}, {"SERIE", 'C', 3}, {"ORDEM", 'N', 2}, {"UF", 'C', 2}}},
  };
  return layouts;
}

std::string ChaveDaTabelaPropria(const std::string& tabela) {
  if (tabela == "MDFEEMP") return "EMPRESA";
  static const char* const kPorManifesto[] = {"MDFE300", "MDFECONT", "MDFEPAG", "MDFEPAGC", "MDFEPAGP",
                                              "MDFESEG", "MDFEAVER", "MDFEVPED", "MDFEPERC"};
  for (const char* t : kPorManifesto)
    if (tabela == t) return "CODIGO_MD+SERIE";
  return {};
}

std::string TOcorrenciaCriacao::Mensagem() const {
  switch (tipo) {
    case erroInicioTabela:
    case erroGravacaoTabela:
      return "Erro na criação do arquivo " + nome;
    case erroIndice:
      return "Erro na criação do indice: " + nome + "\r" + "na tabela: " + tabela;
    default:
      return {};
  }
}

std::vector<TOcorrenciaCriacao> CriaTabela(const std::string& pasta) {
  std::vector<TOcorrenciaCriacao> r;
  for (const auto& layout : LayoutsMDFe()) {
    if (AchaArquivo(pasta, layout.arquivo)) {
      r.push_back({TOcorrenciaCriacao::tabelaExistente, layout.arquivo, {}, {}});
      continue;
    }
    const std::string base = layout.arquivo.substr(0, layout.arquivo.size() - 4);
    bool inicioFalhou = false;
    try {
      TTabela::CriaTabela(pasta + "/" + layout.arquivo, layout.campos, CodePageDaTabela(base));
      r.push_back({TOcorrenciaCriacao::tabelaCriada, layout.arquivo, {}, {}});
    } catch (const EDbfInicio& e) {
      r.push_back({TOcorrenciaCriacao::erroInicioTabela, layout.arquivo, {}, e.what()});
      inicioFalhou = true;
    } catch (const std::exception& e) {
      r.push_back({TOcorrenciaCriacao::erroGravacaoTabela, layout.arquivo, {}, e.what()});
    }
    if (inicioFalhou) break;
    if (base == "SIMDFE") r.push_back(CriaIndices(pasta, "SIMDFE", "SICOMDFE", "CODIGO_MD"));
    // The program's own tables carry a structural index (same name as the table) on their key.
    if (const std::string chave = ChaveDaTabelaPropria(base); !chave.empty())
      r.push_back(CriaIndices(pasta, base, base, chave));
  }
  return r;
}

TOcorrenciaCriacao CriaIndices(const std::string& pasta, const std::string& sTabela, const std::string& sIndice,
                               const std::string& sChave) {
  try {
    if (AchaArquivo(pasta, sIndice + ".CDX")) return {TOcorrenciaCriacao::indiceExistente, sIndice, sTabela, {}};
    const std::string caminho = ResolveTabela(pasta, sTabela);
    // A read-only table file would not open for writing.
    struct stat st {};
    if (::stat(caminho.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) ::chmod(caminho.c_str(), st.st_mode | S_IWUSR);
    TTabela t(pasta, sTabela, CodePageDaTabela(sTabela));
    t.Open(TModoAbertura::Exclusivo);
    t.CriaIndice(sIndice, sIndice, sChave);
    t.Close();
    return {TOcorrenciaCriacao::indiceCriado, sIndice, sTabela, {}};
  } catch (const std::exception& e) {
    return {TOcorrenciaCriacao::erroIndice, sIndice, sTabela, e.what()};
  }
}

std::vector<std::string> LerPercurso(const std::string& pasta, const std::string& codigo, const std::string& serie,
                                     std::vector<uint32_t>* linhas) {
  if (!AchaArquivo(pasta, "MDFEPERC.DBF")) return {};
  TTabela t(pasta, "MDFEPERC", TCodePage::cp850);
  t.Open(TModoAbertura::SomenteLeitura);
  std::vector<std::pair<long long, uint32_t>> ordem;
  t.SetFiltro("CODIGO_MD;SERIE", {codigo, serie});
  for (t.First(); !t.Eof(); t.Next())
    ordem.emplace_back(t.FieldByName("ORDEM").IsNull() ? 0 : t.FieldByName("ORDEM").AsInteger(), t.RecNo());
  std::stable_sort(ordem.begin(), ordem.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  t.LimpaFiltro();
  std::vector<std::string> ufs;
  if (linhas) linhas->clear();
  for (const auto& [n, recno] : ordem) {
    if (!t.Go(recno)) continue;
    ufs.push_back(AllTrim(t.FieldByName("UF").AsString()));
    if (linhas) linhas->push_back(recno);
  }
  return ufs;
}

void GravarPercurso(const std::string& pasta, const std::string& codigo, const std::string& serie,
                    const std::vector<std::string>& ufs, std::vector<uint32_t>& linhas) {
  TTabela t(pasta, "MDFEPERC", TCodePage::cp850);
  t.Open();
  std::vector<uint32_t> escritas;
  for (std::size_t i = 0; i < ufs.size(); ++i) {
    if (i < linhas.size() && t.Go(linhas[i]))
      t.Edit();
    else
      t.Append();
    try {
      t.FieldByName("CODIGO_MD").SetAsString(codigo);
      t.FieldByName("SERIE").SetAsString(serie);
      t.FieldByName("ORDEM").SetAsInteger(static_cast<long long>(i + 1));
      t.FieldByName("UF").SetAsString(ufs[i]);
      t.Post();
    } catch (...) {
      t.Cancel();
      throw;
    }
    escritas.push_back(t.RecNo());
  }
  for (std::size_t i = ufs.size(); i < linhas.size(); ++i)
    if (t.Go(linhas[i])) t.Delete();
  linhas = std::move(escritas);
}

}  // namespace vk::store
