/*
 * Builds the SQL text for the manifest queries: the loading state and city, the states on the
 * route, the driver, and the full manifest with its documents, transport units and seals. Wherever
 * they appear, ?1 is the manifest code and ?2 its series. The shared column lists and join clauses
 * are spliced into each half of SqlTudo, so both halves yield the same columns.
 */
#include "store/consultas_mdfe.h"

#include "store/sql.h"

namespace vk::store {
namespace {

// The text ends in a comma: each half of SqlTudo appends its own document columns (tipo_doc 1 for
// SINF rows, 2 for SICRTC rows) before kColunasTransporte.
const char* const kColunasManifesto =
    "SELECT m.CODIGO_MD, m.TP_EMIT, m.SERIE, m.CODCHAVE, m.DV, m.MODAL, m.DT_EMI, m.HS_EMI, m.FORMA_EMI,"
    " m.VERSAO, m.UF_INI, m.UF_FIM, m.COD_EMIT, m.qCTe, m.qCT, m.qNFe, m.qNF, m.qMDFe, m.vCarga, m.cUnid,"
    " m.qCarga, m.infAdic, m.infCpl,"
    " c.ESTADO_CLI, c.CIDADE_CLI, c.CEP_CLI cep_cli, c.CODIGO_CLI codigo_cli, c.NOME_CLI nome_cli,";

// A null or empty unit type becomes '1'. The o_ aliases exist for the ORDER BY that SqlTudo
// appends after the last half.
const char* const kColunasTransporte =
    " iif(coalesce(tr.TP_UN_TRA, '') = '', '1', tr.TP_UN_TRA) TP_UN_TRA,"
    " tr.PLACA_TRA, '0' qtdrat_t, lt.nLacre lacreUT, uc.TPUNCAR tpuncar, uc.IDUNCAR, uc.QTDRAT qtdrat_c,"
    " lc.nLacre lacreUC, lm.nLacre lacreMD,"
    " tr.CGC_TRA, tr.INSC_TRA, tr.RNTRC RNTRC_TRA, tr.NOME_TRA, tr.ESTADO_TRA,"
    " d.COD_DOC o_doc, d.SERIE_DOC o_serie, d.TP_DOC o_tipo, tr.CODIGO_TRA o_tra, uc.CODIGO o_uc";

const char* const kJuncoesManifesto =
    " FROM SIMDFE m"
    " CROSS JOIN MDFEDOC d ON d.codigo_md = m.codigo_md";

// The manifest's seals depend on the manifest row alone: joined last, the rows are the same and
// the documents are not sought once per seal.
const char* const kJuncoesTransporte =
    " LEFT JOIN SIMDFELAC lm ON lm.codigo_md = m.codigo_md"
    " LEFT JOIN SILACUNT lt ON lt.cod_UNTR = tr.codigo_tra"
    " LEFT JOIN SIUNCUNT uc ON uc.cod_UNTR = tr.codigo_tra"
    " LEFT JOIN SILACUNC lc ON lc.cod_UNCR = uc.codigo";

}  // namespace

// Trailing slashes and backslashes are stripped, so exactly one separator precedes "sicep":
// "C:\SIS\" gives "C:\SIS/sicep". The CEP table is matched on the first five characters of D.CEP.
std::string SqlCarregamento(const std::string& pastaSistema) {
  std::string pasta = pastaSistema;
  while (!pasta.empty() && (pasta.back() == '/' || pasta.back() == '\\')) pasta.pop_back();
  return "SELECT DISTINCT D.UF, D.CIDADE, cep.COMUNICIPI FROM DADOSSIS D INNER JOIN " +
         IdentificadorSql(pasta + "/sicep") + " cep ON cep.COCEP = substr(D.CEP, 1, 5)";
}

const std::string& SqlPercurso() {
  // Built once, as a function-local static. ?1 appears in both halves, so one bound value serves
  // both. UNION drops repeated states. coalesce makes a null NF_CAN count as not cancelled.
  static const std::string sql =
      "SELECT c.ESTADO_CLI UF FROM MDFEDOC d"
      " CROSS JOIN SINF s ON s.CODIGO_NF = d.COD_DOC AND s.SERIE_NF = d.SERIE_DOC"
      " CROSS JOIN CLIENTES c ON c.CODIGO_CLI = s.CODCLI_NF"
      " WHERE d.CODIGO_MD = ?1 AND d.TP_DOC IN (1, 3) AND substr(s.CODFISCAL, 1, 1) IN ('5', '6', '7') AND coalesce(s.NF_CAN, '') <> 'S'"
      " UNION"
      " SELECT c.ESTADO_CLI FROM MDFEDOC d"
      " CROSS JOIN SICRTC s ON s.CODIGO_CRT = d.COD_DOC AND s.SERIE_CRT = d.SERIE_DOC"
      " CROSS JOIN CLIENTES c ON c.CODIGO_CLI IN (s.REMETENTE, s.DESTINATA)"
      " WHERE d.CODIGO_MD = ?1 AND d.TP_DOC IN (2, 4)";
  return sql;
}

const std::string& SqlMotorista() {
  static const std::string sql =
      "SELECT mo.NOME_MOT, mo.CPF FROM SIMDFE m CROSS JOIN SIMOTOR mo ON mo.CODIGO_MOT = m.COD_MOTOR"
      " WHERE m.CODIGO_MD = ?1 AND m.SERIE = ?2";
  return sql;
}

// The SINF half is always present; incluiCTe adds the SICRTC half with UNION ALL, which keeps
// repeated rows. Register rows are matched on '000' prefixed to the document code. Transporter
// codes are compared as integers, so '007' matches '7'.
std::string SqlTudo(bool incluiCTe) {
  std::string sql = std::string(kColunasManifesto) +
                    " r.CHAVE chave, s.NF_CONTIG contig, T.PLACA_TRA placa_tra, s.CHAVECONT, 1 tipo_doc," +
                    kColunasTransporte + kJuncoesManifesto +
                    " CROSS JOIN SINF s ON s.CODIGO_NF = d.COD_DOC AND s.SERIE_NF = d.SERIE_DOC"
                    " CROSS JOIN SIESTTRA T ON T.CODIGO_TRA = s.CODTRANS"
                    " CROSS JOIN SINFEREG r ON r.CODIGO_NF = '000' || s.CODIGO_NF AND r.SERIE_NF = s.SERIE_NF"
                    " CROSS JOIN CLIENTES c ON c.CODIGO_CLI = s.CODCLI_NF"
                    " LEFT JOIN SIESTTRA tr ON CAST(tr.CODIGO_TRA AS INTEGER) = CAST(s.CODTRANS AS INTEGER)" +
                    kJuncoesTransporte +
                    " WHERE m.CODIGO_MD = ?1 AND m.SERIE = ?2 AND d.TP_DOC = 1"
                    " AND substr(s.CODFISCAL, 1, 1) IN ('5', '6', '7') AND coalesce(s.NF_CAN, '') <> 'S'";
  if (incluiCTe) {
    sql += std::string("\nUNION ALL ") + kColunasManifesto +
           " r.CHAVE chave, s.CTE_CONTIG contig, s.PLACA_TRA placa_tra, s.CHAVECONT, 2 tipo_doc," +
           kColunasTransporte + kJuncoesManifesto +
           " CROSS JOIN SICRTC s ON s.CODIGO_CRT = d.COD_DOC AND s.SERIE_CRT = d.SERIE_DOC"
           " CROSS JOIN SICTEREG r ON r.CODIGO_CTE = '000' || s.CODIGO_CRT AND r.SERIE_CTE = s.SERIE_CRT"
           " CROSS JOIN CLIENTES c ON c.CODIGO_CLI = s.DESTINATA"
           " LEFT JOIN SIESTTRA tr ON CAST(tr.CODIGO_TRA AS INTEGER) = CAST(s.COD_TRANS AS INTEGER)" +
           kJuncoesTransporte +
           " WHERE m.CODIGO_MD = ?1 AND m.SERIE = ?2 AND d.TP_DOC = 2 AND coalesce(s.CRTC_CAN, '') <> 'S'";
  }
  sql += "\nORDER BY o_doc, o_serie, o_tipo, o_tra, o_uc";
  return sql;
}

}  // namespace vk::store
