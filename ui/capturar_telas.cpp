// vkmdfe-telas PASTA [XML]: opens each window of the program and grabs it into PASTA/NOME.png, so a
// person can look at them (make screenshots runs it under Xvfb). XML, when given, is a manifest file
// shown on the return window's "XML Enviado" page.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

#include "app/inicio.h"
#include "app/principal.h"
#include "core/ui_port.h"
#include "tools/gerador/gerador_pasta.h"
#include "ui/common/navegador.h"
#include "ui/screens/cad_mdfe.h"
#include "ui/screens/cad_mdfe_dados300.h"
#include "ui/screens/manifesto_eletronico.h"
#include "ui/common/aguarde.h"
#include "ui/common/dialogos.h"
#include "ui/common/mr_enter.h"
#include "ui/screens/configuracoes_mdfe.h"
#include "ui/screens/retorno_mdfe.h"
#include "ui/screens/selecionar_certificado.h"

using namespace vk;
using namespace vk::ui;

namespace {

// Output folder for every image, set once in main before the first grab.
QString g_pasta;
// Each failed save adds one; main exits with 1 when any image could not be written.
int g_falhas = 0;

void Gravar(QWidget* w, const char* nome) {
  // Showing the widget and handling pending events lets layout and painting happen before grab()
  // renders it; the printed path, e.g. PASTA/aguarde.png, is the file just written.
  w->show();
  QApplication::processEvents();
  const QString arquivo = g_pasta + QLatin1Char('/') + QLatin1String(nome) + QStringLiteral(".png");
  if (!w->grab().save(arquivo)) {
    std::fprintf(stderr, "não foi possível gravar %s\n", qPrintable(arquivo));
    ++g_falhas;
    return;
  }
  std::printf("%s\n", qPrintable(arquivo));
}

// A modal dialog is grabbed once it is up, then closed.
void GravarModal(QDialog* d, const char* nome) {
  // A zero-delay timer fires only once exec() has started its event loop, so the dialog is up when
  // grabbed; done(0) then ends that loop and exec() returns. nome points at a string literal, so
  // it outlives the lambda.
  QTimer::singleShot(0, d, [d, nome] {
    Gravar(d, nome);
    d->done(0);
  });
  d->exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "uso: vkmdfe-telas PASTA [XML]\n");
    return 64;
  }
  g_pasta = QString::fromLocal8Bit(argv[1]);
  // Creates missing parent folders too; an existing folder is left as is.
  QDir().mkpath(g_pasta);
  // Empty when no XML argument is given, and passed on as the sent-XML path in that case.
  const std::string xml = argc > 2 ? argv[2] : "";
  TMREnter enter(&app);
  enter.ConfigurarComoPrincipal();

  {
    TfrmMensagemVK m;
    const std::string titulo = "MDF-e";
    m.Preparar(&titulo, "Imagem não existe!", 1, nullptr);
    GravarModal(&m, "mensagem-aviso");
  }
  {
    TfrmMensagemVK m;
    const std::string titulo = "Parâmetros do MDF-e";
    const int foco = 2;
    m.Preparar(&titulo, "Deseja visualizar o DAMDFE?\rO documento será aberto na tela de visualização.", 2, &foco);
    GravarModal(&m, "mensagem-pergunta");
  }
  {
    // unique_ptr owns the dialog returned by CriarMessageDlgBr and deletes it when the block ends,
    // after the grab.
    std::unique_ptr<QMessageBox> c(CriarMessageDlgBr(TituloMsgDlg(TMsgDlgType::mtWarning),
                                                     "Outro usuário já está editando este registro.", TMsgDlgType::mtWarning,
                                                     mbYes | mbNo | mbYesToAll | mbNoToAll | mbCancel));
    GravarModal(c.get(), "messagedlgbr-atencao");
  }
  {
    std::unique_ptr<QMessageBox> c(CriarMessageDlgBr(TituloMsgDlg(TMsgDlgType::mtError),
                                                     "Certificado Digital não encontrado!", TMsgDlgType::mtError, 0));
    GravarModal(c.get(), "messagedlgbr-erro");
  }
  {
    TfrmInputBoxVK p;
    p.setWindowTitle(QStringLiteral("Lacre"));
    p.lbl1->setText(QString::fromUtf8("Número do Lacre:"));
    p.DefinirMascara("\\d+");
    // An all-digit value, so it fits the mask set just above.
    p.edtValor->setText(QStringLiteral("123456"));
    GravarModal(&p, "inputboxvk");
  }
  {
    std::unique_ptr<TfrmeMessageTime> t(CriarMessageTime(
        5, "Outro usuário já está editando este registro.\rDeseja tentar novamente?", "", true));
    // The timer is stopped and its handler called by hand three times, so each run grabs the same
    // countdown state rather than whatever the clock reached.
    t->Timer1->stop();
    for (int i = 0; i < 3; ++i) t->Timer1Timer();
    GravarModal(t.get(), "messagetime");
  }
  {
    ui::Aguarde(std::string("Enviando MDF-e"));
    // Four manual ticks give a fixed animation state; Gravar is used directly since this window is
    // not run through exec().
    for (int i = 0; i < 4; ++i) frmAguarde()->tmr1Timer();
    Gravar(frmAguarde(), "aguarde");
    ui::Aguarde(std::string());
  }
  {
    // The settings screen reads a real INI path, so one is written to the temp folder with CRLF
    // line ends; the lambda supplies the same serial as its NumSerie.
    const QString ini = QDir::temp().filePath(QStringLiteral("vkmdfe-telas.ini"));
    {
      std::ofstream f(ini.toStdString(), std::ios::trunc);
      f << "[Certificado]\r\nNumSerie=5A0E0001\r\n[MDFE]\r\nDAMDFE=1\r\nLogoMarca=/opt/vkmdfe/logo.png\r\n";
    }
    TfrmConfiguracoesMDFe tela(ini.toStdString(), [] { return std::string("5A0E0001"); });
    GravarModal(&tela, "configuracoes");
    QFile::remove(ini);
  }
  {
    // One certificate expires later and one earlier than the last date given to the screen, so
    // both cases appear in the list.
    std::vector<TCertificadoListado> certs = {
        {"5A0E0001", "EMPRESA EXEMPLO TRANSPORTES LTDA:11222333000181", "11222333000181", EncodeDate(2027, 12, 31)},
        {"5A0E0003", "TRANSPORTADORA VENCIDA LTDA:44555666000199", "44555666000199", EncodeDate(2025, 1, 31)},
    };
    // A single certificate file entry that asks for a password.
    std::vector<TArquivoCertificado> arquivos(1);
    arquivos[0].arquivo = "/opt/vkmdfe/Certificados/filial.pfx";
    arquivos[0].exigeSenha = true;
    TfrmSelecionarCertificado s("Certificado(s) Digital(is) disponível(is)",
                                "Selecione o Certificado Digital para uso no aplicativo", certs, arquivos, "5A0E0001",
                                EncodeDate(2026, 12, 16));
    GravarModal(&s, "certificados");
  }
  {
    TRetornoJanela r;
    r.linhas = {"                    Manifesto Eletrônico de Documentos Fiscais", "", "Status: 100",
                "Motivo: Autorizado o uso do MDF-e", "Protocolo: 935260000000123"};
    r.dataVencCertificado = EncodeDate(2027, 12, 31);
    // The window takes the web-service return as a file path, so r.linhas is written there one
    // entry per line.
    const QString retorno = QDir::temp().filePath(QStringLiteral("vkmdfe-telas-retorno.txt"));
    {
      std::ofstream f(retorno.toStdString(), std::ios::trunc);
      for (const auto& l : r.linhas) f << l << '\n';
    }
    r.arquivoRetornoWS = retorno.toStdString();
    r.arquivoXMLEnviado = xml;
    TfrmRetornoMDFe janela;
    // Filled once, then grabbed four times: each GravarModal ends exec() with done(0), so the same
    // window can be run again after switching pcPrincipal's page.
    janela.Preencher(r);
    GravarModal(&janela, "retorno-mensagem");
    janela.pcPrincipal->setCurrentIndex(1);
    GravarModal(&janela, "retorno-retornows");
    janela.pcPrincipal->setCurrentIndex(2);
    GravarModal(&janela, "retorno-xmlenviado");
    // The same page with some elements folded, as a user leaves it after a click on their markers.
    TArvoreXML* arvore = janela.wbXMLEnviado->Arvore();
    // Folds the lines whose text is exactly "<ide>" or "<emit>" or starts with "<Signature",
    // before the last grab of that page.
    for (int i = 0; i < arvore->Documento().Linhas(); ++i) {
      const QString& texto = arvore->Documento().Linha(i).texto;
      if (texto == QStringLiteral("<ide>") || texto == QStringLiteral("<emit>") || texto.startsWith(QStringLiteral("<Signature")))
        arvore->Recolher(i, true);
    }
    GravarModal(&janela, "retorno-xmlenviado-recolhido");
    QFile::remove(retorno);
  }
  {
    // The maintenance screen on a generated company folder with a few pending manifests.
    QTemporaryDir raiz;
    // raiz is declared before principal and the screens, so they are destroyed first and the
    // temporary folder with its generated data is removed last.
    const std::string drive = raiz.path().toStdString();
    gerador::TOpcoesGerador o;
    o.pastaFirma = drive + "/SIS/FIRMA1";
    o.pastaSistema = drive + "/SIS";
    o.notas = 40;
    o.conhecimentos = 20;
    o.clientes = 20;
    o.manifestos = 3;
    // Three manifests of three notes each give the screens rows to show.
    o.notasPorManifesto = 3;
    o.conformeEmitente = true;
    gerador::GeraPastaEmpresa(o);
    const std::string programa = drive + "/programa/";
    QDir().mkpath(QString::fromStdString(programa));
    {
      std::ofstream f(programa + "VKMDFe.ini", std::ios::trunc);
      f << "[Certificado]\r\nNumSerie=5A0E0001\r\n";
    }
    app::TfrmPrincipal principal(app::CalcularVariaveisInicio({"\\SIS\\FIRMA1", "7"}, programa, drive));
    // FormCreate is run by hand before any screen is built on principal.
    principal.FormCreate();
    {
    // Scoped so this screen is gone before the manifest screen is built on the same principal.
    TfrmCadMDFe tela(principal);
    // Moves to the last record so the grabs show a filled-in record.
    tela.dbNavigator->Ultimo();
    GravarModal(&tela, "cad-mdfe");
    tela.pcInformacoes->setCurrentWidget(tela.tabInformacoes);
    GravarModal(&tela, "cad-mdfe-informacoes");
    tela.pcInformacoes->setCurrentWidget(tela.tabDocumentos);
    tela.dbNavigator->Alterar();
    // Queued before GravarModal's own timer, so the document panel is already open when the grab
    // runs.
    QTimer::singleShot(0, &tela, [&tela] { tela.InsereDocumento(); });
    GravarModal(&tela, "cad-mdfe-documento");
    tela.FechaPainelDocumento();
    tela.dbNavigator->Cancelar();
    // The F8 document search over the folder's indexes, as it opens: the rows take the keys.
    tela.dbNavigator->Incluir();
    // Runs inside tela.exec(): the inner zero timer fires only once PesquisaDocumentos is running
    // its own modal loop, then grabs the active modal dialog and rejects it so PesquisaDocumentos
    // returns; done(0) finally ends tela.exec(). No grab happens when no modal dialog is active.
    QTimer::singleShot(0, &tela, [&tela] {
      tela.InsereDocumento();
      QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
          d->activateWindow();
          Gravar(d, "cad-mdfe-pesquisa-cte");
          d->reject();
        }
      });
      tela.PesquisaDocumentos();
      tela.FechaPainelDocumento();
      tela.done(0);
    });
    tela.exec();
    tela.dbNavigator->Cancelar();
    tela.pcPrincipal->setCurrentWidget(tela.tabConsulta);
    GravarModal(&tela, "cad-mdfe-consulta");
    }
    // The electronic manifest screen (action 6) on the same folder.
    TfrmManisfestoEletronico tela(principal);
    tela.navegadorAcoes->Ultimo();
    GravarModal(&tela, "manifesto-eletronico");
    tela.pcInformacoes->setCurrentWidget(tela.tabInformacoes);
    GravarModal(&tela, "manifesto-eletronico-informacoes");
    tela.pcInformacoes->setCurrentWidget(tela.tabDocumentos);
    tela.navegadorAcoes->Alterar();
    QTimer::singleShot(0, &tela, [&tela] { tela.InsereDocumento(); });
    GravarModal(&tela, "manifesto-eletronico-documento");
    tela.FechaPainelDocumento();
    tela.pcInformacoes->setCurrentWidget(tela.tabInformacoes);
    // Same order as for the document panel: the lacre panel opens first, then the grab runs.
    QTimer::singleShot(0, &tela, [&tela] { tela.InsereLacre(); });
    GravarModal(&tela, "manifesto-eletronico-lacre");
    tela.FechaPainelLacre();
    tela.navegadorAcoes->Cancelar();
    tela.pcPrincipal->setCurrentWidget(tela.tabConsulta);
    GravarModal(&tela, "manifesto-eletronico-consulta");
  }
  {
    // The same screen at layout 3.00: its third page, being edited, with the generator's data.
    QTemporaryDir raiz;
    // A second folder, separate from the first, so the 3.00 screen starts from its own generated
    // data.
    const std::string drive = raiz.path().toStdString();
    gerador::TOpcoesGerador o;
    o.pastaFirma = drive + "/SIS/FIRMA1";
    o.pastaSistema = drive + "/SIS";
    o.notas = 40;
    o.conhecimentos = 20;
    o.clientes = 20;
    // notasPorManifesto is left unset here, unlike the first folder, so the generator's default
    // applies.
    o.manifestos = 3;
    o.conformeEmitente = true;
    gerador::GeraPastaEmpresa(o);
    const std::string programa = drive + "/programa/";
    QDir().mkpath(QString::fromStdString(programa));
    {
      std::ofstream f(programa + "VKMDFe.ini", std::ios::trunc);
      // Same INI as before plus [MDFE] Versao=3.00, the only difference in the program settings.
      f << "[Certificado]\r\nNumSerie=5A0E0001\r\n[MDFE]\r\nVersao=3.00\r\n";
    }
    app::TfrmPrincipal principal(app::CalcularVariaveisInicio({"\\SIS\\FIRMA1", "7"}, programa, drive));
    principal.FormCreate();
    TfrmCadMDFe tela(principal);
    tela.dbNavigator->Ultimo();
    tela.dbNavigator->Alterar();
    tela.pcInformacoes->setCurrentWidget(tela.tabDados300);
    tela.tabDados300->edtAverbacoes->setText(QStringLiteral("0001234500; 0001234501"));
    // As on a 1024x768 screen, less the title bar and a desktop panel.
    tela.resize(1024, 700);
    GravarModal(&tela, "cad-mdfe-dados300");
    tela.dbNavigator->Cancelar();
  }
  // Nonzero when any image failed to save, even though the other images were written.
  return g_falhas ? 1 : 0;
}
