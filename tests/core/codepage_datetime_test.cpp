/*
 * Tests two sets of conversions: text between UTF-8 and the 850 and 1252 code pages, and TDateTime
 * values, which count days from 1899-12-30 with the time of day as the fraction. The code-page
 * cases cover round trips, fixed bytes, and '?' for characters a page lacks or for bad UTF-8. The
 * date cases cover known serials, encode/decode round trips, format patterns and parsing of ISO
 * and Brazilian dates.
 */
#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/datetime.h"

using namespace vk;

TEST(CodePage, AccentedTextRoundTripsThroughBothPages) {
  const std::string texto = "AÇÚCAR ÁGUA São João Ônibus ñ ü ª º";
  for (TCodePage cp : {TCodePage::cp850, TCodePage::cp1252}) {
    std::string bytes = FromUtf8(cp, texto);
    EXPECT_EQ(ToUtf8(cp, bytes), texto);
  }
}

TEST(CodePage, KnownBytes) {
  EXPECT_EQ(Utf8ToCp850("Ç"), "\x80");
  EXPECT_EQ(Utf8ToCp1252("Ç"), "\xC7");
  EXPECT_EQ(Cp850ToUtf8("\x87\xC6"), "çã");
  EXPECT_EQ(Cp1252ToUtf8("\x80"), "€");
}

TEST(CodePage, UnrepresentableAndInvalidBecomeQuestionMark) {
  // One '?' stands for the whole multi-byte character, so the output stays three bytes.
  EXPECT_EQ(Utf8ToCp850("a€b"), "a?b");        // no euro sign in 850
  EXPECT_EQ(Utf8ToCp1252("a\xFF" "b"), "a?b");  // invalid UTF-8
  EXPECT_EQ(Utf8ToCp1252("x\xC3"), "x?");       // truncated sequence
}

TEST(CodePage, EveryCp1252ByteRoundTrips) {
  std::string all;
  // Builds every byte value from 0 to 255, so the round trip must hold for the whole page.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(DateTime, KnownSerials) {
  EXPECT_EQ(EncodeDate(1899, 12, 30).value, 0.0);
  // 1900-01-01 is serial 2, two days after day 0 (1899-12-30).
  EXPECT_EQ(EncodeDate(1900, 1, 1).value, 2.0);
  EXPECT_EQ(EncodeDate(2024, 2, 29).value, 45351.0);
  // A fraction of .5 is half a day, so it decodes to 12:00.
  auto p = DecodeDateTime(TDateTime(45351.5));
  EXPECT_EQ(p.year, 2024); EXPECT_EQ(p.month, 2); EXPECT_EQ(p.day, 29); EXPECT_EQ(p.hour, 12);
}

TEST(DateTime, RoundTripsAcrossYears) {
  // Day 28 exists in every month of every year, so all twelve months can be checked the same way.
  for (int y : {1900, 1999, 2000, 2024, 2099, 2100}) {
    for (int m = 1; m <= 12; ++m) {
      auto p = DecodeDateTime(EncodeDateTime(y, m, 28, 23, 59, 59));
      EXPECT_EQ(p.year, y); EXPECT_EQ(p.month, m); EXPECT_EQ(p.day, 28);
      EXPECT_EQ(p.hour, 23); EXPECT_EQ(p.minute, 59); EXPECT_EQ(p.second, 59);
    }
  }
}

TEST(DateTime, Formats) {
  TDateTime dt = EncodeDateTime(2026, 3, 7, 8, 5, 9);
  EXPECT_EQ(DataBR(dt), "07/03/2026");
  EXPECT_EQ(HoraBR(dt), "08:05:09");
  EXPECT_EQ(DataHoraISO(dt), "2026-03-07T08:05:09");
  EXPECT_EQ(FormatDateTime("yyyymmddhhnnss", dt), "20260307080509");
  // "mm" right after "hh" is read as minutes, not month: 08:05 rather than 08:03.
  EXPECT_EQ(FormatDateTime("hh:mm", dt), "08:05");  // minutes after an hour
  EXPECT_EQ(FormatDateTime("yymm", dt), "2603");
}

TEST(DateTime, Parse) {
  struct Case { const char* text; bool ok; const char* iso; };
  const Case cases[] = {
      {"2026-03-07", true, "2026-03-07T00:00:00"},
      {"2026-03-07T10:11:12", true, "2026-03-07T10:11:12"},
      {"2026-03-07T10:11:12-03:00", true, "2026-03-07T10:11:12"},
      {"07/03/2026", true, "2026-03-07T00:00:00"},
      {"07/03/26", true, "2026-03-07T00:00:00"},
      {"31/02/2026", false, ""},
      {"2026-13-01", false, ""},
      {"abc", false, ""},
      {"", false, ""},
  };
  // The ISO form is compared only when parsing succeeds; on failure the value of dt is not
  // checked.
  for (const auto& c : cases) {
    TDateTime dt;
    EXPECT_EQ(TryParseDateTime(c.text, dt), c.ok) << c.text;
    if (c.ok) { EXPECT_EQ(DataHoraISO(dt), c.iso) << c.text; }
  }
}
