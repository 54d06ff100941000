#pragma once
// The MDF-e component's settings: four groups owned by TConfiguracoes. Properties with a rule are
// getter/setter pairs of the same name; the rest are plain fields.
#include <memory>
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "mdfe/conversao.h"

namespace vk {

// True for a processed manifest document: an mdfeProc that carries a protocol number.
bool DocumentoProcessado(std::string_view texto);
// Writes a manifest document (KEY-mdfe.xml) through GravarArquivoAtomico; a processed document is
// never replaced by an unprocessed one (EVKException naming the file).
void GravarDocumentoMDFe(const std::string& destino, std::string_view conteudo);

class TConfiguracoes;
class TCertificado;

// The folder of the running program, with a trailing separator.
std::string PastaPrograma();
// The user's own folder for scratch files, those the program writes only to show them (the text
// behind the return window's "Retorno WS" page): $XDG_CACHE_HOME/vkmdfe, else vkmdfe-UID under
// $TMPDIR (or /tmp); created with mode 0700, with a trailing separator. The program's folder is no
// place for them: installed for every user, it is read-only. "" when no such folder can be had
// (not creatable, a link, another user's, open to others).
std::string PastaRascunho();
// Path with a trailing separator (unless empty).
std::string ComDelimitador(const std::string& caminho);

class TGeralConf {
 public:
  explicit TGeralConf(TConfiguracoes& owner) : FConfiguracoes(owner) {}
  std::string Name() const { return "GeralConf"; }

  TpcnTipoEmissao FormaEmissao() const { return FFormaEmissao; }
  void FormaEmissao(TpcnTipoEmissao valor);
  int FormaEmissaoCodigo() const { return FFormaEmissaoCodigo; }

  bool Salvar = false;
  bool AtualizarXMLCancelado = true;

  // Empty (after trimming) reads as the program's folder; always trimmed, always with a separator.
  std::string PathSalvar() const;
  void PathSalvar(const std::string& valor) { FPathSalvar = valor; }

  std::string PathSchemas;
  TMDFeVersao VersaoDF = ve100;
  // Layout of the manifests this component creates and of their events ([MDFE] Versao): 1.00 by
  // default; a document read from a file keeps the layout it was written in.
  TVersaoLeiaute VersaoLeiaute = vl100;
  // "1.00" or "3.00" (blanks around ignored; empty means 1.00); any other text raises
  // "Versão do leiaute do MDF-e inválida" and changes nothing.
  void Versao(const std::string& valor);
  std::string Versao() const { return VersaoLeiauteToStr(VersaoLeiaute); }
  bool ExibirErroSchema = true;

  // A pattern with none of the five markers reads as the default one.
  std::string FormatoAlerta() const;
  void FormatoAlerta(const std::string& valor) { FFormatoAlerta = valor; }

  // Writes AXMLFile (line breaks as CR LF, a final CR LF, no byte-order mark). AXMLName may carry
  // its own folder; otherwise aPath, or PathSalvar when aPath is empty. Creates missing folders.
  // Any failure raises "Erro ao salvar ." + the failure's message.
  bool Save(const std::string& AXMLName, const std::string& AXMLFile, const std::string& aPath = "") const;

 private:
  TConfiguracoes& FConfiguracoes;
  TpcnTipoEmissao FFormaEmissao = teNormal;
  int FFormaEmissaoCodigo = 1;
  std::string FPathSalvar;
  std::string FFormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
};

class TWebServicesConf {
 public:
  explicit TWebServicesConf(TConfiguracoes& owner) : FConfiguracoes(owner) { (void)FConfiguracoes; }
  std::string Name() const { return "WebServicesConf"; }

  // An abbreviation outside the 27 states raises "UF inválida" and changes nothing.
  const std::string& UF() const { return FUF; }
  void UF(const std::string& valor);
  int UFCodigo() const { return FUFCodigo; }

  TpcnTipoAmbiente Ambiente() const { return FAmbiente; }
  void Ambiente(TpcnTipoAmbiente valor);
  int AmbienteCodigo() const { return FAmbienteCodigo; }

  bool Visualizar = false;
  std::string ProxyHost;
  std::string ProxyPort;
  std::string ProxyUser;
  std::string ProxyPass;
  unsigned AguardarConsultaRet = 0;  // milliseconds

  // Values <= 0 store 5.
  int Tentativas() const { return FTentativas; }
  void Tentativas(int valor) { FTentativas = valor <= 0 ? 5 : valor; }
  // Milliseconds; 1..999 store 1000; 0 means a growing wait.
  unsigned IntervaloTentativas() const { return FIntervaloTentativas; }
  void IntervaloTentativas(unsigned valor) { FIntervaloTentativas = (valor > 0 && valor < 1000) ? 1000 : valor; }

  bool AjustaAguardaConsultaRet = false;

  // Deployment settings of the transport: the authorizer's hosts (host or host:port, one pair for
  // every service), the CA bundle the server must chain to (empty: the system's bundle) and the
  // time-outs in seconds.
  std::string HostProducao = "mdfe.svrs.rs.gov.br";
  std::string HostHomologacao = "mdfe-homologacao.svrs.rs.gov.br";
  std::string CABundle;
  long TimeoutConexao = 10;
  long Timeout = 60;
  // Largest answer body accepted, in bytes ([WebServices] TamanhoMaximoResposta); a larger one is
  // refused before it is held whole in memory or saved. 0 or less means the default.
  long long TamanhoMaximoResposta = kTamanhoMaximoRespostaPadrao;
  static constexpr long long kTamanhoMaximoRespostaPadrao = 5LL * 1024 * 1024;

 private:
  TConfiguracoes& FConfiguracoes;
  std::string FUF = "SP";
  int FUFCodigo = 35;
  TpcnTipoAmbiente FAmbiente = taHomologacao;
  int FAmbienteCodigo = 2;
  int FTentativas = 5;
  unsigned FIntervaloTentativas = 0;
};

class TCertificadosConf {
 public:
  explicit TCertificadosConf(TConfiguracoes& owner) : FConfiguracoes(owner) { (void)FConfiguracoes; }
  std::string Name() const { return "CertificadosConf"; }

  // Blanks removed, upper-cased and trimmed on write and on read.
  std::string NumeroSerie() const;
  void NumeroSerie(const std::string& valor);

  // 0 without a serial number; loads the certificate the first time it is asked.
  TDateTime DataVenc();

  // PIN of a hardware key; never written to a file or a log.
  std::string Senha;
  // Folder of the certificate store (empty: "Certificados" beside the program).
  std::string Loja;
  // PKCS#11 module of a token or smart card; set, the serial number is looked up on its tokens
  // instead of the store.
  std::string ModuloPKCS11;

  // Loads the signing certificate by serial number (process-wide cache).
  const TCertificado& GetCertificado();
  // Lets the user choose a certificate of the store or of the module's tokens through the UI port;
  // the choice sets NumeroSerie and ModuloPKCS11 (empty for a file).
  std::string SelecionarCertificado();
  // The store folder in use, with a trailing separator.
  std::string PastaLoja() const;

 private:
  TConfiguracoes& FConfiguracoes;
  std::string FNumeroSerie;
  TDateTime FDataVenc;
};

class TArquivosConf {
 public:
  explicit TArquivosConf(TConfiguracoes& owner) : FConfiguracoes(owner) {}
  std::string Name() const { return "ArquivosConf"; }

  bool Salvar = false;
  bool PastaMensal = false;
  bool AdicionarLiteral = false;
  bool EmissaoPathMDFe = false;
  bool SalvarEvento = false;
  std::string PathMDFe;
  std::string PathEvento;

  // Filing folders; created when missing; with a trailing separator.
  std::string GetPathMDFe(TDateTime Data = TDateTime()) const;
  std::string GetPathEvento(TpcnTpEvento tipoEvento) const;

 private:
  std::string Montar(std::string pasta, TDateTime data, const std::string& literal) const;
  TConfiguracoes& FConfiguracoes;
};

class TConfiguracoes {
 public:
  TConfiguracoes();
  TConfiguracoes(const TConfiguracoes&) = delete;
  TConfiguracoes& operator=(const TConfiguracoes&) = delete;
  std::string Name() const { return "Configuracoes"; }

  TGeralConf& Geral() { return *FGeral; }
  const TGeralConf& Geral() const { return *FGeral; }
  TWebServicesConf& WebServices() { return *FWebServices; }
  const TWebServicesConf& WebServices() const { return *FWebServices; }
  TCertificadosConf& Certificados() { return *FCertificados; }
  const TCertificadosConf& Certificados() const { return *FCertificados; }
  TArquivosConf& Arquivos() { return *FArquivos; }
  const TArquivosConf& Arquivos() const { return *FArquivos; }

 private:
  std::unique_ptr<TGeralConf> FGeral;
  std::unique_ptr<TWebServicesConf> FWebServices;
  std::unique_ptr<TCertificadosConf> FCertificados;
  std::unique_ptr<TArquivosConf> FArquivos;
};

}  // namespace vk
