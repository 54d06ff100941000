#pragma once
// The "Dados 3.00" page of the manifest maintenance screen: what layout 3.00 needs and the ERP does
// not keep (product, carrier type, contracting parties, the freight payment and the insurance of the
// shown manifest), kept in the program's own tables and written by the screen's save.
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace vk::ui {

class TPaginaDados300 : public QWidget {
  Q_OBJECT

 public:
  TPaginaDados300(std::string pastaFirma, QWidget* pai = nullptr);

  // Shows the rows of manifest `codigo`/`serie` (as stored: "000000010", "001"); blank for a new one.
  void Carrega(const std::string& codigo, const std::string& serie);
  void Limpa();
  // What keeps the page from going out at layout 3.00: the road modal's required product fields and
  // every value that cannot be read as its type, each with the field to correct.
  struct TProblema {
    std::string texto;
    QWidget* campo = nullptr;
  };
  std::vector<TProblema> Problemas() const;
  // The first of them ("" when there is none): checked before anything is written.
  std::string Confere() const;
  // Writes the page for manifest `codigo`/`serie`: each row is edited in place, appended or deleted
  // on its own, so an interrupted save leaves every row either as it was or as shown. Rows of
  // another number (a new manifest renumbered at the save) follow the number.
  void Grava(const std::string& codigo, const std::string& serie);
  void HabilitaEdicao(bool sim);

  // Controls.
  QComboBox *cbxTpCarga, *cbxTpTransp, *cbxRespSeg, *cbxIndPag, *cbxTpComp;
  QLineEdit *edtXProd, *edtCEAN, *edtNCM, *edtCEPCarrega, *edtCEPDescarrega;
  QLineEdit *edtRespSegDoc, *edtSeguradora, *edtCNPJSeguradora, *edtApolice, *edtAverbacoes;
  QLineEdit *edtPagNome, *edtPagDoc, *edtVContrato, *edtVComp, *edtBanco, *edtAgencia, *edtPIX;
  QTableWidget* grdContratantes;
  QPushButton *btnIncluirContratante, *btnExcluirContratante;
  // Instalments of a payment "a prazo": number, due date (dd/mm/aaaa), value.
  QTableWidget* grdParcelas;
  QPushButton *btnIncluirParcela, *btnExcluirParcela;

 private:
  struct TParcela {
    int numero = 0;
    std::string vencimento;  // dd/mm/aaaa
    double valor = 0;
  };
  // The instalments shown; `erro` names the first that cannot be read.
  std::vector<TParcela> Parcelas(std::string& erro) const;

  std::string pasta_;
  // Stored rows shown, by table (0 when none).
  uint32_t recno300_ = 0, recnoPag_ = 0, recnoComp_ = 0, recnoSeg_ = 0;
  std::vector<uint32_t> recnosContratantes_, recnosAverbacoes_, recnosParcelas_;
};

}  // namespace vk::ui
