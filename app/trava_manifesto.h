#pragma once
// One manifest, one process at a time: actions that send, query or record a manifest hold an
// exclusive lock on a small file of their own for their whole run. The SIMDFE record lock cannot
// serve, since the action itself edits that row; an open-file-description lock also keeps two
// actions of one process (the screens run several) apart and is dropped by the kernel if the
// process dies, so a killed run never leaves the manifest blocked.
#include <memory>
#include <string>

namespace vk::app {

class TTravaManifesto {
 public:
  // Tries once (no wait) to lock `<pastaMDFe>/<codigo>-<serie>.lck`, creating the file when it is
  // missing. Throws EVKException naming the file when it cannot be created or locked for any
  // reason other than another holder.
  TTravaManifesto(const std::string& pastaMDFe, const std::string& codigo, const std::string& serie);
  ~TTravaManifesto();
  TTravaManifesto(const TTravaManifesto&) = delete;
  TTravaManifesto& operator=(const TTravaManifesto&) = delete;

  // False when another action holds the manifest.
  bool Obtida() const { return fd_ >= 0; }
  const std::string& Arquivo() const { return arquivo_; }

 private:
  std::string arquivo_;
  int fd_ = -1;
};

// For a screen about to write the rows of a manifest it shows (stored number and series, zero-padded):
// takes the manifest's lock, which a send holds for its whole run, and under it reads the manifest's
// state from the files of `pastaFirma`. A screen opened before a send may be stale: only a manifest
// still pending ("P", no register row) may have its rows written. Returns the lock, to be held until
// the rows are written, or null with `motivo` saying why not.
std::unique_ptr<class TTravaManifesto> TravarManifestoPendente(const std::string& pastaFirma, const std::string& pastaMDFe,
                                                               const std::string& codigo, const std::string& serie,
                                                               std::string& motivo);

// "O MDF-e N/S está sendo processado por outro usuário." with the number and series as integers.
std::string MensagemManifestoEmUso(const std::string& codigo, const std::string& serie);

}  // namespace vk::app
