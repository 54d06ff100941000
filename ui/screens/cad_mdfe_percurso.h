#pragma once
// "Percurso:" of the manifest maintenance screen: the states a road manifest crosses between its
// loading and unloading states, in order, kept in the program's table MDFEPERC and written by the
// screen's save. With no stored route it shows the shortest chain through bordering states, for the
// user to confirm (by saving) or change.
#include <QLineEdit>
#include <cstdint>
#include <string>
#include <vector>

namespace vk::ui {

class TEdicaoPercurso : public QLineEdit {
  Q_OBJECT

 public:
  TEdicaoPercurso(std::string pastaFirma, QWidget* pai = nullptr);

  // The stored route of manifest `codigo`/`serie`; without one, the proposal between the ends.
  void Carrega(const std::string& codigo, const std::string& serie, const std::string& ufIni, const std::string& ufFim);
  // The ends changed: the proposal replaces what is shown, unless the user typed or stored a route.
  void Propoe(const std::string& ufIni, const std::string& ufFim);
  void Limpa();
  // The states shown ("SP MG", "SP, MG" and "SP-MG" all read as two), upper-cased.
  std::vector<std::string> UFs() const;
  // A text that is not a list of states ("" when it is): checked before anything is written.
  std::string Confere() const;
  void Grava(const std::string& codigo, const std::string& serie);

 private:
  std::string pasta_;
  std::vector<uint32_t> linhas_;  // stored rows shown
  bool doUsuario_ = false;        // typed or stored: a proposal no longer replaces it
};

}  // namespace vk::ui
