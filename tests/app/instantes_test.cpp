// The instants the program writes, whatever zone the machine runs in, and the warnings about this
// computer's clock and the certificate's end, against the local authorizer.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "ambiente_teste.h"
#include "app/principal.h"
#include "app/programa.h"
#include "core/arquivo.h"
#include "core/fuso_horario.h"
#include "services/manifestos.h"
#include "tests/relogio_teste.h"

using namespace vk;
using namespace vk::app;
using namespace vk::teste;
using namespace std::chrono;

namespace {

// Returns the text between the first a and the next b after it, or "" if either is missing; for
// example, Entre("<x>1</x>", "<x>", "</x>") gives "1".
std::string Entre(const std::string& t, const std::string& a, const std::string& b) {
  const auto p = t.find(a);
  if (p == std::string::npos) return {};
  const auto q = t.find(b, p + a.size());
  return q == std::string::npos ? std::string() : t.substr(p + a.size(), q - p - a.size());
}

class Instantes : public ::testing::Test {
 protected:
  // The installation is created only on the first call. Later calls, such as the one in
  // PrazoDaContingenciaEntreInstantes with an empty name, only rewrite the INI, dropping any extra
  // lines given before.
  void Preparar(const std::string& host, const std::string& nome, const std::string& extra = "") {
    if (!inst_) {
      inst_ = std::make_unique<TInstalacao>(nome);
      inst_->CriarEmpresa();
    }
    inst_->EscreverIni(host, "5A0E0001", "[MDFE]\r\nVersao=3.00\r\n" + extra);
  }
  // Pads the number to the 9-digit code, so "31" becomes "000000031", under series "001", then
  // fills in the data the sending tests need.
  void Manifesto(const std::string& numero) {
    const std::string codigo = std::string(9 - numero.size(), '0') + numero;
    inst_->CriarManifesto(codigo, "001", {numero});
    inst_->PreencherDados300(codigo, "001");
  }
  struct TExecucao {
    int codigo = -1;
    std::string saida;
  };
  // Runs the program's entry point as the ERP would call it, with series "1". Standard output and
  // errors are captured apart and joined into one text for the checks.
  TExecucao Acao(const std::string& acao, const std::string& numero) {
    std::ostringstream saida, erros;
    TAmbienteExecucao amb;
    amb.diretorioEXE = inst_->DiretorioEXE();
    amb.drive = inst_->Raiz().string();
    amb.saida = &saida;
    amb.erros = &erros;
    TExecucao r;
    r.codigo = ExecutarPrograma({TInstalacao::DiretorioFirmaERP(), acao, numero, "1"}, amb);
    r.saida = saida.str() + erros.str();
    return r;
  }
  // Reads one column of the manifest's register row, keyed by the padded code and series "001".
  std::string Reg(const std::string& numero, const std::string& coluna) {
    return inst_->Ler("SIMDFEREG", "CODIGO_MD;SERIE_MD", {std::string(9 - numero.size(), '0') + numero, "001"}, coluna);
  }

  std::unique_ptr<TInstalacao> inst_;
};

struct CasoEmitente {
  const char* uf;
  const char* municipio;
  const char* fuso;  // in December 2026
};

// The builder's dhEmi for issuers in three zones, the program under four machine zones: the
// written instant is the clock's, with the offset of the issuer's state.
TEST_F(Instantes, DhEmiEhOInstanteNoFusoDoEmitente) {
  Preparar("127.0.0.1:1", "instantes");
  Manifesto("31");
  TVariaveisInicio v = CalcularVariaveisInicio({TInstalacao::DiretorioFirmaERP(), "4", "31", "1"},
                                               inst_->DiretorioEXE(), inst_->Raiz().string());
  TfrmPrincipal principal(v);
  principal.FormCreate();
  // The clock is fixed, so every generated dhEmi must name this exact UTC instant, whichever
  // machine zone is active.
  const TInstante agora = Utc(2026, 12, 16, 18, 31, 38);
  RelogioFixo relogio(agora);
  const CasoEmitente emitentes[] = {{"SP", "3550308", "-03:00"}, {"MT", "5103403", "-04:00"}, {"AC", "1200401", "-05:00"}};
  // Each ComTZ switches the process's zone for its scope. The inner loop changes the issuer's
  // state and city and rebuilds the manifest under that zone.
  for (const char* tz : kFusosDaMaquina) {
    ComTZ fuso(tz);
    for (const auto& e : emitentes) {
      principal.EmpUF = e.uf;
      principal.EmpCodCidade = e.municipio;
      // The query is repeated because EmpUF changed. The list is cleared so that Items(0) is this
      // build's manifest.
      principal.ConsultaSqlMDFe(v.numLanc, v.serieLanc);
      principal.EmissorMDFe().Manifestos().Clear();
      principal.GerarMDFe(v.numLanc, v.serieLanc, "12345678");
      const std::string xml = principal.EmissorMDFe().Manifestos().Items(0).XML();
      const std::string dhEmi = Entre(xml, "<dhEmi>", "</dhEmi>");
      const std::string onde = std::string("TZ=") + tz + " UF=" + e.uf + ": " + dhEmi;
      // "2026-12-16T15:31:38-03:00" has 19 characters of date and time plus a 6-character offset,
      // so substr(19) is the offset.
      ASSERT_EQ(dhEmi.size(), 25u) << onde;
      EXPECT_EQ(dhEmi.substr(19), e.fuso) << onde;
      TInstante lido;
      ASSERT_TRUE(TryParseInstante(dhEmi, lido)) << onde;
      // The parsed instant is cut to whole seconds before it is compared with the fixed clock.
      EXPECT_EQ(time_point_cast<seconds>(lido), agora) << onde;
    }
  }
}

// The real program sends under a machine zone far from the issuer's; the authorizer accepts it and
// the written dhEmi is the system clock's instant. The authorization time recorded for the
// 24-hour window is São Paulo's, whatever zone the authorizer wrote it in.
TEST_F(Instantes, EnvioEmToquioEEmUTCComOInstanteDoSistema) {
  if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
  TAutorizador autorizador;
  Preparar(autorizador.Host(), "instantes-envio");
  const std::pair<const char*, const char*> casos[] = {{"Asia/Tokyo", "41"}, {"UTC", "42"}};
  for (const auto& [tz, numero] : casos) {
    Manifesto(numero);
    ComTZ fuso(tz);
    // floor and ceil widen the window to whole seconds, because dhEmi carries no fraction of a
    // second.
    const auto antes = floor<seconds>(system_clock::now());
    const auto r = Acao("4", numero);
    const auto depois = ceil<seconds>(system_clock::now());
    ASSERT_EQ(r.codigo, csSucesso) << tz << "\n" << r.saida;
    EXPECT_EQ(r.saida.find("O relógio deste computador"), std::string::npos) << r.saida;
    const std::string chave = Reg(numero, "CHAVE");
    const std::string dhEmi = Entre(LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml")), "<dhEmi>", "</dhEmi>");
    TInstante emitido;
    ASSERT_TRUE(TryParseInstante(dhEmi, emitido)) << tz << ": " << dhEmi;
    // The offset written must be São Paulo's at the emitted instant, not the machine zone's.
    EXPECT_EQ(dhEmi.substr(19), DataHoraFusoUF(LocalUF(emitido, "SP"), "SP").substr(19)) << tz;
    EXPECT_GE(emitido, antes) << tz << ": " << dhEmi;
    EXPECT_LE(emitido, depois) << tz << ": " << dhEmi;
    TDateTime autorizado;
    // The register holds date and time as separate columns. They are read as São Paulo local time
    // and must fall within the same window as the send.
    ASSERT_TRUE(TryParseDateTime(Reg(numero, "DATA_AUTO") + " " + Reg(numero, "HORA_AUTO"), autorizado));
    EXPECT_GE(InstanteUF(autorizado, "SP"), antes) << tz << ": " << DataHoraBR(autorizado);
    EXPECT_LE(InstanteUF(autorizado, "SP"), depois) << tz << ": " << DataHoraBR(autorizado);
    // Closed at once (the plate is free for the next one): the event is stamped the same way.
    const auto antesEvento = floor<seconds>(system_clock::now());
    // Action "8" closes the manifest just authorized, so the next case can use the same plate.
    const auto encerra = Acao("8", numero);
    const auto depoisEvento = ceil<seconds>(system_clock::now());
    ASSERT_EQ(encerra.codigo, csSucesso) << tz << "\n" << encerra.saida;
    const std::string evento = LerArquivo(inst_->PastaXML() / (chave + "1101121-procEventoMDFe.xml"));
    const std::string dhEvento = Entre(evento, "<dhEvento>", "</dhEvento>");
    TInstante registrado;
    ASSERT_TRUE(TryParseInstante(dhEvento, registrado)) << tz << ": " << dhEvento;
    EXPECT_GE(registrado, antesEvento) << tz << ": " << dhEvento;
    EXPECT_LE(registrado, depoisEvento) << tz << ": " << dhEvento;
    // dtEnc must be the date part, the first 10 characters, of the event's own timestamp.
    EXPECT_EQ(Entre(evento, "<dtEnc>", "</dtEnc>"), dhEvento.substr(0, 10)) << tz;
  }
}

struct CasoDesvio {
  const char* nome;
  int desvioAutorizador;    // seconds the authorizer's clock runs ahead
  const char* statusDiz;    // part of the status line on the difference
  const char* aviso;        // the warning after every action ("" none)
};

// Reuses the Instantes set-up, with one run per CasoDesvio.
class DesvioDoRelogio : public Instantes, public ::testing::WithParamInterface<CasoDesvio> {};

TEST_P(DesvioDoRelogio, StatusMostraEAcaoAvisaAlemDeDoisMinutos) {
  if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
  const auto& c = GetParam();
  TAutorizador autorizador({"--desvio-relogio", std::to_string(c.desvioAutorizador)});
  Preparar(autorizador.Host(), "instantes-desvio");
  Manifesto("51");
  // Action "3" takes no number; its output must describe the difference between the two clocks.
  const auto status = Acao("3", "");
  EXPECT_EQ(status.codigo, csSucesso) << status.saida;
  EXPECT_NE(status.saida.find(c.statusDiz), std::string::npos) << status.saida;
  const auto envio = Acao("4", "51");
  EXPECT_EQ(envio.codigo, csSucesso) << envio.saida;
  // The same check covers both runs: either the expected warning appears, or no clock warning
  // appears at all.
  for (const auto* r : {&status, &envio}) {
    if (*c.aviso) EXPECT_NE(r->saida.find(c.aviso), std::string::npos) << r->saida;
    else EXPECT_EQ(r->saida.find("O relógio deste computador"), std::string::npos) << r->saida;
  }
}

// Cases: 600 s behind warns of 10 minutes late, -240 s warns of 4 minutes early, and 60 s is named
// in the status but not warned about. Each test is named after nome.
INSTANTIATE_TEST_SUITE_P(
    Casos, DesvioDoRelogio,
    ::testing::Values(
        CasoDesvio{"AutorizadorDezMinutosAFrente", 600, "minutos",
                   "O relógio deste computador está 10 minutos atrasado em relação ao autorizador; acerte-o para "
                   "evitar rejeições de data."},
        CasoDesvio{"AutorizadorQuatroMinutosAtras", -240, "adiantado em relação ao autorizador",
                   "O relógio deste computador está 4 minutos adiantado em relação ao autorizador; acerte-o para "
                   "evitar rejeições de data."},
        CasoDesvio{"UmMinutoNaoAvisa", 60, "atrasado em relação ao autorizador", ""},
        CasoDesvio{"Acertado", 0, "Relógio: este computador está de acordo com o autorizador.", ""}),
    [](const auto& i) { return std::string(i.param.nome); });

// The 168 hours of a contingency manifest run between instants: a machine zone twelve hours ahead
// of the issuer's neither shortens them nor one behind lengthens them.
TEST_F(Instantes, PrazoDaContingenciaEntreInstantes) {
  // Both manifests are first sent with Contingencia=1. The INI is then rewritten without it, and
  // each one is resent under a fixed clock 170 or 160 hours later, in zones behind and ahead of
  // the issuer's.
  if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
  TAutorizador autorizador;
  Preparar(autorizador.Host(), "instantes-contingencia", "Contingencia=1\r\n");
  for (const char* numero : {"61", "62"}) {
    Manifesto(numero);
    ASSERT_EQ(Acao("4", numero).codigo, csSucesso) << numero;
  }
  Preparar(autorizador.Host(), "");
  // The sends happen before this read, so the real emission time is slightly earlier. That margin
  // is small next to the 2 and 8 hours that separate the two cases from 168.
  const auto emitidos = system_clock::now();
  {
    ComTZ fuso("America/Rio_Branco");
    RelogioFixo relogio(emitidos + hours{170});
    // 170 hours is past 168, so the resend must fail with csEstado and a message naming "168
    // horas".
    const auto r = Acao("4", "61");
    EXPECT_EQ(r.codigo, csEstado) << r.saida;
    EXPECT_NE(r.saida.find("168 horas"), std::string::npos) << r.saida;
  }
  {
    ComTZ fuso("Asia/Tokyo");
    RelogioFixo relogio(emitidos + hours{160});
    const auto r = Acao("4", "62");
    EXPECT_EQ(r.codigo, csSucesso) << r.saida;
    // Under 168 hours the resend is authorized; the recorded key must have 44 characters.
    EXPECT_EQ(Reg("62", "CHAVE").size(), 44u) << r.saida;
  }
}

// Ten days before the certificate's end every action says so; the status too.
TEST_F(Instantes, CertificadoPertoDoFimAvisaOsDias) {
  // The first status run shows no certificate warning. The clock is then fixed at UTC midnight of
  // the end date shown, minus 10 days, and the same action must announce 10 days followed by that
  // date.
  if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
  TAutorizador autorizador;
  Preparar(autorizador.Host(), "instantes-certificado");
  ComTZ fuso("UTC");
  const auto hoje = Acao("3", "");
  EXPECT_EQ(hoje.saida.find("O certificado digital"), std::string::npos) << hoje.saida;
  TDateTime venc;
  ASSERT_TRUE(TryParseDateTime(Entre(hoje.saida, "Certificado Válido até: ", "\n"), venc)) << hoje.saida;
  const TDateParts p = DecodeDateTime(venc);
  RelogioFixo relogio(Utc(p.year, p.month, p.day, 0, 0, 0) - days{10});
  const auto perto = Acao("3", "");
  EXPECT_NE(perto.saida.find("O certificado digital vence em 10 dias (" + DataBR(venc)), std::string::npos)
      << perto.saida;
}

}  // namespace
