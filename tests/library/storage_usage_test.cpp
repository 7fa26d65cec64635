// Device storage figures over a real catalog and a real cache folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "catalog/housekeeping.h"
#include "library/storage_usage.h"
#include "library_road_fixture.h"
#include "library/storage_records.h"

namespace storage_usage_cases {

namespace {

namespace fs = std::filesystem;
using lumivora::library::compute_storage_usage;

// The stream closes within the statement, so the size is final before a test measures the folder.
void write_bytes(const fs::path& path, std::size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

class StorageUsageTest : public ::testing::Test {
 protected:
  const lumivora::catalog::Catalog& catalog() { return **lumivora::app_state::catalog_handle(*state); }
  fs::path cache() { return catalog().cache_dir; }

  photo_engine_test::TempDir dir;
  // Initialized from dir, which therefore has to stay declared above it.
  std::shared_ptr<lumivora::app_state::NativeState> state = library_road_test::open_state(dir.file("app"));
};

TEST_F(StorageUsageTest, NoCacheFolderCountsOnlyTheCatalog) {
  // A cache folder that does not exist must read as empty, not as an error.
  fs::remove_all(cache());
  auto usage = lumivora::library::storage_usage_report(*state);
  ASSERT_TRUE(usage) << usage.error();
  EXPECT_EQ(usage->cache_bytes, 0u);
  EXPECT_EQ(usage->cache_file_count, 0u);
  EXPECT_GT(usage->catalog_bytes, 0u);
  // With no cache bytes the total is the catalog's size alone.
  EXPECT_EQ(usage->total_bytes, usage->catalog_bytes);
  EXPECT_EQ(usage->cache_limit_bytes, 2147483648u);
  // Never audited: the key is left out, not written as null.
  EXPECT_EQ(lumivora::library::storage_usage_to_json(*usage).find("lastAuditAt"), std::string::npos);
}

// Subfolders, their contents and symbolic links are left out. The half-written derivative counts,
// since it takes up space like any other plain file.
TEST_F(StorageUsageTest, OnlyPlainFilesOfTheCacheFolderCount) {
  fs::create_directories(cache());
  write_bytes(cache() / "a-thumbnail-0123456789abcdef.jpg", 300);
  write_bytes(cache() / ".b-display.0123456789abcdef0123456789abcdef.tmp", 20);  // a derivative being written
  fs::create_directories(cache() / "folder");
  write_bytes(cache() / "folder" / "inside.jpg", 1000);
  write_bytes(dir.file("outside.jpg"), 5000);
  // Following this link would add the 5000 bytes of a file outside the cache.
  fs::create_symlink(dir.file("outside.jpg"), cache() / "link.jpg");

  auto inventory = lumivora::library::walk_cache_usage(catalog());
  ASSERT_TRUE(inventory) << inventory.error();
  EXPECT_EQ(inventory->size(), 2u);
  EXPECT_EQ(inventory->at("a-thumbnail-0123456789abcdef.jpg").size, 300u);
  EXPECT_TRUE(inventory->at("a-thumbnail-0123456789abcdef.jpg").modified.has_value());

  auto usage = compute_storage_usage(catalog());
  ASSERT_TRUE(usage) << usage.error();
  // 300 for the thumbnail plus 20 for the temporary file.
  EXPECT_EQ(usage->cache_bytes, 320u);
  EXPECT_EQ(usage->cache_file_count, 2u);
  EXPECT_EQ(usage->total_bytes, 320u + usage->catalog_bytes);
}

TEST_F(StorageUsageTest, LastAuditTimeAndSavedSettingsAreReported) {
  ASSERT_TRUE(lumivora::catalog::record_storage_audit_time(catalog(), 1500));
  auto usage = compute_storage_usage(catalog());
  ASSERT_TRUE(usage) << usage.error();
  // 1500 milliseconds after the epoch is one second and a half, written with no trailing zeros.
  EXPECT_EQ(usage->last_audit_at, "1970-01-01T00:00:01.5Z");
  EXPECT_EQ(usage->saved_edit_count, 0u);
}

TEST(StorageTime, TextOfMilliseconds) {
  // Fractions lose their trailing zeros, so 500 ms gives .5 and 0 ms gives no fraction. Negative
  // times round down to the second before: -1 becomes second 59 with .999. Times outside the
  // writable range fall back to the epoch.
  struct Case {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {1714552200000, "2024-05-01T08:30:00Z"},    {1714552200500, "2024-05-01T08:30:00.5Z"},
      {1714552200250, "2024-05-01T08:30:00.25Z"}, {1714552200125, "2024-05-01T08:30:00.125Z"},
      {-1, "1969-12-31T23:59:59.999Z"},           {std::numeric_limits<std::int64_t>::min(), "1970-01-01T00:00:00Z"},
      {253402300800000, "1970-01-01T00:00:00Z"}};  // year 10000
  for (const auto& c : cases) EXPECT_EQ(lumivora::library::format_storage_time(c.ms), c.text) << c.ms;
}

TEST(StorageTime, SumsSaturate) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // Plain unsigned addition would wrap round to 3 here, turning a huge size into a tiny one.
  EXPECT_EQ(lumivora::library::saturating_add(max - 1, 5), max);
  EXPECT_EQ(lumivora::library::saturating_add(2, 3), 5u);
}

}  // namespace

}  // namespace storage_usage_cases
