// Memo files: FoxPro's FPT (block size in its header, each memo an 8-byte header and its bytes) and
// dBase's DBT (512-byte blocks, text up to a 0x1A).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "store/dbf.h"
#include "store/dbf_formato.h"
#include "store/dbf_interno.h"
#include "store/es_arquivo.h"

namespace vk::store {
using namespace dbf_interno;
using formato::Be32;
using formato::Le32;

// Reads the memo a field points to. The block number is 4 binary bytes when the field is 4 wide,
// otherwise decimal digits; blank, non-digit or block 0 means no memo. Signatures 0x83 and 0x8B
// mean a DBT with 512-byte blocks, and any other means an FPT whose block size is in its header.
// fdMemo_ at -2 means the file beside the table has not been sought yet. It is looked for once,
// and after a failed search every call throws.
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
        // The FPT block size is big-endian at bytes 6 and 7, and 0 falls back to 512.
        blocoMemo_ = static_cast<uint32_t>((h[6] << 8) | h[7]);
        if (blocoMemo_ == 0) blocoMemo_ = 512;
      }
    }
  }
  if (fdMemo_ < 0) throw EDbf("Arquivo de memos da tabela " + caminho_ + " não encontrado.");
  struct stat st {};
  ::fstat(fdMemo_, &st);
  const uint64_t tamanho = static_cast<uint64_t>(st.st_size);
  // Block 10 with 64-byte blocks starts at byte 640.
  const uint64_t pos = static_cast<uint64_t>(bloco) * (dbt ? 512 : blocoMemo_);
  if (pos >= tamanho) throw EDbf("Memo fora do arquivo de memos da tabela " + caminho_ + ".");
  if (dbt) {
    std::string r;
    char buf[512];
    // A DBT memo runs to the first 0x1A or a short read, and no further chunk is read once 16 MiB
    // have been gathered.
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
  // An FPT memo starts with an 8-byte header whose last four bytes are the big-endian length, and
  // the whole memo must lie within the file.
  const uint32_t len = Be32(h + 4);
  if (pos + 8 + len > tamanho) throw EDbf("Memo truncado na tabela " + caminho_ + ".");
  std::string r(len, '\0');
  LeEm(fdMemo_, r.data(), len, static_cast<off_t>(pos + 8), caminho_);
  return r;
}

}  // namespace vk::store
