#pragma once
// GLib's default main context, which GTK and WebKitGTK run on: the window
// library's loop and its own calls onto the main thread.
#include <functional>
#include <memory>

#include "shell/main_loop.h"

namespace lumivora::shell {

std::unique_ptr<MainLoop> make_glib_loop();

// Runs `task` on the default main context (at once when the caller owns it).
void invoke_on_glib_main(std::function<void()> task);

}  // namespace lumivora::shell
