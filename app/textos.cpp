/*
 * Date, digit, manifest-ID and file-path helpers for the actions.
 */
#include "app/textos.h"

#include <filesystem>

namespace vk::app {

std::string DataHoraCurta(TDateTime dt) {
  const auto p = DecodeDateTime(dt);
  // Only exactly midnight drops the time.
  if (p.hour == 0 && p.minute == 0 && p.second == 0) return DataBR(dt);
  return DataHoraBR(dt);
}

std::string DataHoraCompleta(TDateTime dt) { return FormatDateTime("dd/mm/yyyy hh:nn:ss", dt); }

std::string SomenteDigitos(const std::string& texto) {
  std::string r;
  for (char c : texto)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

// At most 44 characters from index 4: an ID of 5 to 47 characters gives a shorter key, and one of
// 4 or fewer gives "".
std::string ChaveDoId(const std::string& id) { return id.size() > 4 ? id.substr(4, 44) : std::string(); }

bool ArquivoExiste(const std::string& caminho) {
  std::error_code erro;
  // The error_code form makes missing or unreadable paths return false instead of throwing.
  return !caminho.empty() && std::filesystem::is_regular_file(caminho, erro);
}

}  // namespace vk::app
