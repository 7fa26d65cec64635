#pragma once
#include <utility>  // before asio, for its coroutine support
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/lane.h"

namespace lumivora::shell {

// The lane of network transfers (uploads, downloads, update checks): a peer
// that stalls holds one of its threads, never one that serves the page.
inline constexpr std::string_view kNetworkLane = "network";

// The async runtime.
//
// The rule: a runtime worker (a thread of io()) never waits. It never runs a
// blocking job, never waits for a dialog, and never takes a lock that slow work
// may hold (the catalog, a cache lock, a scan's registry). Such work goes to a
// lane, where threads may block:
//   - the blocking lane (spawn_blocking): commands, scheme requests, file,
//     image, database and network work; short jobs only;
//   - long lanes (spawn_long): one lane per kind of long job ("library-scan",
//     audits, tour scans, batch exports), each bounded, so that a hundred
//     queued scans never hold up a photo, a video range or an export append.
// A lane task that must wait for something slow (a dialog, a long job) marks
// the wait with Lane::Waiting (wait_for does it), so the lane keeps its places
// for short work. Code on a runtime worker that needs blocking work posts it and
// is resumed by its completion: post_blocking(work, resume), or co_await
// blocking(work) in a coroutine spawned on io().
class Runtime {
 public:
  static constexpr unsigned kLongLaneBound = 2;

  // Starts `workers` runtime workers; when any are asked for, at least one
  // must start. With none, work posted waits until workers are added.
  Runtime(unsigned workers, unsigned blocking_bound);
  // Starts more workers until there are `total` (fewer under a process
  // limit); false when no worker runs. A start adds them once it is up.
  bool add_workers(unsigned total);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  std::size_t worker_count() const { return workers_.size(); }

  // A short continuation on a runtime worker: it must not block.
  void spawn(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }
  // Blocking work on the blocking lane. A task that cannot get a thread is
  // dropped (its owners see it as cancelled).
  void spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }
  // A long job in the bounded lane of its kind; queued jobs wait their turn.
  void spawn_long(std::string_view lane, std::function<void()> task);

  // Runs `work` on the blocking lane, then `resume(result)` on a runtime worker.
  template <class T>
  void post_blocking(std::function<T()> work, std::function<void(T)> resume) {
    spawn_blocking([this, work = std::move(work), resume = std::move(resume)]() mutable {
      auto result = std::make_shared<T>(work());
      spawn([resume = std::move(resume), result] { resume(std::move(*result)); });
    });
  }

  // In a coroutine on io(): runs `work` on the blocking lane and resumes with
  // its result, without holding the worker meanwhile.
  template <class T>
  boost::asio::awaitable<T> blocking(std::function<T()> work) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, T)>(
        [this, work = std::move(work)](auto handler) mutable {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto resume_on = boost::asio::get_associated_executor(*shared, io_.get_executor());
          spawn_blocking([work = std::move(work), shared, resume_on]() mutable {
            std::exception_ptr failure;
            std::optional<T> value;
            try {
              value.emplace(work());
            } catch (...) {
              failure = std::current_exception();
            }
            boost::asio::post(resume_on, [shared, failure, value = std::move(value)]() mutable {
              (*shared)(failure, value ? std::move(*value) : T{});
            });
          });
        },
        boost::asio::use_awaitable);
  }

  Lane& blocking_lane() { return blocking_; }
  // The named long lane (made on first use, with the long lanes' bound).
  Lane& long_lane(std::string_view name);
  // Makes the named long lane with its own bound, before its first use.
  void add_lane(std::string_view name, unsigned bound);

  // Stops the lanes (queued tasks are dropped, running ones end), then the workers.
  void stop();
  // True from the start of stop(): long work can end itself instead of
  // holding up the end of the program.
  bool stopping() const { return stopping_.load(); }

 private:
  bool start_worker();

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  Lane blocking_;
  std::mutex lanes_mutex_;
  std::map<std::string, std::unique_ptr<Lane>, std::less<>> long_lanes_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
  std::atomic<bool> stopping_{false};
};

// Runs `wait` (which blocks until something slow answers) as a marked wait of
// the calling lane thread; see Lane::Waiting.
template <class F>
auto wait_for(F&& wait) {
  Lane::Waiting waiting;
  return std::forward<F>(wait)();
}

}  // namespace lumivora::shell
