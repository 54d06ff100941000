#pragma once
// The screens the program opens with windows, as the app layer registers them.
#include "app/telas.h"

namespace vk::ui {

// The entry points of this layer: the Qt application and port, the waits that keep the windows
// alive, and the configuration screen of action 1.
app::TTelas TelasQt();

}  // namespace vk::ui
