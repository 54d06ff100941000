// Action 6 run through the real windows: the shown manifest is sent with "Envia XML" as action 4
// sends it and its receipt is queried with "Consulta MDFe" as action 5 does, each result shown at
// once; the screen then refuses to edit the authorized manifest, and closing it ends the run well.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "fluxo_telas.h"
#include "ui/common/navegador.h"
#include "ui/screens/manifesto_eletronico.h"

namespace vk::ui {
namespace {

class FluxoManifesto : public teste::TFluxoTelas {};

TEST_F(FluxoManifesto, SendAndQueryFromTheScreen) {
  autorizador_ = std::make_unique<vk::teste::TAutorizador>();
  inst_->EscreverIni(autorizador_->Host());
  inst_->CriarManifesto("000000001", "001", {"000301"}, {"77"});
  std::string statusNaTela, reciboNaTela;
  bool alterou = true;
  const int codigo = Executar({vk::teste::TInstalacao::DiretorioFirmaERP(), "6"}, [&](QWidget* w) {
    if (auto* t = qobject_cast<TfrmManisfestoEletronico*>(w)) {
      EXPECT_EQ(t->edtNumeroManifesto->text().toStdString(), "000000001");
      t->btnEnviaXML->click();
      auto* cj = t->navegadorAcoes->DataSource->DataSet;
      statusNaTela = cj->Valor("STATUS");
      reciboNaTela = cj->Valor("RECIBO_MD");
      t->btnConsultaMDFe->click();
      t->navegadorAcoes->Alterar();
      alterou = t->podeEditar();
      QTest::keyClick(t, Qt::Key_Escape);
      return;
    }
    if (!ResponderComum(w, {})) Inesperada(w);
  });
  EXPECT_EQ(codigo, app::csSucesso) << erros_.str();
  EXPECT_EQ(statusNaTela, "A") << "the row is read again after the send";
  EXPECT_FALSE(reciboNaTela.empty());
  ASSERT_EQ(retornos_.size(), 2u) << "the send's and the query's results, each shown at once";
  EXPECT_NE(retornos_[0].find("Código de retorno: 100"), std::string::npos) << retornos_[0];
  EXPECT_NE(retornos_[1].find(reciboNaTela.substr(0, 15)), std::string::npos) << retornos_[1];
  EXPECT_FALSE(alterou);
  EXPECT_NE(std::find(vistas_.begin(), vistas_.end(), "Somente um MDF-e pendente pode ser alterado."), vistas_.end());
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000001", "001"}, "STATUS"), "A");
  const std::string chave = inst_->Ler("SIMDFEREG", "CODIGO_MD;SERIE_MD", {"000000001", "001"}, "CHAVE");
  ASSERT_EQ(chave.size(), 44u);
  EXPECT_TRUE(vk::teste::fs::exists(inst_->PastaXML() / (chave + "-mdfe.xml")));
}

TEST_F(FluxoManifesto, ClosingTheScreenEndsTheRunWell) {
  inst_->EscreverIni("127.0.0.1:1");
  const int codigo = Executar({vk::teste::TInstalacao::DiretorioFirmaERP(), "6"}, [&](QWidget* w) {
    if (auto* t = qobject_cast<TfrmManisfestoEletronico*>(w)) {
      EXPECT_EQ(t->windowTitle().toStdString(), "MDF-e (Manifesto Eletrônico)");
      QTest::keyClick(t, Qt::Key_Escape);
      return;
    }
    Inesperada(w);
  });
  EXPECT_EQ(codigo, app::csSucesso) << erros_.str();
}

}  // namespace
}  // namespace vk::ui
