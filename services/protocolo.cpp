/*
 * Checks that an authorizer's answer belongs to what was sent. A protocol is checked against the
 * signed manifest's key, digest and environment; an event answer is checked against its key, type
 * and sequence. Each layout is first flattened into string fields, whether it comes from the 3.00
 * model, the 1.00 model or raw protMDFe text, so one check serves them all. The checks run in a
 * fixed order and return the first failure as a verdict with its reason.
 */
#include "services/protocolo.h"

#include <algorithm>
#include <cctype>

#include "core/datetime.h"
#include "services/evento_mdfe.h"
#include "services/webservices300.h"

namespace vk {
namespace {

// Exactly n decimal digits, so an empty field fails for any n above zero.
bool Digitos(std::string_view s, std::size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Trims leading and trailing bytes at or below space; the unsigned cast keeps UTF-8 bytes above
// 127.
std::string Aparado(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

// The content of the first <nome> inside `texto`.
std::string Conteudo(std::string_view texto, std::string_view nome) {
  // Only a bare open tag matches, so a tag with attributes or a namespace prefix is not found and
  // the result is empty.
  const std::string abre = "<" + std::string(nome) + ">";
  const std::size_t p = texto.find(abre);
  if (p == std::string_view::npos) return {};
  // The close tag is searched from the open tag on, so the content ends at the first matching
  // close.
  const std::size_t f = texto.find("</" + std::string(nome) + ">", p);
  if (f == std::string_view::npos) return {};
  return Aparado(texto.substr(p + abre.size(), f - p - abre.size()));
}

// The element <nome ...>...</nome>, tags included.
std::string_view Elemento(std::string_view texto, std::string_view nome) {
  for (std::size_t p = texto.find("<" + std::string(nome)); p != std::string_view::npos;
       p = texto.find("<" + std::string(nome), p + 1)) {
    const std::size_t d = p + 1 + nome.size();
    if (d >= texto.size() || (texto[d] != '>' && texto[d] != ' ')) continue;
    const std::string fecha = "</" + std::string(nome) + ">";
    const std::size_t f = texto.find(fecha, p);
    if (f == std::string_view::npos) return {};
    return texto.substr(p, f + fecha.size() - p);
  }
  return {};
}

// TDateTimeUTC: AAAA-MM-DDThh:mm:ss with the offset -hh:00 or +hh:00 (up to 12 hours), a real date.
bool DataHoraComFuso(std::string_view t) {
  // The length is 25: 19 characters for the date and time, then an offset of six such as -03:00.
  // The year must start with 20.
  if (t.size() != 25 || t[10] != 'T' || t.substr(0, 2) != "20") return false;
  TDateTime dh;
  // The first 19 characters must parse as a real date and time, and a zero result is refused too.
  if (!TryParseDateTime(t.substr(0, 19), dh) || dh.IsZero()) return false;
  int fuso = 0;
  // The minutes of the offset must be :00, and its hour must lie between -11 and +12.
  return LerFusoUTC(t, fuso) && t.substr(22) == ":00" && fuso >= -11 && fuso <= 12;
}

// base64Binary, as the schema types digVal: groups of four, "=" only as the last padding.
bool Base64(std::string_view s) {
  // The length must be a nonzero multiple of four.
  if (s.empty() || s.size() % 4 != 0) return false;
  std::size_t fim = s.size();
  while (fim > s.size() - 2 && s[fim - 1] == '=') --fim;
  return std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(fim),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '/'; });
}

TConferencia Veredito(TVeredito v, std::string motivo) { return {v, std::move(motivo)}; }

// Only the first 40 bytes of the value enter the message, and the cut may split a UTF-8 character.
TConferencia Ilegivel(const std::string& campo, const std::string& valor) {
  return Veredito(TVeredito::Ilegivel, "o campo " + campo + " da resposta (\"" + valor.substr(0, 40) +
                                           "\") não é válido");
}

TConferencia ConferirAmbiente(const std::string& tpAmb, int esperado) {
  // A malformed environment and a foreign one both give Ilegivel; only the message tells them
  // apart.
  if (tpAmb != "1" && tpAmb != "2") return Ilegivel("tpAmb", tpAmb);
  if (tpAmb != std::to_string(esperado))
    return Veredito(TVeredito::Ilegivel, std::string("a resposta é do ambiente de ") +
                                             (tpAmb == "1" ? "produção" : "homologação") + ", não do desta execução");
  return {TVeredito::Confere, {}};
}

}  // namespace

TConferencia ConferirProtocoloMDFe(const TCamposProtocolo& p, const TDocumentoEnviado& d) {
  // The environment comes first, so no answer from another environment is judged any further.
  if (auto a = ConferirAmbiente(p.tpAmb, d.tpAmb); !a.Confere()) return a;
  if (!Digitos(p.cStat, 3)) return Ilegivel("cStat", p.cStat);
  const bool autorizacao = p.cStat == "100";
  if (autorizacao && !Digitos(p.chMDFe, 44)) return Ilegivel("chMDFe", p.chMDFe);
  // A rejection with an empty key falls through to NaoAutoriza. A non-empty different key is
  // OutraChave whatever the status.
  if (p.chMDFe != d.chave && (autorizacao || !p.chMDFe.empty()))
    return Veredito(TVeredito::OutraChave, "a chave do protocolo (" + p.chMDFe + ") difere da chave do MDF-e (" + d.chave + ")");
  if (!autorizacao) return Veredito(TVeredito::NaoAutoriza, "o protocolo não é de autorização (cStat " + p.cStat + ")");
  // The date, protocol number and digest are checked only for an authorization (cStat 100).
  if (!DataHoraComFuso(p.dhRecbto)) return Ilegivel("dhRecbto", p.dhRecbto);
  if (!Digitos(p.nProt, 15)) return Ilegivel("nProt", p.nProt);
  if (!Base64(p.digVal)) return Ilegivel("digVal", p.digVal);
  // An empty expected digest never matches, so a manifest without a recorded digest is never
  // confirmed.
  if (d.digest.empty() || p.digVal != d.digest)
    return Veredito(TVeredito::OutroDocumento, "o digVal do protocolo difere do DigestValue do MDF-e assinado");
  return {TVeredito::Confere, {}};
}

TCamposProtocolo CamposDoProtocolo(const TProtocolo300& p) {
  // A zero in the model means absent and becomes empty, so it fails Digitos instead of reading as
  // "0".
  return {p.tpAmb == 0 ? std::string() : std::to_string(p.tpAmb), p.cStat == 0 ? std::string() : std::to_string(p.cStat),
          p.chMDFe, p.dhRecbto, p.nProt, p.digVal};
}

TCamposProtocolo CamposDoProtocolo(const TProcMDFe& p) {
  return {TpAmbToStr(p.tpAmb), p.cStat == 0 ? std::string() : std::to_string(p.cStat), p.chMDFe,
          DataHoraUTC(p.dhRecbto, p.FusoRecbto), p.nProt, p.digVal};
}

TCamposProtocolo CamposDoProtocolo(std::string_view protMDFe) {
  // Each field is the first element of that name anywhere in the text.
  return {Conteudo(protMDFe, "tpAmb"),    Conteudo(protMDFe, "cStat"), Conteudo(protMDFe, "chMDFe"),
          Conteudo(protMDFe, "dhRecbto"), Conteudo(protMDFe, "nProt"), Conteudo(protMDFe, "digVal")};
}

TConferenciaProtocolo ConferenciaProtocoloMDFe() {
  // Only the reason leaves the callback: an empty string means the protocol matched, and any text
  // is the refusal.
  return [](std::string_view protMDFe, std::string_view chave, std::string_view digest, int tpAmb) {
    return ConferirProtocoloMDFe(CamposDoProtocolo(protMDFe),
                                 {std::string(chave), std::string(digest), tpAmb})
        .motivo;
  };
}

TConferencia ConferirRespostaEvento(const TCamposRespostaEvento& r, const TEventoEnviado& e) {
  if (!Digitos(r.cStat, 3)) return Ilegivel("cStat", r.cStat);
  // A status other than 135 or 136 is NaoAutoriza before the environment is even looked at.
  if (r.cStat != "135" && r.cStat != "136")
    return Veredito(TVeredito::NaoAutoriza, "o evento não foi registrado (cStat " + r.cStat + ")");
  if (auto a = ConferirAmbiente(r.tpAmb, e.tpAmb); !a.Confere()) return a;
  if (r.chMDFe != e.chave) return Ilegivel("chMDFe", r.chMDFe);
  if (r.tpEvento != e.tpEvento) return Ilegivel("tpEvento", r.tpEvento);
  // The sequence is compared as text, so "01" does not match 1.
  if (r.nSeqEvento != std::to_string(e.nSeqEvento)) return Ilegivel("nSeqEvento", r.nSeqEvento);
  if (!Digitos(r.nProt, 15)) return Ilegivel("nProt", r.nProt);
  if (!DataHoraComFuso(r.dhRegEvento)) return Ilegivel("dhRegEvento", r.dhRegEvento);
  return {TVeredito::Confere, {}};
}

TCamposRespostaEvento CamposDaResposta(const TRetEvento300& r) {
  return {r.tpAmb == 0 ? std::string() : std::to_string(r.tpAmb),
          r.cStat == 0 ? std::string() : std::to_string(r.cStat),
          r.chMDFe,
          r.tpEvento,
          r.nSeqEvento == 0 ? std::string() : std::to_string(r.nSeqEvento),
          r.dhRegEvento,
          r.nProt};
}

TCamposRespostaEvento CamposDaResposta(const TRetInfEvento& r) {
  // The type as read from the answer is preferred, with the enum's text used when it is empty. The
  // registration time uses a fixed offset of -3.
  return {TpAmbToStr(r.tpAmb),
          r.cStat == 0 ? std::string() : std::to_string(r.cStat),
          r.chMDFe,
          r.tpEventoLido.empty() ? TpEventoToStr(r.tpEvento) : r.tpEventoLido,
          r.nSeqEvento == 0 ? std::string() : std::to_string(r.nSeqEvento),
          DataHoraUTC(r.dhRegEvento, -3),
          r.nProt};
}

bool JuntarMDFeProc300(std::string_view mdfeAssinado, std::string_view resposta, std::string& mdfeProc,
                       std::string& erro) {
  // Passes this file's protocol rule, so the join refuses exactly what ConferirProtocoloMDFe
  // refuses.
  return JuntarMDFeProc300(mdfeAssinado, resposta, mdfeProc, erro, ConferenciaProtocoloMDFe());
}

}  // namespace vk
