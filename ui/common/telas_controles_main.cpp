// Pictures of the record screens' controls for a person to look at:
//   vk-telas-controles PASTA
// writes navegador_consulta.png, navegador_edicao.png, pesquisa_sinf.png and campo_pesquisa.png
// there, from small tables made in a temporary folder. Grabbed in-process (no window manager).
#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

#include "core/ui_port.h"
#include "store/dbf.h"
#include "store/sql.h"
#include "ui/common/configura_pesquisas.h"
#include "ui/common/navegador.h"
#include "ui/common/pesquisa_geral.h"

using namespace vk;
using namespace vk::ui;

namespace {

// Writes each row field by field and saves it with Grava, then closes the table after the last
// row. Column i of a row goes to field i, so a row must have no more values than the table has
// fields. 'N' values go through std::stod, and 'D' values are set only when TryParseDateTime
// accepts them; otherwise the date field is left unset. Every other field type gets the text as
// is.
void Tabela(const std::string& caminho, const store::TEstrutura& campos, const std::vector<std::vector<std::string>>& linhas) {
  store::TEscritorDbf e(caminho, campos, TCodePage::cp1252);
  for (const auto& l : linhas) {
    for (size_t i = 0; i < l.size(); ++i) {
      if (campos[i].tipo == 'N') e.SetNumero(static_cast<int>(i), std::stod(l[i]));
      else if (campos[i].tipo == 'D') {
        TDateTime d;
        if (TryParseDateTime(l[i], d)) e.SetData(static_cast<int>(i), d);
      } else e.Set(static_cast<int>(i), l[i]);
    }
    e.Grava();
  }
  e.Fecha();
}

bool Grava(QWidget& w, const QString& pasta, const char* nome) {
  // Runs pending events first so the layouts and paints of just-shown or just-switched widgets are
  // done before grab() copies the widget.
  QApplication::processEvents();
  const QString arquivo = pasta + "/" + nome;
  // On failure the error goes to stderr and false comes back. On success the full path is printed
  // to stdout, one line per picture.
  if (!w.grab().save(arquivo)) {
    std::fprintf(stderr, "Não foi possível gravar %s\n", arquivo.toUtf8().constData());
    return false;
  }
  std::printf("%s\n", arquivo.toUtf8().constData());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: vk-telas-controles PASTA\n");
    // 64 is the usual "usage error" exit status. It is returned before any QApplication or
    // temporary folder exists.
    return 64;
  }
  QApplication app(argc, argv);
  const QString saida = QString::fromLocal8Bit(argv[1]);
  // Declared before the tables and the connection, so it is destroyed after them and removes its
  // folder only once they are closed.
  QTemporaryDir tmp;
  const std::string p = tmp.path().toStdString();
  Tabela(p + "/SIMOTOR.DBF", {{"CODIGO_MOT", 'C', 5}, {"NOME_MOT", 'C', 40}, {"CPF", 'C', 14}},
         {{"00001", "JOÃO DA SILVA", "12345678909"}, {"00002", "MARIA APARECIDA SOUZA", "98765432100"},
          {"00003", "ANTÔNIO PEREIRA LIMA", "11144477735"}, {"00004", "JOSÉ CARLOS NUNES", "22233344405"}});
  Tabela(p + "/CLIENTES.DBF", {{"CODIGO_CLI", 'C', 5}, {"NOME_CLI", 'C', 40}, {"CIDADE_CLI", 'C', 30}, {"ESTADO_CLI", 'C', 2}},
         {{"00001", "TRANSPORTES ÁGUIA LTDA", "CAMPINAS", "SP"}, {"00002", "COMÉRCIO BETA S/A", "RECIFE", "PE"}});
  Tabela(p + "/TIPOMOV.DBF", {{"CODIGO_TM", 'C', 3}, {"DESC_TM", 'C', 30}}, {{"501", "VENDA DE MERCADORIA"}});
  std::vector<std::vector<std::string>> notas;
  // Forty notes make the grid long enough to scroll. i = 0 gives code "000120", client "00002",
  // code "1102", NF_CAN "S" and total 100. i = 3 gives "000123", client "00001", "5102", a blank
  // NF_CAN and total 212.5. The day number cycles through 10 to 27.
  for (int i = 0; i < 40; ++i) {
    char cod[8];
    std::snprintf(cod, sizeof cod, "%06d", 120 + i);
    notas.push_back({cod, "001", i % 2 ? "00001" : "00002", i % 5 ? "5102" : "1102", i % 7 ? "" : "S",
                     std::to_string(100 + i * 37.5), "2026-01-" + std::to_string(10 + i % 18), "501", "ABC1D23"});
  }
  Tabela(p + "/SINF.DBF",
         {{"CODIGO_NF", 'C', 6}, {"SERIE_NF", 'C', 3}, {"CODCLI_NF", 'C', 5}, {"CODFISCAL", 'C', 4}, {"NF_CAN", 'C', 1},
          {"VRTOTAL_NF", 'N', 14, 2}, {"DATA_NF", 'D', 8}, {"NATOPER_NF", 'C', 3}, {"PLACA_NF", 'C', 8}},
         notas);

  // A record screen: bar on top, record tab, consultation tab.
  store::TTabela motor(p, "SIMOTOR", TCodePage::cp1252);
  motor.Open();
  TConjuntoTabela cj(motor);
  TDataSource ds{"dsMotorista", &cj, true};
  QWidget tela;
  tela.resize(1024, 330);
  auto* v = new QVBoxLayout(&tela);
  v->setContentsMargins(0, 0, 0, 0);
  auto* nav = new TeDBNavegadorCX(&tela);
  auto* paginas = new QTabWidget(&tela);
  auto* cadastro = new QWidget;
  auto* consulta = new QWidget;
  paginas->addTab(cadastro, "");
  paginas->addTab(consulta, "");
  auto* form = new QFormLayout(cadastro);
  auto* codigo = new TeDBEdit;
  auto* nome = new TeDBEdit;
  auto* cpf = new TeDBEdit;
  codigo->setFixedWidth(80);
  // The code, name and CPF edits are bound to the same data source, each to its own field.
  for (auto [e, campo] : {std::pair{codigo, "CODIGO_MOT"}, {nome, "NOME_MOT"}, {cpf, "CPF"}}) {
    e->SetDataSource(&ds);
    e->SetDataField(campo);
  }
  form->addRow("Código:", codigo);
  form->addRow("Nome:", nome);
  form->addRow("CPF:", cpf);
  auto* grade = new TGradeConsulta(consulta);
  (new QVBoxLayout(consulta))->addWidget(grade);
  grade->SetDataSource(&ds, {{"Código", "CODIGO_MOT", 60}, {"Nome", "NOME_MOT", 300}, {"CPF", "CPF", 120}});
  v->addWidget(nav);
  v->addWidget(paginas);
  nav->DataSource = &ds;
  nav->nDbEditCodigo = codigo;
  nav->nDbEditNome = nome;
  nav->nDbCodigoTipo = nDbStrzero;
  nav->nDbGridConsulta = grade;
  nav->nTabSheetCadastro = cadastro;
  nav->nTabSheetConsulta = consulta;
  nav->nPageControl = paginas;
  tela.show();
  // The first picture shows the record tab, which is current because it was added first. The later
  // calls are written as Grava(...) && ok, so each picture is still attempted after an earlier one
  // fails.
  bool ok = Grava(tela, saida, "navegador_cadastro.png");
  paginas->setCurrentWidget(consulta);
  ok = Grava(tela, saida, "navegador_consulta.png") && ok;
  // The edit picture is taken after Alterar. Cancelar follows it, so the record is left as it was
  // before the search screen is built.
  nav->Alterar();
  ok = Grava(tela, saida, "navegador_edicao.png") && ok;
  nav->Cancelar();

  // The SQL connection is opened on the temporary folder, which holds the DBF tables written
  // above.
  store::TConexaoSql con(p);
  con.Connect();
  {
    // Kept in its own block, so this search form is destroyed once its picture is saved.
    TfrmPesquisaGeral f;
    PreparaPesquisaSINF(f, con, "");
    f.show();
    ok = Grava(f, saida, "pesquisa_sinf.png") && ok;
  }
  {
    // The driver field of the manifest screen, with the driver's name beside it.
    store::TTabela mdfe(p, "SIMOTOR", TCodePage::cp1252);
    mdfe.Open();
    TConjuntoTabela cjm(mdfe);
    TDataSource dsm{"dsMDFe", &cjm, false};
    QWidget w;
    w.resize(520, 60);
    auto* f = new QFormLayout(&w);
    auto* cod = new TeDBEdit;
    cod->setFixedWidth(100);
    cod->SetDataSource(&dsm);
    cod->SetDataField("CODIGO_MOT");
    auto* desc = new QLineEdit;
    auto* linha = new QHBoxLayout;
    linha->addWidget(cod);
    linha->addWidget(new QLabel("Nome:"));
    linha->addWidget(desc);
    f->addRow("Cód. Motorista (F8):", linha);
    ConfiguraDBEdtSIMOTOR(cod, desc, &con);
    // Moves to driver "00003" only after ConfiguraDBEdtSIMOTOR has wired the edit, so the picture
    // shows a code with its name beside it.
    cjm.Locate("CODIGO_MOT", "00003", false);
    w.show();
    ok = Grava(w, saida, "campo_pesquisa.png") && ok;
  }
  // Returns 0 only when all five pictures were saved, and 1 otherwise.
  return ok ? 0 : 1;
}
