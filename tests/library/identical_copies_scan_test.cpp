// Scans of a folder of byte-identical photos into a real catalog file: every
// copy gets a row of its own while another connection takes the catalog's
// write lock for moments, and files renamed during a pass are neither lost
// nor taken for one another.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "catalog/database.h"
#include "json/json.h"
#include "library/library_scan.h"
#include "library_road_fixture.h"

namespace identical_copies_scan_cases {

using namespace lumivora;
using namespace library_road_test;
namespace fs = std::filesystem;
namespace pe = photo_engine_test;

namespace {

struct Row {
  std::string id;
  std::int64_t inode = 0;
  bool available = false;
};

class IdenticalCopiesScan : public LibraryRootTest {
 protected:
  void make_copies(int count) {
    const fs::path sample = dir.file("sample.jpg");
    pe::write_jpeg(sample, pe::solid(64, 32, 90, 120, 200));
    for (int i = 0; i < count; ++i) fs::copy_file(sample, root / (std::to_string(i) + ".jpg"));
  }

  std::map<std::string, Row> rows() {
    return rows_by_path<Row>("id, inode, available", [](const catalog::Row& r) {
      return Row{*r.text(1), *r.i64(2), *r.flag(3)};
    });
  }

  // Every file in the folder has one available row of its own, at its path,
  // naming its own inode; no other row is available.
  void expect_one_row_per_file() {
    const auto found = rows();
    std::set<std::string> files, ids;
    for (const auto& entry : fs::directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      files.insert(name);
      SCOPED_TRACE(name);
      auto row = found.find(name);
      ASSERT_NE(row, found.end()) << "left out of the catalog";
      EXPECT_TRUE(row->second.available);
      struct stat st {};
      ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(row->second.inode, static_cast<std::int64_t>(st.st_ino)) << "the row of another copy";
      EXPECT_TRUE(ids.insert(row->second.id).second) << "two files share a row";
    }
    for (const auto& [path, row] : found)
      EXPECT_TRUE(files.contains(path) || !row.available) << path << " is listed but gone";
  }

  lumivora::Outcome<void> scan(const app_state::TaskHost& host) {
    return library::scan_library_root(host, *state, root_id, nullptr);
  }
};

// Another connection to the catalog file takes its write lock again and again
// until stopped, holding it for one count of the rows each time (as a reader
// rebuilding the WAL index holds it for a moment).
class WriteLockTaker {
 public:
  explicit WriteLockTaker(const std::string& db_path)
      : thread_([this, db_path] {
          auto conn = catalog::Connection::open(db_path);
          ASSERT_TRUE(conn) << conn.error();
          while (!stop_) {
            ASSERT_TRUE(conn->execute_batch("BEGIN IMMEDIATE"));
            ASSERT_TRUE(conn->execute_batch("SELECT COUNT(*) FROM photos"));
            ASSERT_TRUE(conn->execute_batch("COMMIT"));
            ++held_;
            ASSERT_TRUE(conn->execute_batch("SELECT COUNT(*) FROM photos"));
          }
        }) {}
  ~WriteLockTaker() {
    stop_ = true;
    thread_.join();
  }
  std::uint64_t times_held() const { return held_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> held_{0};
  std::thread thread_;
};

TEST_F(IdenticalCopiesScan, EveryCopyIsTakenWhileAnotherConnectionTakesTheWriteLock) {
  constexpr int kCopies = 300;
  make_copies(kCopies);
  testing::internal::CaptureStderr();
  std::uint64_t held = 0;
  {
    WriteLockTaker taker(catalog().db_path);
    auto scanned = scan(recorder.host());
    held = taker.times_held();
    ASSERT_TRUE(scanned) << scanned.error();
  }
  const auto log = testing::internal::GetCapturedStderr();
  EXPECT_GT(held, 0u) << "the lock was never taken during the pass";
  EXPECT_EQ(log.find("photo-scan-failed"), std::string::npos) << log;
  EXPECT_EQ(rows().size(), static_cast<std::size_t>(kCopies));
  expect_one_row_per_file();
}

std::vector<std::string> listing_order(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

TEST_F(IdenticalCopiesScan, CopiesRenamedDuringAPassAreFoundAgainAndKeepTheirRows) {
  constexpr int kCopies = 120;
  make_copies(kCopies);
  const auto order = listing_order(root);
  const std::string not_yet_taken = order.back();
  std::string taken;  // a copy whose row the pass has written when it is renamed
  std::string taken_id;
  // Halfway through the pass's imports, one copy that has its row and the
  // last copy in the listing are renamed (the import of the last one then
  // finds no file); the lock taker keeps contending all the while.
  app_state::TaskHost host = recorder.host();
  bool renamed = false;
  host.emit = [&, record = recorder.host().emit](std::string_view name, std::string_view payload) {
    if (name == "library:scan-progress" && !renamed &&
        json::parse_json(std::string(payload))->find("scanned")->as_uint() >= 48) {
      renamed = true;
      for (const auto& [path, row] : rows())
        if (path != not_yet_taken) {
          taken = path;
          taken_id = row.id;
          break;
        }
      fs::rename(root / taken, root / ("renamed-" + taken));
      fs::rename(root / not_yet_taken, root / ("renamed-" + not_yet_taken));
    }
    return record(name, payload);
  };
  testing::internal::CaptureStderr();
  {
    WriteLockTaker taker(catalog().db_path);
    ASSERT_TRUE(scan(host));
    ASSERT_TRUE(renamed);
    ASSERT_FALSE(taken.empty());
    auto with_override = catalog().with_connection([&](const catalog::Connection& conn) {
      return conn.execute(
          "INSERT INTO photo_overrides (photo_id, kind, hfov, file_fingerprint, updated_at_ms) "
          "SELECT id, 'partial', 120.0, fingerprint, 1 FROM photos WHERE id = ?1",
          {taken_id});
    });
    ASSERT_TRUE(with_override) << with_override.error();
    ASSERT_TRUE(scan(recorder.host())) << "the next pass, as the watcher starts it";
  }
  const auto log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("\"file\":\"" + not_yet_taken + "\""), std::string::npos)
      << "the copy renamed before its import is reported, not taken\n"
      << log;
  EXPECT_EQ(log.find("database is locked"), std::string::npos) << log;
  expect_one_row_per_file();
  const auto found = rows();
  EXPECT_EQ(found.at("renamed-" + taken).id, taken_id) << "a renamed copy keeps its row";
  auto overrides = catalog().with_connection([&](const catalog::Connection& conn) {
    return conn.query_row<std::int64_t>("SELECT COUNT(*) FROM photo_overrides WHERE photo_id = ?1", {taken_id},
                                        [](const catalog::Row& r) { return r.i64(0); });
  });
  EXPECT_EQ(*overrides, 1) << "and the user's override with it";
  EXPECT_FALSE(found.contains(taken)) << "its old name is not a row of its own";
}

}  // namespace

}  // namespace identical_copies_scan_cases
