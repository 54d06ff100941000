/*
 * Turns the in-memory query results into typed values. Indice finds a column by name without
 * regard to case. Valor checks both the column and the row, then returns the cell. Texto, Nulo,
 * Inteiro and Real all read through Valor, so an unknown column or a row past the end raises
 * EVKException in each of them. StrToInt trims the text and accepts only an optional sign followed
 * by digits.
 */
#include "app/consultas_mdfe.h"

#include <strings.h>

#include <cstdlib>

#include "app/programa.h"
#include "core/errors.h"
#include "core/texto.h"

namespace vk::app {

long long StrToInt(const std::string& texto) {
  const std::string t = AllTrim(texto);
  std::size_t i = (t.size() > 0 && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  // An empty text or a bare sign such as "-" fails here, before strtoll could read it as 0.
  if (i == t.size()) throw EVKException(MensagemInteiroInvalido(texto));
  for (std::size_t j = i; j < t.size(); ++j)
    if (t[j] < '0' || t[j] > '9') throw EVKException(MensagemInteiroInvalido(texto));
  return std::strtoll(t.c_str(), nullptr, 10);
}

int TResultado::Indice(const std::string& nome) const {
  for (std::size_t i = 0; i < colunas.size(); ++i)
    if (strcasecmp(colunas[i].c_str(), nome.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

const std::optional<std::string>& TResultado::Valor(const std::string& coluna, std::size_t linha) const {
  const int i = Indice(coluna);
  if (i < 0) throw EVKException("Campo " + coluna + " não encontrado.");
  if (linha >= linhas.size()) throw EVKException("A consulta não tem a linha pedida.");
  return linhas[linha][static_cast<std::size_t>(i)];
}

std::string TResultado::Texto(const std::string& coluna, std::size_t linha) const {
  const auto& v = Valor(coluna, linha);
  return v ? *v : std::string();
}

bool TResultado::Nulo(const std::string& coluna, std::size_t linha) const { return !Valor(coluna, linha); }

long long TResultado::Inteiro(const std::string& coluna, std::size_t linha) const {
  const std::string t = AllTrim(Texto(coluna, linha));
  if (t.empty()) return 0;
  // A numeric column holds a REAL when it has decimals; its integer part is the value.
  char* fim = nullptr;
  const double d = std::strtod(t.c_str(), &fim);
  // "12.7" reads fully and has a dot, so 12 comes back. "12" has none and goes to StrToInt.
  // "12abc" leaves fim on 'a' and reaches StrToInt, which raises.
  if (fim && *fim == '\0' && t.find_first_of(".eE") != std::string::npos) return static_cast<long long>(d);
  return StrToInt(t);
}

double TResultado::Real(const std::string& coluna, std::size_t linha) const {
  const std::string t = AllTrim(Texto(coluna, linha));
  if (t.empty()) return 0.0;
  char* fim = nullptr;
  const double d = std::strtod(t.c_str(), &fim);
  if (!fim || *fim != '\0') throw EVKException("'" + t + "' não é um valor numérico válido");
  return d;
}

}  // namespace vk::app
