// Arbitrary bytes through the MDF-e reader, and whatever model it fills through the writer: no
// crash, no hang, no sanitizer report. Bad input may only end in EVKException with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "mdfe/mdfe_r.h"
#include "mdfe/mdfe_w.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vk;
  TMDFe mdfe;
  TMDFeR leitor(mdfe);
  leitor.Leitor.SetArquivo(std::string(reinterpret_cast<const char*>(data), size));
  try {
    leitor.LerXml();
  } catch (const EVKException& e) {
    if (std::string(e.what()).empty()) std::abort();  // every failure carries its reason
    return 0;
  }
  try {
    TMDFeW escritor(mdfe);
    escritor.GerarXml();
  } catch (const EVKException& e) {
    if (std::string(e.what()).empty()) std::abort();
  }
  return 0;
}
