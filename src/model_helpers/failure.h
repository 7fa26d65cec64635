#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace lumivora::model_helpers {

// An error answer carrying its user-facing text as it stands.
inline std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace lumivora::model_helpers
