// libp11's keys are legacy RSA objects: reaching into one takes the deprecated RSA interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "services/certificados_token.h"

#include <libp11.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "core/errors.h"
#include "core/ui_port.h"
#include "services/openssl_raii.h"
#include "services/xml_seguro.h"

namespace vk {

namespace {

// Return values of PKCS#11 (the standard's numbers) that change what the user is told.
constexpr unsigned long kCkrPinIncorrect = 0xA0;
constexpr unsigned long kCkrPinLocked = 0xA4;

// One loaded module with its slots, and the slot logged in to. A module once loaded is never
// unloaded: the keys handed out point into it, and a key outliving its module would be a dangling
// pointer instead of a clean failure.
struct TModuloCarregado {
  std::string caminho;
  PKCS11_CTX* ctx = nullptr;
  PKCS11_SLOT* slots = nullptr;
  unsigned int nSlots = 0;
  PKCS11_SLOT* logado = nullptr;
  PKCS11_SLOT* relidos = nullptr;  // the slots listed again after a refused PIN, for its flags
  unsigned int nRelidos = 0;
  std::map<std::string, TCertificado> carregados;  // by normalised serial number
};

struct TSessoes {
  std::unique_ptr<TModuloCarregado> atual;
  std::vector<std::unique_ptr<TModuloCarregado>> aposentados;
  int logins = 0;
};

// Never destroyed: at exit the keys still held elsewhere may point into its modules.
TSessoes& Sessoes() {
  static TSessoes* s = new TSessoes;
  return *s;
}

std::string Mostravel(const std::string& s) { return xml::TextoMostravel(s); }

std::string NomeDoToken(const PKCS11_SLOT* slot) {
  std::string nome = slot && slot->token && slot->token->label ? slot->token->label : "";
  while (!nome.empty() && nome.back() == ' ') nome.pop_back();
  return nome.empty() ? std::string("sem nome") : nome;
}

void CarregarModulo(TModuloCarregado& m) {
  struct stat st {};
  if (::stat(m.caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw EVKException("Módulo PKCS#11 do certificado não encontrado: " + Mostravel(m.caminho) +
                       " (confira ModuloPKCS11 na seção [Certificado] do VKMDFe.ini).");
  m.ctx = PKCS11_CTX_new();
  if (!m.ctx || PKCS11_CTX_load(m.ctx, m.caminho.c_str()) != 0) {
    const std::string erro = ossl::ErroOpenSSL();
    throw EVKException("Não foi possível carregar o módulo PKCS#11 do certificado " + Mostravel(m.caminho) +
                       (erro.empty() ? std::string(".") : ": " + erro));
  }
  if (PKCS11_enumerate_slots(m.ctx, &m.slots, &m.nSlots) != 0) {
    const std::string erro = ossl::ErroOpenSSL();
    throw EVKException("O módulo PKCS#11 do certificado " + Mostravel(m.caminho) +
                       " não listou seus leitores: " + erro);
  }
}

TModuloCarregado& Modulo(const std::string& caminho) {
  TSessoes& s = Sessoes();
  if (s.atual && s.atual->caminho == caminho) return *s.atual;
  if (s.atual) s.aposentados.push_back(std::move(s.atual));
  auto m = std::make_unique<TModuloCarregado>();
  m->caminho = caminho;
  try {
    CarregarModulo(*m);
  } catch (...) {
    s.aposentados.push_back(std::move(m));  // a half-loaded module is kept out of the way, not freed
    throw;
  }
  s.atual = std::move(m);
  return *s.atual;
}

// Slots holding an initialised token; an empty reader or a blank token is no token at all.
std::vector<PKCS11_SLOT*> SlotsComToken(TModuloCarregado& m) {
  std::vector<PKCS11_SLOT*> r;
  for (unsigned int i = 0; i < m.nSlots; ++i)
    if (m.slots[i].token && m.slots[i].token->initialized) r.push_back(&m.slots[i]);
  return r;
}

std::string SemToken(const TModuloCarregado& m) {
  return "Nenhum token ou cartão com certificado presente no módulo " + Mostravel(m.caminho) +
         ": conecte o token (ou insira o cartão) e tente de novo.";
}

TCertificado SoCertificado(const PKCS11_CERT& c, const std::string& modulo) {
  if (!c.x509) return {};
  X509_up_ref(c.x509);
  return TCertificado(ossl::Compartilhar(ossl::X509Ptr(c.x509)), nullptr, modulo, modulo);
}

struct TAchado {
  PKCS11_SLOT* slot = nullptr;
  PKCS11_CERT* cert = nullptr;
};

TAchado AcharCertificado(TModuloCarregado& m, const std::string& serie) {
  const auto slots = SlotsComToken(m);
  if (slots.empty()) throw EVKException(SemToken(m));
  for (PKCS11_SLOT* slot : slots) {
    PKCS11_CERT* certs = nullptr;
    unsigned int n = 0;
    if (PKCS11_enumerate_certs(slot->token, &certs, &n) != 0) {
      ossl::ErroOpenSSL();
      continue;
    }
    for (unsigned int i = 0; i < n; ++i) {
      const TCertificado c = SoCertificado(certs[i], m.caminho);
      if (!c.Vazio() && MesmoNumeroSerie(c.NumeroSerie(), serie)) return {slot, &certs[i]};
    }
  }
  throw EVKException("Certificado Digital não encontrado!\r\nNenhum certificado com o número de série " +
                     Mostravel(NormalizarNumeroSerie(serie)) + " no token do módulo " + Mostravel(m.caminho) + ".");
}

// The PIN: the environment for runs without a person, otherwise the user types it.
std::string PinDoUsuario(const PKCS11_SLOT* slot) {
  if (const char* env = std::getenv("VKMDFE_CERT_PIN"); env && *env) return env;
  const std::string pin = UiPort().SenhaVK("Token " + NomeDoToken(slot), "PIN do certificado:");
  if (pin.empty())
    throw EVKException("PIN do certificado não informado (token " + Mostravel(NomeDoToken(slot)) +
                       "): defina VKMDFE_CERT_PIN ou digite o PIN quando o programa pedir.");
  return pin;
}

// What the token says after a refused login: the reason of libp11's error, then its flags read
// anew (into a list of their own: the slots in use stay as they are).
TSituacaoPin SituacaoAposRecusa(TModuloCarregado& m, std::size_t indice) {
  TSituacaoPin s;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    if (static_cast<int>(ERR_GET_LIB(e)) != ERR_get_CKR_code()) continue;
    const unsigned long rv = static_cast<unsigned long>(ERR_GET_REASON(e));
    s.incorreto = s.incorreto || rv == kCkrPinIncorrect;
    s.travado = s.travado || rv == kCkrPinLocked;
  }
  if (!m.relidos && PKCS11_enumerate_slots(m.ctx, &m.relidos, &m.nRelidos) != 0) m.relidos = nullptr;
  if (m.relidos && indice < m.nRelidos && m.relidos[indice].token) {
    const PKCS11_TOKEN* t = m.relidos[indice].token;
    s.travado = s.travado || t->userPinLocked;
    s.ultimaTentativa = t->userPinFinalTry;
    s.poucasTentativas = t->userPinCountLow;
  }
  ossl::ErroOpenSSL();
  return s;
}

void Entrar(TModuloCarregado& m, PKCS11_SLOT* slot) {
  if (m.logado == slot) return;
  const std::string nome = NomeDoToken(slot);
  if (slot->token->userPinLocked) throw EVKException(MensagemPinRecusado({false, true, false, false}, nome));
  std::string pin = PinDoUsuario(slot);
  const bool entrou = PKCS11_open_session(slot, 0) == 0 && PKCS11_login(slot, 0, pin.c_str()) == 0;
  OPENSSL_cleanse(pin.data(), pin.size());
  if (!entrou) {
    const TSituacaoPin situacao = SituacaoAposRecusa(m, static_cast<std::size_t>(slot - m.slots));
    // A new attempt (the user types the PIN again) starts from a fresh module session.
    EsquecerSessaoToken();
    throw EVKException(MensagemPinRecusado(situacao, nome));
  }
  m.logado = slot;
  ++Sessoes().logins;
}

// xmlsec signs only with a key it takes for private, which it decides by the private exponent; a
// token's key has none in memory, since every private operation runs on the token through libp11's
// RSA method. A placeholder exponent makes it count as private and is never used for arithmetic:
// the method in place does every private operation.
void MarcarComoPrivada(EVP_PKEY* pkey) {
  RSA* rsa = EVP_PKEY_get1_RSA(pkey);
  if (!rsa) {
    ossl::ErroOpenSSL();
    return;
  }
  const BIGNUM* d = nullptr;
  RSA_get0_key(rsa, nullptr, nullptr, &d);
  if (!d) {
    BIGNUM* marcador = BN_new();
    if (marcador && BN_one(marcador) && RSA_set0_key(rsa, nullptr, nullptr, marcador) == 1) marcador = nullptr;
    BN_free(marcador);
  }
  RSA_free(rsa);
}

}  // namespace

std::string MensagemPinRecusado(const TSituacaoPin& s, const std::string& token) {
  const std::string nome = Mostravel(token);
  if (s.travado)
    return "O token " + nome + " está bloqueado: o PIN do certificado foi digitado errado vezes demais. "
           "Desbloqueie-o com o PUK ou com a ferramenta do fornecedor.";
  if (!s.incorreto) return "O token " + nome + " recusou o PIN do certificado.";
  std::string msg = "PIN do certificado incorreto (token " + nome + ").";
  if (s.ultimaTentativa)
    msg += " Resta uma tentativa: mais um erro bloqueia o token.";
  else if (s.poucasTentativas)
    msg += " Restam poucas tentativas antes de o token ser bloqueado.";
  return msg;
}

std::vector<TCertificado> CertificadosNoToken(const std::string& modulo) {
  TModuloCarregado& m = Modulo(modulo);
  std::vector<TCertificado> r;
  for (PKCS11_SLOT* slot : SlotsComToken(m)) {
    PKCS11_CERT* certs = nullptr;
    unsigned int n = 0;
    if (PKCS11_enumerate_certs(slot->token, &certs, &n) != 0) {
      ossl::ErroOpenSSL();
      continue;
    }
    for (unsigned int i = 0; i < n; ++i)
      if (TCertificado c = SoCertificado(certs[i], modulo); !c.Vazio()) r.push_back(std::move(c));
  }
  return r;
}

TCertificado CarregarDoToken(const std::string& modulo, const std::string& numeroSerie) {
  TModuloCarregado& m = Modulo(modulo);
  const std::string serie = NormalizarNumeroSerie(numeroSerie);
  if (auto it = m.carregados.find(serie); it != m.carregados.end()) return it->second;
  const TAchado achado = AcharCertificado(m, serie);
  PKCS11_SLOT* slot = achado.slot;
  Entrar(m, slot);
  PKCS11_KEY* chave = PKCS11_find_key(achado.cert);
  EVP_PKEY* pkey = chave ? PKCS11_get_private_key(chave) : nullptr;
  if (!pkey) {
    ossl::ErroOpenSSL();
    throw EVKException("O certificado " + Mostravel(serie) + " do token " + Mostravel(NomeDoToken(slot)) +
                       " não tem chave privada no token.");
  }
  // A reference of our own: whether libp11 handed one over or lent its own, ours is the one freed.
  EVP_PKEY_up_ref(pkey);
  MarcarComoPrivada(pkey);
  X509_up_ref(achado.cert->x509);
  TCertificado c(ossl::Compartilhar(ossl::X509Ptr(achado.cert->x509)), ossl::Compartilhar(ossl::EvpPkeyPtr(pkey)),
                 modulo, modulo);
  m.carregados[serie] = c;
  return c;
}

void EsquecerSessaoToken() {
  TSessoes& s = Sessoes();
  if (!s.atual) return;
  // Logged out, so that a token still present asks for the PIN again instead of trusting the old login.
  if (s.atual->logado) PKCS11_logout(s.atual->logado);
  ossl::ErroOpenSSL();
  s.aposentados.push_back(std::move(s.atual));
}

int LoginsNoToken() { return Sessoes().logins; }

}  // namespace vk
