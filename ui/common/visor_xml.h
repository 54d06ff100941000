#pragma once
// Shows a file as a browser shows XML: indented, coloured, elements that fold. A file that is not
// well-formed XML is shown as plain text. No web engine.
//
// A 5 MB answer holds about 250 thousand rows, so the view keeps no widget or model item per row:
// the parsed rows live in one vector, folding only changes which of them are listed as visible, and
// painting touches the rows inside the viewport. The font is fixed-width, so a row's width is its
// length times one character's width and no row is ever measured.
#include <QAbstractScrollArea>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <vector>

namespace vk::ui {

// The file as rows: one per opening tag, text, comment, instruction or closing tag, each with its
// coloured pieces, its depth and, for an element with children, the row of its closing tag.
class TDocumentoXML {
 public:
  enum TCor : unsigned char { cMarca, cNome, cAtributo, cValor, cTexto, cComentario, cInstrucao };
  struct TTrecho {
    int inicio;
    int tamanho;
    TCor cor;
  };
  struct TLinha {
    QString texto;
    std::vector<TTrecho> trechos;
    int nivel = 0;
    int fechamento = -1;  // row of "</name>" for an element with children; -1 for every other row
  };

  // Parses `dados`; false (and no rows) when they are not well-formed XML.
  bool Carregar(const QByteArray& dados, QString* erro = nullptr);
  void Limpar();
  int Linhas() const { return static_cast<int>(FLinhas.size()); }
  const TLinha& Linha(int i) const { return FLinhas[static_cast<std::size_t>(i)]; }
  // Longest row in characters, counting its indentation as `colunasPorNivel` characters a level.
  int LarguraMaxima(int colunasPorNivel) const;

 private:
  std::vector<TLinha> FLinhas;
};

// The XML page: rows drawn straight from the document, elements folded by a click on their marker
// or by the keyboard (Left folds, Right unfolds, Space and Enter toggle).
class TArvoreXML : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TArvoreXML(QWidget* pai = nullptr);

  // Takes the rows; everything unfolded, the first row current.
  void Definir(TDocumentoXML documento);
  const TDocumentoXML& Documento() const { return FDocumento; }

  bool Recolhivel(int linha) const { return FDocumento.Linha(linha).fechamento >= 0; }
  bool Recolhido(int linha) const { return FRecolhidos[static_cast<std::size_t>(linha)] != 0; }
  void Recolher(int linha, bool recolher);
  void RecolherTudo(bool recolher);

  // The rows on screen, in order (scrolling aside): a folded element hides its range.
  const std::vector<int>& Visiveis() const { return FVisiveis; }
  // What a visible row shows: a folded element reads "<name …>…</name>".
  QString TextoMostrado(int linha) const;
  int Atual() const { return FAtual; }  // position in Visiveis(), -1 when empty
  void DefinirAtual(int posicao);

  int AlturaLinha() const { return FAltura; }
  int Recuo() const { return FRecuo; }
  // The row under a point of the viewport, -1 when none; `noMarcador` says whether it is the fold marker.
  int LinhaEm(const QPoint& ponto, bool* noMarcador = nullptr) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void Medir();
  void RefazerVisiveis();
  void AjustarBarras();
  void MostrarAtual();

  TDocumentoXML FDocumento;
  std::vector<unsigned char> FRecolhidos;
  std::vector<int> FVisiveis;
  int FAtual = -1;
  int FAltura = 16;
  qreal FLarguraCaractere = 7;  // fractional: rounding it would drift along a long row
  int FAscendente = 12;
  int FRecuo = 16;
  int FMargem = 14;  // room for the fold marker before a row's text
  int FColunas = 0;  // widest row in characters, indentation included
};

class TVisorXML : public QStackedWidget {
  Q_OBJECT

 public:
  explicit TVisorXML(QWidget* pai = nullptr);

  // Navigate: shows the file (empty path: nothing). True when it was shown as XML.
  bool Navegar(const QString& arquivo);
  bool ComoXML() const { return currentWidget() == FArvore; }
  TArvoreXML* Arvore() const { return FArvore; }
  QPlainTextEdit* Texto() const { return FTexto; }

 private:
  TArvoreXML* FArvore;
  QPlainTextEdit* FTexto;
};

}  // namespace vk::ui
