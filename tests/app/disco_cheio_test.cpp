// A full disk while the real program records an authorization: at the processed document
// (written through a uniquely named temporary file) and at the DAMDFE. The program runs as the ERP
// starts it, with a preloaded library that makes write() or fsync() fail with ENOSPC on exactly
// that temporary file; the tables are then read by an independent xBase reader and the same action
// is run again, which must finish the job without a second authorization.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "ambiente_teste.h"
#include "app/principal.h"
#include "core/arquivo.h"

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

enum class TAlvoDisco { Processado, Damdfe };

struct TCasoDiscoCheio {
  const char* nome;
  TAlvoDisco alvo;
  const char* chamada;         // "write" or "fsync"
  const char* leiaute = "1.00";  // [MDFE] Versao: 3.00 sends by the synchronous reception
};

std::ostream& operator<<(std::ostream& o, const TCasoDiscoCheio& c) { return o << c.nome; }

const TCasoDiscoCheio kCasosDiscoCheio[] = {
    {"ProcessadoNaEscrita", TAlvoDisco::Processado, "write"},
    {"ProcessadoNoFsync", TAlvoDisco::Processado, "fsync"},
    {"DamdfeNaEscrita", TAlvoDisco::Damdfe, "write"},
    {"DamdfeNoFsync", TAlvoDisco::Damdfe, "fsync"},
    {"ProcessadoNaEscrita300", TAlvoDisco::Processado, "write", "3.00"},
    {"DamdfeNaEscrita300", TAlvoDisco::Damdfe, "write", "3.00"},
};

constexpr const char* kCodigo = "000000610";

class ProgramaComDiscoCheio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
    autorizador_ = std::make_unique<TAutorizador>();
    inst_ = std::make_unique<TInstalacao>("disco-cheio");
    inst_->CriarEmpresa();
    inst_->EscreverIni(autorizador_->Host());
  }

  struct TExecucao {
    int codigo = -1;
    std::string saida;
  };

  // The program in this process (the rerun).
  TExecucao Acao(const std::string& acao, const std::string& numero) {
    std::ostringstream saida, erros;
    TAmbienteExecucao amb;
    amb.diretorioEXE = inst_->DiretorioEXE();
    amb.drive = inst_->Raiz().string();
    amb.saida = &saida;
    amb.erros = &erros;
    TExecucao r;
    r.codigo = ExecutarPrograma({TInstalacao::DiretorioFirmaERP(), acao, numero, "1"}, amb);
    r.saida = saida.str() + erros.str();
    return r;
  }

  // The program as its own process, from its folder, with the full disk preloaded.
  TExecucao ComDiscoCheio(const std::vector<std::string>& falha, const std::string& acao = "4") {
    const fs::path exe = fs::path(inst_->DiretorioEXE()) / "VKMDFe";
    if (!fs::exists(exe)) fs::create_hard_link(fs::path(VKMDFE_BINARY_DIR) / "app" / "VKMDFe", exe);
    const fs::path saida = inst_->Raiz() / "disco-cheio.out";
    std::vector<std::string> argv = {exe.string(), TInstalacao::DiretorioFirmaERP(), acao, "610", "1"};
    // The sanitizer's runtime insists on coming first; the preloaded library is plain C and only
    // wraps write, fsync, fdatasync and close.
    std::vector<std::string> ambiente = {"VKMDFE_UI=console", "QT_QPA_PLATFORM=offscreen",
                                         "VKMDFE_DRIVE=" + inst_->Raiz().string(), "PATH=/usr/bin:/bin",
                                         "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
                                         std::string("LD_PRELOAD=") + VK_FALHA_DISCO,
                                         "VK_FALHA_DISCO_REGISTRO=" + Registro().string()};
    ambiente.insert(ambiente.end(), falha.begin(), falha.end());
    std::vector<char*> pa, pe;
    for (auto& a : argv) pa.push_back(a.data());
    pa.push_back(nullptr);
    for (auto& a : ambiente) pe.push_back(a.data());
    pe.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&acoes, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, pa[0], &acoes, nullptr, pa.data(), pe.data());
    posix_spawn_file_actions_destroy(&acoes);
    TExecucao e;
    if (r != 0) return e;
    int status = 0;
    ::waitpid(pid, &status, 0);
    e.codigo = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    e.saida = LerArquivo(saida);
    return e;
  }

  fs::path Registro() const { return inst_->Raiz() / "falhas.txt"; }

  // The key the send drew: the one document of the manifest in the XML folder.
  std::string Chave() const {
    for (const auto& e : fs::directory_iterator(inst_->PastaXML())) {
      const std::string n = e.path().filename().string();
      if (n.size() == 53 && n.compare(44, 9, "-mdfe.xml") == 0) return n.substr(0, 44);
    }
    return {};
  }

  // Files left behind in a folder by an unfinished atomic write (".NAME.XXXXXX").
  static std::vector<std::string> Temporarios(const fs::path& pasta) {
    std::vector<std::string> r;
    if (!fs::exists(pasta)) return r;
    for (const auto& e : fs::directory_iterator(pasta))
      if (e.path().filename().string()[0] == '.') r.push_back(e.path().filename().string());
    return r;
  }

  std::size_t LinhasDoRegistro() const {
    std::size_t n = 0;
    for (const auto& r : LerComPerl(ArquivoDaTabela(inst_->PastaFirma(), "SIMDFEREG"), "cp850"))
      if (!r.apagado && r["CODIGO_MD"] == kCodigo) ++n;
    return n;
  }
  std::string ColunaPerl(const char* tabela, const char* cp, const char* chave, const std::string& valor,
                         const char* coluna) const {
    for (const auto& r : LerComPerl(ArquivoDaTabela(inst_->PastaFirma(), tabela), cp))
      if (!r.apagado && r[chave] == valor) return r[coluna];
    return "?";
  }

  std::unique_ptr<TAutorizador> autorizador_;
  std::unique_ptr<TInstalacao> inst_;
};

class DiscoCheio : public ProgramaComDiscoCheio, public ::testing::WithParamInterface<TCasoDiscoCheio> {};

TEST_P(DiscoCheio, NadaPelaMetadeEAReexecucaoCompleta) {
  const auto& c = GetParam();
  ASSERT_TRUE(fs::exists(fs::path(VKMDFE_BINARY_DIR) / "app" / "VKMDFe"));
  const bool leiaute300 = std::string(c.leiaute) == "3.00";
  if (leiaute300) inst_->EscreverIni(autorizador_->Host(), "5A0E0001", "[MDFE]\r\nVersao=3.00\r\n");
  ASSERT_EQ(Acao("99", "").codigo, csSucesso);  // the start-up creates the register table
  inst_->CriarManifesto(kCodigo, "001", {"610", "660"});
  if (leiaute300) inst_->PreencherDados300(kCodigo, "001");

  const bool processado = c.alvo == TAlvoDisco::Processado;
  // The processed document is told from the signed one, written earlier to the same name, by
  // its content.
  const TExecucao falha = ComDiscoCheio(
      {processado ? "VK_FALHA_DISCO_PADRAO=*/MDFe/XML/.*-mdfe.xml.*" : "VK_FALHA_DISCO_PADRAO=*/MDFe/PDF/.*.pdf.*",
       processado ? "VK_FALHA_DISCO_CONTEUDO=<mdfeProc" : "VK_FALHA_DISCO_CONTEUDO=%PDF-",
       std::string("VK_FALHA_DISCO_CHAMADA=") + c.chamada});

  // The failure struck the temporary file, through the call asked for: the DAMDFE once; the
  // processed document once for each copy that tried to write it (the component's, then ours).
  const std::string registro = fs::exists(Registro()) ? LerArquivo(Registro()) : "";
  const std::string linha = std::string(c.chamada) + " [^\n]*/MDFe/" + (processado ? "XML" : "PDF") + "/\\.[0-9]{44}" +
                            (processado ? "-mdfe\\.xml" : "\\.pdf") + "\\.[A-Za-z0-9]{6}\n";
  const std::regex temporario(processado ? "(" + linha + ")+" : linha);
  EXPECT_TRUE(std::regex_match(registro, temporario)) << registro << falha.saida;

  const std::string chave = Chave();
  ASSERT_EQ(chave.size(), 44u) << falha.saida;
  const fs::path proc = inst_->PastaXML() / (chave + "-mdfe.xml");
  EXPECT_EQ(fs::exists(inst_->PastaXML() / (chave + "-ret-sinc.xml")), leiaute300) << "sent by the synchronous reception";
  const fs::path pdf = inst_->PastaPDF() / (chave + ".pdf");
  std::smatch m;
  std::string protocolo;
  if (processado) {
    // Authorized, not recorded, and the cause named (the exact words: the test below).
    EXPECT_EQ(falha.codigo, csNaoGravado) << falha.saida;
    EXPECT_NE(falha.saida.find("não há espaço livre no dispositivo"), std::string::npos) << falha.saida;
    if (std::regex_search(falha.saida, m, std::regex("protocolo ([0-9]{15})"))) protocolo = m[1];
    // The document on disk is still the signed one, whole: the processed one never replaced it
    // half-written, and nothing after it was recorded.
    const std::string assinado = LerArquivo(proc);
    EXPECT_EQ(assinado.find("<mdfeProc"), std::string::npos);
    EXPECT_NE(assinado.find("</MDFe>"), std::string::npos) << assinado;
    EXPECT_EQ(LinhasDoRegistro(), 0u);
    EXPECT_NE(ColunaPerl("SIMDFE", "cp850", "CODIGO_MD", kCodigo, "STATUS"), "A");
    EXPECT_EQ(ColunaPerl("SINF", "cp1252", "CODIGO_NF", "610", "NO_MDFE"), "");
    EXPECT_FALSE(fs::exists(pdf));
  } else {
    EXPECT_EQ(falha.codigo, csConfiguracao) << falha.saida;
    EXPECT_NE(falha.saida.find("MDF-e autorizado e gravado, mas o DAMDFE não foi impresso: "), std::string::npos)
        << falha.saida;
    EXPECT_NE(falha.saida.find("não há espaço livre no dispositivo"), std::string::npos) << falha.saida;
    EXPECT_FALSE(fs::exists(pdf)) << "no half-written DAMDFE under its name";
    EXPECT_EQ(LinhasDoRegistro(), 1u);
    EXPECT_EQ(ColunaPerl("SIMDFE", "cp850", "CODIGO_MD", kCodigo, "STATUS"), "A");
    EXPECT_EQ(ColunaPerl("SINF", "cp1252", "CODIGO_NF", "660", "NO_MDFE"), kCodigo);
    protocolo = ColunaPerl("SIMDFEREG", "cp850", "CODIGO_MD", kCodigo, "PROTOCOLO");
    EXPECT_NE(LerArquivo(proc).find("<nProt>" + protocolo + "</nProt>"), std::string::npos);
  }
  EXPECT_EQ(Temporarios(inst_->PastaXML()), std::vector<std::string>{}) << "the temporary file is removed";
  EXPECT_EQ(Temporarios(inst_->PastaPDF()), std::vector<std::string>{});

  // The same action again, with room on the disk: completed from what was kept, nothing sent.
  const TExecucao r = Acao("4", "610");
  EXPECT_EQ(r.codigo, csSucesso) << r.saida;
  EXPECT_NE(r.saida.find("gravação concluída sem novo envio"), std::string::npos) << r.saida;
  EXPECT_EQ(r.saida.find("Código de retorno"), std::string::npos) << "sent again: " << r.saida;
  EXPECT_EQ(LinhasDoRegistro(), 1u);
  if (!protocolo.empty()) {
    EXPECT_EQ(ColunaPerl("SIMDFEREG", "cp850", "CODIGO_MD", kCodigo, "PROTOCOLO"), protocolo) << "one authorization only";
  }
  else
    protocolo = ColunaPerl("SIMDFEREG", "cp850", "CODIGO_MD", kCodigo, "PROTOCOLO");
  EXPECT_EQ(protocolo.size(), 15u);
  EXPECT_EQ(ColunaPerl("SIMDFEREG", "cp850", "CODIGO_MD", kCodigo, "CHAVE"), chave);
  EXPECT_EQ(ColunaPerl("SIMDFE", "cp850", "CODIGO_MD", kCodigo, "STATUS"), "A");
  EXPECT_EQ(ColunaPerl("SINF", "cp1252", "CODIGO_NF", "610", "NO_MDFE"), kCodigo);
  EXPECT_EQ(ColunaPerl("SINF", "cp1252", "CODIGO_NF", "660", "NO_MDFE"), kCodigo);
  const std::string xml = LerArquivo(proc);
  EXPECT_NE(xml.find("<nProt>" + protocolo + "</nProt>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("</mdfeProc>"), std::string::npos) << "whole: " << xml;
  const auto elemento = [&](const char* tag) {
    const std::string a = std::string("<") + tag + ">";
    const auto p = xml.find(a);
    return p == std::string::npos ? std::string("?") : xml.substr(p + a.size(), xml.find('<', p + 1) - p - a.size());
  };
  EXPECT_EQ(elemento("DigestValue"), elemento("digVal")) << "the document that was granted";
  const std::string documento = fs::exists(pdf) ? LerArquivo(pdf) : "";
  EXPECT_EQ(documento.substr(0, 5), "%PDF-");
  EXPECT_NE(documento.rfind("%%EOF"), std::string::npos) << "whole PDF";
  EXPECT_EQ(Temporarios(inst_->PastaXML()), std::vector<std::string>{});
  EXPECT_EQ(Temporarios(inst_->PastaPDF()), std::vector<std::string>{});
}

// A full disk at the processed document after the authorization must say that the manifest was
// authorized and is not recorded (exit 5, the user runs the send again) — also when the first write
// to fail is the component's own copy of the processed document, made before the program records.
TEST_F(ProgramaComDiscoCheio, NoProcessadoDizAutorizadoNaoGravado) {
  ASSERT_EQ(Acao("99", "").codigo, csSucesso);
  inst_->CriarManifesto(kCodigo, "001", {"610", "660"});
  const TExecucao falha = ComDiscoCheio({"VK_FALHA_DISCO_PADRAO=*/MDFe/XML/.*-mdfe.xml.*",
                                         "VK_FALHA_DISCO_CONTEUDO=<mdfeProc", "VK_FALHA_DISCO_CHAMADA=write"});
  EXPECT_EQ(falha.codigo, csNaoGravado) << falha.saida;
  EXPECT_TRUE(std::regex_search(falha.saida, std::regex("MDF-e autorizado \\(protocolo [0-9]{15}\\), mas não gravado: [^\n]*"
                                                        "não há espaço livre no dispositivo\\. Execute o envio novamente para "
                                                        "concluir a gravação\\.\n")))
      << falha.saida;
}

// A full disk while a closing or a cancelling the authorizer registered is recorded. Exit 5 only when
// the row did not take the event: a failure after it did (the header's date mark) is a recorded
// event (0); and the rerun after a 5 completes the recording without sending (0), also when the
// manifest's STATUS already took the event and the register row did not.
struct TCasoEvento {
  const char* nome;
  const char* acao;     // 8 closes, 9 cancels
  const char* tabela;   // the file whose writes fail
  const char* posicao;  // "1": only the header's date mark; "": every write
  int codigo;
};

std::ostream& operator<<(std::ostream& o, const TCasoEvento& c) { return o << c.nome; }

const TCasoEvento kCasosEvento[] = {
    {"EncerramentoNaMarcaDeData", "8", "SIMDFE", "1", csSucesso},
    {"CancelamentoNaMarcaDeData", "9", "SIMDFEREG", "1", csSucesso},
    {"EncerramentoNaLinha", "8", "SIMDFE", "", csNaoGravado},
    {"CancelamentoNaJustificativa", "9", "SIMDFEREG", "", csNaoGravado},
};

class EventoComDiscoCheio : public ProgramaComDiscoCheio, public ::testing::WithParamInterface<TCasoEvento> {};

TEST_P(EventoComDiscoCheio, CincoSoSemGravacaoEAReexecucaoTerminaComZero) {
  const auto& c = GetParam();
  ASSERT_EQ(Acao("99", "").codigo, csSucesso);
  inst_->CriarManifesto(kCodigo, "001", {"610"});
  ASSERT_EQ(Acao("4", "610").codigo, csSucesso);
  const bool cancela = std::string(c.acao) == "9";
  const std::string status = cancela ? "C" : "E";

  const TExecucao falha = ComDiscoCheio({std::string("VK_FALHA_DISCO_PADRAO=*/") + c.tabela + ".DBF",
                                         std::string("VK_FALHA_DISCO_POSICAO=") + c.posicao},
                                        c.acao);
  const std::string registro = fs::exists(Registro()) ? LerArquivo(Registro()) : "";
  EXPECT_TRUE(std::regex_search(registro, std::regex(std::string("pwrite [^\n]*/") + c.tabela + "\\.DBF\n")))
      << "the failure did not strike: " << registro << falha.saida;
  EXPECT_EQ(falha.codigo, c.codigo) << falha.saida;
  const std::string evento = cancela ? "cancelamento" : "encerramento";
  if (c.codigo == csSucesso) {
    EXPECT_EQ(falha.saida.find("não gravado"), std::string::npos) << falha.saida;
    EXPECT_EQ(ColunaPerl("SIMDFE", "cp850", "CODIGO_MD", kCodigo, "STATUS"), status);
  } else {
    EXPECT_NE(falha.saida.find("Evento de " + evento + " registrado (protocolo "), std::string::npos) << falha.saida;
    EXPECT_NE(falha.saida.find("mas não gravado: "), std::string::npos) << falha.saida;
  }

  // The same action again: after a 0 the manifest is done; after a 5 the recording is completed
  // from what the authorizer holds, with nothing sent.
  const TExecucao r = Acao(c.acao, "610");
  if (c.codigo == csSucesso) {
    EXPECT_EQ(r.codigo, csEstado) << r.saida;
    EXPECT_NE(r.saida.find(cancela ? "MDF-e já cancelado!" : "MDF-e já encerrado!"), std::string::npos) << r.saida;
  } else {
    EXPECT_EQ(r.codigo, csSucesso) << r.saida;
    EXPECT_NE(r.saida.find("já estava registrado pelo autorizador"), std::string::npos) << r.saida;
    EXPECT_NE(r.saida.find("gravação concluída sem novo envio"), std::string::npos) << r.saida;
  }
  EXPECT_EQ(ColunaPerl("SIMDFE", "cp850", "CODIGO_MD", kCodigo, "STATUS"), status);
  if (cancela) {
    EXPECT_EQ(ColunaPerl("SIMDFEREG", "cp850", "CODIGO_MD", kCodigo, "MOTIVO"), "Dados incorretos");
  }
}

INSTANTIATE_TEST_SUITE_P(Casos, EventoComDiscoCheio, ::testing::ValuesIn(kCasosEvento),
                         [](const auto& info) { return std::string(info.param.nome); });

INSTANTIATE_TEST_SUITE_P(Casos, DiscoCheio, ::testing::ValuesIn(kCasosDiscoCheio),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
