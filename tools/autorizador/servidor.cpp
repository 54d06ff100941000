/*
 * Runs the authorizer as an HTTPS server on 127.0.0.1. The constructor checks the three TLS files,
 * builds the schemas, state store, trust chain and TAutorizador in that order, and creates the
 * httplib server with TLS set by PrepararTls and a single POST handler. The handler maps the path
 * to a service, numbers and logs the request, and hands the body to TAutorizador::Atender. When
 * FalhaAtinge picks the request, it then delays, drops the connection or rewrites the answer with
 * the string helpers below before logging and sending it. Callers use Vincular, then Servir, which
 * blocks until Parar; pedidos_ and falhasAplicadas_ are atomics shared by concurrent handler
 * calls.
 */
#include "tools/autorizador/servidor.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tools/autorizador/adulteracao.h"
#include "tools/autorizador/assinatura.h"
#include "tools/autorizador/chave.h"

namespace vk::autorizador {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTipoSoap = "application/soap+xml; charset=utf-8";

// Returns false at the first step OpenSSL refuses, which leaves the server invalid. The key must
// match the certificate, and only TLS 1.2 or later is offered.
bool PrepararTls(SSL_CTX& ctx, const TOpcoes& o) {
  SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(&ctx, o.certificado.c_str()) != 1) return false;
  if (SSL_CTX_use_PrivateKey_file(&ctx, o.chave.c_str(), SSL_FILETYPE_PEM) != 1) return false;
  if (SSL_CTX_check_private_key(&ctx) != 1) return false;
  if (SSL_CTX_load_verify_locations(&ctx, o.caClientes.c_str(), nullptr) != 1) return false;
  // The CA file is read a second time for the list of acceptable CA names sent to clients; failing
  // to read that list does not stop the setup.
  if (STACK_OF(X509_NAME)* nomes = SSL_load_client_CA_file(o.caClientes.c_str())) SSL_CTX_set_client_CA_list(&ctx, nomes);
  // No certificate, or one from another CA, ends the handshake.
  SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // Without a session-id context OpenSSL refuses to resume the sessions of verified clients.
  static const unsigned char kContexto[] = "mdfe-autorizador";
  // sizeof minus 1 leaves out the literal's terminating NUL.
  SSL_CTX_set_session_id_context(&ctx, kContexto, sizeof kContexto - 1);
  return true;
}

// Every end tag loses its slash: the answer is no longer well-formed and has no result element.
std::string Malformar(std::string corpo) {
  // Erasing at p + 1 removes the '/'; the next search starts again at p, which now holds "<x", so
  // it moves on. "<a>1</a>" becomes "<a>1<a>".
  for (auto p = corpo.find("</"); p != std::string::npos; p = corpo.find("</", p)) corpo.erase(p + 1, 1);
  return corpo;
}

// The text of the first <tag>...</tag> at or after `de` and before `ate`, as [inicio, fim).
bool Conteudo(const std::string& texto, const std::string& tag, size_t de, size_t ate, size_t& inicio, size_t& fim) {
  // Only the bare tag is matched: <chMDFe> is found, but <chMDFe x="1"> or a prefixed tag is not.
  const std::string abre = "<" + tag + ">";
  const size_t a = texto.find(abre, de);
  if (a == std::string::npos || a >= ate) return false;
  inicio = a + abre.size();
  fim = texto.find("</" + tag + ">", inicio);
  // Both ends must lie within [de, ate], and the first closing tag after the opening one is taken.
  return fim != std::string::npos && fim <= ate;
}

// Another valid key: the same key with the last digit of its random code moved, check digit
// recomputed, so that it is a well-formed key of another manifest.
std::string OutraChave(const std::string& chave) {
  // Any text not 44 characters long comes back unchanged. Index 42 is the last character before
  // the check digit, and it cycles, '3' to '4' and '9' to '0'.
  if (chave.size() != 44) return chave;
  std::string c = chave.substr(0, 43);
  c[42] = c[42] == '9' ? '0' : static_cast<char>(c[42] + 1);
  return c + std::to_string(DigitoChave(c));
}

// Every protocol group of the answer gets the key of another manifest.
std::string TrocarChaves(std::string corpo) {
  // The search resumes at p + 1, so each group is visited once. Groups without a closing tag or
  // without a bare <chMDFe> are left as they are.
  for (size_t p = corpo.find("<protMDFe"); p != std::string::npos; p = corpo.find("<protMDFe", p + 1)) {
    const size_t fimGrupo = corpo.find("</protMDFe>", p);
    size_t i = 0, f = 0;
    if (fimGrupo == std::string::npos || !Conteudo(corpo, "chMDFe", p, fimGrupo, i, f)) continue;
    corpo.replace(i, f - i, OutraChave(corpo.substr(i, f - i)));
  }
  return corpo;
}

// A protocol for another manifest, with another number, put before the first protocol group.
std::string ProtocoloEstranhoAntes(std::string corpo) {
  const size_t p = corpo.find("<protMDFe");
  if (p == std::string::npos) return corpo;
  const size_t fimGrupo = corpo.find("</protMDFe>", p);
  if (fimGrupo == std::string::npos) return corpo;
  // 11 is the length of "</protMDFe>", so the copy spans the whole first group including its
  // closing tag, and gets another key.
  std::string outro = TrocarChaves(corpo.substr(p, fimGrupo + 11 - p));
  size_t i = 0, f = 0;
  if (Conteudo(outro, "nProt", 0, outro.size(), i, f) && f > i) {
    const std::string antigo = outro.substr(i, f - i);
    std::string novo = antigo;
    // The last digit of nProt cycles like the key's: 123 becomes 124, 129 becomes 120.
    novo.back() = novo.back() == '9' ? '0' : static_cast<char>(novo.back() + 1);
    // Every occurrence of the old number inside the copy is replaced, and the search resumes after
    // the inserted text.
    for (size_t q = outro.find(antigo); q != std::string::npos; q = outro.find(antigo, q + novo.size()))
      outro.replace(q, antigo.size(), novo);
  }
  corpo.insert(p, outro);
  return corpo;
}

// The answer followed by a comment that takes it to kTamanhoEnorme bytes.
std::string Engordar(std::string corpo) {
  const std::string abre = "<!--", fecha = "-->";
  // An answer that already reaches the size with the comment markers is returned unchanged. A
  // 1000-byte answer gets 6291456 − 1000 − 7 'x' characters, ending at exactly 6 MiB.
  if (corpo.size() + abre.size() + fecha.size() < kTamanhoEnorme)
    corpo += abre + std::string(kTamanhoEnorme - corpo.size() - abre.size() - fecha.size(), 'x') + fecha;
  return corpo;
}

}  // namespace

TServidor::TServidor(TOpcoes opcoes) : opcoes_(std::move(opcoes)) {
  // Only presence as regular files is checked here; whether they parse as PEM is found out by
  // PrepararTls.
  for (const auto* arquivo : {&opcoes_.certificado, &opcoes_.chave, &opcoes_.caClientes})
    if (!fs::is_regular_file(*arquivo)) throw std::runtime_error("Arquivo não encontrado: " + *arquivo);
  IniciarXmlSec();
  esquemas_ = std::make_unique<TEsquemas>(opcoes_.schemas.empty() ? TEsquemas::PastaPadrao() : opcoes_.schemas);
  // Without --dados the SQLite database is ":memory:", so every lot and protocol is lost when the
  // process ends.
  std::string banco = ":memory:";
  if (!opcoes_.dados.empty()) {
    fs::create_directories(opcoes_.dados);
    banco = (fs::path(opcoes_.dados) / "autorizador.db").string();
  }
  if (!opcoes_.log.empty()) fs::create_directories(opcoes_.log);
  estado_ = std::make_unique<TEstado>(banco);
  cadeia_ = std::make_unique<TCadeiaConfianca>(opcoes_.caClientes);
  // TAutorizador receives references to the members built above. They are declared before it, so
  // they are destroyed after it.
  autorizador_ = std::make_unique<TAutorizador>(opcoes_, *esquemas_, *estado_, *cadeia_);

  const TOpcoes& o = opcoes_;
  // The lambda holds a reference to the member opcoes_, which lives as long as http_.
  http_ = std::make_unique<httplib::SSLServer>([&o](SSL_CTX& ctx) { return PrepararTls(ctx, o); });
  if (!http_->is_valid())
    throw std::runtime_error("Não foi possível preparar o TLS com o certificado " + o.certificado + ", a chave " +
                             o.chave + " e a AC " + o.caClientes);
  http_->set_tcp_nodelay(true);
  // Sets the largest request body the server accepts to 8 MiB.
  http_->set_payload_max_length(8 * 1024 * 1024);
  // One pattern catches every POST and the service is found inside, so any unknown path gets a
  // plain 404.
  http_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    const TDescricaoServico* servico = ServicoPorCaminho(req.path);
    if (!servico) {
      res.status = 404;
      return;
    }
    // Only the media type prefix is checked, so parameters such as charset or action may follow
    // it.
    if (req.get_header_value("Content-Type").rfind("application/soap+xml", 0) != 0) {
      res.status = 415;
      return;
    }
    // Numbers start at 1 and name both the request file and its answer file in the log.
    const int numero = ++pedidos_;
    Registrar(*servico, "ped", numero, req.body);
    // Called once per request; with --falha-vezes its counter advances only for requests of the
    // targeted service.
    const bool falha = FalhaAtinge(*servico);
    std::string corpo;
    // Http500 answers before Atender runs, so the state is left untouched.
    if (falha && opcoes_.falha == TFalha::Http500) {
      res.status = 500;
      corpo = MontarFalhaSoap("Erro interno simulado do servidor");
      res.set_content(corpo, kTipoSoap);
      Registrar(*servico, "ret", numero, corpo);
      return;
    }
    try {
      corpo = autorizador_->Atender(*servico, req.body);
    } catch (const std::exception& e) {
      res.status = 500;
      corpo = MontarFalhaSoap(std::string("Erro interno do autorizador: ") + e.what());
      res.set_content(corpo, kTipoSoap);
      Registrar(*servico, "ret", numero, corpo);
      return;
    }
    if (falha) {
      switch (opcoes_.falha) {
        case TFalha::Atraso:
          // The delay comes after Atender, so the request has already changed the state when the
          // client is still waiting.
          std::this_thread::sleep_for(std::chrono::milliseconds(opcoes_.atrasoMs));
          break;
        case TFalha::Conexao:
          // The request was processed; its answer is lost with the connection.
          if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
          Registrar(*servico, "ret", numero, "");
          return;
        case TFalha::Malformado:
          corpo = Malformar(std::move(corpo));
          break;
        case TFalha::OutraChave:
          corpo = TrocarChaves(std::move(corpo));
          break;
        case TFalha::ProtocolosTrocados:
          corpo = ProtocoloEstranhoAntes(std::move(corpo));
          break;
        case TFalha::Enorme:
          corpo = Engordar(std::move(corpo));
          break;
        case TFalha::Truncado: {
          Registrar(*servico, "ret", numero, corpo);
          // The body is shared with the provider because the provider runs after this handler has
          // returned.
          auto texto = std::make_shared<std::string>(std::move(corpo));
          res.set_content_provider(texto->size(), kTipoSoap,
                                   [texto](size_t, size_t, httplib::DataSink& sink) {
                                     // Writes half of the announced length and returns false to
                                     // end the transfer, while the announced length still promises
                                     // the full body.
                                     sink.write(texto->data(), texto->size() / 2);
                                     return false;
                                   });
          return;
        }
        default:
          // The other faults are rewritten by AdulterarResposta. LoteNunca never gets here because
          // FalhaAtinge returns false for it.
          corpo = AdulterarResposta(opcoes_.falha, std::move(corpo));
          break;
      }
    }
    res.set_content(corpo, kTipoSoap);
    Registrar(*servico, "ret", numero, corpo);
  });
}

// The server is released first, then XML security is shut down, the reverse of the constructor,
// which starts IniciarXmlSec before building the rest.
TServidor::~TServidor() {
  http_.reset();
  EncerrarXmlSec();
}

// With falhaVezes N, every matching request raises the counter, so with N = 2 the first two are
// hit and the third gets false.
bool TServidor::FalhaAtinge(const TDescricaoServico& servico) {
  if (opcoes_.falha == TFalha::Nenhuma || opcoes_.falha == TFalha::LoteNunca) return false;
  if (!opcoes_.falhaServico.empty() && opcoes_.falhaServico != servico.apelido) return false;
  if (opcoes_.falhaVezes == 0) return true;
  return ++falhasAplicadas_ <= opcoes_.falhaVezes;
}

void TServidor::Registrar(const TDescricaoServico& servico, const char* sufixo, int numero, const std::string& texto) {
  if (opcoes_.log.empty()) return;
  char nome[64];
  // Gives names such as 000007-consulta-ret.xml: a six-digit request number, the service's
  // apelido, then "ped" or "ret".
  std::snprintf(nome, sizeof nome, "%06d-%s-%s.xml", numero, servico.apelido, sufixo);
  std::ofstream(fs::path(opcoes_.log) / nome, std::ios::binary) << texto;
}

int TServidor::Vincular() {
  // Port 0 returns the port the system picked. A fixed port returns itself, or -1 when binding
  // fails.
  if (opcoes_.porta == 0) return http_->bind_to_any_port("127.0.0.1");
  return http_->bind_to_port("127.0.0.1", opcoes_.porta) ? opcoes_.porta : -1;
}

// Blocks serving requests until Parar stops it from another thread.
bool TServidor::Servir() { return http_->listen_after_bind(); }

void TServidor::Parar() { http_->stop(); }

}  // namespace vk::autorizador
