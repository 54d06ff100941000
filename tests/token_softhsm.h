#pragma once
// A SoftHSM software token holding the test PKI's company keys (scripts/token-softhsm), for the
// cases of certificates on tokens.
#include <cstdlib>
#include <string>

namespace vk::teste {

inline const char* const kModuloSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
inline const char* const kPinToken = "123456";

// Under CI a missing tool is a failure, not a reason to skip.
inline bool EmIntegracaoContinua() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string(ci) != "false" && std::string(ci) != "0";
}

inline bool TemSoftHsm() {
  return std::system("command -v softhsm2-util >/dev/null && command -v pkcs11-tool >/dev/null") == 0 &&
         std::system((std::string("test -r ") + kModuloSoftHsm).c_str()) == 0;
}

// Makes the token in `pasta` from the PKI in `pki`; true when the script succeeded. The token's
// configuration is `pasta`/softhsm2.conf (for SOFTHSM2_CONF), its objects under `pasta`/tokens.
inline bool CriarTokenSoftHsm(const std::string& pasta, const std::string& pki) {
  const std::string cmd = std::string("bash '") + VKMDFE_SOURCE_DIR + "/scripts/token-softhsm' '" + pasta + "' '" + pki +
                          "' " + kPinToken + " >/dev/null";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace vk::teste

// Skips a case without SoftHSM, except under CI, where its absence fails the case.
#define VK_EXIGIR_SOFTHSM()                                                                          \
  do {                                                                                               \
    if (!::vk::teste::TemSoftHsm()) {                                                                \
      if (::vk::teste::EmIntegracaoContinua()) FAIL() << "softhsm2/opensc ausentes (scripts/bootstrap)"; \
      GTEST_SKIP() << "softhsm2/opensc ausentes (scripts/bootstrap)";                                \
    }                                                                                                \
  } while (0)
