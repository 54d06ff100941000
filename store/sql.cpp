/*
 * Exposes DBF tables to SQLite as read-only virtual tables of module "dbf" and runs queries over
 * them. TConexaoSql owns an in-memory database; when a statement names an unknown table, it
 * resolves the name in its folder and creates the virtual table on the fly. For each table, the
 * module opens the file and its usable index tags. xBestIndex picks the tag whose leading key
 * parts are covered by equality constraints, xFilter turns the SQL values into key bytes and then
 * either seeks or scans, and xColumn converts fields to SQL values. TConsultaSql prepares, binds
 * and steps a statement to the end, keeping all rows in memory for cursor-style navigation.
 */
#include "store/sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "store/cdx.h"
#include "store/dbf.h"

namespace vk::store {
namespace {

// Compares byte by byte after toupper, so only letters of the C locale fold.
bool IgualSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Quotes text as an SQL string literal by doubling each single quote, so a'b becomes 'a''b'.
std::string LiteralSql(std::string_view s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += '\'';
    r += c;
  }
  return r + "'";
}

// Undoes SQL-style quoting when the text starts and ends with the same quote, turning each doubled
// quote inside into one: 'a''b' gives a'b. Unquoted text comes back unchanged.
std::string TiraAspas(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
    const char q = s.front();
    std::string r;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      r += s[i];
      if (s[i] == q && i + 2 < s.size() && s[i + 1] == q) ++i;
    }
    return r;
  }
  return std::string(s);
}

// Index files this program keeps beside a table (not the table's structural index).
std::vector<std::string> IndicesProprios(std::string_view caminho) {
  // For a path without '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken
  // as the name.
  std::string n(caminho.substr(caminho.rfind('/') + 1));
  if (IgualSemCaixa(n, "SIMDFE.DBF")) return {"SICOMDFE.CDX"};
  return {};
}

// ---------------------------------------------------------------------------------------------
// The virtual-table module.

struct TTagUsavel {
  TTagCdx* tag;
  bool propria;  // trusted only while its key count matches the table
};

// Deriving from sqlite3_vtab lets the pointer SQLite hands back be cast to TVTab. The index
// objects own the tags listed in `tags`, and because `indices` is declared first it is destroyed
// after them.
struct TVTab : sqlite3_vtab {
  TConexaoSql* con = nullptr;
  std::unique_ptr<TArquivoDbf> arq;
  std::vector<std::unique_ptr<TIndiceCdx>> indices;
  std::vector<TTagUsavel> tags;
  std::vector<int> colunas;  // schema column -> field
  TCodePage cp = TCodePage::cp1252;
};

// One cursor serves both ways of reading: by index, walking `recnos` with `pos`, or by scan,
// walking `recno` through batches held in `lote`. `reg` points at the current record inside
// `unico` or `lote` and is valid only until the next move.
struct TCursor : sqlite3_vtab_cursor {
  TVTab* tab = nullptr;
  bool porIndice = false;
  std::vector<uint32_t> recnos;
  size_t pos = 0;
  // The record count read from the header when the filter starts; records past it are not
  // returned.
  uint32_t n = 0;
  uint32_t recno = 0;
  std::vector<char> lote;
  uint32_t loteInicio = 0, loteQtd = 0;
  const char* reg = nullptr;
  std::vector<char> unico;
  int tagFiltro = -1;
  std::string chaveFiltro;  // the key sought (index seek) or kept (stale index scan)
  const TTagCdx* tagBusca = nullptr;
  bool eof = true;
};

// Index, damage and record-in-use exceptions are also kept on the connection, so
// TConsultaSql::Open can rethrow them with their own type instead of a plain SQL error. The
// message replaces any earlier one in zErrMsg.
int Erro(sqlite3_vtab* v, const std::exception& e) {
  auto* tab = static_cast<TVTab*>(v);
  if (tab->con && (dynamic_cast<const EIndiceDivergente*>(&e) || dynamic_cast<const ETabelaDanificada*>(&e) ||
                   dynamic_cast<const ERegistroEmUso*>(&e)))
    tab->con->GuardaErroTabela(std::current_exception());
  sqlite3_free(v->zErrMsg);
  v->zErrMsg = sqlite3_mprintf("%s", e.what());
  return SQLITE_ERROR;
}

const char* TipoSql(const TCampoInfo& c) {
  switch (c.tipo) {
    case 'N': return c.decimais == 0 ? "INTEGER" : "REAL";
    case 'F': case 'Y': case 'B': return c.tipo == 'B' && c.tamanho != 8 ? "TEXT" : "REAL";
    case 'I': case 'L': return "INTEGER";
    default: return "TEXT";
  }
}

// argv[3] is the first module argument, the path RegistraTabela wrote as an SQL literal, so its
// quotes are removed first.
int xConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** erro) {
  try {
    if (argc < 4) throw ESql("Tabela virtual sem caminho.");
    auto tab = std::make_unique<TVTab>();
    tab->con = static_cast<TConexaoSql*>(aux);
    const std::string caminho = TiraAspas(argv[3]);
    tab->arq = std::make_unique<TArquivoDbf>(caminho, TModoAbertura::SomenteLeitura);
    tab->cp = CodePageDaTabela(caminho);
    const std::string pasta = caminho.substr(0, caminho.rfind('/'));
    std::string base = caminho.substr(caminho.rfind('/') + 1);
    // Drops the last four characters, as in TABELA.DBF, to name the structural index that sits
    // beside the table.
    base.resize(base.size() > 4 ? base.size() - 4 : base.size());
    auto abre = [&](const std::string& nome, bool propria) {
      // A missing index file is not an error; the table is then only scanned.
      auto achado = AchaArquivo(pasta, nome);
      if (!achado) return;
      try {
        auto idx = std::make_unique<TIndiceCdx>(*achado, false);
        idx->Vincula(tab->arq->Campos());
        for (size_t t = 0; t < idx->NumTags(); ++t)
          // A UNIQUE tag holds one record per key: a seek there would lose the others.
          if (idx->Tag(t).Mantivel() && !idx->Tag(t).Unico()) tab->tags.push_back({&idx->Tag(t), propria});
        tab->indices.push_back(std::move(idx));
      } catch (const EDbf&) {
        // A damaged index only costs speed here: the table is scanned.
      }
    };
    // The structural index is used as it is. Indexes from IndicesProprios are marked so that
    // xFilter checks their key count first.
    abre(base + ".CDX", false);
    for (const auto& p : IndicesProprios(caminho)) abre(p, true);
    std::string ddl = "CREATE TABLE x(";
    const auto& campos = tab->arq->Campos();
    for (size_t i = 0; i < campos.size(); ++i) {
      // System fields get no column. colunas records, in declaration order, the field index of
      // each declared column.
      if (campos[i].sistema) continue;
      if (!tab->colunas.empty()) ddl += ", ";
      ddl += IdentificadorSql(campos[i].nome) + " " + TipoSql(campos[i]);
      tab->colunas.push_back(static_cast<int>(i));
    }
    ddl += ")";
    if (sqlite3_declare_vtab(db, ddl.c_str()) != SQLITE_OK) throw ESql(sqlite3_errmsg(db));
    *out = tab.release();
    return SQLITE_OK;
  } catch (const std::exception& e) {
    *erro = sqlite3_mprintf("%s", e.what());
    return SQLITE_ERROR;
  }
}

int xDisconnect(sqlite3_vtab* v) {
  delete static_cast<TVTab*>(v);
  return SQLITE_OK;
}

// For each tag, counts how many leading key parts have a usable equality constraint on their
// field, stopping at the first SUBSTR part or the first part without one, and keeps the tag with
// the most; on a tie the earlier tag stays. For example, a tag UPPER(NOME)+STR(COD,5) with only
// COD = ? matches no part and is not chosen.
int xBestIndex(sqlite3_vtab* v, sqlite3_index_info* info) {
  auto* tab = static_cast<TVTab*>(v);
  int melhor = -1;
  size_t melhorPartes = 0;
  std::vector<int> melhorRestricoes;
  for (size_t t = 0; t < tab->tags.size(); ++t) {
    const auto& partes = tab->tags[t].tag->Chave().Partes();
    std::vector<int> restricoes;
    for (const auto& parte : partes) {
      if (parte.op == TExpressaoChave::TOp::Substr) break;
      int achou = -1;
      for (int c = 0; c < info->nConstraint && achou < 0; ++c) {
        const auto& r = info->aConstraint[c];
        if (r.usable && r.op == SQLITE_INDEX_CONSTRAINT_EQ && r.iColumn >= 0 &&
            tab->colunas[static_cast<size_t>(r.iColumn)] == parte.campo)
          achou = c;
      }
      if (achou < 0) break;
      restricoes.push_back(achou);
    }
    if (restricoes.size() > melhorPartes) {
      melhor = static_cast<int>(t);
      melhorPartes = restricoes.size();
      melhorRestricoes = std::move(restricoes);
    }
  }
  const double n = std::max<double>(1, tab->arq->NumRegistros());
  if (melhor < 0) {
    // A scan either way; but rows that must equal something are few, and the planner should know
    // it, or it may put a large table in the outer loop of a join.
    bool igualdade = false;
    for (int c = 0; c < info->nConstraint; ++c)
      igualdade = igualdade || (info->aConstraint[c].usable && info->aConstraint[c].op == SQLITE_INDEX_CONSTRAINT_EQ);
    // idxNum -1 tells xFilter to scan. With 1000 records the cost is 1100.
    info->idxNum = -1;
    info->estimatedCost = 100 + n;
    info->estimatedRows = igualdade ? 10 : static_cast<sqlite3_int64>(n);
    return SQLITE_OK;
  }
  const TTagCdx& tag = *tab->tags[static_cast<size_t>(melhor)].tag;
  const auto& partes = tag.Chave().Partes();
  for (size_t i = 0; i < melhorRestricoes.size(); ++i) {
    auto& uso = info->aConstraintUsage[melhorRestricoes[i]];
    // argvIndex i + 1 makes xFilter's argv[i] the value for key part i, in key order.
    uso.argvIndex = static_cast<int>(i) + 1;
    const TCampoInfo& f = tab->arq->Campos()[static_cast<size_t>(partes[i].campo)];
    // The seek finds exactly the rows SQL equality would: SQLite need not check again.
    uso.omit = partes[i].op == TExpressaoChave::TOp::Campo && f.tipo == 'C' && tag.Chave().Tipo() == 'C';
  }
  // A full key costs less than a partial one. For n = 1024, a full seek costs 15 and a partial
  // seek 30, against 1124 for a scan.
  const bool completa = melhorPartes == partes.size();
  info->idxNum = melhor;
  info->estimatedCost = (completa ? 5.0 : 20.0) + std::log2(n);
  info->estimatedRows = completa ? 2 : 20;
  return SQLITE_OK;
}

int xOpen(sqlite3_vtab* v, sqlite3_vtab_cursor** out) {
  auto c = std::make_unique<TCursor>();
  c->tab = static_cast<TVTab*>(v);
  *out = c.release();
  return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* c) {
  delete static_cast<TCursor*>(c);
  return SQLITE_OK;
}

// Moves to the next visible row at or after the current position.
void Avanca(TCursor* c) {
  TArquivoDbf& arq = *c->tab->arq;
  const size_t tam = arq.TamRegistro();
  // On the index path, record numbers of 0 or beyond the count read at filter time are skipped.
  // Each remaining record is reread, and records that fail ConfereChaveDoIndice or are deleted
  // (first byte '*') are skipped.
  if (c->porIndice) {
    while (c->pos < c->recnos.size()) {
      const uint32_t r = c->recnos[c->pos];
      if (r >= 1 && r <= c->n) {
        arq.LeRegistro(r, c->unico.data());
        if (!ConfereChaveDoIndice(*c->tagBusca, arq, r, c->unico.data(), c->chaveFiltro)) {
          ++c->pos;
          continue;
        }
        if (c->unico[0] != '*') {
          c->recno = r;
          c->reg = c->unico.data();
          return;
        }
      }
      ++c->pos;
    }
    c->eof = true;
    return;
  }
  for (;;) {
    if (c->recno > c->n) {
      c->eof = true;
      return;
    }
    // On the scan path, the batch is refilled from the current record when that record falls
    // outside the loaded range. LeRegistros returns how many records it read, and zero ends the
    // scan.
    if (c->recno < c->loteInicio || c->recno >= c->loteInicio + c->loteQtd) {
      c->loteInicio = c->recno;
      c->loteQtd = arq.LeRegistros(c->recno, static_cast<uint32_t>(c->lote.size() / tam), c->lote.data());
      if (c->loteQtd == 0) {
        c->eof = true;
        return;
      }
    }
    const char* p = c->lote.data() + (c->recno - c->loteInicio) * tam;
    bool ok = p[0] != '*';
    // For a stale own index, the key is evaluated from the record and compared over the length of
    // the sought key, which is only a prefix when just the leading parts were constrained.
    if (ok && c->tagFiltro >= 0) {
      const TTagCdx& tag = *c->tab->tags[static_cast<size_t>(c->tagFiltro)].tag;
      ok = tag.Chave().Avalia(p).compare(0, c->chaveFiltro.size(), c->chaveFiltro) == 0;
    }
    if (ok) {
      c->reg = p;
      return;
    }
    ++c->recno;
  }
}

// Raw key bytes of one part from an SQL value; false when no row can equal the value.
bool ChaveDoValor(const TVTab& tab, const TTagCdx& tag, size_t parte, sqlite3_value* v, std::string& chave) {
  // SQL NULL equals nothing, so the result is empty at once.
  if (sqlite3_value_type(v) == SQLITE_NULL) return false;
  const TCampoInfo& f = tab.arq->Campos()[static_cast<size_t>(tag.Chave().Partes()[parte].campo)];
  const char* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
  const std::string texto = t ? t : "";
  if (f.tipo == 'C') {
    // Column values never end in blanks nor are empty (blank is NULL), and hold only what the
    // code page can: such values match nothing.
    if (texto.empty() || texto.back() == ' ') return false;
    const std::string bytes = FromUtf8(tab.cp, texto);
    if (bytes.size() > static_cast<size_t>(f.tamanho) || ToUtf8(tab.cp, bytes) != texto) return false;
  }
  // The value is written into a blank record by the routine that stores fields and then keyed from
  // the field's bytes. It therefore gets exactly the bytes a stored record with that value would,
  // and a value the field cannot hold matches no row.
  std::vector<char> modelo(tab.arq->TamRegistro(), ' ');
  try {
    GravaTextoNoCampo(modelo.data(), f, texto, tab.cp);
  } catch (const EDbf&) {
    return false;
  }
  chave += tag.Chave().ChaveDaParte(parte, std::string_view(modelo.data() + f.deslocamento, static_cast<size_t>(f.tamanho)));
  return true;
}

int xFilter(sqlite3_vtab_cursor* cur, int idxNum, const char*, int argc, sqlite3_value** argv) {
  auto* c = static_cast<TCursor*>(cur);
  TVTab& tab = *c->tab;
  try {
    // Rereads the header on every filter, so rows appended since the last query are seen.
    c->n = tab.arq->ReleCabecalho();
    c->eof = false;
    c->porIndice = false;
    c->tagFiltro = -1;
    c->recnos.clear();
    c->pos = 0;
    c->recno = 1;
    c->loteInicio = c->loteQtd = 0;
    c->unico.assign(tab.arq->TamRegistro(), ' ');
    // The batch buffer holds about 64 KiB of whole records, and at least one. With 300-byte
    // records it holds 218 records, 65400 bytes. It is sized once per cursor.
    if (c->lote.empty()) c->lote.resize(std::max<size_t>(1, 65536 / tab.arq->TamRegistro()) * tab.arq->TamRegistro());
    if (idxNum >= 0) {
      const TTagUsavel& usavel = tab.tags[static_cast<size_t>(idxNum)];
      std::string chave;
      // Each value appends its part's key bytes, so chave ends up as the concatenation of the
      // constrained leading parts.
      for (int i = 0; i < argc; ++i) {
        if (!ChaveDoValor(tab, *usavel.tag, static_cast<size_t>(i), argv[i], chave)) {
          c->eof = true;
          return SQLITE_OK;
        }
      }
      // Compares the tag's key count with the record count just read from the header.
      if (usavel.propria && usavel.tag->ContaChaves() != c->n) {
        c->tagFiltro = idxNum;  // stale: scan, keeping the rows the seek would have given
        c->chaveFiltro = chave;
      } else {
        c->porIndice = true;
        c->tagBusca = usavel.tag;
        c->chaveFiltro = chave;
        c->recnos = usavel.tag->Busca(chave);
        // Sorting returns the index rows in record-number order.
        std::sort(c->recnos.begin(), c->recnos.end());
      }
    }
    Avanca(c);
    return SQLITE_OK;
  } catch (const std::exception& e) {
    return Erro(cur->pVtab, e);
  }
}

int xNext(sqlite3_vtab_cursor* cur) {
  auto* c = static_cast<TCursor*>(cur);
  try {
    // The index path moves along the recno list, and the scan path moves to the next record
    // number; Avanca then skips rows that do not qualify.
    if (c->porIndice) ++c->pos;
    else ++c->recno;
    Avanca(c);
    return SQLITE_OK;
  } catch (const std::exception& e) {
    return Erro(cur->pVtab, e);
  }
}

int xEof(sqlite3_vtab_cursor* cur) { return static_cast<TCursor*>(cur)->eof ? 1 : 0; }

// The rowid is the record number, which both paths keep in recno.
int xRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* rowid) {
  *rowid = static_cast<TCursor*>(cur)->recno;
  return SQLITE_OK;
}

std::string DataIso(TDateTime d) {
  const TDateParts p = DecodeDateTime(d);
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", p.year, p.month, p.day);
  return b;
}

int xColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int col) {
  auto* c = static_cast<TCursor*>(cur);
  try {
    const TVTab& tab = *c->tab;
    const TCampoInfo& f = tab.arq->Campos()[static_cast<size_t>(tab.colunas[static_cast<size_t>(col)])];
    const char* reg = c->reg;
    // Fields that CampoVazio reports as empty become NULL before any type conversion.
    if (CampoVazio(reg, f)) {
      sqlite3_result_null(ctx);
      return SQLITE_OK;
    }
    switch (f.tipo) {
      case 'N': case 'F': case 'I': case 'Y': {
        const double v = NumeroDoCampo(reg, f);
        if ((f.tipo == 'N' && f.decimais == 0) || f.tipo == 'I') sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(std::llround(v)));
        else sqlite3_result_double(ctx, v);
        return SQLITE_OK;
      }
      case 'B':
        if (f.tamanho == 8) {
          sqlite3_result_double(ctx, NumeroDoCampo(reg, f));
          return SQLITE_OK;
        }
        break;
      case 'D': {
        const TDateTime d = DataDoCampo(reg, f);
        // A zero date becomes NULL; other dates become YYYY-MM-DD text.
        if (d.IsZero()) sqlite3_result_null(ctx);
        else sqlite3_result_text(ctx, DataIso(d).c_str(), -1, SQLITE_TRANSIENT);
        return SQLITE_OK;
      }
      case 'T': {
        const TDateTime d = DataDoCampo(reg, f);
        if (d.IsZero()) sqlite3_result_null(ctx);
        else sqlite3_result_text(ctx, FormatDateTime("yyyy-mm-dd hh:nn:ss", d).c_str(), -1, SQLITE_TRANSIENT);
        return SQLITE_OK;
      }
      case 'L': {
        const std::string s = TextoDoCampo(*tab.arq, reg, f, tab.cp);
        // For logical fields, empty text is NULL, "T" is 1 and any other text is 0.
        if (s.empty()) sqlite3_result_null(ctx);
        else sqlite3_result_int(ctx, s == "T" ? 1 : 0);
        return SQLITE_OK;
      }
      default:
        break;
    }
    // Other types, and B fields not 8 bytes wide, come back as text; empty text becomes NULL.
    const std::string s = TextoDoCampo(*tab.arq, reg, f, tab.cp);
    if (s.empty()) sqlite3_result_null(ctx);
    else sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return SQLITE_OK;
  } catch (const std::exception& e) {
    return Erro(cur->pVtab, e);
  }
}

// xCreate and xConnect are the same function, so CREATE VIRTUAL TABLE only opens the file, and
// xDestroy only frees memory and leaves the file alone. With no xUpdate set, SQLite refuses writes
// to these tables.
sqlite3_module ModuloDbf() {
  sqlite3_module m {};
  m.iVersion = 1;
  m.xCreate = xConnect;
  m.xConnect = xConnect;
  m.xBestIndex = xBestIndex;
  m.xDisconnect = xDisconnect;
  m.xDestroy = xDisconnect;
  m.xOpen = xOpen;
  m.xClose = xClose;
  m.xFilter = xFilter;
  m.xNext = xNext;
  m.xEof = xEof;
  m.xColumn = xColumn;
  m.xRowid = xRowid;
  return m;
}

// sqlite3_create_module_v2 keeps a pointer to the module, so the module must live for the whole
// program.
const sqlite3_module kModulo = ModuloDbf();

}  // namespace

// Quotes a name as an SQL identifier by doubling each double quote.
std::string IdentificadorSql(std::string_view nome) {
  std::string r = "\"";
  for (char c : nome) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

// ---------------------------------------------------------------------------------------------

TConexaoSql::TConexaoSql() = default;
TConexaoSql::TConexaoSql(std::string pasta) : pasta_(std::move(pasta)) {}
TConexaoSql::~TConexaoSql() { Disconnect(); }

// Disconnecting drops every virtual table opened for the old folder, so names are resolved again
// in the new one.
void TConexaoSql::SetPasta(std::string pasta) {
  Disconnect();
  pasta_ = std::move(pasta);
}

void TConexaoSql::Connect() {
  if (db_) return;
  // Fails early when the data folder does not exist.
  if (!AchaArquivo(pasta_, ".")) throw ESql("Pasta de dados " + pasta_ + " não encontrada.");
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    const std::string msg = db_ ? sqlite3_errmsg(db_) : "sem memória";
    Disconnect();
    throw ESql("Falha ao abrir o mecanismo SQL: " + msg);
  }
  // `this` becomes the module's aux pointer, which xConnect stores so the virtual tables can hand
  // errors to this connection.
  sqlite3_create_module_v2(db_, "dbf", &kModulo, this, nullptr);
}

void TConexaoSql::Disconnect() {
  // sqlite3_close_v2 defers the close while statements remain unfinalized.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void TConexaoSql::RegistraTabela(const std::string& nome) {
  std::string caminho;
  try {
    caminho = ResolveTabela(pasta_, nome);
  } catch (const EDbf& e) {
    throw ESql(e.what());
  }
  // The path goes in as a string literal, and xConnect strips the quotes again.
  const std::string ddl = "CREATE VIRTUAL TABLE " + IdentificadorSql(nome) + " USING dbf(" + LiteralSql(caminho) + ")";
  char* erro = nullptr;
  if (sqlite3_exec(db_, ddl.c_str(), nullptr, nullptr, &erro) != SQLITE_OK) {
    const std::string msg = erro ? erro : sqlite3_errmsg(db_);
    sqlite3_free(erro);
    throw ESql(msg);
  }
}

// Tables are registered lazily: the statement is prepared, and on "no such table: X" table X is
// created and the prepare is tried again. For SELECT ... FROM A JOIN B, the prepare fails on A,
// then on B, then succeeds. The same message twice means registering did not help, and the 64
// tries bound how many tables one statement can add.
sqlite3_stmt* TConexaoSql::Prepara(const std::string& sql) {
  Connect();
  std::string ultima;
  for (int tentativa = 0; tentativa < 64; ++tentativa) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) == SQLITE_OK) {
      // Success with no statement means the text held only whitespace or comments.
      if (!st) throw ESql("Consulta SQL vazia.");
      return st;
    }
    const std::string msg = sqlite3_errmsg(db_);
    static const std::string kSemTabela = "no such table: ";
    if (msg.rfind(kSemTabela, 0) != 0 || msg == ultima) throw ESql("Erro na consulta SQL: " + msg);
    ultima = msg;
    std::string nome = msg.substr(kSemTabela.size());
    // A name qualified with main. is registered without the schema prefix.
    if (nome.rfind("main.", 0) == 0) nome = nome.substr(5);
    RegistraTabela(nome);
  }
  throw ESql("Erro na consulta SQL: tabelas demais.");
}

// ---------------------------------------------------------------------------------------------

TConsultaSql::TConsultaSql(TConexaoSql& conexao) : con_(conexao) {}
TConsultaSql::~TConsultaSql() = default;

void TConsultaSql::SetSQL(std::string texto) {
  Close();
  sql_ = std::move(texto);
}

void TConsultaSql::AdicionaLinha(std::string linha) {
  Close();
  if (!sql_.empty()) sql_ += "\n";
  sql_ += linha;
}

void TConsultaSql::SetParametros(std::vector<TValorSql> valores) { parametros_ = std::move(valores); }

// Reads the whole result at once: prepares, binds, steps to the end and copies every row. The
// statement is finalized afterwards, including when an exception leaves early.
void TConsultaSql::Open() {
  Close();
  // Clears any table error left by an earlier query, so only this query's error can be rethrown.
  con_.TiraErroTabela();
  sqlite3_stmt* st = con_.Prepara(sql_);
  struct TFinaliza {
    sqlite3_stmt* s;
    ~TFinaliza() { sqlite3_finalize(s); }
  } fin{st};
  const int esperados = sqlite3_bind_parameter_count(st);
  // Too few parameters throw, while extra ones are ignored. SQLite numbers parameters from 1.
  if (esperados > static_cast<int>(parametros_.size()))
    throw ESql("A consulta espera " + std::to_string(esperados) + " parâmetros e recebeu " +
               std::to_string(parametros_.size()) + ".");
  for (int i = 0; i < esperados; ++i) {
    const TValorSql& v = parametros_[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) rc = sqlite3_bind_null(st, i + 1);
    else if (auto* n = std::get_if<long long>(&v)) rc = sqlite3_bind_int64(st, i + 1, *n);
    else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(st, i + 1, *d);
    else {
      const auto& s = std::get<std::string>(v);
      rc = sqlite3_bind_text(st, i + 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) throw ESql("Erro ao passar parâmetro à consulta: " + std::string(sqlite3_errmsg(con_.Handle())));
  }
  const int ncol = sqlite3_column_count(st);
  colunas_.clear();
  for (int i = 0; i < ncol; ++i) colunas_.emplace_back(sqlite3_column_name(st, i));
  linhas_.clear();
  for (;;) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      // A table error saved by the module is rethrown with its own type, so callers can tell, for
      // instance, a record in use from an SQL error.
      if (auto e = con_.TiraErroTabela()) std::rethrow_exception(e);
      throw ESql("Erro na consulta SQL: " + std::string(sqlite3_errmsg(con_.Handle())));
    }
    std::vector<TValorSql> linha;
    linha.reserve(static_cast<size_t>(ncol));
    for (int i = 0; i < ncol; ++i) {
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL: linha.emplace_back(std::monostate{}); break;
        case SQLITE_INTEGER: linha.emplace_back(static_cast<long long>(sqlite3_column_int64(st, i))); break;
        case SQLITE_FLOAT: linha.emplace_back(sqlite3_column_double(st, i)); break;
        default: {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
          // Taking the length from sqlite3_column_bytes keeps text with embedded zero bytes whole.
          linha.emplace_back(std::string(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(st, i))));
        }
      }
    }
    linhas_.push_back(std::move(linha));
  }
  ativa_ = true;
  First();
}

void TConsultaSql::Close() {
  ativa_ = false;
  linhas_.clear();
  colunas_.clear();
  linha_ = 0;
  eof_ = bof_ = true;
}

// bof_ starts true on the first row, and eof_ is true only for an empty result.
void TConsultaSql::First() {
  linha_ = 0;
  bof_ = true;
  eof_ = linhas_.empty();
}
// At the last row, Next sets eof_ but stays on that row, so it remains readable.
void TConsultaSql::Next() {
  if (linha_ + 1 < static_cast<int>(linhas_.size())) {
    ++linha_;
    bof_ = false;
  } else {
    eof_ = true;
  }
}
// At the first row, Prior sets bof_ and stays on that row.
void TConsultaSql::Prior() {
  if (linha_ > 0) {
    --linha_;
    eof_ = false;
  } else {
    bof_ = true;
  }
}
// An empty result leaves both flags set and linha_ at 0.
void TConsultaSql::Last() {
  linha_ = std::max(0, static_cast<int>(linhas_.size()) - 1);
  eof_ = linhas_.empty();
  bof_ = linhas_.empty();
}

TConsultaSql::TCampoSql TConsultaSql::FieldByName(std::string_view nome) const {
  for (size_t i = 0; i < colunas_.size(); ++i)
    if (IgualSemCaixa(colunas_[i], nome)) return TCampoSql(this, static_cast<int>(i));
  throw ESql("Campo " + std::string(nome) + " não encontrado na consulta.");
}

TConsultaSql::TCampoSql TConsultaSql::Fields(int i) const {
  if (i < 0 || i >= FieldCount()) throw ESql("Campo " + std::to_string(i) + " inexistente na consulta.");
  return TCampoSql(this, i);
}

// A closed query, an empty result or a row past the end all read as NULL, through a shared static
// value.
const TValorSql& TConsultaSql::TCampoSql::Valor() const {
  static const TValorSql nulo;
  if (!q_->ativa_ || q_->linhas_.empty() || q_->linha_ >= static_cast<int>(q_->linhas_.size())) return nulo;
  return q_->linhas_[static_cast<size_t>(q_->linha_)][static_cast<size_t>(c_)];
}

bool TConsultaSql::TCampoSql::IsNull() const { return std::holds_alternative<std::monostate>(Valor()); }

std::string TConsultaSql::TCampoSql::AsString() const {
  const TValorSql& v = Valor();
  if (auto* n = std::get_if<long long>(&v)) return std::to_string(*n);
  if (auto* d = std::get_if<double>(&v)) {
    char b[64];
    // %.15g prints 0.1 as 0.1 rather than its full binary expansion.
    std::snprintf(b, sizeof b, "%.15g", *d);
    return b;
  }
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

// Strings are trimmed of blanks and parsed in base 10: " 42 " gives 42, an all-blank string gives
// 0, and "4x" throws naming the column.
long long TConsultaSql::TCampoSql::AsInteger() const {
  const TValorSql& v = Valor();
  if (auto* n = std::get_if<long long>(&v)) return *n;
  if (auto* d = std::get_if<double>(&v)) return std::llround(*d);
  if (auto* s = std::get_if<std::string>(&v)) {
    std::string t = *s;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    size_t i = t.find_first_not_of(' ');
    if (i == std::string::npos) return 0;
    char* fim = nullptr;
    const long long r = std::strtoll(t.c_str() + i, &fim, 10);
    if (*fim != '\0') throw ESql("'" + *s + "' não é um valor inteiro válido (campo " + q_->colunas_[static_cast<size_t>(c_)] + ").");
    return r;
  }
  return 0;
}

double TConsultaSql::TCampoSql::AsFloat() const {
  const TValorSql& v = Valor();
  if (auto* n = std::get_if<long long>(&v)) return static_cast<double>(*n);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) {
    // Blank text gives 0. Blanks after the number are accepted, so "3.5 " gives 3.5, while "3.5x"
    // throws.
    if (s->find_first_not_of(' ') == std::string::npos) return 0;
    char* fim = nullptr;
    const double r = std::strtod(s->c_str(), &fim);
    if (fim && *fim != '\0' && *fim != ' ')
      throw ESql("'" + *s + "' não é um valor numérico válido (campo " + q_->colunas_[static_cast<size_t>(c_)] + ").");
    return r;
  }
  return 0;
}

TDateTime TConsultaSql::TCampoSql::AsDateTime() const {
  const TValorSql& v = Valor();
  // Text is parsed with TryParseDateTime and throws when parsing fails. A double is taken as the
  // TDateTime value, and integers and NULL give a default TDateTime.
  if (auto* s = std::get_if<std::string>(&v)) {
    TDateTime d;
    if (TryParseDateTime(*s, d)) return d;
    throw ESql("'" + *s + "' não é uma data válida (campo " + q_->colunas_[static_cast<size_t>(c_)] + ").");
  }
  if (auto* d = std::get_if<double>(&v)) return TDateTime(*d);
  return {};
}

}  // namespace vk::store
