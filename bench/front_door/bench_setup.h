#pragma once
// What the front-door benchmarks share before they measure: their options,
// the process set-up for many connections, and a program with one library folder.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "program_client.h"

namespace bench {

struct Option {
  std::string_view name;  // "--clients"
  std::variant<std::string*, int*> value;
};
// Reads "--name value" pairs into the options named; others are ignored.
void read_options(int argc, char** argv, std::initializer_list<Option> options);

// Each line of standard output as it ends (also into a file), no end on a
// closed socket, and the descriptor limit raised to the hard one.
void prepare_for_many_connections();

// A new empty folder under /tmp whose name begins with `prefix`.
std::string make_home(const std::string& prefix);

// The program started on `home` with `folder` added as its library root (the
// dialog's answer); nothing, and the reason on standard error, when that fails.
std::optional<Program> start_with_root(const std::string& program, const std::string& home, const std::string& folder);

}  // namespace bench
