/*
 * Evaluates the values and conditions of a report template. ExpandirTexto walks a template's
 * segments, resolving each reference with AvaliarReferencia and rendering it with Formatar, which
 * starts from ValorParaTexto and applies the reference's format chain. AvaliarCondicao walks a
 * tree of And/Or/Not/comparison nodes; Operando evaluates the leaves and Comparar decides each
 * comparison. An unknown data set or field raises ERelatorio.
 */
#include "print/avaliador.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/codepage.h"

namespace vk::relatorio {

namespace {

// A string counts as a number only when strtod consumes all of it, so "" and "12a" fail while
// "12.5" gives 12.5.
bool ParaNumero(const TValor& v, double& out) {
  if (auto p = std::get_if<std::int64_t>(&v)) return out = static_cast<double>(*p), true;
  if (auto p = std::get_if<double>(&v)) return out = *p, true;
  if (auto p = std::get_if<bool>(&v)) return out = *p ? 1 : 0, true;
  if (auto p = std::get_if<TDateTime>(&v)) return out = p->value, true;
  if (auto p = std::get_if<std::string>(&v)) {
    if (p->empty()) return false;
    char* fim = nullptr;
    out = std::strtod(p->c_str(), &fim);
    return fim == p->c_str() + p->size();
  }
  return false;
}

// A string is tested by its text, before any numeric reading, so "0.0" is true and only "", "0"
// and "false" (exact case) are false.
bool Verdadeiro(const TValor& v) {
  if (std::holds_alternative<std::monostate>(v)) return false;
  if (auto p = std::get_if<std::string>(&v)) return !p->empty() && *p != "0" && *p != "false";
  double n = 0;
  return ParaNumero(v, n) && n != 0;
}

// Each '#' takes the next character of the value and other mask characters are copied; copying
// stops once the value runs out and any leftover value is appended. For example, "12345678" with
// "#####-###" gives "12345-678", and "123" with "##-##" gives "12-3".
std::string Mascara(const std::string& valor, const std::string& mascara) {
  std::string out;
  std::size_t i = 0;
  for (char m : mascara) {
    if (i >= valor.size()) break;
    if (m == '#') out += valor[i++];
    else out += m;
  }
  out += valor.substr(std::min(i, valor.size()));
  return out;
}

// Shifts ASCII letters and the Latin-1 range by 32. The multiplication and division signs (0xD7,
// 0xF7) are skipped, and 0xDF and 0xFF fall outside the ranges, so they stay unchanged.
std::string Caixa(const std::string& s, bool alta) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = DecodeUtf8(s, i);
    if (alta) {
      if (c >= U'a' && c <= U'z') c -= 32;
      else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c -= 32;
    } else {
      if (c >= U'A' && c <= U'Z') c += 32;
      else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c += 32;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Strings that do not parse, empty values and other non-numeric values come back unchanged, so the
// caller must check for TDateTime.
TValor ComoData(const TValor& v) {
  if (std::holds_alternative<TDateTime>(v)) return v;
  if (auto p = std::get_if<std::string>(&v)) {
    TDateTime d;
    if (TryParseDateTime(*p, d)) return d;
    return v;
  }
  double n = 0;
  if (ParaNumero(v, n)) return TDateTime(n);
  return v;
}

}  // namespace

// Formats the absolute value, groups the integer digits with '.' and uses ',' for decimals. The
// sign is added only when the rounded text is not all zeros, so -0.001 with 2 places gives "0,00".
// For example, 1234567.891 with 2 places gives "1.234.567,89".
std::string FormatarNumeroBR(double valor, int casas) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", casas, std::fabs(valor));
  std::string s(buf);
  const auto ponto = s.find('.');
  std::string inteiro = s.substr(0, ponto);
  const std::string frac = ponto == std::string::npos ? "" : s.substr(ponto + 1);
  std::string out;
  for (std::size_t i = 0; i < inteiro.size(); ++i) {
    if (i > 0 && (inteiro.size() - i) % 3 == 0) out += '.';
    out += inteiro[i];
  }
  if (!frac.empty()) out += "," + frac;
  const bool zero = out.find_first_not_of("0.,") == std::string::npos;
  return (valor < 0 && !zero ? "-" : "") + out;
}

std::string ValorParaTexto(const TValor& v) {
  if (auto p = std::get_if<std::string>(&v)) return *p;
  if (auto p = std::get_if<std::int64_t>(&v)) return std::to_string(*p);
  if (auto p = std::get_if<bool>(&v)) return *p ? "Sim" : "Não";
  if (auto p = std::get_if<double>(&v)) {
    // Shortest of up to four decimals, decimal comma, no grouping.
    std::string s = FormatarNumeroBR(*p, 4);
    std::string out;
    for (char c : s)
      if (c != '.') out += c;
    while (!out.empty() && out.back() == '0' && out.find(',') != std::string::npos) out.pop_back();
    if (!out.empty() && out.back() == ',') out.pop_back();
    return out;
  }
  if (auto p = std::get_if<TDateTime>(&v)) {
    if (p->IsZero()) return {};
    // Whole serial values are shown as a date only, fractional ones as a date and time.
    return p->value == std::floor(p->value) ? DataBR(*p) : DataHoraBR(*p);
  }
  return {};
}

// Formats apply in order. The first sees the original value; later ones re-read the text built so
// far. A Data or Numero step leaves the text unchanged when it cannot convert. Zeros pads only
// non-empty text.
std::string Formatar(const TValor& v, const std::vector<TFormato>& formatos) {
  using T = TFormato::TTipo;
  if (formatos.empty()) return ValorParaTexto(v);
  std::string texto = ValorParaTexto(v);
  bool primeiro = true;
  for (const auto& f : formatos) {
    switch (f.tipo) {
      case T::Data: {
        const TValor d = primeiro ? ComoData(v) : ComoData(TValor(texto));
        if (auto p = std::get_if<TDateTime>(&d)) texto = p->IsZero() ? "" : FormatDateTime(f.argumento, *p);
        break;
      }
      case T::Numero: {
        double n = 0;
        if (ParaNumero(primeiro ? v : TValor(texto), n)) texto = FormatarNumeroBR(n, f.numero);
        break;
      }
      case T::Zeros:
        if (!texto.empty() && texto.size() < static_cast<std::size_t>(f.numero))
          texto.insert(0, static_cast<std::size_t>(f.numero) - texto.size(), '0');
        break;
      case T::Mascara:
        texto = Mascara(texto, f.argumento);
        break;
      case T::Maiusculas:
        texto = Caixa(texto, true);
        break;
      case T::Minusculas:
        texto = Caixa(texto, false);
        break;
      case T::SeVazio:
        if (texto.empty()) texto = f.argumento;
        break;
    }
    primeiro = false;
  }
  return texto;
}

TValor AvaliarReferencia(const TReferencia& ref, const TContexto& ctx) {
  if (ref.conjunto == "#") {
    if (ref.campo == "pagina") return std::string(kMarcaPagina);
    if (ref.campo == "paginas") return std::string(kMarcaPaginas);
    // Row numbers are shown 1-based, while ctx.linha is 0-based; any other "#" field yields the
    // current date-time.
    if (ref.campo == "linha") return static_cast<std::int64_t>(ctx.linha + 1);
    return ctx.agora;
  }
  if (ref.conjunto.empty()) {
    const TValor* v = ctx.dados ? ctx.dados->Variavel(ref.campo) : nullptr;
    return v ? *v : TValor{};
  }
  const TConjuntoDados* c = ctx.dados ? ctx.dados->Procurar(ref.conjunto) : nullptr;
  if (!c) throw ERelatorio("Conjunto de dados \"" + ref.conjunto + "\" não existe.");
  const int campo = c->IndiceCampo(ref.campo);
  if (campo < 0)
    throw ERelatorio("Campo \"" + ref.campo + "\" não existe no conjunto de dados \"" + c->Nome() + "\".");
  // Only the context's own data set follows the current row; any other set is read at row 0.
  const std::size_t linha = c == ctx.conjunto ? ctx.linha : 0;
  return c->Valor(linha, campo);
}

std::string ExpandirTexto(const TTextoModelo& texto, const TContexto& ctx) {
  std::string out;
  for (const auto& s : texto) {
    if (s.referencia) out += Formatar(AvaliarReferencia(*s.referencia, ctx), s.referencia->formatos);
    else out += s.literal;
  }
  return out;
}

namespace {

TValor Operando(const TCondicao& c, const TContexto& ctx) {
  switch (c.tipo) {
    case TCondicao::TTipo::Numero: return c.numero;
    case TCondicao::TTipo::Texto: return c.texto;
    case TCondicao::TTipo::Referencia: {
      TValor v = AvaliarReferencia(c.referencia, ctx);
      // Formatting turns the value into text, so a comparison sees it as a number only if that
      // text still parses.
      if (!c.referencia.formatos.empty()) return Formatar(v, c.referencia.formatos);
      return v;
    }
    default: return AvaliarCondicao(c, ctx);
  }
}

// Compares numerically when both sides parse, including bools as 1/0; otherwise it compares the
// texts byte by byte. Any operator not matched above acts as ">=".
bool Comparar(const TValor& a, const TValor& b, const std::string& op) {
  double x = 0, y = 0;
  int cmp = 0;
  if (ParaNumero(a, x) && ParaNumero(b, y)) {
    cmp = x < y ? -1 : x > y ? 1 : 0;
  } else {
    const std::string s = ValorParaTexto(a), t = ValorParaTexto(b);
    cmp = s.compare(t);
    cmp = cmp < 0 ? -1 : cmp > 0 ? 1 : 0;
  }
  if (op == "=") return cmp == 0;
  if (op == "<>") return cmp != 0;
  if (op == "<") return cmp < 0;
  if (op == ">") return cmp > 0;
  if (op == "<=") return cmp <= 0;
  return cmp >= 0;
}

}  // namespace

bool AvaliarCondicao(const TCondicao& c, const TContexto& ctx) {
  switch (c.tipo) {
    // And and Or short-circuit and expect two children; Not uses only the first. Any leaf type is
    // judged by Verdadeiro.
    case TCondicao::TTipo::E: return AvaliarCondicao(*c.filhos[0], ctx) && AvaliarCondicao(*c.filhos[1], ctx);
    case TCondicao::TTipo::Ou: return AvaliarCondicao(*c.filhos[0], ctx) || AvaliarCondicao(*c.filhos[1], ctx);
    case TCondicao::TTipo::Nao: return !AvaliarCondicao(*c.filhos[0], ctx);
    case TCondicao::TTipo::Comparacao:
      return Comparar(Operando(*c.filhos[0], ctx), Operando(*c.filhos[1], ctx), c.operador);
    default: return Verdadeiro(Operando(c, ctx));
  }
}

}  // namespace vk::relatorio
