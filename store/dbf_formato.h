#pragma once
// The bytes of a DBF file's header: a 32-byte prefix, then one 32-byte descriptor per field ended
// by 0x0D; the records follow at the header length, each a deletion flag ('*' or ' ') and the
// fields side by side, and the file ends with 0x1A. Integers are little-endian.
//
// Prefix (offset, size):
//    0  1  signature (0x03 dBase III / FoxPro 2 without memo; see AssinaturaConhecida)
//    1  3  date of last update, YY MM DD (YY = year - 1900, mod 256)
//    4  4  record count
//    8  2  header length (prefix + descriptors + 0x0D, plus 263 bytes of backlink in Visual FoxPro)
//   10  2  record length (deletion flag included)
//   28  1  flags; bit 0: a structural index (same name, .CDX) goes with the table
//   29  1  language (code page) byte
// Field descriptor (offset, size):
//    0 11  name, NUL-padded
//   11  1  type
//   12  4  offset of the field in the record
//   16  1  length; for character fields outside Visual FoxPro, its low byte
//   17  1  decimals; for character fields outside Visual FoxPro, the length's high byte
//   18  1  Visual FoxPro flags; bit 0: system (hidden) column
//
// The codec works on byte spans only, so damaged headers can be tried without files.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "store/dbf.h"

namespace vk::store::formato {

constexpr size_t kAssinatura = 0;
constexpr size_t kDataAtualizacao = 1;
constexpr size_t kNumRegistros = 4;
constexpr size_t kTamCabecalho = 8;
constexpr size_t kTamRegistro = 10;
constexpr size_t kFlags = 28;
constexpr size_t kIdioma = 29;
constexpr size_t kTamPrefixo = 32;

constexpr size_t kDescNome = 0;
constexpr size_t kTamNome = 11;
constexpr size_t kDescTipo = 11;
constexpr size_t kDescDeslocamento = 12;
constexpr size_t kDescTamanho = 16;
constexpr size_t kDescDecimais = 17;
constexpr size_t kDescFlags = 18;
constexpr size_t kTamDescritor = 32;

constexpr unsigned char kFimDescritores = 0x0D;
constexpr unsigned char kFimArquivo = 0x1A;
constexpr unsigned char kFlagIndiceEstrutural = 0x01;
constexpr unsigned char kFlagCampoSistema = 0x01;

inline uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t Be32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Today's date into the 3 bytes of the last-update field.
void DataDeHoje(unsigned char* p);
bool AssinaturaConhecida(uint8_t a);
// Visual FoxPro signatures: one-byte lengths for character fields, system columns.
bool AssinaturaVisualFoxPro(uint8_t a);
uint8_t ByteIdioma(TCodePage cp);

// Throws EDbf naming `caminho` when `campos` cannot be written (names, types, sizes).
void ValidaEstrutura(const TEstrutura& campos, const std::string& caminho);
// The header of a new table (signature 0x03) through the 0x0D; fills `infos` when given.
std::vector<unsigned char> MontaCabecalho(const TEstrutura& campos, TCodePage cp, uint32_t registros,
                                          std::vector<TCampoInfo>* infos);

// What the prefix says, checked against the file's size.
struct TPrefixo {
  uint8_t assinatura = 0;
  uint32_t numRegistros = 0;  // as written: NumRegistrosReais caps it
  uint16_t tamCabecalho = 0;
  uint16_t tamRegistro = 0;
};
struct TCabecalho {
  TPrefixo prefixo;
  std::vector<TCampoInfo> campos;
};

// `bytes` are the first bytes of a file of `tamanhoArquivo` bytes named `caminho` (for messages).
// EDbf when the prefix is short, the signature unknown, the lengths impossible or the header
// longer than the file.
TPrefixo DecodificaPrefixo(std::span<const unsigned char> bytes, uint64_t tamanhoArquivo, const std::string& caminho);
// As DecodificaPrefixo, then the descriptors, which `bytes` must hold whole: EDbf when they are
// short, a field is nameless or empty, the fields overflow the record length, or there are none.
TCabecalho DecodificaCabecalho(std::span<const unsigned char> bytes, uint64_t tamanhoArquivo, const std::string& caminho);
// Records a file of `tamanhoArquivo` bytes holds whole after the header.
uint64_t RegistrosQueCabem(uint64_t tamanhoArquivo, uint16_t tamCabecalho, uint16_t tamRegistro);
// The header's count, never beyond the records the file holds.
uint32_t NumRegistrosReais(uint32_t contaCabecalho, uint64_t tamanhoArquivo, uint16_t tamCabecalho,
                           uint16_t tamRegistro);

}  // namespace vk::store::formato
