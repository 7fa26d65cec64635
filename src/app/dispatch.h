#pragma once

#include "shell/command_request.h"

namespace lumivora::shell {
class App;
}

namespace lumivora::app {

// The command handler: true when the name is one of the program's commands
// (the request is then answered by it), false to leave it to the shell.
bool invoke_handler(shell::App& app, shell::CommandRequest& request);

}  // namespace lumivora::app
