/*
 * Tests for the dialog windows: TfrmMensagemVK's buttons, size rule, keys and results, the
 * captions and titles of the MessageDlgBr box, Confirma, InputBoxVK with masks and its ways out,
 * the MessageTime countdown and the single wait window. Layout checks build a window and call
 * Preparar without running it. Modal calls get a callback through Responder that receives the
 * window they open and clicks or types as a user would. Timer slots are called by hand after the
 * real timer is stopped, so each count is exact.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "core/ui_port.h"
#include "apoio_ui.h"
#include "ui/common/aguarde.h"
#include "ui/common/dialogos.h"

namespace vk::ui {
namespace {

using teste::Responder;

// ---------------------------------------------------------------- TfrmMensagemVK

struct TCasoBotoes {
  const char* nome;
  // Message kind passed to Preparar; `ok`, `sim` and `nao` give which buttons are expected
  // visible.
  int tipo;
  bool ok, sim, nao;
};

class MensagemBotoes : public ::testing::TestWithParam<TCasoBotoes> {};

TEST_P(MensagemBotoes, ShowsTheButtonsOfTheKind) {
  const auto& c = GetParam();
  TfrmMensagemVK m;
  m.Preparar(nullptr, "Texto", c.tipo, nullptr);
  EXPECT_EQ(!m.btnOk->isHidden(), c.ok);
  EXPECT_EQ(!m.btnSim->isHidden(), c.sim);
  EXPECT_EQ(!m.btnNao->isHidden(), c.nao);
  EXPECT_EQ(m.windowTitle(), QStringLiteral("Kovra"));
  // Docked right: the right-most visible button ends at the right edge.
  QPushButton* ultimo = c.nao ? m.btnNao : m.btnOk;
  EXPECT_EQ(ultimo->x() + ultimo->width(), m.width());
  if (c.sim && c.nao) {
    EXPECT_LT(m.btnSim->x(), m.btnNao->x());
  }
}

// Kind 1 shows only Ok, kind 2 shows Sim and Nao, and kind 3 shows all three; the lambda names
// each instance after `nome`.
INSTANTIATE_TEST_SUITE_P(Tipos, MensagemBotoes,
                         ::testing::Values(TCasoBotoes{"Aviso", 1, true, false, false},
                                           TCasoBotoes{"Pergunta", 2, false, true, true},
                                           TCasoBotoes{"Outro", 3, true, true, true}),
                         [](const auto& i) { return std::string(i.param.nome); });

TEST(Mensagem, ShortTextKeepsTheDesignSize) {
  TfrmMensagemVK m;
  m.Preparar(nullptr, "Ok?", 1, nullptr);
  // A text this short does not grow the label, so the form keeps its 350x86 design size.
  EXPECT_EQ(m.size(), QSize(350, 86));
}

TEST(Mensagem, WideAndTallTextsGrowTheFormByTheRule) {
  TfrmMensagemVK m;
  const std::string titulo = "MDF-e";
  // Eighty W's widen the label past the design width, and the '\r' breaks give four lines, so both
  // sides grow: width is label plus 75 plus 12, height is label plus 78 plus 32.
  m.Preparar(&titulo, std::string(80, 'W') + "\rlinha 2\rlinha 3\rlinha 4", 1, nullptr);
  EXPECT_EQ(m.windowTitle(), QStringLiteral("MDF-e"));
  EXPECT_EQ(m.width(), m.lblMsg->width() + 75 + 12);
  EXPECT_EQ(m.height(), m.lblMsg->height() + 2 * 39 + 32);
  EXPECT_GT(m.width(), 350);
}

TEST(Mensagem, FocusOnNaoThenEnterAnswersFalse) {
  Responder([](QWidget* w) {
    auto* m = qobject_cast<TfrmMensagemVK*>(w);
    ASSERT_NE(m, nullptr);
    // The window's own focus child: the application's focus follows it only once the window is
    // active, which a loaded offscreen platform may not have done yet.
    ASSERT_EQ(m->focusWidget(), m->btnNao);
    QTest::keyClick(m->focusWidget(), Qt::Key_Return);
  });
  EXPECT_FALSE(TfrmMensagemVK::Mensagem("MDF-e", "Continuar?", 2, 2));
}

TEST(Mensagem, ResultsOfEachWayOut) {
  Responder([](QWidget* w) { qobject_cast<TfrmMensagemVK*>(w)->btnSim->click(); });
  EXPECT_TRUE(TfrmMensagemVK::Mensagem("MDF-e", "Continuar?", 2));
  Responder([](QWidget* w) { qobject_cast<TfrmMensagemVK*>(w)->btnOk->click(); });
  EXPECT_TRUE(TfrmMensagemVK::Mensagem("Aviso", 1));
  // Closing without a button is not an answer: false even for kind 1, whose only button gives
  // true.
  Responder([](QWidget* w) { w->close(); });  // the title-bar close box
  EXPECT_FALSE(TfrmMensagemVK::Mensagem("Aviso", 1));
}

TEST(Mensagem, PlusAndMinusMoveBetweenSimAndNao) {
  TfrmMensagemVK m;
  m.Preparar(nullptr, "Continuar?", 2, nullptr);
  m.show();
  // Without an active window the application's focus widget does not follow setFocus, and the
  // checks below would see nothing.
  QApplication::setActiveWindow(&m);
  m.btnSim->setFocus();
  QTest::keyClick(m.btnSim, Qt::Key_Plus, Qt::NoModifier);
  EXPECT_EQ(QApplication::focusWidget(), m.btnNao);
  QTest::keyClick(m.btnNao, Qt::Key_Minus, Qt::NoModifier);
  EXPECT_EQ(QApplication::focusWidget(), m.btnSim);
  EXPECT_TRUE(m.isVisible());  // the keys are swallowed, nothing answered
}

// ---------------------------------------------------------------- MessageDlgBr

QStringList Captions(QMessageBox* c) {
  QStringList r;
  // Captions come in the order the box holds its buttons.
  for (auto* b : c->buttons()) r << b->text();
  return r;
}

TEST(MessageDlgBr, EmptyButtonSetShowsOneOk) {
  // An empty button set still gives the user one way out, a single "&Ok".
  std::unique_ptr<QMessageBox> c(CriarMessageDlgBr("Erro", "falhou", TMsgDlgType::mtError, 0));
  EXPECT_EQ(Captions(c.get()), QStringList{QStringLiteral("&Ok")});
  EXPECT_TRUE(c->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST(MessageDlgBr, PortugueseCaptionsAndWideToAllButtons) {
  std::unique_ptr<QMessageBox> c(CriarMessageDlgBr("T", "m", TMsgDlgType::mtWarning,
                                                   mbYes | mbNo | mbCancel | mbNoToAll | mbYesToAll | mbHelp));
  // mbHelp is captioned "Nenhum".
  EXPECT_EQ(Captions(c.get()), (QStringList{QStringLiteral("&Sim"), QString::fromUtf8("&Não"), QStringLiteral("&Cancelar"),
                                            QString::fromUtf8("Não para todos"), QStringLiteral("Sim para todos"),
                                            QStringLiteral("Nenhum")}));
  for (auto* b : c->buttons())
    if (b->text().endsWith(QStringLiteral("para todos"))) {
      EXPECT_EQ(b->width(), 100);
    }
}

TEST(MessageDlgBr, TitlesByType) {
  EXPECT_EQ(TituloMsgDlg(TMsgDlgType::mtWarning), "Atenção");
  EXPECT_EQ(TituloMsgDlg(TMsgDlgType::mtError), "Erro");
  EXPECT_EQ(TituloMsgDlg(TMsgDlgType::mtInformation), "Informação");
  EXPECT_EQ(TituloMsgDlg(TMsgDlgType::mtConfirmation), "Confirmação");
  EXPECT_EQ(TituloMsgDlg(TMsgDlgType::mtCustom), "Personalisada");
}

TEST(Confirma, TrueOnlyForSim) {
  Responder([](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Confirmação"));
    // Escape on the confirmation box counts as not Sim, so Confirma returns false.
    QTest::keyClick(w, Qt::Key_Escape);
  });
  EXPECT_FALSE(Confirma("Gravar?"));
  Responder([](QWidget* w) {
    for (auto* b : qobject_cast<QMessageBox*>(w)->buttons())
      if (b->text() == QStringLiteral("&Sim")) b->click();
  });
  EXPECT_TRUE(Confirma("Gravar?"));
}

// ---------------------------------------------------------------- InputBoxVK

struct TCasoEntrada {
  const char* nome;
  const char* mascara;
  const char* digitado;
  int saida;  // 0 Confirmar, 1 Cancelar, 2 Escape
  const char* esperado;
};

class Entrada : public ::testing::TestWithParam<TCasoEntrada> {};

TEST_P(Entrada, ReturnsTheTextOnlyWhenConfirmed) {
  const auto& c = GetParam();
  Responder([&c](QWidget* w) {
    auto* f = qobject_cast<TfrmInputBoxVK*>(w);
    ASSERT_NE(f, nullptr);
    // The input form has a fixed 360x126 size whatever the label.
    EXPECT_EQ(f->size(), QSize(360, 126));
    // The mask "\\d+" refuses letters as they are typed, so "12a3" leaves "123".
    QTest::keyClicks(f->edtValor, QString::fromUtf8(c.digitado));
    if (c.saida == 0) f->cxButton1->click();
    else if (c.saida == 1) f->cxButton2->click();
    else QTest::keyClick(f, Qt::Key_Escape);
  });
  // Cancel and Escape both give the empty string, the same value an empty confirmed entry would
  // give.
  EXPECT_EQ(InputBoxVK("Lacre", "Número do Lacre:", c.mascara), c.esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Entrada,
    ::testing::Values(TCasoEntrada{"Confirmado", "", "abc 1", 0, "abc 1"},
                      TCasoEntrada{"MascaraRecusaLetras", "\\d+", "12a3", 0, "123"},
                      TCasoEntrada{"Cancelado", "", "abc", 1, ""},
                      TCasoEntrada{"Escape", "", "abc", 2, ""}),
    [](const auto& i) { return std::string(i.param.nome); });

TEST(InputBoxVK, EscapeAnswersMrClose) {
  TfrmInputBoxVK f;
  Responder([&f](QWidget*) { QTest::keyClick(&f, Qt::Key_Escape); });
  // Run directly, the form reports Escape as mrClose, which InputBoxVK turns into the empty
  // string.
  EXPECT_EQ(f.exec(), mrClose);
}

// ---------------------------------------------------------------- MessageTime (clock driven by hand)

TEST(MessageTime, CountsAndAnswersOkAfterTheSixthTick) {
  std::unique_ptr<TfrmeMessageTime> f(CriarMessageTime(5, "Outro usuário", "", true));
  // Stopping the real timer leaves only the manual ticks below, so the count is exact.
  f->Timer1->stop();
  int resultado = -1;
  QObject::connect(f.get(), &QDialog::finished, [&resultado](int r) { resultado = r; });
  // open() is not modal, so the test keeps control and drives the ticks itself.
  f->open();
  // After five ticks the label reads "05 (05) segundos" and no result yet; the sixth tick closes
  // the dialog with mrOk.
  for (int i = 1; i <= 5; ++i) f->Timer1Timer();
  EXPECT_EQ(f->Label2->text(), QStringLiteral("05 (05) segundos"));
  EXPECT_EQ(resultado, -1);
  f->Timer1Timer();
  EXPECT_EQ(resultado, static_cast<int>(mrOk));
}

TEST(MessageTime, WithoutCancelTheSingleButtonMovesToTheMiddle) {
  std::unique_ptr<TfrmeMessageTime> f(CriarMessageTime(60, "a", "b", false));
  EXPECT_TRUE(f->eBitBtn2->isHidden());
  // Without a cancel button, the only button is moved to (176, 18).
  EXPECT_EQ(f->eBitBtn1->pos(), QPoint(176, 18));
  EXPECT_EQ(f->Label3->text(), QStringLiteral("b"));
  EXPECT_EQ(f->windowTitle(), QString::fromUtf8("Atenção"));
  // No close box, so the countdown or the button is the only way out.
  EXPECT_FALSE(f->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST(MessageTime, CancelAnswersMrCancel) {
  Responder([](QWidget* w) { qobject_cast<TfrmeMessageTime*>(w)->eBitBtn2->click(); });
  EXPECT_EQ(MessageTime(5, "a", "", true), mrCancel);
}

// ---------------------------------------------------------------- Aguarde

TEST(Aguarde, SingleInstanceSteppingBarAndClose) {
  // An empty message with no wait window open does nothing.
  Aguarde(std::string());
  EXPECT_EQ(frmAguarde(), nullptr);  // nothing open: nothing happens
  QWidget outra;
  outra.show();
  // Opening the wait window disables the other top-level windows.
  Aguarde(std::string("Enviando MDF-e"));
  TfrmAguarde* primeira = frmAguarde();
  ASSERT_NE(primeira, nullptr);
  EXPECT_FALSE(outra.isEnabled());
  // A second call reuses the same window and only changes its text; the second argument false
  // stops the bar's timer.
  Aguarde(std::string("Consultando MDF-e"), false);
  EXPECT_EQ(frmAguarde(), primeira);
  EXPECT_EQ(primeira->lblAguarde->text(), QStringLiteral("Consultando MDF-e"));
  EXPECT_FALSE(primeira->tmr1->isActive());
  EXPECT_TRUE(primeira->lblVersao->text().startsWith(QString::fromUtf8("Versão: ")));
  EXPECT_TRUE(primeira->progres->format().endsWith(QStringLiteral(" AGUARDE...")));
  EXPECT_TRUE(primeira->btnCancelar->isHidden());
  QList<int> passos;
  // Each tick adds 10, and past 100 the bar wraps to 0, so twelve ticks give 10 to 100, then 0 and
  // 10.
  for (int i = 0; i < 12; ++i) {
    primeira->tmr1Timer();
    passos << primeira->progres->value();
  }
  EXPECT_EQ(passos, (QList<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0, 10}));
  primeira->tmr1->stop();
  // The third argument true shows the Cancel button.
  Aguarde(std::string("x"), true, true);
  EXPECT_FALSE(primeira->btnCancelar->isHidden());
  // Cancel only sets CancelaProcesso; the window stays open until an empty message closes it.
  primeira->btnCancelar->click();
  EXPECT_TRUE(primeira->CancelaProcesso);
  EXPECT_TRUE(primeira->isVisible());
  // The empty message closes the window and enables the other windows again.
  Aguarde(std::string());
  EXPECT_EQ(frmAguarde(), nullptr);
  EXPECT_TRUE(outra.isEnabled());
}

}  // namespace
}  // namespace vk::ui
