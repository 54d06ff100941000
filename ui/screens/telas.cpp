/*
 * Builds the table of screen entry points the app layer calls, each one a lambda over the Qt
 * implementations. Iniciar creates the application and returns a function-static TUiQt, so every
 * call yields the same port. Preparar ties the MDF-e web services' waits and exchanges to the wait
 * window and gives the port the certificate store folder. The other entries open the
 * configuration, register and manifest screens.
 */
#include "ui/screens/telas.h"

#include <QApplication>

#include "app/principal.h"
#include "services/webservices.h"
#include "ui/common/aguarde.h"
#include "ui/common/mr_enter.h"
#include "ui/common/ui_qt.h"
#include "ui/screens/cad_mdfe.h"
#include "ui/screens/configuracoes_mdfe.h"
#include "ui/screens/manifesto_eletronico.h"

namespace vk::ui {

app::TTelas TelasQt() {
  app::TTelas t;
  t.Iniciar = [](int& argc, char** argv) -> IUiPort* {
    CriarAplicacao(argc, argv);
    // The main form's Enter advance, for every window of the run.
    static TMREnter* enter = [] {
      auto* e = new TMREnter(qApp);
      e->ConfigurarComoPrincipal();
      return e;
    }();
    (void)enter;
    static TUiQt porta;
    return &porta;
  };
  t.Preparar = [](app::TfrmPrincipal& principal) {
    // The waits between receipt polls keep the wait window painted and ticking.
    auto& ws = principal.EmissorMDFe().WebServices();
    ws.Relogio.Aguardar = [](unsigned ms) { AguardarProcessando(ms); };
    // So do the exchanges themselves.
    if (!ws.Transporte) ws.Transporte = TransporteProcessando();
    // Only the Qt port takes the store folder, and any other active port is left alone.
    if (auto* porta = dynamic_cast<TUiQt*>(&UiPort()))
      porta->PastaLoja(principal.EmissorMDFe().Configuracoes().Certificados().PastaLoja());
  };
  t.Configuracoes = [](app::TfrmPrincipal& principal) {
    // The file name is appended directly to diretorioEXE, so that folder string must end with a
    // separator.
    TfrmConfiguracoesMDFe tela(principal.Variaveis().diretorioEXE + "VKMDFe.ini", [&principal] {
      return principal.EmissorMDFe().Configuracoes().Certificados().SelecionarCertificado();
    });
    // Reads the module at call time, so a selection made in the dialog is reflected.
    tela.moduloEscolhido = [&principal] { return principal.EmissorMDFe().Configuracoes().Certificados().ModuloPKCS11; };
    tela.Executar();
  };
  t.CadMDFe = [](app::TfrmPrincipal& principal) { AbrirCadMDFe(principal); };
  t.ManifestoEletronico = [](app::TfrmPrincipal& principal) { AbrirManifestoEletronico(principal); };
  return t;
}

}  // namespace vk::ui
