/*
 * Turns manifests into a prepared report and delivers it as a PDF, a preview or a print.
 * PrepararDAMDFe checks the template path, warns once about an unusable logo and reads the
 * template once. Then, for each manifest, it reloads the shared data sets and appends that
 * manifest's pages. ExportarPdfDAMDFe writes the result after filtering the file name and setting
 * the document properties. MostrarOuImprimir previews it, asks for a printer or prints it
 * directly, and falls back to a PDF announced through the UI port when the process has no widget
 * application.
 */
#include "print/damdfe.h"

#include <QApplication>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <filesystem>

#include "core/errors.h"
#include "core/arquivo.h"
#include "core/ui_port.h"
#include "mdfe/leiaute300.h"
#include "print/logo.h"

namespace vk {

namespace {

std::string Aparado(const std::string& s) {
  const auto ini = s.find_first_not_of(" \t\r\n");
  if (ini == std::string::npos) return {};
  // Strips leading and trailing blanks, tabs and line breaks; text made only of these gives "".
  return s.substr(ini, s.find_last_not_of(" \t\r\n") - ini + 1);
}

// The folder of the PDF files, created when missing (the current folder when none is set).
std::filesystem::path PastaPdf(const std::string& PathPDF) {
  const std::filesystem::path pasta = PathPDF.empty() ? std::filesystem::path(".") : std::filesystem::path(PathPDF);
  std::error_code ec;
  // The error code is ignored: the is_directory check below decides, whether the folder already
  // existed or could not be created.
  std::filesystem::create_directories(pasta, ec);
  if (!std::filesystem::is_directory(pasta))
    throw EVKException("Não foi possível criar a pasta dos arquivos PDF \"" + pasta.string() + "\".");
  return pasta;
}

}  // namespace

void VerificarArquivoDAMDFe(const std::string& FastFile) {
  if (Aparado(FastFile).empty()) throw EVKException("Caminho do arquivo de impressão do DAMDFe não assinalado.");
  if (!std::filesystem::is_regular_file(FastFile))
    throw EVKException("Caminho do arquivo de impressão do DAMDFe \"" + FastFile + "\" inválido.");
}

void AvisarProblemaLogo(const std::string& Logo, std::string& avisado) {
  if (Logo.empty()) return;
  const std::string problema = ProblemaLogo(Logo);
  if (problema.empty()) return;
  const std::string mensagem = MensagemProblemaLogo(Logo, problema);
  // The last message given is not shown again, so a caller reusing avisado warns only once for
  // each distinct problem.
  if (mensagem == avisado) return;
  avisado = mensagem;
  UiPort().MessageDlgBr(TituloMsgDlg(TMsgDlgType::mtWarning), mensagem, TMsgDlgType::mtWarning, mbOK);
}

relatorio::TRelatorioPreparado PrepararDAMDFe(const std::vector<const TMDFe*>& manifestos, const TOpcoesDAMDFe& opcoes) {
  VerificarArquivoDAMDFe(opcoes.FastFile);
  std::string avisado;
  AvisarProblemaLogo(opcoes.Logo, avisado);
  // The template is parsed once and shared read-only, so each manifest's report reuses it.
  const auto modelo = std::make_shared<const relatorio::TModeloRelatorio>(relatorio::LerModeloRelatorio(opcoes.FastFile));
  relatorio::TRelatorioPreparado tudo;
  relatorio::TDadosRelatorio dados;
  for (const TMDFe* m : manifestos) {
    if (!m) continue;
    // Each loader empties and refills its own sets, so one dados object serves every manifest
    // without the previous manifest's rows remaining.
    CarregarDadosDAMDFe(*m, opcoes, dados);
    // The moment of printing in the issuer state's time, like the document's own date-times.
    const TDateTime agora = opcoes.Agora.IsZero() ? AgoraUF(UFDoFuso(m->emit.enderEmit.UF, m->Ide.cUF)) : opcoes.Agora;
    tudo.Anexar(relatorio::PrepararRelatorio(modelo, dados, agora));
  }
  return tudo;
}

std::string ChaveDAMDFe(const TMDFe& MDFe) {
  const std::string& id = MDFe.infMDFe.ID;
  // "MDFe" plus 44 digits is 48 characters, and this keeps the 44 digits. An ID of 44 characters
  // or fewer is returned whole.
  return id.size() > 44 ? id.substr(id.size() - 44) : id;
}

std::string ExportarPdfDAMDFe(const relatorio::TRelatorioPreparado& relatorio, const std::string& PathPDF,
                              const std::string& nome, const std::string& titulo, const std::string& Sistema) {
  // The name comes from a key: only its digits and the "-evento" suffix reach the file system.
  std::string arquivo;
  // Keeps digits, '-' and lowercase ASCII letters and drops everything else, path separators
  // included; a name left empty throws below.
  for (char c : nome)
    if ((c >= '0' && c <= '9') || c == '-' || (c >= 'a' && c <= 'z')) arquivo += c;
  if (arquivo.empty()) throw EVKException("MDF-e sem chave de acesso: não é possível gerar o PDF do DAMDFe.");
  const std::string caminho = (PastaPdf(PathPDF) / (arquivo + ".pdf")).string();
  const std::string sistema = Sistema.empty() ? std::string(kSistemaPadraoDAMDFe) : Sistema;
  relatorio::TPropriedadesPdf p;
  p.autor = p.criador = p.produtor = sistema;
  p.titulo = p.assunto = p.palavrasChave = titulo;
  relatorio::ExportarPdf(relatorio, caminho, p);
  return caminho;
}

std::string GerarPdfDAMDFe(const TMDFe& MDFe, const TOpcoesDAMDFe& opcoes) {
  const auto rel = PrepararDAMDFe({&MDFe}, opcoes);
  const std::string chave = ChaveDAMDFe(MDFe);
  return ExportarPdfDAMDFe(rel, opcoes.PathPDF, chave, chave, opcoes.Sistema);
}

void MostrarOuImprimir(const relatorio::TRelatorioPreparado& rel, bool MostrarPreview, bool SelecionaImpressora,
                       int NumCopias, const TDestinoSemTela& semTela) {
  // With no pages, nothing is shown or printed and no PDF is written.
  if (rel.Paginas() == 0) return;
  // qobject_cast gives null for a plain QCoreApplication or for no application at all, which means
  // no dialog can be opened.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    // No screen to preview on or to choose a printer from: the user still gets the document.
    const std::string pasta =
        semTela.PathPDF.empty() ? (std::filesystem::temp_directory_path() / "VKMDFe").string() : semTela.PathPDF;
    const std::string caminho = ExportarPdfDAMDFe(rel, pasta, semTela.nome, semTela.nome, semTela.Sistema);
    UiPort().MostrarDocumento(caminho, MostrarPreview ? "Visualização do DAMDFe (PDF)" : "Impressão do DAMDFe (PDF)");
    return;
  }
  QPrinter impressora(QPrinter::HighResolution);
  impressora.setFullPage(true);
  // A copy count of zero or below prints one copy.
  impressora.setCopyCount(std::max(1, NumCopias));
  impressora.setDocName("DAMDFe");
  if (MostrarPreview) {
    QPrintPreviewDialog previa(&impressora);
    previa.setWindowTitle("DAMDFe");
    QObject::connect(&previa, &QPrintPreviewDialog::paintRequested,
                     [&rel](QPrinter* p) { relatorio::Imprimir(rel, *p); });
    previa.exec();
    return;
  }
  if (SelecionaImpressora) {
    QPrintDialog dialogo(&impressora);
    // Cancelling the printer dialog prints nothing.
    if (dialogo.exec() != QDialog::Accepted) return;
  }
  relatorio::Imprimir(rel, impressora);
}

void ImprimirDAMDFe(const std::vector<const TMDFe*>& manifestos, const TOpcoesDAMDFe& opcoes) {
  // The no-screen PDF is named after the first manifest's key, or "damdfe" when the list is empty
  // or its first entry is null.
  const std::string nome = manifestos.empty() || !manifestos.front() ? "damdfe" : ChaveDAMDFe(*manifestos.front());
  MostrarOuImprimir(PrepararDAMDFe(manifestos, opcoes), opcoes.MostrarPreview, opcoes.SelecionaImpressora,
                    opcoes.NumCopias, {opcoes.PathPDF, nome, opcoes.Sistema});
}

}  // namespace vk
