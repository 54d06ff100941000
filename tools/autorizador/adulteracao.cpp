/*
 * Builds answers that match the schema but not the request, by rewriting the text of chosen
 * elements inside one group of an answer's XML. AdulterarResposta picks the group, the tag and the
 * rewrite for each fault, and TrocarDentro finds and applies it with plain string searches,
 * without an XML parser. A fault it does not handle returns the body unchanged.
 */
#include "tools/autorizador/adulteracao.h"

#include <functional>

namespace vk::autorizador {
namespace {

using TTroca = std::function<std::string(const std::string&)>;

// Every <tag>…</tag> inside each group that opens with "<grupo" gets `troca` of its text; a null
// `troca` removes the element.
std::string TrocarDentro(std::string corpo, const std::string& grupo, const std::string& tag, const TTroca& troca) {
  const std::string abre = "<" + tag + ">", fecha = "</" + tag + ">", fim = "</" + grupo + ">";
  // Groups are searched from g + 1, so a rewrite inside one group cannot stop the next group from
  // being found.
  for (size_t g = corpo.find("<" + grupo); g != std::string::npos; g = corpo.find("<" + grupo, g + 1)) {
    size_t limite = corpo.find(fim, g);
    if (limite == std::string::npos) break;
    // Each search starts at a + 1, which is inside the element just written, so that element is
    // never rewritten twice.
    for (size_t a = corpo.find(abre, g); a != std::string::npos && a < limite; a = corpo.find(abre, a + 1)) {
      const size_t f = corpo.find(fecha, a);
      if (f == std::string::npos || f > limite) break;
      const std::string antes = corpo.substr(a + abre.size(), f - a - abre.size());
      const std::string novo = troca ? abre + troca(antes) + fecha : std::string();
      corpo.replace(a, f + fecha.size() - a, novo);
      // Moves the group's end by the change in length, so later tags are still bounded by the same
      // group. Removing "<chMDFe>X</chMDFe>" (18 characters) moves it back by 18.
      limite = limite + novo.size() - (f + fecha.size() - a);
    }
  }
  return corpo;
}

// Another digest of the same form: the first character moved on.
std::string OutroDigest(const std::string& d) {
  // An empty digest gets a fixed 28-character value, so the fault still yields a non-empty digVal.
  if (d.empty()) return "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  std::string r = d;
  r[0] = r[0] == 'A' ? 'B' : 'A';
  return r;
}

// Any other type becomes 110111, so the result always differs from the input.
std::string OutroTipo(const std::string& t) { return t == "110111" ? "110112" : "110111"; }

// "1" gives "2". A text that stoi cannot read as a number also gives "2".
std::string SeqSeguinte(const std::string& s) {
  try {
    return std::to_string(std::stoi(s) + 1);
  } catch (const std::exception&) {
    return "2";
  }
}

}  // namespace

std::string AdulterarResposta(TFalha falha, std::string corpo) {
  switch (falha) {
    case TFalha::OutroDigval:
      return TrocarDentro(std::move(corpo), "protMDFe", "digVal", OutroDigest);
    case TFalha::DhRecbtoInvalido:
      return TrocarDentro(std::move(corpo), "protMDFe", "dhRecbto", [](const std::string&) { return "garbage"; });
    case TFalha::OutroAmbiente: {
      // Applied to both groups, so the fault works on an authorization answer and on an event
      // answer alike.
      const TTroca outro = [](const std::string& a) { return std::string(a == "1" ? "2" : "1"); };
      corpo = TrocarDentro(std::move(corpo), "protMDFe", "tpAmb", outro);
      return TrocarDentro(std::move(corpo), "retEventoMDFe", "tpAmb", outro);
    }
    case TFalha::EventoSemChave:
      return TrocarDentro(std::move(corpo), "retEventoMDFe", "chMDFe", nullptr);
    case TFalha::EventoOutroTipo:
      return TrocarDentro(std::move(corpo), "retEventoMDFe", "tpEvento", OutroTipo);
    case TFalha::EventoOutraSeq:
      return TrocarDentro(std::move(corpo), "retEventoMDFe", "nSeqEvento", SeqSeguinte);
    default:
      return corpo;
  }
}

}  // namespace vk::autorizador
