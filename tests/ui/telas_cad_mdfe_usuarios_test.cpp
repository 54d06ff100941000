// Two users of the maintenance screen (action 7), each a process of its own, insert a manifest of
// the same series at the same time: both propose the same number, both save at once. Both
// manifests are saved under different numbers, the documents and seals go with their own manifest,
// and the SIMDFE index stays right. The tables are read back by Perl XBase, an xBase
// implementation independent of ours.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "ambiente_teste.h"
#include "store/tabelas_mdfe.h"

extern char** environ;

namespace vk::ui {
namespace {

using vk::teste::TInstalacao;
namespace fs = std::filesystem;

struct TUsuario {
  pid_t pid = -1;
  fs::path saida, erros, pronto;
  std::string cte, lacre;
};

std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The value after "chave\t" on a line of the user's output.
std::string Linha(const std::string& texto, const std::string& chave) {
  std::istringstream in(texto);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(chave + "\t", 0) == 0) return l.substr(chave.size() + 1);
  return {};
}

TEST(DoisUsuariosCadMDFe, SameSeriesAtOnceBothSavedWithTheirOwnDocuments) {
  TInstalacao inst("usuarios7");
  inst.CriarEmpresa();
  inst.EscreverIni("127.0.0.1:1");
  // SIMDFE as this program creates it, with its index SICOMDFE.
  fs::remove(vk::teste::ArquivoDaTabela(inst.PastaFirma(), "SIMDFE"));
  store::CriaTabela(inst.PastaFirma().string());
  for (const char* codigo : {"000301", "000302"})
    inst.Acrescentar("SICRTC", {{"CODIGO_CRT", codigo}, {"SERIE_CRT", "1"}, {"REMETENTE", "00001"},
                                {"DESTINATA", "00001"}, {"CRTC_CAN", "N"}, {"VR_PRESTA", "100.00"},
                                {"PESO", "5.00"}, {"VALOR", "100.00"}},
                     TCodePage::cp1252);
  // A seal of an older manifest: the new ones are numbered after it.
  inst.Acrescentar("SIMDFELAC", {{"CODIGO", "7"}, {"codigo_md", "000000099"}, {"nLacre", "1"}}, TCodePage::cp850);

  vk::teste::TPastaTemporaria tmp("usuarios7-saidas");
  const fs::path vai = tmp.Caminho() / "vai";
  std::vector<TUsuario> usuarios = {{-1, {}, {}, {}, "000301-1", "111"}, {-1, {}, {}, {}, "000302-1", "222"}};
  for (size_t i = 0; i < usuarios.size(); ++i) {
    auto& u = usuarios[i];
    u.saida = tmp.Caminho() / ("saida" + std::to_string(i));
    u.erros = tmp.Caminho() / ("erros" + std::to_string(i));
    u.pronto = tmp.Caminho() / ("pronto" + std::to_string(i));
    std::vector<std::string> args = {VKMDFE_USUARIO_CAD, inst.Raiz().string(), inst.DiretorioEXE(),
                                      u.pronto.string(), vai.string(), u.cte, u.lacre};
    std::vector<char*> ptrs;
    for (auto& a : args) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 1, u.saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&acoes, 2, u.erros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&u.pid, args[0].c_str(), &acoes, nullptr, ptrs.data(), environ), 0);
    posix_spawn_file_actions_destroy(&acoes);
  }
  // Both users have proposed their number before either saves.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!(fs::exists(usuarios[0].pronto) && fs::exists(usuarios[1].pronto)) && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ofstream(vai) << "1";
  for (auto& u : usuarios) {
    int status = 0;
    ASSERT_EQ(waitpid(u.pid, &status, 0), u.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Ler(u.saida) << Ler(u.erros);
  }
  std::map<std::string, std::string> numeroDoCte, numeroDoLacre;
  std::set<std::string> numeros;
  int avisados = 0;
  for (const auto& u : usuarios) {
    const std::string saida = Ler(u.saida);
    EXPECT_EQ(Linha(saida, "proposto"), "000000001") << saida;
    const std::string gravado = Linha(saida, "gravado");
    ASSERT_EQ(gravado.size(), 13u) << saida << Ler(u.erros);
    const std::string numero = gravado.substr(0, 9);
    EXPECT_EQ(gravado.substr(10), "001");
    numeros.insert(numero);
    numeroDoCte[u.cte.substr(0, 6)] = numero;
    numeroDoLacre[u.lacre] = numero;
    if (saida.find("Número do MDF-e alterado para " + numero +
                   ": o número proposto foi usado por outro usuário.") != std::string::npos)
      ++avisados;
  }
  EXPECT_EQ(numeros, (std::set<std::string>{"000000001", "000000002"}));
  EXPECT_EQ(avisados, 1) << "the user whose number moved is told, the other is not";

  // The tables as an independent reader sees them.
  const auto manifestos = vk::teste::LerComPerl(vk::teste::ArquivoDaTabela(inst.PastaFirma(), "SIMDFE"), "cp850");
  ASSERT_EQ(manifestos.size(), 2u);
  std::set<std::string> lidos;
  for (const auto& r : manifestos) {
    EXPECT_FALSE(r.apagado);
    EXPECT_EQ(r["SERIE"], "001");
    EXPECT_EQ(r["STATUS"], "P");
    EXPECT_EQ(r["QCTE"], "1");
    lidos.insert(r["CODIGO_MD"]);
  }
  EXPECT_EQ(lidos, numeros);
  const auto documentos = vk::teste::LerComPerl(vk::teste::ArquivoDaTabela(inst.PastaFirma(), "MDFEDOC"), "cp850");
  ASSERT_EQ(documentos.size(), 2u);
  for (const auto& r : documentos) EXPECT_EQ(r["CODIGO_MD"], numeroDoCte[r["COD_DOC"]]) << r["COD_DOC"];
  const auto lacres = vk::teste::LerComPerl(vk::teste::ArquivoDaTabela(inst.PastaFirma(), "SIMDFELAC"), "cp850");
  ASSERT_EQ(lacres.size(), 3u);
  std::set<std::string> codigos;
  for (const auto& r : lacres) {
    codigos.insert(r["CODIGO"]);
    if (r["NLACRE"] != "1") {
      EXPECT_EQ(r["CODIGO_MD"], numeroDoLacre[r["NLACRE"]]) << r["NLACRE"];
    }
  }
  EXPECT_EQ(codigos, (std::set<std::string>{"7", "000008", "000009"})) << "seal codes never shared";

  // SICOMDFE: one key per row, each pointing at the row that holds it.
  const auto indice = vk::teste::ExecutarPerl({std::string(VKMDFE_SOURCE_DIR) + "/tests/store/xbase_ler.pl", "indice",
                                               (inst.PastaFirma() / "SICOMDFE.CDX").string(), "SICOMDFE"});
  ASSERT_EQ(indice.status, 0) << indice.erros;
  std::map<std::string, std::string> chaves;  // key -> recno
  std::istringstream in(indice.saida);
  for (std::string l; std::getline(in, l);) {
    const auto tab = l.find('\t');
    ASSERT_NE(tab, std::string::npos) << l;
    chaves[l.substr(0, tab)] = l.substr(tab + 1);
  }
  ASSERT_EQ(chaves.size(), 2u) << indice.saida;
  for (size_t i = 0; i < manifestos.size(); ++i)
    EXPECT_EQ(chaves[manifestos[i]["CODIGO_MD"]], std::to_string(i + 1)) << indice.saida;
}

}  // namespace
}  // namespace vk::ui
