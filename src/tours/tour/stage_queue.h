#pragma once
// A bounded first-in, first-out hand-over between two threads of the scan: the
// producer waits while it is full, so a slow stage sets the pace of the ones
// before it instead of letting their work pile up.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace lumivora::tour {

template <typename T>
class StageQueue {
 public:
  explicit StageQueue(std::size_t capacity) : capacity_(capacity) {}

  // Waits for room; false once the queue is closed (the item is dropped).
  bool push(T item) {
    std::unique_lock hold(lock_);
    room_.wait(hold, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    filled_.notify_one();
    return true;
  }

  // The oldest item, waiting for one; none once the queue is closed and drained.
  std::optional<T> pop() {
    std::unique_lock hold(lock_);
    filled_.wait(hold, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    room_.notify_one();
    return item;
  }

  // No more pushes; what is queued can still be taken.
  void close() {
    std::lock_guard hold(lock_);
    closed_ = true;
    room_.notify_all();
    filled_.notify_all();
  }

  // Closes and drops what is queued: the consumer stops after its current item.
  void abandon() {
    std::deque<T> dropped;
    {
      std::lock_guard hold(lock_);
      closed_ = true;
      dropped.swap(items_);
      room_.notify_all();
      filled_.notify_all();
    }
  }

 private:
  const std::size_t capacity_;
  std::mutex lock_;
  std::condition_variable room_, filled_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace lumivora::tour
