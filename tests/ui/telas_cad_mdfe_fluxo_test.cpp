// Action 7 as a user runs it: the driver is picked through the search (F8 on the field, then the
// general search window), the manifest is saved and sent from the screen, and the DAMDFE button of
// the authorized manifest shows its PDF, which is the manifest's own.
#include <gtest/gtest.h>

#include <algorithm>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <cstdio>

#include "fluxo_telas.h"
#include "ui/common/botoes.h"
#include "ui/common/campos_dados.h"
#include "ui/common/grade_consulta.h"
#include "ui/common/navegador.h"
#include "ui/common/pesquisa_geral.h"
#include "ui/screens/cad_mdfe.h"

namespace vk::ui {
namespace {

// The text of a PDF as poppler's pdftotext reads it, without blanks (a key is printed in groups).
std::string TextoPdfSemBrancos(const std::string& pdf) {
  std::string r;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("pdftotext '" + pdf + "' - 2>/dev/null").c_str(), "r"), pclose);
  if (!p) return r;
  for (int c; (c = std::fgetc(p.get())) != EOF;)
    if (!std::isspace(c)) r.push_back(static_cast<char>(c));
  return r;
}

class FluxoCadMDFe : public teste::TFluxoTelas {
 protected:
  void SetUp() override {
    TFluxoTelas::SetUp();
    if (IsSkipped()) return;
    for (int n : {301, 302}) {
      const std::string codigo = "000" + std::to_string(n);
      inst_->Acrescentar("SICRTC", {{"CODIGO_CRT", codigo}, {"SERIE_CRT", "1"}, {"REMETENTE", "00001"},
                                    {"DESTINATA", "00001"}, {"CRTC_CAN", "N"}, {"CTE_CONTIG", "N"},
                                    {"PLACA_TRA", "ABC-1234"}, {"COD_TRANS", "000001"}, {"VR_PRESTA", "500.00"},
                                    {"PESO", "40.00"}, {"VALOR", "500.00"}},
                         TCodePage::cp1252);
      inst_->Acrescentar("SICTEREG", {{"CODIGO_CTE", "000" + codigo}, {"SERIE_CTE", "1"},
                                      {"CHAVE", vk::teste::ChaveValida("35", "11222333000181", "57", 1, n)}},
                         TCodePage::cp1252);
    }
    // A second driver, so that the search is a real choice.
    inst_->Acrescentar("SIMOTOR", {{"CODIGO_MOT", "000002"}, {"NOME_MOT", "MARIA SOUZA"}, {"CPF", "987.654.321-00"}},
                       TCodePage::cp1252);
  }
};

TEST_F(FluxoCadMDFe, DriverPickedBySearchSentAndDamdfeShown) {
  autorizador_ = std::make_unique<vk::teste::TAutorizador>();
  inst_->EscreverIni(autorizador_->Host());
  std::string titulosPesquisa, motoristaMostrado, cpfMostrado;
  bool damdfeHabilitado = false;
  std::ptrdiff_t previasAntes = -1;
  const std::vector<std::string> sim = {"Deseja enviar o MDF-e agora?"};
  const int codigo = Executar({vk::teste::TInstalacao::DiretorioFirmaERP(), "7"}, [&](QWidget* w) {
    if (auto* t = qobject_cast<TfrmCadMDFe*>(w)) {
      t->dbNavigator->Incluir();
      for (const char* doc : {"000301-1", "000302-1"}) {
        QTest::keyClick(t->grdDocumentos, Qt::Key_Insert);
        t->rgTipoDocumento[1]->setChecked(true);
        t->edtCodigoDocFiscal->setText(doc);
        t->btnConfirmaDocFIscal->click();
      }
      QTest::keyClick(t, Qt::Key_F5);
      QTest::keyClick(t->grdLacres, Qt::Key_Insert);
      t->edtInsertLacre->setText("123456");
      t->btnConfirmaLacre->click();
      t->cbxUFFim->setCurrentIndex(t->cbxUFFim->findData("MG"));
      t->edtCodMotorista->setFocus();
      QTest::keyClick(t->edtCodMotorista, Qt::Key_F8);  // the search window: see below
      motoristaMostrado = t->edtNomeMotorista->text().toStdString();
      cpfMostrado = t->edtCPFMotorista->text().toStdString();
      t->dbNavigator->Gravar();  // "Sim" to the send: the authorizer answers
      damdfeHabilitado = t->btnDAMDFE->isEnabled();
      previasAntes = std::count(vistas_.begin(), vistas_.end(), "Prévia");
      t->btnDAMDFE->click();
      t->close();
      return;
    }
    if (auto* p = qobject_cast<TfrmPesquisaGeral*>(w)) {
      titulosPesquisa = p->windowTitle().toStdString();
      // The user picks the first driver's row and confirms with Enter.
      auto* modelo = p->gridPesquisa->Tabela()->model();
      int linha = -1;
      for (int r = 0; r < modelo->rowCount() && linha < 0; ++r)
        for (int c = 0; c < modelo->columnCount(); ++c)
          if (modelo->index(r, c).data().toString() == "000001") linha = r;
      if (linha < 0) {
        ADD_FAILURE() << "o motorista 000001 não está na pesquisa";
        p->reject();
        return;
      }
      p->gridPesquisa->SetLinhaAtual(linha);
      QTest::keyClick(p->gridPesquisa->Tabela(), Qt::Key_Return);
      return;
    }
    if (!ResponderComum(w, sim)) Inesperada(w);
  });

  EXPECT_EQ(codigo, app::csSucesso) << erros_.str();
  EXPECT_EQ(titulosPesquisa, "Pesquisa de Motorista");
  EXPECT_EQ(motoristaMostrado, "JOSE DA SILVA");
  EXPECT_EQ(cpfMostrado, "123.456.789-09");
  ASSERT_EQ(retornos_.size(), 1u) << "the send's result, shown at once";
  EXPECT_NE(retornos_[0].find("Código de retorno: 100"), std::string::npos) << retornos_[0];
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000001", "001"}, "STATUS"), "A");
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000001", "001"}, "COD_MOTOR"), "000001");
  const std::string chave = inst_->Ler("SIMDFEREG", "CODIGO_MD;SERIE_MD", {"000000001", "001"}, "CHAVE");
  ASSERT_EQ(chave.size(), 44u);

  // The DAMDFE button of the authorized manifest shows the program's own preview, as the send does,
  // not a path for a desktop viewer; the PDF the send printed stays in its folder.
  EXPECT_TRUE(damdfeHabilitado);
  EXPECT_EQ(std::count(vistas_.begin(), vistas_.end(), "Prévia"), previasAntes + 1);
  EXPECT_TRUE(porta_.documentos.empty());
  const vk::teste::fs::path pdf = inst_->PastaPDF() / (chave + ".pdf");
  ASSERT_TRUE(vk::teste::fs::exists(pdf));
  const std::string texto = TextoPdfSemBrancos(pdf.string());
  EXPECT_NE(texto.find(chave), std::string::npos) << "the PDF carries the manifest's key";
}

}  // namespace
}  // namespace vk::ui
