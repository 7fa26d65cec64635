/*
 * Runs posted tasks on threads that start on demand and leave when too many are running. post()
 * queues a task under the mutex and wakes or starts a thread; work() takes tasks in order of
 * arrival and runs them unlocked. A Waiting section takes its thread out of the running count, so
 * another can stand in for it. A leaving thread records its id, and a later post() or stop() joins
 * it.
 */
#include "shell/lane.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "shell/command_request.h"

namespace lumivora::shell {
namespace {

thread_local Lane* current_lane = nullptr;

void report_failed_task(const std::string& lane, const char* what) {
  const std::string line =
      "{\"event\":\"lane-task-failed\",\"lane\":" + json_quote(lane) + ",\"error\":" + json_quote(what) + "}\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// A bound of 0 becomes 1, and max_threads is raised to at least the bound; this reads bound_, so
// bound_ must stay declared before max_threads_.
Lane::Lane(std::string name, unsigned bound, unsigned max_threads)
    : name_(std::move(name)), bound_(std::max(bound, 1u)), max_threads_(std::max(max_threads, bound_)) {}

Lane::~Lane() { stop(); }

Lane* Lane::current() { return current_lane; }

std::size_t Lane::thread_count() const {
  std::lock_guard lock(mutex_);
  return total_;
}

bool Lane::post(std::function<void()> task) {
  std::function<void()> refused;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      refused = std::move(task);
    } else {
      join_finished();
      queue_.push_back(std::move(task));
      if (start_thread_if_needed()) {
        ready_.notify_one();
        return true;
      }
      // Reached only with no live thread at all, so nothing would ever run the task just queued.
      refused = std::move(queue_.back());
      queue_.pop_back();
    }
  }
  return false;  // `refused` is destroyed outside the lock: its owners may post again
}

bool Lane::start_thread_if_needed() {
  if (stopping_ || queue_.empty() || idle_ > 0) return true;
  // With a bound of 2, two threads and one of them waiting, 2 - 1 = 1 is below the bound, so a
  // third may start if max_threads allows it.
  if (total_ - waiting_ >= bound_ || total_ >= max_threads_) return true;  // the task waits its turn
  try {
    threads_.emplace_back([this] { work(); });
    ++total_;
  } catch (const std::system_error&) {
    // No thread now (a process or memory limit): a running thread takes the task later.
    return total_ > 0;
  }
  return true;
}

void Lane::join_finished() {
  for (const auto id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
    if (it == threads_.end()) continue;
    it->join();  // it has left its loop; nothing more to wait for
    threads_.erase(it);
  }
  finished_.clear();
}

void Lane::work() {
  current_lane = this;
  // Linux takes thread names of at most 15 characters and refuses longer ones.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // A thread beyond the bound, left over from a wait that ended, leaves.
    if (total_ - waiting_ > bound_) break;
    if (queue_.empty()) {
      ++idle_;
      ready_.wait(lock);
      --idle_;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      report_failed_task(name_, e.what());
    } catch (...) {
      report_failed_task(name_, "unknown failure");
    }
    // Destroys what the task captured before the mutex is taken again, since a destructor may post
    // to this lane.
    task = nullptr;
    lock.lock();
  }
  --total_;
  finished_.push_back(std::this_thread::get_id());
}

void Lane::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  dropped.clear();
  // Walked without the mutex, which the ending threads still need; with stopping_ set, post() and
  // Waiting no longer change threads_.
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  std::lock_guard lock(mutex_);
  threads_.clear();
  finished_.clear();
}

Lane::Waiting::Waiting() : lane_(current_lane) {
  if (!lane_) return;
  std::lock_guard lock(lane_->mutex_);
  ++lane_->waiting_;
  lane_->start_thread_if_needed();
}

Lane::Waiting::~Waiting() {
  if (!lane_) return;
  {
    std::lock_guard lock(lane_->mutex_);
    --lane_->waiting_;
  }
  // Wakes an idle thread to count again: with a bound of 2 and three threads, the end of the only
  // wait gives 3 - 0 > 2, and one leaves.
  lane_->ready_.notify_one();
}

}  // namespace lumivora::shell
