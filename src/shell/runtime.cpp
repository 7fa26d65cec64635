#include "shell/runtime.h"

#include <pthread.h>

#include <stdexcept>
#include <system_error>

namespace lumivora::shell {
namespace {

// Blocking tasks that wait (dialogs, long jobs) may leave this many threads
// beside the bound before new waits stop adding threads.
constexpr unsigned kWaitingHeadroom = 56;

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_bound)
    : guard_(boost::asio::make_work_guard(io_)),
      blocking_("blocking", blocking_bound, blocking_bound + kWaitingHeadroom) {
  if (workers > 0 && !add_workers(workers)) throw std::runtime_error("cannot start the runtime's threads");
}

bool Runtime::start_worker() {
  try {
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "runtime");
      io_.run();
    });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool Runtime::add_workers(unsigned total) {
  // Fewer workers under a process limit: one is enough to serve.
  while (!stopped_ && workers_.size() < total && start_worker()) {}
  return !workers_.empty();
}

Runtime::~Runtime() { stop(); }

Lane& Runtime::long_lane(std::string_view name) {
  std::lock_guard lock(lanes_mutex_);
  auto it = long_lanes_.find(name);
  if (it == long_lanes_.end())
    it = long_lanes_
             .emplace(std::string(name),
                      std::make_unique<Lane>(std::string(name), kLongLaneBound, kLongLaneBound + kWaitingHeadroom))
             .first;
  return *it->second;
}

void Runtime::add_lane(std::string_view name, unsigned bound) {
  std::lock_guard lock(lanes_mutex_);
  if (!long_lanes_.contains(name))
    long_lanes_.emplace(std::string(name), std::make_unique<Lane>(std::string(name), bound, bound + kWaitingHeadroom));
}

void Runtime::spawn_long(std::string_view lane, std::function<void()> task) {
  // Posting moves the task only when it is taken, so a refusal keeps it here.
  auto shared = std::make_shared<std::function<void()>>(std::move(task));
  if (!long_lane(lane).post([shared] { (*shared)(); })) spawn_blocking([shared] { (*shared)(); });
}

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  // Lanes first: their tasks may still hand completions to the workers.
  {
    std::lock_guard lock(lanes_mutex_);
    for (auto& [name, lane] : long_lanes_) lane->stop();
  }
  blocking_.stop();
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
}

}  // namespace lumivora::shell
