// The floor of a start: a process that prints a line at once ("--bare"), or
// after opening the catalog's SQLite file in the data folder and reading its
// schema, as any program that keeps its data in SQLite must.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--bare") != 0) {
    auto location = lumivora::catalog::default_catalog_location();
    if (!location) return 1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(location->db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
    const int read =
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; SELECT COUNT(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (read != SQLITE_OK) return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  return 0;
}
