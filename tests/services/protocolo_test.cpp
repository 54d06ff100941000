// The rule "this answer is this request's", one table per kind of answer: each row breaks one
// field of an answer that otherwise matches.
#include <gtest/gtest.h>

#include <functional>

#include "services/protocolo.h"
#include "services/webservices300.h"

using namespace vk;

namespace {

// A 44-digit access key shared by the request and every baseline answer below.
const std::string kChave = "43251012345678000195580010000000011000000011";
const std::string kDigest = "aGFzaCBkbyBkb2N1bWVudG8gYXNz=";  // 29 characters: not base64
const std::string kDigestBom = "aGFzaCBkbyBkb2N1bWVudG8gYQ==";

// The baseline answer, which matches the request on every field: environment 2, cStat 100, the
// same key and digest, a date with a UTC offset and a 15-digit protocol.
TCamposProtocolo Autorizacao() {
  return {"2", "100", kChave, "2025-10-05T08:07:30-03:00", "943250000012345", kDigestBom};
}

// One row: the change made to the baseline, the verdict expected, and a fragment the reason must
// contain.
struct TCasoProtocolo {
  const char* nome;
  std::function<void(TCamposProtocolo&)> alterar;
  TVeredito veredito;
  const char* motivo;  // part of the reason
};

class RegraDoProtocolo : public testing::TestWithParam<TCasoProtocolo> {};

// Each row changes one field of the baseline and checks it against key, digest and environment 2.
// Verdict and reason must match, and the reason must be empty exactly when the answer matches.
TEST_P(RegraDoProtocolo, SoAAutorizacaoDesteDocumentoConfere) {
  const auto& c = GetParam();
  TCamposProtocolo p = Autorizacao();
  c.alterar(p);
  const TConferencia r = ConferirProtocoloMDFe(p, {kChave, kDigestBom, 2});
  EXPECT_EQ(r.veredito, c.veredito) << r.motivo;
  EXPECT_NE(r.motivo.find(c.motivo), std::string::npos) << r.motivo;
  EXPECT_EQ(r.Confere(), r.motivo.empty());
}

// A rejection status gives NaoAutoriza, another well-formed key gives OutraChave, and another
// digest gives OutroDocumento. Missing or malformed fields give Ilegivel and name the field, for
// example a 43-character key, a 14-digit protocol, a date without an offset or on 30 February, or
// tpAmb 1 when 2 was asked for, whose reason names produção.
const TCasoProtocolo kCasosProtocolo[] = {
    {"Autorizacao", [](TCamposProtocolo&) {}, TVeredito::Confere, ""},
    {"Rejeicao", [](TCamposProtocolo& p) { p.cStat = "204"; }, TVeredito::NaoAutoriza, "cStat 204"},
    {"OutraChave", [](TCamposProtocolo& p) { p.chMDFe = "43251012345678000195580010000000021000000021"; },
     TVeredito::OutraChave, "difere da chave"},
    {"SemChave", [](TCamposProtocolo& p) { p.chMDFe.clear(); }, TVeredito::Ilegivel, "chMDFe"},
    {"ChaveCurta", [](TCamposProtocolo& p) { p.chMDFe.pop_back(); }, TVeredito::Ilegivel, "chMDFe"},
    {"OutroDigest", [](TCamposProtocolo& p) { p.digVal = "b3V0cm8gZGlnZXN0IHZhbG9yIQ=="; }, TVeredito::OutroDocumento,
     "digVal"},
    {"SemDigest", [](TCamposProtocolo& p) { p.digVal.clear(); }, TVeredito::Ilegivel, "digVal"},
    {"DigestForaDoTipo", [](TCamposProtocolo& p) { p.digVal = kDigest; }, TVeredito::Ilegivel, "digVal"},
    {"DataLixo", [](TCamposProtocolo& p) { p.dhRecbto = "garbage"; }, TVeredito::Ilegivel, "dhRecbto"},
    {"DataSemFuso", [](TCamposProtocolo& p) { p.dhRecbto = "2025-10-05T08:07:30"; }, TVeredito::Ilegivel, "dhRecbto"},
    {"DataImpossivel", [](TCamposProtocolo& p) { p.dhRecbto = "2025-02-30T08:07:30-03:00"; }, TVeredito::Ilegivel,
     "dhRecbto"},
    {"SemProtocolo", [](TCamposProtocolo& p) { p.nProt.clear(); }, TVeredito::Ilegivel, "nProt"},
    {"ProtocoloCurto", [](TCamposProtocolo& p) { p.nProt = "94325000001234"; }, TVeredito::Ilegivel, "nProt"},
    {"ProtocoloComLetra", [](TCamposProtocolo& p) { p.nProt = "94325000001234X"; }, TVeredito::Ilegivel, "nProt"},
    {"OutroAmbiente", [](TCamposProtocolo& p) { p.tpAmb = "1"; }, TVeredito::Ilegivel, "produção"},
    {"AmbienteLixo", [](TCamposProtocolo& p) { p.tpAmb = "7"; }, TVeredito::Ilegivel, "tpAmb"},
    {"StatusLixo", [](TCamposProtocolo& p) { p.cStat = "1x0"; }, TVeredito::Ilegivel, "cStat"},
};

// Each test instance is named by the row's nome.
INSTANTIATE_TEST_SUITE_P(Casos, RegraDoProtocolo, testing::ValuesIn(kCasosProtocolo),
                         [](const auto& i) { return std::string(i.param.nome); });

// The forms a protocol arrives in give the rule the same fields: the element's text, and a model
// filled by a reader (where a date it could not read is zero).
TEST(FormasDoProtocolo, TextoEModeloChegamAMesmaRegra) {
  // The same authorization as raw protMDFe text. The checker returns an empty string when it
  // matches, and a non-empty reason for environment 1 or for another digest, where the reason
  // names digVal.
  const std::string texto = "<protMDFe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>RS</verAplic><chMDFe>" +
                            kChave + "</chMDFe><dhRecbto>2025-10-05T08:07:30-03:00</dhRecbto><nProt>943250000012345"
                            "</nProt><digVal>" + kDigestBom + "</digVal><cStat>100</cStat><xMotivo>ok</xMotivo>"
                            "</infProt></protMDFe>";
  const TConferenciaProtocolo conferir = ConferenciaProtocoloMDFe();
  EXPECT_EQ(conferir(texto, kChave, kDigestBom, 2), "");
  EXPECT_NE(conferir(texto, kChave, kDigestBom, 1), "");
  EXPECT_NE(conferir(texto, kChave, "b3V0cm8gZGlnZXN0IHZhbG9yIQ==", 2).find("digVal"), std::string::npos);

  // The parsed model, converted by CamposDoProtocolo, must reach the same verdict as the text. A
  // zeroed dhRecbto must come out Ilegivel rather than pass as a real date.
  TProcMDFe m;
  m.tpAmb = taHomologacao;
  m.chMDFe = kChave;
  m.dhRecbto = EncodeDateTime(2025, 10, 5, 8, 7, 30);
  m.nProt = "943250000012345";
  m.digVal = kDigestBom;
  m.cStat = 100;
  EXPECT_TRUE(ConferirProtocoloMDFe(CamposDoProtocolo(m), {kChave, kDigestBom, 2}).Confere());
  m.dhRecbto = TDateTime();
  EXPECT_EQ(ConferirProtocoloMDFe(CamposDoProtocolo(m), {kChave, kDigestBom, 2}).veredito, TVeredito::Ilegivel);
}

// ---------------------------------------------------------------- event answers

TCamposRespostaEvento Registro() {
  // The baseline event answer: environment 2, cStat 135, the key, event type 110111, sequence 1, a
  // date with an offset and a 15-digit protocol.
  return {"2", "135", kChave, "110111", "1", "2025-10-05T09:00:00-03:00", "943250000054321"};
}

struct TCasoEvento {
  const char* nome;
  std::function<void(TCamposRespostaEvento&)> alterar;
  TVeredito veredito;
  const char* motivo;
};

class RegraDaRespostaEvento : public testing::TestWithParam<TCasoEvento> {};

// The request side is the key, event type 110111, sequence 1 and environment 2; only the verdict
// and reason fragment are checked here.
TEST_P(RegraDaRespostaEvento, SoORegistroDesteEventoConfere) {
  const auto& c = GetParam();
  TCamposRespostaEvento r = Registro();
  c.alterar(r);
  const TConferencia v = ConferirRespostaEvento(r, {kChave, "110111", 1, 2});
  EXPECT_EQ(v.veredito, c.veredito) << v.motivo;
  EXPECT_NE(v.motivo.find(c.motivo), std::string::npos) << v.motivo;
}

// Both 135 and 136 count as registered, and 631 is a refusal. Unlike the protocol rule, another
// key here gives Ilegivel, as do another type or sequence, a 13-digit protocol, a junk date and a
// two-digit status.
const TCasoEvento kCasosEvento[] = {
    {"Registrado", [](TCamposRespostaEvento&) {}, TVeredito::Confere, ""},
    {"RegistradoForaDoPrazo", [](TCamposRespostaEvento& r) { r.cStat = "136"; }, TVeredito::Confere, ""},
    {"Rejeitado", [](TCamposRespostaEvento& r) { r.cStat = "631"; }, TVeredito::NaoAutoriza, "631"},
    {"SemChave", [](TCamposRespostaEvento& r) { r.chMDFe.clear(); }, TVeredito::Ilegivel, "chMDFe"},
    {"OutraChave", [](TCamposRespostaEvento& r) { r.chMDFe = "43251012345678000195580010000000021000000021"; },
     TVeredito::Ilegivel, "chMDFe"},
    {"OutroTipo", [](TCamposRespostaEvento& r) { r.tpEvento = "110112"; }, TVeredito::Ilegivel, "tpEvento"},
    {"OutraSequencia", [](TCamposRespostaEvento& r) { r.nSeqEvento = "2"; }, TVeredito::Ilegivel, "nSeqEvento"},
    {"OutroAmbiente", [](TCamposRespostaEvento& r) { r.tpAmb = "1"; }, TVeredito::Ilegivel, "produção"},
    {"ProtocoloCurto", [](TCamposRespostaEvento& r) { r.nProt = "9432500000543"; }, TVeredito::Ilegivel, "nProt"},
    {"DataLixo", [](TCamposRespostaEvento& r) { r.dhRegEvento = "garbage"; }, TVeredito::Ilegivel, "dhRegEvento"},
    {"StatusLixo", [](TCamposRespostaEvento& r) { r.cStat = "13"; }, TVeredito::Ilegivel, "cStat"},
};

INSTANTIATE_TEST_SUITE_P(Casos, RegraDaRespostaEvento, testing::ValuesIn(kCasosEvento),
                         [](const auto& i) { return std::string(i.param.nome); });

}  // namespace
