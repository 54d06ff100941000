#pragma once
// The main form of the program: start-up (folders, tables, company data, component settings),
// the one action of the run, the result text `mensagem` and the exit status.
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/consultas_mdfe.h"
#include "app/dm.h"
#include "app/inicio.h"
#include "app/programa.h"
#include "app/retorno_mdfe.h"
#include "app/telas.h"
#include "services/damdfe_base.h"
#include "services/emissor_mdfe.h"
#include "services/evento_mdfe.h"
#include "services/manifestos.h"
#include "services/webservices300.h"

namespace vk::app {

class TfrmPrincipal {
 public:
  static constexpr const char* MODELO_MANIFESTO = "58";

  explicit TfrmPrincipal(TVariaveisInicio variaveis);
  ~TfrmPrincipal();
  TfrmPrincipal(const TfrmPrincipal&) = delete;
  TfrmPrincipal& operator=(const TfrmPrincipal&) = delete;

  // Start-up steps, in order. Errors escape to the caller (the program ends with csConfiguracao).
  void FormCreate();
  // Runs the action of `acao`, shows `mensagem` once, frees the component. Errors that no action
  // handles go to standard error. Returns the exit status.
  int FormActivate();

  // Part of FormCreate, public for the tests.
  void ConfiguraConexaoBD();
  void CarregaDadosEmpresa();
  void ConfiguraEmissorMDFe();
  void CriaTabela();

  // The actions.
  void StatusServico();  // action 3
  void EnviaMDFe(const std::string& codigo, const std::string& serie);
  void GravaSIMDFEREG(const std::string& chave, const std::string& recibo, const std::string& protocolo,
                      const std::string& msgRetorno, const std::string& assinaturaXML,
                      const std::string& dataAuto, const std::string& horaAuto,
                      const std::string& codigoCTe, const std::string& serieCTe,
                      const std::string& chaveMDFe);
  // Stamps the manifest's number on the documents of ibqTudo whose key is in `chaves`; returns how
  // many rows it changed.
  int AlteraDocumentosFiscais(const std::string& codigo, const std::set<std::string>& chaves);
  void ConsultaMDFePorRecibo(const std::string& codigo, const std::string& serie);
  void EncerraMDFe(const std::string& codigo, const std::string& serie);
  void CancelaMDFe(const std::string& codigo, const std::string& serie, const std::string& motivo);

  // Builder (uConsultaSqlMDFe, uGerarMDFe).
  void ConsultaSqlMDFe(const std::string& NumMDFe, const std::string& serie);
  void GerarMDFe(const std::string& numlanc, const std::string& serielanc, const std::string& chaveAleatoria);

  // The builder's four queries, as last opened.
  TResultado ibqCarregamento, ibqPercurso, ibqMotorista, ibqTudo;

  // A return window bound to this component's certificate; it ends with the warnings about the
  // clock and the certificate.
  std::unique_ptr<TfrmRetornoMDFe> NovoRetorno();

  const TVariaveisInicio& Variaveis() const { return v_; }
  TEmissorMDFe& EmissorMDFe() { return *EmissorMDFe_; }
  TEmissorMDFeDAMDFeClass& EmissorDAMDFE() { return *EmissorDAMDFE_; }
  TDM& DM() { return *DM_; }
  int CodigoSaida() const { return codigoSaida_; }
  // Where the general error handler writes (standard error by default).
  void SaidaErros(std::ostream& erros) { erros_ = &erros; }
  std::ostream& Erros() { return *erros_; }
  // Real windows for this run (null: console only, the screens of actions 1 and 2 unavailable).
  void UsarTelas(const TTelas* telas) { telas_ = telas; }
  bool ComTelas() const { return telas_ != nullptr; }

  // Company data (DADOSSIS).
  std::string EmpUF, EmpAmbienteMDFe, EmpCNPJ, EmpInsEstadual, EmpRazaoSocial, EmpCodCidade, EmpCEP,
      EmpLogradouro, EmpNumero, EmpCompl, EmpBairro, EmpCidade, EmpFone, EmpEmail, EmpRNTRC;
  // Folders (local paths, with a trailing "/").
  std::string caminhoFirma, caminhoXML, caminhoPDF;
  // The result text of the run, shown once at the end.
  std::string mensagem;
  // The DAMDFE template chosen at start ("" when the layout number is neither 0 nor 1).
  std::string arquivoModeloDAMDFE;

 private:
  // The answer of a situation query in either layout, reduced to what the actions decide on.
  struct TSituacao {
    int cStat = 0;               // 0: the answer could not be read
    std::string xMotivo;
    TProcMDFe prot;              // the authorization protocol of the key asked for (nProt empty: none)
    bool temProtocolo = false;   // the answer carries a protocol for that key
    TCamposProtocolo campos;     // that protocol's fields as the answer wrote them
    std::vector<TEventoSituacao> eventos;  // the key's registered events
  };
  // Layout 3.00 ([MDFE] Versao=3.00): synchronous reception, situation by key, 3.00 events.
  bool Leiaute300() const;
  // The situation query of `chave` (1.00 component or 3.00 client). Transport failures propagate.
  TSituacao ConsultarSituacao(const std::string& chave);
  // Action 4 at 3.00 from the signed document onwards (contingency, reception, result).
  void EmitirOuTransmitir300(const std::string& codigo, const std::string& serie, const std::string& chaveAleatoria,
                             bool contingencia);
  // Sends the signed document `documento` of the first manifest of the collection through the
  // synchronous reception and records or explains the answer.
  void Transmitir300(const std::string& codigo, const std::string& serie, const std::string& chaveAleatoria,
                     const std::string& documento, bool podeContingencia);
  // A manifest issued in contingency and not yet transmitted: the same saved document goes out.
  void TransmitirContingencia(const std::string& codigo, const std::string& serie, const std::string& chave);
  // MDFE300: the manifest's pending contingency key ("" when none).
  std::string ChaveContingencia(const std::string& codigo, const std::string& serie);
  // The contingency issue refused while an earlier key of the manifest is unresolved.
  void RecusarContingencia(const std::string& chaveAnterior);
  // The signed document of a key that never left this machine.
  void DescartarNaoEnviado(const std::string& chave);
  void MarcarContingencia(const std::string& codigo, const std::string& serie, const std::string& chave);
  // The rejections of the not-closed family: the message names the open manifests.
  void ExplicarNaoEncerrado(int cStat, const std::string& xMotivo, const std::string& chave);
  // An event the authorizer already holds (duplicate answer, or its procEventoMDFe saved): the
  // situation query confirms it and the manifest's row is recorded. True when the run ends here.
  bool ConfirmarEventoRegistrado(const std::string& codigo, const std::string& serie, const std::string& chave,
                                 TpcnTpEvento tipo, const std::string& motivoDuplicidade);
  bool EnviarEvento(const std::string& codigo, const std::string& serie, const std::string& chave, TpcnTpEvento tipo,
                    const std::string& espera);
  void GravarEvento(const std::string& codigo, const std::string& serie, TpcnTpEvento tipo, const std::string& xJust);
  void Resultado(int codigo) { codigoSaida_ = codigo; }
  // Appends an error to `mensagem` as the transmission's outer trap does.
  void AcrescentarMensagem(const std::string& texto);
  // The general error handler: standard error and the status that fits the error.
  void ErroGeral(const std::exception& e);
  // A message no action handles: standard error and, with windows, an "Erro" box too.
  void MostrarErro(const std::string& texto);
  void FecharEmissor();
  // The warnings the action's windows end with: this computer's clock against the authorizer's
  // (from the last answer that carried its time), the certificate's end within 30 days.
  std::vector<std::string> Avisos();
  std::string AvisoDoRelogio();
  std::string AvisoDoCertificado();
  // An action whose windows did not carry them (none came after the answer) shows them alone.
  void MostrarAvisosPendentes();
  void CriarImpressora();
  void AplicarModeloDAMDFE();
  // The DAMDFE of `item`: its PDF in the PDF folder, then the preview. Without windows the preview
  // is that same PDF, named to the user instead of being written a second time.
  void ImprimirDAMDFE(Manifesto& item);
  // Event actions (closing, cancelling).
  int CodigoFalhaEnvio(const std::exception& e);
  bool ConfirmarDuplicidade(const std::string& chave);
  void GuardarRecibo(const std::string& codigo, const std::string& serie, const std::string& recibo);
  void EnviaMDFeTravado(const std::string& codigo, const std::string& serie);
  void ConferirManifesto(const std::string& codigo, const std::string& serie);
  // The rejections a user can fix, checked on the built manifest before anything is signed, saved
  // or sent: false, with the message and exit status set, when any fails. `documentoSalvo`: a
  // contingency document already printed, whose emission time alone can still be mended.
  bool ConferirAntesDoEnvio(const std::string& codigo, const std::string& serie, bool documentoSalvo = false);
  // Every table and index the recording will write is opened and read before anything is sent.
  void VerificarGravacao();
  std::string ChaveSalva(const std::string& codigo, const std::string& serie, const std::string& codChave);
  // With `semRespostaSegue` a query that gets no answer returns false (nothing recorded, no
  // message): used only where nothing will be sent afterwards (contingency issue). `enviadoAgora`:
  // the key has just been sent and its answer lost, which the message must not deny.
  bool AutorizadoAntes(const std::string& codigo, const std::string& serie, const std::string& chave,
                       const std::string& recibo, bool semRespostaSegue = false, bool enviadoAgora = false);
  void CompletarGravacao(const std::string& codigo, const std::string& serie, const std::string& chave,
                         const std::string& arquivo, const std::string& recibo);
  std::optional<int> GravarAutorizacao(const std::string& codigo, const std::string& serie, Manifesto& item,
                                       const std::string& recibo, const std::string& msgRetorno,
                                       const std::string& chaveAleatoria, bool completando = false);
  // Edit, `alterar` and Post of the current row, waiting (with the wait window) up to
  // EsperaBloqueio for a record another user holds (then ERegistroEmUso).
  void GravarAguardando(store::TTabela& tabela, const std::string& nome, const std::function<void()>& alterar);
  int CodigoFalhaEvento(const std::exception& e);
  std::string TextoXMLNaoEncontrado() const;
  std::string XmlRegistrado(const std::string& codigo, const std::string& serie);
  std::string ReconstruirProcessado(const std::string& chave, const std::string& arquivo);
  const TRetInfEvento& RetornoDoEvento();
  TInfEvento& PrepararEvento(const std::string& arquivoXML, TpcnTpEvento tipo);

  TVariaveisInicio v_;
  std::unique_ptr<TEmissorMDFe> EmissorMDFe_;
  std::unique_ptr<TEmissorMDFeDAMDFeClass> EmissorDAMDFE_;
  std::unique_ptr<TDM> DM_;
  int codigoSaida_ = csSucesso;
  // How long a record held by another user is waited for ([MDFE] EsperaBloqueio, seconds).
  int esperaRegistroMs_ = 30000;
  // [MDFE] Contingencia=1: new manifests at 3.00 are issued off-line (tpEmis 2).
  bool contingenciaConfigurada_ = false;
  std::ostream* erros_;
  const TTelas* telas_ = nullptr;
  bool avisoRelogioDado_ = false, avisoCertificadoDado_ = false;
};

// True when the file holds a processed document (mdfeProc with its protocol).
bool DocumentoProcessado(const std::string& arquivo);

// GeraNumeroAleatorio: eight different digits of 0-8 in random order.
std::string GeraNumeroAleatorio();

// Exit status for an error that escaped an operation: certificate, tables, INI and schemas are
// configuration (4); transport failures are communication (3); an abandoned build or a manifest
// that fails validation is the manifest's data (2).
int CodigoDoErro(const std::exception& e);

// Where a run takes its program folder, drive and answers, and where its texts go.
struct TAmbienteExecucao {
  std::string diretorioEXE;   // with a trailing "/"
  std::string drive;          // VKMDFE_DRIVE
  bool respostasSim = false;  // VKMDFE_RESPOSTAS=sim
  std::ostream* saida = nullptr;  // windows as text (standard output when null)
  std::ostream* erros = nullptr;  // the general error handler (standard error when null)
  IUiPort* ui = nullptr;          // windows instead of console text (with `telas`)
  const TTelas* telas = nullptr;  // the screens of actions 1 and 2; needs `ui`
};

// One run of the program with these arguments (after the program name). Returns the exit status.
int ExecutarPrograma(const std::vector<std::string>& argumentos, const TAmbienteExecucao& ambiente);
// The process entry: environment, standard streams.
int ExecutarPrograma(int argc, char** argv);

}  // namespace vk::app
