#pragma once
// What the photo list keeps between calls while the catalog's rows stay as
// they were: each counted filter's total (kind, media or search; a root's
// total is kept by the catalog itself, photo_list_totals.h), so paging through
// a list counts it once, not once per page, and the replies of small pages (a
// page asked again is answered without reading a row). Any row written through
// the connection (a scan, a removal, a root added or removed, an override, an
// edit) or committed by another connection sets everything aside.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "catalog/database.h"

namespace lumivora::catalog {

class PhotoListMemo {
 public:
  // Replies larger than this are not kept: whole lists are asked once, pages again and again.
  static constexpr std::size_t kKeptReplyMax = std::size_t{1} << 20;
  // The kept replies' bytes on one connection, at most.
  static constexpr std::size_t kKeptRepliesBytes = std::size_t{4} << 20;

  // Under the connection's lock, inside the read transaction of the page,
  // before anything kept is looked up: sets everything aside when the rows
  // changed since it was kept.
  void follow(const Connection& conn);

  std::optional<std::uint64_t> total(const std::string& filter) const;
  void keep_total(const std::string& filter, std::uint64_t total);
  const std::string* reply(const std::string& page) const;
  void keep_reply(const std::string& page, const std::string& reply);

 private:
  // The rows this connection has written and the version of the file others
  // have committed, as they stood when the kept values were made.
  struct RowsState {
    std::int64_t written = -1;
    std::int64_t committed = -1;
    friend bool operator==(const RowsState&, const RowsState&) = default;
  };
  static Result<RowsState> rows_state(const Connection& conn);
  bool kept_against_state() const { return kept_at_.written >= 0; }

  RowsState kept_at_;
  std::map<std::string, std::uint64_t> totals_;
  std::map<std::string, std::string> replies_;
  std::size_t reply_bytes_ = 0;
};

}  // namespace lumivora::catalog
