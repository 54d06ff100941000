#pragma once
// Test support of the component and web-service tests: the local authorizer as a child process,
// a component configured for it, a fake clock, and a typical road manifest.
#include <sys/types.h>

#include <string>
#include <vector>

#include "core/datetime.h"
#include "services/emissor_mdfe.h"
#include "services/manifestos.h"
#include "services/webservices.h"

namespace vk::teste {

// mdfe-autorizador on a free loopback port with the test PKI; stopped on destruction.
class TAutorizadorLocal {
 public:
  explicit TAutorizadorLocal(const std::vector<std::string>& extras = {});
  ~TAutorizadorLocal();
  TAutorizadorLocal(const TAutorizadorLocal&) = delete;
  TAutorizadorLocal& operator=(const TAutorizadorLocal&) = delete;
  int Porta() const { return FPorta; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(FPorta); }
  const std::string& PastaLog() const { return FLog; }

 private:
  void Encerrar();
  pid_t FPid = -1;
  int FPorta = 0;
  std::string FDados;
  std::string FLog;
};

// A free loopback port with nobody listening on it.
int PortaLivre();

// Waits are recorded, never slept; the clock moves with them.
class TRelogioFalso {
 public:
  std::vector<unsigned> esperas;
  TDateTime agora = EncodeDateTime(2026, 2, 10, 10, 0, 0);
  TRelogio Relogio();
};

// The component set for homologation in SP against `host`, with the test PKI (emitente, serial
// 5A0E0001), the test CA as bundle, short time-outs, files saved in `pasta` and a fake clock.
void Configurar(TEmissorMDFe& emissor, const std::string& host, const std::string& pasta, TRelogioFalso& relogio);

// Adds the typical road manifest (tests/fixtures/xml/mdfe-rodo.xml) with number nMDF.
Manifesto& AdicionarManifestoTipico(TEmissorMDFe& emissor, int nMDF = 123);

// Files of a folder (names only), sorted.
std::vector<std::string> Arquivos(const std::string& pasta);

}  // namespace vk::teste
