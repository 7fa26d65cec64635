#pragma once
// Reading helpers for record tests: command inputs go through a parsed
// generic value, stored JSON straight from text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.h"

namespace lumivora::models::testing {

template <class T>
json::Result<T> from_command(std::string_view text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value) << text;
  if (!value) return std::unexpected(value.error());
  return json::read_json_value<T>(*value);
}

// "" when the command input reads, else its message.
template <class T>
std::string command_error(std::string_view text) {
  auto r = from_command<T>(text);
  return r ? std::string() : r.error().message();
}

template <class T>
std::string stored_error(std::string_view text) {
  auto r = json::read_json_text<T>(text);
  return r ? std::string() : r.error().message();
}

struct MessageCase {
  std::string text;
  std::string message;  // "" when the text reads
};

}  // namespace lumivora::models::testing
