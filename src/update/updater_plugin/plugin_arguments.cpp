/*
 * Reads typed arguments out of a command's JSON object and checks header names and values. Each
 * reader looks up its key, tests the JSON kind and answers either the value or an error text that
 * names the key and the command. The optional readers treat null like an absent key, while
 * required_u32 does not. Header pairs are checked here only for their shape; callers must run
 * valid_header_name and valid_header_value themselves.
 */
#include "updater_plugin/plugin_arguments.h"

#include <cctype>
#include <limits>

#include "json/messages.h"
#include "models/failure.h"

namespace lumivora::updater_plugin {

using models::fail;

namespace {

std::string wrong_type(const json::Value& found, std::string_view expected) {
  return "invalid type: " + json::describe_found(found) + ", expected " + std::string(expected);
}

// The member, or none when absent or null.
const json::Value* present(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  return v && !v->is_null() ? v : nullptr;
}

}  // namespace

std::string argument_error(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

Outcome<std::uint32_t> required_u32(const json::Value& args, std::string_view key, std::string_view command) {
  const json::Value* v = args.find(key);
  // Only an absent key is reported as missing; a null one goes on to the kind test and is refused
  // as a wrong type.
  if (!v)
    return fail(
        argument_error(key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
  if (v->kind() != json::Kind::UInt) return fail(argument_error(key, command, wrong_type(*v, "u32")));
  // Without this test the cast below would wrap: 4294967295 passes, but 4294967296 would become 0.
  if (v->as_uint() > std::numeric_limits<std::uint32_t>::max())
    return fail(
        argument_error(key, command, "invalid value: integer `" + std::to_string(v->as_uint()) + "`, expected u32"));
  return static_cast<std::uint32_t>(v->as_uint());
}

Outcome<std::optional<std::uint64_t>> optional_u64(const json::Value& args, std::string_view key,
                                                   std::string_view command) {
  const json::Value* v = present(args, key);
  if (!v) return std::optional<std::uint64_t>();
  if (v->kind() != json::Kind::UInt) return fail(argument_error(key, command, wrong_type(*v, "u64")));
  return std::optional<std::uint64_t>(v->as_uint());
}

// An empty string is a value of its own and is not turned into none.
Outcome<std::optional<std::string>> optional_text(const json::Value& args, std::string_view key,
                                                  std::string_view command) {
  const json::Value* v = present(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return fail(argument_error(key, command, wrong_type(*v, "a string")));
  return std::optional<std::string>(v->as_string());
}

// Absent, null and false all answer false, so a caller cannot tell them apart.
Outcome<bool> optional_flag(const json::Value& args, std::string_view key, std::string_view command) {
  const json::Value* v = present(args, key);
  if (!v) return false;
  if (!v->is_bool()) return fail(argument_error(key, command, wrong_type(*v, "a boolean")));
  return v->as_bool();
}

// An empty list answers an empty set of pairs, not none; download passes that difference on.
Outcome<std::optional<HeaderPairs>> optional_header_pairs(const json::Value& args, std::string_view command) {
  const json::Value* v = present(args, "headers");
  if (!v) return std::optional<HeaderPairs>();
  if (!v->is_array()) return fail(argument_error("headers", command, wrong_type(*v, "a sequence")));
  HeaderPairs pairs;
  for (const auto& pair : v->as_array()) {
    // The order matters: the elements are touched only once the value is known to be an array of
    // exactly two.
    const bool two_texts = pair.is_array() && pair.as_array().size() == 2 && pair.as_array()[0].is_string() &&
                           pair.as_array()[1].is_string();
    if (!two_texts) return fail(argument_error("headers", command, wrong_type(pair, "a pair of strings")));
    pairs.emplace_back(pair.as_array()[0].as_string(), pair.as_array()[1].as_string());
  }
  return std::optional<HeaderPairs>(std::move(pairs));
}

bool valid_header_name(std::string_view name) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  // The cast matters because isalnum is undefined for negative char values; in the default C
  // locale, bytes above 0x7f are refused.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && kSymbols.find(c) == std::string_view::npos) return false;
  return true;
}

// An empty value passes, and so do bytes from 0x80 up, such as UTF-8 text. Line breaks are
// refused, since they would end the header early.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace lumivora::updater_plugin
