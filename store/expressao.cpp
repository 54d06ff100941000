/*
 * Parses an xBase index key expression into a list of parts and builds keys from raw record bytes.
 * Tokeniza splits the text into upper-cased names, digit runs and the few symbols it knows.
 * TAnalisador walks those tokens as a sum of terms, each a bare field or a function of one field,
 * checking field types and widths. The constructor also records which fields the text names, then
 * accepts the parse only when the key has one type and fits in 240 bytes. ChaveDaParte turns one
 * field's bytes into key bytes, and Avalia concatenates the parts read at their record offsets.
 */
#include "store/expressao.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace vk::store {
namespace {

struct TToken {
  enum TTipo { Nome, Numero, Simbolo, Fim } tipo;
  std::string texto;
};

// Names are upper-cased so that field lookup and function names compare without case. Only
// unsigned digit runs form numbers, so a sign or a decimal point makes the expression not
// evaluable.
std::vector<TToken> Tokeniza(std::string_view s, bool& ok) {
  std::vector<TToken> r;
  ok = true;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) { ++i; continue; }
    if (std::isalpha(c) || c == '_') {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      std::string n(s.substr(i, j - i));
      for (auto& ch : n) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      r.push_back({TToken::Nome, n});
      i = j;
    } else if (std::isdigit(c)) {
      size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      r.push_back({TToken::Numero, std::string(s.substr(i, j - i))});
      i = j;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '>') {
      r.push_back({TToken::Simbolo, "->"});
      i += 2;
    } else if (std::strchr("(),+", c) != nullptr) {
      r.push_back({TToken::Simbolo, std::string(1, static_cast<char>(c))});
      ++i;
    } else {
      ok = false;  // quotes, operators, anything we do not evaluate
      r.push_back({TToken::Simbolo, std::string(1, static_cast<char>(c))});
      ++i;
    }
  }
  // A Fim token always ends the list, so code that looks one token ahead of a name never reads
  // past the end.
  r.push_back({TToken::Fim, ""});
  return r;
}

// Returns the index of the first non-system field whose name, upper-cased, equals `nome`, or -1
// when none does. `nome` must already be upper case.
int AchaCampo(const std::vector<TCampoInfo>& campos, const std::string& nome) {
  for (size_t i = 0; i < campos.size(); ++i) {
    if (campos[i].sistema) continue;
    if (campos[i].nome.size() != nome.size()) continue;
    bool igual = true;
    for (size_t k = 0; k < nome.size() && igual; ++k)
      igual = std::toupper(static_cast<unsigned char>(campos[i].nome[k])) == static_cast<unsigned char>(nome[k]);
    if (igual) return static_cast<int>(i);
  }
  return -1;
}

// These are the numeric field types STR() accepts and that may form a lone numeric key.
bool EhNumerico(char t) { return t == 'N' || t == 'F' || t == 'I' || t == 'Y' || t == 'B'; }

class TAnalisador {
 public:
  TAnalisador(const std::vector<TToken>& t, const std::vector<TCampoInfo>& c) : tk_(t), campos_(c) {}
  bool Expressao(std::vector<TExpressaoChave::TParte>& partes) {
    for (;;) {
      TExpressaoChave::TParte p;
      if (!Termo(p)) return false;
      partes.push_back(p);
      if (Atual().tipo == TToken::Simbolo && Atual().texto == "+") { ++pos_; continue; }
      return Atual().tipo == TToken::Fim;
    }
  }

 private:
  const TToken& Atual() const { return tk_[pos_]; }
  bool Simbolo(const char* s) {
    if (Atual().tipo == TToken::Simbolo && Atual().texto == s) { ++pos_; return true; }
    return false;
  }
  // Allows at most four digits so that std::stoi cannot overflow; a longer number fails the term.
  bool Inteiro(int& v) {
    if (Atual().tipo != TToken::Numero || Atual().texto.size() > 4) return false;
    v = std::stoi(Atual().texto);
    ++pos_;
    return true;
  }
  // For alias->FIELD only the field name is looked up; the alias is skipped unchecked.
  bool CampoRef(int& campo) {
    if (Atual().tipo != TToken::Nome) return false;
    std::string nome = Atual().texto;
    ++pos_;
    if (Simbolo("->")) {
      if (Atual().tipo != TToken::Nome) return false;
      nome = Atual().texto;
      ++pos_;
    }
    campo = AchaCampo(campos_, nome);
    return campo >= 0;
  }
  // A name followed by '(' is a function of one field, and any other name is a bare field. Each
  // branch fixes how many bytes the part adds to the key.
  bool Termo(TExpressaoChave::TParte& p) {
    using TOp = TExpressaoChave::TOp;
    if (Atual().tipo != TToken::Nome) return false;
    const std::string nome = Atual().texto;
    if (tk_[pos_ + 1].tipo == TToken::Simbolo && tk_[pos_ + 1].texto == "(") {
      pos_ += 2;
      if (!CampoRef(p.campo)) return false;
      const TCampoInfo& c = campos_[p.campo];
      if (nome == "UPPER") {
        if (c.tipo != 'C') return false;
        p.op = TOp::Upper;
        p.tamanho = c.tamanho;
      } else if (nome == "DTOS") {
        if (c.tipo != 'D') return false;
        p.op = TOp::Dtos;
        p.tamanho = 8;
      } else if (nome == "STR") {
        if (!EhNumerico(c.tipo)) return false;
        p.op = TOp::Str;
        // Without extra arguments, STR uses the width and decimals of an N or F field, and width
        // 10 with no decimals for other numeric types. An explicit width resets decimals to 0
        // unless a third argument sets them, so STR(X,8,2) takes 8 and 2 whatever X's definition.
        p.tamanho = c.tipo == 'N' || c.tipo == 'F' ? c.tamanho : 10;
        p.decimais = c.tipo == 'N' || c.tipo == 'F' ? c.decimais : 0;
        if (Simbolo(",")) {
          if (!Inteiro(p.tamanho)) return false;
          p.decimais = 0;
          if (Simbolo(",") && !Inteiro(p.decimais)) return false;
        }
        // Decimals must leave room for the integer part: width 5 allows at most 4 decimals.
        if (p.tamanho < 1 || p.tamanho > 255 || p.decimais < 0 || p.decimais >= p.tamanho) return false;
      } else if (nome == "SUBSTR" || nome == "LEFT") {
        if (c.tipo != 'C') return false;
        p.op = TOp::Substr;
        int inicio = 1, tam = 0;
        if (nome == "SUBSTR") {
          if (!Simbolo(",") || !Inteiro(inicio)) return false;
          // SUBSTR's length defaults to the rest of the field. On a 10-byte field, SUBSTR(X,3)
          // gives start 3 and length 8, stored as 0-based start 2; LEFT(X,4) gives start 0 and
          // length 4.
          tam = c.tamanho - inicio + 1;
          if (Simbolo(",") && !Inteiro(tam)) return false;
        } else if (!Simbolo(",") || !Inteiro(tam)) {
          return false;
        }
        // The slice must lie inside the field. SUBSTR(X,8,5) on a 10-byte field would end at byte
        // 12, so it is refused.
        if (inicio < 1 || tam < 1 || inicio - 1 + tam > c.tamanho) return false;
        p.inicio = inicio - 1;
        p.tamanho = tam;
      } else {
        return false;
      }
      return Simbolo(")");
    }
    if (!CampoRef(p.campo)) return false;
    p.op = TOp::Campo;
    p.tamanho = campos_[p.campo].tamanho;
    return true;
  }

  const std::vector<TToken>& tk_;
  const std::vector<TCampoInfo>& campos_;
  size_t pos_ = 0;
};

// Parses the number after any leading blanks. An all-blank field counts as 0, and trailing text is
// ignored.
double NumeroDeBytes(std::string_view b) {
  std::string s(b);
  size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  char* fim = nullptr;
  double v = std::strtod(s.c_str() + i, &fim);
  return v;
}

// Formats like xBase STR(): rounds the magnitude to `dec` decimals, right-aligns in `tam` columns,
// and fills with asterisks when the result does not fit. Str(3.14159, 6, 2) is "  3.14", and
// Str(123456, 4, 0) is "****".
std::string Str(double v, int tam, int dec) {
  const double escala = std::pow(10.0, dec);
  double r = std::round(std::fabs(v) * escala) / escala;
  if (v < 0) r = -r;
  char buf[400];
  std::snprintf(buf, sizeof buf, "%*.*f", tam, dec, r);
  std::string s(buf);
  if (static_cast<int>(s.size()) > tam) return std::string(static_cast<size_t>(tam), '*');
  return s;
}

}  // namespace

std::string ChaveNumerica(double valor) {
  // -0.0 compares equal to 0, so this stores positive zero and both zeros give the same key.
  if (valor == 0) valor = 0;  // -0.0 keys as 0
  uint64_t bits;
  std::memcpy(&bits, &valor, 8);
  // Worked example: 1.0 is 0x3FF0000000000000 and becomes 0xBFF0000000000000. -1.0 is
  // 0xBFF0000000000000 and inverts to 0x400FFFFFFFFFFFFF, which sorts below it. -2.0 inverts to
  // 0x3FFFFFFFFFFFFFFF, lower still.
  if (bits & 0x8000000000000000ULL) bits = ~bits;
  else bits |= 0x8000000000000000ULL;
  std::string r(8, '\0');
  // Writes the most significant byte first, so byte-wise comparison follows numeric order.
  for (int i = 0; i < 8; ++i) r[i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
  return r;
}

double DiaJuliano(TDateTime data) {
  if (data.IsZero()) return 0;
  // Adds 2415019 to the whole days of the TDateTime value, so a value of 1.75 gives 2415020. A
  // zero date keys as 0, not as a day number.
  return std::floor(data.value) + 2415019.0;
}

TExpressaoChave::TExpressaoChave(std::string_view texto, const std::vector<TCampoInfo>& campos)
    : campos_(&campos) {
  bool lexicoOk = true;
  const auto tokens = Tokeniza(texto, lexicoOk);
  // Which fields the expression names, whatever its shape: a write to any of them must keep the
  // tag current or be refused.
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].tipo != TToken::Nome) continue;
    // tokens[i + 1] always exists because Fim ends the list. Function names and aliases are not
    // fields, so they are not counted.
    const bool funcao = tokens[i + 1].tipo == TToken::Simbolo && tokens[i + 1].texto == "(";
    const bool alias = tokens[i + 1].tipo == TToken::Simbolo && tokens[i + 1].texto == "->";
    if (funcao || alias) continue;
    int c = AchaCampo(campos, tokens[i].texto);
    if (c >= 0) usados_.insert(c);
    else desconhecidos_ = true;
  }
  // A character the tokenizer cannot evaluate, such as a quote, means the expression may depend on
  // any field.
  if (!lexicoOk) desconhecidos_ = true;
  if (!lexicoOk || texto.empty()) return;
  TAnalisador a(tokens, campos);
  std::vector<TParte> partes;
  if (!a.Expressao(partes) || partes.empty()) return;
  // Only a lone field may be non-character. A numeric or date field becomes an 8-byte numeric key,
  // and any other type leaves the expression not evaluable. In a concatenation every bare field
  // must be character; function parts have already checked their own types.
  if (partes.size() == 1 && partes[0].op == TOp::Campo && campos[partes[0].campo].tipo != 'C') {
    const char t = campos[partes[0].campo].tipo;
    if (!EhNumerico(t) && t != 'D') return;
    tipo_ = 'N';
    partes[0].tamanho = 8;
  } else {
    for (const auto& p : partes)
      if (p.op == TOp::Campo && campos[p.campo].tipo != 'C') return;
  }
  tamanho_ = 0;
  for (const auto& p : partes) tamanho_ += p.tamanho;
  // The key must be 1 to 240 bytes long. Outside that range the expression stays not evaluable and
  // partes_ stays empty.
  if (tamanho_ <= 0 || tamanho_ > 240) return;
  partes_ = std::move(partes);
  avaliavel_ = true;
}

bool TExpressaoChave::ParteExata(size_t parte) const {
  const auto op = partes_[parte].op;
  return op == TOp::Campo || op == TOp::Str || op == TOp::Dtos;
}

std::string TExpressaoChave::ChaveDaParte(size_t i, std::string_view b) const {
  const TParte& p = partes_[i];
  const TCampoInfo& c = (*campos_)[p.campo];
  switch (p.op) {
    case TOp::Campo:
      // For a numeric key, dates are read as YYYYMMDD; a blank or invalid date keys as day 0.
      if (tipo_ == 'N') {
        if (c.tipo == 'D') {
          TDateTime d;
          std::string dt(b);
          int y = 0, m = 0, dd = 0;
          if (dt.find_first_not_of(' ') != std::string::npos && std::sscanf(dt.c_str(), "%4d%2d%2d", &y, &m, &dd) == 3 &&
              IsValidDate(y, m, dd))
            d = EncodeDate(y, m, dd);
          return ChaveNumerica(DiaJuliano(d));
        }
        if (c.tipo == 'N' || c.tipo == 'F') return ChaveNumerica(NumeroDeBytes(b));
        // NumeroDoCampo reads at the field's record offset, so the bytes are copied into a blank
        // buffer at that offset to form a record it can read.
        std::string rec(static_cast<size_t>(c.deslocamento) + b.size(), ' ');
        std::memcpy(rec.data() + c.deslocamento, b.data(), b.size());
        return ChaveNumerica(NumeroDoCampo(rec.data(), c));
      }
      return std::string(b);
    case TOp::Upper: {
      std::string s(b);
      // Only ASCII letters are raised; code-page bytes of accented letters are left as they are.
      for (auto& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      return s;
    }
    case TOp::Dtos:
      // The key part is the date field's first 8 stored bytes, unchanged.
      return std::string(b.substr(0, 8));
    case TOp::Substr:
      return std::string(b.substr(static_cast<size_t>(p.inicio), static_cast<size_t>(p.tamanho)));
    case TOp::Str: {
      double v;
      if (c.tipo == 'N' || c.tipo == 'F') v = NumeroDeBytes(b);
      else {
        std::string rec(static_cast<size_t>(c.deslocamento) + b.size(), ' ');
        std::memcpy(rec.data() + c.deslocamento, b.data(), b.size());
        v = NumeroDoCampo(rec.data(), c);
      }
      return Str(v, p.tamanho, p.decimais);
    }
  }
  return {};
}

// Each part reads its whole field at the field's record offset. `registro` must therefore hold a
// full record in the layout campos_ describes, and that vector must still be alive.
std::string TExpressaoChave::Avalia(const char* registro) const {
  std::string chave;
  chave.reserve(static_cast<size_t>(tamanho_));
  for (size_t i = 0; i < partes_.size(); ++i) {
    const TCampoInfo& c = (*campos_)[partes_[i].campo];
    chave += ChaveDaParte(i, std::string_view(registro + c.deslocamento, static_cast<size_t>(c.tamanho)));
  }
  return chave;
}

}  // namespace vk::store
