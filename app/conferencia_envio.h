#pragma once
// The rejections a user can fix, caught after the manifest is built and before anything is signed,
// saved or sent: each failing rule becomes one line naming the table, the field, the bad value and
// what to do, and all of them are told at once.
#include <string>
#include <vector>

#include "core/fuso_horario.h"
#include "mdfe/mdfe_classes.h"

namespace vk::app {

// A document of the manifest as the tables give it.
struct TDocumentoConferido {
  int tipo = 0;                // 1 NF-e, 2 CT-e
  std::string numero, serie;   // MDFEDOC.COD_DOC, SERIE_DOC
  std::string chave;
  int municipio = 0;           // IBGE code of the recipient's municipality; 0 when SICEP has none
  std::string cidade;          // the recipient's city
};

struct TConferenciaEnvio {
  std::string codigo, serie;   // the manifest as stored ("000000010", "001")
  std::vector<TDocumentoConferido> documentos;
  bool percursoGravado = false;  // the route came from MDFEPERC (else from the clients' states)
  // A document issued and printed in contingency: its content is fixed, only its emission time
  // (which waiting mends) is checked.
  bool documentoSalvo = false;
  TInstante agora;
};

// Every failing rule, one text each; empty when the manifest may go.
std::vector<std::string> FalhasAntesDoEnvio(const TMDFe& M, const TConferenciaEnvio& c);
// The user's message for the failures of manifest `c`.
std::string MensagemAntesDoEnvio(const TConferenciaEnvio& c, const std::vector<std::string>& falhas);

}  // namespace vk::app
