/*
 * Parses the line-based report template language into a TModeloRelatorio. Each line is split into
 * tokens (bare words, quoted strings, key=value pairs and # comments), and the first token picks a
 * command. relatorio and pagina set report-wide options, while banda opens a band that collects
 * texto, linha, caixa, imagem and barras elements until fim closes it. Quoted element content is
 * parsed further into literal and [Conjunto.Campo|formato] segments, and se= options into
 * condition trees by a recursive-descent parser. Helpers throw invalid_argument, which
 * TLeitorModelo turns into ERelatorio carrying the source and line number.
 */
#include "print/modelo_relatorio.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace vk::relatorio {

namespace {

using std::invalid_argument;

// ---------------------------------------------------------------- tokens of a template line

struct TToken {
  std::string texto;     // unescaped; for key=value the whole token
  std::string chave;     // key of key=value, empty otherwise
  std::string valor;     // value of key=value
  bool citado = false;   // the token was one quoted string
};

// Reads from the opening quote to the closing one and leaves i just past it. Backslash-n gives a
// newline and any other escaped character stands for itself, so "a\"b" yields a"b. A string that
// never closes, including one ending in a lone backslash, throws.
std::string LerCitado(std::string_view linha, std::size_t& i) {
  // linha[i] is the opening quote.
  std::string out;
  ++i;
  while (i < linha.size()) {
    const char c = linha[i++];
    if (c == '"') return out;
    if (c == '\\' && i < linha.size()) {
      const char e = linha[i++];
      out += e == 'n' ? '\n' : e;
    } else {
      out += c;
    }
  }
  throw invalid_argument("aspas sem fechamento");
}

// Splits on whitespace outside quotes. A token that starts with a quote is one quoted string and
// must be followed by whitespace or the line end. A bare token may contain quoted parts, which are
// unescaped and joined in, so familia="Times New Roman" becomes one token with key familia and
// value Times New Roman.
std::vector<TToken> Tokens(std::string_view linha) {
  std::vector<TToken> out;
  std::size_t i = 0;
  while (i < linha.size()) {
    if (std::isspace(static_cast<unsigned char>(linha[i]))) {
      ++i;
      continue;
    }
    // # starts a comment only where a token would begin; inside a token, as in cor=#336699, it is
    // ordinary text.
    if (linha[i] == '#') break;  // comment to the end of the line
    TToken t;
    if (linha[i] == '"') {
      t.texto = LerCitado(linha, i);
      t.citado = true;
    } else {
      std::string bruto;
      while (i < linha.size() && !std::isspace(static_cast<unsigned char>(linha[i]))) {
        if (linha[i] == '"') {
          bruto += LerCitado(linha, i);
          t.citado = false;
        } else {
          bruto += linha[i++];
        }
      }
      t.texto = bruto;
      const auto eq = bruto.find('=');
      // eq > 0 keeps a token that starts with = from being read as a pair with an empty key; such
      // a token stays a plain word.
      if (eq != std::string::npos && eq > 0) {
        t.chave = bruto.substr(0, eq);
        t.valor = bruto.substr(eq + 1);
      }
    }
    // A quoted token glued to more text, such as "a"b, is an error rather than two tokens.
    if (i < linha.size() && !std::isspace(static_cast<unsigned char>(linha[i])) && t.citado)
      throw invalid_argument("falta um espaço depois das aspas");
    out.push_back(std::move(t));
  }
  return out;
}

// from_chars must consume the whole text, so "12mm" and "" are rejected, as are a leading + or
// blanks, which from_chars does not accept.
double Numero(std::string_view s, std::string_view oque) {
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
    throw invalid_argument("número inválido em " + std::string(oque) + ": \"" + std::string(s) + "\"");
  return v;
}

int Inteiro(std::string_view s, std::string_view oque) {
  int v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
    throw invalid_argument("número inteiro inválido em " + std::string(oque) + ": \"" + std::string(s) + "\"");
  return v;
}

// Accepts the listed names, #RRGGBB with the alpha byte forced to FF, or #AARRGGBB as given; for
// example #336699 gives 0xFF336699.
unsigned Cor(const std::string& s) {
  static const std::map<std::string, unsigned> nomes = {
      {"preto", 0xFF000000}, {"branco", 0xFFFFFFFF}, {"cinza", 0xFF808080},
      {"cinza_claro", 0xFFD0D0D0}, {"vermelho", 0xFFC00000}, {"azul", 0xFF1F3A93},
      {"verde", 0xFF007A33}, {"nenhuma", 0x00000000}};
  if (auto it = nomes.find(s); it != nomes.end()) return it->second;
  // Base-16 from_chars must consume every digit, so a sign or a non-hex character inside the
  // colour fails.
  auto hex = [&](std::string_view h) {
    unsigned v = 0;
    const auto r = std::from_chars(h.data(), h.data() + h.size(), v, 16);
    if (r.ec != std::errc() || r.ptr != h.data() + h.size())
      throw invalid_argument("cor inválida: \"" + s + "\"");
    return v;
  };
  if (s.size() == 7 && s[0] == '#') return 0xFF000000u | hex(std::string_view(s).substr(1));
  if (s.size() == 9 && s[0] == '#') return hex(std::string_view(s).substr(1));
  throw invalid_argument("cor inválida: \"" + s + "\" (use #RRGGBB, #AARRGGBB ou um nome: preto, "
                         "branco, cinza, cinza_claro, vermelho, azul, verde)");
}

// ---------------------------------------------------------------- references and formats

bool Identificador(char c) {
  // '#' and '.' count as name characters so that #pagina and Conjunto.Campo scan as single names
  // in conditions.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '.';
}

// A name that starts with # must be one of the four built-ins and is stored under conjunto "#". A
// name without a dot is a bare field with an empty conjunto. Otherwise the name splits at the
// first dot, and an empty half or a second dot is rejected: "Emitente.CNPJ" gives (Emitente,
// CNPJ), but "a..b" fails.
TReferencia AnalisarNomeReferencia(std::string_view nome) {
  if (nome.empty()) throw invalid_argument("referência vazia");
  for (char c : nome)
    if (!Identificador(c)) throw invalid_argument("nome inválido na referência \"" + std::string(nome) + "\"");
  TReferencia r;
  if (nome[0] == '#') {
    static const char* internos[] = {"pagina", "paginas", "linha", "agora"};
    const std::string n(nome.substr(1));
    bool ok = false;
    for (auto i : internos) ok = ok || n == i;
    if (!ok)
      throw invalid_argument("valor interno desconhecido \"" + std::string(nome) +
                             "\" (use #pagina, #paginas, #linha ou #agora)");
    r.conjunto = "#";
    r.campo = n;
    return r;
  }
  const auto ponto = nome.find('.');
  if (ponto == std::string_view::npos) {
    r.campo = std::string(nome);
  } else {
    r.conjunto = std::string(nome.substr(0, ponto));
    r.campo = std::string(nome.substr(ponto + 1));
    if (r.conjunto.empty() || r.campo.empty() || r.campo.find('.') != std::string::npos)
      throw invalid_argument("referência inválida \"" + std::string(nome) + "\" (use Conjunto.Campo)");
  }
  return r;
}

// Splits at the first colon only, so the argument may itself contain colons: "datahora:hh:nn"
// keeps "hh:nn" as its pattern.
TFormato AnalisarFormato(std::string_view f) {
  const auto dois = f.find(':');
  const std::string nome(f.substr(0, dois));
  const std::string arg = dois == std::string_view::npos ? "" : std::string(f.substr(dois + 1));
  TFormato out;
  using T = TFormato::TTipo;
  if (nome == "data") {
    out.tipo = T::Data;
    out.argumento = arg.empty() ? "dd/mm/yyyy" : arg;
  } else if (nome == "datahora") {
    out.tipo = T::Data;
    out.argumento = arg.empty() ? "dd/mm/yyyy hh:nn:ss" : arg;
  } else if (nome == "numero") {
    out.tipo = T::Numero;
    // numero defaults to 2 decimal places, while zeros has no default: an empty argument fails in
    // Inteiro.
    out.numero = arg.empty() ? 2 : Inteiro(arg, "numero");
    if (out.numero < 0 || out.numero > 10) throw invalid_argument("casas decimais fora de 0 a 10");
  } else if (nome == "zeros") {
    out.tipo = T::Zeros;
    out.numero = Inteiro(arg, "zeros");
  } else if (nome == "mascara") {
    if (arg.empty()) throw invalid_argument("máscara vazia");
    out.tipo = T::Mascara;
    out.argumento = arg;
  } else if (nome == "maiusculas") {
    out.tipo = T::Maiusculas;
  } else if (nome == "minusculas") {
    out.tipo = T::Minusculas;
  } else if (nome == "se_vazio") {
    // se_vazio's argument may be empty.
    out.tipo = T::SeVazio;
    out.argumento = arg;
  } else {
    throw invalid_argument("formato desconhecido \"" + nome +
                           "\" (use data, datahora, numero, zeros, mascara, maiusculas, "
                           "minusculas ou se_vazio)");
  }
  return out;
}

// The text between brackets is split on every |. The first part is the name, trimmed of spaces,
// and each later part is one format, kept in order. Format parts are not trimmed, so
// "[Identificacao.dhEmi | data]" fails on the unknown format " data".
TReferencia AnalisarReferencia(std::string_view dentro) {
  std::vector<std::string_view> partes;
  std::size_t ini = 0;
  for (std::size_t i = 0; i <= dentro.size(); ++i)
    if (i == dentro.size() || dentro[i] == '|') {
      partes.push_back(dentro.substr(ini, i - ini));
      ini = i + 1;
    }
  // partes always has at least one element, because the loop always splits at the end position; an
  // empty name then fails in AnalisarNomeReferencia.
  auto nome = partes[0];
  while (!nome.empty() && nome.front() == ' ') nome.remove_prefix(1);
  while (!nome.empty() && nome.back() == ' ') nome.remove_suffix(1);
  TReferencia r = AnalisarNomeReferencia(nome);
  for (std::size_t i = 1; i < partes.size(); ++i) r.formatos.push_back(AnalisarFormato(partes[i]));
  return r;
}

// ---------------------------------------------------------------- conditions

class TAnalisadorCondicao {
 public:
  // Recursive-descent parser over s_ with the cursor p_. ou binds loosest, then e, then nao, then
  // at most one comparison between two operands: "a = 1 ou nao b e c" parses as (a = 1) ou ((nao
  // b) e c). Only the view is stored, so the text must outlive the parse.
  explicit TAnalisadorCondicao(std::string_view s) : s_(s) {}

  std::shared_ptr<const TCondicao> Tudo() {
    auto c = Ou();
    Espacos();
    // Anything left after the top-level expression, such as a stray ")", is an error rather than
    // being ignored.
    if (p_ != s_.size())
      throw invalid_argument("condição com texto sobrando: \"" + std::string(s_.substr(p_)) + "\"");
    return c;
  }

 private:
  void Espacos() {
    while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
  }
  // Matches a keyword only as a whole word, so "e" is not taken from "estado", whose next
  // character is a name character; the cursor passes the word only on a match.
  bool Palavra(std::string_view w) {
    Espacos();
    if (s_.substr(p_, w.size()) != w) return false;
    const std::size_t fim = p_ + w.size();
    if (fim < s_.size() && Identificador(s_[fim])) return false;
    p_ = fim;
    return true;
  }
  // Builds an operator node with one child (nao) or two (e, ou); the loops in Ou and E fold to the
  // left, so chains are left-associative.
  std::shared_ptr<const TCondicao> No(TCondicao::TTipo t, std::shared_ptr<const TCondicao> a,
                                      std::shared_ptr<const TCondicao> b = nullptr) {
    auto n = std::make_shared<TCondicao>();
    n->tipo = t;
    n->filhos.push_back(std::move(a));
    if (b) n->filhos.push_back(std::move(b));
    return n;
  }
  std::shared_ptr<const TCondicao> Ou() {
    auto a = E();
    while (Palavra("ou")) a = No(TCondicao::TTipo::Ou, a, E());
    return a;
  }
  std::shared_ptr<const TCondicao> E() {
    auto a = Nao();
    while (Palavra("e")) a = No(TCondicao::TTipo::E, a, Nao());
    return a;
  }
  std::shared_ptr<const TCondicao> Nao() {
    if (Palavra("nao")) return No(TCondicao::TTipo::Nao, Nao());
    return Comparacao();
  }
  std::shared_ptr<const TCondicao> Comparacao() {
    auto a = Operando();
    Espacos();
    // Two-character operators are tried before their one-character prefixes, so "<=" is not read
    // as "<" then "=", and "!=" is stored as "<>". There is one comparison per operand pair, so in
    // "a = b = c" the rest "= c" is rejected by Tudo.
    static const char* ops[] = {"<>", "!=", "<=", ">=", "=", "<", ">"};
    for (auto op : ops) {
      const std::string_view o(op);
      if (s_.substr(p_, o.size()) == o) {
        p_ += o.size();
        auto n = std::make_shared<TCondicao>();
        n->tipo = TCondicao::TTipo::Comparacao;
        n->operador = o == "!=" ? "<>" : std::string(o);
        n->filhos = {a, Operando()};
        return n;
      }
    }
    return a;
  }
  std::shared_ptr<const TCondicao> Operando() {
    Espacos();
    if (p_ >= s_.size()) throw invalid_argument("condição incompleta");
    auto n = std::make_shared<TCondicao>();
    const char c = s_[p_];
    if (c == '(') {
      ++p_;
      auto dentro = Ou();
      Espacos();
      if (p_ >= s_.size() || s_[p_] != ')') throw invalid_argument("falta \")\" na condição");
      ++p_;
      return dentro;
    }
    // Single and double quotes both delimit text, with no escaping: the text ends at the next
    // matching quote.
    if (c == '\'' || c == '"') {
      const auto fim = s_.find(c, p_ + 1);
      if (fim == std::string_view::npos) throw invalid_argument("texto sem aspas de fechamento na condição");
      n->tipo = TCondicao::TTipo::Texto;
      n->texto = std::string(s_.substr(p_ + 1, fim - p_ - 1));
      p_ = fim + 1;
      return n;
    }
    // A digit or a leading - starts a number. The scan takes digits and dots, and Numero rejects
    // forms such as "1.2.3" or a lone "-".
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
      std::size_t fim = p_ + 1;
      while (fim < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[fim])) || s_[fim] == '.')) ++fim;
      n->tipo = TCondicao::TTipo::Numero;
      n->numero = Numero(s_.substr(p_, fim - p_), "condição");
      p_ = fim;
      return n;
    }
    if (Identificador(c)) {
      std::size_t fim = p_;
      while (fim < s_.size() && Identificador(s_[fim])) ++fim;
      n->tipo = TCondicao::TTipo::Referencia;
      n->referencia = AnalisarNomeReferencia(s_.substr(p_, fim - p_));
      p_ = fim;
      return n;
    }
    throw invalid_argument(std::string("caractere inesperado \"") + c + "\" na condição");
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

// ---------------------------------------------------------------- the template file

struct TPapel {
  const char* nome;
  double largura, altura;
};
// Paper sizes in millimetres, portrait way round; Pagina swaps the sides for landscape.
constexpr TPapel kPapeis[] = {{"A4", 210, 297}, {"A5", 148, 210}, {"A3", 297, 420}, {"Carta", 215.9, 279.4}};

std::optional<TTipoBanda> TipoBanda(std::string_view s) {
  static const std::pair<const char*, TTipoBanda> tipos[] = {
      {"titulo", TTipoBanda::Titulo},
      {"cabecalho_pagina", TTipoBanda::CabecalhoPagina},
      {"rodape_pagina", TTipoBanda::RodapePagina},
      {"cabecalho_detalhe", TTipoBanda::CabecalhoDetalhe},
      {"detalhe", TTipoBanda::Detalhe},
      {"rodape_detalhe", TTipoBanda::RodapeDetalhe},
      {"sumario", TTipoBanda::Sumario},
      {"fundo", TTipoBanda::Fundo},
      {"frente", TTipoBanda::Frente}};
  for (auto& [n, t] : tipos)
    if (s == n) return t;
  return std::nullopt;
}

class TLeitorModelo {
 public:
  // Splits on \n and drops a trailing \r, so CRLF files parse the same. Because the loop runs
  // while ini <= size and breaks explicitly, a last line without a newline is read, and empty text
  // is read as one empty line. Errors from Linha are rethrown with their line number. Afterwards,
  // a band that is still open or a missing pagina command is reported.
  TModeloRelatorio Ler(std::string_view texto, std::string_view origem) {
    modelo_.origem = std::string(origem);
    std::size_t ini = 0;
    int numero = 0;
    while (ini <= texto.size()) {
      auto fim = texto.find('\n', ini);
      if (fim == std::string_view::npos) fim = texto.size();
      std::string_view linha = texto.substr(ini, fim - ini);
      if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
      ++numero;
      // Stored so that bands and elements can record the line they came from.
      linhaAtual_ = numero;
      try {
        Linha(linha);
      } catch (const invalid_argument& e) {
        Erro(numero, e.what());
      }
      if (fim == texto.size()) break;
      ini = fim + 1;
    }
    // The error names the line where the open band started, not the last line.
    if (banda_) Erro(banda_->linha, "banda sem \"fim\"");
    if (!temPagina_) Erro(numero, "falta o comando \"pagina\"");
    return std::move(modelo_);
  }

 private:
  // Every parse error leaves the reader as ERelatorio, giving for example: Modelo de relatório
  // "modelo.txt", linha 12: banda sem altura.
  [[noreturn]] void Erro(int linha, const std::string& msg) const {
    std::string onde = "Modelo de relatório";
    if (!modelo_.origem.empty()) onde += " \"" + modelo_.origem + "\"";
    throw ERelatorio(onde + ", linha " + std::to_string(linha) + ": " + msg + ".");
  }

  void Linha(std::string_view linha) {
    const auto t = Tokens(linha);
    if (t.empty()) return;
    const std::string& cmd = t[0].texto;
    // A quoted first token is rejected even when its text equals a command name.
    if (t[0].citado) throw invalid_argument("a linha deve começar por um comando");
    if (cmd == "relatorio") return Relatorio(t);
    if (cmd == "pagina") return Pagina(t);
    if (cmd == "banda") return Banda(t);
    if (cmd == "fim") {
      if (!banda_) throw invalid_argument("\"fim\" sem banda aberta");
      if (t.size() > 1) throw invalid_argument("\"fim\" não leva argumentos");
      // A band enters modelo_.bandas only when fim closes it, so bands keep their file order and
      // an unclosed band never reaches the model.
      modelo_.bandas.push_back(std::move(*banda_));
      banda_.reset();
      return;
    }
    if (cmd == "texto" || cmd == "linha" || cmd == "caixa" || cmd == "imagem" || cmd == "barras") {
      if (!banda_) throw invalid_argument("\"" + cmd + "\" fora de uma banda");
      return Elemento(t);
    }
    throw invalid_argument("comando desconhecido \"" + cmd +
                           "\" (use relatorio, pagina, banda, fim, texto, linha, caixa, imagem ou barras)");
  }

  // Any word that is not a pair, bare or quoted, sets the title, and a later one replaces an
  // earlier one; familia and fonte set the report's defaults, and fonte must be above zero.
  void Relatorio(const std::vector<TToken>& t) {
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (t[i].chave.empty()) {
        modelo_.titulo = t[i].texto;
      } else if (t[i].chave == "familia") {
        modelo_.familia = t[i].valor;
      } else if (t[i].chave == "fonte") {
        modelo_.fonte = Numero(t[i].valor, "fonte");
        if (modelo_.fonte <= 0) throw invalid_argument("fonte deve ser maior que zero");
      } else {
        throw invalid_argument("opção desconhecida \"" + t[i].chave + "\" em relatorio");
      }
    }
  }

  // Size and orientation restart from A4 portrait on each pagina line, while margins not given
  // keep their previous values in modelo_.pagina. Later paper names override earlier ones on the
  // same line.
  void Pagina(const std::vector<TToken>& t) {
    auto& p = modelo_.pagina;
    bool paisagem = false;
    double larg = 210, alt = 297;
    for (std::size_t i = 1; i < t.size(); ++i) {
      const auto& k = t[i];
      if (k.chave.empty()) {
        if (k.texto == "retrato") {
          paisagem = false;
        } else if (k.texto == "paisagem") {
          paisagem = true;
        } else {
          bool achou = false;
          for (const auto& papel : kPapeis)
            if (k.texto == papel.nome) {
              larg = papel.largura;
              alt = papel.altura;
              achou = true;
            }
          if (!achou)
            throw invalid_argument("papel desconhecido \"" + k.texto +
                                   "\" (use A4, A5, A3, Carta, retrato ou paisagem)");
        }
      } else if (k.chave == "tamanho") {
        const auto x = k.valor.find('x');
        if (x == std::string::npos) throw invalid_argument("tamanho deve ser LARGURAxALTURA em mm");
        larg = Numero(std::string_view(k.valor).substr(0, x), "tamanho");
        alt = Numero(std::string_view(k.valor).substr(x + 1), "tamanho");
      } else if (k.chave == "margens") {
        std::vector<double> m;
        std::stringstream ss(k.valor);
        std::string item;
        while (std::getline(ss, item, ',')) m.push_back(Numero(item, "margens"));
        if (m.size() != 4) throw invalid_argument("margens pede quatro valores: esquerda,topo,direita,base");
        p.margemEsquerda = m[0];
        p.margemTopo = m[1];
        p.margemDireita = m[2];
        p.margemBase = m[3];
      } else {
        throw invalid_argument("opção desconhecida \"" + k.chave + "\" em pagina");
      }
    }
    if (larg <= 0 || alt <= 0) throw invalid_argument("tamanho de página inválido");
    // Orientation is applied after the size: the sides swap when landscape is wanted and width <
    // height, or portrait is wanted and width >= height. A4 paisagem becomes 297 x 210, and
    // tamanho=300x200 in portrait becomes 200 x 300.
    if (paisagem == (larg < alt)) std::swap(larg, alt);
    p.largura = larg;
    p.altura = alt;
    p.paisagem = paisagem;
    // The margin check runs on the final width and height, after any swap.
    if (p.LarguraUtil() <= 0 || p.AlturaUtil() <= 0) throw invalid_argument("margens maiores que a página");
    // Ler reports an error at the end unless some pagina line succeeded.
    temPagina_ = true;
  }

  // Only one band may be open at a time; bands do not nest.
  void Banda(const std::vector<TToken>& t) {
    if (banda_) throw invalid_argument("banda aberta na linha " + std::to_string(banda_->linha) + " sem \"fim\"");
    if (t.size() < 2) throw invalid_argument("banda sem tipo");
    const auto tipo = TipoBanda(t[1].texto);
    if (!tipo)
      throw invalid_argument("tipo de banda desconhecido \"" + t[1].texto +
                             "\" (use titulo, cabecalho_pagina, rodape_pagina, cabecalho_detalhe, "
                             "detalhe, rodape_detalhe, sumario, fundo ou frente)");
    TBanda b;
    b.tipo = *tipo;
    b.linha = linhaAtual_;
    bool temAltura = false;
    for (std::size_t i = 2; i < t.size(); ++i) {
      const auto& k = t[i];
      // The first bare word of a detalhe band names its data set. A second bare word, or a bare
      // word on any other band, falls through to the unknown-option error.
      if (k.chave.empty() && b.tipo == TTipoBanda::Detalhe && b.conjunto.empty()) {
        b.conjunto = k.texto;
      } else if (k.chave == "altura") {
        b.altura = Numero(k.valor, "altura");
        temAltura = true;
      } else if (k.chave == "colunas" && b.tipo == TTipoBanda::Detalhe) {
        b.colunas = Inteiro(k.valor, "colunas");
        if (b.colunas < 1 || b.colunas > 10) throw invalid_argument("colunas fora de 1 a 10");
      } else if (k.chave == "ordem" && b.tipo == TTipoBanda::Detalhe) {
        if (k.valor == "vertical") b.vertical = true;
        else if (k.valor == "horizontal") b.vertical = false;
        else throw invalid_argument("ordem aceita vertical ou horizontal");
      } else if (k.chave == "se") {
        b.se = AnalisarCondicao(k.valor);
      } else {
        throw invalid_argument("opção desconhecida \"" + (k.chave.empty() ? k.texto : k.chave) + "\" em banda");
      }
    }
    if (b.tipo == TTipoBanda::Detalhe && b.conjunto.empty())
      throw invalid_argument("banda detalhe sem conjunto de dados");
    // Only fundo and frente bands may omit altura and keep TBanda's default height. A detalhe band
    // must also be taller than zero.
    if (!temAltura && b.tipo != TTipoBanda::Fundo && b.tipo != TTipoBanda::Frente)
      throw invalid_argument("banda sem altura");
    if (b.altura < 0) throw invalid_argument("altura negativa");
    if (b.tipo == TTipoBanda::Detalhe && b.altura <= 0) throw invalid_argument("banda detalhe com altura zero");
    banda_ = std::move(b);
  }

  // Positional arguments come first: four numbers, plus quoted content for texto, imagem and
  // barras; everything after them is an option. For linha the numbers are two end points, and for
  // the other elements a box, e.g. texto 10 5 80 6 "[Emitente.xNome]" negrito fonte=9.
  void Elemento(const std::vector<TToken>& t) {
    TElemento e;
    e.linha = linhaAtual_;
    const std::string& cmd = t[0].texto;
    e.tipo = cmd == "texto"    ? TTipoElemento::Texto
             : cmd == "linha"  ? TTipoElemento::Linha
             : cmd == "caixa"  ? TTipoElemento::Caixa
             : cmd == "imagem" ? TTipoElemento::Imagem
                               : TTipoElemento::Barras;
    const bool comConteudo = e.tipo == TTipoElemento::Texto || e.tipo == TTipoElemento::Imagem ||
                             e.tipo == TTipoElemento::Barras;
    // Example: a caixa needs at least 5 tokens (the command plus X Y LARGURA ALTURA), and a texto
    // needs 6.
    const std::size_t nPos = comConteudo ? 5 : 4;
    if (t.size() < 1 + nPos)
      throw invalid_argument("\"" + cmd + "\" pede " +
                             (comConteudo ? "X Y LARGURA ALTURA \"conteúdo\""
                                          : e.tipo == TTipoElemento::Linha ? "X1 Y1 X2 Y2" : "X Y LARGURA ALTURA"));
    double v[4];
    for (int i = 0; i < 4; ++i) {
      // A key=value or quoted token in a numeric slot is rejected before Numero, with a message
      // naming its position.
      if (!t[1 + i].chave.empty() || t[1 + i].citado)
        throw invalid_argument("\"" + cmd + "\": esperava um número na posição " + std::to_string(i + 1));
      v[i] = Numero(t[1 + i].texto, cmd);
    }
    if (e.tipo == TTipoElemento::Linha) {
      e.x = v[0], e.y = v[1], e.x2 = v[2], e.y2 = v[3];
    } else {
      e.x = v[0], e.y = v[1], e.largura = v[2], e.altura = v[3];
      if (e.largura < 0 || e.altura < 0) throw invalid_argument("largura e altura não podem ser negativas");
    }
    if (comConteudo) {
      if (!t[5].citado) throw invalid_argument("\"" + cmd + "\": o conteúdo vai entre aspas");
      // The content is parsed here, so a bad reference in it is reported with this element's line.
      e.conteudo = AnalisarTextoModelo(t[5].texto);
    }
    for (std::size_t i = 1 + nPos; i < t.size(); ++i) Opcao(e, t[i]);
    banda_->elementos.push_back(std::move(e));
  }

  // Bare words are flags and key=value pairs are settings. Each one checks through exige that it
  // applies to the element type, so negrito on a caixa fails. Repeating an option overwrites the
  // earlier value.
  void Opcao(TElemento& e, const TToken& k) {
    const bool texto = e.tipo == TTipoElemento::Texto;
    auto exige = [&](bool ok, const std::string& nome) {
      if (!ok) throw invalid_argument("opção \"" + nome + "\" não se aplica a este elemento");
    };
    if (k.chave.empty()) {
      const std::string& f = k.texto;
      if (f == "negrito") exige(texto, f), e.negrito = true;
      else if (f == "italico") exige(texto, f), e.italico = true;
      else if (f == "sublinhado") exige(texto, f), e.sublinhado = true;
      else if (f == "borda") exige(texto, f), e.borda = true;
      else if (f == "sem_quebra") exige(texto, f), e.quebra = false;
      else if (f == "esticar") exige(e.tipo != TTipoElemento::Imagem && e.tipo != TTipoElemento::Barras, f), e.esticar = true;
      else if (f == "encolher") exige(texto, f), e.encolher = true;
      else if (f == "distorcer") exige(e.tipo == TTipoElemento::Imagem, f), e.proporcional = false;
      else throw invalid_argument("opção desconhecida \"" + f + "\"");
      return;
    }
    const std::string& c = k.chave;
    const std::string& v = k.valor;
    if (c == "fonte") {
      exige(texto, c);
      e.fonte = Numero(v, c);
      if (e.fonte <= 0) throw invalid_argument("fonte deve ser maior que zero");
    } else if (c == "fonte_min") {
      exige(texto, c);
      e.fonteMinima = Numero(v, c);
      if (e.fonteMinima <= 0) throw invalid_argument("fonte_min deve ser maior que zero");
    } else if (c == "familia") {
      exige(texto, c);
      e.familia = v;
    } else if (c == "alinhar") {
      exige(texto, c);
      if (v == "esquerda") e.alinhar = TAlinhamento::Esquerda;
      else if (v == "centro") e.alinhar = TAlinhamento::Centro;
      else if (v == "direita") e.alinhar = TAlinhamento::Direita;
      else if (v == "justificar") e.alinhar = TAlinhamento::Justificado;
      else throw invalid_argument("alinhar aceita esquerda, centro, direita ou justificar");
    } else if (c == "valinhar") {
      exige(texto, c);
      if (v == "topo") e.valinhar = TAlinhamentoVertical::Topo;
      else if (v == "meio") e.valinhar = TAlinhamentoVertical::Meio;
      else if (v == "base") e.valinhar = TAlinhamentoVertical::Base;
      else throw invalid_argument("valinhar aceita topo, meio ou base");
    } else if (c == "cor") {
      // cor applies to every element type, while fundo applies only to texto and caixa.
      e.cor = Cor(v);
    } else if (c == "fundo") {
      exige(texto || e.tipo == TTipoElemento::Caixa, c);
      e.fundo = Cor(v);
    } else if (c == "espessura") {
      e.espessura = Numero(v, c);
      if (e.espessura < 0) throw invalid_argument("espessura negativa");
    } else if (c == "raio") {
      exige(e.tipo == TTipoElemento::Caixa, c);
      e.raio = Numero(v, c);
    } else if (c == "margem") {
      exige(texto, c);
      e.margem = Numero(v, c);
    } else if (c == "rotacao") {
      exige(texto, c);
      e.rotacao = Numero(v, c);
    } else if (c == "tipo") {
      exige(e.tipo == TTipoElemento::Barras, c);
      // Only code128 and qrcode are accepted; the choice is kept as a single qrcode flag.
      if (v != "code128" && v != "qrcode")
        throw invalid_argument("código de barras \"" + v + "\" não suportado (use code128 ou qrcode)");
      e.qrcode = v == "qrcode";
    } else if (c == "se") {
      e.se = AnalisarCondicao(v);
    } else {
      throw invalid_argument("opção desconhecida \"" + c + "\"");
    }
  }

  TModeloRelatorio modelo_;
  // Holds the band being built between banda and fim; Elemento appends to it.
  std::optional<TBanda> banda_;
  bool temPagina_ = false;
  int linhaAtual_ = 0;
};

}  // namespace

// Splits element content into literal and reference segments. [[ and ]] give literal brackets, and
// a single [ opens a reference up to the next ], which is parsed with its formats. Neighbouring
// literal characters merge into one segment, and a lone ] is kept as text. For example, "Pág.
// [#pagina]/[#paginas]" gives literal "Pág. ", reference #pagina, literal "/" and reference
// #paginas.
TTextoModelo AnalisarTextoModelo(std::string_view texto) {
  TTextoModelo out;
  std::string literal;
  std::size_t i = 0;
  while (i < texto.size()) {
    const char c = texto[i];
    if (c == '[' && i + 1 < texto.size() && texto[i + 1] == '[') {
      literal += '[';
      i += 2;
    } else if (c == ']' && i + 1 < texto.size() && texto[i + 1] == ']') {
      literal += ']';
      i += 2;
    } else if (c == '[') {
      const auto fim = texto.find(']', i);
      if (fim == std::string_view::npos) throw invalid_argument("\"[\" sem \"]\" no texto");
      // The pending literal is flushed before the reference so the segments keep their order.
      if (!literal.empty()) out.push_back(TSegmento{std::move(literal), std::nullopt});
      literal.clear();
      out.push_back(TSegmento{{}, AnalisarReferencia(texto.substr(i + 1, fim - i - 1))});
      i = fim + 1;
    } else {
      literal += c;
      ++i;
    }
  }
  if (!literal.empty()) out.push_back(TSegmento{std::move(literal), std::nullopt});
  return out;
}

std::shared_ptr<const TCondicao> AnalisarCondicao(std::string_view texto) {
  return TAnalisadorCondicao(texto).Tudo();
}

TModeloRelatorio AnalisarModeloRelatorio(std::string_view texto, std::string_view origem) {
  return TLeitorModelo().Ler(texto, origem);
}

// Reads the whole file in binary so the bytes reach the parser unchanged, with Ler stripping \r
// itself; the path becomes the origin named in error messages.
TModeloRelatorio LerModeloRelatorio(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) throw ERelatorio("Não foi possível abrir o modelo de relatório \"" + caminho + "\".");
  std::stringstream ss;
  ss << f.rdbuf();
  return AnalisarModeloRelatorio(ss.str(), caminho);
}

}  // namespace vk::relatorio
