/*
 * Gives each test its own catalog on disk and takes it away afterwards. SetUp chooses the paths
 * and calls open(); a test may then reset the catalog, change the database file with run_sql and
 * call open() again to see what opening does to it. Roots and photos are added through the
 * catalog's own functions, with real files beneath them. Members that return a value report a
 * failure and answer an empty one, while the void helpers use ASSERT, which leaves the helper but
 * not the test that called it.
 */
#pragma once
// A real catalog in a fresh temporary folder, and helpers that put photos and
// files into it the way a scan would.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalog/catalog.h"
#include "catalog/library_roots.h"
#include "catalog/scan_bookkeeping.h"
#include "platform/uuid_text.h"

namespace lumivora::catalog::testing {

namespace fs = std::filesystem;
using platform::is_uuid;
using platform::new_uuid;

inline std::string make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "lumivora-catalog-XXXXXX").string();
  // mkdtemp replaces the six X characters in the buffer itself, so it needs a writable string and
  // not a literal. On failure it returns null, which becomes the empty string that SetUp checks
  // for.
  char* made = ::mkdtemp(pattern.data());
  return made ? std::string(made) : std::string();
}

inline void write_file(const std::string& path, const std::string& bytes = "data") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs SQL on the database file with a connection of its own (a legacy
// catalog made by a script, or a look at the rows behind the catalog's back).
inline void run_sql(const std::string& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  char* error = nullptr;
  int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied before SQLite's buffer is freed, and the handle is closed before the
  // result is asserted, so a failing statement leaves neither behind.
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(handle);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

class CatalogTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    db_path = dir + "/data/library.sqlite3";
    cache_dir = dir + "/cache/photos";
    library = dir + "/library";
    // Only the library folder is made here. The data and cache folders are left for init_catalog
    // to create.
    fs::create_directories(library);
    open();
  }
  void TearDown() override {
    // The catalog is let go before its files are deleted. The error_code form of remove_all keeps
    // a failed cleanup from throwing out of TearDown.
    catalog.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void open() {
    // Lets go of the earlier catalog first, so the file is not opened a second time beside it. If
    // opening fails the pointer stays null, and cat() must not be used.
    catalog.reset();
    auto opened = init_catalog(db_path, cache_dir);
    ASSERT_TRUE(opened) << opened.error();
    catalog = *opened;
  }
  const Catalog& cat() const { return *catalog; }

  // A single text value read through the catalog's own connection.
  std::string scalar(const std::string& sql) {
    auto r = catalog->with_connection([&](const Connection& conn) {
      return conn.query_optional<std::string>(sql, {}, [](const Row& row) -> Result<std::string> {
        // NULL reads as "NULL", an integer as its decimal digits and other types as "?". No row at
        // all gives an empty string, just as an empty text does, so a query whose row may be
        // absent should return something that tells the two apart.
        if (row.is_null(0)) return std::string("NULL");
        if (auto t = row.text(0)) return *t;
        if (auto i = row.i64(0)) return std::to_string(*i);
        return std::string("?");
      });
    });
    EXPECT_TRUE(r) << r.error();
    return r && *r ? **r : std::string();
  }
  void exec(const std::string& sql) {
    auto r = catalog->with_connection([&](const Connection& conn) { return conn.execute_batch(sql); });
    ASSERT_TRUE(r) << r.error();
  }

  LibraryRoot add_root(const std::string& name) {
    fs::create_directories(library + "/" + name);
    auto root = add_library_root(cat(), library + "/" + name, std::nullopt);
    EXPECT_TRUE(root) << root.error();
    return root ? *root : LibraryRoot{};
  }

  ScannedPhoto scanned(const std::string& root_id, const std::string& relative_path, std::uint64_t inode,
                       const std::string& fingerprint, const std::string& token = "pass-1") {
    ScannedPhoto s;
    // A new id for each call, while the device stays 7, so the inode the caller passes is what
    // tells files apart. The modified time is 2023-11-14T22:13:20Z.
    s.id = new_uuid();
    s.root_id = root_id;
    s.relative_path = relative_path;
    s.device_id = 7;
    s.inode = inode;
    s.fingerprint = fingerprint;
    s.format = "jpeg";
    s.width = 4000;
    s.height = 2000;
    s.size_bytes = 1234;
    s.modified_at_ms = 1'700'000'000'000;
    s.metadata.camera_make = "Acme";
    s.auto_kind = PhotoKind::sphere360;
    s.auto_source = ClassificationSource::metadata;
    s.projection.type = "equirectangular";
    s.projection.horizontal_fov = 360;
    s.projection.vertical_fov = 180;
    s.projection.vertical_offset = 0;
    s.scan_token = token;
    return s;
  }

  // Stores a photo as a scan would; its file lies in the root's folder.
  std::string add_photo(const LibraryRoot& root, const std::string& relative_path, std::uint64_t inode,
                        const std::string& fingerprint = "fp-1") {
    // The file holds just the four bytes "data", although the row claims 1234 bytes and 4000 by
    // 2000 pixels. Code that reads the real picture needs a proper file instead.
    write_file(root.path + "/" + relative_path);
    auto id = upsert_scanned_photo(cat(), scanned(root.id, relative_path, inode, fingerprint));
    EXPECT_TRUE(id) << id.error();
    return id ? *id : std::string();
  }

  std::string dir, db_path, cache_dir, library;
  std::shared_ptr<Catalog> catalog;
};

}  // namespace lumivora::catalog::testing
