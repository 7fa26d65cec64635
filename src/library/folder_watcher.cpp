#include "library/folder_watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "models/failure.h"
#include "platform/own_folders.h"
#include "platform/try.h"

namespace lumivora::library {

using models::fail;

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;

std::string os_error(int code) { return std::strerror(code); }

}  // namespace

struct FolderWatcher::State {
  std::string root;
  Callback callback;
  int inotify_fd = -1;
  int stop_fd = -1;
  int root_wd = -1;
  std::unordered_map<int, std::string> folders;  // watch descriptor -> folder path
  platform::OwnFolders own = platform::OwnFolders::current();
  std::thread thread;
  // Dropped by its own callback: the thread reports nothing more and frees the state as it ends.
  bool orphaned = false;

  void ask_stop() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_fd, &one, sizeof one);
  }

  ~State() {
    if (stop_fd >= 0) ask_stop();
    if (thread.joinable()) thread.join();
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // Watches `folder` and every folder below it. Reports the first failure
  // but keeps watching what it could.
  Outcome<void> add_tree(const std::string& folder) {
    if (is_own_folder(folder)) return {};
    int wd = ::inotify_add_watch(inotify_fd, folder.c_str(), kMask);
    if (wd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return {};  // vanished meanwhile
      return fail(errno == ENOSPC ? std::string("No inotify watches are left for " + folder)
                                  : os_error(errno) + ": " + folder);
    }
    folders[wd] = folder;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return {};
    Outcome<void> result;
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = folder + "/" + name;
      bool is_folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_folder = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (!is_folder) continue;
      auto added = add_tree(child);
      if (!added && result) result = added;
    }
    ::closedir(dir);
    return result;
  }

  // The program's own folders change with every preview it writes: no change
  // in them is the library's.
  bool is_own_folder(const std::string& folder) const {
    struct stat st {};
    return !own.empty() && ::lstat(folder.c_str(), &st) == 0 && own.is_own(st);
  }

  void report(const FolderWatchNotice& notice) {
    if (!orphaned) callback(notice);
  }

  void handle(const inotify_event& event, FolderChange& change) {
    if (event.mask & IN_Q_OVERFLOW) {
      report(FolderWatchError{"The folder watcher missed changes (event queue overflow)"});
      return;
    }
    auto folder = folders.find(event.wd);
    if (event.mask & IN_IGNORED) {
      if (folder != folders.end()) folders.erase(folder);
      if (event.wd == root_wd) report(FolderWatchError{"The library folder is no longer there: " + root});
      return;
    }
    if (folder == folders.end()) return;
    const std::string path = event.len ? folder->second + "/" + event.name : folder->second;
    if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
      own = platform::OwnFolders::current();  // one of them may be this new folder
      if (is_own_folder(path)) return;
      if (auto added = add_tree(path); !added) report(FolderWatchError{added.error().message()});
    }
    change.paths.push_back(path);
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        report(FolderWatchError{os_error(errno)});
        return;
      }
      if (fds[1].revents) return;
      ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        report(FolderWatchError{os_error(errno)});
        return;
      }
      FolderChange change;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        handle(*event, change);
        p += sizeof(inotify_event) + event->len;
      }
      if (!change.paths.empty()) report(change);
    }
  }
};

FolderWatcher::FolderWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A watcher whose callback drops the last hold on it (say, on what owns it) cannot join its
// own thread: the thread is left to end by itself, and frees the state when it does.
FolderWatcher::~FolderWatcher() {
  if (!state_ || state_->thread.get_id() != std::this_thread::get_id()) return;
  state_->orphaned = true;
  state_->ask_stop();
  state_->thread.detach();
  static_cast<void>(state_.release());
}

Outcome<std::unique_ptr<FolderWatcher>> FolderWatcher::start(const std::string& folder, Callback callback) {
  auto state = std::make_unique<State>();
  state->root = folder;
  state->callback = std::move(callback);
  state->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify_fd < 0) return fail(os_error(errno));
  state->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state->stop_fd < 0) return fail(os_error(errno));
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("The library folder cannot be watched: " + folder);
  // A root inside the program's own folders is left unwatched.
  LUMIVORA_TRY(state->own.holds(folder) ? Outcome<void>() : state->add_tree(folder));
  for (auto& [wd, path] : state->folders)
    if (path == folder) state->root_wd = wd;
  State* raw = state.get();
  state->thread = std::thread([raw] {
    raw->run();
    if (raw->orphaned) delete raw;
  });
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(state)));
}

}  // namespace lumivora::library
