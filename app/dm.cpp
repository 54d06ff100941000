/*
 * Holds the company and system folders, the SQL connections and the company tables. Conectar
 * reconnects both connections to the new folders and repoints each table's folder, name and code
 * page. Abrir opens a table lazily and rewinds it. ApenasNumerosNaString filters text down to
 * letters, digits and Ç.
 */
#include "app/dm.h"

namespace vk::app {

TDM::TDM() = default;
TDM::~TDM() = default;

void TDM::Conectar(const std::string& firma, const std::string& sis) {
  pastaFirma = firma;
  pastaSis = sis;
  // Disconnecting first lets a later call move a live connection to other folders.
  conPrincipal.Disconnect();
  conPrincipal.SetPasta(firma);
  conPrincipal.Connect();
  conSis.Disconnect();
  conSis.SetPasta(sis);
  conSis.Connect();
  struct Def { store::TTabela* t; const char* nome; TCodePage cp; };
  const Def defs[] = {
      {&ibdDADOSSIS, "DADOSSIS.dbf", TCodePage::cp1252}, {&IBDSIMDFE, "SIMDFE.DBF", TCodePage::cp850},
      {&IBDSIMDFEDOC, "MDFEDOC.DBF", TCodePage::cp850},  {&ibdSIMDFELAC, "SIMDFELAC.DBF", TCodePage::cp850},
      {&ibdSIMDFEREG, "SIMDFEREG.DBF", TCodePage::cp850}, {&ibdSICRTC, "SICRTC.dbf", TCodePage::cp1252},
      {&ibdSINF, "SINF.dbf", TCodePage::cp1252},
  };
  for (const auto& d : defs) {
    // Each table is closed first so that an open one does not keep the old folder's file.
    d.t->Close();
    d.t->SetPasta(firma);
    d.t->SetNomeTabela(d.nome);
    d.t->SetCodePage(d.cp);
  }
  // The ERP finds manifests through this index: every row the program writes keeps it current.
  IBDSIMDFE.AbreIndice("SICOMDFE");
  // SICEP gets its name and code page here, but no folder.
  ibdSICEP.Close();
  ibdSICEP.SetNomeTabela("SICEP");
  ibdSICEP.SetCodePage(TCodePage::cp1252);
}

void TDM::Abrir(store::TTabela& tabela) {
  if (!tabela.Active()) tabela.Open();
  tabela.First();
}

std::string ApenasNumerosNaString(const std::string& pStr) {
  std::string r;
  for (std::size_t i = 0; i < pStr.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(pStr[i]);
    // Keeps ASCII letters and digits, so "ABC-1D23" becomes "ABC1D23"; accented letters other than
    // Ç and ç are dropped.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      r += pStr[i];
    } else if (c == 0xC3 && i + 1 < pStr.size() &&
               (static_cast<unsigned char>(pStr[i + 1]) == 0x87 || static_cast<unsigned char>(pStr[i + 1]) == 0xA7)) {
      r += pStr.substr(i, 2);  // Ç ç
      // Skips the second byte of the pair just copied.
      ++i;
    }
  }
  return r;
}

}  // namespace vk::app
