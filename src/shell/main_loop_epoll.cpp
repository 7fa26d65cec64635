/*
 * Sleeps in epoll until a watched descriptor is readable, then runs the callback stored under its
 * number. watch() and unwatch() keep the map and the epoll set in step. Nothing here is locked and
 * quit() only sets a flag without waking the wait, so calls belong on the loop's thread.
 */
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>

#include "shell/main_loop.h"

namespace lumivora::shell {
namespace {

class EpollLoop final : public MainLoop {
 public:
  EpollLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) throw std::runtime_error("cannot make the main loop");
  }
  ~EpollLoop() override { ::close(epoll_); }

  void watch(int fd, std::function<void()> on_readable) override {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) throw std::runtime_error("cannot watch a descriptor");
    watches_[fd] = std::move(on_readable);
  }

  void unwatch(int fd) override {
    if (watches_.erase(fd)) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  }

  void run() override {
    quit_ = false;
    epoll_event events[8];
    while (!quit_) {
      const int ready = ::epoll_wait(epoll_, events, 8, -1);
      // An interrupting signal gives -1 with EINTR; the loop below then runs zero times and the
      // wait starts again.
      if (ready < 0 && errno != EINTR) throw std::runtime_error("the main loop cannot wait");
      for (int i = 0; i < ready && !quit_; ++i) {
        // A call may unwatch this or a later descriptor.
        const auto found = watches_.find(events[i].data.fd);
        if (found == watches_.end()) continue;
        // A copy, because a callback that unwatches its own descriptor erases the stored function
        // while it is still running.
        const auto call = found->second;
        call();
      }
    }
  }

  void quit() override { quit_ = true; }

 private:
  int epoll_;
  std::map<int, std::function<void()>> watches_;
  bool quit_ = false;
};

}  // namespace

std::unique_ptr<MainLoop> make_headless_loop() { return std::make_unique<EpollLoop>(); }

}  // namespace lumivora::shell
