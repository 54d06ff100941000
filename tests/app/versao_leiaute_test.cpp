// [MDFE] Versao in VKMDFe.ini: 1.00 keeps every action as it was; 3.00 sends through the synchronous
// reception and records the same way; an unknown value stops the start with a message naming the
// setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "ambiente_teste.h"
#include "app/principal.h"
#include "app/programa.h"
#include "tests/nome_caso.h"

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

struct TCasoVersao {
  const char* nome;
  const char* linhaIni;   // what [MDFE] holds
  int codigo;             // exit status of action 4
  const char* mensagem;   // part of what the user reads
  bool autorizado;        // SIMDFE.STATUS becomes "A"
};
VK_IMPRIME_CASO(TCasoVersao, nome)

class VersaoLeiaute : public ::testing::TestWithParam<TCasoVersao> {};

TEST_P(VersaoLeiaute, Acao4) {
  if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
  const auto& c = GetParam();
  TAutorizador autorizador;
  TInstalacao inst(std::string("versao_") + c.nome);
  inst.CriarEmpresa();
  inst.EscreverIni(autorizador.Host(), "5A0E0001", std::string("[MDFE]\r\n") + c.linhaIni + "\r\n");
  inst.CriarManifesto("000000901", "001", {"901"});
  inst.PreencherDados300("000000901", "001");

  std::ostringstream saida, erros;
  TAmbienteExecucao amb;
  amb.diretorioEXE = inst.DiretorioEXE();
  amb.drive = inst.Raiz().string();
  amb.saida = &saida;
  amb.erros = &erros;
  const int codigo = ExecutarPrograma({TInstalacao::DiretorioFirmaERP(), "4", "901", "1"}, amb);
  const std::string tudo = saida.str() + erros.str();
  EXPECT_EQ(codigo, c.codigo) << tudo;
  EXPECT_NE(tudo.find(c.mensagem), std::string::npos) << tudo;
  EXPECT_EQ(inst.Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000901", "001"}, "STATUS") == "A", c.autorizado) << tudo;
  // An unknown value stops the start before the manifest tables are created.
  const bool temRegistro = std::filesystem::exists(inst.PastaFirma() / "SIMDFEREG.DBF");
  EXPECT_EQ(temRegistro ? inst.ContarLinhas("SIMDFEREG") : 0u, c.autorizado ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, VersaoLeiaute,
    ::testing::Values(TCasoVersao{"padrao_1_00", "DAMDFE=0", 0, "Autorizado o uso do MDF-e", true},
                      TCasoVersao{"explicita_1_00", "Versao=1.00", 0, "Autorizado o uso do MDF-e", true},
                      TCasoVersao{"leiaute_3_00", "Versao=3.00", 0, "Autorizado o uso do MDF-e", true},
                      TCasoVersao{"valor_desconhecido", "Versao=2.00", 4, "[MDFE] Versao inválido em ",
                                  false}),
    [](const ::testing::TestParamInfo<TCasoVersao>& i) { return std::string(i.param.nome); });

}  // namespace
