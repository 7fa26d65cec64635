// The floor of a start: a process that prints a line at once ("--bare"), or
// after opening the catalog in the data folder the way the program does.
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--bare") != 0) {
    auto location = lumivora::catalog::default_catalog_location();
    if (!location) return 1;
    auto catalog = lumivora::catalog::init_catalog(location->db_path, location->cache_dir);
    if (!catalog) return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  return 0;
}
