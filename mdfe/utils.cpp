/*
 * Shared helpers for the MDF-e code: building and checking 44-digit access keys, check digits for
 * CNPJ, CPF, municipality codes and state registrations, pulling text out of XML by plain string
 * markers, escaping and unescaping entities, and display formatting for CEP, CNPJ/CPF, phones and
 * keys. The functions are independent apart from leaning on SomenteNumeros, ValidarNumeros, padR
 * and RetornarConteudoEntre. Positions taken or returned by Copia, RetornarPosEx, PosEx and
 * PosLast are 1-based, with 0 meaning not found. Nothing is kept between calls beyond constant
 * tables and function-local statics.
 */
#include "mdfe/utils.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <system_error>

#include "core/codepage.h"
#include "core/texto.h"
#include "mdfe/conversao.h"

namespace vk {
namespace {
// Concatenation without the "literal" + std::string temporaries that trip GCC 12's -Wrestrict.
std::string Junta(std::initializer_list<std::string_view> partes) {
  std::string r;
  for (auto p : partes) r.append(p);
  return r;
}


bool EhDigito(char c) { return c >= '0' && c <= '9'; }
int Valor(char c) { return c - '0'; }

std::string Aparado(std::string_view s) { return AllTrim(s); }

// Substring by 1-based position and count, clamped like the ERP's Copy.
std::string_view Copia(std::string_view s, std::size_t pos1, std::size_t n) {
  // A start of 0 is treated as 1 and a start past the end gives an empty view; substr clamps n, so
  // Copia("abc", 2, 9) is "bc".
  if (pos1 == 0) pos1 = 1;
  if (pos1 > s.size()) return {};
  return s.substr(pos1 - 1, n);
}

// Modulo-11 digit with weights given left to right; remainder 0 or 1 gives 0.
int DigitoMod11(std::string_view digitos, std::initializer_list<int> pesos) {
  int soma = 0;
  std::size_t i = 0;
  // One digit is read per weight, so digitos must hold at least as many characters as there are
  // weights, and extra characters are ignored. ValidarCNPJ uses twelve weights for the first digit
  // and thirteen for the second, covering the first check digit.
  for (int p : pesos) soma += Valor(digitos[i++]) * p;
  const int r = soma % 11;
  return r < 2 ? 0 : 11 - r;
}

}  // namespace

// ================================================================ access key

namespace pcnAuxiliar {
std::string IntToStrZero(std::int64_t Numero, int tamanho) {
  if (tamanho <= 0) return "";
  // Prefixes tamanho zeros and keeps the rightmost tamanho characters: 7 with size 3 gives "007",
  // 12345 with size 3 gives "345", and -5 with size 2 gives "-5".
  const std::string s = std::string(static_cast<std::size_t>(tamanho), '0') + std::to_string(Numero);
  return s.substr(s.size() - static_cast<std::size_t>(tamanho));
}
}  // namespace pcnAuxiliar

bool GerarChave(std::string& chave, int codigoUF, int codigoNumerico, int modelo, int serie, int numero,
                int tpemi, TDateTime emissao, std::string_view CNPJ) {
  using pcnAuxiliar::IntToStrZero;
  chave.clear();
  // codigoNumerico selects the random part: 0 draws one from 1 to 99999998, -1 derives it from
  // numero, -2 means a literal 0, and any other value is used as given.
  if (codigoNumerico == 0) {
    // A fresh generator seeded from the clock, as the key's random part has always been drawn.
    std::mt19937 gerador(static_cast<std::mt19937::result_type>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    // A draw of zero is redrawn, so the random part is never 0.
    std::uniform_int_distribution<int> sorteio(0, 99999998);
    while (codigoNumerico == 0) codigoNumerico = sorteio(gerador);
  }
  if (codigoNumerico == -1) codigoNumerico = GerarCodigoNumerico(numero);
  if (codigoNumerico == -2) codigoNumerico = 0;

  const TDateParts d = DecodeDateTime(emissao);
  // Non-digits are stripped, then resize pads with zeros on the right or cuts the result to 14.
  std::string cnpj = SomenteNumeros(CNPJ);
  cnpj.resize(14, '0');

  // The "NFe" prefix is written whatever the model. The 43 digits after it are UF 2, year 2, month
  // 2, CNPJ 14, model 2, series 3, number 9, emission type 1 and code 8.
  std::string texto = "NFe";
  texto += IntToStrZero(codigoUF, 2);
  // Only the last two digits of the four-digit year are kept.
  texto += IntToStrZero(d.year, 4).substr(2, 2);
  texto += IntToStrZero(d.month, 2);
  texto += cnpj;
  texto += IntToStrZero(modelo, 2);
  texto += IntToStrZero(serie, 3);
  texto += IntToStrZero(numero, 9);
  texto += IntToStrZero(tpemi, 1);
  texto += IntToStrZero(codigoNumerico, 8);

  // A negative field leaves a "-" in the text: the key is then not 43 digits and is refused.
  int digito = 0;
  // The prefix is skipped for the digit test; GerarDigito then fails unless exactly 43 digits
  // remain.
  if (!ValidarNumeros(std::string_view(texto).substr(3)) || !GerarDigito(digito, texto)) return false;
  chave = texto + std::to_string(digito);
  return true;
}

bool GerarDigito(int& Digito, std::string_view chave) {
  // Non-digits are dropped first, so a key that still carries its "NFe" prefix is accepted.
  const std::string digitos = SomenteNumeros(chave);
  Digito = 0;
  if (digitos.size() < 43) return false;
  static constexpr std::string_view kPesos = "4329876543298765432987654329876543298765432";
  int soma = 0;
  // Each character of kPesos is the weight of the digit at the same position.
  for (std::size_t i = 0; i < 43; ++i) soma += Valor(digitos[i]) * Valor(kPesos[i]);
  const int r = soma % 11;
  Digito = r < 2 ? 0 : 11 - r;
  // Digito is set even when more than 43 digits were given, but the return is then false; fewer
  // than 43 returns false with Digito 0.
  return digitos.size() == 43;
}

bool ValidarChave(std::string_view chave) {
  // 47 characters means a three-letter prefix followed by 44 digits.
  if (chave.size() != 47) return false;
  const std::string_view prefixo = chave.substr(0, 3);
  if (prefixo != "NFe" && prefixo != "CTe") return false;
  const std::string_view digitos = chave.substr(3);
  if (!ValidarNumeros(digitos)) return false;
  int dv = 0;
  if (!GerarDigito(dv, digitos.substr(0, 43)) || dv != Valor(digitos[43])) return false;
  const int uf = Valor(digitos[0]) * 10 + Valor(digitos[1]);
  // UF comes from digits 1-2, year and month from 3-6 and the CNPJ from 7-20; only an all-digit
  // CNPJ passes ValidarCNPJ.
  return ValidarCodigoUF(uf) && ValidarAAMM(digitos.substr(2, 4)) && ValidarCNPJ(digitos.substr(6, 14));
}

int RetornarCodigoNumerico(std::string_view Chave, double Versao) {
  const std::string digitos = SomenteNumeros(Chave);
  // From version 2 the code is the 8 digits at offsets 35-42, just before the check digit of a
  // 44-digit key. Earlier versions read 9 digits from offset 34, and too few digits gives 0.
  const std::size_t inicio = Versao >= 2 ? 35 : 34;
  const std::size_t tam = Versao >= 2 ? 8 : 9;
  if (digitos.size() < inicio + tam) return 0;
  return std::stoi(digitos.substr(inicio, tam));
}

int RetornarDigito(std::string_view chave) {
  if (chave.empty() || !EhDigito(chave.back())) return 0;
  return Valor(chave.back());
}

// The same numero always yields the same code. Its decimal text is repeated ten times, then nine
// rounds each prepend the weighted sum of the first nine characters (weights 2 to 10) modulo 11,
// and a remainder of 10 prepends two characters. The first eight characters become the code.
int GerarCodigoNumerico(int numero) {
  if (numero < 0) return 0;
  std::string s;
  const std::string n = std::to_string(numero);
  for (int i = 0; i < 10; ++i) s += n;
  for (int vez = 0; vez < 9; ++vez) {
    int soma = 0;
    for (std::size_t pos = 1; pos <= 9 && pos <= s.size(); ++pos) soma += Valor(s[pos - 1]) * static_cast<int>(pos + 1);
    s = std::to_string(soma % 11) + s;
  }
  return std::stoi(s.substr(0, 8));
}

// ================================================================ validators

bool ValidarCNPJ(std::string_view numero) {
  if (numero.size() != 14 || !ValidarNumeros(numero)) return false;
  const int d1 = DigitoMod11(numero, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
  const int d2 = DigitoMod11(numero, {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
  // Both check digits are compared together as one two-digit number.
  return Valor(numero[12]) * 10 + Valor(numero[13]) == d1 * 10 + d2;
}

bool ValidarCPF(std::string_view numero) {
  if (numero.size() != 11 || !ValidarNumeros(numero)) return false;
  int s1 = 0, s2 = 0;
  for (int i = 0; i < 9; ++i) {
    s1 += Valor(numero[static_cast<std::size_t>(i)]) * (10 - i);
    // s2 uses weights 11 down to 3 over the first nine digits; the first check digit is added with
    // weight 2 once it is known.
    s2 += Valor(numero[static_cast<std::size_t>(i)]) * (11 - i);
  }
  const int d1 = s1 % 11 < 2 ? 0 : 11 - s1 % 11;
  s2 += d1 * 2;
  const int d2 = s2 % 11 < 2 ? 0 : 11 - s2 % 11;
  return Valor(numero[9]) * 10 + Valor(numero[10]) == d1 * 10 + d2;
}

bool ValidarMunicipio(int Municipio) {
  if (Municipio == 9999999) return true;
  const std::string codigo = std::to_string(Municipio);
  // Municipalities created after the check-digit rule: their codes do not follow it.
  static constexpr std::string_view kExcecoes =
      "|2201919|2202251|2201988|2611533|3117836|3152131|4305871|5203939|5203962|";
  // When the first six digits begin any listed exception, the list alone decides: the full code
  // must be in it, and the check-digit rule is not applied.
  if (codigo.size() >= 6 && kExcecoes.find(Junta({"|", codigo.substr(0, 6)})) != std::string_view::npos)
    return kExcecoes.find(Junta({"|", codigo, "|"})) != std::string_view::npos;
  if (codigo.size() != 7) return false;
  // The first two digits must be a valid state code, and the next four may not all be zero.
  if (!ValidarCodigoUF(std::stoi(codigo.substr(0, 2))) || codigo.substr(2, 4) == "0000") return false;
  static constexpr std::string_view kPesos = "1212120";
  int soma = 0;
  for (std::size_t i = 0; i < 7; ++i) {
    const int produto = Valor(codigo[i]) * Valor(kPesos[i]);
    // Products are reduced to the sum of their digits, so 2 × 8 = 16 adds 7.
    soma += produto / 10 + produto % 10;
  }
  const int r = soma % 10;
  // The last weight is 0, so the check digit itself adds nothing to the sum.
  const int dv = r == 0 ? 0 : 10 - r;
  return dv == Valor(codigo[6]);
}

bool ValidarNumeros(std::string_view s) { return std::all_of(s.begin(), s.end(), EhDigito); }

bool ValidarAAMM(std::string_view AAMM) {
  if (AAMM.size() != 4 || !ValidarNumeros(AAMM)) return false;
  const int mes = Valor(AAMM[2]) * 10 + Valor(AAMM[3]);
  return mes >= 1 && mes <= 12;
}

// ---------------------------------------------------------------- state registration

namespace {

bool IE_SP(std::string_view ie) {
  auto resto11 = [](std::string_view d, std::initializer_list<int> pesos) {
    int soma = 0;
    std::size_t i = 0;
    for (int p : pesos) soma += Valor(d[i++]) * p;
    return (soma % 11) % 10;  // the rightmost digit of the remainder
  };
  // A registration starting with P carries one check digit, the ninth digit after the P; other SP
  // registrations carry two.
  if (!ie.empty() && (ie[0] == 'P' || ie[0] == 'p')) {
    // Rural producer: P + 8 digits + check digit + 3 digits.
    const std::string_view d = ie.substr(1);
    if (d.size() != 12 || !ValidarNumeros(d)) return false;
    return resto11(d, {1, 3, 4, 5, 6, 7, 8, 10}) == Valor(d[8]);
  }
  if (ie.size() != 12 || !ValidarNumeros(ie)) return false;
  // The two check digits are the ninth and the twelfth; the second's eleven weights cover the
  // first check digit too, and the % 10 turns a remainder of 10 into 0.
  return resto11(ie, {1, 3, 4, 5, 6, 7, 8, 10}) == Valor(ie[8]) &&
         resto11(ie, {3, 2, 10, 9, 8, 7, 6, 5, 4, 3, 2}) == Valor(ie[11]);
}

bool IE_MG(std::string_view ie) {
  if (ie.size() != 13 || !ValidarNumeros(ie)) return false;
  // First digit: a "0" goes after the municipality code, then weights 1,2,1,2... summing the
  // digits of each product.
  std::string base = std::string(ie.substr(0, 3)) + "0" + std::string(ie.substr(3, 8));
  int soma = 0;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const int produto = Valor(base[i]) * (i % 2 == 0 ? 1 : 2);
    soma += produto / 10 + produto % 10;
  }
  // The outer % 10 turns a sum ending in 0 into digit 0 instead of 10.
  const int d1 = (10 - soma % 10) % 10;
  if (d1 != Valor(ie[11])) return false;
  // The second digit runs over the first twelve digits, the first check digit included.
  return DigitoMod11(ie, {3, 2, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}) == Valor(ie[12]);
}

bool IE_PR(std::string_view ie) {
  if (ie.size() != 10 || !ValidarNumeros(ie)) return false;
  // The ninth digit is checked from the first eight, and the tenth from the first nine including
  // the ninth.
  return DigitoMod11(ie, {3, 2, 7, 6, 5, 4, 3, 2}) == Valor(ie[8]) &&
         DigitoMod11(ie, {4, 3, 2, 7, 6, 5, 4, 3, 2}) == Valor(ie[9]);
}

bool IE_RS(std::string_view ie) {
  if (ie.size() != 10 || !ValidarNumeros(ie)) return false;
  int soma = 0;
  static constexpr int kPesos[] = {2, 9, 8, 7, 6, 5, 4, 3, 2};
  for (std::size_t i = 0; i < 9; ++i) soma += Valor(ie[i]) * kPesos[i];
  // Remainders 0 and 1 give 11 and 10, and both become 0.
  int dv = 11 - soma % 11;
  if (dv >= 10) dv = 0;
  return dv == Valor(ie[9]);
}

// Nine digits, weights 9..2, remainder 0 or 1 gives 0: SC, ES, PB, PI, SE.
bool IE_Nove(std::string_view ie) {
  if (ie.size() != 9 || !ValidarNumeros(ie)) return false;
  return DigitoMod11(ie, {9, 8, 7, 6, 5, 4, 3, 2}) == Valor(ie[8]);
}

bool IE_RJ(std::string_view ie) {
  if (ie.size() != 8 || !ValidarNumeros(ie)) return false;
  return DigitoMod11(ie, {2, 7, 6, 5, 4, 3, 2}) == Valor(ie[7]);
}

// Bahia: 8 or 9 digits; the second check digit is computed first, then the first one over the
// base plus the second. The base's first digit (8 digits) or second digit (9 digits) chooses the
// modulus: 6, 7 or 9 use 11, anything else 10.
bool IE_BA(std::string_view ie) {
  if ((ie.size() != 8 && ie.size() != 9) || !ValidarNumeros(ie)) return false;
  // base is the count of digits before the two check digits: 6 for an 8-digit registration, 7 for
  // 9.
  const std::size_t base = ie.size() - 2;
  const char seletor = ie.size() == 8 ? ie[0] : ie[1];
  const int modulo = (seletor == '6' || seletor == '7' || seletor == '9') ? 11 : 10;
  auto digito = [modulo](std::string_view d, int pesoInicial) {
    int soma = 0;
    // Weights fall by one from pesoInicial: for 8 digits the second check digit uses 7 down to 2
    // and the first uses 8 down to 2.
    for (std::size_t i = 0; i < d.size(); ++i) soma += Valor(d[i]) * (pesoInicial - static_cast<int>(i));
    const int r = soma % modulo;
    if (modulo == 10) return r == 0 ? 0 : 10 - r;
    return r < 2 ? 0 : 11 - r;
  };
  const std::string_view corpo = ie.substr(0, base);
  const int d2 = digito(corpo, static_cast<int>(base) + 1);
  if (d2 != Valor(ie[base + 1])) return false;
  // The first check digit is computed over the base with the second check digit appended.
  const std::string comSegundo = std::string(corpo) + static_cast<char>('0' + d2);
  return digito(comSegundo, static_cast<int>(base) + 2) == Valor(ie[base]);
}

std::string MaiusculaAparada(std::string_view s) {
  std::string r = Aparado(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

bool ValidarIE(std::string_view IE, std::string_view UF, bool ApenasDigitos) {
  const std::string texto = MaiusculaAparada(IE);
  // These two words are accepted for any UF, even an invalid one, before the UF is looked at.
  if (texto == "ISENTO" || texto == "EM ANDAMENTO") return true;
  const std::string uf = MaiusculaAparada(UF);
  // Abroad, only an empty registration or fourteen zeros is accepted.
  if (uf == "EX") return texto.empty() || texto == "00000000000000";
  if (!ValidarUF(uf) || texto.empty()) return false;

  std::string ie;
  for (char c : texto) {
    // A P is kept only for SP and only as the first kept character. The separators . - / and space
    // are skipped unless ApenasDigitos is set, and any other character refuses the registration.
    if (EhDigito(c) || (c == 'P' && uf == "SP" && ie.empty())) {
      ie += c;
    } else if (ApenasDigitos || (c != '.' && c != '-' && c != '/' && c != ' ')) {
      return false;
    }
  }
  if (ie.empty()) return false;

  if (uf == "SP") return IE_SP(ie);
  if (uf == "MG") return IE_MG(ie);
  if (uf == "PR") return IE_PR(ie);
  if (uf == "RS") return IE_RS(ie);
  if (uf == "RJ") return IE_RJ(ie);
  if (uf == "BA") return IE_BA(ie);
  if (uf == "SC" || uf == "ES" || uf == "PB" || uf == "PI" || uf == "SE") return IE_Nove(ie);
  // Other states: any all-digit registration of a plausible length is accepted.
  return ie.size() >= 2 && ie.size() <= 14;
}

// ================================================================ string helpers

std::string SomenteNumeros(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s)
    if (EhDigito(c)) r += c;
  return r;
}

std::string ExecutarAjusteTagNro(bool Corrigir, std::string_view Nro) {
  std::string r = Aparado(Nro);
  if (Corrigir && !r.empty() && ValidarNumeros(r)) {
    // Numbers of one or two digits are padded to three ("7" becomes "007", "42" becomes "042");
    // longer or non-numeric text is only trimmed.
    if (r.size() == 1) r = "00" + r;
    else if (r.size() == 2) r = "0" + r;
  }
  return r;
}

std::string RetornarConteudoEntre(std::string_view Frase, std::string_view Inicio, std::string_view Fim) {
  const auto i = Frase.find(Inicio);
  // Returns "" both when a marker is missing and when the content is empty; Fim is sought only
  // after the first Inicio.
  if (i == std::string_view::npos) return "";
  const auto ini = i + Inicio.size();
  const auto f = Frase.find(Fim, ini);
  if (f == std::string_view::npos) return "";
  return std::string(Frase.substr(ini, f - ini));
}

int RetornarPosEx(std::string_view SubStr, std::string_view S, int Offset) {
  // Offset is 1-based and must lie within S; the result is the 1-based match position, or 0.
  if (Offset < 1 || SubStr.empty() || static_cast<std::size_t>(Offset) > S.size()) return 0;
  const auto p = S.find(SubStr, static_cast<std::size_t>(Offset - 1));
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

std::string HexToAscii(std::string_view Texto) {
  auto valor = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string r;
  // A trailing odd character is ignored.
  for (std::size_t i = 0; i + 1 < Texto.size(); i += 2) {
    const int a = valor(Texto[i]), b = valor(Texto[i + 1]);
    if (a < 0 || b < 0) return r;  // stops at the first pair that is not hexadecimal
    r += static_cast<char>(a * 16 + b);
  }
  return r;
}

std::string OnlyNumber(std::string_view AValue) { return SomenteNumeros(AValue); }

// Fills on the left despite the name, so padR("12", 5, '0') is "00012". Length is counted by
// ContarCaracteres, and a text at least nLen long is cut to its first nLen characters.
std::string padR(std::string_view AString, int nLen, char Caracter) {
  if (nLen <= 0) return "";
  const std::size_t n = static_cast<std::size_t>(nLen);
  const std::size_t tam = ContarCaracteres(AString);
  if (tam >= n) return std::string(AString.substr(0, DeslocamentoCaractere(AString, n)));
  return std::string(n - tam, Caracter) + std::string(AString);
}

std::string PathWithDelim(std::string_view APath) {
  std::string r = Aparado(APath);
  // Either slash counts as a separator already present; an empty path stays empty.
  if (!r.empty() && r.back() != '/' && r.back() != '\\') r += '/';
  return r;
}

bool FilesExists(const std::string& FileMask) {
  glob_t g{};
  // A pattern with no match returns nonzero and leaves achou false; globfree runs in every case.
  const int rc = glob(FileMask.c_str(), GLOB_NOSORT, nullptr, &g);
  bool achou = false;
  if (rc == 0) {
    for (std::size_t i = 0; i < g.gl_pathc && !achou; ++i) {
      const std::string nome = std::filesystem::path(g.gl_pathv[i]).filename().string();
      achou = nome != "." && nome != "..";
    }
  }
  globfree(&g);
  return achou;
}

std::string Space(int Tamanho) { return Tamanho > 0 ? std::string(static_cast<std::size_t>(Tamanho), ' ') : ""; }

std::string EmissorStrToAnsi(std::string_view AString) { return std::string(AString); }
std::string EmissorStr(std::string_view AString) { return std::string(AString); }

std::string TiraAcentos(std::string_view AString) {
  // Through Windows-1252 first, so that a character it cannot hold is a "?" as it always was.
  std::string bytes = Utf8ToCp1252(AString);
  // Every byte comes out ASCII: accented letters map to their base letter, and any other byte
  // outside 32-126, except 8, 10 and 13, becomes a space. The result is single-byte text.
  for (char& ch : bytes) {
    const int c = static_cast<unsigned char>(ch);
    if (c >= 192 && c <= 196) ch = 'A';
    else if (c == 199) ch = 'C';
    else if (c >= 200 && c <= 203) ch = 'E';
    else if (c >= 204 && c <= 207) ch = 'I';
    else if (c == 209) ch = 'N';
    else if (c >= 210 && c <= 214) ch = 'O';
    else if (c >= 217 && c <= 220) ch = 'U';
    else if (c >= 224 && c <= 228) ch = 'a';
    else if (c == 231) ch = 'c';
    else if (c >= 232 && c <= 235) ch = 'e';
    else if (c >= 236 && c <= 239) ch = 'i';
    else if (c == 241) ch = 'n';
    else if (c >= 242 && c <= 246) ch = 'o';
    else if (c >= 249 && c <= 252) ch = 'u';
    else if ((c < 32 || c > 126) && c != 8 && c != 10 && c != 13) ch = ' ';
  }
  return bytes;
}

std::string SeparaDados(std::string_view Texto, std::string_view Chave, bool MantemChave) {
  if (Chave.empty()) return "";
  // Content starts after the first ">" that follows the name and ends at the "<" before the first
  // "/" + name; a service answering with the "ns2:" prefix is tried second.
  auto tentar = [&](const std::string& nome, std::string& conteudo) {
    // Texto "<a>x</a>" with Chave "a" finds the name at 1, ">" at 2 and "/a" at 5, so the content
    // is the single character at 3, "x".
    const auto p = Texto.find(nome);
    if (p == std::string_view::npos) return false;
    const auto maior = Texto.find('>', p);
    const auto fim = Texto.find("/" + nome);
    if (maior == std::string_view::npos || fim == std::string_view::npos) return false;
    const std::size_t inicio = maior + 1;
    // fim - 1 drops the "<" before "/name"; when the closing marker does not come after the ">",
    // the content is empty.
    conteudo = fim > inicio ? std::string(Texto.substr(inicio, fim - 1 - inicio)) : "";
    if (MantemChave) conteudo = "<" + nome + ">" + conteudo + "</" + nome + ">";
    return true;
  };
  std::string conteudo;
  if (tentar(std::string(Chave), conteudo) || tentar("ns2:" + std::string(Chave), conteudo)) return conteudo;
  return "";
}

std::string ParseText(std::string_view Texto, bool Decode, bool IsUTF8) {
  std::string r(Texto);
  auto trocar = [&r](std::string_view de, std::string_view para) { r = BuscaTroca(r, de, para); };
  if (!Decode) {
    // "&" is escaped first so that the ampersands of the entities written after it are not escaped
    // again.
    trocar("&", "&amp;");
    trocar("<", "&lt;");
    trocar(">", "&gt;");
    trocar("\"", "&quot;");
    trocar("'", "&#39;");
    return r;
  }
  trocar("&amp;", "&");
  trocar("&lt;", "<");
  trocar("&gt;", ">");
  trocar("&quot;", "\"");
  trocar("&#39;", "'");
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kEntidades = {{
      {"&aacute;", "á"}, {"&Aacute;", "Á"}, {"&acirc;", "â"}, {"&Acirc;", "Â"}, {"&atilde;", "ã"},
      {"&Atilde;", "Ã"}, {"&agrave;", "à"}, {"&Agrave;", "À"}, {"&eacute;", "é"}, {"&Eacute;", "É"},
      {"&ecirc;", "ê"},  {"&Ecirc;", "Ê"},  {"&iacute;", "í"}, {"&Iacute;", "Í"}, {"&oacute;", "ó"},
      {"&Oacute;", "Ó"}, {"&otilde;", "õ"}, {"&Otilde;", "Õ"}, {"&ocirc;", "ô"},  {"&Ocirc;", "Ô"},
      {"&uacute;", "ú"}, {"&Uacute;", "Ú"}, {"&uuml;", "ü"},   {"&Uuml;", "Ü"},   {"&ccedil;", "ç"},
      {"&Ccedil;", "Ç"}, {"&apos;", "'"},
  }};
  for (const auto& [de, para] : kEntidades) trocar(de, para);
  // Text declared not to be UTF-8 is read as Windows-1252 as a whole.
  if (!IsUTF8) return Cp1252ToUtf8(r);
  // Keep valid UTF-8; a stray byte is taken as Windows-1252, the other encoding servers answer in.
  std::string saida;
  saida.reserve(r.size());
  for (std::size_t i = 0; i < r.size();) {
    const std::size_t antes = i;
    const char32_t cp = DecodeUtf8(r, i);
    // A decoded U+FFFD marks invalid input unless its bytes were a literally encoded U+FFFD. Only
    // the invalid bytes are reconverted as Windows-1252, and the rest is copied unchanged.
    const bool invalido = cp == 0xFFFD && !(i - antes == 3 && r.compare(antes, 3, "\xEF\xBF\xBD") == 0);
    if (invalido) saida += Cp1252ToUtf8(std::string_view(r).substr(antes, i - antes));
    else saida.append(r, antes, i - antes);
  }
  return saida;
}

// ================================================================ display and test helpers

bool EstaVazio(std::string_view AValue) { return Aparado(AValue).empty(); }
bool NaoEstaVazio(std::string_view AValue) { return !EstaVazio(AValue); }
std::string LimpaNumero(std::string_view AValue) { return SomenteNumeros(AValue); }

std::string PadD(std::string_view AString, int nLen, char Caracter) { return padR(AString, nLen, Caracter); }

int PosEx(std::string_view SubStr, std::string_view S, int Offset) { return RetornarPosEx(SubStr, S, Offset); }

int PosLast(std::string_view SubStr, std::string_view S) {
  if (SubStr.empty()) return 0;
  // Finds the last occurrence, 1-based, giving 0 when it is absent or when SubStr is empty.
  const auto p = S.rfind(SubStr);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

std::string PathAplication() {
  std::error_code ec;
  // Resolved through /proc/self/exe, so it depends on procfs; any error gives "".
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return PathWithDelim(exe.parent_path().string());
}

void ConfAmbiente() {}

std::string FormatarCEP(std::string_view AValue) {
  // PadD fills on the left, so "1234" becomes "00001234". Empty or all-zero input gives nine
  // spaces, the width of a formatted CEP.
  const std::string cep = PadD(LimpaNumero(AValue), 8, '0');
  if (cep == "00000000") return std::string(9, ' ');
  return cep.substr(0, 5) + "-" + cep.substr(5, 3);
}

namespace {
// Digits laid out in groups of the given widths, each followed by its separator while digits last.
std::string Agrupar(std::string_view d, std::initializer_list<std::pair<std::size_t, const char*>> grupos) {
  std::string r;
  std::size_t pos = 0;
  for (const auto& [largura, separador] : grupos) {
    // Input shorter than the layout stops early without a trailing separator, so
    // FormatarCPF("1234") gives "123.4".
    if (pos >= d.size()) break;
    r.append(d.substr(pos, largura));
    pos += largura;
    if (pos < d.size()) r += separador;
  }
  return r;
}
}  // namespace

std::string FormatarCNPJ(std::string_view AValue) {
  if (AValue.empty()) return "";
  // Fourteen digits come out as 99.999.999/9999-99.
  return Agrupar(LimpaNumero(AValue), {{2, "."}, {3, "."}, {3, "/"}, {4, "-"}, {2, ""}});
}

std::string FormatarCPF(std::string_view AValue) {
  if (AValue.empty()) return "";
  return Agrupar(LimpaNumero(AValue), {{3, "."}, {3, "."}, {3, "-"}, {2, ""}});
}

std::string FormatarCNPJCPF(std::string_view AValue) {
  const std::string d = LimpaNumero(AValue);
  if (d.empty()) return "";
  // Any digit count other than 14 is laid out as a CPF.
  return d.size() == 14 ? FormatarCNPJ(d) : FormatarCPF(d);
}

std::string FormatarFone(std::string_view AValue) {
  std::string d = LimpaNumero(AValue);
  const auto nz = d.find_first_not_of('0');
  // Leading zeros are dropped first, and all zeros become "0".
  d = nz == std::string::npos ? "0" : d.substr(nz);
  // c reads by 1-based position through Copia, so a short number yields shorter pieces rather than
  // an error.
  auto c = [&d](std::size_t pos1, std::size_t n) { return std::string(Copia(d, pos1, n)); };
  // "8001234567" gives "0800-123-4567".
  if (d.compare(0, 3, "800") == 0) return Junta({"0", c(1, 3), "-", c(4, 3), "-", c(7, 4)});
  if (d.size() == 8) return Junta({"(  )", c(1, 4), "-", c(5, 4)});
  if (d.size() == 9 && d[0] == '9') return Junta({"(  )", c(1, 5), "-", c(6, 4)});
  if (d.size() == 9) return Junta({"(0", c(1, 1), ")", c(2, 4), "-", c(6, 4)});
  // Past the short forms the number is left-padded to 12. "1133334444" becomes "001133334444" and
  // gives "(11)3333-4444", while "11933334444" gives "(11)93333-4444".
  d = PadD(d, 12, '0');
  if (d.compare(0, 2, "00") == 0) return Junta({"(", c(3, 2), ")", c(5, 4), "-", c(9, 4)});
  return Junta({"(", c(2, 2), ")", c(4, 5), "-", c(9, 4)});
}

std::string FormatarChaveAcesso(std::string_view AValue, bool Mascara) {
  const std::string d = LimpaNumero(AValue);
  // Unmasked, the 44 digits are shown as eleven blocks of four separated by spaces; the masked
  // layout's widths also add up to 44.
  if (!Mascara)
    return Agrupar(d, {{4, " "}, {4, " "}, {4, " "}, {4, " "}, {4, " "}, {4, " "}, {4, " "}, {4, " "},
                       {4, " "}, {4, " "}, {4, ""}});
  return Agrupar(d, {{2, "-"}, {2, "/"}, {2, "-"}, {2, "."}, {3, "."}, {3, "/"}, {4, "-"}, {2, "-"}, {2, "-"},
                     {3, "-"}, {3, "."}, {3, "."}, {3, "-"}, {1, "-"}, {2, "."}, {3, "."}, {3, "-"}, {1, ""}});
}

namespace EmissorUtil {
// Pads the trimmed text on the left with zeros, or cuts it to Tamanho characters.
std::string Poem_Zeros(std::string_view Texto, int Tamanho) { return padR(Aparado(Texto), Tamanho, '0'); }
std::string IntToStrZero(std::int64_t NumInteiro, int Tamanho) {
  return Poem_Zeros(std::to_string(NumInteiro), Tamanho);
}
}  // namespace EmissorUtil

namespace DFeUtil {
std::string Poem_Zeros(std::string_view Texto, int Tamanho) { return PadD(Aparado(Texto), Tamanho, '0'); }
std::string Poem_Zeros(std::int64_t Valor, int Tamanho) { return PadD(std::to_string(Valor), Tamanho, '0'); }
std::string FormatDateTime(std::string_view AString) {
  TDateTime dt;
  // Empty when the text does not parse or is the zero date; a time of exactly midnight prints the
  // date alone.
  if (!TryParseDateTime(Aparado(AString), dt) || dt.IsZero()) return "";
  const TDateParts p = DecodeDateTime(dt);
  return (p.hour == 0 && p.minute == 0 && p.second == 0) ? DataBR(dt) : DataHoraBR(dt);
}
}  // namespace DFeUtil

}  // namespace vk
