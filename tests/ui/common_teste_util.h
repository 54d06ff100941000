/*
 * Test doubles shared by the UI tests. TPortaRoteiro registers itself as the UI port while it
 * lives, appends every dialog request to `dialogos` and answers from queues or a callback that the
 * test fills before running the code under test. TPastaTeste creates an empty temporary folder for
 * the current test and deletes it when destroyed. CriaTabela writes rows of text into a DBF table
 * through the store writer, converting numeric and date fields.
 */
#pragma once
// What the controls' tests share: a UI port that records every dialog and answers from a script,
// and small real tables in a per-test folder.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/ui_port.h"
#include "store/dbf.h"

namespace vk::ui::teste {

// One recorded dialog; `botoes` holds the kind for "mensagem", the button mask for "msgdlg" and 0
// for the others.
struct TDialogo {
  std::string tipo;  // "mensagem", "msgdlg", "input", "time"
  std::string titulo;
  std::string texto;
  int botoes = 0;
};

class TPortaRoteiro : public IUiPort {
 public:
  TPortaRoteiro() { SetUiPort(this); }
  // Clears the port unconditionally, so two ports alive at once leave none registered once either
  // one is destroyed.
  ~TPortaRoteiro() override { SetUiPort(nullptr); }

  std::vector<TDialogo> dialogos;
  std::deque<int> respostasMsgDlg;          // modal results; empty -> mrNo / mrOk
  std::deque<std::string> respostasInput;   // empty -> "" (cancel)
  std::function<int(int)> respostaTime;     // gets the call number (1-based); unset -> mrCancel

  bool Mensagem(const std::string& titulo, const std::string& texto, int tipo, int) override {
    dialogos.push_back({"mensagem", titulo, texto, tipo});
    // Only kind 2, a question, consumes a scripted answer, and only mrYes makes it true; with an
    // empty queue it answers mrNo, so false.
    if (tipo == 2) return Proxima() == mrYes;
    return true;
  }
  int MessageDlgBr(const std::string& titulo, const std::string& msg, TMsgDlgType, TMsgDlgButtons botoes) override {
    dialogos.push_back({"msgdlg", titulo, msg, static_cast<int>(botoes)});
    // An OK-only box answers mrOk without consuming the queue, so scripted answers go only to
    // boxes that offer a choice.
    if (botoes == mbOK) return mrOk;
    return Proxima();
  }
  std::string InputBoxVK(const std::string& titulo, const std::string& texto, const std::string&) override {
    dialogos.push_back({"input", titulo, texto, 0});
    if (respostasInput.empty()) return {};
    std::string r = respostasInput.front();
    respostasInput.pop_front();
    return r;
  }
  void Aguarde(const std::string&, bool, bool) override {}
  int MessageTime(int tempo, const std::string& m1, const std::string& m2, bool cancelar) override {
    // The title packs time, second message and cancel flag; for example, 5, "" and true give
    // "5||1", with the first message in `texto`.
    dialogos.push_back({"time", std::to_string(tempo) + "|" + m2 + "|" + (cancelar ? "1" : "0"), m1, 0});
    // Counted before the callback runs, so the first call passes 1.
    ++chamadasTime;
    return respostaTime ? respostaTime(chamadasTime) : mrCancel;
  }
  void MostrarRetorno(const TRetornoJanela&) override {}
  std::string EscolherCertificado(const std::string&, const std::string&, const std::vector<TCertificadoListado>&,
                                  const std::string& atual) override {
    // Keeps the current certificate and records no dialog.
    return atual;
  }
  void MostrarDocumento(const std::string&, const std::string&) override {}

  std::vector<std::string> Textos() const {
    std::vector<std::string> r;
    for (const auto& d : dialogos) r.push_back(d.texto);
    return r;
  }
  int chamadasTime = 0;

 private:
  // One queue serves both Mensagem questions and MessageDlgBr, consumed in call order.
  int Proxima() {
    if (respostasMsgDlg.empty()) return mrNo;
    const int r = respostasMsgDlg.front();
    respostasMsgDlg.pop_front();
    return r;
  }
};

// A folder of its own for each test, removed at the end.
class TPastaTeste {
 public:
  TPastaTeste() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string nome = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterized names contain '/', so "Tipos/MensagemBotoes" becomes "Tipos_MensagemBotoes".
    for (auto& c : nome) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    // The process id keeps simultaneous runs of the same test apart.
    pasta_ = std::filesystem::temp_directory_path() / ("vk_ui_" + nome + "_" + std::to_string(::getpid()));
    // Removes anything left by an earlier run that did not reach the destructor.
    std::filesystem::remove_all(pasta_);
    std::filesystem::create_directories(pasta_);
  }
  ~TPastaTeste() { std::filesystem::remove_all(pasta_); }
  std::string Caminho() const { return pasta_.string(); }
  std::string operator/(const std::string& n) const { return (pasta_ / n).string(); }

 private:
  std::filesystem::path pasta_;
};

// Writes a table with the given rows (values in field order, UTF-8).
inline void CriaTabela(const std::string& caminho, const store::TEstrutura& campos,
                       const std::vector<std::vector<std::string>>& linhas) {
  store::TEscritorDbf e(caminho, campos, TCodePage::cp1252);
  for (const auto& l : linhas) {
    for (size_t i = 0; i < l.size(); ++i) {
      if (campos[i].tipo == 'N') {
        // An empty numeric cell stays unset; std::stod throws on text that is not a number.
        if (!l[i].empty()) e.SetNumero(static_cast<int>(i), std::stod(l[i]));
      } else if (campos[i].tipo == 'D') {
        TDateTime d;
        // An empty or unparsable date is skipped without error.
        if (!l[i].empty() && TryParseDateTime(l[i], d)) e.SetData(static_cast<int>(i), d);
      } else {
        e.Set(static_cast<int>(i), l[i]);
      }
    }
    // Each row becomes one record, even if every cell is empty.
    e.Grava();
  }
  e.Fecha();
}

}  // namespace vk::ui::teste
