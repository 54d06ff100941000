/*
 * Implements the rules behind the settings groups, plus the path and file helpers they use.
 * Setters normalise or check what they are given, and derive the codes that go with it: UF code,
 * environment code, emission code, and a serial number with blanks removed and upper-cased. Save
 * picks a folder, converts line breaks to CR LF and writes the file atomically. A name ending in
 * -mdfe.xml goes through GravarDocumentoMDFe, which refuses to overwrite a processed document with
 * one that has no protocol. TArquivosConf builds filing folders from its own path or from
 * Geral().PathSalvar(), reached through the owning TConfiguracoes, and creates them.
 */
#include "services/configuracoes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/arquivo.h"
#include "core/errors.h"
#include "services/certificados.h"

namespace fs = std::filesystem;

namespace vk {

namespace {

// Strips spaces, tabs, CR and LF from both ends; an empty or all-blank text gives "".
std::string Aparar(const std::string& s) {
  const auto ini = s.find_first_not_of(" \t\r\n");
  if (ini == std::string::npos) return {};
  const auto fim = s.find_last_not_of(" \t\r\n");
  return s.substr(ini, fim - ini + 1);
}

std::string Minusculas(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Case-sensitive suffix test; an empty suffix always matches.
bool TerminaCom(const std::string& s, const std::string& fim) {
  return s.size() >= fim.size() && s.compare(s.size() - fim.size(), fim.size(), fim) == 0;
}

// Line list semantics: CR LF, LF or CR end a line; every line is written with CR LF.
std::string NormalizarLinhas(const std::string& texto) {
  // Example: "a\rb\r\nc" becomes "a\r\nb\r\nc\r\n", and "x\n\n" becomes "x\r\n\r\n", so blank
  // lines are kept. Empty input stays empty.
  std::string out;
  // The extra 2 leaves room for a final CR LF.
  out.reserve(texto.size() + 2);
  std::size_t i = 0;
  bool linhaAberta = false;
  while (i < texto.size()) {
    const char c = texto[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      linhaAberta = false;
      // Skipping the LF after a CR makes CR LF count as one break instead of two.
      if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      out += c;
      linhaAberta = true;
    }
    ++i;
  }
  // A final CR LF is added only when the last line has no break, so text that already ends with
  // one gains no blank line.
  if (linhaAberta) out += "\r\n";
  return out;
}

void CriarPasta(const std::string& pasta) {
  std::error_code ec;
  // Errors are ignored through the error_code overload; callers return the path whether or not it
  // exists.
  fs::create_directories(fs::path(pasta), ec);
}

}  // namespace

std::string PastaPrograma() {
  std::error_code ec;
  // Resolves the running executable through /proc/self/exe; if that fails, the current directory
  // is used.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return ComDelimitador(fs::current_path(ec).string());
  return ComDelimitador(exe.parent_path().string());
}

namespace {

std::string VariavelAbsoluta(const char* nome) {
  const char* v = std::getenv(nome);
  // Only absolute values count; an unset, empty or relative variable gives "", so the caller falls
  // back.
  return v && v[0] == '/' ? std::string(v) : std::string();
}

}  // namespace

std::string PastaRascunho() {
  std::string pasta = VariavelAbsoluta("XDG_CACHE_HOME");
  if (!pasta.empty()) {
    std::error_code ec;
    // The cache base is created here because mkdir below creates only the last component.
    fs::create_directories(pasta, ec);
    pasta = ComDelimitador(pasta) + "vkmdfe";
  } else {
    pasta = VariavelAbsoluta("TMPDIR");
    if (pasta.empty()) pasta = "/tmp";
    // With TMPDIR unset and effective user id 1000, this gives "/tmp/vkmdfe-1000".
    pasta = ComDelimitador(pasta) + "vkmdfe-" + std::to_string(::geteuid());
  }
  ::mkdir(pasta.c_str(), 0700);
  // In a shared folder such as /tmp the name may have been taken first by someone else.
  struct stat st {};
  // lstat does not follow links, so a symlink fails S_ISDIR and is refused, as is a folder owned
  // by another user.
  if (::lstat(pasta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  // Group or other permission bits are removed; if chmod fails, the folder is refused.
  if ((st.st_mode & 077) != 0 && ::chmod(pasta.c_str(), 0700) != 0) return {};
  return pasta + "/";
}

std::string ComDelimitador(const std::string& caminho) {
  // Example: "  /x " becomes "/x/". An empty path stays empty rather than becoming "/".
  std::string p = Aparar(caminho);
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

// ---- TGeralConf ----

void TGeralConf::FormaEmissao(TpcnTipoEmissao valor) {
  FFormaEmissao = valor;
  // The code is the enumerator's numeric value plus one.
  FFormaEmissaoCodigo = static_cast<int>(valor) + 1;
}

void TGeralConf::Versao(const std::string& valor) {
  const std::string texto = Aparar(valor);
  if (texto.empty()) {
    VersaoLeiaute = vl100;
    return;
  }
  // The check comes before assignment, so refused text leaves VersaoLeiaute as it was.
  if (texto != "1.00" && texto != "3.00")
    throw EVKException("Versão do leiaute do MDF-e inválida: \"" + texto + "\" (use 1.00 ou 3.00)");
  bool ok = false;
  VersaoLeiaute = StrToVersaoLeiaute(ok, texto);
}

std::string TGeralConf::PathSalvar() const {
  const std::string p = Aparar(FPathSalvar);
  return p.empty() ? PastaPrograma() : ComDelimitador(p);
}

std::string TGeralConf::FormatoAlerta() const {
  static const std::string padrao = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
  for (const char* marca : {"%TAGNIVEL%", "%TAG%", "%ID%", "%MSG%", "%DESCRICAO%"})
    if (FFormatoAlerta.find(marca) != std::string::npos) return FFormatoAlerta;
  return padrao;
}

bool TGeralConf::Save(const std::string& AXMLName, const std::string& AXMLFile, const std::string& aPath) const {
  try {
    std::string pasta;
    std::string nome = AXMLName;
    const fs::path comoCaminho(AXMLName);
    if (comoCaminho.has_parent_path()) {
      pasta = ComDelimitador(comoCaminho.parent_path().string());
      // The name is what remains once the folder text is removed, whatever its case.
      const std::string baixa = Minusculas(AXMLName);
      const std::string pastaBaixa = Minusculas(pasta);
      // ComDelimitador trims the folder, so leading blanks break the prefix match. Example: "
      // /d/a.xml" gives folder "/d/", the prefix fails, and the name becomes "a.xml".
      if (baixa.compare(0, pastaBaixa.size(), pastaBaixa) == 0) nome = AXMLName.substr(pasta.size());
      else nome = comoCaminho.filename().string();
    } else if (Aparar(aPath).empty()) {
      pasta = PathSalvar();
    } else {
      pasta = ComDelimitador(aPath);
    }
    std::error_code ec;
    // An empty folder, for instance when PastaPrograma found none, writes relative to the current
    // directory.
    if (!pasta.empty() && !fs::is_directory(pasta, ec)) {
      fs::create_directories(pasta, ec);
      if (ec) throw std::runtime_error("Não foi possível criar a pasta " + pasta + ": " + ec.message());
    }
    const std::string destino = pasta + nome;
    const std::string conteudo = NormalizarLinhas(AXMLFile);
    // The suffix test ignores case, so "ABC-MDFe.XML" also gets the processed-document protection.
    if (nome.size() >= 9 && Minusculas(nome.substr(nome.size() - 9)) == "-mdfe.xml")
      GravarDocumentoMDFe(destino, conteudo);
    else
      GravarArquivoAtomico(destino, conteudo);
  } catch (const std::exception& e) {
    // Every std::exception is re-raised with the prefix, including GravarDocumentoMDFe's refusal.
    throw EVKException(std::string("Erro ao salvar .") + e.what());
  }
  return true;
}

bool DocumentoProcessado(std::string_view texto) {
  if (texto.find("<mdfeProc") == std::string_view::npos) return false;
  const auto p = texto.find("<nProt>");
  // The first "<nProt>" must be followed at once by a digit, so "<nProt></nProt>" counts as
  // unprocessed. The bounds test keeps the index inside the text.
  return p != std::string_view::npos && p + 7 < texto.size() && texto[p + 7] >= '0' && texto[p + 7] <= '9';
}

void GravarDocumentoMDFe(const std::string& destino, std::string_view conteudo) {
  std::error_code ec;
  // A processed document always overwrites. An unprocessed one checks the existing regular file
  // first.
  if (!DocumentoProcessado(conteudo) && fs::is_regular_file(destino, ec)) {
    std::string atual;
    try {
      atual = LerArquivo(destino);
    } catch (const std::exception&) {
      // An unreadable old file holds nothing that could be lost by replacing it.
    }
    // After a failed read, atual is empty and so unprocessed, and the file is replaced.
    if (DocumentoProcessado(atual))
      throw EVKException("O arquivo " + destino +
                         " já contém o MDF-e autorizado (com protocolo) e não será substituído por um documento "
                         "sem protocolo.");
  }
  GravarArquivoAtomico(destino, conteudo);
}

// ---- TWebServicesConf ----

void TWebServicesConf::UF(const std::string& valor) {
  // Only the 27 states: "EX" has no code and is refused like any unknown text.
  const int codigo = UFparaCodigo(valor);
  // UFparaCodigo gives 0 for unknown text; the state is left untouched before the throw.
  if (codigo == 0) throw EVKException("UF inválida");
  FUF = valor;
  FUFCodigo = codigo;
}

void TWebServicesConf::Ambiente(TpcnTipoAmbiente valor) {
  FAmbiente = valor;
  // Production maps to 1, and any other environment to 2.
  FAmbienteCodigo = valor == taProducao ? 1 : 2;
}

// ---- TCertificadosConf ----

namespace {
std::string NormalizarSerie(const std::string& s) {
  std::string r;
  r.reserve(s.size());
  // All whitespace is removed, even inside the text: " 1a b2 " becomes "1AB2".
  for (unsigned char c : s)
    if (!std::isspace(c)) r += static_cast<char>(std::toupper(c));
  return r;
}
}  // namespace

std::string TCertificadosConf::NumeroSerie() const { return NormalizarSerie(FNumeroSerie); }
void TCertificadosConf::NumeroSerie(const std::string& valor) {
  const std::string novo = NormalizarSerie(valor);
  // A different serial resets the cached expiry date, so DataVenc loads it again.
  if (novo != FNumeroSerie) FDataVenc = TDateTime();
  FNumeroSerie = novo;
}

std::string TCertificadosConf::PastaLoja() const {
  return Aparar(Loja).empty() ? PastaLojaPadrao() : ComDelimitador(Loja);
}

// GetCertificado, DataVenc and SelecionarCertificado live with the certificate store
// (services/certificados.cpp).

// ---- TArquivosConf ----

std::string TArquivosConf::Montar(std::string pasta, TDateTime data, const std::string& literal) const {
  pasta = ComDelimitador(pasta);
  if (PastaMensal) {
    const std::string mes = FormatDateTime("yyyymm", data.IsZero() ? Now() : data);
    // The month is skipped if its yyyymm text already appears anywhere in the path, so an already
    // built path does not nest it twice.
    if (pasta.find(mes) == std::string::npos) pasta = ComDelimitador(pasta + mes);
  }
  if (AdicionarLiteral) {
    std::string semBarra = pasta;
    while (!semBarra.empty() && semBarra.back() == '/') semBarra.pop_back();
    if (!TerminaCom(semBarra, literal)) pasta = ComDelimitador(pasta + literal);
  }
  return pasta;
}

std::string TArquivosConf::GetPathMDFe(TDateTime Data) const {
  // A non-empty PathMDFe is used untrimmed here; Montar trims it through ComDelimitador.
  const std::string base = Aparar(PathMDFe).empty() ? FConfiguracoes.Geral().PathSalvar() : PathMDFe;
  const std::string pasta = Montar(base, Data, "MDFe");
  CriarPasta(pasta);
  return pasta;
}

std::string TArquivosConf::GetPathEvento(TpcnTpEvento tipoEvento) const {
  const std::string base = Aparar(PathEvento).empty() ? FConfiguracoes.Geral().PathSalvar() : PathEvento;
  // Events are always filed under the current month, whatever the document's date.
  std::string pasta = Montar(base, Now(), "Evento");
  // Cancellation and closure get their own subfolders; other event types stay in the event folder.
  if (tipoEvento == teCancelamento) pasta = ComDelimitador(pasta + "Cancelamento");
  else if (tipoEvento == teEncerramento) pasta = ComDelimitador(pasta + "Encerramento");
  CriarPasta(pasta);
  return pasta;
}

// ---- TConfiguracoes ----

TConfiguracoes::TConfiguracoes()
    : FGeral(std::make_unique<TGeralConf>(*this)),
      FWebServices(std::make_unique<TWebServicesConf>(*this)),
      FCertificados(std::make_unique<TCertificadosConf>(*this)),
      FArquivos(std::make_unique<TArquivosConf>(*this)) {}

}  // namespace vk
