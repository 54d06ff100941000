/*
 * Writes files whole or not at all and clears what interrupted writes leave behind.
 * GravarArquivoAtomico writes into a hidden temporary file next to the target, holds an exclusive
 * flock on it, sets its mode, writes, flushes, renames it over the target and then flushes the
 * folder. RemoverTemporariosAbandonados finds those temporary files by their name pattern and
 * deletes only the ones it can lock itself. The writer's lock is the signal shared between the
 * two. DescricaoErro turns errno into the Portuguese cause ending every EVKException message here.
 */
#include "core/arquivo.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/errors.h"

namespace vk {
namespace fs = std::filesystem;

namespace {

// Owns one descriptor and closes it on destruction unless it is negative or was released. It
// cannot be copied, so each descriptor is closed once.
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

// Always throws; the message names the target, not the temporary file.
[[noreturn]] void Falha(const fs::path& destino, const std::string& causa) {
  throw EVKException("Não foi possível gravar o arquivo " + destino.string() + ": " + causa);
}

}  // namespace

// Linear search over the table. A code not in it gives "erro 9999 do sistema" for 9999.
std::string DescricaoErro(int codigo) {
  struct TTexto { int codigo; const char* texto; };
  static const TTexto textos[] = {
      {ENOSPC, "não há espaço livre no dispositivo"},
      {EDQUOT, "a cota de disco do usuário se esgotou"},
      {EACCES, "permissão negada"},
      {EPERM, "operação não permitida"},
      {EROFS, "o sistema de arquivos é somente leitura"},
      {ENOENT, "arquivo ou pasta inexistente"},
      {EISDIR, "é uma pasta"},
      {ENOTDIR, "uma parte do caminho não é uma pasta"},
      {EEXIST, "o arquivo já existe"},
      {ENOTEMPTY, "a pasta não está vazia"},
      {EIO, "erro de entrada e saída no dispositivo"},
      {EMFILE, "arquivos abertos demais neste processo"},
      {ENFILE, "arquivos abertos demais no sistema"},
      {ENAMETOOLONG, "nome de arquivo longo demais"},
      {EFBIG, "arquivo grande demais"},
      {EBUSY, "dispositivo ou recurso ocupado"},
      {EAGAIN, "recurso temporariamente indisponível"},
      {EINTR, "chamada interrompida"},
      {EBADF, "descritor de arquivo inválido"},
      {EINVAL, "argumento inválido"},
      {EXDEV, "os caminhos estão em sistemas de arquivos diferentes"},
      {ETXTBSY, "o arquivo está em uso"},
      {ELOOP, "ligações simbólicas demais no caminho"},
      {ENOLCK, "não há travas disponíveis"},
      {ESTALE, "referência vencida a um arquivo em rede"},
      {ENOMEM, "memória insuficiente"},
  };
  for (const auto& t : textos)
    if (t.codigo == codigo) return t.texto;
  return "erro " + std::to_string(codigo) + " do sistema";
}

void SincronizarPasta(const fs::path& pasta) {
  // A bare file name has an empty parent path, which here means the current folder.
  const fs::path p = pasta.empty() ? fs::path(".") : pasta;
  Descritor fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failed open or fsync is silently ignored.
  if (fd.get() >= 0) ::fsync(fd.get());
}

void GravarArquivoAtomico(const fs::path& destino, std::string_view conteudo, int modoNovo) {
  const fs::path pasta = destino.parent_path();
  // The temporary file sits in the target's own folder, because rename cannot cross file systems.
  // For "a.xml" with no folder, the template is "./.a.xml.XXXXXX".
  std::string modelo = (pasta.empty() ? fs::path(".") : pasta) / ("." + destino.filename().string() + ".XXXXXX");
  std::vector<char> nome(modelo.begin(), modelo.end());
  nome.push_back('\0');
  // mkostemp fills the six X in the buffer and creates the file exclusively, so the name is read
  // back from `nome` afterwards.
  Descritor fd(::mkostemp(nome.data(), O_CLOEXEC));
  if (fd.get() < 0) Falha(destino, DescricaoErro(errno));
  const std::string temporario(nome.data());
  // Held until the rename: a run cleaning the folder tells a file whose writer died by the lock
  // nobody holds.
  ::flock(fd.get(), LOCK_EX);

  // Closes and removes the temporary file before throwing, so a failed write leaves neither the
  // file nor its lock.
  auto desistir = [&](const std::string& causa) {
    ::close(fd.release());
    ::unlink(temporario.c_str());
    Falha(destino, causa);
  };

  struct stat st {};
  mode_t modo;
  // An existing target keeps its permission bits, then `modoNovo` applies, then 0644 less the
  // umask: umask 022 gives 0644, umask 077 gives 0600.
  if (::stat(destino.c_str(), &st) == 0) {
    modo = st.st_mode & 07777;
  } else if (modoNovo >= 0) {
    modo = static_cast<mode_t>(modoNovo);
  } else {
    // umask can only be read by setting it, so the old mask is put straight back.
    const mode_t mascara = ::umask(0);
    ::umask(mascara);
    modo = 0644 & ~mascara;
  }
  // mkostemp creates the file with mode 0600, so the chosen mode must be set explicitly.
  if (::fchmod(fd.get(), modo) != 0) desistir(DescricaoErro(errno));

  const char* p = conteudo.data();
  std::size_t resta = conteudo.size();
  // `write` may write fewer bytes than asked; the loop resumes at the first unwritten byte and
  // retries after EINTR.
  while (resta > 0) {
    const ssize_t n = ::write(fd.get(), p, resta);
    if (n < 0) {
      if (errno == EINTR) continue;
      desistir(DescricaoErro(errno));
    }
    p += n;
    resta -= static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or after a power cut the target name could point
  // at an incomplete file.
  if (::fsync(fd.get()) != 0) desistir(DescricaoErro(errno));
  // A duplicate shares the open file and so its flock. The lock survives the close below and the
  // rename, and is dropped only when `trava` is destroyed at return.
  const Descritor trava(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));  // keeps the lock past the close
  // A failed close is treated like a failed write.
  if (::close(fd.release()) != 0) {
    const int e = errno;
    ::unlink(temporario.c_str());
    Falha(destino, DescricaoErro(e));
  }
  // Until this rename the target still holds its old content, or does not exist.
  if (::rename(temporario.c_str(), destino.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporario.c_str());
    Falha(destino, DescricaoErro(e));
  }
  // Flushing the folder makes the rename itself survive a power cut.
  SincronizarPasta(pasta);
}

namespace {

// Case-insensitive suffix test, so "NOTA.XML" counts as ending in ".xml".
bool TerminaSemCaixa(const std::string& nome, const char* fim) {
  const std::size_t n = std::strlen(fim);
  return nome.size() >= n && ::strncasecmp(nome.c_str() + nome.size() - n, fim, n) == 0;
}

// ".NAME.XXXXXX", the name GravarArquivoAtomico gives the temporary file of a document NAME.
bool NomeTemporario(const std::string& nome) {
  // The shortest match is 13 characters, as in ".a.xml.AbC123", where the document name is
  // "a.xml".
  if (nome.size() < 13 || nome[0] != '.' || nome[nome.size() - 7] != '.') return false;
  for (std::size_t i = nome.size() - 6; i < nome.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(nome[i]))) return false;
  // Strips the leading dot and the trailing ".XXXXXX" (7 characters): for 13 characters that is
  // substr(1, 5).
  const std::string documento = nome.substr(1, nome.size() - 8);
  return TerminaSemCaixa(documento, ".xml") || TerminaSemCaixa(documento, ".pdf");
}

}  // namespace

std::size_t RemoverTemporariosAbandonados(const fs::path& pasta, fs::file_time_type antesDe) {
  std::size_t removidos = 0;
  std::error_code ec;
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    const fs::path caminho = it->path();
    if (!NomeTemporario(caminho.filename().string())) continue;
    // O_NOFOLLOW refuses symbolic links and O_NONBLOCK keeps the open from waiting on special
    // files. The checks that follow skip anything not a regular file owned by this user.
    Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    std::error_code erro;
    const auto quando = fs::last_write_time(caminho, erro);
    // Files last written at or after `antesDe` are kept, which covers a writer between creating
    // its file and taking the lock.
    if (erro || quando >= antesDe) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a writer at work
    // The file is unlinked while this process holds its lock, so no writer can take it over in
    // between.
    if (::unlink(caminho.c_str()) == 0) ++removidos;
  }
  return removidos;
}

// The stream is read through its buffer in one go; `bad` catches a read error after a successful
// open.
std::string LerArquivo(const fs::path& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  if (!f) throw EVKException("Não foi possível ler o arquivo " + arquivo.string() + ": " + DescricaoErro(errno));
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) throw EVKException("Não foi possível ler o arquivo " + arquivo.string() + ": " + DescricaoErro(errno));
  return ss.str();
}

}  // namespace vk
