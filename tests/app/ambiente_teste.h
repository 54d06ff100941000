#pragma once
// What the end-to-end tests stand on: the test PKI, the local authorizer as a child process, a
// program folder with its INI file and a drive with the ERP's SIS folder and one company folder.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/dbf.h"

namespace vk::teste {

namespace fs = std::filesystem;

// A fresh folder under the build tree, removed by the destructor.
class TPastaTemporaria {
 public:
  explicit TPastaTemporaria(const std::string& nome);
  ~TPastaTemporaria();
  TPastaTemporaria(const TPastaTemporaria&) = delete;
  TPastaTemporaria& operator=(const TPastaTemporaria&) = delete;
  const fs::path& Caminho() const { return caminho_; }

 private:
  fs::path caminho_;
};

// The test PKI of scripts/gerar-pki, made for this run of the suite (shared by all processes).
const fs::path& PastaPki();

// mdfe-autorizador on a free loopback port; stopped by the destructor.
class TAutorizador {
 public:
  explicit TAutorizador(const std::vector<std::string>& opcoesExtras = {});
  ~TAutorizador();
  TAutorizador(const TAutorizador&) = delete;
  TAutorizador& operator=(const TAutorizador&) = delete;
  int Porta() const { return porta_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(porta_); }

 private:
  TPastaTemporaria dados_;
  pid_t pid_ = -1;
  int porta_ = 0;
};
bool AutorizadorDisponivel();

// One row to append: column name and value (text; numbers and dates as text too).
using TLinha = std::vector<std::pair<std::string, std::string>>;

// Program folder, drive root and company folder of one test.
class TInstalacao {
 public:
  // `empresaFolder` is the ERP-style folder, e.g. "\\SIS\\FIRMA1".
  explicit TInstalacao(const std::string& nome);

  const fs::path& Raiz() const { return raiz_.Caminho(); }
  std::string DiretorioEXE() const { return (raiz_.Caminho() / "programa").string() + "/"; }
  fs::path PastaFirma() const { return raiz_.Caminho() / "SIS" / "FIRMA1"; }
  fs::path PastaXML() const { return PastaFirma() / "MDFe" / "XML"; }
  fs::path PastaPDF() const { return PastaFirma() / "MDFe" / "PDF"; }
  static std::string DiretorioFirmaERP() { return "\\SIS\\FIRMA1"; }

  // VKMDFe.ini with the certificate, the store and the authorizer's address.
  void EscreverIni(const std::string& hostAutorizador, const std::string& numSerie = "5A0E0001",
                   const std::string& extra = "");

  // Table helpers (files in the company folder unless `pasta` is given).
  void CriarTabela(const std::string& nome, const store::TEstrutura& campos, TCodePage cp,
                   const fs::path& pasta = {});
  void Acrescentar(const std::string& nome, const TLinha& linha, TCodePage cp, const fs::path& pasta = {});
  // Value of a column in the first row where `campo` = `valor` ("" when there is none).
  std::string Ler(const std::string& nome, const std::string& campos, const std::vector<std::string>& valores,
                  const std::string& coluna, TCodePage cp = TCodePage::cp850);
  std::size_t ContarLinhas(const std::string& nome, TCodePage cp = TCodePage::cp850);

  // The company of the test certificate (CNPJ 11222333000181, São Paulo) with its clients,
  // carrier, driver and the manifest tables (SIMDFE with COD_MOTOR).
  void CriarEmpresa(const std::string& cfgCte = "S");
  // A pending road manifest with one NF-e per entry of `notas` (invoice numbers), seals and the driver.
  void CriarManifesto(const std::string& numero, const std::string& serie, const std::vector<std::string>& notas,
                      const std::vector<std::string>& lacres = {}, const std::string& cliente = "00001");
  // The least a road manifest needs at layout 3.00 beyond the ERP's tables: the program's own tables
  // (created as at start), a product row for the manifest and the company's default insurance.
  void PreencherDados300(const std::string& numero, const std::string& serie);
  // An invoice with its NF-e register row (a valid 44-digit key).
  void CriarNota(const std::string& numero, const std::string& cliente, const std::string& contig = "N");

 private:
  TPastaTemporaria raiz_;
};

// A Perl script run without a shell (arguments go as they are); its output is read from files so
// that a large output cannot block it.
struct TResultadoPerl {
  int status = -1;
  std::string saida, erros;
};
TResultadoPerl ExecutarPerl(const std::vector<std::string>& argumentos);

// A table as Perl XBase (tests/app/empresa_xbase.pl), an xBase implementation independent of ours,
// reads it: every physical record with its deleted flag and its values by column name (text
// without trailing blanks, in UTF-8; numbers as the module prints them). A file the module cannot
// read is a test failure.
struct TRegistroPerl {
  bool apagado = false;
  std::map<std::string, std::string> valores;
  const std::string& operator[](const std::string& coluna) const { return valores.at(coluna); }
};
extern const std::string kEmpresaXBase;
std::vector<TRegistroPerl> LerComPerl(const fs::path& arquivo, const char* cp);
// The file of a table whatever the case of its name (the folder may be written by another tool).
fs::path ArquivoDaTabela(const fs::path& pasta, const std::string& nome);

// A 44-digit access key with a valid check digit.
std::string ChaveValida(const std::string& uf, const std::string& cnpj, const std::string& modelo, int serie, int numero);

}  // namespace vk::teste
