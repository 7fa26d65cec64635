/*
 * Sends URLs and files to the desktop through a library loaded on demand, or records the requests
 * in a log. In the system opener, paths first become file URIs, and launch_uri() is the common way
 * out, where a library that cannot load and a launch that fails both come back as a Failure.
 */
#include "shell/opener.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/uri.h"
#include "shell/opener_module.h"

namespace lumivora::shell {
namespace {

using models::fail;

// GIO lives in "lumivora-opener.so", opened on the first open or reveal (from
// any thread) and kept.
const std::expected<const OpenerModule*, std::string>& opener_module() {
  // The static is initialized once even when several threads arrive together. An error result is
  // kept too, so later calls return it without trying again.
  static const auto module = program_module::open_module<OpenerModule>(kOpenerModule);
  return module;
}

Outcome<void> launch_uri(const std::string& uri) {
  if (!opener_module()) return fail(opener_module().error());
  auto launched = (*opener_module())->launch_uri(uri);
  if (!launched) return fail(launched.error());
  return {};
}

// An empty string stands for a path that has no URI; callers check for it before going on.
std::string file_uri(const std::string& path) { return platform::file_url_from_path(path).value_or(""); }

class SystemOpener final : public Opener {
 public:
  Outcome<void> open_url(const std::string& url) override { return launch_uri(url); }

  Outcome<void> open_path(const std::string& path) override {
    const auto uri = file_uri(path);
    if (uri.empty()) return fail("The path cannot be opened");
    return launch_uri(uri);
  }

  Outcome<void> reveal(const std::string& path) override {
    const auto uri = file_uri(path);
    if (uri.empty()) return fail("The path cannot be shown");
    // The load check comes first because the table may be dereferenced only when the library
    // opened.
    if (opener_module() && (*opener_module())->show_in_file_manager(uri)) return {};
    // For "/a/b.png" this opens "/a". If the library did not load, this call returns the load
    // error.
    return open_path(std::filesystem::path(path).parent_path().string());
  }
};

class LoggingOpener final : public Opener {
 public:
  explicit LoggingOpener(std::string file) : file_(std::move(file)) {}
  Outcome<void> open_url(const std::string& url) override { return log("open-url", url); }
  Outcome<void> open_path(const std::string& path) override { return log("open-path", path); }
  Outcome<void> reveal(const std::string& path) override { return log("reveal", path); }

 private:
  Outcome<void> log(const char* what, const std::string& target) {
    // Keeps lines from different threads from mixing in the file.
    std::lock_guard lock(mutex_);
    std::ofstream out(file_, std::ios::app);
    out << what << '\t' << target << '\n';
    if (!out) return fail("cannot write " + file_);
    return {};
  }
  std::string file_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() { return std::make_unique<SystemOpener>(); }
std::unique_ptr<Opener> make_logging_opener(std::string log_file) {
  return std::make_unique<LoggingOpener>(std::move(log_file));
}

}  // namespace lumivora::shell
