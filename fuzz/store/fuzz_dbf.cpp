// Header and record reader of DBF files fed with arbitrary bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "store/dbf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t n) {
  static const std::string caminho = "/tmp/fuzz_dbf_" + std::to_string(::getpid()) + ".DBF";
  FILE* f = std::fopen(caminho.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(dados, 1, n, f);
  std::fclose(f);
  try {
    vk::store::TTabela t("/tmp", caminho.substr(5), vk::TCodePage::cp850);
    t.Open(vk::store::TModoAbertura::SomenteLeitura);
    int linhas = 0;
    for (t.First(); !t.Eof() && linhas < 1000; t.Next(), ++linhas)
      for (int i = 0; i < t.FieldCount(); ++i) {
        auto c = t.Fields(i);
        (void)c.AsString();
        (void)c.IsNull();
        try {
          (void)c.AsFloat();
          (void)c.AsDateTime();
        } catch (const vk::store::EDbf&) {
        }
      }
    t.Locate(t.Fields(0).Nome(), {"x"});
  } catch (const vk::store::EDbf&) {
  }
  return 0;
}
