/*
 * Turns document bytes into UTF-8 text and reads fields from it by plain text search, without
 * building a tree. File bytes pass through DecodificarTexto (byte-order mark, then a UTF-8 check,
 * then Windows-1252) into SetArquivo. rExtrai then narrows the text level by level: each level's
 * range bounds the search of the next, and the range found becomes the current group.
 * ConteudoCampo, rCampo and rAtributo read only the current group, which SetGrupo can replace with
 * an owned text; rCampo converts by field type into a TValorLido, whose As* methods convert again
 * on demand. Every stored range is an offset into the loaded text, so loading another text resets
 * them all.
 */
#include "mdfe/leitor.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "core/codepage.h"
#include "core/errors.h"

namespace vk {
namespace {

// Every byte up to the space counts as blank; bytes of UTF-8 sequences are above 0x7F and are
// kept.
bool EhBranco(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Aparar(std::string_view s) {
  while (!s.empty() && EhBranco(s.front())) s.remove_prefix(1);
  while (!s.empty() && EhBranco(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view AparaDireita(std::string_view s) {
  while (!s.empty() && EhBranco(s.back())) s.remove_suffix(1);
  return s;
}

char Maiuscula(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Maiusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Maiuscula(c);
  return r;
}

// Plain search in [from, end) of s.
std::size_t Buscar(std::string_view s, std::string_view agulha, std::size_t from = 0) {
  // The guard keeps s.size() − from from underflowing and rejects a needle longer than what
  // remains to search.
  if (from > s.size() || agulha.size() > s.size() - from) return std::string_view::npos;
  const void* p = memmem(s.data() + from, s.size() - from, agulha.data(), agulha.size());
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - s.data()) : std::string_view::npos;
}

// Search of an upper-case needle that begins with '<' in s taken as upper case (ASCII).
std::size_t BuscarSemCaixa(std::string_view s, std::string_view agulha) {
  // Only the needle's first character is found with memchr, and it is matched exactly, so it must
  // have no case, which holds for '<'. The remaining characters are compared after upper-casing
  // the text, so the needle must already be upper case. fim is one past the last start that leaves
  // room for n characters, so p[i] never reads beyond s.
  const std::size_t n = agulha.size();
  if (n == 0 || n > s.size()) return std::string_view::npos;
  const char* base = s.data();
  const char* fim = base + s.size() - n + 1;
  const char* p = base;
  while (p < fim) {
    p = static_cast<const char*>(std::memchr(p, agulha[0], static_cast<std::size_t>(fim - p)));
    if (!p) return std::string_view::npos;
    std::size_t i = 1;
    while (i < n && Maiuscula(p[i]) == agulha[i]) ++i;
    if (i == n) return static_cast<std::size_t>(p - base);
    ++p;
  }
  return std::string_view::npos;
}

[[noreturn]] void ErroConversao(std::string_view texto, std::string_view tipo) {
  throw EVKException("\"" + std::string(texto) + "\" não é " + std::string(tipo) + " válido");
}

// Whole-text integer: optional blanks before, optional sign, decimal digits.
std::int64_t ConverterInteiro(std::string_view s) {
  // Only spaces are skipped here, not other blanks; callers that need full trimming trim first.
  std::string_view t = s;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  bool negativo = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negativo = t.front() == '-';
    t.remove_prefix(1);
  }
  std::int64_t r = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
  // from_chars accepts its own '-', so a '-' left after the sign, as in "--5", is rejected
  // explicitly. For example, "+7" gives 7 and "  -12" gives −12, while "" and "-" throw.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size() || t.front() == '-') ErroConversao(s, "um número inteiro");
  return negativo ? -r : r;
}

int Parte(std::string_view conteudo, std::size_t pos1, std::size_t tamanho) {
  // pos1 counts from 1 and substr clamps the length, so a short text yields fewer digits. A pos1
  // of 0 wraps around and, like a position past the end, gives an empty part that throws.
  const std::string_view parte = pos1 - 1 < conteudo.size() ? conteudo.substr(pos1 - 1, tamanho) : std::string_view();
  const std::int64_t v = ConverterInteiro(parte);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) ErroConversao(parte, "um número inteiro");
  return static_cast<int>(v);
}

TDateTime Data(std::string_view c, int a, int m, int d) {
  try {
    // EncodeDate reports impossible dates as std::invalid_argument, which is rethrown with the
    // whole field text. A non-numeric part has already thrown EVKException from Parte.
    return EncodeDate(Parte(c, a, 4), Parte(c, m, 2), Parte(c, d, 2));
  } catch (const std::invalid_argument&) {
    throw EVKException("\"" + std::string(c) + "\" não é uma data válida");
  }
}

TDateTime Hora(std::string_view c, int h, int m, int s) {
  try {
    return EncodeTime(Parte(c, h, 2), Parte(c, m, 2), Parte(c, s, 2));
  } catch (const std::invalid_argument&) {
    throw EVKException("\"" + std::string(c) + "\" não é uma hora válida");
  }
}

// A decimal number as written in a document: sign, digits, point, exponent. "inf" and "nan", which
// the standard parser would take, are not numbers here.
bool LerReal(std::string_view s, double& r) {
  std::string_view t = s;
  // from_chars rejects a leading '+', so it is dropped here. After an optional '-', the next
  // character must be a digit or '.', which keeps "inf" and "nan" out. "1.5x" fails because the
  // whole text must be consumed.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  const std::size_t inicio = !t.empty() && t.front() == '-' ? 1 : 0;
  if (t.size() <= inicio || !(std::isdigit(static_cast<unsigned char>(t[inicio])) || t[inicio] == '.')) return false;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
  return ec == std::errc() && p == t.data() + t.size();
}

double ConverterReal(std::string_view s) {
  double r = 0;
  // Unlike AsFloat, a text that is not a number gives 0 instead of throwing.
  return LerReal(s, r) ? r : 0;
}

void SubstituirTodos(std::string& s, std::string_view de, std::string_view para) {
  std::size_t pos = s.find(de);
  if (pos == std::string::npos) return;
  std::string r;
  r.reserve(s.size());
  std::size_t ini = 0;
  // One pass builds a new string, so text inserted by a replacement is not searched again in the
  // same call.
  for (; pos != std::string::npos; pos = s.find(de, ini)) {
    r.append(s, ini, pos - ini);
    r.append(para);
    ini = pos + de.size();
  }
  r.append(s, ini, std::string::npos);
  s.swap(r);
}

int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Maiuscula(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each pair of hexadecimal digits is the code of one character of the 8-bit (Windows-1252) code
// page, so "&#x80;" is the euro sign; the result is held in UTF-8 like every other text.
std::string HexParaTexto(std::string_view hex) {
  std::string bytes;
  // With an odd length, the last single digit becomes its own byte, so "4" gives 4. "41" gives
  // byte 65, and a value of 0 is pushed as well.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::string_view par = hex.substr(i, 2);
    int v = 0;
    for (char c : par) {
      const int d = ValorHex(c);
      if (d < 0) throw EVKException("\"" + std::string(par) + "\" não é um valor hexadecimal válido");
      v = v * 16 + d;
    }
    bytes.push_back(static_cast<char>(v));
  }
  return Cp1252ToUtf8(bytes);
}

bool Utf8Valido(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { ++i; continue; }
    const std::size_t antes = i;
    // DecodeUtf8 advances i past each sequence. Its 0xFFFD marks bad bytes, except when the text
    // really holds that character as the three bytes compared.
    if (DecodeUtf8(s, i) == 0xFFFD && !(i - antes == 3 && s.substr(antes, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

std::string Utf16ParaUtf8(std::string_view bytes, bool bigEndian) {
  std::string r;
  r.reserve(bytes.size() / 2);
  // A trailing odd byte has no partner and is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
    char32_t u = bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    // A high surrogate followed by a low one is combined into one code point: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate is passed on unchanged.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const unsigned c0 = static_cast<unsigned char>(bytes[i + 2]), c1 = static_cast<unsigned char>(bytes[i + 3]);
      const char32_t baixo = bigEndian ? (c0 << 8 | c1) : (c1 << 8 | c0);
      if (baixo >= 0xDC00 && baixo <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (baixo - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(r, u);
  }
  return r;
}

std::string DecodificarTexto(std::string bytes) {
  // UTF-16 holding only ASCII is also valid UTF-8, because its zero bytes are ASCII, so the marks
  // must be tested first. Text without a mark that is not valid UTF-8 is taken as Windows-1252.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) return Utf16ParaUtf8(std::string_view(bytes).substr(2), false);
  if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFE\xFF") == 0) return Utf16ParaUtf8(std::string_view(bytes).substr(2), true);
  if (Utf8Valido(bytes)) return bytes;
  return Cp1252ToUtf8(bytes);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TValorLido

std::string TValorLido::AsString() const {
  if (auto s = std::get_if<std::string>(&v_)) return *s;
  if (auto i = std::get_if<std::int64_t>(&v_)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v_)) {
    char b[64];
    // The value is printed with 15 significant digits, so 0.1 gives "0.1" and 1e20 gives "1e+20".
    std::snprintf(b, sizeof b, "%.15g", *d);
    return b;
  }
  const TDateTime dt = std::get<TDateTime>(v_);
  return dt.IsZero() ? std::string() : DataHoraBR(dt);
}

std::int64_t TValorLido::AsInt64() const {
  if (auto i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto d = std::get_if<double>(&v_)) {
    // The 9.2e18 bound keeps the value inside the int64 range before the cast. nearbyint follows
    // the current rounding mode, which rounds to even by default: 2.5 gives 2 and 3.5 gives 4.
    if (!std::isfinite(*d) || std::fabs(*d) > 9.2e18) throw EVKException("Valor fora dos limites de um número inteiro");
    return static_cast<std::int64_t>(std::nearbyint(*d));
  }
  // A date-time gives its day count, truncated toward zero.
  if (auto dt = std::get_if<TDateTime>(&v_)) return static_cast<std::int64_t>(std::trunc(dt->value));
  const std::string_view s = Aparar(std::get<std::string>(v_));
  // Blank text gives 0; any other text must be a whole integer or ConverterInteiro throws.
  return s.empty() ? 0 : ConverterInteiro(s);
}

int TValorLido::AsInteger() const {
  const std::int64_t v = AsInt64();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw EVKException("\"" + std::to_string(v) + "\" está fora dos limites de um número inteiro");
  return static_cast<int>(v);
}

double TValorLido::AsFloat() const {
  if (auto d = std::get_if<double>(&v_)) return *d;
  if (auto i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (auto dt = std::get_if<TDateTime>(&v_)) return dt->value;
  const std::string_view s = Aparar(std::get<std::string>(v_));
  if (s.empty()) return 0;
  double r = 0;
  // A non-numeric text throws here, whereas rCampo's decimal types turn it into 0.
  if (!LerReal(s, r)) ErroConversao(s, "um número");
  return r;
}

TDateTime TValorLido::AsDateTime() const {
  if (auto dt = std::get_if<TDateTime>(&v_)) return *dt;
  if (auto d = std::get_if<double>(&v_)) return TDateTime(*d);
  if (auto i = std::get_if<std::int64_t>(&v_)) return TDateTime(static_cast<double>(*i));
  const std::string_view s = Aparar(std::get<std::string>(v_));
  if (s.empty()) return TDateTime();
  TDateTime r;
  if (!TryParseDateTime(s, r)) ErroConversao(s, "uma data");
  return r;
}

// ---------------------------------------------------------------------------------------------
// Entity decoding

std::string ReverterFiltroTextoXML(std::string_view aTexto) {
  std::string s(aTexto);
  // Texts without '&' skip decoding but are still trimmed at the end.
  if (s.find('&') != std::string::npos) {
    // Named entities are replaced before hexadecimal ones. "&#39;" is the only decimal entity
    // handled; any other "&#nn;" is left as written.
    SubstituirTodos(s, "&amp;", "&");
    SubstituirTodos(s, "&lt;", "<");
    SubstituirTodos(s, "&gt;", ">");
    SubstituirTodos(s, "&quot;", "\"");
    SubstituirTodos(s, "&#39;", "'");
    // Each replacement is shorter than the entity it replaces, so the loop ends.
    for (std::size_t p; (p = s.find("&#x")) != std::string::npos;) {
      const std::size_t q = s.find(';', p);
      // An entity without ';' runs to the end of the text, so a trailing "&#x41" takes "41" as its
      // hex. "&#x;" has empty hex and is simply removed.
      const std::string entidade = q == std::string::npos ? s.substr(p) : s.substr(p, q - p + 1);
      const std::size_t nHex = entidade.size() - 3 - (q == std::string::npos ? 0 : 1);
      // Every occurrence of the same entity is replaced at once.
      SubstituirTodos(s, entidade, HexParaTexto(std::string_view(entidade).substr(3, nHex)));
    }
  }
  return std::string(Aparar(s));
}

// ---------------------------------------------------------------------------------------------
// TLeitor

void TLeitor::SetArquivo(std::string texto) {
  // The level ranges and the continuation cache are offsets into the old text, so they are reset
  // along with it.
  arquivo_ = std::move(texto);
  niveis_.fill(TFaixa{});
  for (auto& c : continuacao_) c.valido = false;
  grupo_ = TFaixa{};
  grupoProprio_ = false;
  grupoTexto_.clear();
}

std::string_view TLeitor::Grupo() const { return grupoProprio_ ? std::string_view(grupoTexto_) : Texto(grupo_); }

void TLeitor::SetGrupo(std::string texto) {
  // The owned text stays the group until rExtrai, GrupoArquivo or SetArquivo switches back to
  // ranges of the loaded text.
  grupoTexto_ = std::move(texto);
  grupoProprio_ = true;
}

void TLeitor::GrupoArquivo() {
  grupoProprio_ = false;
  grupo_ = TFaixa{0, arquivo_.size()};
}

bool TLeitor::CarregarArquivo(const std::string& CaminhoArquivo) {
  std::ifstream f(CaminhoArquivo, std::ios::binary);
  if (!f) throw EVKException("Não foi possível abrir o arquivo \"" + CaminhoArquivo + "\"");
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw EVKException("Erro ao ler o arquivo \"" + CaminhoArquivo + "\"");
  // Failures throw, so true is the only result.
  SetArquivo(DecodificarTexto(std::move(bytes)));
  return true;
}

bool TLeitor::CarregarArquivo(std::istream& Stream) {
  // The stream's state is not checked: whatever was read is decoded and loaded.
  std::string bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
  SetArquivo(DecodificarTexto(std::move(bytes)));
  return true;
}

std::string_view TLeitor::rExtrai(int nivel, std::string_view TagInicio, std::string_view TagFim, int item) {
  // Level 0 is reset to the whole text on each call. Level 1 therefore searches the whole file,
  // and level n searches inside level n−1's last result.
  if (nivel < 1 || nivel >= kNiveis) throw EVKException("Nível de grupo inválido: " + std::to_string(nivel));
  niveis_[0] = TFaixa{0, arquivo_.size()};
  const TFaixa pai = niveis_[static_cast<std::size_t>(nivel - 1)];
  grupoProprio_ = false;
  // The current group is emptied first, so after a failed search the field readers find nothing.
  grupo_ = TFaixa{};
  const std::string_view texto(arquivo_);

  // An empty TagFim means the element closes with TagInicio's name.
  const std::string_view nomeFim = Aparar(TagFim).empty() ? Aparar(TagInicio) : Aparar(TagFim);
  std::string F = "</";
  F += nomeFim;
  F += '>';

  TContinuacao& c = continuacao_[static_cast<std::size_t>(nivel)];
  // Searches start at the parent's beginning and cannot pass its end, because paiTexto is cut at
  // pai.fim.
  const std::string_view paiTexto = texto.substr(0, pai.fim);
  std::size_t inicio = pai.ini;
  // Asking for item n right after item n−1, with the same parent and the same tags, resumes after
  // the previous closing tag. Reading items 1..N then costs one pass instead of repeated skips
  // from the parent's start.
  if (item > 1 && c.valido && c.item == item - 1 && c.pai.ini == pai.ini && c.pai.fim == pai.fim &&
      c.tagInicio == TagInicio && c.tagFim == F) {
    inicio = c.proximo;
  } else {
    // Otherwise item k skips k−1 closing tags: item 3 of "<det>…</det>" skips two "</det>" and
    // takes the third.
    for (int k = 1; k < item; ++k) {
      const std::size_t p = Buscar(paiTexto, F, inicio);
      if (p == std::string_view::npos) {
        c.valido = false;
        return {};
      }
      inicio = p + F.size();
    }
  }

  const std::size_t p = Buscar(paiTexto, F, inicio);
  if (p == std::string_view::npos) {
    c.valido = false;
    return {};
  }
  const std::size_t fimF = p + F.size();
  c.valido = true;
  c.pai = pai;
  c.tagInicio.assign(TagInicio);
  c.tagFim = F;
  c.item = item;
  c.proximo = fimF;

  const std::string_view T = texto.substr(inicio, fimF - inicio);
  std::string abre = "<";
  abre += TagInicio;
  const std::size_t base = abre.size();
  std::size_t o = std::string_view::npos;
  // The opening may be "<Tag>", "<Tag " followed by attributes, or "<Tag:". The three are tried in
  // that order, and the search covers only this item's segment, so an earlier item's opening is
  // never taken.
  for (char fecho : {'>', ' ', ':'}) {
    abre.resize(base);
    abre += fecho;
    o = Buscar(T, abre);
    if (o != std::string_view::npos) break;
  }
  // Without an opening the result is empty and this level's range keeps its previous value.
  if (o == std::string_view::npos) return {};

  // The result runs from the opening to the closing '>', with trailing blanks removed. Its range
  // becomes both this level and the current group.
  const std::string_view resultado = AparaDireita(T.substr(o));
  const TFaixa faixa{inicio + o, inicio + o + resultado.size()};
  niveis_[static_cast<std::size_t>(nivel)] = faixa;
  grupo_ = faixa;
  return resultado;
}

std::string_view TLeitor::ConteudoCampo(std::string_view TAG, std::string_view TAGparada) const {
  const std::string_view g = Grupo();
  // Tags compare case-insensitively, and only "<TAG>" without attributes matches.
  const std::string tag = Maiusculas(Aparar(TAG));
  const std::string abre = "<" + tag + ">";
  const std::size_t pos = BuscarSemCaixa(g, abre);
  if (pos == std::string_view::npos) return {};
  const std::string_view parada = Aparar(TAGparada);
  // If the stop tag's first occurrence comes before the field, the field belongs to a later group
  // and nothing is returned. A stop tag that is absent or comes after the field changes nothing.
  if (!parada.empty()) {
    std::string marca = "<";
    marca += Maiusculas(parada);
    marca += '>';
    const std::size_t pp = BuscarSemCaixa(g, marca);
    if (pp != std::string_view::npos && pp < pos) return {};
  }
  const std::size_t ini = pos + abre.size();
  // The closing used is the first one in the group; if it lies before the opening, the result is
  // empty.
  const std::size_t fecha = BuscarSemCaixa(g, "</" + tag + ">");
  if (fecha == std::string_view::npos || fecha < ini) return {};
  return Aparar(g.substr(ini, fecha - ini));
}

TValorLido TLeitor::rCampo(TpcnTipoCampo Tipo, std::string_view TAG, std::string_view TAGparada) const {
  const std::string_view c = ConteudoCampo(TAG, TAGparada);
  switch (Tipo) {
    case tcStr:
      // tcStr is entity-decoded and trimmed, while tcEsp keeps the raw text.
      return TValorLido(ReverterFiltroTextoXML(c));
    case tcEsp:
      return TValorLido(std::string(c));
    case tcInt: {
      std::int64_t v = 0;
      // Non-digits are skipped, not rejected, so "-12" gives 12 and "1.5" gives 15. The bound
      // throws before v·10+9 could pass the int64 maximum, and an empty field gives 0.
      for (char ch : c) {
        if (ch < '0' || ch > '9') continue;
        if (v > (std::numeric_limits<std::int64_t>::max() - 9) / 10) ErroConversao(c, "um número inteiro");
        v = v * 10 + (ch - '0');
      }
      return TValorLido(v);
    }
    case tcDat:
      // For "AAAA-MM-DD", the year starts at 1, the month at 6 and the day at 9; an empty field
      // gives a zero date.
      return c.empty() ? TValorLido(TDateTime()) : TValorLido(Data(c, 1, 6, 9));
    case tcDatHor: {
      if (c.empty()) return TValorLido(TDateTime());
      const TDateTime d = Data(c, 1, 6, 9);
      // The time sits at 12, 15 and 18 of "AAAA-MM-DDThh:mm:ss", and any offset after it is
      // ignored.
      const TDateTime h = Hora(c, 12, 15, 18);
      // For a negative day count the day fraction is subtracted, so the time moves away from zero
      // just as the day count does.
      return TValorLido(TDateTime(d.value >= 0 ? d.value + h.value : d.value - h.value));
    }
    case tcHor:
      // The time is read as "hh:mm:ss".
      return c.empty() ? TValorLido(TDateTime()) : TValorLido(Hora(c, 1, 4, 7));
    case tcDatCFe:
      // The date is read as "AAAAMMDD" and the time as "hhmmss".
      return c.empty() ? TValorLido(TDateTime()) : TValorLido(Data(c, 1, 5, 7));
    case tcHorCFe:
      return c.empty() ? TValorLido(TDateTime()) : TValorLido(Hora(c, 1, 3, 5));
    default:  // the decimal types
      // A decimal field that is not a number reads as 0 through ConverterReal.
      return TValorLido(ConverterReal(c));
  }
}

std::string TLeitor::rCampoCNPJCPF(std::string_view TAGparada) const {
  // CPF is read only when no CNPJ content is found.
  std::string r = rCampo(tcStr, "CNPJ", TAGparada).AsString();
  if (r.empty()) r = rCampo(tcStr, "CPF", TAGparada).AsString();
  return r;
}

std::string TLeitor::rAtributo(std::string_view Atributo) const {
  const std::string_view g = Grupo();
  const std::string_view a = Aparar(Atributo);
  if (a.empty()) return {};
  // The attribute name is searched case-sensitively, and its first occurrence anywhere in the
  // group is used.
  const std::size_t p = Buscar(g, a);
  if (p == std::string_view::npos) return {};
  const std::string_view resto = Aparar(g.substr(p + a.size()));
  // Double quotes are used whenever any '"' follows the name, otherwise single quotes. The value
  // lies between the first two such quotes, so `Id="MDFe1"` read with "Id" gives MDFe1, decoded
  // and trimmed.
  const char aspas = resto.find('"') != std::string_view::npos ? '"' : '\'';
  const std::size_t q1 = resto.find(aspas);
  if (q1 == std::string_view::npos) return {};
  const std::size_t q2 = resto.find(aspas, q1 + 1);
  if (q2 == std::string_view::npos) return {};
  return ReverterFiltroTextoXML(resto.substr(q1 + 1, q2 - q1 - 1));
}

}  // namespace vk
