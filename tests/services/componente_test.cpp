// The MDF-e component and its settings: setter rules, filing folders, saving, the printer link and
// the checks made before anything is signed or sent.
#include <gtest/gtest.h>
#include "core/fuso_horario.h"

#include <filesystem>

#include "core/errors.h"
#include "services/configuracoes.h"
#include "services/damdfe_base.h"
#include "services/emissor_mdfe.h"
#include "services/evento_mdfe.h"
#include "services/manifestos.h"
#include "services/webservices.h"
#include "tests/services/pki_teste.h"
#include "tests/services/servicos_apoio.h"

namespace vk {
namespace {

namespace fs = std::filesystem;
using teste::TPastaTemp;

std::string Mensagem(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nada lançado)";
}

// ---- setter rules ----

TEST(Configuracoes, NumeroSerieSemBrancosEmMaiusculas) {
  TConfiguracoes c;
  c.Certificados().NumeroSerie("  0a1b 2c3d ");
  EXPECT_EQ("0A1B2C3D", c.Certificados().NumeroSerie());
}

// The bounds on the lot-result queries (Tentativas, IntervaloTentativas) are tested by what they do
// to the queries: webservices_test.cpp, ConsultasDoLote.

TEST(Configuracoes, UFInvalidaNaoMudaNada) {
  TConfiguracoes c;
  EXPECT_EQ("UF inválida", Mensagem([&] { c.WebServices().UF("sp"); }));
  EXPECT_EQ("UF inválida", Mensagem([&] { c.WebServices().UF("EX"); }));
  EXPECT_EQ("SP", c.WebServices().UF());
  EXPECT_EQ(35, c.WebServices().UFCodigo());
  c.WebServices().UF("MG");
  EXPECT_EQ(31, c.WebServices().UFCodigo());
}

TEST(Configuracoes, AmbienteEFormaDeEmissaoLevamSeusCodigos) {
  TConfiguracoes c;
  EXPECT_EQ(2, c.WebServices().AmbienteCodigo());
  c.WebServices().Ambiente(taProducao);
  EXPECT_EQ(1, c.WebServices().AmbienteCodigo());
  EXPECT_EQ(1, c.Geral().FormaEmissaoCodigo());
  c.Geral().FormaEmissao(teSCAN);
  EXPECT_EQ(3, c.Geral().FormaEmissaoCodigo());
  c.Geral().FormaEmissao(teOffLine);
  EXPECT_EQ(9, c.Geral().FormaEmissaoCodigo());
}

TEST(Configuracoes, PathSalvarVazioEhAPastaDoPrograma) {
  TConfiguracoes c;
  EXPECT_EQ(PastaPrograma(), c.Geral().PathSalvar());
  c.Geral().PathSalvar("   ");
  EXPECT_EQ(PastaPrograma(), c.Geral().PathSalvar());
  EXPECT_EQ('/', PastaPrograma().back());
  c.Geral().PathSalvar(" /tmp/xml ");
  EXPECT_EQ("/tmp/xml/", c.Geral().PathSalvar());
}

TEST(Configuracoes, FormatoAlertaSemMarcadoresVoltaAoPadrao) {
  TConfiguracoes c;
  const std::string padrao = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
  c.Geral().FormatoAlerta("alerta sem nada");
  EXPECT_EQ(padrao, c.Geral().FormatoAlerta());
  c.Geral().FormatoAlerta("");
  EXPECT_EQ(padrao, c.Geral().FormatoAlerta());
  c.Geral().FormatoAlerta("%MSG%");
  EXPECT_EQ("%MSG%", c.Geral().FormatoAlerta());
}

// ---- filing folders ----

TEST(Configuracoes, PastaDoManifestoComMesELiteral) {
  TPastaTemp pasta;
  TConfiguracoes c;
  c.Geral().PathSalvar(pasta.Caminho());
  auto& a = c.Arquivos();
  a.PastaMensal = true;
  a.AdicionarLiteral = true;
  const TDateTime fev2014 = EncodeDate(2014, 2, 10);
  EXPECT_EQ(pasta.Caminho() + "/201402/MDFe/", a.GetPathMDFe(fev2014));
  EXPECT_TRUE(fs::is_directory(pasta.Caminho() + "/201402/MDFe"));
  // A folder that already names the month or ends with the literal gets neither twice.
  a.PathMDFe = pasta.Caminho() + "/201402/MDFe";
  EXPECT_EQ(pasta.Caminho() + "/201402/MDFe/", a.GetPathMDFe(fev2014));
  a.PastaMensal = false;
  a.AdicionarLiteral = false;
  a.PathMDFe.clear();
  EXPECT_EQ(pasta.Caminho() + "/", a.GetPathMDFe());
}

TEST(Configuracoes, PastaDoEventoPorTipo) {
  TPastaTemp pasta;
  TConfiguracoes c;
  c.Geral().PathSalvar(pasta.Caminho());
  auto& a = c.Arquivos();
  a.AdicionarLiteral = true;
  EXPECT_EQ(pasta.Caminho() + "/Evento/Cancelamento/", a.GetPathEvento(teCancelamento));
  EXPECT_EQ(pasta.Caminho() + "/Evento/Encerramento/", a.GetPathEvento(teEncerramento));
  EXPECT_EQ(pasta.Caminho() + "/Evento/", a.GetPathEvento(teInclusaoCondutor));
  a.PastaMensal = true;
  const std::string mes = FormatDateTime("yyyymm", Now());
  EXPECT_EQ(pasta.Caminho() + "/" + mes + "/Evento/Encerramento/", a.GetPathEvento(teEncerramento));
  EXPECT_TRUE(fs::is_directory(pasta.Caminho() + "/" + mes + "/Evento/Encerramento"));
}

// ---- TGeralConf.Save ----

TEST(Configuracoes, SaveGravaLinhasComCrLfSemBom) {
  TPastaTemp pasta;
  TConfiguracoes c;
  c.Geral().PathSalvar(pasta / "xml");  // created on demand
  EXPECT_TRUE(c.Geral().Save("a.xml", "um\ndois\r\ntres"));
  EXPECT_EQ("um\r\ndois\r\ntres\r\n", teste::LerArquivo(pasta / "xml/a.xml"));
  EXPECT_TRUE(c.Geral().Save("b.xml", "<x/>", pasta / "outra"));
  EXPECT_EQ("<x/>\r\n", teste::LerArquivo(pasta / "outra/b.xml"));
  EXPECT_TRUE(c.Geral().Save(pasta / "propria/c.xml", "c"));
  EXPECT_EQ("c\r\n", teste::LerArquivo(pasta / "propria/c.xml"));
}

TEST(Configuracoes, SaveQueFalhaLevaOPrefixo) {
  TPastaTemp pasta;
  teste::GravarArquivo(pasta / "arquivo", "x");
  TConfiguracoes c;
  const std::string msg = Mensagem([&] { c.Geral().Save(pasta / "arquivo/dentro/d.xml", "d"); });
  EXPECT_EQ(0u, msg.find("Erro ao salvar .")) << msg;
  EXPECT_GT(msg.size(), std::string("Erro ao salvar .").size());
}

// ---- the component ----

TEST(Componente, StatusAvisaSoQuandoMuda) {
  TEmissorMDFe e;
  int avisos = 0;
  e.OnStatusChange = [&](TEmissorMDFe& s) {
    ++avisos;
    EXPECT_EQ(&e, &s);
  };
  e.SetStatus(stMDFeIdle);
  EXPECT_EQ(0, avisos);
  e.SetStatus(stMDFeEvento);
  e.SetStatus(stMDFeEvento);
  EXPECT_EQ(1, avisos);
  e.SetStatus(stMDFeIdle);
  EXPECT_EQ(2, avisos);
}

class TImpressoraTeste : public TEmissorMDFeDAMDFeClass {
 public:
  int impressos = 0;
  void ImprimirDAMDFe(TMDFe*) override { ++impressos; }
};

TEST(Componente, LigacaoComAImpressoraNosDoisSentidos) {
  TEmissorMDFe a;
  TEmissorMDFe b;
  {
    TImpressoraTeste imp;
    a.DAMDFe(&imp);
    EXPECT_EQ(&a, imp.EmissorMDFe());
    imp.EmissorMDFe(&b);  // moves to b: a loses it
    EXPECT_EQ(nullptr, a.DAMDFe());
    EXPECT_EQ(&imp, b.DAMDFe());
    b.DAMDFe(nullptr);
    EXPECT_EQ(nullptr, imp.EmissorMDFe());
    a.DAMDFe(&imp);
  }
  EXPECT_EQ(nullptr, a.DAMDFe());  // the printer went away
  TEmissorMDFeDAMDFeClass base;
  EXPECT_EQ("Imprimir", Mensagem([&] { base.ImprimirDAMDFe(); }));
  EXPECT_EQ("ImprimirPDF", Mensagem([&] { base.ImprimirEVENTOPDF(); }));
  EXPECT_EQ("Componente DAMDFE não associado.", Mensagem([&] { a.ImprimirEvento(); }));
}

TEST(Componente, PathPDFVazioUsaAPastaDeSalvar) {
  TPastaTemp pasta;
  TEmissorMDFe e;
  TImpressoraTeste imp;
  e.DAMDFe(&imp);
  e.Configuracoes().Geral().PathSalvar(pasta.Caminho());
  EXPECT_EQ(pasta.Caminho() + "/", imp.PathPDF());
  imp.PathPDF(pasta / "pdf");
  EXPECT_EQ(pasta.Caminho() + "/pdf/", imp.PathPDF());
  EXPECT_TRUE(fs::is_directory(pasta / "pdf"));
}

class EnviarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    teste::Configurar(e, "127.0.0.1:" + std::to_string(teste::PortaLivre()), pasta.Caminho(), relogio);
    e.Configuracoes().Geral().Salvar = true;
    e.OnGerarLog = [this](const std::string& m) { log.push_back(m); };
  }
  TPastaTemp pasta;
  teste::TRelogioFalso relogio;
  TEmissorMDFe e;
  std::vector<std::string> log;
};

TEST_F(EnviarTest, SemManifestoOuComDoisFalhaAntesDeAssinar) {
  EXPECT_EQ("ERRO: Nenhum MDF-e adicionado ao Lote", Mensagem([&] { e.Enviar(10); }));
  teste::AdicionarManifestoTipico(e, 1);
  teste::AdicionarManifestoTipico(e, 2);
  const std::string msg = "ERRO: Conjunto de MDF-e transmitidos (máximo de 1 MDF-e) excedido. Quantidade atual: 2";
  EXPECT_EQ(msg, Mensagem([&] { e.Enviar("10"); }));
  EXPECT_EQ((std::vector<std::string>{"ERRO: Nenhum MDF-e adicionado ao Lote", msg}), log);
  EXPECT_TRUE(e.Manifestos()[0].MDFe.signature.DigestValue.empty());
  EXPECT_TRUE(teste::Arquivos(pasta.Caminho()).empty());
}

TEST_F(EnviarTest, SemImpressoraNaoImprimeNemFalhaAntesDoEnvio) {
  teste::AdicionarManifestoTipico(e);
  // Nobody listens: the send fails in the transport, after signing and validation.
  const std::string msg = Mensagem([&] { e.Enviar(10, true); });
  EXPECT_EQ(0u, msg.find("WebService Retorno de Recepção:\r\n- Inativo ou Inoperante tente novamente.\r\n- ")) << msg;
  EXPECT_FALSE(e.Manifestos()[0].MDFe.signature.DigestValue.empty());
  EXPECT_FALSE(e.Manifestos()[0].Confirmada);
  EXPECT_EQ(stMDFeIdle, e.Status());
}

TEST_F(EnviarTest, ConsultarSemManifesto) {
  EXPECT_EQ("Nenhum Manifesto Eletrônico de Documentos Fiscais Informado!", Mensagem([&] { e.Consultar(); }));
  EXPECT_EQ((std::vector<std::string>{"ERRO: Nenhum Manifesto Eletrônico de Documentos Fiscais Informado!"}), log);
}

TEST_F(EnviarTest, EventoSemEventoOuComDois) {
  EXPECT_THROW(e.EnviarEventoMDFe(1), EEmissorMDFeException);
  EXPECT_EQ("ERRO: Nenhum Evento adicionado ao Lote", log.back());
  e.EventoMDFe().Evento.Add();
  e.EventoMDFe().Evento.Add();
  EXPECT_EQ("ERRO: Conjunto de Eventos transmitidos (máximo de 1) excedido. Quantidade atual: 2",
            Mensagem([&] { e.EnviarEventoMDFe(1); }));
}

TEST_F(EnviarTest, EventoCompletadoPeloManifesto) {
  Manifesto& m = teste::AdicionarManifestoTipico(e);
  m.XML();
  m.MDFe.procMDFe.nProt = "935260000000001";
  auto& ev = e.EventoMDFe().Evento.Add().InfEvento;
  ev.tpEvento = teCancelamento;
  ev.dhEvento = AgoraUF("SP");
  ev.detEvento.xJust = "Justificativa de teste do cancelamento";
  // Nobody listens: the event is built, signed and validated, then the transport fails.
  EXPECT_THROW(e.EnviarEventoMDFe(1), EVKException);
  EXPECT_EQ(1, ev.nSeqEvento);
  EXPECT_EQ("11222333000181", ev.CNPJ);
  EXPECT_EQ(m.Chave(), ev.chMDFe);
  EXPECT_EQ("935260000000001", ev.detEvento.nProt);
  EXPECT_EQ("ID110111" + m.Chave() + "01", ev.id);
  EXPECT_EQ(1, e.WebServices().EnvEvento().idLote);
  EXPECT_EQ(stMDFeIdle, e.Status());
}

TEST_F(EnviarTest, EventoSemManifestoMantemCNPJEmBranco) {
  auto& ev = e.EventoMDFe().Evento.Add().InfEvento;
  ev.tpEvento = teEncerramento;
  ev.CNPJ = "  ";
  const std::string msg = Mensagem([&] { e.EnviarEventoMDFe(1); });
  EXPECT_EQ(1, ev.nSeqEvento);
  EXPECT_EQ("  ", ev.CNPJ);
  EXPECT_EQ(0u, msg.find("Falha na validação dos dados do Envio de Evento \r\n")) << msg;
}

}  // namespace
}  // namespace vk
