/*
 * Validates an MDF-e manifest or event in two passes against XSD files from a schema folder. The
 * first pass checks the whole text against the main MDFe or eventoMDFe schema of its layout, 1.00
 * or 3.00. The second pass takes the modal or event-detail group out of the text, wraps it as its
 * own document in the MDF-e namespace, and checks it against that group's schema. Each schema is
 * compiled with libxml2 on first use and kept, with one validation context, in a process-wide map.
 * One mutex guards that map across compiling and validating. A missing folder, file or group
 * raises an exception; a malformed or invalid document returns false with the first captured
 * message.
 */
#include "services/validacao.h"

#include <libxml/xmlschemas.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/errors.h"
#include "services/assinatura.h"
#include "services/configuracoes.h"
#include "services/xml_seguro.h"

namespace fs = std::filesystem;

namespace vk {

namespace {

// The group element is parsed on its own, so it is given this namespace to match the target
// namespace of the group schemas.
const char* const kNsMDFe = "http://www.portalfiscal.inf.br/mdfe";
struct TGrupo {
  const char* elemento;
  const char* schema;
};
// Searched in this order; the last one found decides the schema.
const TGrupo kGrupos100[] = {
    {"aereo", "MDFeModalAereo"},         {"aquav", "MDFeModalAquaviario"}, {"duto", "MDFeModalDutoviario"},
    {"ferrov", "MDFeModalFerroviario"},  {"rodo", "MDFeModalRodoviario"},  {"evEncMDFe", "evEncMDFe"},
    {"evCancMDFe", "evCancMDFe"},        {"evIncCondutorMDFe", "evIncCondutorMDFe"},
};
// Layout 3.00: no pipeline modal, four more event details, and the DF-e inclusion detail lives in a
// file whose name differs from its element.
const TGrupo kGrupos300[] = {
    {"aereo", "mdfeModalAereo"},
    {"aquav", "mdfeModalAquaviario"},
    {"ferrov", "mdfeModalFerroviario"},
    {"rodo", "mdfeModalRodoviario"},
    {"evEncMDFe", "evEncMDFe"},
    {"evCancMDFe", "evCancMDFe"},
    {"evIncCondutorMDFe", "evIncCondutorMDFe"},
    {"evIncDFeMDFe", "evInclusaoDFeMDFe"},
    {"evPagtoOperMDFe", "evPagtoOperMDFe"},
    {"evConfirmaServMDFe", "evConfirmaServMDFe"},
    {"evAlteracaoPagtoServMDFe", "evAlteracaoPagtoServMDFe"},
};

// The layout of a manifest or event: the versao attribute of infMDFe or eventoMDFe.
bool Leiaute300(const std::string& xml) {
  // infMDFe is tried before eventoMDFe, and the first tag found decides; neither tag means layout
  // 1.00. The tag name must be followed by a space, so a tag written as "<infMDFe>" with no
  // attributes is not found.
  for (const char* raiz : {"<infMDFe ", "<eventoMDFe "}) {
    const auto p = xml.find(raiz);
    if (p == std::string::npos) continue;
    const auto fim = xml.find('>', p);
    // Only the opening tag up to its '>' is searched, so a versao attribute on a later element
    // does not count. Without a '>', the rest of the text is searched.
    const std::string abertura = xml.substr(p, fim == std::string::npos ? std::string::npos : fim - p);
    return abertura.find("versao=\"3.00\"") != std::string::npos;
  }
  return false;
}

std::string Minusculas(std::string s) {
  // Casting through unsigned char keeps tolower defined for bytes above 127.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// This is libxml2's structured error callback. dado is the TCapturaErros registered with it, and
// it collects each message.
void ErroSchema(void* dado, xmlErrorPtr erro) {
  if (dado && erro && erro->message) static_cast<xml::TCapturaErros*>(dado)->Adicionar(erro->message);
}

struct TLiberaSchema {
  void operator()(xmlSchema* s) const noexcept { xmlSchemaFree(s); }
};
struct TLiberaValid {
  void operator()(xmlSchemaValidCtxt* c) const noexcept { xmlSchemaFreeValidCtxt(c); }
};
struct TLiberaParser {
  void operator()(xmlSchemaParserCtxt* c) const noexcept { xmlSchemaFreeParserCtxt(c); }
};

// Members are destroyed in reverse order, so the validation context is freed before the schema it
// refers to.
struct TSchemaCompilado {
  std::unique_ptr<xmlSchema, TLiberaSchema> schema;
  std::unique_ptr<xmlSchemaValidCtxt, TLiberaValid> validador;
};

// Each schema file is compiled once per process; its validation context is reused.
std::mutex gMutex;
std::map<std::string, TSchemaCompilado>& Compilados() {
  static std::map<std::string, TSchemaCompilado> m;
  return m;
}

// The caller must hold gMutex. The cache key is the path string as given, so one file reached by
// two spellings is compiled twice. A failed parse throws before anything is cached, so a later
// call tries again.
xmlSchemaValidCtxt* Compilar(const std::string& arquivo) {
  auto& cache = Compilados();
  if (auto it = cache.find(arquivo); it != cache.end()) return it->second.validador.get();
  xml::IniciarLibXml();
  xml::TPastaPermitida permitida(fs::path(arquivo).parent_path().string());
  xml::TCapturaErros erros;
  std::unique_ptr<xmlSchemaParserCtxt, TLiberaParser> parser(xmlSchemaNewParserCtxt(arquivo.c_str()));
  if (!parser) throw EVKException("Arquivo " + arquivo + " não encontrado");
  xmlSchemaSetParserStructuredErrors(parser.get(), ErroSchema, &erros);
  TSchemaCompilado c;
  c.schema.reset(xmlSchemaParse(parser.get()));
  if (!c.schema) throw EVKException("Não foi possível carregar o schema " + arquivo + ": " + erros.Primeira());
  c.validador.reset(xmlSchemaNewValidCtxt(c.schema.get()));
  if (!c.validador) throw EVKException("Não foi possível carregar o schema " + arquivo);
  return cache.emplace(arquivo, std::move(c)).first->second.validador.get();
}

// The error handler points at the local erros only for this call and is cleared afterwards, so the
// shared context never keeps a pointer to a destroyed object. A nonzero result with no captured
// text is reported by its code, e.g. "Erro de validação -1".
bool ValidarContra(xmlDoc* doc, const std::string& arquivo, std::string& AMsg) {
  std::lock_guard trava(gMutex);
  xmlSchemaValidCtxt* validador = Compilar(arquivo);
  xml::TCapturaErros erros;
  xmlSchemaSetValidStructuredErrors(validador, ErroSchema, &erros);
  const int r = xmlSchemaValidateDoc(validador, doc);
  xmlSchemaSetValidStructuredErrors(validador, nullptr, nullptr);
  if (r == 0) return true;
  AMsg = erros.Primeira().empty() ? "Erro de validação " + std::to_string(r) : erros.Primeira();
  return false;
}

// Trailing slashes are stripped for the check, but a lone "/" is kept. The message shows the path
// as given.
void ExigirPasta(const std::string& pasta) {
  std::string semBarra = pasta;
  while (semBarra.size() > 1 && semBarra.back() == '/') semBarra.pop_back();
  std::error_code ec;
  if (!fs::is_directory(semBarra, ec)) throw EVKException("Diretório de Schemas não encontrado\r\n" + pasta);
}

// An empty name (an unknown event type) skips the lookup and raises with only the folder in the
// message.
std::string ArquivoExigido(const std::string& pasta, const std::string& nome) {
  const std::string arquivo = nome.empty() ? std::string() : AcharArquivoSchema(pasta, nome);
  if (arquivo.empty()) throw EVKException("Arquivo " + pasta + nome + " não encontrado");
  return arquivo;
}

// The document as the validator sees it; a text that does not load is invalid with the parser's
// reason, after the folder and file checks (which raise) have had their say.
struct TDocumento {
  xml::DocPtr doc;
  std::string erro;
};
// erros is alive while LerDocumento runs; its first message becomes the reason, with a generic
// text when it captured nothing.
TDocumento Carregar(const std::string& texto) {
  xml::TCapturaErros erros;
  TDocumento d{xml::LerDocumento(texto), {}};
  if (!d.doc) d.erro = erros.Primeira().empty() ? "Documento XML vazio ou mal formado" : erros.Primeira();
  return d;
}

bool ValidarDocumento(const TDocumento& d, const std::string& arquivo, std::string& AMsg) {
  if (!d.doc) {
    AMsg = d.erro;
    return false;
  }
  return ValidarContra(d.doc.get(), arquivo, AMsg);
}

}  // namespace

// A blank value, or one made only of spaces and tabs, selects the Schemas folder beside the
// program.
std::string PastaSchemas(const std::string& APathSchemas) {
  if (APathSchemas.find_first_not_of(" \t") == std::string::npos) return PastaPrograma() + "Schemas/";
  return ComDelimitador(APathSchemas);
}

// The exact name is tried first, then a case-insensitive scan. Filesystem errors go to ec, so a
// missing folder gives an empty result instead of throwing.
std::string AcharArquivoSchema(const std::string& pasta, const std::string& nome) {
  std::error_code ec;
  const fs::path exato = fs::path(pasta) / nome;
  if (fs::is_regular_file(exato, ec)) return exato.string();
  const std::string alvo = Minusculas(nome);
  for (const auto& e : fs::directory_iterator(pasta, ec)) {
    if (Minusculas(e.path().filename().string()) == alvo && e.is_regular_file(ec)) return e.path().string();
  }
  return {};
}

std::string SeparaGrupo(const std::string& texto, const std::string& nome) {
  auto fimDoNome = [&](size_t p) {
    if (p >= texto.size()) return false;
    const char c = texto[p];
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
  };
  size_t abre = 0;
  while ((abre = texto.find("<" + nome, abre)) != std::string::npos && !fimDoNome(abre + 1 + nome.size())) ++abre;
  if (abre == std::string::npos) return {};
  const size_t gt = texto.find('>', abre);
  // A self-closing tag has no content and yields empty; gt is past abre, so gt - 1 is in range.
  if (gt == std::string::npos || texto[gt - 1] == '/') return {};
  size_t fecha = gt;
  while ((fecha = texto.find("</" + nome, fecha)) != std::string::npos && !fimDoNome(fecha + 2 + nome.size())) ++fecha;
  if (fecha == std::string::npos) return {};
  return texto.substr(gt + 1, fecha - gt - 1);
}

bool Valida(const std::string& AXML, std::string& AMsg, const std::string& APathSchemas) {
  AMsg.clear();
  const int tipo = IdentificaTipoSchema(AXML);
  const std::string pasta = PastaSchemas(APathSchemas);
  const bool v300 = Leiaute300(AXML);
  const std::string kVersao = v300 ? "3.00" : "1.00";

  // Main schema.
  {
    // The text is loaded first, but a load failure is reported only after the folder and file
    // checks below have raised.
    const TDocumento d = Carregar(AXML);
    ExigirPasta(pasta);
    std::string nome;
    // Every type other than tsMDFe and tsEventoDesconhecido uses the event schema; the unknown
    // type leaves the name empty, so ArquivoExigido raises.
    if (tipo == tsMDFe) nome = std::string("MDFe_v") + kVersao + ".xsd";
    else if (tipo != tsEventoDesconhecido) nome = std::string("eventoMDFe_v") + kVersao + ".xsd";
    const std::string arquivo = ArquivoExigido(pasta, nome);
    if (!ValidarDocumento(d, arquivo, AMsg)) return false;
  }

  // Group schema: the modal or event detail is declared "any" in the main schema.
  std::string texto = AXML;
  const TGrupo* escolhido = nullptr;
  const auto& grupos = v300 ? std::vector<TGrupo>(std::begin(kGrupos300), std::end(kGrupos300))
                            : std::vector<TGrupo>(std::begin(kGrupos100), std::end(kGrupos100));
  // Each group found narrows texto to that wrapped group, and later entries are searched inside
  // it. A later group therefore only wins when it sits inside an earlier one. The search is for
  // "<name>" exactly, without attributes.
  for (const TGrupo& g : grupos) {
    const std::string nome = g.elemento;
    if (texto.find("<" + nome + ">") == std::string::npos) continue;
    texto = "<" + nome + " xmlns=\"" + kNsMDFe + "\">" + SeparaGrupo(texto, nome) + "</" + nome + ">";
    escolhido = &g;
  }
  if (!escolhido) throw EVKException("Modal não encontrado no XML.");
  texto = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>" + texto;
  const TDocumento d = Carregar(texto);
  ExigirPasta(pasta);
  // For example, a "rodo" group in layout 3.00 needs mdfeModalRodoviario_v3.00.xsd.
  const std::string arquivo = ArquivoExigido(pasta, std::string(escolhido->schema) + "_v" + kVersao + ".xsd");
  return ValidarDocumento(d, arquivo, AMsg);
}

}  // namespace vk
