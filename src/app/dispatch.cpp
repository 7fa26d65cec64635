#include "app/dispatch.h"

#include "shell/app.h"

namespace lumivora::app {

bool invoke_handler(shell::App&, shell::CommandRequest&) { return false; }

}  // namespace lumivora::app
