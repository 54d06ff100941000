// The manifest collection: rendering, signing, validation, loading and the names of its files.
#include <gtest/gtest.h>

#include <filesystem>

#include "mdfe/utils.h"
#include "services/assinatura.h"
#include "services/emissor_mdfe.h"
#include "services/manifestos.h"
#include "tests/services/pki_teste.h"
#include "tests/services/servicos_apoio.h"

namespace vk {
namespace {

using teste::TPastaTemp;

// Fixture for the manifest tests: a temporary folder, a fake clock and an emitter that
// teste::Configurar points at the folder and clock. The members are built before SetUp runs, so
// the folder path already exists when Configurar uses it.
class ManifestosTest : public ::testing::Test {
 protected:
  void SetUp() override { teste::Configurar(emissor, "127.0.0.1:1", pasta.Caminho(), relogio); }
  TPastaTemp pasta;
  teste::TRelogioFalso relogio;
  TEmissorMDFe emissor;
};

// The signature block must sit after the end of infMDFe and before the end of MDFe. Its Reference
// must point to "#MDFe" followed by the access key, and the digest must be filled.
TEST_F(ManifestosTest, AssinaEValidaManifestoTipico) {
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  emissor.Manifestos().Assinar();
  const std::string xml = m.XML();
  // A second call to XML() must return the same text, so rendering after signing does not change
  // the signed content.
  EXPECT_EQ(xml, m.XML());
  const auto sig = xml.find("<Signature");
  ASSERT_NE(std::string::npos, sig);
  EXPECT_LT(xml.find("</infMDFe>"), sig);
  EXPECT_LT(sig, xml.find("</MDFe>"));
  EXPECT_NE(std::string::npos, xml.find("<Reference URI=\"#MDFe" + m.Chave() + "\">"));
  EXPECT_FALSE(m.MDFe.signature.DigestValue.empty());
  EXPECT_NO_THROW(emissor.Manifestos().Valida());
}

// Valida on an unsigned manifest signs it first. With Salvar on, the result is written to the work
// folder as KEY-mdfe.xml, and that file's signature must verify against the test PKI's ca.pem.
TEST_F(ManifestosTest, ValidarSemAssinarAssinaAntesESalvaComONomeDaChave) {
  emissor.Configuracoes().Geral().Salvar = true;
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  emissor.Manifestos().Valida();
  EXPECT_FALSE(m.MDFe.signature.SignatureValue.empty());
  const std::string arquivo = pasta / (m.Chave() + "-mdfe.xml");
  ASSERT_TRUE(std::filesystem::exists(arquivo));
  std::string msg;
  EXPECT_TRUE(ValidaAssinatura(teste::LerArquivo(arquivo), msg, teste::ArquivoPki("ca.pem"))) << msg;
}

// With ExibirErroSchema off, the thrown message is the header with the manifest number (77 here)
// followed by the short alerts. ErroValidacaoCompleto keeps a longer text that begins with that
// same message.
TEST_F(ManifestosTest, ErroDeSchemaComESemOTextoDoValidador) {
  Manifesto& m = teste::AdicionarManifestoTipico(emissor, 77);
  // Clearing the emitter's name is enough to break the schema.
  m.MDFe.emit.xNome.clear();
  emissor.Configuracoes().Geral().ExibirErroSchema = false;
  std::string msg;
  try {
    emissor.Manifestos().Valida();
  } catch (const std::exception& e) {
    msg = e.what();
  }
  const std::string cabeca = "Falha na validação dos dados do Manifesto 77\r\n";
  EXPECT_EQ(cabeca + m.Alertas, msg);
  EXPECT_FALSE(m.Alertas.empty());
  EXPECT_EQ(msg, m.ErroValidacao);
  EXPECT_GT(m.ErroValidacaoCompleto.size(), msg.size());
  EXPECT_EQ(0u, m.ErroValidacaoCompleto.find(msg));
}

// SaveToFile with no argument writes KEY-mdfe.xml into the configured folder and records that path
// in NomeArq. A path inside a folder that does not exist throws "Caminho Inválido: " plus the
// path, and NomeArq keeps its earlier value.
TEST_F(ManifestosTest, SalvarSemCaminhoVaiParaPathSalvar) {
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  EXPECT_TRUE(m.SaveToFile());
  EXPECT_EQ(pasta / (m.Chave() + "-mdfe.xml"), m.NomeArq);
  EXPECT_TRUE(std::filesystem::exists(m.NomeArq));
  const std::string antes = m.NomeArq;
  const std::string ruim = pasta / "nao-existe/x.xml";
  try {
    m.SaveToFile(ruim);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ("Caminho Inválido: " + ruim, std::string(e.what()));
  }
  EXPECT_EQ(antes, m.NomeArq);
}

// A processed document (mdfeProc) with extra markup after it must load as exactly one item. That
// item keeps its protocol number, status and key, and NomeArq records the file it came from.
TEST_F(ManifestosTest, CarregaMdfeProcComoUmItemComProtocolo) {
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  emissor.Manifestos().Assinar();
  m.MDFe.procMDFe.nProt = "935260000000123";
  m.MDFe.procMDFe.chMDFe = m.Chave();
  m.MDFe.procMDFe.cStat = 100;
  m.MDFe.procMDFe.xMotivo = "Autorizado o uso do MDF-e";
  m.MDFe.procMDFe.dhRecbto = EncodeDateTime(2026, 2, 10, 10, 5, 0);
  m.MDFe.procMDFe.tpAmb = taHomologacao;
  const std::string proc = m.XML();
  ASSERT_NE(std::string::npos, proc.find("<mdfeProc"));
  // The trailing "<sobra/>" must not become a second item or make loading fail.
  teste::GravarArquivo(pasta / "proc.xml", proc + "\n<sobra/>\n");

  TEmissorMDFe outro;
  ASSERT_TRUE(outro.Manifestos().LoadFromFile(pasta / "proc.xml"));
  ASSERT_EQ(1u, outro.Manifestos().Count());
  const Manifesto& lido = outro.Manifestos()[0];
  EXPECT_EQ("935260000000123", lido.MDFe.procMDFe.nProt);
  EXPECT_EQ(100, lido.MDFe.procMDFe.cStat);
  EXPECT_EQ(m.Chave(), lido.Chave());
  EXPECT_EQ(pasta / "proc.xml", lido.NomeArq);
}

// Two documents written one after the other in a single file load as two items, in file order.
// Both items end up with the same XMLOriginal and the same NomeArq.
TEST_F(ManifestosTest, CarregaDoisManifestosSeguidos) {
  teste::AdicionarManifestoTipico(emissor, 5);
  teste::AdicionarManifestoTipico(emissor, 6);
  const std::string texto = emissor.Manifestos()[0].XML() + "\n" + emissor.Manifestos()[1].XML();
  teste::GravarArquivo(pasta / "dois.xml", texto);
  TEmissorMDFe outro;
  ASSERT_TRUE(outro.Manifestos().LoadFromFile(pasta / "dois.xml"));
  ASSERT_EQ(2u, outro.Manifestos().Count());
  EXPECT_EQ(5, outro.Manifestos()[0].MDFe.Ide.nMDF);
  EXPECT_EQ(6, outro.Manifestos()[1].MDFe.Ide.nMDF);
  EXPECT_EQ(outro.Manifestos()[0].XMLOriginal, outro.Manifestos()[1].XMLOriginal);
  EXPECT_EQ(outro.Manifestos()[1].NomeArq, outro.Manifestos()[0].NomeArq);
}

// A new item takes model "58", the configured environment and VERPROC_PADRAO. A collection built
// with a null owner throws, and LoadFromString refuses a document that has no identifier.
TEST_F(ManifestosTest, NovoItemTomaOAmbienteEADonaDeveSerOComponente) {
  emissor.Configuracoes().WebServices().Ambiente(taProducao);
  Manifesto& m = emissor.Manifestos().Add();
  EXPECT_EQ("58", m.MDFe.Ide.modelo);
  EXPECT_EQ(taProducao, m.MDFe.Ide.tpAmb);
  EXPECT_EQ(std::string(VERPROC_PADRAO), m.MDFe.Ide.verProc);
  try {
    TManifestos sem(nullptr);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ("AOwner deve ser do tipo TEmissorMDFe", e.what());
  }
  EXPECT_FALSE(emissor.Manifestos().LoadFromString("<MDFe>sem identificador</MDFe>"));
}

}  // namespace
}  // namespace vk
