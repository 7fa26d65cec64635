#pragma once
#include <sqlite3.h>

#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Collects every row of a prepared catalog query into a list. Runs while the
// caller holds the catalog lock.
namespace lumivora::model_helpers {

// Steps `statement` (parameters already bound) and hands each row to
// `read_row`, which gives std::expected<Record, std::string>. The first step
// or reader failure ends the collection: no partial list. The statement is
// reset afterwards in every case.
template <class RowReader>
auto collect_query_rows(sqlite3_stmt* statement, RowReader&& read_row)
    -> std::expected<std::vector<typename std::invoke_result_t<RowReader&, sqlite3_stmt*>::value_type>, std::string> {
  using Record = typename std::invoke_result_t<RowReader&, sqlite3_stmt*>::value_type;
  struct ResetOnExit {
    sqlite3_stmt* statement;
    ~ResetOnExit() { sqlite3_reset(statement); }
  } reset{statement};
  std::vector<Record> rows;
  while (true) {
    const int result = sqlite3_step(statement);
    if (result == SQLITE_DONE) return rows;
    if (result != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(sqlite3_db_handle(statement))));
    auto record = read_row(statement);
    if (!record) return std::unexpected(std::move(record.error()));
    rows.push_back(std::move(*record));
  }
}

}  // namespace lumivora::model_helpers
