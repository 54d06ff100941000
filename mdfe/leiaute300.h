#pragma once
// Rules of layout 3.00 shared by the writer, the reader and the services: the state whose time
// zone the issuer's date-times are in, date-times with offset, the access key with an alphanumeric CNPJ, the QR-code text of
// infMDFeSupl and the assembly of the processed document (mdfeProc 3.00).
#include <functional>
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "core/fuso_horario.h"
#include "mdfe/conversao.h"

namespace vk {

// ---------------------------------------------------------------- date-times with offset

// The state whose time zone the issuer's date-times are written in (core/fuso_horario.h): the
// issuer's address state, or the state of `cUF` when the address has none that is valid. Every
// date-time the program sets for a document or an event is that state's local time (AgoraUF) and
// is written with the offset its zone has then (DataHoraFusoUF).
std::string UFDoFuso(std::string_view ufEmitente, int cUF);
// A protocol's dhRecbto (written with its offset in whole hours, as the authorizer's zone gave it:
// Brasília's at SVRS) as the local time of a state, to be compared with that state's clock; zero
// stays zero.
TDateTime RecebimentoNaUF(TDateTime dhRecbto, int fusoHoras, std::string_view uf);
// "AAAA-MM-DDThh:mm:ss±hh:00" with an offset in whole hours, as an answer's protocol carried it;
// "" for a zero date.
std::string DataHoraUTC(TDateTime dt, int fusoHoras);
// The offset at the end of such a text ("-03:00" gives -3); false when there is none.
bool LerFusoUTC(std::string_view texto, int& fusoHoras);

// ---------------------------------------------------------------- identifiers

// CNPJ of 14 characters: 12 letters or digits and 2 check digits, each character weighing
// (ASCII code - 48), so a numeric CNPJ checks exactly as always.
bool ValidarCNPJAlfanumerico(std::string_view CNPJ);
// Modulo-11 check digit of the first 43 characters (letters count ASCII - 48); -1 when the text is
// not 43 digits/capital letters.
int DigitoChave300(std::string_view chave43);
// 44 characters `[0-9]{6}[A-Z0-9]{12}[0-9]{26}` with a right check digit.
bool ValidarChave300(std::string_view chave);
// The 44-character key of a 3.00 manifest. `documento` is the issuer's CNPJ (14 characters, letters
// allowed) or CPF (11 digits, left-padded with zeros); punctuation is ignored. `cMDF` 0 draws a
// random code. False (and `chave` empty) when a part does not fit its width.
bool GerarChave300(std::string& chave, int cUF, TDateTime dhEmi, std::string_view documento, int modelo, int serie,
                   int nMDF, int tpEmis, int cMDF);

// ---------------------------------------------------------------- QR code

inline constexpr std::string_view kURLQRCodeMDFe = "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode";

// Signs `dados` with the issuer's private key (RSA, SHA-1, PKCS#1 v1.5) and returns the raw
// signature bytes; throws EVKException when it cannot.
using TAssinadorQRCode = std::function<std::string(std::string_view dados)>;

// Standard base64 (with "+", "/" and "=" padding).
std::string CodificarBase64(std::string_view bytes);

// The text of infMDFeSupl/qrCodMDFe for a 44-character key. The issue type inside the key decides the
// form: 2 (contingency) appends "&sign=" + base64 of the signature of the 44 characters, which
// `assinar` must provide; every other type gives "<url>?chMDFe=KEY&tpAmb=N". Throws EVKException for
// an invalid key or a contingency key without a signer.
std::string QRCodeMDFe(std::string_view chave, TpcnTipoAmbiente tpAmb, const TAssinadorQRCode& assinar = {});
// The same with the base64 signature already at hand (ignored unless the key is a contingency one).
std::string QRCodeMDFe(std::string_view chave, TpcnTipoAmbiente tpAmb, std::string_view assinaturaBase64);

// ---------------------------------------------------------------- processed document

// Whether `protMDFe` (the element's text) is the authorization of the signed document of key
// `chave` and digest `digest` in environment `tpAmb`: empty when it is, otherwise why not. The rule
// belongs to the services (services/protocolo.h); this layer only takes it as given.
using TConferenciaProtocolo =
    std::function<std::string(std::string_view protMDFe, std::string_view chave, std::string_view digest, int tpAmb)>;

// Joins a signed 3.00 `MDFe` (the whole file text or the element) and the authorizer's answer that
// holds its `protMDFe` (retMDFe, retConsSitMDFe or the protMDFe itself) into an mdfeProc 3.00 with
// the XML declaration. Joins only when `conferir` accepts the protocol for this document (no rule,
// no join); otherwise `erro` says why, `mdfeProc` is left untouched and the result is false.
bool JuntarMDFeProc300(std::string_view mdfeAssinado, std::string_view resposta, std::string& mdfeProc,
                       std::string& erro, const TConferenciaProtocolo& conferir);

}  // namespace vk
