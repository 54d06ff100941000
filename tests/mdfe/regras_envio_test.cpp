// The rules checked before a manifest is sent: borders, routes, municipalities, document keys,
// plates, RNTRC, CPF/CNPJ and an emission time ahead of the clock.
#include <gtest/gtest.h>

#include <chrono>

#include "mdfe/regras_envio.h"

using namespace vk;

namespace {

using TLista = std::vector<std::string>;

// The border table must hold all 27 states and be symmetric: every neighbour listed for a state
// lists that state back. No state borders itself, and an unknown code has no neighbours.
TEST(Divisas, SaoSimetricasEntreOs27Estados) {
  ASSERT_EQ(UFsDoBrasil().size(), 27u);
  for (const auto& uf : UFsDoBrasil()) {
    EXPECT_FALSE(VizinhosUF(uf).empty()) << uf;
    EXPECT_FALSE(FazemDivisa(uf, uf)) << uf;
    for (const auto& v : VizinhosUF(uf)) EXPECT_TRUE(FazemDivisa(v, uf)) << uf << "-" << v;
  }
  EXPECT_TRUE(VizinhosUF("EX").empty());
  EXPECT_TRUE(FazemDivisa("SP", "MG"));
  EXPECT_FALSE(FazemDivisa("SP", "BA"));
  // RS and PR do not border, since SC lies between them.
  EXPECT_FALSE(FazemDivisa("RS", "PR"));
}

// The result holds only the states in between, without the start or the end. It is empty for the
// same state or for neighbours, and nullopt for an unknown start or end. Among chains of equal
// length the alphabetically first wins.
TEST(PercursoMaisCurto, MenorCadeiaComDesempateAlfabetico) {
  struct Caso {
    const char *ini, *fim;
    TLista esperado;
  } casos[] = {
      {"SP", "SP", {}},
      {"SP", "MG", {}},
      {"SP", "BA", {"MG"}},
      {"SP", "GO", {"MG"}},            // MG and MS both lead there: MG comes first
      {"SP", "TO", {"MG", "BA"}},      // also MG-GO, MS-GO, MS-MT
      {"SP", "PE", {"MG", "BA"}},
      {"SP", "RN", {"MG", "BA", "PE", "CE"}},
      {"RS", "AM", {"SC", "PR", "MS", "MT"}},
      {"AC", "AP", {"AM", "PA"}},
      {"BA", "SP", {"MG"}},
  };
  for (const auto& c : casos) {
    const auto r = PercursoMaisCurto(c.ini, c.fim);
    ASSERT_TRUE(r.has_value()) << c.ini << "-" << c.fim;
    EXPECT_EQ(*r, c.esperado) << c.ini << "-" << c.fim;
    // Every route returned must also pass ConferirPercurso.
    EXPECT_TRUE(ConferirPercurso(c.ini, *r, c.fim).empty()) << c.ini << "-" << c.fim;
  }
  EXPECT_FALSE(PercursoMaisCurto("SP", "XX").has_value());
  EXPECT_FALSE(PercursoMaisCurto("EX", "SP").has_value());
}

// The expected failure kinds are as follows. percursoFaltando: start and end do not border and the
// route is empty. percursoIndevido: a route is given although start equals end or the two border.
// semDivisa: for each consecutive pair without a border, including last state to end, in order.
// ufInvalida: for an unknown or lowercase code, with an empty second field; for SP-XX-MG-BA no
// other failure follows.
TEST(ConferirPercurso, CadaParConsecutivoFazDivisa) {
  using F = TFalhaPercurso;
  struct Caso {
    const char* ini;
    TLista percurso;
    const char* fim;
    std::vector<TFalhaPercurso> esperado;
  } casos[] = {
      {"SP", {}, "SP", {}},
      {"SP", {}, "MG", {}},
      {"SP", {"MG"}, "BA", {}},
      {"SP", {"MG", "BA"}, "PE", {}},
      {"SP", {}, "BA", {{F::percursoFaltando, "SP", "BA"}}},
      {"SP", {"MG"}, "SP", {{F::percursoIndevido, "SP", "SP"}}},
      {"SP", {"RJ"}, "MG", {{F::percursoIndevido, "SP", "MG"}}},
      {"SP", {"BA"}, "PE", {{F::semDivisa, "SP", "BA"}}},
      {"SP", {"MG"}, "PE", {{F::semDivisa, "MG", "PE"}}},
      {"SP", {"PR", "BA"}, "PE", {{F::semDivisa, "PR", "BA"}}},
      {"SP", {"AM", "BA", "PR", "RS"}, "SP",
       {{F::percursoIndevido, "SP", "SP"}, {F::semDivisa, "SP", "AM"}, {F::semDivisa, "AM", "BA"},
        {F::semDivisa, "BA", "PR"}, {F::semDivisa, "PR", "RS"}, {F::semDivisa, "RS", "SP"}}},
      {"SP", {"XX", "MG"}, "BA", {{F::ufInvalida, "XX", ""}}},
      {"sp", {}, "MG", {{F::ufInvalida, "sp", ""}}},
  };
  for (const auto& c : casos) {
    // Builds a label such as "SP-MG-BA" for the failure message.
    std::string nome = c.ini;
    for (const auto& uf : c.percurso) nome += "-" + uf;
    nome += "-" + std::string(c.fim);
    EXPECT_EQ(ConferirPercurso(c.ini, c.percurso, c.fim), c.esperado) << nome;
  }
}

// The first two digits of the seven-digit code select the state, so 3550308 gives 35, which is SP.
// The code 99 gives "EX". The codes 90 and 20, a six-digit code and 0 all give an empty string.
TEST(UFDoMunicipio, DoisPrimeirosDigitosSaoOCodigoDaUF) {
  struct Caso {
    int codigo;
    const char* uf;
  } casos[] = {{3550308, "SP"}, {2611606, "PE"}, {5002704, "MS"}, {5300108, "DF"}, {1100015, "RO"},
               {9999999, "EX"}, {9000000, ""},   {2011606, ""},   {355030, ""},    {0, ""}};
  for (const auto& c : casos) EXPECT_EQ(UFDoMunicipio(c.codigo), c.uf) << c.codigo;
}

// In these keys the model sits right after the two UF digits, four date digits and fourteen CNPJ
// characters, so "55" or "57" is checked against modelo. Other expected results: 43 or 45
// characters, a letter with alfanumerico false, or an empty key give formato. A changed last digit
// gives digito, and UF code 99 gives uf.
TEST(ChaveDocumento, TamanhoDigitoModeloEUF) {
  using F = TFalhaChave;
  const std::string nfe = "35261211222333000181550010000001231000000010";
  const std::string cte = "35261211222333000181570010000004561000000023";
  const std::string alfa = "35261212ABC34501DE35550010000001231000000011";
  struct Caso {
    std::string chave;
    int modelo;
    bool alfanumerico;
    F esperado;
  } casos[] = {
      {nfe, 55, false, F::nenhuma},
      {cte, 57, false, F::nenhuma},
      {nfe, 57, false, F::modelo},
      {cte, 55, false, F::modelo},
      {nfe.substr(0, 43) + "1", 55, false, F::digito},
      {nfe.substr(0, 43), 55, false, F::formato},
      {nfe + "0", 55, false, F::formato},
      {"3526121122233300018155001000000123100000001A", 55, false, F::formato},
      {"99261211222333000181550010000001231000000018", 55, false, F::uf},
      {alfa, 55, true, F::nenhuma},
      {alfa, 55, false, F::formato},
      {"", 55, false, F::formato},
  };
  for (const auto& c : casos) EXPECT_EQ(ConferirChaveDocumento(c.chave, c.modelo, c.alfanumerico), c.esperado) << c.chave;
}

// Accepted forms are three capital letters and four digits, or three letters, digit, letter, two
// digits. Lowercase, a hyphen, a wrong length or letters in other places are rejected.
TEST(Veiculo, PlacaAntigaEMercosul) {
  struct Caso {
    const char* placa;
    bool valida;
  } casos[] = {{"ABC1234", true},  {"ABC1D23", true},  {"AB12345", false}, {"abc1234", false},
               {"ABC-1234", false}, {"ABCD123", false}, {"ABC12D3", false}, {"ABC123", false}, {"", false}};
  for (const auto& c : casos) EXPECT_EQ(PlacaValida(c.placa), c.valida) << c.placa;
}

// Exactly eight digits are required, and leading zeros are allowed.
TEST(Veiculo, RNTRCDeOitoDigitos) {
  struct Caso {
    const char* rntrc;
    bool valido;
  } casos[] = {{"12345678", true}, {"00000001", true}, {"1234567", false}, {"123456789", false}, {"1234567A", false}, {"", false}};
  for (const auto& c : casos) EXPECT_EQ(RNTRCValido(c.rntrc), c.valido) << c.rntrc;
}

// An 11-character document is treated as a CPF and a 14-character one as a CNPJ. Repeated digits
// are rejected, as in 00000000000 and 11111111111111. A CNPJ with letters passes only when
// alfanumerico is true, and 10 digits or an empty text fail.
TEST(Pessoas, DigitosDoCPFEDoCNPJ) {
  struct Caso {
    const char* documento;
    bool alfanumerico, valido;
  } casos[] = {
      {"11222333000181", false, true}, {"11222333000182", false, false}, {"12345678909", false, true},
      {"12345678900", false, false},   {"00000000000", false, false},    {"11111111111111", false, false},
      {"12ABC34501DE35", true, true},  {"12ABC34501DE35", false, false}, {"12ABC34501DE36", true, false},
      {"1234567890", false, false},    {"", false, false},
  };
  for (const auto& c : casos) EXPECT_EQ(CNPJCPFValido(c.documento, c.alfanumerico), c.valido) << c.documento;
}

// The result is how far dhEmi, read as the state's local time, is ahead of agora, and zero when it
// is not ahead. The clock is 18:31:38 UTC. In SP a dhEmi of 15:31:38 gives zero and 18:31:38 gives
// three hours. The same time gives four hours in MT. In AC, 13:31:38 gives zero and 13:33:38 gives
// two minutes.
TEST(EmissaoAdiantada, HoraLocalDaUFComparadaAoRelogio) {
  using namespace std::chrono;
  // 2026-12-16 18:31:38 UTC.
  const TInstante agora = sys_days{year{2026} / 12 / 16} + hours{18} + minutes{31} + seconds{38};
  struct Caso {
    const char* uf;
    TDateTime dhEmi;
    seconds esperado;
  } casos[] = {
      {"SP", EncodeDateTime(2026, 12, 16, 15, 31, 38), seconds{0}},
      {"SP", EncodeDateTime(2026, 12, 16, 15, 20, 0), seconds{0}},
      // The machine's UTC wall time labelled as the state's: three hours ahead in SP, four in MT.
      {"SP", EncodeDateTime(2026, 12, 16, 18, 31, 38), hours{3}},
      {"MT", EncodeDateTime(2026, 12, 16, 18, 31, 38), hours{4}},
      {"AC", EncodeDateTime(2026, 12, 16, 13, 31, 38), seconds{0}},
      {"AC", EncodeDateTime(2026, 12, 16, 13, 33, 38), minutes{2}},
  };
  for (const auto& c : casos) EXPECT_EQ(EmissaoAdiantada(c.dhEmi, c.uf, agora), c.esperado) << c.uf;
}

}  // namespace
