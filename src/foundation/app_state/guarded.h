#pragma once
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app_state/rw_mutex.h"
#include "models/failure.h"
#include "platform/try.h"

namespace lumivora::app_state {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

inline std::unexpected<Failure> poisoned_lock_error() { return models::fail(FailureKind::PoisonedLock, kPoisonedLock); }

// A mutex around a value that remembers a holder that failed (left by an
// exception) while holding it: every later user gets kPoisonedLock instead of
// the data, and the guard is released before the error is returned.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&&) noexcept = default;
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Lock(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Outcome<Lock> lock() {
    std::unique_lock guard(mutex_);
    if (poisoned_) return poisoned_lock_error();  // `guard` is released first
    return Lock(this, std::move(guard));
  }

  // Runs f(value) under the lock; answers its result, or kPoisonedLock.
  template <class F>
  auto with(F&& f) -> Outcome<std::invoke_result_t<F, T&>> {
    auto held = LUMIVORA_TRY(lock());
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      f(*held);
      return {};
    } else {
      return f(*held);
    }
  }

  bool poisoned() const {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

// A blocking reader-writer lock around a value; a writer that fails while
// holding it poisons it for everybody after. A waiting writer holds new
// readers off (see WriterPreferringMutex): one thread reads it at most once
// at a time.
template <class T>
class GuardedRw {
 public:
  template <class L, class Ref>
  class Held {
   public:
    Held(Held&&) noexcept = default;
    ~Held() {
      if constexpr (std::is_same_v<L, std::unique_lock<WriterPreferringMutex>>)
        if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    Ref operator*() const { return owner_->value_; }
    auto operator->() const { return &owner_->value_; }

   private:
    friend class GuardedRw;
    Held(GuardedRw* owner, L lock) : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    GuardedRw* owner_;
    L lock_;
    int exceptions_;
  };
  using ReadLock = Held<std::shared_lock<WriterPreferringMutex>, const T&>;
  using WriteLock = Held<std::unique_lock<WriterPreferringMutex>, T&>;

  GuardedRw() = default;
  explicit GuardedRw(T value) : value_(std::move(value)) {}

  Outcome<ReadLock> read() {
    std::shared_lock guard(mutex_);
    if (poisoned_) return poisoned_lock_error();
    return ReadLock(this, std::move(guard));
  }
  Outcome<WriteLock> write() {
    std::unique_lock guard(mutex_);
    if (poisoned_) return poisoned_lock_error();
    return WriteLock(this, std::move(guard));
  }

 private:
  WriterPreferringMutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

struct Unit {};

}  // namespace lumivora::app_state
