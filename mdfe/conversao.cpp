/*
 * Converts between the MDF-e enumerations and their XML codes, and between state abbreviations and
 * their numeric codes. Each coded enumeration has a table of codes in ordinal order: writing reads
 * it by index, and reading searches it without regard to case. Event codes work the same way
 * through their own array. The state tables are dot-framed strings whose three-byte cells line up
 * position for position, so the offset where a framed key is found in one table points at the
 * matching cell of another.
 */
#include "mdfe/conversao.h"

#include <array>
#include <charconv>
#include <cstddef>

namespace vk {
namespace {

// Case is folded for ASCII letters only; bytes from 0x80 up must match exactly. Texts of different
// length never match, so surrounding blanks make a code unrecognised.
bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Codes indexed by ordinal: every coded enumeration is dense from 0.
template <class E, std::size_t N>
std::string ParaTexto(E t, const char* const (&codigos)[N]) {
  // The sign is tested on the int, because a negative ordinal cast to size_t wraps round; any
  // ordinal outside the table gives an empty string.
  const auto i = static_cast<std::size_t>(static_cast<int>(t));
  if (static_cast<int>(t) < 0 || i >= N) return "";
  return codigos[i];
}

// The last matching code wins, as a walk over the whole table does; codes are unique anyway.
template <class E, std::size_t N>
E DeTexto(bool& ok, std::string_view s, const char* const (&codigos)[N]) {
  // On no match ok is false and the result is the member with ordinal 0, e.g. StrToTpAmb(ok, "3")
  // gives taProducao with ok false.
  int achado = -1;
  for (std::size_t i = 0; i < N; ++i)
    if (IguaisSemCaixa(s, codigos[i])) achado = static_cast<int>(i);
  ok = achado >= 0;
  return static_cast<E>(ok ? achado : 0);
}

// Each table lists codes in the order of its enumeration's members, so index i holds the code of
// ordinal i; a new member needs its code at the same position.
constexpr const char* kAmb[] = {"1", "2"};
constexpr const char* kEmitente[] = {"1", "2", "3"};
constexpr const char* kModal[] = {"1", "2", "3", "4"};
constexpr const char* kEmis[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr const char* kProcEmi[] = {"0", "1", "2", "3"};
constexpr const char* kProp[] = {"0", "1", "2"};
constexpr const char* kRodado[] = {"00", "01", "02", "03", "04", "05", "06"};
constexpr const char* kCarroceria[] = {"00", "01", "02", "03", "04", "05"};
constexpr const char* kUnidMed[] = {"00", "01", "02", "03", "04", "05"};
constexpr const char* kUnidTransp[] = {"1", "2", "3", "4", "5", "6", "7"};
constexpr const char* kUnidCarga[] = {"1", "2", "3", "4"};

constexpr std::array<const char*, 14> kCodigosEvento = {
    "110110", "110111", "210200", "210210", "210220", "210240", "110112", "110113", "110114", "110160",
    "110115", "110116", "110117", "110118"};

// kCodigosUF and kSiglasPorCodigo are parallel: a cell at a given offset in one belongs with the
// cell at that offset in the other. kSiglas shares their leading cells, so its offsets also index
// kCodigosUF. kSiglasValidas serves only membership tests and adds EX.
constexpr std::string_view kCodigosUF =
    ".12.27.16.13.29.23.53.32.52.21.51.50.31.15.25.41.26.22.33.24.43.11.14.42.35.28.17.90.91.";
constexpr std::string_view kSiglasPorCodigo =
    ".AC.AL.AP.AM.BA.CE.DF.ES.GO.MA.MT.MS.MG.PA.PB.PR.PE.PI.RJ.RN.RS.RO.RR.SC.SP.SE.TO.DF.DF.";
constexpr std::string_view kSiglas =
    ".AC.AL.AP.AM.BA.CE.DF.ES.GO.MA.MT.MS.MG.PA.PB.PR.PE.PI.RJ.RN.RS.RO.RR.SC.SP.SE.TO.";
constexpr std::string_view kSiglasValidas =
    ".AC.AL.AP.AM.BA.CE.DF.ES.GO.MA.MT.MS.MG.PA.PB.PR.PE.PI.RJ.RN.RS.RO.RR.SC.SP.SE.TO.EX.";

// Frames a key in dots, e.g. "27" becomes ".27.", so a search only hits a whole cell and never
// part of one, such as the "2" inside "12".
std::string Pontuado(std::string_view s) {
  std::string r = ".";
  r.append(s);
  r += '.';
  return r;
}

}  // namespace

std::string VersaoLeiauteToStr(TVersaoLeiaute v) { return v == vl300 ? "3.00" : "1.00"; }
// Comparison is exact, with no case folding or trimming; an unknown text yields vl100 with ok
// false.
TVersaoLeiaute StrToVersaoLeiaute(bool& ok, std::string_view s) {
  ok = true;
  if (s == "3.00" || s == "3") return vl300;
  if (s == "1.00" || s == "1") return vl100;
  ok = false;
  return vl100;
}

std::string TpAmbToStr(TpcnTipoAmbiente t) { return ParaTexto(t, kAmb); }
TpcnTipoAmbiente StrToTpAmb(bool& ok, std::string_view s) {
  return DeTexto<TpcnTipoAmbiente>(ok, s, kAmb);
}
std::string TpEmitenteToStr(TMDFeTpEmitente t) { return ParaTexto(t, kEmitente); }
TMDFeTpEmitente StrToTpEmitente(bool& ok, std::string_view s) {
  return DeTexto<TMDFeTpEmitente>(ok, s, kEmitente);
}
std::string ModalToStr(TMDFeModal t) { return ParaTexto(t, kModal); }
TMDFeModal StrToModal(bool& ok, std::string_view s) { return DeTexto<TMDFeModal>(ok, s, kModal); }
std::string TpEmisToStr(TpcnTipoEmissao t) { return ParaTexto(t, kEmis); }
TpcnTipoEmissao StrToTpEmis(bool& ok, std::string_view s) {
  return DeTexto<TpcnTipoEmissao>(ok, s, kEmis);
}
std::string procEmiToStr(TpcnProcessoEmissao t) { return ParaTexto(t, kProcEmi); }
TpcnProcessoEmissao StrToprocEmi(bool& ok, std::string_view s) {
  return DeTexto<TpcnProcessoEmissao>(ok, s, kProcEmi);
}
std::string TpPropToStr(TpcteProp t) { return ParaTexto(t, kProp); }
TpcteProp StrToTpProp(bool& ok, std::string_view s) { return DeTexto<TpcteProp>(ok, s, kProp); }
std::string TpRodadoToStr(TpcteTipoRodado t) { return ParaTexto(t, kRodado); }
TpcteTipoRodado StrToTpRodado(bool& ok, std::string_view s) {
  return DeTexto<TpcteTipoRodado>(ok, s, kRodado);
}
std::string TpCarroceriaToStr(TpcteTipoCarroceria t) { return ParaTexto(t, kCarroceria); }
TpcteTipoCarroceria StrToTpCarroceria(bool& ok, std::string_view s) {
  return DeTexto<TpcteTipoCarroceria>(ok, s, kCarroceria);
}
std::string UnidMedToStr(UnidMed t) { return ParaTexto(t, kUnidMed); }
UnidMed StrToUnidMed(bool& ok, std::string_view s) { return DeTexto<UnidMed>(ok, s, kUnidMed); }
std::string UnidTranspToStr(TpcnUnidTransp t) { return ParaTexto(t, kUnidTransp); }
TpcnUnidTransp StrToUnidTransp(bool& ok, std::string_view s) {
  return DeTexto<TpcnUnidTransp>(ok, s, kUnidTransp);
}
std::string UnidCargaToStr(TpcnUnidCarga t) { return ParaTexto(t, kUnidCarga); }
TpcnUnidCarga StrToUnidCarga(bool& ok, std::string_view s) {
  return DeTexto<TpcnUnidCarga>(ok, s, kUnidCarga);
}

std::string TpEventoToStr(TpcnTpEvento t) {
  const int i = static_cast<int>(t);
  if (i < 0 || i >= static_cast<int>(kCodigosEvento.size())) return "";
  return kCodigosEvento[static_cast<std::size_t>(i)];
}

// The first match is returned, which equals the last match while codes stay unique; with none, ok
// is false and the result is teCCe, the member of ordinal 0.
TpcnTpEvento StrToTpEvento(bool& ok, std::string_view s) {
  for (std::size_t i = 0; i < kCodigosEvento.size(); ++i) {
    if (IguaisSemCaixa(s, kCodigosEvento[i])) {
      ok = true;
      return static_cast<TpcnTpEvento>(i);
    }
  }
  ok = false;
  return teCCe;
}

std::string TpMaskToStrText(TpcteMask t) {
  static constexpr const char* kMascaras[] = {"#,##0.00", "#,###,##0.00", "###,###,##0.00",
                                              "#,###,###,##0.00", "#,###,###,###,##0.00",
                                              "###,###,###,###,##0.00", "###,##0.000", "#00%"};
  return ParaTexto(t, kMascaras);
}

// Worked example: 27 frames to ".27.", which is found at offset 3 of kCodigosUF; the two letters
// after that offset in kSiglasPorCodigo are "AL". Codes absent from the table, such as 1 or -5,
// frame to keys that are not found and give "".
std::string CodigoParaUF(int codigo) {
  const auto pos = kCodigosUF.find(Pontuado(std::to_string(codigo)));
  if (pos == std::string_view::npos) return "";
  return std::string(kSiglasPorCodigo.substr(pos + 1, 2));
}

int UFparaCodigo(std::string_view UF) {
  // Only a two-letter text is an abbreviation: "AC.AL" must not match across two entries.
  if (UF.size() != 2) return 0;
  // The search is case-sensitive, so "sp" gives 0. kSiglas has a single DF cell, the one aligned
  // with 53, and no EX cell, so "EX" gives 0 too.
  const auto pos = kSiglas.find(Pontuado(UF));
  if (pos == std::string_view::npos) return 0;
  const std::string_view digitos = kCodigosUF.substr(pos + 1, 2);
  int codigo = 0;
  const auto [fim, erro] = std::from_chars(digitos.data(), digitos.data() + digitos.size(), codigo);
  if (erro != std::errc() || fim != digitos.data() + digitos.size()) return 0;
  return codigo;
}

// Any code framed in kCodigosUF passes, including 90 and 91, which have no cell in kSiglas.
bool ValidarCodigoUF(int Codigo) {
  return kCodigosUF.find(Pontuado(std::to_string(Codigo))) != std::string_view::npos;
}

bool ValidarUF(std::string_view UF) {
  // Only a two-letter text is an abbreviation: "AC.AL" must not match across two entries.
  return UF.size() == 2 && kSiglasValidas.find(Pontuado(UF)) != std::string_view::npos;
}

}  // namespace vk
