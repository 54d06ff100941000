#pragma once
// Instants and the issuer's state time zone. Documents carry the real instant (the system clock in
// UTC) expressed in the state's zone from the OS time-zone database, whatever zone the machine or the
// process runs in: Linux servers run in UTC, offices in MT/MS/AM often on Brasília time.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/datetime.h"

namespace vk {

using TInstante = std::chrono::system_clock::time_point;

// IANA zone of a Brazilian state ("SP" -> "America/Sao_Paulo"); empty for anything else.
std::string_view ZonaUF(std::string_view uf);

// The clock every instant comes from. In-process tests replace it with DefinirRelogioUTC (an empty
// function restores the system clock); a whole process under test gets a fake clock from outside.
TInstante AgoraUTC();
void DefinirRelogioUTC(std::function<TInstante()> relogio);

// Local wall time of the state's zone at an instant, and back. An unknown state uses
// America/Sao_Paulo (the zone of most states). A local time that does not exist (a spring-forward gap)
// or exists twice resolves to the earlier instant.
TDateTime LocalUF(TInstante instante, std::string_view uf);
TInstante InstanteUF(TDateTime local, std::string_view uf);
// Now, as the state's local wall time.
TDateTime AgoraUF(std::string_view uf);
// Offset from UTC, in minutes, that the state's zone has at a local time (-180 for São Paulo today).
int DeslocamentoUF(TDateTime local, std::string_view uf);

// "yyyy-mm-ddThh:nn:ss-03:00": a local time of the state's zone with the offset in force then.
// Empty for a zero date.
std::string DataHoraFusoUF(TDateTime local, std::string_view uf);

// The instant of a local time written with a known offset from UTC, in minutes ("-03:00" is -180).
TInstante InstanteDeslocado(TDateTime local, int deslocamentoMin);

// Reads "yyyy-mm-ddThh:nn:ss[.fff](±hh:mm|Z)". False for anything else or an impossible date.
bool TryParseInstante(std::string_view texto, TInstante& out);

}  // namespace vk
