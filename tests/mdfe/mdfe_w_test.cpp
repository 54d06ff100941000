/*
 * Tests the manifest writer against golden files and against single changes to the models of
 * mdfe_modelos.h. Gerar runs a writer over a model and hands back its text, alerts and result.
 * Most tests start from a valid model, change one value and check the text or the alert list. An
 * alert string joins the tag path of the open groups, the field number and name, and a message, so
 * tests compare alerts whole or by their tail.
 */
#include "mdfe/mdfe_w.h"

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

#include "core/errors.h"
#include "mdfe/utils.h"
#include "tests/mdfe/mdfe_modelos.h"

namespace vk {
namespace {

using Alertas = std::vector<std::string>;

// Alerts and result are copied out only when asked for. The text comes back even when GerarXml
// fails, so tests can check that nothing was written.
std::string Gerar(TMDFe& m, TMDFeVersao versao = ve100a, Alertas* alertas = nullptr, bool* ok = nullptr) {
  TMDFeW w(m);
  w.VersaoDF = versao;
  const bool r = w.GerarXml();
  if (alertas) *alertas = w.Gerador.ListaDeAlertas;
  if (ok) *ok = r;
  return w.Gerador.ArquivoFormatoXML;
}

bool Contem(const std::string& s, const std::string& parte) { return s.find(parte) != std::string::npos; }

struct CasoGolden {
  // Names both the golden file and the test case.
  const char* nome;
  std::function<void(TMDFe&)> preencher;
};

class GoldenTest : public ::testing::TestWithParam<CasoGolden> {};

TEST_P(GoldenTest, WritesTheGoldenDocument) {
  TMDFe m;
  GetParam().preencher(m);
  Alertas alertas;
  bool ok = false;
  const std::string xml = Gerar(m, ve100a, &alertas, &ok);
  // Each model is valid, so generation must succeed with no alert at all before the text is
  // compared.
  EXPECT_TRUE(ok);
  EXPECT_EQ(alertas, Alertas{});
  // Golden may first rewrite the file from xml when VKMDFE_GRAVAR_GOLDEN is set; the reader
  // round-trip test reads these same files.
  EXPECT_EQ(xml, teste::Golden(std::string(GetParam().nome) + ".xml", xml));
}

INSTANTIATE_TEST_SUITE_P(Modais, GoldenTest,
                         ::testing::Values(CasoGolden{"mdfe_rodoviario", teste::ModeloRodoviario},
                                           CasoGolden{"mdfe_carga_propria", teste::ModeloCargaPropria},
                                           CasoGolden{"mdfe_aereo", teste::ModeloAereo},
                                           CasoGolden{"mdfe_aquaviario", teste::ModeloAquaviario},
                                           CasoGolden{"mdfe_ferroviario", teste::ModeloFerroviario}),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST(MDFeWTest, KeyIsWrittenBackAndAgreesWithIde) {
  TMDFe m;
  teste::ModeloAereo(m);
  const std::string xml = Gerar(m);
  // The writer stores the ID back into the model as the MDFe prefix followed by the 44-digit key.
  const std::string chave = m.infMDFe.ID.substr(4);
  ASSERT_EQ(m.infMDFe.ID.substr(0, 4), "MDFe");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_TRUE(ValidarChave("NFe" + chave));
  // The key starts with cUF 35 from the model. Characters 20 to 24 hold modelo 58 followed by
  // serie 1 written as 001.
  EXPECT_EQ(chave.substr(0, 6), "351403");
  EXPECT_EQ(chave.substr(20, 5), "58001");
  EXPECT_EQ(m.Ide.cMDF, 12345678);
  // cDV is written back too and equals the last key digit. cMDF takes positions 35 to 42, so
  // 12345678 appears there unchanged.
  EXPECT_EQ(std::to_string(m.Ide.cDV), chave.substr(43));
  EXPECT_TRUE(Contem(xml, "<infMDFe Id=\"" + m.infMDFe.ID + "\" versao=\"1.00\">"));
  EXPECT_TRUE(Contem(xml, "<cMDF>" + chave.substr(35, 8) + "</cMDF><cDV>" + chave.substr(43) + "</cDV>"));
  // With no protocol, the text starts directly with the MDFe element and its namespace.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\">", 0), 0u);
}

TEST(MDFeWTest, RandomCodeIsDrawnOnceAndKept) {
  TMDFe m;
  teste::ModeloAereo(m);
  m.Ide.cMDF = 0;
  const std::string primeiro = Gerar(m);
  // The drawn code is the one the key carries, and the one written in cMDF.
  EXPECT_GT(m.Ide.cMDF, 0);
  EXPECT_LE(m.Ide.cMDF, 99999999);
  const std::string id = m.infMDFe.ID;
  ASSERT_EQ(id.size(), 48u);
  // Takes the 8 digits after the 4-character prefix and 35 key digits; stoi drops any leading
  // zeros before the comparison.
  EXPECT_EQ(std::stoi(id.substr(4 + 35, 8)), m.Ide.cMDF);
  EXPECT_TRUE(Contem(primeiro, "<cMDF>" + id.substr(4 + 35, 8) + "</cMDF>"));
  // The second run finds the drawn nonzero cMDF in the model and draws nothing, so text and ID
  // repeat exactly.
  EXPECT_EQ(Gerar(m), primeiro);
  EXPECT_EQ(m.infMDFe.ID, id);
}

TEST(MDFeWTest, KeyFailureGeneratesNothing) {
  TMDFe m;
  teste::ModeloAereo(m);
  // A negative series makes key generation fail. The writer then stops with one alert and returns
  // false without text.
  m.Ide.serie = -1;
  Alertas alertas;
  bool ok = true;
  const std::string xml = Gerar(m, ve100a, &alertas, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(xml, "");
  EXPECT_EQ(alertas, Alertas{"TAG: ID:#001/infMDFe(Chave da NFe) - Erro ao gerar a chave da NFe!."});
}

TEST(MDFeWTest, NonNumericModelThrows) {
  TMDFe m;
  teste::ModeloAereo(m);
  // A non-numeric modelo throws EVKException instead of raising an alert, and no text is left
  // behind.
  m.Ide.modelo = "5X";
  TMDFeW w(m);
  EXPECT_THROW(w.GerarXml(), EVKException);
  EXPECT_EQ(w.Gerador.ArquivoFormatoXML, "");
}

TEST(MDFeWTest, CarrierDoesNotWriteInvoicesAndOwnCargoDoesNotWriteCTe) {
  TMDFe m;
  teste::ModeloRodoviario(m);
  // NF-e and paper NF are added to the carrier model; the writer must leave them out.
  m.infDoc.infMunDescarga.Items(0).infNFe.Add().chNFe = teste::ChaveDocumento(55, 1);
  m.infDoc.infMunDescarga.Items(0).infNF.Add().nNF = 1;
  std::string xml = Gerar(m);
  EXPECT_FALSE(Contem(xml, "<infNFe>"));
  EXPECT_FALSE(Contem(xml, "<infNF>"));
  EXPECT_FALSE(Contem(xml, "<infMDFeTransp>"));
  // Changing only tpEmit on the same model flips the lists: the NF-e now appears and the three
  // CT-e keys do not.
  m.Ide.tpEmit = teTranspCargaPropria;
  xml = Gerar(m);
  EXPECT_TRUE(Contem(xml, "<infNFe>"));
  EXPECT_FALSE(Contem(xml, "<infCTe>"));
}

TEST(MDFeWTest, OwnerGroupAndItsStateRegistration) {
  TMDFe m;
  teste::ModeloRodoviario(m);
  const std::string xml = Gerar(m);
  // CNPJ is chosen for the 14-digit owner and CPF for the 11-digit one, with punctuation and
  // accents removed. ISENTO stays in an owner IE, tpOutros is written as 2 and tpTACIndependente
  // as 1.
  EXPECT_TRUE(Contem(xml, "<prop><CNPJ>11444777000161</CNPJ><RNTRC>87654321</RNTRC><xNome>Locadora de Veiculos</xNome>"
                          "<IE>123456789110</IE><UF>SP</UF><tpProp>2</tpProp></prop>"));
  EXPECT_TRUE(Contem(xml, "<prop><CPF>12345678909</CPF><RNTRC>11223344</RNTRC><xNome>Jose Pereira</xNome>"
                          "<IE>ISENTO</IE><UF>PR</UF><tpProp>1</tpProp></prop>"));

  TMDFe semIE;
  teste::ModeloRodoviario(semIE);
  semIE.rodo.veicTracao.prop.IE = "";
  semIE.rodo.veicReboque.Clear();
  // IE and UF are one optional sequence of the schema: without IE neither goes.
  EXPECT_TRUE(Contem(Gerar(semIE), "<xNome>Locadora de Veiculos</xNome><tpProp>2</tpProp>"));

  TMDFe semProp;
  teste::ModeloRodoviario(semProp);
  semProp.rodo.veicTracao.prop = Tprop{};
  semProp.rodo.veicTracao.prop.IE = "123";  // IE alone does not make an owner
  // Trailers carry their own prop groups, so they are cleared and the check sees only the traction
  // vehicle.
  semProp.rodo.veicReboque.Clear();
  EXPECT_FALSE(Contem(Gerar(semProp), "<prop>"));
}

TEST(MDFeWTest, IssuerStateRegistrationIsAlwaysDigits) {
  TMDFe m;
  teste::ModeloAereo(m);
  // Unlike an owner IE, the issuer IE keeps only digits, so ISENTO becomes empty. The tag is still
  // written as <IE/>, one alert is raised and GerarXml returns false.
  m.emit.IE = "ISENTO";
  Alertas alertas;
  bool ok = true;
  const std::string xml = Gerar(m, ve100a, &alertas, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Contem(xml, "<IE/>"));
  EXPECT_EQ(alertas, Alertas{"TAG:<emit> ID:#027/IE(Inscrição Estadual) - Nenhum valor informado."});
}

TEST(MDFeWTest, OccurrenceAlertsWriteEveryItem) {
  TMDFe m;
  teste::ModeloRodoviario(m);
  // Copies of the second trailer bring the count to four, one past the maximum of three.
  m.rodo.veicReboque.Add() = m.rodo.veicReboque.Items(1);
  m.rodo.veicReboque.Add() = m.rodo.veicReboque.Items(1);
  // With the model's two seals this makes 993, past the maximum of 990.
  for (int i = 0; i < 991; ++i) m.lacres.Add().nLacre = "L";
  Alertas alertas;
  const std::string xml = Gerar(m, ve100a, &alertas);
  std::size_t reboques = 0;
  for (std::size_t p = 0; (p = xml.find("<veicReboque>", p)) != std::string::npos; ++p) ++reboques;
  // Every trailer is still written; going over the maximum only adds an alert.
  EXPECT_EQ(reboques, 4u);
  // One alert per list, in document order, each with the tag path of the group holding the list.
  EXPECT_EQ(alertas,
            (Alertas{"TAG:<infModal versaoModal=\"1.00\"><rodo> ID:#24/veicReboque() - Número de ocorrências maior "
                     "que o máximo permitido - Máximo 3.",
                     "TAG:<infModal versaoModal=\"1.00\"> ID:#076/lacres(Grupo de lacres) - Número de ocorrências "
                     "maior que o máximo permitido - Máximo 990."}));
}

TEST(MDFeWTest, ValidationAlertsNameTheirField) {
  TMDFe m;
  teste::ModeloAereo(m);
  // 99 is not a UF code, and XX is not a UF abbreviation.
  m.Ide.cUF = 99;
  m.Ide.UFIni = "XX";
  // 3550309 replaces the model's 3550308 and is rejected as a municipality code.
  m.emit.enderEmit.cMun = 3550309;
  // XOR with 1 turns the last digit into its neighbour (4 to 5, 5 to 4, 0 to 1). The key stays 44
  // digits but is rejected.
  m.infDoc.infMunDescarga.Items(0).infCTe.Items(0).chCTe[43] ^= 1;
  Alertas alertas;
  Gerar(m, ve100a, &alertas);
  // The alerts follow document order, and each names its path of open groups, field number and
  // description.
  EXPECT_EQ(alertas, (Alertas{
                         "TAG:<ide> ID:#005/cUF(Código do UF (Unidade da Federação)) - Conteúdo inválido.",
                         "TAG:<ide> ID:#018/UFIni(Sigla da UF) - Conteúdo inválido.",
                         "TAG:<emit><enderEmit> ID:#035/cMun(Código do Município) - Conteúdo inválido.",
                         "TAG:<infModal versaoModal=\"1.00\"><infDoc><infMunDescarga><infCTe> ID:#049/chCTe(Chave de "
                         "acesso das NF-e referenciadas) - Conteúdo inválido.",
                     }));
}

TEST(MDFeWTest, OptionalFieldsAndGroupsLeftOut) {
  TMDFe m;
  teste::ModeloAereo(m);
  // A zero CEP or qCTe counts as absent and its tag is left out, while a zero vCarga is still
  // written with two decimals. The aerial model also sets no fone, infAdic or lacres.
  m.emit.enderEmit.CEP = 0;
  m.tot.qCTe = 0;
  m.tot.vCarga = 0;
  const std::string xml = Gerar(m);
  EXPECT_FALSE(Contem(xml, "<CEP>"));
  EXPECT_FALSE(Contem(xml, "<fone>"));
  EXPECT_FALSE(Contem(xml, "<qCTe>"));
  EXPECT_TRUE(Contem(xml, "<tot><vCarga>0.00</vCarga>"));
  EXPECT_FALSE(Contem(xml, "<infAdic>"));
  EXPECT_FALSE(Contem(xml, "<lacres>"));
}

TEST(MDFeWTest, StreetNumberAdjustment) {
  // After trimming spaces, numbers of one or two digits are padded to three, three digits stay as
  // they are, and a number with a letter is kept as given.
  const std::pair<const char*, const char*> casos[] = {{"7", "007"}, {"12", "012"}, {"123", "123"}, {"7A", "7A"}, {" 5 ", "005"}};
  for (const auto& [nro, esperado] : casos) {
    TMDFe m;
    teste::ModeloAereo(m);
    m.emit.enderEmit.nro = nro;
    EXPECT_TRUE(Contem(Gerar(m), std::string("<nro>") + esperado + "</nro>")) << nro;
  }
}

TEST(MDFeWTest, LayoutVariantVe100) {
  TMDFe m;
  teste::ModeloRodoviario(m);
  // The ve100 layout has no tpRod or tpCar and reduces each owner group to its RNTRC.
  const std::string xml = Gerar(m, ve100);
  EXPECT_FALSE(Contem(xml, "<tpRod>"));
  EXPECT_FALSE(Contem(xml, "<tpCar>"));
  EXPECT_TRUE(Contem(xml, "<prop><RNTRC>87654321</RNTRC></prop>"));
  // The trailer owner also keeps only its RNTRC, right after capM3.
  EXPECT_TRUE(Contem(xml, "<capM3>90</capM3><prop><RNTRC>11223344</RNTRC></prop></veicReboque>"));
}

TEST(MDFeWTest, SignatureOptions) {
  const struct {
    TpcnTagAssinatura opcao;
    bool assinada;
    bool escreve;
  } casos[] = {
      {taNunca, true, false},          {taSomenteSeAssinada, true, true},  {taSomenteSeAssinada, false, false},
      {taSomenteParaNaoAssinada, false, true}, {taSomenteParaNaoAssinada, true, false}, {taSempre, false, true},
  };
  // taNunca writes nothing here. The two conditional options write only for signed or only for
  // unsigned models, and taSempre writes even for unsigned ones.
  for (const auto& c : casos) {
    TMDFe m;
    teste::ModeloAereo(m);
    // Clears the values PreencherBase set, so only the cases marked signed carry them.
    m.signature = TSignature{};
    if (c.assinada) {
      m.signature.DigestValue = "ZA==";
      m.signature.SignatureValue = "cw==";
      m.signature.X509Certificate = "eA==";
    }
    TMDFeW w(m);
    w.Opcoes.GerarTagAssinatura = c.opcao;
    w.GerarXml();
    EXPECT_EQ(Contem(w.Gerador.ArquivoFormatoXML, "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"), c.escreve)
        << c.opcao << " " << c.assinada;
    if (c.escreve) {
      // Writing the signature sets the model's URI to the bare key, while the Reference attribute
      // carries # and the full ID; Signature is the last child of MDFe.
      EXPECT_EQ(m.signature.URI, m.infMDFe.ID.substr(4));
      EXPECT_TRUE(Contem(w.Gerador.ArquivoFormatoXML, "<Reference URI=\"#" + m.infMDFe.ID + "\">"));
      EXPECT_TRUE(Contem(w.Gerador.ArquivoFormatoXML, "</Signature></MDFe>"));
    }
    if (c.opcao == taSempre) {
      // Without values, the signature is written with empty elements and raises no alert.
      EXPECT_TRUE(Contem(w.Gerador.ArquivoFormatoXML, "<DigestValue></DigestValue>"));
      EXPECT_TRUE(w.Gerador.ListaDeAlertas.empty());
    }
  }
}

TEST(MDFeWTest, ProcessedDocumentWithEscapedProtocol) {
  TMDFe m;
  teste::ModeloAereo(m);
  // Setting procMDFe makes a processed document: mdfeProc wraps MDFe and closes after protMDFe.
  m.procMDFe.tpAmb = taHomologacao;
  m.procMDFe.verAplic = "SVRS-1.0";
  m.procMDFe.chMDFe = "35140311222333000181580010000001231123456781";
  m.procMDFe.dhRecbto = EncodeDateTime(2014, 3, 5, 9, 1, 2);
  m.procMDFe.nProt = "935140000000001";
  m.procMDFe.digVal = "aGVsbG8=";
  m.procMDFe.cStat = 100;
  m.procMDFe.xMotivo = "Autorizado o uso do MDF-e & <ok>";
  const std::string xml = Gerar(m);
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"1.00\" "
                      "xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><MDFe xmlns=",
                      0),
            0u);
  // The protocol ends the text, with taHomologacao as 2 and dhRecbto as date and time without
  // offset. chMDFe appears as given and xMotivo is escaped.
  const std::string fim =
      "</MDFe><protMDFe versao=\"1.00\"><infProt><tpAmb>2</tpAmb><verAplic>SVRS-1.0</verAplic>"
      "<chMDFe>35140311222333000181580010000001231123456781</chMDFe><dhRecbto>2014-03-05T09:01:02</dhRecbto>"
      "<nProt>935140000000001</nProt><digVal>aGVsbG8=</digVal><cStat>100</cStat>"
      "<xMotivo>Autorizado o uso do MDF-e &amp; &lt;ok&gt;</xMotivo></infProt></protMDFe></mdfeProc>";
  ASSERT_GE(xml.size(), fim.size());
  EXPECT_EQ(xml.substr(xml.size() - fim.size()), fim);
}

TEST(MDFeWTest, MunicipalityNameFromFile) {
  // A directory named by the process id keeps parallel runs of this test apart.
  const auto dir = std::filesystem::temp_directory_path() / ("vk_mun_" + std::to_string(::getpid()));
  const struct {
    const char* nome;
    const char* conteudo;  // nullptr: no file
    const char* xMun;
  } casos[] = {
      {"found", "3509502 CAMPINAS\r\n3550308 SAO PAULO (CAPITAL)\r\n", "SAO PAULO (CAPITAL)"},
      // Windows files: one byte per accented letter, tabs around the name.
      {"windows code page", "3550308\tS\xC3O PAULO\t\r\n", "SAO PAULO"},
      {"code without name", "3550308 \r\n", "Sao Paulo"},
      {"code absent", "3509502 CAMPINAS\r\n", "Sao Paulo"},
      {"no file", nullptr, "Sao Paulo"},
  };
  // Each case starts from an empty directory and writes the list file only when it has content.
  // The issuer town of the aerial model is 3550308.
  for (const auto& c : casos) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The found case shows the writer taking names from MunIBGE-UF35.txt under
    // PathArquivoMunicipios.
    if (c.conteudo) std::ofstream((dir / "MunIBGE-UF35.txt").string(), std::ios::binary) << c.conteudo;
    TMDFe m;
    teste::ModeloAereo(m);
    TMDFeW w(m);
    // With this option, a name found in the file is written as spelled there, with line ends and
    // tabs trimmed and single-byte accents made plain. With no file, no matching code or no name,
    // the model's own name is written without accents.
    w.Opcoes.NormatizarMunicipios = true;
    w.Opcoes.PathArquivoMunicipios = dir.string() + "/";
    w.GerarXml();
    EXPECT_TRUE(Contem(w.Gerador.ArquivoFormatoXML, std::string("<xMun>") + c.xMun + "</xMun>")) << c.nome;
  }
  std::filesystem::remove_all(dir);
}

// Copies the collection's first item until it holds n items.
template <class C>
void Encher(C& colecao, std::size_t n) {
  while (colecao.Count() < n) colecao.Add() = colecao.Items(0);
}

// One list to test: modelo builds a model where the list is written, and encher grows the list to
// a count. maximo is the allowed count and sufixo the alert text after the tag path.
struct CasoOcorrencias {
  const char* nome;
  std::function<void(TMDFe&)> modelo;
  std::function<void(TMDFe&, std::size_t)> encher;
  std::size_t maximo;
  std::string sufixo;  // the alert without its level path
};

class OcorrenciasTest : public ::testing::TestWithParam<CasoOcorrencias> {};

// At the maximum there must be no alert for the list, and one past it exactly one.
TEST_P(OcorrenciasTest, AlertOnlyBeyondTheMaximum) {
  const CasoOcorrencias& c = GetParam();
  // Builds a fresh model for each count, so the two runs share no items.
  const auto alertasDoGrupo = [&](std::size_t itens) {
    TMDFe m;
    c.modelo(m);
    c.encher(m, itens);
    Alertas alertas;
    Gerar(m, ve100a, &alertas);
    std::size_t n = 0;
    for (const auto& a : alertas)
      if (a.size() >= c.sufixo.size() && a.compare(a.size() - c.sufixo.size(), c.sufixo.size(), c.sufixo) == 0) ++n;
    return n;
  };
  EXPECT_EQ(alertasDoGrupo(c.maximo), 0u);
  EXPECT_EQ(alertasDoGrupo(c.maximo + 1), 1u);
}

// Builds the alert tail that follows the tag path. Excesso("#020", "infMunCarrega", 50) gives "
// ID:#020/infMunCarrega() - ... - Máximo 50.", with empty parentheses when no description is
// passed.
std::string Excesso(const std::string& id, const std::string& tag, std::size_t maximo, const std::string& desc = "") {
  return " ID:" + id + "/" + tag + "(" + desc + ") - Número de ocorrências maior que o máximo permitido - Máximo " +
         std::to_string(maximo) + ".";
}

// Every model adds at least one unloading town, and the lists below are grown inside the first
// one.
TinfMunDescargaCollectionItem& Descarga(TMDFe& m) { return m.infDoc.infMunDescarga.Items(0); }

// Each list is grown in a model whose writer output includes it. NF-e and NF lists use the
// own-cargo model, since the carrier model leaves them out, and infMDFeTransp uses the aquatic
// model. Some lists share a field number, so the tag name in the suffix tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Grupos, OcorrenciasTest,
    ::testing::Values(
        CasoOcorrencias{"infMunCarrega", teste::ModeloRodoviario,
                        [](TMDFe& m, std::size_t n) { Encher(m.Ide.infMunCarrega, n); }, 50,
                        Excesso("#020", "infMunCarrega", 50)},
        CasoOcorrencias{"infPercurso", teste::ModeloRodoviario,
                        [](TMDFe& m, std::size_t n) { Encher(m.Ide.infPercurso, n); }, 25,
                        Excesso("#023", "infPercurso", 25)},
        CasoOcorrencias{"condutor", teste::ModeloRodoviario,
                        [](TMDFe& m, std::size_t n) { Encher(m.rodo.veicTracao.condutor, n); }, 10,
                        Excesso("#18", "condutor", 10)},
        CasoOcorrencias{"veicReboque", teste::ModeloRodoviario,
                        [](TMDFe& m, std::size_t n) { Encher(m.rodo.veicReboque, n); }, 3,
                        Excesso("#24", "veicReboque", 3)},
        CasoOcorrencias{"disp", teste::ModeloRodoviario,
                        [](TMDFe& m, std::size_t n) { Encher(m.rodo.valePed.disp, n); }, 990,
                        Excesso("#24", "disp", 990)},
        CasoOcorrencias{"infTermCarreg", teste::ModeloAquaviario,
                        [](TMDFe& m, std::size_t n) { Encher(m.aquav.infTermCarreg, n); }, 5,
                        Excesso("#08", "infTermCarreg", 5)},
        CasoOcorrencias{"infTermDescarreg", teste::ModeloAquaviario,
                        [](TMDFe& m, std::size_t n) { Encher(m.aquav.infTermDescarreg, n); }, 5,
                        Excesso("#10", "infTermDescarreg", 5)},
        CasoOcorrencias{"infEmbComb", teste::ModeloAquaviario,
                        [](TMDFe& m, std::size_t n) { Encher(m.aquav.infEmbComb, n); }, 30,
                        Excesso("#12", "infEmbComb", 30)},
        CasoOcorrencias{"vag", teste::ModeloFerroviario, [](TMDFe& m, std::size_t n) { Encher(m.ferrov.vag, n); },
                        990, Excesso("#08", "vag", 990)},
        CasoOcorrencias{"infMunDescarga", teste::ModeloRodoviario,
                        [](TMDFe& m, std::size_t n) { Encher(m.infDoc.infMunDescarga, n); }, 100,
                        Excesso("#045", "infMunDescarga", 100)},
        CasoOcorrencias{"infCTe", teste::ModeloRodoviario,
                        [](TMDFe& m, std::size_t n) { Encher(Descarga(m).infCTe, n); }, 2000,
                        Excesso("#048", "infCTe", 2000)},
        CasoOcorrencias{"infCT", teste::ModeloRodoviario,
                        [](TMDFe& m, std::size_t n) {
                          // The road model has no infCT and Encher copies item 0, so one complete
                          // item is added first.
                          auto& ct = Descarga(m).infCT.Add();
                          ct.nCT = "123";
                          ct.serie = 1;
                          ct.subser = 1;
                          ct.dEmi = teste::kEmissao;
                          ct.vCarga = 10;
                          Encher(Descarga(m).infCT, n);
                        },
                        2000, Excesso("#051", "infCT", 2000)},
        CasoOcorrencias{"infNFe", teste::ModeloCargaPropria,
                        [](TMDFe& m, std::size_t n) { Encher(Descarga(m).infNFe, n); }, 2000,
                        Excesso("#057", "infNFe", 2000)},
        CasoOcorrencias{"infNF", teste::ModeloCargaPropria,
                        [](TMDFe& m, std::size_t n) { Encher(Descarga(m).infNF, n); }, 2000,
                        Excesso("#060", "infNF", 2000)},
        CasoOcorrencias{"infMDFeTransp", teste::ModeloAquaviario,
                        [](TMDFe& m, std::size_t n) { Encher(Descarga(m).infMDFeTransp, n); }, 2000,
                        Excesso("#057", "infMDFeTransp", 2000)},
        CasoOcorrencias{"lacres", teste::ModeloRodoviario, [](TMDFe& m, std::size_t n) { Encher(m.lacres, n); },
                        990, Excesso("#076", "lacres", 990, "Grupo de lacres")},
        CasoOcorrencias{"autXML", teste::ModeloRodoviario, [](TMDFe& m, std::size_t n) { Encher(m.autXML, n); },
                        10, Excesso("#140", "autXML", 10)}),
    [](const auto& info) { return std::string(info.param.nome); });

// The level path names every open group below infMDFe, infMDFeTransp included, and the mdfeProc
// wrapper when the document is the processed one.
TEST(MDFeWTest, LevelPathOfAlerts) {
  const struct {
    const char* nome;
    std::function<void(TMDFe&)> preparar;
    std::string alerta;
  } casos[] = {
      {"processed document",
       [](TMDFe& m) {
         // A protocol number alone gives the mdfeProc wrapper, whose opening tag then starts the
         // path, directly followed by emit.
         teste::ModeloAereo(m);
         m.procMDFe.nProt = "935140000000001";
         m.emit.xNome = "";
       },
       "TAG:<mdfeProc versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><emit> ID:#028/xNome(Razão Social "
       "ou Nome) - Nenhum valor informado."},
      {"transported manifest",
       [](TMDFe& m) {
         teste::ModeloAquaviario(m);
         // Flipping the last digit gives one invalid-content alert whose path ends in
         // infMDFeTransp.
         Descarga(m).infMDFeTransp.Items(0).chMDFe[43] ^= 1;
       },
       "TAG:<infModal versaoModal=\"1.00\"><infDoc><infMunDescarga><infMDFeTransp> ID:#058/chMDFe(Chave de acesso das "
       "NF-e referenciadas) - Conteúdo inválido."},
      {"trailer owner",
       [](TMDFe& m) {
         teste::ModeloRodoviario(m);
         // XX in the first trailer's owner gives an alert whose path runs through veicReboque and
         // prop.
         m.rodo.veicReboque.Items(0).prop.UF = "XX";
       },
       "TAG:<infModal versaoModal=\"1.00\"><rodo><veicReboque><prop> ID:#36/UF(Sigla da UF) - Conteúdo inválido."},
  };
  for (const auto& c : casos) {
    TMDFe m;
    c.preparar(m);
    Alertas alertas;
    Gerar(m, ve100a, &alertas);
    // Each case must raise exactly this one alert, so the rest of its model stays valid.
    EXPECT_EQ(alertas, Alertas{c.alerta}) << c.nome;
  }
}

}  // namespace
}  // namespace vk
