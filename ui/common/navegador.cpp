/*
 * A record-navigation bar for a data-entry form: sixteen buttons act on the record set reached
 * through DataSource and Conjunto(), and a page control switches between the Cadastro tab and a
 * Consulta grid. The constructor only creates the buttons; the first show runs CriaJanela, which
 * sets captions, hints, tab order and slots and starts watching the window's close. The editing
 * actions run a before-hook where an EAbort cancels, then work on the set. Most actions end with
 * ChecaStatusNavegador, which recomputes the enabled buttons, and an after-hook through Rodar.
 * ProximoCodigo and ChaveDaPesquisaPorCodigo derive new and searched codes from the code field's
 * type.
 */
#include "ui/common/navegador.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTabWidget>
#include <QUrl>
#include <cerrno>
#include <cstdlib>

#include "core/datetime.h"
#include "core/texto.h"
#include "core/ui_port.h"
#include "ui/common/exportacao.h"
#include "ui/common/resposta_padrao.h"

namespace vk::ui {

namespace {

// Whole text as a signed 64-bit integer; false for anything else.
bool LeInteiro(const std::string& texto, long long& n) {
  const std::string t = AllTrim(texto);
  if (t.empty()) return false;
  errno = 0;
  char* fim = nullptr;
  n = std::strtoll(t.c_str(), &fim, 10);
  // errno catches overflow (ERANGE), and fim must reach the end of the text: " 12 " passes as 12,
  // while "12a" fails.
  return errno == 0 && fim && *fim == '\0';
}

void Informacao(const std::string& msg) { MessageDlgBr(msg, TMsgDlgType::mtInformation, mbOK); }
void Aviso(const std::string& msg) { MessageDlgBr(msg, TMsgDlgType::mtWarning, mbOK); }

}  // namespace

// Gives the key that follows ultimo for the field type. As nDbInteger, "41" gives "42". An empty
// ultimo counts as 0, so the first key is "1". A non-number throws EVKException with the text,
// which Incluir shows as a warning.
std::string ProximoCodigo(TeDBTipoCampo tipo, const std::string& ultimo, int tamanho) {
  const std::string u = AllTrim(ultimo);
  long long n = 0;
  auto numero = [&] {
    if (u.empty()) return 0LL;
    if (!LeInteiro(u, n)) throw EVKException("O último código \"" + u + "\" não é um número.");
    return n;
  };
  switch (tipo) {
    case nDbInteger:
      return std::to_string(numero() + 1);
    case nDbStrzero:
      return StrZero(static_cast<double>(numero() + 1), tamanho, 0);
    case nDbStrBranco:
      return Strc(static_cast<double>(numero() + 1), tamanho, 0);
    case nDbLivre:
      // Free codes are not numbered: the untrimmed last value comes back as given.
      return ultimo;
    case nDbData: {
      TDateTime d;
      // An empty set starts at today's date; otherwise the result is the day after the last date,
      // with the time part dropped.
      if (u.empty()) return DataBR(Date());
      if (!TryParseDateTime(u, d)) throw EVKException("O último código \"" + u + "\" não é uma data.");
      return DataBR(TDateTime(DateOf(d).value + 1));
    }
  }
  return ultimo;
}

// Turns what the user typed into the form stored in the key column. For nDbStrzero, anything that
// is not a whole number gives an empty key, which PesquisaCodigo treats as not found without
// searching. For nDbStrBranco, the trimmed text goes to padl with tamanho.
std::string ChaveDaPesquisaPorCodigo(TeDBTipoCampo tipo, const std::string& digitado, int tamanho) {
  if (tipo == nDbStrzero) {
    long long n = 0;
    if (!LeInteiro(digitado, n)) return {};
    return StrZero(static_cast<double>(n), tamanho, 0);
  }
  if (tipo == nDbStrBranco) return padl(AllTrim(digitado), tamanho);
  return digitado;
}

TeDBNavegadorCX::TeDBNavegadorCX(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  resize(570, 50);
  setMinimumHeight(50);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Each button is appended to ordem_ with its kind. That order is the layout order in
  // PosicionaBotoes and must match the dados table in CriaJanela row by row.
  auto novo = [this](TKindPersonalizado k) {
    auto* b = new TeBitBtn2(this);
    ordem_.emplace_back(b, k);
    return b;
  };
  nBtnIncluir = novo(eIncluir);
  nBtnAlterar = novo(eAlterar);
  nBtnGravar = novo(eGravar);
  nBtnExcluir = novo(eExcluir);
  nBtnCancelar = novo(eCancelar);
  nBtnPrimeiro = novo(ePrimeiro);
  nBtnAnterior = novo(eAnterior);
  nBtnProximo = novo(eProximo);
  nBtnUltimo = novo(eUltimo);
  nBtnAtualiza = novo(eAtualizar);
  nBtnPesquisaCodigo = novo(ePesquisar);
  nBtnPesquisaNome = novo(ePesquisar);
  nBtnExporta = novo(eGrafico);
  nBtnGenerico = novo(ePesquisar);
  nBtnGridMode = novo(eNovo);
  nBtnFechar = novo(eFechar);

  // Replaceable hooks: EscolheArquivoExportacao returns the chosen path, or an empty string on
  // cancel, and AbreArquivo opens the exported file with the desktop's default application.
  EscolheArquivoExportacao = [this] {
    // The program's folder may be read-only: start in the user's documents.
    const QString pasta = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QFileDialog d(this, QString(), pasta + "/DadosGrid");
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setDefaultSuffix("xls");
    d.setNameFilters({"Microsoft Excel (*.xls)", "Html (*.html)", "Xml (*.xml)", "Texto (*.txt)", "Excel (*.xlsx)"});
    d.setOption(QFileDialog::DontConfirmOverwrite, false);
    // Changing the filter changes the suffix added to a bare name: "Html (*.html)" gives "html",
    // the text after "*." with the closing parenthesis dropped.
    connect(&d, &QFileDialog::filterSelected, &d, [&d](const QString& f) {
      const int a = f.indexOf("*.");
      if (a >= 0) d.setDefaultSuffix(f.mid(a + 2).chopped(1));
    });
    return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first() : QString();
  };
  AbreArquivo = [](const QString& caminho) { QDesktopServices::openUrl(QUrl::fromLocalFile(caminho)); };
}

TeDBNavegadorCX::~TeDBNavegadorCX() {
  // Only CriaJanela sets formObservado_, so a bar that was never shown has no filter to remove.
  if (formObservado_) formObservado_->removeEventFilter(this);
}

void TeDBNavegadorCX::showEvent(QShowEvent* e) {
  QFrame::showEvent(e);
  // Setup waits for the first show, so the fields the form assigns after construction (DataSource,
  // grid, tabs, access flags) are read as they are at that point.
  if (!criada_) CriaJanela();
}

void TeDBNavegadorCX::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  // Layout starts with CriaJanela, which runs PosicionaBotoes itself.
  if (criada_) PosicionaBotoes();
}

void TeDBNavegadorCX::PosicionaBotoes() {
  // The width is split into seventeen shares. At 570 pixels, base is 33, the editing buttons and
  // Fechar get 45 and the search buttons 29; hidden buttons take no space and the rest slide left.
  const int base = width() / 17;
  int esquerda = 3;
  for (auto& [b, kind] : ordem_) {
    if (!b->isVisibleTo(this)) continue;  // a screen may hide a button it never uses
    int largura = base;
    if (kind == eIncluir || kind == eAlterar || kind == eGravar || kind == eExcluir || kind == eFechar ||
        kind == eConfirmar)
      largura += 12;
    if (kind == ePesquisar) largura -= 4;
    b->setGeometry(esquerda, 0, largura, height());
    esquerda += largura;
  }
}

void TeDBNavegadorCX::CriaJanela() {
  if (criada_) return;
  criada_ = true;
  if (DataSource) DataSource->AutoEdit = false;
  if (nPageControl) {
    if (nTabSheetCadastro) nPageControl->setTabText(nPageControl->indexOf(nTabSheetCadastro), "Ca&dastro");
    if (nTabSheetConsulta) nPageControl->setTabText(nPageControl->indexOf(nTabSheetConsulta), "Consu&lta");
    if (nTabSheetCadastro) nPageControl->setCurrentWidget(nTabSheetCadastro);
  }
  nBtnExporta->setEnabled(nDbGridConsulta != nullptr);
  // When the code may not be typed, the code field is shown silver and read-only and takes focus
  // only by click, so Tab and Enter skip it.
  if (!nDbCodigoEdita && nDbEditCodigo) {
    QPalette p = nDbEditCodigo->palette();
    p.setColor(QPalette::Base, QColor(192, 192, 192));  // silver
    nDbEditCodigo->setPalette(p);
    nDbEditCodigo->setFocusPolicy(Qt::ClickFocus);
    nDbEditCodigo->setReadOnly(true);
  }
  // Watches the top-level window's close so that eventFilter can ask before an edit in progress is
  // dropped.
  if (QWidget* f = window(); f && f != this) {
    formObservado_ = f;
    f->installEventFilter(this);
  }

  struct TDado {
    TeBitBtn2* b;
    QString caption;
    QString hint;
    void (TeDBNavegadorCX::*acao)();
  };
  const TDado dados[] = {
      {nBtnIncluir, "&Incluir", "Inclui um novo registro", &TeDBNavegadorCX::Incluir},
      {nBtnAlterar, "&Alterar", "Altera o registro", &TeDBNavegadorCX::Alterar},
      {nBtnGravar, "&Gravar", "Grava o registro ", &TeDBNavegadorCX::Gravar},
      {nBtnExcluir, "&Excluir", "Exclui o registro ", &TeDBNavegadorCX::Excluir},
      {nBtnCancelar, "Ca&ncelar", "Cancela a Inclusão ou Alteração do registro ", &TeDBNavegadorCX::Cancelar},
      {nBtnPrimeiro, "P&rimeiro", "Retorna para o primeiro registro", &TeDBNavegadorCX::Primeiro},
      {nBtnAnterior, "Anteri&or", "Retorna para o registro anterior", &TeDBNavegadorCX::Anterior},
      {nBtnProximo, "&Próximo", "Avança para o próximo registro", &TeDBNavegadorCX::Proximo},
      {nBtnUltimo, "&Último", "Avança para o último registro", &TeDBNavegadorCX::Ultimo},
      {nBtnAtualiza, "A&tualizar", "Atualiza os registros", &TeDBNavegadorCX::Atualizar},
      {nBtnPesquisaCodigo, "Código", "Permite fazer uma pesquisa por código", &TeDBNavegadorCX::PesquisaCodigo},
      {nBtnPesquisaNome, "Nome", "Permite fazer uma pesquisa por nome", &TeDBNavegadorCX::PesquisaNome},
      {nBtnExporta, "Exportar", "Exporta os dados do Grid", &TeDBNavegadorCX::Exportar},
      {nBtnGenerico, CaptionBtnGenerico, "Permite fazer uma pesquisa genérica", &TeDBNavegadorCX::PesquisaGenerica},
      {nBtnGridMode, CaptionBtnGridMode.isEmpty() ? QString("Avançado") : CaptionBtnGridMode,
       "Habilita/Desabilita Modo Avançado Grid", &TeDBNavegadorCX::AlternaGridMode},
      {nBtnFechar, "&Fechar", "Fecha o formulário", &TeDBNavegadorCX::Fechar},
  };
  // dados[i] and ordem_[i] describe the same button, so the kind set here is the one given at
  // construction.
  for (size_t i = 0; i < ordem_.size(); ++i) {
    const TDado& d = dados[i];
    d.b->SetKindPersonalizado(ordem_[i].second);
    d.b->SetLayout(TPosicaoGlyph::Acima);
    d.b->SetWordWrap(true);
    d.b->SetCaption(d.caption);
    d.b->SetHint(d.hint);
    // Tab order follows the table, which is also the on-screen order.
    if (i > 0) setTabOrder(dados[i - 1].b, d.b);
    connect(d.b, &QPushButton::clicked, this, d.acao);
  }
  PosicionaBotoes();
  // The generic search button works only when a handler is assigned.
  nBtnGenerico->setEnabled(static_cast<bool>(OnePesquisaGenerica));
  nBtnGridMode->setEnabled(true);
  if (nBtnIncluir->isVisible() && nBtnIncluir->isEnabled()) nBtnIncluir->setFocus();

  if (Conjunto() && Conjunto()->EhTabela() && nDbGridConsulta) {
    nBtnGridMode->SetHint(nDbGridConsulta->GridMode() ? "Habilita Modo Avançado do Grid"
                                                      : "Desabilita Modo Avançado do Grid");
    nDbGridConsulta->SetSincroniza(true);
    nDbGridConsulta->SetFiltroVisivel(false);
    if (!nDbGridConsulta->GridMode()) nDbGridConsulta->VaiParaRegistroAtual();
  }
  // An open set starts on its last record, and Ultimo also recomputes the buttons; otherwise only
  // the buttons are recomputed.
  if (Conjunto() && Conjunto()->Active()) {
    Ultimo();
  } else {
    ChecaStatusNavegador();
  }
}

void TeDBNavegadorCX::AvisoSemConjunto() {
  Aviso("Propriedade DataSet do componente \"" + DataSource->Name + "\", não informada;");
}

// Derives every button's enabled state from the set. While editing, only Gravar and Cancelar are
// live and the Consulta tab is locked. While browsing, moves toward the start need !Bof, moves
// toward the end need !Eof, and Incluir, Alterar and Excluir also need their access flags. Without
// a DataSource, all twelve record buttons are disabled.
void TeDBNavegadorCX::ChecaStatusNavegador() {
  if (nPageControl && nTabSheetCadastro) {
    const int i = nPageControl->indexOf(nTabSheetCadastro);
    if (!nPageControl->isTabEnabled(i)) nPageControl->setTabEnabled(i, true);
  }
  TeBitBtn2* registro[] = {nBtnIncluir, nBtnAlterar, nBtnGravar, nBtnExcluir, nBtnCancelar, nBtnPrimeiro,
                           nBtnAnterior, nBtnProximo, nBtnUltimo, nBtnAtualiza, nBtnPesquisaCodigo, nBtnPesquisaNome};
  if (!DataSource) {
    for (auto* b : registro) b->setEnabled(false);
  } else {
    IConjuntoRegistros* cj = Conjunto();
    if (!cj) {
      AvisoSemConjunto();
      return;
    }
    const bool editando = cj->Editando();
    const bool ativo = cj->Active();
    // An inactive set counts as empty, so Alterar and Excluir stay off until records exist.
    const bool vazio = !ativo || cj->IsEmpty();
    nBtnIncluir->setEnabled(nAcessoIncluir && !editando && ativo);
    nBtnAlterar->setEnabled(nAcessoAlterar && !editando && !vazio);
    nBtnExcluir->setEnabled(nAcessoExcluir && !editando && !vazio);
    if (nPageControl && nTabSheetConsulta) nPageControl->setTabEnabled(nPageControl->indexOf(nTabSheetConsulta), !editando);
    nBtnGravar->setEnabled(editando);
    nBtnCancelar->setEnabled(editando);
    nBtnAtualiza->setEnabled(!editando && ativo);
    nBtnPesquisaNome->setEnabled(!editando && ativo);
    nBtnPesquisaCodigo->setEnabled(!editando && ativo);
    nBtnPrimeiro->setEnabled(!editando && ativo && !cj->Bof());
    nBtnAnterior->setEnabled(!editando && ativo && !cj->Bof());
    nBtnUltimo->setEnabled(!editando && ativo && !cj->Eof());
    nBtnProximo->setEnabled(!editando && ativo && !cj->Eof());
  }
  if (nDbGridConsulta) {
    if (!nAcessoConsulta) nDbGridConsulta->hide();
    if (nPageControl && nTabSheetConsulta && nPageControl->currentWidget() == nTabSheetConsulta)
      nDbGridConsulta->Tabela()->setFocus();
  }
}

// Runs a before-hook; a hook cancels the action by throwing EAbort, which returns false. Other
// exceptions pass on to the caller.
bool TeDBNavegadorCX::RodaAntes(const TEvento& ev) {
  if (!ev) return true;
  try {
    ev(this);
  } catch (const EAbort&) {
    return false;
  }
  return true;
}

void TeDBNavegadorCX::MostraCadastro() {
  if (nPageControl && nTabSheetCadastro) nPageControl->setCurrentWidget(nTabSheetCadastro);
}

void TeDBNavegadorCX::HabilitaGrade(bool sim) {
  if (nDbGridConsulta) nDbGridConsulta->setEnabled(sim);
}

void TeDBNavegadorCX::Incluir() {
  if (!RodaAntes(beforeInsert)) return;
  IConjuntoRegistros* cj = Conjunto();
  if (!cj) {
    if (DataSource) AvisoSemConjunto();
    return;
  }
  std::string codigo;
  // Numbering needs insert rights and a code field bound to a column; otherwise Append runs
  // without a prefilled code.
  const bool numera = nAcessoIncluir && nDbEditCodigo && !nDbEditCodigo->DataField().empty();
  try {
    if (numera) {
      HabilitaGrade(false);
      MostraCadastro();
      // The last record is taken as holding the highest code, and the new code is its successor;
      // an empty set starts from an empty string.
      cj->Last();
      const std::string ultimo = cj->IsEmpty() ? std::string() : cj->Valor(nDbEditCodigo->DataField());
      codigo = ProximoCodigo(nDbCodigoTipo, ultimo, cj->Campo(nDbEditCodigo->DataField()).tamanho);
    }
    cj->Append();
    // The code is written only after Append has opened the new record.
    if (numera) cj->SetValor(nDbEditCodigo->DataField(), codigo);
  } catch (const EAbort&) {
    HabilitaGrade(true);
    ChecaStatusNavegador();
    return;
  } catch (const std::exception& e) {
    HabilitaGrade(true);
    Aviso(e.what());
    ChecaStatusNavegador();
    return;
  }
  ChecaStatusNavegador();
  if (nDbEditNome) {
    // With an editable code, the cursor starts on the code field; otherwise that field is disabled
    // and the name field takes the focus.
    if (nDbCodigoEdita && nDbEditCodigo) {
      nDbEditCodigo->setEnabled(true);
      nDbEditCodigo->setFocus();
    } else {
      if (nDbEditCodigo) nDbEditCodigo->setEnabled(false);
      if (nDbEditNome->isEnabled()) nDbEditNome->setFocus();
    }
  }
  Rodar(afterInsert);
}

void TeDBNavegadorCX::Alterar() {
  if (!RodaAntes(BeforeEdit)) return;
  IConjuntoRegistros* cj = Conjunto();
  if (!cj) {
    if (DataSource) AvisoSemConjunto();
    return;
  }
  HabilitaGrade(false);
  MostraCadastro();
  // The key cannot change during an edit; it is enabled again on give-up, in Gravar or in
  // Cancelar.
  if (nDbEditCodigo) nDbEditCodigo->setEnabled(false);
  bool editou = false;
  for (;;) {
    try {
      cj->Edit();
      editou = true;
      break;
    } catch (const EAbort&) {
      break;
    } catch (const std::exception& e) {
      // A failure on a set that is not a table is shown once and ends the attempt.
      if (!cj->EhTabela()) {
        Aviso(e.what());
        break;
      }
      // Every failure to start an edit on a table counts as a record held by another user; an
      // unanswered question retries by itself.
      if (MessageTime(5, "Outro usuário já está editando este registro.\rDeseja tentar novamente?", "", true) ==
          mrCancel)
        break;
    }
  }
  if (!editou) {
    // Given up: the record stays as it was and the bar browses again.
    HabilitaGrade(true);
    if (nDbEditCodigo) nDbEditCodigo->setEnabled(true);
    ChecaStatusNavegador();
    return;
  }
  ChecaStatusNavegador();
  if (nDbEditCodigo && nDbEditNome) nDbEditNome->setFocus();
  Rodar(afterEdit);
}

void TeDBNavegadorCX::Gravar() {
  IConjuntoRegistros* cj = Conjunto();
  if (!DataSource) return;
  if (!cj) {
    AvisoSemConjunto();
    return;
  }
  uint32_t linhaGrade = 0;
  // Marca is read before the hook and the post; a nonzero mark later sends the grid back to the
  // current record.
  if (nDbGridConsulta && !nDbGridConsulta->GridMode()) linhaGrade = cj->Marca();
  if (!RodaAntes(beforePost)) return;
  try {
    // Post is repeated up to three times while the set stays in edit; if it is still editing after
    // that, the save counts as failed.
    for (int i = 0; i < 3 && cj->Editando(); ++i) cj->Post();
    if (cj->Editando()) throw EVKException("O registro continua em edição.");
    if (linhaGrade != 0 && nDbGridConsulta) nDbGridConsulta->VaiParaRegistroAtual();
    if (cj->EhConjuntoCliente()) cj->ApplyUpdates();
  } catch (const std::exception& e) {
    Aviso(std::string("Erro ao Salvar : ") + e.what());
    // After a failed save, the record is put back in edit where possible so the user can correct
    // it and try again.
    if (!cj->Editando()) {
      try {
        cj->Edit();
      } catch (const std::exception&) {
        // The record could not be taken again: the bar shows the set as it is.
      }
    }
    ChecaStatusNavegador();
    HabilitaGrade(true);
    return;
  }
  ChecaStatusNavegador();
  // After a successful save in browse state, focus goes to Incluir for the next entry.
  if (nAcessoIncluir && cj->State() == TEstadoConjunto::dsBrowse && nBtnIncluir->isVisible() &&
      nBtnIncluir->isEnabled())
    nBtnIncluir->setFocus();
  if (nDbEditCodigo) nDbEditCodigo->setEnabled(true);
  HabilitaGrade(true);
  Rodar(afterPost);
}

void TeDBNavegadorCX::Excluir() {
  if (!nAcessoExcluir || !DataSource) return;
  IConjuntoRegistros* cj = Conjunto();
  if (!cj) {
    AvisoSemConjunto();
    return;
  }
  if (!RodaAntes(beforeDelete)) return;
  MostraCadastro();
  // Any answer but Yes leaves the record alone and only refreshes the buttons.
  if (vk::MessageDlgBr("", "Confirma a exclusão deste registro?", TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes) {
    ChecaStatusNavegador();
    return;
  }
  try {
    cj->Delete();
    // Client sets are applied right after the delete, as Gravar does after a post.
    if (cj->EhConjuntoCliente()) cj->ApplyUpdates();
  } catch (const EAbort&) {
    ChecaStatusNavegador();
    return;
  } catch (const std::exception& e) {
    Aviso(e.what());
    ChecaStatusNavegador();
    return;
  }
  ChecaStatusNavegador();
  Rodar(afterDelete);
}

void TeDBNavegadorCX::Cancelar() {
  IConjuntoRegistros* cj = Conjunto();
  if (!DataSource) return;
  if (!cj) {
    AvisoSemConjunto();
    return;
  }
  HabilitaGrade(true);
  try {
    // An EAbort from the set leaves it as it was; the bar still refreshes and the after-cancel
    // hook still runs.
    cj->Cancel();
  } catch (const EAbort&) {
  }
  if (nDbEditCodigo) nDbEditCodigo->setEnabled(true);
  ChecaStatusNavegador();
  Rodar(AfterCancel);
}

void TeDBNavegadorCX::Primeiro() {
  IConjuntoRegistros* cj = Conjunto();
  if (!cj) return;
  try {
    cj->First();
  } catch (const EAbort&) {
  }
  ChecaStatusNavegador();
  Rodar(AfterChange);
  if (nBtnProximo->isEnabled()) nBtnProximo->setFocus();
}

void TeDBNavegadorCX::Anterior() {
  IConjuntoRegistros* cj = Conjunto();
  if (!cj) return;
  try {
    cj->Prior();
  } catch (const EAbort&) {
  }
  ChecaStatusNavegador();
  Rodar(AfterChange);
  // Reaching the start disables the button just pressed, so focus moves to Próximo.
  if (cj->Bof()) {
    nBtnProximo->setEnabled(true);
    nBtnProximo->setFocus();
    nBtnAnterior->setEnabled(false);
    nBtnPrimeiro->setEnabled(false);
  }
}

void TeDBNavegadorCX::Proximo() {
  IConjuntoRegistros* cj = Conjunto();
  if (!cj) return;
  try {
    cj->Next();
  } catch (const EAbort&) {
  }
  ChecaStatusNavegador();
  Rodar(AfterChange);
  // The same at the end: focus moves to Anterior.
  if (cj->Eof()) {
    nBtnAnterior->setEnabled(true);
    nBtnAnterior->setFocus();
    nBtnProximo->setEnabled(false);
    nBtnUltimo->setEnabled(false);
  }
}

void TeDBNavegadorCX::Ultimo() {
  IConjuntoRegistros* cj = Conjunto();
  if (!cj) return;
  try {
    cj->Last();
  } catch (const EAbort&) {
  }
  ChecaStatusNavegador();
  Rodar(AfterChange);
}

void TeDBNavegadorCX::Atualizar() {
  IConjuntoRegistros* cj = Conjunto();
  if (!cj) return;
  cj->Refresh();
  if (nDbGridConsulta) {
    nDbGridConsulta->Modelo()->Recarrega();
    // Outside grid mode, the model is loaded in full after the reload; either way the grid then
    // returns to the current record.
    if (!nDbGridConsulta->GridMode()) nDbGridConsulta->Modelo()->CarregaTudo();
    nDbGridConsulta->VaiParaRegistroAtual();
  }
  ChecaStatusNavegador();
  Rodar(AfterChange);
}

void TeDBNavegadorCX::PesquisaCodigo() {
  if (OnePesquisaCodigo) {
    OnePesquisaCodigo(this);
    return;
  }
  IConjuntoRegistros* cj = Conjunto();
  if (!nDbEditCodigo || nDbEditCodigo->DataField().empty() || !cj) {
    Informacao("Pesquisa não configurada corretamente!\r\nEntre em contato com o suporte!");
    return;
  }
  const std::string digitado = InputBoxVK("Pesquisa por código", "Digite o código a pesquisar:", "");
  if (digitado.empty()) return;
  const int tamanho = cj->Campo(nDbEditCodigo->DataField()).tamanho;
  const std::string chave = ChaveDaPesquisaPorCodigo(nDbCodigoTipo, digitado, tamanho);
  bool achou = false;
  // Grid painting is paused around Locate and resumed whether or not the record is found.
  if (nDbGridConsulta) nDbGridConsulta->Tabela()->setUpdatesEnabled(false);
  try {
    // An empty key never reaches Locate; a search that throws counts as not found.
    achou = !chave.empty() && cj->Locate(nDbEditCodigo->DataField(), chave, false);
  } catch (const std::exception&) {
    achou = false;
  }
  if (nDbGridConsulta) nDbGridConsulta->Tabela()->setUpdatesEnabled(true);
  if (!achou) Informacao("Registro não Encontrado!");
  ChecaStatusNavegador();
}

void TeDBNavegadorCX::PesquisaNome() {
  if (OnePesquisaNome) {
    OnePesquisaNome(this);
    return;
  }
  const std::string texto = InputBoxVK("Pesquisa por nome", "Digite o nome a pesquisar:", "");
  if (texto.empty()) return;
  IConjuntoRegistros* cj = Conjunto();
  // Name search runs only on tables or client sets with the name field bound; otherwise the typed
  // text is dropped without a message.
  if (nDbEditNome && !nDbEditNome->DataField().empty() && cj && (cj->EhTabela() || cj->EhConjuntoCliente())) {
    if (!cj->Locate(nDbEditNome->DataField(), texto, true)) Informacao("Nenhum Registro Encontrado!");
    ChecaStatusNavegador();
  }
}

void TeDBNavegadorCX::PesquisaGenerica() {
  if (OnePesquisaGenerica) OnePesquisaGenerica(this);
}

void TeDBNavegadorCX::AlternaGridMode() {
  if (OneGridMode) {
    OneGridMode(this);
    return;
  }
  if (!nDbGridConsulta) return;
  // Turning grid mode off shows the filter row; turning it on leaves the filter's visibility as it
  // is.
  if (nDbGridConsulta->GridMode()) {
    nDbGridConsulta->SetGridMode(false);
    nDbGridConsulta->SetFiltroVisivel(true);
    nBtnGridMode->SetHint("Desabilita Modo Avançado do Grid");
    Informacao("Filtro do Grid Habilitado.");
  } else {
    nDbGridConsulta->SetGridMode(true);
    nBtnGridMode->SetHint("Habilita Modo Avançado do Grid");
    Informacao("Filtro do Grid desabilitado.");
  }
}

void TeDBNavegadorCX::Exportar() {
  if (!nDbGridConsulta || !EscolheArquivoExportacao) return;
  const QString caminho = EscolheArquivoExportacao().trimmed();
  if (caminho.isEmpty()) return;
  try {
    // The file is opened only when ExportaGrade reports success; export errors become a warning.
    if (ExportaGrade(caminho.toStdString(), *nDbGridConsulta) && AbreArquivo) AbreArquivo(caminho);
  } catch (const std::exception& e) {
    Aviso(e.what());
  }
}

// Shared by Fechar and the window's close event. Returns true when nothing is being edited, or
// when the user answers Yes to the question asked with mbPadraoNao and Cancel succeeds.
bool TeDBNavegadorCX::PodeFechar() {
  IConjuntoRegistros* cj = Conjunto();
  if (!cj || !cj->Editando()) return true;
  // Enter moves between fields on these screens: a stray one must not throw the edit away.
  if (vk::MessageDlgBr("Deseja sair, sem gravar as informações", TMsgDlgType::mtConfirmation,
                       mbYes | mbNo | mbPadraoNao) != mrYes)
    return false;
  try {
    cj->Cancel();
  } catch (const EAbort&) {
    return false;
  }
  return true;
}

void TeDBNavegadorCX::Fechar() {
  if (!DataSource) return;
  if (!Conjunto()) {
    AvisoSemConjunto();
    return;
  }
  if (!PodeFechar()) return;
  ChecaStatusNavegador();
  // Closing the window goes through eventFilter, which calls PodeFechar again; by then the set is
  // no longer editing, so no second question appears.
  if (QWidget* f = window(); f && f != this) f->close();
}

bool TeDBNavegadorCX::eventFilter(QObject* o, QEvent* e) {
  // Ignoring the close event and consuming it keeps the form open.
  if (o == formObservado_ && e->type() == QEvent::Close) {
    if (!PodeFechar()) {
      e->ignore();
      return true;
    }
  }
  return QFrame::eventFilter(o, e);
}

}  // namespace vk::ui
