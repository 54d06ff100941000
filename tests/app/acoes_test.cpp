// The program end to end: start-up on a company folder, each action against the local authorizer,
// the tables and files it leaves, what it shows and its exit status.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "ambiente_teste.h"
#include "app/principal.h"
#include "core/texto.h"
#include "services/ini.h"

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

// The outcome of one run inside this process: the exit status ExecutarPrograma returned, and
// everything written to the output and error streams. codigo stays -1 until a run fills it.
struct TResultadoExecucao {
  int codigo = -1;
  std::string saida;
  std::string erros;
};

// Counts hits by restarting the search one character after each hit, so overlapping hits count:
// "aa" in "aaa" gives 2. The tests use it to prove that a message or XML element appears exactly
// the expected number of times.
std::size_t Ocorrencias(const std::string& texto, const std::string& trecho) {
  std::size_t n = 0;
  for (auto p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
  return n;
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string rather than an
// exception, so the find checks that follow fail with their own messages.
std::string LerArquivo(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Splits on '\n' with getline, so a final newline adds no empty line, while an inner blank line is
// kept: "a\n\nb\n" gives "a", "", "b". ConfereLinhas relies on this to pair each line of the
// output with one pattern.
std::vector<std::string> Linhas(const std::string& texto) {
  std::vector<std::string> linhas;
  std::stringstream ss(texto);
  for (std::string l; std::getline(ss, l);) linhas.push_back(l);
  return linhas;
}

// The output, line by line, against one regular expression per line (whole-line match).
void ConfereLinhas(const std::string& saida, const std::vector<std::string>& padroes) {
  const auto linhas = Linhas(saida);
  // A fatal check, so a count mismatch ends the helper before the loop can index padroes past its
  // end. The whole output is printed to show where it differs.
  ASSERT_EQ(linhas.size(), padroes.size()) << saida;
  // Each line is matched whole with regex_match, so a pattern must also cover the line's leading
  // spaces.
  for (std::size_t i = 0; i < linhas.size(); ++i)
    EXPECT_TRUE(std::regex_match(linhas[i], std::regex(padroes[i]))) << "line " << i + 1 << ": \"" << linhas[i]
                                                                      << "\"\nexpected: " << padroes[i];
}

// The return window as the console shows it, up to its "Mensagem" page.
const std::vector<std::string> kJanela = {R"(\[Manifesto Eletrônico de Documentos Fiscais - MDF-e\])",
                                          R"(Certificado Válido até: \d\d/\d\d/\d{4})", "-- Mensagem"};
// The centred title line with its spaces. It holds no regex metacharacter, so as a pattern it
// matches only itself.
const std::string kCabecalho = "                    Manifesto Eletrônico de Documentos Fiscais";

// Joins the pattern lists in the order given, so an expected screen is built from shared pieces
// such as kJanela and the lines of one test.
std::vector<std::string> Juntar(std::initializer_list<std::vector<std::string>> partes) {
  std::vector<std::string> r;
  for (const auto& p : partes) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Each test gets its own local authorizer and its own installation with a company. Every run goes
// through ExecutarPrograma in this process, with its streams captured.
class Acoes : public ::testing::Test {
 protected:
  void SetUp() override {
    // When the authorizer was not built, every test here is skipped rather than failed.
    if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
    // The authorizer is made first because the configuration written below needs its host.
    autorizador_ = std::make_unique<TAutorizador>();
    inst_ = std::make_unique<TInstalacao>("acoes");
    inst_->CriarEmpresa();
    // Points the configuration at this authorizer. Tests that write it again with another host or
    // certificate affect only the runs after that.
    inst_->EscreverIni(autorizador_->Host());
  }

  // Runs the program with the installation's program folder and its root as the drive.
  // respostasSim answers yes to the questions a run asks, such as viewing the DAMDFE in action 5;
  // without it the output shows "Não".
  TResultadoExecucao Executar(const std::vector<std::string>& args, bool respostasSim = false) {
    std::ostringstream saida, erros;
    TAmbienteExecucao amb;
    amb.diretorioEXE = inst_->DiretorioEXE();
    amb.drive = inst_->Raiz().string();
    amb.respostasSim = respostasSim;
    amb.saida = &saida;
    amb.erros = &erros;
    TResultadoExecucao r;
    r.codigo = ExecutarPrograma(args, amb);
    r.saida = saida.str();
    r.erros = erros.str();
    return r;
  }
  TResultadoExecucao Acao(const std::string& acao, const std::string& numero = "", const std::string& serie = "") {
    // The first argument is the ERP's company folder. Number and series are passed as typed
    // ("123", "1"), even when empty, while the tables store them padded ("000000123", "001").
    return Executar({TInstalacao::DiretorioFirmaERP(), acao, numero, serie});
  }

  std::string Simdfe(const std::string& numero, const std::string& serie, const std::string& coluna) {
    // Reads one column of the SIMDFE row found by number and series, both in their stored, padded
    // form.
    return inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {numero, serie}, coluna);
  }
  std::string Reg(const std::string& numero, const std::string& serie, const std::string& coluna) {
    // SIMDFEREG calls the series SERIE_MD, so its lookup key differs from the one SIMDFE uses.
    return inst_->Ler("SIMDFEREG", "CODIGO_MD;SERIE_MD", {numero, serie}, coluna);
  }
  void AlterarSimdfe(const std::string& numero, const std::string& serie, const std::string& coluna,
                     const std::string& valor) {
    // SIMDFE and SIMDFEREG are opened in cp850 here and in the Perl checks below; SINF and
    // DADOSSIS use cp1252.
    store::TTabela m(inst_->PastaFirma().string(), "SIMDFE", TCodePage::cp850);
    m.Open();
    // A missing row ends the helper through the fatal assertion, before any edit is made.
    ASSERT_TRUE(m.Locate("CODIGO_MD;SERIE", {numero, serie}));
    m.Edit();
    m.FieldByName(coluna).SetAsString(valor);
    m.Post();
  }
  // The tables lose an authorization, as a failure between authorizing and recording would leave
  // them; the saved file goes too.
  void EsquecerAutorizacao(const std::string& numero, const std::string& serie) {
    // The key is read before its row is deleted, because the saved file's name is built from it.
    const std::string chave = Reg(numero, serie, "CHAVE");
    store::TTabela reg(inst_->PastaFirma().string(), "SIMDFEREG", TCodePage::cp850);
    reg.Open();
    ASSERT_TRUE(reg.Locate("CODIGO_MD;SERIE_MD", {numero, serie}));
    // With the register row deleted and STATUS set back to "P", the manifest looks as if it was
    // never authorized, while the authorizer still knows its key.
    reg.Delete();
    AlterarSimdfe(numero, serie, "STATUS", "P");
    fs::remove(inst_->PastaXML() / (chave + "-mdfe.xml"));
  }
  void TrocarAutorizador(const std::vector<std::string>& opcoes) {
    // Assigning the new authorizer releases the old one. The configuration is written again so
    // that later runs reach the new host.
    autorizador_ = std::make_unique<TAutorizador>(opcoes);
    inst_->EscreverIni(autorizador_->Host());
  }

  std::unique_ptr<TAutorizador> autorizador_;
  std::unique_ptr<TInstalacao> inst_;
};

// Action 99 lists the parameters and opens no return window. An unknown number, a word, the codes
// 1, 2, 6 and 7, and an empty command line all end with csLinhaComando.
TEST_F(Acoes, ListaCodigoDesconhecidoELinhaDeComando) {
  const auto lista = Acao("99");
  EXPECT_EQ(lista.codigo, csSucesso) << lista.erros;
  EXPECT_NE(lista.saida.find("[Parâmetros do MDF-e]"), std::string::npos);
  EXPECT_NE(lista.saida.find("  4 - Envio do MDF-e"), std::string::npos);
  EXPECT_EQ(lista.saida.find("Manifesto Eletrônico"), std::string::npos) << "no other window";

  const auto desconhecida = Acao("42");
  EXPECT_EQ(desconhecida.codigo, csLinhaComando);
  // An unknown code prints nothing to the output stream.
  EXPECT_EQ(desconhecida.saida, "");

  const auto texto = Acao("quatro");
  EXPECT_EQ(texto.codigo, csLinhaComando);
  // A word in place of the action is rejected on the error stream with the value quoted.
  EXPECT_NE(texto.erros.find("'quatro' não é um valor inteiro válido"), std::string::npos);
  EXPECT_EQ(texto.saida, "");

  // These codes are refused on the command line just like the unknown one.
  for (const char* tela : {"1", "2", "6", "7"}) EXPECT_EQ(Acao(tela).codigo, csLinhaComando) << tela;
  EXPECT_EQ(Executar({}).codigo, csLinhaComando);
}

TEST_F(Acoes, InicioCriaTabelasEConfiguracao) {
  // Without its configuration file, the start-up writes a new one with DAMDFE set to "0". It also
  // creates the missing tables and the XML and PDF folders.
  fs::remove(fs::path(inst_->DiretorioEXE()) / "VKMDFe.ini");
  const auto r = Acao("99");
  EXPECT_EQ(r.codigo, csSucesso);
  // Only the ERP tables are checked here, not the program's own tables of layout 3.00.
  for (const char* t : {"SIMDFE.DBF", "SIMDFEREG.DBF", "SIMDFELAC.DBF", "MDFEDOC.DBF", "SIUNTRDOC.DBF",
                        "SILACUNT.DBF", "SIUNCUNT.DBF", "SILACUNC.DBF"})
    EXPECT_TRUE(fs::exists(inst_->PastaFirma() / t)) << t;
  EXPECT_TRUE(fs::is_directory(inst_->PastaXML()));
  EXPECT_TRUE(fs::is_directory(inst_->PastaPDF()));
  TIniFile ini((fs::path(inst_->DiretorioEXE()) / "VKMDFe.ini").string());
  EXPECT_EQ(ini.ReadString("MDFE", "DAMDFE", "?"), "0");
}

TEST_F(Acoes, PastaDaEmpresaInexistenteEUfInvalida) {
  // A company folder that does not exist stops the start-up with csConfiguracao and an error that
  // names the folder.
  const auto r = Executar({"\\SIS\\FIRMA9", "99"});
  EXPECT_EQ(r.codigo, csConfiguracao);
  EXPECT_NE(r.erros.find("FIRMA9"), std::string::npos);

  // A company state that the component does not accept stops the start-up.
  {
    // Closing the table at the end of this block lets the run that follows open it.
    store::TTabela t(inst_->PastaFirma().string(), "DADOSSIS", TCodePage::cp1252);
    t.Open();
    t.Edit();
    // A state of "XX" is refused at start-up, before anything is written to the output.
    t.FieldByName("UF").SetAsString("XX");
    t.Post();
  }
  const auto uf = Acao("99");
  EXPECT_EQ(uf.codigo, csConfiguracao);
  EXPECT_NE(uf.erros.find("UF inválida"), std::string::npos);
  EXPECT_EQ(uf.saida, "");
}

// Action 3 against an authorizer that answers, one that is not there and a certificate that is not
// in the store: the exit status, and where the run says what happened.
TEST_F(Acoes, StatusDoServico) {
  // One case per situation of the authorizer or the certificate: the exit status, and the texts
  // expected on the output and on the error stream.
  struct Caso {
    const char* nome;
    bool semServidor;
    const char* numSerie;
    int codigo;
    std::vector<const char*> naSaida, nosErros;
  };
  const Caso casos[] = {
      {"em operação", false, "5A0E0001", csSucesso,
       {"Status Serviço\ntpAmb: 2\n", "cStat: 107\n", "Certificado Válido até: "}, {}},
      {"fora do ar", true, "5A0E0001", csComunicacao, {}, {"Inativo ou Inoperante"}},
      {"certificado ausente", false, "DEADBEEF", csConfiguracao, {}, {"Certificado"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Nothing answers on port 1 of the loopback address, so that case cannot reach an authorizer.
    // numSerie selects the certificate written into the configuration.
    inst_->EscreverIni(c.semServidor ? "127.0.0.1:1" : autorizador_->Host(), c.numSerie);
    const auto r = Acao("3");
    EXPECT_EQ(r.codigo, c.codigo) << r.erros << r.saida;
    for (const char* t : c.naSaida) EXPECT_NE(r.saida.find(t), std::string::npos) << t << "\n" << r.saida;
    for (const char* t : c.nosErros) EXPECT_NE(r.erros.find(t), std::string::npos) << t << "\n" << r.erros;
    // On failure the return window is not even created.
    if (c.codigo != csSucesso) {
      EXPECT_EQ(r.saida, "") << r.saida;
    }
  }
}

TEST_F(Acoes, EnvioAutorizaGravaEImprime) {
  // Manifest 123 of series 001 with three invoices and two seals, written into the company's
  // tables.
  inst_->CriarManifesto("000000123", "001", {"100", "101", "102"}, {"LACRE1", "LACRE2"});
  const auto r = Acao("4", "123", "1");
  EXPECT_EQ(r.codigo, csSucesso) << r.erros << r.saida;
  // The wait message appears once, so neither the recording nor the printing repeats it.
  EXPECT_EQ(Ocorrencias(r.saida, "Aguarde: Enviando MDF-e"), 1u);
  EXPECT_NE(r.saida.find(" Código de retorno: 100"), std::string::npos) << r.saida;
  EXPECT_NE(r.saida.find(" Ambiente: Homologação"), std::string::npos);

  // Recorded, then printed, then the answer: each once, in this order.
  ConfereLinhas(r.saida, Juntar({{"Aguarde: Enviando MDF-e", R"(Visualização do DAMDFe \(PDF\): .*/MDFe/PDF/\d{44}\.pdf)"},
                                 kJanela,
                                 {kCabecalho, "", " Código de retorno: 100", " Motivo: Autorizado o uso do MDF-e",
                                  R"( Nº Recibo: \d{15})", " Ambiente: Homologação", " UF: SP",
                                  R"( Data e Hora do recebimento: \d\d/\d\d/\d{4} \d\d:\d\d:\d\d)",
                                  R"( Chave do MDF-e: 35\d{42})", R"( Protocolo: \d{15})",
                                  " Mensagem: 100 - Autorizado o uso do MDF-e", "-- Retorno WS: (?!.*/programa/).*/temp\\.xml",
                                  R"(-- XML Enviado: .*/MDFe/XML/\d{44}-mdfe\.xml)"}}));
  // The reception date and time shown on screen are captured and compared with the register row,
  // which proves that what is shown and what is recorded come from the same answer.
  std::smatch quando;
  ASSERT_TRUE(std::regex_search(r.saida, quando, std::regex(R"(recebimento: (\S+) (\S+))")));
  EXPECT_EQ(Reg("000000123", "001", "DATA_AUTO"), quando[1].str());
  EXPECT_EQ(Reg("000000123", "001", "HORA_AUTO"), quando[2].str());

  // Once authorized, SIMDFE holds status "A", return code 100, the receipt and the 8-character
  // random code.
  EXPECT_EQ(Simdfe("000000123", "001", "STATUS"), "A");
  EXPECT_EQ(Simdfe("000000123", "001", "CD_RET_MD"), "100");
  const std::string recibo = Simdfe("000000123", "001", "RECIBO_MD");
  EXPECT_FALSE(recibo.empty());
  const std::string codchave = Simdfe("000000123", "001", "CODCHAVE");
  ASSERT_EQ(codchave.size(), 8u);

  // One register row per authorization: this first one is number 1, in lot 10, with the same
  // receipt and random code as SIMDFE.
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 1u);
  EXPECT_EQ(Reg("000000123", "001", "LOTE"), "10");
  EXPECT_EQ(Reg("000000123", "001", "NO_REG"), "1");
  EXPECT_EQ(Reg("000000123", "001", "RECIBO"), recibo);
  EXPECT_EQ(Reg("000000123", "001", "CHAVE_MDFE"), codchave);
  EXPECT_FALSE(Reg("000000123", "001", "PROTOCOLO").empty());
  EXPECT_FALSE(Reg("000000123", "001", "ASSINAT").empty());
  EXPECT_FALSE(Reg("000000123", "001", "DATA_AUTO").empty());
  // The key has 44 characters. Its 8 characters from offset 35 must equal CODCHAVE.
  const std::string chave = Reg("000000123", "001", "CHAVE");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_EQ(chave.substr(35, 8), codchave) << "the key carries the stored random code";
  // Every invoice of the manifest now names it in NO_MDFE of SINF, a cp1252 table.
  for (const char* nf : {"100", "101", "102"})
    EXPECT_EQ(inst_->Ler("SINF", "CODIGO_NF;SERIE_NF", {nf, "1"}, "NO_MDFE", TCodePage::cp1252), "000000123") << nf;

  // The saved file is the processed document. It carries the protocol from the register and every
  // invoice and seal of the manifest.
  const std::string proc = LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml"));
  EXPECT_NE(proc.find("<mdfeProc"), std::string::npos);
  EXPECT_NE(proc.find("<nProt>" + Reg("000000123", "001", "PROTOCOLO") + "</nProt>"), std::string::npos);
  EXPECT_EQ(Ocorrencias(proc, "<infNFe>"), 3u);
  EXPECT_EQ(Ocorrencias(proc, "<lacres>"), 2u);
  EXPECT_NE(proc.find("<placa>ABC1234</placa>"), std::string::npos);
  EXPECT_NE(proc.find("<CPF>12345678909</CPF>"), std::string::npos);
  EXPECT_EQ(proc.find("<CIOT>"), std::string::npos) << "no invented transport-operation code";
  EXPECT_EQ(proc.find("<valePed>"), std::string::npos) << "no invented toll voucher";
  EXPECT_TRUE(fs::exists(inst_->PastaPDF() / (chave + ".pdf")));

  // A second transmission sends nothing and says so once.
  const auto de_novo = Acao("4", "123", "1");
  // A manifest already authorized is refused with csEstado. The window is shown once, and no
  // register row is added.
  EXPECT_EQ(de_novo.codigo, csEstado);
  EXPECT_EQ(Ocorrencias(de_novo.saida, "MDF-e já transmitido anteriormente!"), 1u);
  EXPECT_EQ(Ocorrencias(de_novo.saida, "[Manifesto Eletrônico de Documentos Fiscais - MDF-e]"), 1u);
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 1u);
}

TEST_F(Acoes, ManifestoInexistenteOuSemDocumentos) {
  // An unknown number sends nothing, records nothing and says so on the output.
  const auto r = Acao("4", "999", "1");
  EXPECT_EQ(r.codigo, csEstado);
  EXPECT_NE(r.saida.find(" Nenhum MDF-e encontrado!"), std::string::npos);
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);

  // A manifest row whose documents the main query does not find.
  inst_->Acrescentar("SIMDFE", {{"CODIGO_MD", "000000998"}, {"TP_EMIT", "2"}, {"SERIE", "001"}, {"STATUS", "P"},
                                {"MODAL", "1"}, {"FORMA_EMI", "1"}, {"UF_INI", "SP"}, {"UF_FIM", "MG"}},
                     TCodePage::cp850);
  // A manifest row with no documents behind it is reported as not found, and its status stays "P".
  const auto semDocumentos = Acao("4", "998", "1");
  EXPECT_EQ(semDocumentos.codigo, csEstado) << semDocumentos.erros << semDocumentos.saida;
  EXPECT_NE(semDocumentos.saida.find(" Nenhum MDF-e encontrado!"), std::string::npos) << semDocumentos.saida;
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);
  EXPECT_EQ(Simdfe("000000998", "001", "STATUS"), "P");
}

TEST_F(Acoes, CodigoAleatorioMantidoEntreTentativas) {
  inst_->CriarManifesto("000000007", "001", {"700"});
  // The first attempt reaches no authorizer. It still stores the random code in SIMDFE before
  // failing, which the checks below confirm.
  inst_->EscreverIni("127.0.0.1:1");
  const auto falha = Acao("4", "7", "1");
  EXPECT_EQ(falha.codigo, csComunicacao) << falha.erros << falha.saida;
  const std::string codchave = Simdfe("000000007", "001", "CODCHAVE");
  ASSERT_EQ(codchave.size(), 8u);
  EXPECT_EQ(Simdfe("000000007", "001", "STATUS"), "P");
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);

  // With the authorizer back, the retry reuses the stored code, so the new key carries the code
  // from the first attempt.
  inst_->EscreverIni(autorizador_->Host());
  const auto ok = Acao("4", "7", "1");
  EXPECT_EQ(ok.codigo, csSucesso) << ok.erros << ok.saida;
  EXPECT_EQ(Simdfe("000000007", "001", "CODCHAVE"), codchave);
  EXPECT_EQ(Reg("000000007", "001", "CHAVE").substr(35, 8), codchave);
}

TEST_F(Acoes, MesmoNumeroEmDuasSeriesLeOCabecalhoDaSerie) {
  inst_->CriarManifesto("000000050", "001", {"500"});
  // A second row with the same number under series 002, with its own random code and load value,
  // so the test can tell which row the send read.
  inst_->Acrescentar("SIMDFE", {{"CODIGO_MD", "000000050"}, {"TP_EMIT", "2"}, {"SERIE", "002"}, {"STATUS", "P"},
                                {"MODAL", "1"}, {"FORMA_EMI", "1"}, {"UF_INI", "SP"}, {"UF_FIM", "MG"},
                                {"qNFe", "1"}, {"vCarga", "999.99"}, {"cUnid", "KG"}, {"qCarga", "1"},
                                {"CODCHAVE", "87654321"}, {"COD_MOTOR", "000001"}},
                     TCodePage::cp850);
  const auto r = Acao("4", "50", "2");
  EXPECT_EQ(r.codigo, csSucesso) << r.erros << r.saida;
  const std::string chave = Reg("000000050", "002", "CHAVE");
  // The series occupies three characters of the key, from offset 22.
  EXPECT_EQ(chave.substr(22, 3), "002");
  EXPECT_EQ(chave.substr(35, 8), "87654321") << "the random code of series 002's row";
  const std::string proc = LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml"));
  EXPECT_NE(proc.find("<vCarga>999.99</vCarga>"), std::string::npos);
  // The row of series 001 is left untouched.
  EXPECT_EQ(Simdfe("000000050", "001", "STATUS"), "P");
}

// A key granted before whose granted document is gone: nothing may be rebuilt and recorded under
// that protocol, and nothing is sent.
TEST_F(Acoes, ChaveJaAutorizadaSemODocumentoEnviadoNaoGrava) {
  inst_->CriarManifesto("000000204", "001", {"204"});
  ASSERT_EQ(Acao("4", "204", "1").codigo, csSucesso);
  const std::string protocolo = Reg("000000204", "001", "PROTOCOLO");
  const std::string chave = Reg("000000204", "001", "CHAVE");
  ASSERT_FALSE(protocolo.empty());

  // The tables and the saved file lose the authorization while the authorizer keeps it, as a
  // failure between granting and recording would leave them.
  EsquecerAutorizacao("000000204", "001");
  const auto r = Acao("4", "204", "1");
  EXPECT_EQ(r.codigo, csEstado) << r.erros << r.saida;
  // The run names the earlier protocol and the missing file, sends nothing and rebuilds no
  // document.
  EXPECT_NE(r.saida.find("já foi autorizado (protocolo " + protocolo + ")"), std::string::npos) << r.saida;
  EXPECT_NE(r.saida.find(chave + "-mdfe.xml) não está salvo"), std::string::npos) << r.saida;
  EXPECT_EQ(r.saida.find(" Código de retorno: 204"), std::string::npos) << "nothing sent: " << r.saida;
  EXPECT_EQ(Simdfe("000000204", "001", "STATUS"), "P");
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);
  EXPECT_FALSE(fs::exists(inst_->PastaXML() / (chave + "-mdfe.xml"))) << "no document rebuilt under the key";
}

TEST_F(Acoes, FalhaDeImpressaoDepoisDaAutorizacao) {
  inst_->CriarManifesto("000000300", "001", {"300"});
  // The template of the DAMDFE is missing from the program's folder.
  const fs::path modelos = fs::path(inst_->DiretorioEXE()) / "Report";
  fs::remove(modelos);
  fs::create_directory(modelos);
  const auto r = Acao("4", "300", "1");
  // The exit status reports the printing failure, yet the authorization is fully recorded: status
  // "A", one register row and the invoice link.
  EXPECT_EQ(r.codigo, csConfiguracao) << r.erros << r.saida;
  EXPECT_EQ(Simdfe("000000300", "001", "STATUS"), "A");
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 1u);
  EXPECT_EQ(inst_->Ler("SINF", "CODIGO_NF;SERIE_NF", {"300", "1"}, "NO_MDFE", TCodePage::cp1252), "000000300");
  EXPECT_NE(r.saida.find("o DAMDFE não foi impresso"), std::string::npos) << r.saida;
  EXPECT_NE(r.saida.find(" Código de retorno: 100"), std::string::npos);
}

TEST_F(Acoes, RejeicaoDoAutorizador) {
  // The certificate of another company signs: the authorizer refuses the issuer.
  inst_->CriarManifesto("000000400", "001", {"400"});
  // The configuration now names another certificate, which the authorizer refuses for this issuer.
  // The exit status is csRecusado and nothing is recorded.
  inst_->EscreverIni(autorizador_->Host(), "5A0E0002");
  const auto r = Acao("4", "400", "1");
  EXPECT_EQ(r.codigo, csRecusado) << r.erros << r.saida;
  EXPECT_EQ(Simdfe("000000400", "001", "STATUS"), "P");
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);
}

TEST_F(Acoes, ConstrucaoAbandonadaSemMunicipio) {
  // The manifest's customer "00002" has a postal code with no municipality, so building the
  // document stops before anything is sent.
  inst_->CriarManifesto("000000500", "001", {"501"}, {}, "00002");
  const auto r = Acao("4", "500", "1");
  EXPECT_EQ(r.codigo, csEstado) << r.erros;
  // The warning text is compared exactly, spaces and blank lines included.
  EXPECT_NE(r.saida.find("AVISO \n\n Código do Município não encontrado! \n Cliente: 00002 - CLIENTE SEM CEP\n CEP: 99999-000\n"),
            std::string::npos)
      << r.saida;
  // The abort that carried the message adds nothing of its own, and nothing in English.
  EXPECT_EQ((r.saida + r.erros).find("Operation aborted"), std::string::npos) << r.saida << r.erros;
}

TEST_F(Acoes, ConsultaPorRecibo) {
  inst_->CriarManifesto("000000600", "001", {"600"});
  // Before any send there is no receipt, so the query ends with csEstado and prints nothing.
  const auto semRecibo = Acao("5", "600", "1");
  EXPECT_EQ(semRecibo.codigo, csEstado);
  EXPECT_EQ(semRecibo.saida, "");

  ASSERT_EQ(Acao("4", "600", "1").codigo, csSucesso);
  const auto r = Acao("5", "600", "1");
  EXPECT_EQ(r.codigo, csSucesso) << r.erros;
  EXPECT_NE(r.saida.find(" Protocolo: " + Reg("000000600", "001", "PROTOCOLO")), std::string::npos) << r.saida;
  // Without respostasSim the question is answered "Não", and the run goes on to show the window.
  EXPECT_NE(r.saida.find("Deseja visualizar o DAMDFE?\n(Sim/Não) Não"), std::string::npos);
  EXPECT_NE(r.saida.find("-- XML Enviado: "), std::string::npos);

  // Printing asked for with the saved file gone: the silent end, as a missing XML.
  fs::remove(inst_->PastaXML() / (Reg("000000600", "001", "CHAVE") + "-mdfe.xml"));
  // With the saved file gone and printing answered yes, the run ends with csEstado and shows no
  // window.
  const auto semXml = Executar({TInstalacao::DiretorioFirmaERP(), "5", "600", "1"}, true);
  EXPECT_EQ(semXml.codigo, csEstado) << semXml.erros;
  EXPECT_EQ(semXml.saida.find("[Manifesto Eletrônico"), std::string::npos) << semXml.saida;

  // The same query with no authorizer reachable prints only the wait message and reports the
  // failure on the error stream.
  inst_->EscreverIni("127.0.0.1:1");
  const auto fora = Acao("5", "600", "1");
  EXPECT_EQ(fora.codigo, csComunicacao);
  EXPECT_EQ(fora.saida, "Aguarde: Consultando MDF-e\n") << "no window on failure";
  EXPECT_FALSE(fora.erros.empty());
}

TEST_F(Acoes, EncerramentoECancelamento) {
  // Two manifests: 800 is closed and then refused cancelling, and 900 is cancelled.
  inst_->CriarManifesto("000000800", "001", {"800"});
  inst_->CriarManifesto("000000900", "001", {"900"});

  // Closing needs an authorized manifest, so before any send it ends with csEstado.
  const auto naoAutorizado = Acao("8", "800", "1");
  EXPECT_EQ(naoAutorizado.codigo, csEstado);
  EXPECT_NE(naoAutorizado.saida.find(" Este MDF-e ainda não está autorizado!"), std::string::npos);

  ASSERT_EQ(Acao("4", "800", "1").codigo, csSucesso);
  ASSERT_EQ(Acao("4", "900", "1").codigo, csSucesso);

  // Closing is answered with code 135 and sets status "E". A second closing is refused locally
  // with csEstado.
  const auto enc = Acao("8", "800", "1");
  EXPECT_EQ(enc.codigo, csSucesso) << enc.erros << enc.saida;
  EXPECT_NE(enc.saida.find(" Código de retorno: 135"), std::string::npos) << enc.saida;
  EXPECT_EQ(Simdfe("000000800", "001", "STATUS"), "E");
  const auto outra = Acao("8", "800", "1");
  EXPECT_EQ(outra.codigo, csEstado);
  EXPECT_NE(outra.saida.find("MDF-e já encerrado!"), std::string::npos);

  // Cancelling a closed manifest is refused by the authorizer and changes nothing.
  const auto recusa = Acao("9", "800", "1");
  EXPECT_EQ(recusa.codigo, csRecusado) << recusa.erros << recusa.saida;
  EXPECT_EQ(Simdfe("000000800", "001", "STATUS"), "E");

  // Cancelling sets status "C" and records MOTIVO "Dados incorretos" in the register. Cancelling
  // again ends with csEstado.
  const auto canc = Acao("9", "900", "1");
  EXPECT_EQ(canc.codigo, csSucesso) << canc.erros << canc.saida;
  EXPECT_EQ(Simdfe("000000900", "001", "STATUS"), "C");
  EXPECT_EQ(Reg("000000900", "001", "MOTIVO"), "Dados incorretos");
  EXPECT_EQ(Acao("9", "900", "1").codigo, csEstado);

  // The processed events are kept in the company's XML folder.
  std::size_t eventos = 0;
  // Counts the saved event files by the suffix of their names.
  for (const auto& e : fs::directory_iterator(inst_->PastaXML()))
    if (e.path().filename().string().find("-procEventoMDFe.xml") != std::string::npos) ++eventos;
  EXPECT_EQ(eventos, 2u) << "the closing of 800 and the cancelling of 900; the refused one leaves none";
}

TEST_F(Acoes, EncerramentoSemXml) {
  inst_->CriarManifesto("000000810", "001", {"810"});
  ASSERT_EQ(Acao("4", "810", "1").codigo, csSucesso);
  // Without the saved document, closing stops with a message naming the XML folder with its
  // trailing slash, and the status stays "A".
  fs::remove(inst_->PastaXML() / (Reg("000000810", "001", "CHAVE") + "-mdfe.xml"));
  const auto r = Acao("8", "810", "1");
  EXPECT_EQ(r.codigo, csEstado);
  EXPECT_NE(r.saida.find("\n\n XML não encontrado no diretório: " + inst_->PastaXML().string() + "/!"),
            std::string::npos)
      << r.saida;
  EXPECT_EQ(Simdfe("000000810", "001", "STATUS"), "A");

  // The register's key names the file by its digits only: a key that climbs out of the XML folder
  // finds nothing there, even with a manifest file waiting outside it.
  inst_->CriarManifesto("000000811", "001", {"811"});
  ASSERT_EQ(Acao("4", "811", "1").codigo, csSucesso);
  const std::string chave = Reg("000000811", "001", "CHAVE");
  // The authorized file is moved into the company folder, outside the XML folder, with a
  // differently cased suffix.
  fs::rename(inst_->PastaXML() / (chave + "-mdfe.xml"), inst_->PastaFirma() / (chave + "-MDFe.xml"));
  {
    store::TTabela reg(inst_->PastaFirma().string(), "SIMDFEREG", TCodePage::cp850);
    reg.Open();
    ASSERT_TRUE(reg.Locate("CODIGO_MD;SERIE_MD", {"000000811", "001"}));
    reg.Edit();
    // The register key becomes a relative climb out of the XML folder followed by the key's first
    // 38 characters. The file outside is then renamed to match, so only a path built from that
    // text would find it.
    reg.FieldByName("CHAVE").SetAsString("../../" + chave.substr(0, 38));
    reg.Post();
  }
  fs::rename(inst_->PastaFirma() / (chave + "-MDFe.xml"), inst_->PastaFirma() / (chave.substr(0, 38) + "-MDFe.xml"));
  // Both closing and cancelling must report the file as not found and leave the status at "A".
  for (const char* acao : {"8", "9"}) {
    const auto fora = Acao(acao, "811", "1");
    EXPECT_EQ(fora.codigo, csEstado) << acao << fora.erros << fora.saida;
    EXPECT_NE(fora.saida.find(" XML não encontrado no diretório: "), std::string::npos) << fora.saida;
  }
  EXPECT_EQ(Simdfe("000000811", "001", "STATUS"), "A");
}

TEST_F(Acoes, ReciboDeLoteAindaEmProcessamento) {
  // The lot is received, the first poll loses its answer (so the send ends without recording),
  // and the lot stays in processing for the query.
  TrocarAutorizador({"--respostas-105", "5", "--falha", "conexao", "--falha-servico", "retrecepcao",
                     "--falha-vezes", "1"});
  inst_->CriarManifesto("000000610", "001", {"610"});
  // The first poll for the lot's result fails, so the send ends with csComunicacao without
  // recording anything. The receipt is then set in SIMDFE by hand for the query.
  ASSERT_EQ(Acao("4", "610", "1").codigo, csComunicacao);
  AlterarSimdfe("000000610", "001", "RECIBO_MD", "351000000000001");
  const auto r = Acao("5", "610", "1");
  // The lot is still in processing, so the query ends with csRecusado and shows code 105 with no
  // key and no protocol.
  EXPECT_EQ(r.codigo, csRecusado) << r.erros;
  // No protocol yet: the date-time value 0, empty key and protocol, and no XML page.
  ConfereLinhas(r.saida, Juntar({{"Aguarde: Consultando MDF-e", R"(\[MDF-e\])", R"(Deseja visualizar o DAMDFE\?)",
                                  R"(\(Sim/Não\) Não)"},
                                 kJanela,
                                 {kCabecalho, "", " Código de retorno: 105", " Motivo: .+",
                                  " Nº Recibo: 351000000000001", " Ambiente: Homologação", " UF: SP",
                                  " Data e Hora do recebimento: 30/12/1899 00:00:00", " Chave do MDF-e: ",
                                  " Protocolo: ", " Mensagem: 0 - "}}));
  EXPECT_EQ(Simdfe("000000610", "001", "STATUS"), "P") << "the query changes no table";
}

// Faults of the authorizer: what the run shows, what it leaves in the tables and its exit status.
TEST_F(Acoes, FalhasDoAutorizadorDaoOCodigoDeSaida) {
  // Each case gives the authorizer's options, the action, whether a successful send comes first,
  // whether a receipt is set, whether questions are answered yes, and the expected exit status and
  // manifest status.
  struct Caso {
    const char* nome;
    std::vector<std::string> opcoes;
    const char* acao;
    bool enviarAntes;  // a send to the same authorizer first (its fault spares that service)
    bool recibo;       // a receipt in SIMDFE.RECIBO_MD
    bool sim;          // VKMDFE_RESPOSTAS=sim
    int codigo;
    const char* statusDepois;
  };
  const Caso casos[] = {
      {"status ilegível", {"--falha", "malformado", "--falha-servico", "status"}, "3", false, false, false,
       csComunicacao, "P"},
      {"retorno do lote ilegível", {"--falha", "malformado", "--falha-servico", "retrecepcao"}, "4", false, false,
       false, csComunicacao, "P"},
      {"recibo ilegível, impressão pedida", {"--falha", "malformado", "--falha-servico", "retrecepcao"}, "5", false,
       true, true, csComunicacao, "P"},
      {"lote em processamento, impressão pedida", {"--falha", "lote-nunca"}, "5", false, true, true, csRecusado, "P"},
      {"evento recusado pelo servidor", {"--falha", "http500", "--falha-servico", "evento"}, "8", true, false, false,
       csComunicacao, "A"},
  };
  // Running the start-up first creates the register table, so ContarLinhas can count it before any
  // send.
  ASSERT_EQ(Acao("99").codigo, csSucesso);  // the start-up creates the register table
  int numero = 700;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TrocarAutorizador(c.opcoes);
    // Each case takes a new number from 701 onwards, padded with six zeros: "701" is stored as
    // "000000701".
    const std::string n = std::to_string(++numero), codigo = "000000" + n;
    inst_->CriarManifesto(codigo, "001", {n});
    if (c.enviarAntes) {
      ASSERT_EQ(Acao("4", n, "1").codigo, csSucesso);
    }
    if (c.recibo) AlterarSimdfe(codigo, "001", "RECIBO_MD", "351000000000001");
    // The register row count taken before the run; no failing case may add or remove a row.
    const std::size_t registros = inst_->ContarLinhas("SIMDFEREG");
    const auto r = Executar({TInstalacao::DiretorioFirmaERP(), c.acao, n, "1"}, c.sim);
    EXPECT_EQ(r.codigo, c.codigo) << r.erros << r.saida;
    EXPECT_EQ(Simdfe(codigo, "001", "STATUS"), c.statusDepois);
    EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), registros);
    // A failing query shows no window and reports the failure on the error stream.
    if (std::string(c.acao) == "5") {
      EXPECT_EQ(r.saida.find("[Manifesto Eletrônico"), std::string::npos) << "no window on failure: " << r.saida;
      EXPECT_FALSE(r.erros.empty());
    }
  }
}

TEST_F(Acoes, DuplicidadeSemConsultaDaSituacaoNaoGrava) {
  // Only the authorizer's query service answers HTTP 500. When the resend of the forgotten
  // authorization meets the key already granted, its situation cannot be looked up, and nothing
  // may be recorded.
  TrocarAutorizador({"--falha", "http500", "--falha-servico", "consulta"});
  inst_->CriarManifesto("000000205", "001", {"205"});
  ASSERT_EQ(Acao("4", "205", "1").codigo, csSucesso);
  EsquecerAutorizacao("000000205", "001");
  const auto r = Acao("4", "205", "1");
  EXPECT_EQ(r.codigo, csComunicacao) << r.erros << r.saida;
  EXPECT_EQ(Simdfe("000000205", "001", "STATUS"), "P");
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);
  // The HTTP failure is shown on the output.
  EXPECT_NE(r.saida.find("HTTP/1.1 500"), std::string::npos) << r.saida;
}

}  // namespace

namespace {

// A company folder written by Perl XBase, an xBase implementation independent of ours (dBase III
// files of that module, no indexes, names in mixed case): the whole life of its manifests, with
// every table the program writes read back through that module.
TEST_F(Acoes, PastaEscritaPorOutraFerramentaXBase) {
  // A temporary drive on which the Perl script writes the whole company folder.
  TPastaTemporaria drive("xbase");
  {
    const auto criacao = ExecutarPerl({kEmpresaXBase, drive.Caminho().string()});
    ASSERT_EQ(criacao.status, 0) << criacao.erros;
  }
  // Same as Executar but on the temporary drive, with output and errors joined into one text,
  // since the checks here only search in it.
  auto executar = [&](const std::vector<std::string>& args) {
    std::ostringstream saida, erros;
    TAmbienteExecucao amb;
    amb.diretorioEXE = inst_->DiretorioEXE();
    amb.drive = drive.Caminho().string();
    amb.saida = &saida;
    amb.erros = &erros;
    const int codigo = ExecutarPrograma(args, amb);
    return std::make_pair(codigo, saida.str() + erros.str());
  };
  // The company folder with mixed-case names, as the other tool writes them.
  const fs::path firma = drive.Caminho() / "sis" / "Firma1";
  // Every read goes through the other implementation, decoded with the table's code page.
  auto tabela = [&](const std::string& nome, const char* cp) { return LerComPerl(ArquivoDaTabela(firma, nome), cp); };
  // The one live record whose `campo` holds `valor` (an empty record when there is none or several).
  auto unico = [](const std::vector<TRegistroPerl>& regs, const std::string& campo, const std::string& valor) {
    const TRegistroPerl* achado = nullptr;
    std::size_t n = 0;
    for (const auto& r : regs)
      if (!r.apagado && r.valores.count(campo) && r[campo] == valor) {
        achado = &r;
        ++n;
      }
    // None or several matches fail the test, which then carries on with an empty record whose
    // columns all read "<sem coluna>".
    EXPECT_EQ(n, 1u) << campo << " = " << valor;
    return n == 1 ? *achado : TRegistroPerl{};
  };
  auto valor = [](const TRegistroPerl& r, const std::string& coluna) {
    const auto it = r.valores.find(coluna);
    // A missing column reads "<sem coluna>", which no stored value equals, so a check on it fails
    // instead of passing on an empty string.
    return it == r.valores.end() ? std::string("<sem coluna>") : it->second;
  };

  // Transmission of 77: two invoices, a seal, accented texts in both code pages.
  const auto envio = executar({"\\SIS\\FIRMA1", "4", "77", "2"});
  // Manifest 77 of series 002 is sent with its two invoices and its seal.
  ASSERT_EQ(envio.first, csSucesso) << envio.second;
  {
    const auto m = unico(tabela("SIMDFE", "cp850"), "CODIGO_MD", "000000077");
    EXPECT_EQ(valor(m, "STATUS"), "A");
    EXPECT_EQ(valor(m, "CD_RET_MD"), "100");
    EXPECT_FALSE(valor(m, "RECIBO_MD").empty());
    EXPECT_EQ(valor(m, "INFCPL"), "ENTREGA ÚNICA") << "the DOS text survives the program's rewrite of the row";
    ASSERT_EQ(valor(m, "CODCHAVE").size(), 8u);
    const auto reg = unico(tabela("SIMDFEREG", "cp850"), "CODIGO_MD", "000000077");
    EXPECT_EQ(valor(reg, "SERIE_MD"), "002");
    EXPECT_EQ(valor(reg, "NO_REG"), "1");
    EXPECT_EQ(valor(reg, "LOTE"), "10");
    EXPECT_EQ(valor(reg, "RECIBO"), valor(m, "RECIBO_MD"));
    EXPECT_EQ(valor(reg, "CHAVE_MDFE"), valor(m, "CODCHAVE"));
    EXPECT_FALSE(valor(reg, "PROTOCOLO").empty());
    EXPECT_FALSE(valor(reg, "ASSINAT").empty());
    // DATA_AUTO must be 8 characters long.
    EXPECT_EQ(valor(reg, "DATA_AUTO").size(), 8u) << "a date the other tool reads as yyyymmdd";
    const std::string chave = valor(reg, "CHAVE");
    ASSERT_EQ(chave.size(), 44u);
    EXPECT_EQ(chave.substr(35, 8), valor(m, "CODCHAVE"));
    const auto notas = tabela("SINF", "cp1252");
    EXPECT_EQ(valor(unico(notas, "CODIGO_NF", "000041"), "NO_MDFE"), "000000077");
    EXPECT_EQ(valor(unico(notas, "CODIGO_NF", "000042"), "NO_MDFE"), "000000077");
    // Invoice 43 is not part of manifest 77 and stays unlinked until 78 is sent.
    EXPECT_EQ(valor(unico(notas, "CODIGO_NF", "000043"), "NO_MDFE"), "");

    const std::string proc = LerArquivo(firma / "MDFe" / "XML" / (chave + "-mdfe.xml"));
    EXPECT_NE(proc.find("<mdfeProc"), std::string::npos);
    EXPECT_NE(proc.find("<nProt>" + valor(reg, "PROTOCOLO") + "</nProt>"), std::string::npos);
    EXPECT_EQ(Ocorrencias(proc, "<infNFe>"), 2u);
    EXPECT_EQ(Ocorrencias(proc, "<infCTe>"), 0u);
    EXPECT_NE(proc.find("<nLacre>SELO-77</nLacre>"), std::string::npos);
    EXPECT_NE(proc.find("<cMunDescarga>3106200</cMunDescarga>"), std::string::npos) << "SICEP of the system folder";
    EXPECT_NE(proc.find("<xNome>JOAO DAS ESTRADAS</xNome>"), std::string::npos) << "accents filtered by the writer";
    EXPECT_NE(proc.find("<placa>DEF5678</placa>"), std::string::npos);
    EXPECT_EQ(LerArquivo(firma / "MDFe" / "PDF" / (chave + ".pdf")).substr(0, 5), "%PDF-");
  }

  // The receipt query writes nothing.
  const auto antes = LerArquivo(ArquivoDaTabela(firma, "SIMDFE")) + LerArquivo(ArquivoDaTabela(firma, "SIMDFEREG"));
  const auto recibo = executar({"\\SIS\\FIRMA1", "5", "77", "2"});
  EXPECT_EQ(recibo.first, csSucesso) << recibo.second;
  EXPECT_NE(recibo.second.find(" Mensagem: 100 - Autorizado o uso do MDF-e"), std::string::npos) << recibo.second;
  EXPECT_EQ(LerArquivo(ArquivoDaTabela(firma, "SIMDFE")) + LerArquivo(ArquivoDaTabela(firma, "SIMDFEREG")), antes);

  const auto encerramento = executar({"\\SIS\\FIRMA1", "8", "77", "2"});
  EXPECT_EQ(encerramento.first, csSucesso) << encerramento.second;
  // Closing 77 sets its status to "E", as read back by the other tool.
  EXPECT_EQ(valor(unico(tabela("SIMDFE", "cp850"), "CODIGO_MD", "000000077"), "STATUS"), "E");

  // 78 is cancelled after its authorization.
  ASSERT_EQ(executar({"\\SIS\\FIRMA1", "4", "78", "2"}).first, csSucesso);
  // Manifest 78 is cancelled right after its authorization.
  const auto cancelamento = executar({"\\SIS\\FIRMA1", "9", "78", "2"});
  EXPECT_EQ(cancelamento.first, csSucesso) << cancelamento.second;

  // 79, a carrier's manifest, carries a CT-e.
  const auto envio79 = executar({"\\SIS\\FIRMA1", "4", "79", "2"});
  ASSERT_EQ(envio79.first, csSucesso) << envio79.second;
  {
    const auto reg = unico(tabela("SIMDFEREG", "cp850"), "CODIGO_MD", "000000079");
    const std::string proc = LerArquivo(firma / "MDFe" / "XML" / (valor(reg, "CHAVE") + "-mdfe.xml"));
    EXPECT_NE(proc.find("<nProt>" + valor(reg, "PROTOCOLO") + "</nProt>"), std::string::npos);
    EXPECT_EQ(Ocorrencias(proc, "<infNFe>"), 0u);
    EXPECT_EQ(Ocorrencias(proc, "<infCTe>"), 1u);
    // The CT-e key in the document must equal CHAVE of CT-e 501 in SICTEREG, a cp1252 table.
    EXPECT_NE(proc.find("<chCTe>" + valor(unico(tabela("SICTEREG", "cp1252"), "CODIGO_CTE", "000000501"), "CHAVE") +
                        "</chCTe>"),
              std::string::npos);
    EXPECT_EQ(proc.find("<lacres>"), std::string::npos) << "the seal is 77's";
    EXPECT_EQ(LerArquivo(firma / "MDFe" / "PDF" / (valor(reg, "CHAVE") + ".pdf")).substr(0, 5), "%PDF-");
  }

  // Every table the program wrote into, read back whole by the other implementation: no record
  // lost, duplicated or deleted, the other columns as the other tool wrote them.
  const auto manifestos = tabela("SIMDFE", "cp850");
  // Exactly three manifests, so no row was appended or lost by the program's rewrites.
  ASSERT_EQ(manifestos.size(), 3u);
  EXPECT_EQ(valor(unico(manifestos, "CODIGO_MD", "000000077"), "STATUS"), "E");
  EXPECT_EQ(valor(unico(manifestos, "CODIGO_MD", "000000078"), "STATUS"), "C");
  EXPECT_EQ(valor(unico(manifestos, "CODIGO_MD", "000000079"), "STATUS"), "A");
  for (const auto& m : manifestos) {
    EXPECT_FALSE(m.apagado);
    EXPECT_EQ(valor(m, "SERIE"), "002");
    // Columns the program does not write keep what the other tool wrote, such as the issue date in
    // yyyymmdd form and the driver code.
    EXPECT_EQ(valor(m, "DT_EMI"), "20261216");
    EXPECT_EQ(valor(m, "COD_MOTOR"), "00003");
  }
  const auto registros = tabela("SIMDFEREG", "cp850");
  ASSERT_EQ(registros.size(), 3u);
  // Register numbers follow the order of the authorizations: 77, 78 and 79 get 1, 2 and 3.
  EXPECT_EQ(valor(unico(registros, "NO_REG", "1"), "CODIGO_MD"), "000000077");
  EXPECT_EQ(valor(unico(registros, "NO_REG", "2"), "CODIGO_MD"), "000000078");
  EXPECT_EQ(valor(unico(registros, "NO_REG", "3"), "CODIGO_MD"), "000000079");
  EXPECT_EQ(valor(unico(registros, "CODIGO_MD", "000000078"), "MOTIVO"), "Dados incorretos");
  EXPECT_EQ(valor(unico(registros, "CODIGO_MD", "000000077"), "MOTIVO"), "");
  for (const auto& r : registros) EXPECT_FALSE(r.apagado);
  const auto notas = tabela("SINF", "cp1252");
  // Each of the three invoices keeps its total and fiscal code, and carries only the link to its
  // manifest.
  ASSERT_EQ(notas.size(), 3u);
  for (const auto& [nf, mdfe] : std::vector<std::pair<std::string, std::string>>{
           {"000041", "000000077"}, {"000042", "000000077"}, {"000043", "000000078"}}) {
    const auto n = unico(notas, "CODIGO_NF", nf);
    EXPECT_EQ(valor(n, "NO_MDFE"), mdfe) << nf;
    EXPECT_EQ(valor(n, "VRTOTAL_NF"), "2500") << nf;
    EXPECT_EQ(valor(n, "CODFISCAL"), "6.102") << nf;
  }
  // The CT-e row now names manifest 79. Its plate keeps the hyphen, while the document shows the
  // plate without it.
  const auto ctes = tabela("SICRTC", "cp1252");
  ASSERT_EQ(ctes.size(), 1u);
  EXPECT_FALSE(ctes.front().apagado);
  EXPECT_EQ(valor(ctes.front(), "NO_MDFE"), "000000079");
  EXPECT_EQ(valor(ctes.front(), "PLACA_TRA"), "DEF-5678");
}

}  // namespace
