#pragma once
// Reader engine: values are taken out of an XML text by plain text search, without a tree. A group
// is cut out of its parent level's text; fields are searched by their tags inside the current group.
// Every level text is a slice of Arquivo, so cutting copies nothing, and successive items of a
// repeated group continue the search where the previous item ended (the cost stays linear).
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "core/datetime.h"
#include "mdfe/conversao.h"

namespace vk {

// A value read by rCampo: text for tcStr/tcEsp, integer for tcInt, date-time for the date and time
// types, floating-point for the decimal types. The accessors convert like a variant: a text that is
// not a number throws EVKException with a message; an empty text reads as 0.
class TValorLido {
 public:
  TValorLido() = default;
  TValorLido(std::string s) : v_(std::move(s)) {}
  TValorLido(std::int64_t i) : v_(i) {}
  TValorLido(double d) : v_(d) {}
  TValorLido(TDateTime d) : v_(d) {}

  std::string AsString() const;
  std::int64_t AsInt64() const;
  int AsInteger() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  operator std::string() const { return AsString(); }

 private:
  std::variant<std::string, std::int64_t, double, TDateTime> v_;
};

class TLeitor {
 public:
  static constexpr int kNiveis = 10;

  TLeitor() = default;

  // The whole text. Changing it resets every level.
  const std::string& Arquivo() const { return arquivo_; }
  void SetArquivo(std::string texto);

  // The current group, read by rCampo/rAtributo: the last group cut by rExtrai, or a text set with
  // SetGrupo. Valid until the next call that changes the text.
  std::string_view Grupo() const;
  void SetGrupo(std::string texto);
  void GrupoArquivo();  // the whole text becomes the current group

  // Loads a file (UTF-8 with or without byte-order mark, UTF-16 with mark, otherwise Windows-1252)
  // into Arquivo; throws EVKException when it cannot be read.
  bool CarregarArquivo(const std::string& CaminhoArquivo);
  bool CarregarArquivo(std::istream& Stream);

  // The item-th (1-based) group TagInicio inside the level nivel-1 text, from its opening "<" to the
  // end of its closing tag; empty (and Grupo empty) when there is none.
  std::string_view rExtrai(int nivel, std::string_view TagInicio, std::string_view TagFim = "", int item = 1);
  TValorLido rCampo(TpcnTipoCampo Tipo, std::string_view TAG, std::string_view TAGparada = "") const;
  std::string rCampoCNPJCPF(std::string_view TAGparada = "") const;
  // Atributo carries its "=", e.g. "Reference URI=".
  std::string rAtributo(std::string_view Atributo) const;

 private:
  struct TFaixa {
    std::size_t ini = 0, fim = 0;
  };
  // Where the last extraction of a level stopped, so the next item resumes there.
  struct TContinuacao {
    bool valido = false;
    TFaixa pai;
    std::string tagInicio, tagFim;
    int item = 0;
    std::size_t proximo = 0;  // absolute offset just after the item-th closing tag
  };

  std::string_view Texto(TFaixa f) const { return std::string_view(arquivo_).substr(f.ini, f.fim - f.ini); }
  std::string_view ConteudoCampo(std::string_view TAG, std::string_view TAGparada) const;

  std::string arquivo_;
  std::array<TFaixa, kNiveis> niveis_{};
  std::array<TContinuacao, kNiveis> continuacao_{};
  TFaixa grupo_{};
  bool grupoProprio_ = false;
  std::string grupoTexto_;
};

// Entity decoding of a text value: the five markup entities, then hexadecimal character entities
// (each pair of digits one character of the Windows-1252 code page), then trimmed. A malformed
// hexadecimal entity throws EVKException.
std::string ReverterFiltroTextoXML(std::string_view aTexto);

}  // namespace vk
