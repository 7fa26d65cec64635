// The derivative index over a real catalog: a kept file lasts until the
// catalog's writer changes a row, and only for the catalog it was read from.
#include <gtest/gtest.h>

#include <filesystem>

#include "catalog/catalog.h"
#include "catalog/library_roots.h"
#include "fixtures.h"
#include "library/derivative_cache_index.h"

namespace derivative_cache_index_cases {

using lumivora::library::DerivativeIndex;
namespace catalog = lumivora::catalog;
namespace fs = std::filesystem;

std::shared_ptr<catalog::Catalog> open_catalog(const photo_engine_test::TempDir& dir, const std::string& name) {
  fs::create_directories(dir.file(name));
  return catalog::init_catalog(dir.file(name + "/library.sqlite3").string(), dir.file(name + "/photos").string())
      .value();
}

TEST(DerivativeIndex, KeepsAFileUntilTheCatalogIsWritten) {
  photo_engine_test::TempDir dir;
  auto catalog = open_catalog(dir, "one");
  DerivativeIndex index;
  const auto before = DerivativeIndex::writes_of(*catalog);
  index.keep(catalog, before, "thumbnail", "p1", "/cache/p1-thumbnail.jpg");
  EXPECT_EQ(index.find(catalog, "thumbnail", "p1"), "/cache/p1-thumbnail.jpg");
  EXPECT_EQ(index.find(catalog, "display", "p1"), std::nullopt);
  EXPECT_EQ(index.find(catalog, "thumbnail", "p2"), std::nullopt);

  // Reading through the writer changes no row.
  ASSERT_TRUE(catalog->with_connection([](const catalog::Connection& conn) {
    return conn.query_row<std::int64_t>("SELECT COUNT(*) FROM photos", {},
                                        [](const catalog::Row& r) { return r.i64(0); });
  }));
  EXPECT_EQ(index.find(catalog, "thumbnail", "p1"), "/cache/p1-thumbnail.jpg");
  // Another catalog was never read for it.
  auto other = open_catalog(dir, "two");
  EXPECT_EQ(index.find(other, "thumbnail", "p1"), std::nullopt);

  fs::create_directories(dir.file("pictures"));
  ASSERT_TRUE(catalog::add_library_root(*catalog, dir.file("pictures").string(), std::nullopt));
  EXPECT_NE(DerivativeIndex::writes_of(*catalog), before);
  EXPECT_EQ(index.find(catalog, "thumbnail", "p1"), std::nullopt);
  // An answer read before that write is not kept; one read after it is.
  index.keep(catalog, before, "thumbnail", "p1", "/cache/p1-thumbnail.jpg");
  EXPECT_EQ(index.find(catalog, "thumbnail", "p1"), std::nullopt);
  index.keep(catalog, DerivativeIndex::writes_of(*catalog), "thumbnail", "p1", "/cache/p1-thumbnail-new.jpg");
  EXPECT_EQ(index.find(catalog, "thumbnail", "p1"), "/cache/p1-thumbnail-new.jpg");
}

}  // namespace derivative_cache_index_cases
