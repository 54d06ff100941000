/*
 * Builds a fixed 800 by 600 result dialog with a read-only message page and two XML viewers on a
 * tab strip placed at the bottom, above a 70-pixel bar holding the certificate's expiry date and a
 * close button that accepts the dialog. The constructor lays everything out with absolute geometry
 * and starts with blank contents. Preencher then loads one TRetornoJanela into the three pages and
 * the date field.
 */
#include "ui/screens/retorno_mdfe.h"

#include <cmath>

#include "ui/common/icones.h"
#include "ui/common/formularios.h"

namespace vk::ui {

TfrmRetornoMDFe::TfrmRetornoMDFe(QWidget* pai) : QDialog(pai) {
  setWindowTitle(QString::fromUtf8("Manifesto Eletrônico de Documentos Fiscais - MDF-e"));
  ConfiguraFormularioRelatorio(this, 800, 600);
  pcPrincipal = new QTabWidget(this);
  pcPrincipal->setObjectName(QStringLiteral("pcPrincipal"));
  pcPrincipal->setTabPosition(QTabWidget::South);
  // The tab area stops 70 pixels short of the bottom, where the bar below begins.
  pcPrincipal->setGeometry(0, 0, 800, 600 - 70);
  cxmmMensagem = new QPlainTextEdit;
  cxmmMensagem->setObjectName(QStringLiteral("cxmmMensagem"));
  cxmmMensagem->setReadOnly(true);
  cxmmMensagem->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  cxmmMensagem->setFont(FontePixels(24));
  wbRetornoWS = new TVisorXML;
  wbXMLEnviado = new TVisorXML;
  pcPrincipal->addTab(cxmmMensagem, QStringLiteral("Mensagem"));
  pcPrincipal->addTab(wbRetornoWS, QStringLiteral("Retorno WS"));
  pcPrincipal->addTab(wbXMLEnviado, QStringLiteral("XML Enviado"));
  pcPrincipal->setCurrentIndex(0);

  auto* barra = new QWidget(this);
  barra->setGeometry(0, 600 - 70, 800, 70);
  lblDataCertificado = new QLabel(QString::fromUtf8("Certificado Válido até:"), barra);
  lblDataCertificado->setWordWrap(true);
  lblDataCertificado->setFont(FontePixels(11));
  lblDataCertificado->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lblDataCertificado->setGeometry(16, 12, 62, 48);
  edtDataVencCertificado = new QDateEdit(barra);
  edtDataVencCertificado->setObjectName(QStringLiteral("edtDataVencCertificado"));
  edtDataVencCertificado->setReadOnly(true);
  edtDataVencCertificado->setButtonSymbols(QAbstractSpinBox::NoButtons);
  // The lowest date the field takes is the day the zero date value maps to in Preencher.
  edtDataVencCertificado->setMinimumDate(QDate(1899, 12, 30));
  edtDataVencCertificado->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  edtDataVencCertificado->setFont(FontePixels(24));
  edtDataVencCertificado->setGeometry(80, 20, 155, 31);
  btnFechar = new QPushButton(barra);
  btnFechar->setObjectName(QStringLiteral("btnFechar"));
  AplicarKind(btnFechar, TKindBotao::eFechar);
  btnFechar->setGeometry(800 - 16 - 90, 13, 90, 44);
  connect(btnFechar, &QPushButton::clicked, this, &QDialog::accept);
  // On creation the message page is empty (its design text never shows).
  cxmmMensagem->clear();
  edtDataVencCertificado->setDate(QDate(1899, 12, 30));
}

void TfrmRetornoMDFe::Preencher(const TRetornoJanela& retorno) {
  QStringList linhas;
  for (const auto& l : retorno.linhas) {
    QString linha = QString::fromStdString(l);
    // Lines that break with a bare '\r' then show as separate lines. A "\r\n" pair becomes two
    // newlines, so it shows one blank line.
    linha.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    linhas << linha;
  }
  cxmmMensagem->setPlainText(linhas.join(QLatin1Char('\n')));
  wbRetornoWS->Navegar(QString::fromStdString(retorno.arquivoRetornoWS));
  wbXMLEnviado->Navegar(QString::fromStdString(retorno.arquivoXMLEnviado));
  // The date value 0 (no serial number configured) is 30/12/1899, as the date field shows it.
  const TDateTime d = retorno.dataVencCertificado;
  // The whole part of the value is a day count from 30/12/1899, and the time fraction is dropped.
  // For example, 45000.75 floors to 45000 and adds that many days.
  edtDataVencCertificado->setDate(QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(d.value))));
}

}  // namespace vk::ui
