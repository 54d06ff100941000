/*
 * Keeps the authorizer's state in SQLite through TComando, a small RAII wrapper that prepares one
 * statement, binds parameters in call order and steps it. The constructor opens or creates the
 * file, sets a busy timeout, creates the tables and adds columns that older files lack. Reads fill
 * the header's structs column by column; Abertos and AbertosDaPlaca first collect keys, then
 * reload each row through Manifesto. SQLite failures surface as std::runtime_error.
 */
#include "tools/autorizador/estado.h"

#include <stdexcept>

namespace vk::autorizador {

// One prepared statement with bound parameters; values never become part of the SQL text.
class TEstado::TComando {
 public:
  TComando(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("Erro no banco do autorizador: ") + sqlite3_errmsg(db));
  }
  ~TComando() { sqlite3_finalize(stmt_); }
  TComando(const TComando&) = delete;
  TComando& operator=(const TComando&) = delete;

  TComando& Texto(const std::string& v) {
    // n_ starts at 0 and is incremented first, matching SQLite's 1-based parameters, so chained
    // binds must follow the order of the "?" marks. SQLITE_TRANSIENT makes SQLite copy the text,
    // so temporaries may be passed.
    sqlite3_bind_text(stmt_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TComando& Inteiro(int64_t v) {
    sqlite3_bind_int64(stmt_, ++n_, v);
    return *this;
  }
  // Returns true for a row and false when done; any other code, including SQLITE_BUSY after the
  // timeout, throws.
  bool Linha() {
    const int r = sqlite3_step(stmt_);
    if (r == SQLITE_ROW) return true;
    if (r == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("Erro no banco do autorizador: ") + sqlite3_errmsg(db_));
  }
  std::string ColTexto(int i) const {
    const auto* p = sqlite3_column_text(stmt_, i);
    // A NULL column gives an empty string; the byte count keeps embedded zero bytes.
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, i)) : std::string();
  }
  // A NULL column reads as 0.
  int64_t ColInteiro(int i) const { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int n_ = 0;
};

TEstado::TEstado(const std::string& arquivo) {
  sqlite3* db = nullptr;
  const int r = sqlite3_open_v2(arquivo.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Taken before checking r because SQLite usually returns a handle even on failure, and that
  // handle must still be closed.
  db_.reset(db);
  if (r != SQLITE_OK) throw std::runtime_error("Não foi possível abrir o banco do autorizador: " + arquivo);
  // Waits up to 5000 ms on a locked file before a statement fails.
  sqlite3_busy_timeout(db, 5000);
  // IF NOT EXISTS lets this run on every open without touching existing data.
  Executar(
      "CREATE TABLE IF NOT EXISTS sequencia (nome TEXT PRIMARY KEY, valor INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS lote (nRec TEXT PRIMARY KEY, cUF INTEGER, recebido INTEGER, mensagem TEXT,"
      " respostas105 INTEGER NOT NULL DEFAULT 0, protocolo TEXT);"
      "CREATE TABLE IF NOT EXISTS manifesto (chave TEXT PRIMARY KEY, cnpj TEXT, serie INTEGER, nMDF INTEGER,"
      " nProt TEXT, dhAut TEXT, autorizado INTEGER, digVal TEXT, situacao TEXT, protocolo TEXT);"
      "CREATE INDEX IF NOT EXISTS manifesto_numero ON manifesto (cnpj, serie, nMDF);"
      "CREATE TABLE IF NOT EXISTS evento (chave TEXT, tpEvento TEXT, nSeq INTEGER, nProt TEXT, dhReg TEXT,"
      " evento TEXT, retorno TEXT, PRIMARY KEY (chave, tpEvento, nSeq));");
  // Databases of earlier versions lack the columns of the open-manifest rules.
  bool temPlaca = false, temUfIni = false;
  {
    // Lists the columns of manifesto, to decide which ALTERs are still needed.
    TComando c(db_.get(), "SELECT name FROM pragma_table_info('manifesto')");
    while (c.Linha()) {
      if (c.ColTexto(0) == "placa") temPlaca = true;
      if (c.ColTexto(0) == "ufIni") temUfIni = true;
    }
  }
  // placa stands for all four columns, since they are always added together.
  if (!temPlaca)
    Executar(
        "ALTER TABLE manifesto ADD COLUMN placa TEXT NOT NULL DEFAULT '';"
        "ALTER TABLE manifesto ADD COLUMN tpEmit TEXT NOT NULL DEFAULT '';"
        "ALTER TABLE manifesto ADD COLUMN ufFim TEXT NOT NULL DEFAULT '';"
        "ALTER TABLE manifesto ADD COLUMN ufsPercurso INTEGER NOT NULL DEFAULT 0;");
  // An empty issue date (rows of those versions) never counts as a different date.
  if (!temUfIni)
    Executar(
        "ALTER TABLE manifesto ADD COLUMN ufIni TEXT NOT NULL DEFAULT '';"
        "ALTER TABLE manifesto ADD COLUMN dataEmissao TEXT NOT NULL DEFAULT '';");
}

void TEstado::Executar(const char* sql) {
  char* erro = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &erro) != SQLITE_OK) {
    std::string m = erro ? erro : "";
    sqlite3_free(erro);
    throw std::runtime_error("Erro no banco do autorizador: " + m);
  }
}

int64_t TEstado::ProximoNumero(const std::string& sequencia) {
  // Upsert: the first call for a name stores 1, later calls add 1; the SELECT then reads the new
  // value, so a fresh sequence yields 1, 2, 3.
  TComando(db_.get(), "INSERT INTO sequencia (nome, valor) VALUES (?, 1) ON CONFLICT(nome) DO UPDATE SET valor = valor + 1")
      .Texto(sequencia)
      .Linha();
  TComando c(db_.get(), "SELECT valor FROM sequencia WHERE nome = ?");
  c.Texto(sequencia);
  return c.Linha() ? c.ColInteiro(0) : 0;
}

void TEstado::NovoLote(const TLote& l) {
  // The counter of 105 answers always starts at 0 and protocolo at NULL, whatever l holds.
  TComando(db_.get(), "INSERT INTO lote (nRec, cUF, recebido, mensagem, respostas105, protocolo) VALUES (?, ?, ?, ?, 0, NULL)")
      .Texto(l.nRec)
      .Inteiro(l.cUF)
      .Inteiro(l.recebido)
      .Texto(l.mensagem)
      .Linha();
}

std::optional<TLote> TEstado::Lote(const std::string& nRec) {
  TComando c(db_.get(), "SELECT nRec, cUF, recebido, mensagem, respostas105, protocolo FROM lote WHERE nRec = ?");
  c.Texto(nRec);
  if (!c.Linha()) return std::nullopt;
  TLote l;
  l.nRec = c.ColTexto(0);
  l.cUF = static_cast<int>(c.ColInteiro(1));
  l.recebido = c.ColInteiro(2);
  l.mensagem = c.ColTexto(3);
  l.respostas105 = static_cast<int>(c.ColInteiro(4));
  // A NULL protocolo (lot not yet processed) comes back as an empty string.
  l.protocolo = c.ColTexto(5);
  return l;
}

void TEstado::ContarResposta105(const std::string& nRec) {
  // An unknown nRec changes no row and raises no error.
  TComando(db_.get(), "UPDATE lote SET respostas105 = respostas105 + 1 WHERE nRec = ?").Texto(nRec).Linha();
}

void TEstado::GravarProtocoloLote(const std::string& nRec, const std::string& protocolo) {
  TComando(db_.get(), "UPDATE lote SET protocolo = ? WHERE nRec = ?").Texto(protocolo).Texto(nRec).Linha();
}

namespace {
// Manifesto reads these columns by position, so a new column must be added here and read at the
// matching index; the trailing space lets a WHERE clause be appended.
constexpr const char* kColunasManifesto =
    "SELECT chave, cnpj, serie, nMDF, nProt, dhAut, autorizado, digVal, situacao, protocolo, placa, tpEmit, ufFim,"
    " ufsPercurso, ufIni, dataEmissao FROM manifesto ";
}

std::optional<TManifesto> TEstado::Manifesto(const std::string& chave) {
  TComando c(db_.get(), (std::string(kColunasManifesto) + "WHERE chave = ?").c_str());
  c.Texto(chave);
  if (!c.Linha()) return std::nullopt;
  TManifesto m;
  m.chave = c.ColTexto(0);
  m.cnpj = c.ColTexto(1);
  m.serie = static_cast<int>(c.ColInteiro(2));
  m.nMDF = static_cast<int>(c.ColInteiro(3));
  m.nProt = c.ColTexto(4);
  m.dhAut = c.ColTexto(5);
  m.autorizado = c.ColInteiro(6);
  m.digVal = c.ColTexto(7);
  const std::string s = c.ColTexto(8);
  // An empty or NULL situation is read as 'A'.
  m.situacao = s.empty() ? 'A' : s[0];
  m.protocolo = c.ColTexto(9);
  m.placa = c.ColTexto(10);
  m.tpEmit = c.ColTexto(11);
  m.ufFim = c.ColTexto(12);
  m.ufsPercurso = static_cast<int>(c.ColInteiro(13));
  m.ufIni = c.ColTexto(14);
  m.dataEmissao = c.ColTexto(15);
  return m;
}

std::optional<TManifesto> TEstado::MesmoNumero(const std::string& cnpj, int serie, int nMDF, const std::string& chave) {
  // The key being checked is excluded, so a manifest never matches itself; with several matches,
  // LIMIT 1 returns one of them.
  TComando c(db_.get(), "SELECT chave FROM manifesto WHERE cnpj = ? AND serie = ? AND nMDF = ? AND chave <> ? LIMIT 1");
  c.Texto(cnpj).Inteiro(serie).Inteiro(nMDF).Texto(chave);
  if (!c.Linha()) return std::nullopt;
  return Manifesto(c.ColTexto(0));
}

void TEstado::Autorizar(const TManifesto& m) {
  // Plain INSERT: a key already stored breaks the primary key and Linha throws.
  TComando(db_.get(),
           "INSERT INTO manifesto (chave, cnpj, serie, nMDF, nProt, dhAut, autorizado, digVal, situacao, protocolo,"
           " placa, tpEmit, ufFim, ufsPercurso, ufIni, dataEmissao) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .Texto(m.chave)
      .Texto(m.cnpj)
      .Inteiro(m.serie)
      .Inteiro(m.nMDF)
      .Texto(m.nProt)
      .Texto(m.dhAut)
      .Inteiro(m.autorizado)
      .Texto(m.digVal)
      .Texto(std::string(1, m.situacao))
      .Texto(m.protocolo)
      .Texto(m.placa)
      .Texto(m.tpEmit)
      .Texto(m.ufFim)
      .Inteiro(m.ufsPercurso)
      .Texto(m.ufIni)
      .Texto(m.dataEmissao)
      .Linha();
}

std::vector<TManifesto> TEstado::AbertosDaPlaca(const std::string& placa) {
  std::vector<std::string> chaves;
  {
    // Oldest authorization first, rowid breaking ties; keys are gathered and the statement closed
    // before Manifesto runs for each.
    TComando c(db_.get(), "SELECT chave FROM manifesto WHERE placa = ? AND situacao = 'A' ORDER BY autorizado, rowid");
    c.Texto(placa);
    while (c.Linha()) chaves.push_back(c.ColTexto(0));
  }
  std::vector<TManifesto> r;
  for (const std::string& chave : chaves)
    if (std::optional<TManifesto> m = Manifesto(chave)) r.push_back(std::move(*m));
  return r;
}

std::vector<TManifesto> TEstado::Abertos(const std::string& cnpj) {
  std::vector<std::string> chaves;
  {
    TComando c(db_.get(), "SELECT chave FROM manifesto WHERE cnpj = ? AND situacao = 'A' ORDER BY autorizado, rowid");
    c.Texto(cnpj);
    while (c.Linha()) chaves.push_back(c.ColTexto(0));
  }
  std::vector<TManifesto> r;
  for (const std::string& chave : chaves)
    if (std::optional<TManifesto> m = Manifesto(chave)) r.push_back(std::move(*m));
  return r;
}

void TEstado::MudarSituacao(const std::string& chave, char situacao) {
  // The situation is stored as one-character text, matching what Manifesto reads back.
  TComando(db_.get(), "UPDATE manifesto SET situacao = ? WHERE chave = ?").Texto(std::string(1, situacao)).Texto(chave).Linha();
}

bool TEstado::EventoExiste(const std::string& chave, const std::string& tpEvento, int nSeq) {
  TComando c(db_.get(), "SELECT 1 FROM evento WHERE chave = ? AND tpEvento = ? AND nSeq = ?");
  c.Texto(chave).Texto(tpEvento).Inteiro(nSeq);
  // True when any row matches.
  return c.Linha();
}

void TEstado::RegistrarEvento(const TEventoRegistrado& e) {
  // The primary key (chave, tpEvento, nSeq) makes a repeated event throw; EventoExiste lets
  // callers check first.
  TComando(db_.get(), "INSERT INTO evento (chave, tpEvento, nSeq, nProt, dhReg, evento, retorno) VALUES (?, ?, ?, ?, ?, ?, ?)")
      .Texto(e.chave)
      .Texto(e.tpEvento)
      .Inteiro(e.nSeq)
      .Texto(e.nProt)
      .Texto(e.dhReg)
      .Texto(e.evento)
      .Texto(e.retorno)
      .Linha();
}

std::vector<TEventoRegistrado> TEstado::Eventos(const std::string& chave) {
  // Events come back in rowid order.
  TComando c(db_.get(), "SELECT chave, tpEvento, nSeq, nProt, dhReg, evento, retorno FROM evento WHERE chave = ? ORDER BY rowid");
  c.Texto(chave);
  std::vector<TEventoRegistrado> r;
  while (c.Linha()) {
    TEventoRegistrado e;
    e.chave = c.ColTexto(0);
    e.tpEvento = c.ColTexto(1);
    e.nSeq = static_cast<int>(c.ColInteiro(2));
    e.nProt = c.ColTexto(3);
    e.dhReg = c.ColTexto(4);
    e.evento = c.ColTexto(5);
    e.retorno = c.ColTexto(6);
    r.push_back(std::move(e));
  }
  return r;
}

}  // namespace vk::autorizador
