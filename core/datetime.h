#pragma once
// Date-time value with the meaning the whole program uses: days since 1899-12-30 with the time of
// day as the fraction; 0 means "no date". Local time throughout.
#include <string>
#include <string_view>

namespace vk {

struct TDateTime {
  double value = 0.0;
  constexpr TDateTime() = default;
  constexpr explicit TDateTime(double v) : value(v) {}
  constexpr bool IsZero() const { return value == 0.0; }
  friend constexpr bool operator==(TDateTime a, TDateTime b) { return a.value == b.value; }
  friend constexpr auto operator<=>(TDateTime a, TDateTime b) { return a.value <=> b.value; }
};

struct TDateParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
};

bool IsValidDate(int year, int month, int day);
// Throws std::invalid_argument for an impossible date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec = 0);
// Splits a value into its parts (milliseconds rounded).
TDateParts DecodeDateTime(TDateTime dt);

// The machine's wall time (the process's zone) at AgoraUTC, the instant every clock reading comes from.
TDateTime Now();
TDateTime Date();          // today at midnight
TDateTime DateOf(TDateTime dt);  // the day, time dropped
TDateTime IncHour(TDateTime dt, double hours);
TDateTime IncSecond(TDateTime dt, double seconds);

// Delphi-style formatting: yyyy yy mm m dd d hh h nn n ss s zzz, and "mm"/"m" read as minutes
// right after an hour token; text in double or single quotes is literal, any other character too.
std::string FormatDateTime(std::string_view format, TDateTime dt);

// Common fixed formats.
std::string DataBR(TDateTime dt);          // dd/mm/yyyy
std::string HoraBR(TDateTime dt);          // hh:nn:ss
std::string DataHoraBR(TDateTime dt);      // dd/mm/yyyy hh:nn:ss
std::string DataISO(TDateTime dt);         // yyyy-mm-dd
std::string DataHoraISO(TDateTime dt);     // yyyy-mm-ddThh:nn:ss

// Parses "yyyy-mm-dd", "yyyy-mm-ddThh:nn:ss[...]" and "dd/mm/yyyy[ hh:nn:ss]" (two-digit years are
// 2000-2099). Returns false for anything else or an impossible date.
bool TryParseDateTime(std::string_view text, TDateTime& out);

}  // namespace vk
