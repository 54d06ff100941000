#pragma once
// Access key of a manifest and the small field utilities shared by the writer, the reader, the
// services and the DAMDFE.
//
// Three families keep their module names where a name exists in more than one of them:
//   vk::pcnAuxiliar::IntToStrZero  keeps the LAST digits of a long number (1234, 3 -> "234");
//   vk::EmissorUtil::IntToStrZero  keeps the FIRST digits (1234, 3 -> "123");
//   vk::EmissorUtil::Poem_Zeros, vk::DFeUtil::Poem_Zeros, vk::DFeUtil::FormatDateTime.
// Every other function lives directly in namespace vk (and MDFeUtil::FormatarChaveAcesso is also
// reachable as vk::FormatarChaveAcesso).
//
// Texts are UTF-8 std::string; the "8-bit" texts of the XML layer are the same strings. Positions
// are 1-based where the function returns one. Nothing here throws on bad input.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/datetime.h"

namespace vk {

// ---------------------------------------------------------------- access key

// "NFe" + the 44 digits (state, YYMM, CNPJ, model, series, number, issue type, numeric code, check
// digit). `codigoNumerico` 0 draws a random code, -1 derives one from `numero`, -2 uses 0.
// On failure `chave` is empty and the result false.
bool GerarChave(std::string& chave, int codigoUF, int codigoNumerico, int modelo, int serie, int numero,
                int tpemi, TDateTime emissao, std::string_view CNPJ);
// Modulo-11 check digit of the 43 digits in `chave`; false unless there are exactly 43 digits.
bool GerarDigito(int& Digito, std::string_view chave);
// "NFe"/"CTe" + 44 digits with a right check digit, a known state, a valid YYMM and a valid CNPJ.
bool ValidarChave(std::string_view chave);
// Numeric code of a key: 8 digits (positions 36-43) for Versao >= 2, else 9 (35-43); 0 on failure.
int RetornarCodigoNumerico(std::string_view Chave, double Versao);
// The last character as a number; 0 when it is not a digit.
int RetornarDigito(std::string_view chave);
// Deterministic 8-digit code derived from the manifest number.
int GerarCodigoNumerico(int numero);

// ---------------------------------------------------------------- validators

bool ValidarCNPJ(std::string_view numero);  // 14 digits; false for anything else
bool ValidarCPF(std::string_view numero);   // 11 digits; false for anything else
bool ValidarMunicipio(int Municipio);        // 7-digit IBGE code (9999999 = abroad)
bool ValidarNumeros(std::string_view s);     // only "0".."9" (true for "")
bool ValidarAAMM(std::string_view AAMM);     // 4 digits, month 01-12
// State registration: "ISENTO" and "EM ANDAMENTO" (any case, trimmed) always pass; "EX" accepts
// an empty registration or fourteen zeros. With `ApenasDigitos` the text must hold digits only
// (SP's rural "P" excepted); otherwise ".", "-", "/" and blanks are ignored.
bool ValidarIE(std::string_view IE, std::string_view UF, bool ApenasDigitos = false);

// ---------------------------------------------------------------- string helpers

std::string SomenteNumeros(std::string_view s);
// Trimmed `Nro`; when `Corrigir` and all digits, one digit gets "00" in front and two get "0".
std::string ExecutarAjusteTagNro(bool Corrigir, std::string_view Nro);
// Text between the first `Inicio` and the next `Fim`; "" when either is missing.
std::string RetornarConteudoEntre(std::string_view Frase, std::string_view Inicio, std::string_view Fim);
// 1-based position of `SubStr` in `S` at or after `Offset`; 0 if absent.
int RetornarPosEx(std::string_view SubStr, std::string_view S, int Offset = 1);
template <class T>
T IIf(bool condicao, const T& Verdadeiro, const T& Falso) {
  return condicao ? Verdadeiro : Falso;
}
// Each pair of hexadecimal digits becomes the byte with that code.
std::string HexToAscii(std::string_view Texto);
std::string OnlyNumber(std::string_view AValue);
// `Caracter` repeated on the left up to `nLen`; a longer text keeps its first `nLen` characters.
std::string padR(std::string_view AString, int nLen, char Caracter = ' ');
// Folder with a trailing separator ("/" here), unless empty.
std::string PathWithDelim(std::string_view APath);
// True when the mask (wildcards allowed) matches at least one entry other than "." and "..".
bool FilesExists(const std::string& FileMask);
std::string Space(int Tamanho);
// The 8-bit texts of the XML layer are the program's own UTF-8 strings, so both keep the bytes.
std::string EmissorStrToAnsi(std::string_view AString);
std::string EmissorStr(std::string_view AString);

// Accented Latin letters to their base letters; any other character outside 32-126 (except
// backspace, line feed and carriage return) becomes a blank. The result is plain ASCII.
std::string TiraAcentos(std::string_view AString);
// Content of the first element `Chave` of an XML text (also with the "ns2:" prefix); "" if absent.
std::string SeparaDados(std::string_view Texto, std::string_view Chave, bool MantemChave = false);
// Decodes markup and accented-letter entities. Invalid UTF-8 bytes are read as Windows-1252.
// With Decode false, escapes the five markup characters instead.
std::string ParseText(std::string_view Texto, bool Decode = true, bool IsUTF8 = true);

// ---------------------------------------------------------------- display and test helpers

bool EstaVazio(std::string_view AValue);
bool NaoEstaVazio(std::string_view AValue);
std::string LimpaNumero(std::string_view AValue);
// The first `nLen` characters, left-padded with `Caracter` to `nLen`.
std::string PadD(std::string_view AString, int nLen, char Caracter = ' ');
int PosEx(std::string_view SubStr, std::string_view S, int Offset = 1);
int PosLast(std::string_view SubStr, std::string_view S);
template <class T>
T SeSenao(bool ACondicao, const T& ATrue, const T& AFalse) {
  return ACondicao ? ATrue : AFalse;
}
// Folder of the running program, with trailing "/".
std::string PathAplication();
void ConfAmbiente();
std::string FormatarCEP(std::string_view AValue);
std::string FormatarCNPJ(std::string_view AValue);
std::string FormatarCPF(std::string_view AValue);
std::string FormatarCNPJCPF(std::string_view AValue);
std::string FormatarFone(std::string_view AValue);
// Without mask: eleven groups of four digits; with mask: the key's fields with their separators.
std::string FormatarChaveAcesso(std::string_view AValue, bool Mascara = false);

namespace pcnAuxiliar {
// "0" x tamanho + the number, of which the last `tamanho` characters.
std::string IntToStrZero(std::int64_t Numero, int tamanho);
}  // namespace pcnAuxiliar

namespace EmissorUtil {
// padR of the trimmed text with "0".
std::string Poem_Zeros(std::string_view Texto, int Tamanho);
// Poem_Zeros of the number: a longer number keeps its first digits.
std::string IntToStrZero(std::int64_t NumInteiro, int Tamanho);
}  // namespace EmissorUtil

namespace DFeUtil {
std::string Poem_Zeros(std::string_view Texto, int Tamanho);
std::string Poem_Zeros(std::int64_t Valor, int Tamanho);
// Re-renders a date or date-time in the regional format (dd/mm/yyyy[ hh:nn:ss]); "" when it does
// not parse or is zero.
std::string FormatDateTime(std::string_view AString);
}  // namespace DFeUtil

namespace MDFeUtil {
using vk::FormatarChaveAcesso;
}  // namespace MDFeUtil

}  // namespace vk
