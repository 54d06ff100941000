#pragma once
// The navigator bar docked at the top of a record screen: sixteen action buttons bound to one
// record set, the switch between the record tab and the consultation tab, new codes, the guard
// against leaving unsaved changes, the retry of an edit on a record another user holds, searches
// by code and by name, the grid's export and callbacks around every step.
#include <QFrame>
#include <QString>
#include <functional>

#include "ui/common/botoes.h"
#include "ui/common/campos_dados.h"
#include "ui/common/conjunto_registros.h"
#include "ui/common/grade_consulta.h"

class QTabWidget;

namespace vk::ui {

enum TeDBTipoCampo { nDbInteger, nDbStrzero, nDbLivre, nDbData, nDbStrBranco };

// Next code proposed by an insert, from the last record's code. `tamanho` is the code field's
// size. Throws EVKException for a last code that is not a number (kinds that count).
std::string ProximoCodigo(TeDBTipoCampo tipo, const std::string& ultimo, int tamanho);
// Key a search by code looks for, from what the user typed; nullopt-like empty when unusable.
std::string ChaveDaPesquisaPorCodigo(TeDBTipoCampo tipo, const std::string& digitado, int tamanho);

class TeDBNavegadorCX : public QFrame {
  Q_OBJECT

 public:
  using TEvento = std::function<void(QObject* sender)>;

  explicit TeDBNavegadorCX(QWidget* parent = nullptr);
  ~TeDBNavegadorCX() override;

  // Properties (kept as public members, as the screens set them before the bar is shown).
  TDataSource* DataSource = nullptr;
  bool nAcessoIncluir = true, nAcessoAlterar = true, nAcessoExcluir = true, nAcessoConsulta = true;
  bool nAcessoPesquisa = false;
  TeDBEdit* nDbEditCodigo = nullptr;
  TeDBEdit* nDbEditNome = nullptr;
  TeDBTipoCampo nDbCodigoTipo = nDbInteger;
  bool nDbCodigoEdita = false;
  TGradeConsulta* nDbGridConsulta = nullptr;
  QWidget* nTabSheetCadastro = nullptr;
  QWidget* nTabSheetConsulta = nullptr;
  QTabWidget* nPageControl = nullptr;
  bool nReaproveitaRegistro = false;
  QString CaptionBtnGenerico = "Genérica";
  QString CaptionBtnGridMode = "Avançado";

  TEvento beforeInsert, afterInsert, beforeDelete, afterDelete, beforePost, afterPost, BeforeEdit, afterEdit,
      AfterCancel, AfterChange;
  TEvento OnePesquisaCodigo, OnePesquisaNome, OnePesquisaGenerica, OneGridMode;

  TeBitBtn2 *nBtnIncluir, *nBtnAlterar, *nBtnGravar, *nBtnExcluir, *nBtnCancelar, *nBtnPrimeiro, *nBtnAnterior,
      *nBtnProximo, *nBtnUltimo, *nBtnAtualiza, *nBtnPesquisaCodigo, *nBtnPesquisaNome, *nBtnExporta,
      *nBtnGenerico, *nBtnGridMode, *nBtnFechar;

  // Builds the bar once (the first show does it too): tabs, buttons, grid, last record.
  void CriaJanela();
  bool Criada() const { return criada_; }
  void ChecaStatusNavegador();

  // The buttons' actions, public so that screens and tests can run them as a click does.
  void Incluir();
  void Alterar();
  void Gravar();
  void Excluir();
  void Cancelar();
  void Primeiro();
  void Anterior();
  void Proximo();
  void Ultimo();
  void Atualizar();
  void PesquisaCodigo();
  void PesquisaNome();
  void PesquisaGenerica();
  void AlternaGridMode();
  void Exportar();
  void Fechar();

  // The save dialog of the export; tests replace it. Returns the chosen path or empty.
  std::function<QString()> EscolheArquivoExportacao;
  // Opens a written file with the desktop's program for it; tests replace it.
  std::function<void(const QString&)> AbreArquivo;

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void PosicionaBotoes();
  bool RodaAntes(const TEvento& ev);  // false when the event aborted silently
  void Rodar(const TEvento& ev) {
    if (ev) ev(this);
  }
  void MostraCadastro();
  void HabilitaGrade(bool sim);
  bool PodeFechar();  // asks when editing; true when the form may close
  IConjuntoRegistros* Conjunto() const { return DataSource ? DataSource->DataSet : nullptr; }
  void AvisoSemConjunto();

  bool criada_ = false;
  QWidget* formObservado_ = nullptr;
  std::vector<std::pair<TeBitBtn2*, TKindPersonalizado>> ordem_;
};

}  // namespace vk::ui
