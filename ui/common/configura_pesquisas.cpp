/*
 * Adds look-up behaviour to code fields. TconfiguraPesquisas serves a plain start/end range pair
 * and TconfiguraPesquisasDB a field bound to a record set; each is an event filter owned by its
 * field. On each key press they apply a validator built from the kind and size, open the general
 * search on F8 or the trailing action, and, except for a few tables, refuse keys other than digits
 * and movement keys. On focus-out they pad the code, check it exists in the configured table with
 * a parameterised query, and give the focus back when it does not. The Configura* helpers create a
 * component and then set its table, key, size and kind, which the filters read only when events
 * arrive.
 */
#include "ui/common/configura_pesquisas.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QValidator>

#include "core/texto.h"
#include "core/ui_port.h"
#include "ui/common/campos_dados.h"
#include "ui/common/pesquisa_geral.h"

namespace vk::ui {

namespace {

std::string Maiusculas(std::string s) {
  // Uppercases byte by byte, so only ASCII letters change.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void Informacao(const std::string& m) { MessageDlgBr(m, TMsgDlgType::mtInformation, mbOK); }

bool SemFiltroDeTeclas(const std::string& tabela) {
  const std::string t = Maiusculas(AllTrim(tabela));
  // Fields for these tables accept any key.
  return t == "ITEM" || t == "LFCOCFO" || t == "SIESTUNI";
}

bool SoDigitos(const std::string& s) {
  // An empty string counts as not all digits, so std::stoll is never given one.
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Digits, Enter, Escape and Backspace (and, in plain fields, the clipboard keys).
bool TeclaPermitida(const QKeyEvent* k, bool areaDeTransferencia) {
  const int c = k->key();
  if (c == Qt::Key_Return || c == Qt::Key_Enter || c == Qt::Key_Escape || c == Qt::Key_Backspace) return true;
  if (c == Qt::Key_Tab || c == Qt::Key_Backtab || c == Qt::Key_F8 || c == Qt::Key_Left || c == Qt::Key_Right ||
      c == Qt::Key_Home || c == Qt::Key_End || c == Qt::Key_Delete || c == Qt::Key_Up || c == Qt::Key_Down)
    return true;  // moving and leaving are not typing
  // Ctrl+C, V and X are allowed only when the caller asks for it: the plain range fields do, the
  // bound field does not.
  if (areaDeTransferencia && (k->modifiers() & Qt::ControlModifier) && (c == Qt::Key_C || c == Qt::Key_V || c == Qt::Key_X))
    return true;
  const QString t = k->text();
  // Any other key passes only when it types a single digit; a lone modifier key has empty text and
  // is refused.
  return t.size() == 1 && t[0].isDigit();
}

// Key names are stored with surrounding spaces, as in " CODIGO_MOT ", and are trimmed before use
// in SQL.
std::string Chave(const std::string& chavePrimaria) { return AllTrim(chavePrimaria); }

// The kind's mask acting as an edit mask: a keystroke that could not lead to a code of the mask is
// refused, so digits go only where digits go and the length stops at the mask's. A shorter code is
// let through (the kinds that pad it do so when the field is left).
class TValidadorCodigo : public QValidator {
 public:
  // The mask is anchored, so it must match the whole text and not just a part of it.
  TValidadorCodigo(char tipo, int tamanho, QObject* dono)
      : QValidator(dono),
        tipo_(tipo),
        tamanho_(tamanho),
        mascara_(QRegularExpression::anchoredPattern(QString::fromStdString(MascaraPorTipo(tipo, tamanho)))) {}

  // Lets AplicaMascara keep the installed validator when the kind and size are unchanged.
  bool Serve(char tipo, int tamanho) const { return tipo == tipo_ && tamanho == tamanho_; }

  State validate(QString& texto, int& pos) const override {
    if (tipo_ == 'G') return Pontuado(texto, pos);
    if (texto.isEmpty()) return Intermediate;
    // With kind 'N' and size 3: "12" is a partial match (Intermediate), "123" matches
    // (Acceptable), and "12a" and "1234" are Invalid.
    const auto m = mascara_.match(texto, 0, QRegularExpression::PartialPreferCompleteMatch);
    if (m.hasMatch()) return Acceptable;
    return m.hasPartialMatch() ? Intermediate : Invalid;
  }

 private:
  // "99.99.999": the user types digits only; each dot is placed before the digit that follows it,
  // so that Backspace after a dot's digit takes the dot along.
  static State Pontuado(QString& texto, int& pos) {
    // Example: the digits 1234567 become "12.34.567"; a cursor after the fifth digit lands at
    // position 7, right after "12.34.5".
    QString digitos;
    int antesDoCursor = 0;
    for (int i = 0; i < texto.size(); ++i) {
      const QChar c = texto[i];
      if (c == '.') continue;
      // Digits outside ASCII are refused even though QChar counts them as digits.
      if (!c.isDigit() || c.unicode() > 127) return Invalid;
      digitos += c;
      if (i < pos) ++antesDoCursor;
    }
    if (digitos.size() > 7) return Invalid;
    QString r;
    int novaPos = 0;
    for (int i = 0; i < digitos.size(); ++i) {
      if (i == 2 || i == 4) r += '.';
      r += digitos[i];
      // The cursor goes just after the digit it followed; with no digits before it, it stays at 0.
      if (i + 1 == antesDoCursor) novaPos = static_cast<int>(r.size());
    }
    texto = r;
    pos = novaPos;
    return digitos.size() == 7 ? Acceptable : Intermediate;
  }

  char tipo_;
  int tamanho_;
  QRegularExpression mascara_;
};

}  // namespace

void AplicaMascara(QLineEdit* campo, const std::string& tabela, char tipo, int tamanhoCampo) {
  if (!campo) return;
  const std::string t = Maiusculas(AllTrim(tabela));
  // Kind 'C' has an empty mask, so it never gets a validator.
  const bool semMascara = t == "LFCOCFO" || t == "SIESTUNI" || MascaraPorTipo(tipo, tamanhoCampo).empty();
  // dynamic_cast recognises only validators made here. A validator from elsewhere is left alone
  // when there is no mask, and replaced but not deleted when there is one.
  auto* atual = dynamic_cast<const TValidadorCodigo*>(campo->validator());
  if (semMascara) {
    if (atual) {
      // The validator is detached before it is deleted, so the field never points to a freed
      // validator.
      campo->setValidator(nullptr);
      delete atual;
    }
    return;
  }
  if (atual && atual->Serve(tipo, tamanhoCampo)) return;
  campo->setValidator(new TValidadorCodigo(tipo, tamanhoCampo, campo));
  // The old validator is deleted only after the new one is installed.
  delete atual;
}

QAction* BotaoDoCampo(QLineEdit* campo) {
  // Found by object name, so configuring the same field again reuses one search action.
  if (auto* a = campo->findChild<QAction*>("botaoPesquisa")) return a;
  auto* a = campo->addAction(campo->style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::TrailingPosition);
  a->setObjectName("botaoPesquisa");
  a->setToolTip("Pesquisar (F8)");
  return a;
}

std::string MascaraPorTipo(char tipo, int tam) {
  auto repete = [](const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  switch (tipo) {
    case 'C': return {};
    case 'N':
    // For example, size 3 gives "[\d][\d][\d]"; size 0 allows any number of digits.
    case 'Z': return tam > 0 ? repete("[\\d]", tam) : "[\\d]*";
    case 'P': {
      if (tam <= 0) return "' '*[\\d]*";
      const std::string cls = "[0-9a-zA-Z\\s\\.\\-]";
      std::string r;
      // Size 3 gives " " plus two characters, "  " plus one, "   ", or three characters: a code
      // right-aligned by leading spaces, as padl produces.
      for (int k = 1; k < tam; ++k) r += (r.empty() ? "" : "|") + repete(" ", k) + repete(cls, tam - k);
      r += (r.empty() ? "" : "|") + repete(" ", tam);
      r += "|" + repete(cls, tam);
      return r;
    }
    // Always four digits, whatever the size.
    case 'T': return "\\d\\d\\d\\d";
    case 'G': return "\\d\\d\\.\\d\\d\\.\\d\\d\\d";
    case '@': return "[\\d]*[\\w]*";
    default: return "[\\d]*";
  }
}

std::string MensagemNaoCadastrado(const std::string& tabela, bool dadosVinculados) {
  const std::string s = Maiusculas(AllTrim(tabela));
  // These four names are compared trimmed and uppercased; the names in the list below are compared
  // exactly as given.
  if (s == "CLIENTES") return "Código do Cliente não cadastrado no sistema!";
  if (s == "PRODUTO" || s == "ITEM") return "Código do Produto não cadastrado no sistema!";
  if (s == "FORNECED") return "Código do Fornecedor não cadastrado no sistema!";
  if (s == "VENDEDOR") return "Código do Vendedor não cadastrado no sistema!";
  struct {
    const char* t;
    const char* m;
  } static const outras[] = {
      {"SITPDOC", "Tipo de Baixa não cadastrada no sistema!"},
      {"SICADTP", "Tabela de Preços não cadastrada no sistema!"},
      {"SIRBMOV", "Título a Receber não encontrado!"},
      {"SINF", "Nota Fiscal não encontrada!"},
      {"SIESTTRA", "Código do Transportador(a) não cadastrado no sistema!"},
      {"SIPVENDA", "DAV não encontrado no sistema!"},
      {"SIGRUPO", "Grupo de Produtos não cadastrado no sistema!"},
      {"SIESTEST", "Código do Estado não cadastrado no sistema!"},
      {"SIRBDOC", "Código do Documento não cadastrado no sistema!"},
      {"SIESTPRO", "Código do Coletor/Consultor não cadastrado no sistema!"},
      {"SIGRUEMP", "Grupo de Clientes não cadastrado no sistema!"},
      {"SIESTCPG", "Condição de Pagamento não cadastrada no sistema!"},
      {"TIPOMOV", "Tipo de Movimento não cadastrado no sistema!"},
      {"SIESTUNI", "Unidade de Medida não cadastrada no sistema!"},
  };
  for (const auto& o : outras) {
    if (tabela == o.t) return o.m;
  }
  // Two tables get their own message only when dadosVinculados is false (SICRTC) or true
  // (SIMOTOR).
  if (!dadosVinculados && tabela == "SICRTC") return "Conhecimento de transporte não cadastrado no sistema!";
  if (dadosVinculados && tabela == "SIMOTOR") return "Código Motorista não cadastrado no sistema!";
  return "Código informado não cadastrado no sistema";
}

std::string MensagemFaixa(const std::string& tabela) {
  const std::string s = Maiusculas(AllTrim(tabela));
  if (s == "CLIENTES") return "Código do Cliente inicial maior que o final!";
  if (s == "PRODUTO" || s == "ITEM") return "Código do Produto inicial maior que o final!";
  if (s == "FORNECED") return "Código do Fornecedor inicial maior que o final!";
  if (s == "VENDEDOR") return "Código do Vendedor inicial maior que o final!";
  struct {
    const char* t;
    const char* m;
  } static const outras[] = {
      {"SITPDOC", "Tipo de Baixa inicial maior que a final!"},
      {"SICADTP", "Tabela de Preços inicial maior que o final!"},
      {"SIRBMOV", "Título a Receber inicial maior que o final!"},
      {"SINF", "Nota Fiscal inicial maior que a final!"},
      {"SIESTTRA", "Código do Transportador(a) inicial maior que o final!"},
      {"SIPVENDA", "DAV inicial maior que o final!"},
      {"SIGRUPO", "Grupo de Produtos inicial maior que o final!"},
      {"SIESTEST", "Código do Estado inicial maior que o final!"},
      {"SIRBDOC", "Código do Documento inicial maior que o final!"},
      {"SIESTPRO", "Código do Coletor/Consultor inicial maior que o final!"},
      {"SIGRUEMP", "Grupo de Clientes inicial maior que o final!"},
      {"SIESTCPG", "Condição de Pagamento inicial maior que a final!"},
      {"TIPOMOV", "Tipo de Movimento inicial maior que o final!"},
      {"SIESTUNI", "Unidade de Medida inicial maior que a final!"},
  };
  for (const auto& o : outras) {
    if (tabela == o.t) return o.m;
  }
  return "Filtro inicial maior que o final";
}

// ---------------------------------------------------------------------------------------------
// Plain fields

TconfiguraPesquisas::TconfiguraPesquisas(QLineEdit* inicio, QLineEdit* fim, store::TConexaoSql& con,
                                         std::string filtroAdicional)
    : QObject(inicio), query(&con), edtInicioAconfigurar(inicio), edtFimAconfigurar(fim), filtro(std::move(filtroAdicional)) {
  for (QLineEdit* c : {inicio, fim}) {
    if (!c) continue;
    // Wiring a field again: the newest component takes over its events.
    for (auto* antigo : c->findChildren<TconfiguraPesquisas*>(QString(), Qt::FindDirectChildrenOnly))
      if (antigo != this) c->removeEventFilter(antigo);
    c->installEventFilter(this);
    QAction* b = BotaoDoCampo(c);
    // All connections of the shared action are dropped, so only this component answers the button.
    b->disconnect();
    connect(b, &QAction::triggered, this, [this, c] { Pesquisar(c); });
  }
}

bool TconfiguraPesquisas::FiltraTecla(QEvent* e) const {
  return !SemFiltroDeTeclas(nomebela) && !TeclaPermitida(static_cast<QKeyEvent*>(e), true);
}

bool TconfiguraPesquisas::eventFilter(QObject* o, QEvent* e) {
  auto* campo = qobject_cast<QLineEdit*>(o);
  // Events for any object other than the two configured fields pass untouched.
  if (!campo || (campo != edtInicioAconfigurar && campo != edtFimAconfigurar)) return false;
  if (e->type() == QEvent::KeyPress) {
    if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_F8) {
      Pesquisar(campo);
      return true;
    }
    // The kind may have been set after the field took the focus: the mask follows it.
    AplicaMascara(campo, nomebela, tipo, tamanhoCampo);
    // Returning true swallows the key before the field sees it.
    return FiltraTecla(e);
  }
  if (e->type() == QEvent::FocusIn) Entrar(campo);
  if (e->type() == QEvent::FocusOut) Sair(campo);
  // Focus events are only observed and never consumed.
  return false;
}

void TconfiguraPesquisas::Entrar(QLineEdit* campo) {
  (void)campo;
  // Both fields of a range take the mask, whichever is entered.
  AplicaMascara(edtInicioAconfigurar, nomebela, tipo, tamanhoCampo);
  AplicaMascara(edtFimAconfigurar, nomebela, tipo, tamanhoCampo);
}

void TconfiguraPesquisas::Pesquisar(QLineEdit* campo) {
  const std::string r = pesquisaGeral(nomebela, filtro, *query);
  // An empty result leaves the field untouched.
  if (!r.empty()) campo->setText(QString::fromStdString(r));
}

bool TconfiguraPesquisas::Existe(const std::string& valor) {
  store::TConsultaSql q(*query);
  std::vector<store::TValorSql> p;
  const std::string tab = Maiusculas(nomebela);
  if (tab == "SINF" || tab == "SICRTC") {
    // "000123-001": code and series apart, so that the index on both serves the look-up.
    const size_t h = valor.rfind('-');
    const std::string cod = h == std::string::npos ? valor : valor.substr(0, h);
    const std::string ser = h == std::string::npos ? std::string() : valor.substr(h + 1);
    q.SetSQL(tab == "SINF" ? "SELECT 1 FROM SINF WHERE CODIGO_NF = ? AND SERIE_NF = ?"
                           : "SELECT 1 FROM SICRTC WHERE CODIGO_CRT = ? AND SERIE_CRT = ?");
    p = {cod, ser};
  } else if (tipo == 'P') {
    // Codes of kind 'P' are padded with spaces, so the column and the value are both trimmed
    // before they are compared.
    q.SetSQL("SELECT 1 FROM " + store::IdentificadorSql(nomebela) + " WHERE trim(" + Chave(ChavePrimaria) + ") = ?");
    p = {AllTrim(valor)};
  } else {
    q.SetSQL("SELECT 1 FROM " + store::IdentificadorSql(nomebela) + " WHERE " + Chave(ChavePrimaria) + " = ?");
    // A numeric kind binds the value as an integer when it is all digits, so "00042" matches 42.
    if (tipo == 'N' && SoDigitos(valor)) p = {std::stoll(valor)};
    else p = {valor};
  }
  q.SetParametros(p);
  q.Open();
  return q.RecordCount() > 0;
}

void TconfiguraPesquisas::VoltaFoco(QLineEdit* campo) {
  QPointer<QLineEdit> c(campo);
  // Deferred until the current focus change finishes; the QPointer skips the call if the field has
  // been deleted meanwhile.
  QTimer::singleShot(0, campo, [c] {
    if (c) c->setFocus();
  });
}

bool TconfiguraPesquisas::Sair(QLineEdit* campo) {
  std::string texto = campo->text().toStdString();
  const std::string mascara = MascaraPorTipo(tipo, tamanhoCampo);
  if ((tipo == 'C' || tipo == 'Z') && Len(texto) > tamanhoCampo && tamanhoCampo > 0) {
    Informacao("Este campo aceita apenas " + std::to_string(tamanhoCampo) + " caractere(s)!");
    VoltaFoco(campo);
    return false;
  }
  if (!AllTrim(texto).empty() && !mascara.empty() &&
      !QRegularExpression(QRegularExpression::anchoredPattern(QString::fromStdString(mascara)))
           .match(QString::fromStdString(texto))
           .hasMatch()) {
    const bool completa = tipo == 'N' || tipo == 'P' || tipo == 'T' || tipo == 'Z';
    // N, P, T and Z codes shorter than the size pass here because they are padded next. With 'N'
    // and size 5, "12" fails the mask but becomes "00012"; only a full-length mismatch is
    // reported.
    if (!completa || Len(AllTrim(texto)) >= tamanhoCampo) {
      Informacao("O código informado deve conter " + std::to_string(tamanhoCampo) + " dígitos!");
      VoltaFoco(campo);
      return false;
    }
  }
  if (!AllTrim(texto).empty()) {
    if (tipo == 'C') texto = AllTrim(texto);
    else if (tipo == 'P') texto = padl(texto, tamanhoCampo);
    else if (tipo == 'T' || tipo == 'Z' || tipo == 'N') texto = StrZero2(texto, tamanhoCampo, 0);
    // The field shows the padded code before the look-up.
    campo->setText(QString::fromStdString(texto));
    bool achou = false;
    try {
      achou = Existe(texto);
    } catch (const std::exception&) {
      Informacao(MensagemNaoCadastrado(nomebela, false));
      VoltaFoco(campo);
      return false;
    }
    if (!achou) {
      campo->clear();
      Informacao(MensagemNaoCadastrado(nomebela, false));
      VoltaFoco(campo);
      return false;
    }
  }
  // Ranges.
  QLineEdit* ini = edtInicioAconfigurar;
  QLineEdit* fim = edtFimAconfigurar;
  // A lone field has no range to keep.
  if (!fim) return true;
  if (campo == ini) {
    // Leaving the start copies it into the end, and a blank start clears the end.
    fim->setText(ini->text());
    if (AllTrim(ini->text().toStdString()).empty()) fim->clear();
    return true;
  }
  const std::string a = AllTrim(ini->text().toStdString());
  const std::string b = AllTrim(fim->text().toStdString());
  if (a.empty()) {
    // An end value without a start: both are cleared and the focus goes back to the start.
    if (!b.empty()) VoltaFoco(ini);
    ini->clear();
    fim->clear();
    return true;
  }
  if (b.empty()) {
    fim->setText(ini->text());
    return true;
  }
  // All-digit values compare as numbers, others as strings: a start of "9" and an end of "10" pass
  // numerically, though "10" < "9" as strings.
  const bool menor = SoDigitos(a) && SoDigitos(b) ? std::stoll(b) < std::stoll(a) : b < a;
  if (menor) {
    // A reversed range sets the end equal to the start and still counts as left successfully.
    fim->setText(ini->text());
    Informacao(MensagemFaixa(nomebela));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Data-bound fields

TconfiguraPesquisasDB::TconfiguraPesquisasDB(TeDBEdit* campo, QLineEdit* descricao, store::TConexaoSql& con)
    : QObject(campo), query(&con), edtBotaoConfigurar(campo), edtDescricao(descricao) {
  for (auto* antigo : campo->findChildren<TconfiguraPesquisasDB*>(QString(), Qt::FindDirectChildrenOnly))
    if (antigo != this) campo->removeEventFilter(antigo);
  campo->installEventFilter(this);
  QAction* b = BotaoDoCampo(campo);
  b->disconnect();
  connect(b, &QAction::triggered, this, [this] { Pesquisar(); });
  // The description follows every text change, including those made when the record moves.
  connect(campo, &QLineEdit::textChanged, this, [this] { MostraDescricao(); });
  // A dying field still sends a focus-out, when it is only a QWidget: let go of it before that.
  connect(campo, &TeDBEdit::Destruindo, this, [this, campo] {
    // Lets go of the field in Destruindo, before the QWidget destructor sends its last focus-out.
    campo->removeEventFilter(this);
    disconnect(campo, nullptr, this, nullptr);
    edtBotaoConfigurar = nullptr;
  });
  if (descricao) {
    descricao->clear();
    CampoSomenteLeitura(descricao);
  }
}

bool TconfiguraPesquisasDB::Editando() const {
  return edtBotaoConfigurar && edtBotaoConfigurar->DataSource() && edtBotaoConfigurar->DataSource()->DataSet &&
         edtBotaoConfigurar->DataSource()->DataSet->Editando();
}

void TconfiguraPesquisasDB::Pesquisar() {
  // Searching only while the set is being edited, because the result is written into the record.
  if (!Editando()) return;
  const std::string r = pesquisaGeral(nomebela, Filtro, *query);
  if (!r.empty()) edtBotaoConfigurar->DataSource()->DataSet->SetValor(edtBotaoConfigurar->DataField(), r);
}

void TconfiguraPesquisasDB::MostraDescricao() {
  if (!edtBotaoConfigurar) return;
  // The message appears whenever CampoDescricao is blank, even when there is no description field
  // to fill.
  if (AllTrim(CampoDescricao).empty()) {
    Informacao("Campo da Descrição não informado entre em contato com o desenvolvedor!");
    return;
  }
  const std::string valor = edtBotaoConfigurar->text().toStdString();
  if (!edtDescricao) return;
  if (AllTrim(valor).empty()) {
    edtDescricao->clear();
    return;
  }
  try {
    store::TConsultaSql q(*query);
    // The table name goes through IdentificadorSql, while the description column is inserted as
    // given.
    q.SetSQL("SELECT " + CampoDescricao + " FROM " + store::IdentificadorSql(nomebela) + " WHERE " + Chave(ChavePrimaria) + " = ?");
    if (tipo == 'N' && SoDigitos(valor)) q.SetParametros({std::stoll(valor)});
    else q.SetParametros({valor});
    q.Open();
    // No matching row clears the description.
    edtDescricao->setText(q.RecordCount() > 0 ? QString::fromStdString(q.Fields(0).AsString()) : QString());
  } catch (const std::exception& e) {
    Informacao("Erro ao Mostrar os dados do detalhe \r\rDiretório BD : \"" + query->Pasta() + "\"\r" + e.what());
  }
}

bool TconfiguraPesquisasDB::Sair() {
  // Outside an edit nothing is checked and the focus may leave.
  if (!edtBotaoConfigurar || !Editando()) return true;
  std::string texto = AllTrim(edtBotaoConfigurar->text().toStdString());
  if (texto.empty()) return true;
  // Kind 'C' is zero-padded to 5 characters whatever tamanhoCampo says: "42" becomes "00042".
  if (tipo == 'C') texto = StrZero2(texto, 5, 0);
  else if (tipo == 'P') texto = padl(texto, tamanhoCampo);
  else if (tipo == 'Z') texto = StrZero2(texto, tamanhoCampo, 0);
  IConjuntoRegistros* cj = edtBotaoConfigurar->DataSource()->DataSet;
  // The padded value is written into the record before the look-up, and cleared again if it is not
  // found.
  cj->SetValor(edtBotaoConfigurar->DataField(), texto);
  bool achou = false;
  try {
    store::TConsultaSql q(*query);
    q.SetSQL("SELECT 1 FROM " + store::IdentificadorSql(nomebela) + " WHERE " + Chave(ChavePrimaria) + " = ?");
    if (tipo == 'N' && SoDigitos(texto)) q.SetParametros({std::stoll(texto)});
    else q.SetParametros({texto});
    q.Open();
    achou = q.RecordCount() > 0;
  } catch (const std::exception&) {
    // Query errors count as not found.
    achou = false;
  }
  if (!achou) {
    cj->SetValor(edtBotaoConfigurar->DataField(), "");
    Informacao(MensagemNaoCadastrado(nomebela, true));
    QPointer<TeDBEdit> c(edtBotaoConfigurar);
    // The timer's context is the field itself, so the call is dropped if the field is destroyed
    // first.
    QTimer::singleShot(0, c, [c] {
      if (c) c->setFocus();
    });
    return false;
  }
  MostraDescricao();
  return true;
}

bool TconfiguraPesquisasDB::eventFilter(QObject* o, QEvent* e) {
  // qobject_cast first: it asks the object itself, so a field half-way through its destruction
  // (no longer a TeDBEdit) is never taken for the live one.
  auto* campo = qobject_cast<TeDBEdit*>(o);
  if (!campo || campo != edtBotaoConfigurar.data()) return false;
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_F8) {
      Pesquisar();
      return true;
    }
    AplicaMascara(campo, nomebela, tipo, tamanhoCampo);
    // The bound field gets no clipboard keys.
    return !SemFiltroDeTeclas(nomebela) && !TeclaPermitida(k, false);
  }
  if (e->type() == QEvent::FocusIn) AplicaMascara(campo, nomebela, tipo, tamanhoCampo);
  // Sair's result is not used: a rejected code clears the field and brings the focus back through
  // the timer.
  if (e->type() == QEvent::FocusOut) Sair();
  return false;
}

// ---------------------------------------------------------------------------------------------

TconfiguraPesquisasDB* PreConfiguraDBEdtBtn(TeDBEdit* edtconfigurar, QLineEdit* edtDescricao, store::TConexaoSql* query) {
  if (!edtconfigurar || !query) {
    Informacao("A query e o Botão são informações obrigatorias!");
    return nullptr;
  }
  // Parented to the field, so it is deleted along with it.
  return new TconfiguraPesquisasDB(edtconfigurar, edtDescricao, *query);
}

TconfiguraPesquisas* PreConfiguraEdtBotao(QLineEdit* inicio, QLineEdit* fim, store::TConexaoSql* query,
                                          const std::string& filtroAdicional) {
  if (!inicio || !query) {
    Informacao("A query e o Botão inicial são informações obrigatórias!");
    return nullptr;
  }
  return new TconfiguraPesquisas(inicio, fim, *query, filtroAdicional);
}

TconfiguraPesquisasDB* ConfiguraDBEdtSIMOTOR(TeDBEdit* edtConfig, QLineEdit* edtDescricao, store::TConexaoSql* query) {
  auto* c = PreConfiguraDBEdtBtn(edtConfig, edtDescricao, query);
  if (!c) return nullptr;
  c->nomebela = "SIMOTOR";
  c->ChavePrimaria = " CODIGO_MOT ";
  c->OrigemInformacao = " Motorista ";
  c->tamanhoCampo = 5;
  c->CampoDescricao = "NOME_MOT";
  c->tipo = 'C';  // always the local SQL engine here
  return c;
}

TconfiguraPesquisas* ConfiguraEdtBotaoSINF(QLineEdit* inicio, QLineEdit* fim, store::TConexaoSql* query,
                                           const std::string& filtroAdicional) {
  auto* c = PreConfiguraEdtBotao(inicio, fim, query, filtroAdicional);
  if (!c) return nullptr;
  c->nomebela = "SINF";
  c->ChavePrimaria = " CODIGO_NF ";
  c->OrigemInformacao = " Pesquisa na tabela de NF de produto ";
  // Kind 'C' gives no mask, and Existe checks SINF codes by code and series.
  c->tamanhoCampo = 10;
  c->tipo = 'C';
  return c;
}

TconfiguraPesquisas* ConfiguraEdtBotaoSICRTC(QLineEdit* inicio, QLineEdit* fim, store::TConexaoSql* query,
                                             const std::string& filtroAdicional) {
  auto* c = PreConfiguraEdtBotao(inicio, fim, query, filtroAdicional);
  if (!c) return nullptr;
  c->nomebela = "SICRTC";
  c->ChavePrimaria = " CODIGO_CRT ";
  c->OrigemInformacao = " Pesquisa na tabela de CTE ";
  c->tamanhoCampo = 10;
  c->tipo = 'C';
  return c;
}

void ConfiguraFormularioRelatorio(QWidget* form, int Altura, int Largura, bool Esc_fecha_form, bool Config_Componente) {
  if (!form) return;
  // Changing the flags of a visible window hides it, so this is meant to run before the form is
  // shown.
  form->setWindowFlags((form->windowFlags() & ~Qt::WindowMinMaxButtonsHint) | Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  form->setFixedSize(Largura, Altura);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect r = s->availableGeometry();
    // Centred on the available area of the primary screen, not on the parent.
    form->move(r.center() - QPoint(Largura / 2, Altura / 2));
  }
  if (Esc_fecha_form) {
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), form);
    esc->setContext(Qt::WindowShortcut);
    QObject::connect(esc, &QShortcut::activated, form, [form] { form->close(); });
  }
  if (Config_Componente) {
    for (auto* cb : form->findChildren<QComboBox*>()) {
      cb->setEditable(false);
      // Non-editable combo boxes start on their first item.
      if (cb->count() > 0) cb->setCurrentIndex(0);
    }
    for (auto* d : form->findChildren<QDateEdit*>()) d->setCalendarPopup(false);
  }
}

}  // namespace vk::ui
