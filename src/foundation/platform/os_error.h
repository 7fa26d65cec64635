#pragma once
#include <string>

namespace lumivora::platform {

// The system's message for an errno value followed by " (os error N)".
std::string os_error_text(int code);

}  // namespace lumivora::platform
