/*
 * Runs one invocation of the program. ExecutarPrograma(argc, argv) gathers the environment
 * (program folder, VKMDFE_DRIVE, console answers, optional Qt screens). The vector overload checks
 * the arguments, installs the UI port, builds TfrmPrincipal, runs FormCreate then FormActivate,
 * and returns the exit status. The form's constructor maps the company folder to local MDFe, XML
 * and PDF folders and sets the component defaults. FormActivate dispatches the action, shows
 * `mensagem` once, adds the clock and certificate warnings, and frees the component.
 */
#include "app/principal.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "app/textos.h"
#include "app/trava_manifesto.h"
#include "app/ui_console.h"
#include "core/texto.h"
#include "core/errors.h"
#include "core/relogio_autorizador.h"
#include "services/transporte_http.h"
#include "store/dbf.h"

namespace vk::app {
namespace {

// Case-insensitive search with strcasestr, which folds case byte by byte, so accented letters in
// the marks match only as written.
bool Contem(const std::string& texto, const char* trecho) { return strcasestr(texto.c_str(), trecho) != nullptr; }

}  // namespace

int CodigoDoErro(const std::exception& e) {
  // The exception's type is checked first; only exceptions of none of these four types fall
  // through to the message texts.
  if (dynamic_cast<const EAbort*>(&e)) return csEstado;
  if (dynamic_cast<const store::EDbf*>(&e)) return csConfiguracao;
  if (dynamic_cast<const EOnBeforePost*>(&e)) return csConfiguracao;
  if (dynamic_cast<const EHTTPException*>(&e)) return csComunicacao;
  // The operations wrap transport failures in texts of their own, so the texts decide. Order
  // matters: a manifest that fails validation may quote the schema, and a server certificate that
  // TLS refuses is a communication failure, not the company's certificate.
  struct TMarca { const char* trecho; int codigo; };
  // The first matching mark wins. For example, "Certificado do servidor recusado" stops at the
  // third entry (csComunicacao) before reaching the general "Certificado" entry (csConfiguracao).
  static const TMarca marcas[] = {
      {"Falha na validação dos dados", csEstado},
      {"não corresponde à tabela", csConfiguracao},  // a stale ERP index, found before sending
      {"Certificado do servidor", csComunicacao},
      {"Resposta inválida do WebService", csComunicacao},
      {"Certificado", csConfiguracao},
      {"UF inválida", csConfiguracao},
      {"schema", csConfiguracao},
      {"Componente DAMDFe", csConfiguracao},
      {"Erro OnBeforePost", csConfiguracao},  // the client certificate TLS could not use
      {"Inativo ou Inoperante", csComunicacao},
      {"HTTP", csComunicacao},
      {"conex", csComunicacao},
      {"Timeout", csComunicacao},
      {"tempo limite", csComunicacao},
      {"Tempo de espera esgotado", csComunicacao},
  };
  const std::string msg = e.what();
  for (const auto& m : marcas)
    if (Contem(msg, m.trecho)) return m.codigo;
  // A message matching no mark is treated as a configuration error.
  return csConfiguracao;
}

TfrmPrincipal::TfrmPrincipal(TVariaveisInicio variaveis)
    : v_(std::move(variaveis)),
      EmissorMDFe_(std::make_unique<TEmissorMDFe>()),
      DM_(std::make_unique<TDM>()),
      erros_(&std::cerr) {
  // The ERP folder is joined with backslashes and a trailing separator, so each local folder ends
  // with "/" as the header promises.
  caminhoFirma = CaminhoLocal(v_.drive, v_.diretorioFirma + "\\MDFe\\");
  caminhoXML = CaminhoLocal(v_.drive, v_.diretorioFirma + "\\MDFe\\XML\\");
  caminhoPDF = CaminhoLocal(v_.drive, v_.diretorioFirma + "\\MDFe\\PDF\\");
  // Runs after the initializer list because the printer is bound to EmissorMDFe_, which must
  // already exist.
  CriarImpressora();
  // Settings the main form carries from design time.
  auto& cfg = EmissorMDFe_->Configuracoes();
  cfg.Geral().VersaoDF = ve100a;
  cfg.Geral().ExibirErroSchema = true;
  cfg.Geral().FormatoAlerta("TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.");
  cfg.WebServices().UF("SP");
  cfg.WebServices().AguardarConsultaRet = 0;
  cfg.WebServices().IntervaloTentativas(0);
  cfg.WebServices().AjustaAguardaConsultaRet = false;
  // A carrier must keep the authorizer's answers and the processed events.
  cfg.Geral().Salvar = true;
}

TfrmPrincipal::~TfrmPrincipal() { FecharEmissor(); }

// The printer is detached from the component and destroyed first. A second call, such as from the
// destructor after FormActivate, finds both pointers null and does nothing.
void TfrmPrincipal::FecharEmissor() {
  if (EmissorDAMDFE_) EmissorDAMDFE_->EmissorMDFe(nullptr);
  EmissorDAMDFE_.reset();
  EmissorMDFe_.reset();
}

std::unique_ptr<TfrmRetornoMDFe> TfrmPrincipal::NovoRetorno() {
  // Both lambdas capture `this`, so the window must not outlive the form.
  return std::make_unique<TfrmRetornoMDFe>(
      [this] { return EmissorMDFe_->Configuracoes().Certificados().DataVenc(); }, [this] { return Avisos(); });
}

// The flag is set only when a deviation exists. With no deviation, MostrarAvisosPendentes checks
// the clock again at the end of the run.
std::string TfrmPrincipal::AvisoDoRelogio() {
  const auto desvio = DesvioRelogio();
  if (!desvio) return {};
  avisoRelogioDado_ = true;
  return AvisoRelogio(*desvio);
}

std::string TfrmPrincipal::AvisoDoCertificado() {
  // The flag is set before the read, so a certificate that fails to read still counts as handled
  // and is not tried again.
  avisoCertificadoDado_ = true;
  try {
    return AvisoCertificado(EmissorMDFe_->Configuracoes().Certificados().DataVenc(), Now());
  } catch (const std::exception&) {
    return {};  // a certificate that cannot be read has its own message
  }
}

std::vector<std::string> TfrmPrincipal::Avisos() {
  std::vector<std::string> avisos;
  // The clock warning comes first, then the certificate warning; empty texts mean no warning and
  // are dropped.
  for (std::string aviso : {AvisoDoRelogio(), AvisoDoCertificado()})
    if (!aviso.empty()) avisos.push_back(std::move(aviso));
  return avisos;
}

// Shows only the warnings that no return window already gave. If the window cannot be built or
// shown, the warnings go to the error stream instead.
void TfrmPrincipal::MostrarAvisosPendentes() {
  std::vector<std::string> avisos;
  if (!avisoRelogioDado_) avisos.push_back(AvisoDoRelogio());
  if (!avisoCertificadoDado_ && EmissorMDFe_) avisos.push_back(AvisoDoCertificado());
  avisos.erase(std::remove(avisos.begin(), avisos.end(), std::string()), avisos.end());
  if (avisos.empty()) return;
  try {
    TfrmRetornoMDFe janela([this] { return EmissorMDFe_->Configuracoes().Certificados().DataVenc(); });
    for (const auto& a : avisos) janela.Adicionar(a);
    janela.ShowModal();
  } catch (const std::exception&) {
    for (const auto& a : avisos) Erros() << "VKMDFe: " << a << std::endl;
  }
}

// Any exception escapes to ExecutarPrograma, which reports it and ends the run with
// csConfiguracao.
void TfrmPrincipal::FormCreate() {
  ConfiguraConexaoBD();
  CarregaDadosEmpresa();
  ConfiguraEmissorMDFe();
  CriaTabela();
}

void TfrmPrincipal::AcrescentarMensagem(const std::string& texto) {
  // "\r\r" separates entries, and the first has none. For example, adding "A" and then "B" gives
  // "A\r\rB".
  mensagem = mensagem.empty() ? texto : mensagem + "\r\r" + texto;
}

void TfrmPrincipal::MostrarErro(const std::string& texto) {
  Erros() << "VKMDFe: " << QuebrasDeLinha(texto) << std::endl;
  // A desktop user never sees standard error.
  if (telas_) UiPort().MessageDlgBr(TituloMsgDlg(TMsgDlgType::mtError), texto, TMsgDlgType::mtError, mbOK);
}

void TfrmPrincipal::ErroGeral(const std::exception& e) {
  if (!dynamic_cast<const EAbort*>(&e)) MostrarErro(e.what());  // the abort's reason is in `mensagem`
  Resultado(CodigoDoErro(e));
}

int TfrmPrincipal::FormActivate() {
  int acao = 0;
  // A non-numeric action ends the run at once with csLinhaComando, without warnings.
  if (!TentarInteiro(v_.acao, acao)) {
    MostrarErro(MensagemInteiroInvalido(v_.acao));
    FecharEmissor();
    return csLinhaComando;
  }
  // Clears the authorizer time and both flags, so the warnings reflect only this run's answers.
  EsquecerHoraAutorizador();
  avisoRelogioDado_ = avisoCertificadoDado_ = false;
  try {
    switch (acao) {
      // Actions that open screens. Without the matching screen, each ends with csLinhaComando and
      // a console message.
      case 1: case 2: case 6: case 7:
        if (telas_ && acao == 1) {
          telas_->Configuracoes(*this);
          Resultado(csSucesso);
          break;
        }
        if (telas_ && ((acao == 7 && telas_->CadMDFe) || (acao == 6 && telas_->ManifestoEletronico))) {
          // Closing the screen normally ends the run well, whatever the actions started from it returned.
          (acao == 7 ? telas_->CadMDFe : telas_->ManifestoEletronico)(*this);
          // Clearing `mensagem` keeps the end-of-run window from appearing after the screen has
          // closed.
          mensagem.clear();
          Resultado(csSucesso);
          break;
        }
        if (telas_ && acao == 2) {  // the return window, empty
          NovoRetorno()->ShowModal();
          Resultado(csSucesso);
          break;
        }
        Erros() << "VKMDFe: a ação " << acao << " abre uma tela, que não está disponível no modo console."
                  << std::endl;
        Resultado(csLinhaComando);
        break;
      case 3: StatusServico(); break;
      case 4: case 5: case 8: case 9: {
        // One action per manifest at a time, across processes, for the whole action.
        const std::string codigo = StrZero2(v_.numLanc, 9, 0), serie = StrZero2(v_.serieLanc, 3, 0);
        TTravaManifesto trava(caminhoFirma, codigo, serie);
        if (!trava.Obtida()) {
          mensagem = MensagemManifestoEmUso(codigo, serie);
          Resultado(csEstado);
          break;
        }
        if (acao == 4) EnviaMDFe(v_.numLanc, v_.serieLanc);
        if (acao == 5) ConsultaMDFePorRecibo(v_.numLanc, v_.serieLanc);
        if (acao == 8) EncerraMDFe(v_.numLanc, v_.serieLanc);
        if (acao == 9) CancelaMDFe(v_.numLanc, v_.serieLanc, "Dados incorretos");
        break;
      }
      case 99: ListarParametros(); Resultado(csSucesso); break;
      default:
        MostrarErro("código de ação desconhecido: " + std::to_string(acao));
        Resultado(csLinhaComando);
        break;
    }
    // Any action that left text shows it here, once, in a return window that ends with the
    // warnings.
    if (!mensagem.empty()) {
      auto janela = NovoRetorno();
      janela->DefinirTexto(mensagem);
      janela->ShowModal();
    }
  } catch (const std::exception& e) {
    // Errors from the action or from the window are reported here; the authorizer actions still
    // show their pending warnings afterwards.
    ErroGeral(e);
  }
  // The actions that speak to the authorizer always end with the warnings.
  if (acao == 3 || acao == 4 || acao == 5 || acao == 8 || acao == 9) MostrarAvisosPendentes();
  // The component is freed before the status is returned; the destructor's later call then does
  // nothing.
  FecharEmissor();
  return codigoSaida_;
}

int ExecutarPrograma(const std::vector<std::string>& argumentos, const TAmbienteExecucao& ambiente) {
  std::ostream& saida = ambiente.saida ? *ambiente.saida : std::cout;
  std::ostream& erros = ambiente.erros ? *ambiente.erros : std::cerr;
  // Missing arguments and an invalid number or series both end before any UI port or form exists.
  if (argumentos.empty()) {
    erros << kLinhaUso << std::endl;
    return csLinhaComando;
  }
  const auto argumento = [&](std::size_t i) { return i < argumentos.size() ? argumentos[i] : std::string(); };
  if (const std::string problema = ProblemaNumeroSerie(argumento(1), argumento(2), argumento(3)); !problema.empty()) {
    erros << "VKMDFe: " << problema << std::endl << kLinhaUso << std::endl;
    return csLinhaComando;
  }
  TUiConsole ui(saida, ambiente.respostasSim);
  // The port stays set for the whole life of the form. The form is destroyed when the block
  // closes, before the port is cleared, and the console `ui` outlives both.
  SetUiPort(ambiente.ui ? ambiente.ui : &ui);
  int codigo = csSucesso;
  {
    TfrmPrincipal principal(CalcularVariaveisInicio(argumentos, ambiente.diretorioEXE, ambiente.drive));
    principal.SaidaErros(erros);
    if (ambiente.ui) principal.UsarTelas(ambiente.telas);
    try {
      principal.FormCreate();
      // Preparar gets a form that has already started, and only when real windows are in use.
      if (ambiente.ui && ambiente.telas && ambiente.telas->Preparar) ambiente.telas->Preparar(principal);
      codigo = principal.FormActivate();
    } catch (const std::exception& e) {
      erros << "VKMDFe: " << QuebrasDeLinha(e.what()) << std::endl;
      if (ambiente.ui) UiPort().MessageDlgBr(TituloMsgDlg(TMsgDlgType::mtError), e.what(), TMsgDlgType::mtError, mbOK);
      // Start-up and unhandled failures here are always configuration errors, without going
      // through CodigoDoErro.
      codigo = csConfiguracao;
    }
  }
  SetUiPort(nullptr);
  return codigo;
}

int ExecutarPrograma(int argc, char** argv) {
  TAmbienteExecucao ambiente;
  ambiente.diretorioEXE = DiretorioExecutavel();
  // When VKMDFE_DRIVE is unset, the drive is empty and ERP paths hang under "/".
  const char* drive = std::getenv("VKMDFE_DRIVE");
  ambiente.drive = drive ? drive : "";
  ambiente.respostasSim = TUiConsole::RespostasSimDoAmbiente();
  const TTelas* telas = Telas();
  // Qt screens are used only when Telas() offers an Iniciar and the environment chooses Qt. If
  // Iniciar returns null, the run stays in console mode.
  if (telas && telas->Iniciar && ModoUiDoAmbiente() == TModoUi::Qt) {
    ambiente.ui = telas->Iniciar(argc, argv);
    if (ambiente.ui) ambiente.telas = telas;
  }
  // argv[0], the program name, is dropped, so argument 0 is the company folder.
  return ExecutarPrograma(std::vector<std::string>(argv + 1, argv + argc), ambiente);
}

}  // namespace vk::app
