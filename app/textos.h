#pragma once
// Texts and small formatting rules shared by the actions.
#include <string>

#include "core/datetime.h"

namespace vk::app {

// Header of every result (20 blanks lead).
inline const std::string kCabecalhoMDFe = "                    Manifesto Eletrônico de Documentos Fiscais";

// The platform's date-time text (short date, long time; no time at exactly midnight).
std::string DataHoraCurta(TDateTime dt);
// "DD/MM/YYYY hh:mm:ss".
std::string DataHoraCompleta(TDateTime dt);
// Digits only: values from an answer that become part of a file name.
std::string SomenteDigitos(const std::string& texto);
// Characters 5 to 48 of an `infMDFe.ID` ("MDFe" + key): the 44-digit key.
std::string ChaveDoId(const std::string& id);
bool ArquivoExiste(const std::string& caminho);

}  // namespace vk::app
