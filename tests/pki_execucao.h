#pragma once
// The test PKI of one run of the suite (scripts/gerar-pki), shared by every test executable.
//
// Under CTest the fixture `pki` makes it afresh before any test starts, so no certificate of a run
// is older than the run. An executable started by hand uses the same folder when it was made in the
// last hours and otherwise makes it again (under a lock, for processes started together): no test
// depends on the day the build tree was made.
#include <string>

namespace vk::teste {

// Folder with the files of scripts/gerar-pki (ca.pem, emitente.p12, servidor.pem, ...).
const std::string& PastaPkiDaExecucao();

}  // namespace vk::teste
