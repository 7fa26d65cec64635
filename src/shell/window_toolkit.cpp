/*
 * Opens the window library on the first call; the static keeps that outcome, a failure included,
 * for later calls.
 */
#include "shell/window_toolkit.h"

#include "program_module/program_module.h"

namespace lumivora::shell {

std::expected<const WindowToolkit*, std::string> load_window_toolkit() {
  static const auto toolkit =
      program_module::open_module<WindowToolkit>({kWindowToolkitFile, kWindowToolkitEntry, "window library"});
  return toolkit;
}

}  // namespace lumivora::shell
