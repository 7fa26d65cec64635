// Writes the page's command and record types, and its calls that only send a
// command, from the command table and the record declarations the codec reads
// and writes by.
//   bridge_types <folder>           writes the folder's files
//   bridge_types --check <folder>   fails unless they are what would be written
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "command_types.h"
#include "declarations.h"
#include "page_calls.h"

namespace {

using namespace lumivora;

// The files written, by name within the folder.
constexpr std::string_view kTypesFile = "commands.ts";
constexpr std::string_view kCallsFile = "commandCalls.ts";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Checks or writes one generated file; false when stale or not written.
bool settle(const std::string& path, const std::string& text, bool check) {
  if (check) {
    if (read_file(path) == text) return true;
    std::cerr << path << " is not current: regenerate it with `cmake --build build --target bridge-types`\n";
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool check = args.size() == 2 && args[0] == "--check";
  if (!check && args.size() != 1) {
    std::cerr << "usage: bridge_types [--check] <folder>\n";
    return 2;
  }
  const auto types = bridge_types::command_types(app::command_table(), bridge_types::event_declarations());
  const auto calls = bridge_types::page_calls(app::command_table());
  for (const auto* generated : {&types, &calls}) {
    if (generated->error.empty()) continue;
    std::cerr << "bridge_types: " << generated->error << "\n";
    return 1;
  }
  const std::string folder = args.back() + "/";
  // Both are looked at, so a check names every stale file.
  const bool types_settled = settle(folder + std::string(kTypesFile), types.text, check);
  const bool calls_settled = settle(folder + std::string(kCallsFile), calls.text, check);
  return types_settled && calls_settled ? 0 : 1;
}
