// The certificate choice with a PKCS#12 whose password is not available: listed by its file name,
// marked, the password asked when it is chosen and kept in NAME.senha (0600) when the user agrees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QInputDialog>
#include <QMessageBox>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ambiente_teste.h"
#include "apoio_ui.h"
#include "ui/common/dialogos.h"
#include "ui/common/ui_qt.h"
#include "ui/screens/selecionar_certificado.h"

namespace vk::ui {
namespace {

// Reads the whole file in binary mode, so line endings come back as stored and each caller trims
// trailing '\n' and '\r' itself.
std::string LerTexto(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One scenario: how the password prompt is answered, the answer to the keep question, and the
// outcome expected from it; `nome` becomes the test's name suffix.
struct TCasoSenha {
  const char* nome;
  enum { Certa, Errada, Cancelada } senha;
  bool guardar;           // the answer to "Guardar a senha…?"
  const char* esperado;   // serial number returned
  bool arquivoSenha;      // NAME.senha written
  bool mensagemDeErro;    // an error box was shown
};

class EscolhaComSenha : public ::testing::TestWithParam<TCasoSenha> {
 protected:
  void SetUp() override {
    // The variable's value and whether it existed are saved so TearDown can restore exactly that
    // state.
    const char* v = std::getenv("VKMDFE_CERT_PASSWORD");
    if (v) senhaAmbiente_ = v;
    tinhaSenhaAmbiente_ = v != nullptr;
    unsetenv("VKMDFE_CERT_PASSWORD");  // the password must come from nowhere but the user
    // Only the .p12 goes into the store, with no .senha beside it, so at the start its password is
    // known nowhere.
    std::filesystem::copy_file(vk::teste::PastaPki() / "emitente.p12", loja_.Caminho() / "emitente.p12");
    senha_ = LerTexto(vk::teste::PastaPki() / "emitente.senha");
    while (!senha_.empty() && (senha_.back() == '\n' || senha_.back() == '\r')) senha_.pop_back();
    // porta_ is registered here and unregistered in TearDown, before the fixture's members are
    // destroyed.
    SetUiPort(&porta_);
    porta_.PastaLoja(loja_.Caminho().string());
  }
  void TearDown() override {
    SetUiPort(nullptr);
    // A variable that was unset before the test stays unset.
    if (tinhaSenhaAmbiente_) setenv("VKMDFE_CERT_PASSWORD", senhaAmbiente_.c_str(), 1);
  }

  teste::TPastaTemp loja_;
  TUiQt porta_;
  std::string senha_;
  std::string senhaAmbiente_;
  bool tinhaSenhaAmbiente_ = false;
};

TEST_P(EscolhaComSenha, AsksThePasswordAndKeepsItWhenAllowed) {
  const auto& caso = GetParam();
  QStringList linha;
  QString pergunta;
  bool erroMostrado = false;
  int pedidos = 0;
  // Each modal window is answered in turn: first the certificate choice, then the password prompt
  // from inside it, then either the error box or the keep question.
  teste::TRoteiro roteiro([&](QWidget* w) {
    if (auto* d = qobject_cast<TfrmSelecionarCertificado*>(w)) {
      // An ASSERT inside the lambda only returns from the lambda; the missing row then shows up in
      // the checks after the call.
      ASSERT_EQ(d->lista->topLevelItemCount(), 1);
      QTreeWidgetItem* item = d->lista->topLevelItem(0);
      for (int c = 0; c < d->lista->columnCount(); ++c) linha << item->text(c);
      d->lista->setCurrentItem(item);
      // Confirming opens the password prompt, so this click returns only after the later windows
      // are answered.
      d->btnConfirma->click();
      // A refused or cancelled password leaves the choice open: the user gives up.
      if (d->isVisible()) d->btnCancelar->click();
      return;
    }
    // The prompt must hide what is typed and name the file it is asking about.
    if (auto* p = qobject_cast<QInputDialog*>(w)) {
      ++pedidos;
      EXPECT_EQ(p->textEchoMode(), QLineEdit::Password);
      EXPECT_NE(p->labelText().indexOf(QStringLiteral("emitente.p12")), -1) << p->labelText().toStdString();
      if (caso.senha == TCasoSenha::Cancelada) {
        p->reject();
        return;
      }
      p->setTextValue(QString::fromStdString(caso.senha == TCasoSenha::Certa ? senha_ : "errada"));
      p->accept();
      return;
    }
    if (auto* m = qobject_cast<QMessageBox*>(w)) {
      // The error box is told apart by its title; any other message box is taken to be the keep
      // question.
      if (m->windowTitle().toStdString() == TituloMsgDlg(TMsgDlgType::mtError)) {
        erroMostrado = true;
        EXPECT_NE(m->text().indexOf(QStringLiteral("Senha incorreta")), -1) << m->text().toStdString();
        m->reject();
        return;
      }
      pergunta = m->text();
      // The button is found by its caption, Yes when the case keeps the password, No otherwise.
      const QString resposta = CaptionResultado(caso.guardar ? mrYes : mrNo);
      for (QAbstractButton* b : m->buttons())
        if (b->text() == resposta) {
          b->click();
          return;
        }
      ADD_FAILURE() << "no button " << resposta.toStdString();
      m->reject();
      return;
    }
    // Any other window fails the test and is closed so the run can go on.
    ADD_FAILURE() << "unexpected window " << w->metaObject()->className();
    w->close();
  });

  // "ATUAL" is the current choice; it comes back unchanged when the user gives up, as in
  // SenhaErrada and SenhaCancelada.
  const std::string escolhido = porta_.EscolherCertificado("Certificados", "Selecione", {}, "ATUAL");

  // Listed by file name, marked as needing a password, nothing else known about it.
  ASSERT_EQ(linha.size(), 5);
  EXPECT_EQ(linha[0], QStringLiteral("emitente.p12"));
  EXPECT_EQ(linha[1], QString());
  EXPECT_EQ(linha[2], QString());
  EXPECT_EQ(linha[4], QStringLiteral("Exige senha"));
  // Even a wrong password gives one prompt: after the error box the choice is cancelled, not
  // retried.
  EXPECT_EQ(pedidos, 1);
  EXPECT_EQ(escolhido, caso.esperado);
  EXPECT_EQ(erroMostrado, caso.mensagemDeErro);
  const bool perguntou = !pergunta.isEmpty();
  // The keep question follows only a right password.
  EXPECT_EQ(perguntou, caso.senha == TCasoSenha::Certa);
  if (perguntou) {
    EXPECT_NE(pergunta.indexOf(QStringLiteral("emitente.senha")), -1) << pergunta.toStdString();
  }

  const auto arquivo = loja_.Caminho() / "emitente.senha";
  ASSERT_EQ(std::filesystem::exists(arquivo), caso.arquivoSenha);
  if (caso.arquivoSenha) {
    struct stat st {};
    ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
    // Only the permission bits are compared, so 0600 means read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::getuid());
    std::string guardada = LerTexto(arquivo);
    while (!guardada.empty() && (guardada.back() == '\n' || guardada.back() == '\r')) guardada.pop_back();
    EXPECT_EQ(guardada, senha_);
    // Now it opens without asking: listed with its holder instead.
    const auto arquivos = ListarArquivosCertificados(loja_.Caminho().string());
    ASSERT_EQ(arquivos.size(), 1u);
    EXPECT_FALSE(arquivos[0].exigeSenha);
    EXPECT_EQ(arquivos[0].certificado.numeroSerie, "5A0E0001");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, EscolhaComSenha,
    ::testing::Values(TCasoSenha{"GuardaASenha", TCasoSenha::Certa, true, "5A0E0001", true, false},
                      TCasoSenha{"NaoGuarda", TCasoSenha::Certa, false, "5A0E0001", false, false},
                      TCasoSenha{"SenhaErrada", TCasoSenha::Errada, true, "ATUAL", false, true},
                      TCasoSenha{"SenhaCancelada", TCasoSenha::Cancelada, true, "ATUAL", false, false}),
    [](const auto& i) { return std::string(i.param.nome); });

}  // namespace
}  // namespace vk::ui
