#pragma once
#include <cstddef>

namespace lumivora::platform {

// Asks for huge pages behind the whole 2 MB blocks of a large buffer that is
// about to be filled: tens of megabytes then cost a few dozen page faults
// instead of thousands. Only advice; nothing changes where it is not taken.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace lumivora::platform
