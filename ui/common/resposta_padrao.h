#pragma once
// A mark for the standard message box that travels through any user-interface port.
#include "core/ui_port.h"

namespace vk::ui {

// Not a button: with it among the buttons, Enter presses "Não" (for questions whose "Sim" throws
// work away). The ports only test the bits they know, so it passes through any of them.
constexpr TMsgDlgButtons mbPadraoNao = 1u << 16;

}  // namespace vk::ui
