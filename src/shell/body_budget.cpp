/*
 * Keeps the bytes held by all request bodies within one shared budget. Each Hold takes a rising
 * ticket, reserves bytes as its body grows and returns them all when destroyed; finish_reading
 * gives up only its place in the queue.
 */
#include "shell/body_budget.h"

namespace lumivora::shell {

BodyBudget::Hold::Hold(BodyBudget& budget, std::uint64_t declared)
    : budget_(budget), declared_(declared), ticket_([&] {
        std::lock_guard lock(budget.mutex_);
        const std::uint64_t ticket = budget.next_ticket_++;
        budget.reading_.insert(ticket);
        return ticket;
      }()) {}

BodyBudget::Hold::~Hold() {
  std::lock_guard lock(budget_.mutex_);
  budget_.held_ -= bytes_;
  if (reading_) budget_.reading_.erase(ticket_);
}

bool BodyBudget::Hold::try_grow_to(std::uint64_t bytes) {
  if (bytes <= bytes_) return true;
  const std::uint64_t more = bytes - bytes_;
  std::lock_guard lock(budget_.mutex_);
  const std::uint64_t after = budget_.held_ + more;
  // While reading_ is true the set holds at least this ticket, so begin() is valid.
  const bool oldest = reading_ && *budget_.reading_.begin() == ticket_;
  // With a budget of 100, 90 held and 50 declared, growing by 30 gives 120: refused, unless this
  // is the oldest, whose limit is 150.
  if (after > budget_.budget_ && !(oldest && after <= budget_.budget_ + declared_)) return false;
  budget_.held_ = after;
  bytes_ = bytes;
  return true;
}

void BodyBudget::Hold::finish_reading() {
  std::lock_guard lock(budget_.mutex_);
  if (reading_) budget_.reading_.erase(ticket_);
  reading_ = false;
}

std::uint64_t BodyBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace lumivora::shell
