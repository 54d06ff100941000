/*
 * Lists certificates in a flat tree and returns the chosen serial number through Escolhido. Rows
 * come from each certificate the caller lists and then from each store file flagged as needing a
 * password. Each row keeps its serial number and file path in data roles on column 0. An empty
 * path marks a listed certificate, and a non-empty path marks a password-protected file.
 * ConfirmarSelecao runs on the confirm button and on a double click. It takes the stored serial,
 * or it asks for the password, opens the PKCS#12, offers to save the password, and takes the
 * opened certificate's serial.
 */
#include "ui/screens/selecionar_certificado.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>

#include "core/errors.h"
#include "ui/common/icones.h"
#include "ui/common/formularios.h"

namespace vk::ui {
namespace {

// Column indexes in header order. cSituacao is the last one, so the colouring loop uses it as its
// bound.
enum TColuna { cTitular, cDocumento, cSerie, cValidade, cSituacao };
constexpr int kPapelSerie = Qt::UserRole;
constexpr int kPapelArquivo = Qt::UserRole + 1;

// Passes the size explicitly, so the whole std::string is converted rather than stopping at a
// first NUL.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// CNPJ 00.000.000/0000-00 or CPF 000.000.000-00 as people write them.
QString Documento(const std::string& d) {
  const QString s = Q(d);
  // For example, "12345678000190" gives "12.345.678/0001-90" and "12345678901" gives
  // "123.456.789-01". Any other length comes back unchanged.
  if (s.size() == 14)
    return s.left(2) + '.' + s.mid(2, 3) + '.' + s.mid(5, 3) + '/' + s.mid(8, 4) + '-' + s.mid(12, 2);
  if (s.size() == 11) return s.left(3) + '.' + s.mid(3, 3) + '.' + s.mid(6, 3) + '-' + s.mid(9, 2);
  return s;
}

}  // namespace

QString PedirSenhaCertificado(QWidget* pai, const QString& arquivo) {
  bool ok = false;
  const QString senha = QInputDialog::getText(pai, QStringLiteral("Senha do certificado"),
                                              QStringLiteral("Senha de ") + QFileInfo(arquivo).fileName() +
                                                  QStringLiteral(":"),
                                              QLineEdit::Password, QString(), &ok);
  // Cancelling and confirming an empty entry both give an empty string, and ConfirmarSelecao
  // treats both as no choice.
  return ok ? senha : QString();
}

TfrmSelecionarCertificado::TfrmSelecionarCertificado(const std::string& titulo, const std::string& texto,
                                                     const std::vector<TCertificadoListado>& certificados,
                                                     const std::vector<TArquivoCertificado>& arquivos,
                                                     const std::string& atual, TDateTime hoje, QWidget* pai)
    : QDialog(pai), pedirSenha(PedirSenhaCertificado) {
  setWindowTitle(Q(titulo));
  ConfiguraFormularioRelatorio(this, 720, 360);
  lblTexto = new QLabel(Q(texto), this);
  lblTexto->setGeometry(16, 12, 688, 20);
  lista = new QTreeWidget(this);
  lista->setObjectName(QStringLiteral("lista"));
  lista->setGeometry(16, 38, 688, 246);
  lista->setRootIsDecorated(false);
  lista->setHeaderLabels({QStringLiteral("Titular"), QStringLiteral("CNPJ/CPF"), QString::fromUtf8("Número de série"),
                          QString::fromUtf8("Válido até"), QString::fromUtf8("Situação")});
  lista->setColumnWidth(cTitular, 250);
  lista->setColumnWidth(cDocumento, 130);
  lista->setColumnWidth(cSerie, 120);
  lista->setColumnWidth(cValidade, 80);
  // File rows get only the file name, the situation and the icon. Their c is default-built, so
  // their stored serial is empty.
  auto adicionar = [&](const TCertificadoListado& c, const std::string& arquivo, bool exigeSenha) {
    auto* item = new QTreeWidgetItem(lista);
    if (exigeSenha) {
      item->setText(cTitular, QFileInfo(Q(arquivo)).fileName());
      item->setText(cSituacao, QStringLiteral("Exige senha"));
      item->setIcon(cTitular, Icone("eCertificado"));
    } else {
      item->setText(cTitular, Q(c.titular));
      item->setToolTip(cTitular, Q(c.titular));  // long holder names do not fit the column
      item->setText(cDocumento, Documento(c.cnpj));
      item->setText(cSerie, Q(c.numeroSerie));
      // A zero date shows blank and never counts as expired.
      item->setText(cValidade, c.dataVenc.IsZero() ? QString() : Q(DataBR(c.dataVenc)));
      item->setIcon(cTitular, Icone("eCertificado"));
      const bool vencido = !c.dataVenc.IsZero() && c.dataVenc < hoje;
      // A non-empty module marks a key held on a token, whether expired or not.
      if (!c.modulo.empty()) {
        // The key stays on the device: the user must know it has to be plugged in to sign.
        item->setText(cSituacao, vencido ? QStringLiteral("Vencido (token)") : QStringLiteral("Token"));
        item->setToolTip(cSituacao, Q(c.modulo));
      } else if (vencido) {
        item->setText(cSituacao, QStringLiteral("Vencido"));
      }
      if (vencido)
        for (int col = 0; col <= cSituacao; ++col) item->setForeground(col, QColor(0xa0, 0x00, 0x00));
    }
    // Both roles are set for every row. ConfirmarSelecao tells the two kinds apart only by whether
    // the path is empty.
    item->setData(0, kPapelSerie, Q(c.numeroSerie));
    item->setData(0, kPapelArquivo, Q(arquivo));
    // Preselects the row matching atual. An empty serial never matches, and when several rows
    // match the last one wins.
    if (!c.numeroSerie.empty() && c.numeroSerie == atual) lista->setCurrentItem(item);
  };
  for (const auto& c : certificados) adicionar(c, {}, false);
  for (const auto& a : arquivos)
    if (a.exigeSenha) adicionar({}, a.arquivo, true);
  // Falls back to the first row, so the dialog opens with a selection whenever the list is not
  // empty.
  if (!lista->currentItem() && lista->topLevelItemCount() > 0) lista->setCurrentItem(lista->topLevelItem(0));

  btnConfirma = new QPushButton(this);
  AplicarKind(btnConfirma, TKindBotao::eConfirmar);
  btnConfirma->setGeometry(504, 300, 90, 44);
  btnCancelar = new QPushButton(this);
  AplicarKind(btnCancelar, TKindBotao::eCancelar);
  btnCancelar->setGeometry(614, 300, 90, 44);
  connect(btnConfirma, &QPushButton::clicked, this, [this] {
    // A false result keeps the dialog open, for example after a cancelled password prompt.
    if (ConfirmarSelecao()) accept();
  });
  connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);
  connect(lista, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (ConfirmarSelecao()) accept();
  });
}

bool TfrmSelecionarCertificado::ConfirmarSelecao() {
  QTreeWidgetItem* item = lista->currentItem();
  if (!item) return false;
  const QString arquivo = item->data(0, kPapelArquivo).toString();
  if (arquivo.isEmpty()) {
    FEscolhido = item->data(0, kPapelSerie).toString().toStdString();
    // A listed certificate with an empty serial cannot be chosen.
    return !FEscolhido.empty();
  }
  // A null prompt counts as a cancel.
  const QString senha = pedirSenha ? pedirSenha(this, arquivo) : QString();
  if (senha.isEmpty()) return false;
  try {
    const TCertificado c = AbrirPkcs12ComSenha(arquivo.toStdString(), senha.toStdString());
    // Declining to save still returns the certificate's serial, so the choice is kept for this
    // session only.
    if (Confirma("Guardar a senha no arquivo " + QFileInfo(arquivo).completeBaseName().toStdString() +
                 ".senha, ao lado do certificado (somente o seu usuário poderá lê-lo)?\r"
                 "Sem isso o certificado não pode ser usado pelo programa."))
      GuardarSenhaCertificado(arquivo.toStdString(), senha.toStdString());
    FEscolhido = c.NumeroSerie();
    return true;
  } catch (const std::exception& e) {
    vk::MessageDlgBr(e.what(), TMsgDlgType::mtError, mbOK);
    return false;
  }
}

}  // namespace vk::ui
