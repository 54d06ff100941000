// Action buttons: what each kind gives a button, in both classes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>

#include "ui/common/botoes.h"

namespace vk::ui {
namespace {

struct TCasoKind {
  TKindPersonalizado kind;
  const char* nome;
  const char* recurso2;     // TeBitBtn2's picture
  const char* caption2;     // TeBitBtn2's caption ("" = unchanged)
  const char* hint;
  int spacing;              // 99 = unchanged
  const char* captionPlain; // TeBitBtn's caption
  int largPlain, altPlain;  // 0 = unchanged
  TPosicaoGlyph posPlain;
};

constexpr int X = 99;
const TPosicaoGlyph A = TPosicaoGlyph::Acima, E = TPosicaoGlyph::Esquerda;

// The TeBitBtn picture is recurso2 without its last character, e.g. "eIncluir2" gives "eIncluir"
// and "eCONFIG_IMPRESSORA2" gives "eCONFIG_IMPRESSORA"; a largPlain of 0 keeps the prepared size,
// e.g. eSair stays 33x22 while eVoltar becomes 84x40.
const TCasoKind kCasos[] = {
    {eIncluir, "eIncluir", "eIncluir2", "&Incluir", "Inclui o registro atual.", -5, "&Incluir", 44, 44, A},
    {eAlterar, "eAlterar", "eAlterar2", "&Alterar", "Altera o registro atual.", -6, "&Alterar", 44, 44, A},
    {eCancelar, "eCancelar", "eCancelar2", "Ca&ncelar", "Cancela o registro atual. Abandona as Mudanças", -6, "&Cancelar", 44, 44, A},
    {eGravar, "eGravar", "eGravar2", "&Gravar", "Grava o registro atual.", -6, "&Gravar", 44, 44, A},
    {eExcluir, "eExcluir", "eExcluir2", "&Excluir", "Exclui o registro atual.", -4, "&Excluir", 44, 44, A},
    {ePrimeiro, "ePrimeiro", "ePrimeiro2", "P&rimeiro", "Posiciona no primeiro registro.", -6, "P&rimeiro", 44, 44, A},
    {eAnterior, "eAnterior", "eAnterior2", "Anteri&or", "Posiciona no registro anterior.", -6, "Anteri&or", 44, 44, A},
    {eProximo, "eProximo", "eProximo2", "&Próximo", "Posiciona no próximo registro.", -6, "&Proximo", 44, 44, A},
    {eUltimo, "eUltimo", "eUltimo2", "&Último", "Posiciona no último registro.", -6, "&Ultimo", 44, 44, A},
    {ePesquisar, "ePesquisar", "ePesquisar2", "", "", -6, "", 44, 44, A},
    {eAtualizar, "eAtualizar", "eAtualizar2", "A&tualizar", "Atualiza a tabela.", -2, "A&tualizar", 44, 44, A},
    {eFechar, "eFechar", "eFechar2", "&Fechar", "Fecha o formulario atual.", -8, "&Fechar", 44, 44, A},
    {eVoltar, "eVoltar", "eVoltar2", "&Fechar", "Fecha o formulario atual.", 4, "&Fechar", 84, 40, E},
    {eConfirmar, "eConfirmar", "eConfirma2", "&Confirma", "Confirma a seleção.", 4, "&Confirma", 84, 40, E},
    {eSair, "eSair", "eSair2", "Sair", "Fecha o formulario atual.", X, "Sair", 0, 0, E},
    {eImprimir, "eImprimir", "eImprimir2", "Im&primir", "Imprimir.", 4, "Im&primir", 84, 40, E},
    {eVisualiza, "eVisualiza", "eVisualiza2", "&Visualiza", "Visualiza o relatório.", X, "&Visualiza", 0, 0, A},
    {ePreview, "ePreview", "ePreview2", "&Visualiza", "Visualiza o relatório.", 4, "&Visualiza", 84, 40, E},
    {eGrafico, "eGrafico", "eGrafico2", "&Grafico", "Visualiza o Grafico.", 4, "&Grafico", 84, 40, E},
    {ePrintSetup, "ePrintSetup", "eCONFIG_IMPRESSORA2", "", "Seleciona a Impressora.", X, "", 50, 46, E},
    {eCalculadora, "eCalculadora", "eCALCULADORA2", "&Calculadora", "Calculadora", X, "&Calculadora", 0, 0, E},
    {eCalcFita, "eCalcFita", "eCALC_FITA2", "&Calculadora", "Calculadora", X, "&Calculadora", 0, 0, E},
    {eCD, "eCD", "eCD2", "", "", X, "", 0, 0, E},
    {eNovo, "eNovo", "eNovo2", "&Novo", "Inclui um novo registro.", X, "&Novo", 0, 0, E},
};

class KindDoBotao : public ::testing::TestWithParam<TCasoKind> {};

// Starting values that a kind must either replace or leave alone.
template <class B>
void Prepara(B& b) {
  // Values that no kind in the table sets, so each check can tell whether the kind replaced them
  // or left them; the result 6 shows whether it is reset to 0.
  b.SetCaption("antes");
  b.SetHint("dica antes");
  b.SetModalResult(6);
  b.resize(33, 22);
}

TEST_P(KindDoBotao, TeBitBtn2AplicaFiguraTextoDicaEEspaco) {
  const TCasoKind& c = GetParam();
  TeBitBtn2 b;
  Prepara(b);
  const int spacingAntes = b.Spacing();
  b.SetKindPersonalizado(c.kind);
  EXPECT_EQ(b.KindPersonalizado(), c.kind);
  EXPECT_EQ(b.NomeGlyph().toStdString(), c.recurso2);
  // An empty caption2 means the kind keeps the caption, e.g. ePesquisar leaves "antes".
  EXPECT_EQ(b.Caption().toStdString(), *c.caption2 ? c.caption2 : "antes");
  EXPECT_EQ(b.Hint().toStdString(), *c.hint ? c.hint : "dica antes");
  // X means the spacing read before the kind was set must survive, e.g. eSair, eNovo, eCD.
  EXPECT_EQ(b.Spacing(), c.spacing == X ? spacingAntes : c.spacing);
  EXPECT_EQ(b.ModalResult(), 0);
  EXPECT_EQ(b.NumGlyphs(), 1);
  // Unlike TeBitBtn, no kind resizes this class.
  EXPECT_EQ(b.size(), QSize(33, 22)) << "a TeBitBtn2 keeps its size";
  EXPECT_FALSE(b.Glyph().isNull());
  // Only eSair makes the button the Cancel button.
  EXPECT_EQ(b.Cancel(), c.kind == eSair);
}

TEST_P(KindDoBotao, TeBitBtnUsaFiguraSemDoisETamanhoPorKind) {
  const TCasoKind& c = GetParam();
  TeBitBtn b;
  Prepara(b);
  // Layout starts at Esquerda, so only the rows with A show that a kind changes it.
  b.SetLayout(TPosicaoGlyph::Esquerda);
  b.SetKindPersonalizado(c.kind);
  std::string recurso = c.recurso2;
  // Drops the trailing "2" of the recurso2 name.
  recurso.pop_back();
  EXPECT_EQ(b.NomeGlyph().toStdString(), recurso);
  EXPECT_EQ(b.Caption().toStdString(), *c.captionPlain ? c.captionPlain : "antes");
  EXPECT_EQ(b.Hint().toStdString(), *c.hint ? c.hint : "dica antes");
  EXPECT_EQ(b.size(), c.largPlain ? QSize(c.largPlain, c.altPlain) : QSize(33, 22));
  EXPECT_EQ(b.Layout(), c.posPlain);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindDoBotao, ::testing::ValuesIn(kCasos),
                         [](const auto& i) { return std::string(i.param.nome); });

TEST(BotaoPersonalizado, TrocarCaptionOuHintViraCustomEMantemAFigura) {
  // The body runs twice on a fresh button: first changing the caption, then the hint; either
  // change turns the kind into eCustom.
  for (int qual = 0; qual < 2; ++qual) {
    TeBitBtn2 b;
    b.SetKindPersonalizado(eConfirmar);
    const QString figura = b.NomeGlyph();
    // Equal cache keys show the pixmap was kept as is, not loaded again.
    const qint64 chave = b.Glyph().cacheKey();
    if (qual == 0) b.SetCaption("C&onfirma");
    else b.SetHint("Outra dica");
    EXPECT_EQ(b.KindPersonalizado(), eCustom);
    EXPECT_EQ(b.NomeGlyph(), figura);
    EXPECT_EQ(b.Glyph().cacheKey(), chave);
    EXPECT_TRUE(b.GuardaAparencia());
  }
}

// Switching to eCustom keeps the caption in both classes, but only TeBitBtn keeps the modal
// result, while TeBitBtn2 sets it to 0.
TEST(BotaoPersonalizado, CustomNoBotaoSimplesNaoMudaNada) {
  TeBitBtn b;
  b.SetKindPersonalizado(eGravar);
  b.SetModalResult(6);
  b.SetKindPersonalizado(eCustom);
  EXPECT_EQ(b.ModalResult(), 6);
  EXPECT_EQ(b.Caption(), "&Gravar");
  TeBitBtn2 b2;
  b2.SetKindPersonalizado(eGravar);
  b2.SetModalResult(6);
  b2.SetKindPersonalizado(eCustom);
  EXPECT_EQ(b2.ModalResult(), 0) << "the \"2\" button resets its result";
  EXPECT_EQ(b2.Caption(), "&Gravar");
}

TEST(BotaoPersonalizado, TeBitBtn2ComecaCom90Por44) {
  TeBitBtn2 b;
  EXPECT_EQ(b.size(), QSize(90, 44));
}

TEST(BotaoPersonalizado, SairRespondeAoEscEDeixaDeResponderAoTrocarDeKind) {
  QDialog d;
  auto* b = new TeBitBtn2(&d);
  b->SetKindPersonalizado(eSair);
  int cliques = 0;
  QObject::connect(b, &QPushButton::clicked, [&] { ++cliques; });
  d.show();
  // The dialog must be the active window for the Escape key to reach its Cancel button.
  QApplication::setActiveWindow(&d);
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_EQ(cliques, 1);
  b->SetKindPersonalizado(eFechar);
  d.show();
  // After the switch to eFechar, Escape sent straight to the button no longer clicks it, so the
  // count stays at 1.
  QTest::keyClick(b, Qt::Key_Escape);
  EXPECT_EQ(cliques, 1);
}

}  // namespace
}  // namespace vk::ui
