#include "tests/pki_execucao.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vk::teste {
namespace {

// Older than this, a PKI found by a process started by hand is made again. The certificates last
// two years; the margin only keeps hand runs close to what a fresh run sees.
constexpr auto kIdadeMaxima = std::chrono::hours(12);

bool Recente(const fs::path& marca, const fs::path& script) {
  std::error_code ec;
  const auto feita = fs::last_write_time(marca, ec);
  if (ec) return false;
  const auto agora = fs::file_time_type::clock::now();
  if (feita > agora || agora - feita > kIdadeMaxima) return false;
  const auto versao = fs::last_write_time(script, ec);
  return !ec && feita >= versao;
}

std::string Preparar() {
  const fs::path pasta = fs::path(VKMDFE_BINARY_DIR) / "tests" / "pki";
  const fs::path script = fs::path(VKMDFE_SOURCE_DIR) / "scripts" / "gerar-pki";
  const fs::path marca = pasta / ".pronto";
  fs::create_directories(pasta.parent_path());
  const std::string trava = (pasta.parent_path() / "pki.lock").string();
  const int fd = ::open(trava.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("não foi possível travar " + trava);
  }
  if (!Recente(marca, script)) {
    std::error_code ec;
    fs::remove(marca, ec);
    const std::string cmd = "bash '" + script.string() + "' '" + pasta.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      ::close(fd);
      throw std::runtime_error("scripts/gerar-pki falhou");
    }
    std::ofstream(marca) << "ok\n";
  }
  ::close(fd);
  return pasta.string();
}

}  // namespace

const std::string& PastaPkiDaExecucao() {
  static const std::string pasta = Preparar();
  return pasta;
}

}  // namespace vk::teste
