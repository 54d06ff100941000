#pragma once
// The manifest maintenance screen: one SIMDFE row at a time with its fiscal documents (MDFEDOC),
// seals (SIMDFELAC) and driver; checks before saving, then offers the transmission, and starts the
// receipt query, the closing and the cancelling of the shown manifest.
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
class QGroupBox;
class QLabel;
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
class TconfiguraPesquisasDB;
class TPaginaDados300;
class TEdicaoPercurso;

// One fiscal document of a manifest as the screen holds it until the save.
struct TDocumentoMDFe {
  std::string codigoMD;
  int tipo = 0;  // 1 NF-e, 2 CT-e, 3 NF, 4 CT
  std::string codDoc, serieDoc, remDoc, destDoc;
  double vrDoc = 0, pesoDoc = 0;
  uint32_t recno = 0;  // stored row; 0 for a row not yet written
  bool alterado = false;
};

// Currency arithmetic: values in units of 1/10000.
int64_t ParaMoeda(double valor);
double DeMoeda(int64_t valor);

class TfrmCadMDFe : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmCadMDFe(app::TfrmPrincipal& principal, QWidget* pai = nullptr);
  ~TfrmCadMDFe() override;

  // The clock of the 24-hour cancelling rule (tests replace it).
  std::function<TDateTime()> Agora;

  bool ValidaMDFe();
  std::string BuscaCodigoMDFe(const std::string& serie);
  void CalculaValorTransportado(int tipo, bool operador, const std::string& codDoc, const std::string& serieDoc);
  void PesquisaDocumentos();
  bool PodeEditar() const;

  // What the keys and buttons do (public so that tests run them as the user does).
  void InsereDocumento();                // Insert on the documents grid
  void EditaDocumento(int linha);        // double click on a row
  void ConfirmaDocumento();              // btnConfirmaDocFIscal
  void FechaPainelDocumento();
  void RemoveDocumento();                // Delete on the documents grid
  void InsereLacre();
  void ConfirmaLacre();
  void FechaPainelLacre();
  void RemoveLacre();
  void ConsultaMDFe();
  void EncerraMDFe();
  void CancelaMDFe();
  void MostraDAMDFE();

  // The shown manifest's pending documents and seals.
  const std::vector<TDocumentoMDFe>& Documentos() const { return docs_; }
  const std::vector<TLacreMDFe>& Lacres() const { return lacres_; }

  // Controls (named as in the layout).
  TeDBNavegadorCX* dbNavigator;
  QTabWidget* pcPrincipal;
  QWidget *tabCadastro, *tabConsulta;
  TGradeConsulta* cxgrdMDFe;
  TeDBEdit *edtNumeroManifesto, *edtSerie;
  QComboBox *cbxTipoEmitente, *cbxModal, *cbxStatus, *cbxUFIni, *cbxUFFim, *cbxFormaEmissao, *cbxUnidade;
  // "Percurso:": the route in order (MDFEPERC), prefilled with the proposed chain.
  TEdicaoPercurso* edtPercurso = nullptr;
  QPushButton *btnConsultaMDFe, *btnEncerraMDFe, *btnCancelarMDFe, *btnDAMDFE;
  QTabWidget* pcInformacoes;
  QWidget *tabDocumentos, *tabInformacoes;
  // "Dados 3.00": only with [MDFE] Versao=3.00 (null otherwise).
  TPaginaDados300* tabDados300 = nullptr;
  QTableWidget *grdDocumentos, *grdLacres;
  QTextEdit *memInfAdic, *memInfCpl;
  TeDBEdit* edtCodMotorista;
  QLineEdit *edtNomeMotorista, *edtCPFMotorista;
  QWidget* painelTotais;
  QLineEdit *edtData, *edtHora, *edtQCTe, *edtQCT, *edtQNFe, *edtQNF, *edtVCarga;
  QLineEdit* edtPesoBruto;  // QCARGA, shown with two decimals
  QWidget* painelInsertDocumentosFiscais;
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
  void PosicionaPainel(QWidget* painel, int largura, int altura);
  void Liga();
  void MostraRegistro();   // fields that are not data-bound, after a move or a change
  void CarregaPendentes(); // the shown manifest's stored documents and seals
  void AtualizaGrades();
  void AposInserir();
  void AntesDeGravar();
  void Grava();
  void AposGravar();
  void AntesDeAlterar();
  void AposCancelar();
  std::string Valor(const char* campo) const;
  void SetValor(const char* campo, const std::string& valor);
  double ValorNum(const char* campo) const;
  void SetValorNum(const char* campo, double v, int decimais);
  void SomaContador(int tipo, int delta);
  void AbreTabela(store::TTabela& t, const std::string& pasta, const std::string& nome);
  bool DocumentoExiste(int tipo, const std::string& cod, const std::string& serie);
  bool Dados300Completos();
  bool MostraPagina(int tecla);  // F4, F5, F6: true when the key is one of them
  bool DocumentoCancelado(int tipo, const std::string& cod, const std::string& serie);
  // The number of another manifest that lists the document ("" when none does).
  std::string OutroManifestoCom(int tipo, const std::string& cod, const std::string& serie);
  std::string ProximoNumeroLivre(const std::string& serie);
  bool NumeroOcupado(const std::string& numero, const std::string& serie);
  void GravaPendentes(const std::string& numero);
  void RodaAcao(const std::function<void()>& acao);
  void ReleManifesto(const std::string& codigo, const std::string& serie);
  bool AutorizadoHaMaisDe24h();

  app::TfrmPrincipal& principal_;
  store::TTabela simdfe_, mdfedoc_, simdfelac_, sinf_, sicrtc_, clientes_, sicep_, simotor_, simdfereg_;
  std::unique_ptr<TConjuntoTabela> conjunto_;
  TDataSource ds_;
  TconfiguraPesquisasDB* pesquisaMotorista_ = nullptr;
  std::vector<TDocumentoMDFe> docs_;
  std::vector<uint32_t> docsRemovidos_;  // stored rows removed since the last save
  std::vector<TLacreMDFe> lacres_;
  std::vector<uint32_t> lacresRemovidos_;
  std::string manifestoMostrado_;
  std::string modoDocumento_;  // stadoCdsSIMDFEDOC: "insert" or "edicao"
  int linhaEditada_ = -1;
  bool atualizando_ = false;
  bool emAcao_ = false;
  std::string empresaSerie_, empresaUF_;
};

// Action 7: shows the screen modally.
void AbrirCadMDFe(app::TfrmPrincipal& principal);

}  // namespace vk::ui
