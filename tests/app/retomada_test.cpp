// Safe to interrupt, safe to repeat: an authorization is completed by the next run from what was
// saved, never sent again; held records are waited for; one manifest, one action at a time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "ambiente_teste.h"
#include "app/principal.h"
#include "core/arquivo.h"
#include "tests/espera_arquivo.h"
#include "tests/saida_observada.h"
#include "tests/ferramenta_externa.h"
#include "tests/nome_caso.h"

extern char** environ;

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

struct TExecucao {
  int codigo = -1;
  std::string saida, erros;
};

class Retomada : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
    autorizador_ = std::make_unique<TAutorizador>();
    inst_ = std::make_unique<TInstalacao>("retomada");
    inst_->CriarEmpresa();
    inst_->EscreverIni(autorizador_->Host());
  }

  // `observada`, when given, receives the output as it is written (see TSaidaObservada).
  TExecucao Acao(const std::string& acao, const std::string& numero, const std::string& serie = "1",
                 TSaidaObservada* observada = nullptr) {
    std::ostringstream saida, erros;
    TAmbienteExecucao amb;
    amb.diretorioEXE = inst_->DiretorioEXE();
    amb.drive = inst_->Raiz().string();
    amb.saida = observada ? static_cast<std::ostream*>(observada) : &saida;
    amb.erros = &erros;
    TExecucao r;
    r.codigo = ExecutarPrograma({TInstalacao::DiretorioFirmaERP(), acao, numero, serie}, amb);
    r.saida = observada ? observada->Texto() : saida.str();
    r.erros = erros.str();
    return r;
  }
  std::string Simdfe(const std::string& numero, const std::string& coluna) {
    return inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {numero, "001"}, coluna);
  }
  std::string Reg(const std::string& numero, const std::string& coluna) {
    return inst_->Ler("SIMDFEREG", "CODIGO_MD;SERIE_MD", {numero, "001"}, coluna);
  }
  std::string NoMdfe(const std::string& nota) {
    return inst_->Ler("SINF", "CODIGO_NF;SERIE_NF", {nota, "1"}, "NO_MDFE", TCodePage::cp1252);
  }
  void Alterar(const std::string& tabela, const std::string& campos, const std::vector<std::string>& valores,
               const std::string& coluna, const std::string& valor, TCodePage cp = TCodePage::cp850) {
    store::TTabela t(inst_->PastaFirma().string(), tabela, cp);
    t.Open();
    ASSERT_TRUE(t.Locate(campos, valores)) << tabela;
    t.Edit();
    t.FieldByName(coluna).SetAsString(valor);
    t.Post();
  }
  void ApagarRegistro(const std::string& numero) {
    store::TTabela reg(inst_->PastaFirma().string(), "SIMDFEREG", TCodePage::cp850);
    reg.Open();
    ASSERT_TRUE(reg.Locate("CODIGO_MD;SERIE_MD", {numero, "001"}));
    reg.Delete();
  }

  std::unique_ptr<TAutorizador> autorizador_;
  std::unique_ptr<TInstalacao> inst_;
};

// What a failure between the authorization and the end of the recording can leave, and what the
// next run of action 4 must complete without sending again.
struct TCasoIncompleto {
  const char* nome;
  const char* statusAntes;  // SIMDFE.STATUS left by the failure (or set by a user)
  bool semRegistro;         // the register row is missing
  bool semCarimbo;          // one invoice lacks the manifest's number
  bool semPdf;              // the DAMDFE was not written
  const char* statusDepois;
};
VK_IMPRIME_CASO(TCasoIncompleto, nome)

class GravacaoIncompleta : public Retomada, public ::testing::WithParamInterface<TCasoIncompleto> {};

TEST_P(GravacaoIncompleta, ReenvioCompletaSemEnviarDeNovo) {
  const auto& c = GetParam();
  inst_->CriarManifesto("000000401", "001", {"401", "402"});
  ASSERT_EQ(Acao("4", "401").codigo, csSucesso);
  const std::string protocolo = Reg("000000401", "PROTOCOLO"), chave = Reg("000000401", "CHAVE");
  const fs::path proc = inst_->PastaXML() / (chave + "-mdfe.xml");
  const std::string documento = LerArquivo(proc);

  Alterar("SIMDFE", "CODIGO_MD;SERIE", {"000000401", "001"}, "STATUS", c.statusAntes);
  if (c.semRegistro) ApagarRegistro("000000401");
  if (c.semCarimbo) Alterar("SINF", "CODIGO_NF;SERIE_NF", {"402", "1"}, "NO_MDFE", "", TCodePage::cp1252);
  if (c.semPdf) fs::remove(inst_->PastaPDF() / (chave + ".pdf"));

  const auto r = Acao("4", "401");
  EXPECT_EQ(r.codigo, csSucesso) << r.erros << r.saida;
  EXPECT_NE(r.saida.find("gravação concluída sem novo envio"), std::string::npos) << r.saida;
  EXPECT_EQ(r.saida.find("Código de retorno"), std::string::npos) << "nothing sent: " << r.saida;
  EXPECT_EQ(Simdfe("000000401", "STATUS"), c.statusDepois);
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 1u);
  EXPECT_EQ(Reg("000000401", "PROTOCOLO"), protocolo);
  EXPECT_EQ(Reg("000000401", "CHAVE"), chave);
  EXPECT_EQ(NoMdfe("401"), "000000401");
  EXPECT_EQ(NoMdfe("402"), "000000401");
  EXPECT_TRUE(fs::exists(inst_->PastaPDF() / (chave + ".pdf")));
  EXPECT_EQ(LerArquivo(proc), documento) << "the processed document is kept as it was";

  // Now whole: a further run says so and changes nothing.
  const auto de_novo = Acao("4", "401");
  EXPECT_EQ(de_novo.codigo, csEstado);
  EXPECT_NE(de_novo.saida.find("MDF-e já transmitido anteriormente!"), std::string::npos) << de_novo.saida;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, GravacaoIncompleta,
    ::testing::Values(TCasoIncompleto{"SemRegistro", "P", true, false, false, "A"},
                      TCasoIncompleto{"SemStatus", "P", false, false, false, "A"},
                      TCasoIncompleto{"SemCarimbo", "A", false, true, false, "A"},
                      TCasoIncompleto{"SemDamdfe", "A", false, false, true, "A"},
                      TCasoIncompleto{"EncerradoSemRegistro", "E", true, true, false, "E"},
                      TCasoIncompleto{"CanceladoSemDamdfe", "C", false, false, true, "C"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(Retomada, StatusADigitadoNaoEhAutorizacao) {
  inst_->CriarManifesto("000000410", "001", {"410"});
  Alterar("SIMDFE", "CODIGO_MD;SERIE", {"000000410", "001"}, "STATUS", "A");
  const auto r = Acao("4", "410");
  EXPECT_EQ(r.codigo, csSucesso) << r.erros << r.saida;
  EXPECT_NE(r.saida.find(" Código de retorno: 100"), std::string::npos) << "sent: " << r.saida;
  EXPECT_FALSE(Reg("000000410", "PROTOCOLO").empty());
  EXPECT_EQ(NoMdfe("410"), "000000410");
}

// The signed document of an attempt whose answer was lost is the one recorded when the situation
// query says it was granted; its digest is the protocol's.
TEST_F(Retomada, RespostaPerdidaGravaODocumentoAssinado) {
  autorizador_ = std::make_unique<TAutorizador>(std::vector<std::string>{
      "--falha", "conexao", "--falha-servico", "retrecepcao", "--falha-vezes", "1"});
  inst_->EscreverIni(autorizador_->Host());
  inst_->CriarManifesto("000000420", "001", {"420"});
  const auto perdida = Acao("4", "420");
  ASSERT_EQ(perdida.codigo, csComunicacao) << perdida.erros << perdida.saida;
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);

  const auto r = Acao("4", "420");
  EXPECT_EQ(r.codigo, csSucesso) << r.erros << r.saida;
  EXPECT_NE(r.saida.find("gravação concluída sem novo envio"), std::string::npos) << r.saida;
  const std::string chave = Reg("000000420", "CHAVE");
  ASSERT_EQ(chave.size(), 44u);
  const std::string proc = LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml"));
  EXPECT_NE(proc.find("<nProt>" + Reg("000000420", "PROTOCOLO") + "</nProt>"), std::string::npos);
  const auto digest = [](const std::string& xml, const char* tag) {
    const std::string a = std::string("<") + tag + ">", b = std::string("</") + tag + ">";
    const auto p = xml.find(a);
    return p == std::string::npos ? std::string("?") : xml.substr(p + a.size(), xml.find(b, p) - p - a.size());
  };
  EXPECT_EQ(digest(proc, "DigestValue"), digest(proc, "digVal")) << "the granted document, not a rebuilt one";
  EXPECT_EQ(Simdfe("000000420", "STATUS"), "A");
  EXPECT_EQ(NoMdfe("420"), "000000420");
}

// A record an ERP user holds is waited for: the user lets go once the run says it waits, and the
// run goes on. Held for the whole run, the run says the manifest was authorized but not recorded
// (exit 5) and the next run completes it.
TEST_F(Retomada, RegistroPresoPorOutroUsuario) {
  inst_->CriarManifesto("000000430", "001", {"430"});
  inst_->CriarManifesto("000000431", "001", {"431"});
  auto segurar = [&](const std::string& nota) {
    auto t = std::make_unique<store::TTabela>(inst_->PastaFirma().string(), "SINF", TCodePage::cp1252);
    t->Open();
    EXPECT_TRUE(t->Locate("CODIGO_NF;SERIE_NF", {nota, "1"}));
    EXPECT_TRUE(t->Arquivo().TravaRegistro(t->RecNo(), 0));
    return t;
  };
  {
    // A window far wider than the hand-over, so that only a run that never waits can miss it.
    inst_->EscreverIni(autorizador_->Host(), "5A0E0001", "[MDFE]\r\nEsperaBloqueio=120\r\n");
    auto preso = segurar("430");
    TSaidaObservada saida;
    bool avisou = false;
    std::thread usuario([&] {
      avisou = saida.Espera("Aguardando o registro " + std::to_string(preso->RecNo()) + " da tabela SINF");
      preso->Arquivo().DestravaRegistro(preso->RecNo());
    });
    const auto r = Acao("4", "430", "1", &saida);
    saida.Encerrar();
    usuario.join();
    EXPECT_TRUE(avisou) << "the run must wait for the held record and say so: " << r.saida;
    EXPECT_EQ(r.codigo, csSucesso) << r.erros << r.saida;
    EXPECT_NE(r.saida.find(", bloqueado por outro usuário ("), std::string::npos) << r.saida;
    EXPECT_EQ(NoMdfe("430"), "000000430");
  }
  {
    inst_->EscreverIni(autorizador_->Host(), "5A0E0001", "[MDFE]\r\nEsperaBloqueio=1\r\n");
    auto preso = segurar("431");
    const auto r = Acao("4", "431");
    preso->Arquivo().DestravaRegistro(preso->RecNo());
    EXPECT_EQ(r.codigo, csNaoGravado) << r.erros << r.saida;
    EXPECT_NE(r.saida.find("Aguardando o registro "), std::string::npos) << "it waited first: " << r.saida;
    const std::string protocolo = Reg("000000431", "PROTOCOLO");
    EXPECT_NE(r.saida.find("MDF-e autorizado (protocolo " + protocolo + "), mas não gravado: "), std::string::npos)
        << r.saida;
    EXPECT_NE(r.saida.find("Execute o envio novamente para concluir a gravação."), std::string::npos);
    EXPECT_EQ(NoMdfe("431"), "");
  }
  const auto r = Acao("4", "431");
  EXPECT_EQ(r.codigo, csSucesso) << r.erros << r.saida;
  EXPECT_EQ(NoMdfe("431"), "000000431");
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 2u);
}

// Documents must fit the issuer type; nothing is sent otherwise.
struct TCasoEmitente {
  const char* nome;
  const char* tpEmit;
  const char* tpDoc;
  const char* mensagem;
};
VK_IMPRIME_CASO(TCasoEmitente, nome)
class DocumentosDoEmitente : public Retomada, public ::testing::WithParamInterface<TCasoEmitente> {};

TEST_P(DocumentosDoEmitente, RecusaSemEnviar) {
  const auto& c = GetParam();
  inst_->CriarManifesto("000000440", "001", {"440"});
  Alterar("SIMDFE", "CODIGO_MD;SERIE", {"000000440", "001"}, "TP_EMIT", c.tpEmit);
  Alterar("MDFEDOC", "CODIGO_MD", {"000000440"}, "TP_DOC", c.tpDoc);
  const auto r = Acao("4", "440");
  EXPECT_EQ(r.codigo, csEstado) << r.erros << r.saida;
  EXPECT_NE(r.saida.find(c.mensagem), std::string::npos) << r.saida;
  EXPECT_EQ(Simdfe("000000440", "CODCHAVE"), "") << "no key drawn";
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, DocumentosDoEmitente,
    ::testing::Values(
        TCasoEmitente{"TransportadoraComNota", "1", "1",
                      "Para Prestadores de Serviço de Transporte somente é permitido incluir documentos que sejam "
                      "Conhecimentos de Transporte!"},
        TCasoEmitente{"CargaPropriaComConhecimento", "2", "2",
                      "Para Não Prestadores de Serviço de Transporte somente é permitido incluir documentos que "
                      "sejam Notas Fiscais!"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(Retomada, ValorNaoNumericoParaAMontagem) {
  inst_->CriarManifesto("000000450", "001", {"450"});
  {
    // Bytes an ERP with no checks could leave in a numeric column.
    store::TTabela t(inst_->PastaFirma().string(), "SIMDFE", TCodePage::cp850);
    t.Open();
    ASSERT_TRUE(t.Locate("CODIGO_MD;SERIE", {"000000450", "001"}));
    const auto recno = t.RecNo();
    const store::TCampoInfo* campo = nullptr;
    for (const auto& c : t.Arquivo().Campos())
      if (c.nome == "VCARGA") campo = &c;
    ASSERT_NE(campo, nullptr);
    std::vector<char> reg(t.Arquivo().TamRegistro());
    t.Arquivo().LeRegistro(recno, reg.data());
    std::string valor(static_cast<std::size_t>(campo->tamanho), ' ');
    valor.replace(valor.size() - 3, 3, "abc");
    std::copy(valor.begin(), valor.end(), reg.begin() + campo->deslocamento);
    t.Arquivo().GravaRegistro(recno, reg.data());
  }
  const auto r = Acao("4", "450");
  EXPECT_EQ(r.codigo, csEstado) << r.erros << r.saida;
  EXPECT_NE(r.saida.find("Valor inválido no campo VCARGA de SIMDFE: 'abc'"), std::string::npos) << r.saida;
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);
}

// ---- real processes

fs::path Executavel() { return fs::path(VKMDFE_BINARY_DIR) / "app" / "VKMDFe"; }

// The program started as the ERP starts it, from its own folder (a hard link beside the INI).
struct TProcesso {
  pid_t pid = -1;
  fs::path saida;
};

TProcesso Iniciar(const TInstalacao& inst, const std::vector<std::string>& prefixo, const std::vector<std::string>& args,
                  const std::string& nome) {
  const fs::path exe = fs::path(inst.DiretorioEXE()) / "VKMDFe";
  if (!fs::exists(exe)) fs::create_hard_link(Executavel(), exe);
  TProcesso p;
  p.saida = inst.Raiz() / (nome + ".out");
  std::vector<std::string> argv = prefixo;
  argv.push_back(exe.string());
  argv.push_back(TInstalacao::DiretorioFirmaERP());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> ptrs;
  for (auto& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  std::vector<std::string> ambiente = {"VKMDFE_UI=console", "QT_QPA_PLATFORM=offscreen",
                                       "VKMDFE_DRIVE=" + inst.Raiz().string(), "PATH=/usr/bin:/bin",
                                       "ASAN_OPTIONS=detect_leaks=0"};
  std::vector<char*> env;
  for (auto& a : ambiente) env.push_back(a.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, p.saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&acoes, STDOUT_FILENO, STDERR_FILENO);
  const int r = posix_spawnp(&p.pid, ptrs[0], &acoes, nullptr, ptrs.data(), env.data());
  posix_spawn_file_actions_destroy(&acoes);
  if (r != 0) p.pid = -1;
  return p;
}

int Esperar(const TProcesso& p, std::string& saida) {
  int status = 0;
  ::waitpid(p.pid, &status, 0);
  saida = vk::LerArquivo(p.saida);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST_F(Retomada, DoisProcessosNoMesmoManifesto) {
  ASSERT_TRUE(fs::exists(Executavel()));
  TPastaTemporaria log("retomada-log");
  autorizador_ = std::make_unique<TAutorizador>(std::vector<std::string>{"--log", log.Caminho().string()});
  inst_->EscreverIni(autorizador_->Host());
  inst_->CriarManifesto("000000460", "001", {"460"});
  ASSERT_EQ(Acao("99", "").codigo, csSucesso);
  const auto primeiro = Iniciar(*inst_, {}, {"4", "460", "1"}, "primeiro");
  ASSERT_GT(primeiro.pid, 0);
  // The first is stopped once its lot reached the authorizer: it holds the manifest for as long as
  // the second takes, whatever the machine's pace.
  const bool enviou = EsperarArquivo(log.Caminho(), "-recepcao-ped.xml", primeiro.pid);
  ::kill(primeiro.pid, enviou ? SIGSTOP : SIGKILL);
  ASSERT_TRUE(enviou) << LerArquivo(primeiro.saida);
  ASSERT_TRUE(fs::exists(inst_->PastaFirma() / "MDFe" / "000000460-001.lck"));
  const auto segundo = Iniciar(*inst_, {}, {"4", "460", "1"}, "segundo");
  std::string s1, s2;
  const int c2 = Esperar(segundo, s2);
  ::kill(primeiro.pid, SIGCONT);
  const int c1 = Esperar(primeiro, s1);
  EXPECT_EQ(c1, csSucesso) << s1;
  EXPECT_EQ(c2, csEstado) << s2;
  EXPECT_NE(s2.find("O MDF-e 460/1 está sendo processado por outro usuário."), std::string::npos) << s2;
  EXPECT_EQ(s2.find("Enviando"), std::string::npos) << "the second sends nothing";
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 1u);
  // Released when the action returns: the next run sees the manifest whole.
  EXPECT_EQ(Acao("4", "460").codigo, csEstado);
}

}  // namespace

namespace {

// A protocol counts only when its key is this manifest's: a lot answered with another key's
// protocol confirms nothing; with a stranger's protocol before ours, ours is the one recorded.
struct TCasoProtocolo {
  const char* nome;
  const char* falha;
  int codigo;
  bool grava;
};
VK_IMPRIME_CASO(TCasoProtocolo, nome)
class ProtocoloDaChave : public Retomada, public ::testing::WithParamInterface<TCasoProtocolo> {};

TEST_P(ProtocoloDaChave, SoOProtocoloDaChaveDoManifestoConta) {
  const auto& c = GetParam();
  autorizador_ = std::make_unique<TAutorizador>(std::vector<std::string>{"--falha", c.falha});
  inst_->EscreverIni(autorizador_->Host());
  inst_->CriarManifesto("000000470", "001", {"470"});
  const auto r = Acao("4", "470");
  EXPECT_EQ(r.codigo, c.codigo) << r.erros << r.saida;
  if (!c.grava) {
    EXPECT_NE(r.saida.find("O retorno do lote não traz protocolo para a chave "), std::string::npos) << r.saida;
    EXPECT_NE(r.saida.find("nada foi confirmado"), std::string::npos) << r.saida;
    EXPECT_EQ(Simdfe("000000470", "STATUS"), "P");
    EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);
    EXPECT_EQ(NoMdfe("470"), "");
    // The receipt query of the same lot shows no stranger's protocol either.
    const auto recibo = Acao("5", "470");
    EXPECT_EQ(recibo.codigo, csRecusado) << recibo.erros << recibo.saida;
    EXPECT_NE(recibo.erros.find("não traz protocolo para a chave 35"), std::string::npos) << recibo.erros;
    EXPECT_EQ(recibo.saida.find(" Protocolo: "), std::string::npos) << recibo.saida;
    return;
  }
  const std::string chave = Reg("000000470", "CHAVE"), protocolo = Reg("000000470", "PROTOCOLO");
  ASSERT_EQ(chave.size(), 44u) << r.saida;
  EXPECT_EQ(chave.substr(25, 9), "000000470");
  const std::string proc = LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml"));
  const auto valor = [&](const char* tag) {
    const std::string a = std::string("<infProt") , t = std::string("<") + tag + ">";
    const auto p = proc.find(t, proc.find(a));
    return p == std::string::npos ? std::string("?") : proc.substr(p + t.size(), proc.find('<', p + 1) - p - t.size());
  };
  EXPECT_EQ(valor("chMDFe"), chave) << proc;
  EXPECT_EQ(valor("nProt"), protocolo) << proc;
  EXPECT_NE(r.saida.find(" Protocolo: " + protocolo), std::string::npos) << r.saida;
  EXPECT_EQ(Simdfe("000000470", "STATUS"), "A");
  EXPECT_EQ(NoMdfe("470"), "000000470");
  const auto recibo = Acao("5", "470");
  EXPECT_EQ(recibo.codigo, csSucesso) << recibo.erros << recibo.saida;
  EXPECT_NE(recibo.saida.find(" Chave do MDF-e: " + chave + "\n"), std::string::npos) << recibo.saida;
  EXPECT_NE(recibo.saida.find(" Protocolo: " + protocolo + "\n"), std::string::npos) << recibo.saida;
}

INSTANTIATE_TEST_SUITE_P(Casos, ProtocoloDaChave,
                         ::testing::Values(TCasoProtocolo{"SoDeOutraChave", "outra-chave", csRecusado, false},
                                           TCasoProtocolo{"OutroAntesDoNosso", "protocolos-trocados", csSucesso, true}),
                         [](const auto& info) { return std::string(info.param.nome); });

// What makes the recording impossible is found before anything is sent: exit 4 with the table and
// the cause, no key drawn, no row, no stamp.
struct TCasoAntesDoEnvio {
  const char* nome;
  void (*preparar)(TInstalacao&);
  const char* numero;
  const char* mensagem;
};
VK_IMPRIME_CASO(TCasoAntesDoEnvio, nome)

void GravarBytes(const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary | std::ios::trunc) << b; }

// A carrier's manifest 480 with CT-e nº 1 of twenty, their register SICTEREG indexed by the ERP.
void ManifestoDeConhecimentos(TInstalacao& inst) {
  const auto w = TCodePage::cp1252;
  for (int i = 1; i <= 20; ++i) {
    char crt[8], cte[12];
    std::snprintf(crt, sizeof crt, "%06d", i);
    std::snprintf(cte, sizeof cte, "%09d", i);
    inst.Acrescentar("SICRTC", {{"CODIGO_CRT", crt}, {"SERIE_CRT", "1"}, {"REMETENTE", "00001"},
                                {"DESTINATA", "00001"}, {"PLACA_TRA", "ABC-1234"}, {"COD_TRANS", "000001"},
                                {"CRTC_CAN", "N"}, {"VR_PRESTA", "800.00"}, {"PESO", "50"}, {"VALOR", "800.00"}},
                     w);
    inst.Acrescentar("SICTEREG", {{"CODIGO_CTE", cte}, {"SERIE_CTE", "1"},
                                  {"CHAVE", ChaveValida("35", "11222333000181", "57", 1, i)}},
                     w);
  }
  store::TTabela t(inst.PastaFirma().string(), "SICTEREG", w);
  t.Open(store::TModoAbertura::Exclusivo);
  t.CriaIndice("SICTEREG", "CODIGO_CTE", "CODIGO_CTE+SERIE_CTE");
  t.Close();
  inst.Acrescentar("SIMDFE", {{"CODIGO_MD", "000000480"}, {"TP_EMIT", "1"}, {"SERIE", "001"}, {"STATUS", "P"},
                              {"MODAL", "1"}, {"DT_EMI", "16/12/2026"}, {"HS_EMI", "08:00:00"}, {"FORMA_EMI", "1"},
                              {"UF_INI", "SP"}, {"UF_FIM", "MG"}, {"qCTe", "1"}, {"vCarga", "800.00"},
                              {"cUnid", "KG"}, {"qCarga", "50.0000"}, {"COD_MOTOR", "000001"}},
                   TCodePage::cp850);
  inst.Acrescentar("MDFEDOC", {{"CODIGO_MD", "000000480"}, {"TP_DOC", "2"}, {"COD_DOC", "000001"}, {"SERIE_DOC", "1"}},
                   TCodePage::cp850);
}

// The header's record count beyond the rows the file holds: the last row cut off.
void CortarUltimoRegistro(const fs::path& dbf) {
  std::string b = LerArquivo(dbf);
  const std::size_t cab = static_cast<unsigned char>(b[8]) | (static_cast<unsigned char>(b[9]) << 8);
  const std::size_t tam = static_cast<unsigned char>(b[10]) | (static_cast<unsigned char>(b[11]) << 8);
  const std::size_t n = static_cast<unsigned char>(b[4]) | (static_cast<unsigned char>(b[5]) << 8);
  ASSERT_GE(n, 1u);
  b.resize(cab + (n - 1) * tam);
  GravarBytes(dbf, b);
}

const TCasoAntesDoEnvio kCasosAntesDoEnvio[] = {
    {"IndiceDoErpDesatualizado",
     [](TInstalacao& inst) {
       ManifestoDeConhecimentos(inst);
       // The rows in reverse order, header and CDX as they were (a restore or a sort by another
       // program): through the index, CT-e nº 1 would be row 1, which now holds nº 20.
       const fs::path dbf = inst.PastaFirma() / "SICTEREG.DBF";
       std::string b = LerArquivo(dbf);
       const std::size_t cab = static_cast<unsigned char>(b[8]) | (static_cast<unsigned char>(b[9]) << 8);
       const std::size_t tam = static_cast<unsigned char>(b[10]) | (static_cast<unsigned char>(b[11]) << 8);
       const std::string linhas = b.substr(cab, 20 * tam);
       for (std::size_t i = 0; i < 20; ++i) b.replace(cab + i * tam, tam, linhas.substr((19 - i) * tam, tam));
       GravarBytes(dbf, b);
     },
     "480", "Índice SICTEREG.CDX não corresponde à tabela SICTEREG.DBF; reindexe a tabela."},
    {"TabelaDeManifestosCortada",
     [](TInstalacao& inst) {
       inst.CriarManifesto("000000481", "001", {"481"});
       CortarUltimoRegistro(inst.PastaFirma() / "SIMDFE.DBF");
     },
     "481", "Tabela SIMDFE.DBF danificada: "},
    {"TabelaDeNotasCortada",
     [](TInstalacao& inst) {
       inst.CriarManifesto("000000482", "001", {"482"});
       inst.CriarNota("489", "00001");  // the last row, cut off
       CortarUltimoRegistro(inst.PastaFirma() / "SINF.DBF");
     },
     "482", "SINF.DBF danificada: "},
};

class AntesDoEnvio : public Retomada, public ::testing::WithParamInterface<TCasoAntesDoEnvio> {};

TEST_P(AntesDoEnvio, NadaEhEnviadoNemGravado) {
  const auto& c = GetParam();
  ASSERT_EQ(Acao("99", "").codigo, csSucesso);  // the start-up creates the register table
  c.preparar(*inst_);
  const auto r = Acao("4", c.numero);
  EXPECT_EQ(r.codigo, csConfiguracao) << r.erros << r.saida;
  EXPECT_NE(r.saida.find(c.mensagem), std::string::npos) << r.saida;
  EXPECT_EQ(r.saida.find("Código de retorno"), std::string::npos) << "nothing sent: " << r.saida;
  EXPECT_EQ(r.saida.find("Nenhum MDF-e encontrado!"), std::string::npos) << r.saida;
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {std::string("000000") + c.numero, "001"}, "CODCHAVE"), "")
      << "no key drawn";
  EXPECT_EQ(inst_->Ler("SICRTC", "CODIGO_CRT;SERIE_CRT", {"000001", "1"}, "NO_MDFE", TCodePage::cp1252), "");
  EXPECT_EQ(NoMdfe(std::string(c.numero)), "");
}

INSTANTIATE_TEST_SUITE_P(Casos, AntesDoEnvio, ::testing::ValuesIn(kCasosAntesDoEnvio),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace

namespace {

// ---- a kill or a full disk at each step of a send, on the real program under strace

// Where the fault strikes: the `vez`-th `chamada` on one file (the only syscalls counted, strace
// -P, which matches calls that name the file or use its descriptor, not renames). Before sending:
// the key's code written into SIMDFE. After the authorization: the check of the saved document
// just before the processed one is written, the register row before and in the middle of its
// append, the status, the stamp, the DAMDFE before it is written. The same points after a
// synchronous reception at 3.00 (there the last open of the document's name is the check before the
// processed one is written; the twin's trip is closed before the manifest is sent, rule 611).
enum class TAlvo { Simdfe, Simdfereg, Sinf, Processado, Damdfe };
struct TCasoFalha {
  const char* nome;
  TAlvo alvo;
  const char* chamada;
  int vez;  // <= 0: from the last such call of a whole send (0 the last), counted on a twin manifest
  bool autorizado;  // the authorizer granted the manifest before the fault
  bool erroDisco;   // ENOSPC instead of SIGKILL
  bool leiaute300 = false;  // [MDFE] Versao=3.00: the synchronous reception sends
};

std::ostream& operator<<(std::ostream& o, const TCasoFalha& c) { return o << c.nome; }

bool StraceDisponivel() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// The key a manifest gets when its random code is set beforehand (emission month of DT_EMI).
std::string CodigoDaChave(int numero) {
  char b[16];
  std::snprintf(b, sizeof b, "%08d", numero * 7 + 13);
  return b;
}

class FalhaNoEnvio : public Retomada, public ::testing::WithParamInterface<TCasoFalha> {
 protected:
  // A manifest with two invoices; with `chavePronta` its random code is already drawn, so that the
  // file names its send writes are known.
  void Criar(int numero, bool chavePronta) {
    const std::string n = std::to_string(numero);
    inst_->CriarManifesto(Codigo(numero), "001", {n, std::to_string(numero + 50)});
    if (GetParam().leiaute300) inst_->PreencherDados300(Codigo(numero), "001");
    if (chavePronta) Alterar("SIMDFE", "CODIGO_MD;SERIE", {Codigo(numero), "001"}, "CODCHAVE", CodigoDaChave(numero));
  }
  static std::string Codigo(int numero) {
    char b[16];
    std::snprintf(b, sizeof b, "%09d", numero);
    return b;
  }
  fs::path Arquivo(TAlvo alvo, int numero) const {
    const std::string chave = ChaveValida("35", "11222333000181", "58", 1, numero);
    switch (alvo) {
      case TAlvo::Simdfe: return inst_->PastaFirma() / "SIMDFE.DBF";
      case TAlvo::Simdfereg: return inst_->PastaFirma() / "SIMDFEREG.DBF";
      case TAlvo::Sinf: return inst_->PastaFirma() / "SINF.DBF";
      case TAlvo::Processado: return inst_->PastaXML() / (chave + "-mdfe.xml");
      case TAlvo::Damdfe: return inst_->PastaPDF() / (chave + ".pdf");
    }
    return {};
  }
  // Runs action 4 under strace; `injecao` empty only traces. Returns the exit status.
  int Rodar(int numero, const std::vector<std::string>& opcoes, std::string& saida, const std::string& nome) {
    std::vector<std::string> prefixo = {"strace", "-f", "-o", (inst_->Raiz() / (nome + ".strace")).string()};
    prefixo.insert(prefixo.end(), opcoes.begin(), opcoes.end());
    const auto p = Iniciar(*inst_, prefixo, {"4", std::to_string(numero), "1"}, nome);
    EXPECT_GT(p.pid, 0);
    return p.pid > 0 ? Esperar(p, saida) : -1;
  }
};

TEST_P(FalhaNoEnvio, ProximaExecucaoCompletaSemNovaAutorizacao) {
  VK_EXIGE_FERRAMENTA(StraceDisponivel(), "strace");
  const auto& c = GetParam();
  if (c.leiaute300) inst_->EscreverIni(autorizador_->Host(), "5A0E0001", "[MDFE]\r\nVersao=3.00\r\n");
  ASSERT_EQ(Acao("99", "").codigo, csSucesso);  // the start-up creates the register table
  const bool chavePronta = c.alvo == TAlvo::Processado || c.alvo == TAlvo::Damdfe;
  int vez = c.vez;
  if (vez <= 0) {
    // The twin 531 shows how many such calls a whole send makes; the fault counts from the last.
    Criar(531, chavePronta);
    std::string saida;
    ASSERT_EQ(Rodar(531, {"-P", Arquivo(c.alvo, 531).string(), "-e", "trace=" + std::string(c.chamada)}, saida,
                    "censo"),
              csSucesso)
        << saida;
    const std::string log = LerArquivo(inst_->Raiz() / "censo.strace");
    for (std::size_t p = log.find(std::string(c.chamada) + "("); p != std::string::npos;
         p = log.find(std::string(c.chamada) + "(", p + 1))
      ++vez;
    ASSERT_GT(vez, 0) << log;
    // At 3.00 the authorizer refuses a second open manifest on the same plate (611): the twin's
    // trip ends first.
    if (c.leiaute300) {
      ASSERT_EQ(Acao("8", "531").codigo, csSucesso);
    }
  }
  Criar(530, chavePronta);
  const std::string falha = c.erroDisco ? "error=ENOSPC" : "signal=KILL";
  std::string saida;
  const int codigo = Rodar(530, {"-P", Arquivo(c.alvo, 530).string(), "--inject=" + std::string(c.chamada) + ":" +
                                                                         falha + ":when=" + std::to_string(vez)},
                           saida, "falha");
  if (!c.erroDisco) {
    EXPECT_EQ(codigo, 128 + SIGKILL) << saida;
  } else if (!c.autorizado) {
    EXPECT_EQ(codigo, csConfiguracao) << saida;
    EXPECT_EQ(saida.find("MDF-e autorizado"), std::string::npos) << saida;
  } else if (c.alvo == TAlvo::Damdfe) {
    EXPECT_EQ(codigo, csConfiguracao) << saida;
    EXPECT_NE(saida.find("MDF-e autorizado e gravado, mas o DAMDFE não foi impresso"), std::string::npos) << saida;
  } else {
    // A full disk after the authorization is never a refusal: the user must run the send again.
    EXPECT_EQ(codigo, csNaoGravado) << saida;
    // The authorization first, then the cause (the disk), then what to do: one sentence each.
    EXPECT_TRUE(std::regex_search(saida, std::regex("MDF-e autorizado \\(protocolo [0-9]{15}\\), mas não gravado: [^\n]*[^.]\\. Execute o envio "
                                                    "novamente para concluir a gravação\\.\n")))
        << saida;
    EXPECT_TRUE(std::regex_search(saida, std::regex("mas não gravado: [^\n]*(No space left on device|espaço)"))) << saida;
  }

  // Every table the send writes, read by an independent xBase reader: whole, at most one register
  // row for the manifest.
  const auto linhasDoRegistro = [&] {
    std::size_t n = 0;
    for (const auto& r : LerComPerl(ArquivoDaTabela(inst_->PastaFirma(), "SIMDFEREG"), "cp850"))
      if (!r.apagado && r["CODIGO_MD"] == Codigo(530)) ++n;
    return n;
  };
  EXPECT_LE(linhasDoRegistro(), 1u);
  for (const auto& r : LerComPerl(ArquivoDaTabela(inst_->PastaFirma(), "SIMDFE"), "cp850"))
    if (r["CODIGO_MD"] == Codigo(530)) {
      EXPECT_TRUE(r["STATUS"] == "P" || r["STATUS"] == "A") << r["STATUS"];
    }
  const auto notas = LerComPerl(ArquivoDaTabela(inst_->PastaFirma(), "SINF"), "cp1252");
  EXPECT_EQ(notas.size(), c.vez <= 0 ? 4u : 2u);
  const fs::path proc = Arquivo(TAlvo::Processado, 530);
  std::string protocoloAntes;
  if (!chavePronta) {
    // The key is drawn by the run: find its processed document, when it got that far.
    for (const auto& e : fs::directory_iterator(inst_->PastaXML()))
      if (e.path().filename().string().find("-mdfe.xml") == 44 && DocumentoProcessado(e.path().string()))
        protocoloAntes = LerArquivo(e.path()).substr(LerArquivo(e.path()).find("<nProt>") + 7, 15);
  } else if (DocumentoProcessado(proc.string())) {
    protocoloAntes = LerArquivo(proc).substr(LerArquivo(proc).find("<nProt>") + 7, 15);
  }

  const auto r = Acao("4", "530");
  EXPECT_EQ(r.codigo, csSucesso) << r.erros << r.saida;
  if (c.autorizado) {
    EXPECT_EQ(r.saida.find("Código de retorno"), std::string::npos) << "sent again: " << r.saida;
    EXPECT_NE(r.saida.find("gravação concluída sem novo envio"), std::string::npos) << r.saida;
  } else {
    EXPECT_NE(r.saida.find(" Código de retorno: 100"), std::string::npos) << r.saida;
  }
  EXPECT_EQ(linhasDoRegistro(), 1u);
  const std::string chave = Reg(Codigo(530), "CHAVE"), protocolo = Reg(Codigo(530), "PROTOCOLO");
  ASSERT_EQ(chave.size(), 44u);
  if (!protocoloAntes.empty()) {
    EXPECT_EQ(protocolo, protocoloAntes) << "one authorization only";
  }
  EXPECT_EQ(Simdfe(Codigo(530), "STATUS"), "A");
  EXPECT_EQ(NoMdfe("530"), Codigo(530));
  EXPECT_EQ(NoMdfe("580"), Codigo(530));
  const std::string xml = LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml"));
  EXPECT_NE(xml.find("<nProt>" + protocolo + "</nProt>"), std::string::npos);
  const auto elemento = [&](const char* tag) {
    const std::string a = std::string("<") + tag + ">";
    const auto p = xml.find(a);
    return p == std::string::npos ? std::string("?") : xml.substr(p + a.size(), xml.find('<', p + 1) - p - a.size());
  };
  EXPECT_EQ(elemento("DigestValue"), elemento("digVal")) << "the document that was granted";
  EXPECT_EQ(LerArquivo(inst_->PastaPDF() / (chave + ".pdf")).substr(0, 5), "%PDF-");
}

const TCasoFalha kCasosFalha[] = {
    {"MortoAntesDoEnvio", TAlvo::Simdfe, "pwrite64", 1, false, false},
    {"DiscoCheioAntesDoEnvio", TAlvo::Simdfe, "pwrite64", 1, false, true},
    {"MortoAntesDoProcessado", TAlvo::Processado, "openat", -1, true, false},
    {"MortoAntesDoRegistro", TAlvo::Simdfereg, "pwrite64", 1, true, false},
    {"MortoNoMeioDoRegistro", TAlvo::Simdfereg, "pwrite64", 2, true, false},
    {"DiscoCheioNoRegistro", TAlvo::Simdfereg, "pwrite64", 1, true, true},
    {"MortoAntesDoStatus", TAlvo::Simdfe, "pwrite64", 3, true, false},
    {"DiscoCheioNoStatus", TAlvo::Simdfe, "pwrite64", 3, true, true},
    {"MortoAntesDoCarimbo", TAlvo::Sinf, "pwrite64", 1, true, false},
    {"DiscoCheioNoCarimbo", TAlvo::Sinf, "pwrite64", 1, true, true},
    {"MortoAntesDoDamdfe", TAlvo::Damdfe, "newfstatat", 1, true, false},
    // The recording after a synchronous reception is the same recording.
    {"MortoAntesDoProcessado300", TAlvo::Processado, "openat", 0, true, false, true},
    {"MortoAntesDoRegistro300", TAlvo::Simdfereg, "pwrite64", 1, true, false, true},
    {"MortoNoMeioDoRegistro300", TAlvo::Simdfereg, "pwrite64", 2, true, false, true},
    {"DiscoCheioNoCarimbo300", TAlvo::Sinf, "pwrite64", 1, true, true, true},
    {"MortoAntesDoDamdfe300", TAlvo::Damdfe, "newfstatat", 1, true, false, true},
};

INSTANTIATE_TEST_SUITE_P(Casos, FalhaNoEnvio, ::testing::ValuesIn(kCasosFalha),
                         [](const auto& info) { return std::string(info.param.nome); });

// A send writes each file of the manifest once: the DAMDFE once, and under the document's name the
// signed document once and the processed one once — no second copy of the same step. Counted as
// the renames onto each name that the real program makes, at both layouts.
TEST_F(Retomada, CadaArquivoDoEnvioGravadoUmaVez) {
  if (!StraceDisponivel()) {
    if (std::getenv("CI")) FAIL() << "strace não está instalado (scripts/bootstrap)";
    GTEST_SKIP() << "strace não está instalado (scripts/bootstrap)";
  }
  struct Caso { const char* versao; int numero; };
  for (const Caso& c : {Caso{"1.00", 545}, Caso{"3.00", 546}}) {
    SCOPED_TRACE(c.versao);
    const bool v300 = std::string(c.versao) == "3.00";
    inst_->EscreverIni(autorizador_->Host(), "5A0E0001", std::string("[MDFE]\r\nVersao=") + c.versao + "\r\n");
    ASSERT_EQ(Acao("99", "").codigo, csSucesso);
    char codigo[16];
    std::snprintf(codigo, sizeof codigo, "%09d", c.numero);
    const std::string n = std::to_string(c.numero);
    inst_->CriarManifesto(codigo, "001", {n});
    if (v300) inst_->PreencherDados300(codigo, "001");
    Alterar("SIMDFE", "CODIGO_MD;SERIE", {codigo, "001"}, "CODCHAVE", CodigoDaChave(c.numero));
    const std::string chave = ChaveValida("35", "11222333000181", "58", 1, c.numero);
    const fs::path log = inst_->Raiz() / ("renomeacoes-" + n + ".strace");
    const auto p = Iniciar(*inst_, {"strace", "-f", "-o", log.string(), "-e", "trace=rename,renameat,renameat2"},
                           {"4", n, "1"}, "envio-" + n);
    ASSERT_GT(p.pid, 0);
    std::string saida;
    ASSERT_EQ(Esperar(p, saida), csSucesso) << saida;
    const std::string chamadas = LerArquivo(log);
    const auto renomeacoes = [&](const fs::path& destino) {
      std::size_t k = 0;
      for (std::size_t i = chamadas.find("\"" + destino.string() + "\""); i != std::string::npos;
           i = chamadas.find("\"" + destino.string() + "\"", i + 1))
        ++k;
      return k;
    };
    EXPECT_EQ(renomeacoes(inst_->PastaPDF() / (chave + ".pdf")), 1u) << chamadas;
    EXPECT_EQ(renomeacoes(inst_->PastaXML() / (chave + "-mdfe.xml")), 2u) << "signed, then processed\n" << chamadas;
    EXPECT_NE(LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml")).find("<nProt>"), std::string::npos);
    // The 3.00 reception refuses a second open manifest on the same plate: this trip ends first.
    if (!v300) {
      ASSERT_EQ(Acao("8", n).codigo, csSucesso);
    }
  }
}


}  // namespace

namespace {

// Closing and cancelling read the processed document of the manifest: a missing, empty or
// unreadable file is named with the reason (exit 2, nothing sent); a file that is only the signed
// document (a recording stopped before its protocol) is rebuilt from the situation query.
struct TCasoDocumentoDoEvento {
  const char* nome;
  const char* acao;
  void (*estragar)(const fs::path&);
  int codigo;
  const char* mensagem;  // after "O arquivo <path> "
};

const TCasoDocumentoDoEvento kCasosDocumentoDoEvento[] = {
    {"EncerramentoSemArquivo", "8", [](const fs::path& p) { fs::remove(p); }, csEstado, "não existe."},
    {"CancelamentoComArquivoVazio", "9", [](const fs::path& p) { std::ofstream(p, std::ios::trunc); }, csEstado,
     "está vazio."},
    {"EncerramentoComArquivoIlegivel", "8",
     [](const fs::path& p) { std::ofstream(p, std::ios::trunc) << "<?xml version=\"1.0\"?><mdfeProc><MDF"; }, csEstado,
     "não é um MDF-e assinado."},
    {"CancelamentoSoComODocumentoAssinado", "9",
     [](const fs::path& p) {
       const std::string proc = LerArquivo(p);
       const auto a = proc.find("<MDFe "), b = proc.find("</MDFe>");
       std::ofstream(p, std::ios::trunc) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" << proc.substr(a, b + 7 - a);
     },
     csSucesso, nullptr},
};

std::ostream& operator<<(std::ostream& o, const TCasoDocumentoDoEvento& c) { return o << c.nome; }

class DocumentoDoEvento : public Retomada, public ::testing::WithParamInterface<TCasoDocumentoDoEvento> {};

TEST_P(DocumentoDoEvento, DizQualArquivoEPorQueOuReconstroi) {
  const auto& c = GetParam();
  inst_->CriarManifesto("000000540", "001", {"540"});
  ASSERT_EQ(Acao("4", "540").codigo, csSucesso);
  const std::string chave = Reg("000000540", "CHAVE"), protocolo = Reg("000000540", "PROTOCOLO");
  const fs::path arquivo = inst_->PastaXML() / (chave + "-mdfe.xml");
  c.estragar(arquivo);

  const auto r = Acao(c.acao, "540");
  EXPECT_EQ(r.codigo, c.codigo) << r.erros << r.saida;
  if (c.mensagem) {
    EXPECT_NE(r.saida.find("XML não encontrado no diretório: "), std::string::npos) << r.saida;
    EXPECT_NE(r.saida.find("O arquivo " + arquivo.string() + " " + c.mensagem), std::string::npos) << r.saida;
    EXPECT_EQ(r.saida.find("Código de retorno"), std::string::npos) << "nothing sent: " << r.saida;
    EXPECT_EQ(Simdfe("000000540", "STATUS"), "A");
    return;
  }
  EXPECT_EQ(Simdfe("000000540", "STATUS"), std::string(c.acao) == "8" ? "E" : "C");
  const std::string proc = LerArquivo(arquivo);
  EXPECT_TRUE(DocumentoProcessado(arquivo.string())) << proc;
  EXPECT_NE(proc.find("<nProt>" + protocolo + "</nProt>"), std::string::npos) << proc;
}

INSTANTIATE_TEST_SUITE_P(Casos, DocumentoDoEvento, ::testing::ValuesIn(kCasosDocumentoDoEvento),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
