/*
 * Turns the ERP's command line and its Windows-style folder names into start-up variables and
 * local paths. CalcularVariaveisInicio reads the arguments, trims the drive's trailing slashes and
 * derives auxDir through CalcularAuxDir. CaminhoLocal rewrites a backslash path one component at a
 * time, using ProcurarSemCaixa to find each existing entry whatever its case. ArquivoNaPasta does
 * the same for a single file name. Nothing here keeps state between calls; the results depend on
 * what is on disk at the time.
 */
#include "app/inicio.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "core/texto.h"

namespace vk::app {
namespace {

std::string Argumento(const std::vector<std::string>& args, std::size_t i) {
  return i < args.size() ? args[i] : std::string();
}

std::string Maiusculas(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string CalcularAuxDir(const std::string& diretorioFirma) {
  // The search runs on an upper-cased copy, so "\firma" also matches, but the substring is taken
  // from the original text. For example, "\SIS\Firma8" gives pos 4 and the result "\SIS\",
  // backslash kept.
  const auto pos = Maiusculas(diretorioFirma).find("\\FIRMA");
  if (pos == std::string::npos) return {};
  return diretorioFirma.substr(0, pos + 1);
}

TVariaveisInicio CalcularVariaveisInicio(const std::vector<std::string>& argumentos,
                                         const std::string& diretorioEXE, const std::string& drive) {
  TVariaveisInicio v;
  v.diretorioEXE = diretorioEXE;
  v.diretorioFirma = Argumento(argumentos, 0);
  v.acao = Argumento(argumentos, 1);
  v.drive = drive;
  while (v.drive.size() > 1 && v.drive.back() == '/') v.drive.pop_back();
  if (v.drive == "/") v.drive.clear();
  v.numLanc = StrZero2(Argumento(argumentos, 2), 9, 0);
  v.serieLanc = StrZero2(Argumento(argumentos, 3), 3, 0);
  v.auxDir = CalcularAuxDir(v.diretorioFirma);
  return v;
}

std::string DiretorioExecutavel() {
  std::error_code erro;
  // Reads the Linux /proc link of the running process; when it cannot be read, the current folder
  // "./" stands in.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", erro);
  if (erro) return "./";
  std::string pasta = exe.parent_path().string();
  if (pasta.empty() || pasta.back() != '/') pasta += '/';
  return pasta;
}

std::string ProcurarSemCaixa(const std::string& pasta, const std::string& nome) {
  // An empty folder name means the current directory. A folder that cannot be opened yields "",
  // the same as no match.
  DIR* d = opendir(pasta.empty() ? "." : pasta.c_str());
  if (!d) return {};
  std::string achado;
  // Scanning goes on after a case-variant match, so a later exact match can replace it. Among
  // several variants only, the last one read is kept.
  while (const dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, nome.c_str()) == 0) {
      achado = e->d_name;
      if (achado == nome) break;  // an exact match wins over a case variant
    }
  }
  closedir(d);
  return achado;
}

std::string CaminhoLocal(const std::string& drive, const std::string& caminhoERP) {
  std::string texto = caminhoERP;
  std::replace(texto.begin(), texto.end(), '\\', '/');
  const bool absoluto = !texto.empty() && texto.front() == '/';
  const bool barraFinal = !texto.empty() && texto.back() == '/';

  std::string resultado = absoluto ? drive : std::string();
  bool existe = true;  // while every component so far exists, keep matching by case
  std::size_t i = 0;
  // Using <= lets an empty text, or the part after the last separator, be processed once. Empty
  // parts from "//" or a trailing "/" are skipped.
  while (i <= texto.size()) {
    const auto fim = texto.find('/', i);
    const std::string parte = texto.substr(i, fim == std::string::npos ? std::string::npos : fim - i);
    if (!parte.empty()) {
      std::string nome = parte;
      // Once a component is missing, nothing below it can exist, so later components keep the case
      // given. "." and ".." are copied as they are.
      if (existe && parte != "." && parte != "..") {
        // An absolute path is searched under the drive, or under "/" when the drive is empty; a
        // relative one under ".". For example, drive "/mnt/c" and "\SIS\FIRMA8\" give
        // "/mnt/c/SIS/FIRMA8/", each part spelled as found on disk.
        const std::string pasta = resultado.empty() ? (absoluto ? "/" : ".") : resultado;
        const std::string achado = ProcurarSemCaixa(pasta, parte);
        if (achado.empty()) existe = false; else nome = achado;
      }
      if (!resultado.empty() || absoluto) resultado += '/';
      resultado += nome;
    }
    if (fim == std::string::npos) break;
    i = fim + 1;
  }
  // A text of separators only, such as "\", gives "/" when there is no drive.
  if (resultado.empty()) resultado = absoluto ? "/" : "";
  if (barraFinal && (resultado.empty() || resultado.back() != '/')) resultado += '/';
  return resultado;
}

std::string ArquivoNaPasta(const std::string& pasta, const std::string& nome) {
  const std::string achado = ProcurarSemCaixa(pasta, nome);
  std::string base = pasta;
  if (!base.empty() && base.back() != '/') base += '/';
  // When no entry matches, the name is used as given, so a file yet to be created gets exactly
  // that name.
  return base + (achado.empty() ? nome : achado);
}

}  // namespace vk::app
