/*
 * Small helpers the manifest screens call directly: number parsing and formatting, the state flag
 * icon, the empty-grid hint, and the write of new seals into SIMDFELAC. None keeps state between
 * calls; GravaLacresNovos is the only one that writes, under the table's header lock.
 */
#include "ui/screens/apoio_telas_mdfe.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "core/texto.h"

namespace vk::ui {

QIcon BandeiraUF(const QString& uf) {
  QPixmap p(22, 14);
  const uint h = qHash(uf);
  QPainter g(&p);
  // Both bands come from one hash of the abbreviation, the first from h modulo 360 and the second
  // from the next digits of h, so equal text always draws the same flag.
  g.fillRect(0, 0, 22, 7, QColor::fromHsv(static_cast<int>(h % 360), 150, 210));
  g.fillRect(0, 7, 22, 7, QColor::fromHsv(static_cast<int>((h / 360) % 360), 90, 240));
  g.setPen(Qt::black);
  g.drawRect(0, 0, 21, 13);
  QFont f = g.font();
  f.setPixelSize(9);
  f.setBold(true);
  g.setFont(f);
  g.drawText(QRect(0, 0, 22, 14), Qt::AlignCenter, uf);
  return QIcon(p);
}

QString NomeDoStatus(const QString& letra) {
  const QString l = letra.trimmed();
  if (l == "P") return QStringLiteral("Pendente");
  if (l == "A") return QStringLiteral("Autorizado");
  if (l == "E") return QStringLiteral("Encerrado");
  if (l == "C") return QStringLiteral("Cancelado");
  return letra;
}

QString FormataNumero(double v, int decimais) {
  return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(v, 'f', decimais);
}

// std::stod reads the longest leading number, so "1,5" gives 1; the thrown cases (no leading
// number, out of range) become 0.
double NumeroOuZero(const std::string& s) {
  const std::string t = AllTrim(s);
  if (t.empty()) return 0;
  try {
    return std::stod(t);
  } catch (const std::exception&) {
    return 0;
  }
}

// With a column of 3 decimals, 12.34567 becomes 12.346.
double NaPrecisaoDe(const store::TCampo& campo, double v) {
  const double escala = std::pow(10.0, campo.Decimais());
  return std::round(v * escala) / escala;
}

std::string Fixo(double v, int decimais) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimais, v);
  return buf;
}

// Without a "-" the whole field is the code and the series is empty. With width 6, "123-1" gives
// "000123" and "1"; "1234567-1" and "12a-1" fail.
bool LeCodigoSerie(const std::string& campo, int largura, std::string& codigo, std::string& serie) {
  const size_t traco = campo.find('-');
  codigo = AllTrim(campo.substr(0, traco));
  serie = traco == std::string::npos ? std::string() : AllTrim(campo.substr(traco + 1));
  if (codigo.empty() || codigo.size() > static_cast<size_t>(largura) ||
      codigo.find_first_not_of("0123456789") != std::string::npos)
    return false;
  codigo = StrZero2(codigo, largura, 0);
  return true;
}

void TextoVazio(QTableWidget* grade) {
  auto* l = new QLabel(QStringLiteral("<Insert p/ Inserir>"), grade->viewport());
  l->setObjectName("textoVazio");
  l->setStyleSheet("color: gray");
  l->move(8, 8);
  l->adjustSize();
}

// Finds the label TextoVazio created by its object name; on a grid without one this does nothing.
void MostraTextoVazio(QTableWidget* grade) {
  if (auto* l = grade->viewport()->findChild<QLabel*>("textoVazio")) l->setVisible(grade->rowCount() == 0);
}

void GravaLacresNovos(store::TTabela& simdfelac, std::vector<TLacreMDFe>& lacres, const std::string& numero) {
  // Nothing to write means the lock is never taken.
  if (std::none_of(lacres.begin(), lacres.end(), [](const TLacreMDFe& l) { return l.recno == 0; })) return;
  auto& arq = simdfelac.Arquivo();
  if (!arq.TravaCabecalho(30000)) throw EVKException("A tabela SIMDFELAC está em uso por outro programa.");
  try {
    long long maior = 0;
    for (simdfelac.First(); !simdfelac.Eof(); simdfelac.Next()) {
      const std::string c = AllTrim(simdfelac.FieldByName("CODIGO").AsString());
      // Codes that are blank or hold a non-digit are skipped, so they never raise the maximum.
      if (!c.empty() && c.find_first_not_of("0123456789") == std::string::npos) maior = std::max(maior, std::stoll(c));
    }
    // The ERP's rows hold the code zero-padded to the column's width ("000004"); ours match them.
    const int largura = simdfelac.FieldByName("CODIGO").Tamanho();
    for (auto& l : lacres) {
      if (l.recno) continue;
      // With "000004" the largest stored, two new seals get 5 and 6, padded to the column's width.
      l.codigo = StrZero2(std::to_string(++maior), largura, 0);
      l.codigoMD = numero;
      simdfelac.Append();
      simdfelac.FieldByName("CODIGO").SetAsString(l.codigo);
      simdfelac.FieldByName("CODIGO_MD").SetAsString(numero);
      simdfelac.FieldByName("NLACRE").SetAsString(l.nlacre);
      simdfelac.Post();
      l.recno = simdfelac.RecNo();
    }
  } catch (...) {
    // An append left half-made is cancelled before the unlock, then the error goes on to the
    // caller.
    if (simdfelac.State() != store::TEstadoTabela::dsBrowse) simdfelac.Cancel();
    arq.DestravaCabecalho();
    throw;
  }
  arq.DestravaCabecalho();
}

}  // namespace vk::ui
