/*
 * Answers file dialogs from a script file instead of showing them, and wraps any Dialogs so that
 * its picks count as waits of the lane. A scripted pick claims the next line number, then reads
 * that line until it holds an answer or close() is called.
 */
#include "shell/dialogs.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "shell/lane.h"

namespace lumivora::shell {
namespace {

constexpr std::string_view kHoldLine = "hold";
constexpr auto kHoldRecheck = std::chrono::milliseconds(20);

// Empty fields are kept: "a", a tab and "b" give two paths, while a trailing tab gives an empty
// last path.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (true) {
    const auto tab = line.find('\t', start);
    paths.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return paths;
}

class ScriptedDialogs final : public Dialogs {
 public:
  explicit ScriptedDialogs(std::string file) : file_(std::move(file)) {}

  std::optional<std::vector<std::string>> pick(const DialogRequest&) override {
    std::unique_lock lock(mutex_);
    // The number is claimed before any waiting, so a held dialog keeps its line while later
    // dialogs take the following ones.
    const std::size_t index = next_++;
    if (file_.empty()) return std::nullopt;
    for (;;) {
      if (closed_) return std::nullopt;
      auto line = line_at(index);
      if (!line || line->empty()) return std::nullopt;
      if (*line != kHoldLine) return split_tabs(*line);
      // An open dialog: the user has not answered yet. Other dialogs may open meanwhile.
      changed_.wait_for(lock, kHoldRecheck);
    }
  }

  void close() override {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::optional<std::string> line_at(std::size_t index) const {
    std::ifstream in(file_);
    std::string line;
    // Index 2 needs three successful reads. A file that is too short or cannot be opened gives
    // none, which pick treats as a cancel.
    for (std::size_t i = 0; i <= index; ++i)
      if (!std::getline(in, line)) return std::nullopt;
    return line;
  }

  std::string file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  bool closed_ = false;
};

class WaitingDialogs final : public Dialogs {
 public:
  explicit WaitingDialogs(std::unique_ptr<Dialogs> inner) : inner_(std::move(inner)) {}
  std::optional<std::vector<std::string>> pick(const DialogRequest& request) override {
    // Must stay alive until the inner pick returns, as the wait is marked for this object's
    // lifetime.
    Lane::Waiting waiting;
    return inner_->pick(request);
  }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<Dialogs> inner_;
};

}  // namespace

std::unique_ptr<Dialogs> make_scripted_dialogs(std::string answers_file) {
  return std::make_unique<ScriptedDialogs>(std::move(answers_file));
}

std::unique_ptr<Dialogs> waiting_dialogs(std::unique_ptr<Dialogs> dialogs) {
  return std::make_unique<WaitingDialogs>(std::move(dialogs));
}

}  // namespace lumivora::shell
