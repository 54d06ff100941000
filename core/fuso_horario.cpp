/*
 * Maps Brazilian state codes to IANA zones through a fixed table and converts between UTC instants
 * and TDateTime wall times of those zones with the date/tz library. ParaLocal and DeLocal move
 * between the TDateTime day count and local_time milliseconds from 1970, so all zone work happens
 * in milliseconds. Every current-time reading goes through AgoraUTC, which calls a replaceable
 * clock kept under a mutex and falls back to the system clock when none is set.
 */
#include "core/fuso_horario.h"

#include <date/tz.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

namespace vk {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kZonas{{
    {"AC", "America/Rio_Branco"},   {"AL", "America/Maceio"},    {"AM", "America/Manaus"},
    {"AP", "America/Belem"},        {"BA", "America/Bahia"},     {"CE", "America/Fortaleza"},
    {"DF", "America/Sao_Paulo"},    {"ES", "America/Sao_Paulo"}, {"GO", "America/Sao_Paulo"},
    {"MA", "America/Fortaleza"},    {"MG", "America/Sao_Paulo"}, {"MS", "America/Campo_Grande"},
    {"MT", "America/Cuiaba"},       {"PA", "America/Belem"},     {"PB", "America/Fortaleza"},
    {"PE", "America/Recife"},       {"PI", "America/Fortaleza"}, {"PR", "America/Sao_Paulo"},
    {"RJ", "America/Sao_Paulo"},    {"RN", "America/Fortaleza"}, {"RO", "America/Porto_Velho"},
    {"RR", "America/Boa_Vista"},    {"RS", "America/Sao_Paulo"}, {"SC", "America/Sao_Paulo"},
    {"SE", "America/Maceio"},       {"SP", "America/Sao_Paulo"}, {"TO", "America/Araguaina"},
}};

std::mutex g_relogioMutex;
std::function<TInstante()> g_relogio;

const date::time_zone* Zona(std::string_view uf) {
  std::string_view nome = ZonaUF(uf);
  // Unknown or empty state codes fall back to São Paulo's zone.
  if (nome.empty()) nome = "America/Sao_Paulo";
  return date::locate_zone(nome);
}

// TDateTime day 0 is 1899-12-30; sys_days counts from 1970-01-01.
constexpr double kDiasAte1970 = 25569.0;

date::local_time<std::chrono::milliseconds> ParaLocal(TDateTime dt) {
  // Example 25569.5 is 1970-01-01 12:00, giving 43200000 ms; rounding absorbs the error of
  // fractions that doubles cannot hold exactly.
  const double ms = std::round((dt.value - kDiasAte1970) * 86400000.0);
  return date::local_time<std::chrono::milliseconds>{std::chrono::milliseconds{static_cast<long long>(ms)}};
}

TDateTime DeLocal(date::local_time<std::chrono::milliseconds> lt) {
  return TDateTime(static_cast<double>(lt.time_since_epoch().count()) / 86400000.0 + kDiasAte1970);
}

}  // namespace

std::string_view ZonaUF(std::string_view uf) {
  for (const auto& [sigla, zona] : kZonas)
    if (sigla == uf) return zona;
  return {};
}

TInstante AgoraUTC() {
  std::function<TInstante()> r;
  {
    std::lock_guard lk(g_relogioMutex);
    // The function is copied under the lock and called after the lock is released, so a slow
    // clock, or one that calls DefinirRelogioUTC, does not hold the mutex.
    r = g_relogio;
  }
  return r ? r() : std::chrono::system_clock::now();
}

void DefinirRelogioUTC(std::function<TInstante()> relogio) {
  std::lock_guard lk(g_relogioMutex);
  g_relogio = std::move(relogio);
}

TDateTime LocalUF(TInstante instante, std::string_view uf) {
  const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(instante);
  return DeLocal(Zona(uf)->to_local(ms));
}

TInstante InstanteUF(TDateTime local, std::string_view uf) {
  return Zona(uf)->to_sys(ParaLocal(local), date::choose::earliest);
}

TDateTime AgoraUF(std::string_view uf) { return LocalUF(AgoraUTC(), uf); }

int DeslocamentoUF(TDateTime local, std::string_view uf) {
  const auto* z = Zona(uf);
  const auto sys = z->to_sys(ParaLocal(local), date::choose::earliest);
  const auto info = z->get_info(sys);
  // The offset is read at the resolved instant, so a wall time on either side of a change reports
  // the offset in force then.
  return static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(info.offset).count());
}

std::string DataHoraFusoUF(TDateTime local, std::string_view uf) {
  if (local.IsZero()) return {};
  const int desl = DeslocamentoUF(local, uf);
  const int a = desl < 0 ? -desl : desl;
  char b[16];
  // Sign and magnitude are printed separately, so -180 becomes "-03:00" rather than a negative
  // hour.
  std::snprintf(b, sizeof b, "%c%02d:%02d", desl < 0 ? '-' : '+', a / 60, a % 60);
  return DataHoraISO(local) + b;
}

TInstante InstanteDeslocado(TDateTime local, int deslocamentoMin) {
  const auto lt = ParaLocal(local);
  // The local millisecond count is read as if it were UTC and the offset is removed: 12:00 with
  // -180 becomes 15:00 UTC.
  const auto sys = std::chrono::sys_time<std::chrono::milliseconds>{lt.time_since_epoch()} -
                   std::chrono::minutes{deslocamentoMin};
  return std::chrono::time_point_cast<TInstante::duration>(sys);
}

bool TryParseInstante(std::string_view t, TInstante& out) {
  if (t.size() < 20 || t[10] != 'T') return false;
  TDateTime local;
  if (!TryParseDateTime(t.substr(0, 19), local)) return false;
  std::size_t i = 19;
  double fracao = 0;
  // Any number of fraction digits is accepted: ".5" adds 0.5 s, which is later rounded to 500 ms.
  if (i < t.size() && t[i] == '.') {
    double escala = 0.1;
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      fracao += (t[i] - '0') * escala;
      escala /= 10;
      ++i;
    }
  }
  int deslMin = 0;
  const std::string_view resto = t.substr(i);
  if (resto == "Z") {
    deslMin = 0;
  } else if (resto.size() == 6 && (resto[0] == '+' || resto[0] == '-') && resto[3] == ':') {
    for (std::size_t k : {1u, 2u, 4u, 5u})
      if (resto[k] < '0' || resto[k] > '9') return false;
    const int h = (resto[1] - '0') * 10 + (resto[2] - '0');
    const int m = (resto[4] - '0') * 10 + (resto[5] - '0');
    if (h > 14 || m > 59) return false;
    deslMin = (h * 60 + m) * (resto[0] == '-' ? -1 : 1);
  } else {
    return false;
  }
  out = InstanteDeslocado(local, deslMin) +
        std::chrono::milliseconds{static_cast<long long>(std::round(fracao * 1000))};
  return true;
}

}  // namespace vk
