#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumivora::library {

// One compact JSON object on standard error. Pass the members in ascending
// key order; a missing value is written as null. Text is written lossily as
// UTF-8 so that a file name that is not text still yields a valid line.
using DiagnosticField = std::pair<std::string, std::optional<std::string>>;
void write_diagnostic(const std::vector<DiagnosticField>& fields);

}  // namespace lumivora::library
