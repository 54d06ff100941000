/*
 * Implements the per-manifest lock file and the check a screen runs before writing a manifest's
 * rows. TTravaManifesto opens or creates the file and tries a non-blocking OFD write lock. It
 * keeps the descriptor only on success, which is what Obtida reports. TravarManifestoPendente
 * takes that lock first and reads SIMDFE and SIMDFEREG only while holding it.
 */
#include "app/trava_manifesto.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "core/arquivo.h"
#include "core/errors.h"
#include "core/texto.h"
#include "store/dbf.h"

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
  // An empty folder is left as is, giving a path relative to the working directory.
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  arquivo_ = pasta + codigo + "-" + serie + ".lck";
  // O_CLOEXEC keeps child processes from inheriting the descriptor, which would share the open
  // file description and so keep the lock alive.
  const int fd = ::open(arquivo_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    throw EVKException("Não foi possível abrir o arquivo de trava " + arquivo_ + ": " + DescricaoErro(errno));
  struct flock trava {};
  trava.l_type = F_WRLCK;
  trava.l_whence = SEEK_SET;
  trava.l_start = 0;
  trava.l_len = 0;  // the whole file
  // F_OFD_SETLK never waits; a held lock fails at once.
  if (::fcntl(fd, F_OFD_SETLK, &trava) != 0) {
    const int erro = errno;
    ::close(fd);
    // fd_ stays -1, so Obtida reports false; a busy manifest is not an error.
    if (erro == EAGAIN || erro == EACCES) return;  // held by another action
    throw EVKException("Não foi possível travar o arquivo " + arquivo_ + ": " + DescricaoErro(erro));
  }
  fd_ = fd;
}

TTravaManifesto::~TTravaManifesto() {
  // Closing the only descriptor of the open file description releases the lock. The file stays:
  // removing it would let a third process lock a new file while a second still waits on the old.
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TTravaManifesto> TravarManifestoPendente(const std::string& pastaFirma, const std::string& pastaMDFe,
                                                         const std::string& codigo, const std::string& serie,
                                                         std::string& motivo) {
  // A failure to create or lock the file throws out of here, before any table is read.
  auto trava = std::make_unique<TTravaManifesto>(pastaMDFe, codigo, serie);
  if (!trava->Obtida()) {
    motivo = MensagemManifestoEmUso(codigo, serie);
    return nullptr;
  }
  store::TTabela mdfe(pastaFirma, "SIMDFE", TCodePage::cp850);
  mdfe.Open(store::TModoAbertura::SomenteLeitura);
  if (!mdfe.Locate("CODIGO_MD;SERIE", {codigo, serie})) {
    // The unpadded number and series are used for display only; the lookup used the stored, padded
    // texts.
    motivo = "O MDF-e " + SemZerosAEsquerda(codigo) + "/" + SemZerosAEsquerda(serie) + " não está mais na tabela SIMDFE.";
    return nullptr;
  }
  bool registrado = false;
  // Without SIMDFEREG.DBF the manifest counts as not registered.
  if (store::AchaArquivo(pastaFirma, "SIMDFEREG.DBF")) {
    store::TTabela reg(pastaFirma, "SIMDFEREG", TCodePage::cp850);
    reg.Open(store::TModoAbertura::SomenteLeitura);
    registrado = reg.Locate("CODIGO_MD;SERIE_MD", {codigo, serie});
  }
  // A register row, or any trimmed status other than "P", blocks the write. Returning null
  // destroys trava and releases the lock.
  if (registrado || AllTrim(mdfe.FieldByName("STATUS").AsString()) != "P") {
    motivo = "Não é posssível alterar um MDF-e já autorizado!";
    return nullptr;
  }
  return trava;
}

std::string MensagemManifestoEmUso(const std::string& codigo, const std::string& serie) {
  return "O MDF-e " + SemZerosAEsquerda(codigo) + "/" + SemZerosAEsquerda(serie) +
         " está sendo processado por outro usuário.";
}

}  // namespace vk::app
