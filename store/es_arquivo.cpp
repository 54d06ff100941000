/*
 * Wraps the POSIX calls the table layer uses: an owning descriptor, positional reads and writes
 * that loop until every byte is done, and open-file-description byte-range locks that are polled
 * with a growing pause. Reads and writes take an explicit offset, so they never move the file
 * position shared through the descriptor.
 */
#include "store/es_arquivo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/arquivo.h"
#include "store/dbf.h"

namespace vk::store {

TDescritor::~TDescritor() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes the descriptor already held before taking the other's, so assignment never leaks one.
// Self-assignment is skipped because closing first would close the very descriptor being kept.
TDescritor& TDescritor::operator=(TDescritor&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

// pwrite may write fewer bytes than asked. The loop advances buffer and offset by the amount
// written and retries when a signal interrupts, so either all n bytes land or EDbf is thrown.
void EscreveEm(int fd, const void* dados, size_t n, off_t pos, const std::string& arquivo) {
  const char* p = static_cast<const char*>(dados);
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, pos);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw EDbf("Falha ao gravar em " + arquivo + ": " + DescricaoErro(errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
    pos += w;
  }
}

size_t LeEm(int fd, void* dados, size_t n, off_t pos, const std::string& arquivo) {
  char* p = static_cast<char*>(dados);
  size_t total = 0;
  while (total < n) {
    const ssize_t r = ::pread(fd, p + total, n - total, pos + static_cast<off_t>(total));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw EDbf("Falha ao ler " + arquivo + ": " + DescricaoErro(errno));
    }
    // Zero bytes means end of file, so the count read so far is returned, shorter than n.
    if (r == 0) break;
    total += static_cast<size_t>(r);
  }
  return total;
}

bool TravaFaixa(int fd, short tipo, off_t inicio, off_t tamanho, int esperaMs) {
  struct flock fl {};
  fl.l_type = tipo;
  fl.l_whence = SEEK_SET;
  fl.l_start = inicio;
  fl.l_len = tamanho;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(esperaMs);
  // F_OFD_SETLK never blocks, so waiting is done by polling, with pauses of 50, 100, 200
  // microseconds and so on, capped at 5 ms. With esperaMs 0 the limit is already reached after the
  // first failed try, which gives a single attempt.
  auto pausa = std::chrono::microseconds(50);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    // EAGAIN and EACCES mean another holder conflicts. Any other error gives up at once.
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= limite) return false;
    std::this_thread::sleep_for(pausa);
    pausa = std::min(pausa * 2, std::chrono::microseconds(5000));
  }
}

void DestravaFaixa(int fd, off_t inicio, off_t tamanho) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = inicio;
  fl.l_len = tamanho;
  ::fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace vk::store
