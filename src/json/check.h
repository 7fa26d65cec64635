#pragma once
#include <string_view>

#include "json/value.h"

namespace lumivora::json {

// The kind of the value that parse_json(text) would give, or its failure
// with the same message and position, without building the value (for text
// that is only checked before something else reads it).
Result<Kind> check_json(std::string_view text);

}  // namespace lumivora::json
