#pragma once
// The electronic manifest screen: a simpler record screen over a client-side copy of SIMDFE, with
// typed series and access-key code, the four modals, the manifest's fiscal documents (MDFEDOC) and
// seals (SIMDFELAC) kept in memory until the save, and buttons that send the shown manifest and
// query its receipt.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "store/dbf.h"
#include "ui/common/conjunto_registros.h"
#include "ui/screens/apoio_telas_mdfe.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class QWidget;

namespace vk::app {
class TfrmPrincipal;
}

namespace vk::ui {

class TeBitBtn;
class TeDBEdit;
class TeDBNavegadorCX;
class TGradeConsulta;
class TconfiguraPesquisas;

// One fiscal document of the shown manifest as the screen holds it until the save.
struct TDocumentoManifesto {
  std::string codigoMD;
  int tipo = 0;  // 1 NF-e, 2 CT-e, 3 NF, 4 CT
  std::string codDoc, serieDoc, obs;
  uint32_t recno = 0;  // stored row; 0 for a row not yet written
};


// What the documents grid shows of a document besides its type, code and series.
struct TLocalDocumento {
  std::string data, codigoMunicipio, nomeMunicipio, cep;
};

class TfrmManisfestoEletronico : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmManisfestoEletronico(app::TfrmPrincipal& principal, QWidget* pai = nullptr);
  ~TfrmManisfestoEletronico() override;

  // The clock of the save's date and time (tests replace it).
  std::function<TDateTime()> Agora;

  bool podeEditar() const;
  void CalculaValorTransportado(int tipo, bool operador, const std::string& codDoc, const std::string& serieDoc);

  // What the keys and buttons do (public so that tests run them as the user does).
  void InsereDocumento();     // Insert on the documents grid
  void EscolheTipo(int item); // a click on the radio group: wires the code field's search
  void ConfirmaDocumento();   // btnConfirmaDocFIscal
  void FechaPainelDocumento();
  void RemoveDocumento();     // Delete on the documents grid
  void InsereLacre();
  void ConfirmaLacre();
  void FechaPainelLacre();
  void RemoveLacre();
  void EnviaXML();
  void ConsultaMDFe();
  // The access-key code and the series are part of a key that may have gone out: once the manifest
  // was sent (a receipt, an answer, a register row or a signed document saved), they stay.
  bool EnviadoAntes();

  const std::vector<TDocumentoManifesto>& Documentos() const { return docs_; }
  const std::vector<TLacreMDFe>& Lacres() const { return lacres_; }
  TLocalDocumento LocalDoDocumento(const TDocumentoManifesto& d);

  // Controls (named as in the layout).
  TeDBNavegadorCX* navegadorAcoes;
  QTabWidget* pcPrincipal;
  QWidget *tabCadastro, *tabConsulta;
  TGradeConsulta* cxgrdConsulta;
  TeDBEdit *edtNumeroManifesto, *edtSerie, *edtCodChave;
  QComboBox *cbxTipoEmitente, *cbxModal, *cbxFormaEmissao, *cbxUFIni, *cbxUFFim, *cbxUnidade;
  QPushButton *btnCancelaMDFe, *btnEnviaXML, *btnConsultaMDFe;
  QTabWidget* pcInformacoes;
  QWidget *tabDocumentos, *tabInformacoes;
  QTableWidget *grdDocumentos, *grdLacres;
  QTextEdit *memInfAdic, *memInfCpl;
  QWidget* painelTotais;
  QLineEdit *edtData, *edtHora, *edtQCTe, *edtQCT, *edtQNFe, *edtQNF, *edtVCarga, *edtPesoBruto;
  QWidget* tabInsertDocumentosFiscais;
  QRadioButton* rgTipoDocumento[4];
  QLineEdit* edtCodigoDocFiscal;
  TeBitBtn *btnConfirmaDocFIscal, *btnFechaDocFiscal;
  QWidget* painelInsertLacre;
  QLineEdit* edtInsertLacre;
  TeBitBtn* btnConfirmaLacre;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void CriaLayout();
  void Liga();
  void PosicionaPainel(QWidget* painel, int largura, int altura);
  void MostraRegistro();
  void CarregaPendentes();
  void AtualizaGrades();
  void AposInserir();
  void AntesDeAlterar();
  void DescartaPendentes();
  void AntesDeExcluir();
  void AposExcluir();
  void AntesDeGravar();
  void Grava();
  void AposGravar();
  void AposCancelar();
  std::string Valor(const char* campo) const;
  void SetValor(const char* campo, const std::string& valor);
  double ValorNum(const char* campo) const;
  void SetValorNum(const char* campo, double v, int decimais);
  void SomaContador(int tipo, int delta);
  bool TemCampo(store::TTabela& t, const char* campo) const;
  void AbreTabela(store::TTabela& t, const std::string& pasta, const std::string& nome);
  // The number of another manifest that lists the document ("" when none does).
  std::string OutroManifestoCom(int tipo, const std::string& cod, const std::string& serie);
  bool NumeroOcupado(const std::string& numero, const std::string& serie);
  std::string ProximoNumeroLivre(const std::string& serie);
  bool OutraLinhaComChave(const std::string& numero, const std::string& serie);
  void GravaPendentes(const std::string& numero);
  void VaiParaManifesto(const std::string& codigo, const std::string& serie);
  void RodaAcao(const std::function<void()>& acao);
  bool ChaveValida();

  app::TfrmPrincipal& principal_;
  store::TTabela simdfe_, mdfedoc_, simdfelac_, sinf_, sicrtc_, clientes_, sicep_, simdfereg_;
  std::unique_ptr<TConjuntoClienteTabela> cdsSIMDFE_;
  TDataSource ds_;
  TconfiguraPesquisas* pesquisaDocumento_ = nullptr;
  std::vector<TDocumentoManifesto> docs_;
  std::vector<uint32_t> docsRemovidos_;
  std::vector<TLacreMDFe> lacres_;
  std::vector<uint32_t> lacresRemovidos_;
  std::string manifestoMostrado_, serieMostrada_;
  std::string excluindo_;  // number of the manifest being deleted (its documents go after it)
  bool atualizando_ = false;
  bool emAcao_ = false;
  bool congelado_ = false;  // the shown manifest's key parts may not change
  bool novo_ = false;       // the edit is a new manifest (until it is written)
  std::string empresaUF_;
};

// Action 6: shows the screen modally.
void AbrirManifestoEletronico(app::TfrmPrincipal& principal);

}  // namespace vk::ui
