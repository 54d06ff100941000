/*
 * Retries an action while it fails with ERegistroEmUso, reporting progress and sleeping between
 * tries, until a deadline measured on the steady clock.
 */
#include "store/espera.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "store/dbf.h"

namespace vk::store {

void RepeteEnquantoEmUso(const std::function<void()>& acao, int esperaMs,
                         const std::function<void(int, int)>& progresso, int intervaloMs) {
  using Relogio = std::chrono::steady_clock;
  const auto inicio = Relogio::now();
  const auto decorrido = [&] {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - inicio).count());
  };
  for (;;) {
    try {
      acao();
      return;
    } catch (const ERegistroEmUso&) {
      const int d = decorrido();
      if (d >= esperaMs) throw;
      if (progresso) progresso(d, esperaMs);
      // Never sleeps past the time left and always sleeps at least 1 ms. With esperaMs 1000, 900
      // ms gone and intervaloMs 200, the pause is 100 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(esperaMs - d, 1, std::max(intervaloMs, 1))));
    }
  }
}

}  // namespace vk::store
