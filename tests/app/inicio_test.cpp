// Start-up variables, folder mapping, the console dialogs and the action list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/inicio.h"
#include "app/principal.h"
#include "app/programa.h"
#include "app/retorno_mdfe.h"
#include "app/ui_console.h"
#include "services/certificados.h"
#include "core/codepage.h"
#include "core/errors.h"
#include "core/texto.h"
#include "services/transporte_http.h"
#include "store/dbf.h"

namespace fs = std::filesystem;
using namespace vk;
using namespace vk::app;

namespace {

// The process id in the name keeps parallel test runs apart. remove_all first drops leftovers from
// an earlier run with the same id, so each test starts with an empty folder.
fs::path PastaTemporaria(const std::string& nome) {
  fs::path p = fs::temp_directory_path() / ("vkapp_" + nome + "_" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

}  // namespace

// Arguments arrive as folder, action, number and series, followed by the program folder and drive.
// The number "123" is padded to 9 digits, the series "1" to 3 digits, and auxDir is the folder's
// parent with its trailing backslash.
TEST(VariaveisInicio, ArgumentosDoErp) {
  const auto v = CalcularVariaveisInicio({"\\SIS\\FIRMA8", "4", "123", "1"}, "/opt/vkmdfe/", "/mnt/c");
  EXPECT_EQ(v.diretorioFirma, "\\SIS\\FIRMA8");
  EXPECT_EQ(v.acao, "4");
  EXPECT_EQ(v.drive, "/mnt/c");
  EXPECT_EQ(v.numLanc, "000000123");
  EXPECT_EQ(v.serieLanc, "001");
  EXPECT_EQ(v.auxDir, "\\SIS\\");
  EXPECT_EQ(v.diretorioEXE, "/opt/vkmdfe/");
}

// With no arguments, the number and series pad an empty value to all zeros. A number longer than 9
// digits is trimmed but never cut, the series " 7 " becomes "007", and a drive of "/" collapses to
// "".
TEST(VariaveisInicio, ArgumentosAusentesENumerosLongos) {
  const auto vazio = CalcularVariaveisInicio({}, "/x/", "");
  EXPECT_EQ(vazio.numLanc, "000000000");
  EXPECT_EQ(vazio.serieLanc, "000");
  EXPECT_EQ(vazio.acao, "");
  const auto longo = CalcularVariaveisInicio({"\\D", "4", " 12345678901 ", " 7 "}, "/x/", "/");
  EXPECT_EQ(longo.numLanc, "12345678901");
  EXPECT_EQ(longo.serieLanc, "007");
  EXPECT_EQ(longo.drive, "") << "a drive of / is the root itself";
}

// In these cases only a last component beginning with "firma" in any case yields its parent
// folder; "\DADOS\EMPRESA" and a bare "FIRMA8" yield "".
TEST(VariaveisInicio, AuxDir) {
  struct Caso { const char* firma; const char* aux; };
  const Caso casos[] = {
      {"\\SIS\\FIRMA8", "\\SIS\\"},
      {"\\sis\\firma2", "\\sis\\"},
      {"\\DADOS\\EMPRESA", ""},
      {"\\A\\B\\Firma01", "\\A\\B\\"},
      {"FIRMA8", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(CalcularAuxDir(c.firma), c.aux) << c.firma;
}

// Backslash paths from the ERP are mapped under a local root. Each existing component is matched
// whatever its case, and the first missing one and everything after it keep the case given.
TEST(CaminhoLocal, AcompanhaACaixaDoQueExiste) {
  const fs::path raiz = PastaTemporaria("caminho");
  fs::create_directories(raiz / "Sis" / "firma8" / "MDFe");
  // Existing components are found whatever their case; missing ones keep the given case.
  EXPECT_EQ(CaminhoLocal(raiz.string(), "\\SIS\\FIRMA8"), (raiz / "Sis" / "firma8").string());
  // A trailing backslash in the ERP path is kept as a trailing "/" in the result.
  EXPECT_EQ(CaminhoLocal(raiz.string(), "\\SIS\\FIRMA8\\MDFe\\XML\\"),
            (raiz / "Sis" / "firma8" / "MDFe" / "XML").string() + "/");
  EXPECT_EQ(CaminhoLocal(raiz.string(), "\\SIS\\FIRMA9\\MDFe"), (raiz / "Sis" / "FIRMA9" / "MDFe").string());
  // An empty root with "\" maps to "/".
  EXPECT_EQ(CaminhoLocal("", "\\"), "/");
  // A one-byte file is enough to make SICEP.DBF exist. ArquivoNaPasta then finds it from
  // "sicep.dbf", while a missing name keeps the case given; the folder works with or without a
  // trailing slash.
  std::ofstream((raiz / "Sis" / "SICEP.DBF").string()).put('x');
  EXPECT_EQ(ArquivoNaPasta((raiz / "Sis").string() + "/", "sicep.dbf"), (raiz / "Sis" / "SICEP.DBF").string());
  EXPECT_EQ(ArquivoNaPasta((raiz / "Sis").string(), "NOVO.DBF"), (raiz / "Sis" / "NOVO.DBF").string());
  fs::remove_all(raiz);
}

// The parameter list uses bare '\r' as line breaks with no '\n'. It has 8 lines, and each one is
// 48 characters wide when counted in code points.
TEST(Programa, ListaDeParametros) {
  const std::string texto = TextoListaParametros();
  std::vector<std::string> linhas;
  std::stringstream ss(texto);
  for (std::string l; std::getline(ss, l, '\r');) linhas.push_back(l);
  ASSERT_EQ(linhas.size(), 8u);
  EXPECT_EQ(texto.find('\n'), std::string::npos);
  for (const auto& l : linhas) {
    std::size_t i = 0, n = 0;
    // DecodeUtf8 advances i past one whole character, so "Configurações" counts its accented
    // letters once rather than once per byte.
    while (i < l.size()) { DecodeUtf8(l, i); ++n; }
    EXPECT_EQ(n, 48u) << l;
  }
  EXPECT_EQ(linhas[0].rfind("  1 - Configurações MDF-e - INI ", 0), 0u);
  EXPECT_EQ(linhas[5].rfind("  7 - Tela de Manutenção do MDF-e", 0), 0u);
  EXPECT_EQ(linhas[7].rfind(" 99 - Lista estas informações", 0), 0u);
  // Actions 6 and 9 must not appear in the list.
  EXPECT_EQ(texto.find(" 6 - "), std::string::npos);
  EXPECT_EQ(texto.find(" 9 - "), std::string::npos);
}

// TentarInteiro accepts leading spaces and one sign. It rejects an empty text, trailing spaces or
// letters, a doubled sign, a value beyond int ("99999999999") and hex notation.
TEST(Programa, ConversaoDoCodigoDeAcao) {
  struct Caso { const char* texto; bool ok; int valor; };
  const Caso casos[] = {{"4", true, 4},  {" 99", true, 99}, {"+3", true, 3}, {"-1", true, -1},
                        {"", false, 0},  {"4 ", false, 0},  {"abc", false, 0}, {"4x", false, 0},
                        {"+-5", false, 0}, {"99999999999", false, 0}, {"0x10", false, 0}};
  for (const auto& c : casos) {
    int v = 0;
    EXPECT_EQ(TentarInteiro(c.texto, v), c.ok) << c.texto;
    if (c.ok) {
      EXPECT_EQ(v, c.valor) << c.texto;
    }
  }
  EXPECT_FALSE(vk::VersaoExe().empty());
}

// CodigoDoErro picks the exit code from the message text. A schema failure maps to csEstado; a
// server certificate, an incomplete or invalid response and HTTP refusal map to csComunicacao; a
// missing local certificate, OnBeforePost and setup messages map to csConfiguracao.
TEST(Programa, CodigoDeSaidaPelaFalha) {
  // This prefix is shared by several cases, so the classification must come from the text after
  // it, not from the "Inativo ou Inoperante" line.
  const std::string inativo = "WebService Retorno de Recepção:\r\n- Inativo ou Inoperante tente novamente.\r\n- ";
  struct Caso { std::string mensagem; int codigo; };
  const Caso casos[] = {
      {"Falha na validação dos dados do Manifesto 7\r\nElement 'placa': not accepted by the schema pattern", csEstado},
      {inativo + "Certificado do servidor não reconhecido (https://127.0.0.1:1/ws): self-signed", csComunicacao},
      {inativo + "Certificado Digital não encontrado!", csConfiguracao},
      {inativo + "Erro OnBeforePost: 58", csConfiguracao},
      {inativo + "Resposta incompleta do servidor (https://127.0.0.1:1/ws): transfer closed", csComunicacao},
      {"Resposta inválida do WebService: mdfeRetRecepcaoResult não encontrado na resposta.", csComunicacao},
      {"HTTP/1.1 500 - o servidor recusou a requisição (https://127.0.0.1:1/ws)", csComunicacao},
      {kMsgSemNumeroSerie, csConfiguracao},
      {"UF inválida", csConfiguracao},
      {"Diretório de Schemas não encontrado\r\n/opt/vkmdfe/Schemas/", csConfiguracao},
      {"Componente DAMDFE não associado.", csConfiguracao},
      {"'' não é um valor inteiro válido", csConfiguracao},
  };
  for (const auto& c : casos) EXPECT_EQ(CodigoDoErro(EVKException(c.mensagem)), c.codigo) << c.mensagem;
  // Besides message text, the exception type decides: EAbort maps to csEstado, EHTTPException to
  // csComunicacao and store::EDbf to csConfiguracao.
  EXPECT_EQ(CodigoDoErro(EAbort()), csEstado);
  EXPECT_EQ(CodigoDoErro(EHTTPException("Certificado do servidor não reconhecido")), csComunicacao);
  EXPECT_EQ(CodigoDoErro(EHTTPException("Não foi possível conectar ao servidor")), csComunicacao);
  EXPECT_EQ(CodigoDoErro(store::EDbf("Tabela SIMDFE não encontrada")), csConfiguracao);
}

// With false as its fixed answer, the console says no to yes/no questions but still returns true
// or mrOk for plain notices. Its input box returns "", and each question is echoed with the answer
// given, "(Sim/Não) Não".
TEST(UiConsole, PerguntasRespondemNaoSalvoPedido) {
  std::ostringstream saida;
  TUiConsole nao(saida, false);
  EXPECT_FALSE(nao.Mensagem("MDF-e", "Deseja visualizar o DAMDFE?", 2, 0));
  EXPECT_TRUE(nao.Mensagem("MDF-e", "Aviso", 1, 0));
  EXPECT_EQ(nao.MessageDlgBr("Confirmação", "Apagar?", TMsgDlgType::mtConfirmation, mbYes | mbNo), mrNo);
  EXPECT_EQ(nao.MessageDlgBr("Informação", "Ok", TMsgDlgType::mtInformation, mbOK), mrOk);
  EXPECT_EQ(nao.InputBoxVK("Entrada de Dados", "Informe o Valor:", ""), "");
  EXPECT_NE(saida.str().find("Deseja visualizar o DAMDFE?\n(Sim/Não) Não\n"), std::string::npos);

  std::ostringstream saida2;
  // With true as its fixed answer, the same questions return true and mrYes.
  TUiConsole sim(saida2, true);
  EXPECT_TRUE(sim.Mensagem("MDF-e", "Deseja visualizar o DAMDFE?", 2, 2));
  EXPECT_EQ(sim.MessageDlgBr("Confirmação", "Apagar?", TMsgDlgType::mtConfirmation, mbYes | mbNo), mrYes);
}

// The console does not ask which certificate to use. It prints the title in brackets, the prompt
// and one line per certificate with its date as dd/mm/yyyy, then returns the current serial
// unchanged.
TEST(UiConsole, EscolhaDeCertificadoListaALojaEMantemOAtual) {
  std::ostringstream saida;
  TUiConsole ui(saida, true);
  const std::vector<TCertificadoListado> lista = {
      {"5A0E0001", "EMPRESA TESTE LTDA", "11222333000181", EncodeDate(2028, 12, 15)},
      {"5A0E0002", "OUTRA LTDA", "22333444000181", EncodeDate(2027, 1, 2)}};
  EXPECT_EQ(ui.EscolherCertificado("Certificado(s) Digital(is) disponível(is)",
                                   "Selecione o Certificado Digital para uso no aplicativo", lista, "5A0E0001"),
            "5A0E0001");
  EXPECT_EQ(saida.str(),
            "[Certificado(s) Digital(is) disponível(is)]\n"
            "Selecione o Certificado Digital para uso no aplicativo\n"
            "5A0E0001  EMPRESA TESTE LTDA  11222333000181  15/12/2028\n"
            "5A0E0002  OUTRA LTDA  22333444000181  02/01/2027\n");
}

// Aguarde writes a message only when it differs from the last one. An empty message prints nothing
// but resets that memory, so the fifth call prints again; five calls therefore give two lines.
TEST(UiConsole, AguardeEscreveUmaVezERetornoMostraAsPaginas) {
  std::ostringstream saida;
  TUiConsole ui(saida, false);
  ui.Aguarde("Enviando MDF-e", true, false);
  ui.Aguarde("Enviando MDF-e", true, false);
  ui.Aguarde("", true, false);
  ui.Aguarde("", true, false);
  ui.Aguarde("Enviando MDF-e", true, false);
  EXPECT_EQ(saida.str(), "Aguarde: Enviando MDF-e\nAguarde: Enviando MDF-e\n");

  // MostrarRetorno prints the certificate's end date, the lines and the return file. No "XML
  // Enviado" line appears because none was set.
  saida.str("");
  TRetornoJanela r;
  r.linhas = {"cabeçalho", "", " Motivo: x"};
  r.arquivoRetornoWS = "/p/temp.xml";
  r.dataVencCertificado = EncodeDate(2030, 5, 31);
  ui.MostrarRetorno(r);
  const std::string t = saida.str();
  EXPECT_NE(t.find("Certificado Válido até: 31/05/2030\n"), std::string::npos);
  EXPECT_NE(t.find("cabeçalho\n\n Motivo: x\n"), std::string::npos);
  EXPECT_NE(t.find("Retorno WS: /p/temp.xml"), std::string::npos);
  EXPECT_EQ(t.find("XML Enviado"), std::string::npos);
  // QuebrasDeLinha turns each lone '\r' and each "\r\n" pair into one '\n'.
  EXPECT_EQ(QuebrasDeLinha("a\r\rb\r\nc"), "a\n\nb\nc");
}

// The constructor reads the certificate date exactly once, and an exception from that reader
// leaves the constructor. DefinirTexto splits on '\r', and "\r\r" gives an empty line between the
// two.
TEST(RetornoMDFe, CriacaoLeValidadeETextoInteiro) {
  int leituras = 0;
  TfrmRetornoMDFe janela([&] { ++leituras; return EncodeDate(2031, 1, 2); });
  EXPECT_EQ(leituras, 1);
  EXPECT_EQ(janela.Janela().dataVencCertificado, EncodeDate(2031, 1, 2));
  janela.DefinirTexto("   cab\r\r Nenhum MDF-e encontrado!");
  EXPECT_EQ(janela.Linhas(), (std::vector<std::string>{"   cab", "", " Nenhum MDF-e encontrado!"}));
  EXPECT_THROW(TfrmRetornoMDFe([]() -> TDateTime { throw std::runtime_error("Certificado Digital não encontrado!"); }),
               std::runtime_error);

  const fs::path pasta = PastaTemporaria("loadxml");
  // LoadXML writes the lines to temp.xml in the given folder, each ending in '\n', and records
  // that file's path as arquivoRetornoWS.
  janela.LoadXML(pasta.string() + "/");
  std::ifstream f(pasta / "temp.xml");
  std::stringstream conteudo;
  conteudo << f.rdbuf();
  EXPECT_EQ(conteudo.str(), "   cab\n\n Nenhum MDF-e encontrado!\n");
  EXPECT_EQ(janela.Janela().arquivoRetornoWS, (pasta / "temp.xml").string());
  fs::remove_all(pasta);
}
