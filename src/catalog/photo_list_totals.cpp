#include "catalog/photo_list_totals.h"

namespace lumivora::catalog {
namespace {

// Searches typed letter by letter each leave a total; a few dozen filters
// are more than a session pages through between two changes.
constexpr std::size_t kKeptFilters = 64;

}  // namespace

Result<PhotoListTotals::RowsState> PhotoListTotals::rows_state(const Connection& conn) {
  RowsState state;
  state.written = static_cast<std::int64_t>(sqlite3_total_changes64(conn.raw()));
  // Read inside the page's transaction, so it is the version the page reads.
  state.committed =
      LUMIVORA_TRY(conn.query_row<std::int64_t>("PRAGMA data_version", {}, [](const Row& r) { return r.i64(0); }));
  return state;
}

std::optional<std::uint64_t> PhotoListTotals::find(const Connection& conn, const std::string& filter) {
  auto now = rows_state(conn);
  if (!now) {
    counted_at_ = {};
    totals_.clear();
    return std::nullopt;
  }
  if (*now != counted_at_) {
    counted_at_ = *now;
    totals_.clear();
    return std::nullopt;
  }
  auto found = totals_.find(filter);
  if (found == totals_.end()) return std::nullopt;
  return found->second;
}

void PhotoListTotals::keep(const std::string& filter, std::uint64_t total) {
  if (counted_at_.written < 0) return;  // the state could not be read: nothing to keep it against
  if (totals_.size() >= kKeptFilters) totals_.clear();
  totals_[filter] = total;
}

}  // namespace lumivora::catalog
