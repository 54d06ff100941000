// The builder's totals, notes and vehicle owner: what the manifest row and the carrier's row put
// into the model, and how the written document carries them.
#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "app/principal.h"
#include "services/manifestos.h"
#include "tests/nome_caso.h"

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

class Montagem : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<TInstalacao>("montagem");
    inst_->CriarEmpresa();
    inst_->EscreverIni("127.0.0.1:1");
  }
  // Start-up and the builder for one manifest; the model of the new manifest.
  TMDFe& Montar(const std::string& numero, const std::string& serie) {
    // Arguments as the ERP passes them (company folder, action "4", number, series); Montar("40",
    // "1") must reach the row stored as "000000040"/"001".
    TVariaveisInicio v = CalcularVariaveisInicio({TInstalacao::DiretorioFirmaERP(), "4", numero, serie},
                                                 inst_->DiretorioEXE(), inst_->Raiz().string());
    principal_ = std::make_unique<TfrmPrincipal>(v);
    // Order matters: the form is set up, the manifest row is queried, the list is emptied, then
    // one manifest is generated.
    principal_->FormCreate();
    principal_->ConsultaSqlMDFe(v.numLanc, v.serieLanc);
    // Emptied so that Items(0) below is the manifest GerarMDFe adds.
    principal_->EmissorMDFe().Manifestos().Clear();
    // The third argument ends up as the road group's RNTRC, as
    // ProprietarioDoVeiculoVemDoTransportador checks.
    principal_->GerarMDFe(v.numLanc, v.serieLanc, "12345678");
    // The reference lives inside principal_ and is valid until the next Montar replaces it or the
    // fixture is destroyed.
    return principal_->EmissorMDFe().Manifestos().Items(0).MDFe;
  }
  void AlterarManifesto(const std::string& numero, const TLinha& valores) {
    // The manifest table is opened as cp850, and its series is looked up as "001", so callers pass
    // the zero-padded number.
    store::TTabela m(inst_->PastaFirma().string(), "SIMDFE", TCodePage::cp850);
    m.Open();
    // An ASSERT in a void helper returns only from the helper, so the test body still runs and its
    // expectations report the failure.
    ASSERT_TRUE(m.Locate("CODIGO_MD;SERIE", {numero, "001"}));
    m.Edit();
    // Every value is written as text by column name; the table converts it to the column's type.
    for (const auto& [coluna, valor] : valores) m.FieldByName(coluna).SetAsString(valor);
    m.Post();
  }

  std::unique_ptr<TInstalacao> inst_;
  std::unique_ptr<TfrmPrincipal> principal_;
};

// The unit code: exactly "KG" is kilograms, anything else (other case, blanks, tonnes) is tonnes.
struct TCasoUnidade {
  const char* coluna;
  UnidMed esperado;
};
VK_IMPRIME_CASO(TCasoUnidade, coluna)
class UnidadeDaCarga : public Montagem, public ::testing::WithParamInterface<TCasoUnidade> {};

TEST_P(UnidadeDaCarga, SoKGEhQuilograma) {
  // Only cUnid differs between the four runs; the rest is the row CriarManifesto writes.
  inst_->CriarManifesto("000000040", "001", {"41"});
  AlterarManifesto("000000040", {{"cUnid", GetParam().coluna}});
  EXPECT_EQ(Montar("40", "1").tot.cUnid, GetParam().esperado);
}

// "kg" giving uTON shows the comparison is case-sensitive, and "" shows a blank column falls to
// tonnes.
INSTANTIATE_TEST_SUITE_P(Montagem, UnidadeDaCarga,
                         ::testing::Values(TCasoUnidade{"KG", uKG}, TCasoUnidade{"TO", uTON}, TCasoUnidade{"kg", uTON},
                                           TCasoUnidade{"", uTON}),
                         PeloCampo<&TCasoUnidade::coluna>());

TEST_F(Montagem, TotaisEObservacoesDaLinhaDoManifesto) {
  inst_->CriarManifesto("000000041", "001", {"42", "43"});
  AlterarManifesto("000000041", {{"qCTe", "3"}, {"qCT", "4"}, {"qNFe", "2"}, {"qNF", "5"}, {"qMDFe", "7"},
                                 {"vCarga", "98765.43"}, {"qCarga", "1234.5678"},
                                 {"infAdic", "REGIME ESPECIAL 77"}, {"infCpl", "ENTREGAR DE MANHA"}});
  const TMDFe& M = Montar("41", "1");
  EXPECT_EQ(M.tot.qCTe, 3);
  EXPECT_EQ(M.tot.qCT, 4);
  EXPECT_EQ(M.tot.qNFe, 2);
  EXPECT_EQ(M.tot.qNF, 5);
  // The row holds 7, yet the model keeps 0.
  EXPECT_EQ(M.tot.qMDFe, 0) << "the column is not read";
  EXPECT_DOUBLE_EQ(M.tot.vCarga, 98765.43);
  EXPECT_DOUBLE_EQ(M.tot.qCarga, 1234.5678);
  EXPECT_EQ(M.infAdic.infAdFisco, "REGIME ESPECIAL 77");
  EXPECT_EQ(M.infAdic.infCpl, "ENTREGAR DE MANHA");

  // As written for the authorizer: four decimals of weight, the notes in their group.
  const std::string xml = principal_->EmissorMDFe().Manifestos().Items(0).XML();
  // qCarga keeps all four decimals, so 1234.5678 is written unrounded after vCarga and cUnid.
  EXPECT_NE(xml.find("<vCarga>98765.43</vCarga><cUnid>01</cUnid><qCarga>1234.5678</qCarga>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<infAdic><infAdFisco>REGIME ESPECIAL 77</infAdFisco><infCpl>ENTREGAR DE MANHA</infCpl></infAdic>"),
            std::string::npos)
      << xml;
}

TEST_F(Montagem, ProprietarioDoVeiculoVemDoTransportador) {
  // A carrier other than the issuer owns the vehicle; the company's own RNTRC stays on the road group.
  fs::remove(inst_->PastaFirma() / "SIESTTRA.DBF");
  inst_->CriarTabela("SIESTTRA", {{"CODIGO_TRA", 'C', 6}, {"PLACA_TRA", 'C', 8}, {"TP_UN_TRA", 'C', 1},
                                  {"CGC_TRA", 'C', 14}, {"INSC_TRA", 'C', 14}, {"RNTRC", 'C', 8},
                                  {"NOME_TRA", 'C', 60}, {"ESTADO_TRA", 'C', 2}},
                     TCodePage::cp1252);
  inst_->Acrescentar("SIESTTRA", {{"CODIGO_TRA", "000001"}, {"PLACA_TRA", "QWE-4321"}, {"CGC_TRA", "11444777000161"},
                                  {"INSC_TRA", "987654321"}, {"RNTRC", "87654321"},
                                  {"NOME_TRA", "LOCADORA DE VEICULOS"}, {"ESTADO_TRA", "PR"}},
                     TCodePage::cp1252);
  inst_->CriarManifesto("000000042", "001", {"44"});
  const TMDFe& M = Montar("42", "1");
  // The owner is taken from the carrier row: CGC_TRA, RNTRC, NOME_TRA, INSC_TRA and ESTADO_TRA.
  const auto& prop = M.rodo.veicTracao.prop;
  EXPECT_EQ(prop.CNPJCPF, "11444777000161");
  EXPECT_EQ(prop.RNTRC, "87654321");
  EXPECT_EQ(prop.xNome, "LOCADORA DE VEICULOS");
  EXPECT_EQ(prop.IE, "987654321");
  EXPECT_EQ(prop.UF, "PR");
  EXPECT_EQ(prop.tpProp, tpOutros);
  // The road group keeps the RNTRC passed to GerarMDFe, not the carrier's 87654321.
  EXPECT_EQ(M.rodo.RNTRC, "12345678");

  const std::string xml = principal_->EmissorMDFe().Manifestos().Items(0).XML();
  // The 14-digit CGC_TRA goes under the CNPJ tag, and tpOutros is written as tpProp 2.
  EXPECT_NE(xml.find("<prop><CNPJ>11444777000161</CNPJ><RNTRC>87654321</RNTRC><xNome>LOCADORA DE VEICULOS</xNome>"
                     "<IE>987654321</IE><UF>PR</UF><tpProp>2</tpProp></prop>"),
            std::string::npos)
      << xml;
}

}  // namespace
