#pragma once
// DAMDFE printing: prepares the report of one or more manifests from a template file and exports
// it to PDF, previews it or prints it. The printer component of the MDF-e component wraps these.
#include <string>
#include <vector>

#include "mdfe/mdfe_classes.h"
#include "print/damdfe_dados.h"
#include "print/renderizador.h"

namespace vk {

struct TOpcoesDAMDFe : TOpcoesDadosDAMDFe {
  std::string FastFile;       // the DAMDFE template file
  std::string PathPDF;        // folder of the PDF files (created when missing)
  bool MostrarPreview = true;
  bool SelecionaImpressora = false;
  int NumCopias = 1;
};

// Checks the template file: "Caminho do arquivo de impressão do DAMDFe não assinalado." when
// empty, "Caminho do arquivo de impressão do DAMDFe \"<file>\" inválido." when missing.
void VerificarArquivoDAMDFe(const std::string& FastFile);

// When Logo is set but cannot be drawn, tells the user which file and why through the UI port,
// unless that very message was already given (`avisado` keeps the last one given).
void AvisarProblemaLogo(const std::string& Logo, std::string& avisado);

// Prepares the report for the manifests in order, each one's pages after the previous one's.
// Throws EVKException (the messages above, template and drawing errors).
relatorio::TRelatorioPreparado PrepararDAMDFe(const std::vector<const TMDFe*>& manifestos, const TOpcoesDAMDFe& opcoes);

// The last 44 characters of infMDFe.ID.
std::string ChaveDAMDFe(const TMDFe& MDFe);

// Writes PathPDF + key + ".pdf" (creating the folder) and returns the file's path. The PDF's
// author, creator and producer are Sistema; title, subject and keywords the key.
std::string GerarPdfDAMDFe(const TMDFe& MDFe, const TOpcoesDAMDFe& opcoes);

// Writes a prepared report to PathPDF + nome + ".pdf" (creating the folder) with the DAMDFE's
// document properties: author, creator and producer = Sistema (or the printer's own name),
// title, subject and keywords = titulo. Returns the file's path.
std::string ExportarPdfDAMDFe(const relatorio::TRelatorioPreparado& relatorio, const std::string& PathPDF,
                              const std::string& nome, const std::string& titulo, const std::string& Sistema);

// Where a preview or a print goes when there is no screen: the PDF file PathPDF + nome + ".pdf"
// (the system's temporary folder when PathPDF is empty), whose path the UI port is then told.
struct TDestinoSemTela {
  std::string PathPDF;
  std::string nome;
  std::string Sistema;
};

// Shows the preview window (MostrarPreview) or prints NumCopias copies, asking for the printer
// only when SelecionaImpressora is set. Without a widget application (no screen, console mode) it
// never fails for that: it writes the PDF of `semTela` and tells its path through the UI port.
void MostrarOuImprimir(const relatorio::TRelatorioPreparado& relatorio, bool MostrarPreview, bool SelecionaImpressora,
                       int NumCopias, const TDestinoSemTela& semTela);
void ImprimirDAMDFe(const std::vector<const TMDFe*>& manifestos, const TOpcoesDAMDFe& opcoes);

}  // namespace vk
