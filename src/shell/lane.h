#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumivora::shell {

// A bounded pool of threads that may block: at most `bound` of its tasks run
// at once, the rest wait in its queue. Threads start on demand. A task that
// waits for something slow (a dialog, a job of another lane) marks the wait
// with Lane::Waiting, and the lane may start another thread meanwhile (up to
// `max_threads`), so a wait never takes a place from the short work behind it.
class Lane {
 public:
  Lane(std::string name, unsigned bound, unsigned max_threads);
  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Queues `task`. False when the lane is stopped, or when it has no thread
  // and cannot start one (the task is then dropped, not run).
  bool post(std::function<void()> task);

  // Drops the queued tasks and joins every thread (running tasks end first).
  void stop();

  const std::string& name() const { return name_; }
  std::size_t thread_count() const;

  // The lane whose thread runs the caller; null on any other thread.
  static Lane* current();

  // While alive on a lane's thread, that thread counts as waiting, not as
  // running one of the lane's tasks. Does nothing on other threads.
  class Waiting {
   public:
    Waiting();
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    Lane* lane_;
  };

 private:
  void work();
  // The caller holds the mutex. Starts a thread when a queued task has none
  // to run it; answers false when one was needed and none could start.
  bool start_thread_if_needed();
  void join_finished();

  const std::string name_;
  const unsigned bound_;
  const unsigned max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  unsigned total_ = 0;    // live threads
  unsigned idle_ = 0;     // threads waiting for a task
  unsigned waiting_ = 0;  // threads inside a Waiting section
  bool stopping_ = false;
};

}  // namespace lumivora::shell
