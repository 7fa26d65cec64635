// A scan pass killed with SIGKILL part-way: the catalog stays sound and the
// next pass brings it in step with the folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "catalog/library_roots.h"
#include "library/library_scan.h"
#include "library/photo_fingerprint.h"
#include "library_road_fixture.h"

namespace scan_crash_cases {

using namespace lumivora;
using namespace library_road_test;
namespace fs = std::filesystem;
namespace pe = photo_engine_test;

namespace {

// Runs one pass in a child process with its own connection to the catalog;
// the child stops for good at its first progress event at or past
// `stop_at`, and is killed there. False when the pass ended first.
bool scan_killed_at(const fs::path& base, const std::string& root_id, std::uint64_t stop_at) {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    auto state = std::make_shared<app_state::NativeState>();
    (void)app_state::open_catalog(*state, base / "data", base / "local", [](const fs::path& db, const fs::path& cache) {
      return catalog::init_catalog(db.string(), cache.string());
    });
    app_state::TaskHost host{[&](std::string_view name, std::string_view payload) {
                               if (name != "library:scan-progress") return std::size_t{1};
                               auto scanned = json::parse_json(std::string(payload))->find("scanned")->as_uint();
                               if (scanned < stop_at) return std::size_t{1};
                               (void)!::write(ready[1], "x", 1);
                               for (;;) ::pause();
                             },
                             [](std::function<void()> task) { task(); }};
    (void)library::scan_library_root(host, *state, root_id, nullptr);
    ::_exit(3);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool stopped = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return stopped && WIFSIGNALED(status);
}

class ScanAfterKill : public ::testing::Test {
 protected:
  void SetUp() override {
    state = open_state(dir.file("app"));
    root = dir.file("library");
    fs::create_directories(root);
    root_id = catalog::add_library_root(catalog(), root.string(), std::nullopt)->id;
  }
  const catalog::Catalog& catalog() { return **app_state::catalog_handle(*state); }

  void photo(const std::string& rel, std::uint8_t shade, std::uint32_t width = 16) {
    fs::create_directories((root / rel).parent_path());
    pe::write_jpeg(root / rel, pe::solid(width, 8, shade, 100, 50));
  }

  struct Row {
    std::string fingerprint;
    bool available = false;
    std::optional<std::string> thumbnail_key;
  };
  std::map<std::string, Row> rows() {
    auto read = catalog().with_connection([&](const catalog::Connection& conn) {
      return conn.query_rows<std::pair<std::string, Row>>(
          "SELECT relative_path, fingerprint, available, thumbnail_key FROM photos WHERE root_id = ?1", {root_id},
          [](const catalog::Row& r) -> catalog::Result<std::pair<std::string, Row>> {
            return std::pair{*r.text(0), Row{*r.text(1), *r.flag(2), *r.opt_text(3)}};
          });
    });
    EXPECT_TRUE(read) << read.error();
    return read ? std::map<std::string, Row>(read->begin(), read->end()) : std::map<std::string, Row>{};
  }

  std::string integrity() {
    auto checked = catalog().with_connection([](const catalog::Connection& conn) {
      return conn.query_row<std::string>("PRAGMA integrity_check", {}, [](const catalog::Row& r) { return r.text(0); });
    });
    return checked ? *checked : checked.error().message();
  }

  // Every file of the folder has its present row with its fingerprint and
  // thumbnail; every other row is missing.
  void expect_in_step_with_folder() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file())
        files[fs::relative(entry.path(), root).string()] =
            library::photo_fingerprint(*library::read_photo_file_stamp(entry.path().string()));
    std::size_t missing = 0;
    for (const auto& [path, row] : rows()) {
      SCOPED_TRACE(path);
      auto file = files.find(path);
      if (file == files.end()) {
        EXPECT_FALSE(row.available);
        ++missing;
        continue;
      }
      EXPECT_TRUE(row.available);
      EXPECT_EQ(row.fingerprint, file->second);
      ASSERT_TRUE(row.thumbnail_key);
      EXPECT_TRUE(fs::is_regular_file(catalog().cache_dir + "/" + *row.thumbnail_key));
      files.erase(file);
    }
    EXPECT_TRUE(files.empty()) << files.size() << " files without a row, first " << files.begin()->first;
    EXPECT_EQ(missing, deleted);
  }

  pe::TempDir dir;
  std::shared_ptr<app_state::NativeState> state;
  fs::path root;
  std::string root_id;
  std::size_t deleted = 0;
  RecordingHost recorder;
};

TEST_F(ScanAfterKill, APassKilledPartWayIsCompletedByTheNext) {
  // More unchanged files than one batch of touches, so the kill falls
  // between committed batches; then new and changed files for the imports.
  auto name = [](int n) { return "f" + std::to_string(n % 7) + "/u" + std::to_string(n) + ".jpg"; };
  for (int n = 0; n < 1100; ++n) photo(name(n), 10);
  ASSERT_TRUE(library::scan_library_root(recorder.host(), *state, root_id, nullptr));

  constexpr std::uint64_t kImports = 42;  // new and changed files of each round
  for (bool among_imports : {false, true}) {
    SCOPED_TRACE(among_imports ? "killed among the imports" : "killed among the unchanged files");
    const int round = among_imports ? 2 : 1;
    for (int i = 0; i < 3; ++i) {
      fs::remove(root / name(round * 10 + i));
      ++deleted;
    }
    for (int i = 0; i < 2; ++i) photo(name(round * 10 + 100 + i), 200, 24);
    for (int i = 0; i < 40; ++i) photo("new/r" + std::to_string(round) + "-" + std::to_string(i) + ".jpg", 90);
    std::uint64_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) files += entry.is_regular_file();
    // Unchanged files are handled first, then the imports; the events come
    // one per 16 files.
    const std::uint64_t unchanged = files - kImports;
    const std::uint64_t stop_at = among_imports ? (unchanged + 8 + 15) / 16 * 16 : 800;

    ASSERT_TRUE(scan_killed_at(dir.file("app"), root_id, stop_at)) << "the pass ended before the kill";
    EXPECT_EQ(integrity(), "ok");
    ASSERT_TRUE(library::scan_library_root(recorder.host(), *state, root_id, nullptr));
    EXPECT_EQ(integrity(), "ok");
    expect_in_step_with_folder();
  }
}

}  // namespace

}  // namespace scan_crash_cases
