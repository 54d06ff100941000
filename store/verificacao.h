#pragma once
// The check made before a manifest is sent: every table and index the recording will write is
// opened and read, so that a damaged file stops the send before the authorizer grants anything
// that could then not be recorded.
#include <string>
#include <vector>

#include "core/codepage.h"

namespace vk::store {

struct TGravacaoPrevista {
  std::string tabela;                 // name in the folder ("SINF", "SIMDFE.DBF")
  TCodePage cp = TCodePage::cp1252;
  std::vector<std::string> campos;    // the columns the recording changes (e.g. "NO_MDFE")
  bool acrescenta = false;            // the recording appends rows: every tag takes a key
  std::vector<std::string> indices;   // other index files kept with it (e.g. "SICOMDFE")
};

// For each table, in order: opens it for writing as the recording will (shared), checks its header
// against the file (ETabelaDanificada), reads its first and last records, opens its structural
// index and `indices`, and for every tag the recording would change (its key or FOR condition
// uses one of `campos`; every tag when `acrescenta`): walks the whole tag (every page decoded),
// compares its key count with the records (a tag of the ERP that misses or doubles rows:
// EIndiceDivergente), and confirms this program can compute its keys (EDbf with the message Post
// would give). Damage found opening or walking a file is ETabelaDanificada naming the file and the
// cause. A table in exclusive use by another user is ERegistroEmUso.
void ConfereGravacao(const std::string& pasta, const std::vector<TGravacaoPrevista>& previstas, int esperaMs = 5000);

}  // namespace vk::store
