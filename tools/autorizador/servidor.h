#pragma once
// The HTTPS side of the authorizer: TLS with mandatory client certificates, the five paths, the
// request/response log and the fault switches.
#include <atomic>
#include <memory>
#include <string>

#include "tools/autorizador/autorizador.h"
#include "tools/autorizador/opcoes.h"

namespace httplib {
class SSLServer;
}

namespace vk::autorizador {

class TServidor {
 public:
  // Loads certificates, schemas and state; raises std::runtime_error with the reason on failure.
  explicit TServidor(TOpcoes opcoes);
  ~TServidor();

  // Binds 127.0.0.1 to the configured port (any free one for 0) and returns it.
  int Vincular();
  // Serves until Parar(); returns false when the server could not run.
  bool Servir();
  void Parar();

 private:
  std::string Responder(const TDescricaoServico& servico, const std::string& corpo);
  bool FalhaAtinge(const TDescricaoServico& servico);
  void Registrar(const TDescricaoServico& servico, const char* sufixo, int numero, const std::string& texto);

  TOpcoes opcoes_;
  std::unique_ptr<TEsquemas> esquemas_;
  std::unique_ptr<TEstado> estado_;
  std::unique_ptr<TCadeiaConfianca> cadeia_;
  std::unique_ptr<TAutorizador> autorizador_;
  std::unique_ptr<httplib::SSLServer> http_;
  std::atomic<int> pedidos_{0};
  std::atomic<int> falhasAplicadas_{0};
};

}  // namespace vk::autorizador
