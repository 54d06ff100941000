/*
 * Converts text between UTF-8 and the single-byte code pages 850 and 1252. Bytes below 0x80 pass
 * unchanged in both directions. The upper half goes through a 128-entry table per code page, and
 * the way back uses a reverse map built once from that same table. DecodeUtf8 and AppendUtf8 are
 * the UTF-8 codec these conversions and other callers share.
 */
#include "core/codepage.h"

#include <array>
#include <unordered_map>

namespace vk {
namespace {
#include "core/codepage_tables.inc"

std::string ToUtf8With(const char32_t (&high)[128], std::string_view bytes) {
  std::string out;
  // An eighth more space is reserved because upper-half bytes become two or three bytes of UTF-8.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char c : bytes) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else AppendUtf8(out, high[c - 0x80]);
  }
  return out;
}

// Slots holding 0xFFFD get no reverse entry. Where two bytes share a code point, `emplace` keeps
// the lower byte.
struct Reverse {
  std::unordered_map<char32_t, unsigned char> map;
  explicit Reverse(const char32_t (&high)[128]) {
    for (int i = 0; i < 128; ++i)
      if (high[i] != 0xFFFD) map.emplace(high[i], static_cast<unsigned char>(0x80 + i));
  }
};

std::string FromUtf8With(const char32_t (&high)[128], const Reverse& rev, std::string_view utf8) {
  (void)high;
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // An invalid sequence yields 0xFFFD, which is never in the map, so it is written as '?'.
    char32_t cp = DecodeUtf8(utf8, i);
    auto it = rev.map.find(cp);
    out.push_back(it == rev.map.end() ? '?' : static_cast<char>(it->second));
  }
  return out;
}

// Each reverse map is built on first use and kept for the rest of the run.
const Reverse& Rev850() { static const Reverse r(kCp850); return r; }
const Reverse& Rev1252() { static const Reverse r(kCp1252); return r; }
}  // namespace

char32_t DecodeUtf8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len;
  char32_t cp;
  if (c < 0x80) { ++i; return c; }
  // The lead byte gives the length. For C3 A7, the length is 2 and cp starts at 0x03; the loop
  // makes (0x03 << 6) | 0x27 = 0xE7.
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
  else { ++i; return 0xFFFD; }
  // A sequence cut off by the end of the text consumes one byte and yields 0xFFFD.
  if (i + len > s.size()) { ++i; return 0xFFFD; }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms are rejected, as in C0 80 decoding to 0, which is below 0x80; so are surrogates
  // and values above 0x10FFFF.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
  i += len;
  return cp;
}

// The number of bytes follows the value: 0xE7 becomes C3 A7, and 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Cp850ToUtf8(std::string_view b) { return ToUtf8With(kCp850, b); }
std::string Cp1252ToUtf8(std::string_view b) { return ToUtf8With(kCp1252, b); }
std::string Utf8ToCp850(std::string_view u) { return FromUtf8With(kCp850, Rev850(), u); }
std::string Utf8ToCp1252(std::string_view u) { return FromUtf8With(kCp1252, Rev1252(), u); }

std::string ToUtf8(TCodePage cp, std::string_view b) {
  // Any value other than cp850 is treated as 1252.
  return cp == TCodePage::cp850 ? Cp850ToUtf8(b) : Cp1252ToUtf8(b);
}
std::string FromUtf8(TCodePage cp, std::string_view u) {
  return cp == TCodePage::cp850 ? Utf8ToCp850(u) : Utf8ToCp1252(u);
}

}  // namespace vk
