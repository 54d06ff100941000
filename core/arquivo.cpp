#include "core/arquivo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/errors.h"

namespace vk {
namespace fs = std::filesystem;

namespace {

class Descritor {
 public:
  explicit Descritor(int fd) : fd_(fd) {}
  ~Descritor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

[[noreturn]] void Falha(const fs::path& destino, const std::string& causa) {
  throw EVKException("Não foi possível gravar o arquivo " + destino.string() + ": " + causa);
}

}  // namespace

void SincronizarPasta(const fs::path& pasta) {
  const fs::path p = pasta.empty() ? fs::path(".") : pasta;
  Descritor fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

void GravarArquivoAtomico(const fs::path& destino, std::string_view conteudo, int modoNovo) {
  const fs::path pasta = destino.parent_path();
  std::string modelo = (pasta.empty() ? fs::path(".") : pasta) / ("." + destino.filename().string() + ".XXXXXX");
  std::vector<char> nome(modelo.begin(), modelo.end());
  nome.push_back('\0');
  Descritor fd(::mkostemp(nome.data(), O_CLOEXEC));
  if (fd.get() < 0) Falha(destino, std::strerror(errno));
  const std::string temporario(nome.data());

  auto desistir = [&](const std::string& causa) {
    ::close(fd.release());
    ::unlink(temporario.c_str());
    Falha(destino, causa);
  };

  struct stat st {};
  mode_t modo;
  if (::stat(destino.c_str(), &st) == 0) {
    modo = st.st_mode & 07777;
  } else if (modoNovo >= 0) {
    modo = static_cast<mode_t>(modoNovo);
  } else {
    const mode_t mascara = ::umask(0);
    ::umask(mascara);
    modo = 0644 & ~mascara;
  }
  if (::fchmod(fd.get(), modo) != 0) desistir(std::strerror(errno));

  const char* p = conteudo.data();
  std::size_t resta = conteudo.size();
  while (resta > 0) {
    const ssize_t n = ::write(fd.get(), p, resta);
    if (n < 0) {
      if (errno == EINTR) continue;
      desistir(std::strerror(errno));
    }
    p += n;
    resta -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) desistir(std::strerror(errno));
  if (::close(fd.release()) != 0) {
    const int e = errno;
    ::unlink(temporario.c_str());
    Falha(destino, std::strerror(e));
  }
  if (::rename(temporario.c_str(), destino.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporario.c_str());
    Falha(destino, std::strerror(e));
  }
  SincronizarPasta(pasta);
}

std::string LerArquivo(const fs::path& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  if (!f) throw EVKException("Não foi possível ler o arquivo " + arquivo.string() + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) throw EVKException("Não foi possível ler o arquivo " + arquivo.string() + ": " + std::strerror(errno));
  return ss.str();
}

}  // namespace vk
