/*
 * Builds the fixtures the authorizer tests share: it runs the server binary as a child process
 * over the run's PKI, posts SOAP envelopes to it over mutual TLS with libcurl, and builds signed
 * MDF-e, lot, query and event messages from text templates. TProcessoAutorizador's constructor
 * reads the child's stdout until it reports its port and readiness, and Parar or the destructor
 * stop it. Chamar joins Envelope and Postar, then parses the reply and keeps the message inside
 * the service's result element in a TRetorno. The document builders fill placeholders with Trocar
 * and sign through Assinar, which uses xmlsec. Postar and Assinar run IniciarBibliotecas
 * themselves before touching curl or xmlsec.
 */
#include "autorizador_apoio.h"

#include <curl/curl.h>
#include <libxml/tree.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "tests/pki_execucao.h"
#include "tools/autorizador/assinatura.h"

// Declared so posix_spawn can hand the test process's own environment to the server.
extern char** environ;

namespace vk::teste {
namespace fs = std::filesystem;
using autorizador::TDocXml;

namespace {

// mkdtemp overwrites the trailing XXXXXX in the buffer in place, so the same string becomes the
// path of the new, uniquely named folder.
std::string PastaTemporaria() {
  std::string modelo = (fs::temp_directory_path() / "vkaut-XXXXXX").string();
  if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
  return modelo;
}

// The once_flag runs curl's global setup and the xmlsec setup a single time per process, even when
// several threads reach it at once.
void IniciarBibliotecas() {
  static std::once_flag uma;
  std::call_once(uma, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    autorizador::IniciarXmlSec();
  });
}

// libcurl write callback: each received chunk is appended to the std::string given as WRITEDATA.
// Returning fewer bytes than tam * n would make curl abort the transfer.
size_t Acumular(char* dados, size_t tam, size_t n, void* destino) {
  static_cast<std::string*>(destino)->append(dados, tam * n);
  return tam * n;
}

// Left-pads with zeros up to the width, e.g. Zeros(7, 3) gives "007". A longer number is kept
// whole: Zeros(1234, 3) gives "1234".
std::string Zeros(long long n, int largura) {
  std::string s = std::to_string(n);
  return std::string(largura > static_cast<int>(s.size()) ? largura - s.size() : 0, '0') + s;
}

// Replaces only the first occurrence. A placeholder missing from the template throws, so a
// template and the values that fill it cannot drift apart silently.
void Trocar(std::string& texto, const std::string& de, const std::string& para) {
  const auto p = texto.find(de);
  if (p == std::string::npos) throw std::logic_error("modelo sem " + de);
  texto.replace(p, de.size(), para);
}

}  // namespace

const std::string& PastaPki() {
  return PastaPkiDaExecucao();
}

std::string Pki(const std::string& arquivo) { return PastaPki() + "/" + arquivo; }

// ---- server process ------------------------------------------------------------------------

TProcessoAutorizador::TProcessoAutorizador(const std::vector<std::string>& extras) {
  // Port 0 lets the server choose a free port, which it then prints back. The server key pair and
  // the CA for client certificates come from the run's PKI.
  std::vector<std::string> args = {MDFE_AUTORIZADOR, "--porta", "0", "--cert", Pki("servidor.pem"),
                                   "--chave", Pki("servidor.key"), "--ca-clientes", Pki("ca.pem")};
  // A --dados supplied by the caller is used and left on disk. Otherwise a temporary folder is
  // created, passed to the server and deleted by the destructor.
  bool temDados = false;
  for (size_t i = 0; i < extras.size(); ++i) {
    if (extras[i] == "--dados" && i + 1 < extras.size()) {
      temDados = true;
      dados_ = extras[i + 1];
    }
  }
  if (!temDados) {
    dados_ = PastaTemporaria();
    dadosProprios_ = true;
    args.insert(args.end(), {"--dados", dados_});
  }
  args.insert(args.end(), extras.begin(), extras.end());

  // The pipe carries the child's stdout: its write end is duplicated onto STDOUT and its read end
  // is closed in the child. The parent closes its own write end right after the spawn, so a read
  // returns 0 once the child has exited.
  int canal[2];
  if (pipe(canal) != 0) throw std::runtime_error("pipe falhou");
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, canal[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&acoes, canal[0]);
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must stay unchanged until posix_spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int r = posix_spawn(&pid_, args[0].c_str(), &acoes, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  close(canal[1]);
  if (r != 0) {
    close(canal[0]);
    throw std::runtime_error("não foi possível iniciar o autorizador");
  }
  // Wait for "pronto", reading "porta N" on the way; the server prints both as soon as it listens.
  std::string saida;
  // The loop ends on "pronto\n", after 60 s with no output, at end of file, or on a read error.
  // All output is kept so that "porta N" can be parsed afterwards.
  while (saida.find("pronto\n") == std::string::npos) {
    pollfd p{canal[0], POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    char buf[256];
    const ssize_t n = read(canal[0], buf, sizeof buf);
    if (n <= 0) break;
    saida.append(buf, static_cast<size_t>(n));
  }
  close(canal[0]);
  const auto p = saida.find("porta ");
  // Parar is needed here because a constructor that throws never runs the destructor, which would
  // otherwise leave the child running.
  if (saida.find("pronto\n") == std::string::npos || p == std::string::npos) {
    Parar();
    throw std::runtime_error("o autorizador não ficou pronto: " + saida);
  }
  // p + 6 skips "porta ", and stoi stops at the newline: "porta 43121\npronto\n" gives 43121.
  porta_ = std::stoi(saida.substr(p + 6));
}

int TProcessoAutorizador::Parar() {
  // Returns -1 when nothing is running, so calling it a second time (an explicit stop, then the
  // destructor) does nothing.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  // A server that ignores the stop must fail the test, not hang the suite.
  int status = 0;
  pid_t fim = 0;
  // Polls every 10 ms up to 3000 times, which is 30 s. waitpid with WNOHANG returns 0 while the
  // child is still alive.
  for (int espera = 0; espera < 3000 && (fim = waitpid(pid_, &status, WNOHANG)) == 0; ++espera) usleep(10000);
  if (fim == 0) {
    // After the timeout the child is killed and reaped, so it does not linger as a zombie.
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }
  pid_ = -1;
  // Only a normal exit yields its exit code. Death by a signal also yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TProcessoAutorizador::~TProcessoAutorizador() {
  // Stopping comes first so the folder is not deleted while the server may still write to it. The
  // error_code overload keeps remove_all from throwing out of the destructor.
  Parar();
  if (dadosProprios_) {
    std::error_code ec;
    fs::remove_all(dados_, ec);
  }
}

// ---- client --------------------------------------------------------------------------------

TCertificadoCliente Cliente(const std::string& nome) {
  // An empty name yields an empty cert and key, so Postar sends no client certificate.
  if (nome.empty()) return {};
  return {Pki(nome + ".pem"), Pki(nome + ".key")};
}

TRespostaHttp Postar(int porta, const std::string& caminho, const std::string& corpo, const TCertificadoCliente& cliente,
                     long timeoutMs, const std::string& tipo) {
  IniciarBibliotecas();
  // The unique_ptr deleters free the handle and the header list on every return path.
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  const std::string url = "https://localhost:" + std::to_string(porta) + caminho;
  const std::string ca = Pki("ca.pem");
  TRespostaHttp r;
  curl_slist* cab = curl_slist_append(nullptr, ("Content-Type: " + tipo).c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> cabecalhos(cab, curl_slist_free_all);
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_CAINFO, ca.c_str());
  // The server certificate must chain to the run's ca.pem and name localhost.
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  if (!cliente.cert.empty()) {
    curl_easy_setopt(c.get(), CURLOPT_SSLCERT, cliente.cert.c_str());
    curl_easy_setopt(c.get(), CURLOPT_SSLKEY, cliente.chave.c_str());
  }
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, cab);
  // The size is set explicitly so the body is not measured by strlen. corpo stays alive until
  // curl_easy_perform returns.
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, corpo.c_str());
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(corpo.size()));
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, Acumular);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &r.corpo);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, timeoutMs);
  // Keeps curl from using signals for its timeouts, which matters when tests run in several
  // threads.
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  // r.curl holds the CURLcode. status stays 0 when no HTTP reply arrived, for example when the TLS
  // handshake is refused.
  r.curl = curl_easy_perform(c.get());
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &r.status);
  return r;
}

// SOAP 1.2 envelope. The service name selects the namespace of both the header (cUF, versaoDados)
// and the body wrapper. It ends in CRLF.
std::string Envelope(const std::string& servico, const std::string& mensagem, int cUF) {
  const std::string ns = "http://www.portalfiscal.inf.br/mdfe/wsdl/" + servico;
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
         "<soap12:Header><mdfeCabecMsg xmlns=\"" + ns + "\"><cUF>" + std::to_string(cUF) +
         "</cUF><versaoDados>1.00</versaoDados></mdfeCabecMsg></soap12:Header><soap12:Body><mdfeDadosMsg xmlns=\"" + ns +
         "\">" + mensagem + "</mdfeDadosMsg></soap12:Body></soap12:Envelope>\r\n";
}

std::string TRetorno::Campo(const char* nome) const {
  // Searches the root's descendants by name. Returns "" when no message was parsed.
  return doc ? autorizador::Texto(autorizador::Descendente(xmlDocGetRootElement(doc.get()), nome)) : "";
}

int TRetorno::cStat() const {
  const std::string c = Campo("cStat");
  // An absent or empty cStat gives -1. Text that is not numeric makes stoi throw.
  return c.empty() ? -1 : std::stoi(c);
}

namespace {
struct TCaminhoServico {
  const char* servico;
  const char* caminho;
  const char* resultado;
};
// Maps each service name to its URL path and to the element in the reply that wraps the returned
// message.
constexpr TCaminhoServico kCaminhos[] = {
    {"MDFeStatusServico", "/ws/MDFeStatusServico/MDFeStatusServico.asmx", "mdfeStatusServicoMDFResult"},
    {"MDFeRecepcao", "/ws/MDFerecepcao/MDFeRecepcao.asmx", "mdfeRecepcaoLoteResult"},
    {"MDFeRetRecepcao", "/ws/MDFeRetRecepcao/MDFeRetRecepcao.asmx", "mdfeRetRecepcaoResult"},
    {"MDFeConsulta", "/ws/MDFeConsulta/MDFeConsulta.asmx", "mdfeConsultaMDFResult"},
    {"MDFeRecepcaoEvento", "/ws/MDFeRecepcaoEvento/MDFeRecepcaoEvento.asmx", "mdfeRecepcaoEventoResult"},
};
}  // namespace

// A linear search by name; an unknown service throws logic_error. When the reply body is not XML,
// the result keeps only the HTTP part, with doc empty, so tests can still check the status.
TRetorno Chamar(int porta, const std::string& servico, const std::string& mensagem, const TCertificadoCliente& cliente) {
  for (const auto& c : kCaminhos) {
    if (servico != c.servico) continue;
    TRetorno r;
    r.http = Postar(porta, c.caminho, Envelope(servico, mensagem), cliente);
    TDocXml envelope = autorizador::LerXml(r.http.corpo);
    if (!envelope) return r;
    xmlNode* resultado = autorizador::Descendente(xmlDocGetRootElement(envelope.get()), c.resultado);
    // The first element inside the result element is isolated into a document of its own.
    if (xmlNode* msg = autorizador::PrimeiroElemento(resultado)) r.doc = autorizador::Isolar(msg);
    return r;
  }
  throw std::logic_error("serviço desconhecido: " + servico);
}

// ---- documents -----------------------------------------------------------------------------

int Digito(const std::string& chave43) {
  int soma = 0;
  // Weights run 2 to 9 from the rightmost digit, then repeat. For "12": 2*2 + 1*3 = 7, 7 % 11 = 7,
  // so the digit is 11 - 7 = 4. A remainder of 0 or 1 gives 0.
  for (size_t i = 0; i < chave43.size(); ++i) soma += (chave43[chave43.size() - 1 - i] - '0') * static_cast<int>(2 + i % 8);
  const int resto = soma % 11;
  return resto < 2 ? 0 : 11 - resto;
}

std::string Chave(const TDadosManifesto& d) {
  // The 43 digits are: 35, YYMM from dhEmi ("2024-05-10..." gives "2405"), the 14-digit CNPJ, 58,
  // a 3-digit series, a 9-digit number, 1 and the 8-digit cMDF.
  const std::string k43 = "35" + d.dhEmi.substr(2, 2) + d.dhEmi.substr(5, 2) + d.cnpj + "58" + Zeros(d.serie, 3) + Zeros(d.nMDF, 9) + "1" + d.cMDF;
  const int dv = Digito(k43);
  // With dvErrado the digit is shifted by one modulo 10, so it always differs: 9 becomes 0.
  return k43 + std::to_string(d.dvErrado ? (dv + 1) % 10 : dv);
}

std::string ManifestoAssinado(const TDadosManifesto& d) {
  const std::string chave = Chave(d);
  std::string x =
      "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe Id=\"MDFe@CHAVE\" versao=\"1.00\"><ide><cUF>35</cUF>"
      "<tpAmb>@AMB</tpAmb><tpEmit>1</tpEmit><mod>58</mod><serie>@SERIE</serie><nMDF>@NMDF</nMDF><cMDF>@CMDF</cMDF>"
      "<cDV>@DV</cDV><modal>1</modal><dhEmi>@DHEMI</dhEmi><tpEmis>1</tpEmis><procEmi>0</procEmi>"
      "<verProc>VKMDFe 1.0</verProc><UFIni>SP</UFIni><UFFim>RJ</UFFim><infMunCarrega><cMunCarrega>3550308</cMunCarrega>"
      "<xMunCarrega>SAO PAULO</xMunCarrega></infMunCarrega></ide><emit><CNPJ>@CNPJ</CNPJ><IE>123456789012</IE>"
      "@XNOME<enderEmit><xLgr>RUA A</xLgr><nro>100</nro><xBairro>CENTRO</xBairro><cMun>3550308</cMun>"
      "<xMun>SAO PAULO</xMun><UF>SP</UF></enderEmit></emit><infModal versaoModal=\"1.00\"><rodo><RNTRC>12345678</RNTRC>"
      "@VEICULO</rodo></infModal><infDoc><infMunDescarga><cMunDescarga>@CMUNDES</cMunDescarga>"
      "<xMunDescarga>RIO DE JANEIRO</xMunDescarga><infNFe><chNFe>35240511222333000181550010000000011000000010</chNFe>"
      "</infNFe></infMunDescarga></infDoc><tot><qNFe>1</qNFe><vCarga>1000.00</vCarga><cUnid>01</cUnid>"
      "<qCarga>100.0000</qCarga></tot></infMDFe></MDFe>";
  Trocar(x, "@CHAVE", chave);
  Trocar(x, "@AMB", d.tpAmb);
  Trocar(x, "@DHEMI", d.dhEmi);
  Trocar(x, "@CMUNDES", d.cMunDescarga);
  Trocar(x, "@SERIE", std::to_string(d.serie));
  Trocar(x, "@NMDF", d.nMDFNoCampo.empty() ? std::to_string(d.nMDF) : d.nMDFNoCampo);
  Trocar(x, "@CMDF", d.cMDF);
  // cDV is taken from the key's 44th character, so the field agrees with the Id even when dvErrado
  // is set.
  Trocar(x, "@DV", chave.substr(43));
  Trocar(x, "@CNPJ", d.cnpj);
  Trocar(x, "@XNOME", d.semNomeEmitente ? "" : "<xNome>EMPRESA TESTE LTDA</xNome>");
  Trocar(x, "@VEICULO", d.modalInvalido ? ""
                                        : "<veicTracao><placa>ABC1234</placa><tara>5000</tara><condutor>"
                                          "<xNome>JOAO DA SILVA</xNome><CPF>12345678909</CPF></condutor><tpRod>01</tpRod>"
                                          "<tpCar>02</tpCar><UF>SP</UF></veicTracao>");
  std::string assinado = Assinar(x, "infMDFe", d.assinante);
  // The change comes after signing, so the signed digest no longer matches the content.
  if (d.adulterar) Trocar(assinado, "<vCarga>1000.00</vCarga>", "<vCarga>9000.00</vCarga>");
  return assinado;
}

std::string Lote(const std::string& mdfe, int idLote) {
  return "<enviMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><idLote>" + std::to_string(idLote) +
         "</idLote>" + mdfe + "</enviMDFe>";
}

std::string ConsStatServ(const std::string& tpAmb) {
  return "<consStatServMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><tpAmb>" + tpAmb +
         "</tpAmb><xServ>STATUS</xServ></consStatServMDFe>";
}

std::string ConsReci(const std::string& nRec, const std::string& tpAmb) {
  return "<consReciMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><tpAmb>" + tpAmb + "</tpAmb><nRec>" +
         nRec + "</nRec></consReciMDFe>";
}

std::string ConsSit(const std::string& chave, const std::string& tpAmb) {
  return "<consSitMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><tpAmb>" + tpAmb +
         "</tpAmb><xServ>CONSULTAR</xServ><chMDFe>" + chave + "</chMDFe></consSitMDFe>";
}

std::string EventoAssinado(const TDadosEvento& d) {
  const std::string detalhe =
      d.tipo == "110111"
          ? "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>" + d.nProt +
                "</nProt><xJust>Manifesto emitido com erro de digitacao</xJust></evCancMDFe>"
          : "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>" + d.nProt +
                "</nProt><dtEnc>2024-05-11</dtEnc><cUF>33</cUF><cMun>3304557</cMun></evEncMDFe>";
  // The Id is "ID", the six-digit type, the key and the sequence padded to two digits.
  const std::string x = "<eventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><infEvento Id=\"ID" +
                        d.tipo + d.chave + Zeros(d.nSeq, 2) + "\"><cOrgao>35</cOrgao><tpAmb>" + d.tpAmb + "</tpAmb><CNPJ>" +
                        d.cnpj + "</CNPJ><chMDFe>" + d.chave + "</chMDFe><dhEvento>2024-05-11T09:00:00</dhEvento><tpEvento>" +
                        d.tipo + "</tpEvento><nSeqEvento>" + std::to_string(d.nSeq) +
                        "</nSeqEvento><detEvento versaoEvento=\"1.00\">" + detalhe + "</detEvento></infEvento></eventoMDFe>";
  return Assinar(x, "infEvento", d.assinante);
}

std::string Assinar(const std::string& xml, const char* assinado, const std::string& nomeCertificado) {
  IniciarBibliotecas();
  TDocXml doc = autorizador::LerXml(xml);
  if (!doc) throw std::logic_error("modelo mal formado");
  xmlNode* raiz = xmlDocGetRootElement(doc.get());
  // The signed element is a direct child of the root. Registering its Id attribute with xmlAddID
  // lets xmlsec resolve the "#Id" reference URI.
  xmlNode* alvo = autorizador::Filho(raiz, assinado);
  xmlAttr* id = xmlHasProp(alvo, BAD_CAST "Id");
  const std::string valor = autorizador::Atributo(alvo, "Id");
  xmlAddID(nullptr, doc.get(), BAD_CAST valor.c_str(), id);

  // RSA-SHA1 over inclusive C14N. The reference uses SHA-1 with the enveloped and C14N transforms,
  // and KeyInfo carries the X509 certificate. The signature is appended as the root's last child.
  xmlNode* sig = xmlSecTmplSignatureCreate(doc.get(), xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
  xmlAddChild(raiz, sig);
  xmlNode* ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha1Id, nullptr,
                                                 BAD_CAST("#" + valor).c_str(), nullptr);
  xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId);
  xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId);
  xmlSecTmplX509DataAddCertificate(xmlSecTmplKeyInfoAddX509Data(xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr)));

  std::unique_ptr<xmlSecDSigCtx, void (*)(xmlSecDSigCtx*)> ctx(xmlSecDSigCtxCreate(nullptr), xmlSecDSigCtxDestroy);
  // Key and certificate are the PKI files named nomeCertificado. A failure to load either, or to
  // sign, throws.
  ctx->signKey = xmlSecCryptoAppKeyLoad(Pki(nomeCertificado + ".key").c_str(), xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr);
  if (!ctx->signKey ||
      xmlSecCryptoAppKeyCertLoad(ctx->signKey, Pki(nomeCertificado + ".pem").c_str(), xmlSecKeyDataFormatPem) < 0 ||
      xmlSecDSigCtxSign(ctx.get(), sig) < 0)
    throw std::runtime_error("falha ao assinar com " + nomeCertificado);
  return autorizador::Serializar(raiz);
}

std::string DigestValue(const std::string& assinado) {
  // Returns the text of the first DigestValue element found under the root.
  TDocXml doc = autorizador::LerXml(assinado);
  return autorizador::Texto(autorizador::Descendente(xmlDocGetRootElement(doc.get()), "DigestValue"));
}

}  // namespace vk::teste
