/*
 * Tests TProcMDFeGerador, which joins a saved, signed MDF-e file and one protocol into a single
 * mdfeProc document. The protocol comes either from a receipt-query response or from a
 * situation-query response. The fixture writes the manifest into a per-process temporary folder.
 * Each test points the paths of a TProcMDFe at files there, calls GerarXML, and checks four
 * things: the return value, ListaDeAlertas, ArquivoFormatoXML, and the nProt and chMDFe written
 * back into the TProcMDFe. The expected output holds the MDFe element byte for byte, including its
 * own CR LF and blanks, without the file's XML declaration or trailing line break.
 */
#include "mdfe/proc_mdfe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "tests/mdfe/mdfe_modelos.h"

namespace vk {
namespace {

using Alertas = std::vector<std::string>;

// 44-digit key that matches the Id of the manifest in the fixture, so only a protocol carrying it
// counts as a match.
const std::string kChave = "35140311222333000181580010000001231123456780";
// Every successful output starts with this declaration and root, and ends with the closing
// mdfeProc.
const std::string kDeclaracao =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">";

// Builds one receipt protocol, whose chMDFe is what the generator compares with the manifest's
// key.
std::string Protocolo(const std::string& chave, const std::string& nProt) {
  return "<protMDFe versao=\"1.00\"><infProt Id=\"MDFe" + nProt + "\"><tpAmb>2</tpAmb><verAplic>SVRS</verAplic><chMDFe>" +
         chave + "</chMDFe><dhRecbto>2014-03-05T09:01:02</dhRecbto><nProt>" + nProt +
         "</nProt><digVal>ZA==</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do MDF-e</xMotivo></infProt></protMDFe>";
}

class ProcMDFeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id, and TearDown removes the whole folder.
    dir_ = std::filesystem::temp_directory_path() / ("vk_proc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // A saved, signed manifest whose element carries blanks and line breaks of its own.
    mdfe_ = "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe Id=\"MDFe" + kChave +
            "\" versao=\"1.00\">\r\n  <ide><cUF>35</cUF></ide></infMDFe><Signature "
            "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>YQ==</SignatureValue></Signature></MDFe>";
    // The file wraps mdfe_ in a declaration and a trailing CR LF, while the expected outputs hold
    // mdfe_ alone.
    Gravar("mdfe.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + mdfe_ + "\r\n");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Gravar(const std::string& nome, const std::string& texto) {
    const std::string caminho = (dir_ / nome).string();
    // Binary mode writes CR LF exactly as given.
    std::ofstream(caminho, std::ios::binary) << texto;
    return caminho;
  }
  std::string Caminho(const std::string& nome) const { return (dir_ / nome).string(); }

  std::filesystem::path dir_;
  std::string mdfe_;
};

// Only the middle of the three protocols has kChave. The output is the manifest followed by that
// protocol copied unchanged, and its nProt and key are written back into dados.
TEST_F(ProcMDFeTest, ReceiptMatchCopiesTheProtocolVerbatim) {
  const std::string segundo = Protocolo(kChave, "935140000000002");
  Gravar("rec.xml", "<retConsReciMDFe><cStat>104</cStat>" + Protocolo("1", "935140000000001") + segundo +
                        Protocolo("3", "935140000000003") + "</retConsReciMDFe>");
  TProcMDFe dados;
  dados.PathMDFe = Caminho("mdfe.xml");
  dados.PathRetConsReciMDFe = Caminho("rec.xml");
  TProcMDFeGerador proc(dados);
  ASSERT_TRUE(proc.GerarXML());
  EXPECT_EQ(proc.Gerador.ListaDeAlertas, Alertas{});  // the first protocol's alert was cleared
  EXPECT_EQ(proc.Gerador.ArquivoFormatoXML, kDeclaracao + mdfe_ + segundo + "</mdfeProc>");
  EXPECT_EQ(dados.nProt, "935140000000002");
  EXPECT_EQ(dados.chMDFe, kChave);

  proc.Gerador.SalvarArquivo(Caminho("proc.xml"));
  // SalvarArquivo writes the text followed by CR LF.
  EXPECT_EQ(teste::LerArquivo(Caminho("proc.xml")), proc.Gerador.ArquivoFormatoXML + "\r\n");
}

// None of the three keys matches. Each protocol examined adds the same alert, and no document is
// produced.
TEST_F(ProcMDFeTest, ReceiptWithoutMatchGivesOneAlertPerProtocol) {
  Gravar("rec.xml", "<ret>" + Protocolo("1", "1") + Protocolo("2", "2") + Protocolo("3", "3") + "</ret>");
  TProcMDFe dados;
  dados.PathMDFe = Caminho("mdfe.xml");
  dados.PathRetConsReciMDFe = Caminho("rec.xml");
  TProcMDFeGerador proc(dados);
  EXPECT_FALSE(proc.GerarXML());
  const std::string alerta = "TAG: ID:XR01/PROTOCOLO/MDFe(Numero do protocolo) - Nenhum valor informado.";
  EXPECT_EQ(proc.Gerador.ListaDeAlertas, (Alertas{alerta, alerta, alerta}));
  EXPECT_EQ(proc.Gerador.ArquivoFormatoXML, "");
}

// With cStat 100 the protocol takes dhRecbto and nProt from protMDFe. With " 101 " it takes them
// from the infCanc of procEventoMDFe. In both cases verAplic, cStat (blanks kept) and xMotivo come
// from the outer response rather than from the inner infProt.
TEST_F(ProcMDFeTest, SituationResponse) {
  const std::string resposta =
      "<retConsSitMDFe versao=\"1.00\"><tpAmb>2</tpAmb><verAplic>SVRS-2</verAplic><cStat>%CSTAT%</cStat>"
      "<xMotivo>Situacao</xMotivo><cUF>35</cUF><protMDFe versao=\"1.00\"><infProt><tpAmb>2</tpAmb>"
      "<verAplic>X</verAplic><chMDFe>" + kChave + "</chMDFe><dhRecbto>2014-03-05T09:01:02</dhRecbto>"
      "<nProt>111</nProt><digVal>ZA==</digVal><cStat>100</cStat></infProt></protMDFe>"
      "<procEventoMDFe><infCanc><dhRecbto>2014-03-06T10:00:00</dhRecbto><nProt>222</nProt></infCanc>"
      "</procEventoMDFe></retConsSitMDFe>";
  const struct {
    const char* cStat;
    const char* dhRecbto;
    const char* nProt;
  } casos[] = {{"100", "2014-03-05T09:01:02", "111"}, {" 101 ", "2014-03-06T10:00:00", "222"}};
  for (const auto& c : casos) {
    std::string r = resposta;
    // 7 is the length of "%CSTAT%".
    r.replace(r.find("%CSTAT%"), 7, c.cStat);
    Gravar("sit.xml", r);
    TProcMDFe dados;
    dados.PathMDFe = Caminho("mdfe.xml");
    dados.PathRetConsSitMDFe = Caminho("sit.xml");
    TProcMDFeGerador proc(dados);
    ASSERT_TRUE(proc.GerarXML()) << c.cStat;
    const std::string protocolo = std::string("<protMDFe versao=\"1.00\"><infProt><tpAmb>2</tpAmb><verAplic>SVRS-2</verAplic>") +
                                  "<chMDFe>" + kChave + "</chMDFe><dhRecbto>" + c.dhRecbto + "</dhRecbto><nProt>" +
                                  c.nProt + "</nProt><digVal>ZA==</digVal><cStat>" + c.cStat +
                                  "</cStat><xMotivo>Situacao</xMotivo></infProt></protMDFe>";
    EXPECT_EQ(proc.Gerador.ArquivoFormatoXML, kDeclaracao + mdfe_ + protocolo + "</mdfeProc>");
    EXPECT_EQ(dados.nProt, c.nProt);
  }
}

// An empty path means the response was not given. A path to a missing file gives "Arquivo não
// encontrado", and no response at all gives "Nenhum valor informado". Without the MDF-e, three
// alerts come in order: file missing, key missing, then situation file missing.
TEST_F(ProcMDFeTest, MissingFiles) {
  const struct {
    const char* nome;
    std::string mdfe, recibo, situacao;
    Alertas alertas;
  } casos[] = {
      {"sem MDF-e", Caminho("nada.xml"), "", Caminho("nada.xml"),
       {"TAG: ID:XR04/MDFe(MDFe) - Arquivo não encontrado.",
        "TAG: ID:XR01/ID/MDFe(Numero da chave do MDFe) - Nenhum valor informado.",
        "TAG: ID:XR06/SITUAÇÃO(SITUAÇÃO) - Arquivo não encontrado."}},
      {"sem recibo", Caminho("mdfe.xml"), Caminho("nada.xml"), "",
       {"TAG: ID:XR06/PROTOCOLO(PROTOCOLO) - Arquivo não encontrado."}},
      {"sem resposta", Caminho("mdfe.xml"), "", "",
       {"TAG: ID:XR06/PROTOCOLO(PROTOCOLO) - Nenhum valor informado."}},
  };
  for (const auto& c : casos) {
    TProcMDFe dados;
    dados.PathMDFe = c.mdfe;
    dados.PathRetConsReciMDFe = c.recibo;
    dados.PathRetConsSitMDFe = c.situacao;
    TProcMDFeGerador proc(dados);
    EXPECT_FALSE(proc.GerarXML()) << c.nome;
    EXPECT_EQ(proc.Gerador.ListaDeAlertas, c.alertas) << c.nome;
    EXPECT_EQ(proc.Gerador.ArquivoFormatoXML, "") << c.nome;
  }
}

// A receipt match clears the earlier alerts, but with no MDF-e element there is nothing to wrap.
TEST_F(ProcMDFeTest, ReceiptMatchWithoutManifestProducesNothing) {
  // The matching protocol has no chMDFe. Only the file alert is expected, so the key alert is
  // among those cleared.
  Gravar("rec.xml", "<ret><protMDFe><infProt><nProt>9</nProt></infProt></protMDFe></ret>");
  TProcMDFe dados;
  dados.PathMDFe = Caminho("nada.xml");
  dados.PathRetConsReciMDFe = Caminho("rec.xml");
  TProcMDFeGerador proc(dados);
  EXPECT_FALSE(proc.GerarXML());
  EXPECT_EQ(proc.Gerador.ListaDeAlertas, Alertas{"TAG: ID:XR04/MDFe(MDFe) - Arquivo não encontrado."});
  EXPECT_EQ(proc.Gerador.ArquivoFormatoXML, "");
}

}  // namespace
}  // namespace vk
