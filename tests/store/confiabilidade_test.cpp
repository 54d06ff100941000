// What the table layer does when the files are not as they should be: an ERP index left behind by a
// change of its table, a table cut short, a record another user holds.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/errors.h"
#include "store/cdx.h"
#include "store/dbf.h"
#include "store/es_arquivo.h"
#include "store/espera.h"
#include "store/sql.h"
#include "tests/store/pasta_temp.h"
#include "tests/store/processo_filho.h"

using namespace vk;
using namespace vk::store;
using vk::store::teste::GravaBytes;
using vk::store::teste::LeBytes;
using vk::store::teste::TPastaTemp;
using vk::store::teste::TProcessoFilho;

namespace {

std::string Codigo(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "%09d", i);
  return b;
}

// ---------------------------------------------------------------------------------------------
// An ERP index that no longer matches its table: the rows of SICTEREG reordered, its CDX as it was.

constexpr int kConhecimentos = 20;
const char* const kMensagemIndice = "Índice SICTEREG.CDX não corresponde à tabela SICTEREG.DBF; reindexe a tabela.";

void CriaSictereg(const TPastaTemp& pasta) {
  TTabela::CriaTabela(pasta / "SICTEREG.DBF", {{"CODIGO_CTE", 'C', 9}, {"SERIE_CTE", 'C', 3}, {"CHAVE", 'C', 44}},
                      TCodePage::cp1252);
  TTabela t(pasta.str(), "SICTEREG", TCodePage::cp1252);
  t.Open();
  for (int i = 1; i <= kConhecimentos; ++i) {
    t.Append();
    t.FieldByName("CODIGO_CTE").SetAsString(Codigo(i));
    t.FieldByName("SERIE_CTE").SetAsString("001");
    t.FieldByName("CHAVE").SetAsString("chave " + std::to_string(i));
    t.Post();
  }
  t.Close();
  t.Open(TModoAbertura::Exclusivo);
  t.CriaIndice("SICTEREG", "CODIGO_CTE", "CODIGO_CTE+SERIE_CTE");
}

// The records in reverse order, header and index untouched (a restore or sort by another program).
void InverteRegistros(const std::string& caminho) {
  auto b = LeBytes(caminho);
  const size_t cab = b[8] | (b[9] << 8), tam = b[10] | (b[11] << 8);
  std::vector<unsigned char> r(b.begin() + static_cast<long>(cab), b.begin() + static_cast<long>(cab + kConhecimentos * tam));
  for (int i = 0; i < kConhecimentos; ++i)
    std::memcpy(&b[cab + i * tam], &r[(kConhecimentos - 1 - i) * tam], tam);
  GravaBytes(caminho, b);
}

// Each way a row is found through the index; each returns the CHAVE of CT-e nº 1.
struct TBuscaPorIndice {
  const char* nome;
  std::string (*busca)(const TPastaTemp&);
};

const TBuscaPorIndice kBuscas[] = {
    {"ConsultaSql",
     [](const TPastaTemp& p) {
       TConexaoSql con(p.str());
       TConsultaSql q(con);
       q.SetSQL("SELECT CHAVE FROM SICTEREG WHERE CODIGO_CTE = ?1 AND SERIE_CTE = ?2");
       q.SetParametros({Codigo(1), std::string("001")});
       q.Open();
       return q.Eof() ? std::string("nenhum") : q.FieldByName("CHAVE").AsString();
     }},
    {"Locate",
     [](const TPastaTemp& p) {
       TTabela t(p.str(), "SICTEREG", TCodePage::cp1252);
       t.Open();
       return t.Locate("CODIGO_CTE;SERIE_CTE", {Codigo(1), "001"}) ? t.FieldByName("CHAVE").AsString()
                                                                   : std::string("nenhum");
     }},
    {"OrdemDoIndice",
     [](const TPastaTemp& p) {
       TTabela t(p.str(), "SICTEREG", TCodePage::cp1252);
       t.Open();
       t.SetIndexName("CODIGO_CTE");
       t.First();
       return t.Eof() ? std::string("nenhum") : t.FieldByName("CHAVE").AsString();
     }},
    {"PaginaDoIndice",
     [](const TPastaTemp& p) {
       TTabela t(p.str(), "SICTEREG", TCodePage::cp1252);
       t.Open();
       std::string r = "nenhum";
       t.LePaginaIndice("CODIGO_CTE", std::nullopt, 1, false, [&](TTabela& l) { r = l.FieldByName("CHAVE").AsString(); });
       return r;
     }},
};

class IndiceDivergente : public ::testing::TestWithParam<TBuscaPorIndice> {};

TEST_P(IndiceDivergente, RowFoundThroughAStaleIndexStopsWithReindexMessage) {
  TPastaTemp pasta;
  CriaSictereg(pasta);
  ASSERT_EQ(GetParam().busca(pasta), "chave 1");
  InverteRegistros(pasta / "SICTEREG.DBF");
  try {
    const std::string achado = GetParam().busca(pasta);
    ADD_FAILURE() << "a linha errada foi entregue: " << achado;
  } catch (const EIndiceDivergente& e) {
    EXPECT_STREQ(e.what(), kMensagemIndice);
  }
}

INSTANTIATE_TEST_SUITE_P(Buscas, IndiceDivergente, ::testing::ValuesIn(kBuscas),
                         [](const auto& i) { return std::string(i.param.nome); });

TEST(IndiceDivergenteSql, ScanWithoutTheIndexStillAnswersAndTheErrorIsNotSwallowedLater) {
  TPastaTemp pasta;
  CriaSictereg(pasta);
  InverteRegistros(pasta / "SICTEREG.DBF");
  TConexaoSql con(pasta.str());
  TConsultaSql q(con);
  // A condition no tag covers reads the table itself: the right row.
  q.SetSQL("SELECT CHAVE FROM SICTEREG WHERE trim(CODIGO_CTE) = ?1");
  q.SetParametros({Codigo(1)});
  q.Open();
  ASSERT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("CHAVE").AsString(), "chave 1");
  // After a stale-index failure, the next unrelated error is reported as itself.
  q.SetSQL("SELECT CHAVE FROM SICTEREG WHERE CODIGO_CTE = ?1 AND SERIE_CTE = '001'");
  EXPECT_THROW(q.Open(), EIndiceDivergente);
  q.SetSQL("SELECT nada FROM SICTEREG");
  EXPECT_THROW(q.Open(), ESql);
}

// ---------------------------------------------------------------------------------------------
// A table whose header counts more records than the file holds.

const TEstrutura kEstrutura = {{"CODIGO", 'C', 9}, {"VALOR", 'N', 10, 2}};

class Integridade : public ::testing::Test {
 protected:
  void SetUp() override {
    TTabela::CriaTabela(pasta / "SIMDFE.DBF", kEstrutura, TCodePage::cp850);
    TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
    t.Open();
    for (int i = 1; i <= 2; ++i) {
      t.Append();
      t.FieldByName("CODIGO").SetAsString(Codigo(i));
      t.Post();
    }
  }
  TPastaTemp pasta;
};

TEST_F(Integridade, CountBeyondTheFileWithNoAppendInProgressIsDamage) {
  auto b = LeBytes(pasta / "SIMDFE.DBF");
  b[4] = 9;
  b.resize(b.size() - 1 - 5);  // the last record cut short
  GravaBytes(pasta / "SIMDFE.DBF", b);
  try {
    ConfereIntegridadeTabela(pasta.str(), "SIMDFE");
    FAIL() << "sem erro";
  } catch (const ETabelaDanificada& e) {
    EXPECT_STREQ(e.what(), "Tabela SIMDFE.DBF danificada: o cabeçalho indica 9 registros, mas o arquivo contém 1.");
  }
  // Reading keeps its cap: the records present are still read.
  TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
  t.Open();
  EXPECT_EQ(t.PhysicalRecordCount(), 1u);
  EXPECT_THROW(t.ConfereIntegridade(), ETabelaDanificada);
}

TEST_F(Integridade, SoundTableAndOneWithTrailingBytesPass) {
  EXPECT_NO_THROW(ConfereIntegridadeTabela(pasta.str(), "SIMDFE"));
  // A writer that died between its record and the header leaves bytes the count does not cover.
  auto b = LeBytes(pasta / "SIMDFE.DBF");
  b.insert(b.end() - 1, 20, 'x');
  GravaBytes(pasta / "SIMDFE.DBF", b);
  EXPECT_NO_THROW(ConfereIntegridadeTabela(pasta.str(), "SIMDFE"));
}

// Another process appends the way some engines of the family do: the count first, the record later,
// all under the append lock.
struct TCasoAcrescimo {
  const char* nome;
  bool ateOFimDaConferencia;  // the appender writes its record only once the check is over
  int esperaMs;               // how long the check waits for the lock
  uint32_t registrosDepois;
};

class AcrescimoEmCurso : public Integridade, public ::testing::WithParamInterface<TCasoAcrescimo> {};

TEST_P(AcrescimoEmCurso, IsNotDamage) {
  const auto caso = GetParam();
  const std::string caminho = pasta / "SIMDFE.DBF";
  TProcessoFilho erp([&](const std::function<void()>& pronto, const std::function<void()>& aguarda) {
    TArquivoDbf arq(caminho);
    if (!arq.TravaCabecalho(0)) throw std::runtime_error("trava");
    std::vector<char> reg(arq.TamRegistro(), ' ');
    std::memcpy(reg.data() + 1, "000000003", 9);
    // Count raised to three, the third record not yet in the file.
    TDescritor fd(::open(caminho.c_str(), O_RDWR));
    const unsigned char tres[4] = {3, 0, 0, 0};
    if (::pwrite(fd.get(), tres, 4, 4) != 4) throw std::runtime_error("pwrite");
    pronto();
    // Otherwise a short hold, so that the check is most likely waiting by then; the check's window
    // is far longer, so nothing has to be quick for the case to pass.
    if (caso.ateOFimDaConferencia)
      aguarda();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const off_t pos = arq.TamCabecalho() + 2 * arq.TamRegistro();
    reg.push_back(0x1A);
    if (::pwrite(fd.get(), reg.data(), reg.size(), pos) != static_cast<ssize_t>(reg.size())) throw std::runtime_error("pwrite");
    arq.DestravaCabecalho();
  });
  EXPECT_NO_THROW(ConfereIntegridadeTabela(pasta.str(), "SIMDFE", caso.esperaMs));
  {
    TArquivoDbf leitor(caminho, TModoAbertura::SomenteLeitura);
    EXPECT_EQ(leitor.NumRegistros(), caso.registrosDepois) << "the cap holds while the record is missing";
  }
  erp.Sinaliza();
  EXPECT_EQ(erp.Espera(), 0);
  TArquivoDbf depois(caminho, TModoAbertura::SomenteLeitura);
  EXPECT_EQ(depois.NumRegistros(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Casos, AcrescimoEmCurso,
                         ::testing::Values(TCasoAcrescimo{"TerminaDuranteAEspera", false, 600000, 3},
                                           TCasoAcrescimo{"AindaEmCursoAoFimDaEspera", true, 100, 2}),
                         [](const auto& i) { return std::string(i.param.nome); });

// ---------------------------------------------------------------------------------------------
// A record held by another user.

class RegistroEmUso : public Integridade {
 protected:
  // Another process holds record 1 until told to let go (Sinaliza, or Espera).
  std::unique_ptr<TProcessoFilho> Segura() {
    const std::string caminho = pasta / "SIMDFE.DBF";
    return std::make_unique<TProcessoFilho>(
        [caminho](const std::function<void()>& pronto, const std::function<void()>& aguarda) {
          TArquivoDbf arq(caminho);
          if (!arq.TravaRegistro(1, 0)) throw std::runtime_error("trava");
          pronto();
          aguarda();
          arq.DestravaRegistro(1);
        });
  }
  bool AindaSeguro() {
    TArquivoDbf arq(pasta / "SIMDFE.DBF");
    if (!arq.TravaRegistro(1, 0)) return true;
    arq.DestravaRegistro(1);
    return false;
  }
  double Valor() {
    TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
    t.Open();
    return t.FieldByName("VALOR").AsFloat();
  }
};

TEST_F(RegistroEmUso, EditAndDeleteWithoutWaitFailAtOnceWithTheirOwnError) {
  auto erp = Segura();
  TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
  t.Open();
  t.SetEsperaTrava(0);
  try {
    t.Edit();
    FAIL() << "Edit sem erro";
  } catch (const ERegistroEmUso& e) {
    EXPECT_STREQ(e.what(), "O registro 1 da tabela SIMDFE está bloqueado por outro usuário.");
  }
  EXPECT_TRUE(AindaSeguro()) << "Edit gave up before the other user let go: it did not wait";
  EXPECT_EQ(t.State(), TEstadoTabela::dsBrowse);
  EXPECT_THROW(t.Delete(), ERegistroEmUso);
  EXPECT_TRUE(AindaSeguro());
  EXPECT_EQ(t.RecordCount(), 2u);
  TArquivoDbf arq(pasta / "SIMDFE.DBF");
  EXPECT_THROW(arq.ExigeTravaRegistro(1, 0), ERegistroEmUso);
  EXPECT_NO_THROW(arq.ExigeTravaRegistro(2, 0));
}

struct TCasoEspera {
  const char* nome;
  bool soltaAoAviso;  // the other user lets go when the wait is first told
  int esperaMs;
  bool grava;  // the wait ends with the record written
};

class EsperaPeloRegistro : public RegistroEmUso, public ::testing::WithParamInterface<TCasoEspera> {};

TEST_P(EsperaPeloRegistro, RetriesWithProgressUntilFreeOrGivesUp) {
  const auto caso = GetParam();
  auto erp = Segura();
  TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
  t.Open();
  t.SetEsperaTrava(0);
  int chamadas = 0, ultimoDecorrido = -1;
  const auto grava = [&] {
    RepeteEnquantoEmUso(
        [&] {
          t.First();
          t.Edit();
          t.FieldByName("VALOR").SetAsFloat(42);
          t.Post();
        },
        caso.esperaMs,
        [&](int decorrido, int total) {
          EXPECT_EQ(total, caso.esperaMs);
          EXPECT_GE(decorrido, ultimoDecorrido);
          ultimoDecorrido = decorrido;
          if (++chamadas == 1 && caso.soltaAoAviso) erp->Sinaliza();
        },
        50);
  };
  if (caso.grava) {
    grava();
    EXPECT_DOUBLE_EQ(Valor(), 42);
  } else {
    EXPECT_THROW(grava(), ERegistroEmUso);
    EXPECT_DOUBLE_EQ(Valor(), 0) << "nothing written while the other user held the record";
    EXPECT_TRUE(AindaSeguro());
    EXPECT_EQ(erp->Espera(), 0);
    grava();  // the rerun once the user let go finishes the job
    EXPECT_DOUBLE_EQ(Valor(), 42);
  }
  EXPECT_GE(chamadas, 1) << "the wait window is told while waiting";
  EXPECT_EQ(erp->Espera(), 0);
}

INSTANTIATE_TEST_SUITE_P(Casos, EsperaPeloRegistro,
                         ::testing::Values(TCasoEspera{"LiberadoDuranteAEspera", true, 600000, true},
                                           TCasoEspera{"SeguroAlemDaEspera", false, 300, false}),
                         [](const auto& i) { return std::string(i.param.nome); });

TEST_F(RegistroEmUso, ProgressThatAbortsEndsTheWaitAndOtherErrorsAreNotRetried) {
  auto erp = Segura();
  TTabela t(pasta.str(), "SIMDFE", TCodePage::cp850);
  t.Open();
  t.SetEsperaTrava(0);
  int tentativas = 0;
  EXPECT_THROW(RepeteEnquantoEmUso([&] { ++tentativas; t.Edit(); }, 10000, [](int, int) { throw EAbort(); }), EAbort);
  EXPECT_EQ(tentativas, 1);
  EXPECT_EQ(t.State(), TEstadoTabela::dsBrowse);
  tentativas = 0;
  EXPECT_THROW(RepeteEnquantoEmUso([&] { ++tentativas; t.FieldByName("NADA"); }, 10000), EDbf);
  EXPECT_EQ(tentativas, 1);
}

}  // namespace
