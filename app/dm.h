#pragma once
// The data module: the company and system folders, the table objects the actions use and the SQL
// connections over the same files.
#include <memory>
#include <string>

#include "store/dbf.h"
#include "store/sql.h"

namespace vk::app {

class TDM {
 public:
  TDM();
  ~TDM();

  // Folders as local paths without a trailing separator.
  std::string pastaFirma;  // conPrincipal, apolloDB
  std::string pastaSis;    // conSis: always <drive>/SIS

  // Points the connections and the company tables at the folders (ConfiguraConexaoBD).
  void Conectar(const std::string& firma, const std::string& sis);

  store::TConexaoSql conPrincipal;
  store::TConexaoSql conSis;

  // Company tables (opened by name in pastaFirma).
  store::TTabela ibdDADOSSIS;
  store::TTabela ibdSICEP;  // its folder is set by CarregaDadosEmpresa
  store::TTabela IBDSIMDFE;
  store::TTabela IBDSIMDFEDOC;
  store::TTabela ibdSIMDFELAC;
  store::TTabela ibdSIMDFEREG;
  store::TTabela ibdSICRTC;
  store::TTabela ibdSINF;

  // Opens a table when it is not open; positions on the first row either way.
  static void Abrir(store::TTabela& tabela);
};

// TDM.ApenasNumerosNaString: keeps "0"-"9", "A"-"Z", "a"-"z", "Ç" and "ç", in order.
std::string ApenasNumerosNaString(const std::string& pStr);

}  // namespace vk::app
