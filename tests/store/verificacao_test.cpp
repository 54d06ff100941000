// The check before a send: each kind of trouble in a table or index the recording will write.
#include "store/verificacao.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "store/cdx.h"
#include "store/dbf.h"
#include "tests/store/pasta_temp.h"

using namespace vk;
using namespace vk::store;
using vk::store::teste::GravaBytes;
using vk::store::teste::LeBytes;
using vk::store::teste::TPastaTemp;

namespace {

// SINF with its structural index (tag on the note's number and series and one on the manifest
// stamp), SIMDFE with this program's SICOMDFE.
void MontaPasta(const TPastaTemp& pasta) {
  // SINF's record is 23 bytes: the flag byte plus fields of 9, 3, 9 and 1.
  TTabela::CriaTabela(pasta / "SINF.DBF",
                      {{"CODIGO_NF", 'C', 9}, {"SERIE_NF", 'C', 3}, {"NO_MDFE", 'C', 9}, {"NF_CAN", 'C', 1}},
                      TCodePage::cp1252);
  TTabela::CriaTabela(pasta / "SIMDFE.DBF", {{"CODIGO_MD", 'C', 9}, {"SERIE", 'C', 3}}, TCodePage::cp850);
  for (const char* nome : {"SINF", "SIMDFE"}) {
    // Each table is opened with the code page CodePageDaTabela gives its name: cp1252 for SINF,
    // cp850 for SIMDFE.
    TTabela t(pasta.str(), nome, CodePageDaTabela(nome));
    t.Open();
    // Both tables start with a 9-character code and a 3-character series, so Fields(0) and
    // Fields(1) fill 30 rows coded 100000001 to 100000030 with series 001.
    for (int i = 1; i <= 30; ++i) {
      t.Append();
      t.Fields(0).SetAsString(std::to_string(100000000 + i));
      t.Fields(1).SetAsString("001");
      t.Post();
    }
    t.Close();
    t.Open(TModoAbertura::Exclusivo);
    if (std::string(nome) == "SINF") {
      t.CriaIndice("SINF", "CODIGO_NF", "CODIGO_NF+SERIE_NF");
      t.CriaIndice("SINF", "NO_MDFE", "NO_MDFE");
    } else {
      t.CriaIndice("SICOMDFE", "CODIGO_MD", "CODIGO_MD");
    }
  }
}

// SINF's entry writes NO_MDFE; SIMDFE's writes SERIE and lists SICOMDFE. A lagging SIMDFE index
// passes the check, while a lagging SINF index fails it.
const std::vector<TGravacaoPrevista> kEnvio = {
    {"SINF", TCodePage::cp1252, {"NO_MDFE"}, false, {}},
    {"SIMDFE", TCodePage::cp850, {"SERIE"}, true, {"SICOMDFE"}},
};

void AcrescentaSemIndice(const std::string& caminho) {
  TArquivoDbf arq(caminho);
  // Byte 0 is the dBase deletion flag, left blank so the row is live. The 12 bytes after it fill
  // the 9-character code and 3-character series, skipping every index.
  std::vector<char> reg(arq.TamRegistro(), ' ');
  std::memcpy(reg.data() + 1, "999999999001", 12);
  arq.AcrescentaRegistro(reg.data());
}

enum class TEsperado { nada, danificada, divergente, naoCalculavel, emUso, outro };

struct TCaso {
  const char* nome;
  void (*estraga)(const TPastaTemp&);
  std::vector<TGravacaoPrevista> previstas;
  TEsperado esperado;
  const char* mensagem;  // the message, or a part of it naming the file and the cause
};

const TCaso kCasos[] = {
    {"TudoIntegro", [](const TPastaTemp&) {}, kEnvio, TEsperado::nada, ""},
    {"IndiceDaTabelaTruncado",
     [](const TPastaTemp& p) {
       auto b = LeBytes(p / "SINF.CDX");
       b.resize(1500);
       GravaBytes(p / "SINF.CDX", b);
     },
     kEnvio, TEsperado::danificada, "SINF.CDX danificado"},
    {"PaginaDeTagComLixo",
     [](const TPastaTemp& p) {
       // The tag's root page (written last) filled with garbage.
       auto b = LeBytes(p / "SINF.CDX");
       // Only the last 512 bytes are overwritten, so the file length stays valid.
       std::memset(&b[b.size() - 512], 0xEE, 512);
       GravaBytes(p / "SINF.CDX", b);
     },
     kEnvio, TEsperado::danificada, "SINF.CDX danificado"},
    {"TabelaTruncada",
     [](const TPastaTemp& p) {
       auto b = LeBytes(p / "SINF.DBF");
       // The header still claims 30 records. The message reports the 17 records the shortened file
       // still holds.
       b.resize(b.size() - 300);
       GravaBytes(p / "SINF.DBF", b);
     },
     kEnvio, TEsperado::danificada, "Tabela SINF.DBF danificada: o cabeçalho indica 30 registros, mas o arquivo contém 17."},
    {"LinhaAcrescentadaSemOIndice", [](const TPastaTemp& p) { AcrescentaSemIndice(p / "SINF.DBF"); }, kEnvio,
     TEsperado::divergente, "Índice SINF.CDX não corresponde à tabela SINF.DBF; reindexe a tabela."},
    {"IndiceProprioAtrasadoSeraRefeito", [](const TPastaTemp& p) { AcrescentaSemIndice(p / "SIMDFE.DBF"); }, kEnvio,
     TEsperado::nada, ""},
    {"TagQueEsteProgramaNaoCalcula",
     [](const TPastaTemp& p) {
       // The new tag's key depends on NO_MDFE, which the send writes. The check cannot compute
       // ALLTRIM here, so it must refuse.
       TIndiceCdx idx(p / "SINF.CDX", true);
       idx.CriaTag("CANC", "ALLTRIM(NO_MDFE)+NF_CAN", 10, ' ', {});
     },
     kEnvio, TEsperado::naoCalculavel, "a chave \"ALLTRIM(NO_MDFE)+NF_CAN\" da tag CANC"},
    {"TagQueEsteProgramaNaoCalculaMasNaoMuda",
     [](const TPastaTemp& p) {
       TIndiceCdx idx(p / "SINF.CDX", true);
       // ALLTRIM appears again, but on NF_CAN, which nothing writes, so this key never needs
       // recomputing and the check passes.
       idx.CriaTag("CANC", "ALLTRIM(NF_CAN)", 1, ' ', {});
     },
     kEnvio, TEsperado::nada, ""},
    {"CampoQueATabelaNaoTem", [](const TPastaTemp&) {},
     {{"SINF", TCodePage::cp1252, {"NO_MDFEX"}, false, {}}}, TEsperado::outro,
     "Campo NO_MDFEX não encontrado na tabela SINF.DBF."},
};

class ConfereGravacaoCasos : public ::testing::TestWithParam<TCaso> {};

TEST_P(ConfereGravacaoCasos, ReportsTheFileAndTheCause) {
  const TCaso& caso = GetParam();
  TPastaTemp pasta;
  MontaPasta(pasta);
  caso.estraga(pasta);
  // The snapshot is taken after the damage, so only the check's own writes would change it.
  const auto antes = LeBytes(pasta / "SINF.DBF");
  try {
    ConfereGravacao(pasta.str(), caso.previstas, 200);
    EXPECT_EQ(caso.esperado, TEsperado::nada) << "sem erro";
  } catch (const EIndiceDivergente& e) {
    EXPECT_EQ(caso.esperado, TEsperado::divergente) << e.what();
    // Only the index-mismatch message is compared whole; the other cases look for a substring.
    EXPECT_STREQ(e.what(), caso.mensagem);
  } catch (const ETabelaDanificada& e) {
    EXPECT_EQ(caso.esperado, TEsperado::danificada) << e.what();
    EXPECT_NE(std::string(e.what()).find(caso.mensagem), std::string::npos) << e.what();
  } catch (const ERegistroEmUso& e) {
    EXPECT_EQ(caso.esperado, TEsperado::emUso) << e.what();
  } catch (const EDbf& e) {
    // An EDbf about an uncomputable key is told apart from other EDbf errors only by its text.
    const bool naoCalc = std::string(e.what()).find("não pode ser calculada") != std::string::npos;
    EXPECT_EQ(caso.esperado, naoCalc ? TEsperado::naoCalculavel : TEsperado::outro) << e.what();
    EXPECT_NE(std::string(e.what()).find(caso.mensagem), std::string::npos) << e.what();
  }
  EXPECT_EQ(LeBytes(pasta / "SINF.DBF"), antes) << "the check writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Casos, ConfereGravacaoCasos, ::testing::ValuesIn(kCasos),
                         [](const auto& i) { return std::string(i.param.nome); });

TEST(ConfereGravacao, TableInExclusiveUseIsHeldNotDamaged) {
  TPastaTemp pasta;
  MontaPasta(pasta);
  // This handle holds SINF exclusively for the whole check, and the check must report the table as
  // in use, not as damaged.
  TArquivoDbf exclusivo(pasta / "SINF.DBF", TModoAbertura::Exclusivo);
  EXPECT_THROW(ConfereGravacao(pasta.str(), kEnvio, 100), ERegistroEmUso);
}

}  // namespace
