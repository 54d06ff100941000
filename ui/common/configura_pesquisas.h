#pragma once
// Search fields: a code field wired to one business table. It filters keys, opens the general
// search on F8 or its button, looks the typed code up when the user leaves it (bound parameters
// only), reports an unknown code with the table's own message and shows a description.
#include <QObject>
#include <QPointer>
#include <string>

#include "store/sql.h"

class QAction;
class QLineEdit;
class QWidget;

namespace vk::ui {

class TeDBEdit;

// The button at the right end of a field (created once per field).
QAction* BotaoDoCampo(QLineEdit* campo);

// Input mask (regular expression) of a plain field by code kind.
std::string MascaraPorTipo(char tipo, int tamanhoCampo);
// Puts the kind's mask on a field as an edit mask (acting while the user types); the tables
// LFCOCFO and SIESTUNI, and the kinds without a mask, get none.
void AplicaMascara(QLineEdit* campo, const std::string& tabela, char tipo, int tamanhoCampo);
// Messages for a code not found and for a range whose end is smaller than its start.
std::string MensagemNaoCadastrado(const std::string& tabela, bool dadosVinculados);
std::string MensagemFaixa(const std::string& tabela);

// Plain variant: a free field or a start and end pair.
class TconfiguraPesquisas : public QObject {
  Q_OBJECT

 public:
  TconfiguraPesquisas(QLineEdit* inicio, QLineEdit* fim, store::TConexaoSql& con, std::string filtroAdicional);

  store::TConexaoSql* query;
  QPointer<QLineEdit> edtInicioAconfigurar, edtFimAconfigurar;
  std::string nomebela, OrigemInformacao, ChavePrimaria, filtro;
  int tamanhoCampo = 0;
  char tipo = 'C';

  // What entering and leaving a field do (also reached through the focus events).
  void Entrar(QLineEdit* campo);
  bool Sair(QLineEdit* campo);  // false when the field keeps the focus
  void Pesquisar(QLineEdit* campo);
  // Look-up of a normalised code; throws store::ESql when the query fails.
  bool Existe(const std::string& valor);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  bool FiltraTecla(QEvent* e) const;
  void VoltaFoco(QLineEdit* campo);
};

// Data-bound variant: the field of a record (the driver code of the manifest screen).
class TconfiguraPesquisasDB : public QObject {
  Q_OBJECT

 public:
  TconfiguraPesquisasDB(TeDBEdit* campo, QLineEdit* descricao, store::TConexaoSql& con);

  store::TConexaoSql* query;
  QPointer<TeDBEdit> edtBotaoConfigurar;
  QPointer<QLineEdit> edtDescricao;
  std::string nomebela, OrigemInformacao, ChavePrimaria, CampoDescricao, Filtro;
  int tamanhoCampo = 0;
  char tipo = 'C';

  void Pesquisar();
  void MostraDescricao();
  bool Sair();  // false when the field keeps the focus

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  bool Editando() const;
};

// Wiring helpers. Without a field or a connection they show the information message and return
// nullptr.
TconfiguraPesquisasDB* PreConfiguraDBEdtBtn(TeDBEdit* edtconfigurar, QLineEdit* edtDescricao, store::TConexaoSql* query);
TconfiguraPesquisas* PreConfiguraEdtBotao(QLineEdit* inicio, QLineEdit* fim, store::TConexaoSql* query,
                                          const std::string& filtroAdicional = {});
TconfiguraPesquisasDB* ConfiguraDBEdtSIMOTOR(TeDBEdit* edtConfig, QLineEdit* edtDescricao, store::TConexaoSql* query);
TconfiguraPesquisas* ConfiguraEdtBotaoSINF(QLineEdit* inicio, QLineEdit* fim, store::TConexaoSql* query,
                                           const std::string& filtroAdicional = {});
TconfiguraPesquisas* ConfiguraEdtBotaoSICRTC(QLineEdit* inicio, QLineEdit* fim, store::TConexaoSql* query,
                                             const std::string& filtroAdicional = {});
// Single border with the system menu only, centred, given client size; optionally closes on
// Escape and sets up its drop-down lists and date fields.
void ConfiguraFormularioRelatorio(QWidget* FormAconfigurar, int Altura, int Largura, bool Esc_fecha_form,
                                  bool Config_Componente);

}  // namespace vk::ui
