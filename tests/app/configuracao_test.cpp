// Start-up configuration: the INI file's layout key, the environment and the folders.
#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "app/principal.h"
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

}  // namespace
