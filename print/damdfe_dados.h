#pragma once
// The DAMDFE's data sets, filled from a manifest's document model. Set and field names are the
// contract with the templates in Report/: Parametros, Identificacao, Emitente, Documentos,
// ModalRodo, ModalAereo, ModalAqua, ModalFerrov, ModalFerrovVagoes, plus the report variable
// "CANCELADO". Added for the templates: the sets Lacres (the seals) and ModalRodoLinhas (vehicles
// and drivers row by row), and the fields Parametros.ImagemValida (the logo can be drawn),
// Identificacao.cUnid (unit of the weight: "KG", "TON") and Identificacao.vCarga (cargo value).
// Layout 3.00 adds Parametros.Versao "3.00", the fields Identificacao.QRCode (the qrCodMDFe text),
// tpCarga, xProd, NCM and cEAN (predominant product), and the sets Seguros, Contratantes,
// ValesPedagio and Pagamentos (empty for a 1.00 manifest).
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "mdfe/mdfe_classes.h"
#include "print/dados_relatorio.h"

namespace vk {

// What the printer passes on to the data sets.
struct TOpcoesDadosDAMDFe {
  std::string Logo;           // path of the logo image
  std::string Sistema;        // system identification; empty = the printer's own
  std::string Usuario;
  std::string Site;
  std::string ProtocoloMDFe;  // replaces the manifest's protocol when set
  bool MDFeCancelada = false;  // answered to the variable "CANCELADO"
  TDateTime Agora;            // moment of printing; zero = now
};

// Identification printed when the printer's Sistema is empty.
inline constexpr const char* kSistemaPadraoDAMDFe = "VKMDFe - Emissor de MDF-e";

// Empties, redefines and fills every DAMDFE set from the model, in the order Parametros,
// Identificacao, Emitente, Documentos, the modal sets, ModalRodoLinhas, Lacres, Seguros, Contratantes,
// ValesPedagio, Pagamentos; sets the variable "CANCELADO".
void CarregarDadosDAMDFe(const TMDFe& MDFe, const TOpcoesDadosDAMDFe& opcoes, relatorio::TDadosRelatorio& dados);

// The text of Identificacao.Protocolo.
std::string ProtocoloDAMDFe(const TMDFe& MDFe, const std::string& ProtocoloMDFe, TDateTime agora);

// Upper-case folding for printing: accented letters become their plain capitals, other
// characters above code 127 a blank; other ASCII punctuation is kept as it is.
std::string CollateBr(std::string_view Str);

}  // namespace vk
