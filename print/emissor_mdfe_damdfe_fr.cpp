/*
 * Drives the DAMDFE and event reports. The data module loads the named data sets from a manifest
 * or from the component's event set and keeps a pointer to the source. The printer checks the
 * template file, parses it, fills the data module and then prepares, previews, prints or exports
 * the result. With no manifest given, every manifest of the owning component is loaded in turn
 * against the same parsed template, and the prepared pages are appended into one report. The
 * PreparedReport variants wrap preparation so that failures give an empty optional instead of an
 * exception.
 */
#include "print/emissor_mdfe_damdfe_fr.h"

#include <filesystem>

#include "print/damdfe_eventos.h"
#include "services/emissor_mdfe.h"
#include "services/manifestos.h"

namespace vk {

namespace {

// Trims blanks, tabs and line breaks at both ends; an all-blank string gives empty, so a path of
// spaces counts as unset.
std::string Aparado(const std::string& s) {
  const auto ini = s.find_first_not_of(" \t\r\n");
  if (ini == std::string::npos) return {};
  return s.substr(ini, s.find_last_not_of(" \t\r\n") - ini + 1);
}

// Parses the template once into a shared immutable model, which the loop over manifests reuses for
// every preparation.
std::shared_ptr<const relatorio::TModeloRelatorio> Modelo(const std::string& arquivo) {
  return std::make_shared<const relatorio::TModeloRelatorio>(relatorio::LerModeloRelatorio(arquivo));
}

}  // namespace

void TDMEmissorMDFeDAMDFEFR::CarregarDAMDFe(const TMDFe& AMDFe, const TOpcoesDadosDAMDFe& opcoes) {
  // The pointer is kept, not a copy: the caller's manifest must stay alive while this member is
  // read.
  MDFe = &AMDFe;
  CarregarDadosDAMDFe(AMDFe, opcoes, Dados);
}

void TDMEmissorMDFeDAMDFEFR::CarregarEventos(const TEventoMDFe& AEvento) {
  Evento = &AEvento;
  CarregarDadosEventos(AEvento, Dados);
}

// Collects the printer's settings for the data sets; Agora is left at its default here.
TOpcoesDadosDAMDFe TEmissorMDFeDAMDFEFR::Opcoes() const {
  TOpcoesDadosDAMDFe o;
  o.Logo = Logo;
  o.Sistema = Sistema;
  o.Usuario = Usuario;
  o.Site = Site;
  o.ProtocoloMDFe = ProtocoloMDFe;
  o.MDFeCancelada = MDFeCancelada;
  return o;
}

relatorio::TRelatorioPreparado TEmissorMDFeDAMDFEFR::PrepararDAMDFeRelatorio(TMDFe* MDFe) {
  // The template is checked and parsed before any data set is loaded, so a bad template fails
  // before Dados changes.
  VerificarArquivoDAMDFe(FastFile);
  const auto modelo = Modelo(FastFile);
  const TOpcoesDadosDAMDFe opcoes = Opcoes();
  // logoAvisado_ is passed along so that a logo problem that was already told is not repeated on
  // every print.
  AvisarProblemaLogo(Logo, logoAvisado_);
  if (MDFe) {
    FdmDAMDFe.CarregarDAMDFe(*MDFe, opcoes);
    // An explicit manifest takes precedence over the component's manifests and needs no component.
    return relatorio::PrepararRelatorio(modelo, FdmDAMDFe.Dados);
  }
  // The component is required only when no manifest was passed.
  if (!EmissorMDFe()) throw EVKException("Propriedade EmissorMDFe não assinalada.");
  relatorio::TRelatorioPreparado tudo;
  auto& manifestos = EmissorMDFe()->Manifestos();
  // Each manifest reloads the same Dados before its report is prepared and appended; with no
  // manifests nothing is appended.
  for (std::size_t i = 0; i < manifestos.Count(); ++i) {
    FdmDAMDFe.CarregarDAMDFe(manifestos[i].MDFe, opcoes);
    tudo.Anexar(relatorio::PrepararRelatorio(modelo, FdmDAMDFe.Dados));
  }
  return tudo;
}

relatorio::TRelatorioPreparado TEmissorMDFeDAMDFEFR::PrepararEventoRelatorio() {
  // An empty path and a path that is not a regular file are rejected before parsing, each with its
  // own message.
  if (Aparado(FastFileEvento).empty()) throw EVKException("Caminho do arquivo de impressão do EVENTO não assinalado.");
  if (!std::filesystem::is_regular_file(FastFileEvento))
    throw EVKException("Caminho do arquivo de impressão do EVENTO \"" + FastFileEvento + "\" inválido.");
  const auto modelo = Modelo(FastFileEvento);
  if (!EmissorMDFe()) throw EVKException("Propriedade EmissorMDFe não assinalada.");
  // The component always owns its event set, so "Evento não foi assinalado." cannot arise here.
  FdmDAMDFe.CarregarEventos(EmissorMDFe()->EventoMDFe());
  // The first manifest, when there is one, also fills the DAMDFE sets, so event templates can read
  // its fields alongside Eventos.
  if (EmissorMDFe()->Manifestos().Count() > 0)
    FdmDAMDFe.CarregarDAMDFe(EmissorMDFe()->Manifestos()[0].MDFe, Opcoes());
  return relatorio::PrepararRelatorio(modelo, FdmDAMDFe.Dados);
}

std::optional<relatorio::TRelatorioPreparado> TEmissorMDFeDAMDFEFR::PreparedReport() {
  // An unset template gives nothing without trying to prepare; any std::exception during
  // preparation, such as an unset component or a template error, becomes nullopt, and so does a
  // report with zero pages.
  if (Aparado(FastFile).empty()) return std::nullopt;
  try {
    auto rel = PrepararDAMDFeRelatorio(nullptr);
    if (rel.Paginas() == 0) return std::nullopt;
    return rel;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<relatorio::TRelatorioPreparado> TEmissorMDFeDAMDFEFR::PreparedReportEvento() {
  if (Aparado(FastFileEvento).empty()) return std::nullopt;
  try {
    return PrepararEventoRelatorio();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void TEmissorMDFeDAMDFEFR::ImprimirDAMDFe(TMDFe* MDFe) {
  const auto rel = PrepararDAMDFeRelatorio(MDFe);
  // A report with zero pages is neither shown nor printed.
  if (rel.Paginas() == 0) return;
  std::string nome = "damdfe";
  // File name: the given manifest's key, else the component's first manifest's key, else "damdfe".
  if (MDFe) nome = ChaveDAMDFe(*MDFe);
  else if (EmissorMDFe() && EmissorMDFe()->Manifestos().Count() > 0) nome = ChaveDAMDFe(EmissorMDFe()->Manifestos()[0].MDFe);
  MostrarOuImprimir(rel, MostrarPreview, SelecionaImpressora, NumCopias, {PathPDF(), nome, Sistema});
}

void TEmissorMDFeDAMDFEFR::ImprimirDAMDFePDF(TMDFe* MDFe) {
  const auto rel = PrepararDAMDFeRelatorio(MDFe);
  if (rel.Paginas() == 0) return;
  std::vector<const TMDFe*> alvos;
  if (EmissorMDFe()) {
    auto& manifestos = EmissorMDFe()->Manifestos();
    // When the component is set, all of its manifests are targets even if a manifest was passed;
    // each export uses the prepared report with the key as both name and title.
    for (std::size_t i = 0; i < manifestos.Count(); ++i) alvos.push_back(&manifestos[i].MDFe);
  } else if (MDFe) {
    alvos.push_back(MDFe);
  }
  const std::string pasta = PathPDF();
  for (const TMDFe* m : alvos) {
    const std::string chave = ChaveDAMDFe(*m);
    ExportarPdfDAMDFe(rel, pasta, chave, chave, Sistema);
  }
}

void TEmissorMDFeDAMDFEFR::ImprimirEVENTO(TMDFe* /*MDFe*/) {
  const auto rel = PrepararEventoRelatorio();
  // PrepararEventoRelatorio has already thrown when the component is unset, so EmissorMDFe() is
  // non-null here.
  const auto& eventos = EmissorMDFe()->EventoMDFe().Evento;
  // For example, an event whose chMDFe is K is saved under the name "K-evento"; with no events the
  // name is "evento".
  const std::string nome = eventos.Count() > 0 ? eventos[0].InfEvento.chMDFe + "-evento" : "evento";
  MostrarOuImprimir(rel, MostrarPreview, SelecionaImpressora, NumCopias, {PathPDF(), nome, Sistema});
}

void TEmissorMDFeDAMDFEFR::ImprimirEVENTOPDF(TMDFe* /*MDFe*/) {
  const auto rel = PrepararEventoRelatorio();
  const auto& eventos = EmissorMDFe()->EventoMDFe().Evento;
  // Unlike ImprimirEVENTO, this returns silently when there are no events or no pages.
  if (rel.Paginas() == 0 || eventos.Count() == 0) return;
  const std::string nome = eventos[0].InfEvento.chMDFe + "-evento";
  ExportarPdfDAMDFe(rel, PathPDF(), nome, nome, Sistema);
}

}  // namespace vk
