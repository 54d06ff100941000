#pragma once
// Certificates on tokens and smart cards (A3), reached through a PKCS#11 module. The private key
// never leaves the device: the key handed out signs through the module. One session per process is
// opened and logged in on first use and kept for every signature and TLS handshake, since a real
// device takes hundreds of milliseconds per login.
//
// The PIN comes from VKMDFE_CERT_PIN or, failing that, from a prompt through the UI port; it is
// never stored, logged or shown.
#include <string>
#include <vector>

#include "services/certificados.h"

namespace vk {

// The user's answer to a refused PIN, from the flags the token reports after the refusal.
struct TSituacaoPin {
  bool incorreto = false;     // the token said the PIN is wrong
  bool travado = false;       // CKR_PIN_LOCKED or CKF_USER_PIN_LOCKED
  bool ultimaTentativa = false;  // CKF_USER_PIN_FINAL_TRY
  bool poucasTentativas = false; // CKF_USER_PIN_COUNT_LOW
};
std::string MensagemPinRecusado(const TSituacaoPin& s, const std::string& token);

// Every certificate on the tokens present in the module's slots, without keys (no login needed).
std::vector<TCertificado> CertificadosNoToken(const std::string& modulo);

// The certificate of that serial number with its key on the token, logging in when the session of
// this process is not yet logged in. Raises EVKException with a Portuguese message: module not
// found or not loadable, no token present, certificate not found, PIN missing, wrong or locked.
TCertificado CarregarDoToken(const std::string& modulo, const std::string& numeroSerie);

// Forgets the session (after a failure that may mean the token was pulled out): the next use loads
// the module's slots again and logs in anew. Keys already handed out stay valid objects but fail.
void EsquecerSessaoToken();

// How many times this process logged in to a token (the session is reused otherwise).
int LoginsNoToken();

}  // namespace vk
