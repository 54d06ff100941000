// The DAMDFE printer of the main form and its design-time settings.
#include "app/principal.h"
#include "app/textos.h"
#include "core/ui_port.h"
#include "print/emissor_mdfe_damdfe_fr.h"

namespace vk::app {

// Creates the DAMDFE printer and binds it to the manifest component, so EmissorMDFe_ must already
// exist. The static cast reaches settings that only the FR printer type has.
void TfrmPrincipal::CriarImpressora() {
  EmissorDAMDFE_ = std::make_unique<TEmissorMDFeDAMDFEFR>();
  EmissorDAMDFE_->EmissorMDFe(EmissorMDFe_.get());
  auto& d = *EmissorDAMDFE_;
  d.ImprimirHoraSaida = false;
  d.MostrarPreview = true;
  d.MostrarStatus = true;
  d.TipoDAMDFe = tiSemGeracao;
  d.TamanhoPapel = tpA4;
  d.NumCopias = 1;
  d.ImprimirDescPorc = false;
  d.MargemInferior = 0.8;
  d.MargemSuperior = 0.8;
  d.MargemEsquerda = 0.6;
  d.MargemDireita = 0.51;
  d.MDFeCancelada = false;
  auto& fr = static_cast<TEmissorMDFeDAMDFEFR&>(d);
  fr.SelecionaImpressora = false;
  fr.EspessuraBorda = 1;
}

// The PDF is always written first. With screens, the printer's own preview follows. In console
// mode, the same PDF in the PDF folder is named to the user, titled as a preview because
// CriarImpressora sets MostrarPreview to true.
void TfrmPrincipal::ImprimirDAMDFE(Manifesto& item) {
  item.ImprimirPDF();
  if (telas_) {
    item.Imprimir();
    return;
  }
  UiPort().MostrarDocumento(ArquivoNaPasta(caminhoPDF, ChaveDoId(item.MDFe.infMDFe.ID) + ".pdf"),
                            EmissorDAMDFE_->MostrarPreview ? "Visualização do DAMDFe (PDF)" : "Impressão do DAMDFe (PDF)");
}

// Needs CriarImpressora to have run, since the dereference and the cast expect the FR printer that
// it made.
void TfrmPrincipal::AplicarModeloDAMDFE() {
  static_cast<TEmissorMDFeDAMDFEFR&>(*EmissorDAMDFE_).FastFile = arquivoModeloDAMDFE;
}

}  // namespace vk::app
