#pragma once
// Waiting for a step of another process that shows as a file (a lock file, a logged request): the
// test goes on when the step happened, however slow the machine. The limit only keeps a broken
// program from hanging the run; no test relies on it.
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace vk::teste {

// True once a file whose name ends with `fim` is in `pasta`; false when process `pid` (if given)
// ended first, or at the limit. The process is not reaped.
inline bool EsperarArquivo(const std::filesystem::path& pasta, const std::string& fim, pid_t pid = -1,
                           std::chrono::seconds limite = std::chrono::seconds(300)) {
  const auto prazo = std::chrono::steady_clock::now() + limite;
  for (;;) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(pasta, ec)) {
      const std::string nome = e.path().filename().string();
      if (nome.size() >= fim.size() && nome.compare(nome.size() - fim.size(), fim.size(), fim) == 0) return true;
    }
    siginfo_t info{};
    if (pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return false;
    if (std::chrono::steady_clock::now() > prazo) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vk::teste
