#include "app/trava_manifesto.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "core/errors.h"

namespace vk::app {
namespace {

std::string SemZerosAEsquerda(const std::string& texto) {
  std::size_t i = 0;
  while (i + 1 < texto.size() && texto[i] == '0') ++i;
  return texto.substr(i);
}

}  // namespace

TTravaManifesto::TTravaManifesto(const std::string& pastaMDFe, const std::string& codigo, const std::string& serie) {
  std::string pasta = pastaMDFe;
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  arquivo_ = pasta + codigo + "-" + serie + ".lck";
  const int fd = ::open(arquivo_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    throw EVKException("Não foi possível abrir o arquivo de trava " + arquivo_ + ": " + ::strerror(errno));
  struct flock trava {};
  trava.l_type = F_WRLCK;
  trava.l_whence = SEEK_SET;
  trava.l_start = 0;
  trava.l_len = 0;  // the whole file
  if (::fcntl(fd, F_OFD_SETLK, &trava) != 0) {
    const int erro = errno;
    ::close(fd);
    if (erro == EAGAIN || erro == EACCES) return;  // held by another action
    throw EVKException("Não foi possível travar o arquivo " + arquivo_ + ": " + ::strerror(erro));
  }
  fd_ = fd;
}

TTravaManifesto::~TTravaManifesto() {
  // Closing the only descriptor of the open file description releases the lock. The file stays:
  // removing it would let a third process lock a new file while a second still waits on the old.
  if (fd_ >= 0) ::close(fd_);
}

std::string MensagemManifestoEmUso(const std::string& codigo, const std::string& serie) {
  return "O MDF-e " + SemZerosAEsquerda(codigo) + "/" + SemZerosAEsquerda(serie) +
         " está sendo processado por outro usuário.";
}

}  // namespace vk::app
