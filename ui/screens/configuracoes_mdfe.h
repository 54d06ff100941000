#pragma once
// The configuration screen: the certificate, the logo and the DAMDFE layout, saved in the
// program's INI file.
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <exception>
#include <functional>
#include <string>

namespace vk::ui {

// A text field with an ellipsis button at its right.
class TEditBotao : public QWidget {
  Q_OBJECT

 public:
  explicit TEditBotao(QWidget* pai = nullptr);
  QLineEdit* edit;
  QToolButton* botao;
};

class TfrmConfiguracoesMDFe : public QDialog {
  Q_OBJECT

 public:
  // `arquivoIni`: the program's INI file. `selecionarCertificado` asks the component for a
  // certificate and returns its serial number; `escolherArquivo` shows the file dialog and returns
  // the chosen path (empty when cancelled). The tests replace the file dialog.
  TfrmConfiguracoesMDFe(std::string arquivoIni, std::function<std::string()> selecionarCertificado,
                        QWidget* pai = nullptr);

  std::function<QString(QWidget* pai)> escolherArquivo;
  // After a certificate choice: the PKCS#11 module of the chosen certificate (empty for a file),
  // saved with its serial number.
  std::function<std::string()> moduloEscolhido;

  void LerConfiguracoesINI();
  void GravarConfiguracaoINI();
  bool ValidaLogoMarca();
  void btnConfirmaClick();
  void edtCertificadoPropertiesButtonClick();
  void edtLogoMarcaPropertiesButtonClick();

  // Shows the screen modally; an error writing the INI file reaches the caller after it closes.
  int Executar();

  QGroupBox* gbConfiguracoes;
  QLabel* lblCertificado;
  TEditBotao* edtCertificado;
  QLabel* lbl1;
  TEditBotao* edtLogoMarca;
  QGroupBox* rdgRadioTipoDAMDFe;
  QRadioButton* rdbRetrato;
  QRadioButton* rdbPaisagem;
  QPushButton* btnConfirma;
  QPushButton* btnFechar;

  int IndiceDAMDFe() const { return rdbPaisagem->isChecked() ? 1 : 0; }

 protected:
  bool eventFilter(QObject* alvo, QEvent* e) override;

 private:
  std::string FArquivoIni;
  std::function<std::string()> FSelecionarCertificado;
  std::exception_ptr FErro;
  bool FValidando = false;
  bool FCertificadoEscolhido = false;
  std::string FModuloPKCS11;
};

// The file dialog of the logo: three filters, starting in the user's home folder.
QString EscolherImagemLogo(QWidget* pai);

}  // namespace vk::ui
