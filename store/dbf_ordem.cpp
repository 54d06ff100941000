// Index order of a table: the tags it opens and creates, navigation and paging through a tag, and
// keeping every open index in step with the rows written.
#include <algorithm>
#include <cstring>

#include "store/cdx.h"
#include "store/dbf.h"
#include "store/dbf_interno.h"

namespace vk::store {
using namespace dbf_interno;

EIndiceDivergente::EIndiceDivergente(const std::string& caminhoIndice, const std::string& caminhoTabela)
    : EDbf("Índice " + NomeDoArquivo(caminhoIndice) + " não corresponde à tabela " + NomeDoArquivo(caminhoTabela) +
           "; reindexe a tabela.") {}

// The name goes into extras_ even when the table has no open file, and then nothing is opened.
// Otherwise .CDX is appended unless present in any case, and the file is looked up in the table's
// folder. A missing file is skipped without error, and an index already open from the same path is
// not opened again. It opens writable unless the table is read-only, with the key-count check on.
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

// The first index, in opening order, with a tag of that name wins.
TTagCdx* TTabela::AchaTagAberta(std::string_view nome) const {
  for (const auto& idx : indices_)
    if (TTagCdx* t = idx->AchaTag(nome)) return t;
  return nullptr;
}

// A pending edit is cancelled first. An empty name selects natural record order, and an unknown
// name throws before the current order is touched. Otherwise the cached order is dropped.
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

bool TTabela::DescendenteOrdem() const { return tagOrdem_ && tagOrdem_->Descendente(); }

void TTabela::CarregaOrdem() {
  // Needs tagOrdem_ set. The whole tag is copied into ordem_ and kept until the tag's counter
  // differs from the one seen at the last load.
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
  // Binary search is used only when the key expression can be evaluated and has the tag's key
  // length, so the key computed from original_ can equal a stored one.
  if (chave.Avaliavel() && chave.Tamanho() == tagOrdem_->TamChave()) {
    const TPosicaoIndice alvo{chave.Avalia(original_.data()), recno_};
    const auto it = std::lower_bound(ordem_.begin(), ordem_.end(), alvo, MenorPosicao);
    exata = it != ordem_.end() && *it == alvo;
    if (exata) return it - ordem_.begin();
  }
  // A record whose stored key differs from its computed one is found by record number instead.
  for (size_t i = 0; i < ordem_.size(); ++i)
    if (ordem_[i].recno == recno_) {
      exata = true;
      return static_cast<long>(i);
    }
  // If the record is not in the order at all, this gives the insertion point of its computed key,
  // or 0 when no key can be computed.
  if (chave.Avaliavel() && chave.Tamanho() == tagOrdem_->TamChave()) {
    const TPosicaoIndice alvo{chave.Avalia(original_.data()), recno_};
    return std::lower_bound(ordem_.begin(), ordem_.end(), alvo, MenorPosicao) - ordem_.begin();
  }
  return 0;
}

// Makes the entry's record current; false when it is not visible. A record whose key is not the
// entry's is EIndiceDivergente (unless the tag moved it meanwhile: then it is skipped).
bool TTabela::LeDaOrdem(const TPosicaoIndice& e) {
  // Entries naming record numbers beyond the table's count are not read.
  if (e.recno < 1 || e.recno > arquivo_->NumRegistros()) return false;
  recno_ = e.recno;
  LeAtual();
  const TExpressaoChave& chave = tagOrdem_->Chave();
  if (chave.Avaliavel() && chave.Tamanho() == tagOrdem_->TamChave()) {
    // original_ takes the buffer only once its key matches the entry, so later position lookups
    // start from a checked row.
    if (!ConfereChaveDoIndice(*tagOrdem_, *arquivo_, e.recno, buffer_.data(), e.chave)) return false;
    original_ = buffer_;
  }
  return PassaFiltro();
}

// Hands up to quantos visible rows of the tag to porLinha, starting from apos (nullopt for the
// tag's start), forward or backward. It returns the last entry taken so the next call can continue
// from it, or nullopt when the tag runs out. Entries past the record count, with keys that
// disagree with their rows, or outside the filter are passed over but still advance the position.
// With quantos 0, apos comes back unchanged.
std::optional<TPosicaoIndice> TTabela::LePaginaIndice(std::string_view nomeTag, const std::optional<TPosicaoIndice>& apos,
                                                      size_t quantos, bool paraTras,
                                                      const std::function<void(TTabela&)>& porLinha) {
  Exige(true);
  if (estado_ != TEstadoTabela::dsBrowse) Cancel();
  TTagCdx* tag = AchaTagAberta(nomeTag);
  if (!tag) throw EDbf("Tag " + std::string(nomeTag) + " não encontrada nos índices da tabela " + nome_ + ".");
  // The record count is re-read from the header, so rows appended elsewhere are seen.
  const uint32_t n = arquivo_->ReleCabecalho();
  const bool confere = tag->Chave().Avaliavel() && tag->Chave().Tamanho() == tag->TamChave();
  std::optional<TPosicaoIndice> pos = apos;
  size_t dados = 0;
  // Entries are taken from the tag in batches and the rows read after its lock is released: the
  // caller's code may write to the table.
  while (dados < quantos) {
    // Batches hold at least 16 entries: with quantos 5 and 3 rows accepted, the next batch still
    // asks for 16, not 2.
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
      // eof_ and bof_ are cleared before each row is handed over, whatever an earlier read left.
      eof_ = bof_ = false;
      porLinha(*this);
      if (++dados == quantos) return pos;
    }
    // A short batch means the tag is exhausted, so nullopt returns even when this call handed over
    // some rows.
    if (entradas.size() < lote) return std::nullopt;
  }
  return pos;
}

// Throws before a write that would leave a tag this program cannot maintain out of date. An append
// (antigo null) affects every such tag. An update affects one only when a field whose bytes
// changed is used by its key, or by its filter when it has one.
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
  // When this record held the old key, it leaves it. The table is then scanned in record order, in
  // batches of 1024, for the first other record with that key, which takes its place. The scan may
  // cover the whole table and includes deleted records.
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
          // The record itself is skipped, because its row may still hold the old key.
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
  // For the new key, no owner means this record joins, and a lower-numbered owner keeps the key. A
  // higher-numbered owner is replaced: record 3 taking a key held by 7 removes 7 and inserts 3.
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
      // An update whose key did not change leaves the tag alone.
      if (antigo && chaveAntiga == chaveNova) continue;
      if (tag.Unico()) {
        // UNIQUE tags keep a TTravaCdx on their index for the whole removal, scan and insertion.
        TTravaCdx trava(*idx, true);
        ManteemUnico(tag, recno, antigo ? &chaveAntiga : nullptr, chaveNova);
        continue;
      }
      // Our own index files may be stale (a run that died between the table and the index): then
      // rebuild instead of patching a tree that no longer matches the table.
      const uint32_t esperado = antigo ? n : n - 1;
      // With the count check on and a mismatch, the tag is rebuilt from every record, the new row
      // included, instead of being patched.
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

// Builds tag `tag` with key `chave` in the .CDX named by arquivoIndice. The file is created
// upper-cased in the table's folder when it is not there. The key expression must be evaluable, or
// EDbf is thrown before any file is touched. Every record, deleted ones included, gives one entry.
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
  // Drops the last four characters, the table file's extension, to get its base name.
  baseTabela.resize(baseTabela.size() - 4);
  // An index named after the table is its structural index. For it, the table's header is marked
  // and the key-count check used by GravaIndices is turned off.
  const bool estrutural = IgualSemCaixa(baseTabela + ".CDX", nome);
  if (estrutural) arquivo_->MarcaIndiceEstrutural();
  idx->SetConfereContagem(!estrutural);
  idx->Vincula(arquivo_->Campos());
  // Any index already open from the same file is replaced by the new one. That destroys its tags,
  // so the order tag is looked up again and the cached order is dropped.
  std::erase_if(indices_, [&](const auto& i) { return i->Caminho() == destino; });
  indices_.push_back(std::move(idx));
  tagOrdem_ = nomeOrdem_.empty() ? nullptr : AchaTagAberta(nomeOrdem_);
  ordemCarregada_ = false;
}

}  // namespace vk::store
