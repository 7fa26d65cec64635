#pragma once
#include <string>

namespace lumivora::platform {

// The system's message for an errno value followed by " (os error N)".
std::string os_error_text(int code);

// Descriptors or memory ran out: the state of the machine, not of the file
// or folder the failed call named.
bool is_resource_shortage(int code);

// Fewer than a few descriptors are free for this process now. A failure met
// then is taken for the machine's state, whatever its text: a library's error
// often carries only the words of the errno it met.
bool few_descriptors_left();

}  // namespace lumivora::platform
