#pragma once
#include <string>

#include "shell/app.h"
#include "shell/http_server.h"

namespace lumivora::shell {

// The answer that upgrades a command's route to a WebSocket: each call over it
// runs the command with the call's head as its request headers and its body
// as raw bytes, as a POST of those bytes would, and answers a JSON object,
// {"ok": answer} or {"error": message, "kind": kind}, or the bytes of a
// command that answers bytes.
HttpResponse command_socket(App& app, CommandHandler handler, std::string command);

}  // namespace lumivora::shell
