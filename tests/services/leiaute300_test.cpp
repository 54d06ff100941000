// Layout 3.00 through the component: the version setting, manifests signed with the test PKI and
// checked by the standard tools (xmllint with the official schemas, xmlsec1, openssl), the signed
// contingency QR code, the processed document and the seven kinds of event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "mdfe/leiaute300.h"
#include "services/assinatura.h"
#include "services/configuracoes.h"
#include "services/emissor_mdfe.h"
#include "services/evento_mdfe.h"
#include "services/mensagens_ws.h"
#include "services/validacao.h"
#include "tests/mdfe/mdfe300_modelos.h"
#include "tests/nome_caso.h"
#include "tests/services/pki_teste.h"
#include "tests/services/servicos_apoio.h"
#include "tests/ferramenta_externa.h"

namespace vk {
namespace {

// Plain substring test.
bool Contem(const std::string& texto, const std::string& parte) { return texto.find(parte) != std::string::npos; }

// Runs a command of the shell; its exit status, with what it printed in `saida`.
int Executar(const std::string& comando, const teste::TPastaTemp& pasta, std::string* saida = nullptr) {
  const std::string log = pasta / "saida.txt";
  // Both stdout and stderr go to saida.txt in the folder. The value is std::system's raw status,
  // which callers only compare with zero.
  const int r = std::system((comando + " >'" + log + "' 2>&1").c_str());
  if (saida) *saida = teste::LerArquivo(log);
  return r;
}

// xmllint's verdict on a document against an official schema file; "" when valid.
std::string Xmllint(const std::string& documento, const std::string& schema) {
  teste::TPastaTemp pasta;
  teste::GravarArquivo(pasta / "doc.xml", documento);
  std::string saida;
  // --nonet stops xmllint from fetching anything over the network, so the schema and its includes
  // must resolve from PastaSchemasOficiais.
  const int r = Executar("xmllint --noout --nonet --schema '" + teste::PastaSchemasOficiais() + "/" + schema + "' '" +
                             (pasta / "doc.xml") + "'",
                         pasta, &saida);
  return r == 0 ? std::string() : saida;
}

// xmlsec1's verdict on the enveloped signature of `elemento`, trusting the test CA alone.
std::string Xmlsec1(const std::string& documento, const char* elemento) {
  teste::TPastaTemp pasta;
  teste::GravarArquivo(pasta / "doc.xml", documento);
  std::string saida;
  // --id-attr:Id makes the given element's Id attribute an XML ID, so the signature's "#..."
  // reference resolves within the same document. Only the test CA is trusted for the certificate
  // chain.
  const int r = Executar(std::string("xmlsec1 --verify --enabled-reference-uris same-doc --id-attr:Id ") + elemento +
                             " --trusted-pem '" + teste::ArquivoPki("ca.pem") + "' '" + (pasta / "doc.xml") + "'",
                         pasta, &saida);
  return r == 0 ? std::string() : saida;
}

// The value of `&sign=` decoded, checked against the issuer certificate's public key by openssl.
int OpensslConfere(const std::string& dados, const std::string& assinaturaBase64) {
  teste::TPastaTemp pasta;
  teste::GravarArquivo(pasta / "dados.txt", dados);
  teste::GravarArquivo(pasta / "sign.b64", assinaturaBase64 + "\n");
  const std::string pki = teste::ArquivoPki("emitente.pem");
  // The three commands are chained with &&, so any failing step yields a nonzero status. The steps
  // decode the one-line base64 (-A), pull the public key out of the certificate, then verify a
  // SHA-1 signature over exactly the bytes of dados.txt.
  return Executar("openssl base64 -d -A -in '" + (pasta / "sign.b64") + "' -out '" + (pasta / "sign.bin") +
                      "' && openssl x509 -in '" + pki + "' -pubkey -noout -out '" + (pasta / "pub.pem") +
                      "' && openssl dgst -sha1 -verify '" + (pasta / "pub.pem") + "' -signature '" + (pasta / "sign.bin") +
                      "' '" + (pasta / "dados.txt") + "'",
                  pasta);
}

// Same helper as in the instants test: the text between the first `a` and the next `b`, or "" if
// either is absent.
std::string Entre(const std::string& s, const std::string& a, const std::string& b) {
  const auto i = s.find(a);
  if (i == std::string::npos) return {};
  const auto j = s.find(b, i + a.size());
  return j == std::string::npos ? std::string() : s.substr(i + a.size(), j - i - a.size());
}

// The MDFe element alone (the validator's and xmlsec1's input).
std::string ElementoMDFe(const std::string& xml) {
  const auto i = xml.find("<MDFe xmlns");
  const auto f = xml.find("</MDFe>");
  // 7 is the length of "</MDFe>", so the closing tag is kept. The result is "" when either end is
  // missing.
  return i == std::string::npos || f == std::string::npos ? std::string() : xml.substr(i, f + 7 - i);
}

// ---------------------------------------------------------------- the setting

struct CasoVersao {
  // Text handed to TGeralConf::Versao.
  const char* texto;
  // Whether Versao accepts that text or throws.
  bool aceita;
  // Layout expected after acceptance; not checked for refused texts.
  TVersaoLeiaute esperada;
};

class VersaoDaConfiguracao : public testing::TestWithParam<CasoVersao> {};

TEST_P(VersaoDaConfiguracao, LidaDoTextoOuRecusadaSemMudar) {
  TEmissorMDFe emissor;
  TGeralConf& geral = emissor.Configuracoes().Geral();
  EXPECT_EQ(geral.VersaoLeiaute, vl100) << "padrão";
  // Starting from vl300 rather than the default makes both outcomes visible: an accepted "" must
  // move back to vl100, and a refused text must leave vl300.
  geral.VersaoLeiaute = vl300;
  if (GetParam().aceita) {
    geral.Versao(GetParam().texto);
    EXPECT_EQ(geral.VersaoLeiaute, GetParam().esperada);
    EXPECT_EQ(geral.Versao(), VersaoLeiauteToStr(GetParam().esperada));
  } else {
    try {
      geral.Versao(GetParam().texto);
      ADD_FAILURE() << "aceitou " << GetParam().texto;
    } catch (const EVKException& e) {
      EXPECT_TRUE(Contem(e.what(), "Versão do leiaute do MDF-e inválida")) << e.what();
    }
    EXPECT_EQ(geral.VersaoLeiaute, vl300) << "uma versão recusada não muda a configuração";
  }
}

// Surrounding spaces are trimmed, an empty text means 1.00, and any other spelling, including "3"
// and "3,00", is refused.
INSTANTIATE_TEST_SUITE_P(Textos, VersaoDaConfiguracao,
                         testing::Values(CasoVersao{"1.00", true, vl100}, CasoVersao{"3.00", true, vl300},
                                         CasoVersao{" 3.00 ", true, vl300}, CasoVersao{"", true, vl100},
                                         CasoVersao{"2.00", false, vl100}, CasoVersao{"3", false, vl100},
                                         CasoVersao{"3,00", false, vl100}),
                         [](const auto& info) { return teste::NomeDoCaso(info.index, info.param.texto); });

// ---------------------------------------------------------------- the component in 3.00

class Componente300 : public testing::Test {
 protected:
  // After the tool check, Configurar wires the emitter to the temporary folder and the fake clock.
  // Versao("3.00") runs last, so every manifest added afterwards takes layout 3.00.
  void SetUp() override {
    VK_EXIGE_PROGRAMAS("xmllint xmlsec1 openssl");
    teste::Configurar(emissor, "127.0.0.1:1", pasta.Caminho(), relogio);
    emissor.Configuracoes().Geral().Versao("3.00");
  }

  // A new manifest of the collection filled by one of the 3.00 models (without its sample signature).
  Manifesto& Novo(const std::function<void(TMDFe&)>& modelo) {
    Manifesto& m = emissor.Manifestos().Add();
    modelo(m.MDFe);
    m.MDFe.signature = TSignature();
    return m;
  }

  // Declared before `emissor`, so the folder and the clock are built before it and outlive it.
  teste::TPastaTemp pasta;
  teste::TRelogioFalso relogio;
  TEmissorMDFe emissor;
};

TEST_F(Componente300, NovoManifestoSegueAVersaoConfigurada) {
  // The layout is copied into the manifest when it is added, so changing the setting only affects
  // later additions.
  EXPECT_EQ(emissor.Manifestos().Add().MDFe.Versao, vl300);
  emissor.Configuracoes().Geral().Versao("1.00");
  EXPECT_EQ(emissor.Manifestos().Add().MDFe.Versao, vl100);
}

struct CasoModelo {
  const char* nome;
  void (*preencher)(TMDFe&);
  // Tag of the modal group that teste300::GrupoModal cuts out of the document.
  const char* modal;
  // Official schema that the modal group is validated against on its own.
  const char* schemaModal;
};

class Manifesto300Assinado : public Componente300, public testing::WithParamInterface<CasoModelo> {};

TEST_P(Manifesto300Assinado, ValidoPelosSchemasOficiaisEAssinaturaConferidaPeloXmlsec1) {
  Manifesto& m = Novo([](TMDFe& d) { GetParam().preencher(d); });
  // Assinar signs every manifest in the collection. Valida throws on an invalid one and leaves the
  // reason in ErroValidacaoCompleto.
  emissor.Manifestos().Assinar();
  ASSERT_NO_THROW(emissor.Manifestos().Valida()) << m.ErroValidacaoCompleto;
  const std::string xml = m.XML();
  const std::string doc = ElementoMDFe(xml);
  ASSERT_FALSE(doc.empty()) << xml;
  EXPECT_TRUE(Contem(doc, "versao=\"3.00\""));
  // The QR code sits between infMDFe and the signature.
  const auto supl = doc.find("<infMDFeSupl>");
  EXPECT_TRUE(supl != std::string::npos && supl > doc.find("</infMDFe>") && supl < doc.find("<Signature"));
  // Outside contingency the QR code carries only the key and the environment. The '&' appears as
  // "&amp;" because this is the escaped XML text.
  EXPECT_EQ(Entre(doc, "<qrCodMDFe>", "</qrCodMDFe>"),
            std::string(kURLQRCodeMDFe) + "?chMDFe=" + m.Chave() + "&amp;tpAmb=2");

  EXPECT_EQ(Xmllint(doc, "mdfe_v3.00.xsd"), "");
  EXPECT_EQ(Xmllint(teste300::GrupoModal(doc, GetParam().modal), GetParam().schemaModal), "");
  // Validated first against the main schema, then the modal group against its own schema, then the
  // signature by xmlsec1.
  EXPECT_EQ(Xmlsec1(doc, "infMDFe"), "");

  // A changed byte of the signed content is caught by the same tool.
  std::string alterado = doc;
  const auto p = alterado.find("<nMDF>123</nMDF>");
  ASSERT_NE(p, std::string::npos);
  // 16 characters replace 16. Changing the number inside infMDFe changes the digest, so
  // verification must fail.
  alterado.replace(p, 16, "<nMDF>124</nMDF>");
  EXPECT_NE(Xmlsec1(alterado, "infMDFe"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Modelos, Manifesto300Assinado,
    testing::Values(CasoModelo{"RodoviarioTipico", [](TMDFe& m) { teste300::RodoviarioTipico(m); }, "rodo",
                               "mdfeModalRodoviario_v3.00.xsd"},
                    CasoModelo{"RodoviarioCompleto", teste300::RodoviarioCompleto, "rodo", "mdfeModalRodoviario_v3.00.xsd"},
                    CasoModelo{"Aereo", teste300::Aereo, "aereo", "mdfeModalAereo_v3.00.xsd"},
                    CasoModelo{"Aquaviario", teste300::Aquaviario, "aquav", "mdfeModalAquaviario_v3.00.xsd"},
                    CasoModelo{"Ferroviario", teste300::Ferroviario, "ferrov", "mdfeModalFerroviario_v3.00.xsd"}),
    [](const auto& info) { return teste::NomeDoCaso(info.index, info.param.nome); });

TEST_F(Componente300, ContingenciaAssinaAChaveDoQRCodeComOCertificadoDoEmitente) {
  Manifesto& m = Novo([](TMDFe& d) { teste300::RodoviarioTipico(d); });
  m.MDFe.Ide.tpEmis = teContingencia;
  emissor.Manifestos().Assinar();
  ASSERT_NO_THROW(emissor.Manifestos().Valida()) << m.ErroValidacaoCompleto;
  const std::string chave = m.Chave();
  // The contingency emission type shows up in the key at index 34.
  ASSERT_EQ(chave[34], '2');
  const std::string qr = m.MDFe.infMDFeSupl.qrCodMDFe;
  // The field holds the unescaped '&'; the rendered XML has "&amp;" instead (see signXml below).
  const std::string prefixo = std::string(kURLQRCodeMDFe) + "?chMDFe=" + chave + "&tpAmb=2&sign=";
  ASSERT_EQ(qr.compare(0, prefixo.size(), prefixo), 0) << qr;
  const std::string sign = qr.substr(prefixo.size());
  // 256 signature bytes in base64 make ceil(256 / 3) * 4 = 344 characters.
  EXPECT_EQ(sign.size(), 344u) << "RSA-2048 em base64";

  // The signature covers the 44-character key alone, not the whole URL.
  EXPECT_EQ(OpensslConfere(chave, sign), 0) << "a assinatura confere com a chave pública do certificado";
  std::string outra = chave;
  // Swapping index 30 between '9' and '8' always changes the key.
  outra[30] = outra[30] == '9' ? '8' : '9';
  EXPECT_NE(OpensslConfere(outra, sign), 0) << "e não confere com outra chave";

  const std::string doc = ElementoMDFe(m.XML());
  EXPECT_EQ(Xmllint(doc, "mdfe_v3.00.xsd"), "");
  EXPECT_EQ(Xmlsec1(doc, "infMDFe"), "");

  // The check of the tool's "verificar": the sign is this key's, by the document's certificate.
  std::string motivo;
  EXPECT_TRUE(ConfereQRCodeContingencia(doc, motivo)) << motivo;
  const std::string signXml = Entre(doc, "&amp;sign=", "</qrCodMDFe>");
  std::string trocado = signXml;
  // Swapping index 10 between 'A' and 'B' always changes the signature text.
  trocado[10] = trocado[10] == 'A' ? 'B' : 'A';
  std::string adulterado = doc;
  adulterado.replace(adulterado.find(signXml), signXml.size(), trocado);
  EXPECT_FALSE(ConfereQRCodeContingencia(adulterado, motivo));
  EXPECT_TRUE(Contem(motivo, "não confere")) << motivo;
  std::string outraChaveNoQR = doc;
  const auto pChave = outraChaveNoQR.find("chMDFe=" + chave);
  // 7 skips "chMDFe=" and 44 is the key's length, so only the key inside the QR code is replaced,
  // by one the signature was not made for.
  outraChaveNoQR.replace(pChave + 7, 44, outra);
  EXPECT_FALSE(ConfereQRCodeContingencia(outraChaveNoQR, motivo));
  EXPECT_TRUE(Contem(motivo, "difere da chave do MDF-e")) << motivo;
  // A fixture with no contingency QR code passes without any check.
  EXPECT_TRUE(ConfereQRCodeContingencia(ElementoMDFe(teste::Fixture("mdfe-rodo.xml")), motivo)) << "sem QR Code, nada a conferir";

  // Rendering again keeps the same QR code (the certificate is not asked again).
  EXPECT_EQ(Entre(m.XML(), "<qrCodMDFe>", "</qrCodMDFe>"), Entre(doc, "<qrCodMDFe>", "</qrCodMDFe>"));
}

TEST(AssinaturaRSASHA1, ConfereComOCertificadoQueAssinouENaoComOutro) {
  const TCertificado emitente = LerCertificado(teste::ArquivoPki("emitente.p12"));
  const TCertificado outra = LerCertificado(teste::ArquivoPki("outra.p12"));
  const std::string dados = teste300::Chave(58, 7);
  const std::string assinatura = AssinarRSASHA1(dados, emitente);
  // The raw signature is 256 bytes, which is 2048 bits; the base64 form appears only inside the QR
  // code.
  EXPECT_EQ(assinatura.size(), 256u);
  EXPECT_TRUE(ConfereAssinaturaRSASHA1(dados, assinatura, emitente.Base64Certificado()));
  EXPECT_FALSE(ConfereAssinaturaRSASHA1(dados, assinatura, outra.Base64Certificado()));
  EXPECT_FALSE(ConfereAssinaturaRSASHA1(dados + "0", assinatura, emitente.Base64Certificado()));
  // A certificate text that is not base64 makes the check return false rather than throw.
  EXPECT_FALSE(ConfereAssinaturaRSASHA1(dados, assinatura, "não é base64"));
  // Signing with an empty certificate throws.
  EXPECT_THROW(AssinarRSASHA1(dados, TCertificado()), EVKException);
}

// ---------------------------------------------------------------- processed document

struct CasoProtocolo {
  const char* nome;
  // cStat written into the protocol; only 100 is expected to join.
  int cStat;
  // Puts a different key into the protocol.
  bool outraChave;
  // Puts a digest into the protocol that differs from the signature's DigestValue.
  bool outroDigest;
  // Whether m.XML() should render mdfeProc.
  bool junta;
};

class Processado300 : public Componente300, public testing::WithParamInterface<CasoProtocolo> {};

// The protocol is joined only when cStat is 100, the key is the manifest's own and digVal equals
// the signature's DigestValue. Otherwise the output is the signed document, byte for byte.
TEST_P(Processado300, JuntaSoAAutorizacaoDestaChaveEDesteDigest) {
  Manifesto& m = Novo([](TMDFe& d) { teste300::RodoviarioTipico(d); });
  emissor.Manifestos().Assinar();
  const std::string assinado = ElementoMDFe(m.XML());
  TProcMDFe& p = m.MDFe.procMDFe;
  p.tpAmb = taHomologacao;
  p.verAplic = "SVRS202510";
  p.chMDFe = GetParam().outraChave ? teste300::Chave(58, 999) : m.Chave();
  p.dhRecbto = EncodeDateTime(2025, 10, 5, 8, 10, 0);
  p.nProt = "935250000012345";
  p.digVal = GetParam().outroDigest ? "AAAAAAAAAAAAAAAAAAAAAAAAAAA=" : m.MDFe.signature.DigestValue;
  p.cStat = GetParam().cStat;
  p.xMotivo = "Autorizado o uso do MDF-e";
  const std::string xml = m.XML();
  if (GetParam().junta) {
    EXPECT_TRUE(Contem(xml, "<mdfeProc versao=\"3.00\"")) << xml;
    // Everything from the first "<mdfeProc" onward, which is what the proc schema and xmlsec1 are
    // given.
    const std::string proc = xml.substr(xml.find("<mdfeProc"));
    EXPECT_EQ(Xmllint(proc, "procMDFe_v3.00.xsd"), "");
    // The signature embedded in mdfeProc still verifies once the protocol is added.
    EXPECT_EQ(Xmlsec1(proc, "infMDFe"), "");
  } else {
    EXPECT_FALSE(Contem(xml, "mdfeProc")) << xml;
    EXPECT_EQ(ElementoMDFe(xml), assinado) << "o documento assinado fica como estava";
  }
}

INSTANTIATE_TEST_SUITE_P(Protocolos, Processado300,
                         testing::Values(CasoProtocolo{"Autorizado", 100, false, false, true},
                                         CasoProtocolo{"Rejeitado", 204, false, false, false},
                                         CasoProtocolo{"OutraChave", 100, true, false, false},
                                         CasoProtocolo{"OutroDigest", 100, false, true, false}),
                         [](const auto& info) { return teste::NomeDoCaso(info.index, info.param.nome); });

// ---------------------------------------------------------------- events

TinfPagCollectionItem& Pagamento(TinfPagCollection& pags) {
  auto& p = pags.Add();
  p.xNome = "Contratante Ltda";
  p.CNPJCPF = "11444777000161";
  auto& c = p.Comp.Add();
  c.tpComp = "01";
  c.vComp = 1500;
  p.vContrato = 1500;
  p.indPag = 1;
  p.vAdiant = 500;
  auto& z = p.infPrazo.Add();
  z.nParcela = 1;
  z.dVenc = EncodeDate(2025, 11, 5);
  z.vParcela = 1000;
  p.tpAntecip = "0";
  p.infBanc.PIX = "pagamentos@exemplo.com.br";
  return p;
}

struct CasoEvento {
  const char* nome;
  TpcnTpEvento tipo;
  // tpEvento code, also the part of the Id after "ID".
  const char* codigo;
  // Tag of the detail group that SeparaGrupo extracts.
  const char* detalhe;
  const char* schemaDetalhe;
  void (*preencher)(TDetEvento&);
};

class Evento300 : public testing::TestWithParam<CasoEvento> {};

TEST_P(Evento300, AssinadoEValidoPeloSchemaDoEventoEDoDetalhe) {
  VK_EXIGE_PROGRAMAS("xmllint xmlsec1");
  const CasoEvento& caso = GetParam();
  TEventoMDFe eventos;
  TInfEvento& ev = eventos.Evento.Add().InfEvento;
  ev.Versao = vl300;
  ev.tpEvento = caso.tipo;
  ev.tpAmb = taHomologacao;
  // The author is given with punctuation; the generator writes digits only (compare
  // EventoComum300's "<CNPJ>11222333000181</CNPJ>").
  ev.CNPJ = "11.222.333/0001-81";
  ev.chMDFe = teste300::Chave(58, 77);
  ev.dhEvento = EncodeDateTime(2025, 10, 6, 14, 0, 0);
  ev.nSeqEvento = 1;
  ev.detEvento.nProt = "935250000012345";
  caso.preencher(ev.detEvento);
  // GerarXML returns false when it records alerts, and the first alert explains the failure.
  ASSERT_TRUE(eventos.GerarXML()) << (eventos.Gerador.ListaDeAlertas.empty() ? "" : eventos.Gerador.ListaDeAlertas[0]);
  // Id is "ID", then the event code, the key and the sequence as two digits.
  EXPECT_EQ(ev.id, "ID" + std::string(caso.codigo) + ev.chMDFe + "01");
  EXPECT_TRUE(Contem(eventos.XML(), "<dhEvento>2025-10-06T14:00:00-03:00</dhEvento>")) << eventos.XML();
  EXPECT_EQ(IdentificaTipoSchema(eventos.XML()) == tsEventoDesconhecido, false);

  const TCertificado cert = LerCertificado(teste::ArquivoPki("emitente.p12"));
  std::string mensagem;
  std::string assinado;
  ASSERT_TRUE(Assinar(eventos.XML(), cert, mensagem, assinado)) << mensagem;
  std::string motivo;
  // Valida checks the signed event against the official schemas and puts the reason in `motivo`.
  EXPECT_TRUE(Valida(assinado, motivo, teste::PastaSchemasOficiais())) << motivo;
  EXPECT_EQ(Xmllint(assinado, "eventoMDFe_v3.00.xsd"), "");
  // SeparaGrupo returns the group's inner content, so it is wrapped again in its tag with the
  // MDF-e namespace before the detail schema sees it.
  const std::string detalhe = std::string("<") + caso.detalhe + " xmlns=\"http://www.portalfiscal.inf.br/mdfe\">" +
                              SeparaGrupo(assinado, caso.detalhe) + "</" + caso.detalhe + ">";
  EXPECT_EQ(Xmllint(detalhe, caso.schemaDetalhe), "");
  EXPECT_EQ(Xmlsec1(assinado, "infEvento"), "");

  // The processed event joins the request and the authorizer's 3.00 answer.
  const std::string resposta =
      "<retEventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><infEvento><tpAmb>2</tpAmb>"
      "<verAplic>SVRS202510</verAplic><cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a "
      "MDF-e</xMotivo><chMDFe>" +
      ev.chMDFe + "</chMDFe><tpEvento>" + caso.codigo +
      "</tpEvento><xEvento>Evento</xEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>2025-10-06T14:00:05-03:00"
      "</dhRegEvento><nProt>935250000054321</nProt></infEvento></retEventoMDFe>";
  // The signed request and the authorizer's 3.00 answer are combined into one procEventoMDFe.
  const std::string proc = MontarProcEventoMDFe(assinado, 1, resposta, 1);
  EXPECT_TRUE(Contem(proc, "<procEventoMDFe versao=\"3.00\"")) << proc;
  EXPECT_EQ(Xmllint(proc, "procEventoMDFe_v3.00.xsd"), "");
  EXPECT_EQ(Xmlsec1(proc, "infEvento"), "");

  // Read back, it keeps its layout and type.
  TEventoMDFe lido;
  // Parsing the proc restores the event's layout and type and the answer's cStat.
  EXPECT_TRUE(lido.LerXMLFromString(proc));
  EXPECT_EQ(lido.Evento[0].InfEvento.Versao, vl300);
  EXPECT_EQ(lido.Evento[0].InfEvento.tpEvento, caso.tipo);
  EXPECT_EQ(lido.Evento[0].RetInfEvento.cStat, 135);
}

INSTANTIATE_TEST_SUITE_P(
    Tipos, Evento300,
    testing::Values(
        CasoEvento{"Cancelamento", teCancelamento, "110111", "evCancMDFe", "evCancMDFe_v3.00.xsd",
                   [](TDetEvento& d) { d.xJust = "Carga não embarcada por avaria"; }},
        CasoEvento{"Encerramento", teEncerramento, "110112", "evEncMDFe", "evEncMDFe_v3.00.xsd",
                   [](TDetEvento& d) {
                     d.dtEnc = EncodeDate(2025, 10, 6);
                     d.cUF = 41;
                     d.cMun = 4106902;
                     d.indEncPorTerceiro = true;
                   }},
        CasoEvento{"InclusaoCondutor", teInclusaoCondutor, "110114", "evIncCondutorMDFe", "evIncCondutorMDFe_v3.00.xsd",
                   [](TDetEvento& d) {
                     d.xNome = "José Conceição";
                     d.CPF = "123.456.789-09";
                   }},
        CasoEvento{"InclusaoDFe", teInclusaoDFe, "110115", "evIncDFeMDFe", "evInclusaoDFeMDFe_v3.00.xsd",
                   [](TDetEvento& d) {
                     d.cMunCarrega = 3550308;
                     d.xMunCarrega = "São Paulo";
                     auto& doc = d.infDoc.Add();
                     doc.cMunDescarga = 3509502;
                     doc.xMunDescarga = "Campinas";
                     doc.chNFe = teste300::Chave(55, 501);
                   }},
        CasoEvento{"PagamentoOperacao", tePagamentoOperacao, "110116", "evPagtoOperMDFe", "evPagtoOperMDFe_v3.00.xsd",
                   [](TDetEvento& d) {
                     d.qtdViagens = 2;
                     d.nroViagem = 1;
                     Pagamento(d.infPag);
                   }},
        CasoEvento{"ConfirmaServico", teConfirmaServico, "110117", "evConfirmaServMDFe", "evConfirmaServMDFe_v3.00.xsd",
                   [](TDetEvento&) {}},
        CasoEvento{"AlteracaoPagamento", teAlteracaoPagamento, "110118", "evAlteracaoPagtoServMDFe",
                   "evAlteracaoPagtoServMDFe_v3.00.xsd", [](TDetEvento& d) {
                     TinfBanc& banco = Pagamento(d.infPag).infBanc;
                     // Here the payment names a bank and an agency instead of a PIX key.
                     banco.PIX.clear();
                     banco.codBanco = "001";
                     banco.codAgencia = "1234";
                   }}),
    [](const auto& info) { return teste::NomeDoCaso(info.index, info.param.nome); });

// Identifier, author and date of the common part: CPF authors, three-digit sequences, the offset of
// the state at the head of the key (one state in each time zone).
struct CasoComum {
  const char* nome;
  int cUF;
  // Author as given; punctuation is allowed.
  const char* autor;
  int nSeq;
  // Element the author must appear as, CNPJ or CPF by its length.
  const char* tagAutor;
  // Tail of the Id, which is the sequence written with at least two digits.
  const char* sufixoId;
  // Offset expected for the state at the head of the key.
  const char* fuso;
};

class EventoComum300 : public testing::TestWithParam<CasoComum> {};

TEST_P(EventoComum300, IdAutorEFusoDoEstado) {
  const CasoComum& caso = GetParam();
  std::string chave;
  // The case's cUF goes to the head of the key; the offset and cOrgao both come from there.
  ASSERT_TRUE(GerarChave300(chave, caso.cUF, teste300::kEmissao, "11222333000181", 58, 1, 5, 1, 12345678));
  TEventoMDFe eventos;
  TInfEvento& ev = eventos.Evento.Add().InfEvento;
  ev.Versao = vl300;
  ev.tpEvento = teConfirmaServico;
  ev.tpAmb = taHomologacao;
  ev.CNPJ = caso.autor;
  ev.chMDFe = chave;
  ev.dhEvento = EncodeDateTime(2025, 10, 6, 14, 0, 0);
  ev.nSeqEvento = caso.nSeq;
  ev.detEvento.nProt = "935250000012345";
  EXPECT_TRUE(eventos.GerarXML());
  // nSeq 1 gives "01", 12 gives "12" and 100 gives "100".
  EXPECT_EQ(ev.id, "ID110117" + chave + caso.sufixoId);
  EXPECT_TRUE(Contem(eventos.XML(), caso.tagAutor)) << eventos.XML();
  EXPECT_TRUE(Contem(eventos.XML(), std::string("<dhEvento>2025-10-06T14:00:00") + caso.fuso + "</dhEvento>"))
      << eventos.XML();
  EXPECT_TRUE(Contem(eventos.XML(), "<cOrgao>" + std::to_string(caso.cUF) + "</cOrgao>"));
  const std::string erro = Xmllint(eventos.XML(), "eventoMDFe_v3.00.xsd");
  // The event is not signed, so the schema's only complaint must concern Signature; every other
  // field already passes.
  EXPECT_TRUE(Contem(erro, "Signature")) << "sem assinatura, o schema só reclama dela: " << erro;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, EventoComum300,
    testing::Values(CasoComum{"SP_CNPJ", 35, "11.222.333/0001-81", 1, "<CNPJ>11222333000181</CNPJ>", "01", "-03:00"},
                    CasoComum{"AM_CPF", 13, "123.456.789-09", 12, "<CPF>12345678909</CPF>", "12", "-04:00"},
                    CasoComum{"AC_Seq100", 12, "11222333000181", 100, "<nSeqEvento>100</nSeqEvento>", "100", "-05:00"}),
    [](const auto& info) { return teste::NomeDoCaso(info.index, info.param.nome); });

struct CasoAlertaEvento {
  const char* nome;
  // Breaks one field of an otherwise valid event.
  void (*estragar)(TInfEvento&);
  // Text that at least one alert must contain.
  const char* tag;
};

class AlertaEvento300 : public testing::TestWithParam<CasoAlertaEvento> {};

TEST_P(AlertaEvento300, CampoForaDoLimiteGeraAlerta) {
  TEventoMDFe eventos;
  TInfEvento& ev = eventos.Evento.Add().InfEvento;
  ev.Versao = vl300;
  ev.tpEvento = tePagamentoOperacao;
  ev.tpAmb = taHomologacao;
  ev.CNPJ = "11222333000181";
  ev.chMDFe = teste300::Chave(58, 77);
  ev.dhEvento = EncodeDateTime(2025, 10, 6, 14, 0, 0);
  ev.nSeqEvento = 1;
  ev.detEvento.nProt = "935250000012345";
  ev.detEvento.qtdViagens = 1;
  ev.detEvento.nroViagem = 1;
  Pagamento(ev.detEvento.infPag);
  // Generating once before breaking anything proves that any alert comes from the change alone.
  ASSERT_TRUE(eventos.GerarXML()) << "o evento de base é válido";
  GetParam().estragar(ev);
  // The same object is generated again after the change and must refuse.
  EXPECT_FALSE(eventos.GerarXML());
  bool achou = false;
  for (const auto& a : eventos.Gerador.ListaDeAlertas) achou = achou || Contem(a, GetParam().tag);
  EXPECT_TRUE(achou) << GetParam().tag;
}

INSTANTIATE_TEST_SUITE_P(
    Campos, AlertaEvento300,
    testing::Values(CasoAlertaEvento{"nSeqEvento1000", [](TInfEvento& e) { e.nSeqEvento = 1000; }, "nSeqEvento"},
                    CasoAlertaEvento{"ChaveComDVErrado", [](TInfEvento& e) { e.chMDFe[43] = e.chMDFe[43] == '0' ? '1' : '0'; },
                                     "chMDFe"},
                    CasoAlertaEvento{"AutorCNPJInvalido", [](TInfEvento& e) { e.CNPJ = "11222333000182"; }, "CNPJ"},
                    CasoAlertaEvento{"SemPagamento", [](TInfEvento& e) { e.detEvento.infPag.Clear(); }, "infPag"},
                    CasoAlertaEvento{"SemComponente",
                                     [](TInfEvento& e) { e.detEvento.infPag[0].Comp.Clear(); }, "Comp"},
                    CasoAlertaEvento{"PrazoAVista", [](TInfEvento& e) { e.detEvento.infPag[0].indPag = 0; }, "infPrazo"},
                    CasoAlertaEvento{"ViagemAlemDoTotal", [](TInfEvento& e) { e.detEvento.nroViagem = 2; }, "nroViagem"},
                    CasoAlertaEvento{"tpCompFora", [](TInfEvento& e) { e.detEvento.infPag[0].Comp[0].tpComp = "05"; },
                                     "tpComp"}),
    [](const auto& info) { return teste::NomeDoCaso(info.index, info.param.nome); });

// A 3.00 situation answer lists every event of the manifest, those the authority generates too.
TEST(Situacao300, GuardaEventosQueNaoConheceEOsDoLeiaute300) {
  const std::string chave = teste300::Chave(58, 77);
  // Builds one processed 3.00 event of the given type code and detail, together with its
  // registered answer.
  auto proc = [&](const std::string& tipo, const std::string& detalhe) {
    return "<procEventoMDFe versao=\"3.00\"><eventoMDFe versao=\"3.00\"><infEvento Id=\"ID" + tipo + chave +
           "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chMDFe>" + chave +
           "</chMDFe><dhEvento>2025-10-06T11:00:00-03:00</dhEvento><tpEvento>" + tipo +
           "</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\">" + detalhe +
           "</detEvento></infEvento></eventoMDFe><retEventoMDFe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb>"
           "<verAplic>T</verAplic><cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chMDFe>" +
           chave + "</chMDFe><tpEvento>" + tipo + "</tpEvento><nSeqEvento>1</nSeqEvento>"
           "<dhRegEvento>2025-10-06T11:00:01-03:00</dhRegEvento><nProt>935250000000009</nProt></infEvento>"
           "</retEventoMDFe></procEventoMDFe>";
  };
  TRetConsSitMDFe ret;
  ret.ChaveConsultada = chave;
  // One of the two events has the code 510620, which the test treats as an unknown type.
  ret.XML = "<retConsSitMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><tpAmb>2</tpAmb>"
            "<verAplic>T</verAplic><cStat>100</cStat><xMotivo>Autorizado</xMotivo><cUF>35</cUF>" +
            proc("510620", "<evMDFeRegPassagemAuto><descEvento>Registro de Passagem Automatico</descEvento>"
                           "</evMDFeRegPassagemAuto>") +
            proc("110117", "<evConfirmaServMDFe><descEvento>Confirmacao Servico Transporte</descEvento>"
                           "<nProt>935250000012345</nProt></evConfirmaServMDFe>") +
            "</retConsSitMDFe>";
  ASSERT_TRUE(ret.LerXml());
  ASSERT_EQ(ret.procEventoMDFe.Count(), 2u);
  // The unknown type is kept in order, and its raw code survives in tpEventoLido.
  const TInfEvento& desconhecido = ret.procEventoMDFe[0].RetEventoMDFe().InfEvento;
  EXPECT_EQ(desconhecido.tpEventoLido, "510620");
  EXPECT_EQ(desconhecido.Versao, vl300);
  const TInfEvento& confirmacao = ret.procEventoMDFe[1].RetEventoMDFe().InfEvento;
  EXPECT_EQ(confirmacao.tpEvento, teConfirmaServico);
  EXPECT_EQ(confirmacao.detEvento.nProt, "935250000012345");
  // The answer half of the second processed event is kept with its cStat.
  EXPECT_EQ(ret.procEventoMDFe[1].RetEventoMDFe().retEvento[0].RetInfEvento.cStat, 135);
}

TEST(Evento100, TiposDoLeiaute300SaoRecusados) {
  // Versao is never set, so these events use the default 1.00 layout.
  for (TpcnTpEvento tipo : {teInclusaoDFe, tePagamentoOperacao, teConfirmaServico, teAlteracaoPagamento}) {
    TEventoMDFe eventos;
    TInfEvento& ev = eventos.Evento.Add().InfEvento;
    ev.tpEvento = tipo;
    ev.chMDFe = "35260211222333000181580010000001231123456789";
    try {
      eventos.GerarXML();
      ADD_FAILURE() << "o leiaute 1.00 gerou o evento " << TpEventoToStr(tipo);
    } catch (const EventoException& e) {
      EXPECT_TRUE(Contem(e.what(), "apenas no leiaute 3.00")) << e.what();
    }
  }
}

}  // namespace
}  // namespace vk
