#pragma once
// A line edit bound to one field of a record set: it shows the current record's value and writes
// what the user types while the set is being edited.
#include <QLineEdit>
#include <string>

#include "ui/common/conjunto_registros.h"

namespace vk::ui {

// A field the user reads but never types into: silver, skipped by the keys, and its text black in
// every state so that it stays readable on the silver (disabled grey on silver is not).
void CampoSomenteLeitura(QLineEdit* campo);

class TeDBEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TeDBEdit(QWidget* parent = nullptr);
  ~TeDBEdit() override;

  void SetDataSource(TDataSource* ds);
  TDataSource* DataSource() const { return ds_; }
  void SetDataField(std::string campo);
  const std::string& DataField() const { return campo_; }
  // Size of the bound column (0 when unbound).
  int TamanhoCampo() const;
  // Re-reads the value of the current record.
  void Atualiza();

 Q_SIGNALS:
  // Sent first thing in the destructor, while the field is still whole. QObject::destroyed comes
  // only after the QWidget part has sent its last focus-out, when the field is no longer a
  // TeDBEdit: whoever filters its events lets go here.
  void Destruindo();

 private:
  void Liga();
  void Desliga();
  TDataSource* ds_ = nullptr;
  IConjuntoRegistros* observado_ = nullptr;
  int idObservador_ = 0;
  std::string campo_;
  bool escrevendo_ = false;
};

}  // namespace vk::ui
