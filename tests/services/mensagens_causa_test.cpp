// Failures that keep their written message as the first line and say the cause after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "services/assinatura.h"
#include "services/certificados.h"
#include "services/transporte_http.h"
#include "services/xml_seguro.h"
#include "services/manifestos.h"
#include "services/webservices.h"
#include "core/codepage.h"
#include "tests/services/pki_teste.h"
#include "tests/services/servicos_apoio.h"

namespace vk {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using teste::TPastaTemp;

// Runs f and returns the what() text of the std::exception it throws, or "(nada lançado)" when it
// returns normally. Exceptions not derived from std::exception pass through.
std::string Mensagem(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nada lançado)";
}

// One certificate-store case: the PKI files copied into an empty store, an optional extra setup
// step, the value of the password variable, and the fragments the failure message must contain.
struct TCasoCertificado {
  std::string nome;
  std::vector<const char*> arquivos;  // copied from the test PKI
  // Runs after the copies, to write invalid files or change file modes.
  std::function<void(const TPastaTemp&)> preparar;
  const char* senhaAmbiente;          // nullptr: none
  std::vector<std::string> causas;    // each must be in the message after the first line
};

class CertificadoNaoEncontradoTest : public ::testing::TestWithParam<TCasoCertificado> {};

// Loading serial 5A0E0001 from the prepared store must fail with the fixed first line and CRLF at
// position 0, contain every expected cause, and never echo the emitter's real password.
TEST_P(CertificadoNaoEncontradoTest, PrimeiraLinhaEDepoisACausa) {
  const auto& c = GetParam();
  TPastaTemp loja;
  for (const char* arquivo : c.arquivos) loja.CopiarDaPki({arquivo});
  if (c.preparar) c.preparar(loja);
  // The guard sets or clears VKMDFE_CERT_PASSWORD only for this test and restores it on exit.
  teste::TVariavelAmbiente senha("VKMDFE_CERT_PASSWORD", c.senhaAmbiente);
  const std::string msg = Mensagem([&] { TLojaCertificados(loja.Caminho()).Carregar("5A0E0001"); });
  EXPECT_EQ(0u, msg.find("Certificado Digital não encontrado!\r\n")) << msg;
  for (const auto& causa : c.causas) EXPECT_THAT(msg, HasSubstr(causa));
  EXPECT_THAT(msg, Not(HasSubstr(teste::SenhaPki("emitente"))));
}

// Writes the file and then sets its mode, 0600 unless stated, the owner-only mode the sem_senha
// case expects the message to recommend.
void Gravar(const TPastaTemp& p, const std::string& nome, const std::string& texto, mode_t modo = 0600) {
  teste::GravarArquivo(p / nome, texto);
  ::chmod((p / nome).c_str(), modo);
}

// Each case is named by its nome field. The cases cover a missing password, a wrong one, files
// that are neither PKCS#12 nor PEM, a password file or private key readable by others, and a store
// holding only another serial.
INSTANTIATE_TEST_SUITE_P(
    Certificados, CertificadoNaoEncontradoTest,
    ::testing::Values(
        TCasoCertificado{"sem_senha", {"emitente.p12"}, nullptr, nullptr,
                         {"emitente.p12 exige senha", ".senha", "modo 600", "VKMDFE_CERT_PASSWORD"}},
        TCasoCertificado{"senha_errada", {"emitente.p12"}, nullptr, "errada-123", {"Senha incorreta para o certificado"}},
        TCasoCertificado{"arquivo_que_nao_e_pkcs12", {},
                         [](const TPastaTemp& p) { Gravar(p, "empresa.pfx", "isto não é um certificado"); }, nullptr,
                         {"empresa.pfx não é um certificado PKCS#12 válido"}},
        TCasoCertificado{"arquivo_que_nao_e_pem", {},
                         [](const TPastaTemp& p) {
                           // A PEM header with no body and a junk key file; the expected cause is
                           // the certificate file, not the key.
                           Gravar(p, "empresa.pem", "-----BEGIN NADA-----");
                           Gravar(p, "empresa.key", "x");
                         },
                         nullptr, {"empresa.pem não contém um certificado PEM válido"}},
        TCasoCertificado{"senha_legivel_por_outros", {"emitente.p12", "emitente.senha"},
                         [](const TPastaTemp& p) { ::chmod((p / "emitente.senha").c_str(), 0644); }, nullptr,
                         {"emitente.senha", "chmod 600"}},
        TCasoCertificado{"chave_privada_legivel_por_outros", {"emitente.pem", "emitente.key"},
                         [](const TPastaTemp& p) { ::chmod((p / "emitente.key").c_str(), 0640); }, nullptr,
                         {"chave privada", "emitente.key", "chmod 600"}},
        TCasoCertificado{"outra_serie_apenas", {"outra.pem", "outra.key"}, nullptr, nullptr,
                         {"Nenhum certificado com o número de série 5A0E0001"}}),
    [](const ::testing::TestParamInfo<TCasoCertificado>& i) { return i.param.nome; });

// A private key with mode 0400 (owner read only) passes the permission rule, and the certificate's
// CNPJ can be read.
TEST(Certificados, ChavePrivadaSoDoDonoEAceita) {
  TPastaTemp loja;
  loja.CopiarDaPki({"emitente.pem", "emitente.key"});
  ASSERT_EQ(0, ::chmod((loja / "emitente.key").c_str(), 0400));
  EXPECT_EQ("11222333000181", TLojaCertificados(loja.Caminho()).Carregar("5A0E0001").CNPJ());
}

// Preparar starts a local authorizer with optional fault flags and points the emitter at its host.
// Tests that need no server call Configurar directly instead.
class MensagensComponenteTest : public ::testing::Test {
 protected:
  void Preparar(const std::vector<std::string>& extras = {}) {
    autorizador = std::make_unique<teste::TAutorizadorLocal>(extras);
    teste::Configurar(emissor, autorizador->Host(), pasta.Caminho(), relogio);
  }
  std::unique_ptr<teste::TAutorizadorLocal> autorizador;
  TPastaTemp pasta;
  teste::TRelogioFalso relogio;
  TEmissorMDFe emissor;
};

// With serial 5A0E0003 configured, the status query must fail as inactive and say the certificate
// expired. Either of two adjacent dates is accepted in the message.
TEST_F(MensagensComponenteTest, CertificadoDoClienteVencidoNoTlsDizAData) {
  Preparar();
  emissor.Configuracoes().Certificados().NumeroSerie("5A0E0003");
  const std::string msg = Mensagem([&] { emissor.WebServices().StatusServico().Executar(); });
  EXPECT_THAT(msg, HasSubstr("Inativo ou Inoperante"));
  EXPECT_THAT(msg, HasSubstr("O certificado digital 5A0E0003 venceu em "));
  EXPECT_TRUE(msg.find("01/01/2021") != std::string::npos || msg.find("31/12/2020") != std::string::npos) << msg;
}

// The key cannot be built, so the send fails with a message that names manifest 123 and the UF
// value, and that does not mention the URI.
TEST_F(MensagensComponenteTest, ChaveQueNaoPodeSerGeradaDizOsCampos) {
  teste::Configurar(emissor, "127.0.0.1:1", pasta.Caminho(), relogio);
  Manifesto& m = teste::AdicionarManifestoTipico(emissor);
  m.MDFe.Ide.cUF = -1;  // a negative field leaves a sign in the key's digits
  const std::string msg = Mensagem([&] { emissor.Enviar(10, false); });
  EXPECT_EQ(0u, msg.find("Erro ao gerar a chave de acesso do MDF-e 123: ")) << msg;
  EXPECT_THAT(msg, HasSubstr("UF -1,"));
  EXPECT_THAT(msg, Not(HasSubstr("URI")));
}

// ---- messages are valid UTF-8 ----

struct TCasoTexto {
  std::string nome;
  std::string entrada;
  std::string saida;
};

// TextoMostravel keeps valid UTF-8, CR, LF and tab, and writes any other byte as \xHH with
// uppercase hex. For example, a lone 0x87 becomes "\x87", a cut two-byte sequence keeps "ab" and
// escapes its lead byte, and NUL and ESC become "\x00" and "\x1B". A real encoded U+FFFD passes
// unchanged.
class TextoMostravelTest : public ::testing::TestWithParam<TCasoTexto> {};

TEST_P(TextoMostravelTest, Utf8ValidoComBytesEscapados) { EXPECT_EQ(GetParam().saida, xml::TextoMostravel(GetParam().entrada)); }

INSTANTIATE_TEST_SUITE_P(
    Mensagens, TextoMostravelTest,
    ::testing::Values(TCasoTexto{"acentos_ficam", "Não há ação", "Não há ação"},
                      TCasoTexto{"quebras_ficam", "a\r\nb\tc", "a\r\nb\tc"},
                      TCasoTexto{"byte_solto", "CP850 \x87 fim", "CP850 \\x87 fim"},
                      TCasoTexto{"sequencia_cortada", "ab\xC3", "ab\\xC3"},
                      TCasoTexto{"controle", std::string("a\0b\x1b", 4), "a\\x00b\\x1B"},
                      TCasoTexto{"substituto_legitimo", "\xEF\xBF\xBD", "\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<TCasoTexto>& i) { return i.param.nome; });

// Returns false when a sequence decodes to U+FFFD where the input does not itself hold the
// three-byte encoding of U+FFFD. The loop has no increment of its own, so it relies on DecodeUtf8
// moving i forward.
bool Utf8Valido(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const size_t antes = i;
    if (DecodeUtf8(s, i) == 0xFFFD && s.compare(antes, 3, "\xEF\xBF\xBD") != 0) return false;
  }
  return true;
}

// Invalid bytes in the input must produce a load error whose text is valid UTF-8 and shows those
// bytes escaped.
TEST(Mensagens, ArquivoDanificadoNaMensagemDaAssinatura) {
  std::string msg;
  const std::string danificado = "\xFF\xFE<MDFe>\x87";
  const std::string erro = Mensagem([&] { ValidaAssinatura(danificado, msg); });
  EXPECT_EQ(0u, erro.find("Não foi possível carregar o arquivo: ")) << erro;
  EXPECT_TRUE(Utf8Valido(erro)) << erro;
  EXPECT_THAT(erro, HasSubstr("\\xFF\\xFE<MDFe>\\x87"));
}

// ---- one time budget for the exchange and the decoding ----

class TTransporteLento : public ITransporteHTTP {
 public:
  // Sleeps 1.3 s, longer than the 1 s timeout the test sets, then returns a well-formed status
  // answer with cStat 107.
  std::string Post(const TRequisicaoHTTP&) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    return "<soap:Envelope><soap:Body><mdfeStatusServicoMDFResult><retConsStatServMDFe versao=\"1.00\"><tpAmb>2</tpAmb>"
           "<verAplic>T</verAplic><cStat>107</cStat><xMotivo>ok</xMotivo><cUF>35</cUF></retConsStatServMDFe>"
           "</mdfeStatusServicoMDFResult></soap:Body></soap:Envelope>";
  }
};

// The answer arrives after the time budget, so it must be reported as EHTTPException with "Tempo
// de espera esgotado" and leave cStat at 0. Raising Timeout to 5 s lets the same slow transport
// succeed.
TEST_F(MensagensComponenteTest, RespostaLidaDepoisDoTempoLimiteEFalhaDeComunicacao) {
  teste::Configurar(emissor, "127.0.0.1:1", pasta.Caminho(), relogio);
  emissor.WebServices().Transporte = std::make_shared<TTransporteLento>();
  emissor.Configuracoes().WebServices().Timeout = 1;
  bool comunicacao = false;
  const std::string msg = Mensagem([&] {
    try {
      emissor.WebServices().StatusServico().Executar();
    } catch (const EHTTPException&) {
      comunicacao = true;
      // Rethrown so Mensagem still captures the text after the type has been noted.
      throw;
    }
  });
  EXPECT_TRUE(comunicacao) << msg;
  EXPECT_THAT(msg, HasSubstr("Tempo de espera esgotado"));
  EXPECT_EQ(0, emissor.WebServices().StatusServico().cStat);
  emissor.Configuracoes().WebServices().Timeout = 5;
  EXPECT_TRUE(emissor.WebServices().StatusServico().Executar());
}

}  // namespace
}  // namespace vk
