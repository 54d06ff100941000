// The table object: a cursor over a table's visible rows, its fields, editing and Locate. The
// bytes of the file are in dbf_formato, dbf_campos, dbf_memo and dbf_arquivo; index order in
// dbf_ordem.
#include "store/dbf.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/cdx.h"
#include "store/dbf_interno.h"

namespace vk::store {
using namespace dbf_interno;

// ---------------------------------------------------------------------------------------------
// TCampo.

const std::string& TCampo::Nome() const { return tabela_->Estrutura()[indice_].nome; }
char TCampo::Tipo() const { return tabela_->Estrutura()[indice_].tipo; }
int TCampo::Tamanho() const { return tabela_->Estrutura()[indice_].tamanho; }
int TCampo::Decimais() const { return tabela_->Estrutura()[indice_].decimais; }
bool TCampo::IsNull() const { return CampoVazio(tabela_->Buffer(), tabela_->Estrutura()[indice_]); }

// Decodes the field through TextoDoCampo with the table's code page. Like every accessor here, it
// goes through Estrutura(), which throws EDbf when the table is closed.
std::string TCampo::AsString() const {
  return TextoDoCampo(tabela_->Arquivo(), tabela_->Buffer(), tabela_->Estrutura()[indice_], tabela_->CodePage());
}

// Character fields are parsed as base-10 text after trimming, and blank text gives 0. Date fields
// give the whole part of their TDateTime value. Numeric fields are rounded to the nearest integer
// by llround, so 2.5 gives 3 and -2.5 gives -3.
long long TCampo::AsInteger() const {
  const auto& c = tabela_->Estrutura()[indice_];
  if (c.tipo == 'C') {
    const std::string s = Apara(AsString());
    if (s.empty()) return 0;
    char* fim = nullptr;
    // errno is cleared so that an ERANGE reported by strtoll belongs to this call.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &fim, 10);
    // A leftover character ("12a" stops at 'a') or an out-of-range value ("99999999999999999999"
    // sets ERANGE) is rejected rather than returning a partial number.
    if (*fim != '\0' || errno != 0) throw EDbf("'" + s + "' não é um valor inteiro válido (campo " + c.nome + ").");
    return v;
  }
  // The cast drops the fraction of the date's value.
  if (c.tipo == 'D') return static_cast<long long>(AsDateTime().value);
  return std::llround(NumeroDoCampo(tabela_->Buffer(), c));
}

// Character fields go through NumeroDeTexto, and only all-blank text becomes 0. Text that is not a
// number throws EDbf.
double TCampo::AsFloat() const {
  const auto& c = tabela_->Estrutura()[indice_];
  if (c.tipo == 'C') {
    const std::string s = AsString();
    if (Apara(s).empty()) return 0;
    double v;
    if (!NumeroDeTexto(s, v)) throw EDbf("'" + s + "' não é um valor numérico válido (campo " + c.nome + ").");
    return v;
  }
  // D and T columns give the raw TDateTime value.
  if (c.tipo == 'D' || c.tipo == 'T') return AsDateTime().value;
  return NumeroDoCampo(tabela_->Buffer(), c);
}

// Date and timestamp columns decode their bytes. Any other column is read as text and parsed, and
// blank text gives a default TDateTime.
TDateTime TCampo::AsDateTime() const {
  const auto& c = tabela_->Estrutura()[indice_];
  if (c.tipo == 'D' || c.tipo == 'T') return DataDoCampo(tabela_->Buffer(), c);
  const std::string s = AsString();
  if (Apara(s).empty()) return {};
  TDateTime d;
  if (!DataDeTexto(s, d)) throw EDbf("'" + s + "' não é uma data válida (campo " + c.nome + ").");
  return d;
}

// BufferEscrita throws unless the table is in edit or insert. Setting the field's flag in
// alterados_ is what makes Post copy this field over the file's current record.
void TCampo::SetAsString(std::string_view valor) {
  GravaTextoNoCampo(tabela_->BufferEscrita(), tabela_->Estrutura()[indice_], valor, tabela_->CodePage());
  tabela_->alterados_[indice_] = true;
}

// Every integer reaches the column through SetAsFloat's double.
void TCampo::SetAsInteger(long long valor) { SetAsFloat(static_cast<double>(valor)); }

// On a character column the number is stored as %.15g text through SetAsString. For example,
// 1234.5 becomes "1234.5" and 1e20 becomes "1e+20".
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

// On a character column a zero date clears the text; any other date is written in the DataBR form.
void TCampo::SetAsDateTime(TDateTime valor) {
  const auto& c = tabela_->Estrutura()[indice_];
  if (c.tipo == 'C') {
    SetAsString(valor.IsZero() ? std::string() : DataBR(valor));
    return;
  }
  GravaDataNoCampo(tabela_->BufferEscrita(), c, valor);
  tabela_->alterados_[indice_] = true;
}

// Writes blanks straight over the field's bytes, whatever its type, which CampoVazio then reports
// as blank. The change is still flagged so that Post writes it.
void TCampo::Clear() {
  const auto& c = tabela_->Estrutura()[indice_];
  std::memset(tabela_->BufferEscrita() + c.deslocamento, ' ', static_cast<size_t>(c.tamanho));
  tabela_->alterados_[indice_] = true;
}

// ---------------------------------------------------------------------------------------------
// TTabela.

TTabela::TTabela() = default;
// Stores only the location and code page: the file is resolved and opened by Open.
TTabela::TTabela(std::string pasta, std::string nome, TCodePage cp)
    : pasta_(std::move(pasta)), nome_(std::move(nome)), cp_(cp) {}
// Close can throw, and a destructor must not, so any error at this point is dropped.
TTabela::~TTabela() {
  try {
    Close();
  } catch (...) {
  }
}

// Folder and name may change only while closed: Exige(false) throws EDbf on an open table.
void TTabela::SetPasta(std::string pasta) { Exige(false); pasta_ = std::move(pasta); }
void TTabela::SetNomeTabela(std::string nome) { Exige(false); nome_ = std::move(nome); }
// The code page may change at any time and applies to the next decode or encode.
void TTabela::SetCodePage(TCodePage cp) { cp_ = cp; }

// `aberta` true requires an open file, false requires a closed one; the message names the table.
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

// Open does its steps in this order: data file, structural CDX, registered extra indexes, record
// buffers, order tag, then First. Any failure after the file is opened leaves the table inactive
// and rethrows.
void TTabela::Open(TModoAbertura modo) {
  if (arquivo_) Close();
  const std::string caminho = CaminhoArquivo();
  arquivo_ = std::make_unique<TArquivoDbf>(caminho, modo);
  try {
    // The resolved path is split at its last '/', and its four-character extension is dropped. For
    // example, /x/SIS/SIMDFE.DBF gives folder /x/SIS and a case-insensitive search for SIMDFE.CDX.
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
    // The names Close or AbreIndice stored are taken out, and the list is cleared, because a
    // moved-from vector is unspecified. Each name is then reopened through AbreIndice.
    auto extras = std::move(extras_);
    extras_.clear();
    for (const auto& e : extras) AbreIndice(e);
    // The buffer starts as a blank record of the file's record length. original_ is its snapshot,
    // and alterados_ holds one flag per field.
    buffer_.assign(arquivo_->TamRegistro(), ' ');
    original_ = buffer_;
    alterados_.assign(arquivo_->Campos().size(), false);
    estado_ = TEstadoTabela::dsBrowse;
    tagOrdem_ = nullptr;
    ordemCarregada_ = false;
    // A tag chosen by SetIndexName before Open is looked up only now. When it is missing, the
    // catch below undoes the whole Open.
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

// Only an edit holds a record lock to release. Pending changes of an edit or insert are discarded,
// not posted. Close also files the names of indexes whose ConfereContagem() is true in extras_, so
// the next Open reopens them.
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

// Reads record recno_ into the buffer, takes the snapshot Cancel and Post use, and clears the
// change flags. It returns false for a deleted row ('*' in byte 0).
bool TTabela::LeAtual() {
  arquivo_->LeRegistro(recno_, buffer_.data());
  original_ = buffer_;
  std::fill(alterados_.begin(), alterados_.end(), false);
  return buffer_[0] != '*';
}

namespace {

// Upper case of UTF-8 text for comparisons: ASCII letters and the accented letters of Latin-1.
std::string DobraCaixa(std::string_view s) {
  // Bytes other than ASCII lowercase letters and the two-byte sequences starting 0xC3 are kept as
  // they are. For example, "ção" becomes "ÇÃO" (C3 A7 to C3 87), while C3 B7 (÷) is left alone.
  std::string r(s);
  for (size_t i = 0; i < r.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(r[i]);
    if (c >= 'a' && c <= 'z') {
      r[i] = static_cast<char>(c - 'a' + 'A');
    } else if (c == 0xC3 && i + 1 < r.size()) {
      const unsigned char d = static_cast<unsigned char>(r[i + 1]);
      if (d >= 0xA0 && d <= 0xBE && d != 0xB7) r[i + 1] = static_cast<char>(d - 0x20);
      // Skips the continuation byte just handled, so it is never read as a lead byte.
      ++i;
    }
  }
  return r;
}

// Deleted rows never match. With semCaixa or parcial, decoded texts are compared (a prefix for
// parcial, an empty prefix matching every row). Otherwise numbers compare as doubles and dates by
// day, and a blank value matches only a blank field. Any other text compares after the value's
// trailing blanks are cut, so "ABC  " matches a field holding "ABC".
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
      // For parcial the value keeps its trailing blanks. A field text shorter than the value never
      // matches.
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
        // A value that does not parse as a number, or a blank field, fails the match instead of
        // throwing.
        if (!NumeroDeTexto(c.valor, v) || CampoVazio(reg, f) || NumeroDoCampo(reg, f) != v) return false;
        break;
      }
      case 'D': {
        TDateTime d;
        if (Apara(c.valor).empty()) {
          if (!CampoVazio(reg, f)) return false;
          break;
        }
        // DateOf drops the time of the parsed value, so only the day is compared.
        if (!DataDeTexto(c.valor, d) || DataDoCampo(reg, f) != DateOf(d)) return false;
        break;
      }
      default:
        if (TextoDoCampo(arq, reg, f, cp) != ApagaBrancosDireita(c.valor)) return false;
    }
  }
  return true;
}

}  // namespace

// This is Locate's matching rule, exposed for callers that hold raw records.
bool RegistroConfere(const TArquivoDbf& arq, const char* registro, const std::vector<TCondicaoCampo>& conds,
                     TCodePage cp, TOpcoesLocate opcoes) {
  return Confere(arq, registro, conds, cp, opcoes);
}

// Deleted rows are hidden first, then the field filter applies. The function filter runs only
// after both pass, with buffer_ as the current record.
bool TTabela::PassaFiltro() {
  if (buffer_[0] == '*') return false;
  if (!filtro_.empty() && !Confere(*arquivo_, buffer_.data(), filtro_, cp_, opcoesFiltro_)) return false;
  return !filtroFuncao_ || filtroFuncao_(*this);
}

// A number outside 1..count, such as 0 after an empty First, blanks the buffer instead of reading
// it.
void TTabela::RestauraPosicao(uint32_t recno) {
  recno_ = recno;
  if (recno >= 1 && recno <= arquivo_->NumRegistros()) LeAtual();
  else std::fill(buffer_.begin(), buffer_.end(), ' ');
}

// Walks file order from `de` by `passo` to the first non-deleted row that passes the filter. r is
// 64-bit so it can step to 0 or count+1 and stop. On false, recno_ is left on the last row tried,
// and callers restore it.
bool TTabela::Avanca(uint32_t de, int passo) {
  const uint32_t n = arquivo_->NumRegistros();
  for (int64_t r = de; r >= 1 && r <= n; r += passo) {
    recno_ = static_cast<uint32_t>(r);
    if (LeAtual() && PassaFiltro()) return true;
  }
  return false;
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

// Moves to the first visible record from one end (`doExtremo`) or from the current record, in the
// current order, forwards (sentido 1) or backwards (-1). When none, the position is kept.
bool TTabela::Procura(bool doExtremo, int sentido) {
  // The record to return to when nothing is found.
  const uint32_t atual = recno_;
  if (!tagOrdem_) {
    const uint32_t n = doExtremo ? arquivo_->ReleCabecalho() : arquivo_->NumRegistros();
    // From an end the walk starts at 1 or at the freshly read count. From the current row it
    // starts one step away. For example, row 5 backwards starts at 4; row 1 backwards gives 0,
    // which skips the walk.
    const int64_t de = doExtremo ? (sentido > 0 ? 1 : static_cast<int64_t>(n)) : static_cast<int64_t>(atual) + sentido;
    if (de >= 1 && Avanca(static_cast<uint32_t>(de), sentido)) return true;
    if (!doExtremo && sentido > 0) {
      arquivo_->ReleCabecalho();  // rows appended meanwhile by others are part of the walk
      if (Avanca(static_cast<uint32_t>(de), sentido)) return true;
    }
    RestauraPosicao(atual);
    return false;
  }
  // With a tag, the header and the tag's entries are read again so rows written by others are
  // seen.
  arquivo_->ReleCabecalho();
  CarregaOrdem();
  // The loaded entries are in ascending key order; a descending tag is walked from the end.
  const int passo = DescendenteOrdem() ? -sentido : sentido;
  long i;
  if (doExtremo) {
    i = passo > 0 ? 0 : static_cast<long>(ordem_.size()) - 1;
  } else {
    bool exata = false;
    // p is where the current row's entry is, or would be. Forwards the walk starts after it when
    // it is there, or at p when not; backwards it starts at p-1.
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

// Bof is always true after First. With no visible row, the position becomes 0 with a blank buffer
// and Eof is true too.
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
  // The cancel happens even at Eof, where the method returns without moving or raising scroll
  // events.
  if (estado_ != TEstadoTabela::dsBrowse) Cancel();
  if (eof_) return;
  Rola([&] {
    bof_ = false;
    // When no later row is visible, Procura has kept the current row; only Eof changes.
    if (!Procura(false, 1)) eof_ = true;
  });
}

void TTabela::Prior() {
  Exige(true);
  Rola([&] {
    eof_ = false;
    // Position 0 (an empty table) goes straight to Bof without searching.
    if (recno_ == 0 || !Procura(false, -1)) bof_ = true;
  });
}

void TTabela::Last() {
  Exige(true);
  Rola([&] {
    const bool achou = Procura(true, -1);
    // Eof is true after Last, so a following Next does nothing. Bof is true only when no row is
    // visible.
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
    // A number outside 1..count sets Eof and keeps the current position.
    if (recno < 1 || recno > arquivo_->ReleCabecalho()) {
      eof_ = true;
      return;
    }
    recno_ = recno;
    // A deleted or filtered row still becomes current; the false result and Eof mark it as not
    // visible.
    LeAtual();
    visivel = PassaFiltro();
    eof_ = !visivel;
    bof_ = false;
  });
  return visivel;
}

// The TCampo keeps only the table pointer and the field index, so it reads whatever record is
// current when used.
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

// This is the gate of every SetAs*: writing into the buffer requires edit or insert state.
char* TTabela::BufferEscrita() {
  Exige(true);
  if (estado_ != TEstadoTabela::dsEdit && estado_ != TEstadoTabela::dsInsert)
    throw EDbf("A tabela " + nome_ + " não está em modo de edição.");
  return buffer_.data();
}

// Splits the field list at ';' and trims each name, so "CODIGO_MD; SERIE" gives two conditions. A
// trailing ';' adds an empty name, which has to be found like any other. The number of names must
// equal the number of values.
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

// An exact locate may seek through an index tag. Other locates walk the current order, or scan the
// file in batches when no tag is set. The winner becomes current; with no winner the old position
// is restored with Eof.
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
    // Makes r current and checks visibility. It keeps r only when it comes first in the current
    // order by MenorPosicao, with the comparison reversed for a descending tag. Without an order
    // tag the key stays empty.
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
        // Counts the key's leading parts that are located fields, stopping at a Substr part or an
        // unlisted field. For a key CODIGO_MD+SERIE, locating "CODIGO_MD" covers 1 part, while
        // locating only "SERIE" covers 0 and the tag is skipped.
        while (cobertas < partes.size() && cobertas < conds.size() &&
               partes[cobertas].op != TExpressaoChave::TOp::Substr &&
               std::any_of(conds.begin(), conds.end(), [&](const TCondicao& c) { return c.campo == partes[cobertas].campo; }))
          ++cobertas;
        if (cobertas == 0) continue;
        // When the index keeps a key count and this tag's count differs from the record count, the
        // tag is passed over.
        if (idx->ConfereContagem() && tag.ContaChaves() != n) continue;
        porIndice = true;
        // The values are encoded into a blank record as the file would store them, so the seek key
        // is built from the same bytes the tag's keys come from.
        std::vector<char> modelo(arquivo_->TamRegistro(), ' ');
        bool valido = true;
        for (const auto& c : conds) {
          try {
            GravaTextoNoCampo(modelo.data(), arquivo_->Campos()[c.campo], c.valor, cp_);
          } catch (const EDbf&) {
            valido = false;
          }
        }
        // A value no field can hold ends the locate with no match and no scan, since porIndice is
        // already set.
        if (!valido) break;
        std::string chave;
        for (size_t p = 0; p < cobertas; ++p) {
          const TCampoInfo& f = arquivo_->Campos()[partes[p].campo];
          chave += tag.Chave().ChaveDaParte(p, std::string_view(modelo.data() + f.deslocamento, static_cast<size_t>(f.tamanho)));
        }
        auto recnos = tag.Busca(chave);
        // Sorting puts the lowest record number first, which is what file order needs.
        std::sort(recnos.begin(), recnos.end());
        for (uint32_t r : recnos) {
          // Entries pointing past the record count read here are skipped.
          if (r < 1 || r > n) continue;
          arquivo_->LeRegistro(r, reg.data());
          if (!ConfereChaveDoIndice(tag, *arquivo_, r, reg.data(), chave)) continue;
          if (!Confere(*arquivo_, reg.data(), conds, cp_)) continue;
          candidato(r);
          // Under a tag every candidate is kept, because the first in tag order may not be the
          // lowest number.
          if (melhor && !tagOrdem_) break;  // file order: the lowest number wins
        }
      }
    }
    // Prefix and case-insensitive locates in tag order walk the loaded entries. The first match
    // that LeDaOrdem accepts as visible wins.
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
      // The file is read 512 records per call. A match hidden by the filter does not stop the
      // scan; the first visible one does.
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

// Editing an edited or inserted record does nothing. The record lock waits up to esperaTrava_ ms.
// The row is read again under the lock so the edit starts from the file's current bytes, and the
// lock is released if that read fails.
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

// Nothing is locked or written until Post. recno_ keeps the old row so Cancel can return to it.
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

// Cancelling an insert rereads the row recno_ still points at. Cancelling an edit restores the
// snapshot Edit took and releases its lock.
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

// Browse state makes Post a no-op.
void TTabela::Post() {
  Exige(true);
  if (estado_ != TEstadoTabela::dsInsert && estado_ != TEstadoTabela::dsEdit) return;
  if (eventos.beforePost) eventos.beforePost(*this);
  if (estado_ == TEstadoTabela::dsInsert) {
    const std::string novo(buffer_.begin(), buffer_.end());
    // Index writes are checked before the record is appended, so a refused key leaves the file
    // unchanged.
    VerificaIndicesGravaveis(nullptr, novo);
    // The empty argument is antesDoCabecalho. The index update runs as sobTrava, under the header
    // lock, with the new record number.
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
  // An unchanged record is neither written nor reindexed, and gets no update date, but its lock is
  // still released.
  if (novo != atual) {
    VerificaIndicesGravaveis(&atual, novo);
    arquivo_->GravaRegistro(recno_, novo.data());
    GravaIndices(recno_, &atual, novo);
    arquivo_->MarcaAtualizacao();
  }
  arquivo_->DestravaRegistro(recno_);
  // The buffer takes the merged record, so it shows the other users' fields too.
  std::memcpy(buffer_.data(), novo.data(), novo.size());
  original_ = buffer_;
  std::fill(alterados_.begin(), alterados_.end(), false);
  estado_ = TEstadoTabela::dsBrowse;
  if (eventos.afterPost) eventos.afterPost(*this);
}

// Deleting an insert just cancels it. Otherwise the record is locked, unless an edit already holds
// the lock, and the '*' flag is set on the file's current bytes. No index is written here. The
// cursor then moves to the next visible row, else the previous one with Eof, else an empty
// position.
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
  // The deleted row is skipped from here, since LeAtual reports it as deleted.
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

// Re-reads the header, so rows other processes appended are counted.
uint32_t TTabela::PhysicalRecordCount() {
  Exige(true);
  return arquivo_->ReleCabecalho();
}

// Counts rows whose deletion flag is not set, reading 1024 records per call. Filters are not
// applied.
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

// Static: no table object needs to be open, and the new file is not opened.
void TTabela::CriaTabela(const std::string& caminho, const TEstrutura& campos, TCodePage cp) {
  TArquivoDbf::Criar(caminho, campos, cp);
}

}  // namespace vk::store
