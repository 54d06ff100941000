#pragma once
// The process's time zone and the in-process clock, changed for one scope of a test.
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/fuso_horario.h"

namespace vk::teste {

class ComTZ {
 public:
  explicit ComTZ(const char* tz) {
    if (const char* v = std::getenv("TZ")) anterior_ = v, tinha_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ComTZ() {
    if (tinha_) setenv("TZ", anterior_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  ComTZ(const ComTZ&) = delete;
  ComTZ& operator=(const ComTZ&) = delete;

 private:
  std::string anterior_;
  bool tinha_ = false;
};

class RelogioFixo {
 public:
  explicit RelogioFixo(TInstante t) { DefinirRelogioUTC([t] { return t; }); }
  ~RelogioFixo() { DefinirRelogioUTC({}); }
  RelogioFixo(const RelogioFixo&) = delete;
  RelogioFixo& operator=(const RelogioFixo&) = delete;
};

inline TInstante Utc(int a, int m, int d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days{year{a} / m / d} + hours{h} + minutes{mi} + seconds{s};
}

// The zones a test runs the program under: a server's, the issuer's, one far ahead, one behind.
inline constexpr const char* kFusosDaMaquina[] = {"UTC", "America/Sao_Paulo", "Asia/Tokyo", "America/Rio_Branco"};

}  // namespace vk::teste
