// The component's DAMDFE printer: template checks, PDF export of the collection, events.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/ui_port.h"
#include "print/emissor_mdfe_damdfe_fr.h"
#include "print/damdfe_eventos.h"
#include "services/emissor_mdfe.h"
#include "services/manifestos.h"
#include "amostra_mdfe.h"
#include "print_teste_util.h"

namespace vk {
namespace {

// Each test gets an output folder named after itself and a printer already linked to the emitter,
// with the portrait template, PDF output under pasta_/PDF and a system name.
class ImpressoraDAMDFe : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta_ = teste::PastaSaida(::testing::UnitTest::GetInstance()->current_test_info()->name());
    impressora_.EmissorMDFe(&emissor_);
    impressora_.FastFile = teste::CaminhoModelo("DAMDFe_Retrato.vkr");
    impressora_.PathPDF(pasta_ + "/PDF");
    impressora_.Sistema = "Sistema X";
  }
  // Runs f and returns the message of any std::exception it throws, or "<sem erro>". A missing
  // error then shows up as a plain mismatch in EXPECT_EQ.
  template <class F>
  std::string Mensagem(F f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<sem erro>";
  }
  std::string pasta_;
  TEmissorMDFe emissor_;
  TEmissorMDFeDAMDFEFR impressora_;
};

// The component's manifests print through whichever printer is linked to it, and only while linked.
TEST_F(ImpressoraDAMDFe, OComponenteImprimePelaImpressoraLigada) {
  // The manifest is printed through the emitter, which uses the printer currently linked to it.
  teste::PreencherAmostra(emissor_.Manifestos().Add().MDFe);
  emissor_.Manifestos()[0].ImprimirPDF();
  EXPECT_TRUE(std::filesystem::exists(pasta_ + "/PDF/" + teste::kChaveAmostra + ".pdf"));

  TEmissorMDFeDAMDFEFR outra;
  outra.FastFile = teste::CaminhoModelo("DAMDFe_Retrato.vkr");
  outra.PathPDF(pasta_ + "/outra");
  // Linking a second printer to the same emitter replaces the first link.
  outra.EmissorMDFe(&emissor_);
  emissor_.Manifestos()[0].ImprimirPDF();
  EXPECT_TRUE(std::filesystem::exists(pasta_ + "/outra/" + teste::kChaveAmostra + ".pdf"));
  // The link runs both ways: the replaced printer no longer points at the emitter.
  EXPECT_EQ(impressora_.EmissorMDFe(), nullptr);  // the first printer left the component

  // With no printer linked, printing through the manifest raises an error instead of writing
  // anything.
  outra.EmissorMDFe(nullptr);
  EXPECT_EQ(Mensagem([&] { emissor_.Manifestos()[0].ImprimirPDF(); }), "Componente DAMDFe não associado.");
}

TEST_F(ImpressoraDAMDFe, ErrosDoArquivoDeModelo) {
  impressora_.FastFile = "";
  const std::string vazio = "Caminho do arquivo de impressão do DAMDFe não assinalado.";
  // Both the print and the PDF paths reject an empty template path with the same message.
  EXPECT_EQ(Mensagem([&] { impressora_.ImprimirDAMDFe(); }), vazio);
  EXPECT_EQ(Mensagem([&] { impressora_.ImprimirDAMDFePDF(); }), vazio);
  // PreparedReport reports failure instead of throwing.
  EXPECT_FALSE(impressora_.PreparedReport());
  impressora_.FastFile = pasta_ + "/nao_existe.vkr";
  EXPECT_EQ(Mensagem([&] { impressora_.ImprimirDAMDFePDF(); }),
            "Caminho do arquivo de impressão do DAMDFe \"" + pasta_ + "/nao_existe.vkr\" inválido.");
  // A printer never linked to an emitter cannot print the collection, although its template is
  // valid.
  TEmissorMDFeDAMDFEFR solta;
  solta.FastFile = teste::CaminhoModelo("DAMDFe_Retrato.vkr");
  EXPECT_EQ(Mensagem([&] { solta.ImprimirDAMDFePDF(); }), "Propriedade EmissorMDFe não assinalada.");
}

// A logo that cannot be printed is reported once for the printer's life, not at every print.
class PortaQueContaAvisos : public IUiPort {
 public:
  // Collects the text of each MessageDlgBr call and answers mrOk.
  std::vector<std::string> avisos;
  bool Mensagem(const std::string&, const std::string&, int, int) override { return false; }
  int MessageDlgBr(const std::string&, const std::string& msg, TMsgDlgType, TMsgDlgButtons) override {
    avisos.push_back(msg);
    return mrOk;
  }
  std::string InputBoxVK(const std::string&, const std::string&, const std::string&) override { return {}; }
  void Aguarde(const std::string&, bool, bool) override {}
  int MessageTime(int, const std::string&, const std::string&, bool) override { return mrOk; }
  void MostrarRetorno(const TRetornoJanela&) override {}
  std::string EscolherCertificado(const std::string&, const std::string&, const std::vector<TCertificadoListado>&,
                                  const std::string& atual) override {
    return atual;
  }
  void MostrarDocumento(const std::string&, const std::string&) override {}
};

TEST_F(ImpressoraDAMDFe, LogoQueNaoAbreAvisadoUmaVez) {
  // Two manifests with the same sample key are added.
  teste::PreencherAmostra(emissor_.Manifestos().Add().MDFe);
  teste::PreencherAmostra(emissor_.Manifestos().Add().MDFe);
  impressora_.Logo = pasta_ + "/logo-que-nao-existe.png";
  PortaQueContaAvisos porta;
  SetUiPort(&porta);
  impressora_.ImprimirDAMDFePDF();
  // Passing a manifest prints only that one, after the whole collection has been printed once.
  impressora_.ImprimirDAMDFePDF(&emissor_.Manifestos()[0].MDFe);
  SetUiPort(nullptr);
  // Two prints, but a single warning for the same unreadable logo.
  ASSERT_EQ(porta.avisos.size(), 1u);
  EXPECT_EQ(porta.avisos[0], "O logotipo \"" + impressora_.Logo +
                                 "\" não pôde ser impresso no DAMDFe: arquivo não encontrado.");
  // A missing logo does not stop the PDF from being written.
  EXPECT_TRUE(std::filesystem::exists(pasta_ + "/PDF/" + teste::kChaveAmostra + ".pdf"));
}

TEST_F(ImpressoraDAMDFe, PdfDaColecaoComONomeDaChave) {
  // PreparedReport is false while the collection has no manifest.
  EXPECT_FALSE(impressora_.PreparedReport());  // empty collection
  teste::PreencherAmostra(emissor_.Manifestos().Add().MDFe);
  impressora_.MDFeCancelada = true;
  ASSERT_TRUE(impressora_.PreparedReport());
  impressora_.ImprimirDAMDFePDF();
  const std::string pdf = pasta_ + "/PDF/" + teste::kChaveAmostra + ".pdf";
  ASSERT_TRUE(std::filesystem::exists(pdf));
  // The cancelled stamp is turned, so it is looked for in the raw extraction.
  EXPECT_NE(teste::Executar("pdftotext -raw " + teste::Aspas(pdf) + " -").find("CANCELADO"), std::string::npos);
  // The system name reaches the PDF properties.
  EXPECT_NE(teste::Executar("pdfinfo " + teste::Aspas(pdf)).find("Sistema X"), std::string::npos);
}

TEST_F(ImpressoraDAMDFe, PdfDeUmModeloDado) {
  TMDFe m;
  teste::PreencherAmostra(m);
  // With the emitter unlinked, printing a given manifest still works; only printing the collection
  // needs the link.
  impressora_.EmissorMDFe(nullptr);
  impressora_.PathPDF(pasta_);
  impressora_.ImprimirDAMDFePDF(&m);
  EXPECT_TRUE(std::filesystem::exists(pasta_ + "/" + teste::kChaveAmostra + ".pdf"));
  // dmDAMDFe keeps a pointer to the manifest that was just printed.
  EXPECT_EQ(impressora_.dmDAMDFe().MDFe, &m);
}

TEST_F(ImpressoraDAMDFe, Eventos) {
  // Events use their own template property and messages, separate from the manifest's.
  EXPECT_EQ(Mensagem([&] { impressora_.ImprimirEVENTOPDF(); }),
            "Caminho do arquivo de impressão do EVENTO não assinalado.");
  impressora_.FastFileEvento = pasta_ + "/evento.vkr";
  EXPECT_EQ(Mensagem([&] { impressora_.ImprimirEVENTOPDF(); }),
            "Caminho do arquivo de impressão do EVENTO \"" + pasta_ + "/evento.vkr\" inválido.");
  // A minimal template with one detail band over the Eventos set. Its third line prints only when
  // the HOMOLOGACAO condition holds.
  teste::GravarArquivo(impressora_.FastFileEvento,
                       "pagina A4\n"
                       "banda detalhe Eventos altura=20\n"
                       "  texto 0 0 190 5 \"[Eventos.DescricaoTipoEvento] [Eventos.TipoEvento] [Eventos.tpAmb]\"\n"
                       "  texto 0 5 190 5 \"[Eventos.Modelo]/[Eventos.Serie]/[Eventos.Numero] [Eventos.MesAno] [Eventos.CPF]\"\n"
                       "  texto 0 10 190 5 \"HOMOLOGACAO\" se=\"HOMOLOGACAO\"\n"
                       "fim\n");
  // A single closure event in homologation, with a CPF to be formatted.
  auto& ev = emissor_.EventoMDFe().Evento.Add().InfEvento;
  ev.chMDFe = teste::kChaveAmostra;
  ev.tpEvento = teEncerramento;
  ev.tpAmb = taHomologacao;
  ev.detEvento.CPF = "12345678909";
  impressora_.ImprimirEVENTOPDF();
  // The event PDF takes the key plus "-evento" as its name.
  const std::string pdf = pasta_ + "/PDF/" + teste::kChaveAmostra + "-evento.pdf";
  ASSERT_TRUE(std::filesystem::exists(pdf));
  const std::string texto = teste::TextoPdf(pdf);
  // The description, the event code and the environment text come from the event fields.
  EXPECT_NE(texto.find("ENCERRAMENTO 110112 HOMOLOGAÇÃO - SEM VALOR FISCAL"), std::string::npos) << texto;
  // Model, series and number are zero-padded, the month/year is taken from the key and the CPF
  // gets its mask.
  EXPECT_NE(texto.find("58/001/000000123 12/24 123.456.789-09"), std::string::npos) << texto;
  // The conditional line printed, so homologation sets the HOMOLOGACAO variable.
  EXPECT_NE(texto.find("HOMOLOGACAO"), std::string::npos) << texto;
}

TEST(DadosEventos, ChaveCurtaNaoQuebra) {
  TEventoMDFe eventos;
  auto& ev = eventos.Evento.Add().InfEvento;
  // A four-character key makes the fields cut from the key come out partial or empty instead of
  // failing. MesAno becomes "/24", Numero "" and cOrgao 35, from the leading "35".
  ev.chMDFe = "3524";
  ev.tpEvento = teCCe;
  relatorio::TDadosRelatorio d;
  CarregarDadosEventos(eventos, d);
  const auto* c = d.Procurar("Eventos");
  ASSERT_EQ(c->Linhas(), 1u);
  // This event type gets the "Não Definido" description.
  EXPECT_EQ(std::get<std::string>(c->Valor(0, "DescricaoTipoEvento")), "Não Definido");
  EXPECT_EQ(std::get<std::string>(c->Valor(0, "MesAno")), "/24");
  EXPECT_EQ(std::get<std::string>(c->Valor(0, "Numero")), "");
  EXPECT_EQ(std::get<std::int64_t>(c->Valor(0, "cOrgao")), 35);
  // Without homologation the HOMOLOGACAO variable is never defined.
  EXPECT_EQ(d.Variavel("HOMOLOGACAO"), nullptr);
}

}  // namespace
}  // namespace vk
