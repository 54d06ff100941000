#pragma once
// This computer's clock against the authorizer's. A computer whose clock is a few minutes off has
// its documents refused for their date; the answers that carry the authorizer's current time
// tell how far off it is, before that happens.
#include <chrono>
#include <optional>

#include "core/fuso_horario.h"

namespace vk {

// Beyond this the user is told to set the clock.
inline constexpr std::chrono::seconds kToleranciaRelogio{120};

// Records the authorizer's time of an answer to a request sent at `enviado` whose answer arrived at
// `recebido` (both read from AgoraUTC). Time spent on the way is not counted as a difference: an
// authorizer time inside the exchange (to its whole second) means the clocks agree.
void RegistrarHoraAutorizador(TInstante autorizador, TInstante enviado, TInstante recebido);
// Forgets the last measurement (a new action starts).
void EsquecerHoraAutorizador();
// This computer's clock minus the authorizer's, from the last answer that carried its time
// (positive: this computer is ahead); empty when no answer did.
std::optional<std::chrono::seconds> DesvioRelogio();

}  // namespace vk
