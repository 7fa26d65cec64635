#include "shell/quit_signals.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace lumivora::shell {
namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> signal_event{-1};

void on_quit_signal(int) {
  const int saved = errno;
  const std::uint64_t one = 1;
  if (const int fd = signal_event.load(); fd >= 0) (void)::write(fd, &one, sizeof one);
  errno = saved;
}

void set_action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kQuitSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

QuitSignals::QuitSignals(MainLoop& loop, std::function<void()> quit) : loop_(loop) {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return;  // without it the signals keep their default actions and still end the process
  signal_event.store(fd);
  loop_.watch(fd, [fd, quit = std::move(quit)] {
    std::uint64_t count = 0;
    (void)::read(fd, &count, sizeof count);
    quit();
  });
  set_action(&on_quit_signal);
}

QuitSignals::~QuitSignals() {
  const int fd = signal_event.exchange(-1);
  if (fd < 0) return;
  set_action(SIG_DFL);
  loop_.unwatch(fd);
  ::close(fd);
}

}  // namespace lumivora::shell
