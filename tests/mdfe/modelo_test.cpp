/*
 * Checks the state of a newly built TMDFe and how its nested lists grow through Add, Items and
 * Count. The first test expects each enum field to hold the value shown, numbers and dates to be
 * zero, strings to be empty and every list to have no items. The second test expects Add to return
 * the stored item at index Count minus one, with its own nested lists already there and empty. It
 * also expects items added earlier to stay readable through Items after later additions.
 */
#include "mdfe/mdfe_classes.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(ModeloTest, NovoManifestoComecaVazioENosPrimeirosMembros) {
  const TMDFe m;
  EXPECT_EQ(m.Ide.tpAmb, taProducao);
  EXPECT_EQ(m.Ide.tpEmit, teTransportadora);
  EXPECT_EQ(m.Ide.modal, moRodoviario);
  EXPECT_EQ(m.Ide.tpEmis, teNormal);
  EXPECT_EQ(m.Ide.procEmi, peAplicativoContribuinte);
  EXPECT_EQ(m.rodo.veicTracao.prop.tpProp, tpTACAgregado);
  EXPECT_EQ(m.rodo.veicTracao.tpRod, trNaoAplicavel);
  EXPECT_EQ(m.rodo.veicTracao.tpCar, tcNaoAplicavel);
  EXPECT_EQ(m.tot.cUnid, uM3);
  EXPECT_EQ(m.procMDFe.tpAmb, taProducao);
  // One assertion covers five numeric identification fields of a new manifest.
  EXPECT_EQ(m.Ide.cUF + m.Ide.serie + m.Ide.nMDF + m.Ide.cMDF + m.Ide.cDV, 0);
  EXPECT_TRUE(m.Ide.dhEmi.IsZero());
  EXPECT_TRUE(m.ferrov.dhTrem.IsZero());
  EXPECT_TRUE(m.aereo.dVoo.IsZero());
  EXPECT_EQ(m.tot.vCarga, 0.0);
  EXPECT_EQ(m.tot.qCarga, 0.0);
  EXPECT_TRUE(m.infMDFe.ID.empty());
  EXPECT_TRUE(m.Ide.modelo.empty());
  EXPECT_TRUE(m.emit.CNPJ.empty());
  EXPECT_EQ(m.emit.enderEmit.CEP, 0);
  EXPECT_TRUE(m.signature.DigestValue.empty());
  EXPECT_EQ(m.Ide.infMunCarrega.Count() + m.Ide.infPercurso.Count() + m.rodo.veicTracao.condutor.Count() +
                m.rodo.veicReboque.Count() + m.rodo.valePed.disp.Count() + m.aquav.infTermCarreg.Count() +
                m.aquav.infTermDescarreg.Count() + m.aquav.infEmbComb.Count() + m.ferrov.vag.Count() +
                m.infDoc.infMunDescarga.Count() + m.lacres.Count() + m.autXML.Count(),
            0u);
}

TEST(ModeloTest, AddDevolveItemComTudoAninhadoCriado) {
  TMDFe m;
  auto& mun = m.infDoc.infMunDescarga.Add();
  EXPECT_EQ(m.infDoc.infMunDescarga.Count(), 1u);
  // The same address shows that Add returns the item held by the list, so filling the returned
  // reference fills the manifest.
  EXPECT_EQ(&m.infDoc.infMunDescarga.Items(0), &mun);
  EXPECT_EQ(mun.cMunDescarga, 0);
  EXPECT_EQ(mun.infCTe.Count() + mun.infCT.Count() + mun.infNFe.Count() + mun.infNF.Count() +
                mun.infMDFeTransp.Count(),
            0u);

  // Every level down to the seal of a cargo unit.
  auto& nfe = mun.infNFe.Add();
  auto& ut = nfe.infUnidTransp.Add();
  EXPECT_EQ(ut.tpUnidTransp, utRodoTracao);
  EXPECT_EQ(ut.lacUnidTransp.Count(), 0u);
  auto& uc = ut.infUnidCarga.Add();
  EXPECT_EQ(uc.tpUnidCarga, ucContainer);
  uc.lacUnidCarga.Add().nLacre = "L1";
  ut.lacUnidTransp.Add().nLacre = "T1";
  mun.infCT.Add().infUnidTransp.Add().infUnidCarga.Add();
  mun.infNF.Add().infUnidTransp.Add();
  mun.infCTe.Add().infUnidTransp.Add();
  mun.infMDFeTransp.Add().infUnidTransp.Add();

  // The index of a new item is the previous count.
  auto& segundo = m.infDoc.infMunDescarga.Add();
  segundo.xMunDescarga = "SEGUNDO";
  EXPECT_EQ(m.infDoc.infMunDescarga.Items(1).xMunDescarga, "SEGUNDO");
  // The seal written four levels down through the first municipality can still be read after a
  // second top-level Add.
  EXPECT_EQ(m.infDoc.infMunDescarga.Items(0).infNFe.Items(0).infUnidTransp.Items(0).infUnidCarga.Items(0)
                .lacUnidCarga.Items(0).nLacre,
            "L1");

  // A trailer starts with the same owner type and body type as the traction vehicle.
  auto& reboque = m.rodo.veicReboque.Add();
  EXPECT_EQ(reboque.prop.tpProp, tpTACAgregado);
  EXPECT_EQ(reboque.tpCar, tcNaoAplicavel);
  reboque.prop.xNome = "DONO";
  EXPECT_EQ(m.rodo.veicReboque.Items(0).prop.xNome, "DONO");
}

}  // namespace
}  // namespace vk
