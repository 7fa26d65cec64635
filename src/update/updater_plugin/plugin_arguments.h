#pragma once
// The plugin commands' arguments read from their JSON object, refused in the
// command bridge's words: "invalid args `<key>` for command `<command>`: ...".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "models/failure.h"

namespace lumivora::updater_plugin {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

std::string argument_error(std::string_view key, std::string_view command, std::string_view message);

Outcome<std::uint32_t> required_u32(const json::Value& args, std::string_view key, std::string_view command);
// Absent or null: none.
Outcome<std::optional<std::uint64_t>> optional_u64(const json::Value& args, std::string_view key,
                                                   std::string_view command);
Outcome<std::optional<std::string>> optional_text(const json::Value& args, std::string_view key,
                                                  std::string_view command);
Outcome<bool> optional_flag(const json::Value& args, std::string_view key, std::string_view command);
// "headers": a list of [name, value] texts, names not yet checked.
Outcome<std::optional<HeaderPairs>> optional_header_pairs(const json::Value& args, std::string_view command);

// An HTTP token; a value without control characters other than the tab.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);
inline constexpr const char* kInvalidHeaderName = "invalid HTTP header name";
inline constexpr const char* kInvalidHeaderValue = "failed to parse header value";

}  // namespace lumivora::updater_plugin
