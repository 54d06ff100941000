/*
 * Validates libxml2 documents or single elements against XSD files from one folder, compiling each
 * file on first use and keeping it in cache_. The constructor installs CarregadorRestrito as the
 * process-wide external entity loader, and it opens a file only when it sits directly in the
 * folder stored in PastaPermitida. Compilado sets that folder under MutexCompilacao before
 * parsing, so compilations by different instances take turns. Validar and ValidarElemento hold the
 * instance's mutex_ while they compile and validate, and JuntarErro keeps only the first message.
 */
#include "tools/autorizador/esquemas.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vk::autorizador {
namespace fs = std::filesystem;

namespace {

// Folder the loader may read from: that of the schema being compiled (compilations take turns).
std::string& PastaPermitida() {
  // Function-local static shared by every instance; written only by Compilado.
  static std::string pasta;
  return pasta;
}
std::mutex& MutexCarregador() {
  static std::mutex m;
  return m;
}
std::mutex& MutexCompilacao() {
  static std::mutex m;
  return m;
}

xmlParserInputPtr CarregadorRestrito(const char* url, const char* /*id*/, xmlParserCtxtPtr ctxt) {
  if (!url) return nullptr;
  std::string caminho = url;
  if (caminho.rfind("file://", 0) == 0) caminho.erase(0, 7);
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(fs::path(caminho), ec);
  // Copied under the lock so the comparison below does not read a string being rewritten.
  const std::string pasta = [] {
    std::lock_guard<std::mutex> l(MutexCarregador());
    return PastaPermitida();
  }();
  if (ec || pasta.empty() || real.parent_path() != fs::path(pasta)) return nullptr;
  return xmlNewInputFromFile(ctxt, real.c_str());
}

void JuntarErro(void* destino, xmlErrorPtr erro) {
  auto* texto = static_cast<std::string*>(destino);
  // Only the first message is kept: once texto is set, later errors return here.
  if (!texto->empty() || !erro || !erro->message) return;
  std::string m = erro->message;
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  const std::string ns = "{http://www.portalfiscal.inf.br/mdfe}";
  // Removes the MDF-e namespace from element names so the message is shorter.
  for (auto p = m.find(ns); p != std::string::npos; p = m.find(ns)) m.erase(p, ns.size());
  *texto = erro->line > 0 ? "linha " + std::to_string(erro->line) + ": " + m : m;
}

void IgnorarErro(void*, xmlErrorPtr) {}

}  // namespace

TEsquemas::TEsquemas(std::string pasta) {
  std::error_code ec;
  // Canonical so that it compares equal to the weakly_canonical parents the loader computes.
  fs::path p = fs::canonical(fs::path(pasta), ec);
  if (ec || !fs::is_directory(p)) throw std::runtime_error("Diretório de Schemas não encontrado\r\n" + pasta);
  pasta_ = p.string();
  // Replaces the loader for all libxml2 parsing in the process, not just this instance's.
  xmlSetExternalEntityLoader(CarregadorRestrito);
}

TEsquemas::~TEsquemas() = default;

std::string TEsquemas::PastaPadrao() {
  std::error_code ec;
  // Linux-only path; on failure ec is set and the fallbacks below are used.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && fs::is_directory(exe.parent_path() / "Schemas")) return (exe.parent_path() / "Schemas").string();
#ifdef VKMDFE_SCHEMAS_FONTE
  return VKMDFE_SCHEMAS_FONTE;
#else
  return "Schemas";
#endif
}

xmlSchema* TEsquemas::Compilado(const std::string& arquivo, std::string& erro) {
  auto it = cache_.find(arquivo);
  // A cached schema is returned without looking at the file again.
  if (it != cache_.end()) return it->second.get();
  const fs::path caminho = fs::path(pasta_) / arquivo;
  // A name containing '/' is refused, so only files directly in pasta_ compile.
  if (arquivo.find('/') != std::string::npos || !fs::exists(caminho)) {
    erro = "Schema não encontrado: " + arquivo;
    return nullptr;
  }
  // Held through parsing, so PastaPermitida stays this instance's folder while its includes and
  // imports load.
  std::lock_guard<std::mutex> turno(MutexCompilacao());
  {
    std::lock_guard<std::mutex> l(MutexCarregador());
    PastaPermitida() = pasta_;
  }
  std::unique_ptr<xmlSchemaParserCtxt, void (*)(xmlSchemaParserCtxt*)> pctx(
      xmlSchemaNewParserCtxt(caminho.c_str()), xmlSchemaFreeParserCtxt);
  // Parse errors are silenced; the caller gets only the generic failure message.
  xmlSchemaSetParserStructuredErrors(pctx.get(), IgnorarErro, nullptr);
  std::unique_ptr<xmlSchema, TLiberaEsquema> esquema(xmlSchemaParse(pctx.get()));
  if (!esquema) {
    erro = "Falha ao compilar o schema " + arquivo;
    return nullptr;
  }
  return cache_.emplace(arquivo, std::move(esquema)).first->second.get();
}

std::string TEsquemas::Validar(xmlDoc* doc, const std::string& arquivo) {
  std::lock_guard<std::mutex> l(mutex_);
  std::string erro;
  xmlSchema* esquema = Compilado(arquivo, erro);
  if (!esquema) return erro;
  std::unique_ptr<xmlSchemaValidCtxt, void (*)(xmlSchemaValidCtxt*)> v(xmlSchemaNewValidCtxt(esquema),
                                                                        xmlSchemaFreeValidCtxt);
  xmlSchemaSetValidStructuredErrors(v.get(), JuntarErro, &erro);
  const int r = xmlSchemaValidateDoc(v.get(), doc);
  // A nonzero result with no message from JuntarErro still returns something non-empty, so the
  // caller always sees a failure.
  if (r != 0 && erro.empty()) erro = "documento inválido";
  return r == 0 ? std::string() : erro;
}

std::string TEsquemas::ValidarElemento(xmlNode* elemento, const std::string& arquivo) {
  std::lock_guard<std::mutex> l(mutex_);
  std::string erro;
  xmlSchema* esquema = Compilado(arquivo, erro);
  if (!esquema) return erro;
  std::unique_ptr<xmlSchemaValidCtxt, void (*)(xmlSchemaValidCtxt*)> v(xmlSchemaNewValidCtxt(esquema),
                                                                        xmlSchemaFreeValidCtxt);
  xmlSchemaSetValidStructuredErrors(v.get(), JuntarErro, &erro);
  const int r = xmlSchemaValidateOneElement(v.get(), elemento);
  // Same fallback as Validar, worded for one group.
  if (r != 0 && erro.empty()) erro = "grupo inválido";
  return r == 0 ? std::string() : erro;
}

}  // namespace vk::autorizador
