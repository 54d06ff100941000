/*
 * Console implementation of the UI port. Each dialog prints a bracketed title and its text to the
 * stream given at construction, and answers without reading input. Questions take the yes/no
 * answer fixed at construction, which RespostasSimDoAmbiente reads from VKMDFE_RESPOSTAS. Inputs
 * read as cancelled, and the return window prints as plain sections. Each output method flushes
 * before returning.
 */
#include "app/ui_console.h"

#include <strings.h>

#include <cstdlib>
#include <ostream>

namespace vk::app {

// A lone CR or a CRLF pair becomes one LF; a lone LF is copied unchanged.
std::string QuebrasDeLinha(const std::string& texto) {
  std::string r;
  r.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '\r') {
      r += '\n';
      if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      r += texto[i];
    }
  }
  return r;
}

TUiConsole::TUiConsole(std::ostream& saida, bool respostasSim) : saida_(saida), respostasSim_(respostasSim) {}

bool TUiConsole::RespostasSimDoAmbiente() {
  const char* v = std::getenv("VKMDFE_RESPOSTAS");
  // Only "sim" in any case means yes; unset or any other value means no.
  return v && strcasecmp(v, "sim") == 0;
}

void TUiConsole::Texto(const std::string& texto) {
  saida_ << QuebrasDeLinha(texto) << '\n';
}

bool TUiConsole::Mensagem(const std::string& titulo, const std::string& texto, int tipo, int) {
  saida_ << "[" << titulo << "]\n";
  Texto(texto);
  bool resultado = true;
  // Only tipo 2 is a question; every other tipo returns true.
  if (tipo == 2) {
    resultado = respostasSim_;
    saida_ << "(Sim/Não) " << (resultado ? "Sim" : "Não") << '\n';
  }
  saida_.flush();
  return resultado;
}

int TUiConsole::MessageDlgBr(const std::string& titulo, const std::string& msg, TMsgDlgType,
                             TMsgDlgButtons botoes) {
  saida_ << "[" << titulo << "]\n";
  Texto(msg);
  int resultado = mrOk;
  // Yes and No together make a question. Otherwise the first button found in the order OK, Yes,
  // No, Cancel, Close gives the answer, and none gives mrOk.
  if ((botoes & mbYes) && (botoes & mbNo)) {
    resultado = respostasSim_ ? mrYes : mrNo;
    saida_ << "(Sim/Não) " << (resultado == mrYes ? "Sim" : "Não") << '\n';
  } else if (botoes & mbOK) {
    resultado = mrOk;
  } else if (botoes & mbYes) {
    resultado = mrYes;
  } else if (botoes & mbNo) {
    resultado = mrNo;
  } else if (botoes & mbCancel) {
    resultado = mrCancel;
  } else if (botoes & mbClose) {
    resultado = mrClose;
  }
  saida_.flush();
  return resultado;
}

std::string TUiConsole::InputBoxVK(const std::string& titulo, const std::string& textoLabel,
                                   const std::string&) {
  // Always returns "", the answer of a cancelled input.
  saida_ << "[" << titulo << "]\n" << QuebrasDeLinha(textoLabel) << " (cancelado)\n";
  saida_.flush();
  return {};
}

void TUiConsole::Aguarde(const std::string& mensagem, bool, bool) {
  // An empty message closes the wait notice, so the next one prints even if it repeats the last.
  if (mensagem.empty()) {
    aguardeAberto_.clear();
    return;
  }
  // Repeating the open notice prints nothing, keeping loops that refresh it from flooding the
  // output.
  if (mensagem == aguardeAberto_) return;
  aguardeAberto_ = mensagem;
  saida_ << "Aguarde: " << QuebrasDeLinha(mensagem) << '\n';
  saida_.flush();
}

int TUiConsole::MessageTime(int, const std::string& msg1, const std::string& msg2, bool) {
  saida_ << "[Atenção]\n";
  if (!msg1.empty()) Texto(msg1);
  if (!msg2.empty()) Texto(msg2);
  saida_.flush();
  return mrOk;  // the timed box answers by itself when nobody is there
}

void TUiConsole::MostrarRetorno(const TRetornoJanela& retorno) {
  saida_ << "[Manifesto Eletrônico de Documentos Fiscais - MDF-e]\n";
  saida_ << "Certificado Válido até: "
         << (retorno.dataVencCertificado.IsZero() ? std::string() : DataBR(retorno.dataVencCertificado)) << '\n';
  saida_ << "-- Mensagem\n";
  for (const auto& linha : retorno.linhas) saida_ << QuebrasDeLinha(linha) << '\n';
  if (!retorno.arquivoRetornoWS.empty()) saida_ << "-- Retorno WS: " << retorno.arquivoRetornoWS << '\n';
  if (!retorno.arquivoXMLEnviado.empty()) saida_ << "-- XML Enviado: " << retorno.arquivoXMLEnviado << '\n';
  saida_.flush();
}

std::string TUiConsole::EscolherCertificado(const std::string& titulo, const std::string& texto,
                                            const std::vector<TCertificadoListado>& certificados,
                                            const std::string& atual) {
  // Lists the store; there is no choice to take on a console, so the current one stays.
  saida_ << "[" << titulo << "]\n";
  Texto(texto);
  for (const auto& c : certificados)
    saida_ << c.numeroSerie << "  " << c.titular << "  " << c.cnpj << "  "
           << (c.dataVenc.IsZero() ? std::string() : DataBR(c.dataVenc)) << '\n';
  saida_.flush();
  // The current serial number comes back unchanged whatever the list holds.
  return atual;
}

void TUiConsole::MostrarDocumento(const std::string& caminho, const std::string& descricao) {
  // An empty description is shown as "Documento".
  saida_ << (descricao.empty() ? std::string("Documento") : descricao) << ": " << caminho << '\n';
  saida_.flush();
}

}  // namespace vk::app
