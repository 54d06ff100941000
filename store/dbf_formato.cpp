/*
 * Builds the header bytes of new tables, and decodes and checks the headers of existing ones.
 * MontaCabecalho relies on ValidaEstrutura having passed, so that names are at most 10 bytes and
 * widths fit. It lays the fields out side by side after the deletion flag and can report each
 * field's offset. On the reading side, DecodificaPrefixo checks the fixed prefix against the file
 * size, and DecodificaCabecalho adds the descriptors with offsets recomputed from their lengths.
 * NumRegistrosReais caps the stated record count by what the file really holds, and nothing here
 * keeps state between calls.
 */
#include "store/dbf_formato.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "store/dbf_interno.h"

namespace vk::store::formato {
using namespace dbf_interno;

void DataDeHoje(unsigned char* p) {
  std::time_t t = std::time(nullptr);
  std::tm tm {};
  localtime_r(&t, &tm);
  // The year byte counts years from 1900, modulo 256.
  p[0] = static_cast<unsigned char>(tm.tm_year % 256);
  p[1] = static_cast<unsigned char>(tm.tm_mon + 1);
  p[2] = static_cast<unsigned char>(tm.tm_mday);
}

bool AssinaturaConhecida(uint8_t a) {
  switch (a) {
    // DecodificaPrefixo accepts only these signature bytes.
    case 0x02: case 0x03: case 0x30: case 0x31: case 0x32: case 0x83: case 0x8B: case 0xF5: case 0xFB:
      return true;
    default:
      return false;
  }
}

// cp850 gets language byte 0x02; every other code page gets 0x03.
uint8_t ByteIdioma(TCodePage cp) { return cp == TCodePage::cp850 ? 0x02 : 0x03; }

void ValidaEstrutura(const TEstrutura& campos, const std::string& caminho) {
  if (campos.empty() || campos.size() > 1000) throw EDbf("Estrutura inválida para " + caminho + ".");
  // Starts at 1 for the deletion flag: C 10 plus N 5 makes a 16-byte record, which must fit the
  // 16-bit record length.
  long total = 1;
  for (size_t i = 0; i < campos.size(); ++i) {
    const auto& c = campos[i];
    const std::string erro = "Campo " + c.nome + " inválido na criação de " + caminho + ".";
    if (c.nome.empty() || c.nome.size() > 10 || !std::isalpha(static_cast<unsigned char>(c.nome[0]))) throw EDbf(erro);
    for (char ch : c.nome)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') throw EDbf(erro);
    // Each name is compared without case against every earlier field, so NOME and nome clash.
    for (size_t j = 0; j < i; ++j)
      if (IgualSemCaixa(campos[j].nome, c.nome)) throw EDbf("Campo " + c.nome + " repetido em " + caminho + ".");
    switch (c.tipo) {
      case 'C': if (c.tamanho < 1 || c.tamanho > 65535 || c.decimais != 0) throw EDbf(erro); break;
      case 'N': case 'F':
        // Decimals must leave at least one other column: N 5,4 passes and N 4,4 fails, and 0
        // decimals always pass.
        if (c.tamanho < 1 || c.tamanho > 20 || c.decimais < 0 || (c.decimais > 0 && c.decimais >= c.tamanho))
          throw EDbf(erro);
        break;
      case 'D': if (c.tamanho != 8) throw EDbf(erro); break;
      case 'L': if (c.tamanho != 1) throw EDbf(erro); break;
      default: throw EDbf(erro);
    }
    total += c.tamanho;
  }
  if (total > 65535) throw EDbf("Registro longo demais em " + caminho + ".");
}

std::vector<unsigned char> MontaCabecalho(const TEstrutura& campos, TCodePage cp, uint32_t registros,
                                          std::vector<TCampoInfo>* infos) {
  // Holds the prefix, one descriptor per field and the 0x0D, so three fields make a 32 + 96 + 1 =
  // 129-byte header. The zero fill leaves the name bytes past the name, the flags and the reserved
  // bytes as NUL.
  const size_t tamCab = kTamPrefixo + kTamDescritor * campos.size() + 1;
  std::vector<unsigned char> h(tamCab, 0);
  h[kAssinatura] = 0x03;
  DataDeHoje(&h[kDataAtualizacao]);
  for (int i = 0; i < 4; ++i) h[kNumRegistros + i] = static_cast<unsigned char>((registros >> (8 * i)) & 0xFF);
  h[kTamCabecalho] = static_cast<unsigned char>(tamCab & 0xFF);
  h[kTamCabecalho + 1] = static_cast<unsigned char>(tamCab >> 8);
  // Byte 0 of every record is the deletion flag, so the first field starts at offset 1.
  int desl = 1;
  for (size_t i = 0; i < campos.size(); ++i) {
    unsigned char* d = &h[kTamPrefixo + kTamDescritor * i];
    const std::string nome = Maiusculas(campos[i].nome);
    std::memcpy(d + kDescNome, nome.data(), nome.size());
    d[kDescTipo] = static_cast<unsigned char>(campos[i].tipo);
    for (int k = 0; k < 4; ++k) d[kDescDeslocamento + k] = static_cast<unsigned char>((desl >> (8 * k)) & 0xFF);
    if (campos[i].tipo == 'C') {
      // Clipper/Harbour convention for text wider than 254: the decimals byte is the high byte.
      d[kDescTamanho] = static_cast<unsigned char>(campos[i].tamanho & 0xFF);
      // A width of 300 is stored as 44 in the length byte and 1 in the decimals byte.
      d[kDescDecimais] = static_cast<unsigned char>(campos[i].tamanho >> 8);
    } else {
      d[kDescTamanho] = static_cast<unsigned char>(campos[i].tamanho);
      d[kDescDecimais] = static_cast<unsigned char>(campos[i].decimais);
    }
    // infos gets the upper-cased name as written to the file, with the same offset.
    if (infos) infos->push_back({nome, campos[i].tipo, campos[i].tamanho, campos[i].decimais, desl, false});
    desl += campos[i].tamanho;
  }
  // The final offset is the record length: C 10 plus N 5 end at 16.
  h[kTamRegistro] = static_cast<unsigned char>(desl & 0xFF);
  h[kTamRegistro + 1] = static_cast<unsigned char>(desl >> 8);
  h[kIdioma] = ByteIdioma(cp);
  h[tamCab - 1] = kFimDescritores;
  return h;
}

bool AssinaturaVisualFoxPro(uint8_t a) { return a == 0x30 || a == 0x31 || a == 0x32; }

TPrefixo DecodificaPrefixo(std::span<const unsigned char> bytes, uint64_t tamanhoArquivo, const std::string& caminho) {
  if (bytes.size() < kTamPrefixo) throw EDbf("A tabela " + caminho + " está truncada (cabeçalho incompleto).");
  const unsigned char* h = bytes.data();
  TPrefixo p;
  p.assinatura = h[kAssinatura];
  if (!AssinaturaConhecida(p.assinatura)) throw EDbf("O arquivo " + caminho + " não é uma tabela DBF reconhecida.");
  p.tamCabecalho = Le16(h + kTamCabecalho);
  p.tamRegistro = Le16(h + kTamRegistro);
  // The header must hold at least the prefix and the 0x0D, records must be at least one byte, and
  // the header may not run past the end of the file.
  if (p.tamCabecalho < kTamPrefixo + 1 || p.tamRegistro < 1 || p.tamCabecalho > tamanhoArquivo)
    throw EDbf("A tabela " + caminho + " está danificada (cabeçalho inválido).");
  p.numRegistros = Le32(h + kNumRegistros);
  return p;
}

namespace {

// The name ends at the first NUL within 11 bytes and is trimmed, and the type is upper-cased. The
// stored offset is not read, because DecodificaCabecalho recomputes it. The system flag counts
// only in Visual FoxPro tables.
TCampoInfo DecodificaDescritor(const unsigned char* d, uint8_t assinatura) {
  TCampoInfo c;
  size_t n = 0;
  while (n < kTamNome && d[kDescNome + n] != 0) ++n;
  c.nome = Apara(std::string_view(reinterpret_cast<const char*>(d + kDescNome), n));
  c.tipo = static_cast<char>(std::toupper(d[kDescTipo]));
  c.tamanho = d[kDescTamanho];
  c.decimais = d[kDescDecimais];
  const bool vfp = AssinaturaVisualFoxPro(assinatura);
  if (c.tipo == 'C' && !vfp) {
    c.tamanho = d[kDescTamanho] | (d[kDescDecimais] << 8);
    c.decimais = 0;
  }
  c.sistema = (d[kDescFlags] & kFlagCampoSistema) != 0 && vfp;
  return c;
}

}  // namespace

TCabecalho DecodificaCabecalho(std::span<const unsigned char> bytes, uint64_t tamanhoArquivo, const std::string& caminho) {
  TCabecalho r;
  r.prefixo = DecodificaPrefixo(bytes, tamanhoArquivo, caminho);
  if (bytes.size() < r.prefixo.tamCabecalho)
    throw EDbf("A tabela " + caminho + " está truncada (descritores incompletos).");
  const auto desc = bytes.subspan(kTamPrefixo, r.prefixo.tamCabecalho - kTamPrefixo);
  int desl = 1;
  // Descriptors end at the 0x0D or when fewer than 32 bytes remain, so bytes after the terminator,
  // such as Visual FoxPro's backlink area, are not read as fields.
  for (size_t p = 0; p + kTamDescritor <= desc.size() && desc[p] != kFimDescritores; p += kTamDescritor) {
    TCampoInfo c = DecodificaDescritor(&desc[p], r.prefixo.assinatura);
    c.deslocamento = desl;
    if (c.nome.empty() || c.tamanho == 0) throw EDbf("A tabela " + caminho + " está danificada (campo inválido).");
    desl += c.tamanho;
    // desl is now the end of this field, which may reach the record length but not pass it.
    if (desl > r.prefixo.tamRegistro)
      throw EDbf("A tabela " + caminho + " está danificada (campos maiores que o registro).");
    r.campos.push_back(std::move(c));
  }
  if (r.campos.empty()) throw EDbf("A tabela " + caminho + " está danificada (nenhum campo).");
  return r;
}

uint64_t RegistrosQueCabem(uint64_t tamanhoArquivo, uint16_t tamCabecalho, uint16_t tamRegistro) {
  // Only whole records count: a 1000-byte file with a 129-byte header and 16-byte records holds
  // 871 / 16 = 54, and the remaining bytes, the 0x1A among them, are dropped. tamRegistro must not
  // be 0; DecodificaPrefixo rejects that for decoded headers.
  return tamanhoArquivo > tamCabecalho ? (tamanhoArquivo - tamCabecalho) / tamRegistro : 0;
}

uint32_t NumRegistrosReais(uint32_t contaCabecalho, uint64_t tamanhoArquivo, uint16_t tamCabecalho,
                           uint16_t tamRegistro) {
  // A header claiming 100 records in that file yields 54, while a smaller claim is kept.
  return static_cast<uint32_t>(
      std::min<uint64_t>(contaCabecalho, RegistrosQueCabem(tamanhoArquivo, tamCabecalho, tamRegistro)));
}

}  // namespace vk::store::formato
