#pragma once
// The logo printed in the DAMDFE's header: whether the configured image can be used.
#include <string>

namespace vk {

// Largest logo accepted: a print logo is a few hundred pixels; a photograph of tens of megapixels
// or a huge file would only slow every print down (and may not fit in memory).
inline constexpr long long kLogoMaxBytes = 10LL * 1024 * 1024;
inline constexpr long long kLogoMaxPixels = 25LL * 1000 * 1000;

// Empty when the image at `caminho` can be loaded; otherwise why not, in Portuguese
// ("arquivo não encontrado", "formato de imagem não reconhecido", ...).
std::string ProblemaLogo(const std::string& caminho);

// "O logotipo \"<caminho>\" não pôde ser impresso no DAMDFe: <problema>."
std::string MensagemProblemaLogo(const std::string& caminho, const std::string& problema);

}  // namespace vk
