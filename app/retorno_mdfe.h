#pragma once
// The return window as the actions use it: created, filled line by line, shown once, freed.
// Creating it reads the configured certificate's expiry date, so a certificate missing from the
// store fails at creation, before anything is shown.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/ui_port.h"

namespace vk::app {

// The warning about this computer's clock (positive `desvio`: ahead of the authorizer's); "" within
// kToleranciaRelogio.
std::string AvisoRelogio(std::chrono::seconds desvio);
// The difference itself, whatever its size, as the status action shows it.
std::string TextoDiferencaRelogio(std::optional<std::chrono::seconds> desvio);
// The warning about a certificate that ends within 30 days of `agora` (or has ended); "" otherwise.
// Both times are the machine's local time, as the certificate's date is read.
std::string AvisoCertificado(TDateTime vencimento, TDateTime agora);

class TfrmRetornoMDFe {
 public:
  using TAvisos = std::function<std::vector<std::string>()>;
  // `dataVenc` reads Configuracoes.Certificados.DataVenc of the component; it may throw. `avisos`,
  // asked when the window is shown, gives the warnings that close its message.
  explicit TfrmRetornoMDFe(const std::function<TDateTime()>& dataVenc, TAvisos avisos = {});

  // The "Mensagem" page (cxmmMensagem).
  void Adicionar(const std::string& linha) { janela_.linhas.push_back(linha); }
  // Replaces the whole text; carriage returns and line feeds separate its lines.
  void DefinirTexto(const std::string& texto);
  const std::vector<std::string>& Linhas() const { return janela_.linhas; }

  // LoadXML: writes the message lines to "temp.xml" in `pasta` (replacing it) and shows that file
  // on the "Retorno WS" page. The file only repeats what the window shows: when it cannot be
  // written the page stays empty and nothing is raised, whatever the action recorded stands.
  void LoadXML(const std::string& pasta) noexcept;
  // Shows a file on the "XML Enviado" page.
  void MostrarXMLEnviado(const std::string& arquivo) { janela_.arquivoXMLEnviado = arquivo; }

  // Shows the window modally through the UI port, the warnings after the message.
  void ShowModal() const;
  const TRetornoJanela& Janela() const { return janela_; }

 private:
  TRetornoJanela janela_;
  TAvisos avisos_;
};

}  // namespace vk::app
