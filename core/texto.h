#pragma once
// Text helpers used all over the program to build keys, zero-padded numbers and captions.
//
// Texts are UTF-8. Lengths and positions count characters (Unicode code points), as the ERP did
// with its single-byte texts: an accented letter counts once. An invalid UTF-8 byte counts as one
// character. In practice these helpers see digits and ASCII keys, where bytes and characters agree.
#include <string>
#include <string_view>

namespace vk {

// `Numero` with `Decimal` decimals (point as separator), zeros in front up to `Total` characters;
// never shortens: StrZero(7, 3, 0) = "007", StrZero(1234, 3, 0) = "1234".
std::string StrZero(double Numero, int Total, int Decimal);
// As StrZero, padding with blanks.
std::string Strc(double Numero, int Total, int Decimal);
// Trims `texto` and puts the decimal form of `Decimal` in front until it has `Total` characters
// (callers pass 0: StrZero2(" 42 ", 9, 0) = "000000042").
std::string StrZero2(std::string_view texto, int Total, int Decimal);
// The last `NumChars` characters, or the whole text when it is not longer.
std::string Right(std::string_view InString, int NumChars);
// Number of characters.
int Len(std::string_view InString);
// Trims blanks and control characters at both ends.
std::string AllTrim(std::string_view InString);
// Every occurrence of the character `Busca` replaced by `Troca` (empty `Troca` deletes it).
std::string BuscaTroca(std::string_view Text, std::string_view Busca, std::string_view Troca);
// `nCaracteres` copies of `Caractere`; empty for 0 or less.
std::string Repete(std::string_view Caractere, int nCaracteres);
// The first `nqtde` characters of `text`, right-aligned in `nqtde`: as many blanks as `nqtde`
// exceeds that piece's length, then the piece trimmed (a leading blank counts, then goes).
std::string padl(std::string_view text, int nqtde);

// Version of the running program, "major.minor.release.build".
std::string VersaoExe();
// Version record of the executable `dirExe`; "" when the file has none or cannot be read.
// On Linux the record is the ELF section ".vkmdfe_versao" that every program linking this helper
// carries; other files have none.
std::string VersaoExe(const std::string& dirExe);

// UTF-8 character helpers shared by the text routines.
std::size_t ContarCaracteres(std::string_view s);
// Byte offset of the character with index `n` (0-based); s.size() when past the end.
std::size_t DeslocamentoCaractere(std::string_view s, std::size_t n);

}  // namespace vk
