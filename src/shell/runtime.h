#pragma once
#include <utility>  // before asio, for its coroutine support
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace lumivora::shell {

// The async runtime: an io_context run by a few worker threads for commands,
// scheme tasks and event-driven work, and a bounded blocking pool for file,
// image, database and network work.
class Runtime {
 public:
  Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }

  void spawn(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }
  void spawn_blocking(std::function<void()> task) { boost::asio::post(blocking_, std::move(task)); }

  void stop();
  // True from the start of stop(): long work can end itself instead of
  // holding up the end of the program.
  bool stopping() const { return stopping_.load(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace lumivora::shell
