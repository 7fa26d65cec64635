#pragma once
// SIGINT, SIGTERM and SIGHUP quit the main loop. GLib's own signal sources
// start its worker thread to relay a signal, a thread every start would pay
// for before its first line; here the handler writes to an eventfd that the
// main loop watches.
#include <functional>

#include "shell/main_loop.h"

namespace lumivora::shell {

class QuitSignals {
 public:
  // Installs the handlers and the watch on `loop`. One at a time.
  QuitSignals(MainLoop& loop, std::function<void()> quit);
  // Removes the watch and gives the signals their default actions back.
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  MainLoop& loop_;
};

}  // namespace lumivora::shell
