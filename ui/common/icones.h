#pragma once
// Pictures of the dialogs and the kinds of button the dialogs and the shell screens use.
#include <QIcon>
#include <QPushButton>

#include "core/ui_port.h"

namespace vk::ui {

// The action-button kinds the dialogs and the two shell screens use.
enum class TKindBotao { eConfirmar, eFechar, eCancelar };

// Caption, hint and picture of the kind.
void AplicarKind(QPushButton* botao, TKindBotao kind);

// A picture of the resource ("eConfirma", "eFechar", "eCancelar", "eAbrir", "eCertificado",
// "mtWarning", "mtError", "mtInformation", "mtConfirmation"). Null icon for an unknown name.
QIcon Icone(const char* nome);
QIcon IconeTipo(TMsgDlgType tipo);

}  // namespace vk::ui
