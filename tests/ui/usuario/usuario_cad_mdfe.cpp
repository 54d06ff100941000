// One user of the manifest maintenance screen, as a process of its own: opens action 7's screen on
// a company folder, inserts a manifest with the given CT-e and seal, then waits at a barrier so
// that another user's process can reach the same point, and saves. Prints what it proposed, what
// was saved and every message it was shown; answers "Não" to every question.
//
//   vk-usuario-cad-mdfe RAIZ PASTA_EXE PRONTO VAI CTE-SERIE... LACRE
//
// PRONTO is created when the manifest is ready to be saved; the save starts once VAI exists.
#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/inicio.h"
#include "app/principal.h"
#include "core/ui_port.h"
#include "ui/common/botoes.h"
#include "ui/common/navegador.h"
#include "ui/screens/cad_mdfe.h"

namespace {

class TPortaUsuario : public vk::IUiPort {
 public:
  bool Mensagem(const std::string&, const std::string& texto, int tipo, int) override {
    Mostra(texto);
    return tipo != 2;
  }
  int MessageDlgBr(const std::string&, const std::string& msg, vk::TMsgDlgType, vk::TMsgDlgButtons botoes) override {
    Mostra(msg);
    return botoes == vk::mbOK ? vk::mrOk : vk::mrNo;
  }
  std::string InputBoxVK(const std::string&, const std::string& texto, const std::string&) override {
    Mostra(texto);
    return {};
  }
  void Aguarde(const std::string&, bool, bool) override {}
  int MessageTime(int, const std::string& m1, const std::string&, bool) override {
    Mostra(m1);
    return vk::mrCancel;
  }
  void MostrarRetorno(const vk::TRetornoJanela&) override {}
  std::string EscolherCertificado(const std::string&, const std::string&, const std::vector<vk::TCertificadoListado>&,
                                  const std::string& atual) override {
    return atual;
  }
  void MostrarDocumento(const std::string&, const std::string&) override {}

 private:
  static void Mostra(const std::string& t) { std::cout << "mensagem\t" << t << std::endl; }
};

std::string Campo(vk::ui::TfrmCadMDFe& t, const char* nome) {
  std::string v = t.dbNavigator->DataSource->DataSet->Valor(nome);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::cerr << "uso: vk-usuario-cad-mdfe RAIZ PASTA_EXE PRONTO VAI CTE-SERIE... LACRE" << std::endl;
    return 64;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string raiz = argv[1], exe = argv[2], pronto = argv[3], vai = argv[4], lacre = argv[argc - 1];
  int qargc = 1;
  QApplication app(qargc, argv);
  TPortaUsuario porta;
  vk::SetUiPort(&porta);
  try {
    vk::app::TfrmPrincipal principal(vk::app::CalcularVariaveisInicio({"\\SIS\\FIRMA1", "7"}, exe, raiz));
    principal.FormCreate();
    vk::ui::TfrmCadMDFe tela(principal);
    tela.show();
    QApplication::processEvents();
    tela.dbNavigator->Incluir();
    for (int i = 5; i < argc - 1; ++i) {
      QTest::keyClick(tela.grdDocumentos, Qt::Key_Insert);
      tela.rgTipoDocumento[1]->setChecked(true);
      tela.edtCodigoDocFiscal->setText(argv[i]);
      tela.btnConfirmaDocFIscal->click();
    }
    QTest::keyClick(tela.grdLacres, Qt::Key_Insert);
    tela.edtInsertLacre->setText(QString::fromStdString(lacre));
    tela.btnConfirmaLacre->click();
    auto* cj = tela.dbNavigator->DataSource->DataSet;
    cj->SetValor("UF_FIM", "MG");
    cj->SetValor("COD_MOTOR", "00001");
    std::cout << "proposto\t" << Campo(tela, "CODIGO_MD") << std::endl;
    std::ofstream(pronto) << "1";
    for (int espera = 0; !std::filesystem::exists(vai); ++espera) {
      if (espera > 6000) {
        std::cerr << "a barreira não abriu" << std::endl;
        return 3;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tela.dbNavigator->Gravar();
    if (tela.PodeEditar()) {
      std::cerr << "o manifesto não foi gravado" << std::endl;
      return 1;
    }
    std::cout << "gravado\t" << Campo(tela, "CODIGO_MD") << "\t" << Campo(tela, "SERIE") << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "erro: " << e.what() << std::endl;
    return 2;
  }
  return 0;
}
