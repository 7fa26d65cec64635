#pragma once
#include <functional>

namespace lumivora::shell {

// Runs `task` on the main thread's GLib context (the one the UI and the
// headless loop run).
void invoke_on_main(std::function<void()> task);

}  // namespace lumivora::shell
