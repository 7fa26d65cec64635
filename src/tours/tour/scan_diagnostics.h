#pragma once
// The scan's diagnostic lines: the first failure of each kind, for the log.
#include <string>
#include <string_view>

namespace lumivora::tour {

void write_scan_diagnostic(std::string_view event, const std::string& error);

}  // namespace lumivora::tour
