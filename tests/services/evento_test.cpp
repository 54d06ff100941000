// The event model: identifier, rendering of eventoMDFe, the response reader and procEventoMDFe.
#include <gtest/gtest.h>

#include "mdfe/utils.h"
#include "services/evento_mdfe.h"
#include "tests/services/pki_teste.h"
#include "tests/nome_caso.h"

namespace vk {
namespace {

const std::string kChave = "35260211222333000181580010000001231123456789";

bool Contem(const std::string& texto, const std::string& parte) { return texto.find(parte) != std::string::npos; }

TInfEvento& Evento(TEventoMDFe& set, TpcnTpEvento tipo, const std::string& doc = "11222333000181") {
  TInfEvento& ev = set.Evento.Add().InfEvento;
  ev.tpEvento = tipo;
  ev.tpAmb = taHomologacao;
  ev.chMDFe = kChave;
  ev.CNPJ = doc;
  ev.nSeqEvento = 1;
  ev.dhEvento = EncodeDateTime(2026, 2, 11, 8, 7, 6);
  return ev;
}

TEST(EventoMDFe, TiposEDescricoes) {
  TInfEvento ev;
  ev.tpEvento = teEncerramento;
  EXPECT_EQ("110112", ev.TipoEvento());
  EXPECT_EQ("Encerramento", ev.DescEvento());
  ev.tpEvento = teInclusaoCondutor;
  EXPECT_EQ("110114", ev.TipoEvento());
  EXPECT_EQ("Inclusao Condutor", ev.DescEvento());
  ev.tpEvento = teEPEC;
  EXPECT_THROW(ev.TipoEvento(), EventoException);
  try {
    ev.DescEvento();
    ADD_FAILURE() << "DescEvento de um tipo sem descrição deveria falhar";
  } catch (const EventoException& e) {
    EXPECT_STREQ("Descrição do Evento não Implementado!", e.what());
  }
  EXPECT_EQ("CANCELAMENTO", TEventoMDFe::DescricaoTipoEvento(teCancelamento));
  EXPECT_EQ("Não Definido", TEventoMDFe::DescricaoTipoEvento(teCCe));
  ev.chMDFe = kChave;
  EXPECT_EQ(35, ev.cOrgao());
  EXPECT_EQ("1.00", ev.versaoEvento());
}

TEST(EventoMDFe, EncerramentoRenderizadoSemAlertas) {
  TEventoMDFe set;
  TInfEvento& ev = Evento(set, teEncerramento);
  ev.detEvento.nProt = "935260000000001";
  ev.detEvento.dtEnc = EncodeDate(2026, 2, 11);
  ev.detEvento.cUF = 31;
  ev.detEvento.cMun = 3106200;
  ASSERT_TRUE(set.GerarXML()) << (set.Gerador.ListaDeAlertas.empty() ? "" : set.Gerador.ListaDeAlertas[0]);
  EXPECT_EQ("ID110112" + kChave + "01", ev.id);
  EXPECT_EQ(54u, ev.id.size());
  EXPECT_EQ("<eventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><infEvento Id=\"" + ev.id +
                "\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chMDFe>" + kChave +
                "</chMDFe><dhEvento>2026-02-11T08:07:06</dhEvento><tpEvento>110112</tpEvento><nSeqEvento>1</nSeqEvento>"
                "<detEvento versaoEvento=\"1.00\"><evEncMDFe><descEvento>Encerramento</descEvento><nProt>935260000000001"
                "</nProt><dtEnc>2026-02-11</dtEnc><cUF>31</cUF><cMun>3106200</cMun></evEncMDFe></detEvento></infEvento>"
                "</eventoMDFe>",
            set.XML());
}

struct TCasoDoc {
  std::string doc;
  std::string esperado;  // element written, or "" for none
};
class DocumentoDoAutor : public ::testing::TestWithParam<TCasoDoc> {};
TEST_P(DocumentoDoAutor, CpfOuCnpjPeloNumeroDeDigitos) {
  TEventoMDFe set;
  TInfEvento& ev = Evento(set, teCancelamento, GetParam().doc);
  ev.detEvento.nProt = "935260000000001";
  ev.detEvento.xJust = "Justificativa longa o bastante";
  set.GerarXML();
  if (GetParam().esperado.empty()) {
    EXPECT_FALSE(Contem(set.XML(), "<CPF>"));
    EXPECT_FALSE(Contem(set.XML(), "<CNPJ>"));
  } else {
    EXPECT_TRUE(Contem(set.XML(), GetParam().esperado)) << set.XML();
  }
}
INSTANTIATE_TEST_SUITE_P(EventoMDFe, DocumentoDoAutor,
                         ::testing::Values(TCasoDoc{"123.456.789-09", "<CPF>12345678909</CPF>"},
                                           TCasoDoc{"11.222.333/0001-81", "<CNPJ>11222333000181</CNPJ>"},
                                           TCasoDoc{"1122233300018", ""}),
                         ::vk::teste::PeloCampo<&TCasoDoc::doc>());

TEST(EventoMDFe, SequenciaDoisDigitosEJustificativaCurtaDaAlerta) {
  TEventoMDFe set;
  TInfEvento& ev = Evento(set, teCancelamento);
  ev.nSeqEvento = 12;
  ev.detEvento.nProt = "935260000000001";
  ev.detEvento.xJust = "curta";
  EXPECT_FALSE(set.GerarXML());
  EXPECT_EQ("ID110111" + kChave + "12", ev.id);
  EXPECT_TRUE(Contem(set.XML(), "<xJust>curta</xJust>"));
  ASSERT_EQ(1u, set.Gerador.ListaDeAlertas.size());
  EXPECT_TRUE(Contem(set.Gerador.ListaDeAlertas[0], "Tamanho menor que o mínimo permitido"));
}

TEST(EventoMDFe, InclusaoDeCondutor) {
  TEventoMDFe set;
  TInfEvento& ev = Evento(set, teInclusaoCondutor);
  ev.detEvento.xNome = "MARIA SOUZA";
  ev.detEvento.CPF = "12345678909";
  set.GerarXML();
  EXPECT_TRUE(Contem(set.XML(), "<evIncCondutorMDFe><descEvento>Inclusao Condutor</descEvento><condutor><xNome>"
                                "MARIA SOUZA</xNome><CPF>12345678909</CPF></condutor></evIncCondutorMDFe>"));
}

const std::string kResposta =
    "<retEventoMDFe versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infEvento Id=\"ID935260000000777\">"
    "<tpAmb>2</tpAmb><verAplic>LOCAL</verAplic><cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e "
    "vinculado a MDF-e</xMotivo><chMDFe>" + kChave + "</chMDFe><tpEvento>110112</tpEvento><xEvento>Encerramento</xEvento>"
    "<nSeqEvento>1</nSeqEvento><dhRegEvento>2026-02-11T08:07:09</dhRegEvento><nProt>935260000000777</nProt></infEvento>"
    "</retEventoMDFe>";

TEST(RetEventoMDFe, LeRespostaEProcEventoMontado) {
  TRetEventoMDFe ret;
  ret.XML = kResposta;
  ASSERT_TRUE(ret.LerXml());
  ASSERT_EQ(1u, ret.retEvento.Count());
  const TRetInfEvento& r = ret.retEvento[0].RetInfEvento;
  EXPECT_EQ(135, r.cStat);
  EXPECT_EQ(teEncerramento, r.tpEvento);
  EXPECT_EQ("935260000000777", r.nProt);
  EXPECT_EQ(EncodeDateTime(2026, 2, 11, 8, 7, 9), r.dhRegEvento);

  TEventoMDFe set;
  TInfEvento& ev = Evento(set, teEncerramento);
  ev.detEvento.nProt = "935260000000001";
  ev.detEvento.dtEnc = EncodeDate(2026, 2, 11);
  ev.detEvento.cUF = 31;
  ev.detEvento.cMun = 3106200;
  set.GerarXML();
  // A signature stand-in: procEventoMDFe copies its three parts verbatim.
  std::string pedido = set.XML();
  pedido.insert(pedido.find("</eventoMDFe>"),
                "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><X/></SignedInfo><SignatureValue>"
                "AAA=</SignatureValue><KeyInfo><X509Data><X509Certificate>BBB=</X509Certificate></X509Data></KeyInfo>"
                "</Signature>");
  const std::string proc = MontarProcEventoMDFe(pedido, 1, kResposta, 1);
  EXPECT_EQ(0u, proc.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><procEventoMDFe versao=\"1.00\" "
                          "xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><eventoMDFe versao=\"1.00\"><infEvento Id=\"" +
                          ev.id + "\">"));
  EXPECT_TRUE(Contem(proc, "</infEvento><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><X/>"
                           "</SignedInfo><SignatureValue>AAA=</SignatureValue><KeyInfo>"));
  EXPECT_TRUE(Contem(proc, "</Signature></eventoMDFe><retEventoMDFe versao=\"1.00\"><infEvento Id=\"ID935260000000777\">"));
  EXPECT_EQ("</retEventoMDFe></procEventoMDFe>", proc.substr(proc.size() - 33));

  // Read back, the processed event gives the event and its result.
  TEventoMDFe lido;
  ASSERT_TRUE(lido.LerXMLFromString(proc));
  ASSERT_EQ(1u, lido.Evento.Count());
  EXPECT_EQ(ev.id, lido.Evento[0].InfEvento.id);
  EXPECT_EQ(teEncerramento, lido.Evento[0].InfEvento.tpEvento);
  EXPECT_EQ(3106200, lido.Evento[0].InfEvento.detEvento.cMun);
  EXPECT_EQ("935260000000777", lido.Evento[0].RetInfEvento.nProt);
}

TEST(RetEventoMDFe, RespostaSemResultadoDaUmItemVazio) {
  TRetEventoMDFe ret;
  ret.XML = "<html>erro</html>";
  EXPECT_FALSE(ret.LerXml());
  ASSERT_EQ(1u, ret.retEvento.Count());
  EXPECT_EQ(0, ret.retEvento[0].RetInfEvento.cStat);
}

}  // namespace
}  // namespace vk
