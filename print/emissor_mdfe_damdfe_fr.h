#pragma once
// The DAMDFE printer of the MDF-e component: reads the report templates of Report/, fills them
// from the component's manifests (or events) and previews, prints or exports them to PDF.
#include <optional>
#include <string>

#include "print/damdfe.h"
#include "print/dados_relatorio.h"
#include "services/damdfe_base.h"
#include "services/evento_mdfe.h"

namespace vk {

// The printer's data module: the named data sets the templates read and what they came from.
class TDMEmissorMDFeDAMDFEFR {
 public:
  relatorio::TDadosRelatorio Dados;
  const TMDFe* MDFe = nullptr;
  const TEventoMDFe* Evento = nullptr;

  // Parametros, Identificacao, Emitente, Documentos and the modal sets of a manifest.
  void CarregarDAMDFe(const TMDFe& AMDFe, const TOpcoesDadosDAMDFe& opcoes);
  void CarregarEventos(const TEventoMDFe& AEvento);
};

class TEmissorMDFeDAMDFEFR : public TEmissorMDFeDAMDFeClass {
 public:
  TEmissorMDFeDAMDFEFR() = default;

  std::string FastFile;        // the DAMDFE template file
  std::string FastFileEvento;  // the event template file
  bool SelecionaImpressora = false;
  TDMEmissorMDFeDAMDFEFR& dmDAMDFe() { return FdmDAMDFe; }
  int EspessuraBorda = 1;
  double TamanhoCanhoto = 0;       // not used
  double AlturaEstampaFiscal = 0;  // not used

  // The report prepared for every manifest of the component (or for its events); nothing when the
  // template file is empty or preparing fails.
  std::optional<relatorio::TRelatorioPreparado> PreparedReport();
  std::optional<relatorio::TRelatorioPreparado> PreparedReportEvento();

  void ImprimirDAMDFe(TMDFe* MDFe = nullptr) override;
  void ImprimirDAMDFePDF(TMDFe* MDFe = nullptr) override;
  void ImprimirEVENTO(TMDFe* MDFe = nullptr) override;
  void ImprimirEVENTOPDF(TMDFe* MDFe = nullptr) override;

 private:
  TOpcoesDadosDAMDFe Opcoes() const;
  relatorio::TRelatorioPreparado PrepararDAMDFeRelatorio(TMDFe* MDFe);
  relatorio::TRelatorioPreparado PrepararEventoRelatorio();
  TDMEmissorMDFeDAMDFEFR FdmDAMDFe;
  std::string logoAvisado_;  // the logo problem already told to the user
};

}  // namespace vk
