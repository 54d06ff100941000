/*
 * Tests the conversions between enum members and their layout codes. Each StrTo* function takes an
 * ok flag by reference plus the text and returns a member, and each *ToStr function gives the code
 * back. The round-trip test relies on members being numbered from 0, so a member's index converts
 * to a code and back. The last test checks the state table in both directions and the edge codes
 * around it.
 */
#include "mdfe/conversao.h"

#include <gtest/gtest.h>

#include <string>

namespace vk {
namespace {

// One from-text case: the input, the member expected (as an int), and the value ok must hold
// afterwards.
struct CasoDe {
  const char* texto;
  int membro;
  bool ok;
};

// Each from-string conversion exercised through the same table shape.
template <class E>
void ConferirDe(E (*conv)(bool&, std::string_view), std::initializer_list<CasoDe> casos) {
  for (const auto& c : casos) {
    // ok starts as the opposite of the expected value, so a passing check proves conv set the flag
    // rather than leaving it alone.
    bool ok = !c.ok;
    EXPECT_EQ(static_cast<int>(conv(ok, c.texto)), c.membro) << "\"" << c.texto << "\"";
    EXPECT_EQ(ok, c.ok) << "\"" << c.texto << "\"";
  }
}

// On failure each converter still returns a member, and the table records which one; for example,
// "", "3" and " 2" all give taProducao. Only exact codes are accepted: "1" is not "01", and a
// leading blank fails.
TEST(ConversaoTest, DeTextoAceitaSoOCodigoExato) {
  ConferirDe(StrToTpAmb, {{"2", taHomologacao, true}, {"1", taProducao, true}, {"", taProducao, false},
                          {"3", taProducao, false}, {" 2", taProducao, false}});
  ConferirDe(StrToModal, {{"4", moFerroviario, true}, {"3", moAquaviario, true}, {"5", moRodoviario, false}});
  ConferirDe(StrToTpRodado, {{"1", trNaoAplicavel, false}, {"01", trTruck, true}, {"06", trOutros, true},
                             {"6", trNaoAplicavel, false}});
  ConferirDe(StrToTpCarroceria, {{"05", tcSider, true}, {"5", tcNaoAplicavel, false}});
  ConferirDe(StrToUnidMed, {{"01", uKG, true}, {"05", uMMBTU, true}, {"06", uM3, false}});
  ConferirDe(StrToTpEmis, {{"9", teOffLine, true}, {"1", teNormal, true}, {"0", teNormal, false}});
  ConferirDe(StrToprocEmi, {{"3", peContribuinteAplicativoFisco, true}, {"4", peAplicativoContribuinte, false}});
  ConferirDe(StrToTpProp, {{"2", tpOutros, true}, {"x", tpTACAgregado, false}});
  ConferirDe(StrToTpEmitente, {{"2", teTranspCargaPropria, true}, {"0", teTransportadora, false}});
  ConferirDe(StrToUnidTransp, {{"7", utOutros, true}, {"8", utRodoTracao, false}});
  ConferirDe(StrToUnidCarga, {{"4", ucOutros, true}, {"0", ucContainer, false}});
  ConferirDe(StrToTpEvento, {{"110112", teEncerramento, true}, {"110111", teCancelamento, true},
                             {"110114", teInclusaoCondutor, true}, {"110160", teMultiModal, true},
                             {"999999", teCCe, false}, {"", teCCe, false}});
}

TEST(ConversaoTest, IdaEVoltaDeTodosOsMembros) {
  // For each index from 0 to n-1, the member is converted to its code and back, and the test
  // expects the same index with ok set. E is the member type returned by the from-text converter.
  // n is the number of members checked for that enum.
  auto volta = [](auto para, auto de, int n) {
    for (int i = 0; i < n; ++i) {
      using E = decltype(de(std::declval<bool&>(), std::string_view{}));
      const std::string codigo = para(static_cast<E>(i));
      bool ok = false;
      EXPECT_FALSE(codigo.empty()) << i;
      EXPECT_EQ(static_cast<int>(de(ok, codigo)), i) << codigo;
      EXPECT_TRUE(ok) << codigo;
    }
  };
  volta(TpAmbToStr, StrToTpAmb, 2);
  volta(TpEmitenteToStr, StrToTpEmitente, 2);
  volta(ModalToStr, StrToModal, 4);
  volta(TpEmisToStr, StrToTpEmis, 9);
  volta(procEmiToStr, StrToprocEmi, 4);
  volta(TpPropToStr, StrToTpProp, 3);
  volta(TpRodadoToStr, StrToTpRodado, 7);
  volta(TpCarroceriaToStr, StrToTpCarroceria, 6);
  volta(UnidMedToStr, StrToUnidMed, 6);
  volta(UnidTranspToStr, StrToUnidTransp, 7);
  volta(UnidCargaToStr, StrToUnidCarga, 4);
  volta(TpEventoToStr, StrToTpEvento, 10);
}

TEST(ConversaoTest, ParaTextoDaOsCodigosDoLeiaute) {
  EXPECT_EQ(ModalToStr(moAereo), "2");
  EXPECT_EQ(TpRodadoToStr(trCavaloMecanico), "03");
  EXPECT_EQ(UnidMedToStr(uTON), "02");
  EXPECT_EQ(procEmiToStr(peAplicativoContribuinte), "0");
  EXPECT_EQ(TpEventoToStr(teManifDestOperNaoRealizada), "210240");
  EXPECT_EQ(TpEventoToStr(teEncerramento), "110112");
  // A value outside the enum gives empty text rather than a code.
  EXPECT_EQ(ModalToStr(static_cast<TMDFeModal>(9)), "");
  EXPECT_EQ(TpMaskToStrText(msk4x2), "#,##0.00");
  EXPECT_EQ(TpMaskToStrText(msk6x3), "###,##0.000");
  EXPECT_EQ(TpMaskToStrText(mskAliq), "#00%");
}

TEST(ConversaoTest, TabelaDeEstados) {
  struct Caso {
    int codigo;
    const char* uf;
  };
  const Caso pares[] = {{12, "AC"}, {27, "AL"}, {16, "AP"}, {13, "AM"}, {29, "BA"}, {23, "CE"}, {53, "DF"},
                        {32, "ES"}, {52, "GO"}, {21, "MA"}, {51, "MT"}, {50, "MS"}, {31, "MG"}, {15, "PA"},
                        {25, "PB"}, {41, "PR"}, {26, "PE"}, {22, "PI"}, {33, "RJ"}, {24, "RN"}, {43, "RS"},
                        {11, "RO"}, {14, "RR"}, {42, "SC"}, {35, "SP"}, {28, "SE"}, {17, "TO"}};
  for (const auto& p : pares) {
    EXPECT_EQ(CodigoParaUF(p.codigo), p.uf);
    EXPECT_EQ(UFparaCodigo(p.uf), p.codigo);
    EXPECT_TRUE(ValidarCodigoUF(p.codigo));
    EXPECT_TRUE(ValidarUF(p.uf));
  }
  // 90 and 91 also map to DF, while 99, 1 and negative codes give empty text. UFparaCodigo accepts
  // only an upper-case two-letter state from the table and returns 0 for EX, yet ValidarUF accepts
  // EX.
  EXPECT_EQ(CodigoParaUF(90), "DF");
  EXPECT_EQ(CodigoParaUF(91), "DF");
  EXPECT_EQ(CodigoParaUF(99), "");
  EXPECT_EQ(CodigoParaUF(1), "");
  EXPECT_EQ(CodigoParaUF(-12), "");
  EXPECT_TRUE(ValidarCodigoUF(91));
  EXPECT_FALSE(ValidarCodigoUF(0));
  EXPECT_FALSE(ValidarCodigoUF(2));
  for (const char* uf : {"sp", "EX", "", "S", "XX", "SP.", "AC.AL"}) EXPECT_EQ(UFparaCodigo(uf), 0) << uf;
  EXPECT_TRUE(ValidarUF("EX"));
  for (const char* uf : {"sp", "", "AC.AL", "XX", "."}) EXPECT_FALSE(ValidarUF(uf)) << uf;
}

}  // namespace
}  // namespace vk
