#pragma once
// Single-byte code pages of the xBase tables, to and from the UTF-8 used everywhere inside the program.
// Manifest tables are in DOS code page 850; the ERP's tables in Windows-1252.
#include <string>
#include <string_view>

namespace vk {

enum class TCodePage { cp850, cp1252 };

std::string Cp850ToUtf8(std::string_view bytes);
std::string Utf8ToCp850(std::string_view utf8);
std::string Cp1252ToUtf8(std::string_view bytes);
std::string Utf8ToCp1252(std::string_view utf8);

std::string ToUtf8(TCodePage cp, std::string_view bytes);
// Characters that the code page cannot hold become '?'; invalid UTF-8 bytes too.
std::string FromUtf8(TCodePage cp, std::string_view utf8);

// Decodes one UTF-8 sequence at s[i]; advances i. Returns U+FFFD for an invalid sequence (one byte consumed).
char32_t DecodeUtf8(std::string_view s, size_t& i);
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace vk
