#pragma once
// The data a report template reads: named data sets (ordered fields, rows of values) and named
// report variables. Templates refer to "Conjunto.Campo" and to variables by name; these names are
// the contract between the program and the template files.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/datetime.h"
#include "core/errors.h"

namespace vk::relatorio {

// Raised for every report problem (template, data, drawing); the message is shown to the user.
class ERelatorio : public EVKException {
 public:
  using EVKException::EVKException;
};

enum class TTipoCampo { Texto, Memo, Blob, Inteiro, Real, Moeda, DataHora, Logico };

// No value (null), text, integer, real, date-time or logical.
using TValor = std::variant<std::monostate, std::string, std::int64_t, double, TDateTime, bool>;

struct TCampo {
  std::string nome;
  TTipoCampo tipo = TTipoCampo::Texto;
  int tamanho = 0;  // characters kept for Texto; 0 = unlimited
};

// One named data set. Field names are found without regard to case, as the templates' authors
// expect from the report engine they know.
class TConjuntoDados {
 public:
  explicit TConjuntoDados(std::string nome) : nome_(std::move(nome)) {}

  const std::string& Nome() const { return nome_; }

  // Empties the set: fields and rows.
  void Limpar();
  void DefinirCampo(std::string nome, TTipoCampo tipo, int tamanho = 0);
  const std::vector<TCampo>& Campos() const { return campos_; }
  // -1 when the set has no such field.
  int IndiceCampo(std::string_view nome) const;

  // Appends an empty row (every value null) and makes it the row that Definir fills.
  void Adicionar();
  // Sets a field of the last row; the value is converted to the field's type (text truncated to
  // the field's size). Throws ERelatorio for an unknown field or when there is no row.
  void Definir(std::string_view campo, TValor valor);
  // Appends to a text/memo field of the last row (the memo lists of the DAMDFE are built so).
  void Acrescentar(std::string_view campo, std::string_view texto);

  std::size_t Linhas() const { return linhas_.size(); }
  const TValor& Valor(std::size_t linha, int campo) const;
  const TValor& Valor(std::size_t linha, std::string_view campo) const;

 private:
  std::size_t Campo(std::string_view nome) const;
  std::string nome_;
  std::vector<TCampo> campos_;
  std::vector<std::vector<TValor>> linhas_;
};

class TDadosRelatorio {
 public:
  // The set with that name, created empty when missing.
  TConjuntoDados& Conjunto(std::string_view nome);
  // nullptr when there is no such set.
  const TConjuntoDados* Procurar(std::string_view nome) const;
  const std::vector<std::unique_ptr<TConjuntoDados>>& Conjuntos() const { return conjuntos_; }

  void DefinirVariavel(const std::string& nome, TValor valor);
  // nullptr when the variable was never set.
  const TValor* Variavel(std::string_view nome) const;

 private:
  std::vector<std::unique_ptr<TConjuntoDados>> conjuntos_;
  std::map<std::string, TValor, std::less<>> variaveis_;
};

// Case-insensitive comparison of ASCII names.
bool MesmoNome(std::string_view a, std::string_view b);
// Keeps at most `caracteres` UTF-8 characters.
std::string TruncarUtf8(std::string_view texto, std::size_t caracteres);
const char* NomeTipoCampo(TTipoCampo tipo);

}  // namespace vk::relatorio
