#pragma once
// Rules the authorizer applies that a sender can check on its own before anything leaves: land
// borders between states and the route through them, the state of an IBGE municipality code, the
// access keys of the documents a manifest carries, vehicle plates, RNTRC, CPF/CNPJ check digits and
// an emission time ahead of the clock. Pure functions: no tables, no messages to the user.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"
#include "core/fuso_horario.h"

namespace vk {

// ---------------------------------------------------------------- states and route

// The 27 states (no "EX"), alphabetical.
const std::vector<std::string>& UFsDoBrasil();
// The states sharing a land border with `uf`, alphabetical; empty for anything else.
const std::vector<std::string>& VizinhosUF(std::string_view uf);
// Symmetric; a state does not border itself.
bool FazemDivisa(std::string_view a, std::string_view b);

// The states to cross between `ini` and `fim` (ends excluded) along the fewest borders; empty when
// they are equal or border each other; nullopt when either is not a state. Ties go to the
// alphabetically first state at each step, so the same pair always gets the same chain.
std::optional<std::vector<std::string>> PercursoMaisCurto(std::string_view ini, std::string_view fim);

// One thing wrong with a road route (rejection 663 "Percurso informado inválido").
struct TFalhaPercurso {
  enum TTipo {
    ufInvalida,        // `a` is not a state
    semDivisa,         // consecutive states `a` and `b` do not border each other
    percursoIndevido,  // the ends border (or are equal): no route may be given
    percursoFaltando,  // the ends do not border: a route must be given
  };
  TTipo tipo;
  std::string a, b;
  bool operator==(const TFalhaPercurso&) const = default;
};
// `ini`, the route in order, `fim`: every failure, in order along the route.
std::vector<TFalhaPercurso> ConferirPercurso(std::string_view ini, const std::vector<std::string>& percurso,
                                             std::string_view fim);

// State of a 7-digit IBGE municipality code (its first two digits); "EX" for 9999999 (abroad); ""
// when the code is no municipality of a state.
std::string UFDoMunicipio(int codigoIBGE);

// ---------------------------------------------------------------- documents carried

// What is wrong with the access key of a document of model `modelo` (55 NF-e, 57 CT-e).
enum class TFalhaChave {
  nenhuma,
  formato,   // not 44 characters of the key's pattern (digits; letters allowed in the CNPJ part when
             // `cnpjAlfanumerico`)
  digito,    // wrong check digit
  modelo,    // positions 21-22 are another model
  uf,        // positions 1-2 are no Brazilian state's code
};
TFalhaChave ConferirChaveDocumento(std::string_view chave, int modelo, bool cnpjAlfanumerico);

// ---------------------------------------------------------------- vehicle and people

// Old "AAA9999" or Mercosul "AAA9A99" (capital letters).
bool PlacaValida(std::string_view placa);
// Eight digits.
bool RNTRCValido(std::string_view rntrc);
// 11 digits with a right CPF check, or 14 characters with a right CNPJ check (letters in the first
// twelve only when `cnpjAlfanumerico`). A number of one repeated digit is refused.
bool CNPJCPFValido(std::string_view documento, bool cnpjAlfanumerico);

// ---------------------------------------------------------------- emission time

// How far `dhEmi`, the local time of the issuer's state `uf`, lies ahead of `agora` (zero when it
// does not).
std::chrono::seconds EmissaoAdiantada(TDateTime dhEmi, std::string_view uf, TInstante agora);

}  // namespace vk
