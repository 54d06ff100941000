// Run by hand as well as under CTest, the tests draw off screen: no window on the developer's
// screen and no abort when DISPLAY names no server. A test about a real display sets
// QT_QPA_PLATFORM itself before starting Qt, which this does not overwrite.
#include <cstdlib>

namespace {

const bool kForaDaTela = [] { return ::setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0; }();

}  // namespace
