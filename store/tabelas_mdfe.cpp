#include "store/tabelas_mdfe.h"

#include <sys/stat.h>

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
      {"MDFE300.DBF", {{"CODIGO_MD", 'C', 9}, {"SERIE", 'C', 3}, {"CONTING", 'C', 1}, {"CHAVE_CT", 'C', 44}}},
  };
  return layouts;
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
    if (base == "MDFE300") r.push_back(CriaIndices(pasta, "MDFE300", "MDFE300", "CODIGO_MD+SERIE"));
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

}  // namespace vk::store
