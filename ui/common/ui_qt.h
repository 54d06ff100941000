#pragma once
// The UI port with real windows.
#include <string>

#include "core/ui_port.h"

namespace vk::ui {

class TUiQt final : public IUiPort {
 public:
  bool Mensagem(const std::string& titulo, const std::string& texto, int tipo, int foco) override;
  int MessageDlgBr(const std::string& titulo, const std::string& msg, TMsgDlgType tipo,
                   TMsgDlgButtons botoes) override;
  std::string InputBoxVK(const std::string& titulo, const std::string& textoLabel,
                         const std::string& mascaraTexto) override;
  std::string SenhaVK(const std::string& titulo, const std::string& textoLabel) override;
  void Aguarde(const std::string& mensagem, bool progressoAtivo, bool habilitarCancelamento) override;
  int MessageTime(int tempo, const std::string& msg1, const std::string& msg2, bool btnCancelar) override;
  void MostrarRetorno(const TRetornoJanela& retorno) override;
  std::string EscolherCertificado(const std::string& titulo, const std::string& texto,
                                  const std::vector<TCertificadoListado>& certificados,
                                  const std::string& atual) override;
  void MostrarDocumento(const std::string& caminho, const std::string& descricao) override;

  // The certificate store's folder, so the choice also lists the files that need a password.
  void PastaLoja(std::string pasta) { FPastaLoja = std::move(pasta); }

 private:
  std::string FPastaLoja;
};

// Creates the QApplication (before anything creates a plain QGuiApplication) when there is none.
void CriarAplicacao(int& argc, char** argv);

}  // namespace vk::ui
