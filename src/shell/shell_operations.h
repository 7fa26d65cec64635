#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "models/failure.h"

namespace lumivora::shell {

class App;

// The shell's own operations the page may ask for ("window.set_theme",
// "deep_link.get_current", "event.emit" ...), checked against the permission
// table of the application context. Answers JSON text, or the refusal
// "Command <op> not allowed by ACL" / "Command <op> not found".
Outcome<std::string> run_shell_operation(App& app, std::string_view name, std::string_view query,
                                         std::string_view body);

}  // namespace lumivora::shell
