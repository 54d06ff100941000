#include "app/retorno_mdfe.h"

#include "core/arquivo.h"

namespace vk::app {

TfrmRetornoMDFe::TfrmRetornoMDFe(const std::function<TDateTime()>& dataVenc) {
  if (dataVenc) janela_.dataVencCertificado = dataVenc();
}

void TfrmRetornoMDFe::DefinirTexto(const std::string& texto) {
  janela_.linhas.clear();
  std::string linha;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c == '\r' || c == '\n') {
      janela_.linhas.push_back(linha);
      linha.clear();
      if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      linha += c;
    }
  }
  if (!linha.empty() || texto.empty()) janela_.linhas.push_back(linha);
}

void TfrmRetornoMDFe::LoadXML(const std::string& pasta) noexcept {
  janela_.arquivoRetornoWS.clear();
  if (pasta.empty()) return;
  try {
    // Replaced whole: a kill or a full disk while writing leaves the previous text, never a part.
    const std::string arquivo = pasta + "temp.xml";
    std::string texto;
    for (const auto& linha : janela_.linhas) texto += linha + '\n';
    GravarArquivoAtomico(arquivo, texto);
    janela_.arquivoRetornoWS = arquivo;
  } catch (const std::exception&) {
  }
}

void TfrmRetornoMDFe::ShowModal() const { UiPort().MostrarRetorno(janela_); }

}  // namespace vk::app
