#pragma once
// The one way the program talks to the user. Actions, the component (certificate choice) and the
// printer (preview) call these operations; the Qt windows and the console implement them.
#include <cstdint>
#include <string>
#include <vector>

#include "core/datetime.h"

namespace vk {

// Modal result codes of the dialogs.
enum TModalResult : int {
  mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
  mrYes = 6, mrNo = 7, mrClose = 8, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14
};

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Button kinds of the standard message box, as a bit set.
enum TMsgDlgBtn : std::uint32_t {
  mbYes = 1u << 0, mbNo = 1u << 1, mbOK = 1u << 2, mbCancel = 1u << 3, mbAbort = 1u << 4,
  mbRetry = 1u << 5, mbIgnore = 1u << 6, mbAll = 1u << 7, mbNoToAll = 1u << 8,
  mbYesToAll = 1u << 9, mbHelp = 1u << 10, mbClose = 1u << 11
};
using TMsgDlgButtons = std::uint32_t;

// Title of the standard message box for each type.
std::string TituloMsgDlg(TMsgDlgType tipo);

// What the return window shows: the message page, the file behind the "Retorno WS" page and the
// manifest's XML file behind the "XML Enviado" page.
struct TRetornoJanela {
  std::vector<std::string> linhas;     // "Mensagem" page, one entry per line
  std::string arquivoRetornoWS;        // path shown on "Retorno WS" (may be empty)
  std::string arquivoXMLEnviado;       // path shown on "XML Enviado" (may be empty)
  TDateTime dataVencCertificado;       // "Certificado Válido até:"
};

// One certificate of the store, as the chooser lists it.
struct TCertificadoListado {
  std::string numeroSerie;   // upper-case hexadecimal
  std::string titular;       // subject common name
  std::string cnpj;          // CNPJ of the holder when the certificate carries one
  TDateTime dataVenc;
  std::string modulo;        // PKCS#11 module of a certificate on a token; empty for a file
};

class IUiPort {
 public:
  virtual ~IUiPort() = default;

  // Message box of the program's own look. tipo 1 notice ("Ok"), 2 question ("Sim"/"Não");
  // foco 2 puts the focus on "Não". True for mrYes or mrOk.
  virtual bool Mensagem(const std::string& titulo, const std::string& texto, int tipo, int foco) = 0;
  // Standard message box with Portuguese captions; returns the modal result.
  virtual int MessageDlgBr(const std::string& titulo, const std::string& msg, TMsgDlgType tipo,
                           TMsgDlgButtons botoes) = 0;
  // One-line prompt; the typed text must match mascaraTexto (regular expression; empty accepts all).
  // Empty text when cancelled.
  virtual std::string InputBoxVK(const std::string& titulo, const std::string& textoLabel,
                                 const std::string& mascaraTexto) = 0;
  // A secret typed without echo (a PIN); empty when cancelled. A port without a masked field asks
  // through InputBoxVK.
  virtual std::string SenhaVK(const std::string& titulo, const std::string& textoLabel) {
    return InputBoxVK(titulo, textoLabel, "");
  }
  // Wait window: non-empty text opens or updates it, empty text closes it.
  virtual void Aguarde(const std::string& mensagem, bool progressoAtivo, bool habilitarCancelamento) = 0;
  // Timed message: mrOk (confirmed or timed out) or mrCancel.
  virtual int MessageTime(int tempo, const std::string& msg1, const std::string& msg2, bool btnCancelar) = 0;
  // The return window, shown modally.
  virtual void MostrarRetorno(const TRetornoJanela& retorno) = 0;
  // Certificate choice under the window's title and its text; returns the chosen serial number, or
  // `atual` when cancelled.
  virtual std::string EscolherCertificado(const std::string& titulo, const std::string& texto,
                                          const std::vector<TCertificadoListado>& certificados,
                                          const std::string& atual) = 0;
  // A document to show the user (a preview without a screen tells the PDF's path).
  virtual void MostrarDocumento(const std::string& caminho, const std::string& descricao) = 0;
};

// The port in use for this process. Until a program installs one, a silent port answers every
// question with its safe default ("Não", cancel, empty text).
IUiPort& UiPort();
void SetUiPort(IUiPort* port);  // nullptr restores the silent port

// Convenience forms of the dialogs, through the current port.
bool Mensagem(const std::string& texto, int tipo);
bool Mensagem(const std::string& titulo, const std::string& texto, int tipo);
bool Mensagem(const std::string& titulo, const std::string& texto, int tipo, int foco);
int MessageDlgBr(const std::string& msg, TMsgDlgType tipo, TMsgDlgButtons botoes, int helpCtx = 0);
int MessageDlgBr(const std::string& titulo, const std::string& msg, TMsgDlgType tipo, TMsgDlgButtons botoes);
bool Confirma(const std::string& texto);
std::string InputBoxVK(const std::string& titulo, const std::string& textoLabel, const std::string& mascaraTexto);
void Aguarde(const std::string& mensagem, bool progressoAtivo, bool habilitarCancelamento);
void Aguarde(const std::string& mensagem, bool progressoAtivo);
void Aguarde(const std::string& mensagem);
int MessageTime(int tempo, const std::string& msg1, const std::string& msg2, bool btnCancelar);

}  // namespace vk
