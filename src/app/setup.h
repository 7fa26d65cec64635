#pragma once
#include <expected>
#include <string>

#include "models/failure.h"

namespace lumivora::shell {
class App;
}

namespace lumivora::app {

// The one-time setup on the main thread before the window shows its page.
Outcome<void> setup_app(shell::App& app);

}  // namespace lumivora::app
