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
// Made once and kept for the process's life: a handler never writes to a
// descriptor number that was closed and given to another file.
std::atomic<int> signal_event{-1};
// Whether a signal asks the loop to quit (from start-up until the watch is
// removed), or the program is ending already.
std::atomic<bool> relayed{false};

void on_quit_signal(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  if (relayed.load()) {
    const std::uint64_t one = 1;
    (void)::write(signal_event.load(), &one, sizeof one);
  } else if (info->si_pid != ::getpid()) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered with its default action once this handler returns
  }
  errno = saved;
}

}  // namespace

void catch_quit_signals() {
  if (signal_event.load() >= 0) {
    relayed.store(true);
    return;
  }
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return;  // without it the signals keep their default actions and still end the process
  signal_event.store(fd);
  relayed.store(true);
  struct sigaction action {};
  action.sa_sigaction = &on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  for (int signal : kQuitSignals) sigaction(signal, &action, nullptr);
}

QuitSignals::QuitSignals(MainLoop& loop, std::function<void()> quit) : loop_(loop) {
  catch_quit_signals();
  fd_ = signal_event.load();
  if (fd_ < 0) return;
  loop_.watch(fd_, [fd = fd_, quit = std::move(quit)] {
    std::uint64_t count = 0;
    (void)::read(fd, &count, sizeof count);
    quit();
  });
}

QuitSignals::~QuitSignals() {
  if (fd_ < 0) return;
  relayed.store(false);
  loop_.unwatch(fd_);
}

}  // namespace lumivora::shell
