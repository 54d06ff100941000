#include "core/relogio_autorizador.h"

#include <gtest/gtest.h>

#include "tests/relogio_teste.h"

namespace vk {
namespace {

using namespace std::chrono;
using teste::Utc;

// An exchange sent at 12:00:10.400 whose answer arrived at 12:00:12.700 (this computer's clock).
TEST(RelogioAutorizador, DesvioDescontaOTempoDaTroca) {
  const TInstante enviado = Utc(2026, 12, 16, 12, 0, 10) + milliseconds{400};
  const TInstante recebido = Utc(2026, 12, 16, 12, 0, 12) + milliseconds{700};
  struct {
    TInstante autorizador;
    long long desvio;  // seconds, positive: this computer ahead
  } casos[] = {
      {Utc(2026, 12, 16, 12, 0, 11), 0},   // inside the exchange
      {Utc(2026, 12, 16, 12, 0, 9), 0},    // the second that holds the sending
      {Utc(2026, 12, 16, 12, 0, 13), 0},   // the second that holds the arrival
      {Utc(2026, 12, 16, 11, 57, 9), 180},  // at the latest 11:57:09.999 when 12:00:10 here
      {Utc(2026, 12, 16, 12, 5, 13), -300},
      {Utc(2026, 12, 16, 15, 0, 13), -3 * 3600},  // a machine in UTC labelled as Brasília
  };
  for (const auto& c : casos) {
    RegistrarHoraAutorizador(c.autorizador, enviado, recebido);
    ASSERT_TRUE(DesvioRelogio().has_value());
    EXPECT_EQ(DesvioRelogio()->count(), c.desvio) << duration_cast<seconds>(c.autorizador.time_since_epoch()).count();
  }
  EsquecerHoraAutorizador();
  EXPECT_FALSE(DesvioRelogio().has_value());
}

// The machine's wall time comes from the same clock as every instant, in the process's zone.
TEST(RelogioAutorizador, NowSegueORelogioEmQualquerFuso) {
  teste::RelogioFixo relogio(Utc(2026, 12, 16, 2, 30, 0));
  struct {
    const char* tz;
    const char* esperado;
  } casos[] = {{"UTC", "16/12/2026 02:30:00"},
               {"America/Sao_Paulo", "15/12/2026 23:30:00"},
               {"Asia/Tokyo", "16/12/2026 11:30:00"},
               {"America/Rio_Branco", "15/12/2026 21:30:00"}};
  for (const auto& c : casos) {
    teste::ComTZ fuso(c.tz);
    EXPECT_EQ(DataHoraBR(Now()), c.esperado) << c.tz;
  }
}

}  // namespace
}  // namespace vk
