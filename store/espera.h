#pragma once
// Waiting for records other users hold. The ERP's users keep a record locked while its screen is
// in edit mode; an action that must write that record waits a while, showing its wait window,
// before giving up.
#include <functional>

namespace vk::store {

// Runs `acao` until it ends without ERegistroEmUso or `esperaMs` milliseconds have passed; then the
// last ERegistroEmUso goes up. Between tries `progresso(decorridoMs, esperaMs)` is called (the wait
// window: it may throw vk::EAbort to give up at once) and the thread sleeps `intervaloMs`. Other
// exceptions of `acao` go up at once. `acao` should try without waiting itself (a table with
// SetEsperaTrava(0)), so that the progress is called at a steady pace.
void RepeteEnquantoEmUso(const std::function<void()>& acao, int esperaMs,
                         const std::function<void(int decorridoMs, int esperaMs)>& progresso = {},
                         int intervaloMs = 200);

}  // namespace vk::store
