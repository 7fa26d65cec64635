#pragma once
#include "app_state/task_host.h"

namespace lumivora::shell {
class App;
}

namespace lumivora::startup {

// The library's view of the application: events to every page and the
// blocking pool. Work spawned before the page's address is out (during
// start-up) begins right after it. The App must outlive the work it starts.
app_state::TaskHost host_for_app(shell::App& app);

}  // namespace lumivora::startup
