#pragma once
// FoxPro compound index files (.CDX): 512-byte pages; a 1024-byte header per tag; the file's first
// header is the tag directory, a B-tree whose keys are the tag names (10 bytes) and whose record
// numbers are the offsets of the tags' headers. Leaves are "compact" nodes: record number,
// duplicate count and trailing count bit-packed per entry, the remaining key bytes stored from the
// end of the page backwards. Interior nodes hold full keys with big-endian record number and child
// pointer; an interior key is the last key of its child.
//
// Every page read is checked; a damaged file raises EDbf with a Portuguese message, never loops.
// Updates take an exclusive lock on byte 0x7FFFFFFE of the index file; tree walks a shared one.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/dbf.h"
#include "store/expressao.h"

namespace vk::store {

struct TEntradaCdx {
  std::string chave;
  uint32_t recno = 0;
  bool operator==(const TEntradaCdx&) const = default;
};

class TIndiceCdx;

class TTagCdx {
 public:
  const std::string& Nome() const { return nome_; }
  const std::string& Expressao() const { return expressao_; }
  const std::string& Filtro() const { return filtro_; }
  int TamChave() const { return tamChave_; }
  bool Descendente() const { return descendente_; }
  // UNIQUE tag: only the first record (lowest number) of each key is in it, as a reindex gives.
  bool Unico() const { return unico_; }
  // The index file the tag belongs to.
  const TIndiceCdx& Indice() const { return *dono_; }
  // The tag's update counter: changes whenever any process changes the tag.
  uint32_t Contador() const;
  // Byte that fills a key's trailing part: blank for character keys, NUL for numeric ones.
  char Preenchimento() const { return preenchimento_; }
  void SetPreenchimento(char c) { preenchimento_ = c; }

  // The compiled key expression after TIndiceCdx::Vincula.
  const TExpressaoChave& Chave() const { return chave_; }
  // Whether this engine can compute every key of the tag (expression evaluable, right length, no
  // FOR condition).
  bool Mantivel() const;

  // Records whose key starts with `chave` (the whole key when as long as the key), in index order.
  std::vector<uint32_t> Busca(std::string_view chave) const;
  // All entries in index order; stop by returning false.
  void Percorre(const std::function<bool(const TEntradaCdx&)>& f) const;
  // Entries strictly after (chave, recno) in index order, or strictly before it walking backwards
  // when `paraTras`; without `apos`, from the first (or the last) entry. Stop by returning false.
  // Walks the tree from one leaf through its neighbours: a page of a large tag costs a few pages.
  void PercorreDe(const TEntradaCdx* apos, bool paraTras, const std::function<bool(const TEntradaCdx&)>& f) const;
  // Number of keys; walks the leaves, remembered while the tag's update counter is unchanged.
  uint32_t ContaChaves() const;

  void Insere(std::string_view chave, uint32_t recno);
  void Remove(std::string_view chave, uint32_t recno);
  // Replaces the tag's tree with one built from the entries (sorted here).
  void Reconstroi(std::vector<TEntradaCdx> entradas);

 private:
  friend class TIndiceCdx;
  struct TCabecalho {
    uint32_t raiz = 0;
    uint32_t contador = 0;
  };
  explicit TTagCdx(TIndiceCdx* dono) : dono_(dono) {}
  TCabecalho LeCabecalho() const;
  void GravaCabecalho(uint32_t raiz, uint32_t contador);
  void InsereSemTrava(std::string_view chave, uint32_t recno);
  std::string Ajusta(std::string_view chave) const;

  TIndiceCdx* dono_;
  uint32_t posicao_ = 0;  // offset of the tag header
  std::string nome_;
  std::string expressao_;
  std::string filtro_;
  int tamChave_ = 0;
  bool descendente_ = false;
  bool unico_ = false;
  char preenchimento_ = ' ';
  TExpressaoChave chave_;
  mutable uint32_t contadorContado_ = 0xFFFFFFFF;
  mutable uint32_t chavesContadas_ = 0;
};

class TIndiceCdx {
 public:
  // Opens an index file and reads its tag directory. Throws EDbf when missing or damaged.
  TIndiceCdx(const std::string& caminho, bool escrita);
  ~TIndiceCdx();
  TIndiceCdx(const TIndiceCdx&) = delete;
  TIndiceCdx& operator=(const TIndiceCdx&) = delete;

  // Writes a new compound index file with no tags (fails if the file exists).
  static void Criar(const std::string& caminho);

  const std::string& Caminho() const { return caminho_; }
  size_t NumTags() const { return tags_.size(); }
  TTagCdx& Tag(size_t i) { return *tags_[i]; }
  const TTagCdx& Tag(size_t i) const { return *tags_[i]; }
  TTagCdx* AchaTag(std::string_view nome);  // case-insensitive

  // Compiles every tag's key expression against the table's fields.
  void Vincula(const std::vector<TCampoInfo>& campos);
  // Adds a tag (name up to 10 characters, upper-cased) built from the entries.
  // A UNIQUE tag (`unico`) keeps only the first record of each key.
  TTagCdx& CriaTag(const std::string& nome, const std::string& expressao, int tamChave, char preenchimento,
                   std::vector<TEntradaCdx> entradas, bool unico = false);

  // This program's own index files (SICOMDFE): trusted only while the key count matches the table.
  bool ConfereContagem() const { return confere_; }
  void SetConfereContagem(bool v) { confere_ = v; }

  // For the tags: page I/O and locks.
  void LePagina(uint32_t pos, unsigned char* pagina) const;
  void GravaPagina(uint32_t pos, const unsigned char* pagina);
  uint32_t NovaPagina(uint32_t paginas = 1);
  void Trava(bool exclusiva) const;
  void Destrava() const;
  uint64_t TamanhoArquivo() const;

 private:
  void LeDiretorio();
  std::string caminho_;
  bool escrita_;
  int fd_ = -1;
  bool confere_ = false;
  std::vector<std::unique_ptr<TTagCdx>> tags_;
};

// Checks a record (`reg`, as read) reached through a seek of `tag` for `chave` (the key or its
// leading part): true when its key starts with `chave`; false when the row and its key were changed
// meanwhile (the tag no longer points there: skip the row); EIndiceDivergente when the tag still
// hands out this row for a key it does not hold (the index does not match the table).
bool ConfereChaveDoIndice(const TTagCdx& tag, const TArquivoDbf& arq, uint32_t recno, char* reg,
                          const std::string& chave);

// Holds an index lock for a scope.
class TTravaCdx {
 public:
  TTravaCdx(const TIndiceCdx& i, bool exclusiva) : i_(i) { i_.Trava(exclusiva); }
  ~TTravaCdx() { i_.Destrava(); }
  TTravaCdx(const TTravaCdx&) = delete;
  TTravaCdx& operator=(const TTravaCdx&) = delete;

 private:
  const TIndiceCdx& i_;
};

// Page codecs, exposed for the fuzz targets and tests.
namespace cdx {
constexpr int kPagina = 512;
struct TNo {
  uint16_t atributos = 0;  // 1 root, 2 leaf
  uint32_t esquerda = 0xFFFFFFFF;
  uint32_t direita = 0xFFFFFFFF;
  std::vector<TEntradaCdx> entradas;
  std::vector<uint32_t> filhos;  // interior nodes
  bool Folha() const { return (atributos & 2) != 0; }
};
// Decodes a page; throws EDbf with `arquivo` in the message when it is not a valid node.
TNo DecodificaNo(const unsigned char* pagina, int tamChave, char preenchimento, const std::string& arquivo);
// Encodes a node; false when its entries do not fit in one page.
bool CodificaNo(const TNo& no, int tamChave, char preenchimento, unsigned char* pagina);
}  // namespace cdx

}  // namespace vk::store
