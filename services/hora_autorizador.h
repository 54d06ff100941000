#pragma once
// The authorizer's current time as its answers carry it, for the clock comparison of
// core/relogio_autorizador.h.
#include <string_view>

#include "core/fuso_horario.h"

namespace vk {

// Records the authorizer's time of `resposta` (an answer of either layout, SOAP envelope or not)
// against the exchange from `enviado` to `recebido`. Only the answers whose time is that of the
// answer itself count: status, lot reception, synchronous reception and event. A situation or
// receipt query carries the time of an earlier reception, and a time without its offset from UTC
// is not an instant: both are left out.
void MedirRelogioAutorizador(std::string_view resposta, TInstante enviado, TInstante recebido);

}  // namespace vk
