#pragma once
// Where the FoxPro-family lock bytes of a table file lie (see store/dbf.h). The offsets are far
// beyond any real file, so locking them never blocks reads or writes of the data; every engine
// that shares the files must use the same ones, so they never change.
#include <sys/types.h>

#include <cstdint>

namespace vk::store::travas {

// Base of the lock area.
constexpr off_t kBase = 0x40000000;
// The header (append) lock: taken to change the record count.
constexpr off_t TravaCabecalho() { return kBase; }
constexpr off_t kTamTravaCabecalho = 1;
// Record `recno` (from 1): one byte at the record's own offset, shifted into the lock area.
constexpr off_t TravaRegistro(uint16_t tamCabecalho, uint16_t tamRegistro, uint32_t recno) {
  return kBase + tamCabecalho + static_cast<off_t>(recno - 1) * tamRegistro;
}
constexpr off_t kTamTravaRegistro = 1;
// The whole file (exclusive use): 0x3FFFFFFD bytes right after the header lock.
constexpr off_t TravaArquivo() { return kBase + 1; }
constexpr off_t kTamTravaArquivo = 0x3FFFFFFD;
// Held shared by every opener of this engine and exclusively by an Exclusivo opener.
constexpr off_t TravaAbertura() { return 0x7FFFFFFF; }

}  // namespace vk::store::travas
