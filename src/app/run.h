#pragma once
#include <string>
#include <vector>

namespace lumivora::app {

// Builds the desktop application in its fixed order and runs it; answers the
// process's exit code.
int run(std::vector<std::string> args);

}  // namespace lumivora::app
