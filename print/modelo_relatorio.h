#pragma once
// A banded report template of our own text format (".vkr", described in Report/README.md):
// page, bands (title, page header/footer, detail per data-set row with its header and footer,
// summary, background and foreground overlays) and the elements drawn in them (text bound to
// fields and variables, lines, boxes, images, bar codes). Reading checks the whole syntax and
// reports the first problem with its line number.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/dados_relatorio.h"

namespace vk::relatorio {

// Extension of template files.
inline constexpr std::string_view kExtensaoModelo = ".vkr";

struct TFormato {
  enum class TTipo { Data, Numero, Zeros, Mascara, Maiusculas, Minusculas, SeVazio };
  TTipo tipo = TTipo::Data;
  std::string argumento;  // date pattern, mask, replacement text
  int numero = 0;         // decimals, width
};

// "Conjunto.Campo", a report variable (conjunto empty) or a built-in value (conjunto "#":
// pagina, paginas, linha, agora).
struct TReferencia {
  std::string conjunto;
  std::string campo;
  std::vector<TFormato> formatos;
  std::string Nome() const { return conjunto.empty() ? campo : conjunto + "." + campo; }
};

// Text with embedded references: literal pieces and references, in order.
struct TSegmento {
  std::string literal;
  std::optional<TReferencia> referencia;
};
using TTextoModelo = std::vector<TSegmento>;

// Condition: comparisons of fields, variables and constants joined by "e", "ou", "nao".
struct TCondicao {
  enum class TTipo { E, Ou, Nao, Comparacao, Numero, Texto, Referencia };
  TTipo tipo = TTipo::Numero;
  std::string operador;  // = <> < > <= >= for Comparacao
  double numero = 0;
  std::string texto;
  TReferencia referencia;
  std::vector<std::shared_ptr<const TCondicao>> filhos;
};

enum class TTipoElemento { Texto, Linha, Caixa, Imagem, Barras };
enum class TAlinhamento { Esquerda, Centro, Direita, Justificado };
enum class TAlinhamentoVertical { Topo, Meio, Base };

struct TElemento {
  TTipoElemento tipo = TTipoElemento::Texto;
  int linha = 0;  // line of the template, for messages
  // Millimetres from the band's top-left corner. For a line: (x, y) to (x2, y2).
  double x = 0, y = 0, largura = 0, altura = 0, x2 = 0, y2 = 0;
  TTextoModelo conteudo;  // text, image path, bar-code data
  double fonte = 0;       // points; 0 = the report's
  std::string familia;    // empty = the report's
  bool negrito = false, italico = false, sublinhado = false;
  TAlinhamento alinhar = TAlinhamento::Esquerda;
  TAlinhamentoVertical valinhar = TAlinhamentoVertical::Topo;
  bool borda = false;
  bool quebra = true;          // word wrap
  bool esticar = false;        // grows (and pushes what lies below) to fit its text
  bool encolher = false;       // shrinks its type until the whole text fits the box
  double fonteMinima = 4;      // points; encolher stops here
  bool proporcional = true;    // images keep their aspect ratio
  bool qrcode = false;         // barras tipo=qrcode: a square QR Code centred in the box
  double espessura = 0.2;      // pen width in mm
  double raio = 0;             // rounded corners of boxes
  double margem = 0.6;         // inner horizontal padding of text, mm
  double rotacao = 0;          // degrees, counter-clockwise
  unsigned cor = 0xFF000000;   // ARGB
  unsigned fundo = 0;          // ARGB; 0 = none
  std::shared_ptr<const TCondicao> se;
};

enum class TTipoBanda {
  Titulo, CabecalhoPagina, RodapePagina, CabecalhoDetalhe, Detalhe, RodapeDetalhe, Sumario,
  Fundo, Frente
};

struct TBanda {
  TTipoBanda tipo = TTipoBanda::Titulo;
  int linha = 0;
  std::string conjunto;  // data set of a detail band
  double altura = 0;     // mm
  int colunas = 1;       // detail rows side by side
  bool vertical = false; // with colunas: fill each column down before the next, page by page
  std::shared_ptr<const TCondicao> se;
  std::vector<TElemento> elementos;
};

struct TPaginaModelo {
  double largura = 210, altura = 297;  // mm, already in the chosen orientation
  bool paisagem = false;
  double margemEsquerda = 10, margemTopo = 10, margemDireita = 10, margemBase = 10;
  double LarguraUtil() const { return largura - margemEsquerda - margemDireita; }
  double AlturaUtil() const { return altura - margemTopo - margemBase; }
};

struct TModeloRelatorio {
  std::string titulo;
  std::string origem;  // file it came from
  std::string familia = "DejaVu Sans";
  double fonte = 8;
  TPaginaModelo pagina;
  std::vector<TBanda> bandas;
};

// Reads a template file. Throws ERelatorio ("Modelo de relatório ... linha N: ...").
TModeloRelatorio LerModeloRelatorio(const std::string& caminho);
// Reads a template from text; `origem` names it in messages.
TModeloRelatorio AnalisarModeloRelatorio(std::string_view texto, std::string_view origem = "");

// Pieces also used on their own (and by the tests).
TTextoModelo AnalisarTextoModelo(std::string_view texto);               // throws std::invalid_argument
std::shared_ptr<const TCondicao> AnalisarCondicao(std::string_view texto);  // throws std::invalid_argument

}  // namespace vk::relatorio
