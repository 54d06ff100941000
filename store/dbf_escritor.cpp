// Writing a new table in one pass (the company-folder generator).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/arquivo.h"
#include "store/dbf.h"
#include "store/dbf_formato.h"
#include "store/dbf_interno.h"
#include "store/es_arquivo.h"

namespace vk::store {
using namespace dbf_interno;
using formato::MontaCabecalho;
using formato::ValidaEstrutura;

// Writes the header with a record count of 0, which Fecha patches, and reads the record length
// back from header bytes 10 and 11. The file is created or truncated, and the header waits in
// saida_. The record being built starts all blanks, deletion flag included.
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

// Errors from Fecha are swallowed here; call Fecha directly to see them.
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

// Appends the current record to the buffer, then blanks it so fields not set for the next record
// are empty. The buffer goes to disk once it reaches 1 MiB.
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
    // Retries after EINTR and continues after short writes until the whole buffer is written.
    const ssize_t w = ::write(fd_, saida_.data() + feito, saida_.size() - feito);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw EDbf("Falha ao gravar em " + caminho_ + ": " + DescricaoErro(errno));
    }
    feito += static_cast<size_t>(w);
  }
  saida_.clear();
}

// After the 0x1A end marker is flushed, fd_ becomes -1, so later Grava calls throw and later Fecha
// calls return at once. The record count is then written little-endian at header offset 4.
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
