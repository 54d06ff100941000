/*
 * Routes every dialog helper to the interface port registered with SetUiPort, or to a silent port
 * that answers without showing anything. The silent port returns fixed answers: Mensagem is true
 * only for tipo 1, and dialogs return OK when OK is offered, otherwise No or Cancel. It also
 * returns empty input and keeps the current certificate. The free functions fill in defaults such
 * as a fixed title, the type's title or an OK button before calling the port.
 */
#include "core/ui_port.h"

namespace vk {
namespace {

class TSilentUiPort final : public IUiPort {
 public:
  bool Mensagem(const std::string&, const std::string&, int tipo, int) override { return tipo == 1; }
  int MessageDlgBr(const std::string&, const std::string&, TMsgDlgType, TMsgDlgButtons botoes) override {
    // An empty set counts as OK; otherwise OK is preferred, then No, so a question offering yes
    // and no without OK is answered No.
    if (botoes == 0 || (botoes & mbOK)) return mrOk;
    if (botoes & mbNo) return mrNo;
    return mrCancel;
  }
  std::string InputBoxVK(const std::string&, const std::string&, const std::string&) override { return {}; }
  void Aguarde(const std::string&, bool, bool) override {}
  int MessageTime(int, const std::string&, const std::string&, bool) override { return mrOk; }
  void MostrarRetorno(const TRetornoJanela&) override {}
  std::string EscolherCertificado(const std::string&, const std::string&, const std::vector<TCertificadoListado>&,
                                  const std::string& atual) override {
    return atual;
  }
  void MostrarDocumento(const std::string&, const std::string&) override {}
};

TSilentUiPort& Silent() {
  static TSilentUiPort port;
  return port;
}
// Not owned: the registered port must outlive its use, and SetUiPort(nullptr) brings back the
// silent port.
IUiPort* g_port = nullptr;
}  // namespace

std::string TituloMsgDlg(TMsgDlgType tipo) {
  switch (tipo) {
    case TMsgDlgType::mtWarning: return "Atenção";
    case TMsgDlgType::mtError: return "Erro";
    case TMsgDlgType::mtInformation: return "Informação";
    case TMsgDlgType::mtConfirmation: return "Confirmação";
    case TMsgDlgType::mtCustom: return "Personalisada";
  }
  return {};
}

IUiPort& UiPort() { return g_port ? *g_port : Silent(); }
void SetUiPort(IUiPort* port) { g_port = port; }

bool Mensagem(const std::string& texto, int tipo) { return UiPort().Mensagem("Kovra", texto, tipo, 0); }
bool Mensagem(const std::string& titulo, const std::string& texto, int tipo) {
  return UiPort().Mensagem(titulo, texto, tipo, 0);
}
bool Mensagem(const std::string& titulo, const std::string& texto, int tipo, int foco) {
  // The focus argument reaches the port only for tipo 2; other types pass 0.
  return UiPort().Mensagem(titulo, texto, tipo, tipo == 2 ? foco : 0);
}
int MessageDlgBr(const std::string& msg, TMsgDlgType tipo, TMsgDlgButtons botoes, int) {
  return MessageDlgBr(TituloMsgDlg(tipo), msg, tipo, botoes);
}
int MessageDlgBr(const std::string& titulo, const std::string& msg, TMsgDlgType tipo, TMsgDlgButtons botoes) {
  // An empty button set becomes OK before reaching the port.
  return UiPort().MessageDlgBr(titulo, msg, tipo, botoes == 0 ? mbOK : botoes);
}
bool Confirma(const std::string& texto) {
  // True only when the port answers mrYes.
  return MessageDlgBr(texto, TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes;
}
std::string InputBoxVK(const std::string& titulo, const std::string& textoLabel, const std::string& mascaraTexto) {
  return UiPort().InputBoxVK(titulo, textoLabel, mascaraTexto);
}
void Aguarde(const std::string& mensagem, bool progressoAtivo, bool habilitarCancelamento) {
  UiPort().Aguarde(mensagem, progressoAtivo, habilitarCancelamento);
}
void Aguarde(const std::string& mensagem, bool progressoAtivo) { Aguarde(mensagem, progressoAtivo, false); }
void Aguarde(const std::string& mensagem) { Aguarde(mensagem, true, false); }
int MessageTime(int tempo, const std::string& msg1, const std::string& msg2, bool btnCancelar) {
  return UiPort().MessageTime(tempo, msg1, msg2, btnCancelar);
}

}  // namespace vk
