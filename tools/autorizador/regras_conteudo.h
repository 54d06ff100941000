#pragma once
// Rules on a manifest's content that the tax authority applies after the schema, the signature and
// the key: places inside their states, a road route that connects, an issue time not ahead of the
// receipt. Written on the authorizer's side alone, from its own tables.
#include <libxml/tree.h>

#include <ctime>
#include <optional>
#include <string>

namespace vk::autorizador {

// An issue time further ahead of the authorizer's clock than this is refused.
inline constexpr std::time_t kToleranciaEmissao = 5 * 60;

struct TRecusaConteudo {
  int cStat = 0;
  std::string xMotivo;
};

// The first rule `infMDFe` breaks, at the layout `versao` ("1.00" or "3.00"), with `agora` as the
// receipt time; nothing when it obeys them all.
std::optional<TRecusaConteudo> ConferirConteudo(xmlNode* infMDFe, const std::string& versao, std::time_t agora);

// The rules as --help lists them.
std::string TextoRegrasConteudo();

}  // namespace vk::autorizador
