/*
 * Holds report data as named data sets of typed fields and rows, plus named variables, all found
 * by case-insensitive name. Values are converted to their field's type when stored through Definir
 * or Acrescentar, so a reader only meets the variant alternative that matches the field, or null.
 * Rows are filled in order: DefinirCampo fixes the columns, Adicionar appends a null row, and
 * Definir writes into the last row. A field added later gives every existing row a null cell, so
 * each row keeps one value per field.
 */
#include "print/dados_relatorio.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace vk::relatorio {

namespace {

// Out-of-range reads return this by reference, so it lives at namespace scope and outlives every
// caller.
const TValor kNulo{};

std::int64_t ParaInteiro(const TValor& v) {
  if (auto p = std::get_if<std::int64_t>(&v)) return *p;
  // Doubles round to the nearest integer, halves away from zero, so 2.5 gives 3. Text that does
  // not start with a number gives 0.
  if (auto p = std::get_if<double>(&v)) return static_cast<std::int64_t>(std::llround(*p));
  if (auto p = std::get_if<bool>(&v)) return *p ? 1 : 0;
  if (auto p = std::get_if<std::string>(&v)) return std::strtoll(p->c_str(), nullptr, 10);
  if (auto p = std::get_if<TDateTime>(&v)) return static_cast<std::int64_t>(p->value);
  return 0;
}

double ParaReal(const TValor& v) {
  if (auto p = std::get_if<double>(&v)) return *p;
  if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
  if (auto p = std::get_if<bool>(&v)) return *p ? 1.0 : 0.0;
  if (auto p = std::get_if<std::string>(&v)) return std::strtod(p->c_str(), nullptr);
  if (auto p = std::get_if<TDateTime>(&v)) return p->value;
  return 0.0;
}

std::string ParaTexto(const TValor& v) {
  if (auto p = std::get_if<std::string>(&v)) return *p;
  if (auto p = std::get_if<std::int64_t>(&v)) return std::to_string(*p);
  // std::to_string prints six decimals, so 1.5 becomes "1.500000".
  if (auto p = std::get_if<double>(&v)) return std::to_string(*p);
  if (auto p = std::get_if<bool>(&v)) return *p ? "1" : "0";
  if (auto p = std::get_if<TDateTime>(&v)) return DataHoraBR(*p);
  return {};
}

// Values take the field's type on the way in, so a template never sees a text where the field
// says number.
TValor Converter(const TCampo& campo, TValor valor) {
  if (std::holds_alternative<std::monostate>(valor)) return valor;
  switch (campo.tipo) {
    case TTipoCampo::Texto: {
      std::string s = ParaTexto(valor);
      // The size counts UTF-8 characters, not bytes, so an accented letter is never cut in half.
      return campo.tamanho > 0 ? TruncarUtf8(s, static_cast<std::size_t>(campo.tamanho)) : s;
    }
    case TTipoCampo::Memo:
    case TTipoCampo::Blob:
      return ParaTexto(valor);
    case TTipoCampo::Inteiro:
      return ParaInteiro(valor);
    case TTipoCampo::Real:
      return ParaReal(valor);
    case TTipoCampo::Moeda:
      // Currency keeps four decimals.
      return std::round(ParaReal(valor) * 10000.0) / 10000.0;
    case TTipoCampo::DataHora:
      if (auto p = std::get_if<TDateTime>(&valor)) return *p;
      return TDateTime(ParaReal(valor));
    case TTipoCampo::Logico:
      // Only empty text, "0" and "false" give false, and the comparison is exact, so "False" gives
      // true. Other types are true when their integer value is nonzero, so 0.4 rounds to 0 and
      // gives false.
      if (auto p = std::get_if<std::string>(&valor)) return !p->empty() && *p != "0" && *p != "false";
      return ParaInteiro(valor) != 0;
  }
  return valor;
}

}  // namespace

bool MesmoNome(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string TruncarUtf8(std::string_view texto, std::size_t caracteres) {
  std::size_t i = 0, n = 0;
  while (i < texto.size() && n < caracteres) {
    ++i;
    while (i < texto.size() && (static_cast<unsigned char>(texto[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return std::string(texto.substr(0, i));
}

const char* NomeTipoCampo(TTipoCampo tipo) {
  switch (tipo) {
    case TTipoCampo::Texto: return "texto";
    case TTipoCampo::Memo: return "memo";
    case TTipoCampo::Blob: return "blob";
    case TTipoCampo::Inteiro: return "inteiro";
    case TTipoCampo::Real: return "real";
    case TTipoCampo::Moeda: return "moeda";
    case TTipoCampo::DataHora: return "data-hora";
    case TTipoCampo::Logico: return "lógico";
  }
  return "?";
}

void TConjuntoDados::Limpar() {
  campos_.clear();
  linhas_.clear();
}

void TConjuntoDados::DefinirCampo(std::string nome, TTipoCampo tipo, int tamanho) {
  // The duplicate check ignores case, so defining "Nome" after "nome" throws.
  if (IndiceCampo(nome) >= 0)
    throw ERelatorio("Campo \"" + nome + "\" repetido no conjunto de dados \"" + nome_ + "\".");
  campos_.push_back(TCampo{std::move(nome), tipo, tamanho});
  // Keeps every existing row as wide as campos_, which Valor and Definir index into directly.
  for (auto& l : linhas_) l.emplace_back();
}

int TConjuntoDados::IndiceCampo(std::string_view nome) const {
  for (std::size_t i = 0; i < campos_.size(); ++i)
    if (MesmoNome(campos_[i].nome, nome)) return static_cast<int>(i);
  return -1;
}

std::size_t TConjuntoDados::Campo(std::string_view nome) const {
  const int i = IndiceCampo(nome);
  if (i < 0)
    throw ERelatorio("Campo \"" + std::string(nome) + "\" não existe no conjunto de dados \"" +
                     nome_ + "\".");
  return static_cast<std::size_t>(i);
}

void TConjuntoDados::Adicionar() { linhas_.emplace_back(campos_.size()); }

void TConjuntoDados::Definir(std::string_view campo, TValor valor) {
  const std::size_t i = Campo(campo);
  if (linhas_.empty())
    throw ERelatorio("Conjunto de dados \"" + nome_ + "\" sem linha para receber \"" +
                     std::string(campo) + "\".");
  // The field is looked up first, so an unknown field throws even when the set has no rows.
  linhas_.back()[i] = Converter(campos_[i], std::move(valor));
}

void TConjuntoDados::Acrescentar(std::string_view campo, std::string_view texto) {
  const std::size_t i = Campo(campo);
  if (linhas_.empty())
    throw ERelatorio("Conjunto de dados \"" + nome_ + "\" sem linha para receber \"" +
                     std::string(campo) + "\".");
  // A null cell reads as "", so the first append starts from the appended text alone. The result
  // is converted again, so a Texto field truncates the whole accumulated text to its size.
  std::string atual = ParaTexto(linhas_.back()[i]);
  atual += texto;
  linhas_.back()[i] = Converter(campos_[i], std::move(atual));
}

const TValor& TConjuntoDados::Valor(std::size_t linha, int campo) const {
  // A bad row or field index gives null instead of throwing. The overload taking a name does throw
  // for an unknown name, through Campo.
  if (linha >= linhas_.size() || campo < 0 || static_cast<std::size_t>(campo) >= campos_.size())
    return kNulo;
  return linhas_[linha][static_cast<std::size_t>(campo)];
}

const TValor& TConjuntoDados::Valor(std::size_t linha, std::string_view campo) const {
  return Valor(linha, static_cast<int>(Campo(campo)));
}

TConjuntoDados& TDadosRelatorio::Conjunto(std::string_view nome) {
  for (auto& c : conjuntos_)
    if (MesmoNome(c->Nome(), nome)) return *c;
  // Sets are held through unique_ptr, so references returned here stay valid when conjuntos_
  // grows.
  conjuntos_.push_back(std::make_unique<TConjuntoDados>(std::string(nome)));
  return *conjuntos_.back();
}

const TConjuntoDados* TDadosRelatorio::Procurar(std::string_view nome) const {
  for (const auto& c : conjuntos_)
    if (MesmoNome(c->Nome(), nome)) return c.get();
  return nullptr;
}

void TDadosRelatorio::DefinirVariavel(const std::string& nome, TValor valor) {
  // The map orders its keys case-sensitively, so a linear case-insensitive scan is needed to find
  // an existing variable. On a match, the stored key keeps the spelling it was first given.
  for (auto& [k, v] : variaveis_)
    if (MesmoNome(k, nome)) {
      v = std::move(valor);
      return;
    }
  variaveis_.emplace(nome, std::move(valor));
}

const TValor* TDadosRelatorio::Variavel(std::string_view nome) const {
  for (const auto& [k, v] : variaveis_)
    if (MesmoNome(k, nome)) return &v;
  return nullptr;
}

}  // namespace vk::relatorio
