#pragma once
// What the program shares across its actions: exit statuses, the action codes, the list shown by
// action 99 and the program's version.
#include <string>

namespace vk::app {

// Exit status of VKMDFe, for the ERP and for scripts.
enum TCodigoSaida : int {
  csSucesso = 0,        // the action did what it was asked
  csRecusado = 1,       // the authorizer answered but did not authorize or register
  csEstado = 2,         // nothing sent because of the manifest's state or data
  csComunicacao = 3,    // no connection, TLS, time-out, unreadable answer
  csConfiguracao = 4,   // certificate, INI, tables, schemas, "UF inválida", DAMDFE
  csNaoGravado = 5,     // authorized, but the recording failed: run the same action again
  csLinhaComando = 64,  // bad command line, or a screen asked for without screens
};

// The eight lines of ListarParametros, each padded to 48 characters, joined by carriage returns.
std::string TextoListaParametros();
// ListarParametros: the notice titled "Parâmetros do MDF-e".
void ListarParametros();

// StrToInt: optional blanks before, an optional sign, decimal digits, nothing after.
bool TentarInteiro(const std::string& texto, int& valor);
// The platform's conversion message for a text that is not an integer.
std::string MensagemInteiroInvalido(const std::string& texto);

// The command line's usage line.
extern const char* const kLinhaUso;
// For the actions on one manifest (4, 5, 8, 9): why the number or the series of the command line
// cannot be a manifest's ("" when both can): digits only, as many as the column holds. These texts
// become file names, so nothing else may pass.
std::string ProblemaNumeroSerie(const std::string& acao, const std::string& numero, const std::string& serie);

}  // namespace vk::app
