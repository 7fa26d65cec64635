#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "models/failure.h"

namespace lumivora::library {

// A change under the watched folder: the paths it names (may be empty).
struct FolderChange {
  std::vector<std::string> paths;
};
// The watcher could not keep up or lost part of the tree: the caller must
// assume it missed changes (queue overflow, no watch slots left, root gone).
struct FolderWatchError {
  std::string message;
};
using FolderWatchNotice = std::variant<FolderChange, FolderWatchError>;

// Recursive change notification on one folder with inotify: one watch per
// folder, folders that appear later are added, links are not followed.
// The callback runs on the watcher's own thread. Destroying the watcher
// stops the thread and removes every watch.
class FolderWatcher {
 public:
  using Callback = std::function<void(const FolderWatchNotice&)>;
  static Outcome<std::unique_ptr<FolderWatcher>> start(const std::string& folder, Callback callback);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

 private:
  struct State;
  explicit FolderWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lumivora::library
