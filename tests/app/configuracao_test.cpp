// Start-up configuration: the INI file's layout key, the environment and the folders.
#include <gtest/gtest.h>

#include <sstream>

#include "ambiente_teste.h"
#include "app/principal.h"
#include "app/programa.h"
#include "core/errors.h"
#include "services/ini.h"

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

struct TInicio {
  std::unique_ptr<TInstalacao> inst;
  std::unique_ptr<TfrmPrincipal> principal;
};

TInicio Iniciar(const std::string& nome, const std::string& iniExtra, const std::string& cfgMdfe = "H") {
  TInicio r;
  r.inst = std::make_unique<TInstalacao>(nome);
  r.inst->CriarEmpresa();
  if (cfgMdfe != "H") {
    store::TTabela t(r.inst->PastaFirma().string(), "DADOSSIS", TCodePage::cp1252);
    t.Open();
    t.Edit();
    t.FieldByName("CFG_MDFE").SetAsString(cfgMdfe);
    t.Post();
  }
  r.inst->EscreverIni("127.0.0.1:1", "5A0E0001", iniExtra);
  r.principal = std::make_unique<TfrmPrincipal>(CalcularVariaveisInicio(
      {TInstalacao::DiretorioFirmaERP(), "99"}, r.inst->DiretorioEXE(), r.inst->Raiz().string()));
  r.principal->FormCreate();
  return r;
}

TEST(Configuracao, ModeloDoDAMDFE) {
  struct Caso { const char* valor; const char* modelo; };
  const Caso casos[] = {{"0", "Report/DAMDFe_Retrato.vkr"}, {"1", "Report/DAMDFe_Paisagem.vkr"},
                        {"2", ""}, {"x", "Report/DAMDFe_Retrato.vkr"}, {"", "Report/DAMDFe_Retrato.vkr"}};
  for (const auto& c : casos) {
    auto r = Iniciar("modelo", std::string("[MDFE]\r\nDAMDFE=") + c.valor + "\r\n");
    const std::string esperado = *c.modelo ? r.inst->DiretorioEXE() + c.modelo : "";
    EXPECT_EQ(r.principal->arquivoModeloDAMDFE, esperado) << "DAMDFE=" << c.valor;
    TIniFile ini(r.inst->DiretorioEXE() + "VKMDFe.ini");
    EXPECT_EQ(ini.ReadString("MDFE", "DAMDFE", "?"), *c.valor ? c.valor : "0") << "an empty key is written as 0";
  }
}

TEST(Configuracao, AmbienteDaEmpresa) {
  struct Caso { const char* cfg; TpcnTipoAmbiente amb; };
  for (const Caso& c : {Caso{"P", taProducao}, Caso{"p", taHomologacao}, Caso{"", taHomologacao}, Caso{"X", taHomologacao}}) {
    auto r = Iniciar("ambiente", "", c.cfg);
    EXPECT_EQ(r.principal->EmissorMDFe().Configuracoes().WebServices().Ambiente(), c.amb) << "CFG_MDFE=" << c.cfg;
  }
}

TEST(Configuracao, DadosDaEmpresaPastasEComponente) {
  auto r = Iniciar("empresa", "[MDFE]\r\nLogoMarca=/x/logo.png\r\n");
  auto& p = *r.principal;
  EXPECT_EQ(p.EmpCNPJ, "11222333000181");
  EXPECT_EQ(p.EmpUF, "SP");
  EXPECT_EQ(p.EmpCodCidade, "3550308") << "SICEP of the system folder, by the first five characters of the CEP";
  EXPECT_EQ(p.caminhoXML, r.inst->PastaXML().string() + "/");
  EXPECT_EQ(p.caminhoPDF, r.inst->PastaPDF().string() + "/");
  auto& cfg = p.EmissorMDFe().Configuracoes();
  EXPECT_TRUE(cfg.Geral().Salvar) << "the authorizer's answers and the processed events are kept";
  EXPECT_EQ(cfg.Geral().PathSalvar(), p.caminhoXML);
  EXPECT_EQ(cfg.Certificados().NumeroSerie(), "5A0E0001");
  EXPECT_EQ(cfg.WebServices().UF(), "SP");
  EXPECT_FALSE(cfg.WebServices().Visualizar);
  EXPECT_EQ(cfg.WebServices().HostHomologacao, "127.0.0.1:1");
  EXPECT_EQ(p.EmissorDAMDFE().Logo, "/x/logo.png");
  EXPECT_EQ(p.EmissorDAMDFE().PathPDF(), p.caminhoPDF);
}

// The answer size limit of the INI file reaches the component; a value that is no number of bytes
// stops the start-up with the key, the file and the value.
TEST(Configuracao, TamanhoMaximoResposta) {
  struct Caso { const char* valor; long long bytes; };
  for (const Caso& c : {Caso{"", 5LL * 1024 * 1024}, Caso{"1048576", 1048576}, Caso{" 200000 ", 200000}}) {
    auto r = Iniciar("tamanho", std::string("TamanhoMaximoResposta=") + c.valor + "\r\n");
    EXPECT_EQ(r.principal->EmissorMDFe().Configuracoes().WebServices().TamanhoMaximoResposta, c.bytes) << c.valor;
  }
  for (const char* valor : {"abc", "0", "-5", "10MB"}) {
    try {
      Iniciar("tamanho", std::string("TamanhoMaximoResposta=") + valor + "\r\n");
      ADD_FAILURE() << valor << " aceito";
    } catch (const EVKException& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("TamanhoMaximoResposta inválido em ")), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(std::string(": \"") + valor + "\" (informe um número de bytes)."),
                std::string::npos)
          << e.what();
    }
  }
}

// A folder where the INI file should be: the start-up says so, and the folder stays.
TEST(Configuracao, IniQueEhUmaPasta) {
  TInstalacao inst("ini_pasta");
  inst.CriarEmpresa();
  const fs::path ini = fs::path(inst.DiretorioEXE()) / "VKMDFe.ini";
  fs::create_directories(ini / "dentro");
  std::ostringstream saida, erros;
  TAmbienteExecucao amb;
  amb.diretorioEXE = inst.DiretorioEXE();
  amb.drive = inst.Raiz().string();
  amb.saida = &saida;
  amb.erros = &erros;
  const int codigo = ExecutarPrograma({TInstalacao::DiretorioFirmaERP(), "99"}, amb);
  EXPECT_EQ(codigo, csConfiguracao) << saida.str() << erros.str();
  EXPECT_NE((saida.str() + erros.str()).find("O arquivo de configuração " + ini.string() + " é uma pasta, não um arquivo"),
            std::string::npos)
      << saida.str() << erros.str();
  EXPECT_TRUE(fs::is_directory(ini / "dentro"));
}

}  // namespace
