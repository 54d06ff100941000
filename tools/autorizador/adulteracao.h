#pragma once
// Answers that are well formed and schema-shaped but do not belong to the request: the faults that
// test whether a client checks each field of what it records.
#include <string>

#include "tools/autorizador/opcoes.h"

namespace vk::autorizador {

// The answer `corpo` changed as the fault says; unchanged for any other fault.
std::string AdulterarResposta(TFalha falha, std::string corpo);

}  // namespace vk::autorizador
