#pragma once
// A second real process for the lock tests: the ERP user who holds a record or appends a row.
// Locks are open-file-description locks, so a thread of the test process would not do: another
// process is what the ERP is.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace vk::store::teste {

class TProcessoFilho {
 public:
  using TPronto = std::function<void()>;
  // `aguarda()`, called by the child, blocks until the parent calls Sinaliza() (or goes away).
  using TCorpoComSinal = std::function<void(const TPronto& pronto, const std::function<void()>& aguarda)>;

  // Runs `corpo` in a child; `pronto()` (called by the child) lets the constructor return.
  explicit TProcessoFilho(const std::function<void(const TPronto& pronto)>& corpo)
      : TProcessoFilho(TCorpoComSinal([corpo](const TPronto& pronto, const std::function<void()>&) { corpo(pronto); })) {}

  explicit TProcessoFilho(const TCorpoComSinal& corpo) {
    int p[2], s[2];
    // The signal goes through a socket: sent to a child already gone, it fails instead of raising SIGPIPE.
    if (::pipe(p) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(p[0]);
      ::close(s[1]);
      int status = 0;
      try {
        corpo(
            [&] {
              const char c = 1;
              (void)!::write(p[1], &c, 1);
            },
            [&] {
              char c = 0;
              (void)!::read(s[0], &c, 1);
            });
      } catch (...) {
        status = 3;
      }
      ::_exit(status);
    }
    ::close(p[1]);
    ::close(s[0]);
    sinal_ = s[1];
    char c = 0;
    const ssize_t n = ::read(p[0], &c, 1);
    ::close(p[0]);
    if (n != 1) {
      Espera();
      throw std::runtime_error("o processo filho terminou antes de ficar pronto");
    }
  }
  // Wakes the child's aguarda().
  void Sinaliza() {
    if (sinal_ < 0) return;
    const char c = 1;
    (void)!::send(sinal_, &c, 1, MSG_NOSIGNAL);
  }
  ~TProcessoFilho() { Espera(); }
  TProcessoFilho(const TProcessoFilho&) = delete;
  TProcessoFilho& operator=(const TProcessoFilho&) = delete;

  // Waits for the child; its exit status (0 when all went well).
  int Espera() {
    if (sinal_ >= 0) ::close(sinal_);  // a child still waiting for a signal goes on
    sinal_ = -1;
    if (pid_ <= 0) return status_;
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int sinal_ = -1;
  int status_ = 0;
};

}  // namespace vk::store::teste
