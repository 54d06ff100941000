// Field values <-> record bytes: text through the table's code page, numbers, dates, logicals.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/dbf.h"
#include "store/dbf_formato.h"
#include "store/dbf_interno.h"

namespace vk::store {
using namespace dbf_interno;
using formato::Le32;

namespace {

// Prints v right-aligned in c.tamanho columns with c.decimais decimals, or throws EDbf when v is
// not finite or cannot fit. "%*" pads to at least the width, and each trim below removes one
// character only from a longer string. So any result that passes the final check is exactly
// c.tamanho bytes.
std::string FormataNumero(double v, const TCampoInfo& c) {
  if (!std::isfinite(v)) throw EDbf("Valor numérico inválido para o campo " + c.nome + ".");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", c.tamanho, c.decimais, v);
  std::string s(buf);
  // A value that rounds to zero with no decimals prints as "-0" (-0.2 in N 3,0 gives " -0"). The
  // sign is dropped so the field reads "  0".
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "-0") == 0 && s.find_first_not_of(' ') == s.size() - 2)
    s.replace(s.size() - 2, 2, " 0");
  // Narrow columns with decimals (N 3,2) hold fractions without the leading zero, as xBase does.
  if (static_cast<int>(s.size()) > c.tamanho) {
    // 0.5 in N 3,2 prints as "0.50", one column too wide, and becomes ".50". Likewise -0.5 in N
    // 4,2 becomes "-.50".
    if (s.rfind("0.", 0) == 0) s.erase(0, 1);
    else if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
  }
  // Anything still too wide, such as 1234 in N 3,0, is refused rather than cut.
  if (static_cast<int>(s.size()) > c.tamanho)
    throw EDbf("O valor " + Apara(s) + " não cabe no campo " + c.nome + " (" + std::to_string(c.tamanho) + "," +
               std::to_string(c.decimais) + ").");
  return s;
}

// Dates as the file holds them: YYYYMMDD.
std::string DataAAAAMMDD(TDateTime d) {
  // A zero TDateTime is the empty date, stored as eight blanks; DateOf below drops any time of
  // day.
  if (d.IsZero()) return std::string(8, ' ');
  const TDateParts p = DecodeDateTime(DateOf(d));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.year, p.month, p.day);
  return buf;
}
}  // namespace

// Trims blanks and NULs, so empty text is false. strtod must then consume the whole text with no
// range error and give a finite value. A comma becomes the decimal point only when there is no
// dot: "1,5" is 1.5 and "1,234" is 1.234, while "1.234,5" stops at the comma and fails.
bool dbf_interno::NumeroDeTexto(std::string_view texto, double& v) {
  std::string s = Apara(texto);
  if (s.empty()) return false;
  if (s.find('.') == std::string::npos) std::replace(s.begin(), s.end(), ',', '.');
  char* fim = nullptr;
  errno = 0;
  v = std::strtod(s.c_str(), &fim);
  return fim && *fim == '\0' && errno == 0 && std::isfinite(v);
}

bool dbf_interno::DataDeTexto(std::string_view texto, TDateTime& d) {
  std::string s = Apara(texto);
  // Eight digits are the stored YYYYMMDD form, checked with IsValidDate before encoding, so a day
  // 30 in February fails instead of rolling over.
  if (s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int y = std::atoi(s.substr(0, 4).c_str()), m = std::atoi(s.substr(4, 2).c_str()),
              dd = std::atoi(s.substr(6, 2).c_str());
    if (!IsValidDate(y, m, dd)) return false;
    d = EncodeDate(y, m, dd);
    return true;
  }
  // Typed dates often come without leading zeros ("5/3/2024", "5/3/24"): still day/month/year.
  const size_t fimData = s.find(' ');
  const std::string data = s.substr(0, fimData);
  // Padding applies only to the text before the first space. It needs exactly two slashes, a one-
  // or two-digit day and month, and a two- or four-digit year. Any time after the space is kept,
  // and text that does not match reaches TryParseDateTime unchanged.
  const size_t b1 = data.find('/'), b2 = b1 == std::string::npos ? b1 : data.find('/', b1 + 1);
  if (b2 != std::string::npos && data.find('/', b2 + 1) == std::string::npos) {
    const std::string dia = data.substr(0, b1), mes = data.substr(b1 + 1, b2 - b1 - 1), ano = data.substr(b2 + 1);
    const auto digitos = [](const std::string& t) {
      return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (digitos(dia) && digitos(mes) && digitos(ano) && dia.size() <= 2 && mes.size() <= 2 &&
        (ano.size() == 2 || ano.size() == 4))
      s = std::string(2 - dia.size(), '0') + dia + "/" + std::string(2 - mes.size(), '0') + mes + "/" + ano +
          (fimData == std::string::npos ? std::string() : s.substr(fimData));
  }
  return TryParseDateTime(s, d);
}


// I, Y, T, and B when 8 bytes wide hold a value in every byte pattern, so they are never empty.
// Other fields, including B of other widths, are empty when every byte is a blank or NUL; a
// logical also counts '?' as blank.
bool CampoVazio(const char* registro, const TCampoInfo& c) {
  const char* p = registro + c.deslocamento;
  switch (c.tipo) {
    case 'I': case 'Y': case 'B': case 'T':
      if (c.tipo == 'B' && c.tamanho != 8) break;
      return false;
    default:
      break;
  }
  for (int i = 0; i < c.tamanho; ++i)
    if (p[i] != ' ' && p[i] != '\0') {
      if (c.tipo == 'L' && p[i] == '?') continue;
      return false;
    }
  return true;
}

// Gives 0 for blank or unreadable text and for binary fields too narrow for their value, so a 0
// result does not tell an empty field from a real zero.
double NumeroDoCampo(const char* registro, const TCampoInfo& c) {
  const char* p = registro + c.deslocamento;
  switch (c.tipo) {
    case 'I':
      if (c.tamanho >= 4) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
      }
      return 0;
    case 'Y':
      if (c.tamanho >= 8) {
        int64_t v;
        std::memcpy(&v, p, 8);
        // Currency is an integer count of ten-thousandths: a stored 123450 reads as 12.345.
        return static_cast<double>(v) / 10000.0;
      }
      return 0;
    case 'B':
      if (c.tamanho == 8) {
        double v;
        std::memcpy(&v, p, 8);
        return std::isfinite(v) ? v : 0;
      }
      // A B field of another width is not a double, so its bytes are parsed as text.
      [[fallthrough]];
    default: {
      double v = 0;
      if (!NumeroDeTexto(std::string_view(p, static_cast<size_t>(c.tamanho)), v)) return 0;
      return v;
    }
  }
}

TDateTime DataDoCampo(const char* registro, const TCampoInfo& c) {
  const char* p = registro + c.deslocamento;
  if (c.tipo == 'T' && c.tamanho == 8) {
    const uint32_t juliano = Le32(reinterpret_cast<const unsigned char*>(p));
    const uint32_t ms = Le32(reinterpret_cast<const unsigned char*>(p + 4));
    // An 8-byte T field is a little-endian day number followed by milliseconds. A day number
    // outside the accepted range, or more than one day's milliseconds, gives the zero date. Day
    // 2415020 with 43200000 ms becomes TDateTime 1.5.
    if (juliano == 0 || juliano < 2415019u || juliano > 5373484u || ms > 86400000u) return {};
    return TDateTime(static_cast<double>(juliano - 2415019u) + ms / 86400000.0);
  }
  TDateTime d;
  // Only the first 8 bytes at most are read; anything DataDeTexto rejects, blanks included, is the
  // zero date.
  if (c.tipo == 'D' && DataDeTexto(std::string_view(p, static_cast<size_t>(std::min(c.tamanho, 8))), d)) return d;
  return {};
}

// Renders a field as UTF-8 for display. Character and memo bytes go through the table's code page,
// numeric text is only trimmed and not reformatted, and dates go through DataBR or DataHoraBR.
// Empty and unreadable values come back as empty strings.
std::string TextoDoCampo(const TArquivoDbf& arq, const char* registro, const TCampoInfo& c, TCodePage cp) {
  const char* p = registro + c.deslocamento;
  const std::string_view bruto(p, static_cast<size_t>(c.tamanho));
  switch (c.tipo) {
    case 'C':
      return ToUtf8(cp, ApagaBrancosDireita(bruto));
    case 'N': case 'F':
      return Apara(bruto);
    case 'D': {
      const TDateTime d = DataDoCampo(registro, c);
      return d.IsZero() ? std::string() : DataBR(d);
    }
    case 'T': {
      const TDateTime d = DataDoCampo(registro, c);
      return d.IsZero() ? std::string() : DataHoraBR(d);
    }
    case 'L': {
      // Any other first byte, including '?' and blank, gives an empty string.
      const char v = bruto.empty() ? ' ' : bruto[0];
      if (v == 'T' || v == 't' || v == 'Y' || v == 'y') return "T";
      if (v == 'F' || v == 'f' || v == 'N' || v == 'n') return "F";
      return {};
    }
    case 'I': case 'Y': case 'B': {
      // A B field not 8 bytes wide is a memo reference, read through the memo file.
      if (c.tipo == 'B' && c.tamanho != 8) return ToUtf8(cp, arq.LeMemo(registro, c));
      const double v = NumeroDoCampo(registro, c);
      char buf[64];
      if (c.tipo == 'I') std::snprintf(buf, sizeof buf, "%.0f", v);
      else if (c.tipo == 'Y') std::snprintf(buf, sizeof buf, "%.4f", v);
      else std::snprintf(buf, sizeof buf, "%.*f", c.decimais, v);
      return buf;
    }
    case 'M': case 'G':
      return ToUtf8(cp, arq.LeMemo(registro, c));
    default:
      return ToUtf8(cp, ApagaBrancosDireita(bruto));
  }
}

// Fills the whole width of the field in the record buffer. Blank text blanks numbers and dates,
// text that does not parse throws EDbf naming the field, and types other than C, N, F, D and L
// cannot be written from text.
void GravaTextoNoCampo(char* registro, const TCampoInfo& c, std::string_view utf8, TCodePage cp) {
  char* p = registro + c.deslocamento;
  const size_t w = static_cast<size_t>(c.tamanho);
  switch (c.tipo) {
    case 'C': {
      std::string b = FromUtf8(cp, utf8);
      // The width counts bytes after the code-page conversion: longer text is cut and shorter text
      // is padded with blanks.
      if (b.size() > w) b.resize(w);
      std::memset(p, ' ', w);
      std::memcpy(p, b.data(), b.size());
      return;
    }
    case 'N': case 'F': {
      if (Apara(utf8).empty()) { std::memset(p, ' ', w); return; }
      double v;
      if (!NumeroDeTexto(utf8, v))
        throw EDbf("'" + std::string(utf8) + "' não é um valor numérico válido para o campo " + c.nome + ".");
      GravaNumeroNoCampo(registro, c, v);
      return;
    }
    case 'D': {
      if (Apara(utf8).empty()) { std::memset(p, ' ', w); return; }
      TDateTime d;
      if (!DataDeTexto(utf8, d)) throw EDbf("'" + std::string(utf8) + "' não é uma data válida para o campo " + c.nome + ".");
      GravaDataNoCampo(registro, c, d);
      return;
    }
    case 'L': {
      const std::string s = Maiusculas(Apara(utf8));
      // Only the first byte is written. After trimming and upper-casing, T, S, Y, .T., TRUE and 1
      // mean true, and any other non-empty text such as "X" is stored as false.
      p[0] = s.empty() ? ' ' : ((s == "T" || s == "S" || s == "Y" || s == ".T." || s == "TRUE" || s == "1") ? 'T' : 'F');
      return;
    }
    default:
      throw EDbf("O campo " + c.nome + " (tipo " + std::string(1, c.tipo) + ") não pode ser gravado por este programa.");
  }
}

void GravaNumeroNoCampo(char* registro, const TCampoInfo& c, double valor) {
  if (c.tipo == 'C') {
    char buf[64];
    // A C field gets "%.15g" text (0.1 as "0.1", 1e20 as "1e+20") through the text path, which
    // cuts it to the field's width.
    std::snprintf(buf, sizeof buf, "%.15g", valor);
    GravaTextoNoCampo(registro, c, buf, TCodePage::cp1252);
    return;
  }
  if (c.tipo != 'N' && c.tipo != 'F')
    throw EDbf("O campo " + c.nome + " (tipo " + std::string(1, c.tipo) + ") não aceita valor numérico.");
  const std::string s = FormataNumero(valor, c);
  // FormataNumero's result is exactly the field's width, so this overwrites the whole field.
  std::memcpy(registro + c.deslocamento, s.data(), s.size());
}

void GravaDataNoCampo(char* registro, const TCampoInfo& c, TDateTime valor) {
  if (c.tipo == 'C') {
    // A C field takes the date as DataBR text, or blanks for the zero date.
    GravaTextoNoCampo(registro, c, valor.IsZero() ? std::string() : DataBR(valor), TCodePage::cp1252);
    return;
  }
  if (c.tipo != 'D') throw EDbf("O campo " + c.nome + " (tipo " + std::string(1, c.tipo) + ") não aceita data.");
  const std::string s = DataAAAAMMDD(valor);
  // Always copies 8 bytes, the width ValidaEstrutura requires of D fields.
  std::memcpy(registro + c.deslocamento, s.data(), 8);
}

}  // namespace vk::store
