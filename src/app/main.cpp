/*
 * Runs the application and turns any exception that escapes it into a message on stderr and exit
 * code 101.
 */
#include <cstdio>
#include <exception>

#include "app/run.h"

int main(int argc, char** argv) {
  try {
    return lumivora::app::run(std::vector<std::string>(argv, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Lumivora: %s\n", e.what());
  } catch (...) {
    std::fputs("error while running Lumivora: an unexpected failure\n", stderr);
  }
  return 101;
}
