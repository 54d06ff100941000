// mdfe-autorizador: the local MDF-e authorizer (layouts 1.00 and 3.00). See --help.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <pthread.h>
#include <thread>

#include "tools/autorizador/servidor.h"

int main(int argc, char** argv) {
  using namespace vk::autorizador;
  TOpcoes opcoes;
  try {
    opcoes = LerOpcoes(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "mdfe-autorizador: " << e.what() << '\n';
    return 64;
  }
  if (opcoes.ajuda) {
    std::cout << TextoAjuda();
    return 0;
  }

  // Termination signals are taken by one waiting thread, so that stopping is an ordinary call.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    const bool portaLivre = opcoes.porta == 0;
    TServidor servidor(std::move(opcoes));
    const int porta = servidor.Vincular();
    if (porta <= 0) {
      std::cerr << "mdfe-autorizador: não foi possível escutar em 127.0.0.1\n";
      return 1;
    }
    std::atomic<bool> terminou{false};
    std::thread vigia([&servidor, &terminou, sinais] {
      int sinal = 0;
      sigwait(&sinais, &sinal);
      // A signal may come before the server has started listening, when a stop does nothing:
      // keep asking until the server has returned.
      while (!terminou) {
        servidor.Parar();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    if (portaLivre) std::cout << "porta " << porta << '\n';
    std::cout << "pronto" << std::endl;
    const bool ok = servidor.Servir();
    terminou = true;
    // A stop that did not come from a signal (listen failure) still has to release the watcher.
    pthread_kill(vigia.native_handle(), SIGTERM);
    vigia.join();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "mdfe-autorizador: " << e.what() << '\n';
    return 1;
  }
}
