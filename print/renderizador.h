#pragma once
// Lays a template out over its data (pages of drawing primitives in millimetres) and draws the
// pages with QPainter on any paint device: PDF through QPdfWriter, paper through QPrinter, images
// for previews and tests.
#include <QByteArray>
#include <QImage>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "print/codigo_barras.h"
#include "print/dados_relatorio.h"
#include "print/modelo_relatorio.h"

namespace vk::relatorio {

// Document properties written into a PDF (its information dictionary).
struct TPropriedadesPdf {
  std::string titulo, autor, criador, produtor, assunto, palavrasChave;
};

struct TPrimitiva {
  const TElemento* elemento = nullptr;  // style; lives in the page's template
  TTipoBanda banda = TTipoBanda::Titulo;  // kind of band it was drawn in
  double fonte = 0;                     // points actually used for a text (after encolher)
  QRectF area;                          // mm from the page's top-left corner; a line goes from
                                        // topLeft() to bottomRight()
  QString texto;                        // text to draw (page markers still inside)
  std::shared_ptr<const QImage> imagem;
  std::shared_ptr<const std::vector<TBarra>> barras;
  std::shared_ptr<const std::vector<TModuloQR>> modulosQR;
};

struct TPaginaPreparada {
  std::shared_ptr<const TModeloRelatorio> modelo;
  int numero = 1;  // within its own report (a report appended later counts from 1 again)
  int total = 1;
  std::vector<TPrimitiva> primitivas;  // in drawing order
};

// A prepared report: the pages, ready to be drawn as many times as needed.
class TRelatorioPreparado {
 public:
  int Paginas() const { return static_cast<int>(paginas_.size()); }
  const TPaginaPreparada& Pagina(int i) const { return paginas_.at(static_cast<std::size_t>(i)); }
  const std::vector<TPaginaPreparada>& Todas() const { return paginas_; }
  // Appends the pages of another prepared report (several manifests in one print job).
  void Anexar(TRelatorioPreparado&& outro);
  // Draws page i on a painter whose device has `pixelsPorMm` device units per millimetre, with
  // the page's top-left corner at the device's origin.
  void DesenharPagina(int i, QPainter& painter, double pixelsPorMm) const;

  std::vector<TPaginaPreparada>& PaginasEditaveis() { return paginas_; }

 private:
  std::vector<TPaginaPreparada> paginas_;
};

// Where the text of one element landed on its page: the box the template gave it and, for each
// laid-out line, the rectangle its glyphs take (mm from the page's top-left corner; for turned
// text, the bounding rectangle of the turned line). Lets a caller check that no text was cut or
// printed over another one.
struct TCaixaTexto {
  const TElemento* elemento = nullptr;
  TTipoBanda banda = TTipoBanda::Titulo;
  QString texto;  // as drawn, page numbers in place
  QRectF area;
  double fonte = 0;
  std::vector<QRectF> linhas;
  QRectF Tinta() const;  // union of the lines
};
std::vector<TCaixaTexto> CaixasTexto(const TRelatorioPreparado& relatorio, int pagina);

// Makes sure a Qt GUI application exists (fonts and painting need one). Without a display the
// "offscreen" platform is chosen before it is created.
void GarantirAplicacaoQt();

// Throws ERelatorio for a reference to a data set or field that does not exist (with the line of
// the template) and for a bar code that cannot be encoded.
TRelatorioPreparado PrepararRelatorio(std::shared_ptr<const TModeloRelatorio> modelo,
                                      const TDadosRelatorio& dados, TDateTime agora = Now());
TRelatorioPreparado PrepararRelatorio(const TModeloRelatorio& modelo, const TDadosRelatorio& dados,
                                      TDateTime agora = Now());

// The whole report as a PDF document.
QByteArray GerarPdf(const TRelatorioPreparado& relatorio, const TPropriedadesPdf& propriedades);
// Writes the PDF to a file (through a temporary file beside it, so a failure leaves no half file).
// Throws ERelatorio when it cannot be written.
void ExportarPdf(const TRelatorioPreparado& relatorio, const std::string& caminho,
                 const TPropriedadesPdf& propriedades);
// Draws every page on a paged device (a QPrinter); copies are the device's business.
void Imprimir(const TRelatorioPreparado& relatorio, QPagedPaintDevice& dispositivo);
// One page as an image at the given resolution (previews, tests).
QImage RenderizarPagina(const TRelatorioPreparado& relatorio, int pagina, int dpi);

}  // namespace vk::relatorio
