#pragma once
// The photo list's totals, one per filter, kept while the catalog's rows stay
// as they were: paging through a list of 100,000 photos counts them once, not
// once per page. Any row written through the catalog's connection (a scan, a
// removal, a root added or removed, an override) or committed by another
// connection sets every total aside; the next page counts its filter again.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "catalog/database.h"

namespace lumivora::catalog {

class PhotoListTotals {
 public:
  // Both under the catalog lock, inside the read transaction of the page.
  std::optional<std::uint64_t> find(const Connection& conn, const std::string& filter);
  void keep(const std::string& filter, std::uint64_t total);

 private:
  // The rows this connection has written and the version of the file others
  // have committed, as they stood when the totals were counted.
  struct RowsState {
    std::int64_t written = -1;
    std::int64_t committed = -1;
    friend bool operator==(const RowsState&, const RowsState&) = default;
  };
  static Result<RowsState> rows_state(const Connection& conn);

  RowsState counted_at_;
  std::map<std::string, std::uint64_t> totals_;
};

}  // namespace lumivora::catalog
