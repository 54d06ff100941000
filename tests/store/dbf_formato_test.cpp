// The header codec on bytes alone: what a damaged header gives, and what a sound one decodes to.
#include "store/dbf_formato.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/store/pasta_temp.h"

namespace vk::store {
namespace {

using namespace formato;
using Bytes = std::vector<unsigned char>;

// Writes `v` as a little-endian 16-bit value: 300 (0x012C) puts 0x2C at `pos` and 0x01 at `pos +
// 1`. The cast drops anything above 16 bits.
void Poe16(Bytes& b, size_t pos, unsigned v) {
  b[pos] = static_cast<unsigned char>(v & 0xFF);
  b[pos + 1] = static_cast<unsigned char>(v >> 8);
}

// A sound header of two fields, NOME C(10) and VALOR N(8,2), 3 records counted, plus the records.
Bytes CabecalhoSao() {
  Bytes h = MontaCabecalho({{"NOME", 'C', 10, 0}, {"VALOR", 'N', 8, 2}}, TCodePage::cp850, 3, nullptr);
  // Three blank records of 19 bytes (deletion flag + 10 + 8) make the file size agree with the
  // count of 3.
  h.insert(h.end(), 3 * 19, ' ');
  // The EOF mark follows the records.
  h.push_back(kFimArquivo);
  return h;
}

// Offset of the i-th field descriptor; Descritor(1) is where the second field's descriptor starts.
size_t Descritor(size_t i) { return kTamPrefixo + i * kTamDescritor; }

// One damaged-header case: the test name, how to damage the bytes or the size, and a substring the
// error must contain.
struct CasoDanificado {
  const char* nome;
  std::function<void(Bytes&, uint64_t&)> estraga;  // changes the bytes and/or the file's size
  const char* mensagem;
  // gtest prints only the name, since a std::function cannot be printed.
  friend void PrintTo(const CasoDanificado& c, std::ostream* os) { *os << c.nome; }
};

class CabecalhoDanificado : public ::testing::TestWithParam<CasoDanificado> {};

TEST_P(CabecalhoDanificado, DaEDbfComOMotivo) {
  Bytes h = CabecalhoSao();
  // The size is passed separately so that a case can claim a file size other than the byte count.
  uint64_t tamanho = h.size();
  GetParam().estraga(h, tamanho);
  try {
    DecodificaCabecalho(h, tamanho, "T.DBF");
    // Reaching this line means the damaged header decoded without error.
    FAIL() << "sem erro";
  } catch (const EDbf& e) {
    // Only a substring is required, so the message may carry more text; the full message is
    // printed on mismatch.
    EXPECT_NE(std::string(e.what()).find(GetParam().mensagem), std::string::npos) << e.what();
  }
}

// Sizes are little-endian 16-bit values: a header length of 32 leaves no descriptors, and a record
// length of 18 is one short of 1 + 10 + 8. A decimals byte of 1 on the C field raises its width to
// 266 under signature 0x03, past the 19-byte record. Each instance is named after its `nome`.
INSTANTIATE_TEST_SUITE_P(
    Casos, CabecalhoDanificado,
    ::testing::Values(
        CasoDanificado{"vazio", [](Bytes& h, uint64_t& t) { h.clear(); t = 0; }, "truncada (cabeçalho incompleto)"},
        CasoDanificado{"prefixoCurto", [](Bytes& h, uint64_t& t) { h.resize(31); t = 31; },
                       "truncada (cabeçalho incompleto)"},
        CasoDanificado{"assinaturaDesconhecida", [](Bytes& h, uint64_t&) { h[kAssinatura] = 0x04; },
                       "não é uma tabela DBF reconhecida"},
        CasoDanificado{"cabecalhoSoPrefixo", [](Bytes& h, uint64_t&) { Poe16(h, kTamCabecalho, 32); },
                       "danificada (cabeçalho inválido)"},
        CasoDanificado{"registroDeTamanhoZero", [](Bytes& h, uint64_t&) { Poe16(h, kTamRegistro, 0); },
                       "danificada (cabeçalho inválido)"},
        CasoDanificado{"cabecalhoAlemDoArquivo",
                       [](Bytes& h, uint64_t& t) { Poe16(h, kTamCabecalho, static_cast<unsigned>(t + 1)); },
                       "danificada (cabeçalho inválido)"},
        CasoDanificado{"descritoresCortados", [](Bytes& h, uint64_t&) { h.resize(Descritor(1) + 5); },
                       "truncada (descritores incompletos)"},
        CasoDanificado{"campoSemNome", [](Bytes& h, uint64_t&) { h[Descritor(1) + kDescNome] = 0; },
                       "danificada (campo inválido)"},
        CasoDanificado{"campoDeTamanhoZero", [](Bytes& h, uint64_t&) { h[Descritor(1) + kDescTamanho] = 0; },
                       "danificada (campo inválido)"},
        CasoDanificado{"camposMaioresQueORegistro", [](Bytes& h, uint64_t&) { Poe16(h, kTamRegistro, 18); },
                       "danificada (campos maiores que o registro)"},
        CasoDanificado{"caractereLargoDemais", [](Bytes& h, uint64_t&) { h[Descritor(0) + kDescDecimais] = 1; },
                       "danificada (campos maiores que o registro)"},
        CasoDanificado{"nenhumCampo", [](Bytes& h, uint64_t&) { h[Descritor(0)] = kFimDescritores; },
                       "danificada (nenhum campo)"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(CabecalhoDbf, DecodificaOQueMontaCabecalhoEscreve) {
  std::vector<TCampoInfo> montados;
  // The lower-case "nome" is stored upper-case, and C(300) needs the two-byte width.
  const TEstrutura estrutura{{"nome", 'C', 300, 0}, {"VALOR", 'N', 8, 2}, {"DATA", 'D', 8, 0}, {"OK", 'L', 1, 0}};
  Bytes h = MontaCabecalho(estrutura, TCodePage::cp850, 2, &montados);
  // cp850 is written as language byte 0x02.
  EXPECT_EQ(h[kIdioma], 0x02);
  // Two blank records of 1 + 300 + 8 + 8 + 1 = 318 bytes.
  h.insert(h.end(), 2 * 318, ' ');
  const TCabecalho c = DecodificaCabecalho(h, h.size(), "T.DBF");
  EXPECT_EQ(c.prefixo.assinatura, 0x03);
  EXPECT_EQ(c.prefixo.tamCabecalho, kTamPrefixo + 4 * kTamDescritor + 1);
  EXPECT_EQ(c.prefixo.tamRegistro, 318);
  EXPECT_EQ(c.prefixo.numRegistros, 2u);
  ASSERT_EQ(c.campos.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.campos[i].nome, montados[i].nome);
    EXPECT_EQ(c.campos[i].tipo, montados[i].tipo);
    EXPECT_EQ(c.campos[i].tamanho, montados[i].tamanho);
    EXPECT_EQ(c.campos[i].decimais, montados[i].decimais);
    EXPECT_EQ(c.campos[i].deslocamento, montados[i].deslocamento);
  }
  EXPECT_EQ(c.campos[0].nome, "NOME");
  // VALOR starts after the deletion flag and NOME's 300 bytes, at 1 + 300 = 301.
  EXPECT_EQ(c.campos[1].deslocamento, 301);
}

TEST(CabecalhoDbf, SoLeOsDescritoresDentroDoTamanhoDoCabecalho) {
  // A third descriptor lies past the header length (where the records start): it is record data.
  Bytes h = CabecalhoSao();
  const unsigned tamCab = kTamPrefixo + 2 * kTamDescritor;  // no room left for the 0x0D
  Poe16(h, kTamCabecalho, tamCab);
  // 30 leaves room for a third field of 5 (19 + 5 = 24), so a decoder reading past the header
  // would not be stopped by the size check; only the count shows it.
  Poe16(h, kTamRegistro, 30);
  const Bytes extra = MontaCabecalho({{"EXTRA", 'C', 5, 0}}, TCodePage::cp850, 0, nullptr);
  // Copies only EXTRA's descriptor bytes into the place where the third descriptor would be.
  std::copy(extra.begin() + Descritor(0), extra.begin() + Descritor(1), h.begin() + Descritor(2));
  // Only the header's bytes are passed; the real file size still goes along.
  const TCabecalho c = DecodificaCabecalho(std::span(h).first(tamCab), h.size(), "T.DBF");
  EXPECT_EQ(c.campos.size(), 2u);
}

TEST(CabecalhoDbf, CaracteresEmVisualFoxProTemUmByteDeTamanho) {
  struct Caso {
    uint8_t assinatura;
    int tamanho;
    int decimais;
    bool sistema;
  };
  // Under 0x03 and 0xF5 the decimals byte is the width's high byte (10 + 256) and the system flag
  // is ignored. Under 0x30 the width stays 10, the decimals stay 1 and the flag is honored.
  for (const Caso caso : {Caso{0x03, 10 + 256, 0, false}, Caso{0x30, 10, 1, true}, Caso{0xF5, 10 + 256, 0, false}}) {
    Bytes h = CabecalhoSao();
    h[kAssinatura] = caso.assinatura;
    h[Descritor(0) + kDescDecimais] = 1;
    h[Descritor(0) + kDescFlags] = kFlagCampoSistema;
    // 300 is enough for a width of 266: 1 + 266 + 8 = 275.
    Poe16(h, kTamRegistro, 300);
    const TCabecalho c = DecodificaCabecalho(h, h.size(), "T.DBF");
    SCOPED_TRACE(caso.assinatura);
    EXPECT_EQ(c.campos[0].tamanho, caso.tamanho);
    EXPECT_EQ(c.campos[0].decimais, caso.decimais);
    EXPECT_EQ(c.campos[0].sistema, caso.sistema);
  }
}

TEST(CabecalhoDbf, ContagemNuncaAlemDosRegistrosDoArquivo) {
  struct Caso {
    uint32_t conta;
    uint64_t tamanhoArquivo;
    uint32_t reais;
  };
  // Header of 97 bytes, records of 19.
  for (const Caso caso : {Caso{3, 97 + 3 * 19 + 1, 3}, Caso{10, 97 + 3 * 19 + 1, 3}, Caso{3, 97 + 2 * 19 + 18, 2},
                          Caso{5, 97, 0}, Caso{5, 40, 0}, Caso{0, 97 + 19, 0}}) {
    SCOPED_TRACE(caso.conta);
    // The header count is capped by the complete records the file holds. A count of 10 over three
    // records gives 3, and a third record one byte short is dropped. A file ending at or before
    // the header gives 0, and a count of 0 stays 0 even with a record present.
    EXPECT_EQ(NumRegistrosReais(caso.conta, caso.tamanhoArquivo, 97, 19), caso.reais);
  }
}

// Whether another open file description of `caminho` sees a write lock on byte `pos`.
bool ByteTravado(const std::string& caminho, off_t pos) {
  // A separate open creates a separate open file description, so locks held through `arq` conflict
  // with it and become visible.
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = pos;
  fl.l_len = 1;
  // F_OFD_GETLK reports a conflicting lock in `fl`, or sets l_type to F_UNLCK when none would
  // block.
  const int r = ::fcntl(fd, F_OFD_GETLK, &fl);
  ::close(fd);
  // A failed query also gives false.
  return r == 0 && fl.l_type != F_UNLCK;
}

// The bytes other engines of the family test: a record's lies at its own offset shifted by
// 0x40000000; the append lock is 0x40000000 itself.
TEST(TravasDbf, RegistroECabecalhoNosBytesDaFamilia) {
  teste::TPastaTemp pasta;
  const std::string caminho = pasta / "T.DBF";
  TArquivoDbf::Criar(caminho, {{"NOME", 'C', 10, 0}, {"VALOR", 'N', 8, 2}}, TCodePage::cp850);  // 97 + n*19
  TArquivoDbf arq(caminho);
  const std::string registro(19, ' ');
  for (int i = 0; i < 3; ++i) arq.AcrescentaRegistro(registro.data());
  for (const uint32_t recno : {1u, 3u}) {
    SCOPED_TRACE(recno);
    // With a 97-byte header and 19-byte records, record 3 maps to 0x40000000 + 97 + 38.
    const off_t pos = 0x40000000 + 97 + static_cast<off_t>(recno - 1) * 19;
    ASSERT_TRUE(arq.TravaRegistro(recno, 0));
    EXPECT_TRUE(ByteTravado(caminho, pos));
    // Exactly one byte is locked, not a range around it.
    EXPECT_FALSE(ByteTravado(caminho, pos - 1));
    EXPECT_FALSE(ByteTravado(caminho, pos + 1));
    arq.DestravaRegistro(recno);
    EXPECT_FALSE(ByteTravado(caminho, pos));
  }
  ASSERT_TRUE(arq.TravaCabecalho(0));
  // The append lock is the base byte itself, distinct from record 1's byte at base + 97.
  EXPECT_TRUE(ByteTravado(caminho, 0x40000000));
  EXPECT_FALSE(ByteTravado(caminho, 0x40000000 + 1));
  arq.DestravaCabecalho();
  EXPECT_FALSE(ByteTravado(caminho, 0x40000000));
}

}  // namespace
}  // namespace vk::store
