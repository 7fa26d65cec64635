/*
 * Readers and writers sleep on separate condition variables under one mutex, and the thread that
 * leaves decides which side to wake.
 */
#include "app_state/rw_mutex.h"

namespace lumivora::app_state {

void WriterPreferringMutex::lock() {
  std::unique_lock hold(mutex_);
  // Counted before the wait, so lock_shared() holds back new readers while the current ones drain.
  ++waiting_writers_;
  writer_may_enter_.wait(hold, [&] { return !writer_ && readers_ == 0; });
  --waiting_writers_;
  writer_ = true;
}

void WriterPreferringMutex::unlock() {
  bool writer_next = false;
  {
    std::lock_guard hold(mutex_);
    writer_ = false;
    writer_next = waiting_writers_ > 0;
  }
  // Queued writers go first; the readers are woken when the last one leaves.
  if (writer_next) writer_may_enter_.notify_one();
  else readers_may_enter_.notify_all();
}

void WriterPreferringMutex::lock_shared() {
  std::unique_lock hold(mutex_);
  readers_may_enter_.wait(hold, [&] { return !writer_ && waiting_writers_ == 0; });
  ++readers_;
}

void WriterPreferringMutex::unlock_shared() {
  bool last = false;
  {
    std::lock_guard hold(mutex_);
    // With two writers queued, the last reader wakes one, whose unlock() wakes the other.
    last = --readers_ == 0 && waiting_writers_ > 0;
  }
  if (last) writer_may_enter_.notify_one();
}

}  // namespace lumivora::app_state
