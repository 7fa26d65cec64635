// photo_list over 100,000 photos (first page of 200, and the 50,000 cap)
// against the same SELECT run by the sqlite3 shell, and rescan bookkeeping of
// unchanged files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalog/catalog.h"
#include "catalog/helpers.h"
#include "catalog/photo_list.h"
#include "catalog/scan_bookkeeping.h"

namespace {

using namespace lumivora::catalog;
namespace fs = std::filesystem;

constexpr int kPhotos = 100000;
constexpr const char* kRootId = "00000000-0000-4000-8000-000000000001";

struct Fixture {
  std::string dir;
  std::shared_ptr<Catalog> catalog;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "lumivora-catalog-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    catalog = init_catalog(dir + "/library.sqlite3", dir + "/photos").value();
    auto filled = catalog->with_connection([&](const Connection& conn) -> Status {
      auto tx = CATALOG_TRY(Transaction::begin(conn));
      CATALOG_TRY(
          conn.execute("INSERT INTO library_roots (id, display_name, path, added_at_ms) VALUES (?1, 'Bench', ?2, 1)",
                       {std::string(kRootId), dir}));
      for (int i = 0; i < kPhotos; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "folder-%03d/IMG_%06d.jpg", i % 500, i);
        CATALOG_TRY(conn.execute(
            "INSERT INTO photos (id, root_id, relative_path, device_id, inode, fingerprint, format, width, height, "
            "size_bytes, modified_at_ms, captured_at_ms, metadata_json, auto_kind, auto_source, projection_json, "
            "thumbnail_key, scan_token) VALUES (?1, ?2, ?3, 7, ?4, ?5, 'jpeg', 8000, 4000, 12000000, ?6, ?7, ?8, "
            "'sphere360', 'metadata', ?9, ?10, 'pass-0')",
            {new_uuid(), std::string(kRootId), std::string(name), std::int64_t{i + 1}, "fp-" + std::to_string(i),
             std::int64_t{1'600'000'000'000LL + i * 1000LL}, std::int64_t{1'600'000'000'000LL + i * 997LL},
             std::string(R"({"cameraMake":"Acme","cameraModel":"Orb 2","iso":100,"focalLengthMm":2.5})"),
             std::string(R"({"type":"equirectangular","horizontalFov":360.0,"verticalFov":180.0,)"
                         R"("verticalOffset":0.0,"fullWidthPixels":8000,"fullHeightPixels":4000,)"
                         R"("croppedWidthPixels":8000,"croppedHeightPixels":4000,"croppedLeftPixels":0,)"
                         R"("croppedTopPixels":0})"),
             "thumb-" + std::to_string(i) + ".jpg"}));
      }
      return tx.commit();
    });
    if (!filled) std::fprintf(stderr, "fixture: %s\n", filled.error().c_str());
  }
  ~Fixture() {
    catalog.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void photo_list(benchmark::State& state, std::optional<std::uint32_t> limit) {
  auto& f = fixture();
  PhotoListQuery query;
  query.limit = limit;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto page = query_photos(*f.catalog, query);
    if (!page) state.SkipWithError(page.error().c_str());
    rows = page ? page->items.size() : 0;
    benchmark::DoNotOptimize(page);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

// The page statement with its two parameters written in, for the shell.
std::string shell_select(std::uint32_t limit) {
  auto statement = build_photo_list_statement({});
  std::string sql = statement.page_sql;
  auto at = sql.rfind("LIMIT ? OFFSET ?");
  sql.replace(at, std::string("LIMIT ? OFFSET ?").size(), "LIMIT " + std::to_string(limit) + " OFFSET 0");
  return sql;
}

void sqlite3_shell(benchmark::State& state, const std::string& sql) {
  auto& f = fixture();
  if (std::system("command -v sqlite3 > /dev/null") != 0) {
    state.SkipWithError("the sqlite3 command-line shell is not installed");
    return;
  }
  std::string file = f.dir + "/select.sql";
  if (FILE* out = std::fopen(file.c_str(), "w")) {
    std::fprintf(out, "%s;\n", sql.c_str());
    std::fclose(out);
  }
  std::string command = "sqlite3 '" + f.dir + "/library.sqlite3' < '" + file + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
}

void BM_PhotoListFirstPage(benchmark::State& state) { photo_list(state, 200); }
void BM_PhotoListCap(benchmark::State& state) { photo_list(state, std::nullopt); }
void BM_Sqlite3ShellFirstPage(benchmark::State& state) { sqlite3_shell(state, shell_select(200)); }
void BM_Sqlite3ShellCap(benchmark::State& state) { sqlite3_shell(state, shell_select(kPhotoPageCap)); }
// The shell's own start-up, to read the two rows above against.
void BM_Sqlite3ShellStartup(benchmark::State& state) { sqlite3_shell(state, "SELECT 1"); }

// One unchanged file of a rescan: the fast-path lookup and the stamp of the
// pass's token. Reported as files per second.
void BM_RescanUnchangedFile(benchmark::State& state) {
  auto& f = fixture();
  std::string token = new_uuid();
  int i = 0;
  for (auto _ : state) {
    char name[64];
    std::snprintf(name, sizeof name, "folder-%03d/IMG_%06d.jpg", i % 500, i);
    auto touched = touch_unchanged_photo(*f.catalog, kRootId, name, 7, static_cast<std::uint64_t>(i + 1),
                                         "fp-" + std::to_string(i), token);
    if (!touched || !*touched) state.SkipWithError("an unchanged file was not recognised");
    if (++i == kPhotos) {
      i = 0;
      token = new_uuid();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PhotoListFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3ShellFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoListCap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3ShellCap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3ShellStartup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RescanUnchangedFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
