#pragma once
// File descriptors and byte-range locks for the table layer.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vk::store {

// Owns a file descriptor.
class TDescritor {
 public:
  TDescritor() = default;
  explicit TDescritor(int fd) : fd_(fd) {}
  ~TDescritor();
  TDescritor(TDescritor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  TDescritor& operator=(TDescritor&& o) noexcept;
  TDescritor(const TDescritor&) = delete;
  TDescritor& operator=(const TDescritor&) = delete;
  int get() const { return fd_; }
  int release() { int f = fd_; fd_ = -1; return f; }

 private:
  int fd_ = -1;
};

// Writes all bytes at `pos`; throws EDbf naming `arquivo`.
void EscreveEm(int fd, const void* dados, size_t n, off_t pos, const std::string& arquivo);
// Reads up to n bytes at `pos`; returns how many (short at end of file); throws on I/O errors.
size_t LeEm(int fd, void* dados, size_t n, off_t pos, const std::string& arquivo);

// Open-file-description lock (F_OFD_SETLK) of [inicio, inicio+tamanho); `tipo` F_RDLCK or F_WRLCK.
// Retries until `esperaMs` has passed; false on timeout.
bool TravaFaixa(int fd, short tipo, off_t inicio, off_t tamanho, int esperaMs);
void DestravaFaixa(int fd, off_t inicio, off_t tamanho);

}  // namespace vk::store
