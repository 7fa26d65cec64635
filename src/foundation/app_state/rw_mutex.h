#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lumivora::app_state {

// A reader-writer mutex that prefers writers: once a writer waits, no new
// reader enters, so a steady stream of readers cannot hold a writer off
// (glibc's std::shared_mutex lets readers in as long as one is inside).
// The price: a thread must never take the shared side twice, nor wait while
// holding it for another thread that needs it, or it deadlocks as soon as a
// writer queues in between. Meets the Lockable and SharedLockable
// requirements of std::unique_lock and std::shared_lock.
class WriterPreferringMutex {
 public:
  WriterPreferringMutex() = default;
  WriterPreferringMutex(const WriterPreferringMutex&) = delete;
  WriterPreferringMutex& operator=(const WriterPreferringMutex&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  std::mutex mutex_;
  std::condition_variable readers_may_enter_;
  std::condition_variable writer_may_enter_;
  std::uint32_t readers_ = 0;
  std::uint32_t waiting_writers_ = 0;
  bool writer_ = false;
};

}  // namespace lumivora::app_state
