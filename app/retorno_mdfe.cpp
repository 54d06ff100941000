/*
 * Composes the clock and certificate warnings that close the return window, and implements the
 * window's text handling. DefinirTexto and Adicionar fill the lines in janela_, and LoadXML
 * mirrors whatever lines exist when it is called into a file. ShowModal appends the warnings to a
 * copy of the window and passes it to the UI port.
 */
#include "app/retorno_mdfe.h"

#include <cmath>

#include "core/arquivo.h"
#include "core/relogio_autorizador.h"

namespace vk::app {
namespace {

std::string Plural(long long n, const char* singular, const char* plural) {
  // Only exactly 1 takes the singular; 0 reads "0 segundos".
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

std::string Duracao(std::chrono::seconds d) {
  // The sign is dropped here; Sentido states the direction separately.
  const long long s = d.count() < 0 ? -d.count() : d.count();
  if (s < 60) return Plural(s, "segundo", "segundos");
  const std::string minutos = Plural(s / 60, "minuto", "minutos");
  // 125 s gives "2 minutos e 5 segundos"; 120 s gives just "2 minutos".
  return s % 60 ? minutos + " e " + Plural(s % 60, "segundo", "segundos") : minutos;
}

// Zero would read "atrasado"; TextoDiferencaRelogio answers zero before asking.
const char* Sentido(std::chrono::seconds d) { return d.count() > 0 ? "adiantado" : "atrasado"; }

}  // namespace

std::string AvisoRelogio(std::chrono::seconds desvio) {
  const auto absoluto = desvio < std::chrono::seconds{0} ? -desvio : desvio;
  // A difference exactly at the tolerance still gives no warning.
  if (absoluto <= kToleranciaRelogio) return {};
  // Rounds to the nearest minute, halves away from zero: 150 s gives 3. The text always says
  // "minutos", even for 1.
  const long long minutos = std::llround(static_cast<double>(absoluto.count()) / 60.0);
  return "O relógio deste computador está " + std::to_string(minutos) + " minutos " + Sentido(desvio) +
         " em relação ao autorizador; acerte-o para evitar rejeições de data.";
}

std::string TextoDiferencaRelogio(std::optional<std::chrono::seconds> desvio) {
  if (!desvio) return "Relógio: a resposta não trouxe a hora do autorizador com o fuso; a diferença não foi medida.";
  if (desvio->count() == 0) return "Relógio: este computador está de acordo com o autorizador.";
  return "Relógio: este computador está " + Duracao(*desvio) + " " + Sentido(*desvio) +
         " em relação ao autorizador.";
}

std::string AvisoCertificado(TDateTime vencimento, TDateTime agora) {
  // A zero date means no expiry was read, so there is no warning.
  if (vencimento.IsZero()) return {};
  if (vencimento < agora)
    return "O certificado digital venceu em " + DataHoraBR(vencimento) + "; instale um certificado válido.";
  // TDateTime counts days, so more than 30 days left means no warning.
  if (vencimento.value - agora.value > 30.0) return {};
  // Rounded down: 0.7 days left reads "vence hoje", 1.2 reads "vence em 1 dia".
  const long long dias = static_cast<long long>(std::floor(vencimento.value - agora.value));
  const std::string quando = dias == 0 ? "vence hoje" : "vence em " + Plural(dias, "dia", "dias");
  return "O certificado digital " + quando + " (" + DataHoraBR(vencimento) +
         "); renove-o para não interromper as emissões.";
}

TfrmRetornoMDFe::TfrmRetornoMDFe(const std::function<TDateTime()>& dataVenc, TAvisos avisos)
    : avisos_(std::move(avisos)) {
  // Read once, here; an exception from the reader leaves the constructor. Without a reader the
  // date keeps its default.
  if (dataVenc) janela_.dataVencCertificado = dataVenc();
}

void TfrmRetornoMDFe::DefinirTexto(const std::string& texto) {
  janela_.linhas.clear();
  std::string linha;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    // CR, LF and the CRLF pair each end exactly one line; the pair is not counted twice.
    if (c == '\r' || c == '\n') {
      janela_.linhas.push_back(linha);
      linha.clear();
      if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      linha += c;
    }
  }
  // A trailing separator adds no empty last line: "a\r\n" gives ["a"]. Empty text still yields one
  // empty line.
  if (!linha.empty() || texto.empty()) janela_.linhas.push_back(linha);
}

void TfrmRetornoMDFe::LoadXML(const std::string& pasta) noexcept {
  // Cleared first, so a failed write leaves the page empty rather than pointing at an older file.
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

void TfrmRetornoMDFe::ShowModal() const {
  // The warnings are asked for on every show, not at construction.
  const std::vector<std::string> avisos = avisos_ ? avisos_() : std::vector<std::string>{};
  if (avisos.empty()) {
    UiPort().MostrarRetorno(janela_);
    return;
  }
  // A copy, so shown warnings never accumulate in janela_; the empty line separates them from the
  // message.
  TRetornoJanela janela = janela_;
  janela.linhas.emplace_back();
  janela.linhas.insert(janela.linhas.end(), avisos.begin(), avisos.end());
  UiPort().MostrarRetorno(janela);
}

}  // namespace vk::app
