/*
 * Keeps an INI file in memory as a vector of its lines and answers every read by scanning those
 * lines again. Localizar finds the wanted section header, comparing names without regard to case,
 * along with its first matching key and its last non-blank line, and every read and write starts
 * from that position. The constructor records the file's line break and whether the text ended
 * with one, so Gravar can rebuild the text with the same endings. Each write changes, inserts or
 * appends lines in memory and then rewrites the whole file.
 */
#include "services/ini.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/arquivo.h"
#include "core/errors.h"

namespace fs = std::filesystem;

namespace vk {

namespace {

// Trims spaces, tabs, CR and LF from both ends; an empty or all-blank string gives "". Example: "
// a=1\r" gives "a=1".
std::string Aparar(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool IguaisSemCaixa(const std::string& a, const std::string& b) {
  // The lengths are compared first, so std::equal never reads past the end of b. Bytes go through
  // unsigned char before tolower, which keeps bytes above 127 from reaching it as negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// "[nome]" gives nome; anything else gives false.
bool NomeSecao(const std::string& linha, std::string& nome) {
  const std::string t = Aparar(linha);
  // Text after the closing bracket is ignored, so "[Geral] ; x" gives "Geral". "[abc" gives false,
  // and "[]" gives an empty name.
  if (t.size() < 2 || t.front() != '[') return false;
  const auto fecha = t.find(']');
  if (fecha == std::string::npos) return false;
  nome = Aparar(t.substr(1, fecha - 1));
  return true;
}

bool ChaveValor(const std::string& linha, std::string& chave, std::string& valor) {
  const std::string t = Aparar(linha);
  // Blank lines and lines that start with ';' or '#' after trimming are never key lines.
  if (t.empty() || t[0] == ';' || t[0] == '#') return false;
  // The split is at the first '=', so "url=a=b" gives the key "url" and the value "a=b".
  const auto igual = t.find('=');
  if (igual == std::string::npos) return false;
  chave = Aparar(t.substr(0, igual));
  valor = Aparar(t.substr(igual + 1));
  // One pair of surrounding quotes is dropped: "\"x\"" gives x. A lone '"' stays as it is, because
  // its size is below 2.
  if (valor.size() >= 2 && valor.front() == '"' && valor.back() == '"') valor = valor.substr(1, valor.size() - 2);
  return true;
}

}  // namespace

TIniFile::TIniFile(std::string arquivo) : FArquivo(std::move(arquivo)) {
  std::ifstream in(FArquivo, std::ios::binary);
  // A file that cannot be opened leaves no lines, a CR LF break and a final break, so the first
  // write creates it.
  if (!in) return;
  const std::string texto((std::istreambuf_iterator<char>(in)), {});
  // Examples: "a\nb\n" gives "\n", "a\r\nb" gives CR LF, and "abc", which has no LF, gives CR LF.
  FQuebra = texto.find("\r\n") != std::string::npos || texto.find('\n') == std::string::npos ? "\r\n" : "\n";
  FQuebraFinal = texto.empty() || texto.back() == '\n';
  size_t ini = 0;
  // For "x\n" the loop ends once ini reaches the size, so it yields only "x"; the trailing break
  // lives in FQuebraFinal. "x\n\n" yields "x" and "".
  while (ini < texto.size()) {
    auto fim = texto.find('\n', ini);
    if (fim == std::string::npos) fim = texto.size();
    std::string linha = texto.substr(ini, fim - ini);
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    FLinhas.push_back(std::move(linha));
    ini = fim + 1;
  }
}

// Once the scan is inside the wanted section, the next header ends it. Only the first section with
// that name is seen, and only the first matching key inside it. fim starts at the header line
// itself.
TIniFile::TPosicao TIniFile::Localizar(const std::string& secao, const std::string& chave) const {
  TPosicao p;
  bool dentro = false;
  for (long i = 0; i < static_cast<long>(FLinhas.size()); ++i) {
    std::string nome, k, v;
    if (NomeSecao(FLinhas[i], nome)) {
      if (dentro) break;
      dentro = IguaisSemCaixa(nome, secao);
      if (dentro) p.secao = p.fim = i;
      continue;
    }
    if (!dentro) continue;
    // Comment lines count as non-blank, so a new key goes after a section's trailing comments but
    // before the blank lines that separate it from the next section.
    if (!Aparar(FLinhas[i]).empty()) p.fim = i;
    if (p.chave < 0 && ChaveValor(FLinhas[i], k, v) && IguaisSemCaixa(k, chave)) p.chave = i;
  }
  return p;
}

std::string TIniFile::ReadString(const std::string& secao, const std::string& chave, const std::string& padrao) const {
  const TPosicao p = Localizar(secao, chave);
  // A missing section or key gives padrao. A key with an empty value gives "", not padrao.
  if (p.chave < 0) return padrao;
  std::string k, v;
  ChaveValor(FLinhas[p.chave], k, v);
  return v;
}

int TIniFile::ReadInteger(const std::string& secao, const std::string& chave, int padrao) const {
  const std::string v = ReadString(secao, chave, "");
  try {
    size_t usados = 0;
    // stoi throws on empty or non-numeric text and on overflow, and both give padrao. The usados
    // check rejects trailing text: "12" gives 12, "12a" gives padrao.
    const int r = std::stoi(v, &usados, 10);
    return usados == v.size() ? r : padrao;
  } catch (const std::exception&) {
    return padrao;
  }
}

bool TIniFile::ReadBool(const std::string& secao, const std::string& chave, bool padrao) const {
  // "2" reads as true and "0" as false. "true" is not an integer, so it gives padrao.
  return ReadInteger(secao, chave, padrao ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const std::string& secao) const { return Localizar(secao, "").secao >= 0; }

bool TIniFile::ValueExists(const std::string& secao, const std::string& chave) const {
  return Localizar(secao, chave).chave >= 0;
}

void TIniFile::WriteString(const std::string& secao, const std::string& chave, const std::string& valor) {
  const TPosicao p = Localizar(secao, chave);
  // The key and value are written as given, with no quoting. A replaced line loses any spacing it
  // had around '='.
  const std::string linha = chave + "=" + valor;
  if (p.chave >= 0) {
    FLinhas[p.chave] = linha;
  } else if (p.secao >= 0) {
    FLinhas.insert(FLinhas.begin() + p.fim + 1, linha);
  } else {
    // A blank separator line is added before a new section unless the file is empty or already
    // ends blank.
    if (!FLinhas.empty() && !Aparar(FLinhas.back()).empty()) FLinhas.emplace_back();
    FLinhas.push_back("[" + secao + "]");
    FLinhas.push_back(linha);
  }
  // Memory is changed before the file is written, so a failure raised here leaves FLinhas already
  // holding the new line.
  Gravar();
}

void TIniFile::WriteInteger(const std::string& secao, const std::string& chave, int valor) {
  WriteString(secao, chave, std::to_string(valor));
}

void TIniFile::WriteBool(const std::string& secao, const std::string& chave, bool valor) {
  WriteString(secao, chave, valor ? "1" : "0");
}

void TIniFile::Gravar() const {
  std::string texto;
  for (size_t i = 0; i < FLinhas.size(); ++i) {
    texto += FLinhas[i];
    // A break follows every line but the last. The last line gets one only when the file that was
    // read ended with one.
    if (i + 1 < FLinhas.size() || FQuebraFinal) texto += FQuebra;
  }
  // Written whole or not at all: a kill or a full disk never leaves half a settings file.
  GravarArquivoAtomico(FArquivo, texto);
}

}  // namespace vk
