/*
 * Builds XML text one element at a time and collects validation warnings along the way. Callers
 * open and close groups with wGrupo and write leaf values with wCampo. wCampo renders a
 * TValorCampo by field type, checks emptiness, obligation and length, hands problems to wAlerta,
 * and appends the filtered, escaped text to ArquivoFormatoXML. Group calls keep the shared
 * indentation level in Opcoes and the open-tag path tagNivel_ quoted in warnings, so opening and
 * closing calls must pair up. With Opcoes.SomenteValidar nothing is appended, but levels, path and
 * warnings are still kept.
 */
#include "mdfe/gerador.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "core/codepage.h"
#include "core/errors.h"
#include "mdfe/utils.h"

namespace vk {
namespace {

// Every byte up to the space counts as blank, control characters and NUL included, so Aparar also
// strips tabs and line breaks from the ends.
bool EhBranco(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Aparar(std::string_view s) {
  while (!s.empty() && EhBranco(s.front())) s.remove_prefix(1);
  while (!s.empty() && EhBranco(s.back())) s.remove_suffix(1);
  return s;
}

bool SoDigitos(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Keeps only ASCII digits, so a CPF formatted with dots and a dash reduces to its eleven digits.
std::string Digitos(std::string_view s) {
  std::string r;
  for (char c : s)
    if (c >= '0' && c <= '9') r.push_back(c);
  return r;
}

// Characters counted as the user sees them, not as UTF-8 bytes.
std::size_t Comprimento(std::string_view s) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 sequence and are not counted: "ação" is six bytes
  // but four characters.
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

void SubstituirTodos(std::string& s, std::string_view de, std::string_view para) {
  if (s.find(de) == std::string::npos) return;
  std::string r;
  r.reserve(s.size() + 16);
  std::size_t pos = 0;
  for (std::size_t p; (p = s.find(de, pos)) != std::string::npos; pos = p + de.size()) {
    r.append(s, pos, p - pos);
    r.append(para);
  }
  r.append(s, pos, std::string::npos);
  s.swap(r);
}

// Fixed-point rendering rounded half away from zero on the exact binary value, "." as separator.
std::string FormatarFixo(double v, int casas) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NAN" : (v > 0 ? "INF" : "-INF");
  char buf[512];
  // Printing 25 digits past the wanted places exposes the binary value's own expansion, so
  // rounding is decided from the first dropped digit rather than by snprintf's rounding.
  std::snprintf(buf, sizeof buf, "%.*f", casas + 25, v);
  std::string s(buf);
  const std::size_t ponto = s.find('.');
  const std::size_t corte = ponto + 1 + static_cast<std::size_t>(casas);
  // Worked example: 99.5 with no places cuts to "99". The carry turns both nines to zeros and runs
  // off the front, so a 1 is inserted to give "100". -99.5 gives "-100" the same way, with the 1
  // placed after the sign.
  const bool arredondaCima = s[corte] >= '5';
  s.resize(casas == 0 ? ponto : corte);
  if (arredondaCima) {
    int i = static_cast<int>(s.size()) - 1;
    for (; i >= 0; --i) {
      if (s[i] == '.') continue;
      if (s[i] == '-') break;
      if (s[i] == '9') { s[i] = '0'; continue; }
      ++s[i];
      break;
    }
    if (i < 0 || s[i] == '-') s.insert(static_cast<std::size_t>(i + 1), 1, '1');
  }
  // A result that rounds to zero loses its sign, e.g. -0.001 with two places gives "0.00", not
  // "-0.00".
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

int CasasDecimais(TpcnTipoCampo t) {
  switch (t) {
    case tcDe2: return 2;
    case tcDe3: return 3;
    case tcDe4: return 4;
    case tcDe6: return 6;
    case tcDe10: return 10;
    default: return 0;
  }
}

bool EhDecimal(TpcnTipoCampo t) { return CasasDecimais(t) > 0; }

std::string Zeros2(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string RenderizarData(const TDateParts& p, bool separado) {
  char b[16];
  std::snprintf(b, sizeof b, separado ? "%04d-%02d-%02d" : "%04d%02d%02d", p.year, p.month, p.day);
  return b;
}

std::string RenderizarHora(const TDateParts& p, bool separado) {
  return Zeros2(p.hour) + (separado ? ":" : "") + Zeros2(p.minute) + (separado ? ":" : "") + Zeros2(p.second);
}

// The day treated as an empty date: any date-time falling on it counts as absent, whatever its
// time.
bool DataZero(const TDateParts& p) { return p.year == 1899 && p.month == 12 && p.day == 30; }

// The list test of the ignore lists: true when TAG begins with one of the "|"-separated entries.
bool TagNaLista(std::string_view lista, std::string_view TAG) {
  // Entries are tested as prefixes of TAG, and empty entries are skipped. With "det|infAdic",
  // "detExport" matches while "/det" does not, since a closing tag starts with a slash.
  if (lista.empty()) return false;
  std::size_t ini = 0;
  while (ini <= lista.size()) {
    std::size_t fim = lista.find('|', ini);
    if (fim == std::string_view::npos) fim = lista.size();
    const std::string_view e = lista.substr(ini, fim - ini);
    if (!e.empty() && TAG.substr(0, e.size()) == e) return true;
    ini = fim + 1;
  }
  return false;
}

const std::string& TabelaAcentos() {
  // Converted to Windows-1252 so each accented letter is one byte, whose position here is the
  // position of its plain letter in kSemAcentos; the two tables must stay aligned.
  static const std::string t = Utf8ToCp1252("àâêôûãõáéíóúçüîäëïöèìòùÀÂÊÔÛÃÕÁÉÍÓÚÇÜÎÄËÏÖÈÌÒÙ");
  return t;
}
constexpr std::string_view kSemAcentos = "aaeouaoaeioucuiaeioeiouAAEOUAOAEIOUCUIAEIOEIOU";

}  // namespace

// ---------------------------------------------------------------------------------------------
// TValorCampo

std::string_view TValorCampo::Texto() const {
  if (auto s = std::get_if<std::string>(&v_)) return *s;
  return std::get<std::string_view>(v_);
}

// Text values come back as views without copying; other kinds are rendered into apoio, which must
// outlive the returned view.
std::string_view TValorCampo::VerTexto(std::string& apoio) const {
  if (EhTexto()) return Texto();
  apoio = ComoTexto();
  return apoio;
}

std::string TValorCampo::ComoTexto() const {
  if (EhTexto()) return std::string(Texto());
  if (auto i = std::get_if<std::int64_t>(&v_)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v_)) {
    char b[64];
    std::snprintf(b, sizeof b, "%.15g", *d);
    return b;
  }
  const TDateTime dt = std::get<TDateTime>(v_);
  if (dt.IsZero()) return "";
  // A date-time with no fraction of a day is shown as a date alone, otherwise with its time.
  return dt.value == std::floor(dt.value) ? DataBR(dt) : DataHoraBR(dt);
}

std::int64_t TValorCampo::ComoInteiro() const {
  if (auto i = std::get_if<std::int64_t>(&v_)) return *i;
  // nearbyint follows the current rounding mode, which by default sends halves to the even
  // neighbour: 2.5 becomes 2.
  if (auto d = std::get_if<double>(&v_)) return static_cast<std::int64_t>(std::nearbyint(*d));
  if (auto dt = std::get_if<TDateTime>(&v_)) return static_cast<std::int64_t>(std::nearbyint(dt->value));
  // Text is trimmed and may carry one leading '+', and anything left after the digits throws: " +7
  // " gives 7, while "12a" and an empty text throw.
  const std::string_view s = Aparar(Texto());
  std::int64_t r = 0;
  const char* ini = s.data();
  if (!s.empty() && s.front() == '+') ++ini;
  auto [p, ec] = std::from_chars(ini, s.data() + s.size(), r);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size())
    throw EVKException("Não foi possível converter \"" + std::string(s) + "\" em número inteiro");
  return r;
}

double TValorCampo::ComoReal() const {
  if (auto d = std::get_if<double>(&v_)) return *d;
  if (auto i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (auto dt = std::get_if<TDateTime>(&v_)) return dt->value;
  const std::string_view s = Aparar(Texto());
  double r = 0;
  const char* ini = s.data();
  if (!s.empty() && s.front() == '+') ++ini;
  const char* fim = s.data() + s.size();
  // Only written numbers: the standard parser would also take "inf" and "nan".
  const char* algarismo = ini < fim && *ini == '-' ? ini + 1 : ini;
  const bool numero = algarismo < fim && ((*algarismo >= '0' && *algarismo <= '9') || *algarismo == '.');
  // Only '.' is read as the separator: "1,5" stops at the comma and throws, while "1e3" is read as
  // 1000.
  const auto [p, ec] = std::from_chars(ini, fim, r);
  if (!numero || ec != std::errc() || p != fim)
    throw EVKException("Não foi possível converter \"" + std::string(s) + "\" em número");
  return r;
}

TDateTime TValorCampo::ComoDataHora() const {
  if (auto dt = std::get_if<TDateTime>(&v_)) return *dt;
  if (auto d = std::get_if<double>(&v_)) return TDateTime(*d);
  if (auto i = std::get_if<std::int64_t>(&v_)) return TDateTime(static_cast<double>(*i));
  const std::string_view s = Texto();
  TDateTime r;
  if (!TryParseDateTime(Aparar(s), r))
    throw EVKException("Não foi possível converter \"" + std::string(s) + "\" em data");
  return r;
}

// ---------------------------------------------------------------------------------------------
// Field filter

namespace {

void AcrescentarEscapado(std::string& d, char c) {
  switch (c) {
    case '&': d += "&amp;"; break;
    case '<': d += "&lt;"; break;
    case '>': d += "&gt;"; break;
    case '"': d += "&quot;"; break;
    case '\'': d += "&#39;"; break;
    default: d.push_back(c);
  }
}

// Every byte is already printable ASCII or a blank here, so the end trim only meets blanks:
// blanks are held back and written before the next other character.
void AcrescentarSemAcentos(std::string& d, std::string_view texto, bool RetirarEspacos) {
  const std::string& acentos = TabelaAcentos();
  std::size_t brancos = 0;
  bool inicio = true;
  for (char c : texto) {
    const unsigned char u = static_cast<unsigned char>(c);
    // A byte outside printable ASCII becomes its plain letter if it is in the accent table, or a
    // blank otherwise, so control bytes also turn into blanks.
    if (u < 32 || u > 126) {
      const std::size_t i = u >= 0x80 ? acentos.find(c) : std::string::npos;
      c = i != std::string::npos ? kSemAcentos[i] : ' ';
    }
    if (c == ' ') {
      // Leading blanks are dropped. Later blanks are only counted, then written before the next
      // other character: one blank when RetirarEspacos is set, or as many as were seen. Trailing
      // blanks therefore vanish, e.g. "  a  b " gives "a b" or "a  b".
      if (!inicio) ++brancos;
      continue;
    }
    if (brancos > 0) d.append(RetirarEspacos ? 1 : brancos, ' ');
    brancos = 0;
    inicio = false;
    AcrescentarEscapado(d, c);
  }
}

}  // namespace

void AcrescentarTextoFiltrado(std::string& destino, bool RetirarEspacos, std::string_view aTexto, bool RetirarAcentos) {
  if (RetirarAcentos) {
    // Pure ASCII is filtered as it stands, with no code-page conversion; other text is first
    // turned into Windows-1252 so the accent table can match single bytes.
    bool ascii = true;
    for (char c : aTexto)
      if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
    if (ascii) {
      AcrescentarSemAcentos(destino, aTexto, RetirarEspacos);
    } else {
      AcrescentarSemAcentos(destino, Utf8ToCp1252(aTexto), RetirarEspacos);
    }
    return;
  }
  // Control characters stay inside the text; only the ends are trimmed of them.
  std::string r;
  r.reserve(aTexto.size() + 8);
  // Escaping comes before collapsing, and no escape adds a blank; only runs of ' ' collapse, not
  // tabs.
  for (char c : aTexto) AcrescentarEscapado(r, c);
  if (RetirarEspacos) {
    std::string c;
    c.reserve(r.size());
    for (char ch : r) {
      if (ch == ' ' && !c.empty() && c.back() == ' ') continue;
      c.push_back(ch);
    }
    r.swap(c);
  }
  destino += Aparar(r);
}

void AcrescentarTextoLatin1(std::string& destino, bool RetirarEspacos, std::string_view aTexto) {
  std::size_t brancos = 0;
  bool inicio = true;
  for (std::size_t i = 0; i < aTexto.size();) {
    const std::size_t antes = i;
    // Bytes below 0x80 are taken directly; others go through DecodeUtf8, which moves i past the
    // sequence it reads.
    char32_t cp = static_cast<unsigned char>(aTexto[i]) < 0x80 ? static_cast<unsigned char>(aTexto[i++])
                                                                : DecodeUtf8(aTexto, i);
    // When decoding yields U+FFFD and the bytes there are not the listed sequence, the lead byte
    // is read again as one Windows-1252 character and the scan resumes at the next byte.
    if (cp == 0xFFFD && aTexto.substr(antes, 3) != "ï¿½") {
      // Not UTF-8: the byte is a Windows-1252 character.
      const std::string u = Cp1252ToUtf8(aTexto.substr(antes, 1));
      std::size_t k = 0;
      cp = DecodeUtf8(u, k);
      i = antes + 1;
    }
    // Characters beyond U+00FF are dropped outright without acting as a blank. C0 and C1 controls
    // become blanks, which follow the same hold-back rule as in AcrescentarSemAcentos.
    if (cp > 0xFF) continue;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) cp = ' ';
    if (cp == ' ') {
      if (!inicio) ++brancos;
      continue;
    }
    if (brancos > 0) destino.append(RetirarEspacos ? 1 : brancos, ' ');
    brancos = 0;
    inicio = false;
    if (cp < 0x80)
      AcrescentarEscapado(destino, static_cast<char>(cp));
    else
      AppendUtf8(destino, cp);
  }
}

std::string FiltrarTextoXML(bool RetirarEspacos, std::string_view aTexto, bool RetirarAcentos) {
  std::string r;
  r.reserve(aTexto.size() + 8);
  AcrescentarTextoFiltrado(r, RetirarEspacos, aTexto, RetirarAcentos);
  return r;
}

// ---------------------------------------------------------------------------------------------
// TGerador

void TGerador::LimparDocumento() {
  // Clears only the output texts; ListaDeAlertas, tagNivel_ and the indentation level are left as
  // they are.
  ArquivoFormatoXML.clear();
  ArquivoFormatoTXT.clear();
  LayoutArquivoTXT.clear();
}

void TGerador::AcrescentarIdentacao() {
  const int n = Opcoes.nivelIdentacao_ * Opcoes.TamanhoIdentacao;
  if (n > 0) ArquivoFormatoXML.append(static_cast<std::size_t>(n), ' ');
}

void TGerador::AtualizarTagNivel(std::string_view TAG) {
  // Tags on the IgnorarTagNivel list never enter the path. An opening tag appends "<TAG>", e.g.
  // "<MDFe><infMDFe>" plus "ide" gives "<MDFe><infMDFe><ide>".
  if (TagNaLista(IgnorarTagNivel, TAG)) return;
  if (TAG.empty() || TAG.front() != '/') {
    tagNivel_ += '<';
    tagNivel_ += TAG;
    tagNivel_ += '>';
    return;
  }
  const std::string_view nome = TAG.substr(1);
  // Closing any group whose name starts with det cuts the path at the first "<det", removing
  // everything opened inside it as well.
  if (nome.substr(0, 3) == "det") {
    const std::size_t p = tagNivel_.find("<det");
    if (p != std::string::npos) tagNivel_.resize(p);
    return;
  }
  std::string alvo = "<";
  alvo += nome;
  alvo += '>';
  // Other closings remove the first "<name>" in the path, e.g. "/ide" turns "<MDFe><infMDFe><ide>"
  // back into "<MDFe><infMDFe>"; a closing with no match leaves the path unchanged.
  const std::size_t p = tagNivel_.find(alvo);
  if (p != std::string::npos) tagNivel_.erase(p, alvo.size());
}

void TGerador::wGrupo(std::string_view TAG, std::string_view ID, bool Identar) {
  IDNivel.clear();
  for (char c : ID) IDNivel.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  AtualizarTagNivel(TAG);
  const bool fechamento = !TAG.empty() && TAG.front() == '/';
  // A closing tag lowers the level before it is written, so it lines up with its opening tag; an
  // opening tag raises the level only after it is written, so its children sit one step in.
  if (Identar && fechamento) --Opcoes.nivelIdentacao_;
  // Each call whose tag starts with an entry of IgnorarTagIdentacao lowers the level by one more,
  // and nothing raises it back.
  if (TagNaLista(IgnorarTagIdentacao, TAG)) --Opcoes.nivelIdentacao_;
  // In validation-only mode nothing is written, but the path and level are still updated so
  // warnings name the right place.
  if (!Opcoes.SomenteValidar) {
    if (Opcoes.IdentarXML) AcrescentarIdentacao();
    ArquivoFormatoXML += '<';
    ArquivoFormatoXML += TAG;
    ArquivoFormatoXML += '>';
    if (Opcoes.IdentarXML) ArquivoFormatoXML += "\r\n";
  }
  if (Identar && !fechamento) ++Opcoes.nivelIdentacao_;
}

void TGerador::wCampo(TpcnTipoCampo Tipo, std::string_view IDArg, std::string_view TAGArg, int min, int max,
                      int ocorrencias, const TValorCampo& valor, std::string_view Descricao) {
  const std::string_view ID = Aparar(IDArg);
  const std::string_view TAG = Aparar(TAGArg);
  // Only ocorrencias == 1 makes a field required. An empty optional field is left out entirely,
  // while an empty required one becomes an empty element.
  const bool obrigatorio = ocorrencias == 1;
  std::string buffer;  // the rendering of non-text values
  std::string_view conteudo;
  bool vazio = false;
  const bool decimal = EhDecimal(Tipo);

  switch (Tipo) {
    case tcStr:
      conteudo = Aparar(valor.VerTexto(buffer));
      vazio = conteudo.empty();
      break;
    case tcEsp: {
      // Emptiness is judged on the untrimmed text, so blanks alone count as present and produce an
      // element with no content; any non-digit after trimming adds an invalid warning.
      const std::string_view bruto = valor.VerTexto(buffer);
      conteudo = Aparar(bruto);
      vazio = bruto.empty();
      if (!SoDigitos(conteudo)) wAlerta(ID, TAG, Descricao, ERR_MSG_INVALIDO);
      break;
    }
    case tcInt: {
      const std::int64_t v = valor.ComoInteiro();
      buffer = std::to_string(v);
      // With min == max > 0 the number is left-padded to max digits: 7 with max 3 becomes "0007",
      // then its last three characters, "007".
      if (min == max && max > 0) {
        std::string z(static_cast<std::size_t>(max), '0');
        z += buffer;
        buffer = z.substr(z.size() - static_cast<std::size_t>(max));
      }
      conteudo = buffer;
      // Zero means absent for an optional integer but is written for a required one.
      vazio = v == 0 && !obrigatorio;
      break;
    }
    case tcDat:
    case tcDatCFe:
    case tcDatHor: {
      const TDateParts p = DecodeDateTime(valor.ComoDataHora());
      vazio = DataZero(p);
      if (!vazio) {
        // tcDat and tcDatHor use dashes and tcDatCFe the compact form; tcDatHor then adds 'T' and
        // hh:mm:ss.
        buffer = RenderizarData(p, Tipo != tcDatCFe);
        if (Tipo == tcDatHor) {
          buffer += 'T';
          buffer += RenderizarHora(p, true);
        }
        conteudo = buffer;
      }
      break;
    }
    case tcHor:
    case tcHorCFe: {
      const TDateParts p = DecodeDateTime(valor.ComoDataHora());
      // Midnight counts as empty, so 00:00:00 is never written as a value. tcHor uses colons and
      // tcHorCFe uses none.
      vazio = p.hour == 0 && p.minute == 0 && p.second == 0;
      if (!vazio) buffer = RenderizarHora(p, Tipo == tcHor);
      conteudo = buffer;
      break;
    }
    default: {  // the decimal types
      const int casas = CasasDecimais(Tipo);
      const double v = valor.ComoReal();
      // Rendering to ten places shows whether any non-zero digit lies past the allowed ones.
      // 1.2345 as tcDe2 gives "1.2345000000", whose digits after "1.23" are not all zero, so a
      // maximum-decimals warning naming 2 is added.
      const std::string dez = FormatarFixo(v, 10);
      const std::size_t ponto = dez.find('.');
      if (ponto != std::string::npos &&
          dez.find_first_not_of('0', ponto + 1 + static_cast<std::size_t>(casas)) != std::string::npos)
        wAlerta(ID, TAG, Descricao, std::string(ERR_MSG_MAXIMO_DECIMAIS) + " " + std::to_string(casas));
      // SuprimirDecimais drops the places only for whole values, so 3.0 is written as "3" but 3.5
      // as tcDe2 is "3.50".
      if (Opcoes.SuprimirDecimais && std::isfinite(v) && v == std::trunc(v))
        buffer = FormatarFixo(v, 0);
      else
        buffer = FormatarFixo(v, casas);
      conteudo = buffer;
      vazio = v == 0 && !obrigatorio;
      break;
    }
  }

  std::string alerta;
  const std::size_t tamanho = Comprimento(conteudo);
  if (obrigatorio && vazio && min > 0) alerta = ERR_MSG_VAZIO;
  // Lengths count characters of the rendered value before escaping. A value shorter than min is
  // reported only when it has more than one character, so a single character never draws this
  // warning.
  if (tamanho < static_cast<std::size_t>(std::max(min, 0)) && alerta.empty() && tamanho > 1) alerta = ERR_MSG_MENOR;
  // Decimal types get one extra character for the point, and a too-long value replaces any earlier
  // warning.
  const long limite = static_cast<long>(max) + (decimal ? 1 : 0);
  if (static_cast<long>(tamanho) > limite) alerta = ERR_MSG_MAIOR;
  // The value is quoted in every warning except the empty one, and never for a value counted as
  // empty.
  if (!alerta.empty() && alerta != ERR_MSG_VAZIO && !vazio) alerta += " [" + valor.ComoTexto() + "]";
  wAlerta(ID, TAG, Descricao, alerta);

  if (Opcoes.SomenteValidar) return;
  // A required empty field becomes "<TAG/>" or "<TAG></TAG>", as TagVaziaNoFormatoResumido
  // selects.
  if (obrigatorio && vazio) {
    if (Opcoes.IdentarXML) AcrescentarIdentacao();
    if (Opcoes.TagVaziaNoFormatoResumido) {
      ArquivoFormatoXML += '<';
      ArquivoFormatoXML += TAG;
      ArquivoFormatoXML += "/>";
    } else {
      ArquivoFormatoXML += '<';
      ArquivoFormatoXML += TAG;
      ArquivoFormatoXML += "></";
      ArquivoFormatoXML += TAG;
      ArquivoFormatoXML += '>';
    }
    if (Opcoes.IdentarXML) ArquivoFormatoXML += "\r\n";
  } else if (!vazio) {
    if (Opcoes.IdentarXML) AcrescentarIdentacao();
    ArquivoFormatoXML += '<';
    ArquivoFormatoXML += TAG;
    ArquivoFormatoXML += '>';
    // ManterLatin1 keeps characters up to U+00FF as UTF-8; otherwise the text goes through
    // escaping and the optional accent filter.
    if (Opcoes.ManterLatin1)
      AcrescentarTextoLatin1(ArquivoFormatoXML, Opcoes.RetirarEspacos, conteudo);
    else
      AcrescentarTextoFiltrado(ArquivoFormatoXML, Opcoes.RetirarEspacos, conteudo, Opcoes.RetirarAcentos);
    ArquivoFormatoXML += "</";
    ArquivoFormatoXML += TAG;
    ArquivoFormatoXML += '>';
    if (Opcoes.IdentarXML) ArquivoFormatoXML += "\r\n";
  }
}

void TGerador::wCampoCNPJCPF(std::string_view ID1, std::string_view ID2, std::string_view CNPJCPF, int cPais) {
  // Any cPais other than 1058 writes only an empty CNPJ element, without looking at the document.
  if (cPais != 1058) {
    wCampo(tcStr, ID1, "CNPJ", 0, 0, 1, "");
    return;
  }
  const std::string doc = Digitos(Aparar(CNPJCPF));
  // The digit count picks the element: 11 digits make a CPF and 14 a CNPJ. Any other count writes
  // no element and only warns under the joined IDs.
  if (doc.size() == 11) {
    wCampo(tcStr, ID2, "CPF", 11, 11, 1, doc);
    if (!ValidarCPF(doc)) wAlerta(ID2, "CPF", "CPF", ERR_MSG_INVALIDO);
  } else if (doc.size() == 14) {
    wCampo(tcStr, ID1, "CNPJ", 14, 14, 1, doc);
    if (!ValidarCNPJ(doc)) wAlerta(ID1, "CNPJ", "CNPJ", ERR_MSG_INVALIDO);
  } else {
    wAlerta(std::string(ID1) + "-" + std::string(ID2), "CNPJ-CPF", "CNPJ/CPF", ERR_MSG_VAZIO);
  }
}

void TGerador::wCampoCNPJ(std::string_view ID, std::string_view CNPJ, int cPais, bool obrigatorio) {
  if (cPais != 1058) {
    wCampo(tcStr, ID, "CNPJ", 0, 0, 1, "");
    return;
  }
  const std::string doc = Digitos(Aparar(CNPJ));
  // Written as tcEsp with length 14, so wCampo reports a wrong length and, when the field is
  // required, emptiness, before the check-digit test that follows.
  wCampo(tcEsp, ID, "CNPJ", 14, 14, obrigatorio ? 1 : 0, doc, "CNPJ(MF)");
  if (!ValidarCNPJ(doc)) wAlerta(ID, "CNPJ", "CNPJ(MF)", ERR_MSG_INVALIDO);
}

void TGerador::wCampoCPF(std::string_view ID, std::string_view CPF, int cPais, bool obrigatorio) {
  if (cPais != 1058) {
    wCampo(tcStr, ID, "CPF", 0, 0, 1, "");
    return;
  }
  const std::string doc = Digitos(Aparar(CPF));
  wCampo(tcEsp, ID, "CPF", 11, 11, obrigatorio ? 1 : 0, doc, "CPF");
  if (!ValidarCPF(doc)) wAlerta(ID, "CPF", "CPF", ERR_MSG_INVALIDO);
}

void TGerador::wAlerta(std::string_view ID, std::string_view TAG, std::string_view Descricao, std::string_view Alerta) {
  // Blank warnings are ignored, so callers such as wCampo may pass their result unconditionally.
  if (Aparar(Alerta).empty()) return;
  std::string s = Opcoes.FormatoAlerta;
  // Placeholders are replaced one after another, so text inserted for an earlier one is searched
  // again for the later ones.
  SubstituirTodos(s, "%TAGNIVEL%", tagNivel_);
  SubstituirTodos(s, "%TAG%", TAG);
  SubstituirTodos(s, "%ID%", ID);
  SubstituirTodos(s, "%MSG%", Alerta);
  SubstituirTodos(s, "%DESCRICAO%", Aparar(Descricao));
  ListaDeAlertas.push_back(std::move(s));
}

void TGerador::wTexto(std::string_view Texto) {
  if (!Opcoes.SomenteValidar) ArquivoFormatoXML += Texto;
}

bool TGerador::SalvarArquivo(const std::string& CaminhoArquivo, TpcnFormatoGravacao FormatoGravacao) const {
  const std::string& texto = FormatoGravacao == fgTXT ? ArquivoFormatoTXT : ArquivoFormatoXML;
  // Binary mode keeps the CRLF line end as written. Failures throw, so true is the only value ever
  // returned.
  std::ofstream f(CaminhoArquivo, std::ios::binary | std::ios::trunc);
  if (!f) throw EVKException("Não foi possível criar o arquivo \"" + CaminhoArquivo + "\"");
  f << texto << "\r\n";
  f.flush();
  if (!f) throw EVKException("Erro ao gravar o arquivo \"" + CaminhoArquivo + "\"");
  return true;
}

void TGerador::gtAjustarRegistros(std::string_view) {
  // The text rendering is driven by LayoutArquivoTXT, which this program never fills.
}

}  // namespace vk
