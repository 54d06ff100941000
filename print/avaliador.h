#pragma once
// Values of the references, formats and conditions of a template, for one data row.
#include <string>

#include "print/dados_relatorio.h"
#include "print/modelo_relatorio.h"

namespace vk::relatorio {

// Where a band is being filled: the row of its own data set; the other sets are read at their
// first row. Page numbers are known only after the whole report is laid out: they come out as the
// markers below and are replaced when the pages are drawn.
struct TContexto {
  const TDadosRelatorio* dados = nullptr;
  const TConjuntoDados* conjunto = nullptr;
  std::size_t linha = 0;
  TDateTime agora;
};

inline constexpr char kMarcaPagina[] = "\x01P\x01";
inline constexpr char kMarcaPaginas[] = "\x01T\x01";

// Throws ERelatorio for a data set or field that does not exist.
TValor AvaliarReferencia(const TReferencia& ref, const TContexto& ctx);
std::string ValorParaTexto(const TValor& v);
std::string Formatar(const TValor& v, const std::vector<TFormato>& formatos);
std::string ExpandirTexto(const TTextoModelo& texto, const TContexto& ctx);
bool AvaliarCondicao(const TCondicao& c, const TContexto& ctx);

// 1234.5 with 2 decimals -> "1.234,50".
std::string FormatarNumeroBR(double valor, int casas);

}  // namespace vk::relatorio
