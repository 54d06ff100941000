#include "ui/common/visor_xml.h"

#include <QFile>
#include <QHeaderView>
#include <QPainter>
#include <QStringDecoder>
#include <QXmlStreamReader>

namespace vk::ui {
namespace {

QColor CorDe(TModeloXML::TCor c) {
  switch (c) {
    case TModeloXML::cMarca: return QColor(0x00, 0x00, 0xff);
    case TModeloXML::cNome: return QColor(0x99, 0x00, 0x00);
    case TModeloXML::cAtributo: return QColor(0xcc, 0x00, 0x00);
    case TModeloXML::cValor: return QColor(0x00, 0x00, 0x00);
    case TModeloXML::cTexto: return QColor(0x00, 0x00, 0x00);
    case TModeloXML::cComentario: return QColor(0x88, 0x88, 0x88);
    case TModeloXML::cInstrucao: return QColor(0x00, 0x00, 0xff);
  }
  return Qt::black;
}

// Builds a row piece by piece.
struct TMontador {
  TModeloXML::TLinha linha;
  void Add(const QString& s, TModeloXML::TCor cor) {
    linha.trechos.push_back({static_cast<int>(linha.texto.size()), static_cast<int>(s.size()), cor});
    linha.texto += s;
  }
};

QString Escapar(QStringView s) {
  QString r;
  r.reserve(s.size());
  for (QChar c : s) {
    if (c == QLatin1Char('&')) r += QStringLiteral("&amp;");
    else if (c == QLatin1Char('<')) r += QStringLiteral("&lt;");
    else if (c == QLatin1Char('>')) r += QStringLiteral("&gt;");
    else r += c;
  }
  return r;
}

}  // namespace

bool TModeloXML::Carregar(const QByteArray& dados, QString* erro) {
  beginResetModel();
  FLinhas.clear();
  FRaizes.clear();
  FMaiorTexto = 0;
  QXmlStreamReader xml(dados);
  std::vector<int> pilha;  // rows of the open elements
  auto anexar = [&](TLinha&& l) {
    const int indice = static_cast<int>(FLinhas.size());
    l.pai = pilha.empty() ? -1 : pilha.back();
    auto& irmaos = l.pai < 0 ? FRaizes : FLinhas[static_cast<std::size_t>(l.pai)].filhos;
    l.linhaNoPai = static_cast<int>(irmaos.size());
    irmaos.push_back(indice);
    FMaiorTexto = std::max(FMaiorTexto, static_cast<int>(l.texto.size()));
    FLinhas.push_back(std::move(l));
    return indice;
  };
  if (dados.trimmed().startsWith("<?xml")) {
    // The declaration as written, as a browser shows it.
    const qsizetype fim = dados.indexOf("?>");
    TMontador m;
    m.Add(QString::fromUtf8(dados.left(fim + 2).trimmed()), cInstrucao);
    anexar(std::move(m.linha));
  }
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement: {
        TMontador m;
        m.Add(QStringLiteral("<"), cMarca);
        m.Add(xml.qualifiedName().toString(), cNome);
        for (const auto& ns : xml.namespaceDeclarations()) {
          m.Add(ns.prefix().isEmpty() ? QStringLiteral(" xmlns") : QStringLiteral(" xmlns:") + ns.prefix().toString(),
                cAtributo);
          m.Add(QStringLiteral("=\"") + Escapar(ns.namespaceUri()) + QStringLiteral("\""), cValor);
        }
        for (const auto& a : xml.attributes()) {
          m.Add(QStringLiteral(" ") + a.qualifiedName().toString(), cAtributo);
          m.Add(QStringLiteral("=\"") + Escapar(a.value()) + QStringLiteral("\""), cValor);
        }
        m.Add(QStringLiteral(">"), cMarca);
        pilha.push_back(anexar(std::move(m.linha)));
        break;
      }
      case QXmlStreamReader::EndElement: {
        const int aberto = pilha.back();
        TLinha& l = FLinhas[static_cast<std::size_t>(aberto)];
        const QString nome = xml.qualifiedName().toString();
        const bool umTexto = l.filhos.size() == 1 && FLinhas[static_cast<std::size_t>(l.filhos[0])].ehTexto &&
                             l.filhos[0] == static_cast<int>(FLinhas.size()) - 1;
        if (l.filhos.empty() || umTexto) {
          // A leaf: "<a>text</a>" or "<a/>" on one row.
          QString texto;
          if (!l.filhos.empty()) texto = FLinhas[static_cast<std::size_t>(l.filhos[0])].texto;
          const bool vazio = l.filhos.empty();
          if (!vazio) {
            FLinhas.pop_back();  // the text row is the last one made
            l.filhos.clear();
          }
          l.texto.chop(1);
          l.trechos.back().tamanho -= 1;
          if (l.trechos.back().tamanho == 0) l.trechos.pop_back();
          TMontador m;
          m.linha = std::move(l);
          if (vazio) {
            m.Add(QStringLiteral("/>"), cMarca);
          } else {
            m.Add(QStringLiteral(">"), cMarca);
            m.Add(texto, cTexto);
            m.Add(QStringLiteral("</"), cMarca);
            m.Add(nome, cNome);
            m.Add(QStringLiteral(">"), cMarca);
          }
          FMaiorTexto = std::max(FMaiorTexto, static_cast<int>(m.linha.texto.size()));
          l = std::move(m.linha);
          pilha.pop_back();
        } else {
          TMontador m;
          m.Add(QStringLiteral("</"), cMarca);
          m.Add(nome, cNome);
          m.Add(QStringLiteral(">"), cMarca);
          m.linha.ehFechamento = true;
          anexar(std::move(m.linha));
          pilha.pop_back();
        }
        break;
      }
      case QXmlStreamReader::Characters: {
        if (xml.isWhitespace()) break;
        TMontador m;
        m.Add(Escapar(xml.text().trimmed()), cTexto);
        m.linha.ehTexto = true;
        anexar(std::move(m.linha));
        break;
      }
      case QXmlStreamReader::Comment: {
        TMontador m;
        m.Add(QStringLiteral("<!--") + xml.text().toString() + QStringLiteral("-->"), cComentario);
        anexar(std::move(m.linha));
        break;
      }
      case QXmlStreamReader::ProcessingInstruction: {
        TMontador m;
        m.Add(QStringLiteral("<?") + xml.processingInstructionTarget().toString() + QStringLiteral(" ") +
                  xml.processingInstructionData().toString() + QStringLiteral("?>"),
              cInstrucao);
        anexar(std::move(m.linha));
        break;
      }
      default:
        break;
    }
  }
  const bool ok = !xml.hasError() && !FRaizes.empty();
  if (!ok) {
    if (erro) *erro = xml.errorString();
    FLinhas.clear();
    FRaizes.clear();
  }
  endResetModel();
  return ok;
}

QModelIndex TModeloXML::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const auto& irmaos = parent.isValid() ? FLinhas[static_cast<std::size_t>(parent.internalId())].filhos : FRaizes;
  if (row >= static_cast<int>(irmaos.size())) return {};
  return createIndex(row, 0, static_cast<quintptr>(irmaos[static_cast<std::size_t>(row)]));
}

QModelIndex TModeloXML::parent(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  const int pai = FLinhas[static_cast<std::size_t>(index.internalId())].pai;
  if (pai < 0) return {};
  return createIndex(FLinhas[static_cast<std::size_t>(pai)].linhaNoPai, 0, static_cast<quintptr>(pai));
}

int TModeloXML::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(FRaizes.size());
  return static_cast<int>(FLinhas[static_cast<std::size_t>(parent.internalId())].filhos.size());
}

QVariant TModeloXML::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  return FLinhas[static_cast<std::size_t>(index.internalId())].texto;
}

void TDelegadoXML::paint(QPainter* p, const QStyleOptionViewItem& opcao, const QModelIndex& indice) const {
  const auto* modelo = static_cast<const TModeloXML*>(indice.model());
  const auto& linha = modelo->Linha(static_cast<int>(indice.internalId()));
  p->save();
  if (opcao.state & QStyle::State_Selected) p->fillRect(opcao.rect, opcao.palette.highlight().color().lighter(170));
  QFont normal = opcao.font;
  QFont negrito = opcao.font;
  negrito.setBold(true);
  int x = opcao.rect.left() + 2;
  if (linha.ehFechamento)
    if (const auto* arvore = qobject_cast<const QTreeView*>(opcao.widget)) x -= arvore->indentation();
  const int base = opcao.rect.top() + (opcao.rect.height() + opcao.fontMetrics.ascent() - opcao.fontMetrics.descent()) / 2;
  for (const auto& t : linha.trechos) {
    const QString pedaco = linha.texto.mid(t.inicio, t.tamanho);
    const QFont& f = t.cor == TModeloXML::cTexto ? negrito : normal;
    p->setFont(f);
    p->setPen(CorDe(t.cor));
    p->drawText(x, base, pedaco);
    x += QFontMetrics(f).horizontalAdvance(pedaco);
    if (x > opcao.rect.right()) break;
  }
  p->restore();
}

QSize TDelegadoXML::sizeHint(const QStyleOptionViewItem& opcao, const QModelIndex& indice) const {
  const auto* modelo = static_cast<const TModeloXML*>(indice.model());
  const auto& linha = modelo->Linha(static_cast<int>(indice.internalId()));
  QFont negrito = opcao.font;
  negrito.setBold(true);
  return {QFontMetrics(negrito).horizontalAdvance(linha.texto) + 8, opcao.fontMetrics.height() + 2};
}

TVisorXML::TVisorXML(QWidget* pai) : QStackedWidget(pai) {
  FModelo = new TModeloXML(this);
  FArvore = new QTreeView(this);
  FArvore->setHeaderHidden(true);
  FArvore->setUniformRowHeights(true);
  FArvore->setItemDelegate(new TDelegadoXML(FArvore));
  FArvore->setModel(FModelo);
  FArvore->header()->setStretchLastSection(false);
  FArvore->setIndentation(16);
  FArvore->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QFont mono(QStringLiteral("DejaVu Sans"));
  mono.setPixelSize(12);
  FArvore->setFont(mono);
  FTexto = new QPlainTextEdit(this);
  FTexto->setReadOnly(true);
  FTexto->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont fixa(QStringLiteral("DejaVu Sans Mono"));
  fixa.setPixelSize(12);
  FTexto->setFont(fixa);
  addWidget(FArvore);
  addWidget(FTexto);
  setCurrentWidget(FTexto);
}

bool TVisorXML::Navegar(const QString& arquivo) {
  FTexto->clear();
  FModelo->Carregar({});
  if (arquivo.isEmpty()) {
    setCurrentWidget(FTexto);
    return false;
  }
  QFile f(arquivo);
  if (!f.open(QIODevice::ReadOnly)) {
    FTexto->setPlainText(QString::fromUtf8("Não foi possível abrir o arquivo ") + arquivo + QStringLiteral(": ") +
                         f.errorString());
    setCurrentWidget(FTexto);
    return false;
  }
  const QByteArray dados = f.readAll();
  if (FModelo->Carregar(dados)) {
    FArvore->expandAll();
    // Room for the longest row, so long values scroll sideways instead of being cut.
    const int largura = QFontMetrics(FArvore->font()).averageCharWidth() * (FModelo->LarguraMaxima() + 4) + 400;
    FArvore->header()->resizeSection(0, largura);
    setCurrentWidget(FArvore);
    return true;
  }
  // Not XML (the answer file holds text lines): plain text, in UTF-8 when it is, Latin-1 otherwise.
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString texto = utf8.decode(dados);
  if (utf8.hasError()) texto = QString::fromLatin1(dados);
  FTexto->setPlainText(texto);
  setCurrentWidget(FTexto);
  return false;
}

}  // namespace vk::ui
