/*
 * Turns names into pictures from the program's resources and dresses action buttons. Icone looks
 * up a PNG by name, IconeTipo picks one per dialog type, and AplicarKind sets caption, hint and a
 * 24-pixel picture from a table.
 */
#include "ui/common/icones.h"

#include <QFile>

namespace vk::ui {

QIcon Icone(const char* nome) {
  // For example, "eFechar" becomes ":/icones/eFechar.png"; a missing resource gives a null icon.
  const QString caminho = QStringLiteral(":/icones/%1.png").arg(QString::fromLatin1(nome));
  return QFile::exists(caminho) ? QIcon(caminho) : QIcon();
}

QIcon IconeTipo(TMsgDlgType tipo) {
  switch (tipo) {
    case TMsgDlgType::mtWarning: return Icone("mtWarning");
    case TMsgDlgType::mtError: return Icone("mtError");
    case TMsgDlgType::mtInformation: return Icone("mtInformation");
    case TMsgDlgType::mtConfirmation: return Icone("mtConfirmation");
    case TMsgDlgType::mtCustom: break;
  }
  return {};
}

void AplicarKind(QPushButton* botao, TKindBotao kind) {
  struct TDados { const char* caption; const char* hint; const char* figura; };
  static const TDados dados[] = {
      {"&Confirma", "Confirma a seleção.", "eConfirma"},
      {"&Fechar", "Fecha o formulario atual.", "eFechar"},
      {"Ca&ncelar", "Cancela o registro atual. Abandona as Mudanças", "eCancelar"},
  };
  // Rows follow the enum's order, so a new kind needs its row at the same position.
  const TDados& d = dados[static_cast<int>(kind)];
  botao->setText(QString::fromUtf8(d.caption));
  botao->setToolTip(QString::fromUtf8(d.hint));
  botao->setIcon(Icone(d.figura));
  botao->setIconSize(QSize(24, 24));
}

}  // namespace vk::ui
