#pragma once
#include <string_view>

#include "json/value.h"

namespace lumivora::json {

// The kind of the value that parse_json(text) would give, or its failure
// with the same message and position, without building the value (for text
// that is only checked before something else reads it).
Result<Kind> check_json(std::string_view text);

class TextSource;
// Passes over the next value of `source` as check_json() walks it, with the
// same checks and messages and the source's nesting budget.
Status check_next_value(TextSource& source);

}  // namespace lumivora::json
