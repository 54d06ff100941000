#pragma once
// The UI port without windows: every dialog becomes text on an output stream, in the order the
// actions produce it. Questions take their safe default ("Não") unless the environment says
// VKMDFE_RESPOSTAS=sim.
#include <iosfwd>
#include <string>

#include "core/ui_port.h"

namespace vk::app {

class TUiConsole final : public IUiPort {
 public:
  // `saida` receives every window's text; `respostasSim` answers the questions "Sim".
  TUiConsole(std::ostream& saida, bool respostasSim);
  // Reads VKMDFE_RESPOSTAS from the environment and writes to standard output.
  static bool RespostasSimDoAmbiente();

  bool Mensagem(const std::string& titulo, const std::string& texto, int tipo, int foco) override;
  int MessageDlgBr(const std::string& titulo, const std::string& msg, TMsgDlgType tipo,
                   TMsgDlgButtons botoes) override;
  std::string InputBoxVK(const std::string& titulo, const std::string& textoLabel,
                         const std::string& mascaraTexto) override;
  void Aguarde(const std::string& mensagem, bool progressoAtivo, bool habilitarCancelamento) override;
  int MessageTime(int tempo, const std::string& msg1, const std::string& msg2, bool btnCancelar) override;
  void MostrarRetorno(const TRetornoJanela& retorno) override;
  std::string EscolherCertificado(const std::string& titulo, const std::string& texto,
                                  const std::vector<TCertificadoListado>& certificados,
                                  const std::string& atual) override;
  void MostrarDocumento(const std::string& caminho, const std::string& descricao) override;

 private:
  void Texto(const std::string& texto);  // a dialog text; carriage returns become line breaks
  std::ostream& saida_;
  bool respostasSim_;
  std::string aguardeAberto_;  // text of the open wait window, empty when closed
};

// The dialog texts use carriage returns as line separators (as the windows show them); on a
// terminal each becomes a line break. "\r\n" counts as one.
std::string QuebrasDeLinha(const std::string& texto);

}  // namespace vk::app
