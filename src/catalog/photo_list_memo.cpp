#include "catalog/photo_list_memo.h"

namespace lumivora::catalog {
namespace {

// Searches typed letter by letter each leave a total; a few dozen filters
// are more than a session pages through between two changes.
constexpr std::size_t kKeptFilters = 64;

}  // namespace

Result<PhotoListMemo::RowsState> PhotoListMemo::rows_state(const Connection& conn) {
  RowsState state;
  state.written = static_cast<std::int64_t>(sqlite3_total_changes64(conn.raw()));
  // Read inside the page's transaction, so it is the version the page reads.
  state.committed =
      LUMIVORA_TRY(conn.query_row<std::int64_t>("PRAGMA data_version", {}, [](const Row& r) { return r.i64(0); }));
  return state;
}

void PhotoListMemo::follow(const Connection& conn) {
  auto now = rows_state(conn);
  const RowsState state = now ? *now : RowsState{};
  if (state == kept_at_ && kept_against_state()) return;
  kept_at_ = state;
  totals_.clear();
  replies_.clear();
  reply_bytes_ = 0;
}

std::optional<std::uint64_t> PhotoListMemo::total(const std::string& filter) const {
  auto found = totals_.find(filter);
  if (found == totals_.end()) return std::nullopt;
  return found->second;
}

void PhotoListMemo::keep_total(const std::string& filter, std::uint64_t total) {
  if (!kept_against_state()) return;  // the state could not be read: nothing to keep it against
  if (totals_.size() >= kKeptFilters) totals_.clear();
  totals_[filter] = total;
}

const std::string* PhotoListMemo::reply(const std::string& page) const {
  auto found = replies_.find(page);
  return found == replies_.end() ? nullptr : &found->second;
}

void PhotoListMemo::keep_reply(const std::string& page, const std::string& reply) {
  if (!kept_against_state() || reply.size() > kKeptReplyMax) return;
  if (reply_bytes_ + reply.size() > kKeptRepliesBytes) {
    replies_.clear();
    reply_bytes_ = 0;
  }
  auto [at, added] = replies_.try_emplace(page, reply);
  if (added) reply_bytes_ += reply.size();
}

}  // namespace lumivora::catalog
