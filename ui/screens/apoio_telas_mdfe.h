#pragma once
// What the two manifest screens (maintenance and electronic manifest) share: the state flags, the
// number formats of their panels, the empty-grid hint, and the write-back of new seals.
#include <QIcon>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "store/dbf.h"

class QTableWidget;

namespace vk::ui {

// One seal of the shown manifest as a screen holds it until the save.
struct TLacreMDFe {
  std::string codigo;  // assigned at the save
  std::string codigoMD, nlacre;
  uint32_t recno = 0;  // stored row; 0 for a seal not yet written
};

// A small flag for each state: two bands in a colour taken from the abbreviation, and the letters.
// The Debian packages carry only country flags, and a state must be told apart at a glance.
QIcon BandeiraUF(const QString& uf);

// The name of a manifest's STATUS letter ("A" -> "Autorizado"); any other text as it is.
QString NomeDoStatus(const QString& letra);

// "1.500,00": Brazilian grouping and decimal comma.
QString FormataNumero(double v, int decimais);
// A table text as a number; blank or unreadable is 0 (the screens show, they do not send).
double NumeroOuZero(const std::string& s);
// `v` rounded to the decimals of the numeric column `campo`, as a save would store it.
double NaPrecisaoDe(const store::TCampo& campo, double v);
// "1500.00": the fixed-point text the tables store.
std::string Fixo(double v, int decimais);

// The "Código-Série" field read as the ERP's key: the code before the first "-" (digits only, at
// most `largura`, zero-padded to it as the tables hold it) and the series after it. False when the
// code is not a number.
bool LeCodigoSerie(const std::string& campo, int largura, std::string& codigo, std::string& serie);

// "<Insert p/ Inserir>" over an empty grid, shown while the grid has no rows.
void TextoVazio(QTableWidget* grade);
void MostraTextoVazio(QTableWidget* grade);

// Writes the seals not yet stored (recno 0) for manifest `numero`, with CODIGO values taken under
// SIMDFELAC's append lock (the largest stored plus 1, then on), since CODIGO is the key rows are
// written back by. Each written seal gets its code, number and recno.
void GravaLacresNovos(store::TTabela& simdfelac, std::vector<TLacreMDFe>& lacres, const std::string& numero);

}  // namespace vk::ui
