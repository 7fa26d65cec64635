// Writes synthetic Insta360 photos for the end-to-end tests:
//   insp_write <path> [<bracket group> <shot index> <shot count>]
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "insp_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    std::cerr << "usage: insp_write <path> [<bracket group> <shot index> <shot count>]\n";
    return 2;
  }
  insp_fixture::InspOptions options{.lenses = {.tile = 320}};
  if (argc == 5) {
    options.capture_mode = 28;
    options.bracket_group = argv[2];
    options.bracket_index = std::stoull(argv[3]);
    options.bracket_count = std::stoull(argv[4]);
  }
  try {
    insp_fixture::write_insp(argv[1], options);
  } catch (const std::exception& failure) {
    std::cerr << failure.what() << '\n';
    return 1;
  }
  return 0;
}
