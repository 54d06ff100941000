// Paths: ERP folders come from Windows, so names are matched without regard to case.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "store/dbf.h"
#include "store/dbf_interno.h"

namespace vk::store {
using namespace dbf_interno;

std::string dbf_interno::NomeDoArquivo(const std::string& caminho) {
  // Returns the text after the last '/', or the whole path if there is none.
  const size_t b = caminho.rfind('/');
  return b == std::string::npos ? caminho : caminho.substr(b + 1);
}

namespace {
bool Existe(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}
}  // namespace


// Backslashes become slashes. If VKMDFE_DRIVE is set, non-empty, and the path is absolute, the
// variable is put in front with its trailing slashes removed. For example, "/mnt/c/" with
// "\ERP\DADOS" gives "/mnt/c/ERP/DADOS". Otherwise only the converted path is returned.
std::string CaminhoDrive(std::string_view pastaWindows) {
  std::string p(pastaWindows);
  std::replace(p.begin(), p.end(), '\\', '/');
  const char* drive = std::getenv("VKMDFE_DRIVE");
  if (drive && *drive && !p.empty() && p[0] == '/') {
    std::string d(drive);
    while (!d.empty() && d.back() == '/') d.pop_back();
    return d + p;
  }
  return p;
}

namespace {
std::string Junta(const std::string& pasta, const std::string& nome) {
  // The special case avoids producing "//name" when joining onto the root.
  if (pasta == "/") return "/" + nome;
  return pasta + "/" + nome;
}
}  // namespace

// Walks the name one component at a time, starting from pasta, or "." if pasta is empty, or "/" if
// the name is absolute. Empty and "." components are skipped. Each component is tried by its exact
// name first, then by scanning the directory for a case-insensitive match, taking the first entry
// readdir returns. An unopenable directory or no match gives nullopt.
std::optional<std::string> AchaArquivo(const std::string& pasta, std::string_view nomeBruto) {
  std::string nome(nomeBruto);
  std::replace(nome.begin(), nome.end(), '\\', '/');
  std::string atual = pasta.empty() ? "." : pasta;
  if (!nome.empty() && nome[0] == '/') atual = "/";
  size_t ini = 0;
  while (ini < nome.size()) {
    size_t fim = nome.find('/', ini);
    if (fim == std::string::npos) fim = nome.size();
    const std::string parte = nome.substr(ini, fim - ini);
    ini = fim + 1;
    if (parte.empty() || parte == ".") continue;
    const std::string exato = Junta(atual, parte);
    if (Existe(exato)) {
      atual = exato;
      continue;
    }
    DIR* d = ::opendir(atual.c_str());
    if (!d) return std::nullopt;
    std::string achado;
    while (dirent* e = ::readdir(d)) {
      if (IgualSemCaixa(e->d_name, parte)) {
        achado = e->d_name;
        break;
      }
    }
    ::closedir(d);
    if (achado.empty()) return std::nullopt;
    atual = Junta(atual, achado);
  }
  // This final check matters when the name has no components; for example, an empty name returns
  // pasta itself if it exists.
  if (!Existe(atual)) return std::nullopt;
  return atual;
}

// Any directory part is split off the name. A relative directory is joined to pasta, an absolute
// one is used as is, and "/x" gives "/". The directory is resolved without regard to case. The
// name is tried with ".DBF" appended unless it already ends in it in any case, and then as given,
// but only if it is a regular file. An empty name or a failed lookup throws EDbf.
std::string ResolveTabela(const std::string& pasta, std::string_view nomeOuCaminho) {
  std::string n(nomeOuCaminho);
  std::replace(n.begin(), n.end(), '\\', '/');
  std::string dir = pasta.empty() ? "." : pasta;
  if (const size_t barra = n.rfind('/'); barra != std::string::npos) {
    const std::string d = n.substr(0, barra);
    dir = d.empty() ? "/" : (d[0] == '/' ? d : Junta(dir, d));
    n = n.substr(barra + 1);
  }
  std::string comExt = n;
  if (comExt.size() < 4 || !IgualSemCaixa(comExt.substr(comExt.size() - 4), ".DBF")) comExt += ".DBF";
  if (!n.empty()) {
    if (auto dirReal = AchaArquivo(dir[0] == '/' ? "/" : ".", dir)) {
      if (auto a = AchaArquivo(*dirReal, comExt)) return *a;
      if (auto b = AchaArquivo(*dirReal, n)) {
        struct stat st {};
        if (::stat(b->c_str(), &st) == 0 && S_ISREG(st.st_mode)) return *b;
      }
    }
  }
  throw EDbf("Tabela " + std::string(nomeOuCaminho) + " não encontrada em " + dir + ".");
}
// Strips the directory and one ".DBF" suffix, then uppercases the name. For example,
// "dados\mdfedoc.dbf" becomes "MDFEDOC" and gets cp850. Any name not listed gets cp1252.
TCodePage CodePageDaTabela(std::string_view nomeTabela) {
  std::string n(nomeTabela);
  std::replace(n.begin(), n.end(), '\\', '/');
  if (auto b = n.rfind('/'); b != std::string::npos) n = n.substr(b + 1);
  n = Maiusculas(n);
  if (n.size() > 4 && n.substr(n.size() - 4) == ".DBF") n.resize(n.size() - 4);
  // The ERP's manifest tables and the program's own tables (layout 3.00 data, the route).
  static const char* const kManifesto[] = {"SIMDFE",  "MDFEDOC",  "SIMDFELAC", "SIMDFEREG", "MDFE300",
                                           "MDFECONT", "MDFEPAG", "MDFEPAGC",  "MDFEPAGP",  "MDFESEG",
                                           "MDFEAVER", "MDFEVPED", "MDFEEMP",  "MDFEPERC"};
  for (const char* m : kManifesto)
    if (n == m) return TCodePage::cp850;
  return TCodePage::cp1252;
}

}  // namespace vk::store
