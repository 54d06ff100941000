/*
 * Tests the per-state time handling: the zone each UF maps to, the offset taken from the system
 * time-zone database (summer time included), the writing of an instant with its offset, and the
 * parsing of such text back to the same instant. The clock is frozen by RelogioFixo, and ComTZ
 * switches the machine's TZ, so the tests can show that the result depends only on the UF, never
 * on the machine's zone.
 */
#include "core/fuso_horario.h"

#include <gtest/gtest.h>

#include "tests/relogio_teste.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace vk {
namespace {

using namespace std::chrono;
using teste::ComTZ;
using teste::RelogioFixo;
using teste::Utc;

struct CasoUF {
  const char* uf;
  // The expected text keeps the UTC instant and applies the state's offset: 18:31:38 UTC becomes
  // 15:31:38 with -03:00, or 13:31:38 with -05:00 for AC.
  const char* esperado;  // the written instant for 2026-12-16 18:31:38 UTC
};

TEST(FusoHorario, InstanteEscritoIndependeDoFusoDaMaquina) {
  const TInstante agora = Utc(2026, 12, 16, 18, 31, 38);
  const CasoUF casos[] = {
      {"SP", "2026-12-16T15:31:38-03:00"}, {"MT", "2026-12-16T14:31:38-04:00"},
      {"MS", "2026-12-16T14:31:38-04:00"}, {"AM", "2026-12-16T14:31:38-04:00"},
      {"RO", "2026-12-16T14:31:38-04:00"}, {"RR", "2026-12-16T14:31:38-04:00"},
      {"AC", "2026-12-16T13:31:38-05:00"}, {"PE", "2026-12-16T15:31:38-03:00"},
      {"RS", "2026-12-16T15:31:38-03:00"}, {"TO", "2026-12-16T15:31:38-03:00"},
  };
  RelogioFixo relogio(agora);
  // Every case is repeated under each machine zone in kFusosDaMaquina, and the written text must
  // be identical every time.
  for (const char* tz : teste::kFusosDaMaquina) {
    ComTZ fuso(tz);
    for (const auto& c : casos) {
      const std::string escrito = DataHoraFusoUF(AgoraUF(c.uf), c.uf);
      EXPECT_EQ(escrito, c.esperado) << "TZ=" << tz << " UF=" << c.uf;
      TInstante lido;
      ASSERT_TRUE(TryParseInstante(escrito, lido)) << escrito;
      // Parsing the written text must give back the same instant to the second.
      EXPECT_EQ(time_point_cast<seconds>(lido), time_point_cast<seconds>(agora)) << "TZ=" << tz << " UF=" << c.uf;
    }
  }
}

TEST(FusoHorario, TodasAsUFsTemZona) {
  for (const char* uf : {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
                         "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"})
    EXPECT_FALSE(ZonaUF(uf).empty()) << uf;
  // An unknown code and an empty one both map to no zone.
  EXPECT_TRUE(ZonaUF("EX").empty());
  EXPECT_TRUE(ZonaUF("").empty());
}

TEST(FusoHorario, DeslocamentoVemDaBaseDoSistemaComHorarioDeVerao) {
  // São Paulo kept summer time until February 2019; the database, not a fixed table, knows it.
  EXPECT_EQ(DataHoraFusoUF(EncodeDateTime(2018, 12, 1, 12, 0, 0), "SP"), "2018-12-01T12:00:00-02:00");
  EXPECT_EQ(DataHoraFusoUF(EncodeDateTime(2019, 12, 1, 12, 0, 0), "SP"), "2019-12-01T12:00:00-03:00");
  // The offset is in minutes: AC's -300 is UTC-5.
  EXPECT_EQ(DeslocamentoUF(EncodeDateTime(2026, 6, 1, 0, 0, 0), "AC"), -300);
  // An empty TDateTime writes as an empty string, not as a date.
  EXPECT_EQ(DataHoraFusoUF(TDateTime(), "SP"), "");
}

TEST(FusoHorario, LocalEInstanteSaoInversos) {
  const TInstante t = Utc(2026, 3, 1, 2, 3, 4);
  for (const char* uf : {"SP", "MT", "AC"})
    EXPECT_EQ(time_point_cast<seconds>(InstanteUF(LocalUF(t, uf), uf)), time_point_cast<seconds>(t)) << uf;
}

TEST(FusoHorario, LeituraDeInstantes) {
  struct {
    const char* texto;
    bool ok;
    TInstante esperado;
  } casos[] = {
      {"2026-12-16T15:31:38-03:00", true, Utc(2026, 12, 16, 18, 31, 38)},
      {"2026-12-16T18:31:38Z", true, Utc(2026, 12, 16, 18, 31, 38)},
      {"2026-12-16T23:31:38+05:00", true, Utc(2026, 12, 16, 18, 31, 38)},
      {"2026-12-16T15:31:38", false, {}},
      {"2026-02-30T15:31:38-03:00", false, {}},
      {"2026-12-16T15:31:38-3:00", false, {}},
      {"lixo", false, {}},
  };
  // The offset is required and must be two-digit hours ("-3:00" fails), and an impossible date
  // such as 30 February is rejected.
  for (const auto& c : casos) {
    TInstante t;
    EXPECT_EQ(TryParseInstante(c.texto, t), c.ok) << c.texto;
    if (c.ok) {
      EXPECT_EQ(time_point_cast<seconds>(t), c.esperado) << c.texto;
    }
  }
}

}  // namespace
}  // namespace vk
