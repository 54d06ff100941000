#include "store/dbf.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/arquivo.h"
#include "store/cdx.h"
#include "store/es_arquivo.h"

namespace vk::store {
namespace {

constexpr off_t kBaseTrava = 0x40000000;
constexpr off_t kTravaArquivoInicio = 0x40000001;
constexpr off_t kTravaArquivoTamanho = 0x3FFFFFFD;
constexpr off_t kTravaAbertura = 0x7FFFFFFF;  // shared by every opener, exclusive for Exclusivo

std::string Maiusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool IgualSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string ApagaBrancosDireita(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return std::string(s.substr(0, n));
}

std::string Apara(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\0')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\0')) --b;
  return std::string(s.substr(a, b - a));
}

bool Existe(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t Be32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void DataDeHoje(unsigned char* p) {
  std::time_t t = std::time(nullptr);
  std::tm tm {};
  localtime_r(&t, &tm);
  p[0] = static_cast<unsigned char>(tm.tm_year % 256);
  p[1] = static_cast<unsigned char>(tm.tm_mon + 1);
  p[2] = static_cast<unsigned char>(tm.tm_mday);
}

bool AssinaturaConhecida(uint8_t a) {
  switch (a) {
    case 0x02: case 0x03: case 0x30: case 0x31: case 0x32: case 0x83: case 0x8B: case 0xF5: case 0xFB:
      return true;
    default:
      return false;
  }
}

uint8_t ByteIdioma(TCodePage cp) { return cp == TCodePage::cp850 ? 0x02 : 0x03; }

void ValidaEstrutura(const TEstrutura& campos, const std::string& caminho) {
  if (campos.empty() || campos.size() > 1000) throw EDbf("Estrutura inválida para " + caminho + ".");
  long total = 1;
  for (size_t i = 0; i < campos.size(); ++i) {
    const auto& c = campos[i];
    const std::string erro = "Campo " + c.nome + " inválido na criação de " + caminho + ".";
    if (c.nome.empty() || c.nome.size() > 10 || !std::isalpha(static_cast<unsigned char>(c.nome[0]))) throw EDbf(erro);
    for (char ch : c.nome)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') throw EDbf(erro);
    for (size_t j = 0; j < i; ++j)
      if (IgualSemCaixa(campos[j].nome, c.nome)) throw EDbf("Campo " + c.nome + " repetido em " + caminho + ".");
    switch (c.tipo) {
      case 'C': if (c.tamanho < 1 || c.tamanho > 65535 || c.decimais != 0) throw EDbf(erro); break;
      case 'N': case 'F':
        if (c.tamanho < 1 || c.tamanho > 20 || c.decimais < 0 || (c.decimais > 0 && c.decimais >= c.tamanho))
          throw EDbf(erro);
        break;
      case 'D': if (c.tamanho != 8) throw EDbf(erro); break;
      case 'L': if (c.tamanho != 1) throw EDbf(erro); break;
      default: throw EDbf(erro);
    }
    total += c.tamanho;
  }
  if (total > 65535) throw EDbf("Registro longo demais em " + caminho + ".");
}

std::vector<unsigned char> MontaCabecalho(const TEstrutura& campos, TCodePage cp, uint32_t registros,
                                          std::vector<TCampoInfo>* infos) {
  const size_t tamCab = 32 + 32 * campos.size() + 1;
  std::vector<unsigned char> h(tamCab, 0);
  h[0] = 0x03;
  DataDeHoje(&h[1]);
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<unsigned char>((registros >> (8 * i)) & 0xFF);
  h[8] = static_cast<unsigned char>(tamCab & 0xFF);
  h[9] = static_cast<unsigned char>(tamCab >> 8);
  int desl = 1;
  for (size_t i = 0; i < campos.size(); ++i) {
    unsigned char* d = &h[32 + 32 * i];
    const std::string nome = Maiusculas(campos[i].nome);
    std::memcpy(d, nome.data(), nome.size());
    d[11] = static_cast<unsigned char>(campos[i].tipo);
    for (int k = 0; k < 4; ++k) d[12 + k] = static_cast<unsigned char>((desl >> (8 * k)) & 0xFF);
    if (campos[i].tipo == 'C') {
      // Clipper/Harbour convention for text wider than 254: the decimals byte is the high byte.
      d[16] = static_cast<unsigned char>(campos[i].tamanho & 0xFF);
      d[17] = static_cast<unsigned char>(campos[i].tamanho >> 8);
    } else {
      d[16] = static_cast<unsigned char>(campos[i].tamanho);
      d[17] = static_cast<unsigned char>(campos[i].decimais);
    }
    if (infos) infos->push_back({nome, campos[i].tipo, campos[i].tamanho, campos[i].decimais, desl, false});
    desl += campos[i].tamanho;
  }
  h[10] = static_cast<unsigned char>(desl & 0xFF);
  h[11] = static_cast<unsigned char>(desl >> 8);
  h[29] = ByteIdioma(cp);
  h[tamCab - 1] = 0x0D;
  return h;
}

std::string FormataNumero(double v, const TCampoInfo& c) {
  if (!std::isfinite(v)) throw EDbf("Valor numérico inválido para o campo " + c.nome + ".");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", c.tamanho, c.decimais, v);
  std::string s(buf);
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "-0") == 0 && s.find_first_not_of(' ') == s.size() - 2)
    s.replace(s.size() - 2, 2, " 0");
  // Narrow columns with decimals (N 3,2) hold fractions without the leading zero, as xBase does.
  if (static_cast<int>(s.size()) > c.tamanho) {
    if (s.rfind("0.", 0) == 0) s.erase(0, 1);
    else if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
  }
  if (static_cast<int>(s.size()) > c.tamanho)
    throw EDbf("O valor " + Apara(s) + " não cabe no campo " + c.nome + " (" + std::to_string(c.tamanho) + "," +
               std::to_string(c.decimais) + ").");
  return s;
}

bool NumeroDeTexto(std::string_view texto, double& v) {
  std::string s = Apara(texto);
  if (s.empty()) return false;
  if (s.find('.') == std::string::npos) std::replace(s.begin(), s.end(), ',', '.');
  char* fim = nullptr;
  errno = 0;
  v = std::strtod(s.c_str(), &fim);
  return fim && *fim == '\0' && errno == 0 && std::isfinite(v);
}

bool DataDeTexto(std::string_view texto, TDateTime& d) {
  std::string s = Apara(texto);
  if (s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int y = std::atoi(s.substr(0, 4).c_str()), m = std::atoi(s.substr(4, 2).c_str()),
              dd = std::atoi(s.substr(6, 2).c_str());
    if (!IsValidDate(y, m, dd)) return false;
    d = EncodeDate(y, m, dd);
    return true;
  }
  // Typed dates often come without leading zeros ("5/3/2024", "5/3/24"): still day/month/year.
  const size_t fimData = s.find(' ');
  const std::string data = s.substr(0, fimData);
  const size_t b1 = data.find('/'), b2 = b1 == std::string::npos ? b1 : data.find('/', b1 + 1);
  if (b2 != std::string::npos && data.find('/', b2 + 1) == std::string::npos) {
    const std::string dia = data.substr(0, b1), mes = data.substr(b1 + 1, b2 - b1 - 1), ano = data.substr(b2 + 1);
    const auto digitos = [](const std::string& t) {
      return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (digitos(dia) && digitos(mes) && digitos(ano) && dia.size() <= 2 && mes.size() <= 2 &&
        (ano.size() == 2 || ano.size() == 4))
      s = std::string(2 - dia.size(), '0') + dia + "/" + std::string(2 - mes.size(), '0') + mes + "/" + ano +
          (fimData == std::string::npos ? std::string() : s.substr(fimData));
  }
  return TryParseDateTime(s, d);
}

// Dates as the file holds them: YYYYMMDD.
std::string DataAAAAMMDD(TDateTime d) {
  if (d.IsZero()) return std::string(8, ' ');
  const TDateParts p = DecodeDateTime(DateOf(d));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.year, p.month, p.day);
  return buf;
}

std::string NomeDoArquivo(const std::string& caminho) {
  const size_t b = caminho.rfind('/');
  return b == std::string::npos ? caminho : caminho.substr(b + 1);
}

}  // namespace

EIndiceDivergente::EIndiceDivergente(const std::string& caminhoIndice, const std::string& caminhoTabela)
    : EDbf("Índice " + NomeDoArquivo(caminhoIndice) + " não corresponde à tabela " + NomeDoArquivo(caminhoTabela) +
           "; reindexe a tabela.") {}

// ---------------------------------------------------------------------------------------------
// Paths.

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
  if (pasta == "/") return "/" + nome;
  return pasta + "/" + nome;
}
}  // namespace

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
  if (!Existe(atual)) return std::nullopt;
  return atual;
}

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

void ConfereIntegridadeTabela(const std::string& pasta, std::string_view nome, int esperaMs) {
  TArquivoDbf arq(ResolveTabela(pasta, nome), TModoAbertura::SomenteLeitura);
  arq.ConfereIntegridade(esperaMs);
}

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

// ---------------------------------------------------------------------------------------------
// TArquivoDbf.

TArquivoDbf::TArquivoDbf(const std::string& caminho, TModoAbertura modo) : caminho_(caminho), modo_(modo) {
  const int flags = (modo == TModoAbertura::SomenteLeitura ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  fd_ = ::open(caminho.c_str(), flags);
  if (fd_ < 0) throw EDbf("Não foi possível abrir a tabela " + caminho + ": " + DescricaoErro(errno));
  try {
    const short tipo = modo == TModoAbertura::Exclusivo ? F_WRLCK : F_RDLCK;
    if (!TravaFaixa(fd_, tipo, kTravaAbertura, 1, modo == TModoAbertura::Exclusivo ? 0 : 2000) ||
        (modo == TModoAbertura::Exclusivo && (!TravaFaixa(fd_, F_WRLCK, kBaseTrava, 1, 0) ||
                                              !TravaFaixa(fd_, F_WRLCK, kTravaArquivoInicio, kTravaArquivoTamanho, 0))))
      throw ERegistroEmUso("A tabela " + caminho + " está em uso exclusivo por outro usuário.");
    LeCabecalho();
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

TArquivoDbf::~TArquivoDbf() {
  if (fdMemo_ >= 0) ::close(fdMemo_);
  if (fd_ >= 0) ::close(fd_);
}

void TArquivoDbf::LeCabecalho() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw EDbf("Falha ao ler " + caminho_ + ": " + DescricaoErro(errno));
  const uint64_t tamanho = static_cast<uint64_t>(st.st_size);
  unsigned char h[32];
  if (LeEm(fd_, h, 32, 0, caminho_) != 32) throw EDbf("A tabela " + caminho_ + " está truncada (cabeçalho incompleto).");
  assinatura_ = h[0];
  if (!AssinaturaConhecida(assinatura_)) throw EDbf("O arquivo " + caminho_ + " não é uma tabela DBF reconhecida.");
  tamCabecalho_ = static_cast<uint16_t>(h[8] | (h[9] << 8));
  tamRegistro_ = static_cast<uint16_t>(h[10] | (h[11] << 8));
  if (tamCabecalho_ < 33 || tamRegistro_ < 1 || tamCabecalho_ > tamanho)
    throw EDbf("A tabela " + caminho_ + " está danificada (cabeçalho inválido).");
  std::vector<unsigned char> desc(tamCabecalho_ - 32u);
  if (LeEm(fd_, desc.data(), desc.size(), 32, caminho_) != desc.size())
    throw EDbf("A tabela " + caminho_ + " está truncada (descritores incompletos).");
  campos_.clear();
  int desl = 1;
  for (size_t p = 0; p + 32 <= desc.size() && desc[p] != 0x0D; p += 32) {
    const unsigned char* d = &desc[p];
    TCampoInfo c;
    size_t n = 0;
    while (n < 11 && d[n] != 0) ++n;
    c.nome = Apara(std::string_view(reinterpret_cast<const char*>(d), n));
    c.tipo = static_cast<char>(std::toupper(d[11]));
    c.tamanho = d[16];
    c.decimais = d[17];
    if (c.tipo == 'C' && (assinatura_ != 0x30 && assinatura_ != 0x31 && assinatura_ != 0x32)) {
      c.tamanho = d[16] | (d[17] << 8);
      c.decimais = 0;
    }
    c.sistema = (d[18] & 0x01) != 0 && (assinatura_ == 0x30 || assinatura_ == 0x31 || assinatura_ == 0x32);
    c.deslocamento = desl;
    if (c.nome.empty() || c.tamanho == 0) throw EDbf("A tabela " + caminho_ + " está danificada (campo inválido).");
    desl += c.tamanho;
    if (desl > tamRegistro_) throw EDbf("A tabela " + caminho_ + " está danificada (campos maiores que o registro).");
    campos_.push_back(std::move(c));
  }
  if (campos_.empty()) throw EDbf("A tabela " + caminho_ + " está danificada (nenhum campo).");
  const uint32_t cabecalhoConta = Le32(h + 4);
  const uint64_t cabem = (tamanho - tamCabecalho_) / tamRegistro_;
  numRegistros_ = static_cast<uint32_t>(std::min<uint64_t>(cabecalhoConta, cabem));
}

uint32_t TArquivoDbf::ReleCabecalho() {
  unsigned char h[12];
  if (LeEm(fd_, h, 12, 0, caminho_) != 12) throw EDbf("A tabela " + caminho_ + " está truncada.");
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw EDbf("Falha ao ler " + caminho_ + ": " + DescricaoErro(errno));
  const uint64_t tamanho = static_cast<uint64_t>(st.st_size);
  const uint64_t cabem = tamanho > tamCabecalho_ ? (tamanho - tamCabecalho_) / tamRegistro_ : 0;
  numRegistros_ = static_cast<uint32_t>(std::min<uint64_t>(Le32(h + 4), cabem));
  return numRegistros_;
}

int TArquivoDbf::IndiceCampo(std::string_view nome) const {
  for (size_t i = 0; i < campos_.size(); ++i)
    if (!campos_[i].sistema && IgualSemCaixa(campos_[i].nome, nome)) return static_cast<int>(i);
  return -1;
}

void TArquivoDbf::LeRegistro(uint32_t recno, char* buf) const {
  if (recno < 1 || recno > numRegistros_)
    throw EDbf("Registro " + std::to_string(recno) + " inexistente em " + caminho_ + ".");
  const off_t pos = static_cast<off_t>(tamCabecalho_) + static_cast<off_t>(recno - 1) * tamRegistro_;
  if (LeEm(fd_, buf, tamRegistro_, pos, caminho_) != tamRegistro_)
    throw EDbf("A tabela " + caminho_ + " está truncada no registro " + std::to_string(recno) + ".");
}

uint32_t TArquivoDbf::LeRegistros(uint32_t primeiro, uint32_t quantos, char* buf) const {
  if (primeiro < 1 || primeiro > numRegistros_) return 0;
  quantos = std::min(quantos, numRegistros_ - primeiro + 1);
  const off_t pos = static_cast<off_t>(tamCabecalho_) + static_cast<off_t>(primeiro - 1) * tamRegistro_;
  const size_t lidos = LeEm(fd_, buf, static_cast<size_t>(quantos) * tamRegistro_, pos, caminho_);
  return static_cast<uint32_t>(lidos / tamRegistro_);
}

void TArquivoDbf::GravaRegistro(uint32_t recno, const char* buf) {
  if (SomenteLeitura()) throw EDbf("A tabela " + caminho_ + " foi aberta somente para leitura.");
  if (recno < 1 || recno > numRegistros_)
    throw EDbf("Registro " + std::to_string(recno) + " inexistente em " + caminho_ + ".");
  const off_t pos = static_cast<off_t>(tamCabecalho_) + static_cast<off_t>(recno - 1) * tamRegistro_;
  EscreveEm(fd_, buf, tamRegistro_, pos, caminho_);
}

uint32_t TArquivoDbf::AcrescentaRegistro(const char* buf, const std::function<void(uint32_t)>& antesDoCabecalho,
                                         const std::function<void(uint32_t)>& sobTrava) {
  if (SomenteLeitura()) throw EDbf("A tabela " + caminho_ + " foi aberta somente para leitura.");
  if (!TravaCabecalho())
    throw ERegistroEmUso("A tabela " + caminho_ + " está bloqueada por outro usuário (inclusão).");
  try {
    // The count another process may have just raised is the one that counts.
    const uint32_t recno = ReleCabecalho() + 1;
    if (recno == 0) throw EDbf("A tabela " + caminho_ + " atingiu o número máximo de registros.");
    std::vector<char> dados(buf, buf + tamRegistro_);
    dados.push_back(0x1A);
    const off_t pos = static_cast<off_t>(tamCabecalho_) + static_cast<off_t>(recno - 1) * tamRegistro_;
    // Record and EOF mark first, the count last: a reader never counts a record not yet written.
    EscreveEm(fd_, dados.data(), dados.size(), pos, caminho_);
    if (antesDoCabecalho) antesDoCabecalho(recno);
    unsigned char h[7];
    DataDeHoje(h);
    for (int i = 0; i < 4; ++i) h[3 + i] = static_cast<unsigned char>((recno >> (8 * i)) & 0xFF);
    EscreveEm(fd_, h, sizeof h, 1, caminho_);
    numRegistros_ = recno;
    if (sobTrava) sobTrava(recno);
    DestravaCabecalho();
    return recno;
  } catch (...) {
    DestravaCabecalho();
    throw;
  }
}

void TArquivoDbf::MarcaAtualizacao() {
  if (SomenteLeitura()) return;
  unsigned char h[3];
  DataDeHoje(h);
  EscreveEm(fd_, h, 3, 1, caminho_);
}

void TArquivoDbf::MarcaIndiceEstrutural() {
  unsigned char b = 0;
  LeEm(fd_, &b, 1, 28, caminho_);
  b |= 0x01;
  EscreveEm(fd_, &b, 1, 28, caminho_);
}

bool TArquivoDbf::TravaRegistro(uint32_t recno, int esperaMs) {
  if (SomenteLeitura()) return true;
  const off_t pos = kBaseTrava + tamCabecalho_ + static_cast<off_t>(recno - 1) * tamRegistro_;
  return TravaFaixa(fd_, F_WRLCK, pos, 1, esperaMs);
}

void TArquivoDbf::DestravaRegistro(uint32_t recno) {
  if (SomenteLeitura()) return;
  DestravaFaixa(fd_, kBaseTrava + tamCabecalho_ + static_cast<off_t>(recno - 1) * tamRegistro_, 1);
}

void TArquivoDbf::ExigeTravaRegistro(uint32_t recno, int esperaMs) {
  if (!TravaRegistro(recno, esperaMs))
    throw ERegistroEmUso("O registro " + std::to_string(recno) + " da tabela " + NomeDoArquivo(caminho_) +
                         " está bloqueado por outro usuário.");
}

void TArquivoDbf::ConfereIntegridade(int esperaMs) {
  const auto falta = [&]() -> std::optional<std::pair<uint32_t, uint64_t>> {
    unsigned char h[8];
    if (LeEm(fd_, h, 8, 0, caminho_) != 8)
      throw ETabelaDanificada("Tabela " + NomeDoArquivo(caminho_) + " danificada: cabeçalho incompleto.");
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw EDbf("Falha ao ler " + caminho_ + ": " + DescricaoErro(errno));
    const uint64_t tamanho = static_cast<uint64_t>(st.st_size);
    const uint64_t cabem = tamanho > tamCabecalho_ ? (tamanho - tamCabecalho_) / tamRegistro_ : 0;
    const uint32_t conta = Le32(h + 4);
    if (conta <= cabem) return std::nullopt;
    return std::make_pair(conta, cabem);
  };
  if (!falta()) return;
  // An appender of the family may raise the count before its record reaches the file; it does so
  // under the append lock, so only a count still unbacked once that lock is free is damage. A
  // shared lock is enough to wait for the appender and works on a read-only descriptor too.
  if (!TravaFaixa(fd_, F_RDLCK, kBaseTrava, 1, esperaMs)) return;
  std::optional<std::pair<uint32_t, uint64_t>> r;
  try {
    r = falta();
  } catch (...) {
    DestravaFaixa(fd_, kBaseTrava, 1);
    throw;
  }
  DestravaFaixa(fd_, kBaseTrava, 1);
  if (r)
    throw ETabelaDanificada("Tabela " + NomeDoArquivo(caminho_) + " danificada: o cabeçalho indica " +
                            std::to_string(r->first) + " registros, mas o arquivo contém " +
                            std::to_string(r->second) + ".");
}

bool TArquivoDbf::TravaCabecalho(int esperaMs) { return TravaFaixa(fd_, F_WRLCK, kBaseTrava, 1, esperaMs); }
void TArquivoDbf::DestravaCabecalho() { DestravaFaixa(fd_, kBaseTrava, 1); }

void TArquivoDbf::Criar(const std::string& caminho, const TEstrutura& campos, TCodePage cp) {
  ValidaEstrutura(campos, caminho);
  auto h = MontaCabecalho(campos, cp, 0, nullptr);
  h.push_back(0x1A);
  TDescritor fd(::open(caminho.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw EDbfInicio("Não foi possível criar a tabela " + caminho + ": " + DescricaoErro(errno));
  try {
    EscreveEm(fd.get(), h.data(), h.size(), 0, caminho);
  } catch (...) {
    ::unlink(caminho.c_str());
    throw;
  }
}

std::string TArquivoDbf::LeMemo(const char* registro, const TCampoInfo& c) const {
  uint32_t bloco = 0;
  if (c.tamanho == 4) {
    bloco = Le32(reinterpret_cast<const unsigned char*>(registro + c.deslocamento));
  } else {
    const std::string s = Apara(std::string_view(registro + c.deslocamento, static_cast<size_t>(c.tamanho)));
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return {};
    bloco = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
  }
  if (bloco == 0) return {};
  const bool dbt = assinatura_ == 0x83 || assinatura_ == 0x8B;
  if (fdMemo_ == -2) {
    fdMemo_ = -1;
    std::string base = caminho_;
    if (auto b = base.rfind('.'); b != std::string::npos && base.find('/', b) == std::string::npos) base.resize(b);
    const auto barra = base.rfind('/');
    const std::string pasta = barra == std::string::npos ? "." : base.substr(0, barra);
    const std::string nome = base.substr(barra == std::string::npos ? 0 : barra + 1);
    if (auto m = AchaArquivo(pasta, nome + (dbt ? ".DBT" : ".FPT"))) {
      fdMemo_ = ::open(m->c_str(), O_RDONLY | O_CLOEXEC);
      unsigned char h[8];
      if (fdMemo_ >= 0 && !dbt && LeEm(fdMemo_, h, 8, 0, *m) == 8) {
        blocoMemo_ = static_cast<uint32_t>((h[6] << 8) | h[7]);
        if (blocoMemo_ == 0) blocoMemo_ = 512;
      }
    }
  }
  if (fdMemo_ < 0) throw EDbf("Arquivo de memos da tabela " + caminho_ + " não encontrado.");
  struct stat st {};
  ::fstat(fdMemo_, &st);
  const uint64_t tamanho = static_cast<uint64_t>(st.st_size);
  const uint64_t pos = static_cast<uint64_t>(bloco) * (dbt ? 512 : blocoMemo_);
  if (pos >= tamanho) throw EDbf("Memo fora do arquivo de memos da tabela " + caminho_ + ".");
  if (dbt) {
    std::string r;
    char buf[512];
    for (uint64_t p = pos; p < tamanho && r.size() < (1u << 24); p += 512) {
      const size_t n = LeEm(fdMemo_, buf, 512, static_cast<off_t>(p), caminho_);
      const char* fim = static_cast<const char*>(std::memchr(buf, 0x1A, n));
      r.append(buf, fim ? static_cast<size_t>(fim - buf) : n);
      if (fim || n < 512) break;
    }
    return r;
  }
  unsigned char h[8];
  if (LeEm(fdMemo_, h, 8, static_cast<off_t>(pos), caminho_) != 8)
    throw EDbf("Memo truncado na tabela " + caminho_ + ".");
  const uint32_t len = Be32(h + 4);
  if (pos + 8 + len > tamanho) throw EDbf("Memo truncado na tabela " + caminho_ + ".");
  std::string r(len, '\0');
  LeEm(fdMemo_, r.data(), len, static_cast<off_t>(pos + 8), caminho_);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Field codecs.

bool CampoVazio(const char* registro, const TCampoInfo& c) {
  const char* p = registro + c.deslocamento;
  switch (c.tipo) {
    case 'I': case 'Y': case 'B': case 'T':
      if (c.tipo == 'B' && c.tamanho != 8) break;
      return false;
    default:
      break;
  }
  for (int i = 0; i < c.tamanho; ++i)
    if (p[i] != ' ' && p[i] != '\0') {
      if (c.tipo == 'L' && p[i] == '?') continue;
      return false;
    }
  return true;
}

double NumeroDoCampo(const char* registro, const TCampoInfo& c) {
  const char* p = registro + c.deslocamento;
  switch (c.tipo) {
    case 'I':
      if (c.tamanho >= 4) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
      }
      return 0;
    case 'Y':
      if (c.tamanho >= 8) {
        int64_t v;
        std::memcpy(&v, p, 8);
        return static_cast<double>(v) / 10000.0;
      }
      return 0;
    case 'B':
      if (c.tamanho == 8) {
        double v;
        std::memcpy(&v, p, 8);
        return std::isfinite(v) ? v : 0;
      }
      [[fallthrough]];
    default: {
      double v = 0;
      if (!NumeroDeTexto(std::string_view(p, static_cast<size_t>(c.tamanho)), v)) return 0;
      return v;
    }
  }
}

TDateTime DataDoCampo(const char* registro, const TCampoInfo& c) {
  const char* p = registro + c.deslocamento;
  if (c.tipo == 'T' && c.tamanho == 8) {
    const uint32_t juliano = Le32(reinterpret_cast<const unsigned char*>(p));
    const uint32_t ms = Le32(reinterpret_cast<const unsigned char*>(p + 4));
    if (juliano == 0 || juliano < 2415019u || juliano > 5373484u || ms > 86400000u) return {};
    return TDateTime(static_cast<double>(juliano - 2415019u) + ms / 86400000.0);
  }
  TDateTime d;
  if (c.tipo == 'D' && DataDeTexto(std::string_view(p, static_cast<size_t>(std::min(c.tamanho, 8))), d)) return d;
  return {};
}

std::string TextoDoCampo(const TArquivoDbf& arq, const char* registro, const TCampoInfo& c, TCodePage cp) {
  const char* p = registro + c.deslocamento;
  const std::string_view bruto(p, static_cast<size_t>(c.tamanho));
  switch (c.tipo) {
    case 'C':
      return ToUtf8(cp, ApagaBrancosDireita(bruto));
    case 'N': case 'F':
      return Apara(bruto);
    case 'D': {
      const TDateTime d = DataDoCampo(registro, c);
      return d.IsZero() ? std::string() : DataBR(d);
    }
    case 'T': {
      const TDateTime d = DataDoCampo(registro, c);
      return d.IsZero() ? std::string() : DataHoraBR(d);
    }
    case 'L': {
      const char v = bruto.empty() ? ' ' : bruto[0];
      if (v == 'T' || v == 't' || v == 'Y' || v == 'y') return "T";
      if (v == 'F' || v == 'f' || v == 'N' || v == 'n') return "F";
      return {};
    }
    case 'I': case 'Y': case 'B': {
      if (c.tipo == 'B' && c.tamanho != 8) return ToUtf8(cp, arq.LeMemo(registro, c));
      const double v = NumeroDoCampo(registro, c);
      char buf[64];
      if (c.tipo == 'I') std::snprintf(buf, sizeof buf, "%.0f", v);
      else if (c.tipo == 'Y') std::snprintf(buf, sizeof buf, "%.4f", v);
      else std::snprintf(buf, sizeof buf, "%.*f", c.decimais, v);
      return buf;
    }
    case 'M': case 'G':
      return ToUtf8(cp, arq.LeMemo(registro, c));
    default:
      return ToUtf8(cp, ApagaBrancosDireita(bruto));
  }
}

void GravaTextoNoCampo(char* registro, const TCampoInfo& c, std::string_view utf8, TCodePage cp) {
  char* p = registro + c.deslocamento;
  const size_t w = static_cast<size_t>(c.tamanho);
  switch (c.tipo) {
    case 'C': {
      std::string b = FromUtf8(cp, utf8);
      if (b.size() > w) b.resize(w);
      std::memset(p, ' ', w);
      std::memcpy(p, b.data(), b.size());
      return;
    }
    case 'N': case 'F': {
      if (Apara(utf8).empty()) { std::memset(p, ' ', w); return; }
      double v;
      if (!NumeroDeTexto(utf8, v))
        throw EDbf("'" + std::string(utf8) + "' não é um valor numérico válido para o campo " + c.nome + ".");
      GravaNumeroNoCampo(registro, c, v);
      return;
    }
    case 'D': {
      if (Apara(utf8).empty()) { std::memset(p, ' ', w); return; }
      TDateTime d;
      if (!DataDeTexto(utf8, d)) throw EDbf("'" + std::string(utf8) + "' não é uma data válida para o campo " + c.nome + ".");
      GravaDataNoCampo(registro, c, d);
      return;
    }
    case 'L': {
      const std::string s = Maiusculas(Apara(utf8));
      p[0] = s.empty() ? ' ' : ((s == "T" || s == "S" || s == "Y" || s == ".T." || s == "TRUE" || s == "1") ? 'T' : 'F');
      return;
    }
    default:
      throw EDbf("O campo " + c.nome + " (tipo " + std::string(1, c.tipo) + ") não pode ser gravado por este programa.");
  }
}

void GravaNumeroNoCampo(char* registro, const TCampoInfo& c, double valor) {
  if (c.tipo == 'C') {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", valor);
    GravaTextoNoCampo(registro, c, buf, TCodePage::cp1252);
    return;
  }
  if (c.tipo != 'N' && c.tipo != 'F')
    throw EDbf("O campo " + c.nome + " (tipo " + std::string(1, c.tipo) + ") não aceita valor numérico.");
  const std::string s = FormataNumero(valor, c);
  std::memcpy(registro + c.deslocamento, s.data(), s.size());
}

void GravaDataNoCampo(char* registro, const TCampoInfo& c, TDateTime valor) {
  if (c.tipo == 'C') {
    GravaTextoNoCampo(registro, c, valor.IsZero() ? std::string() : DataBR(valor), TCodePage::cp1252);
    return;
  }
  if (c.tipo != 'D') throw EDbf("O campo " + c.nome + " (tipo " + std::string(1, c.tipo) + ") não aceita data.");
  const std::string s = DataAAAAMMDD(valor);
  std::memcpy(registro + c.deslocamento, s.data(), 8);
}

// ---------------------------------------------------------------------------------------------
// TCampo.

const std::string& TCampo::Nome() const { return tabela_->Estrutura()[indice_].nome; }
char TCampo::Tipo() const { return tabela_->Estrutura()[indice_].tipo; }
int TCampo::Tamanho() const { return tabela_->Estrutura()[indice_].tamanho; }
int TCampo::Decimais() const { return tabela_->Estrutura()[indice_].decimais; }
bool TCampo::IsNull() const { return CampoVazio(tabela_->Buffer(), tabela_->Estrutura()[indice_]); }

std::string TCampo::AsString() const {
  return TextoDoCampo(tabela_->Arquivo(), tabela_->Buffer(), tabela_->Estrutura()[indice_], tabela_->CodePage());
}

long long TCampo::AsInteger() const {
  const auto& c = tabela_->Estrutura()[indice_];
  if (c.tipo == 'C') {
    const std::string s = Apara(AsString());
    if (s.empty()) return 0;
    char* fim = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &fim, 10);
    if (*fim != '\0' || errno != 0) throw EDbf("'" + s + "' não é um valor inteiro válido (campo " + c.nome + ").");
    return v;
  }
  if (c.tipo == 'D') return static_cast<long long>(AsDateTime().value);
  return std::llround(NumeroDoCampo(tabela_->Buffer(), c));
}

double TCampo::AsFloat() const {
  const auto& c = tabela_->Estrutura()[indice_];
  if (c.tipo == 'C') {
    const std::string s = AsString();
    if (Apara(s).empty()) return 0;
    double v;
    if (!NumeroDeTexto(s, v)) throw EDbf("'" + s + "' não é um valor numérico válido (campo " + c.nome + ").");
    return v;
  }
  if (c.tipo == 'D' || c.tipo == 'T') return AsDateTime().value;
  return NumeroDoCampo(tabela_->Buffer(), c);
}

TDateTime TCampo::AsDateTime() const {
  const auto& c = tabela_->Estrutura()[indice_];
  if (c.tipo == 'D' || c.tipo == 'T') return DataDoCampo(tabela_->Buffer(), c);
  const std::string s = AsString();
  if (Apara(s).empty()) return {};
  TDateTime d;
  if (!DataDeTexto(s, d)) throw EDbf("'" + s + "' não é uma data válida (campo " + c.nome + ").");
  return d;
}

void TCampo::SetAsString(std::string_view valor) {
  GravaTextoNoCampo(tabela_->BufferEscrita(), tabela_->Estrutura()[indice_], valor, tabela_->CodePage());
  tabela_->alterados_[indice_] = true;
}

void TCampo::SetAsInteger(long long valor) { SetAsFloat(static_cast<double>(valor)); }

void TCampo::SetAsFloat(double valor) {
  const auto& c = tabela_->Estrutura()[indice_];
  if (c.tipo == 'C') {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", valor);
    SetAsString(buf);
    return;
  }
  GravaNumeroNoCampo(tabela_->BufferEscrita(), c, valor);
  tabela_->alterados_[indice_] = true;
}

void TCampo::SetAsDateTime(TDateTime valor) {
  const auto& c = tabela_->Estrutura()[indice_];
  if (c.tipo == 'C') {
    SetAsString(valor.IsZero() ? std::string() : DataBR(valor));
    return;
  }
  GravaDataNoCampo(tabela_->BufferEscrita(), c, valor);
  tabela_->alterados_[indice_] = true;
}

void TCampo::Clear() {
  const auto& c = tabela_->Estrutura()[indice_];
  std::memset(tabela_->BufferEscrita() + c.deslocamento, ' ', static_cast<size_t>(c.tamanho));
  tabela_->alterados_[indice_] = true;
}

// ---------------------------------------------------------------------------------------------
// TTabela.

TTabela::TTabela() = default;
TTabela::TTabela(std::string pasta, std::string nome, TCodePage cp)
    : pasta_(std::move(pasta)), nome_(std::move(nome)), cp_(cp) {}
TTabela::~TTabela() {
  try {
    Close();
  } catch (...) {
  }
}

void TTabela::SetPasta(std::string pasta) { Exige(false); pasta_ = std::move(pasta); }
void TTabela::SetNomeTabela(std::string nome) { Exige(false); nome_ = std::move(nome); }
void TTabela::SetCodePage(TCodePage cp) { cp_ = cp; }

void TTabela::Exige(bool aberta) const {
  if (aberta && !arquivo_) throw EDbf("A tabela " + nome_ + " não está aberta.");
  if (!aberta && arquivo_) throw EDbf("A tabela " + nome_ + " está aberta.");
}

std::string TTabela::CaminhoArquivo() const { return ResolveTabela(pasta_, nome_); }

TArquivoDbf& TTabela::Arquivo() {
  Exige(true);
  return *arquivo_;
}

const std::vector<TCampoInfo>& TTabela::Estrutura() const {
  Exige(true);
  return arquivo_->Campos();
}

int TTabela::FieldCount() const { return static_cast<int>(Estrutura().size()); }

void TTabela::AbreIndice(const std::string& nomeArquivoIndice) {
  extras_.push_back(nomeArquivoIndice);
  if (!arquivo_) return;
  const std::string caminho = arquivo_->Caminho();
  const std::string pasta = caminho.substr(0, caminho.rfind('/'));
  std::string n = nomeArquivoIndice;
  if (n.size() < 4 || !IgualSemCaixa(n.substr(n.size() - 4), ".CDX")) n += ".CDX";
  if (auto a = AchaArquivo(pasta, n)) {
    for (const auto& i : indices_)
      if (i->Caminho() == *a) return;
    auto idx = std::make_unique<TIndiceCdx>(*a, !arquivo_->SomenteLeitura());
    idx->SetConfereContagem(true);
    idx->Vincula(arquivo_->Campos());
    indices_.push_back(std::move(idx));
  }
}

void TTabela::Open(TModoAbertura modo) {
  if (arquivo_) Close();
  const std::string caminho = CaminhoArquivo();
  arquivo_ = std::make_unique<TArquivoDbf>(caminho, modo);
  try {
    const std::string pasta = caminho.substr(0, caminho.rfind('/'));
    std::string base = caminho.substr(caminho.rfind('/') + 1);
    base.resize(base.size() - 4);
    if (auto cdx = AchaArquivo(pasta, base + ".CDX")) {
      try {
        auto idx = std::make_unique<TIndiceCdx>(*cdx, modo != TModoAbertura::SomenteLeitura);
        idx->Vincula(arquivo_->Campos());
        indices_.push_back(std::move(idx));
      } catch (const EDbf&) {
        // A damaged structural index: reading can do without it, writing cannot.
        if (modo != TModoAbertura::SomenteLeitura) throw;
      }
    }
    auto extras = std::move(extras_);
    extras_.clear();
    for (const auto& e : extras) AbreIndice(e);
    buffer_.assign(arquivo_->TamRegistro(), ' ');
    original_ = buffer_;
    alterados_.assign(arquivo_->Campos().size(), false);
    estado_ = TEstadoTabela::dsBrowse;
    tagOrdem_ = nullptr;
    ordemCarregada_ = false;
    if (!nomeOrdem_.empty()) {
      tagOrdem_ = AchaTagAberta(nomeOrdem_);
      if (!tagOrdem_) throw EDbf("Tag " + nomeOrdem_ + " não encontrada nos índices da tabela " + nome_ + ".");
    }
    First();
  } catch (...) {
    indices_.clear();
    arquivo_.reset();
    estado_ = TEstadoTabela::dsInactive;
    throw;
  }
}

void TTabela::Close() {
  if (!arquivo_) return;
  if (estado_ == TEstadoTabela::dsEdit) arquivo_->DestravaRegistro(recno_);
  for (const auto& i : indices_)
    if (i->ConfereContagem()) {
      std::string n = i->Caminho().substr(i->Caminho().rfind('/') + 1);
      extras_.push_back(n);
    }
  indices_.clear();
  tagOrdem_ = nullptr;
  ordem_.clear();
  ordemCarregada_ = false;
  arquivo_.reset();
  estado_ = TEstadoTabela::dsInactive;
  recno_ = 0;
  eof_ = bof_ = true;
}

bool TTabela::LeAtual() {
  arquivo_->LeRegistro(recno_, buffer_.data());
  original_ = buffer_;
  std::fill(alterados_.begin(), alterados_.end(), false);
  return buffer_[0] != '*';
}

namespace {

// Upper case of UTF-8 text for comparisons: ASCII letters and the accented letters of Latin-1.
std::string DobraCaixa(std::string_view s) {
  std::string r(s);
  for (size_t i = 0; i < r.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(r[i]);
    if (c >= 'a' && c <= 'z') {
      r[i] = static_cast<char>(c - 'a' + 'A');
    } else if (c == 0xC3 && i + 1 < r.size()) {
      const unsigned char d = static_cast<unsigned char>(r[i + 1]);
      if (d >= 0xA0 && d <= 0xBE && d != 0xB7) r[i + 1] = static_cast<char>(d - 0x20);
      ++i;
    }
  }
  return r;
}

template <class TCond>
bool Confere(const TArquivoDbf& arq, const char* reg, const std::vector<TCond>& conds, TCodePage cp,
             TOpcoesLocate opcoes = {}) {
  if (reg[0] == '*') return false;
  for (const auto& c : conds) {
    const TCampoInfo& f = arq.Campos()[c.campo];
    if (opcoes.semCaixa || opcoes.parcial) {
      std::string texto = TextoDoCampo(arq, reg, f, cp);
      std::string valor = opcoes.parcial ? c.valor : ApagaBrancosDireita(c.valor);
      if (opcoes.semCaixa) {
        texto = DobraCaixa(texto);
        valor = DobraCaixa(valor);
      }
      if (opcoes.parcial ? texto.compare(0, valor.size(), valor) != 0 : texto != valor) return false;
      continue;
    }
    switch (f.tipo) {
      case 'N': case 'F': case 'I': case 'Y': case 'B': {
        double v;
        if (Apara(c.valor).empty()) {
          if (!CampoVazio(reg, f)) return false;
          break;
        }
        if (!NumeroDeTexto(c.valor, v) || CampoVazio(reg, f) || NumeroDoCampo(reg, f) != v) return false;
        break;
      }
      case 'D': {
        TDateTime d;
        if (Apara(c.valor).empty()) {
          if (!CampoVazio(reg, f)) return false;
          break;
        }
        if (!DataDeTexto(c.valor, d) || DataDoCampo(reg, f) != DateOf(d)) return false;
        break;
      }
      default:
        if (TextoDoCampo(arq, reg, f, cp) != ApagaBrancosDireita(c.valor)) return false;
    }
  }
  return true;
}

bool MenorPosicao(const TPosicaoIndice& a, const TPosicaoIndice& b) {
  const int c = a.chave.compare(b.chave);
  return c < 0 || (c == 0 && a.recno < b.recno);
}

}  // namespace

bool RegistroConfere(const TArquivoDbf& arq, const char* registro, const std::vector<TCondicaoCampo>& conds,
                     TCodePage cp, TOpcoesLocate opcoes) {
  return Confere(arq, registro, conds, cp, opcoes);
}

bool TTabela::PassaFiltro() {
  if (buffer_[0] == '*') return false;
  if (!filtro_.empty() && !Confere(*arquivo_, buffer_.data(), filtro_, cp_, opcoesFiltro_)) return false;
  return !filtroFuncao_ || filtroFuncao_(*this);
}

void TTabela::RestauraPosicao(uint32_t recno) {
  recno_ = recno;
  if (recno >= 1 && recno <= arquivo_->NumRegistros()) LeAtual();
  else std::fill(buffer_.begin(), buffer_.end(), ' ');
}

bool TTabela::Avanca(uint32_t de, int passo) {
  const uint32_t n = arquivo_->NumRegistros();
  for (int64_t r = de; r >= 1 && r <= n; r += passo) {
    recno_ = static_cast<uint32_t>(r);
    if (LeAtual() && PassaFiltro()) return true;
  }
  return false;
}

TTagCdx* TTabela::AchaTagAberta(std::string_view nome) const {
  for (const auto& idx : indices_)
    if (TTagCdx* t = idx->AchaTag(nome)) return t;
  return nullptr;
}

void TTabela::SetIndexName(std::string tag) {
  if (arquivo_ && estado_ != TEstadoTabela::dsBrowse) Cancel();
  TTagCdx* t = nullptr;
  if (arquivo_ && !tag.empty()) {
    t = AchaTagAberta(tag);
    if (!t) throw EDbf("Tag " + tag + " não encontrada nos índices da tabela " + nome_ + ".");
  }
  nomeOrdem_ = std::move(tag);
  tagOrdem_ = t;
  ordem_.clear();
  ordemCarregada_ = false;
}

void TTabela::SetFiltro(std::string_view campos, const std::vector<std::string>& valores, TOpcoesLocate opcoes) {
  Exige(true);
  filtro_ = Condicoes(campos, valores);
  opcoesFiltro_ = opcoes;
}

void TTabela::SetFiltro(std::function<bool(TTabela&)> filtro) { filtroFuncao_ = std::move(filtro); }

void TTabela::LimpaFiltro() {
  filtro_.clear();
  filtroFuncao_ = nullptr;
}

void TTabela::ConfereIntegridade(int esperaMs) {
  Exige(true);
  arquivo_->ConfereIntegridade(esperaMs);
}

bool TTabela::DescendenteOrdem() const { return tagOrdem_ && tagOrdem_->Descendente(); }

void TTabela::CarregaOrdem() {
  const uint32_t contador = tagOrdem_->Contador();
  if (ordemCarregada_ && contador == contadorOrdem_) return;
  ordem_.clear();
  tagOrdem_->Percorre([&](const TEntradaCdx& e) {
    ordem_.push_back({e.chave, e.recno});
    return true;
  });
  contadorOrdem_ = contador;
  ordemCarregada_ = true;
}

// Where the current record stands in the loaded order: the index of its entry (exata) or of the
// first entry after where it would be.
long TTabela::PosicaoNaOrdem(bool& exata) {
  exata = false;
  if (recno_ == 0) return 0;
  const TExpressaoChave& chave = tagOrdem_->Chave();
  if (chave.Avaliavel() && chave.Tamanho() == tagOrdem_->TamChave()) {
    const TPosicaoIndice alvo{chave.Avalia(original_.data()), recno_};
    const auto it = std::lower_bound(ordem_.begin(), ordem_.end(), alvo, MenorPosicao);
    exata = it != ordem_.end() && *it == alvo;
    if (exata) return it - ordem_.begin();
  }
  for (size_t i = 0; i < ordem_.size(); ++i)
    if (ordem_[i].recno == recno_) {
      exata = true;
      return static_cast<long>(i);
    }
  if (chave.Avaliavel() && chave.Tamanho() == tagOrdem_->TamChave()) {
    const TPosicaoIndice alvo{chave.Avalia(original_.data()), recno_};
    return std::lower_bound(ordem_.begin(), ordem_.end(), alvo, MenorPosicao) - ordem_.begin();
  }
  return 0;
}

// Makes the entry's record current; false when it is not visible. A record whose key is not the
// entry's is EIndiceDivergente (unless the tag moved it meanwhile: then it is skipped).
bool TTabela::LeDaOrdem(const TPosicaoIndice& e) {
  if (e.recno < 1 || e.recno > arquivo_->NumRegistros()) return false;
  recno_ = e.recno;
  LeAtual();
  const TExpressaoChave& chave = tagOrdem_->Chave();
  if (chave.Avaliavel() && chave.Tamanho() == tagOrdem_->TamChave()) {
    if (!ConfereChaveDoIndice(*tagOrdem_, *arquivo_, e.recno, buffer_.data(), e.chave)) return false;
    original_ = buffer_;
  }
  return PassaFiltro();
}

// Moves to the first visible record from one end (`doExtremo`) or from the current record, in the
// current order, forwards (sentido 1) or backwards (-1). When none, the position is kept.
bool TTabela::Procura(bool doExtremo, int sentido) {
  const uint32_t atual = recno_;
  if (!tagOrdem_) {
    const uint32_t n = doExtremo ? arquivo_->ReleCabecalho() : arquivo_->NumRegistros();
    const int64_t de = doExtremo ? (sentido > 0 ? 1 : static_cast<int64_t>(n)) : static_cast<int64_t>(atual) + sentido;
    if (de >= 1 && Avanca(static_cast<uint32_t>(de), sentido)) return true;
    if (!doExtremo && sentido > 0) {
      arquivo_->ReleCabecalho();  // rows appended meanwhile by others are part of the walk
      if (Avanca(static_cast<uint32_t>(de), sentido)) return true;
    }
    RestauraPosicao(atual);
    return false;
  }
  arquivo_->ReleCabecalho();
  CarregaOrdem();
  // The loaded entries are in ascending key order; a descending tag is walked from the end.
  const int passo = DescendenteOrdem() ? -sentido : sentido;
  long i;
  if (doExtremo) {
    i = passo > 0 ? 0 : static_cast<long>(ordem_.size()) - 1;
  } else {
    bool exata = false;
    const long p = PosicaoNaOrdem(exata);
    i = passo > 0 ? (exata ? p + 1 : p) : p - 1;
  }
  const std::vector<TPosicaoIndice> entradas = ordem_;  // LeDaOrdem may reload the order
  for (; i >= 0 && i < static_cast<long>(entradas.size()); i += passo)
    if (LeDaOrdem(entradas[static_cast<size_t>(i)])) return true;
  RestauraPosicao(atual);
  return false;
}

template <class F>
void TTabela::Rola(F&& mover) {
  if (estado_ != TEstadoTabela::dsBrowse) Cancel();
  if (eventos.beforeScroll) eventos.beforeScroll(*this);
  const uint32_t antes = recno_;
  mover();
  if (eventos.afterScroll && recno_ != antes) eventos.afterScroll(*this);
}

void TTabela::First() {
  Exige(true);
  Rola([&] {
    const bool achou = Procura(true, 1);
    eof_ = !achou;
    bof_ = true;
    if (!achou) {
      recno_ = 0;
      std::fill(buffer_.begin(), buffer_.end(), ' ');
    }
  });
}

void TTabela::Next() {
  Exige(true);
  if (estado_ != TEstadoTabela::dsBrowse) Cancel();
  if (eof_) return;
  Rola([&] {
    bof_ = false;
    if (!Procura(false, 1)) eof_ = true;
  });
}

void TTabela::Prior() {
  Exige(true);
  Rola([&] {
    eof_ = false;
    if (recno_ == 0 || !Procura(false, -1)) bof_ = true;
  });
}

void TTabela::Last() {
  Exige(true);
  Rola([&] {
    const bool achou = Procura(true, -1);
    eof_ = true;
    bof_ = !achou;
    if (!achou) {
      recno_ = 0;
      std::fill(buffer_.begin(), buffer_.end(), ' ');
    }
  });
}

bool TTabela::Go(uint32_t recno) {
  Exige(true);
  bool visivel = false;
  Rola([&] {
    if (recno < 1 || recno > arquivo_->ReleCabecalho()) {
      eof_ = true;
      return;
    }
    recno_ = recno;
    LeAtual();
    visivel = PassaFiltro();
    eof_ = !visivel;
    bof_ = false;
  });
  return visivel;
}

TCampo TTabela::FieldByName(std::string_view nome) {
  Exige(true);
  const int i = arquivo_->IndiceCampo(nome);
  if (i < 0) throw EDbf("Campo " + std::string(nome) + " não encontrado na tabela " + nome_ + ".");
  return TCampo(this, i);
}

TCampo TTabela::Fields(int i) {
  Exige(true);
  if (i < 0 || i >= FieldCount()) throw EDbf("Campo " + std::to_string(i) + " inexistente na tabela " + nome_ + ".");
  return TCampo(this, i);
}

char* TTabela::BufferEscrita() {
  Exige(true);
  if (estado_ != TEstadoTabela::dsEdit && estado_ != TEstadoTabela::dsInsert)
    throw EDbf("A tabela " + nome_ + " não está em modo de edição.");
  return buffer_.data();
}

std::vector<TTabela::TCondicao> TTabela::Condicoes(std::string_view campos, const std::vector<std::string>& valores) const {
  std::vector<TCondicao> conds;
  size_t ini = 0;
  while (ini <= campos.size()) {
    size_t fim = campos.find(';', ini);
    if (fim == std::string_view::npos) fim = campos.size();
    const std::string nome = Apara(campos.substr(ini, fim - ini));
    const int i = arquivo_->IndiceCampo(nome);
    if (i < 0) throw EDbf("Campo " + nome + " não encontrado na tabela " + nome_ + ".");
    conds.push_back({i, {}});
    ini = fim + 1;
  }
  if (conds.size() != valores.size())
    throw EDbf("Locate na tabela " + nome_ + ": número de valores diferente do número de campos.");
  for (size_t i = 0; i < conds.size(); ++i) conds[i].valor = valores[i];
  return conds;
}

bool TTabela::Locate(std::string_view campos, const std::vector<std::string>& valores) {
  return Locate(campos, valores, TOpcoesLocate{});
}

bool TTabela::Locate(std::string_view campos, const std::vector<std::string>& valores, TOpcoesLocate opcoes) {
  Exige(true);
  if (estado_ != TEstadoTabela::dsBrowse) Cancel();
  const std::vector<TCondicao> conds = Condicoes(campos, valores);
  const bool exato = !opcoes.semCaixa && !opcoes.parcial;
  bool achou = false;
  Rola([&] {
    const uint32_t atual = recno_;
    const uint32_t n = arquivo_->ReleCabecalho();
    std::vector<char> reg(arquivo_->TamRegistro());
    // The candidates found are visible rows; of them the first in the current order is taken.
    std::optional<TPosicaoIndice> melhor;
    const auto candidato = [&](uint32_t r) {
      recno_ = r;
      LeAtual();
      if (!PassaFiltro()) return;
      TPosicaoIndice p{{}, r};
      if (tagOrdem_ && tagOrdem_->Chave().Avaliavel()) p.chave = tagOrdem_->Chave().Avalia(buffer_.data());
      const bool antes = !melhor || (DescendenteOrdem() ? MenorPosicao(*melhor, p) : MenorPosicao(p, *melhor));
      if (antes) melhor = p;
    };
    // An index tag whose leading parts are exactly the located fields answers without a scan.
    bool porIndice = false;
    for (const auto& idx : indices_) {
      if (!exato || porIndice) break;
      for (size_t t = 0; t < idx->NumTags() && !porIndice; ++t) {
        const TTagCdx& tag = idx->Tag(t);
        // A UNIQUE tag holds only the first record of a key: the others would be missed.
        if (!tag.Mantivel() || tag.Unico()) continue;
        // The leading parts of the key that are located fields: a seek by them gives candidates,
        // every condition is then checked on the record.
        const auto& partes = tag.Chave().Partes();
        size_t cobertas = 0;
        while (cobertas < partes.size() && cobertas < conds.size() &&
               partes[cobertas].op != TExpressaoChave::TOp::Substr &&
               std::any_of(conds.begin(), conds.end(), [&](const TCondicao& c) { return c.campo == partes[cobertas].campo; }))
          ++cobertas;
        if (cobertas == 0) continue;
        if (idx->ConfereContagem() && tag.ContaChaves() != n) continue;
        porIndice = true;
        std::vector<char> modelo(arquivo_->TamRegistro(), ' ');
        bool valido = true;
        for (const auto& c : conds) {
          try {
            GravaTextoNoCampo(modelo.data(), arquivo_->Campos()[c.campo], c.valor, cp_);
          } catch (const EDbf&) {
            valido = false;
          }
        }
        if (!valido) break;
        std::string chave;
        for (size_t p = 0; p < cobertas; ++p) {
          const TCampoInfo& f = arquivo_->Campos()[partes[p].campo];
          chave += tag.Chave().ChaveDaParte(p, std::string_view(modelo.data() + f.deslocamento, static_cast<size_t>(f.tamanho)));
        }
        auto recnos = tag.Busca(chave);
        std::sort(recnos.begin(), recnos.end());
        for (uint32_t r : recnos) {
          if (r < 1 || r > n) continue;
          arquivo_->LeRegistro(r, reg.data());
          if (!ConfereChaveDoIndice(tag, *arquivo_, r, reg.data(), chave)) continue;
          if (!Confere(*arquivo_, reg.data(), conds, cp_)) continue;
          candidato(r);
          if (melhor && !tagOrdem_) break;  // file order: the lowest number wins
        }
      }
    }
    if (!porIndice && tagOrdem_) {
      CarregaOrdem();
      const std::vector<TPosicaoIndice> entradas = ordem_;
      const bool desc = DescendenteOrdem();
      for (size_t k = 0; k < entradas.size() && !melhor; ++k) {
        const TPosicaoIndice& e = entradas[desc ? entradas.size() - 1 - k : k];
        if (e.recno < 1 || e.recno > n) continue;
        arquivo_->LeRegistro(e.recno, reg.data());
        if (!Confere(*arquivo_, reg.data(), conds, cp_, opcoes)) continue;
        if (LeDaOrdem(e)) melhor = TPosicaoIndice{{}, e.recno};
      }
    } else if (!porIndice) {
      constexpr uint32_t kLote = 512;
      std::vector<char> lote(static_cast<size_t>(kLote) * arquivo_->TamRegistro());
      for (uint32_t r = 1; r <= n && !melhor;) {
        const uint32_t lidos = arquivo_->LeRegistros(r, kLote, lote.data());
        if (lidos == 0) break;
        for (uint32_t k = 0; k < lidos && !melhor; ++k) {
          const char* p = lote.data() + static_cast<size_t>(k) * arquivo_->TamRegistro();
          if (Confere(*arquivo_, p, conds, cp_, opcoes)) candidato(r + k);
        }
        r += lidos;
      }
    }
    if (melhor) {
      recno_ = melhor->recno;
      LeAtual();
      eof_ = bof_ = false;
      achou = true;
    } else {
      RestauraPosicao(atual);
      eof_ = true;
    }
  });
  return achou;
}

std::optional<TPosicaoIndice> TTabela::LePaginaIndice(std::string_view nomeTag, const std::optional<TPosicaoIndice>& apos,
                                                      size_t quantos, bool paraTras,
                                                      const std::function<void(TTabela&)>& porLinha) {
  Exige(true);
  if (estado_ != TEstadoTabela::dsBrowse) Cancel();
  TTagCdx* tag = AchaTagAberta(nomeTag);
  if (!tag) throw EDbf("Tag " + std::string(nomeTag) + " não encontrada nos índices da tabela " + nome_ + ".");
  const uint32_t n = arquivo_->ReleCabecalho();
  const bool confere = tag->Chave().Avaliavel() && tag->Chave().Tamanho() == tag->TamChave();
  std::optional<TPosicaoIndice> pos = apos;
  size_t dados = 0;
  // Entries are taken from the tag in batches and the rows read after its lock is released: the
  // caller's code may write to the table.
  while (dados < quantos) {
    const size_t lote = std::max<size_t>(quantos - dados, 16);
    std::vector<TEntradaCdx> entradas;
    const TEntradaCdx inicio = pos ? TEntradaCdx{pos->chave, pos->recno} : TEntradaCdx{};
    tag->PercorreDe(pos ? &inicio : nullptr, paraTras, [&](const TEntradaCdx& e) {
      entradas.push_back(e);
      return entradas.size() < lote;
    });
    for (const auto& e : entradas) {
      pos = TPosicaoIndice{e.chave, e.recno};
      if (e.recno < 1 || e.recno > n) continue;
      recno_ = e.recno;
      LeAtual();
      if (confere) {
        if (!ConfereChaveDoIndice(*tag, *arquivo_, e.recno, buffer_.data(), e.chave)) continue;
        original_ = buffer_;
      }
      if (!PassaFiltro()) continue;
      eof_ = bof_ = false;
      porLinha(*this);
      if (++dados == quantos) return pos;
    }
    if (entradas.size() < lote) return std::nullopt;
  }
  return pos;
}

void TTabela::Edit() {
  Exige(true);
  if (estado_ == TEstadoTabela::dsEdit || estado_ == TEstadoTabela::dsInsert) return;
  if (recno_ == 0 || buffer_[0] == '*') throw EDbf("Não há registro corrente na tabela " + nome_ + " para editar.");
  if (eventos.beforeEdit) eventos.beforeEdit(*this);
  if (!arquivo_->TravaRegistro(recno_, esperaTrava_))
    throw ERegistroEmUso("O registro " + std::to_string(recno_) + " da tabela " + nome_ +
                         " está bloqueado por outro usuário.");
  try {
    LeAtual();
  } catch (...) {
    arquivo_->DestravaRegistro(recno_);
    throw;
  }
  estado_ = TEstadoTabela::dsEdit;
  if (eventos.afterEdit) eventos.afterEdit(*this);
}

void TTabela::Append() {
  Exige(true);
  if (estado_ != TEstadoTabela::dsBrowse) Cancel();
  if (eventos.beforeInsert) eventos.beforeInsert(*this);
  std::fill(buffer_.begin(), buffer_.end(), ' ');
  original_ = buffer_;
  std::fill(alterados_.begin(), alterados_.end(), false);
  estado_ = TEstadoTabela::dsInsert;
  if (eventos.afterInsert) eventos.afterInsert(*this);
}

void TTabela::Cancel() {
  Exige(true);
  const bool editando = estado_ == TEstadoTabela::dsEdit || estado_ == TEstadoTabela::dsInsert;
  if (editando && eventos.beforeCancel) eventos.beforeCancel(*this);
  if (estado_ == TEstadoTabela::dsEdit) arquivo_->DestravaRegistro(recno_);
  if (estado_ == TEstadoTabela::dsInsert) {
    estado_ = TEstadoTabela::dsBrowse;
    if (recno_ >= 1 && recno_ <= arquivo_->NumRegistros()) LeAtual();
    else std::fill(buffer_.begin(), buffer_.end(), ' ');
  } else {
    buffer_ = original_;
    std::fill(alterados_.begin(), alterados_.end(), false);
    estado_ = TEstadoTabela::dsBrowse;
  }
  if (editando && eventos.afterCancel) eventos.afterCancel(*this);
}

void TTabela::VerificaIndicesGravaveis(const std::string* antigo, const std::string& novo) const {
  for (const auto& idx : indices_) {
    for (size_t t = 0; t < idx->NumTags(); ++t) {
      const TTagCdx& tag = idx->Tag(t);
      if (tag.Mantivel()) continue;
      bool afetado = antigo == nullptr;
      if (!afetado) {
        const TExpressaoChave filtro(tag.Filtro(), arquivo_->Campos());
        for (size_t i = 0; i < arquivo_->Campos().size() && !afetado; ++i) {
          const auto& c = arquivo_->Campos()[i];
          if (std::memcmp(antigo->data() + c.deslocamento, novo.data() + c.deslocamento, static_cast<size_t>(c.tamanho)) == 0)
            continue;
          afetado = tag.Chave().Usa(static_cast<int>(i)) || (!tag.Filtro().empty() && filtro.Usa(static_cast<int>(i)));
        }
      }
      if (afetado)
        throw EDbf("Não é possível gravar na tabela " + nome_ + ": a chave \"" + tag.Expressao() + "\" da tag " +
                   tag.Nome() + " do índice " + idx->Caminho() +
                   " não pode ser calculada por este programa, e o índice ficaria desatualizado.");
    }
  }
}

// A UNIQUE tag holds, for each key, the lowest-numbered record that has it (deleted ones too, as
// a reindex gives): a record joins only when no lower one holds its key, and a record that leaves a
// key hands its place to the next record with that key.
void TTabela::ManteemUnico(TTagCdx& tag, uint32_t recno, const std::string* chaveAntiga, const std::string& chaveNova) {
  if (chaveAntiga) {
    const auto donos = tag.Busca(*chaveAntiga);
    if (std::find(donos.begin(), donos.end(), recno) != donos.end()) {
      tag.Remove(*chaveAntiga, recno);
      const uint32_t n = arquivo_->NumRegistros();
      constexpr uint32_t kLote = 1024;
      std::vector<char> lote(static_cast<size_t>(kLote) * arquivo_->TamRegistro());
      bool substituido = false;
      for (uint32_t r = 1; r <= n && !substituido;) {
        const uint32_t lidos = arquivo_->LeRegistros(r, kLote, lote.data());
        if (lidos == 0) break;
        for (uint32_t k = 0; k < lidos && !substituido; ++k) {
          if (r + k == recno) continue;
          if (tag.Chave().Avalia(lote.data() + static_cast<size_t>(k) * arquivo_->TamRegistro()) == *chaveAntiga) {
            tag.Insere(*chaveAntiga, r + k);
            substituido = true;
          }
        }
        r += lidos;
      }
    }
  }
  const auto donos = tag.Busca(chaveNova);
  if (donos.empty()) {
    tag.Insere(chaveNova, recno);
  } else if (donos.front() > recno) {
    tag.Remove(chaveNova, donos.front());
    tag.Insere(chaveNova, recno);
  }
}

void TTabela::GravaIndices(uint32_t recno, const std::string* antigo, const std::string& novo) {
  const uint32_t n = arquivo_->NumRegistros();
  for (const auto& idx : indices_) {
    for (size_t t = 0; t < idx->NumTags(); ++t) {
      TTagCdx& tag = idx->Tag(t);
      if (!tag.Mantivel()) continue;
      const std::string chaveNova = tag.Chave().Avalia(novo.data());
      const std::string chaveAntiga = antigo ? tag.Chave().Avalia(antigo->data()) : std::string();
      if (antigo && chaveAntiga == chaveNova) continue;
      if (tag.Unico()) {
        TTravaCdx trava(*idx, true);
        ManteemUnico(tag, recno, antigo ? &chaveAntiga : nullptr, chaveNova);
        continue;
      }
      // Our own index files may be stale (a run that died between the table and the index): then
      // rebuild instead of patching a tree that no longer matches the table.
      const uint32_t esperado = antigo ? n : n - 1;
      if (idx->ConfereContagem() && tag.ContaChaves() != esperado) {
        std::vector<TEntradaCdx> entradas;
        entradas.reserve(n);
        constexpr uint32_t kLote = 1024;
        std::vector<char> lote(static_cast<size_t>(kLote) * arquivo_->TamRegistro());
        for (uint32_t r = 1; r <= n;) {
          const uint32_t lidos = arquivo_->LeRegistros(r, kLote, lote.data());
          if (lidos == 0) break;
          for (uint32_t k = 0; k < lidos; ++k)
            entradas.push_back({tag.Chave().Avalia(lote.data() + static_cast<size_t>(k) * arquivo_->TamRegistro()), r + k});
          r += lidos;
        }
        tag.Reconstroi(std::move(entradas));
        continue;
      }
      if (antigo) tag.Remove(chaveAntiga, recno);
      tag.Insere(chaveNova, recno);
    }
  }
}

void TTabela::Post() {
  Exige(true);
  if (estado_ != TEstadoTabela::dsInsert && estado_ != TEstadoTabela::dsEdit) return;
  if (eventos.beforePost) eventos.beforePost(*this);
  if (estado_ == TEstadoTabela::dsInsert) {
    const std::string novo(buffer_.begin(), buffer_.end());
    VerificaIndicesGravaveis(nullptr, novo);
    const uint32_t r = arquivo_->AcrescentaRegistro(buffer_.data(), {}, [&](uint32_t recno) {
      GravaIndices(recno, nullptr, novo);
    });
    recno_ = r;
    original_ = buffer_;
    std::fill(alterados_.begin(), alterados_.end(), false);
    estado_ = TEstadoTabela::dsBrowse;
    eof_ = bof_ = false;
    if (eventos.afterPost) eventos.afterPost(*this);
    return;
  }
  // Only the fields changed here go over what is in the file now.
  std::string atual(arquivo_->TamRegistro(), ' ');
  arquivo_->LeRegistro(recno_, atual.data());
  std::string novo = atual;
  for (size_t i = 0; i < alterados_.size(); ++i) {
    if (!alterados_[i]) continue;
    const auto& c = arquivo_->Campos()[i];
    std::memcpy(novo.data() + c.deslocamento, buffer_.data() + c.deslocamento, static_cast<size_t>(c.tamanho));
  }
  if (novo != atual) {
    VerificaIndicesGravaveis(&atual, novo);
    arquivo_->GravaRegistro(recno_, novo.data());
    GravaIndices(recno_, &atual, novo);
    arquivo_->MarcaAtualizacao();
  }
  arquivo_->DestravaRegistro(recno_);
  std::memcpy(buffer_.data(), novo.data(), novo.size());
  original_ = buffer_;
  std::fill(alterados_.begin(), alterados_.end(), false);
  estado_ = TEstadoTabela::dsBrowse;
  if (eventos.afterPost) eventos.afterPost(*this);
}

void TTabela::Delete() {
  Exige(true);
  if (estado_ == TEstadoTabela::dsInsert) {
    Cancel();
    return;
  }
  if (recno_ == 0 || buffer_[0] == '*') throw EDbf("Não há registro corrente na tabela " + nome_ + " para excluir.");
  if (eventos.beforeDelete) eventos.beforeDelete(*this);
  const bool jaTravado = estado_ == TEstadoTabela::dsEdit;
  if (!jaTravado && !arquivo_->TravaRegistro(recno_, esperaTrava_))
    throw ERegistroEmUso("O registro " + std::to_string(recno_) + " da tabela " + nome_ +
                         " está bloqueado por outro usuário.");
  try {
    std::string atual(arquivo_->TamRegistro(), ' ');
    arquivo_->LeRegistro(recno_, atual.data());
    atual[0] = '*';
    arquivo_->GravaRegistro(recno_, atual.data());
    arquivo_->MarcaAtualizacao();
  } catch (...) {
    arquivo_->DestravaRegistro(recno_);
    throw;
  }
  arquivo_->DestravaRegistro(recno_);
  estado_ = TEstadoTabela::dsBrowse;
  const auto depois = [&] {
    if (eventos.afterDelete) eventos.afterDelete(*this);
  };
  if (Procura(false, 1)) return depois();
  if (Procura(false, -1)) {
    eof_ = true;
    return depois();
  }
  recno_ = 0;
  eof_ = bof_ = true;
  std::fill(buffer_.begin(), buffer_.end(), ' ');
  depois();
}

uint32_t TTabela::PhysicalRecordCount() {
  Exige(true);
  return arquivo_->ReleCabecalho();
}

uint32_t TTabela::RecordCount() {
  Exige(true);
  const uint32_t n = arquivo_->ReleCabecalho();
  constexpr uint32_t kLote = 1024;
  std::vector<char> lote(static_cast<size_t>(kLote) * arquivo_->TamRegistro());
  uint32_t visiveis = 0;
  for (uint32_t r = 1; r <= n;) {
    const uint32_t lidos = arquivo_->LeRegistros(r, kLote, lote.data());
    if (lidos == 0) break;
    for (uint32_t k = 0; k < lidos; ++k)
      if (lote[static_cast<size_t>(k) * arquivo_->TamRegistro()] != '*') ++visiveis;
    r += lidos;
  }
  return visiveis;
}

void TTabela::CriaTabela(const std::string& caminho, const TEstrutura& campos, TCodePage cp) {
  TArquivoDbf::Criar(caminho, campos, cp);
}

void TTabela::CriaIndice(const std::string& arquivoIndice, const std::string& tag, const std::string& chave,
                         bool unico) {
  Exige(true);
  const std::string caminho = arquivo_->Caminho();
  const std::string pasta = caminho.substr(0, caminho.rfind('/'));
  std::string nome = arquivoIndice;
  if (nome.size() < 4 || !IgualSemCaixa(nome.substr(nome.size() - 4), ".CDX")) nome += ".CDX";
  const TExpressaoChave expr(chave, arquivo_->Campos());
  if (!expr.Avaliavel())
    throw EDbf("A expressão de índice \"" + chave + "\" não pode ser calculada para a tabela " + nome_ + ".");
  std::string destino;
  if (auto a = AchaArquivo(pasta, nome)) destino = *a;
  else {
    destino = pasta + "/" + Maiusculas(nome);
    TIndiceCdx::Criar(destino);
  }
  auto idx = std::make_unique<TIndiceCdx>(destino, true);
  const uint32_t n = arquivo_->ReleCabecalho();
  std::vector<TEntradaCdx> entradas;
  entradas.reserve(n);
  constexpr uint32_t kLote = 1024;
  std::vector<char> lote(static_cast<size_t>(kLote) * arquivo_->TamRegistro());
  for (uint32_t r = 1; r <= n;) {
    const uint32_t lidos = arquivo_->LeRegistros(r, kLote, lote.data());
    if (lidos == 0) break;
    for (uint32_t k = 0; k < lidos; ++k)
      entradas.push_back({expr.Avalia(lote.data() + static_cast<size_t>(k) * arquivo_->TamRegistro()), r + k});
    r += lidos;
  }
  idx->CriaTag(tag, chave, expr.Tamanho(), expr.Tipo() == 'N' ? '\0' : ' ', std::move(entradas), unico);
  std::string baseTabela = caminho.substr(caminho.rfind('/') + 1);
  baseTabela.resize(baseTabela.size() - 4);
  const bool estrutural = IgualSemCaixa(baseTabela + ".CDX", nome);
  if (estrutural) arquivo_->MarcaIndiceEstrutural();
  idx->SetConfereContagem(!estrutural);
  idx->Vincula(arquivo_->Campos());
  std::erase_if(indices_, [&](const auto& i) { return i->Caminho() == destino; });
  indices_.push_back(std::move(idx));
  tagOrdem_ = nomeOrdem_.empty() ? nullptr : AchaTagAberta(nomeOrdem_);
  ordemCarregada_ = false;
}

// ---------------------------------------------------------------------------------------------
// TEscritorDbf.

TEscritorDbf::TEscritorDbf(const std::string& caminho, const TEstrutura& campos, TCodePage cp)
    : caminho_(caminho), cp_(cp) {
  ValidaEstrutura(campos, caminho);
  const auto h = MontaCabecalho(campos, cp, 0, &campos_);
  tamCabecalho_ = static_cast<uint16_t>(h.size());
  tamRegistro_ = static_cast<uint16_t>(h[10] | (h[11] << 8));
  fd_ = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw EDbf("Não foi possível criar a tabela " + caminho + ": " + DescricaoErro(errno));
  saida_.assign(h.begin(), h.end());
  registro_.assign(tamRegistro_, ' ');
}

TEscritorDbf::~TEscritorDbf() {
  try {
    Fecha();
  } catch (...) {
  }
}

int TEscritorDbf::IndiceCampo(std::string_view nome) const {
  for (size_t i = 0; i < campos_.size(); ++i)
    if (IgualSemCaixa(campos_[i].nome, nome)) return static_cast<int>(i);
  throw EDbf("Campo " + std::string(nome) + " não encontrado em " + caminho_ + ".");
}

void TEscritorDbf::Set(int campo, std::string_view utf8) { GravaTextoNoCampo(registro_.data(), campos_.at(campo), utf8, cp_); }
void TEscritorDbf::SetNumero(int campo, double valor) { GravaNumeroNoCampo(registro_.data(), campos_.at(campo), valor); }
void TEscritorDbf::SetData(int campo, TDateTime valor) { GravaDataNoCampo(registro_.data(), campos_.at(campo), valor); }

void TEscritorDbf::Grava() {
  if (fd_ < 0) throw EDbf("A tabela " + caminho_ + " já foi fechada.");
  saida_.insert(saida_.end(), registro_.begin(), registro_.end());
  std::fill(registro_.begin(), registro_.end(), ' ');
  ++num_;
  if (saida_.size() >= (1u << 20)) Descarrega();
}

void TEscritorDbf::Descarrega() {
  size_t feito = 0;
  while (feito < saida_.size()) {
    const ssize_t w = ::write(fd_, saida_.data() + feito, saida_.size() - feito);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw EDbf("Falha ao gravar em " + caminho_ + ": " + DescricaoErro(errno));
    }
    feito += static_cast<size_t>(w);
  }
  saida_.clear();
}

void TEscritorDbf::Fecha() {
  if (fd_ < 0) return;
  saida_.push_back(0x1A);
  Descarrega();
  TDescritor fd(fd_);
  fd_ = -1;
  unsigned char h[4];
  for (int i = 0; i < 4; ++i) h[i] = static_cast<unsigned char>((num_ >> (8 * i)) & 0xFF);
  EscreveEm(fd.get(), h, 4, 4, caminho_);
}

}  // namespace vk::store
