/*
 * Tests file writing and reading: GravarArquivoAtomico must replace the target whole, keep or set
 * its mode, report failures with the file's name and leave the old content on failure or when
 * killed midway, and LerArquivo must name a missing file. Each test works in its own randomly
 * named folder under the system temporary directory, created in SetUp and removed in TearDown.
 */
#include "core/arquivo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/errors.h"

namespace fs = std::filesystem;

namespace {

class ArquivoAtomico : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random numbers are concatenated so parallel runs do not share a folder.
    pasta_ = fs::temp_directory_path() / ("vkarq_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(pasta_);
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are restored before removal because one test leaves the folder read-only;
    // errors are swallowed through ec so cleanup never throws.
    fs::permissions(pasta_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(pasta_, ec);
  }
  int ArquivosNaPasta() const {
    int n = 0;
    // Counts every entry, hidden ones included, so a leftover temporary file would show up.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(pasta_)) ++n;
    return n;
  }
  fs::path pasta_;
};

TEST_F(ArquivoAtomico, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  const fs::path alvo = pasta_ / "a-mdfe.xml";
  vk::GravarArquivoAtomico(alvo, "primeiro");
  vk::GravarArquivoAtomico(alvo, "segundo, mais longo");
  EXPECT_EQ(vk::LerArquivo(alvo), "segundo, mais longo");
  EXPECT_EQ(ArquivosNaPasta(), 1);
}

TEST_F(ArquivoAtomico, KeepsThePermissionsOfAnExistingFileAndHonoursTheModeOfANewOne) {
  const fs::path senha = pasta_ / "cert.senha";
  vk::GravarArquivoAtomico(senha, "x", 0600);
  struct stat st {};
  ASSERT_EQ(::stat(senha.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Rewriting without a mode keeps the 0600 of the existing file rather than applying a default.
  vk::GravarArquivoAtomico(senha, "y");
  ASSERT_EQ(::stat(senha.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ArquivoAtomico, AFailureNamesTheFileAndKeepsTheOldContent) {
  // Root can write into a read-only folder, so that path cannot make the write fail when running
  // as root.
  if (::geteuid() == 0) {
    // root writes into read-only folders: use a target inside a missing folder instead.
    const fs::path alvo = pasta_ / "nao-existe" / "x.xml";
    try {
      vk::GravarArquivoAtomico(alvo, "x");
      FAIL() << "gravou numa pasta inexistente";
    } catch (const vk::EVKException& e) {
      EXPECT_NE(std::string(e.what()).find("Não foi possível gravar o arquivo " + alvo.string() + ": "),
                std::string::npos)
          << e.what();
    }
    return;
  }
  const fs::path alvo = pasta_ / "x.xml";
  vk::GravarArquivoAtomico(alvo, "antigo");
  // Read and search without write: the folder cannot take a new temporary file, so the replacement
  // fails before touching the target.
  fs::permissions(pasta_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(vk::GravarArquivoAtomico(alvo, "novo"), vk::EVKException);
  EXPECT_EQ(vk::LerArquivo(alvo), "antigo");
}

// A process killed in the middle of writing leaves the old file whole and only a hidden
// temporary file beside it.
TEST_F(ArquivoAtomico, AKillWhileWritingLeavesTheOldFileWhole) {
  const fs::path alvo = pasta_ / "b-mdfe.xml";
  vk::GravarArquivoAtomico(alvo, "autorizado");
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    // 64 MiB (64 << 20 = 67108864 bytes) makes each write long enough that the one-second alarm is
    // likely to land mid-write.
    std::string grande(64 << 20, 'x');
    ::alarm(1);  // SIGALRM ends the child wherever it is
    for (;;) vk::GravarArquivoAtomico(alvo, grande);
  }
  int st = 0;
  ::waitpid(filho, &st, 0);
  ASSERT_TRUE(WIFSIGNALED(st));
  const std::string lido = vk::LerArquivo(alvo);
  // The target is either the old text or a complete new copy, never a partial one.
  EXPECT_TRUE(lido == "autorizado" || lido.size() == (64u << 20)) << "tamanho " << lido.size();
}

TEST_F(ArquivoAtomico, ReadingAMissingFileSaysWhich) {
  try {
    vk::LerArquivo(pasta_ / "falta.xml");
    FAIL();
  } catch (const vk::EVKException& e) {
    EXPECT_NE(std::string(e.what()).find("falta.xml"), std::string::npos);
  }
}

}  // namespace
