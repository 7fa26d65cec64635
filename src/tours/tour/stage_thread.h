#pragma once
// A stage of the scan on a thread of its own: it takes the items handed to it
// in order, through a bounded queue, and works on each in turn.
#include <cstddef>
#include <functional>
#include <thread>
#include <utility>

#include "tour/stage_queue.h"

namespace lumivora::tour {

template <typename T>
class StageThread {
 public:
  StageThread(std::size_t capacity, std::function<void(T&)> work) : queue_(capacity), work_(std::move(work)) {}
  // A stage left early (a cancel, a failed read) drops what is queued and ends
  // after its current item.
  ~StageThread() { queue_.abandon(); }
  StageThread(const StageThread&) = delete;
  StageThread& operator=(const StageThread&) = delete;

  // Waits while the stage is `capacity` items behind.
  void push(T item) { queue_.push(std::move(item)); }

  // Works through everything handed over, then ends the thread.
  void finish() {
    queue_.close();
    if (thread_.joinable()) thread_.join();
  }

 private:
  StageQueue<T> queue_;
  std::function<void(T&)> work_;
  std::jthread thread_{[this] {
    while (std::optional<T> item = queue_.pop()) work_(*item);
  }};  // last: joined before the queue and the work go
};

}  // namespace lumivora::tour
