#pragma once
// Whether an answer of the authorizer belongs to what this program asked: a document protocol
// (protMDFe) to one signed manifest, an event answer to one event. Every path that records or
// trusts an answer asks here, in both layouts, so that no path tolerates what another refuses.
#include <string>
#include <string_view>

#include "mdfe/leiaute300.h"
#include "mdfe/mdfe_classes.h"

namespace vk {

struct TProtocolo300;
struct TRetEvento300;
class TRetInfEvento;

enum class TVeredito {
  Confere,         // the authorization (or registration) of exactly what was asked
  NaoAutoriza,     // a readable answer for it that grants nothing (a rejection, 204, 631...)
  OutroDocumento,  // this key authorized, but with another signed document (digVal)
  OutraChave,      // the protocol of another manifest
  Ilegivel,        // a field that does not fit its type, or an answer from another environment
};

struct TConferencia {
  TVeredito veredito = TVeredito::Ilegivel;
  std::string motivo;  // empty only when it matches
  bool Confere() const { return veredito == TVeredito::Confere; }
};

// The fields of protMDFe/infProt as the answer wrote them.
struct TCamposProtocolo {
  std::string tpAmb, cStat, chMDFe, dhRecbto, nProt, digVal;
};

// What the protocol must be for: the key and digest of the signed document, and the environment
// of this run (1 production, 2 homologation).
struct TDocumentoEnviado {
  std::string chave, digest;
  int tpAmb = 2;
};

TConferencia ConferirProtocoloMDFe(const TCamposProtocolo& p, const TDocumentoEnviado& d);

TCamposProtocolo CamposDoProtocolo(const TProtocolo300& p);
// From a protocol already read into the model (1.00 answers): a date the reader could not take is zero
// and comes out empty.
TCamposProtocolo CamposDoProtocolo(const TProcMDFe& p);
// From the text of a protMDFe element.
TCamposProtocolo CamposDoProtocolo(std::string_view protMDFe);

// The rule in the form the writer and the joiner of the processed document take it.
TConferenciaProtocolo ConferenciaProtocoloMDFe();

// The fields of retEventoMDFe/infEvento (either layout).
struct TCamposRespostaEvento {
  std::string tpAmb, cStat, chMDFe, tpEvento, nSeqEvento, dhRegEvento, nProt;
};

struct TEventoEnviado {
  std::string chave, tpEvento;
  int nSeqEvento = 1;
  int tpAmb = 2;
};

// Confere only for a registration (135, 136) of this key, type and sequence number.
TConferencia ConferirRespostaEvento(const TCamposRespostaEvento& r, const TEventoEnviado& e);
TCamposRespostaEvento CamposDaResposta(const TRetEvento300& r);
TCamposRespostaEvento CamposDaResposta(const TRetInfEvento& r);

// Joins a signed 3.00 MDFe and the answer holding its protMDFe (retMDFe, retConsSitMDFe or the
// protMDFe itself) into mdfeProc 3.00, only when the rule above says the protocol is this
// document's authorization; otherwise `erro` says why and `mdfeProc` is left untouched.
bool JuntarMDFeProc300(std::string_view mdfeAssinado, std::string_view resposta, std::string& mdfeProc,
                       std::string& erro);

}  // namespace vk
