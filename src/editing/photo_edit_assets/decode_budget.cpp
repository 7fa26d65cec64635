/*
 * Admits reservations strictly by ticket number, with one mutex over the counters and one
 * condition variable for decodes and observers alike, hence notify_all throughout.
 */
#include "photo_edit_assets/decode_budget.h"

#include <algorithm>

#include "photo_edit_assets/asset_files.h"

namespace lumivora::photo_edit_assets {

DecodeBudget::Grant DecodeBudget::reserve(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  changed_.notify_all();
  // A small request also waits behind an earlier large one. With a limit of 100, a request for 150
  // enters at used_ 0; the min then makes the free space 0 instead of wrapping.
  changed_.wait(lock, [&] { return ticket == serving_ && (used_ == 0 || bytes <= limit_ - std::min(used_, limit_)); });
  ++serving_;
  used_ += bytes;
  // The next ticket may fit beside this one.
  changed_.notify_all();
  return Grant(this, bytes);
}

void DecodeBudget::release(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  changed_.notify_all();
}

std::uint64_t DecodeBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void DecodeBudget::wait_until_waiting(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return next_ticket_ - serving_ >= count; });
}

DecodeBudget& asset_decode_budget() {
  // 2 x 67,108,864 pixels x 4 bytes = 536,870,912.
  static DecodeBudget budget(2 * kMaxAssetPixels * 4);
  return budget;
}

}  // namespace lumivora::photo_edit_assets
