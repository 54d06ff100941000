#pragma once
// Index key expressions of the xBase family, the part of them this engine can evaluate:
// a field, or a concatenation with "+" of character fields, each maybe inside UPPER(), STR(),
// DTOS(), SUBSTR() or LEFT(); "alias->FIELD" is accepted. A numeric or date field alone gives a
// FoxPro numeric key (8 bytes). Anything else is reported as not evaluable, never guessed.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/dbf.h"

namespace vk::store {

class TExpressaoChave {
 public:
  enum class TOp { Campo, Upper, Str, Dtos, Substr };
  struct TParte {
    int campo = -1;
    TOp op = TOp::Campo;
    int tamanho = 0;   // bytes this part adds to the key
    int inicio = 0;    // Substr: 0-based first byte
    int decimais = 0;  // Str
  };

  TExpressaoChave() = default;
  TExpressaoChave(std::string_view texto, const std::vector<TCampoInfo>& campos);

  bool Avaliavel() const { return avaliavel_; }
  char Tipo() const { return tipo_; }  // 'C' or 'N' (numeric and date keys)
  int Tamanho() const { return tamanho_; }
  const std::vector<TParte>& Partes() const { return partes_; }
  // Fields the expression mentions (also when it is not evaluable); `desconhecidos_` is true when
  // it names something that is not a field of the table (then any write may affect it).
  const std::set<int>& CamposUsados() const { return usados_; }
  bool UsaDesconhecido() const { return desconhecidos_; }
  bool Usa(int campo) const { return desconhecidos_ || usados_.count(campo) > 0; }

  // Key of a raw record, bytes in the table's code page. Requires Avaliavel().
  std::string Avalia(const char* registro) const;
  // Key bytes of one part for a field value given as the raw field bytes (padded to the field).
  std::string ChaveDaParte(size_t parte, std::string_view bytesCampo) const;
  // Whether a seek by the field's own value gives exactly the records with that value (false for
  // UPPER: it finds a superset the caller must filter; false for SUBSTR).
  bool ParteExata(size_t parte) const;

 private:
  std::vector<TParte> partes_;
  std::set<int> usados_;
  bool desconhecidos_ = false;
  bool avaliavel_ = false;
  char tipo_ = 'C';
  int tamanho_ = 0;
  const std::vector<TCampoInfo>* campos_ = nullptr;
};

// FoxPro's 8-byte numeric key: the double big-endian, sign bit set for positives, all bits
// inverted for negatives, so that byte order is numeric order.
std::string ChaveNumerica(double valor);
// Julian day number of a date as FoxPro keys it.
double DiaJuliano(TDateTime data);

}  // namespace vk::store
