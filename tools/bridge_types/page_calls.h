#pragma once
// The page's calls that only send a command, written as the methods of one
// class its backend extends: each named by the command's table entry, taking
// the command's keys in the entry's order.
#include <span>
#include <string>

#include "app/command_table.h"

namespace lumivora::bridge_types {

// A generated file's text, or why it could not be written.
struct Generated {
  std::string text;
  std::string error;
};

Generated page_calls(std::span<const app::CommandSpec> commands);

}  // namespace lumivora::bridge_types
