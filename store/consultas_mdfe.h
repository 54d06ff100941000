#pragma once
// The builder's four queries, written for the SQL dialect over the DBF files (SQLite: iif, CAST,
// substr, ||). Every value is a bound parameter: ?1 the manifest number (9 digits), ?2 the series
// (3 digits). The manifest row is chosen by number and series; its documents, seals and driver
// by number alone, as they are keyed.
//
// Blank DBF values are NULL in SQL, so "not 'S'" tests are written with coalesce(); the document
// union is written as a union of whole joins, so that each part seeks its tables through their
// indexes instead of reading every invoice.
#include <string>

namespace vk::store {

// `ibqCarregamento`: UF, CIDADE, COMUNICIPI of the company's loading municipality. The postal-code
// table is named by its full path in the system folder (quoted here as an identifier).
std::string SqlCarregamento(const std::string& pastaSistema);

// `ibqPercurso`: column UF, the states of the documents' clients. Parameter ?1. A document is
// matched by its kind too (notes, TP_DOC 1 and 3, in SINF; transport documents, 2 and 4, in SICRTC):
// a note and a CT-e may share number and series.
const std::string& SqlPercurso();

// `ibqMotorista`: NOME_MOT, CPF of the manifest's driver. Parameters ?1, ?2.
const std::string& SqlMotorista();

// `ibqTudo`: the main query, one row per manifest x seal x document x carrier unit. The CT-e part
// is included only when the company issues CT-e (DADOSSIS.CFG_CTE is not "N"). Parameters ?1, ?2.
// Result columns as the builder reads them (CODIGO_MD ... infCpl, ESTADO_CLI, CIDADE_CLI, cep_cli,
// codigo_cli, nome_cli, chave, contig, placa_tra, CHAVECONT, tipo_doc, TP_UN_TRA, PLACA_TRA,
// qtdrat_t, lacreUT, tpuncar, IDUNCAR, qtdrat_c, lacreUC, lacreMD, CGC_TRA, INSC_TRA, RNTRC_TRA,
// NOME_TRA, ESTADO_TRA), then the ordering columns o_doc, o_serie, o_tipo, o_tra, o_uc.
std::string SqlTudo(bool incluiCTe);

}  // namespace vk::store
