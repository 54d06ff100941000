// The faults that make a well-formed answer that is not the request's: each changes only its field,
// only inside the group it belongs to, and is named in the options and in --help.
#include <gtest/gtest.h>

#include <string>

#include "tools/autorizador/adulteracao.h"
#include "tools/autorizador/opcoes.h"

namespace vk::teste {
namespace {
using namespace vk::autorizador;

const std::string kProt =
    "<protMDFe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>X</verAplic><chMDFe>43251012345678000195580010000000011"
    "000000011</chMDFe><dhRecbto>2025-10-05T08:07:30-03:00</dhRecbto><nProt>943250000012345</nProt><digVal>"
    "aGFzaCBkbyBkb2N1bWVudG8gYQ==</digVal><cStat>100</cStat><xMotivo>ok</xMotivo></infProt></protMDFe>";
const std::string kRetMDFe = "<retMDFe><tpAmb>2</tpAmb><cStat>104</cStat>" + kProt + "</retMDFe>";
const std::string kRetEvento =
    "<retEventoMDFe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><cStat>135</cStat><chMDFe>4325101234567800019558001000"
    "0000011000000011</chMDFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>2025-10-05T09:00:00-03:00"
    "</dhRegEvento><nProt>943250000054321</nProt></infEvento></retEventoMDFe>";

struct TCasoAdulteracao {
  const char* nome;
  TFalha falha;
  std::string entrada, antes, depois;  // `antes` disappears, `depois` appears
};

class Adulteracao : public testing::TestWithParam<TCasoAdulteracao> {};

TEST_P(Adulteracao, TrocaSoOCampoDaFalha) {
  const auto& c = GetParam();
  const std::string saida = AdulterarResposta(c.falha, c.entrada);
  EXPECT_EQ(saida.find(c.antes), std::string::npos) << saida;
  EXPECT_NE(saida.find(c.depois), std::string::npos) << saida;
  EXPECT_EQ(AdulterarResposta(TFalha::Nenhuma, c.entrada), c.entrada);
  // Named in the options and in the help.
  const std::string nome = NomeFalha(c.falha);
  EXPECT_EQ(LerOpcoes({"--cert", "c", "--chave", "k", "--ca-clientes", "a", "--falha", nome}).falha, c.falha);
  EXPECT_NE(TextoAjuda().find(nome), std::string::npos) << nome;
}

const TCasoAdulteracao kCasos[] = {
    {"OutroDigval", TFalha::OutroDigval, kRetMDFe, "<digVal>aGFzaCBkbyBkb2N1bWVudG8gYQ==</digVal>",
     "<digVal>AGFzaCBkbyBkb2N1bWVudG8gYQ==</digVal>"},
    {"DhRecbtoInvalido", TFalha::DhRecbtoInvalido, kRetMDFe, "2025-10-05T08:07:30-03:00",
     "<dhRecbto>garbage</dhRecbto>"},
    {"OutroAmbienteNoProtocolo", TFalha::OutroAmbiente, kRetMDFe, "<infProt><tpAmb>2</tpAmb>",
     "<infProt><tpAmb>1</tpAmb>"},
    {"OutroAmbienteNoEvento", TFalha::OutroAmbiente, kRetEvento, "<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>"},
    {"EventoSemChave", TFalha::EventoSemChave, kRetEvento, "<chMDFe>", "<tpEvento>110111</tpEvento>"},
    {"EventoOutroTipo", TFalha::EventoOutroTipo, kRetEvento, "<tpEvento>110111</tpEvento>",
     "<tpEvento>110112</tpEvento>"},
    {"EventoOutraSeq", TFalha::EventoOutraSeq, kRetEvento, "<nSeqEvento>1</nSeqEvento>", "<nSeqEvento>2</nSeqEvento>"},
};

INSTANTIATE_TEST_SUITE_P(Casos, Adulteracao, testing::ValuesIn(kCasos),
                         [](const auto& i) { return std::string(i.param.nome); });

// Outside its group a field is left alone: the lot's own tpAmb, a protocol's key under an event fault.
TEST(AdulteracaoGrupo, ForaDoGrupoNadaMuda) {
  const std::string ambiente = AdulterarResposta(TFalha::OutroAmbiente, kRetMDFe);
  EXPECT_EQ(ambiente.rfind("<retMDFe><tpAmb>2</tpAmb>", 0), 0u) << ambiente;
  EXPECT_EQ(AdulterarResposta(TFalha::EventoSemChave, kRetMDFe), kRetMDFe);
  EXPECT_EQ(AdulterarResposta(TFalha::OutroDigval, kRetEvento), kRetEvento);
}

}  // namespace
}  // namespace vk::teste
