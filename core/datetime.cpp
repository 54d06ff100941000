/*
 * Converts between calendar dates and times and a day-count double whose integer part counts days
 * from 1899-12-30 and whose fraction is the time of day. It also formats and parses that value.
 * EncodeDate goes through DayNumber and DecodeDateTime goes through SplitDay; these are the two
 * inverse halves of the day arithmetic. DecodeDateTime also feeds FormatDateTime, which every
 * fixed-format helper calls. Now reads the instant from AgoraUTC and converts it with the
 * process's local zone before encoding.
 */
#include "core/datetime.h"

#include "core/fuso_horario.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace vk {
namespace {
// Days from 0001-01-01 (proleptic Gregorian, day 1) to 1899-12-30.
constexpr long kDelta = 693594;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; IsValidDate tests the month first, and && stops before this lookup runs
  // with a bad month.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

long DayNumber(int y, int m, int d) {
  long days = 0;
  for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
  long yy = y - 1;
  // Days before year y in the proleptic Gregorian calendar, plus earlier months and d, minus
  // kDelta. Example 1899-12-30: yy = 1898 gives 692770 + 474 - 18 + 4 = 693230, plus 334 + 30 =
  // 693594, minus kDelta = 0.
  return yy * 365 + yy / 4 - yy / 100 + yy / 400 + days + d - kDelta;
}

void SplitDay(long dayNum, int& y, int& m, int& d) {
  // dayNum counted from 1899-12-30; convert to days since 0001-01-01 (0-based).
  long n = dayNum + kDelta - 1;
  // Peels off whole 400-, 100-, 4- and 1-year blocks of 146097, 36524, 1461 and 365 days.
  long y400 = n / 146097; n %= 146097;
  long y100 = n / 36524; n %= 36524;
  // A 400-year block is one day longer than four century blocks, so its last day (31 December of a
  // year divisible by 400) yields y100 = 4; it is folded back into the fourth century as day
  // 36524.
  if (y100 == 4) { y100 = 3; n += 36524; }
  long y4 = n / 1461; n %= 1461;
  long y1 = n / 365; n %= 365;
  // Likewise the last day of a leap year yields y1 = 4 and becomes day 365 of the fourth year.
  if (y1 == 4) { y1 = 3; n += 365; }
  // Example dayNum 0: n = 693593 gives 4, 2, 24 and 2 blocks with 363 days left, so y = 1899, and
  // the month loop stops in December with d = 30.
  y = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  m = 1;
  while (n >= DaysInMonth(y, m)) { n -= DaysInMonth(y, m); ++m; }
  d = static_cast<int>(n) + 1;
}

std::string Pad(int v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  return buf;
}
}  // namespace

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

TDateTime EncodeDate(int year, int month, int day) {
  if (!IsValidDate(year, month, day)) throw std::invalid_argument("Data inválida");
  return TDateTime(static_cast<double>(DayNumber(year, month, day)));
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    throw std::invalid_argument("Hora inválida");
  // Fraction of a day: 12:00:00.000 gives 43200000 / 86400000 = 0.5.
  return TDateTime((hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0);
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  double d = EncodeDate(year, month, day).value;
  double t = EncodeTime(hour, minute, second, msec).value;
  // Before day 0 the time is subtracted, so the fraction's magnitude is the time of day on both
  // sides of zero; DecodeDateTime reads it back the same way.
  return TDateTime(d >= 0 ? d + t : d - t);
}

TDateParts DecodeDateTime(TDateTime dt) {
  TDateParts p;
  // Round to the millisecond first so 23:59:59.9995 does not fall back a day.
  double ms = std::round(std::fabs(dt.value) * 86400000.0);
  // Days and time are split from the magnitude and the sign is restored afterwards: -1.25 gives ms
  // = 108000000, days 1, rest 21600000, then days -1, so 1899-12-29 06:00.
  long days = static_cast<long>(ms / 86400000.0);
  long rest = static_cast<long>(ms - days * 86400000.0);
  if (dt.value < 0) days = -days;
  SplitDay(days, p.year, p.month, p.day);
  p.hour = static_cast<int>(rest / 3600000);
  p.minute = static_cast<int>(rest / 60000 % 60);
  p.second = static_cast<int>(rest / 1000 % 60);
  p.msec = static_cast<int>(rest % 1000);
  return p;
}

// The machine's wall time of the one clock every instant comes from (AgoraUTC).
TDateTime Now() {
  using namespace std::chrono;
  const auto now = AgoraUTC();
  // to_time_t drops the milliseconds, which are taken from the epoch count below; localtime_r
  // applies the process's time zone.
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

TDateTime Date() { return DateOf(Now()); }
// trunc moves toward zero, which keeps the date of a negative value whose time fraction was
// subtracted.
TDateTime DateOf(TDateTime dt) { return TDateTime(std::trunc(dt.value)); }
TDateTime IncHour(TDateTime dt, double hours) { return TDateTime(dt.value + hours / 24.0); }
TDateTime IncSecond(TDateTime dt, double seconds) { return TDateTime(dt.value + seconds / 86400.0); }

std::string FormatDateTime(std::string_view f, TDateTime dt) {
  TDateParts p = DecodeDateTime(dt);
  std::string out;
  bool lastWasHour = false;
  size_t i = 0;
  // Length of the run of one token letter starting at i; OR with 0x20 lower-cases ASCII letters,
  // so "YYYY" and "yyyy" count alike.
  auto count = [&](char c) {
    size_t n = 0;
    while (i + n < f.size() && (f[i + n] | 0x20) == c) ++n;
    return n;
  };
  while (i < f.size()) {
    char c = f[i];
    char lc = static_cast<char>(c | 0x20);
    // Quoted text is copied without its quotes; a quote that never closes copies the rest of the
    // format.
    if (c == '"' || c == '\'') {
      size_t end = f.find(c, i + 1);
      if (end == std::string_view::npos) end = f.size();
      out.append(f.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    size_t n;
    switch (lc) {
      case 'y':
        n = count('y');
        // Three or more y give the four-digit year and fewer give the last two digits: 2024 with
        // "yy" gives "24".
        out += n >= 3 ? Pad(p.year, 4) : Pad(p.year % 100, 2);
        i += n;
        break;
      case 'm':
        n = count('m');
        // Right after an hour token, m means minutes just as n does; the flag is cleared either
        // way.
        if (lastWasHour) out += n >= 2 ? Pad(p.minute, 2) : std::to_string(p.minute);
        else out += n >= 2 ? Pad(p.month, 2) : std::to_string(p.month);
        i += n;
        lastWasHour = false;
        continue;
      case 'd':
        n = count('d');
        out += n >= 2 ? Pad(p.day, 2) : std::to_string(p.day);
        i += n;
        break;
      case 'h':
        n = count('h');
        out += n >= 2 ? Pad(p.hour, 2) : std::to_string(p.hour);
        i += n;
        // continue skips the reset at the bottom of the loop, so the hour context reaches the next
        // token.
        lastWasHour = true;
        continue;
      case 'n':
        n = count('n');
        out += n >= 2 ? Pad(p.minute, 2) : std::to_string(p.minute);
        i += n;
        break;
      case 's':
        n = count('s');
        out += n >= 2 ? Pad(p.second, 2) : std::to_string(p.second);
        i += n;
        break;
      case 'z':
        n = count('z');
        out += n >= 3 ? Pad(p.msec, 3) : std::to_string(p.msec);
        i += n;
        break;
      default:
        out.push_back(c);
        ++i;
        // Separators between an hour and the minutes keep the hour context ("hh:mm").
        if (lastWasHour && (c == ':' || c == ' ')) continue;
        break;
    }
    lastWasHour = false;
  }
  return out;
}

std::string DataBR(TDateTime dt) { return FormatDateTime("dd/mm/yyyy", dt); }
std::string HoraBR(TDateTime dt) { return FormatDateTime("hh:nn:ss", dt); }
std::string DataHoraBR(TDateTime dt) { return FormatDateTime("dd/mm/yyyy hh:nn:ss", dt); }
std::string DataISO(TDateTime dt) { return FormatDateTime("yyyy-mm-dd", dt); }
std::string DataHoraISO(TDateTime dt) { return FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", dt); }

namespace {
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[pos + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}
}  // namespace

bool TryParseDateTime(std::string_view s, TDateTime& out) {
  int y = 0, m = 0, d = 0, hh = 0, nn = 0, ss = 0;
  size_t timePos = std::string_view::npos;
  // ISO shape: dashes at positions 4 and 7; anything after the date must start with T or a blank.
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    if (!Digits(s, 0, 4, y) || !Digits(s, 5, 2, m) || !Digits(s, 8, 2, d)) return false;
    if (s.size() > 10) {
      if (s[10] != 'T' && s[10] != ' ') return false;
      timePos = 11;
    }
  } else if (s.size() >= 8 && s[2] == '/' && s[5] == '/') {
    if (!Digits(s, 0, 2, d) || !Digits(s, 3, 2, m)) return false;
    // The year has four digits when positions 8 and 9 are both digits, else two: "31/12/24 10:00"
    // reads 24, becomes 2024, and the time starts at position 9.
    size_t yl = (s.size() >= 10 && s[8] >= '0' && s[8] <= '9' && s[9] >= '0' && s[9] <= '9') ? 4 : 2;
    if (!Digits(s, 6, yl, y)) return false;
    if (yl == 2) y += 2000;
    if (s.size() > 6 + yl) {
      if (s[6 + yl] != ' ') return false;
      timePos = 7 + yl;
    }
  } else {
    return false;
  }
  if (!IsValidDate(y, m, d)) return false;
  if (timePos != std::string_view::npos) {
    // Hours and minutes are required once a time part is present. Seconds are read only when the
    // text reaches that far with a colon at timePos + 5; otherwise they stay 0, and later
    // characters are not examined.
    if (!Digits(s, timePos, 2, hh) || s.size() < timePos + 5 || s[timePos + 2] != ':' || !Digits(s, timePos + 3, 2, nn))
      return false;
    if (s.size() >= timePos + 8 && s[timePos + 5] == ':' && !Digits(s, timePos + 6, 2, ss)) return false;
    if (hh > 23 || nn > 59 || ss > 59) return false;
  }
  // Date and time were range-checked above, so EncodeDateTime does not throw here.
  out = EncodeDateTime(y, m, d, hh, nn, ss);
  return true;
}

}  // namespace vk
