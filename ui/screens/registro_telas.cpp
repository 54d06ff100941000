// Compiled into the program itself: gives it the real windows.
#include "ui/screens/telas.h"

namespace {
const bool registradas = [] {
  vk::app::RegistrarTelas(vk::ui::TelasQt());
  return true;
}();
}  // namespace
