// Page and tag-directory reader of CDX files fed with arbitrary bytes: open, count, walk and seek.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "store/cdx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  if (n >= 512) {
    // The page codecs on their own, for every key length the first bytes choose.
    try {
      vk::store::cdx::DecodificaNo(dados, 1 + dados[0] % 240, ' ', "pagina");
    } catch (const vk::store::EDbf&) {
    }
  }
  static const std::string caminho = "/tmp/fuzz_cdx_" + std::to_string(::getpid()) + ".CDX";
  FILE* f = std::fopen(caminho.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(dados, 1, n, f);
  std::fclose(f);
  try {
    vk::store::TIndiceCdx idx(caminho, false);
    for (size_t t = 0; t < idx.NumTags() && t < 8; ++t) {
      auto& tag = idx.Tag(t);
      (void)tag.ContaChaves();
      (void)tag.Busca("A");
      size_t k = 0;
      tag.Percorre([&](const vk::store::TEntradaCdx&) { return ++k < 100000; });
    }
  } catch (const vk::store::EDbf&) {
  }
  return 0;
}
