#include "services/certificados.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/errors.h"
#include "services/configuracoes.h"
#include "services/openssl_raii.h"
#include "tests/services/pki_teste.h"

namespace vk {
namespace {

using teste::TPastaTemp;
using ::testing::HasSubstr;
using ::testing::Not;

struct TCasoLoja {
  const char* nome;
  std::vector<const char*> arquivos;
  const char* serie;  // as a user might type it
  const char* serieEsperada;
  const char* cnpj;
  const char* titular;
};

class LojaPorSerie : public ::testing::TestWithParam<TCasoLoja> {};

TEST_P(LojaPorSerie, AchaCertificadoEChave) {
  const TCasoLoja& caso = GetParam();
  TPastaTemp loja;
  for (const char* a : caso.arquivos) loja.CopiarDaPki({a});
  TLojaCertificados l(loja.Caminho());
  const TCertificado c = l.Carregar(caso.serie);
  EXPECT_EQ(c.NumeroSerie(), caso.serieEsperada);
  EXPECT_EQ(c.CNPJ(), caso.cnpj);
  EXPECT_EQ(c.Titular(), caso.titular);
  ASSERT_NE(c.Chave(), nullptr);
  EXPECT_EQ(X509_check_private_key(c.Certificado(), c.Chave()), 1);
  // The expiry date is the certificate's own notAfter, measured here with OpenSSL against this
  // run's clock; the PKI is made for each run, so it lies ahead.
  int dias = 0, segundos = 0;
  ASSERT_EQ(ASN1_TIME_diff(&dias, &segundos, nullptr, X509_get0_notAfter(c.Certificado())), 1);
  const double esperado = dias + segundos / 86400.0;
  EXPECT_GT(esperado, 0);
  EXPECT_NEAR(c.DataVenc().value - Now().value, esperado, 5.0 / 86400);
}

INSTANTIATE_TEST_SUITE_P(
    Certificados, LojaPorSerie,
    ::testing::Values(
        TCasoLoja{"pkcs12", {"emitente.p12", "emitente.senha"}, "5A0E0001", "5A0E0001", "11222333000181",
                  "EMPRESA TESTE LTDA:11222333000181"},
        TCasoLoja{"par_pem", {"emitente.pem", "emitente.key"}, "5A0E0001", "5A0E0001", "11222333000181",
                  "EMPRESA TESTE LTDA:11222333000181"},
        TCasoLoja{"serie_digitada_com_brancos", {"emitente.p12", "emitente.senha"}, " 5a0e 0001 ", "5A0E0001",
                  "11222333000181", "EMPRESA TESTE LTDA:11222333000181"},
        TCasoLoja{"pkcs12_legado_rc2", {"outra.p12", "outra.senha"}, "5A0E0002", "5A0E0002", "22333444000181",
                  "EMPRESA OUTRA LTDA:22333444000181"},
        TCasoLoja{"entre_varios",
                  {"emitente.p12", "emitente.senha", "outra.pem", "outra.key", "servidor.pem", "servidor.key"},
                  "5A0E0002", "5A0E0002", "22333444000181", "EMPRESA OUTRA LTDA:22333444000181"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(Certificados, SerieAusenteNaoEncontrada) {
  TPastaTemp loja;
  loja.CopiarDaPki({"emitente.p12", "emitente.senha", "outra.pem", "outra.key"});
  TLojaCertificados l(loja.Caminho());
  try {
    l.Carregar("5A0E0099");
    FAIL() << "deveria falhar";
  } catch (const EVKException& e) {
    // The written message first, then what was looked for and where.
    EXPECT_THAT(e.what(), ::testing::StartsWith("Certificado Digital não encontrado!\r\n"));
    EXPECT_THAT(e.what(), HasSubstr("5A0E0099"));
  }
}

TEST(Certificados, LojaInexistenteNaoEncontrada) {
  TLojaCertificados l("/nao/existe/loja");
  EXPECT_THROW(l.Carregar("5A0E0001"), EVKException);
  EXPECT_TRUE(l.Listar().empty());
}

TEST(Certificados, SenhaLegivelPorOutrosEhRecusadaSemMostrarASenha) {
  TPastaTemp loja;
  loja.CopiarDaPki({"emitente.p12", "emitente.senha"});
  ASSERT_EQ(::chmod((loja / "emitente.senha").c_str(), 0644), 0);
  TLojaCertificados l(loja.Caminho());
  try {
    l.Carregar("5A0E0001");
    FAIL() << "deveria recusar o arquivo de senha";
  } catch (const EVKException& e) {
    EXPECT_THAT(e.what(), HasSubstr("chmod 600"));
    EXPECT_THAT(e.what(), HasSubstr("emitente.senha"));
    EXPECT_THAT(e.what(), Not(HasSubstr(teste::SenhaPki("emitente"))));
  }
}

TEST(Certificados, SenhaPelaVariavelDeAmbiente) {
  TPastaTemp loja;
  loja.CopiarDaPki({"emitente.p12"});
  {
    teste::TVariavelAmbiente senha("VKMDFE_CERT_PASSWORD", teste::SenhaPki("emitente").c_str());
    EXPECT_EQ(TLojaCertificados(loja.Caminho()).Carregar("5A0E0001").CNPJ(), "11222333000181");
  }
  {
    teste::TVariavelAmbiente senha("VKMDFE_CERT_PASSWORD", "errada-123");
    TLojaCertificados l(loja.Caminho());
    EXPECT_THROW(l.Carregar("5A0E0001"), EVKException);
    ASSERT_EQ(l.Avisos().size(), 1u);
    EXPECT_THAT(l.Avisos()[0], HasSubstr("Senha incorreta"));
    EXPECT_THAT(l.Avisos()[0], Not(HasSubstr("errada-123")));
  }
  {
    teste::TVariavelAmbiente semSenha("VKMDFE_CERT_PASSWORD", nullptr);
    TLojaCertificados l(loja.Caminho());
    EXPECT_THROW(l.Carregar("5A0E0001"), EVKException);
    ASSERT_EQ(l.Avisos().size(), 1u);
    EXPECT_THAT(l.Avisos()[0], HasSubstr("VKMDFE_CERT_PASSWORD"));
  }
}

TEST(Certificados, ExpiradoTemDataVencNoPassado) {
  TPastaTemp loja;
  loja.CopiarDaPki({"expirado.p12", "expirado.senha"});
  const TCertificado c = TLojaCertificados(loja.Caminho()).Carregar("5A0E0003");
  const TDateParts p = DecodeDateTime(c.DataVenc());
  // notAfter 2021-01-01 00:00 UTC, seen in local time.
  EXPECT_TRUE((p.year == 2021 && p.month == 1 && p.day == 1) || (p.year == 2020 && p.month == 12 && p.day == 31))
      << DataHoraBR(c.DataVenc());
  EXPECT_LT(c.DataVenc(), Now());
}

TEST(Certificados, TextosPemServemParaTls) {
  const TCertificado c = LerCertificado(teste::ArquivoPki("emitente.pem"));
  const std::string cert = c.PemCertificado();
  const std::string chave = c.PemChave();
  EXPECT_THAT(cert, HasSubstr("-----BEGIN CERTIFICATE-----"));
  EXPECT_THAT(chave, HasSubstr("-----BEGIN PRIVATE KEY-----"));
  ossl::BioPtr b1(BIO_new_mem_buf(cert.data(), static_cast<int>(cert.size())));
  ossl::BioPtr b2(BIO_new_mem_buf(chave.data(), static_cast<int>(chave.size())));
  ossl::X509Ptr x(PEM_read_bio_X509(b1.get(), nullptr, nullptr, nullptr));
  ossl::EvpPkeyPtr k(PEM_read_bio_PrivateKey(b2.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(x && k);
  EXPECT_EQ(X509_check_private_key(x.get(), k.get()), 1);
  EXPECT_EQ(X509_cmp(x.get(), c.Certificado()), 0);
}

TEST(Certificados, ListaSemRepetirEIgnoraOQueNaoAbre) {
  TPastaTemp loja;
  loja.CopiarDaPki({"emitente.p12", "emitente.senha", "emitente.pem", "emitente.key", "outra.p12", "ca.pem"});
  TLojaCertificados l(loja.Caminho());
  const auto lista = l.Listar();
  ASSERT_EQ(lista.size(), 1u);  // outra.p12 has no password beside it
  EXPECT_EQ(lista[0].numeroSerie, "5A0E0001");
  EXPECT_EQ(lista[0].cnpj, "11222333000181");
  ASSERT_EQ(l.Avisos().size(), 1u);
  EXPECT_THAT(l.Avisos()[0], HasSubstr("outra.p12"));
}

// ---- TCertificadosConf ----

class UiEscolhe : public IUiPort {
 public:
  std::string escolha;
  std::vector<TCertificadoListado> visto;
  bool Mensagem(const std::string&, const std::string&, int, int) override { return false; }
  int MessageDlgBr(const std::string&, const std::string&, TMsgDlgType, TMsgDlgButtons) override { return mrNo; }
  std::string InputBoxVK(const std::string&, const std::string&, const std::string&) override { return {}; }
  void Aguarde(const std::string&, bool, bool) override {}
  int MessageTime(int, const std::string&, const std::string&, bool) override { return mrOk; }
  void MostrarRetorno(const TRetornoJanela&) override {}
  std::string titulo, texto;
  std::string EscolherCertificado(const std::string& t, const std::string& x, const std::vector<TCertificadoListado>& c,
                                  const std::string& atual) override {
    titulo = t;
    texto = x;
    visto = c;
    return escolha.empty() ? atual : escolha;
  }
  void MostrarDocumento(const std::string&, const std::string&) override {}
};

TEST(CertificadosConf, CarregaPelaSerieEGuardaNoCache) {
  TPastaTemp loja;
  loja.CopiarDaPki({"emitente.p12", "emitente.senha", "outra.pem", "outra.key"});
  TConfiguracoes conf;
  auto& cert = conf.Certificados();
  cert.Loja = loja.Caminho();
  EXPECT_TRUE(cert.DataVenc().IsZero());  // no serial number yet
  try {
    cert.GetCertificado();
    FAIL();
  } catch (const EVKException& e) {
    EXPECT_STREQ(e.what(),
                 "Número de Série do Certificado Digital não espe"
                 "cificado !");
  }
  cert.NumeroSerie("5a0e 0002");
  EXPECT_EQ(cert.GetCertificado().CNPJ(), "22333444000181");
  EXPECT_EQ(CacheCertificado().NumCertCarregado, "5A0E0002");
  EXPECT_GT(cert.DataVenc(), Now());

  // Cached: the store may go away and the certificate is still there.
  std::filesystem::remove(loja / "outra.pem");
  EXPECT_EQ(cert.GetCertificado().NumeroSerie(), "5A0E0002");

  cert.NumeroSerie("5A0E0001");
  EXPECT_EQ(cert.GetCertificado().CNPJ(), "11222333000181");
  EXPECT_EQ(CacheCertificado().NumCertCarregado, "5A0E0001");
  cert.NumeroSerie("5A0E0002");
  EXPECT_THROW(cert.GetCertificado(), EVKException);
}

TEST(CertificadosConf, SelecionarPelaPortaDeInterface) {
  TPastaTemp loja;
  loja.CopiarDaPki({"emitente.p12", "emitente.senha", "outra.p12", "outra.senha"});
  TConfiguracoes conf;
  auto& cert = conf.Certificados();
  cert.Loja = loja.Caminho();
  cert.NumeroSerie("5A0E0001");
  UiEscolhe ui;
  SetUiPort(&ui);
  ui.escolha = "5A0E0002";
  EXPECT_EQ(cert.SelecionarCertificado(), "5A0E0002");
  EXPECT_EQ(ui.visto.size(), 2u);
  EXPECT_EQ(ui.titulo, "Certificado(s) Digital(is) disponível(is)");
  EXPECT_EQ(ui.texto, "Selecione o Certificado Digital para uso no aplicativo");
  EXPECT_GT(cert.DataVenc(), Now());
  ui.escolha.clear();  // cancelled: keeps the current one
  EXPECT_EQ(cert.SelecionarCertificado(), "5A0E0002");
  SetUiPort(nullptr);
}

}  // namespace
}  // namespace vk
