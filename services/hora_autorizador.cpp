/*
 * Finds the authorizer's own time in an answer and passes it, with the send and receive instants,
 * to RegistrarHoraAutorizador.
 */
#include "services/hora_autorizador.h"

#include "core/relogio_autorizador.h"

namespace vk {
namespace {

struct THoraResposta {
  std::string_view raiz;
  std::string_view campo;
};

// The pairs are checked in order, and the first root present decides; an answer with none of these
// roots records nothing.
constexpr THoraResposta kHoras[] = {
    {"retConsStatServMDFe", "dhRecbto"},
    {"retEnviMDFe", "dhRecbto"},
    {"retMDFe", "dhRecbto"},
    {"retEventoMDFe", "dhRegEvento"},
};

// Position just past the opening tag name `nome` (with or without a namespace prefix) from `de`.
std::size_t AposMarca(std::string_view texto, std::string_view nome, std::size_t de) {
  // A match counts only after '<' or a prefix's ':' and before '>' or a space, so a longer tag
  // name such as "<retMDFeX" is skipped.
  for (std::size_t p = texto.find(nome, de); p != std::string_view::npos; p = texto.find(nome, p + 1)) {
    const std::size_t fim = p + nome.size();
    if (p == 0 || fim >= texto.size()) continue;
    const char antes = texto[p - 1], depois = texto[fim];
    if ((antes == '<' || antes == ':') && (depois == '>' || depois == ' ')) return fim;
  }
  return std::string_view::npos;
}

}  // namespace

void MedirRelogioAutorizador(std::string_view resposta, TInstante enviado, TInstante recebido) {
  for (const auto& h : kHoras) {
    const std::size_t raiz = AposMarca(resposta, h.raiz, 0);
    if (raiz == std::string_view::npos) continue;
    std::size_t campo = AposMarca(resposta, h.campo, raiz);
    // Once a root is found, the search ends there: a missing field records nothing.
    if (campo == std::string_view::npos) return;
    campo = resposta.find('>', campo);
    const std::size_t fim = resposta.find('<', campo);
    if (campo == std::string_view::npos || fim == std::string_view::npos) return;
    // Takes the text between the field's '>' and the next '<', then trims leading and trailing
    // spaces and control characters. A value that does not parse records nothing.
    std::string_view valor = resposta.substr(campo + 1, fim - campo - 1);
    while (!valor.empty() && static_cast<unsigned char>(valor.front()) <= ' ') valor.remove_prefix(1);
    while (!valor.empty() && static_cast<unsigned char>(valor.back()) <= ' ') valor.remove_suffix(1);
    TInstante autorizador;
    if (TryParseInstante(valor, autorizador)) RegistrarHoraAutorizador(autorizador, enviado, recebido);
    return;
  }
}

}  // namespace vk
