#pragma once
// Writer engine of every XML this program produces: groups and fields are appended in the order the
// caller writes them; each field is rendered by its type and checked for length and occurrence, and
// every breach becomes one alert line while writing goes on.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/datetime.h"
#include "mdfe/conversao.h"

namespace vk {

// The value handed to a field: text, integer, floating-point number or date-time. A text given as
// an lvalue, a literal or a view is viewed, not copied (it must outlive the value); a temporary
// string is moved in and owned.
class TValorCampo {
 public:
  TValorCampo(const char* s) : v_(std::string_view(s)) {}
  TValorCampo(const std::string& s) : v_(std::string_view(s)) {}
  TValorCampo(std::string&& s) : v_(std::move(s)) {}
  TValorCampo(std::string_view s) : v_(s) {}
  TValorCampo(int i) : v_(static_cast<std::int64_t>(i)) {}
  TValorCampo(long i) : v_(static_cast<std::int64_t>(i)) {}
  TValorCampo(long long i) : v_(static_cast<std::int64_t>(i)) {}
  TValorCampo(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
  TValorCampo(double d) : v_(d) {}
  TValorCampo(TDateTime d) : v_(d) {}

  bool EhTexto() const { return std::holds_alternative<std::string_view>(v_) || std::holds_alternative<std::string>(v_); }
  bool EhInteiro() const { return std::holds_alternative<std::int64_t>(v_); }
  bool EhReal() const { return std::holds_alternative<double>(v_); }
  bool EhDataHora() const { return std::holds_alternative<TDateTime>(v_); }

  // Conversions as a variant does them; a text that is not a number (or date) throws EVKException.
  std::string ComoTexto() const;
  // The text itself when the value is a text (no copy), else its conversion kept in `apoio`.
  std::string_view VerTexto(std::string& apoio) const;
  std::int64_t ComoInteiro() const;
  double ComoReal() const;
  TDateTime ComoDataHora() const;

 private:
  std::string_view Texto() const;  // only for text values
  std::variant<std::string_view, std::string, std::int64_t, double, TDateTime> v_;
};

// Options of the engine.
class TGeradorOpcoes {
 public:
  bool SomenteValidar = false;
  bool IdentarXML = false;
  bool RetirarEspacos = true;
  bool RetirarAcentos = true;
  // Layout 3.00: Latin-1 letters stay (as UTF-8), characters above U+00FF go; overrides RetirarAcentos.
  bool ManterLatin1 = false;
  int TamanhoIdentacao = 3;
  bool SuprimirDecimais = false;
  bool TagVaziaNoFormatoResumido = true;
  std::string FormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";

  int NivelIdentacao() const { return nivelIdentacao_; }

 private:
  friend class TGerador;
  int nivelIdentacao_ = 0;
};

class TGerador {
 public:
  TGerador() = default;

  std::string ArquivoFormatoXML;
  std::string ArquivoFormatoTXT;               // never filled here
  std::vector<std::string> LayoutArquivoTXT;   // never filled here
  std::vector<std::string> ListaDeAlertas;
  std::string IDNivel;
  TGeradorOpcoes Opcoes;
  std::string Prefixo;
  // Tag beginnings, each preceded and the list closed by "|", e.g. "|?xml|MDFe xmlns|".
  std::string IgnorarTagNivel;
  std::string IgnorarTagIdentacao;

  // The level path that alerts report: every group opened and not yet removed, outermost first.
  const std::string& TagNivel() const { return tagNivel_; }

  void wGrupo(std::string_view TAG, std::string_view ID = "", bool Identar = true);
  void wCampo(TpcnTipoCampo Tipo, std::string_view ID, std::string_view TAG, int min, int max,
              int ocorrencias, const TValorCampo& valor, std::string_view Descricao = "");
  void wCampoCNPJCPF(std::string_view ID1, std::string_view ID2, std::string_view CNPJCPF, int cPais = 1058);
  void wCampoCNPJ(std::string_view ID, std::string_view CNPJ, int cPais, bool obrigatorio);
  void wCampoCPF(std::string_view ID, std::string_view CPF, int cPais, bool obrigatorio);
  void wAlerta(std::string_view ID, std::string_view TAG, std::string_view Descricao, std::string_view Alerta);
  void wTexto(std::string_view Texto);
  // Writes the XML (fgXML) or the text rendering (fgTXT) followed by CR LF; throws EVKException on
  // a file error.
  bool SalvarArquivo(const std::string& CaminhoArquivo, TpcnFormatoGravacao FormatoGravacao = fgXML) const;
  void gtAjustarRegistros(std::string_view ID);

  // Clears the document texts (not the alerts: one engine serves one document).
  void LimparDocumento();

 private:
  void AtualizarTagNivel(std::string_view TAG);
  void AcrescentarIdentacao();
  std::string tagNivel_;
};

// The field filter: accents replaced, non-printable bytes turned into blanks, markup characters
// escaped, runs of blanks collapsed, ends trimmed. The result is printable ASCII when RetirarAcentos.
std::string FiltrarTextoXML(bool RetirarEspacos, std::string_view aTexto, bool RetirarAcentos = true);
// The same, appended to `destino`.
void AcrescentarTextoFiltrado(std::string& destino, bool RetirarEspacos, std::string_view aTexto, bool RetirarAcentos = true);
// The field filter of layout 3.00: characters U+0020..U+00FF are kept as UTF-8, controls (C0, DEL, C1)
// become blanks, characters above U+00FF are removed; then markup escaped, blanks collapsed (with
// RetirarEspacos) and ends trimmed. A byte that is not UTF-8 is read as Windows-1252.
void AcrescentarTextoLatin1(std::string& destino, bool RetirarEspacos, std::string_view aTexto);

// Alert messages of the engine.
inline constexpr std::string_view ERR_MSG_VAZIO = "Nenhum valor informado";
inline constexpr std::string_view ERR_MSG_INVALIDO = "Conteúdo inválido";
inline constexpr std::string_view ERR_MSG_MENOR = "Tamanho menor que o mínimo permitido";
inline constexpr std::string_view ERR_MSG_MAIOR = "Tamanho maior que o máximo permitido";
inline constexpr std::string_view ERR_MSG_MAXIMO_DECIMAIS = "Numero máximo de casas decimais permitidas";
inline constexpr std::string_view ERR_MSG_MAIOR_MAXIMO = "Número de ocorrências maior que o máximo permitido - Máximo ";

}  // namespace vk
