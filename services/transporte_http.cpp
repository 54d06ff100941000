#include "services/transporte_http.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "services/openssl_raii.h"

namespace vk {

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

void IniciarCurl() {
  static std::once_flag once;
  static std::unique_ptr<CurlGlobal> global;
  std::call_once(once, [] { global = std::make_unique<CurlGlobal>(); });
}

struct CurlEasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct CurlShareDeleter {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};

// TLS sessions are kept per client certificate, CA bundle and proxy, so that a new request (a new
// client object, a new connection) resumes the previous handshake instead of repeating it, and a
// session is never resumed under another certificate.
class TSessoesTLS {
 public:
  CURLSH* Para(const std::string& chave) {
    std::lock_guard<std::mutex> trava(FMutex);
    auto& s = FShares[chave];
    if (!s) {
      s.reset(curl_share_init());
      if (s) {
        curl_share_setopt(s.get(), CURLSHOPT_LOCKFUNC, &TSessoesTLS::Travar);
        curl_share_setopt(s.get(), CURLSHOPT_UNLOCKFUNC, &TSessoesTLS::Destravar);
        curl_share_setopt(s.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(s.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      }
    }
    return s.get();
  }
  void Esquecer() {
    std::lock_guard<std::mutex> trava(FMutex);
    FShares.clear();
  }

 private:
  static void Travar(CURL*, curl_lock_data, curl_lock_access, void* eu) { static_cast<TSessoesTLS*>(eu)->FDados.lock(); }
  static void Destravar(CURL*, curl_lock_data, void* eu) { static_cast<TSessoesTLS*>(eu)->FDados.unlock(); }
  std::mutex FMutex;
  std::recursive_mutex FDados;
  std::map<std::string, std::unique_ptr<CURLSH, CurlShareDeleter>> FShares;
};

TSessoesTLS& SessoesTLS() {
  static TSessoesTLS s;
  return s;
}
}  // namespace

void EsquecerSessoesTLS() { SessoesTLS().Esquecer(); }

namespace {

struct TRecepcao {
  std::string corpo;
  size_t limite = 0;
  bool excedeu = false;
};

// Stops the transfer as soon as the body would pass the limit: a hostile or broken server cannot
// make the program hold an unbounded answer.
size_t Receber(char* dados, size_t tam, size_t n, void* destino) {
  auto& r = *static_cast<TRecepcao*>(destino);
  if (r.corpo.size() + tam * n > r.limite) {
    r.excedeu = true;
    return 0;
  }
  r.corpo.append(dados, tam * n);
  return tam * n;
}

// Options that carry the client certificate or the proxy: a refusal is the OnBeforePost failure.
template <class T>
void OpcaoAntesDoPost(CURL* c, CURLoption opcao, T valor) {
  const CURLcode r = curl_easy_setopt(c, opcao, valor);
  if (r != CURLE_OK) throw EOnBeforePost(static_cast<int>(r));
}

template <class T>
void Opcao(CURL* c, CURLoption opcao, T valor) {
  const CURLcode r = curl_easy_setopt(c, opcao, valor);
  if (r != CURLE_OK)
    throw EHTTPException(std::string("Falha ao preparar a requisição HTTP: ") + curl_easy_strerror(r));
}

void DefinirBlob(CURL* c, CURLoption opcao, const std::string& dados) {
  curl_blob blob{const_cast<char*>(dados.data()), dados.size(), CURL_BLOB_COPY};
  OpcaoAntesDoPost(c, opcao, &blob);
}

// A client key that cannot be written out (it signs on a token) goes into the TLS context itself.
struct TClienteExterno {
  ossl::X509Ptr certificado;
  EVP_PKEY* chave = nullptr;
};

// Many cards sign only PKCS#1 v1.5 (no raw RSA to build the PSS padding of TLS 1.3 on): with a
// token's key the handshake stays at TLS 1.2 with PKCS#1 v1.5 signatures, which every authorizer takes.
CURLcode UsarChaveExterna(CURL*, void* contexto, void* dado) {
  auto* cliente = static_cast<TClienteExterno*>(dado);
  auto* ctx = static_cast<SSL_CTX*>(contexto);
  if (SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set1_client_sigalgs_list(ctx, "RSA+SHA256:RSA+SHA384:RSA+SHA512") != 1 ||
      SSL_CTX_use_certificate(ctx, cliente->certificado.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, cliente->chave) != 1) {
    ossl::ErroOpenSSL();
    return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

void DefinirChaveExterna(CURL* c, const TCertificadoCliente& cert, TClienteExterno& cliente) {
  ossl::BioPtr bio(BIO_new_mem_buf(cert.certificadoPEM.data(), static_cast<int>(cert.certificadoPEM.size())));
  cliente.certificado.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  cliente.chave = cert.chaveExterna.get();
  if (!cliente.certificado) {
    ossl::ErroOpenSSL();
    throw EOnBeforePost(static_cast<int>(CURLE_SSL_CERTPROBLEM));
  }
  OpcaoAntesDoPost(c, CURLOPT_SSL_CTX_FUNCTION, &UsarChaveExterna);
  OpcaoAntesDoPost(c, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&cliente));
}

std::string Descrever(CURLcode r, const char* detalhe, const std::string& url) {
  std::string texto;
  switch (r) {
    case CURLE_COULDNT_RESOLVE_HOST: texto = "Servidor não encontrado"; break;
    case CURLE_COULDNT_RESOLVE_PROXY: texto = "Proxy não encontrado"; break;
    case CURLE_COULDNT_CONNECT: texto = "Não foi possível conectar ao servidor"; break;
    case CURLE_OPERATION_TIMEDOUT: texto = "Tempo de espera esgotado"; break;
    case CURLE_PEER_FAILED_VERIFICATION: texto = "Certificado do servidor não reconhecido"; break;
    case CURLE_SSL_CACERT_BADFILE: texto = "Arquivo de certificados de AC inválido"; break;
    case CURLE_SSL_CONNECT_ERROR: texto = "Falha na conexão segura (TLS)"; break;
    case CURLE_SEND_ERROR: texto = "Falha ao enviar a requisição"; break;
    case CURLE_RECV_ERROR: texto = "Conexão interrompida pelo servidor"; break;
    case CURLE_GOT_NOTHING: texto = "O servidor não enviou resposta"; break;
    case CURLE_PARTIAL_FILE: texto = "Resposta incompleta do servidor"; break;
    default: texto = "Falha na comunicação"; break;
  }
  texto += " (" + url + "): ";
  texto += (detalhe && *detalhe) ? detalhe : curl_easy_strerror(r);
  return texto;
}

struct CurlMultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// The transfer through a multi handle, so that `progresso` runs between short waits instead of
// only when data arrives or once a second, as inside curl_easy_perform.
CURLcode ExecutarComProgresso(CURL* c, const std::function<void()>& progresso) {
  std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
  if (!multi) throw EHTTPException("Falha ao criar o cliente HTTP");
  if (curl_multi_add_handle(multi.get(), c) != CURLM_OK) throw EHTTPException("Falha ao criar o cliente HTTP");
  // The easy handle leaves the multi handle on every way out, before either is cleaned up.
  struct TRemover {
    CURLM* m;
    CURL* c;
    ~TRemover() { curl_multi_remove_handle(m, c); }
  } remover{multi.get(), c};
  int ativos = 1;
  while (true) {
    const CURLMcode mc = curl_multi_perform(multi.get(), &ativos);
    if (mc != CURLM_OK) throw EHTTPException(std::string("Falha na comunicação: ") + curl_multi_strerror(mc));
    int n = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &n))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) return msg->data.result;
    if (ativos == 0) throw EHTTPException("Falha na comunicação: a transferência terminou sem resultado");
    progresso();
    const CURLMcode pc = curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    if (pc != CURLM_OK) throw EHTTPException(std::string("Falha na comunicação: ") + curl_multi_strerror(pc));
  }
}

}  // namespace

std::string MsgRespostaGrande(long long limite, const std::string& url) {
  const long long mb = 1024LL * 1024;
  const std::string tamanho = limite % mb == 0 ? std::to_string(limite / mb) + " MB" : std::to_string(limite) + " bytes";
  return "Resposta do servidor maior que o limite de " + tamanho + " ([WebServices] TamanhoMaximoResposta = " +
         std::to_string(limite) + " bytes): recusada (" + url + ")";
}

std::string MotivoFalhaSoap(const std::string& corpo) {
  // SOAP 1.2: Fault/Reason/Text; SOAP 1.1: Fault/faultstring. Any namespace prefix.
  auto conteudo = [&corpo](size_t de, const std::string& local) -> std::string {
    for (size_t p = corpo.find(local, de); p != std::string::npos; p = corpo.find(local, p + 1)) {
      if (p == 0) continue;
      const char antes = corpo[p - 1];
      const char depois = p + local.size() < corpo.size() ? corpo[p + local.size()] : '\0';
      if ((antes != '<' && antes != ':') || (depois != '>' && depois != ' ')) continue;
      const size_t abre = corpo.rfind('<', p);
      if (abre == std::string::npos || corpo.compare(abre, 2, "</") == 0) continue;
      const size_t ini = corpo.find('>', p);
      if (ini == std::string::npos) return {};
      const size_t fim = corpo.find("</", ini);
      if (fim == std::string::npos) return {};
      return corpo.substr(ini + 1, fim - ini - 1);
    }
    return {};
  };
  if (corpo.find("Fault") == std::string::npos) return {};
  std::string texto;
  if (const size_t razao = corpo.find("Reason"); razao != std::string::npos) texto = conteudo(razao, "Text");
  if (texto.empty()) texto = conteudo(0, "faultstring");
  // Entities of the fault text decoded; the text stays short and on one line.
  static const std::pair<const char*, const char*> kEntidades[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [de, para] : kEntidades)
    for (size_t p = texto.find(de); p != std::string::npos; p = texto.find(de, p + 1)) texto.replace(p, std::strlen(de), para);
  for (char& c : texto)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  if (texto.size() > 500) texto = texto.substr(0, 500) + "...";
  return texto;
}

std::string TTransporteCurl::Post(const TRequisicaoHTTP& req) {
  IniciarCurl();
  CurlEasy curl(curl_easy_init());
  if (!curl) throw EHTTPException("Falha ao criar o cliente HTTP");
  CURL* c = curl.get();

  char erro[CURL_ERROR_SIZE] = {0};
  TRecepcao recepcao;
  const long long limite = req.tamanhoMaximo > 0 ? req.tamanhoMaximo : 5LL * 1024 * 1024;
  recepcao.limite = static_cast<size_t>(limite);
  Opcao(c, CURLOPT_ERRORBUFFER, erro);
  Opcao(c, CURLOPT_URL, req.url.c_str());
  Opcao(c, CURLOPT_POST, 1L);
  Opcao(c, CURLOPT_POSTFIELDS, req.corpo.data());
  Opcao(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.corpo.size()));
  Opcao(c, CURLOPT_WRITEFUNCTION, &Receber);
  Opcao(c, CURLOPT_WRITEDATA, &recepcao);
  // An announced length above the limit is refused before any byte of the body is read.
  Opcao(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limite));
  Opcao(c, CURLOPT_NOSIGNAL, 1L);
  Opcao(c, CURLOPT_CONNECTTIMEOUT, req.timeoutConexao > 0 ? req.timeoutConexao : 10L);
  Opcao(c, CURLOPT_TIMEOUT, req.timeout > 0 ? req.timeout : 60L);
  Opcao(c, CURLOPT_PROTOCOLS_STR, "https,http");

  // The server must prove itself: peer and host always verified.
  Opcao(c, CURLOPT_SSL_VERIFYPEER, 1L);
  Opcao(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!req.caBundle.empty()) Opcao(c, CURLOPT_CAINFO, req.caBundle.c_str());

  const std::string tipo =
      "Content-Type: " + (req.tipoConteudo.empty() ? std::string("application/soap+xml; charset=utf-8") : req.tipoConteudo);
  std::vector<std::string> linhas{tipo};
  if (req.tipoConteudo.empty() || !req.soapAction.empty()) linhas.push_back("SOAPAction: \"" + req.soapAction + "\"");
  // "Expect:" turns off the 100-continue round trip for larger lots.
  linhas.emplace_back("Expect:");
  curl_slist* lista = nullptr;
  for (const std::string& h : linhas) {
    curl_slist* nova = curl_slist_append(lista, h.c_str());
    if (!nova) {
      curl_slist_free_all(lista);
      throw EHTTPException("Falha ao preparar a requisição HTTP");
    }
    lista = nova;
  }
  CurlSlist cabecalhos(lista);
  Opcao(c, CURLOPT_HTTPHEADER, cabecalhos.get());

  // Proxy: an empty host means a direct connection (the environment's proxy is not used either).
  OpcaoAntesDoPost(c, CURLOPT_PROXY, req.proxyHost.c_str());
  if (!req.proxyUser.empty()) OpcaoAntesDoPost(c, CURLOPT_PROXYUSERNAME, req.proxyUser.c_str());
  if (!req.proxyPass.empty()) OpcaoAntesDoPost(c, CURLOPT_PROXYPASSWORD, req.proxyPass.c_str());

  // The client certificate.
  const TCertificadoCliente& cert = req.certificado;
  TClienteExterno externo;
  if (cert.chaveExterna) {
    DefinirChaveExterna(c, cert, externo);
  } else if (!cert.certificadoPEM.empty()) {
    OpcaoAntesDoPost(c, CURLOPT_SSLCERTTYPE, "PEM");
    DefinirBlob(c, CURLOPT_SSLCERT_BLOB, cert.certificadoPEM);
    OpcaoAntesDoPost(c, CURLOPT_SSLKEYTYPE, "PEM");
    DefinirBlob(c, CURLOPT_SSLKEY_BLOB, cert.chavePEM);
  } else if (!cert.p12.empty()) {
    OpcaoAntesDoPost(c, CURLOPT_SSLCERTTYPE, "P12");
    DefinirBlob(c, CURLOPT_SSLCERT_BLOB, cert.p12);
    OpcaoAntesDoPost(c, CURLOPT_KEYPASSWD, cert.senhaP12.c_str());
  }

  const std::string chaveSessao = cert.certificadoPEM + cert.p12 + "|" + req.caBundle + "|" + req.proxyHost + "|" + req.proxyUser;
  if (CURLSH* share = SessoesTLS().Para(chaveSessao)) Opcao(c, CURLOPT_SHARE, share);

  const CURLcode r = Progresso ? ExecutarComProgresso(c, Progresso) : curl_easy_perform(c);
  if (r == CURLE_SSL_CERTPROBLEM) throw EOnBeforePost(static_cast<int>(r));
  if (recepcao.excedeu || r == CURLE_FILESIZE_EXCEEDED) throw ERespostaGrande(MsgRespostaGrande(limite, req.url));
  if (r == CURLE_COULDNT_RESOLVE_HOST || r == CURLE_COULDNT_RESOLVE_PROXY || r == CURLE_COULDNT_CONNECT)
    throw ESemConexao(Descrever(r, erro, req.url));
  if (r != CURLE_OK) throw EHTTPException(Descrever(r, erro, req.url));

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 300) {
    std::string msg = "HTTP/1.1 " + std::to_string(status) + " - o servidor recusou a requisição (" + req.url + ")";
    // The reason the server gave in a SOAP Fault is what tells the user what went wrong.
    const std::string motivo = MotivoFalhaSoap(recepcao.corpo);
    if (!motivo.empty()) msg += "\r\nSOAP Fault: " + motivo;
    throw EHTTPException(msg);
  }
  return std::move(recepcao.corpo);
}

}  // namespace vk
