#pragma once
// What a build with windows adds to the program. The app layer knows nothing of Qt: the window
// layer registers these entry points when it is linked in, and the program uses them only when the
// run chose real windows. Without them (or in console mode) every window stays console text.
#include <functional>
#include <string>

#include "core/ui_port.h"

namespace vk::app {

class TfrmPrincipal;

enum class TModoUi { Console, Qt };

// VKMDFE_UI=console|qt decides; without it, Qt when a display is set (DISPLAY or WAYLAND_DISPLAY)
// and QT_QPA_PLATFORM does not ask for a platform without one (offscreen, minimal). Null pointers
// stand for unset variables.
TModoUi EscolherModoUi(const char* vkmdfeUi, const char* display, const char* waylandDisplay,
                       const char* qtQpaPlatform);
TModoUi ModoUiDoAmbiente();

struct TTelas {
  // Creates the application object and returns the windowed UI port (owned by the window layer,
  // alive until the process ends).
  std::function<IUiPort*(int& argc, char** argv)> Iniciar;
  // After start-up: lets the component's waits keep the windows alive.
  std::function<void(TfrmPrincipal&)> Preparar;
  // Action 1: the configuration screen.
  std::function<void(TfrmPrincipal&)> Configuracoes;
  // Action 7: the manifest maintenance screen, shown modally until the user closes it.
  std::function<void(TfrmPrincipal&)> CadMDFe;
  // Action 6: the electronic manifest screen, shown modally until the user closes it.
  std::function<void(TfrmPrincipal&)> ManifestoEletronico;
};

void RegistrarTelas(TTelas telas);
// The registered screens, or null in a build without windows.
const TTelas* Telas();

}  // namespace vk::app
