#pragma once
// The consultation grid: the rows of a record set, read on demand in grid mode; in the advanced
// mode every row is loaded and a filter row ("Clique aqui para definir um Filtro") and sorting by
// column act on all of them.
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "ui/common/conjunto_registros.h"

class QLineEdit;
class QLabel;

namespace vk::ui {

struct TColunaGrade {
  QString titulo;
  std::string campo;
  int largura = 100;
  // The text shown (and filtered on) for a stored value; unset shows the value itself.
  std::function<QString(const QString&)> mostra = {};
};

class TModeloConjunto : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TModeloConjunto(QObject* parent = nullptr);
  void Define(IConjuntoRegistros* cj, std::vector<TColunaGrade> colunas);
  void Recarrega();
  void CarregaTudo();
  // Loads rows until `linha` is among them (or the set ends); false when it does not exist.
  bool Garante(int linha);

  int rowCount(const QModelIndex& p = {}) const override;
  int columnCount(const QModelIndex& p = {}) const override;
  QVariant data(const QModelIndex& i, int role) const override;
  QVariant headerData(int s, Qt::Orientation o, int role) const override;
  bool canFetchMore(const QModelIndex& p) const override;
  void fetchMore(const QModelIndex& p) override;

  const std::vector<TColunaGrade>& Colunas() const { return colunas_; }
  IConjuntoRegistros* Conjunto() const { return cj_; }
  uint32_t MarcaDaLinha(int linha) const;
  int LinhaDaMarca(uint32_t marca);  // -1 when not loaded / absent
  const std::vector<QString>& Valores(int linha) const { return linhas_[static_cast<size_t>(linha)]; }
  char TipoColuna(int c) const { return tipos_[static_cast<size_t>(c)]; }

  static constexpr int kLote = 256;

 private:
  void Acrescenta(int ate);
  IConjuntoRegistros* cj_ = nullptr;
  std::vector<TColunaGrade> colunas_;
  std::vector<int> indices_;
  std::vector<char> tipos_;
  std::vector<std::vector<QString>> linhas_;
  std::vector<uint32_t> marcas_;
};

// Filters on every column (case-insensitive, "contains") and sorts dates and numbers by value.
class TFiltroGrade : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void SetFiltro(int coluna, const QString& texto);
  void LimpaFiltros();
  bool TemFiltro() const;

 protected:
  bool filterAcceptsRow(int linha, const QModelIndex& pai) const override;
  bool lessThan(const QModelIndex& a, const QModelIndex& b) const override;

 private:
  std::vector<QString> filtros_;
};

class TGradeConsulta : public QWidget {
  Q_OBJECT

 public:
  explicit TGradeConsulta(QWidget* parent = nullptr);
  ~TGradeConsulta() override;

  void SetDataSource(TDataSource* ds, std::vector<TColunaGrade> colunas = {});
  TDataSource* DataSource() const { return ds_; }
  void AdicionaColuna(const QString& titulo, const std::string& campo, int largura);

  // Grid mode: rows read as the user scrolls, no filter row, no sorting. Off: all rows loaded,
  // filter row shown (unless hidden), sorting by clicking a header.
  bool GridMode() const { return gridMode_; }
  void SetGridMode(bool sim);
  bool FiltroVisivel() const;
  void SetFiltroVisivel(bool sim);
  void SetFiltro(int coluna, const QString& texto);  // as typing into the filter row
  QString TextoVazio() const { return textoVazio_; }
  void SetTextoVazio(const QString& t) { textoVazio_ = t; }
  // Keeps the current row in step with the record set's current record.
  void SetSincroniza(bool sim) { sincroniza_ = sim; }
  void VaiParaRegistroAtual();

  int LinhasVisiveis() const;
  int LinhaAtual() const;  // row on screen, -1 when none
  void SetLinhaAtual(int linha);
  // Values of a visible row and the record it stands for.
  std::vector<QString> ValoresDaLinha(int linha) const;
  uint32_t MarcaDaLinha(int linha) const;
  // Every row as shown (filtered and sorted), all of them loaded first.
  std::vector<std::vector<QString>> TodasAsLinhas();
  std::vector<char> TiposDasColunas() const;
  QStringList Titulos() const;

  QTableView* Tabela() const { return tabela_; }
  TModeloConjunto* Modelo() const { return modelo_; }
  TFiltroGrade* Filtro() const { return filtro_; }
  QLineEdit* CampoFiltro(int coluna) const;

 Q_SIGNALS:
  void Confirmado();  // Enter or double click on a row

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void MontaFiltros();
  void AjustaFiltros();
  void AoMudarLinha();
  void AoMudarConjunto();

  TDataSource* ds_ = nullptr;
  IConjuntoRegistros* observado_ = nullptr;
  int idObservador_ = 0;
  bool gridMode_ = true;
  bool filtroVisivel_ = false;
  bool sincroniza_ = true;
  bool movendo_ = false;
  QString textoVazio_ = "Nenhum Registro Encontrado";
  QTableView* tabela_;
  TModeloConjunto* modelo_;
  TFiltroGrade* filtro_;
  QWidget* linhaFiltro_;
  QLabel* dicaFiltro_;
  std::vector<QLineEdit*> camposFiltro_;
};

}  // namespace vk::ui
