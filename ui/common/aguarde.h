#pragma once
// The wait window: one non-modal instance from the first Aguarde with text to the next with empty
// text. While it is open the program's other windows are disabled, so nothing is re-entered.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "services/transporte_http.h"

namespace vk::ui {

class TfrmAguarde : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmAguarde(QWidget* pai = nullptr);
  ~TfrmAguarde() override;

  // One tick of tmr1 (the tests call it instead of waiting three seconds).
  void tmr1Timer();

  QLabel* lblAguarde;
  QLabel* lblVersao;
  QProgressBar* progres;
  QPushButton* btnCancelar;
  QTimer* tmr1;
  bool CancelaProcesso = false;

 protected:
  void closeEvent(QCloseEvent* e) override;
};

// The open instance, or null.
TfrmAguarde* frmAguarde();

void Aguarde(const std::string& mensagem, bool progressoAtivo, bool habilitarCancelamento);
void Aguarde(const std::string& mensagem, bool progressoAtivo);
void Aguarde(const std::string& mensagem);

// Lets the windows breathe during a long step: pending events are processed, so the wait window
// repaints and its timer ticks.
void ProcessarEventos();
// A wait of `ms` milliseconds that keeps processing events.
void AguardarProcessando(unsigned ms);
// The web services' HTTPS transport, processing events while a request is under way, so a slow
// authorizer does not freeze the wait window. The other windows stay disabled meanwhile.
std::shared_ptr<TTransporteCurl> TransporteProcessando();

}  // namespace vk::ui
