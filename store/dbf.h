#pragma once
// xBase tables shared with the ERP: DBF files (dBase III / FoxPro family) with FoxPro-style CDX
// indexes. The ERP keeps using the same files while we read and write them, so every write takes
// the family's conventional locks and leaves a file any xBase engine can open.
//
// Files written by this engine carry the plain dBase III / FoxPro 2 signature 0x03 (no memo): every
// engine of the family opens it (dBase, Clipper, FoxPro 2.x, Visual FoxPro, Harbour, Apollo), while
// 0x30 (Visual FoxPro) is unknown to Clipper-style drivers and has no room for the Clipper
// convention of character columns wider than 254 (`infAdic`, `infCpl`). Files read may be any of
// 0x02 0x03 0x30 0x31 0x32 0x83 0x8B 0xF5 0xFB.
//
// Locking follows FoxPro's scheme (Harbour's DB_DBFLOCK_VFP), with open-file-description byte-range
// locks (fcntl F_OFD_SETLK) so that two table objects of one process also exclude each other and
// closing one descriptor never drops another's locks:
//   header (append) lock   0x40000000, 1 byte
//   record lock            0x40000000 + header length + (recno - 1) * record length, 1 byte
//   file (exclusive) lock  0x40000001, 0x3FFFFFFD bytes
//   CDX update lock        0x7FFFFFFE, 1 byte of the index file (shared while reading a tree)
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codepage.h"
#include "core/datetime.h"
#include "core/errors.h"

namespace vk::store {

// Every failure of the table layer; the message is Portuguese and names the file.
class EDbf : public EVKException {
 public:
  using EVKException::EVKException;
};
// The file of a new table could not be started (folder missing or not writable, name taken).
class EDbfInicio : public EDbf {
 public:
  using EDbf::EDbf;
};
// A row reached through an index tag does not hold the key the tag gives it: the table was changed
// (rows reordered, packed, restored) by a program that did not keep that index. Nothing read through
// the tag can be trusted until the table is reindexed.
class EIndiceDivergente : public EDbf {
 public:
  EIndiceDivergente(const std::string& caminhoIndice, const std::string& caminhoTabela);
};
// The table file cannot back what its header says, and no append is in progress.
class ETabelaDanificada : public EDbf {
 public:
  using EDbf::EDbf;
};
// A record, the table's append lock or the whole table (exclusive use) is held by another user:
// trying again later may succeed.
class ERegistroEmUso : public EDbf {
 public:
  using EDbf::EDbf;
};

// ---------------------------------------------------------------------------------------------
// Paths. ERP folders come from Windows: names are matched without regard to case.

// `VKMDFE_DRIVE` + the folder with every "\" turned into "/" ("\SIS\FIRMA8" -> <drive>/SIS/FIRMA8).
std::string CaminhoDrive(std::string_view pastaWindows);
// Finds `nome` (a file or folder name, or a relative path with "/" or "\") inside `pasta` without
// regard to case; nullopt when absent. An exact match wins over a case-folded one.
std::optional<std::string> AchaArquivo(const std::string& pasta, std::string_view nome);
// Resolves a table reference: a name ("SIMDFE", "simdfe.dbf") inside `pasta`, or a full path
// ("/x/SIS/sicep"); ".DBF" is added when missing. Throws EDbf when no such file exists.
std::string ResolveTabela(const std::string& pasta, std::string_view nomeOuCaminho);
// Opens the table `nome` of `pasta` for reading and runs TArquivoDbf::ConfereIntegridade on it
// (ETabelaDanificada "Tabela SIMDFE.DBF danificada: ..."; EDbf when it cannot be opened).
void ConfereIntegridadeTabela(const std::string& pasta, std::string_view nome, int esperaMs = 5000);
// Code page the system uses for a table: DOS 850 for the manifest tables, Windows-1252 otherwise.
TCodePage CodePageDaTabela(std::string_view nomeTabela);

// ---------------------------------------------------------------------------------------------
// Structure.

struct TCampoDef {
  std::string nome;   // up to 10 characters
  char tipo = 'C';    // C N F D L (written); I Y B T M also read
  int tamanho = 0;    // C up to 65535 (Clipper convention above 254)
  int decimais = 0;
  bool operator==(const TCampoDef&) const = default;
};
using TEstrutura = std::vector<TCampoDef>;

struct TCampoInfo {
  std::string nome;       // as stored (upper case in files written here)
  char tipo = 'C';
  int tamanho = 0;
  int decimais = 0;
  int deslocamento = 0;   // offset in the record (the deletion flag is byte 0)
  bool sistema = false;   // Visual FoxPro hidden column (_NullFlags)
};

enum class TModoAbertura { Compartilhado, Exclusivo, SomenteLeitura };

class TIndiceCdx;  // store/cdx.h

// One DBF file: header, records and locks. No record cache: every read goes to the file so that
// rows other processes write are seen.
class TArquivoDbf {
 public:
  // Throws EDbf when the file is missing, damaged or (Exclusivo) in use.
  TArquivoDbf(const std::string& caminho, TModoAbertura modo = TModoAbertura::Compartilhado);
  ~TArquivoDbf();
  TArquivoDbf(const TArquivoDbf&) = delete;
  TArquivoDbf& operator=(const TArquivoDbf&) = delete;

  // Writes a new empty table (signature 0x03, language byte of `cp`). EDbfInicio when the file
  // cannot be created (it exists, the folder is missing...), EDbf when writing it fails (the
  // partial file is removed).
  static void Criar(const std::string& caminho, const TEstrutura& campos, TCodePage cp);

  const std::string& Caminho() const { return caminho_; }
  const std::vector<TCampoInfo>& Campos() const { return campos_; }
  int IndiceCampo(std::string_view nome) const;  // case-insensitive; -1 when absent
  uint16_t TamRegistro() const { return tamRegistro_; }
  uint16_t TamCabecalho() const { return tamCabecalho_; }
  uint8_t Assinatura() const { return assinatura_; }
  bool SomenteLeitura() const { return modo_ == TModoAbertura::SomenteLeitura; }

  // Records that are really in the file: the header count, never beyond the bytes present (a
  // writer that died between the record and the header leaves a count the file cannot back).
  uint32_t NumRegistros() const { return numRegistros_; }
  uint32_t ReleCabecalho();  // re-reads the header; returns NumRegistros()

  // Raw record (deletion flag + fields), tamRegistro() bytes. recno from 1.
  void LeRegistro(uint32_t recno, char* buf) const;
  // Reads up to `quantos` consecutive records; returns how many were read.
  uint32_t LeRegistros(uint32_t primeiro, uint32_t quantos, char* buf) const;
  void GravaRegistro(uint32_t recno, const char* buf);
  // Appends under the header lock: re-reads the count, writes the record and the EOF mark, then the
  // header. Returns the new record number. `antesDoCabecalho` runs after the record is written and
  // before the header is updated (crash tests use it); `sobTrava` after the header, still under the
  // header lock (index maintenance, so that appenders update the index in record order).
  uint32_t AcrescentaRegistro(const char* buf, const std::function<void(uint32_t)>& antesDoCabecalho = {},
                              const std::function<void(uint32_t)>& sobTrava = {});

  // Memo text of an M/G/B(dBase) field through the FPT/DBT file; "" when blank.
  std::string LeMemo(const char* registro, const TCampoInfo& campo) const;

  // Locks (see the top of this file). Trava* wait up to `esperaMs` and return false on timeout.
  bool TravaRegistro(uint32_t recno, int esperaMs = 5000);
  void DestravaRegistro(uint32_t recno);
  bool TravaCabecalho(int esperaMs = 5000);
  void DestravaCabecalho();
  // TravaRegistro that throws ERegistroEmUso instead of returning false.
  void ExigeTravaRegistro(uint32_t recno, int esperaMs);

  // Whether the header's record count is backed by the file. A count beyond the records present is
  // an append in progress while another writer holds the append lock; when that lock can be had
  // (within `esperaMs`) and the count is still beyond the file, the table is damaged:
  // ETabelaDanificada "Tabela X.DBF danificada: ...". When the lock stays held, nothing is said.
  // NumRegistros() keeps its cap either way.
  void ConfereIntegridade(int esperaMs = 5000);

  // Date of last update in the header (YY MM DD).
  void MarcaAtualizacao();
  // Sets the header flag (byte 28, bit 0) that tells FoxPro-family engines to open the table's
  // structural index (same name, .CDX) with it, so that their writes keep it current.
  void MarcaIndiceEstrutural();

 private:
  void LeCabecalho();
  std::string caminho_;
  TModoAbertura modo_;
  int fd_ = -1;
  mutable int fdMemo_ = -2;  // -2: not tried yet
  mutable uint32_t blocoMemo_ = 512;
  uint8_t assinatura_ = 0;
  uint32_t numRegistros_ = 0;
  uint16_t tamCabecalho_ = 0;
  uint16_t tamRegistro_ = 0;
  std::vector<TCampoInfo> campos_;
};

// Field values as the rest of the program sees them (UTF-8 text, numbers, dates).
// Decodes one field of a raw record. Character fields: trailing blanks removed, converted from `cp`.
std::string TextoDoCampo(const TArquivoDbf& arq, const char* registro, const TCampoInfo& c, TCodePage cp);
// True when the field holds blanks (a blank number, an empty date, an empty character field).
bool CampoVazio(const char* registro, const TCampoInfo& c);
double NumeroDoCampo(const char* registro, const TCampoInfo& c);  // N F I Y B; 0 when blank
// D and T fields; zero TDateTime when empty.
TDateTime DataDoCampo(const char* registro, const TCampoInfo& c);
// Encodes a value into a raw record, with the conversions of TCampo::SetAs*. Throws EDbf.
void GravaTextoNoCampo(char* registro, const TCampoInfo& c, std::string_view utf8, TCodePage cp);
void GravaNumeroNoCampo(char* registro, const TCampoInfo& c, double valor);
void GravaDataNoCampo(char* registro, const TCampoInfo& c, TDateTime valor);

// ---------------------------------------------------------------------------------------------
// Table object (the `ibd...` components): a cursor over the non-deleted records in file order.

class TTabela;

// A field of the current record; obtained from TTabela::FieldByName. Valid while the table is open.
class TCampo {
 public:
  const std::string& Nome() const;
  char Tipo() const;
  int Tamanho() const;
  int Decimais() const;
  bool IsNull() const;  // blank

  // Character fields without trailing blanks; numbers as stored (trimmed); dates "dd/mm/yyyy"
  // ("" when empty); logicals "T"/"F".
  std::string AsString() const;
  long long AsInteger() const;     // text that is no integer -> EDbf
  double AsFloat() const;
  double AsCurrency() const { return AsFloat(); }
  TDateTime AsDateTime() const;    // dates; character fields holding a date text are parsed too

  // Text longer than the column is cut to its width. On a date column the text is read as
  // day/month/year ("dd/mm/yyyy", "dd/mm/yy" in 2000-2099; also "yyyy-mm-dd"); "" clears it.
  // On a numeric column the text must be a number ("," or "." as decimal separator).
  void SetAsString(std::string_view valor);
  void SetAsInteger(long long valor);
  void SetAsFloat(double valor);
  void SetAsCurrency(double valor) { SetAsFloat(valor); }
  void SetAsDateTime(TDateTime valor);
  void Clear();

 private:
  friend class TTabela;
  TCampo(TTabela* t, int i) : tabela_(t), indice_(i) {}
  TTabela* tabela_;
  int indice_;
};

enum class TEstadoTabela { dsInactive, dsBrowse, dsEdit, dsInsert };

// Events of a table, each called with the table. A before-event stops its step by throwing
// vk::EAbort: the step is not done (the table is as it was) and the EAbort goes on to the caller,
// who stops silently. Scroll events surround every move of First/Next/Prior/Last/Go/Locate; the
// after-scroll event runs only when the current record changed.
using TEventoTabela = std::function<void(TTabela&)>;
struct TEventosTabela {
  TEventoTabela beforeInsert, afterInsert;  // Append
  TEventoTabela beforeEdit, afterEdit;      // Edit
  TEventoTabela beforePost, afterPost;      // Post of an edit or an insert
  TEventoTabela beforeCancel, afterCancel;  // Cancel of an edit or an insert
  TEventoTabela beforeDelete, afterDelete;  // Delete
  TEventoTabela beforeScroll, afterScroll;
};

// How Locate and filters compare: `semCaixa` ignores letter case (accented letters included);
// `parcial` matches a field that starts with the value.
struct TOpcoesLocate {
  bool semCaixa = false;
  bool parcial = false;
};

// Whether a raw record matches field values by Locate's rules (deleted records never match).
struct TCondicaoCampo {
  int campo;  // index in TArquivoDbf::Campos()
  std::string valor;
};
bool RegistroConfere(const TArquivoDbf& arq, const char* registro, const std::vector<TCondicaoCampo>& conds,
                     TCodePage cp, TOpcoesLocate opcoes = {});

// A place in an index tag's order: the key (the tag's bytes) and the record number.
struct TPosicaoIndice {
  std::string chave;
  uint32_t recno = 0;
  bool operator==(const TPosicaoIndice&) const = default;
};

class TTagCdx;

class TTabela {
 public:
  TTabela();
  // `pasta` is a real folder (already through CaminhoDrive); `nome` with or without ".DBF".
  TTabela(std::string pasta, std::string nome, TCodePage cp);
  ~TTabela();
  TTabela(const TTabela&) = delete;
  TTabela& operator=(const TTabela&) = delete;

  void SetPasta(std::string pasta);
  void SetNomeTabela(std::string nome);
  void SetCodePage(TCodePage cp);
  const std::string& Pasta() const { return pasta_; }
  const std::string& NomeTabela() const { return nome_; }
  TCodePage CodePage() const { return cp_; }
  std::string CaminhoArquivo() const;  // resolved file path; throws EDbf when missing

  // Opens the file and its structural index (same name, ".CDX"), plus the index files registered
  // with AbreIndice. Positions on the first record.
  void Open(TModoAbertura modo = TModoAbertura::Compartilhado);
  void Close();
  bool Active() const { return arquivo_ != nullptr; }
  // Opens another index file of this table (e.g. "SICOMDFE"); kept up to date on writes. A file
  // that is missing is ignored. Call before or after Open.
  void AbreIndice(const std::string& nomeArquivoIndice);
  // Creates the tag in the index file `arquivoIndice` (name without extension, in the table's
  // folder) from the current rows. The table must be open Exclusivo. Throws EDbf. A UNIQUE tag
  // (`unico`) holds the first record of each key.
  void CriaIndice(const std::string& arquivoIndice, const std::string& tag, const std::string& chave,
                  bool unico = false);

  // How long Edit and Delete wait for a record another user holds, in milliseconds, before they
  // throw ERegistroEmUso; 0 fails at once (the screens, which retry with their own window).
  // Default 5000.
  void SetEsperaTrava(int ms) { esperaTrava_ = ms < 0 ? 0 : ms; }
  int EsperaTrava() const { return esperaTrava_; }

  // TArquivoDbf::ConfereIntegridade of the open table (ETabelaDanificada).
  void ConfereIntegridade(int esperaMs = 5000);

  // Order of navigation and Locate: the tag `tag` of the open indexes (structural or AbreIndice;
  // case-insensitive), or file order with "". Deleted rows stay invisible; a row whose key differs
  // from the tag's raises EIndiceDivergente. Unknown tag -> EDbf. May be set before Open.
  void SetIndexName(std::string tag);
  const std::string& IndexName() const { return nomeOrdem_; }

  // Only rows whose fields match the values (rules of Locate, with `opcoes`) are visible to
  // navigation and Locate; the function form sees each candidate row as the current record.
  void SetFiltro(std::string_view campos, const std::vector<std::string>& valores, TOpcoesLocate opcoes = {});
  void SetFiltro(std::function<bool(TTabela&)> filtro);
  void LimpaFiltro();
  bool Filtrado() const { return !filtro_.empty() || static_cast<bool>(filtroFuncao_); }

  TEventosTabela eventos;

  // Navigation over the visible (non-deleted, filtered) records in the current order (file order
  // unless SetIndexName).
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  uint32_t RecNo() const { return recno_; }
  // Positions on a record by its number; false (and Eof) when it is missing or deleted.
  bool Go(uint32_t recno);

  // Exact whole-value match on one or more fields ("CODIGO_MD;SERIE"), one value each (UTF-8);
  // positions on the first match in file order. Uses an index tag whose key is exactly these
  // fields when one is open and trustworthy; scans otherwise. Unknown field -> EDbf.
  bool Locate(std::string_view campos, const std::vector<std::string>& valores);
  // Locate with case-insensitive and/or prefix matching; the first visible match in the current
  // order. Without a match the position is kept and Eof() is true.
  bool Locate(std::string_view campos, const std::vector<std::string>& valores, TOpcoesLocate opcoes);

  // Reads up to `quantos` visible rows in the order of tag `tag` after `apos` (before it when
  // `paraTras`; from the first or the last entry without it), making each the current record and
  // calling `porLinha`. Walks only the pages it needs, so a page of a large table costs about the
  // same as the first. Returns where the next page starts (pass it as `apos`), or nullopt when the
  // tag has no more entries. Rows are checked against their keys (EIndiceDivergente).
  std::optional<TPosicaoIndice> LePaginaIndice(std::string_view tag, const std::optional<TPosicaoIndice>& apos,
                                               size_t quantos, bool paraTras,
                                               const std::function<void(TTabela&)>& porLinha);

  void Edit();
  void Append();   // blank record in the buffer; written by Post
  void Post();     // writes under the record/header lock, then updates the indexes
  void Cancel();
  void Delete();   // marks the current record deleted; moves to the next visible one

  TEstadoTabela State() const { return estado_; }
  TCampo FieldByName(std::string_view nome);  // unknown name -> EDbf
  TCampo Fields(int i);
  int FieldCount() const;
  const std::vector<TCampoInfo>& Estrutura() const;

  uint32_t PhysicalRecordCount();  // records in the file, deleted ones included (re-reads header)
  uint32_t RecordCount();          // visible records (scans)

  // Creates the table file (fails with EDbf if it exists or cannot be written).
  static void CriaTabela(const std::string& caminho, const TEstrutura& campos, TCodePage cp);

  // For the index and SQL layers.
  TArquivoDbf& Arquivo();
  const char* Buffer() const { return buffer_.data(); }
  const std::vector<std::unique_ptr<TIndiceCdx>>& Indices() const { return indices_; }

 private:
  friend class TCampo;
  friend class TConjuntoCliente;
  struct TCondicao {
    int campo;
    std::string valor;
  };
  void Exige(bool aberta) const;
  bool LeAtual();
  bool Avanca(uint32_t de, int passo);
  bool Procura(bool doExtremo, int sentido);
  bool PassaFiltro();
  void RestauraPosicao(uint32_t recno);
  TTagCdx* AchaTagAberta(std::string_view nome) const;
  void CarregaOrdem();
  long PosicaoNaOrdem(bool& exata);
  bool LeDaOrdem(const TPosicaoIndice& e);
  bool DescendenteOrdem() const;
  std::vector<TCondicao> Condicoes(std::string_view campos, const std::vector<std::string>& valores) const;
  void ManteemUnico(TTagCdx& tag, uint32_t recno, const std::string* chaveAntiga, const std::string& chaveNova);
  template <class F>
  void Rola(F&& mover);
  void GravaIndices(uint32_t recno, const std::string* antigo, const std::string& novo);
  void VerificaIndicesGravaveis(const std::string* antigo, const std::string& novo) const;
  char* BufferEscrita();

  std::string pasta_;
  std::string nome_;
  TCodePage cp_ = TCodePage::cp1252;
  std::vector<std::string> extras_;
  std::unique_ptr<TArquivoDbf> arquivo_;
  std::vector<std::unique_ptr<TIndiceCdx>> indices_;
  std::vector<char> buffer_;     // current record, edited in place
  std::vector<char> original_;   // as read, for Cancel and for the fields Post must write
  std::vector<bool> alterados_;
  uint32_t recno_ = 0;
  bool eof_ = true;
  bool bof_ = true;
  TEstadoTabela estado_ = TEstadoTabela::dsInactive;
  int esperaTrava_ = 5000;
  std::string nomeOrdem_;
  TTagCdx* tagOrdem_ = nullptr;
  std::vector<TPosicaoIndice> ordem_;  // the tag's entries, read again when its counter changes
  uint32_t contadorOrdem_ = 0;
  bool ordemCarregada_ = false;
  std::vector<TCondicao> filtro_;
  TOpcoesLocate opcoesFiltro_;
  std::function<bool(TTabela&)> filtroFuncao_;
};

// Writes a new table sequentially with large buffered writes (the company-folder generator);
// records are appended without locks: the file is new and nobody else has it yet.
class TEscritorDbf {
 public:
  TEscritorDbf(const std::string& caminho, const TEstrutura& campos, TCodePage cp);
  ~TEscritorDbf();  // Fecha() if not done; errors then are lost, so call Fecha()
  TEscritorDbf(const TEscritorDbf&) = delete;
  TEscritorDbf& operator=(const TEscritorDbf&) = delete;

  const std::vector<TCampoInfo>& Campos() const { return campos_; }
  int IndiceCampo(std::string_view nome) const;
  void Set(int campo, std::string_view utf8);
  void SetNumero(int campo, double valor);
  void SetData(int campo, TDateTime valor);
  void Grava();  // appends the record being built and starts a blank one
  uint32_t NumRegistros() const { return num_; }
  void Fecha();  // flushes, writes the EOF mark and the final header

 private:
  void Descarrega();
  std::string caminho_;
  TCodePage cp_;
  int fd_ = -1;
  std::vector<TCampoInfo> campos_;
  uint16_t tamCabecalho_ = 0;
  uint16_t tamRegistro_ = 0;
  uint32_t num_ = 0;
  std::vector<char> registro_;
  std::vector<char> saida_;
};

}  // namespace vk::store
