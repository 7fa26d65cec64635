/*
 * Readies a benchmark process and the program it measures: it fills in options, sets process-wide
 * limits, and starts the program on a home folder whose answers.txt already names the library
 * folder, so library_add_root finds its answer waiting.
 */
#include "bench_setup.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace bench {

void read_options(int argc, char** argv, std::initializer_list<Option> options) {
  // Stepping by pairs leaves a last name without a value unread.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    const std::string value = argv[i + 1];
    for (const auto& option : options) {
      if (option.name != key) continue;
      if (auto* text = std::get_if<std::string*>(&option.value)) **text = value;
      else **std::get_if<int*>(&option.value) = std::stoi(value);
    }
  }
}

void prepare_for_many_connections() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);
}

std::string make_home(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  return ::mkdtemp(pattern.data());
}

std::optional<Program> start_with_root(const std::string& program, const std::string& home, const std::string& folder) {
  std::ofstream(home + "/answers.txt") << folder << "\n";
  Program p = Program::start(program, home);
  Connection setup(p.port);
  const auto added = setup.send(p.command("library_add_root", "{}"));
  if (!added || added->status != 200) {
    std::cerr << "library_add_root failed: " << (added ? added->body : "no answer") << "\n";
    // The caller gets no handle when this fails, so the program already started has to be stopped
    // here.
    p.stop();
    return std::nullopt;
  }
  return p;
}

}  // namespace bench
