/*
 * Runs collect_query_rows against a real SQLite file and checks the rows it returns or the error
 * that replaces them. A fresh table of four rows is built before each test and deleted afterwards.
 * Tests prepare a statement through the fixture, pass it with a row reader, and finalize it
 * themselves before the database is closed.
 */
#include "model_helpers/catalog_rows.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumivora::model_helpers::catalog_rows_cases {
namespace {

class CatalogRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart. Tests within one process share the path,
    // so a file left behind would make the next CREATE TABLE fail.
    path_ = std::filesystem::temp_directory_path() / ("model-helpers-rows-" + std::to_string(::getpid()) + ".sqlite3");
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_,
                           "CREATE TABLE t(id INTEGER, name TEXT);"
                           "INSERT INTO t VALUES (1,'one'),(2,'two'),(3,NULL),(4,'four');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  void TearDown() override {
    // SQLite refuses to close a connection that still has unfinalized statements, so tests must
    // finalize theirs first. Closing comes before the file is removed.
    sqlite3_close(db_);
    std::filesystem::remove(path_);
  }
  // The caller owns the returned statement. EXPECT does not stop the test, so a bad query yields a
  // null statement here.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), SQLITE_OK);
    return statement;
  }

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

std::expected<std::string, std::string> read_name(sqlite3_stmt* statement) {
  // Column indexes start at 0, so 1 is name. The type is checked before the text is fetched,
  // because a NULL has no text to build a string from.
  if (sqlite3_column_type(statement, 1) != SQLITE_TEXT)
    return std::unexpected("Invalid column type Null at index: 1, name: name");
  // Copied at once, since SQLite's text pointer lasts only until the statement moves on or is
  // reset.
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
}

TEST_F(CatalogRows, RowsInQueryOrderOrTheFirstFailure) {
  // Leaving out id 3 avoids the NULL name, and descending ids give 4, 2, 1.
  sqlite3_stmt* some = prepare("SELECT id, name FROM t WHERE id <> 3 ORDER BY id DESC");
  EXPECT_EQ(collect_query_rows(some, read_name), (std::vector<std::string>{"four", "two", "one"}));
  // The statement was reset: it runs again from the start.
  EXPECT_EQ(collect_query_rows(some, read_name)->size(), 3u);
  sqlite3_finalize(some);

  sqlite3_stmt* all = prepare("SELECT id, name FROM t ORDER BY id");
  // Rows 1 and 2 read well before row 3 fails, yet the result holds just the error, not the two
  // names.
  const auto failed = collect_query_rows(all, read_name);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Invalid column type Null at index: 1, name: name");
  sqlite3_finalize(all);

  sqlite3_stmt* none = prepare("SELECT id, name FROM t WHERE id > 10");
  EXPECT_EQ(collect_query_rows(none, read_name), std::vector<std::string>{});
  sqlite3_finalize(none);
}

TEST_F(CatalogRows, StepFailureGivesSQLiteMessage) {
  // The positive counterpart of the smallest 64-bit integer does not fit, so SQLite fails while
  // stepping. The reader below cannot fail, which leaves the step as the source of the message.
  sqlite3_stmt* statement = prepare("SELECT abs(-9223372036854775808) FROM t");
  const auto failed = collect_query_rows(statement, [](sqlite3_stmt*) -> std::expected<int, std::string> { return 1; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "integer overflow");
  sqlite3_finalize(statement);
}

}  // namespace
}  // namespace lumivora::model_helpers::catalog_rows_cases
