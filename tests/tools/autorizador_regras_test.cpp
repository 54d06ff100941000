// The authorizer's content rules, in process over small documents at both layouts: municipalities
// inside their states (612, 614), the road route (663) and the issue time against a fixed receipt
// time (212). The receptions that apply them are exercised in the layouts' own server tests.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/nome_caso.h"
#include "tools/autorizador/fronteiras.h"
#include "tools/autorizador/opcoes.h"
#include "tools/autorizador/regras_conteudo.h"
#include "tools/autorizador/xml_util.h"

namespace vk::teste {
namespace {
using namespace vk::autorizador;

// 2025-10-05T11:07:06Z (08:07:06 in São Paulo): the receipt time of every case.
constexpr std::time_t kRecebimento = 1759662426;

struct TDoc {
  std::string versao = "3.00";
  std::string modal = "1";
  std::string ufIni = "SP";
  std::string ufFim = "PR";
  std::vector<std::string> carrega;   // empty: the capital of ufIni
  std::vector<std::string> percurso;
  std::vector<std::string> descarga;  // empty: the capital of ufFim
  std::string dhEmi;                  // empty: the receipt time in São Paulo, in the layout's form
  std::string ufEmit = "SP";
};

std::string Capital(const std::string& uf) {
  static const std::map<std::string, std::string> kCapitais = {
      {"BA", "2927408"}, {"MG", "3106200"}, {"PE", "2611606"}, {"PR", "4106902"},
      {"RJ", "3304557"}, {"RS", "4314902"}, {"SC", "4205407"}, {"SP", "3550308"}};
  return kCapitais.at(uf);
}

std::string Grupos(const std::vector<std::string>& valores, const char* grupo, const char* campo) {
  std::string r;
  for (const std::string& v : valores)
    r += std::string("<") + grupo + "><" + campo + ">" + v + "</" + campo + "></" + grupo + ">";
  return r;
}

// The parts of infMDFe the rules read; the schema, signature and key were judged before them.
std::string InfMDFe(const TDoc& d) {
  const std::string dhEmi = !d.dhEmi.empty()       ? d.dhEmi
                            : d.versao == "1.00" ? "2025-10-05T08:07:06"
                                                 : "2025-10-05T08:07:06-03:00";
  return "<infMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"" + d.versao + "\"><ide><modal>" + d.modal +
         "</modal><dhEmi>" + dhEmi + "</dhEmi><UFIni>" + d.ufIni + "</UFIni><UFFim>" + d.ufFim + "</UFFim>" +
         Grupos(d.carrega.empty() ? std::vector{Capital(d.ufIni)} : d.carrega, "infMunCarrega", "cMunCarrega") +
         Grupos(d.percurso, "infPercurso", "UFPer") + "</ide><emit><enderEmit><UF>" + d.ufEmit +
         "</UF></enderEmit></emit><infDoc>" +
         Grupos(d.descarga.empty() ? std::vector{Capital(d.ufFim)} : d.descarga, "infMunDescarga", "cMunDescarga") +
         "</infDoc></infMDFe>";
}

// cStat of the first rule broken, 0 when none is.
int Conferir(const TDoc& d, std::string* xMotivo = nullptr) {
  TDocXml doc = LerXml(InfMDFe(d));
  const std::optional<TRecusaConteudo> r = ConferirConteudo(xmlDocGetRootElement(doc.get()), d.versao, kRecebimento);
  if (xMotivo) *xMotivo = r ? r->xMotivo : "";
  return r ? r->cStat : 0;
}

struct TCaso {
  const char* nome;
  void (*ajuste)(TDoc&);
  int cStat;
};

void PrintTo(const TCaso& c, std::ostream* o) { *o << c.nome; }

// Places and route do not depend on the layout: every case runs at both.
class AutorizadorRegras : public ::testing::TestWithParam<std::tuple<const char*, TCaso>> {};

TEST_P(AutorizadorRegras, PrimeiraRegraQuebrada) {
  const auto& [versao, caso] = GetParam();
  TDoc d;
  d.versao = versao;
  caso.ajuste(d);
  std::string xMotivo;
  EXPECT_EQ(Conferir(d, &xMotivo), caso.cStat) << xMotivo << "\n" << InfMDFe(d);
  static const std::map<int, std::string> kMotivos = {
      {0, ""},
      {612, "Rejeição: Código de Município diverge da UF de descarregamento do MDF-e"},
      {614, "Rejeição: Código de Município diverge da UF de carregamento do MDF-e"},
      {663, "Rejeição: Percurso informado inválido"}};
  EXPECT_EQ(xMotivo, kMotivos.at(caso.cStat));
}

const TCaso kMunicipios[] = {
    {"CarregaEDescarregaNasSuasUFs", [](TDoc&) {}, 0},
    {"VariosMunicipiosNasSuasUFs",
     [](TDoc& d) {
       d.carrega = {"3550308", "3509502"};
       d.descarga = {"4106902", "4113700"};
     },
     0},
    {"DentroDeUmaUF",
     [](TDoc& d) {
       d.ufFim = "SP";
       d.descarga = {"3509502"};
     },
     0},
    {"DescarregaEmOutraUF", [](TDoc& d) { d.descarga = {"2611606"}; }, 612},
    {"UmDosDescarregamentosForaDaUF", [](TDoc& d) { d.descarga = {"4106902", "5002704"}; }, 612},
    {"DescarregaNaUFDeCarregamento", [](TDoc& d) { d.descarga = {"3550308"}; }, 612},
    {"CarregaEmOutraUF", [](TDoc& d) { d.carrega = {"3106200"}; }, 614},
    {"UmDosCarregamentosForaDaUF", [](TDoc& d) { d.carrega = {"3550308", "3304557"}; }, 614},
    {"CodigoMaisCurto", [](TDoc& d) { d.carrega = {"355030"}; }, 614},
    // The loading side is judged first.
    {"CarregaEDescarregaFora",
     [](TDoc& d) {
       d.carrega = {"3106200"};
       d.descarga = {"2611606"};
     },
     614},
};

const TCaso kPercursos[] = {
    {"VizinhasSemPercurso", [](TDoc&) {}, 0},
    {"MesmaUFSemPercurso", [](TDoc& d) { d.ufFim = "SP"; }, 0},
    {"DistantesComUmaUFQueLiga",
     [](TDoc& d) {
       d.ufFim = "SC";
       d.percurso = {"PR"};
     },
     0},
    {"CadeiaLongaEmOrdem",
     [](TDoc& d) {
       d.ufIni = "RS";
       d.ufFim = "BA";
       d.percurso = {"SC", "PR", "SP", "MG"};
     },
     0},
    {"OutroModalNaoTemRegraDePercurso",
     [](TDoc& d) {
       d.modal = "2";
       d.ufFim = "SC";
     },
     0},
    {"DistantesSemPercurso", [](TDoc& d) { d.ufFim = "SC"; }, 663},
    {"VizinhasComPercurso", [](TDoc& d) { d.percurso = {"MS"}; }, 663},
    {"MesmaUFComPercurso",
     [](TDoc& d) {
       d.ufFim = "SP";
       d.percurso = {"MG"};
     },
     663},
    {"LacunaNoMeio",
     [](TDoc& d) {
       d.ufFim = "BA";
       d.percurso = {"PR"};
     },
     663},
    {"ForaDeOrdem",
     [](TDoc& d) {
       d.ufIni = "RS";
       d.ufFim = "SP";
       d.percurso = {"PR", "SC"};
     },
     663},
    {"RepeteAUFInicial",
     [](TDoc& d) {
       d.ufFim = "SC";
       d.percurso = {"SP", "PR"};
     },
     663},
    {"TerminaLongeDaUFFinal",
     [](TDoc& d) {
       d.ufFim = "SC";
       d.percurso = {"MG"};
     },
     663},
    // A route that connects does not excuse an unloading place outside UFFim.
    {"PercursoCertoDescargaFora",
     [](TDoc& d) {
       d.ufFim = "SC";
       d.percurso = {"PR"};
       d.descarga = {"4106902"};
     },
     612},
};

std::string NomeCaso(const ::testing::TestParamInfo<AutorizadorRegras::ParamType>& i) {
  const auto& [versao, caso] = i.param;
  return std::string(std::string_view(versao) == "1.00" ? "v100_" : "v300_") + caso.nome;
}

INSTANTIATE_TEST_SUITE_P(Municipios, AutorizadorRegras,
                         ::testing::Combine(::testing::Values("1.00", "3.00"), ::testing::ValuesIn(kMunicipios)),
                         NomeCaso);
INSTANTIATE_TEST_SUITE_P(Percurso, AutorizadorRegras,
                         ::testing::Combine(::testing::Values("1.00", "3.00"), ::testing::ValuesIn(kPercursos)),
                         NomeCaso);

// The issue time against the receipt at 11:07:06 UTC. At 3.00 the offset says which instant it is;
// at 1.00 the wall time is the issuer's state's.
struct TCasoEmissao {
  const char* versao;
  const char* ufEmit;
  const char* dhEmi;
  int cStat;
};

TEST(AutorizadorRegrasEmissao, NaoMaisDeCincoMinutosAdianteDoRecebimento) {
  const TCasoEmissao casos[] = {
      {"3.00", "SP", "2025-10-05T08:07:06-03:00", 0},
      {"3.00", "SP", "2025-10-04T23:59:59-03:00", 0},
      {"3.00", "SP", "2025-10-05T08:12:06-03:00", 0},    // exactly five minutes ahead
      {"3.00", "SP", "2025-10-05T08:12:07-03:00", 212},
      {"3.00", "SP", "2025-10-05T11:07:06-03:00", 212},  // a UTC wall clock labelled with the state's offset
      {"3.00", "SP", "2025-10-05T11:07:06+00:00", 0},
      {"3.00", "AC", "2025-10-05T06:07:06-05:00", 0},
      {"3.00", "AC", "2025-10-05T08:07:06-05:00", 212},
      {"1.00", "SP", "2025-10-05T08:07:06", 0},
      {"1.00", "SP", "2025-10-05T08:12:06", 0},
      {"1.00", "SP", "2025-10-05T08:12:07", 212},
      {"1.00", "SP", "2025-10-05T11:07:06", 212},  // the UTC wall clock
      {"1.00", "AM", "2025-10-05T07:07:06", 0},    // Manaus wall time
      {"1.00", "AM", "2025-10-05T08:07:06", 212},  // São Paulo's time is an hour ahead in Manaus
      {"1.00", "AC", "2025-10-05T06:07:06", 0},
      {"1.00", "XX", "2025-10-05T08:12:06", 0},    // not a state: São Paulo's wall time
      {"1.00", "XX", "2025-10-05T08:12:07", 212},
  };
  for (const auto& c : casos) {
    TDoc d;
    d.versao = c.versao;
    d.ufEmit = c.ufEmit;
    d.dhEmi = c.dhEmi;
    std::string xMotivo;
    EXPECT_EQ(Conferir(d, &xMotivo), c.cStat) << c.versao << " " << c.ufEmit << " " << c.dhEmi;
    if (c.cStat) {
      EXPECT_EQ(xMotivo, "Rejeição: Data de emissão posterior à data de recebimento");
    }
  }
  // The time comes first: a document breaking every rule is refused for it.
  TDoc todas;
  todas.dhEmi = "2025-10-05T09:00:00-03:00";
  todas.ufFim = "SC";
  todas.carrega = {"3106200"};
  todas.descarga = {"2611606"};
  EXPECT_EQ(Conferir(todas), 212);
}

// The border table is read pair by pair in both directions: it must say the same both ways, and
// every state has its own two-digit code.
TEST(AutorizadorRegrasFronteiras, TabelaSimetricaECodigosUnicos) {
  std::map<int, std::string> codigos;
  for (const auto& a : kUnidadesFederativas) {
    EXPECT_TRUE(codigos.emplace(a.codigo, std::string(a.sigla)).second) << a.sigla;
    EXPECT_FALSE(FazemFronteira(a.sigla, a.sigla)) << a.sigla;
    for (const auto& b : kUnidadesFederativas)
      EXPECT_EQ(FazemFronteira(a.sigla, b.sigla), FazemFronteira(b.sigla, a.sigla)) << a.sigla << "-" << b.sigla;
  }
  EXPECT_EQ(CodigoIbgeUF("SP"), 35);
  EXPECT_EQ(CodigoIbgeUF("EX"), 0);
  EXPECT_TRUE(FazemFronteira("SP", "MS"));
  EXPECT_FALSE(FazemFronteira("SP", "SC"));
  EXPECT_FALSE(FazemFronteira("SP", "EX"));
}

// The help names each rule, its code and which codes are not the tax authority's confirmed ones.
TEST(AutorizadorRegrasAjuda, CadaRegraComSeuCodigo) {
  const std::string ajuda = TextoAjuda();
  for (const char* trecho : {"212  dhEmi mais de 5 minutos adiante", "O código é o da NF-e: o\n       do MDF-e não está confirmado",
                             "614  cada cMunCarrega pertence à UFIni", "os oficiais não estão confirmados",
                             "663  modal rodoviário", "612  cada cMunDescarga pertence à UFFim"})
    EXPECT_NE(ajuda.find(trecho), std::string::npos) << trecho;
}

}  // namespace
}  // namespace vk::teste
