#pragma once
// The certificate choice: every certificate file of the store with holder, CNPJ/CPF, serial number
// and validity; a PKCS#12 whose password is not available asks for it when chosen.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

#include "core/ui_port.h"
#include "services/certificados_arquivos.h"

namespace vk::ui {

class TfrmSelecionarCertificado : public QDialog {
  Q_OBJECT

 public:
  // `certificados`: what the component listed; `arquivos`: the store's files (adds those that need
  // a password). `hoje` marks the expired ones.
  TfrmSelecionarCertificado(const std::string& titulo, const std::string& texto,
                            const std::vector<TCertificadoListado>& certificados,
                            const std::vector<TArquivoCertificado>& arquivos, const std::string& atual,
                            TDateTime hoje, QWidget* pai = nullptr);

  // The password prompt (masked); empty when cancelled. The tests replace it.
  std::function<QString(QWidget* pai, const QString& arquivo)> pedirSenha;

  // The serial number chosen (after Confirma), or empty.
  const std::string& Escolhido() const { return FEscolhido; }
  // Confirms the selected row: asks the password when it needs one. False when it stays open.
  bool ConfirmarSelecao();

  QLabel* lblTexto;
  QTreeWidget* lista;
  QPushButton* btnConfirma;
  QPushButton* btnCancelar;

 private:
  std::string FEscolhido;
};

QString PedirSenhaCertificado(QWidget* pai, const QString& arquivo);

}  // namespace vk::ui
