/*
 * Keeps a line edit in step with one field of the data source's record set. Liga subscribes to the
 * set's change notifications and refreshes the text; typed text is written back through SetValor,
 * putting the set into edit first when AutoEdit allows. escrevendo_ stops the edit's own write
 * from re-reading the value in the middle of typing. CampoSomenteLeitura styles any line edit as
 * read-only.
 */
#include "ui/common/campos_dados.h"

#include <QColor>
#include <QPalette>

namespace vk::ui {

TeDBEdit::TeDBEdit(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textEdited, this, [this](const QString& t) {
    // An unbound edit accepts typing without writing it anywhere.
    if (!ds_ || !ds_->DataSet || campo_.empty()) return;
    IConjuntoRegistros& cj = *ds_->DataSet;
    if (!cj.Editando()) {
      if (!ds_->AutoEdit) {
        Atualiza();  // typing outside an edit changes nothing
        return;
      }
      cj.Edit();
    }
    // The set's notification fired by this write would call Atualiza and reset the text under the
    // cursor; the flag suppresses that. It is cleared again before a write error propagates.
    escrevendo_ = true;
    try {
      cj.SetValor(campo_, t.toStdString());
    } catch (...) {
      escrevendo_ = false;
      throw;
    }
    escrevendo_ = false;
  });
}

TeDBEdit::~TeDBEdit() {
  Q_EMIT Destruindo();
  Desliga();
}

void TeDBEdit::Desliga() {
  if (observado_) observado_->DeixaDeObservar(idObservador_);
  observado_ = nullptr;
}

void TeDBEdit::Liga() {
  // Releasing first means rebinding never leaves two subscriptions.
  Desliga();
  if (ds_ && ds_->DataSet) {
    observado_ = ds_->DataSet;
    idObservador_ = observado_->Observa([this] {
      if (!escrevendo_) Atualiza();
    });
  }
  // The column's width is the field's: typing stops there rather than being cut when written.
  const int tamanho = TamanhoCampo();
  // 32767 is QLineEdit's default limit, used when the column's size is unknown.
  setMaxLength(tamanho > 0 ? tamanho : 32767);
  Atualiza();
}

void TeDBEdit::SetDataSource(TDataSource* ds) {
  ds_ = ds;
  Liga();
}

void TeDBEdit::SetDataField(std::string campo) {
  campo_ = std::move(campo);
  Liga();
}

int TeDBEdit::TamanhoCampo() const {
  if (!ds_ || !ds_->DataSet || campo_.empty()) return 0;
  const int i = ds_->DataSet->IndiceCampo(campo_);
  // An unknown field name gives 0, which means no length limit.
  return i < 0 ? 0 : ds_->DataSet->Campos()[static_cast<size_t>(i)].tamanho;
}

void TeDBEdit::Atualiza() {
  // An unbound edit or an inactive set shows empty text.
  if (!ds_ || !ds_->DataSet || campo_.empty() || !ds_->DataSet->Active()) {
    setText({});
    return;
  }
  const QString v = QString::fromStdString(ds_->DataSet->Valor(campo_));
  // Setting the text only when it differs avoids moving the cursor and sending textChanged for
  // nothing.
  if (v != text()) setText(v);
}

void CampoSomenteLeitura(QLineEdit* campo) {
  campo->setReadOnly(true);
  campo->setFocusPolicy(Qt::NoFocus);
  QPalette p = campo->palette();
  p.setColor(QPalette::Base, QColor(192, 192, 192));  // silver
  for (auto grupo : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) p.setColor(grupo, QPalette::Text, Qt::black);
  campo->setPalette(p);
}

}  // namespace vk::ui
