#pragma once
// The "Eventos" data set of the event report: one row per event of the component's event set.
#include "print/dados_relatorio.h"
#include "services/evento_mdfe.h"

namespace vk {

// Empties, redefines and fills "Eventos"; sets the variable "HOMOLOGACAO" when an event is of the
// homologation environment.
void CarregarDadosEventos(const TEventoMDFe& eventos, relatorio::TDadosRelatorio& dados);

}  // namespace vk
