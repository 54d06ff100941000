#include "core/relogio_autorizador.h"

#include <mutex>

namespace vk {
namespace {

std::mutex g_mutex;
std::optional<std::chrono::seconds> g_desvio;

}  // namespace

void RegistrarHoraAutorizador(TInstante autorizador, TInstante enviado, TInstante recebido) {
  using namespace std::chrono;
  // The authorizer writes whole seconds: its time stands for the second that follows it too.
  const auto de = floor<seconds>(enviado);
  const auto ate = ceil<seconds>(recebido);
  const auto a = floor<seconds>(autorizador);
  seconds desvio{0};
  if (a + seconds{1} < de) desvio = de - (a + seconds{1});
  else if (a > ate) desvio = ate - a;
  std::lock_guard lk(g_mutex);
  g_desvio = desvio;
}

void EsquecerHoraAutorizador() {
  std::lock_guard lk(g_mutex);
  g_desvio.reset();
}

std::optional<std::chrono::seconds> DesvioRelogio() {
  std::lock_guard lk(g_mutex);
  return g_desvio;
}

}  // namespace vk
