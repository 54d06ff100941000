// A table file's records, its header count and the family's locks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/arquivo.h"
#include "store/dbf.h"
#include "store/dbf_formato.h"
#include "store/dbf_interno.h"
#include "store/dbf_travas.h"
#include "store/es_arquivo.h"

namespace vk::store {
using namespace dbf_interno;
using namespace formato;

// Read-only mode opens the descriptor O_RDONLY and the other modes O_RDWR. Exclusive mode takes a
// write lock on the opening range with no wait, plus write locks on the header and file ranges.
// The other modes take a shared lock on the opening range, passing 2000 as the wait. So an
// exclusive opener fails with ERegistroEmUso while anyone holds the shared lock, and the reverse
// is also true. A destructor never runs for a throwing constructor, so any failure, including one
// from LeCabecalho, closes the descriptor before rethrowing.
TArquivoDbf::TArquivoDbf(const std::string& caminho, TModoAbertura modo) : caminho_(caminho), modo_(modo) {
  const int flags = (modo == TModoAbertura::SomenteLeitura ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  fd_ = ::open(caminho.c_str(), flags);
  if (fd_ < 0) throw EDbf("Não foi possível abrir a tabela " + caminho + ": " + DescricaoErro(errno));
  try {
    const short tipo = modo == TModoAbertura::Exclusivo ? F_WRLCK : F_RDLCK;
    if (!TravaFaixa(fd_, tipo, travas::TravaAbertura(), 1, modo == TModoAbertura::Exclusivo ? 0 : 2000) ||
        (modo == TModoAbertura::Exclusivo && (!TravaFaixa(fd_, F_WRLCK, travas::TravaCabecalho(), travas::kTamTravaCabecalho, 0) ||
                                              !TravaFaixa(fd_, F_WRLCK, travas::TravaArquivo(), travas::kTamTravaArquivo, 0))))
      throw ERegistroEmUso("A tabela " + caminho + " está em uso exclusivo por outro usuário.");
    LeCabecalho();
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

TArquivoDbf::~TArquivoDbf() {
  // A negative fdMemo_ means no memo descriptor was opened.
  if (fdMemo_ >= 0) ::close(fdMemo_);
  if (fd_ >= 0) ::close(fd_);
}

namespace {

uint64_t TamanhoDoArquivo(int fd, const std::string& caminho) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw EDbf("Falha ao ler " + caminho + ": " + DescricaoErro(errno));
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

// The fixed prefix is read first because it holds the header length. The buffer then grows to that
// length and the rest is read from offset kTamPrefixo. Each resize trims the buffer to the bytes
// actually read, so the decoders see what the file really holds and can reject a short file.
void TArquivoDbf::LeCabecalho() {
  const uint64_t tamanho = TamanhoDoArquivo(fd_, caminho_);
  std::vector<unsigned char> h(kTamPrefixo);
  h.resize(LeEm(fd_, h.data(), h.size(), 0, caminho_));
  const TPrefixo prefixo = DecodificaPrefixo(h, tamanho, caminho_);
  h.resize(prefixo.tamCabecalho);
  h.resize(kTamPrefixo + LeEm(fd_, h.data() + kTamPrefixo, h.size() - kTamPrefixo, kTamPrefixo, caminho_));
  TCabecalho cab = DecodificaCabecalho(h, tamanho, caminho_);
  assinatura_ = cab.prefixo.assinatura;
  tamCabecalho_ = cab.prefixo.tamCabecalho;
  tamRegistro_ = cab.prefixo.tamRegistro;
  campos_ = std::move(cab.campos);
  // The usable count comes from the stored count and the file size through NumRegistrosReais, not
  // from the stored count alone. Later calls refresh only this count and keep the fields and sizes
  // read here.
  numRegistros_ = NumRegistrosReais(cab.prefixo.numRegistros, tamanho, tamCabecalho_, tamRegistro_);
}

// Only the first 12 bytes are reread, which is enough to reach the count at kNumRegistros. Header
// length and record size are kept from the open, so this assumes the table structure has not
// changed since then.
uint32_t TArquivoDbf::ReleCabecalho() {
  unsigned char h[12];
  if (LeEm(fd_, h, 12, 0, caminho_) != 12) throw EDbf("A tabela " + caminho_ + " está truncada.");
  const uint64_t tamanho = TamanhoDoArquivo(fd_, caminho_);
  numRegistros_ = NumRegistrosReais(Le32(h + kNumRegistros), tamanho, tamCabecalho_, tamRegistro_);
  return numRegistros_;
}

// The name match ignores case and skips system fields. With duplicate names the first match wins,
// and no match returns -1.
int TArquivoDbf::IndiceCampo(std::string_view nome) const {
  for (size_t i = 0; i < campos_.size(); ++i)
    if (!campos_[i].sistema && IgualSemCaixa(campos_[i].nome, nome)) return static_cast<int>(i);
  return -1;
}

// Record numbers start at 1. The offset is the header length plus (recno-1) times the record size.
// For example, with a 98-byte header and 50-byte records, record 3 starts at 198. A short read is
// reported as truncation.
void TArquivoDbf::LeRegistro(uint32_t recno, char* buf) const {
  if (recno < 1 || recno > numRegistros_)
    throw EDbf("Registro " + std::to_string(recno) + " inexistente em " + caminho_ + ".");
  const off_t pos = static_cast<off_t>(tamCabecalho_) + static_cast<off_t>(recno - 1) * tamRegistro_;
  if (LeEm(fd_, buf, tamRegistro_, pos, caminho_) != tamRegistro_)
    throw EDbf("A tabela " + caminho_ + " está truncada no registro " + std::to_string(recno) + ".");
}

// Unlike LeRegistro, an out-of-range start returns 0 instead of throwing. The request is cut to
// the records that remain. For example, with 10 records, primeiro 8 and quantos 5, only 3 are
// read. The return value counts whole records only, so a trailing partial record is not counted.
// buf must hold quantos times the record size.
uint32_t TArquivoDbf::LeRegistros(uint32_t primeiro, uint32_t quantos, char* buf) const {
  if (primeiro < 1 || primeiro > numRegistros_) return 0;
  quantos = std::min(quantos, numRegistros_ - primeiro + 1);
  const off_t pos = static_cast<off_t>(tamCabecalho_) + static_cast<off_t>(primeiro - 1) * tamRegistro_;
  const size_t lidos = LeEm(fd_, buf, static_cast<size_t>(quantos) * tamRegistro_, pos, caminho_);
  return static_cast<uint32_t>(lidos / tamRegistro_);
}

// Only an existing record can be overwritten; new records go through AcrescentaRegistro.
void TArquivoDbf::GravaRegistro(uint32_t recno, const char* buf) {
  if (SomenteLeitura()) throw EDbf("A tabela " + caminho_ + " foi aberta somente para leitura.");
  if (recno < 1 || recno > numRegistros_)
    throw EDbf("Registro " + std::to_string(recno) + " inexistente em " + caminho_ + ".");
  const off_t pos = static_cast<off_t>(tamCabecalho_) + static_cast<off_t>(recno - 1) * tamRegistro_;
  EscreveEm(fd_, buf, tamRegistro_, pos, caminho_);
}

// The whole append runs under the header write lock. The record and the EOF mark are written at
// the next slot, then antesDoCabecalho runs, then the date and the new count go out in one write,
// then sobTrava runs while the lock is still held. The lock is released on success and on any
// exception.
uint32_t TArquivoDbf::AcrescentaRegistro(const char* buf, const std::function<void(uint32_t)>& antesDoCabecalho,
                                         const std::function<void(uint32_t)>& sobTrava) {
  if (SomenteLeitura()) throw EDbf("A tabela " + caminho_ + " foi aberta somente para leitura.");
  if (!TravaCabecalho())
    throw ERegistroEmUso("A tabela " + caminho_ + " está bloqueada por outro usuário (inclusão).");
  try {
    // The count another process may have just raised is the one that counts.
    const uint32_t recno = ReleCabecalho() + 1;
    // recno wraps to 0 only when the count was already at the largest uint32_t value.
    if (recno == 0) throw EDbf("A tabela " + caminho_ + " atingiu o número máximo de registros.");
    std::vector<char> dados(buf, buf + tamRegistro_);
    dados.push_back(kFimArquivo);
    const off_t pos = static_cast<off_t>(tamCabecalho_) + static_cast<off_t>(recno - 1) * tamRegistro_;
    // Record and EOF mark first, the count last: a reader never counts a record not yet written.
    EscreveEm(fd_, dados.data(), dados.size(), pos, caminho_);
    if (antesDoCabecalho) antesDoCabecalho(recno);
    // The 7 bytes run from kDataAtualizacao: DataDeHoje fills the date bytes, and the count is
    // placed at its offset relative to the date.
    unsigned char h[7];
    DataDeHoje(h);
    // The count is stored little-endian, lowest byte first.
    for (int i = 0; i < 4; ++i) h[kNumRegistros - kDataAtualizacao + i] = static_cast<unsigned char>((recno >> (8 * i)) & 0xFF);
    EscreveEm(fd_, h, sizeof h, kDataAtualizacao, caminho_);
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
  // On a read-only handle this returns silently instead of throwing.
  if (SomenteLeitura()) return;
  unsigned char h[3];
  DataDeHoje(h);
  EscreveEm(fd_, h, 3, kDataAtualizacao, caminho_);
}

// The flags byte is read, modified and written back, so only the structural-index bit changes and
// any other bits keep their values.
void TArquivoDbf::MarcaIndiceEstrutural() {
  unsigned char b = 0;
  LeEm(fd_, &b, 1, kFlags, caminho_);
  b |= kFlagIndiceEstrutural;
  EscreveEm(fd_, &b, 1, kFlags, caminho_);
}

bool TArquivoDbf::TravaRegistro(uint32_t recno, int esperaMs) {
  // A read-only handle reports every record lock as taken without touching the file; GravaRegistro
  // rejects such handles anyway.
  if (SomenteLeitura()) return true;
  return TravaFaixa(fd_, F_WRLCK, travas::TravaRegistro(tamCabecalho_, tamRegistro_, recno), travas::kTamTravaRegistro,
                    esperaMs);
}

void TArquivoDbf::DestravaRegistro(uint32_t recno) {
  if (SomenteLeitura()) return;
  DestravaFaixa(fd_, travas::TravaRegistro(tamCabecalho_, tamRegistro_, recno), travas::kTamTravaRegistro);
}

void TArquivoDbf::ExigeTravaRegistro(uint32_t recno, int esperaMs) {
  if (!TravaRegistro(recno, esperaMs))
    throw ERegistroEmUso("O registro " + std::to_string(recno) + " da tabela " + NomeDoArquivo(caminho_) +
                         " está bloqueado por outro usuário.");
}

void TArquivoDbf::ConfereIntegridade(int esperaMs) {
  // Returns the stored count together with the number of records the file size can hold, but only
  // when the stored count is larger; otherwise it returns nullopt.
  const auto falta = [&]() -> std::optional<std::pair<uint32_t, uint64_t>> {
    unsigned char h[8];
    if (LeEm(fd_, h, 8, 0, caminho_) != 8)
      throw ETabelaDanificada("Tabela " + NomeDoArquivo(caminho_) + " danificada: cabeçalho incompleto.");
    const uint64_t cabem = RegistrosQueCabem(TamanhoDoArquivo(fd_, caminho_), tamCabecalho_, tamRegistro_);
    const uint32_t conta = Le32(h + kNumRegistros);
    if (conta <= cabem) return std::nullopt;
    return std::make_pair(conta, cabem);
  };
  if (!falta()) return;
  // An appender of the family may raise the count before its record reaches the file; it does so
  // under the append lock, so only a count still unbacked once that lock is free is damage. A
  // shared lock is enough to wait for the appender and works on a read-only descriptor too.
  if (!TravaFaixa(fd_, F_RDLCK, travas::TravaCabecalho(), travas::kTamTravaCabecalho, esperaMs)) return;
  std::optional<std::pair<uint32_t, uint64_t>> r;
  try {
    r = falta();
  } catch (...) {
    DestravaFaixa(fd_, travas::TravaCabecalho(), travas::kTamTravaCabecalho);
    throw;
  }
  // The lock is released on both paths before any damage is reported.
  DestravaFaixa(fd_, travas::TravaCabecalho(), travas::kTamTravaCabecalho);
  if (r)
    throw ETabelaDanificada("Tabela " + NomeDoArquivo(caminho_) + " danificada: o cabeçalho indica " +
                            std::to_string(r->first) + " registros, mas o arquivo contém " +
                            std::to_string(r->second) + ".");
}

// Appenders take this range as a write lock, which is what ConfereIntegridade's shared lock waits
// on.
bool TArquivoDbf::TravaCabecalho(int esperaMs) { return TravaFaixa(fd_, F_WRLCK, travas::TravaCabecalho(), travas::kTamTravaCabecalho, esperaMs);
}
void TArquivoDbf::DestravaCabecalho() { DestravaFaixa(fd_, travas::TravaCabecalho(), travas::kTamTravaCabecalho); }

// O_EXCL makes creation fail if the file exists, so an existing table is never overwritten. The
// file gets a header for zero records followed by the EOF mark. If that write fails, the new file
// is removed.
void TArquivoDbf::Criar(const std::string& caminho, const TEstrutura& campos, TCodePage cp) {
  ValidaEstrutura(campos, caminho);
  auto h = MontaCabecalho(campos, cp, 0, nullptr);
  h.push_back(kFimArquivo);
  TDescritor fd(::open(caminho.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw EDbfInicio("Não foi possível criar a tabela " + caminho + ": " + DescricaoErro(errno));
  try {
    EscreveEm(fd.get(), h.data(), h.size(), 0, caminho);
  } catch (...) {
    ::unlink(caminho.c_str());
    throw;
  }
}

void ConfereIntegridadeTabela(const std::string& pasta, std::string_view nome, int esperaMs) {
  // The read-only open takes the shared opening lock, so this fails while the table is held
  // exclusively.
  TArquivoDbf arq(ResolveTabela(pasta, nome), TModoAbertura::SomenteLeitura);
  arq.ConfereIntegridade(esperaMs);
}

}  // namespace vk::store
