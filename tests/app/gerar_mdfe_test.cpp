// The builder on a company folder: what the four queries and GerarMDFe put into the model.
#include <gtest/gtest.h>

#include <set>

#include "ambiente_teste.h"
#include "app/principal.h"
#include "services/manifestos.h"

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

// Fixture for the builder tests: Preparar (or an equivalent set-up inside the test) must run
// before Montar, because Montar reads the installation through inst_.
class Construcao : public ::testing::Test {
 protected:
  void Preparar(const std::string& cfgCte = "S") {
    inst_ = std::make_unique<TInstalacao>("construcao");
    inst_->CriarEmpresa(cfgCte);
    inst_->EscreverIni("127.0.0.1:1");
  }
  // Start-up and the builder for one manifest; the model of the new manifest.
  TMDFe& Montar(const std::string& numero, const std::string& serie) {
    // The list mirrors the ERP's arguments: company folder, action "4", number and series.
    // CalcularVariaveisInicio pads them, so Montar("10", "1") gives numLanc "000000010" and
    // serieLanc "001", the keys that CriarManifesto wrote.
    TVariaveisInicio v = CalcularVariaveisInicio({TInstalacao::DiretorioFirmaERP(), "4", numero, serie},
                                                 inst_->DiretorioEXE(), inst_->Raiz().string());
    // Kept in the fixture, not as a local, because the returned model reference points into this
    // form's emitter and must outlive Montar.
    principal_ = std::make_unique<TfrmPrincipal>(v);
    principal_->FormCreate();
    // The queries must run before GerarMDFe, which builds from their results. Clearing the list
    // makes Items(0) the manifest just generated, and the fixed "12345678" becomes Ide.cMDF.
    principal_->ConsultaSqlMDFe(v.numLanc, v.serieLanc);
    principal_->EmissorMDFe().Manifestos().Clear();
    principal_->GerarMDFe(v.numLanc, v.serieLanc, "12345678");
    return principal_->EmissorMDFe().Manifestos().Items(0).MDFe;
  }
  // Client rows go in cp1252; the name and city are derived from the UF, so "SP" gives "CLIENTE
  // SP" in "CIDADE SP".
  void AcrescentarCliente(const std::string& codigo, const std::string& uf, const std::string& cep) {
    inst_->Acrescentar("CLIENTES", {{"CODIGO_CLI", codigo}, {"NOME_CLI", "CLIENTE " + uf}, {"ESTADO_CLI", uf},
                                    {"CIDADE_CLI", "CIDADE " + uf}, {"CEP_CLI", cep}},
                       TCodePage::cp1252);
  }

  std::unique_ptr<TInstalacao> inst_;
  std::unique_ptr<TfrmPrincipal> principal_;
};

// Builds one manifest from three invoices and checks the identification, route, issuer, documents,
// seals, totals and road modal.
TEST_F(Construcao, DocumentosLacresPercursoEEmitente) {
  Preparar();
  AcrescentarCliente("00003", "SP", "01310-000");
  AcrescentarCliente("00004", "BA", "40010-000");
  // Three invoices to MG, SP and BA recipients; two seals that every document row repeats.
  inst_->CriarManifesto("000000010", "001", {"11"}, {"L-1", "L-2"}, "00001");
  // Invoice "12" goes to the SP client and "13" to the BA client. Only "13" gets the extra "S"
  // argument, and it is the one invoice later expected to carry a second bar code.
  inst_->CriarNota("12", "00003");
  inst_->CriarNota("13", "00004", "S");
  // Links the two extra invoices to manifest 000000010 as TP_DOC "1" rows; MDFEDOC is written in
  // cp850, unlike the client table.
  for (const char* n : {"12", "13"})
    inst_->Acrescentar("MDFEDOC", {{"CODIGO_MD", "000000010"}, {"TP_DOC", "1"}, {"COD_DOC", n}, {"SERIE_DOC", "1"}},
                       TCodePage::cp850);
  {
    // The block scope closes the table before Montar reopens it. Setting UF_FIM to BA makes the
    // trip end in BA, which is why BA is not expected among the route states.
    store::TTabela m(inst_->PastaFirma().string(), "SIMDFE", TCodePage::cp850);
    m.Open();
    ASSERT_TRUE(m.Locate("CODIGO_MD;SERIE", {"000000010", "001"}));
    m.Edit();
    m.FieldByName("UF_FIM").SetAsString("BA");
    m.Post();
  }

  // The arguments "10" and "1" are padded to the 000000010/001 keys used above.
  const TMDFe& M = Montar("10", "1");
  EXPECT_EQ(M.Ide.cUF, 35);
  EXPECT_EQ(M.Ide.nMDF, 10);
  EXPECT_EQ(M.Ide.serie, 1);
  EXPECT_EQ(M.Ide.cMDF, 12345678);
  EXPECT_EQ(M.Ide.tpAmb, taHomologacao);
  EXPECT_EQ(M.Ide.tpEmit, teTranspCargaPropria);
  EXPECT_EQ(M.Ide.modelo, "58");
  ASSERT_EQ(M.Ide.infMunCarrega.Count(), 1u);
  EXPECT_EQ(M.Ide.infMunCarrega[0].cMunCarrega, 3550308);
  // With SP and BA as the ends, exactly one crossing state, MG, is expected between them.
  ASSERT_EQ(M.Ide.infPercurso.Count(), 1u) << "SP and BA are the ends of the trip";
  EXPECT_EQ(M.Ide.infPercurso[0].UFPer, "MG");
  EXPECT_EQ(M.emit.enderEmit.CEP, 1310100);
  EXPECT_EQ(M.emit.enderEmit.cMun, 3550308);

  ASSERT_EQ(M.infDoc.infMunDescarga.Count(), 1u);
  const auto& D = M.infDoc.infMunDescarga[0];
  // The whole trip is expected under one unloading municipality, taken from the first document
  // row; all three invoices sit under it.
  EXPECT_EQ(D.cMunDescarga, 3106200) << "the first row's recipient (MG)";
  ASSERT_EQ(D.infNFe.Count(), 3u);
  // Counts the invoices that carry a second bar code; exactly one is expected.
  std::size_t comSegundoCodigo = 0;
  for (const auto& nfe : D.infNFe) {
    ASSERT_EQ(nfe.infUnidTransp.Count(), 1u);
    EXPECT_EQ(nfe.infUnidTransp[0].idUnidTransp, "ABC1234");
    EXPECT_EQ(nfe.infUnidTransp[0].tpUnidTransp, utRodoTracao);
    if (!nfe.SegCodBarra.empty()) {
      ++comSegundoCodigo;
      EXPECT_EQ(nfe.SegCodBarra, "123456789012345678901234567890123456");
    }
  }
  EXPECT_EQ(comSegundoCodigo, 1u) << "only the contingency invoice";
  ASSERT_EQ(M.lacres.Count(), 2u);
  EXPECT_EQ(M.lacres[0].nLacre, "L-1");
  EXPECT_EQ(M.lacres[1].nLacre, "L-2");
  EXPECT_EQ(M.tot.cUnid, uKG);
  EXPECT_DOUBLE_EQ(M.tot.vCarga, 1500.50);

  // Road modal: the carrier's plate without the hyphen, the driver's CPF digits, the layout's
  // required vehicle fields and nothing invented for the optional groups.
  EXPECT_EQ(M.rodo.veicTracao.placa, "ABC1234");
  EXPECT_EQ(M.rodo.veicTracao.condutor[0].CPF, "12345678909");
  EXPECT_EQ(M.rodo.veicTracao.prop.tpProp, tpOutros);
  EXPECT_EQ(M.rodo.veicTracao.tara, 5000);
  EXPECT_EQ(M.rodo.veicTracao.tpRod, trTruck);
  EXPECT_EQ(M.rodo.veicTracao.cInt, "");
  EXPECT_EQ(M.rodo.CIOT, "");
  EXPECT_EQ(M.rodo.valePed.disp.Count(), 0u);
}

// Builds its own installation instead of calling Preparar. It then replaces SIESTTRA.DBF with a
// version carrying vehicle columns, so the builder must read the plate, type, internal code, tare,
// capacities, body and wheel types from there.
TEST_F(Construcao, DadosDoVeiculoEDaViagemDeColunasProprias) {
  inst_ = std::make_unique<TInstalacao>("construcao_veiculo");
  inst_->CriarEmpresa();
  inst_->EscreverIni("127.0.0.1:1");
  // An ERP whose tables carry the vehicle's and the trip's data.
  fs::remove(inst_->PastaFirma() / "SIESTTRA.DBF");
  inst_->CriarTabela("SIESTTRA", {{"CODIGO_TRA", 'C', 6}, {"PLACA_TRA", 'C', 8}, {"TP_UN_TRA", 'C', 1},
                                  {"CGC_TRA", 'C', 14}, {"INSC_TRA", 'C', 14}, {"RNTRC", 'C', 8},
                                  {"NOME_TRA", 'C', 60}, {"ESTADO_TRA", 'C', 2}, {"CINT_TRA", 'C', 10},
                                  {"TARA_TRA", 'N', 6}, {"CAPKG_TRA", 'N', 6}, {"CAPM3_TRA", 'N', 3},
                                  {"TPROD_TRA", 'C', 2}, {"TPCAR_TRA", 'C', 2}},
                      TCodePage::cp1252);
  // The hyphenated plate "XYZ-9876" is expected back as "XYZ9876". TP_UN_TRA "2" is expected as
  // utRodoReboque, TPROD_TRA "3" as trCavaloMecanico and TPCAR_TRA "02" as tcFechada.
  inst_->Acrescentar("SIESTTRA", {{"CODIGO_TRA", "000001"}, {"PLACA_TRA", "XYZ-9876"}, {"TP_UN_TRA", "2"},
                                  {"CGC_TRA", "11222333000181"}, {"NOME_TRA", "TRANSP"}, {"ESTADO_TRA", "PR"},
                                  {"CINT_TRA", "V-17"}, {"TARA_TRA", "7100"}, {"CAPKG_TRA", "22000"},
                                  {"CAPM3_TRA", "90"}, {"TPROD_TRA", "3"}, {"TPCAR_TRA", "02"}},
                     TCodePage::cp1252);
  inst_->CriarManifesto("000000020", "001", {"21"});
  const TMDFe& M = Montar("20", "1");
  const auto& v = M.rodo.veicTracao;
  EXPECT_EQ(v.placa, "XYZ9876");
  EXPECT_EQ(v.UF, "PR");
  EXPECT_EQ(v.cInt, "V-17");
  EXPECT_EQ(v.tara, 7100);
  EXPECT_EQ(v.capKG, 22000);
  EXPECT_EQ(v.capM3, 90);
  EXPECT_EQ(v.tpRod, trCavaloMecanico);
  EXPECT_EQ(v.tpCar, tcFechada);
  EXPECT_EQ(M.infDoc.infMunDescarga[0].infNFe[0].infUnidTransp[0].tpUnidTransp, utRodoReboque);
}

// With CT-e turned off, a transport document linked as TP_DOC "2" must not reach infCTe; only the
// manifest's own invoice "31" is expected in infNFe.
TEST_F(Construcao, SemCTeOsConhecimentosFicamFora) {
  Preparar("N");
  inst_->CriarManifesto("000000030", "001", {"31"});
  inst_->Acrescentar("SICRTC", {{"CODIGO_CRT", "500"}, {"SERIE_CRT", "1"}, {"REMETENTE", "00001"},
                                {"DESTINATA", "00001"}, {"PLACA_TRA", "ABC-1234"}, {"COD_TRANS", "000001"}},
                     TCodePage::cp1252);
  // The CT-e register holds the number zero-padded to "000500", while SICRTC and MDFEDOC use plain
  // "500".
  inst_->Acrescentar("SICTEREG", {{"CODIGO_CTE", "000500"}, {"SERIE_CTE", "1"},
                                  {"CHAVE", ChaveValida("35", "11222333000181", "57", 1, 500)}},
                     TCodePage::cp1252);
  inst_->Acrescentar("MDFEDOC", {{"CODIGO_MD", "000000030"}, {"TP_DOC", "2"}, {"COD_DOC", "500"}, {"SERIE_DOC", "1"}},
                     TCodePage::cp850);
  const TMDFe& M = Montar("30", "1");
  EXPECT_EQ(M.infDoc.infMunDescarga[0].infCTe.Count(), 0u);
  EXPECT_EQ(M.infDoc.infMunDescarga[0].infNFe.Count(), 1u);
}

// Draws 200 codes. Each must have 8 characters, all of them different, and none may be '9'. More
// than 100 distinct codes shows the draws vary.
TEST_F(Construcao, CodigoAleatorioTemOitoDigitosDiferentes) {
  std::set<std::string> vistos;
  for (int i = 0; i < 200; ++i) {
    const std::string c = GeraNumeroAleatorio();
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(std::set<char>(c.begin(), c.end()).size(), 8u) << c;
    EXPECT_EQ(c.find('9'), std::string::npos) << c;
    vistos.insert(c);
  }
  EXPECT_GT(vistos.size(), 100u);
}

}  // namespace
