#pragma once
// Shows a file as a browser shows XML: indented, coloured, elements that fold. A file that is not
// well-formed XML is shown as plain text. No web engine.
#include <QAbstractItemModel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <vector>

namespace vk::ui {

// The file as rows: one per opening tag, text, comment or closing tag, each with coloured pieces.
class TModeloXML : public QAbstractItemModel {
  Q_OBJECT

 public:
  using QAbstractItemModel::QAbstractItemModel;
  enum TCor : unsigned char { cMarca, cNome, cAtributo, cValor, cTexto, cComentario, cInstrucao };
  struct TTrecho {
    int inicio;
    int tamanho;
    TCor cor;
  };
  struct TLinha {
    QString texto;
    std::vector<TTrecho> trechos;
    int pai = -1;
    int linhaNoPai = 0;
    bool ehTexto = false;
    bool ehFechamento = false;  // drawn at its element's indentation
    std::vector<int> filhos;
  };

  // Parses `dados`; false (and an empty model) when they are not well-formed XML.
  bool Carregar(const QByteArray& dados, QString* erro = nullptr);
  int Linhas() const { return static_cast<int>(FLinhas.size()); }
  const TLinha& Linha(int i) const { return FLinhas[static_cast<std::size_t>(i)]; }
  int LarguraMaxima() const { return FMaiorTexto; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& = {}) const override { return 1; }
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<TLinha> FLinhas;
  std::vector<int> FRaizes;
  int FMaiorTexto = 0;
};

// Paints a row's pieces in their colours.
class TDelegadoXML : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& opcao, const QModelIndex& indice) const override;
  QSize sizeHint(const QStyleOptionViewItem& opcao, const QModelIndex& indice) const override;
};

class TVisorXML : public QStackedWidget {
  Q_OBJECT

 public:
  explicit TVisorXML(QWidget* pai = nullptr);

  // Navigate: shows the file (empty path: nothing). True when it was shown as XML.
  bool Navegar(const QString& arquivo);
  bool ComoXML() const { return currentWidget() == FArvore; }
  QTreeView* Arvore() const { return FArvore; }
  QPlainTextEdit* Texto() const { return FTexto; }
  TModeloXML* Modelo() const { return FModelo; }

 private:
  QTreeView* FArvore;
  QPlainTextEdit* FTexto;
  TModeloXML* FModelo;
};

}  // namespace vk::ui
