#include "shell/dialogs.h"

#include <fstream>
#include <mutex>

namespace lumivora::shell {
namespace {

class ScriptedDialogs final : public Dialogs {
 public:
  explicit ScriptedDialogs(std::string file) : file_(std::move(file)) {}

  std::optional<std::vector<std::string>> pick(const DialogRequest&) override {
    std::lock_guard lock(mutex_);
    const std::size_t index = next_++;
    if (file_.empty()) return std::nullopt;
    std::ifstream in(file_);
    std::string line;
    for (std::size_t i = 0; i <= index; ++i)
      if (!std::getline(in, line)) return std::nullopt;
    if (line.empty()) return std::nullopt;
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

 private:
  std::string file_;
  std::mutex mutex_;
  std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<Dialogs> make_scripted_dialogs(std::string answers_file) {
  return std::make_unique<ScriptedDialogs>(std::move(answers_file));
}

}  // namespace lumivora::shell
