#pragma once
// The general search window: one business table in a read-only grid with a filter row; the user
// confirms a row and gets its key fields joined by "-".
#include <QDialog>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/sql.h"
#include "ui/common/botoes.h"
#include "ui/common/conjunto_registros.h"
#include "ui/common/grade_consulta.h"

class QCheckBox;
class QDateEdit;
class QLabel;

namespace vk::ui {

// A read-only record set over a query read a page at a time in the order of its key columns
// (`… WHERE (k1, k2) < (?, ?) ORDER BY k1 DESC, k2 DESC LIMIT n`). The page's rows are fixed
// first; `selecaoFinal` (over the page, alias p) then computes the joined columns for those rows
// only. Values are bound parameters; the query text is our own.
class TConjuntoConsultaPaginada : public IConjuntoRegistros {
 public:
  TConjuntoConsultaPaginada(store::TConexaoSql& con, std::string consulta, std::vector<std::string> chaves,
                            bool descendente, std::vector<store::TValorSql> parametros = {}, int tamPagina = 200,
                            std::string selecaoFinal = "p.*");

  std::string Nome() const override { return "consulta"; }
  bool Active() const override { return true; }
  TEstadoConjunto State() const override { return TEstadoConjunto::dsBrowse; }
  bool Bof() const override { return atual_ <= 0; }
  bool Eof() const override { return fim_ && atual_ >= static_cast<int>(linhas_.size()) - 1; }
  void First() override;
  void Prior() override;
  void Next() override;
  void Last() override;
  void Refresh() override;
  void Append() override { SomenteLeitura(); }
  void Edit() override { SomenteLeitura(); }
  void Post() override {}
  void Cancel() override {}
  void Delete() override { SomenteLeitura(); }

  const std::vector<TCampoConjunto>& Campos() const override { return campos_; }
  std::string Valor(std::string_view campo) const override;
  void SetValor(std::string_view, std::string_view) override { SomenteLeitura(); }
  bool Locate(std::string_view campo, std::string_view valor, bool prefixo) override;

  int RecordCount() override;  // reads every page
  uint32_t Marca() const override { return atual_ < 0 ? 0 : static_cast<uint32_t>(atual_ + 1); }
  bool VaiPara(uint32_t marca) override;
  uint32_t MarcaDaLinha(int linha) override { return static_cast<uint32_t>(linha + 1); }
  std::vector<std::string> Linha(int linha) override;
  int LinhasConhecidas(int desejadas) override;
  bool FimConhecido() override { return fim_; }

  int PaginasLidas() const { return paginas_; }

  // Pages taken from an index tag of `tabela` whose key is made of `chaves`: the tag gives the next
  // rows in its order and one statement per batch gives, for those keys only, `colunas` (our own
  // SQL text over the table named as such, joins included) of the rows that pass `filtro` (SQL text
  // of our own; empty for none). The cost of a page does not grow with the table.
  struct TPorIndice {
    std::string tabela;
    std::string tag;
    std::string colunas;
    std::string filtro;
  };
  TConjuntoConsultaPaginada(store::TConexaoSql& con, TPorIndice porIndice, std::vector<std::string> chaves,
                            bool descendente, int tamPagina = 200);
  ~TConjuntoConsultaPaginada() override;
  bool PorIndice() const { return static_cast<bool>(tabela_); }

 private:
  [[noreturn]] void SomenteLeitura() const;
  bool LePagina();
  bool LePaginaPorIndice();
  void GuardaLinhas(store::TConsultaSql& q);
  store::TConexaoSql& con_;
  std::string consulta_;
  std::string selecaoFinal_;
  std::vector<std::string> chaves_;
  bool descendente_;
  std::vector<store::TValorSql> parametros_;
  int tamPagina_;
  std::vector<TCampoConjunto> campos_;
  std::vector<int> indicesChave_;
  std::vector<std::vector<std::string>> linhas_;
  std::vector<std::vector<store::TValorSql>> ultimaChave_;
  int atual_ = -1;
  bool fim_ = false;
  int paginas_ = 0;
  // Index mode.
  TPorIndice porIndice_;
  std::unique_ptr<store::TTabela> tabela_;
  std::optional<store::TPosicaoIndice> posicao_;
  std::vector<std::string> ultimaChaveLida_;
};

class TfrmPesquisaGeral : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmPesquisaGeral(QWidget* parent = nullptr);
  ~TfrmPesquisaGeral() override;

  QCheckBox* chkRecursoAvancado;
  TGradeConsulta* gridPesquisa;
  QLabel *lblDtIni, *lblDtFim;
  QDateEdit *edtdtIni, *edtdtFim;
  TeBitBtn2* btn1;
  TeBitBtn2* eBitBtn21;
  bool Confirma = false;
  std::string campoChavePrimaria;

  // Takes the set (owned from now on), the window's title and the key fields ("a;b").
  void preparaPesquisaGeral(std::unique_ptr<IConjuntoRegistros> dataSet, const QString& TituloPesquisa,
                            const std::string& chavePrimaria);
  void adicionaCampo(const QString& tituloCampo, const std::string& Nomecampo, int largura);
  // Binds the grid, focuses the given column and the filter row.
  void fimPreparaPesquisa(int colunaFocada);
  std::string RetornaChavePesquisa() const;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void Confirmar();
  std::unique_ptr<IConjuntoRegistros> conjunto_;
  TDataSource ds_;
  std::vector<TColunaGrade> colunas_;
  int colunaFocada_ = 0;
};

// The additional filter of the maintenance screen's document search: notes registered as
// electronic documents and not cancelled (SQL text of our own, never typed by a user).
std::string FiltroNotasEletronicas();
std::string FiltroConhecimentosEletronicos();

// Each search prepares the window for its table; the wrappers show it and return the chosen key.
void PreparaPesquisaSINF(TfrmPesquisaGeral& f, store::TConexaoSql& con, const std::string& FiltroAdicional);
void PreparaPesquisaSICRTC(TfrmPesquisaGeral& f, store::TConexaoSql& con, const std::string& FiltroAdicional);
void PreparaPesquisaSIMOTOR(TfrmPesquisaGeral& f, store::TConexaoSql& con, const std::string& FiltroAdicional);
void PreparaPesquisaCLIENTES(TfrmPesquisaGeral& f, store::TConexaoSql& con, const std::string& FiltroAdicional);

std::string PesquisaSINF(store::TConexaoSql& con, const std::string& FiltroAdicional);
std::string PesquisaSICRTC(store::TConexaoSql& con, const std::string& FiltroAdicional);
std::string PesquisaSIMOTOR(store::TConexaoSql& con, const std::string& FiltroAdicional);
std::string pesquisaCliente(store::TConexaoSql& con, const std::string& FiltroAdicional);

// Dispatches by table name (case-insensitive); any other name gets the information message and
// an empty result.
std::string pesquisaGeral(const std::string& NomeTabela, const std::string& filtroAdicional, store::TConexaoSql& con);

}  // namespace vk::ui
