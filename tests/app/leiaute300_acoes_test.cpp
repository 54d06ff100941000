// The actions at [MDFE] Versao=3.00 against the local authorizer: the whole life of a manifest,
// lost answers decided by the situation query, duplicates, the not-closed rejections, events the
// authorizer registered but the tables did not record, and contingency. Every request the program
// sends is checked by the standard tools (base64, gunzip, xmllint with the official schemas).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ambiente_teste.h"
#include "app/principal.h"
#include "app/programa.h"
#include "core/arquivo.h"
#include "core/fuso_horario.h"
#include "tests/espera_arquivo.h"
#include "tests/ferramenta_externa.h"
#include "tests/nome_caso.h"

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

const fs::path kSchemas = fs::path(VKMDFE_SOURCE_DIR) / "Schemas";

struct TExecucao {
  int codigo = -1;
  std::string saida, erros;
  std::string Tudo() const { return saida + erros; }
};

std::string Entre(const std::string& texto, const std::string& a, const std::string& b, std::size_t de = 0) {
  const auto p = texto.find(a, de);
  if (p == std::string::npos) return {};
  const auto q = texto.find(b, p + a.size());
  return q == std::string::npos ? std::string() : texto.substr(p + a.size(), q - p - a.size());
}

bool TemFerramentas() { return std::system("command -v xmllint >/dev/null && command -v gunzip >/dev/null") == 0; }

class Leiaute300 : public ::testing::Test {
 protected:
  // Each test starts its authorizer once (Iniciar), with the faults it needs: an authorizer stopped
  // right after it said "pronto" may miss the signal and never stop.
  void SetUp() override {
    if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
  }

  // A fresh authorizer (its state and its request log) with the given fault options.
  void Iniciar(const std::vector<std::string>& falhas, const std::string& extraIni = "") {
    autorizador_.reset();
    log_ = std::make_unique<TPastaTemporaria>("log300");
    std::vector<std::string> opcoes = {"--log", log_->Caminho().string()};
    opcoes.insert(opcoes.end(), falhas.begin(), falhas.end());
    autorizador_ = std::make_unique<TAutorizador>(opcoes);
    if (!inst_) {
      inst_ = std::make_unique<TInstalacao>("leiaute300");
      inst_->CriarEmpresa();
    }
    EscreverIni(extraIni);
  }
  void EscreverIni(const std::string& extra, const std::string& host = "") {
    inst_->EscreverIni(host.empty() ? autorizador_->Host() : host, "5A0E0001",
                       "[MDFE]\r\nVersao=3.00\r\nEsperaBloqueio=1\r\n" + extra);
  }

  TExecucao Acao(const std::string& acao, const std::string& numero, bool respostasSim = false) {
    std::ostringstream saida, erros;
    TAmbienteExecucao amb;
    amb.diretorioEXE = inst_->DiretorioEXE();
    amb.drive = inst_->Raiz().string();
    amb.saida = &saida;
    amb.erros = &erros;
    amb.respostasSim = respostasSim;
    TExecucao r;
    r.codigo = ExecutarPrograma({TInstalacao::DiretorioFirmaERP(), acao, numero, "1"}, amb);
    r.saida = saida.str();
    r.erros = erros.str();
    return r;
  }
  std::string Codigo(const std::string& numero) { return std::string(9 - numero.size(), '0') + numero; }
  std::string Simdfe(const std::string& numero, const std::string& coluna) {
    return inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {Codigo(numero), "001"}, coluna);
  }
  std::string Reg(const std::string& numero, const std::string& coluna) {
    return inst_->Ler("SIMDFEREG", "CODIGO_MD;SERIE_MD", {Codigo(numero), "001"}, coluna);
  }
  std::string Mdfe300(const std::string& numero, const std::string& coluna) {
    return inst_->Ler("MDFE300", "CODIGO_MD;SERIE", {Codigo(numero), "001"}, coluna);
  }
  void Alterar(const std::string& tabela, const std::string& campos, const std::vector<std::string>& valores,
               const std::string& coluna, const std::string& valor) {
    store::TTabela t(inst_->PastaFirma().string(), tabela, TCodePage::cp850);
    t.Open();
    ASSERT_TRUE(t.Locate(campos, valores)) << tabela;
    t.Edit();
    t.FieldByName(coluna).SetAsString(valor);
    t.Post();
  }

  // The requests the authorizer received for one service (its log names them), in order.
  std::vector<fs::path> Pedidos(const std::string& servico) const {
    std::map<std::string, fs::path> r;
    for (const auto& e : fs::directory_iterator(log_->Caminho())) {
      const std::string nome = e.path().filename().string();
      if (nome.find("-" + servico + "-ped.xml") != std::string::npos) r[nome] = e.path();
    }
    std::vector<fs::path> v;
    for (auto& [n, p] : r) v.push_back(p);
    return v;
  }
  std::size_t Quantos(const std::string& servico) const { return Pedidos(servico).size(); }

  // The manifest of a synchronous reception request, decoded by base64 and gunzip.
  std::string Descompactar(const fs::path& pedido) const {
    const std::string corpo = Entre(LerArquivo(pedido), "MDFeRecepcaoSinc\">", "</mdfeDadosMsg>");
    const fs::path b64 = log_->Caminho() / (pedido.filename().string() + ".b64");
    const fs::path xml = log_->Caminho() / (pedido.filename().string() + ".mdfe");
    std::ofstream(b64, std::ios::binary) << corpo;
    const std::string cmd = "base64 -d '" + b64.string() + "' | gunzip > '" + xml.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return LerArquivo(xml);
  }

  // xmllint's verdict on `xml` against an official schema ("" when valid).
  std::string Validar(const std::string& xml, const std::string& schema, const std::string& nome) const {
    const fs::path arquivo = log_->Caminho() / (nome + ".validar.xml");
    std::ofstream(arquivo, std::ios::binary) << xml;
    const fs::path saida = log_->Caminho() / (nome + ".xmllint");
    const std::string cmd = "xmllint --noout --nonet --schema '" + (kSchemas / schema).string() + "' '" +
                            arquivo.string() + "' > '" + saida.string() + "' 2>&1";
    return std::system(cmd.c_str()) == 0 ? std::string() : LerArquivo(saida);
  }

  // Every request in the log, each against the official schema of its message (and, for an event,
  // of its detail group). Returns how many were checked.
  int ValidarPedidos() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(log_->Caminho())) {
      const std::string nome = e.path().filename().string();
      if (nome.size() < 8 || nome.substr(nome.size() - 8) != "-ped.xml") continue;
      const std::string envelope = LerArquivo(e.path());
      std::string mensagem, schema;
      if (nome.find("-recepcaosinc-") != std::string::npos) {
        mensagem = Descompactar(e.path());
        EXPECT_EQ(mensagem.rfind("<MDFe", 0), 0u) << nome << ": " << mensagem.substr(0, 80);
        schema = "mdfe_v3.00.xsd";
      } else {
        const auto p = envelope.find('>', envelope.find("<mdfeDadosMsg"));
        mensagem = Entre(envelope, envelope.substr(envelope.find("<mdfeDadosMsg"), p + 1 - envelope.find("<mdfeDadosMsg")),
                         "</mdfeDadosMsg>");
        static const std::pair<const char*, const char*> kRaizes[] = {
            {"<consStatServMDFe", "consStatServMDFe_v3.00.xsd"}, {"<consSitMDFe", "consSitMDFe_v3.00.xsd"},
            {"<eventoMDFe", "eventoMDFe_v3.00.xsd"}, {"<consMDFeNaoEnc", "consMDFeNaoEnc_v3.00.xsd"}};
        for (const auto& [raiz, xsd] : kRaizes)
          if (mensagem.rfind(raiz, 0) == 0) schema = xsd;
      }
      EXPECT_FALSE(schema.empty()) << nome << ": " << mensagem.substr(0, 120);
      if (schema.empty()) continue;
      EXPECT_EQ(Validar(mensagem, schema, nome), "") << nome;
      for (const char* detalhe : {"evEncMDFe", "evCancMDFe"}) {
        const std::string corpo = Entre(mensagem, std::string("<") + detalhe, std::string("</") + detalhe + ">");
        if (corpo.empty()) continue;
        const std::string xml = std::string("<") + detalhe + " xmlns=\"http://www.portalfiscal.inf.br/mdfe\"" + corpo +
                                "</" + detalhe + ">";
        EXPECT_EQ(Validar(xml, std::string(detalhe) + "_v3.00.xsd", nome + "." + detalhe), "") << nome;
      }
      ++n;
    }
    return n;
  }

  std::unique_ptr<TPastaTemporaria> log_;
  std::unique_ptr<TAutorizador> autorizador_;
  std::unique_ptr<TInstalacao> inst_;
};

// Status, send, query, close, a second send, its cancelling: every action at 3.00, every request
// valid against the official schema, the reception body the very document saved.
TEST_F(Leiaute300, VidaCompletaDeUmManifesto) {
  VK_EXIGE_FERRAMENTA(TemFerramentas(), "xmllint/gunzip");
  Iniciar({});
  inst_->CriarManifesto("000000701", "001", {"701"});
  inst_->PreencherDados300("000000701", "001");
  inst_->CriarManifesto("000000702", "001", {"702"});
  inst_->PreencherDados300("000000702", "001");

  const auto status = Acao("3", "");
  EXPECT_EQ(status.codigo, csSucesso) << status.Tudo();
  EXPECT_NE(status.saida.find("cStat: 107"), std::string::npos) << status.saida;

  const auto envio = Acao("4", "701");
  ASSERT_EQ(envio.codigo, csSucesso) << envio.Tudo();
  EXPECT_NE(envio.saida.find("Mensagem: 100 - "), std::string::npos) << envio.saida;
  EXPECT_EQ(envio.saida.find("Nº Recibo"), std::string::npos) << "no receipt at 3.00: " << envio.saida;
  const std::string chave = Reg("701", "CHAVE"), protocolo = Reg("701", "PROTOCOLO");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_EQ(Simdfe("701", "STATUS"), "A");
  const std::string proc = LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml"));
  EXPECT_NE(proc.find("<mdfeProc versao=\"3.00\""), std::string::npos);
  EXPECT_NE(proc.find("<nProt>" + protocolo + "</nProt>"), std::string::npos);
  EXPECT_EQ(Validar(proc.substr(proc.find("<mdfeProc")), "procMDFe_v3.00.xsd", "proc701"), "");
  ASSERT_EQ(Quantos("recepcaosinc"), 1u);
  EXPECT_EQ(Quantos("recepcao"), 0u) << "no lot at 3.00";
  const std::string enviado = Descompactar(Pedidos("recepcaosinc")[0]);
  EXPECT_EQ(enviado, Entre(proc, "", "</MDFe>").substr(proc.find("<MDFe")) + "</MDFe>")
      << "the reception carries the signed document that was saved";

  const auto consulta = Acao("5", "701");
  EXPECT_EQ(consulta.codigo, csSucesso) << consulta.Tudo();
  EXPECT_NE(consulta.saida.find("Protocolo: " + protocolo), std::string::npos) << consulta.saida;
  EXPECT_NE(consulta.saida.find("Código de retorno: 100"), std::string::npos) << consulta.saida;

  const auto encerra = Acao("8", "701");
  EXPECT_EQ(encerra.codigo, csSucesso) << encerra.Tudo();
  EXPECT_EQ(Simdfe("701", "STATUS"), "E");
  EXPECT_TRUE(fs::exists(inst_->PastaXML() / (chave + "1101121-procEventoMDFe.xml")));

  const auto segundo = Acao("4", "702");
  ASSERT_EQ(segundo.codigo, csSucesso) << segundo.Tudo();
  const auto cancela = Acao("9", "702");
  EXPECT_EQ(cancela.codigo, csSucesso) << cancela.Tudo();
  EXPECT_EQ(Simdfe("702", "STATUS"), "C");
  EXPECT_EQ(Reg("702", "MOTIVO"), "Dados incorretos");
  const auto situacao = Acao("5", "702");
  EXPECT_NE(situacao.saida.find("Evento 110111"), std::string::npos) << situacao.saida;

  EXPECT_EQ(Quantos("evento"), 2u);
  // status, two receptions, two situation queries, two events
  EXPECT_EQ(ValidarPedidos(), 7);
}

// A lost answer: the situation query decides in the same run; the manifest is never sent blind.
struct TCasoPerdida {
  const char* nome;
  const char* falha;
  int codigo;            // exit status of the first run
  bool gravadoNaHora;    // recorded by the first run
  std::size_t envios;    // receptions after the rerun
};
VK_IMPRIME_CASO(TCasoPerdida, nome)
class RespostaPerdida : public Leiaute300, public ::testing::WithParamInterface<TCasoPerdida> {};

TEST_P(RespostaPerdida, SituacaoDecideNuncaReenvioCego) {
  const auto& c = GetParam();
  Iniciar({"--falha", c.falha, "--falha-servico", "recepcaosinc", "--falha-vezes", "1"});
  inst_->CriarManifesto("000000710", "001", {"710"});
  inst_->PreencherDados300("000000710", "001");
  const auto r = Acao("4", "710");
  EXPECT_EQ(r.codigo, c.codigo) << r.Tudo();
  EXPECT_EQ(Quantos("recepcaosinc"), 1u);
  EXPECT_EQ(Quantos("consulta"), 1u) << "the situation is asked at once";
  EXPECT_EQ(Simdfe("710", "STATUS") == "A", c.gravadoNaHora);
  if (c.gravadoNaHora) {
    EXPECT_NE(r.saida.find("gravação concluída sem novo envio"), std::string::npos) << r.saida;
  }
  else EXPECT_NE(r.Tudo().find("Nada foi gravado"), std::string::npos) << r.Tudo();

  const auto de_novo = Acao("4", "710");
  EXPECT_EQ(de_novo.codigo, c.gravadoNaHora ? csEstado : csSucesso) << de_novo.Tudo();
  EXPECT_EQ(Simdfe("710", "STATUS"), "A");
  EXPECT_EQ(Quantos("recepcaosinc"), c.envios);
  const std::string chave = Reg("710", "CHAVE");
  const std::string proc = LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml"));
  EXPECT_EQ(Entre(proc, "<DigestValue>", "</DigestValue>"), Entre(proc, "<digVal>", "</digVal>"));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, RespostaPerdida,
    ::testing::Values(TCasoPerdida{"ConexaoCaiDepoisDeProcessar", "conexao", csSucesso, true, 1},
                      TCasoPerdida{"RespostaTruncada", "truncado", csSucesso, true, 1},
                      TCasoPerdida{"RespostaMalformada", "malformado", csSucesso, true, 1},
                      TCasoPerdida{"Http500SemProcessar", "http500", csComunicacao, false, 2}),
    [](const auto& i) { return std::string(i.param.nome); });

// A protocol counts only for the key that was sent: an answer whose protocol is another key's
// records nothing (exit 1); the next run asks the situation of our key and records it unsent.
TEST_F(Leiaute300, ProtocoloDeOutraChaveNaoConta) {
  Iniciar({"--falha", "outra-chave", "--falha-servico", "recepcaosinc", "--falha-vezes", "1"});
  inst_->CriarManifesto("000000717", "001", {"717"});
  inst_->PreencherDados300("000000717", "001");
  const auto r = Acao("4", "717");
  EXPECT_EQ(r.codigo, csRecusado) << r.Tudo();
  EXPECT_NE(r.saida.find("não devolveu a autorização deste MDF-e"), std::string::npos) << r.saida;
  EXPECT_EQ(Simdfe("717", "STATUS"), "P");
  EXPECT_EQ(Reg("717", "CHAVE"), "");
  const auto de_novo = Acao("4", "717");
  EXPECT_EQ(de_novo.codigo, csSucesso) << de_novo.Tudo();
  EXPECT_NE(de_novo.saida.find("gravação concluída sem novo envio"), std::string::npos) << de_novo.saida;
  EXPECT_EQ(Quantos("recepcaosinc"), 1u);
  EXPECT_EQ(Simdfe("717", "STATUS"), "A");
}

// A real process killed while it waits for the answer of a reception the authorizer has already
// granted: the rerun asks the situation and records the very document that was sent, unsent.
TEST_F(Leiaute300, MortoEsperandoARespostaReexecucaoGravaSemReenviar) {
  Iniciar({});
  inst_->CriarManifesto("000000718", "001", {"718"});
  inst_->PreencherDados300("000000718", "001");
  const fs::path exe = fs::path(inst_->DiretorioEXE()) / "VKMDFe";
  fs::create_hard_link(fs::path(VKMDFE_BINARY_DIR) / "app" / "VKMDFe", exe);
  std::vector<std::string> argv = {exe.string(), TInstalacao::DiretorioFirmaERP(), "4", "718", "1"};
  std::vector<std::string> ambiente = {"VKMDFE_UI=console", "QT_QPA_PLATFORM=offscreen",
                                       "VKMDFE_DRIVE=" + inst_->Raiz().string(), "PATH=/usr/bin:/bin",
                                       "ASAN_OPTIONS=detect_leaks=0"};
  std::vector<char*> a, e;
  for (auto& x : argv) a.push_back(x.data());
  a.push_back(nullptr);
  for (auto& x : ambiente) e.push_back(x.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  const fs::path saida = inst_->Raiz() / "morto.out";
  posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&acoes, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, a[0], &acoes, nullptr, a.data(), e.data()), 0);
  posix_spawn_file_actions_destroy(&acoes);
  // Stopped once its request reached the authorizer (logged before it is processed), so that it
  // never reads the answer; killed once the authorizer has granted it (the answer is logged).
  const bool enviou = EsperarArquivo(log_->Caminho(), "-recepcaosinc-ped.xml", pid);
  ::kill(pid, enviou ? SIGSTOP : SIGKILL);
  ASSERT_TRUE(enviou) << LerArquivo(saida);
  EXPECT_TRUE(EsperarArquivo(log_->Caminho(), "-recepcaosinc-ret.xml"));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << LerArquivo(saida);
  EXPECT_EQ(Simdfe("718", "STATUS"), "P");
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);

  const auto r = Acao("4", "718");
  EXPECT_EQ(r.codigo, csSucesso) << r.Tudo();
  EXPECT_NE(r.saida.find("gravação concluída sem novo envio"), std::string::npos) << r.saida;
  EXPECT_EQ(Quantos("recepcaosinc"), 1u) << "never sent again";
  EXPECT_EQ(Simdfe("718", "STATUS"), "A");
  const std::string proc = LerArquivo(inst_->PastaXML() / (Reg("718", "CHAVE") + "-mdfe.xml"));
  EXPECT_EQ(Entre(proc, "<DigestValue>", "</DigestValue>"), Entre(proc, "<digVal>", "</digVal>"));
}

// What a failure between the authorization and the end of the recording can leave at 3.00; the
// next action 4 completes it from the saved document and the situation query, never sending again.
struct TCasoIncompleto300 {
  const char* nome;
  bool semRegistro;      // the register row is missing (STATUS back to "P")
  bool soAssinado;       // the saved file is the signed document, without its protocol
};
VK_IMPRIME_CASO(TCasoIncompleto300, nome)
class GravacaoIncompleta300 : public Leiaute300, public ::testing::WithParamInterface<TCasoIncompleto300> {};

TEST_P(GravacaoIncompleta300, CompletaSemEnviarDeNovo) {
  const auto& c = GetParam();
  Iniciar({});
  inst_->CriarManifesto("000000715", "001", {"715"});
  inst_->PreencherDados300("000000715", "001");
  ASSERT_EQ(Acao("4", "715").codigo, csSucesso);
  const std::string chave = Reg("715", "CHAVE"), protocolo = Reg("715", "PROTOCOLO");
  const fs::path arquivo = inst_->PastaXML() / (chave + "-mdfe.xml");
  const std::string proc = LerArquivo(arquivo);
  if (c.semRegistro) {
    store::TTabela reg(inst_->PastaFirma().string(), "SIMDFEREG", TCodePage::cp850);
    reg.Open();
    ASSERT_TRUE(reg.Locate("CODIGO_MD;SERIE_MD", {"000000715", "001"}));
    reg.Delete();
    Alterar("SIMDFE", "CODIGO_MD;SERIE", {"000000715", "001"}, "STATUS", "P");
  }
  if (c.soAssinado) {
    const auto a = proc.find("<MDFe"), b = proc.find("</MDFe>");
    std::ofstream(arquivo, std::ios::binary | std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" << proc.substr(a, b + 7 - a);
  }
  const auto r = Acao("4", "715");
  EXPECT_EQ(r.codigo, csSucesso) << r.Tudo();
  EXPECT_NE(r.saida.find("gravação concluída sem novo envio"), std::string::npos) << r.saida;
  EXPECT_EQ(Quantos("recepcaosinc"), 1u) << "nothing sent again";
  EXPECT_EQ(Simdfe("715", "STATUS"), "A");
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 1u);
  EXPECT_EQ(Reg("715", "PROTOCOLO"), protocolo);
  const std::string depois = LerArquivo(arquivo);
  EXPECT_NE(depois.find("<mdfeProc versao=\"3.00\""), std::string::npos);
  EXPECT_NE(depois.find("<nProt>" + protocolo + "</nProt>"), std::string::npos);
  EXPECT_EQ(Acao("4", "715").codigo, csEstado);
}

INSTANTIATE_TEST_SUITE_P(Casos, GravacaoIncompleta300,
                         ::testing::Values(TCasoIncompleto300{"SemRegistro", true, false},
                                           TCasoIncompleto300{"RegistroSemProtocoloNoArquivo", false, true},
                                           TCasoIncompleto300{"SoODocumentoAssinado", true, true}),
                         [](const auto& i) { return std::string(i.param.nome); });

// 539: the same number went out under another key (the random code was lost); the situation of
// that key gives the protocol, and its saved document is the one recorded.
TEST_F(Leiaute300, DuplicidadeComOutraChaveGravaAAutorizada) {
  Iniciar({});
  inst_->CriarManifesto("000000720", "001", {"720"});
  inst_->PreencherDados300("000000720", "001");
  ASSERT_EQ(Acao("4", "720").codigo, csSucesso);
  const std::string chave = Reg("720", "CHAVE"), protocolo = Reg("720", "PROTOCOLO");
  {
    store::TTabela reg(inst_->PastaFirma().string(), "SIMDFEREG", TCodePage::cp850);
    reg.Open();
    ASSERT_TRUE(reg.Locate("CODIGO_MD;SERIE_MD", {"000000720", "001"}));
    reg.Delete();
  }
  Alterar("SIMDFE", "CODIGO_MD;SERIE", {"000000720", "001"}, "STATUS", "P");
  Alterar("SIMDFE", "CODIGO_MD;SERIE", {"000000720", "001"}, "CODCHAVE", "");
  const auto r = Acao("4", "720");
  EXPECT_EQ(r.codigo, csSucesso) << r.Tudo();
  EXPECT_EQ(Quantos("recepcaosinc"), 2u);
  EXPECT_EQ(Reg("720", "CHAVE"), chave);
  EXPECT_EQ(Reg("720", "PROTOCOLO"), protocolo);
  EXPECT_EQ(Simdfe("720", "STATUS"), "A");
}

// 611: the plate has an open manifest. The message names it (key and protocol) and says how a
// manifest is closed; nothing is closed, the rejection is not repeated.
TEST_F(Leiaute300, NaoEncerradoNomeiaOAbertoESoUmPedido) {
  Iniciar({});
  inst_->CriarManifesto("000000730", "001", {"730"});
  inst_->PreencherDados300("000000730", "001");
  inst_->CriarManifesto("000000731", "001", {"731"});
  inst_->PreencherDados300("000000731", "001");
  ASSERT_EQ(Acao("4", "730").codigo, csSucesso);
  const std::string chave = Reg("730", "CHAVE"), protocolo = Reg("730", "PROTOCOLO");
  const auto r = Acao("4", "731");
  EXPECT_EQ(r.codigo, csRecusado) << r.Tudo();
  EXPECT_NE(r.saida.find("611 - "), std::string::npos) << r.saida;
  EXPECT_NE(r.saida.find("Chave " + chave + ", protocolo " + protocolo), std::string::npos) << r.saida;
  EXPECT_NE(r.saida.find("ação 8 ou \"mdfe encerrar\""), std::string::npos) << r.saida;
  EXPECT_EQ(Quantos("recepcaosinc"), 2u) << "one request for each manifest, no retry";
  EXPECT_EQ(Quantos("evento"), 0u) << "nothing closed";
  EXPECT_EQ(Quantos("naoencerrados"), 1u);
  if (FerramentaParaConferir(TemFerramentas(), "xmllint/gunzip")) {
    EXPECT_EQ(ValidarPedidos(), 3);
  }
  EXPECT_EQ(Simdfe("730", "STATUS"), "A");
  EXPECT_EQ(Simdfe("731", "STATUS"), "P");
  EXPECT_EQ(Reg("731", "CHAVE"), "");
}

// An event the authorizer registered while SIMDFE was held beyond the wait: the run says it was
// registered but not recorded (exit 5); the rerun confirms it through the situation query (with
// the saved procEventoMDFe, or after a duplicate answer) and records it, exit 0.
struct TCasoEvento {
  const char* nome;
  const char* versao;
  const char* acao;
  const char* status;
  bool apagarProcEvento;  // the rerun then sends again and meets the duplicate answer
};
VK_IMPRIME_CASO(TCasoEvento, nome)
class EventoNaoGravado : public Leiaute300, public ::testing::WithParamInterface<TCasoEvento> {};

TEST_P(EventoNaoGravado, ReexecucaoConfirmaEGrava) {
  const auto& c = GetParam();
  Iniciar({});
  EscreverIni(std::string("Versao=") + c.versao + "\r\n");
  inst_->CriarManifesto("000000740", "001", {"740"});
  inst_->PreencherDados300("000000740", "001");
  ASSERT_EQ(Acao("4", "740").codigo, csSucesso);
  const std::string chave = Reg("740", "CHAVE");
  {
    store::TTabela t(inst_->PastaFirma().string(), "SIMDFE", TCodePage::cp850);
    t.Open();
    ASSERT_TRUE(t.Locate("CODIGO_MD;SERIE", {"000000740", "001"}));
    ASSERT_TRUE(t.Arquivo().TravaRegistro(t.RecNo(), 0));
    const auto r = Acao(c.acao, "740");
    t.Arquivo().DestravaRegistro(t.RecNo());
    EXPECT_EQ(r.codigo, csNaoGravado) << r.Tudo();
    EXPECT_NE(r.Tudo().find("registrado (protocolo "), std::string::npos) << r.Tudo();
    EXPECT_NE(r.Tudo().find("Execute a ação novamente"), std::string::npos) << r.Tudo();
  }
  EXPECT_EQ(Simdfe("740", "STATUS"), "A");
  const std::string tipo = std::string(c.acao) == "8" ? "110112" : "110111";
  const fs::path procEvento = inst_->PastaXML() / (chave + tipo + "1-procEventoMDFe.xml");
  ASSERT_TRUE(fs::exists(procEvento));
  if (c.apagarProcEvento) fs::remove(procEvento);

  const auto r = Acao(c.acao, "740");
  EXPECT_EQ(r.codigo, csSucesso) << r.Tudo();
  EXPECT_NE(r.saida.find("já estava registrado pelo autorizador"), std::string::npos) << r.saida;
  EXPECT_EQ(Simdfe("740", "STATUS"), c.status);
  if (std::string(c.status) == "C") {
    EXPECT_EQ(Reg("740", "MOTIVO"), "Dados incorretos");
  }
  EXPECT_TRUE(fs::exists(procEvento));
  if (std::string(c.versao) == "3.00") {
    EXPECT_EQ(Quantos("evento"), c.apagarProcEvento ? 2u : 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, EventoNaoGravado,
    ::testing::Values(TCasoEvento{"Encerramento300", "3.00", "8", "E", false},
                      TCasoEvento{"Cancelamento300", "3.00", "9", "C", false},
                      TCasoEvento{"Encerramento300Duplicidade631", "3.00", "8", "E", true},
                      TCasoEvento{"Cancelamento300Duplicidade631", "3.00", "9", "C", true},
                      TCasoEvento{"Encerramento100Duplicidade", "1.00", "8", "E", true},
                      TCasoEvento{"Cancelamento100", "1.00", "9", "C", false}),
    [](const auto& i) { return std::string(i.param.nome); });

// Contingency: issued off-line with [MDFE] Contingencia=1, printed, pending ("P" + MDFE300); the
// next action 4 transmits that same document (key and signature), then the mark is cleared.
TEST_F(Leiaute300, ContingenciaTransmiteOMesmoDocumento) {
  VK_EXIGE_FERRAMENTA(TemFerramentas(), "xmllint/gunzip");
  Iniciar({});
  EscreverIni("Contingencia=1\r\n");
  inst_->CriarManifesto("000000750", "001", {"750"});
  inst_->PreencherDados300("000000750", "001");
  const auto emitido = Acao("4", "750");
  ASSERT_EQ(emitido.codigo, csSucesso) << emitido.Tudo();
  EXPECT_NE(emitido.saida.find("emitido em contingência"), std::string::npos) << emitido.saida;
  EXPECT_EQ(emitido.saida.find("Aguarde: Enviando MDF-e"), std::string::npos) << "nothing is sent: " << emitido.saida;
  EXPECT_EQ(Quantos("recepcaosinc"), 0u) << "nothing sent";
  EXPECT_EQ(Simdfe("750", "STATUS"), "P");
  EXPECT_EQ(Mdfe300("750", "CONTING"), "S");
  const std::string chave = Mdfe300("750", "CHAVE_CT");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_EQ(chave[34], '2') << "tpEmis 2 in the key";
  EXPECT_TRUE(fs::exists(inst_->PastaPDF() / (chave + ".pdf")));
  if (FerramentaParaConferir(std::system("command -v pdftotext >/dev/null") == 0, "pdftotext")) {
    // The printed DAMDFE says it is a contingency issue and gives the 168 hours.
    const fs::path texto = log_->Caminho() / "damdfe.txt";
    const std::string cmd = "pdftotext '" + (inst_->PastaPDF() / (chave + ".pdf")).string() + "' '" + texto.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string impresso = LerArquivo(texto);
    EXPECT_NE(impresso.find("contingência"), std::string::npos) << impresso;
    EXPECT_NE(impresso.find("168 horas"), std::string::npos) << impresso;
  }
  const std::string assinado = LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml"));
  EXPECT_NE(assinado.find("&amp;sign="), std::string::npos) << "the contingency QR code is signed";

  EscreverIni("");
  const auto transmitido = Acao("4", "750");
  ASSERT_EQ(transmitido.codigo, csSucesso) << transmitido.Tudo();
  EXPECT_EQ(Simdfe("750", "STATUS"), "A");
  EXPECT_EQ(Reg("750", "CHAVE"), chave);
  EXPECT_EQ(Mdfe300("750", "CONTING"), "");
  const auto pedidos = Pedidos("recepcaosinc");
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(Descompactar(pedidos[0]), assinado.substr(assinado.find("<MDFe"), assinado.find("</MDFe>") + 7 - assinado.find("<MDFe")))
      << "the very document that was printed";
  const std::string proc = LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml"));
  EXPECT_EQ(Entre(proc, "<SignatureValue>", "</SignatureValue>"), Entre(assinado, "<SignatureValue>", "</SignatureValue>"));
  EXPECT_EQ(Acao("4", "750").codigo, csEstado);
  // the situation asked before the transmission, the reception
  EXPECT_EQ(ValidarPedidos(), 2);
}

// The 168 hours run from the instant the printed document states to the clock the program reads,
// frozen here so that the cases sit one second on either side of the limit, whatever the zone the
// machine runs in.
struct TCasoPrazo {
  const char* nome;
  std::chrono::seconds idade;  // from dhEmi to now
  bool transmite;
};
VK_IMPRIME_CASO(TCasoPrazo, nome)
class PrazoContingencia : public Leiaute300, public ::testing::WithParamInterface<TCasoPrazo> {
 protected:
  void TearDown() override { DefinirRelogioUTC({}); }
};

TEST_P(PrazoContingencia, SoTransmiteDentroDas168Horas) {
  const auto& c = GetParam();
  Iniciar({});
  EscreverIni("Contingencia=1\r\n");
  inst_->CriarManifesto("000000751", "001", {"751"});
  inst_->PreencherDados300("000000751", "001");
  ASSERT_EQ(Acao("4", "751").codigo, csSucesso);
  const std::string chave = Mdfe300("751", "CHAVE_CT");
  const fs::path arquivo = inst_->PastaXML() / (chave + "-mdfe.xml");
  std::string texto = LerArquivo(arquivo);
  const std::string dhEmi = Entre(texto, "<dhEmi>", "</dhEmi>");
  ASSERT_EQ(dhEmi.size(), 25u);
  const auto agora = std::chrono::floor<std::chrono::seconds>(AgoraUTC());
  DefinirRelogioUTC([agora] { return agora; });
  const std::string emissao = DataHoraFusoUF(LocalUF(agora - c.idade, "SP"), "SP");
  texto.replace(texto.find(dhEmi), dhEmi.size(), emissao);
  GravarArquivoAtomico(arquivo.string(), texto);
  EscreverIni("");
  const auto r = Acao("4", "751");
  if (c.transmite) {
    EXPECT_EQ(r.saida.find("168 horas"), std::string::npos) << emissao << ": " << r.Tudo();
    EXPECT_EQ(Quantos("recepcaosinc"), 1u) << emissao << ": " << r.Tudo();
  } else {
    EXPECT_EQ(r.codigo, csEstado) << r.Tudo();
    EXPECT_NE(r.saida.find("não foi transmitido dentro de 168 horas"), std::string::npos) << emissao << ": " << r.saida;
    EXPECT_EQ(Quantos("recepcaosinc"), 0u);
    EXPECT_EQ(Mdfe300("751", "CONTING"), "S");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, PrazoContingencia,
    ::testing::Values(TCasoPrazo{"UmSegundoAntesDoFim", std::chrono::hours(168) - std::chrono::seconds(1), true},
                      TCasoPrazo{"UmSegundoDepoisDoFim", std::chrono::hours(168) + std::chrono::seconds(1), false},
                      TCasoPrazo{"OitoDias", std::chrono::hours(8 * 24), false}),
    [](const auto& i) { return std::string(i.param.nome); });

// Still off-line at the next run: nothing is sent, the manifest stays pending, and a DAMDFE lost
// by a run stopped before printing is printed again.
TEST_F(Leiaute300, ContingenciaPendenteSemAutorizador) {
  Iniciar({});
  EscreverIni("Contingencia=1\r\n");
  inst_->CriarManifesto("000000752", "001", {"752"});
  inst_->PreencherDados300("000000752", "001");
  ASSERT_EQ(Acao("4", "752").codigo, csSucesso);
  const std::string chave = Mdfe300("752", "CHAVE_CT");
  const fs::path pdf = inst_->PastaPDF() / (chave + ".pdf");
  ASSERT_TRUE(fs::remove(pdf));
  const std::string assinado = LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml"));
  EscreverIni("Contingencia=1\r\n", "127.0.0.1:1");
  const auto r = Acao("4", "752");
  EXPECT_EQ(r.codigo, csComunicacao) << r.Tudo();
  EXPECT_NE(r.saida.find("continua emitido em contingência"), std::string::npos) << r.saida;
  EXPECT_TRUE(fs::exists(pdf));
  EXPECT_EQ(Mdfe300("752", "CONTING"), "S");
  EXPECT_EQ(Mdfe300("752", "CHAVE_CT"), chave);
  EXPECT_EQ(LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml")), assinado) << "the printed document is kept";
}

// The authorizer out of reach: the user is asked; "Sim" issues in contingency, "Não" sends nothing.
struct TCasoIndisponivel {
  const char* nome;
  bool aceita;
  int codigo;
  const char* conting;
};
VK_IMPRIME_CASO(TCasoIndisponivel, nome)
class AutorizadorIndisponivel : public Leiaute300, public ::testing::WithParamInterface<TCasoIndisponivel> {};

TEST_P(AutorizadorIndisponivel, PerguntaAntesDaContingencia) {
  const auto& c = GetParam();
  Iniciar({});
  EscreverIni("", "127.0.0.1:1");
  inst_->CriarManifesto("000000760", "001", {"760"});
  inst_->PreencherDados300("000000760", "001");
  const auto r = Acao("4", "760", c.aceita);
  EXPECT_EQ(r.codigo, c.codigo) << r.Tudo();
  EXPECT_NE(r.saida.find("Autorizador indisponível. Emitir em contingência?"), std::string::npos) << r.saida;
  EXPECT_EQ(Simdfe("760", "STATUS"), "P");
  EXPECT_EQ(Mdfe300("760", "CONTING"), c.conting);
}

INSTANTIATE_TEST_SUITE_P(Casos, AutorizadorIndisponivel,
                         ::testing::Values(TCasoIndisponivel{"Aceita", true, csSucesso, "S"},
                                           TCasoIndisponivel{"Recusa", false, csComunicacao, ""}),
                         [](const auto& i) { return std::string(i.param.nome); });

// Answers of the synchronous reception that are not this document's authorization as they stand.
// `recuperavel`: the fault hits the reception only, so that the situation query of the same run
// decides; otherwise it also spoils that query, nothing is recorded (exit 3) and the rerun settles
// it by the situation before any send.
struct TCasoResposta {
  const char* nome;
  const char* falha;
  bool soNaRecepcao;
  int codigo;         // exit status of the first run
  bool gravadoNaHora;
};
class RespostaDoEnvio : public Leiaute300, public ::testing::WithParamInterface<TCasoResposta> {};

TEST_P(RespostaDoEnvio, SoGravaAAutorizacaoDesteDocumento) {
  const auto& c = GetParam();
  std::vector<std::string> falhas = {"--falha", c.falha, "--falha-vezes", c.soNaRecepcao ? "1" : "2"};
  if (c.soNaRecepcao) falhas.insert(falhas.end(), {"--falha-servico", "recepcaosinc"});
  Iniciar(falhas);
  inst_->CriarManifesto("000000770", "001", {"770"});
  inst_->PreencherDados300("000000770", "001");
  const auto r = Acao("4", "770");
  EXPECT_EQ(r.codigo, c.codigo) << r.Tudo();
  EXPECT_EQ(Simdfe("770", "STATUS") == "A", c.gravadoNaHora) << r.Tudo();
  EXPECT_EQ(Reg("770", "CHAVE").empty(), !c.gravadoNaHora);
  if (!c.gravadoNaHora) {
    EXPECT_NE(r.Tudo().find("ada foi gravado"), std::string::npos) << r.Tudo();
    const auto de_novo = Acao("4", "770");
    EXPECT_EQ(de_novo.codigo, csSucesso) << de_novo.Tudo();
    EXPECT_NE(de_novo.saida.find("gravação concluída sem novo envio"), std::string::npos) << de_novo.saida;
  }
  EXPECT_EQ(Quantos("recepcaosinc"), 1u) << "never sent twice";
  EXPECT_EQ(Simdfe("770", "STATUS"), "A");
  const std::string data = Reg("770", "DATA_AUTO");
  EXPECT_NE(data.find_first_of("123456789"), std::string::npos) << "a real date of authorization: " << data;
  EXPECT_EQ(data.find("1899"), std::string::npos) << data;
  const std::string proc = LerArquivo(inst_->PastaXML() / (Reg("770", "CHAVE") + "-mdfe.xml"));
  EXPECT_EQ(Entre(proc, "<tpAmb>", "</tpAmb>"), "2");
  EXPECT_NE(Entre(proc, "<dhRecbto>", "</dhRecbto>"), "garbage");
  EXPECT_EQ(Entre(proc, "<DigestValue>", "</DigestValue>"), Entre(proc, "<digVal>", "</digVal>"));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, RespostaDoEnvio,
    ::testing::Values(TCasoResposta{"NossoEntreVariosProtocolos", "protocolos-trocados", true, csSucesso, true},
                      TCasoResposta{"DataInvalidaSituacaoDecide", "dhrecbto-invalido", true, csSucesso, true},
                      TCasoResposta{"OutroAmbienteSituacaoDecide", "outro-ambiente", true, csSucesso, true},
                      TCasoResposta{"DataInvalidaTambemNaSituacao", "dhrecbto-invalido", false, csComunicacao, false},
                      TCasoResposta{"OutroAmbienteTambemNaSituacao", "outro-ambiente", false, csComunicacao, false},
                      TCasoResposta{"OutroDigest", "outro-digval", true, csRecusado, false}),
    [](const auto& i) { return std::string(i.param.nome); });

// Event answers count only with our key, our type and our sequence number: any other 135 records
// nothing (exit 3); the rerun meets the duplicate answer and the situation confirms the event.
struct TCasoRespostaEvento {
  const char* nome;
  const char* falha;
  const char* acao;
  const char* status;
};
class RespostaDoEvento : public Leiaute300, public ::testing::WithParamInterface<TCasoRespostaEvento> {};

TEST_P(RespostaDoEvento, SoORegistroDesteEventoConta) {
  const auto& c = GetParam();
  Iniciar({"--falha", c.falha, "--falha-servico", "evento", "--falha-vezes", "1"});
  inst_->CriarManifesto("000000780", "001", {"780"});
  inst_->PreencherDados300("000000780", "001");
  ASSERT_EQ(Acao("4", "780").codigo, csSucesso);
  const auto r = Acao(c.acao, "780");
  EXPECT_EQ(r.codigo, csComunicacao) << r.Tudo();
  EXPECT_NE(r.Tudo().find("Nada foi gravado"), std::string::npos) << r.Tudo();
  EXPECT_EQ(Simdfe("780", "STATUS"), "A");
  const std::string tipo = std::string(c.acao) == "8" ? "110112" : "110111";
  EXPECT_FALSE(fs::exists(inst_->PastaXML() / (Reg("780", "CHAVE") + tipo + "1-procEventoMDFe.xml")));

  const auto de_novo = Acao(c.acao, "780");
  EXPECT_EQ(de_novo.codigo, csSucesso) << de_novo.Tudo();
  EXPECT_EQ(Simdfe("780", "STATUS"), c.status);
  EXPECT_EQ(Quantos("evento"), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, RespostaDoEvento,
    ::testing::Values(TCasoRespostaEvento{"CancelamentoSemChave", "evento-sem-chave", "9", "C"},
                      TCasoRespostaEvento{"CancelamentoRespondidoComoEncerramento", "evento-outro-tipo", "9", "C"},
                      TCasoRespostaEvento{"EncerramentoOutraSequencia", "evento-outra-seq", "8", "E"},
                      TCasoRespostaEvento{"CancelamentoOutroAmbiente", "outro-ambiente", "9", "C"}),
    [](const auto& i) { return std::string(i.param.nome); });

// A send whose answer was lost and whose situation could not be asked: the message says that the
// document went out and its outcome is unknown; a contingency issue is then refused (exit 3) until
// the situation of that key is known, and the rerun against the authorizer records it unsent.
TEST_F(Leiaute300, EnvioSemResultadoImpedeContingencia) {
  Iniciar({"--falha", "conexao", "--falha-vezes", "2"});
  inst_->CriarManifesto("000000790", "001", {"790"});
  inst_->PreencherDados300("000000790", "001");
  const auto r = Acao("4", "790");
  EXPECT_EQ(r.codigo, csComunicacao) << r.Tudo();
  EXPECT_EQ(r.Tudo().find("nada foi enviado"), std::string::npos) << r.Tudo();
  EXPECT_NE(r.Tudo().find("foi enviado e o resultado do envio é desconhecido"), std::string::npos) << r.Tudo();
  EXPECT_NE(r.Tudo().find("próxima ação 4 consulta a situação"), std::string::npos) << r.Tudo();
  ASSERT_EQ(Quantos("recepcaosinc"), 1u);

  EscreverIni("Contingencia=1\r\n", "127.0.0.1:1");
  const auto contingencia = Acao("4", "790");
  EXPECT_EQ(contingencia.codigo, csComunicacao) << contingencia.Tudo();
  EXPECT_NE(contingencia.Tudo().find("não foi emitido em contingência"), std::string::npos) << contingencia.Tudo();
  EXPECT_EQ(Mdfe300("790", "CONTING"), "");
  std::error_code semPasta;
  for (const auto& e : fs::directory_iterator(inst_->PastaPDF(), semPasta)) ADD_FAILURE() << "impresso: " << e.path();

  EscreverIni("Contingencia=1\r\n");
  const auto de_novo = Acao("4", "790");
  EXPECT_EQ(de_novo.codigo, csSucesso) << de_novo.Tudo();
  EXPECT_NE(de_novo.saida.find("gravação concluída sem novo envio"), std::string::npos) << de_novo.saida;
  EXPECT_EQ(Quantos("recepcaosinc"), 1u);
  EXPECT_EQ(Reg("790", "CHAVE")[34], '1') << "the key that was sent, not a contingency one";
}

// A contingency transmission authorized whose answer never got recorded, found after the 168 hours:
// the situation settles it (recorded, exit 0); the period only refuses a first transmission.
TEST_F(Leiaute300, ContingenciaAutorizadaForaDoPrazoEGravada) {
  Iniciar({});
  EscreverIni("Contingencia=1\r\n");
  inst_->CriarManifesto("000000791", "001", {"791"});
  inst_->PreencherDados300("000000791", "001");
  ASSERT_EQ(Acao("4", "791").codigo, csSucesso);
  const std::string chave = Mdfe300("791", "CHAVE_CT");
  const fs::path arquivo = inst_->PastaXML() / (chave + "-mdfe.xml");
  const std::string assinado = LerArquivo(arquivo);
  EscreverIni("");
  ASSERT_EQ(Acao("4", "791").codigo, csSucesso);
  // Only the authorizer keeps the authorization: the local recording is undone.
  GravarArquivoAtomico(arquivo.string(), assinado);
  Alterar("SIMDFEREG", "CODIGO_MD;SERIE_MD", {Codigo("791"), "001"}, "CODIGO_MD", "999999999");
  Alterar("SIMDFE", "CODIGO_MD;SERIE", {Codigo("791"), "001"}, "STATUS", "P");
  Alterar("MDFE300", "CODIGO_MD;SERIE", {Codigo("791"), "001"}, "CONTING", "S");
  std::string texto = assinado;
  const std::string dhEmi = Entre(texto, "<dhEmi>", "</dhEmi>");
  ASSERT_EQ(dhEmi.size(), 25u);
  // Beyond the 168 hours; within the month of issue when the calendar allows, so that the key the
  // document rebuilds is still the printed one.
  const bool mesmoMes = std::stoi(dhEmi.substr(8, 2)) >= 9;
  texto.replace(texto.find(dhEmi), dhEmi.size(),
                (mesmoMes ? dhEmi.substr(0, 8) + "01T00:00:00" : std::string("2026-11-01T10:00:00")) + dhEmi.substr(19));
  GravarArquivoAtomico(arquivo.string(), texto);

  const auto r = Acao("4", "791");
  EXPECT_EQ(r.codigo, csSucesso) << r.Tudo();
  EXPECT_NE(r.saida.find("gravação concluída sem novo envio"), std::string::npos) << r.saida;
  EXPECT_EQ(Simdfe("791", "STATUS"), "A");
  if (mesmoMes) {
    EXPECT_EQ(Reg("791", "CHAVE"), chave);
  }
  EXPECT_EQ(Mdfe300("791", "CONTING"), "");
  EXPECT_EQ(Quantos("recepcaosinc"), 1u);
}

// MDFE300.CHAVE_CT unreadable on a manifest pending in contingency: the printed document is found
// by number and series and transmitted; without it nothing is issued anew (exit 2).
struct TCasoChaveCT {
  const char* nome;
  bool documentoSalvo;
  int codigo;
};
class ChaveContingenciaIlegivel : public Leiaute300, public ::testing::WithParamInterface<TCasoChaveCT> {};

TEST_P(ChaveContingenciaIlegivel, NuncaEmiteOutroDocumento) {
  const auto& c = GetParam();
  Iniciar({});
  EscreverIni("Contingencia=1\r\n");
  inst_->CriarManifesto("000000792", "001", {"792"});
  inst_->PreencherDados300("000000792", "001");
  ASSERT_EQ(Acao("4", "792").codigo, csSucesso);
  const std::string chave = Mdfe300("792", "CHAVE_CT");
  Alterar("MDFE300", "CODIGO_MD;SERIE", {Codigo("792"), "001"}, "CHAVE_CT", "43?" + chave.substr(3, 30));
  if (!c.documentoSalvo) fs::rename(inst_->PastaXML() / (chave + "-mdfe.xml"), log_->Caminho() / "guardado.xml");
  EscreverIni("");
  const auto r = Acao("4", "792");
  EXPECT_EQ(r.codigo, c.codigo) << r.Tudo();
  if (c.documentoSalvo) {
    EXPECT_EQ(Reg("792", "CHAVE"), chave);
    EXPECT_EQ(Quantos("recepcaosinc"), 1u);
  } else {
    EXPECT_NE(r.saida.find("CHAVE_CT"), std::string::npos) << r.saida;
    EXPECT_EQ(Quantos("recepcaosinc"), 0u);
    EXPECT_EQ(Simdfe("792", "STATUS"), "P");
  }
}

INSTANTIATE_TEST_SUITE_P(Casos, ChaveContingenciaIlegivel,
                         ::testing::Values(TCasoChaveCT{"AchaODocumentoImpresso", true, csSucesso},
                                           TCasoChaveCT{"SemODocumentoRecusa", false, csEstado}),
                         [](const auto& i) { return std::string(i.param.nome); });

}  // namespace
