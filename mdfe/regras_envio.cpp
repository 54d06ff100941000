/*
 * Implements the sender-side checks on top of one static border table. The state list, neighbour
 * lookup, shortest route and route check all read it, and EhUF treats its keys as the set of valid
 * states. Key, plate, RNTRC and CPF/CNPJ checks are character-pattern tests that hand the
 * arithmetic to the check-digit helpers. The only state kept is function-local statics built on
 * first use.
 */
#include "mdfe/regras_envio.h"

#include <algorithm>
#include <deque>
#include <map>

#include "mdfe/conversao.h"
#include "mdfe/leiaute300.h"
#include "mdfe/utils.h"

namespace vk {
namespace {

bool Digito(char c) { return c >= '0' && c <= '9'; }
bool Maiuscula(char c) { return c >= 'A' && c <= 'Z'; }
bool SoDigitos(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), Digito); }
// Precondition: s is not empty, since front() is read; CNPJCPFValido tests for emptiness before
// calling it.
bool UmSoDigito(std::string_view s) { return s.find_first_not_of(s.front()) == std::string_view::npos; }

// Land borders, each listed from both sides so that a typo in one side shows as an asymmetry.
const std::map<std::string, std::vector<std::string>, std::less<>>& Divisas() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> divisas = {
      {"AC", {"AM", "RO"}},
      {"AL", {"BA", "PE", "SE"}},
      {"AM", {"AC", "MT", "PA", "RO", "RR"}},
      {"AP", {"PA"}},
      {"BA", {"AL", "ES", "GO", "MG", "PE", "PI", "SE", "TO"}},
      {"CE", {"PB", "PE", "PI", "RN"}},
      {"DF", {"GO", "MG"}},
      {"ES", {"BA", "MG", "RJ"}},
      {"GO", {"BA", "DF", "MG", "MS", "MT", "TO"}},
      {"MA", {"PA", "PI", "TO"}},
      {"MG", {"BA", "DF", "ES", "GO", "MS", "RJ", "SP"}},
      {"MS", {"GO", "MG", "MT", "PR", "SP"}},
      {"MT", {"AM", "GO", "MS", "PA", "RO", "TO"}},
      {"PA", {"AM", "AP", "MA", "MT", "RR", "TO"}},
      {"PB", {"CE", "PE", "RN"}},
      {"PE", {"AL", "BA", "CE", "PB", "PI"}},
      {"PI", {"BA", "CE", "MA", "PE", "TO"}},
      {"PR", {"MS", "SC", "SP"}},
      {"RJ", {"ES", "MG", "SP"}},
      {"RN", {"CE", "PB"}},
      {"RO", {"AC", "AM", "MT"}},
      {"RR", {"AM", "PA"}},
      {"RS", {"SC"}},
      {"SC", {"PR", "RS"}},
      {"SE", {"AL", "BA"}},
      {"SP", {"MG", "MS", "PR", "RJ"}},
      {"TO", {"BA", "GO", "MA", "MT", "PA", "PI"}},
  };
  return divisas;
}

bool EhUF(std::string_view uf) { return Divisas().find(uf) != Divisas().end(); }

// The CNPJ part of a key or a CNPJ: digits, or (alphanumeric CNPJ) digits and capital letters.
bool ParteCNPJ(std::string_view s, bool alfanumerico) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return Digito(c) || (alfanumerico && Maiuscula(c)); });
}

}  // namespace

const std::vector<std::string>& UFsDoBrasil() {
  static const std::vector<std::string> ufs = [] {
    std::vector<std::string> r;
    for (const auto& [uf, vizinhos] : Divisas()) r.push_back(uf);
    return r;
  }();
  return ufs;
}

const std::vector<std::string>& VizinhosUF(std::string_view uf) {
  static const std::vector<std::string> nenhum;
  const auto it = Divisas().find(uf);
  return it == Divisas().end() ? nenhum : it->second;
}

// Looks only in a's own list, so symmetry holds only as far as the table lists each border from
// both sides.
bool FazemDivisa(std::string_view a, std::string_view b) {
  const auto& v = VizinhosUF(a);
  return std::find(v.begin(), v.end(), b) != v.end();
}

std::optional<std::vector<std::string>> PercursoMaisCurto(std::string_view ini, std::string_view fim) {
  if (!EhUF(ini) || !EhUF(fim)) return std::nullopt;
  // An empty vector means no intermediate state is needed; nullopt is reserved for an end that is
  // not a state.
  if (ini == fim || FazemDivisa(ini, fim)) return std::vector<std::string>{};
  // Breadth-first from the start; neighbours in alphabetical order, the first to reach a state
  // keeps it: the chain found is the shortest, and among those the alphabetically first.
  std::map<std::string, std::string, std::less<>> anterior{{std::string(ini), ""}};
  std::deque<std::string> fila{std::string(ini)};
  while (!fila.empty() && anterior.find(fim) == anterior.end()) {
    const std::string atual = fila.front();
    fila.pop_front();
    for (const auto& v : VizinhosUF(atual))
      if (anterior.emplace(v, atual).second) fila.push_back(v);
  }
  std::vector<std::string> cadeia;
  // Walks back from fim's predecessor until ini. For RS to SP the search reaches SC, then PR, then
  // SP from PR, so the walk collects PR and SC and the reversal gives {SC, PR}.
  for (std::string uf = anterior.at(std::string(fim)); uf != ini; uf = anterior.at(uf)) cadeia.push_back(uf);
  std::reverse(cadeia.begin(), cadeia.end());
  return cadeia;
}

std::vector<TFalhaPercurso> ConferirPercurso(std::string_view ini, const std::vector<std::string>& percurso,
                                             std::string_view fim) {
  std::vector<TFalhaPercurso> falhas;
  std::vector<std::string> estados{std::string(ini)};
  estados.insert(estados.end(), percurso.begin(), percurso.end());
  estados.emplace_back(fim);
  bool todosValidos = true;
  for (const auto& uf : estados)
    if (!EhUF(uf)) {
      falhas.push_back({TFalhaPercurso::ufInvalida, uf, {}});
      todosValidos = false;
    }
  // An unknown state stops the check here, so only ufInvalida entries come back, one per bad entry
  // in route order.
  if (!todosValidos) return falhas;
  const bool extremosVizinhos = ini == fim || FazemDivisa(ini, fim);
  if (extremosVizinhos && !percurso.empty()) falhas.push_back({TFalhaPercurso::percursoIndevido, std::string(ini), std::string(fim)});
  if (!extremosVizinhos && percurso.empty()) falhas.push_back({TFalhaPercurso::percursoFaltando, std::string(ini), std::string(fim)});
  // With no route, the pairwise pass would only compare ini with fim again, which the end checks
  // above already decided.
  if (percurso.empty()) return falhas;
  // Pairs include both ends: ini RS, route {PR} and fim SP give semDivisa(RS, PR) and accept PR to
  // SP.
  for (std::size_t i = 0; i + 1 < estados.size(); ++i)
    if (!FazemDivisa(estados[i], estados[i + 1])) falhas.push_back({TFalhaPercurso::semDivisa, estados[i], estados[i + 1]});
  return falhas;
}

std::string UFDoMunicipio(int codigoIBGE) {
  if (codigoIBGE == 9999999) return "EX";
  if (codigoIBGE < 1000000 || codigoIBGE > 9999999) return {};
  // The state comes from the first two digits (4212345 / 100000 = 42). It is accepted only if that
  // code names a state in the table and converts back to the same number.
  const std::string uf = CodigoParaUF(codigoIBGE / 100000);
  return EhUF(uf) && UFparaCodigo(uf) == codigoIBGE / 100000 ? uf : std::string();
}

TFalhaChave ConferirChaveDocumento(std::string_view chave, int modelo, bool cnpjAlfanumerico) {
  // The layout checked is six digits, a 14-character CNPJ part, then 24 digits, so the stoi calls
  // below only ever see digits.
  if (chave.size() != 44 || !SoDigitos(chave.substr(0, 6)) || !ParteCNPJ(chave.substr(6, 14), cnpjAlfanumerico) ||
      !SoDigitos(chave.substr(20)))
    return TFalhaChave::formato;
  // Letters weigh their ASCII code minus 48, so an all-digit key checks as it always did.
  if (DigitoChave300(chave.substr(0, 43)) != chave[43] - '0') return TFalhaChave::digito;
  if (std::stoi(std::string(chave.substr(20, 2))) != modelo) return TFalhaChave::modelo;
  const int cUF = std::stoi(std::string(chave.substr(0, 2)));
  if (!EhUF(CodigoParaUF(cUF)) || UFparaCodigo(CodigoParaUF(cUF)) != cUF) return TFalhaChave::uf;
  return TFalhaChave::nenhuma;
}

bool PlacaValida(std::string_view p) {
  // Only the fifth position may be either a letter or a digit: "ABC1D23" and "ABC1234" pass,
  // "abc1234" does not.
  return p.size() == 7 && Maiuscula(p[0]) && Maiuscula(p[1]) && Maiuscula(p[2]) && Digito(p[3]) &&
         (Digito(p[4]) || Maiuscula(p[4])) && Digito(p[5]) && Digito(p[6]);
}

bool RNTRCValido(std::string_view rntrc) { return rntrc.size() == 8 && SoDigitos(rntrc); }

bool CNPJCPFValido(std::string_view doc, bool cnpjAlfanumerico) {
  // A number made of one repeated digit, such as eleven 1s, is refused before any check digit is
  // computed.
  if (doc.empty() || UmSoDigito(doc)) return false;
  if (doc.size() == 11) return ValidarCPF(doc);
  if (doc.size() != 14) return false;
  if (SoDigitos(doc)) return ValidarCNPJ(doc);
  // Fourteen characters that are not all digits pass only in alphanumeric mode, with letters
  // allowed in the first twelve only.
  return cnpjAlfanumerico && ParteCNPJ(doc.substr(0, 12), true) && ValidarCNPJAlfanumerico(doc);
}

std::chrono::seconds EmissaoAdiantada(TDateTime dhEmi, std::string_view uf, TInstante agora) {
  // A time at or behind the clock yields zero, never a negative duration.
  const auto adiante = InstanteUF(dhEmi, uf) - agora;
  return adiante > TInstante::duration::zero() ? std::chrono::duration_cast<std::chrono::seconds>(adiante)
                                                : std::chrono::seconds::zero();
}

}  // namespace vk
