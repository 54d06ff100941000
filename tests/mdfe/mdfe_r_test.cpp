/*
 * Tests the manifest reader. Golden files written by the writer tests are read into a model and
 * written again. Small hand-made documents check how the reader handles nested groups, unknown
 * codes, missing identifiers and bad numbers. Escrever and Ler wrap the writer and reader around a
 * model; the reader needs its text from SetArquivo or CarregarArquivo before LerXml.
 */
#include "mdfe/mdfe_r.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "mdfe/mdfe_w.h"
#include "tests/mdfe/mdfe_modelos.h"
#include "tests/nome_caso.h"

namespace vk {
namespace {

// Uses the writer's default layout version and ignores its result, returning whatever text was
// produced.
std::string Escrever(TMDFe& m) {
  TMDFeW w(m);
  w.GerarXml();
  return w.Gerador.ArquivoFormatoXML;
}

void Ler(TMDFe& m, const std::string& xml) {
  TMDFeR r(m);
  r.Leitor.SetArquivo(xml);
  ASSERT_TRUE(r.LerXml());
}

class RelerTest : public ::testing::TestWithParam<const char*> {};

// Reading a document this program wrote and writing the model again gives the same bytes.
TEST_P(RelerTest, ReadThenWriteGivesTheSameBytes) {
  const std::string original = teste::LerArquivo(teste::CaminhoFixture(std::string(GetParam()) + ".xml"));
  ASSERT_FALSE(original.empty());
  // Drops the file's final line break, as Golden does, because the writer's text has none.
  const std::string texto = original.substr(0, original.find_last_not_of("\r\n") + 1);
  TMDFe m;
  TMDFeR r(m);
  // Loads the same file through the reader's own file call rather than using the string read
  // above.
  ASSERT_TRUE(r.Leitor.CarregarArquivo(teste::CaminhoFixture(std::string(GetParam()) + ".xml")));
  ASSERT_TRUE(r.LerXml());
  EXPECT_EQ(Escrever(m), texto);
}

INSTANTIATE_TEST_SUITE_P(Modais, RelerTest,
                         ::testing::Values("mdfe_rodoviario", "mdfe_carga_propria", "mdfe_aereo", "mdfe_aquaviario",
                                           "mdfe_ferroviario"),
                         ::vk::teste::PeloValor());

TEST(MDFeRTest, ProcessedDocumentRoundTrip) {
  TMDFe m;
  teste::ModeloRodoviario(m);
  // Filling procMDFe makes the writer wrap the document in mdfeProc with a protocol, which the
  // reader must take apart again.
  m.procMDFe.tpAmb = taHomologacao;
  m.procMDFe.verAplic = "SVRS-1.0";
  m.procMDFe.chMDFe = "35140311222333000181580010000001231123456780";
  m.procMDFe.dhRecbto = EncodeDateTime(2014, 3, 5, 9, 1, 2);
  m.procMDFe.nProt = "935140000000001";
  m.procMDFe.digVal = "aGVsbG8=";
  m.procMDFe.cStat = 100;
  // The & and angle brackets check that the reader unescapes what the writer escaped.
  m.procMDFe.xMotivo = "Autorizado & <ok>";
  const std::string xml = Escrever(m);

  TMDFe lido;
  Ler(lido, xml);
  EXPECT_EQ(lido.procMDFe.nProt, "935140000000001");
  EXPECT_EQ(lido.procMDFe.xMotivo, "Autorizado & <ok>");
  EXPECT_EQ(lido.procMDFe.cStat, 100);
  EXPECT_EQ(lido.procMDFe.tpAmb, taHomologacao);
  EXPECT_EQ(lido.procMDFe.dhRecbto, EncodeDateTime(2014, 3, 5, 9, 1, 2));
  // After reading, the URI holds the Reference attribute as written, with # and the MDFe prefix.
  // The writer tests show that writing sets it to the bare 44-digit key.
  EXPECT_EQ(lido.signature.URI, "#" + m.infMDFe.ID);
  EXPECT_EQ(Escrever(lido), xml);
}

TEST(MDFeRTest, FillsTheModel) {
  TMDFe m;
  TMDFeR r(m);
  // The fixture holds the writer's normalized text, so the checks below expect values without
  // accents or punctuation.
  r.Leitor.CarregarArquivo(teste::CaminhoFixture("mdfe_rodoviario.xml"));
  ASSERT_TRUE(r.LerXml());
  EXPECT_EQ(m.infMDFe.ID, "MDFe35140311222333000181580010000001231123456780");
  EXPECT_EQ(m.Ide.cUF, 35);
  EXPECT_EQ(m.Ide.modelo, "58");
  EXPECT_EQ(m.Ide.cMDF, 12345678);
  EXPECT_EQ(m.Ide.dhEmi, teste::kEmissao);
  EXPECT_EQ(m.Ide.infMunCarrega.Count(), 2u);
  EXPECT_EQ(m.Ide.infPercurso.Items(1).UFPer, "SC");
  EXPECT_EQ(m.emit.xNome, "Transportes Acao & Cia Ltda");
  EXPECT_EQ(m.emit.enderEmit.CEP, 1310100);
  EXPECT_EQ(m.rodo.RNTRC, "12345678");
  EXPECT_EQ(m.rodo.veicTracao.UF, "SP");
  EXPECT_EQ(m.rodo.veicTracao.tpRod, trCavaloMecanico);
  EXPECT_EQ(m.rodo.veicTracao.prop.CNPJCPF, "11444777000161");
  EXPECT_EQ(m.rodo.veicTracao.condutor.Count(), 2u);
  EXPECT_EQ(m.rodo.veicTracao.condutor.Items(1).xNome, "Maria Souza");
  ASSERT_EQ(m.rodo.veicReboque.Count(), 2u);
  EXPECT_EQ(m.rodo.veicReboque.Items(0).UF, "PR");
  EXPECT_EQ(m.rodo.veicReboque.Items(0).prop.CNPJCPF, "12345678909");
  EXPECT_EQ(m.rodo.veicReboque.Items(0).prop.IE, "ISENTO");
  EXPECT_EQ(m.rodo.valePed.disp.Count(), 2u);
  ASSERT_EQ(m.infDoc.infMunDescarga.Count(), 2u);
  const auto& u = m.infDoc.infMunDescarga.Items(0).infCTe.Items(0).infUnidTransp.Items(0);
  EXPECT_EQ(u.tpUnidTransp, utRodoReboque);
  EXPECT_DOUBLE_EQ(u.qtdRat, 2.0);
  EXPECT_EQ(u.lacUnidTransp.Count(), 2u);
  EXPECT_DOUBLE_EQ(u.infUnidCarga.Items(0).qtdRat, 1.5);
  EXPECT_EQ(u.infUnidCarga.Items(0).lacUnidCarga.Items(0).nLacre, "LC-001");
  EXPECT_DOUBLE_EQ(m.tot.qCarga, 12500.125);
  EXPECT_EQ(m.tot.cUnid, uKG);
  EXPECT_EQ(m.lacres.Count(), 2u);
  EXPECT_EQ(m.autXML.Items(1).CNPJCPF, "12345678909");
  EXPECT_EQ(m.signature.DigestValue, "aGVsbG8gZGlnZXN0IHZhbHVlIQ==");
  // The fixture is a bare MDFe without protocol, so the protocol fields stay empty.
  EXPECT_TRUE(m.procMDFe.nProt.empty());
}

TEST(MDFeRTest, VehicleStateAndCarrierRegistrationAreTheirOwn) {
  // Both prop and veicTracao have a UF, and prop has an RNTRC like rodo. The prop UF comes first,
  // so a lookup not bound to its group would give PR to the vehicle.
  const std::string xml =
      "<?xml version=\"1.0\"?><MDFe><infMDFe Id=\"MDFe1\"><infModal><rodo><veicTracao><placa>A</placa>"
      "<prop><RNTRC>11111111</RNTRC><UF>PR</UF></prop><UF>SC</UF></veicTracao></rodo></infModal></infMDFe></MDFe>";
  TMDFe m;
  Ler(m, xml);
  EXPECT_EQ(m.rodo.RNTRC, "");
  EXPECT_EQ(m.rodo.veicTracao.UF, "SC");
  EXPECT_EQ(m.rodo.veicTracao.prop.UF, "PR");
  EXPECT_EQ(m.rodo.veicTracao.prop.RNTRC, "11111111");
}

TEST(MDFeRTest, UnknownCodesGiveTheFirstMemberAndAbsentGroupsLeaveDefaults) {
  TMDFe m;
  // 7 is not a tpAmb code and gives taProducao, and 4 is a valid modal code. The upper-case TPEMIS
  // tag is still expected to give teContingencia.
  Ler(m, "<MDFe><infMDFe Id=\"MDFe1\"><ide><tpAmb>7</tpAmb><modal>4</modal><TPEMIS>2</TPEMIS></ide></infMDFe></MDFe>");
  EXPECT_EQ(m.Ide.tpAmb, taProducao);
  EXPECT_EQ(m.Ide.modal, moFerroviario);
  EXPECT_EQ(m.Ide.tpEmis, teContingencia);
  EXPECT_EQ(m.infMDFe.ID, "MDFe1");
  EXPECT_EQ(m.emit.CNPJ, "");
  EXPECT_EQ(m.infDoc.infMunDescarga.Count(), 0u);
}

TEST(MDFeRTest, MissingIdentifier) {
  const std::pair<const char*, const char*> casos[] = {
      {"<MDFe><infMDFe versao=\"1.00\"></infMDFe></MDFe>", "Não encontrei inicio do URI: Id="},
      {"<MDFe><infMDFe Id=MDFe1></infMDFe></MDFe>", "Não encontrei inicio do URI: aspas inicial"},
      {"<MDFe><infMDFe Id=\"MDFe1", "Não encontrei inicio do URI: aspas final"},
      {"Id=\"MDFe1\"", "Não encontrei inicio do URI: Id="},  // searched from the sixth character
  };
  // Each text must raise EVKException with its message; returning normally is recorded as a
  // failure.
  for (const auto& [xml, msg] : casos) {
    TMDFe m;
    TMDFeR r(m);
    r.Leitor.SetArquivo(xml);
    try {
      r.LerXml();
      ADD_FAILURE() << xml;
    } catch (const EVKException& e) {
      EXPECT_EQ(std::string(e.what()), msg);
    }
  }
}

TEST(MDFeRTest, ConversionErrorKeepsWhatWasRead) {
  TMDFe m;
  TMDFeR r(m);
  // cUF is read before the bad cMDF, so it is already stored when the conversion throws, while
  // cMDF keeps its zero.
  r.Leitor.SetArquivo("<MDFe><infMDFe Id=\"MDFe1\"><ide><cUF>35</cUF><cMDF>12A</cMDF></ide></infMDFe></MDFe>");
  EXPECT_THROW(r.LerXml(), EVKException);
  EXPECT_EQ(m.Ide.cUF, 35);
  EXPECT_EQ(m.Ide.cMDF, 0);
}

}  // namespace
}  // namespace vk
