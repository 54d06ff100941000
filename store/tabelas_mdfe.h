#pragma once
// The manifest tables of the company folder: their layouts, and the creation of the missing ones
// at start-up with the index SICOMDFE of SIMDFE.
#include <cstdint>
#include <string>
#include <vector>

#include "store/dbf.h"

namespace vk::store {

struct TLayoutTabela {
  std::string arquivo;  // "SIMDFE.DBF"
  TEstrutura campos;
};

// The tables in creation order: SIMDFE, SIMDFEREG, SIMDFELAC, MDFEDOC, SIUNTRDOC, SILACUNT,
// SIUNCUNT, SILACUNC, then the program's own tables of what layout 3.00 needs and the ERP does not
// keep: MDFE300 (one row per manifest), MDFECONT, MDFEPAG, MDFEPAGC, MDFEPAGP, MDFESEG, MDFEAVER,
// MDFEVPED (many per manifest), MDFEEMP (the company's one row) and MDFEPERC (the route of a
// manifest, one row per state in order). SIMDFE ends with COD_MOTOR
// (C 5, the driver's SIMOTOR.CODIGO_MOT) and MDFEDOC with OBS (C 40, the caption of the document kind).
const std::vector<TLayoutTabela>& LayoutsMDFe();

// Key of the structural index (tag named as the table) of one of the program's own tables:
// "CODIGO_MD+SERIE", "EMPRESA" for MDFEEMP; "" for the other tables.
std::string ChaveDaTabelaPropria(const std::string& tabela);

// What happened to one table or index, in the order it happened.
struct TOcorrenciaCriacao {
  enum TTipo { tabelaCriada, tabelaExistente, erroInicioTabela, erroGravacaoTabela, indiceCriado,
               indiceExistente, erroIndice };
  TTipo tipo;
  std::string nome;     // "SIMDFE.DBF" for tables; the index name ("SICOMDFE") for indexes
  std::string tabela;   // indexes: the table name without extension
  std::string detalhe;  // the engine's message on errors
  bool Erro() const { return tipo == erroInicioTabela || tipo == erroGravacaoTabela || tipo == erroIndice; }
  // The user's message for an error ("" otherwise): "Erro na criação do arquivo SIMDFE.DBF" or
  // "Erro na criação do indice: SICOMDFE\rna tabela: SIMDFE".
  std::string Mensagem() const;
};

// Creates the manifest tables missing in `pasta` (a real folder). A table whose file exists is
// never touched. Stops after a table that cannot be started; goes on after one that cannot be
// written. Right after SIMDFE.DBF is handled in a run that created it, CriaIndices("SIMDFE",
// "SICOMDFE", "CODIGO_MD").
std::vector<TOcorrenciaCriacao> CriaTabela(const std::string& pasta);

// Creates tag `sIndice` with key `sChave` in the index file `sIndice`.CDX of `sTabela`.DBF when that
// index file is missing; the table is opened exclusively.
TOcorrenciaCriacao CriaIndices(const std::string& pasta, const std::string& sTabela, const std::string& sIndice,
                               const std::string& sChave);

// The route of manifest `codigo`/`serie` (as stored: "000000010", "001") in MDFEPERC: the states in
// the order of ORDEM; empty when the table or its rows are missing. `linhas` receives the rows read,
// in that order.
std::vector<std::string> LerPercurso(const std::string& pasta, const std::string& codigo, const std::string& serie,
                                     std::vector<uint32_t>* linhas = nullptr);
// Writes `ufs` as the route of `codigo`/`serie`: the rows in `linhas` take the states in order (their
// number and series follow the manifest's), more are appended, the surplus is deleted. Each row is
// written on its own, so an interrupted save leaves every row as it was or as given. `linhas` ends
// with the rows written.
void GravarPercurso(const std::string& pasta, const std::string& codigo, const std::string& serie,
                    const std::vector<std::string>& ufs, std::vector<uint32_t>& linhas);

}  // namespace vk::store
