#pragma once
// Values created once per process on first use.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include "models/failure.h"

namespace lumivora::models {

// The outcome of a set-up that runs at most once per process (the tour-print
// engine): a success is shared by every later caller; a failure is kept and
// returned again without trying the set-up a second time.
template <class T>
class OnceOutcome {
 public:
  using Outcome = models::Outcome<std::shared_ptr<T>>;

  // Runs `setup` on the first call only; later calls return its outcome.
  Outcome get(const std::function<Outcome()>& setup) {
    std::lock_guard lock(mutex_);
    if (!outcome_) outcome_ = setup();
    return *outcome_;
  }

 private:
  std::mutex mutex_;
  std::optional<Outcome> outcome_;
};

// The cancellation test handed to the steps of one Quick Remove run: true
// once the run's shared flag is set.
inline std::function<bool()> cancellation_test(std::shared_ptr<const std::atomic<bool>> flag) {
  return [flag = std::move(flag)] { return flag->load(std::memory_order_relaxed); };
}

}  // namespace lumivora::models
