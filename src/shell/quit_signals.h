#pragma once
// SIGINT, SIGTERM and SIGHUP quit the main loop. GLib's own signal sources
// start its worker thread to relay a signal, a thread every start would pay
// for before its first line; here the handler writes to an eventfd that the
// main loop watches.
#include <functional>

#include "shell/main_loop.h"

namespace lumivora::shell {

// Keeps the signals from here on: one that comes while the program starts
// (before any loop watches) quits the loop as soon as it runs. Idempotent.
void catch_quit_signals();

class QuitSignals {
 public:
  // Catches the signals (if not yet) and watches them on `loop`. One at a time.
  QuitSignals(MainLoop& loop, std::function<void()> quit);
  // Removes the watch. A signal sent from outside then has its default action
  // again; one the process raises itself (a library whose message bus went
  // away while the program ends) is let pass: the program is ending already.
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  MainLoop& loop_;
  int fd_ = -1;
};

}  // namespace lumivora::shell
