#pragma once
// The program's dialogs as real windows: its own message box, the standard message box in
// Portuguese, the one-line prompt and the timed message. Each lives for one call.
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <string>

#include "core/ui_port.h"
#include "ui/common/resposta_padrao.h"

namespace vk::ui {

// Message or yes/no question box of the program's own look (caption "Kovra", 350 x 86).
class TfrmMensagemVK : public QDialog {
  Q_OBJECT

 public:
  static constexpr int DIREITA = 273;
  static constexpr int ESQUERDA = 192;

  explicit TfrmMensagemVK(QWidget* pai = nullptr);

  // tipo 1 notice ("Ok"), 2 question ("Sim"/"Não"); True for mrYes or mrOk.
  static bool Mensagem(const std::string& texto, int tipo);
  static bool Mensagem(const std::string& titulo, const std::string& texto, int tipo);
  static bool Mensagem(const std::string& titulo, const std::string& texto, int tipo, int foco);

  // Steps 1 to 3 of showing the box, without showing it (the tests look at the result).
  void Preparar(const std::string* titulo, const std::string& texto, int tipo, const int* foco);

  QLabel* lblMsg;
  QGroupBox* grpBotoes;
  QPushButton* btnOk;
  QPushButton* btnSim;
  QPushButton* btnNao;
  int focoBtn = 0;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* alvo, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void PosicionarBotoes();
};

// The Portuguese caption of a button by its result code ("" for a code without one).
QString CaptionResultado(int resultado);

// Builds the standard message box for MessageDlgBr (not shown). `resultados` receives, for each
// push button, its result code.
QMessageBox* CriarMessageDlgBr(const std::string& titulo, const std::string& msg, TMsgDlgType tipo,
                               TMsgDlgButtons botoes, QWidget* pai = nullptr);
// Shows it modally on top and returns the result code of the button pressed.
int MessageDlgBr(const std::string& titulo, const std::string& msg, TMsgDlgType tipo, TMsgDlgButtons botoes);
int MessageDlgBr(const std::string& msg, TMsgDlgType tipo, TMsgDlgButtons botoes, int helpCtx);
bool Confirma(const std::string& texto);

// One-line prompt whose text must match a regular expression (caption "Entrada de Dados", 360 x 126).
class TfrmInputBoxVK : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmInputBoxVK(QWidget* pai = nullptr);
  void DefinirMascara(const std::string& mascaraTexto);

  QLabel* lbl1;
  QLineEdit* edtValor;
  QPushButton* cxButton1;
  QPushButton* cxButton2;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;
};

std::string InputBoxVK(const std::string& titulo, const std::string& textoLabel, const std::string& mascaraTexto);

// Modal message that counts seconds and answers mrOk by itself when `Limite` is passed.
class TfrmeMessageTime : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmeMessageTime(QWidget* pai = nullptr);

  // One tick of Timer1 (the tests call it instead of waiting a second).
  void Timer1Timer();
  int Tempo() const { return tempo; }

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QPushButton* eBitBtn1;
  QPushButton* eBitBtn2;
  QTimer* Timer1;
  int Limite = 60;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  int tempo = 0;
};

// Creates the timed message (not shown); MessageTime shows it and returns its result.
TfrmeMessageTime* CriarMessageTime(int tempo, const std::string& msg1, const std::string& msg2, bool btnCancelar,
                                   QWidget* pai = nullptr);
int MessageTime(int tempo, const std::string& msg1, const std::string& msg2, bool btnCancelar);

}  // namespace vk::ui
