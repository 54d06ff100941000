#pragma once
// The return window: the result of every action on three pages ("Mensagem", "Retorno WS",
// "XML Enviado") and the certificate's expiry date.
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "core/ui_port.h"
#include "ui/common/visor_xml.h"

namespace vk::ui {

class TfrmRetornoMDFe : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmRetornoMDFe(QWidget* pai = nullptr);
  // Fills the pages from what the action left.
  void Preencher(const TRetornoJanela& retorno);

  QTabWidget* pcPrincipal;
  QPlainTextEdit* cxmmMensagem;
  TVisorXML* wbRetornoWS;
  TVisorXML* wbXMLEnviado;
  QLabel* lblDataCertificado;
  QDateEdit* edtDataVencCertificado;
  QPushButton* btnFechar;
};

}  // namespace vk::ui
