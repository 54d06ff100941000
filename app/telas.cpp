/*
 * Picks console or Qt windows from environment variables and keeps the window layer's entry points
 * in a function-local static. RegistrarTelas sets them and Telas reads them.
 */
#include "app/telas.h"

#include <strings.h>

#include <cstdlib>
#include <optional>

namespace vk::app {
namespace {

std::optional<TTelas>& Registro() {
  static std::optional<TTelas> telas;
  return telas;
}

bool Preenchida(const char* v) { return v && *v; }

}  // namespace

TModoUi EscolherModoUi(const char* vkmdfeUi, const char* display, const char* waylandDisplay,
                       const char* qtQpaPlatform) {
  // An empty value counts as unset. Any set value other than "qt" in any case, such as "x", means
  // console.
  if (Preenchida(vkmdfeUi)) return strcasecmp(vkmdfeUi, "qt") == 0 ? TModoUi::Qt : TModoUi::Console;
  if (!Preenchida(display) && !Preenchida(waylandDisplay)) return TModoUi::Console;
  if (Preenchida(qtQpaPlatform) &&
      (strcasecmp(qtQpaPlatform, "offscreen") == 0 || strcasecmp(qtQpaPlatform, "minimal") == 0))
    return TModoUi::Console;
  return TModoUi::Qt;
}

TModoUi ModoUiDoAmbiente() {
  return EscolherModoUi(std::getenv("VKMDFE_UI"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                        std::getenv("QT_QPA_PLATFORM"));
}

void RegistrarTelas(TTelas telas) { Registro() = std::move(telas); }

// Null until RegistrarTelas has run; otherwise points into the static.
const TTelas* Telas() { return Registro() ? &*Registro() : nullptr; }

}  // namespace vk::app
