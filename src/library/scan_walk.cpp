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
#include "platform/file_identity.h"

namespace lumivora::library {
namespace {

using Status = std::expected<void, std::string>;

// One pass over the folder tree. Each plain file costs its listing entry and
// one stat; the volume number is read once per folder.
class TreeWalk {
 public:
  TreeWalk(const app_state::NativeState& state, const app_state::CancelFlag& cancel, const std::string& root_id,
           const std::string& root_path)
      : state_(state), cancel_(cancel), root_id_(root_id), root_path_(root_path) {}

  Status walk() { return walk(root_path_); }
  TreeListing listing;

 private:
  Status walk(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
      entry_error(folder, std::strerror(errno));
      return {};
    }
    // Every plain file listed here lies on the folder's file system.
    const auto volume = platform::volume_serial_of(::dirfd(dir));
    const std::uint64_t volume_serial = volume ? *volume : 0;
    Status result;
    while (result) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) entry_error(folder, std::strerror(errno));
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      result = visit(dir, folder + "/" + std::string(name), entry, volume_serial);
    }
    ::closedir(dir);
    return result;
  }

  Status visit(DIR* dir, const std::string& path, const dirent* entry, std::uint64_t volume_serial) {
    if (auto stop = check_scan_interrupted(cancel_, update_pending(state_)); !stop) return stop;
    unsigned char type = entry->d_type;
    struct stat st {};
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry_error(path, std::strerror(errno));
        return {};
      }
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (type == DT_DIR) return walk(path);
    if (type != DT_REG || !wanted(path, entry->d_name)) return {};
    if (!have_stat) have_stat = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (have_stat && S_ISREG(st.st_mode))
      listing.taken.push_back({path, stamp_from_stat(st, volume_serial)});
    else
      listing.taken.push_back({path, std::nullopt});
    return {};
  }

  static bool wanted(const std::string& path, std::string_view name) {
    if (is_appledouble_name(name)) return false;
    return photo_format_from_path(path).has_value() || library_video::is_primary_video_file(path);
  }

  void entry_error(const std::string& path, const std::string& error) {
    listing.unlisted.push_back(path.size() > root_path_.size() ? path.substr(root_path_.size() + 1)
                                                               : std::string());
    listing.skipped = saturating_increment(listing.skipped);
    if (listing.skipped > kLoggedEntryErrors) return;
    json::Value line = json::Value::object();
    line["error"] = error;
    line["event"] = "library-scan-entry-skipped";
    line["path"] = diagnostic_text(path);
    line["root"] = root_id_;
    write_diagnostic(line);
  }

  const app_state::NativeState& state_;
  const app_state::CancelFlag& cancel_;
  const std::string& root_id_;
  const std::string& root_path_;
};

}  // namespace

std::expected<TreeListing, std::string> walk_library_tree(const app_state::NativeState& state,
                                                          const app_state::CancelFlag& cancel,
                                                          const std::string& root_id, const std::string& root_path) {
  TreeWalk walk(state, cancel, root_id, root_path);
  if (auto walked = walk.walk(); !walked) return std::unexpected(walked.error());
  return std::move(walk.listing);
}

}  // namespace lumivora::library
