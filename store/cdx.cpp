/*
 * Reads and writes compact multi-tag index files: each file holds a tag directory tree and one
 * B-tree per tag, all in 512-byte pages addressed by byte offset. `cdx::DecodificaNo` and
 * `cdx::CodificaNo` turn a page into a `TNo` and back; interior entries are stored whole, while
 * leaf entries are bit-packed and their key bytes are compressed against the previous key.
 * `TArvore` walks, inserts into, splits and rebuilds one tree on top of `TIndiceCdx`'s page I/O.
 * `TIndiceCdx` opens the file, loads the directory into `TTagCdx` objects and serializes access
 * through a byte-range lock. The tag methods take that lock and bump a per-tag change counter,
 * which lets them cache key counts.
 */
#include "store/cdx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/arquivo.h"
#include "store/es_arquivo.h"

namespace vk::store {
namespace {

// Marks a missing sibling link in a node and the unused field at offset 4 of a tag header.
constexpr uint32_t kNada = 0xFFFFFFFF;
// A tag header spans two pages: 512 bytes of fields, then a 512-byte expression pool.
constexpr int kCabecalhoTag = 1024;
constexpr int kAreaFolha = 488;     // bytes 24..511 of a leaf
constexpr int kAreaInterior = 500;  // bytes 12..511 of an interior node
// File offset of the single byte that `Trava` locks. It lies past every page `NovaPagina` can hand
// out.
constexpr off_t kTravaCdx = 0x7FFFFFFE;
// Bounds descents, so a page that points back at one of its ancestors ends in an error instead of
// an endless loop.
constexpr int kMaxProfundidade = 64;

// Little-endian helpers for node headers and leaf entries. `Be32`/`PoeBe32` handle the big-endian
// record numbers and child pointers of interior entries.
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t Be32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
void Poe16(unsigned char* p, uint16_t v) { p[0] = v & 0xFF; p[1] = static_cast<unsigned char>(v >> 8); }
void Poe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}
void PoeBe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (24 - 8 * i)) & 0xFF);
}

// Number of significant bits: 0 gives 0, 10 gives 4, 1000 gives 10.
int Bits(uint32_t v) {
  int b = 0;
  while (v) { ++b; v >>= 1; }
  return b;
}

// Orders entries by key bytes and then by record number, so equal keys keep a stable order.
// `Menor` is the same order as a less-than predicate for sorting.
int Compara(const TEntradaCdx& a, std::string_view chave, uint32_t recno) {
  int c = a.chave.compare(chave);
  if (c != 0) return c;
  return a.recno < recno ? -1 : (a.recno > recno ? 1 : 0);
}

bool Menor(const TEntradaCdx& a, const TEntradaCdx& b) {
  int c = a.chave.compare(b.chave);
  return c < 0 || (c == 0 && a.recno < b.recno);
}

[[noreturn]] void Danificado(const std::string& arquivo, const std::string& motivo) {
  throw EDbf("Índice " + arquivo + " danificado: " + motivo + ".");
}

// Bit layout of one packed leaf entry: record number in the low bits, then the duplicate count,
// then the trailing count, in `bytes` bytes in total.
struct TParametrosFolha {
  int recBits, dupBits, trailBits, bytes;
};

// Example with key length 10 and a highest record number of 1000: dupBits = trailBits = 4, rec =
// 10, bytes = max(3, 25/8) = 3, recBits = 24 - 8 = 16. Any spare bits go to the record number, and
// at least 3 bytes are always used.
TParametrosFolha Parametros(uint32_t maxRecno, int tamChave) {
  TParametrosFolha p;
  p.dupBits = p.trailBits = Bits(static_cast<uint32_t>(tamChave));
  int rec = std::max(Bits(maxRecno), 1);
  p.bytes = std::max(3, (rec + p.dupBits + p.trailBits + 7) / 8);
  p.recBits = p.bytes * 8 - p.dupBits - p.trailBits;
  return p;
}

// Counts the run of pad bytes at the end of the key. These are stored only as a count, never as
// bytes.
int Trail(const std::string& k, char pad) {
  int t = 0;
  for (size_t i = k.size(); i > 0 && k[i - 1] == pad; --i) ++t;
  return t;
}

// Length of the common leading bytes of the two strings.
int Prefixo(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return static_cast<int>(i);
}

// Bytes a leaf entry takes from the previous key. Never more than the previous key's own bytes:
// readers of the family differ in what they put back in a key's trailing part (the pad byte, or
// NULs as the Perl XBase reader does), so a key that shared the previous key's trailing blanks
// ("JOSE" then "JOSE SILVA") would come out as "JOSE\0SILVA" in some of them.
int Duplicados(const std::string& anterior, const std::string& k, int tamChave, char pad) {
  return std::min({Prefixo(anterior, k), tamChave - Trail(k, pad), tamChave - Trail(anterior, pad)});
}

// Stored bytes of each entry in a leaf given the previous key.
int Armazenados(const std::string& anterior, const std::string& k, int tamChave, char pad, bool primeiro) {
  const int trail = Trail(k, pad);
  const int dup = primeiro ? 0 : Duplicados(anterior, k, tamChave, pad);
  return tamChave - dup - trail;
}

}  // namespace

namespace cdx {

// Leaf layout: bytes 0..23 are the header, then n packed entries of `bytes` bytes each from offset
// 24, then the key bytes, packed backwards from the end of the page. Interior layout: from offset
// 12, n entries of key, record number and child pointer. Every count and bit width is checked
// before use, so a bad page raises `Danificado` rather than reading outside the 512 bytes.
TNo DecodificaNo(const unsigned char* p, int tamChave, char pad, const std::string& arquivo) {
  TNo no;
  no.atributos = Le16(p);
  if (no.atributos > 3) Danificado(arquivo, "nó com atributos inválidos");
  const int n = Le16(p + 2);
  no.esquerda = Le32(p + 4);
  no.direita = Le32(p + 8);
  if (tamChave <= 0 || tamChave > 240) Danificado(arquivo, "tamanho de chave inválido");
  if (!no.Folha()) {
    if (n * (tamChave + 8) > kAreaInterior) Danificado(arquivo, "nó interno com chaves demais");
    no.entradas.reserve(n);
    for (int i = 0; i < n; ++i) {
      const unsigned char* e = p + 12 + i * (tamChave + 8);
      no.entradas.push_back({std::string(reinterpret_cast<const char*>(e), tamChave), Be32(e + tamChave)});
      no.filhos.push_back(Be32(e + tamChave + 4));
    }
    return no;
  }
  // Leaf bytes 20..23 hold the bit widths written by `CodificaNo`. The masks at 14..19 are written
  // too but are not read here.
  const int recBits = p[20], dupBits = p[21], trailBits = p[22], bytes = p[23];
  if (bytes < 1 || bytes > 8 || recBits < 1 || recBits > 32 || dupBits > 8 || trailBits > 8 ||
      recBits + dupBits + trailBits > bytes * 8)
    Danificado(arquivo, "folha com parâmetros inválidos");
  if (n * bytes > kAreaFolha) Danificado(arquivo, "folha com chaves demais");
  // `recBits` of 32 would overflow the shift `1 << 32`, so it gets an explicit all-ones mask.
  const uint64_t mascRec = recBits == 32 ? 0xFFFFFFFFULL : ((1ULL << recBits) - 1);
  const int desTrail = bytes * 8 - trailBits;
  const int desDup = desTrail - dupBits;
  // `fim` walks down from the page end as each entry's stored bytes are taken. It must stay at or
  // above `limite`, the end of the packed entry table.
  int fim = kPagina;
  const int limite = 24 + n * bytes;
  std::string anterior;
  no.entradas.reserve(n);
  for (int i = 0; i < n; ++i) {
    uint64_t v = 0;
    for (int b = 0; b < bytes; ++b) v |= static_cast<uint64_t>(p[24 + i * bytes + b]) << (8 * b);
    const uint32_t recno = static_cast<uint32_t>(v & mascRec);
    const int dup = static_cast<int>((v >> desDup) & ((1u << dupBits) - 1));
    const int trail = static_cast<int>((v >> desTrail) & ((1u << trailBits) - 1));
    // The first entry of a leaf cannot borrow bytes. No entry can borrow more than the previous
    // key has, nor claim more duplicate and trailing bytes than the key length.
    if (dup + trail > tamChave || (i == 0 && dup > 0) || dup > static_cast<int>(anterior.size()))
      Danificado(arquivo, "entrada de folha inválida");
    const int len = tamChave - dup - trail;
    fim -= len;
    if (fim < limite) Danificado(arquivo, "folha com chaves sobrepostas");
    std::string k = anterior.substr(0, static_cast<size_t>(dup));
    k.append(reinterpret_cast<const char*>(p + fim), static_cast<size_t>(len));
    k.append(static_cast<size_t>(trail), pad);
    no.entradas.push_back({k, recno});
    anterior = std::move(k);
  }
  return no;
}

// Returns false when the node does not fit in a page. `Propaga` then splits it, and `Constroi`
// treats it as corruption. Leaf bit widths are taken from the node's own highest record number, so
// they vary from leaf to leaf.
bool CodificaNo(const TNo& no, int tamChave, char pad, unsigned char* p) {
  std::memset(p, 0, kPagina);
  Poe16(p, no.atributos);
  Poe16(p + 2, static_cast<uint16_t>(no.entradas.size()));
  Poe32(p + 4, no.esquerda);
  Poe32(p + 8, no.direita);
  const int n = static_cast<int>(no.entradas.size());
  if (!no.Folha()) {
    if (n * (tamChave + 8) > kAreaInterior) return false;
    for (int i = 0; i < n; ++i) {
      unsigned char* e = p + 12 + i * (tamChave + 8);
      std::string k = no.entradas[i].chave;
      k.resize(static_cast<size_t>(tamChave), pad);
      std::memcpy(e, k.data(), static_cast<size_t>(tamChave));
      PoeBe32(e + tamChave, no.entradas[i].recno);
      PoeBe32(e + tamChave + 4, no.filhos[i]);
    }
    return true;
  }
  // `usados` starts as the size of the entry table, and each key's stored bytes are added as they
  // go. The check runs per entry, so an oversized leaf is rejected before any byte is copied past
  // the table.
  uint32_t maxRec = 0;
  for (const auto& e : no.entradas) maxRec = std::max(maxRec, e.recno);
  const TParametrosFolha par = Parametros(maxRec, tamChave);
  int usados = n * par.bytes;
  if (usados > kAreaFolha) return false;
  int fim = kPagina;
  std::string anterior;
  for (int i = 0; i < n; ++i) {
    std::string k = no.entradas[i].chave;
    k.resize(static_cast<size_t>(tamChave), pad);
    const int trail = Trail(k, pad);
    const int dup = i == 0 ? 0 : Duplicados(anterior, k, tamChave, pad);
    const int len = tamChave - dup - trail;
    usados += len;
    if (usados > kAreaFolha) return false;
    fim -= len;
    std::memcpy(p + fim, k.data() + dup, static_cast<size_t>(len));
    const uint64_t v = static_cast<uint64_t>(no.entradas[i].recno) |
                       (static_cast<uint64_t>(dup) << par.recBits) |
                       (static_cast<uint64_t>(trail) << (par.recBits + par.dupBits));
    for (int b = 0; b < par.bytes; ++b) p[24 + i * par.bytes + b] = static_cast<unsigned char>((v >> (8 * b)) & 0xFF);
    anterior = std::move(k);
  }
  // Free space left in the leaf area, followed by the masks for the three packed fields.
  Poe16(p + 12, static_cast<uint16_t>(kAreaFolha - usados));
  Poe32(p + 14, par.recBits >= 32 ? 0xFFFFFFFFu : ((1u << par.recBits) - 1));
  p[18] = static_cast<unsigned char>((1u << par.dupBits) - 1);
  p[19] = static_cast<unsigned char>((1u << par.trailBits) - 1);
  p[20] = static_cast<unsigned char>(par.recBits);
  p[21] = static_cast<unsigned char>(par.dupBits);
  p[22] = static_cast<unsigned char>(par.trailBits);
  p[23] = static_cast<unsigned char>(par.bytes);
  return true;
}

}  // namespace cdx

// ---------------------------------------------------------------------------------------------
// Tree operations shared by the tag directory and the tags.
namespace {

// Operations on one tree, whether the tag directory or a tag, given the offset of its header page.
// Header bytes 0..3 hold the root offset and bytes 8..11 hold a change counter. Every change made
// through this struct ends by bumping that counter.
struct TArvore {
  TIndiceCdx& idx;
  uint32_t cabecalho;  // offset of the header that owns the tree
  int tamChave;
  char pad;

  // Reads the root offset from the header page again on every call, so a root written by another
  // process is seen.
  uint32_t Raiz() const {
    unsigned char h[12];
    LeTudo(idx, h);
    return Le32(h);
  }
  void LeTudo(TIndiceCdx& i, unsigned char* h) const {
    unsigned char pagina[cdx::kPagina];
    i.LePagina(cabecalho, pagina);
    std::memcpy(h, pagina, 12);
  }
  cdx::TNo Le(uint32_t pos) const {
    unsigned char pagina[cdx::kPagina];
    idx.LePagina(pos, pagina);
    return cdx::DecodificaNo(pagina, tamChave, pad, idx.Caminho());
  }
  bool Grava(uint32_t pos, const cdx::TNo& no) {
    unsigned char pagina[cdx::kPagina];
    if (!cdx::CodificaNo(no, tamChave, pad, pagina)) return false;
    idx.GravaPagina(pos, pagina);
    return true;
  }
  // Stores a new root and increments the change counter in the same page write.
  // `IncrementaContador` reuses it with the current root to bump only the counter.
  void GravaRaiz(uint32_t raiz) {
    unsigned char pagina[cdx::kPagina];
    idx.LePagina(cabecalho, pagina);
    Poe32(pagina, raiz);
    Poe32(pagina + 8, Le32(pagina + 8) + 1);
    idx.GravaPagina(cabecalho, pagina);
  }
  void IncrementaContador() { GravaRaiz(Raiz()); }

  // Calls f for each entry from the first whose key starts at or after `inicio` (prefix compare).
  void Percorre(std::string_view inicio, const std::function<bool(const TEntradaCdx&)>& f) const {
    // One more than the page count of the file, used as a ceiling on sibling hops to catch cycles
    // in the leaf chain.
    const uint64_t maxPaginas = idx.TamanhoArquivo() / cdx::kPagina + 1;
    uint32_t pos = Raiz();
    cdx::TNo no = Le(pos);
    for (int prof = 0; !no.Folha(); ++prof) {
      if (prof > kMaxProfundidade) Danificado(idx.Caminho(), "árvore profunda demais");
      size_t i = 0;
      while (i < no.entradas.size() &&
             no.entradas[i].chave.compare(0, inicio.size(), inicio) < 0)
        ++i;
      // An interior entry carries the last key of its child, so the first entry not below the
      // prefix leads to the first possible match. If there is none, no key reaches the prefix.
      if (i == no.entradas.size()) return;
      pos = no.filhos[i];
      no = Le(pos);
    }
    uint64_t visitadas = 0;
    bool primeiro = true;
    for (;;) {
      for (const auto& e : no.entradas) {
        // Only the first leaf reached can hold keys below the prefix. After it, every entry is
        // passed to `f` until `f` returns false or the chain ends.
        if (primeiro && e.chave.compare(0, inicio.size(), inicio) < 0) continue;
        primeiro = false;
        if (!f(e)) return;
      }
      primeiro = false;
      if (no.direita == kNada) return;
      if (++visitadas > maxPaginas) Danificado(idx.Caminho(), "encadeamento de folhas em ciclo");
      no = Le(no.direita);
    }
  }

  // Entries after (or, backwards, before) `apos`; from the first (last) without it.
  void PercorreDe(const TEntradaCdx* apos, bool paraTras, const std::function<bool(const TEntradaCdx&)>& f) const {
    // With `apos`, the descent follows `Caminho` to the leaf that holds or would hold it. Without
    // it, the descent takes the leftmost child going forward and the rightmost going backward.
    const uint64_t maxPaginas = idx.TamanhoArquivo() / cdx::kPagina + 1;
    uint32_t pos = Raiz();
    cdx::TNo no = Le(pos);
    for (int prof = 0; !no.Folha(); ++prof) {
      if (prof > kMaxProfundidade) Danificado(idx.Caminho(), "árvore profunda demais");
      if (no.entradas.empty()) Danificado(idx.Caminho(), "nó interno vazio");
      size_t i = 0;
      if (apos) {
        while (i + 1 < no.entradas.size() && Compara(no.entradas[i], apos->chave, apos->recno) < 0) ++i;
      } else if (paraTras) {
        i = no.entradas.size() - 1;
      }
      pos = no.filhos[i];
      no = Le(pos);
    }
    uint64_t visitadas = 0;
    if (!paraTras) {
      bool primeiro = true;
      for (;;) {
        for (const auto& e : no.entradas) {
          // Skips `apos` itself and everything before it, but only within the first leaf. Later
          // leaves hold only greater entries.
          if (primeiro && apos && Compara(e, apos->chave, apos->recno) <= 0) continue;
          if (!f(e)) return;
        }
        primeiro = false;
        if (no.direita == kNada) return;
        if (++visitadas > maxPaginas) Danificado(idx.Caminho(), "encadeamento de folhas em ciclo");
        no = Le(no.direita);
      }
    }
    bool primeiro = true;
    for (;;) {
      for (auto it = no.entradas.rbegin(); it != no.entradas.rend(); ++it) {
        // Going backward, the walk starts at the end of the first leaf, skips `apos` and anything
        // after it, and then follows left links.
        if (primeiro && apos && Compara(*it, apos->chave, apos->recno) >= 0) continue;
        if (!f(*it)) return;
      }
      primeiro = false;
      if (no.esquerda == kNada) return;
      if (++visitadas > maxPaginas) Danificado(idx.Caminho(), "encadeamento de folhas em ciclo");
      no = Le(no.esquerda);
    }
  }

  // One level of a root-to-leaf path: the page offset, its decoded node and, for interior levels,
  // the index of the child taken. `Propaga` and `AtualizaPais` edit these copies and write them
  // back.
  struct TPasso {
    uint32_t pos;
    cdx::TNo no;
    size_t indice;  // child taken (interior)
  };

  std::vector<TPasso> Caminho(std::string_view chave, uint32_t recno) const {
    std::vector<TPasso> caminho;
    uint32_t pos = Raiz();
    for (int prof = 0;; ++prof) {
      if (prof > kMaxProfundidade) Danificado(idx.Caminho(), "árvore profunda demais");
      cdx::TNo no = Le(pos);
      if (no.Folha()) {
        caminho.push_back({pos, std::move(no), 0});
        return caminho;
      }
      if (no.entradas.empty()) Danificado(idx.Caminho(), "nó interno vazio");
      // Takes the first child whose last entry is not below (chave, recno). The `i + 1` bound
      // sends anything beyond the last separator into the last child, which is where an insert of
      // a new largest key lands.
      size_t i = 0;
      while (i + 1 < no.entradas.size() && Compara(no.entradas[i], chave, recno) < 0) ++i;
      const uint32_t filho = no.filhos[i];
      caminho.push_back({pos, std::move(no), i});
      pos = filho;
    }
  }

  // Writes the node at level `nivel` of the path, splitting upwards as needed. False when a split
  // cannot be done (the caller rebuilds the tree).
  bool Propaga(std::vector<TPasso>& caminho, size_t nivel) {
    TPasso& passo = caminho[nivel];
    cdx::TNo& no = passo.no;
    if (Grava(passo.pos, no)) return AtualizaPais(caminho, nivel);
    // A node of fewer than two entries that still does not fit cannot be split. The caller then
    // rebuilds the whole tree instead.
    if (no.entradas.size() < 2) return false;
    // Example: 7 entries give `meio` = 3, leaving 3 entries on the left page and moving 4 to the
    // new right page. The right page keeps only the leaf bit, and the root bit is cleared from the
    // left page.
    const size_t meio = no.entradas.size() / 2;
    cdx::TNo direita;
    direita.atributos = static_cast<uint16_t>(no.atributos & 2);
    direita.entradas.assign(no.entradas.begin() + static_cast<long>(meio), no.entradas.end());
    if (!no.Folha()) direita.filhos.assign(no.filhos.begin() + static_cast<long>(meio), no.filhos.end());
    no.entradas.resize(meio);
    if (!no.Folha()) no.filhos.resize(meio);
    const bool eraRaiz = (no.atributos & 1) != 0;
    no.atributos = static_cast<uint16_t>(no.atributos & 2);
    // The new right page is appended to the file and linked between this page and its old right
    // neighbour. That neighbour's left link is rewritten below, so backward walks stay consistent.
    const uint32_t novaPos = idx.NovaPagina();
    direita.esquerda = passo.pos;
    direita.direita = no.direita;
    no.direita = novaPos;
    if (!Grava(novaPos, direita) || !Grava(passo.pos, no)) return false;
    if (direita.direita != kNada) {
      cdx::TNo vizinho = Le(direita.direita);
      vizinho.esquerda = novaPos;
      if (!Grava(direita.direita, vizinho)) return false;
    }
    // Splitting the root adds a level: a new interior root with the two halves' last keys.
    // `GravaRaiz` also bumps the counter.
    if (eraRaiz) {
      cdx::TNo raiz;
      raiz.atributos = 1;
      raiz.entradas = {no.entradas.back(), direita.entradas.back()};
      raiz.filhos = {passo.pos, novaPos};
      const uint32_t posRaiz = idx.NovaPagina();
      if (!Grava(posRaiz, raiz)) return false;
      GravaRaiz(posRaiz);
      return true;
    }
    // In the parent, the entry for this node becomes the left half's new last key, and the right
    // half is inserted just after it. Writing the parent may split it in turn.
    TPasso& pai = caminho[nivel - 1];
    pai.no.entradas[pai.indice] = no.entradas.back();
    pai.no.entradas.insert(pai.no.entradas.begin() + static_cast<long>(pai.indice) + 1, direita.entradas.back());
    pai.no.filhos.insert(pai.no.filhos.begin() + static_cast<long>(pai.indice) + 1, novaPos);
    return Propaga(caminho, nivel - 1);
  }

  // After the node at `nivel` was written: its parents' keys for it must equal its last key.
  bool AtualizaPais(std::vector<TPasso>& caminho, size_t nivel) {
    while (nivel > 0) {
      const cdx::TNo& filho = caminho[nivel].no;
      TPasso& pai = caminho[nivel - 1];
      TEntradaCdx& e = pai.no.entradas[pai.indice];
      const TEntradaCdx& ultimo = filho.entradas.back();
      // Stops as soon as a parent already holds the right separator, since the levels above it are
      // unchanged too.
      if (e.chave == ultimo.chave && e.recno == ultimo.recno) break;
      e = ultimo;
      if (!Grava(pai.pos, pai.no)) return false;
      --nivel;
    }
    IncrementaContador();
    return true;
  }

  // Builds a fresh tree from sorted entries; returns its root.
  uint32_t Constroi(const std::vector<TEntradaCdx>& entradas) {
    // Packs the sorted entries into as few leaves as fit, written as one contiguous run of pages
    // linked left and right. It then builds interior levels over them until a single node remains.
    struct TGrupo {
      size_t inicio, fim;
    };
    std::vector<TGrupo> folhas;
    size_t i = 0;
    // `folhas.empty()` forces one leaf even for no entries, so an empty tag still has a root leaf,
    // marked as root and leaf.
    while (i < entradas.size() || folhas.empty()) {
      size_t j = i;
      int armazenados = 0;
      uint32_t maxRec = 0;
      while (j < entradas.size()) {
        const uint32_t m = std::max(maxRec, entradas[j].recno);
        const int novo = Armazenados(j > i ? entradas[j - 1].chave : std::string(), entradas[j].chave, tamChave,
                                     pad, j == i);
        // The size per entry is recomputed from the highest record number so far, because a larger
        // record number can widen every entry in the leaf.
        const int total = static_cast<int>(j - i + 1) * Parametros(m, tamChave).bytes + armazenados + novo;
        if (total > kAreaFolha) break;
        armazenados += novo;
        maxRec = m;
        ++j;
      }
      // One entry alone does not fit in a page.
      if (j == i && i < entradas.size()) Danificado(idx.Caminho(), "chave não cabe numa página");
      folhas.push_back({i, j});
      i = j;
      if (i >= entradas.size()) break;
    }
    const bool folhaUnica = folhas.size() == 1;
    // Allocating all leaves at once gives them consecutive offsets, so sibling links are `base`
    // plus a multiple of 512.
    uint32_t base = idx.NovaPagina(static_cast<uint32_t>(folhas.size()));
    std::vector<unsigned char> bloco(folhas.size() * cdx::kPagina);
    std::vector<TEntradaCdx> nivelAcima;
    std::vector<uint32_t> filhos;
    for (size_t f = 0; f < folhas.size(); ++f) {
      cdx::TNo no;
      no.atributos = folhaUnica ? 3 : 2;
      no.esquerda = f == 0 ? kNada : base + static_cast<uint32_t>((f - 1) * cdx::kPagina);
      no.direita = f + 1 == folhas.size() ? kNada : base + static_cast<uint32_t>((f + 1) * cdx::kPagina);
      no.entradas.assign(entradas.begin() + static_cast<long>(folhas[f].inicio),
                         entradas.begin() + static_cast<long>(folhas[f].fim));
      if (!cdx::CodificaNo(no, tamChave, pad, bloco.data() + f * cdx::kPagina))
        Danificado(idx.Caminho(), "falha ao montar folha");
      if (!no.entradas.empty()) nivelAcima.push_back(no.entradas.back());
      filhos.push_back(base + static_cast<uint32_t>(f * cdx::kPagina));
    }
    EscreveTudo(base, bloco);
    if (folhaUnica) return base;
    // Example: key length 10 gives 500 / 18 = 27 entries per interior node, so 100 leaves need 4
    // nodes, and those need 1 root.
    const size_t porNo = static_cast<size_t>(kAreaInterior / (tamChave + 8));
    for (;;) {
      const size_t nos = (nivelAcima.size() + porNo - 1) / porNo;
      base = idx.NovaPagina(static_cast<uint32_t>(nos));
      bloco.assign(nos * cdx::kPagina, 0);
      std::vector<TEntradaCdx> proximo;
      std::vector<uint32_t> proximosFilhos;
      for (size_t n = 0; n < nos; ++n) {
        cdx::TNo no;
        no.atributos = nos == 1 ? 1 : 0;
        no.esquerda = n == 0 ? kNada : base + static_cast<uint32_t>((n - 1) * cdx::kPagina);
        no.direita = n + 1 == nos ? kNada : base + static_cast<uint32_t>((n + 1) * cdx::kPagina);
        const size_t a = n * porNo, b = std::min(nivelAcima.size(), a + porNo);
        no.entradas.assign(nivelAcima.begin() + static_cast<long>(a), nivelAcima.begin() + static_cast<long>(b));
        no.filhos.assign(filhos.begin() + static_cast<long>(a), filhos.begin() + static_cast<long>(b));
        cdx::CodificaNo(no, tamChave, pad, bloco.data() + n * cdx::kPagina);
        proximo.push_back(no.entradas.back());
        proximosFilhos.push_back(base + static_cast<uint32_t>(n * cdx::kPagina));
      }
      EscreveTudo(base, bloco);
      if (nos == 1) return base;
      nivelAcima = std::move(proximo);
      filhos = std::move(proximosFilhos);
    }
  }

  void EscreveTudo(uint32_t base, const std::vector<unsigned char>& bloco) {
    for (size_t off = 0; off < bloco.size(); off += cdx::kPagina)
      idx.GravaPagina(base + static_cast<uint32_t>(off), bloco.data() + off);
  }

  // Pads every key to the tree's key length before sorting, so short and padded forms of a key
  // order alike. It then points the header at the freshly built tree.
  void Reconstroi(std::vector<TEntradaCdx> entradas) {
    for (auto& e : entradas) e.chave.resize(static_cast<size_t>(tamChave), pad);
    std::sort(entradas.begin(), entradas.end(), Menor);
    GravaRaiz(Constroi(entradas));
  }

  std::vector<TEntradaCdx> Todas() const {
    std::vector<TEntradaCdx> r;
    Percorre({}, [&](const TEntradaCdx& e) { r.push_back(e); return true; });
    return r;
  }

  // The key is padded to full length, so it compares like stored keys. It goes before the first
  // entry not below it, which places a duplicate (key, recno) before the existing one.
  void Insere(std::string_view chaveBruta, uint32_t recno) {
    std::string chave(chaveBruta);
    chave.resize(static_cast<size_t>(tamChave), pad);
    auto caminho = Caminho(chave, recno);
    auto& folha = caminho.back().no;
    auto it = std::find_if(folha.entradas.begin(), folha.entradas.end(),
                           [&](const TEntradaCdx& e) { return Compara(e, chave, recno) >= 0; });
    folha.entradas.insert(it, {chave, recno});
    // If a split is impossible, the tree is rebuilt from all current entries plus the new one.
    if (!Propaga(caminho, caminho.size() - 1)) {
      auto todas = Todas();
      todas.push_back({chave, recno});
      Reconstroi(std::move(todas));
    }
  }

  // Returns false when the exact (key, recno) pair is not in the leaf where it would belong.
  bool Remove(std::string_view chaveBruta, uint32_t recno) {
    std::string chave(chaveBruta);
    chave.resize(static_cast<size_t>(tamChave), pad);
    auto caminho = Caminho(chave, recno);
    auto& folha = caminho.back().no;
    auto it = std::find_if(folha.entradas.begin(), folha.entradas.end(),
                           [&](const TEntradaCdx& e) { return Compara(e, chave, recno) == 0; });
    if (it == folha.entradas.end()) return false;
    folha.entradas.erase(it);
    // The entry is dropped again from the full list of entries, keeping only other record numbers
    // or other keys.
    if (folha.entradas.empty() && caminho.size() > 1) {
      // An empty leaf would have to be unlinked from its parent and siblings; rare enough that a
      // rebuild is the simple and safe answer.
      auto todas = Todas();
      todas.erase(std::remove_if(todas.begin(), todas.end(),
                                 [&](const TEntradaCdx& e) { return e.recno == recno && e.chave == chave; }),
                  todas.end());
      Reconstroi(std::move(todas));
      return true;
    }
    if (!Grava(caminho.back().pos, folha)) Danificado(idx.Caminho(), "falha ao regravar folha");
    // An empty leaf here can only be the root. `AtualizaPais` needs a last entry, so it is skipped
    // and only the counter is bumped. `AtualizaPais` bumps the counter itself when it succeeds.
    if (folha.entradas.empty() || !AtualizaPais(caminho, caminho.size() - 1)) IncrementaContador();
    return true;
  }
};

// Uppercases ASCII letters only; other bytes pass unchanged.
std::string Maiusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// Strips trailing blanks and NULs, as left by padded directory keys.
std::string Apara(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// Writes a fresh 1024-byte tag header: root at 0, key length at 12, option flags at 14. Bytes
// 504..511 hold the positions and lengths of the FOR and key expressions inside the pool at 512.
void GravaCabecalhoTag(unsigned char* h, uint32_t raiz, int tamChave, uint8_t opcoes, const std::string& expr) {
  std::memset(h, 0, kCabecalhoTag);
  Poe32(h, raiz);
  Poe32(h + 4, kNada);
  Poe16(h + 12, static_cast<uint16_t>(tamChave));
  h[14] = opcoes;
  h[15] = 1;
  // Example: the expression "NOME" gives `lenChave` 5. The key expression sits at pool offset 0
  // with its NUL, and the FOR expression sits at offset 5 with length 1, where a zero byte makes
  // it empty.
  if (!expr.empty()) {
    const uint16_t lenChave = static_cast<uint16_t>(expr.size() + 1);
    Poe16(h + 504, lenChave);  // FOR expression right after the key expression: empty
    Poe16(h + 506, 1);
    Poe16(h + 508, 0);
    Poe16(h + 510, lenChave);
    std::memcpy(h + 512, expr.data(), expr.size());
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TIndiceCdx::TIndiceCdx(const std::string& caminho, bool escrita) : caminho_(caminho), escrita_(escrita) {
  // If `LeDiretorio` throws, the destructor will not run for a half-built object, so the
  // descriptor is closed here before rethrowing.
  fd_ = ::open(caminho.c_str(), (escrita ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd_ < 0) throw EDbf("Não foi possível abrir o índice " + caminho + ": " + DescricaoErro(errno));
  try {
    LeDiretorio();
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

TIndiceCdx::~TIndiceCdx() {
  if (fd_ >= 0) ::close(fd_);
}

// Creates a file that holds only an empty tag directory: a header at offset 0 with key length 10
// and flag 0x20, which `LeDiretorio` requires, and a root leaf at 1024. `O_EXCL` makes creation
// fail if the file already exists.
void TIndiceCdx::Criar(const std::string& caminho) {
  unsigned char buf[kCabecalhoTag + cdx::kPagina];
  GravaCabecalhoTag(buf, kCabecalhoTag, 10, 0xE0, "");
  cdx::TNo raiz;
  raiz.atributos = 3;
  cdx::CodificaNo(raiz, 10, ' ', buf + kCabecalhoTag);
  TDescritor fd(::open(caminho.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw EDbf("Não foi possível criar o índice " + caminho + ": " + DescricaoErro(errno));
  EscreveEm(fd.get(), buf, sizeof buf, 0, caminho);
}

uint64_t TIndiceCdx::TamanhoArquivo() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw EDbf("Falha ao ler o índice " + caminho_ + ": " + DescricaoErro(errno));
  return static_cast<uint64_t>(st.st_size);
}

void TIndiceCdx::LePagina(uint32_t pos, unsigned char* pagina) const {
  // Offsets must fall on 512-byte boundaries. A short read means the file ends inside the page.
  if (pos % cdx::kPagina != 0 || pos == kNada) Danificado(caminho_, "ponteiro de página inválido");
  const ssize_t n = ::pread(fd_, pagina, cdx::kPagina, pos);
  if (n != cdx::kPagina) {
    if (n < 0) throw EDbf("Falha ao ler o índice " + caminho_ + ": " + DescricaoErro(errno));
    Danificado(caminho_, "arquivo truncado");
  }
}

void TIndiceCdx::GravaPagina(uint32_t pos, const unsigned char* pagina) {
  if (!escrita_) throw EDbf("O índice " + caminho_ + " foi aberto somente para leitura.");
  EscreveEm(fd_, pagina, cdx::kPagina, pos, caminho_);
}

// Extends the file by zeroed pages and returns the offset of the first one. The size is first
// rounded up to a page boundary, so a 1500-byte file gives 1536.
uint32_t TIndiceCdx::NovaPagina(uint32_t paginas) {
  uint64_t tam = TamanhoArquivo();
  tam = (tam + cdx::kPagina - 1) / cdx::kPagina * cdx::kPagina;
  if (tam + static_cast<uint64_t>(paginas) * cdx::kPagina >= 0x7FFFFE00ULL)
    throw EDbf("O índice " + caminho_ + " atingiu o tamanho máximo.");
  std::vector<unsigned char> zeros(static_cast<size_t>(paginas) * cdx::kPagina, 0);
  EscreveEm(fd_, zeros.data(), zeros.size(), static_cast<off_t>(tam), caminho_);
  return static_cast<uint32_t>(tam);
}

namespace {
// Lock nesting per index object and per thread. Only the outermost `Trava` takes the file lock,
// and only the matching last `Destrava` releases it.
thread_local std::vector<std::pair<const void*, int>> travasAtivas;
}

// A nested call only raises the depth, keeping whatever lock mode the outer call took. A read-only
// handle always takes a shared lock, even when exclusive is asked.
void TIndiceCdx::Trava(bool exclusiva) const {
  for (auto& t : travasAtivas)
    if (t.first == this) { ++t.second; return; }
  if (!TravaFaixa(fd_, exclusiva && escrita_ ? F_WRLCK : F_RDLCK, kTravaCdx, 1, 10000))
    throw EDbf("O índice " + caminho_ + " está bloqueado por outro usuário.");
  travasAtivas.push_back({this, 1});
}

// A call for an object with no active lock does nothing.
void TIndiceCdx::Destrava() const {
  for (auto it = travasAtivas.begin(); it != travasAtivas.end(); ++it) {
    if (it->first != this) continue;
    if (--it->second == 0) {
      DestravaFaixa(fd_, kTravaCdx, 1);
      travasAtivas.erase(it);
    }
    return;
  }
}

// Checks the header at offset 0, then walks the directory tree under a shared lock. Each directory
// entry pairs a tag name, as key, with the offset of that tag's header, as record number.
void TIndiceCdx::LeDiretorio() {
  unsigned char h[kCabecalhoTag];
  if (::pread(fd_, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) Danificado(caminho_, "cabeçalho truncado");
  // The directory's key length must be 10, the width of tag names, or 0.
  if (Le16(h + 12) != 10 && Le16(h + 12) != 0) Danificado(caminho_, "diretório de tags inválido");
  if ((h[14] & 0x20) == 0) throw EDbf("O índice " + caminho_ + " não está no formato compacto (CDX) suportado.");
  TTravaCdx trava(*this, false);
  TArvore dir{*this, 0, 10, ' '};
  std::vector<TEntradaCdx> nomes;
  dir.Percorre({}, [&](const TEntradaCdx& e) {
    if (nomes.size() > 4096) Danificado(caminho_, "diretório de tags grande demais");
    nomes.push_back(e);
    return true;
  });
  const uint64_t tam = TamanhoArquivo();
  for (const auto& e : nomes) {
    // Each tag header offset must be page-aligned and leave room for the full 1024-byte header
    // before the end of the file.
    if (e.recno % cdx::kPagina != 0 || e.recno + static_cast<uint64_t>(kCabecalhoTag) > tam)
      Danificado(caminho_, "tag com cabeçalho fora do arquivo");
    unsigned char t[kCabecalhoTag];
    if (::pread(fd_, t, sizeof t, e.recno) != static_cast<ssize_t>(sizeof t)) Danificado(caminho_, "tag truncada");
    auto tag = std::unique_ptr<TTagCdx>(new TTagCdx(this));
    tag->posicao_ = e.recno;
    tag->nome_ = Apara(e.chave);
    tag->tamChave_ = Le16(t + 12);
    if (tag->tamChave_ < 1 || tag->tamChave_ > 240) Danificado(caminho_, "tag " + tag->nome_ + " com chave inválida");
    tag->unico_ = (t[14] & 0x01) != 0;
    tag->descendente_ = Le16(t + 502) != 0;
    const uint16_t forPos = Le16(t + 504), forLen = Le16(t + 506), chPos = Le16(t + 508), chLen = Le16(t + 510);
    // Reads a NUL-terminated string from the 512-byte pool at `t + 512`, clipped so it never runs
    // past the header.
    auto pool = [&](uint16_t pos, uint16_t len) -> std::string {
      if (len == 0 || pos >= 512) return {};
      const size_t n = std::min<size_t>(len, 512u - pos);
      std::string s(reinterpret_cast<const char*>(t + 512 + pos), n);
      return s.substr(0, s.find('\0'));
    };
    tag->expressao_ = pool(chPos, chLen);
    // Flag 0x08 means a FOR expression is present. A FOR position of 0 falls back to the key
    // expression's length, right after it, matching what `GravaCabecalhoTag` writes.
    if ((t[14] & 0x08) != 0) tag->filtro_ = pool(forPos ? forPos : chLen, forLen);
    tags_.push_back(std::move(tag));
  }
}

// The name match ignores ASCII case.
TTagCdx* TIndiceCdx::AchaTag(std::string_view nome) {
  const std::string n = Maiusculas(nome);
  for (auto& t : tags_)
    if (Maiusculas(t->nome_) == n) return t.get();
  return nullptr;
}

// Compiles each tag's key expression against the table fields. Numeric keys are then padded with
// NULs instead of the default padding.
void TIndiceCdx::Vincula(const std::vector<TCampoInfo>& campos) {
  for (auto& t : tags_) {
    t->chave_ = TExpressaoChave(t->expressao_, campos);
    if (t->chave_.Avaliavel() && t->chave_.Tipo() == 'N') t->preenchimento_ = '\0';
  }
}

TTagCdx& TIndiceCdx::CriaTag(const std::string& nomeBruto, const std::string& expressao, int tamChave,
                             char preenchimento, std::vector<TEntradaCdx> entradas, bool unico) {
  // Names are cut to 10 characters, the directory's key width, and uppercased before anything is
  // written.
  const std::string nome = Maiusculas(nomeBruto.substr(0, 10));
  if (nome.empty() || tamChave < 1 || tamChave > 240 || expressao.size() > 500)
    throw EDbf("Definição de tag inválida para o índice " + caminho_ + ".");
  TTravaCdx trava(*this, true);
  TArvore dir{*this, 0, 10, ' '};
  // A tag with the same name is first dropped from the directory and from `tags_`, so the new
  // definition replaces it.
  if (TTagCdx* antiga = AchaTag(nome)) {
    dir.Remove(std::string(antiga->nome_), antiga->posicao_);
    tags_.erase(std::find_if(tags_.begin(), tags_.end(), [&](auto& t) { return t.get() == antiga; }));
  }
  // Two pages for the 1024-byte header. The root field stays 0 until `Reconstroi` below stores the
  // real root.
  const uint32_t pos = NovaPagina(2);
  unsigned char h[kCabecalhoTag];
  // Option bit 0x01 marks UNIQUE, which is what `LeDiretorio` reads back into `unico_`.
  GravaCabecalhoTag(h, 0, tamChave, unico ? 0x61 : 0x60, expressao);
  GravaPagina(pos, h);
  GravaPagina(pos + cdx::kPagina, h + cdx::kPagina);
  auto tag = std::unique_ptr<TTagCdx>(new TTagCdx(this));
  tag->posicao_ = pos;
  tag->nome_ = nome;
  tag->expressao_ = expressao;
  tag->tamChave_ = tamChave;
  tag->preenchimento_ = preenchimento;
  tag->unico_ = unico;
  if (unico) {
    // The first record of each key, as a reindex of a UNIQUE tag gives.
    for (auto& e : entradas) e.chave.resize(static_cast<size_t>(tamChave), preenchimento);
    std::sort(entradas.begin(), entradas.end(), Menor);
    // After sorting, `std::unique` keeps the first of each run of equal keys, which is the entry
    // with the lowest record number.
    entradas.erase(std::unique(entradas.begin(), entradas.end(),
                               [](const TEntradaCdx& a, const TEntradaCdx& b) { return a.chave == b.chave; }),
                   entradas.end());
  }
  // The tag's tree is built before its name is added to the directory.
  TArvore arv{*this, pos, tamChave, preenchimento};
  arv.Reconstroi(std::move(entradas));
  dir.Insere(nome, pos);
  tags_.push_back(std::move(tag));
  return *tags_.back();
}

// ---------------------------------------------------------------------------------------------

bool TTagCdx::Mantivel() const {
  // A tag can be updated entry by entry only when its key can be computed here at the declared
  // length, with no FOR filter and no descending order.
  return chave_.Avaliavel() && chave_.Tamanho() == tamChave_ && filtro_.empty() && !descendente_;
}

// Only cuts the key to the tag's length, without padding. `TArvore::Insere` and `Remove` pad it
// themselves, and `Busca` uses it as a prefix.
std::string TTagCdx::Ajusta(std::string_view chave) const {
  std::string k(chave.substr(0, static_cast<size_t>(tamChave_)));
  return k;
}

std::vector<uint32_t> TTagCdx::Busca(std::string_view chaveBruta) const {
  const std::string chave = Ajusta(chaveBruta);
  std::vector<uint32_t> r;
  TTravaCdx trava(*dono_, false);
  TArvore arv{*dono_, posicao_, tamChave_, preenchimento_};
  arv.Percorre(chave, [&](const TEntradaCdx& e) {
    // Keys are sorted, so the first key without the prefix ends the search.
    if (e.chave.compare(0, chave.size(), chave) != 0) return false;
    r.push_back(e.recno);
    return true;
  });
  return r;
}

// The header counter changes on every write to the tag, by this or any other process.
uint32_t TTagCdx::Contador() const {
  TTravaCdx trava(*dono_, false);
  return LeCabecalho().contador;
}

void TTagCdx::PercorreDe(const TEntradaCdx* apos, bool paraTras,
                         const std::function<bool(const TEntradaCdx&)>& f) const {
  TTravaCdx trava(*dono_, false);
  TArvore arv{*dono_, posicao_, tamChave_, preenchimento_};
  if (!apos) {
    arv.PercorreDe(nullptr, paraTras, f);
    return;
  }
  TEntradaCdx a{Ajusta(apos->chave), apos->recno};
  a.chave.resize(static_cast<size_t>(tamChave_), preenchimento_);
  arv.PercorreDe(&a, paraTras, f);
}

void TTagCdx::Percorre(const std::function<bool(const TEntradaCdx&)>& f) const {
  TTravaCdx trava(*dono_, false);
  TArvore arv{*dono_, posicao_, tamChave_, preenchimento_};
  arv.Percorre({}, f);
}

uint32_t TTagCdx::ContaChaves() const {
  TTravaCdx trava(*dono_, false);
  const TCabecalho h = LeCabecalho();
  // An unchanged counter means the count cached by the last walk is still right.
  if (h.contador == contadorContado_) return chavesContadas_;
  // Counts from the leaves' own key counts, without decoding them.
  TArvore arv{*dono_, posicao_, tamChave_, preenchimento_};
  uint32_t pos = h.raiz;
  unsigned char pagina[cdx::kPagina];
  for (int prof = 0;; ++prof) {
    if (prof > kMaxProfundidade) Danificado(dono_->Caminho(), "árvore profunda demais");
    dono_->LePagina(pos, pagina);
    // Bit 2 of the attributes marks a leaf. The leftmost leaf is reached by always taking the
    // first child, and counts are then summed along right links straight from each page's header.
    if (Le16(pagina) & 2) break;
    cdx::TNo no = arv.Le(pos);
    if (no.filhos.empty()) Danificado(dono_->Caminho(), "nó interno vazio");
    pos = no.filhos.front();
  }
  const uint64_t maxPaginas = dono_->TamanhoArquivo() / cdx::kPagina + 1;
  uint64_t total = 0, visitadas = 0;
  for (;;) {
    total += Le16(pagina + 2);
    const uint32_t direita = Le32(pagina + 8);
    if (direita == kNada) break;
    if (++visitadas > maxPaginas) Danificado(dono_->Caminho(), "encadeamento de folhas em ciclo");
    dono_->LePagina(direita, pagina);
    if ((Le16(pagina) & 2) == 0) Danificado(dono_->Caminho(), "folha encadeada a nó interno");
  }
  contadorContado_ = h.contador;
  chavesContadas_ = static_cast<uint32_t>(total);
  return chavesContadas_;
}

TTagCdx::TCabecalho TTagCdx::LeCabecalho() const {
  unsigned char pagina[cdx::kPagina];
  dono_->LePagina(posicao_, pagina);
  return {Le32(pagina), Le32(pagina + 8)};
}

void TTagCdx::Insere(std::string_view chave, uint32_t recno) {
  TTravaCdx trava(*dono_, true);
  // The cache is updated only if it was current before this change. Otherwise the next
  // `ContaChaves` walks the leaves again.
  const bool contado = LeCabecalho().contador == contadorContado_;
  TArvore arv{*dono_, posicao_, tamChave_, preenchimento_};
  arv.Insere(Ajusta(chave), recno);
  // Our own change: the count we had still holds, plus one (no walk of the leaves per append).
  if (contado) {
    contadorContado_ = LeCabecalho().contador;
    ++chavesContadas_;
  }
}

void TTagCdx::Remove(std::string_view chave, uint32_t recno) {
  TTravaCdx trava(*dono_, true);
  const bool contado = LeCabecalho().contador == contadorContado_;
  TArvore arv{*dono_, posicao_, tamChave_, preenchimento_};
  if (!arv.Remove(Ajusta(chave), recno)) {
    // The key was not where it should be: the tag no longer matches the table; the caller's
    // rebuild (or the key-count check) deals with it. Bump the counter so cached counts go.
    arv.IncrementaContador();
    return;
  }
  // The key was removed and the cache was current, so the cached count drops by exactly one.
  if (contado) {
    contadorContado_ = LeCabecalho().contador;
    --chavesContadas_;
  }
}

// Replaces the tag's tree with one built from the given entries, under an exclusive lock.
void TTagCdx::Reconstroi(std::vector<TEntradaCdx> entradas) {
  TTravaCdx trava(*dono_, true);
  TArvore arv{*dono_, posicao_, tamChave_, preenchimento_};
  arv.Reconstroi(std::move(entradas));
}

// A row reached through a seek must hold the key sought; otherwise the index no longer describes the
// table and would hand out another row for this one. A mismatch that is gone once the tag is read
// again was another process changing the row and its key meanwhile: the row is then not wanted.
bool ConfereChaveDoIndice(const TTagCdx& tag, const TArquivoDbf& arq, uint32_t recno, char* reg, const std::string& chave) {
  // Compares only the first `chave.size()` bytes of the key computed from the row in `reg`, as
  // `Busca` does.
  const auto casa = [&] { return tag.Chave().Avalia(reg).compare(0, chave.size(), chave) == 0; };
  if (casa()) return true;
  // If the index no longer lists this record under the key, it was changed meanwhile and the row
  // is simply not wanted.
  const auto recnos = tag.Busca(chave);
  if (std::find(recnos.begin(), recnos.end(), recno) == recnos.end()) return false;
  arq.LeRegistro(recno, reg);
  if (casa()) return true;
  // The index still lists the record under this key, yet the freshly read row does not match, so
  // index and table disagree.
  throw EIndiceDivergente(tag.Indice().Caminho(), arq.Caminho());
}

}  // namespace vk::store
