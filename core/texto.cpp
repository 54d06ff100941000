/*
 * Provides number-to-text padding, trimming, replacement and character-counted slicing for UTF-8
 * text, plus reading the program's version record. Character counts come from walking the text
 * with DecodeUtf8, and the padding and slicing routines build on those two walkers. The version
 * record is a string placed in its own ELF section at build time. VersaoExe returns that record
 * directly for the running program; for any other executable it reads the file's section headers
 * and name table to find the section.
 */
#include "core/texto.h"

#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/codepage.h"

#ifndef VKMDFE_VERSAO
#define VKMDFE_VERSAO ""
#endif

namespace vk {

// The program's version record: a section of its own that VersaoExe(path) finds in the ELF file.
[[gnu::used, gnu::section(".vkmdfe_versao")]] const char kRegistroVersao[] = VKMDFE_VERSAO;

namespace {

constexpr const char* kSecaoVersao = ".vkmdfe_versao";

std::string Formatar(double Numero, int Decimal) {
  const int casas = Decimal < 0 ? 0 : Decimal;
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", casas, Numero);
  if (n < 0) return "";
  // snprintf reports the full length even when the text does not fit, so a longer result (huge
  // magnitudes) is printed again into a buffer of that length plus the NUL, then trimmed to n.
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string grande(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(grande.data(), grande.size(), "%.*f", casas, Numero);
  grande.resize(static_cast<std::size_t>(n));
  return grande;
}

std::string PreencherEsquerda(std::string texto, int Total, std::string_view enchimento) {
  // An empty filler adds no characters and would never reach the target, so the text is returned
  // as is.
  if (enchimento.empty()) return texto;
  const std::size_t alvo = Total < 0 ? 0 : static_cast<std::size_t>(Total);
  std::size_t tam = ContarCaracteres(texto);
  const std::size_t passo = ContarCaracteres(enchimento);
  std::string prefixo;
  // Whole copies of the filler are prepended while the count is short: Strc(2.5, 6, 1) turns "2.5"
  // into "   2.5".
  while (tam < alvo) {
    prefixo.append(enchimento);
    tam += passo;
  }
  return prefixo + texto;
}

// Reads `n` bytes at `pos`; false when the file is shorter.
bool Ler(std::ifstream& f, std::uint64_t pos, void* destino, std::size_t n) {
  // clear resets the eof or fail state left by an earlier short read, which would otherwise make
  // seekg fail.
  f.clear();
  f.seekg(static_cast<std::streamoff>(pos));
  if (!f) return false;
  f.read(static_cast<char*>(destino), static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(f.gcount()) == n;
}

// The bytes of section `nome` of a 64-bit ELF file of this machine's byte order; "" otherwise.
std::string SecaoElf(const std::string& caminho, const char* nome) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) return "";
  Elf64_Ehdr eh{};
  if (!Ler(f, 0, &eh, sizeof eh)) return "";
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return "";
  // Rejects section entries not sized as Elf64_Shdr and a name-table index out of range before
  // either is used to size or index a read.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return "";
  // These caps, with the 1 MiB name table and the 256-byte record below, keep a corrupt header
  // from requesting huge allocations.
  if (eh.e_shnum > 65000) return "";
  std::vector<Elf64_Shdr> secoes(eh.e_shnum);
  if (!Ler(f, eh.e_shoff, secoes.data(), secoes.size() * sizeof(Elf64_Shdr))) return "";
  const Elf64_Shdr& nomes = secoes[eh.e_shstrndx];
  if (nomes.sh_size == 0 || nomes.sh_size > (1u << 20)) return "";
  std::string tabela(nomes.sh_size, '\0');
  if (!Ler(f, nomes.sh_offset, tabela.data(), tabela.size())) return "";
  for (const Elf64_Shdr& s : secoes) {
    // Names are NUL-terminated strings at offset sh_name in the name table; an offset outside the
    // table skips the section.
    if (s.sh_name >= tabela.size() || std::strcmp(tabela.c_str() + s.sh_name, nome) != 0) continue;
    // The first section with the matching name decides: an empty one, one with no file bytes, or
    // an oversized one gives "" without looking further.
    if (s.sh_type == SHT_NOBITS || s.sh_size == 0 || s.sh_size > 256) return "";
    std::string dados(s.sh_size, '\0');
    if (!Ler(f, s.sh_offset, dados.data(), dados.size())) return "";
    return std::string(dados.c_str());  // up to the terminating NUL
  }
  return "";
}

// "a.b.c.d" with four numbers of 16 bits, rendered again as "%d.%d.%d.%d"; "" for anything else.
std::string NormalizarVersao(const std::string& texto) {
  unsigned v[4];
  int usados = 0;
  if (std::sscanf(texto.c_str(), "%u.%u.%u.%u%n", &v[0], &v[1], &v[2], &v[3], &usados) != 4) return "";
  if (static_cast<std::size_t>(usados) != texto.size()) return "";
  for (unsigned x : v)
    if (x > 0xFFFF) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
  return buf;
}

// Blanks and control bytes are all at or below 0x20, while UTF-8 multibyte sequences use bytes of
// 0x80 or above, so accented letters are never trimmed.
bool EhBrancoOuControle(unsigned char c) { return c <= ' '; }

}  // namespace

std::size_t ContarCaracteres(std::string_view s) {
  std::size_t n = 0;
  // Counts the DecodeUtf8 calls needed to walk the byte index to the end of the text.
  for (std::size_t i = 0; i < s.size(); ++n) DecodeUtf8(s, i);
  return n;
}

std::size_t DeslocamentoCaractere(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) DecodeUtf8(s, i);
  return i;
}

std::string StrZero(double Numero, int Total, int Decimal) {
  return PreencherEsquerda(Formatar(Numero, Decimal), Total, "0");
}

std::string Strc(double Numero, int Total, int Decimal) {
  return PreencherEsquerda(Formatar(Numero, Decimal), Total, " ");
}

std::string StrZero2(std::string_view texto, int Total, int Decimal) {
  return PreencherEsquerda(AllTrim(texto), Total, std::to_string(Decimal));
}

std::string Right(std::string_view InString, int NumChars) {
  const std::size_t tam = ContarCaracteres(InString);
  const std::size_t n = NumChars < 0 ? 0 : static_cast<std::size_t>(NumChars);
  if (tam <= n) return std::string(InString);
  // Skips tam - n characters: "ação" with 2 keeps "ão".
  return std::string(InString.substr(DeslocamentoCaractere(InString, tam - n)));
}

int Len(std::string_view InString) { return static_cast<int>(ContarCaracteres(InString)); }

std::string AllTrim(std::string_view InString) {
  std::size_t ini = 0, fim = InString.size();
  while (ini < fim && EhBrancoOuControle(static_cast<unsigned char>(InString[ini]))) ++ini;
  while (fim > ini && EhBrancoOuControle(static_cast<unsigned char>(InString[fim - 1]))) --fim;
  return std::string(InString.substr(ini, fim - ini));
}

std::string BuscaTroca(std::string_view Text, std::string_view Busca, std::string_view Troca) {
  // An empty pattern would match at every position, so the text is returned unchanged.
  if (Busca.empty()) return std::string(Text);
  std::string r;
  r.reserve(Text.size());
  std::size_t i = 0;
  while (i < Text.size()) {
    // Matches are taken left to right without overlap: "aaa" with "aa" replaced by "b" gives "ba".
    const std::size_t achado = Text.find(Busca, i);
    if (achado == std::string_view::npos) break;
    r.append(Text.substr(i, achado - i));
    r.append(Troca);
    i = achado + Busca.size();
  }
  r.append(Text.substr(i < Text.size() ? i : Text.size()));
  return r;
}

std::string Repete(std::string_view Caractere, int nCaracteres) {
  std::string r;
  for (int i = 0; i < nCaracteres; ++i) r.append(Caractere);
  return r;
}

std::string padl(std::string_view text, int nqtde) {
  const std::size_t n = nqtde < 0 ? 0 : static_cast<std::size_t>(nqtde);
  // The piece is cut by characters and then measured: "ab" with 4 gives two blanks and "ab".
  const std::string_view pedaco = text.substr(0, DeslocamentoCaractere(text, n));
  const std::size_t tam = ContarCaracteres(pedaco);
  return std::string(n > tam ? n - tam : 0, ' ') + AllTrim(pedaco);
}

std::string VersaoExe() { return NormalizarVersao(kRegistroVersao); }

std::string VersaoExe(const std::string& dirExe) {
  std::error_code ec;
  // canonical resolves symlinks and relative parts so the path can be compared with this process's
  // own executable; a path that cannot be resolved gives "".
  const auto alvo = std::filesystem::canonical(dirExe, ec);
  if (ec) return "";
  const auto proprio = std::filesystem::canonical("/proc/self/exe", ec);
  // For the running program, the record is taken from memory rather than from its file.
  if (!ec && alvo == proprio) return VersaoExe();
  return NormalizarVersao(SecaoElf(alvo.string(), kSecaoVersao));
}

}  // namespace vk
