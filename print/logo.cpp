/*
 * Checks a logo file step by step, cheapest first: existence, kind, readability and byte size
 * against kLogoMaxBytes, then image format and pixel count through Qt, then the full decode. The
 * first failing check returns its reason, and an empty string means the image decoded.
 * MensagemProblemaLogo wraps a reason into the sentence shown to the user.
 */
#include "print/logo.h"

#include <QImage>
#include <QImageReader>

#include <filesystem>
#include <fstream>

#include "print/renderizador.h"

namespace vk {

std::string ProblemaLogo(const std::string& caminho) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code overload keeps filesystem failures from throwing; a status error is reported as
  // not found.
  const auto estado = fs::status(caminho, ec);
  if (ec || !fs::exists(estado)) return "arquivo não encontrado";
  if (!fs::is_regular_file(estado)) return "não é um arquivo";
  // Opening a stream is the readability test; the temporary stream is closed at once.
  if (!std::ifstream(caminho, std::ios::binary)) return "sem permissão de leitura";
  const auto bytes = fs::file_size(caminho, ec);
  if (ec) return "não foi possível ler o arquivo";
  if (bytes == 0) return "arquivo vazio";
  // Example: a 15 MB file reports "15 MB; o máximo é 10 MB"; integer division truncates the
  // megabyte figures.
  if (static_cast<long long>(bytes) > kLogoMaxBytes)
    return "arquivo grande demais (" + std::to_string(bytes / (1024 * 1024)) + " MB; o máximo é " +
           std::to_string(kLogoMaxBytes / (1024 * 1024)) + " MB)";
  relatorio::GarantirAplicacaoQt();
  QImageReader leitor(QString::fromStdString(caminho));
  // The format is decided from the bytes, so a logo with a misleading extension is still read.
  leitor.setDecideFormatFromContent(true);
  if (!leitor.canRead()) return "formato de imagem não reconhecido";
  const QSize tamanho = leitor.size();
  // size() comes before read(), so an oversized image is rejected without decoding; an invalid
  // size skips this check. The 64-bit product keeps int from overflowing: 6000 x 5000 = 30,000,000
  // exceeds 25,000,000.
  if (tamanho.isValid() && static_cast<long long>(tamanho.width()) * tamanho.height() > kLogoMaxPixels)
    return "imagem grande demais (" + std::to_string(tamanho.width()) + " x " + std::to_string(tamanho.height()) +
           " pixels; o máximo é " + std::to_string(kLogoMaxPixels / 1000000) + " megapixels)";
  const QImage imagem = leitor.read();
  if (imagem.isNull()) return "imagem danificada ou ilegível (" + leitor.errorString().toStdString() + ")";
  return {};
}

std::string MensagemProblemaLogo(const std::string& caminho, const std::string& problema) {
  return "O logotipo \"" + caminho + "\" não pôde ser impresso no DAMDFe: " + problema + ".";
}

}  // namespace vk
