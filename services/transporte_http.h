#pragma once
// The HTTPS exchange of the web services: one POST per request, the signing certificate as TLS
// client certificate, the server verified against a CA bundle. libcurl does the work; a test may
// put another transport in its place.
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>

#include "core/errors.h"

namespace vk {

// The client certificate as the store hands it over: PEM certificate and key, or a PKCS#12 blob
// with its password, or the PEM certificate with a key that signs elsewhere (a token's). Never
// logged.
struct TCertificadoCliente {
  std::string certificadoPEM;
  std::string chavePEM;
  std::shared_ptr<EVP_PKEY> chaveExterna;
  std::string p12;
  std::string senhaP12;
  bool Vazio() const { return certificadoPEM.empty() && p12.empty(); }
};

struct TRequisicaoHTTP {
  std::string url;
  std::string soapAction;  // without quotes
  // Empty: "application/soap+xml; charset=utf-8" plus the SOAPAction header. Otherwise the whole
  // Content-Type (which then carries the action), and SOAPAction only when soapAction is set.
  std::string tipoConteudo;
  std::string corpo;       // UTF-8
  std::string proxyHost;   // "host:port" or empty
  std::string proxyUser;
  std::string proxyPass;
  std::string caBundle;    // file; empty uses the system's bundle
  long timeoutConexao = 10;  // seconds
  long timeout = 60;         // seconds, for the whole exchange
  long long tamanhoMaximo = 5LL * 1024 * 1024;  // bytes of the answer body; <= 0: that default
  TCertificadoCliente certificado;
};

// The transport could not take the client certificate or a proxy option; the message is
// "Erro OnBeforePost: " + the error number.
class EOnBeforePost : public EVKException {
 public:
  explicit EOnBeforePost(int numero)
      : EVKException("Erro OnBeforePost: " + std::to_string(numero)), Numero(numero) {}
  int Numero;
};

// A failed exchange: connection, TLS, time-out, HTTP error status.
class EHTTPException : public EVKException {
 public:
  using EVKException::EVKException;
};

// The server (or the proxy) could not be reached at all: nothing of the request left this machine.
class ESemConexao : public EHTTPException {
 public:
  using EHTTPException::EHTTPException;
};

// An answer body larger than the limit: refused before it is read whole (a communication failure).
class ERespostaGrande : public EHTTPException {
 public:
  using EHTTPException::EHTTPException;
};

class ITransporteHTTP {
 public:
  virtual ~ITransporteHTTP() = default;
  // Posts the request and returns the whole response body. Raises EOnBeforePost or EHTTPException.
  virtual std::string Post(const TRequisicaoHTTP& req) = 0;
};

// libcurl, a new easy handle per request.
class TTransporteCurl : public ITransporteHTTP {
 public:
  std::string Post(const TRequisicaoHTTP& req) override;

  // Called over and over while a request is under way (at least every 50 ms, also while the server
  // is silent), so that a program with windows keeps them painted during a long exchange. An
  // exception it throws abandons the request and reaches the caller of Post.
  std::function<void()> Progresso;
};

// The message of an answer above `limite` bytes.
std::string MsgRespostaGrande(long long limite, const std::string& url);

// The reason text of a SOAP Fault body (1.2 Reason/Text or 1.1 faultstring), entities decoded;
// empty when the body is no fault.
std::string MotivoFalhaSoap(const std::string& corpo);

// Drops the TLS sessions kept for resumption: the next request makes a full handshake.
void EsquecerSessoesTLS();

}  // namespace vk
