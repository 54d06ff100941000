// Header codec and field decoders of DBF files fed with arbitrary bytes, no file involved: the
// bytes are the file's start and the file is as long as they are.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "store/dbf.h"
#include "store/dbf_formato.h"

namespace {

void LeCampos(const char* registro, const std::vector<vk::store::TCampoInfo>& campos) {
  for (const auto& c : campos) {
    (void)vk::store::CampoVazio(registro, c);
    (void)vk::store::NumeroDoCampo(registro, c);
    (void)vk::store::DataDoCampo(registro, c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  namespace formato = vk::store::formato;
  const std::span<const unsigned char> bytes(dados, n);
  try {
    const formato::TCabecalho cab = formato::DecodificaCabecalho(bytes, n, "fuzz.dbf");
    const auto& p = cab.prefixo;
    const uint32_t registros = formato::NumRegistrosReais(p.numRegistros, n, p.tamCabecalho, p.tamRegistro);
    for (uint32_t r = 0; r < registros && r < 1000; ++r)
      LeCampos(reinterpret_cast<const char*>(dados) + p.tamCabecalho + static_cast<size_t>(r) * p.tamRegistro,
               cab.campos);
  } catch (const vk::store::EDbf&) {
  }
  return 0;
}
