#include "library/scan_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "json/json.h"
#include "library/derivative_cache.h"
#include "library/diagnostics.h"
#include "library/library_scan.h"
#include "library_video/video_files.h"
#include "models/failure.h"
#include "platform/file_identity.h"
#include "platform/os_error.h"
#include "platform/own_folders.h"
#include "platform/try.h"

namespace lumivora::library {
namespace {

// One pass over the folder tree. Each plain file costs its listing entry and
// one stat; the volume number is read once per folder. One path buffer is
// reused for every entry, so only the files taken allocate.
class TreeWalk {
 public:
  TreeWalk(const app_state::NativeState& state, const app_state::CancelFlag& cancel, const std::string& root_id,
           const std::string& root_path)
      : state_(state),
        cancel_(cancel),
        root_id_(root_id),
        root_path_(root_path),
        path_(root_path),
        own_(platform::OwnFolders::current()) {}

  // A root that lies in the program's own folders has nothing to take.
  ScanStatus walk() { return own_.holds(root_path_) ? ScanStatus{} : walk_folder(); }
  TreeListing listing;

 private:
  // Lists the folder at path_; path_ is as it was when this returns.
  ScanStatus walk_folder() {
    DIR* dir = ::opendir(path_.c_str());
    if (!dir) {
      entry_error(errno);
      return {};
    }
    // Every plain file listed here lies on the folder's file system.
    const auto volume = platform::volume_serial_of(::dirfd(dir));
    const std::uint64_t volume_serial = volume ? *volume : 0;
    const std::size_t folder_length = path_.size();
    ScanStatus result;
    while (result) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) entry_error(errno);
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      path_.append("/").append(name);
      result = visit(dir, entry, volume_serial);
      path_.resize(folder_length);
    }
    ::closedir(dir);
    return result;
  }

  ScanStatus visit(DIR* dir, const dirent* entry, std::uint64_t volume_serial) {
    if (auto stop = check_scan_interrupted(cancel_, update_pending(state_)); !stop) return stop;
    unsigned char type = entry->d_type;
    struct stat st {};
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry_error(errno);
        return {};
      }
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (type == DT_DIR) return own_folder(dir, entry, have_stat ? &st : nullptr) ? ScanStatus{} : walk_folder();
    if (type != DT_REG || !wanted(entry->d_name)) return {};
    if (!have_stat) have_stat = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    std::optional<PhotoFileStamp> stamp;
    if (have_stat && S_ISREG(st.st_mode)) stamp = stamp_from_stat(st, volume_serial);
    listing.taken.push_back({relative_path(), stamp});
    return {};
  }

  // The program's own data and cache folders are passed by: their previews
  // are no photos of the user's.
  bool own_folder(DIR* dir, const dirent* entry, const struct stat* known) const {
    if (own_.empty()) return false;
    struct stat st {};
    if (!known) {
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      known = &st;
    }
    return own_.is_own(*known);
  }

  bool wanted(std::string_view name) const {
    if (is_appledouble_name(name)) return false;
    return photo_format_from_path(name).has_value() || library_video::is_primary_video_file(path_);
  }

  // path_ from the root ("" for the root itself).
  std::string relative_path() const {
    return path_.size() > root_path_.size() ? path_.substr(root_path_.size() + 1) : std::string();
  }

  void entry_error(int code) {
    const std::string error = std::strerror(code);
    if (platform::is_resource_shortage(code)) listing.short_of_resources = true;
    listing.unlisted.push_back(relative_path());
    listing.skipped = saturating_increment(listing.skipped);
    if (listing.skipped > kLoggedEntryErrors) return;
    json::Value line = json::Value::object();
    line["error"] = error;
    line["event"] = "library-scan-entry-skipped";
    line["path"] = diagnostic_text(path_);
    line["root"] = root_id_;
    write_diagnostic(line);
  }

  const app_state::NativeState& state_;
  const app_state::CancelFlag& cancel_;
  const std::string& root_id_;
  const std::string& root_path_;
  std::string path_;
  const platform::OwnFolders own_;
};

}  // namespace

models::Outcome<TreeListing> walk_library_tree(const app_state::NativeState& state, const app_state::CancelFlag& cancel,
                                               const std::string& root_id, const std::string& root_path) {
  TreeWalk walk(state, cancel, root_id, root_path);
  LUMIVORA_TRY(walk.walk());
  return std::move(walk.listing);
}

}  // namespace lumivora::library
