#pragma once
#include <memory>
#include <string>

#include "models/failure.h"

namespace lumivora::shell {

// Opens URLs and files with the system's default handlers and shows files in
// the file manager.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Outcome<void> open_url(const std::string& url) = 0;
  virtual Outcome<void> open_path(const std::string& path) = 0;
  virtual Outcome<void> reveal(const std::string& path) = 0;
};

// GIO's default handlers; reveal asks the desktop's file manager over D-Bus
// and falls back to opening the containing folder.
std::unique_ptr<Opener> make_system_opener();

// For tests: appends "open-url\t<url>", "open-path\t<path>" or "reveal\t<path>"
// lines to the file instead of starting programs (LUMIVORA_TEST_OPENER_LOG, read
// by a build with test hooks).
std::unique_ptr<Opener> make_logging_opener(std::string log_file);

}  // namespace lumivora::shell
