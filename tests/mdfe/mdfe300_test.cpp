// Layout 3.00: writer, reader, key, QR code and processed document, checked against the official
// 3.00 schemas.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <functional>
#include <memory>

#include "core/errors.h"
#include "mdfe/gerador.h"
#include "mdfe/leiaute300.h"
#include "mdfe/mdfe_r.h"
#include "mdfe/mdfe_w.h"
#include "services/protocolo.h"
#include "tests/mdfe/mdfe300_modelos.h"
#include "tests/mdfe/mdfe_modelos.h"

namespace vk {
namespace {

using Alertas = std::vector<std::string>;

// Result of one write: the XML text, the writer's alert list and whether generation succeeded; the
// text is kept even when ok is false, so tests can check what a refused document still contains.
struct Escrito {
  std::string xml;
  Alertas alertas;
  bool ok = false;
};

// Writes the model with an optional QR code signer, empty by default, and with the protocol check
// switched on. That is why a protocol whose key or digest does not match raises an alert instead
// of being attached. The writer also fills fields of the model it is given, such as infMDFe.ID,
// signature.DigestValue and infMDFeSupl.qrCodMDFe, which later tests read straight from the model.
Escrito Escrever(TMDFe& m, TAssinadorQRCode assinar = {}) {
  TMDFeW w(m);
  w.AssinarQRCode = std::move(assinar);
  w.ConferirProtocolo = ConferenciaProtocoloMDFe();
  Escrito e;
  e.ok = w.GerarXml();
  e.xml = w.Gerador.ArquivoFormatoXML;
  e.alertas = w.Gerador.ListaDeAlertas;
  return e;
}

// Reads the XML text into the given model. Any EVKException from the reader propagates to the
// test.
void Ler(const std::string& xml, TMDFe& m) {
  TMDFeR r(m);
  r.Leitor.SetArquivo(xml);
  r.LerXml();
}

// Reads the text into a fresh model and writes it again without a signer. Tests compare the result
// with the input to prove a byte-for-byte round trip, including parts that can only come from the
// read text, such as a signed QR code or a protocol.
std::string Reescrever(const std::string& xml) {
  TMDFe m;
  Ler(xml, m);
  return Escrever(m).xml;
}

// Plain substring test, used where the exact position in the XML does not matter.
bool Contem(const std::string& s, const std::string& parte) { return s.find(parte) != std::string::npos; }

// ---------------------------------------------------------------- golden documents

struct CasoModal {
  // Serves both as the golden file name (with ".xml" appended) and as the parameterised test's
  // name suffix.
  const char* nome;
  std::function<void(TMDFe&)> preencher;
  // Element name passed to GrupoModal to cut the modal block out of the document, so it can be
  // checked against its own modal schema.
  const char* grupo;
  const char* schemaModal;
};

class Golden300Test : public ::testing::TestWithParam<CasoModal> {};

// Each modal case must write without alerts and match its stored golden text. The text must pass
// the main schema and its modal group must pass the modal schema. Reading it back must give layout
// 3.00 and a model that writes the same bytes again.
TEST_P(Golden300Test, IsTheGoldenTextValidAgainstBothSchemasAndSurvivesARoundTrip) {
  TMDFe m;
  GetParam().preencher(m);
  const Escrito e = Escrever(m);
  EXPECT_EQ(e.alertas, Alertas{});
  EXPECT_TRUE(e.ok);
  // Compares the written text with the golden text of the same name, so any change in element
  // order, formatting or values shows up as a diff.
  EXPECT_EQ(e.xml, teste300::Golden(std::string(GetParam().nome) + ".xml", e.xml));

  EXPECT_EQ(teste300::ErroSchema(e.xml, "mdfe_v3.00.xsd"), "");
  const std::string modal = teste300::GrupoModal(e.xml, GetParam().grupo);
  // ASSERT stops the test here when the modal group is missing, since an empty string would
  // otherwise be passed to the modal schema check.
  ASSERT_FALSE(modal.empty());
  EXPECT_EQ(teste300::ErroSchema(modal, GetParam().schemaModal), "");

  TMDFe lido;
  Ler(e.xml, lido);
  EXPECT_EQ(lido.Versao, vl300);
  // Writing the read model must reproduce the exact text, which proves the reader restores every
  // field the writer emits.
  EXPECT_EQ(Escrever(lido).xml, e.xml);
}

// The fourth lambda argument turns each case's nome into the test name, so a failure reports which
// modal and golden file were involved.
INSTANTIATE_TEST_SUITE_P(
    Modais, Golden300Test,
    ::testing::Values(
        CasoModal{"mdfe300_rodoviario_completo", teste300::RodoviarioCompleto, "rodo", "mdfeModalRodoviario_v3.00.xsd"},
        CasoModal{"mdfe300_rodoviario_tipico", [](TMDFe& m) { teste300::RodoviarioTipico(m); }, "rodo",
                  "mdfeModalRodoviario_v3.00.xsd"},
        CasoModal{"mdfe300_aereo", teste300::Aereo, "aereo", "mdfeModalAereo_v3.00.xsd"},
        CasoModal{"mdfe300_aquaviario", teste300::Aquaviario, "aquav", "mdfeModalAquaviario_v3.00.xsd"},
        CasoModal{"mdfe300_ferroviario", teste300::Ferroviario, "ferrov", "mdfeModalFerroviario_v3.00.xsd"}),
    [](const auto& info) { return std::string(info.param.nome); });

// The schema check of the golden test must be able to fail: what the 3.00 layout forbids is refused.
TEST(Leiaute300Test, SchemaCheckRefusesWhatTheLayoutForbids) {
  // The baseline document must pass the schema first, so each later failure can only come from the
  // single edit made to it.
  TMDFe m;
  teste300::RodoviarioTipico(m);
  const std::string xml = Escrever(m).xml;
  ASSERT_EQ(teste300::ErroSchema(xml, "mdfe_v3.00.xsd"), "");
  // Copies the valid XML and replaces only the first occurrence of de. If de is missing, the
  // EXPECT_NE records a failure and the unchanged text is returned, which then also fails the
  // expectation that the schema refuses it.
  auto trocar = [&](const std::string& de, const std::string& para) {
    std::string r = xml;
    const std::size_t p = r.find(de);
    EXPECT_NE(p, std::string::npos) << de;
    return p == std::string::npos ? r : r.replace(p, de.size(), para);
  };
  // Drops the UTC offset from a date-time: the schema must refuse a time without an offset.
  EXPECT_NE(teste300::ErroSchema(trocar("08:07:06-03:00", "08:07:06"), "mdfe_v3.00.xsd"), "");
  EXPECT_NE(teste300::ErroSchema(trocar("<procEmi>0", "<procEmi>3"), "mdfe_v3.00.xsd"), "");
  // Inserts non-ASCII text into a name; the schema is expected to reject it.
  EXPECT_NE(teste300::ErroSchema(trocar("Curitiba", "Curitiba \xE2\x80\x93 PR"), "mdfe_v3.00.xsd"), "");
  const std::size_t supl = xml.find("<infMDFeSupl>");
  // 14 is the length of "</infMDFeSupl>", so the span covers the whole block, closing tag
  // included.
  const std::size_t fimSupl = xml.find("</infMDFeSupl>") + 14;
  std::string depois = xml;
  const std::string bloco = depois.substr(supl, fimSupl - supl);
  // Moves the supplementary block from its place right after </infMDFe> to the end of MDFe. The
  // schema must refuse the changed element order.
  depois.erase(supl, bloco.size());
  depois.insert(depois.find("</MDFe>"), bloco);
  EXPECT_NE(teste300::ErroSchema(depois, "mdfe_v3.00.xsd"), "");
  TMDFe m1;
  teste::ModeloAereo(m1);
  // A document written from the 1.00 model must not validate against the 3.00 schema.
  EXPECT_NE(teste300::ErroSchema(Escrever(m1).xml, "mdfe_v3.00.xsd"), "");
  // The modal group is opaque to the main schema: only its own schema catches a wrong value there.
  const std::string taraErrada = trocar("<tara>8000", "<tara>08000");
  EXPECT_EQ(teste300::ErroSchema(taraErrada, "mdfe_v3.00.xsd"), "");
  EXPECT_NE(teste300::ErroSchema(teste300::GrupoModal(taraErrada, "rodo"), "mdfeModalRodoviario_v3.00.xsd"), "");
}

TEST(Leiaute300Test, ReaderTakesTheLayoutFromTheDocument) {
  TMDFe m1;
  teste::ModeloAereo(m1);
  TMDFe lido1;
  lido1.Versao = vl300;
  Ler(Escrever(m1).xml, lido1);
  EXPECT_EQ(lido1.Versao, vl100);

  TMDFe m3;
  teste300::Aereo(m3);
  TMDFe lido3;
  Ler(Escrever(m3).xml, lido3);
  EXPECT_EQ(lido3.Versao, vl300);
  // The flight date of the 3.00 air group survives the read, a field that only the 3.00 path
  // fills.
  EXPECT_EQ(lido3.aereo.dVoo, m3.aereo.dVoo);
}

TEST(Leiaute300Test, FullRoadDocumentReadsBackIntoTheSameModel) {
  TMDFe m;
  teste300::RodoviarioCompleto(m);
  const std::string xml = Escrever(m).xml;
  TMDFe l;
  Ler(xml, l);
  // Spot checks on the places where fields of the same name live in neighbouring groups.
  EXPECT_EQ(l.rodo.RNTRC, "12345678");
  // RNTRC exists both on the road group and on the owner of the tractor vehicle; each must land in
  // its own group.
  EXPECT_EQ(l.rodo.veicTracao.prop.RNTRC, "87654321");
  ASSERT_EQ(l.rodo.infPag.Count(), 2u);
  EXPECT_EQ(l.rodo.infPag[0].CNPJCPF, "11444777000161");
  EXPECT_EQ(l.rodo.infPag[0].infPrazo.Count(), 2u);
  EXPECT_DOUBLE_EQ(l.rodo.infPag[0].vContrato, 5000);
  EXPECT_EQ(l.rodo.infPag[1].infBanc.PIX, "+5511999998888");
  EXPECT_EQ(l.rodo.infContratante[1].idEstrangeiro, "AR30123456789");
  EXPECT_EQ(l.rodo.valePed.disp[1].CPFPg, "98765432100");
  EXPECT_EQ(l.rodo.valePed.categCombVeic, "07");
  EXPECT_EQ(l.rodo.veicTracao.UF, "SP");
  // The second trailer was written without a state, and it must read back as empty rather than
  // taking a neighbour's UF.
  EXPECT_EQ(l.rodo.veicReboque[1].UF, "");
  EXPECT_EQ(l.seg[0].nAver.Count(), 2u);
  EXPECT_EQ(l.seg[1].infResp.CNPJCPF, "12345678909");
  EXPECT_EQ(l.infDoc.infMunDescarga[0].infCTe[0].infNFePrestParcial[0].chNFe, teste300::Chave(55, 2));
  EXPECT_DOUBLE_EQ(l.infDoc.infMunDescarga[0].infCTe[0].infUnidTransp[0].qtdRat, 2);
  EXPECT_DOUBLE_EQ(l.prodPred.infLotacao.infLocalDescarrega.latitude, -27.595378);
  EXPECT_EQ(l.Ide.dhIniViagem, m.Ide.dhIniViagem);
  EXPECT_EQ(l.infAdic.infCpl, "Entregar em horário comercial; carga frágil não empilhar");
  EXPECT_EQ(l.infMDFeSupl.qrCodMDFe, m.infMDFeSupl.qrCodMDFe);
}

// A number too large to convert, placed after the document list, makes the reader throw. The
// reader keeps its input text, and the model keeps what it had already read.
TEST(Leiaute300Test, AValueThatDoesNotConvertAfterTheDocumentListKeepsTheReaderText) {
  TMDFe m;
  teste300::RodoviarioTipico(m);
  std::string xml = Escrever(m).xml;
  const std::size_t p = xml.find("<qNFe>");
  ASSERT_NE(p, std::string::npos);
  // Inserting right after "<qNFe>" puts 20 nines in front of the existing digits, so the value
  // cannot fit any integer type.
  xml.insert(p + 6, "99999999999999999999");  // beyond any integer
  TMDFe l;
  TMDFeR r(l);
  r.Leitor.SetArquivo(xml);
  EXPECT_THROW(r.LerXml(), EVKException);
  EXPECT_EQ(r.Leitor.Arquivo(), xml);
  // The three NF-e of the first unloading municipality were read before the failing quantity, so
  // they stay in the model after the exception.
  EXPECT_EQ(l.infDoc.infMunDescarga[0].infNFe.Count(), 3u);  // what was read before stays
}

TEST(Leiaute300Test, IssuerByCPFWithoutStateRegistration) {
  TMDFe m;
  teste300::RodoviarioTipico(m);
  // CNPJ and IE are cleared so the issuer is identified by CPF alone, and the writer must emit
  // neither of them.
  m.emit.CNPJ.clear();
  m.emit.CPF = "123.456.789-09";
  m.emit.IE.clear();
  m.Ide.serie = 920;
  const Escrito e = Escrever(m);
  EXPECT_EQ(e.alertas, Alertas{});
  // infMDFe.ID carries a 4-character prefix before the key, and the key starts with 2 digits of
  // state code and 4 of year and month. So the issuer starts at offset 10, with the 11-digit CPF
  // left-padded with three zeros to 14.
  EXPECT_EQ(m.infMDFe.ID.substr(4 + 6, 14), "00012345678909");
  // The punctuation of the CPF is stripped on writing: "123.456.789-09" becomes 12345678909.
  EXPECT_TRUE(Contem(e.xml, "<emit><CPF>12345678909</CPF><xNome>"));
  EXPECT_EQ(teste300::ErroSchema(e.xml, "mdfe_v3.00.xsd"), "");
  TMDFe l;
  Ler(e.xml, l);
  EXPECT_EQ(l.emit.CPF, "12345678909");
  EXPECT_EQ(l.emit.CNPJ, "");
  // A CPF issuer must also round-trip byte for byte.
  EXPECT_EQ(Escrever(l).xml, e.xml);
}

// Which documents each kind of issuer lists: CT-e for a carrier, NF-e for the other two.
TEST(Leiaute300Test, DocumentKindFollowsTheIssuerType) {
  // For each issuer type, whether infCTe and infNFe are expected in the written XML.
  struct Caso {
    TMDFeTpEmitente tpEmit;
    bool cte, nfe;
  };
  for (const Caso& c : {Caso{teTransportadora, true, false}, Caso{teTranspCargaPropria, false, true},
                        Caso{teCTeGlobalizado, false, true}}) {
    TMDFe m;
    teste300::RodoviarioTipico(m);
    m.Ide.tpEmit = c.tpEmit;
    // A CT-e key is added next to the model's NF-e. The writer must drop whichever group does not
    // fit the issuer type, and still raise no alert.
    m.infDoc.infMunDescarga[0].infCTe.Add().chCTe = teste300::Chave(57, 50);
    const Escrito e = Escrever(m);
    EXPECT_EQ(e.alertas, Alertas{});
    EXPECT_TRUE(Contem(e.xml, "<tpEmit>" + TpEmitenteToStr(c.tpEmit) + "</tpEmit>"));
    EXPECT_EQ(Contem(e.xml, "<infCTe>"), c.cte) << c.tpEmit;
    EXPECT_EQ(Contem(e.xml, "<infNFe>"), c.nfe) << c.tpEmit;
    EXPECT_EQ(teste300::ErroSchema(e.xml, "mdfe_v3.00.xsd"), "");
  }
}

TEST(Leiaute300Test, LayoutSettingText) {
  bool ok = false;
  EXPECT_EQ(StrToVersaoLeiaute(ok, "3.00"), vl300);
  EXPECT_TRUE(ok);
  EXPECT_EQ(StrToVersaoLeiaute(ok, "1.00"), vl100);
  EXPECT_TRUE(ok);
  // An unknown layout text falls back on vl100 and reports the failure through ok.
  EXPECT_EQ(StrToVersaoLeiaute(ok, "2.00"), vl100);
  EXPECT_FALSE(ok);
  EXPECT_EQ(VersaoLeiauteToStr(vl300), "3.00");
  EXPECT_EQ(VersaoLeiauteToStr(vl100), "1.00");
  // A new model defaults to layout 1.00, so 3.00 must be chosen explicitly or taken from a read
  // document.
  EXPECT_EQ(TMDFe().Versao, vl100);
}

// ---------------------------------------------------------------- dates with offsets

struct CasoFuso {
  const char* UF;
  int cUF;
  const char* dhEmi;
  const char* dhTrem;
};

class Fuso300Test : public ::testing::TestWithParam<CasoFuso> {};

// The emission and train date-times are written with the offset of the issuer's state and must
// read back to the same local times.
TEST_P(Fuso300Test, DateTimesCarryTheOffsetOfTheIssuersState) {
  TMDFe m;
  teste300::Ferroviario(m);
  // State and state code are set together, so the offset follows the address state that the case
  // expects.
  m.emit.enderEmit.UF = GetParam().UF;
  m.Ide.cUF = GetParam().cUF;
  m.Ide.dhIniViagem = EncodeDateTime(2025, 10, 5, 9, 0, 0);
  const Escrito e = Escrever(m);
  EXPECT_TRUE(Contem(e.xml, std::string("<dhEmi>") + GetParam().dhEmi + "</dhEmi>")) << e.xml;
  EXPECT_TRUE(Contem(e.xml, std::string("<dhTrem>") + GetParam().dhTrem + "</dhTrem>"));
  EXPECT_EQ(teste300::ErroSchema(e.xml, "mdfe_v3.00.xsd"), "");
  EXPECT_EQ(teste300::ErroSchema(teste300::GrupoModal(e.xml, "ferrov"), "mdfeModalFerroviario_v3.00.xsd"), "");
  TMDFe l;
  Ler(e.xml, l);
  EXPECT_EQ(l.Ide.dhEmi, m.Ide.dhEmi);
  EXPECT_EQ(l.ferrov.dhTrem, m.ferrov.dhTrem);
}

INSTANTIATE_TEST_SUITE_P(Estados, Fuso300Test,
                         ::testing::Values(CasoFuso{"SP", 35, "2025-10-05T08:07:06-03:00", "2025-10-05T10:00:00-03:00"},
                                           CasoFuso{"AM", 13, "2025-10-05T08:07:06-04:00", "2025-10-05T10:00:00-04:00"},
                                           CasoFuso{"AC", 12, "2025-10-05T08:07:06-05:00", "2025-10-05T10:00:00-05:00"},
                                           CasoFuso{"MT", 51, "2025-10-05T08:07:06-04:00", "2025-10-05T10:00:00-04:00"}),
                         [](const auto& info) { return std::string(info.param.UF); });

TEST(Leiaute300Test, OffsetTableAndItsTextForm) {
  // The offset is given in hours and written as a signed hh:mm suffix: -3 gives "-03:00" and 2
  // gives "+02:00".
  EXPECT_EQ(DataHoraUTC(EncodeDateTime(2025, 1, 2, 3, 4, 5), -3), "2025-01-02T03:04:05-03:00");
  EXPECT_EQ(DataHoraUTC(EncodeDateTime(2025, 1, 2, 3, 4, 5), 2), "2025-01-02T03:04:05+02:00");
  // An empty date-time writes nothing rather than a date with an offset.
  EXPECT_EQ(DataHoraUTC(TDateTime(), -3), "");
  // The offset of the issuer's state now comes from the zone database (no summer time since 2019).
  const TDateTime outubro = EncodeDateTime(2025, 10, 5, 8, 7, 6);
  // DeslocamentoUF returns minutes: -240 is four hours behind UTC. The code 35 is ignored here
  // because each address state is valid.
  for (const char* uf : {"RO", "RR", "MS", "AM", "MT"}) EXPECT_EQ(DeslocamentoUF(outubro, UFDoFuso(uf, 35)), -240) << uf;
  // "EX" is accepted as an address state and gets the -180 offset.
  for (const char* uf : {"SP", "PA", "TO", "BA", "RS", "PE", "DF", "EX"})
    EXPECT_EQ(DeslocamentoUF(outubro, UFDoFuso(uf, 35)), -180) << uf;
  EXPECT_EQ(DeslocamentoUF(outubro, UFDoFuso("AC", 35)), -300);
  // An address without a valid state falls back on the state of the code.
  EXPECT_EQ(UFDoFuso("", 12), "AC");
  EXPECT_EQ(UFDoFuso("XX", 51), "MT");
  EXPECT_EQ(UFDoFuso("MT", 35), "MT");
  int f = 0;
  // LerFusoUTC reads the offset back in whole hours and returns false when the text has no offset.
  EXPECT_TRUE(LerFusoUTC("2025-10-05T08:07:06-04:00", f));
  EXPECT_EQ(f, -4);
  EXPECT_TRUE(LerFusoUTC("2025-10-05T08:07:06+01:00", f));
  EXPECT_EQ(f, 1);
  EXPECT_FALSE(LerFusoUTC("2025-10-05T08:07:06", f));
}

// ---------------------------------------------------------------- text filter

struct CasoFiltro {
  const char* nome;
  std::string entrada;
  std::string saida;
};

class FiltroLatin1Test : public ::testing::TestWithParam<CasoFiltro> {};

TEST_P(FiltroLatin1Test, KeepsLatin1AndDropsTheRest) {
  // The output starts with "<" to check that the filter appends to the string rather than
  // replacing it.
  std::string r = "<";
  AcrescentarTextoLatin1(r, true, GetParam().entrada);
  EXPECT_EQ(r, "<" + GetParam().saida);
}

// The cases expect these rules: Latin-1 letters are kept, other characters are dropped, loose
// single bytes become their Latin-1 letters, controls become spaces, runs of blanks collapse and
// are trimmed, and markup characters are escaped as entities.
INSTANTIATE_TEST_SUITE_P(
    Casos, FiltroLatin1Test,
    ::testing::Values(CasoFiltro{"acentos", "Ação Índio Ü ÿ", "Ação Índio Ü ÿ"},
                      CasoFiltro{"travessao_e_aspas", "a \xE2\x80\x93 b \xE2\x80\x9C" "c\xE2\x80\x9D", "a b c"},
                      CasoFiltro{"euro", "\xE2\x82\xAC" "100", "100"},
                      CasoFiltro{"controles", "a\x01" "b\tc\xC2\x85" "d", "a b c d"},
                      CasoFiltro{"cp1252_solto", "a\xE7\xE3o", "ação"},
                      CasoFiltro{"marcacao", "A & <B> \"C\"", "A &amp; &lt;B&gt; &quot;C&quot;"},
                      CasoFiltro{"brancos", "  a   b  ", "a b"},
                      CasoFiltro{"consultar", "CONSULTAR NÃO ENCERRADOS", "CONSULTAR NÃO ENCERRADOS"}),
    [](const auto& info) { return std::string(info.param.nome); });

// ---------------------------------------------------------------- writer alerts

struct CasoAlerta {
  const char* nome;
  std::function<void(TMDFe&)> alterar;
  const char* tag;       // "" = no alert expected
  const char* mensagem;  // part of the alert text
};

class Alerta300Test : public ::testing::TestWithParam<CasoAlerta> {};

// Starts from the full road model, changes one field and expects either a clean, schema-valid
// document or an alert on that field's tag containing the given text.
TEST_P(Alerta300Test, RaisesTheAlertOfTheFieldLimit) {
  TMDFe m;
  teste300::RodoviarioCompleto(m);
  GetParam().alterar(m);
  const Escrito e = Escrever(m);
  // An empty tag marks the boundary case just inside the limit. It must pass both schemas, which
  // proves the limit is neither too tight nor too loose.
  if (std::string(GetParam().tag).empty()) {
    EXPECT_EQ(e.alertas, Alertas{});
    EXPECT_EQ(teste300::ErroSchema(e.xml, "mdfe_v3.00.xsd"), "");
    EXPECT_EQ(teste300::ErroSchema(teste300::GrupoModal(e.xml, "rodo"), "mdfeModalRodoviario_v3.00.xsd"), "");
    return;
  }
  // Any alert makes the writer report failure, even though it still returns text.
  EXPECT_FALSE(e.ok);
  bool achou = false;
  for (const auto& a : e.alertas)
    achou = achou || (Contem(a, std::string("/") + GetParam().tag + "(") && Contem(a, GetParam().mensagem));
  EXPECT_TRUE(achou) << ::testing::PrintToString(e.alertas);
}

// Text of exactly n characters, used to probe length limits at n and n+1.
std::string Texto(std::size_t n) { return std::string(n, 'x'); }

INSTANTIATE_TEST_SUITE_P(
    Limites, Alerta300Test,
    ::testing::Values(
        CasoAlerta{"xMunCarrega_60", [](TMDFe& m) { m.Ide.infMunCarrega[0].xMunCarrega = Texto(60); }, "", ""},
        CasoAlerta{"xMunCarrega_61", [](TMDFe& m) { m.Ide.infMunCarrega[0].xMunCarrega = Texto(61); }, "xMunCarrega",
                   "maior"},
        CasoAlerta{"tpTransp_4", [](TMDFe& m) { m.Ide.tpTransp = 4; }, "tpTransp", "inválido"},
        CasoAlerta{"procEmi_3", [](TMDFe& m) { m.Ide.procEmi = peContribuinteAplicativoFisco; }, "procEmi", "inválido"},
        CasoAlerta{"tpEmis_4", [](TMDFe& m) { m.Ide.tpEmis = teDPEC; }, "tpEmis", "inválido"},
        CasoAlerta{"emitente_CPF_invalido", [](TMDFe& m) { m.emit.CNPJ.clear(); m.emit.CPF = "12345678900"; }, "CPF",
                   "inválido"},
        CasoAlerta{"emitente_CNPJ_alfanumerico_invalido", [](TMDFe& m) { m.autXML[2].CNPJCPF = "12ABC34501DE36"; },
                   "CNPJ", "inválido"},
        CasoAlerta{"CIOT_curto", [](TMDFe& m) { m.rodo.infCIOT[0].CIOT = "12345"; }, "CIOT", "menor"},
        CasoAlerta{"tpValePed_02", [](TMDFe& m) { m.rodo.valePed.disp[0].tpValePed = "02"; }, "tpValePed", "inválido"},
        CasoAlerta{"categCombVeic_03", [](TMDFe& m) { m.rodo.valePed.categCombVeic = "03"; }, "categCombVeic",
                   "inválido"},
        CasoAlerta{"vContratoGlobal_zero", [](TMDFe& m) { m.rodo.infContratante[0].infContrato.vContratoGlobal = 0; },
                   "vContratoGlobal", "inválido"},
        CasoAlerta{"idEstrangeiro_21", [](TMDFe& m) { m.rodo.infContratante[1].idEstrangeiro = Texto(21); },
                   "idEstrangeiro", "maior"},
        CasoAlerta{"infPag_sem_Comp", [](TMDFe& m) { m.rodo.infPag[1].Comp.Clear(); }, "Comp", "Nenhum valor"},
        CasoAlerta{"tpComp_05", [](TMDFe& m) { m.rodo.infPag[1].Comp[0].tpComp = "05"; }, "tpComp", "inválido"},
        CasoAlerta{"prazo_a_vista", [](TMDFe& m) { m.rodo.infPag[0].indPag = 0; }, "infPrazo", "inválido"},
        CasoAlerta{"vParcela_zero", [](TMDFe& m) { m.rodo.infPag[0].infPrazo[0].vParcela = 0; }, "vParcela",
                   "inválido"},
        CasoAlerta{"PIX_61", [](TMDFe& m) { m.rodo.infPag[1].infBanc.PIX = Texto(61); }, "PIX", "maior"},
        CasoAlerta{"condutores_10",
                   [](TMDFe& m) {
                     // The road model has 2 drivers, so adding 8 copies gives 10, the largest
                     // count allowed.
                     for (int i = 0; i < 8; ++i) m.rodo.veicTracao.condutor.Add() = m.rodo.veicTracao.condutor[0];
                   },
                   "", ""},
        CasoAlerta{"condutores_11",
                   [](TMDFe& m) {
                     // Adding 9 copies gives 11 drivers, one over the limit of 10.
                     for (int i = 0; i < 9; ++i) m.rodo.veicTracao.condutor.Add() = m.rodo.veicTracao.condutor[0];
                   },
                   "condutor", "Máximo 10"},
        CasoAlerta{"reboques_4",
                   [](TMDFe& m) {
                     // The model has 2 trailers, so adding 2 copies of the second gives 4, over
                     // the limit of 3.
                     for (int i = 0; i < 2; ++i) m.rodo.veicReboque.Add() = m.rodo.veicReboque[1];
                   },
                   "veicReboque", "Máximo 3"},
        CasoAlerta{"cavalo_sem_reboque", [](TMDFe& m) { m.rodo.veicReboque.Clear(); }, "veicReboque", "Nenhum valor"},
        CasoAlerta{"RENAVAM_12", [](TMDFe& m) { m.rodo.veicTracao.RENAVAM = "123456789012"; }, "RENAVAM", "maior"},
        CasoAlerta{"lacRodo_21", [](TMDFe& m) { m.rodo.lacRodo[0].nLacre = Texto(21); }, "nLacre", "maior"},
        CasoAlerta{"nONU_12", [](TMDFe& m) { m.infDoc.infMunDescarga[0].infCTe[0].peri[0].nONU = "12"; }, "nONU",
                   "inválido"},
        CasoAlerta{"xNomeAE_151", [](TMDFe& m) { m.infDoc.infMunDescarga[0].infCTe[0].peri[0].xNomeAE = Texto(151); },
                   "xNomeAE", "maior"},
        CasoAlerta{"chCTe_digito_errado",
                   [](TMDFe& m) {
                     std::string& ch = m.infDoc.infMunDescarga[0].infCTe[1].chCTe;
                     // Moves the last digit (the check digit) forward by one, wrapping 9 to 0, so
                     // the key can no longer match its computed check digit.
                     ch.back() = ch.back() == '9' ? '0' : static_cast<char>(ch.back() + 1);
                   },
                   "chCTe", "inválido"},
        CasoAlerta{"prestacao_parcial_sem_NFe",
                   [](TMDFe& m) { m.infDoc.infMunDescarga[0].infCTe[0].infNFePrestParcial.Clear(); },
                   "infNFePrestParcial", "Nenhum valor"},
        CasoAlerta{"seg_contratante_sem_documento", [](TMDFe& m) { m.seg[1].infResp.CNPJCPF.clear(); }, "CNPJ-CPF",
                   "Nenhum valor"},
        CasoAlerta{"xSeg_31", [](TMDFe& m) { m.seg[0].infSeg.xSeg = Texto(31); }, "xSeg", "maior"},
        CasoAlerta{"nAver_41", [](TMDFe& m) { m.seg[0].nAver[0].nAver = Texto(41); }, "nAver", "maior"},
        CasoAlerta{"tpCarga_13", [](TMDFe& m) { m.prodPred.tpCarga = "13"; }, "tpCarga", "inválido"},
        CasoAlerta{"NCM_4", [](TMDFe& m) { m.prodPred.NCM = "8708"; }, "NCM", "inválido"},
        CasoAlerta{"cEAN_3", [](TMDFe& m) { m.prodPred.cEAN = "123"; }, "cEAN", "inválido"},
        CasoAlerta{"latitude_91",
                   [](TMDFe& m) { m.prodPred.infLotacao.infLocalDescarrega.latitude = 91; }, "latitude", "inválido"},
        CasoAlerta{"cUnid_m3", [](TMDFe& m) { m.tot.cUnid = uM3; }, "cUnid", "inválido"},
        CasoAlerta{"autXML_11",
                   [](TMDFe& m) {
                     // The model has 3 authorised parties, so 8 more make 11, one over the limit
                     // of 10.
                     for (int i = 0; i < 8; ++i) m.autXML.Add().CNPJCPF = "11444777000161";
                   },
                   "autXML", "Máximo 10"},
        CasoAlerta{"infCpl_5000", [](TMDFe& m) { m.infAdic.infCpl = Texto(5000); }, "", ""},
        CasoAlerta{"infCpl_5001", [](TMDFe& m) { m.infAdic.infCpl = Texto(5001); }, "infCpl", "maior"},
        CasoAlerta{"respTec_fone_curto", [](TMDFe& m) { m.infRespTec.fone = "12345"; }, "fone", "menor"},
        CasoAlerta{"sem_municipio_de_descarga", [](TMDFe& m) { m.infDoc.infMunDescarga.Clear(); }, "infMunDescarga",
                   "Nenhum valor"}),
    [](const auto& info) { return std::string(info.param.nome); });

// ---------------------------------------------------------------- key and identifiers

TEST(Chave300Test, KeysOfNumericAlphanumericAndPersonIssuers) {
  const TDateTime outubro = EncodeDateTime(2025, 10, 1, 12, 0, 0);
  std::string chave;
  // Key layout traced on the expected text: 43 state code, 2510 for the year and month, 14-digit
  // CNPJ with punctuation stripped, 58 model, 001 series, 000000123 number, 1 emission type,
  // 12345678 code, 4 check digit, 44 characters in all.
  ASSERT_TRUE(GerarChave300(chave, 43, outubro, "11.222.333/0001-81", 58, 1, 123, 1, 12345678));
  EXPECT_EQ(chave, "43251011222333000181580010000001231123456784");
  // Only the emission type changes, from 1 to 2, and the check digit follows it, from 4 to 2.
  ASSERT_TRUE(GerarChave300(chave, 43, outubro, "11222333000181", 58, 1, 123, 2, 12345678));
  EXPECT_EQ(chave, "43251011222333000181580010000001232123456782");
  // A CNPJ with letters is kept as written, and the check digit is computed over the letters too
  // (5).
  ASSERT_TRUE(GerarChave300(chave, 43, outubro, "12ABC34501DE35", 58, 1, 123, 1, 12345678));
  EXPECT_EQ(chave, "43251012ABC34501DE35580010000001231123456785");
  // A CPF is left-padded to 14 characters at offset 6 of the key.
  ASSERT_TRUE(GerarChave300(chave, 35, outubro, "123.456.789-09", 58, 920, 5, 1, 1));
  EXPECT_EQ(chave.substr(6, 14), "00012345678909");
  EXPECT_TRUE(ValidarChave300(chave));
  // A 10-digit document is neither a CPF nor a CNPJ. Generation fails and clears the output.
  EXPECT_FALSE(GerarChave300(chave, 35, outubro, "1234567890", 58, 1, 1, 1, 1));
  EXPECT_EQ(chave, "");
  // Series 1000 does not fit the 3 digits the key gives it, so generation fails.
  EXPECT_FALSE(GerarChave300(chave, 35, outubro, "11222333000181", 58, 1000, 1, 1, 1));

  // A code of 0 makes the generator draw one, so the 8 characters at offset 35 are not all zeros
  // and the key still validates.
  ASSERT_TRUE(GerarChave300(chave, 35, outubro, "11222333000181", 58, 1, 1, 1, 0));
  EXPECT_NE(chave.substr(35, 8), "00000000");  // drawn code
  EXPECT_TRUE(ValidarChave300(chave));
}

TEST(Chave300Test, ValidationOfKeysAndCNPJ) {
  EXPECT_TRUE(ValidarCNPJAlfanumerico("12ABC34501DE35"));
  // The alphanumeric check also accepts an all-digit CNPJ.
  EXPECT_TRUE(ValidarCNPJAlfanumerico("11222333000181"));
  EXPECT_FALSE(ValidarCNPJAlfanumerico("12ABC34501DE36"));
  // Lowercase letters are refused, a letter in a check digit position is refused, and so is an
  // all-zero CNPJ.
  EXPECT_FALSE(ValidarCNPJAlfanumerico("12abc34501de35"));
  EXPECT_FALSE(ValidarCNPJAlfanumerico("12ABC34501DEA5"));
  EXPECT_FALSE(ValidarCNPJAlfanumerico("00000000000000"));
  EXPECT_TRUE(ValidarChave300("43251012ABC34501DE35580010000001231123456785"));
  EXPECT_FALSE(ValidarChave300("43251012ABC34501DE35580010000001231123456784"));  // digit
  // A letter is only allowed inside the CNPJ part; here it sits in the date part, before the CNPJ.
  EXPECT_FALSE(ValidarChave300("4325A011222333000181580010000001231123456784"));  // letter before the CNPJ
  EXPECT_FALSE(ValidarChave300("4325101222333000181580010000001231123456784"));   // 43 characters
}

// ---------------------------------------------------------------- QR code

TEST(QRCode300Test, NormalFormAndBase64) {
  // In normal emission the QR code holds only the key and the environment, where homologation is 2
  // and production is 1.
  EXPECT_EQ(QRCodeMDFe("43251011222333000181580010000001231123456784", taHomologacao),
            "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=43251011222333000181580010000001231123456784&tpAmb=2");
  // A signature passed for a normal emission is ignored and does not appear in the URL.
  EXPECT_EQ(QRCodeMDFe("43251011222333000181580010000001231123456784", taProducao, std::string_view("ignorado")),
            "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=43251011222333000181580010000001231123456784&tpAmb=1");
  // A key with a wrong check digit throws.
  EXPECT_THROW(QRCodeMDFe("43251011222333000181580010000001231123456785", taProducao), EVKException);
  // This key is valid (built in the key test) but has emission type 2, and no signature is given,
  // so it throws.
  EXPECT_THROW(QRCodeMDFe("43251011222333000181580010000001232123456782", taProducao), EVKException);
  const std::pair<const char*, const char*> vetores[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="}};
  // The vectors cover no padding, one '=' and two '=' of padding, and the last pair checks the '+'
  // and '/' characters of the alphabet.
  for (const auto& [bytes, b64] : vetores) EXPECT_EQ(CodificarBase64(bytes), b64) << bytes;
}

struct ChaveRSA {
  // A 2048-bit RSA key generated once per object, freed by EVP_PKEY_free when the object goes
  // away.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{EVP_RSA_gen(2048), EVP_PKEY_free};

  // Signs the bytes with SHA-1 and RSA. The first EVP_DigestSign call, with a null buffer, only
  // gets the maximum length. The second writes the signature, and resize trims to the length
  // actually written.
  std::string Assinar(std::string_view dados) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t n = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) != 1)
      throw EVKException("falha ao assinar");
    std::string s(n, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(s.data()), &n,
                   reinterpret_cast<const unsigned char*>(dados.data()), dados.size());
    s.resize(n);
    return s;
  }

  // Decodes base64 and verifies the SHA-1 RSA signature over the data. It returns false on a
  // decode error or a mismatch.
  bool Confere(std::string_view dados, const std::string& base64) const {
    std::string bin(base64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bin.data()),
                                  reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
    if (n < 0) return false;
    std::size_t tamanho = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is removed per trailing
    // '=' to get the true signature length.
    for (std::size_t i = base64.size(); i > 0 && base64[i - 1] == '='; --i) --tamanho;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(bin.data()), tamanho,
                            reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
  }
};

TEST(QRCode300Test, ContingencyDocumentSignsTheKeyAndValidates) {
  // Static, so the slow 2048-bit key generation runs only once in the test process.
  static const ChaveRSA rsa;
  TMDFe m;
  teste300::RodoviarioTipico(m);
  m.Ide.tpEmis = teContingencia;
  int chamadas = 0;
  // The counter proves the writer calls the signer exactly once per write.
  const Escrito e = Escrever(m, [&](std::string_view dados) {
    ++chamadas;
    return rsa.Assinar(dados);
  });
  EXPECT_EQ(e.alertas, Alertas{});
  EXPECT_EQ(chamadas, 1);
  const std::string chave = m.infMDFe.ID.substr(4);
  // Index 34 of the key is the emission type digit, after 2+4+14+2+3+9 = 34 characters. It must be
  // 2 for contingency.
  EXPECT_EQ(chave[34], '2');
  const std::string& qr = m.infMDFeSupl.qrCodMDFe;
  const std::string prefixo = std::string(kURLQRCodeMDFe) + "?chMDFe=" + chave + "&tpAmb=2&sign=";
  ASSERT_EQ(qr.compare(0, prefixo.size(), prefixo), 0) << qr;
  const std::string sign = qr.substr(prefixo.size());
  // A 2048-bit signature is 256 bytes, and ceil(256/3) groups of 4 characters give 344 base64
  // characters.
  EXPECT_EQ(sign.size(), 344u);
  EXPECT_TRUE(rsa.Confere(chave, sign));
  // The signature covers the bare 44-character key, not the Id with its prefix.
  EXPECT_FALSE(rsa.Confere("MDFe" + chave, sign));
  // In the XML the '&' separators are escaped as &amp;, and the supplementary block follows
  // </infMDFe> directly.
  EXPECT_TRUE(Contem(e.xml, "</infMDFe><infMDFeSupl><qrCodMDFe>" + std::string(kURLQRCodeMDFe) + "?chMDFe=" + chave +
                                "&amp;tpAmb=2&amp;sign="));
  EXPECT_EQ(teste300::ErroSchema(e.xml, "mdfe_v3.00.xsd"), "");

  // Rewritten without a signer, the QR code read from the document stays.
  EXPECT_EQ(Reescrever(e.xml), e.xml);
}

TEST(QRCode300Test, ContingencyWithoutSignatureIsAnAlertAndNoQRCode) {
  TMDFe m;
  teste300::RodoviarioTipico(m);
  m.Ide.tpEmis = teContingencia;
  // A QR code already in the model must not be written when no signer is given; the writer drops
  // it and raises an alert instead.
  m.infMDFeSupl.qrCodMDFe = std::string(kURLQRCodeMDFe) + "?chMDFe=" + teste300::Chave(58, 9) + "&tpAmb=2&sign=QUJD";
  const Escrito e = Escrever(m);
  EXPECT_FALSE(e.ok);
  ASSERT_EQ(e.alertas.size(), 1u);
  EXPECT_TRUE(Contem(e.alertas[0], "qrCodMDFe")) << e.alertas[0];
  EXPECT_TRUE(Contem(e.alertas[0], "contingência"));
  EXPECT_FALSE(Contem(e.xml, "infMDFeSupl"));
}

// ---------------------------------------------------------------- processed document

std::string ProtMDFe(const std::string& chave, const std::string& cStat, const std::string& digVal) {
  // Builds a protocol for the given key with a chosen status and digest, so each case can break
  // exactly one of the matching rules.
  return "<protMDFe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>RS20251001</verAplic><chMDFe>" + chave +
         "</chMDFe><dhRecbto>2025-10-05T08:07:30-03:00</dhRecbto><nProt>943250000012345</nProt><digVal>" + digVal +
         "</digVal><cStat>" + cStat + "</cStat><xMotivo>Autorizado o uso do MDF-e</xMotivo></infProt></protMDFe>";
}

TEST(Proc300Test, JoinsOnlyTheAuthorisationOfThisDocument) {
  TMDFe m;
  teste300::RodoviarioTipico(m);
  const std::string mdfe = Escrever(m).xml;
  // The key is the Id without its 4-character prefix, and the digest is the one the writer
  // computed when it signed the document.
  const std::string chave = m.infMDFe.ID.substr(4);
  const std::string digest = m.signature.DigestValue;
  const std::string resposta = "<retMDFe versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><tpAmb>2</tpAmb>"
                               "<cUF>35</cUF><verAplic>RS</verAplic><cStat>100</cStat><xMotivo>ok</xMotivo>" +
                               ProtMDFe(chave, "100", digest) + "</retMDFe>";
  std::string proc, erro;
  // Joins the signed document with the authorisation taken from the response into one processed
  // document, which must pass the processed schema.
  ASSERT_TRUE(JuntarMDFeProc300(mdfe, resposta, proc, erro)) << erro;
  EXPECT_EQ(teste300::ErroSchema(proc, "procMDFe_v3.00.xsd"), "");

  // The joined document reads into a model that writes it again byte for byte.
  EXPECT_EQ(Reescrever(proc), proc);

  struct Caso {
    const char* nome;
    std::string mdfe, resposta, erro;
  };
  TMDFe m1;
  teste::ModeloAereo(m1);
  // Each case breaks one rule: a status other than 100, another key, another digest, no protocol
  // at all, a 1.00 document, or a document without a signature. Each must fail with a message
  // naming the cause.
  const Caso casos[] = {
      {"rejeicao", mdfe, ProtMDFe(chave, "204", digest), "cStat 204"},
      {"outra_chave", mdfe, ProtMDFe(teste300::Chave(58, 77), "100", digest), "difere da chave"},
      {"outro_digest", mdfe, ProtMDFe(chave, "100", "b3V0cm8gZGlnZXN0IHZhbG9yIQ=="), "digVal"},
      {"sem_protocolo", mdfe, "<retMDFe><cStat>215</cStat></retMDFe>", "protMDFe"},
      {"leiaute_1_00", Escrever(m1).xml, ProtMDFe(chave, "100", digest), "leiaute 3.00"},
      {"sem_assinatura", "<MDFe><infMDFe Id=\"MDFe" + chave + "\" versao=\"3.00\"></infMDFe></MDFe>",
       ProtMDFe(chave, "100", digest), "DigestValue"},
  };
  for (const Caso& c : casos) {
    // A sentinel value proves that a failed join leaves the output string unchanged.
    std::string saida = "intocado";
    EXPECT_FALSE(JuntarMDFeProc300(c.mdfe, c.resposta, saida, erro)) << c.nome;
    EXPECT_TRUE(Contem(erro, c.erro)) << c.nome << ": " << erro;
    EXPECT_EQ(saida, "intocado") << c.nome;
  }
}

TEST(Proc300Test, WriterAttachesTheProtocolOnlyWhenItMatches) {
  TMDFe m;
  teste300::RodoviarioTipico(m);
  // The first write fills the key and the digest in the model, which the protocol below must copy
  // to match.
  Escrever(m);  // the key
  TProcMDFe& p = m.procMDFe;
  p.tpAmb = taHomologacao;
  p.verAplic = "RS20251001";
  p.chMDFe = m.infMDFe.ID.substr(4);
  p.dhRecbto = EncodeDateTime(2025, 10, 5, 8, 7, 30);
  p.nProt = "943250000012345";
  p.digVal = m.signature.DigestValue;
  p.cStat = 100;
  p.xMotivo = "Autorizado o uso do MDF-e";
  // With a matching protocol, the writer wraps the document in mdfeProc. The receipt time is
  // written with the -03:00 offset of the model's state.
  const Escrito bom = Escrever(m);
  EXPECT_EQ(bom.alertas, Alertas{});
  EXPECT_TRUE(Contem(bom.xml, "<mdfeProc versao=\"3.00\""));
  EXPECT_TRUE(Contem(bom.xml, "<dhRecbto>2025-10-05T08:07:30-03:00</dhRecbto>"));
  EXPECT_EQ(teste300::ErroSchema(bom.xml, "procMDFe_v3.00.xsd"), "");
  EXPECT_EQ(Reescrever(bom.xml), bom.xml);

  // With a different digest the protocol no longer matches this document. The writer then reports
  // one digVal alert and emits neither mdfeProc nor protMDFe.
  p.digVal = "b3V0cm8gZGlnZXN0IHZhbG9yIQ==";
  const Escrito ruim = Escrever(m);
  EXPECT_FALSE(ruim.ok);
  EXPECT_FALSE(Contem(ruim.xml, "mdfeProc"));
  EXPECT_FALSE(Contem(ruim.xml, "protMDFe"));
  ASSERT_EQ(ruim.alertas.size(), 1u);
  EXPECT_TRUE(Contem(ruim.alertas[0], "digVal"));
}

}  // namespace
}  // namespace vk
