// Start-up configuration: the INI file's layout key, the environment and the folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "ambiente_teste.h"
#include "app/principal.h"
#include "app/programa.h"
#include "core/errors.h"
#include "core/texto.h"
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
                        {"", "Report/DAMDFe_Retrato.vkr"}};
  for (const auto& c : casos) {
    auto r = Iniciar("modelo", std::string("[MDFE]\r\nDAMDFE=") + c.valor + "\r\n");
    EXPECT_EQ(r.principal->arquivoModeloDAMDFE, r.inst->DiretorioEXE() + c.modelo) << "DAMDFE=" << c.valor;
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
      EXPECT_NE(std::string(e.what()).find(std::string(": \"") + valor + "\" (informe um número de bytes de 1 a 1073741824)."),
                std::string::npos)
          << e.what();
    }
  }
}

struct TRodada {
  int codigo = -1;
  std::string saida, erros;
};

TRodada Rodar(const TInstalacao& inst, const std::vector<std::string>& argumentos) {
  std::ostringstream saida, erros;
  TAmbienteExecucao amb;
  amb.diretorioEXE = inst.DiretorioEXE();
  amb.drive = inst.Raiz().string();
  amb.saida = &saida;
  amb.erros = &erros;
  TRodada r;
  r.codigo = ExecutarPrograma(argumentos, amb);
  r.saida = saida.str();
  r.erros = erros.str();
  return r;
}

// Every setting the program reads is checked at start: a value outside what the key accepts stops
// the run (exit 4) with the section, the key, the value and what is accepted; accepted values and
// keys the program does not read start normally.
TEST(Configuracao, ValoresDasChavesConferidosNaPartida) {
  struct Caso {
    const char* secao;
    const char* chave;
    const char* valor;
    const char* aceito;  // nullptr: the value starts normally
  };
  const Caso casos[] = {
      {"WebServices", "Timeout", "99999999999999", "um número inteiro de segundos de 1 a 3600"},
      {"WebServices", "Timeout", "1e9", "um número inteiro de segundos de 1 a 3600"},
      {"WebServices", "Timeout", "abc", "um número inteiro de segundos de 1 a 3600"},
      {"WebServices", "Timeout", "0", "um número inteiro de segundos de 1 a 3600"},
      {"WebServices", "Timeout", "3600", nullptr},
      {"WebServices", "TimeoutConexao", "-1", "um número inteiro de segundos de 1 a 3600"},
      {"WebServices", "TimeoutConexao", "3601", "um número inteiro de segundos de 1 a 3600"},
      {"WebServices", "TimeoutConexao", " 7 ", nullptr},
      {"WebServices", "TamanhoMaximoResposta", "1073741825", "um número de bytes de 1 a 1073741824"},
      {"MDFE", "EsperaBloqueio", "abc", "um número inteiro de segundos de 0 a 3600"},
      {"MDFE", "EsperaBloqueio", "99999", "um número inteiro de segundos de 0 a 3600"},
      {"MDFE", "EsperaBloqueio", "0", nullptr},
      {"MDFE", "Contingencia", "yes", "0 ou 1"},
      {"MDFE", "Contingencia", "2", "0 ou 1"},
      {"MDFE", "Contingencia", "1", nullptr},
      {"MDFE", "DAMDFE", "7", "0 para retrato ou 1 para paisagem"},
      {"MDFE", "DAMDFE", "x", "0 para retrato ou 1 para paisagem"},
      {"MDFE", "Versao", "2.00", "1.00 ou 3.00"},
      {"MDFE", "Versao", "3.00", nullptr},
      {"Certificado", "ModuloPKCS11", "/usr/lib/softhsm/libsofthsm2.so", nullptr},
  };
  TInstalacao inst("chaves");
  inst.CriarEmpresa();
  for (const auto& c : casos) {
    const std::string linha = std::string(c.chave) + "=" + c.valor;
    SCOPED_TRACE(linha);
    inst.EscreverIni("127.0.0.1:1");
    TIniFile(inst.DiretorioEXE() + "VKMDFe.ini").WriteString(c.secao, c.chave, c.valor);
    const TRodada r = Rodar(inst, {TInstalacao::DiretorioFirmaERP(), "99"});
    if (!c.aceito) {
      EXPECT_EQ(r.codigo, csSucesso) << r.erros;
      continue;
    }
    EXPECT_EQ(r.codigo, csConfiguracao) << r.erros;
    const std::string esperado = std::string("[") + c.secao + "] " + c.chave + " inválido em " + inst.DiretorioEXE() +
                                 "VKMDFe.ini: \"" + AllTrim(c.valor) + "\" (informe " + c.aceito + ").";
    EXPECT_NE(r.erros.find(esperado), std::string::npos) << r.erros;
    EXPECT_EQ(r.saida.find("Parâmetros do MDF-e"), std::string::npos) << "the action ran: " << r.saida;
  }
}

// The number and the series of the command line name files: only what fits the columns passes
// (digits, 9 for the number, 3 for the series), anything else ends with the usage line before a
// file is touched.
TEST(Configuracao, NumeroESerieDaLinhaDeComando) {
  struct Caso {
    const char* acao;
    const char* numero;
    const char* serie;
  };
  const Caso casos[] = {{"4", "../../../../EVIL", "1"}, {"4", "", "1"},          {"5", "1234567890", "1"},
                        {"8", "12", "1234"},           {"9", "12a", "1"},         {"4", "-5", "1"},
                        {"4", "+5", "1"},              {"4", "12", ""},           {"8", "12", "../1"},
                        {"9", "1", "0x1"}};
  TInstalacao inst("linha");
  inst.CriarEmpresa();
  inst.EscreverIni("127.0.0.1:1");
  const auto antes = [&] {
    std::vector<std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(inst.Raiz())) r.push_back(e.path().string());
    std::sort(r.begin(), r.end());
    return r;
  };
  ASSERT_EQ(Rodar(inst, {TInstalacao::DiretorioFirmaERP(), "99"}).codigo, csSucesso);  // folders of the start-up
  // The first case's lock file would go four folders up from the company's MDFe folder (shared by
  // the tests' installations: one an earlier run left there must not count).
  const fs::path fora = inst.Raiz().parent_path() / "EVIL-001.lck";
  fs::remove(fora);
  const auto arquivos = antes();
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.acao) + " '" + c.numero + "' '" + c.serie + "'");
    const TRodada r = Rodar(inst, {TInstalacao::DiretorioFirmaERP(), c.acao, c.numero, c.serie});
    EXPECT_EQ(r.codigo, csLinhaComando) << r.erros << r.saida;
    EXPECT_NE(r.erros.find("uso: VKMDFe PASTA_DA_EMPRESA ACAO [NUMERO] [SERIE]"), std::string::npos) << r.erros;
    EXPECT_EQ(r.saida, "");
    EXPECT_EQ(antes(), arquivos) << "a file was created";
  }
  EXPECT_FALSE(fs::exists(fora));
  // Blanks around the digits are the ERP's padding; the manifest is looked for and not found.
  const TRodada r = Rodar(inst, {TInstalacao::DiretorioFirmaERP(), "5", " 123 ", "001"});
  EXPECT_NE(r.codigo, csLinhaComando) << r.erros;
}

// Hidden temporary files a run killed half-way through a write left in the XML and PDF folders go
// at the next start: only the program's own (".NAME.xml.XXXXXX", ".NAME.pdf.XXXXXX"), older than
// the run and held by no writer.
TEST(Configuracao, TemporariosAbandonadosRemovidosNaPartida) {
  struct Caso {
    bool pdf;           // in MDFe/PDF (else MDFe/XML)
    const char* nome;   // KEY stands for a 44-digit key
    int idade;          // seconds before the run (negative: after its start)
    bool escrevendo;    // a writer holds the file
    bool removido;
  };
  const Caso casos[] = {
      {false, ".KEY-mdfe.xml.Ab3dE9", 120, false, true},   {true, ".KEY.pdf.x1Y2z3", 120, false, true},
      {false, ".KEY-procEventoMDFe.xml.Qq1Ww2", 120, false, true},
      {false, ".KEY-mdfe.xml.Zz9Yy8", 120, true, false},  {false, ".KEY-mdfe.xml.Nn5Mm6", -3600, false, false},
      {false, ".notas.txt.Aa1Bb2", 120, false, false},     {false, ".KEY-mdfe.xml.Ab3d", 120, false, false},
      {true, "KEY.pdf.Ab3dE9", 120, false, false},
  };
  TInstalacao inst("temporarios");
  inst.CriarEmpresa();
  inst.EscreverIni("127.0.0.1:1");
  fs::create_directories(inst.PastaXML());
  fs::create_directories(inst.PastaPDF());
  const std::string chave = ChaveValida("35", "11222333000181", "58", 1, 77);
  std::vector<fs::path> arquivos;
  std::vector<int> travas;
  for (const auto& c : casos) {
    std::string nome = c.nome;
    if (const auto k = nome.find("KEY"); k != std::string::npos) nome.replace(k, 3, chave);
    const fs::path p = (c.pdf ? inst.PastaPDF() : inst.PastaXML()) / nome;
    std::ofstream(p) << "<MDFe>parte";
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(c.idade));
    if (c.escrevendo) {
      travas.push_back(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(travas.back(), LOCK_EX), 0);
    }
    arquivos.push_back(p);
  }
  const TRodada r = Rodar(inst, {TInstalacao::DiretorioFirmaERP(), "99"});
  ASSERT_EQ(r.codigo, csSucesso) << r.erros;
  for (std::size_t i = 0; i < std::size(casos); ++i)
    EXPECT_EQ(fs::exists(arquivos[i]), !casos[i].removido) << arquivos[i].filename();
  for (int fd : travas) ::close(fd);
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
