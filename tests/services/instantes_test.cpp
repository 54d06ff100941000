// The instants the services write and read: an event stamped now, whatever the machine's zone, and
// the authorizer's time taken from the answers that carry the time of the answer itself.
#include <gtest/gtest.h>

#include "core/relogio_autorizador.h"
#include "mdfe/leiaute300.h"
#include "services/evento_mdfe.h"
#include "services/hora_autorizador.h"
#include "tests/relogio_teste.h"

namespace vk {
namespace {

using namespace std::chrono;

// Returns the text between the first `a` and the next `b` after it, or "" when either is missing.
// For example, Entre("<x>1</x>", "<x>", "</x>") gives "1".
std::string Entre(const std::string& t, const std::string& a, const std::string& b) {
  const auto p = t.find(a);
  if (p == std::string::npos) return {};
  const auto q = t.find(b, p + a.size());
  return q == std::string::npos ? std::string() : t.substr(p + a.size(), q - p - a.size());
}

struct CasoEstado {
  int cUF;
  const char* fuso;      // the state's offset in December 2026
  const char* local;     // its wall time at 2026-12-16 02:30:00 UTC
};

// 02:30 UTC is still the 15th in every Brazilian state: the closing date is the state's, not the
// machine's nor UTC's.
TEST(InstantesEvento, EventoDatadoNoFusoDoEmitenteEmQualquerFusoDaMaquina) {
  // This is the 16th in UTC, but at -03:00 it is 23:30 on the 15th, and earlier still in the other
  // two zones.
  const TInstante agora = teste::Utc(2026, 12, 16, 2, 30, 0);
  const CasoEstado estados[] = {{35, "-03:00", "2026-12-15T23:30:00"},
                                {51, "-04:00", "2026-12-15T22:30:00"},
                                {12, "-05:00", "2026-12-15T21:30:00"}};
  // The clock is pinned to `agora`, so Datar stamps exactly that instant.
  teste::RelogioFixo relogio(agora);
  // Each process zone in turn, so the output must not depend on the machine's own zone.
  for (const char* tz : teste::kFusosDaMaquina) {
    teste::ComTZ fuso(tz);
    for (const auto& e : estados) {
      for (const TVersaoLeiaute versao : {vl300, vl100}) {
        TEventoMDFe eventos;
        TInfEvento& ev = eventos.Evento.Add().InfEvento;
        ev.Versao = versao;
        ev.tpEvento = teEncerramento;
        ev.tpAmb = taHomologacao;
        ev.CNPJ = "11444777000161";
        // The key is generated with the case's cUF at its head. detEvento.cUF stays 31 in every
        // case, yet the expected offset changes with e.cUF, so the zone follows the key's state.
        GerarChave300(ev.chMDFe, e.cUF, EncodeDate(2026, 12, 1), "11444777000161", 58, 1, 7, 1, 12345678);
        ev.nSeqEvento = 1;
        ev.detEvento.nProt = "935260000012345";
        ev.detEvento.cUF = 31;
        ev.detEvento.cMun = 3106200;
        // dtEnc is never set here; it still comes out as the state's local date.
        ev.Datar();
        eventos.GerarXML();
        const std::string xml = eventos.XML();
        const std::string dhEvento = Entre(xml, "<dhEvento>", "</dhEvento>");
        const std::string onde = std::string("TZ=") + tz + " cUF=" + std::to_string(e.cUF) + " " +
                                 VersaoLeiauteToStr(versao);
        EXPECT_EQ(Entre(xml, "<dtEnc>", "</dtEnc>"), "2026-12-15") << onde;
        if (versao == vl100) {
          // No offset at 1.00: the state's local time.
          EXPECT_EQ(dhEvento, e.local) << onde;
          continue;
        }
        EXPECT_EQ(dhEvento, std::string(e.local) + e.fuso) << onde;
        TInstante lido;
        // Read back, the offset undoes the shift: 23:30:00-03:00 is 02:30:00Z, the pinned instant.
        ASSERT_TRUE(TryParseInstante(dhEvento, lido)) << onde << ": " << dhEvento;
        EXPECT_EQ(time_point_cast<seconds>(lido), agora) << onde;
      }
    }
  }
}

// Sent at 12:00:00 and answered at 12:00:01 by this computer's clock.
TEST(InstantesEvento, HoraDoAutorizadorSoDasRespostasQueADatam) {
  // The expected deviations fit local time minus the authorizer's second-truncated stamp, measured
  // from the nearer edge and zero on overlap. For example, 08:54:59-03:00 covers 11:54:59Z to
  // 11:55:00Z, which is 300 s before the send. 12:10:01Z is 600 s after the 12:00:01 reception.
  // 09:04:00Z gives 12:00:00 - 09:04:01 = 10559 s.
  const TInstante enviado = teste::Utc(2026, 12, 16, 12, 0, 0), recebido = enviado + seconds{1};
  struct {
    const char* nome;
    const char* resposta;
    std::optional<long long> desvio;
  } casos[] = {
      {"status", "<retConsStatServMDFe versao=\"3.00\"><cStat>107</cStat><dhRecbto>2026-12-16T08:54:59-03:00</dhRecbto>"
                 "</retConsStatServMDFe>", 300},
      {"recepção síncrona", "<retMDFe><cStat>104</cStat><protMDFe versao=\"3.00\"><infProt><dhRecbto>"
                            "2026-12-16T12:10:01Z</dhRecbto></infProt></protMDFe></retMDFe>", -600},
      {"lote 1.00 em envelope com prefixo", "<soap:Body><m:retEnviMDFe versao=\"1.00\"><infRec><m:dhRecbto>"
                                             "2026-12-16T09:00:01-03:00</m:dhRecbto></infRec></m:retEnviMDFe>", 0},
      {"evento", "<retEventoMDFe versao=\"3.00\"><infEvento><cStat>135</cStat><dhRegEvento>2026-12-16T05:04:00-04:00"
                 "</dhRegEvento></infEvento></retEventoMDFe>", 2 * 3600 + 55 * 60 + 59},
      {"situação: a hora de uma recepção antiga", "<retConsSitMDFe><protMDFe><infProt><dhRecbto>"
                                                  "2026-12-01T09:00:00-03:00</dhRecbto></infProt></protMDFe>"
                                                  "</retConsSitMDFe>", std::nullopt},
      {"hora sem fuso", "<retConsStatServMDFe><dhRecbto>2026-12-16T09:00:00</dhRecbto></retConsStatServMDFe>",
       std::nullopt},
  };
  for (const auto& c : casos) {
    // The measured deviation is shared state, so it is cleared before each case so that one answer
    // cannot leak into the next.
    EsquecerHoraAutorizador();
    MedirRelogioAutorizador(c.resposta, enviado, recebido);
    // The situation answer carries an old reception time, and a time with no offset cannot be
    // placed, so both leave no deviation.
    ASSERT_EQ(DesvioRelogio().has_value(), c.desvio.has_value()) << c.nome;
    if (c.desvio) {
      EXPECT_EQ(DesvioRelogio()->count(), *c.desvio) << c.nome;
    }
  }
  // Cleared again so that later tests start without a deviation.
  EsquecerHoraAutorizador();
}

}  // namespace
}  // namespace vk
