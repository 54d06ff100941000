/*
 * Loads, proposes, checks and saves the route field of the manifest screen. Carrega reads the
 * stored rows through store::LerPercurso and keeps their row numbers in linhas_, so that Grava can
 * hand them back to store::GravarPercurso together with the states now shown. With no stored route
 * it falls back to Propoe, which shows PercursoMaisCurto's chain between the two ends. Once the
 * user types, a route is loaded or the page is saved, doUsuario_ stops later proposals from
 * replacing the text. Confere is meant to run before Grava, because Grava writes whatever UFs()
 * reads.
 */
#include "ui/screens/cad_mdfe_percurso.h"

#include <QRegularExpression>
#include <algorithm>

#include "mdfe/regras_envio.h"
#include "store/tabelas_mdfe.h"

namespace vk::ui {
namespace {

// Keyed as the builder looks the rows up: number and series with their leading zeros.
std::string Chave(const std::string& valor, std::size_t largura) {
  // Trims spaces, then pads with zeros only an all-digit value shorter than the width: "10" with
  // width 9 becomes "000000010", while an empty, over-wide or non-digit value comes back trimmed
  // as it is.
  std::string v = valor;
  v.erase(0, v.find_first_not_of(' '));
  v.erase(v.find_last_not_of(' ') + 1);
  if (v.empty() || v.size() >= largura || v.find_first_not_of("0123456789") != std::string::npos) return v;
  return std::string(largura - v.size(), '0') + v;
}

QString Texto(const std::vector<std::string>& ufs) {
  QStringList l;
  for (const auto& uf : ufs) l << QString::fromStdString(uf);
  return l.join(QStringLiteral(" "));
}

}  // namespace

TEdicaoPercurso::TEdicaoPercurso(std::string pastaFirma, QWidget* pai) : QLineEdit(pai), pasta_(std::move(pastaFirma)) {
  setObjectName("edtPercurso");
  setToolTip(QStringLiteral("UFs percorridas entre a UF do carregamento e a do descarregamento, em ordem"));
  // Only typing sets the flag: textEdited is not emitted by setText, so the proposals this class
  // writes itself do not count as the user's.
  connect(this, &QLineEdit::textEdited, this, [this] { doUsuario_ = true; });
}

void TEdicaoPercurso::Limpa() {
  clear();
  linhas_.clear();
  doUsuario_ = false;
}

void TEdicaoPercurso::Carrega(const std::string& codigo, const std::string& serie, const std::string& ufIni,
                              const std::string& ufFim) {
  Limpa();
  const auto ufs = store::LerPercurso(pasta_, Chave(codigo, 9), Chave(serie, 3), &linhas_);
  if (ufs.empty()) {
    Propoe(ufIni, ufFim);
    return;
  }
  setText(Texto(ufs));
  // A loaded route counts as the user's, so a later change of the ends leaves it on view.
  doUsuario_ = true;
}

void TEdicaoPercurso::Propoe(const std::string& ufIni, const std::string& ufFim) {
  if (doUsuario_) return;
  const auto cadeia = PercursoMaisCurto(ufIni, ufFim);
  setText(cadeia ? Texto(*cadeia) : QString());
}

std::vector<std::string> TEdicaoPercurso::UFs() const {
  std::vector<std::string> r;
  for (const QString& uf : text().toUpper().split(QRegularExpression("[\\s,;/-]+"), Qt::SkipEmptyParts))
    r.push_back(uf.toStdString());
  return r;
}

std::string TEdicaoPercurso::Confere() const {
  const auto& todas = UFsDoBrasil();
  for (const auto& uf : UFs())
    if (std::find(todas.begin(), todas.end(), uf) == todas.end())
      return "Percurso: '" + uf + "' não é uma UF. Informe as UFs percorridas em ordem, separadas por espaço.";
  return {};
}

void TEdicaoPercurso::Grava(const std::string& codigo, const std::string& serie) {
  store::GravarPercurso(pasta_, Chave(codigo, 9), Chave(serie, 3), UFs(), linhas_);
  doUsuario_ = true;
}

}  // namespace vk::ui
