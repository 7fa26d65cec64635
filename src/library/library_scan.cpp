#include "library/library_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/helpers.h"
#include "catalog/library_roots.h"
#include "catalog/scan_bookkeeping.h"
#include "catalog/settings_store.h"
#include "json/writer.h"
#include "library/derivative_cache.h"
#include "library/derivative_generation.h"
#include "library/derivative_render.h"
#include "library/diagnostics.h"
#include "library/photo_import.h"
#include "library_video/video_files.h"
#include "model_helpers/text_utilities.h"
#include "model_helpers/uuid_text.h"

namespace lumivora::library {
namespace {

using Status = std::expected<void, std::string>;
constexpr std::uint64_t kLoggedEntryErrors = 25;
constexpr std::uint64_t kProgressEvery = 16;
constexpr auto kPassDelay = std::chrono::milliseconds(250);
constexpr auto kAuditWait = std::chrono::milliseconds(25);

std::uint64_t saturating_add(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void emit_progress(const app_state::TaskHost& host, const std::string& root_id, std::uint64_t discovered,
                   std::uint64_t scanned) {
  json::Value payload = json::Value::object();
  payload["rootId"] = root_id;
  payload["discovered"] = discovered;
  payload["scanned"] = scanned;
  host.emit("library:scan-progress", json::write_value(payload));
}

void emit_changed(const app_state::TaskHost& host, const std::string& root_id, const char* reason) {
  json::Value payload = json::Value::object();
  payload["rootId"] = root_id;
  payload["reason"] = reason;
  host.emit("library:changed", json::write_value(payload));
}

// One pass over the folder tree: files taken for import, in listing order,
// and the entries that could not be read (relative to the root; a folder that
// could not be listed to its end counts as unread).
class TreeWalk {
 public:
  TreeWalk(app_state::NativeState& state, const app_state::CancelFlag& cancel, std::string root_id,
           std::string root_path)
      : state_(state), cancel_(cancel), root_id_(std::move(root_id)), root_path_(std::move(root_path)) {}

  Status walk() { return walk(root_path_); }

  std::vector<std::string> taken;
  std::vector<std::string> unlisted;
  std::uint64_t skipped = 0;

 private:
  Status walk(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
      entry_error(folder, std::strerror(errno));
      return {};
    }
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
      result = visit(dir, folder + "/" + std::string(name), entry);
    }
    ::closedir(dir);
    return result;
  }

  Status visit(DIR* dir, const std::string& path, const dirent* entry) {
    if (auto stop = check_scan_interrupted(cancel_, update_pending(state_)); !stop) return stop;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry_error(path, std::strerror(errno));
        return {};
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (type == DT_DIR) return walk(path);
    if (type == DT_REG && wanted(path, entry->d_name)) taken.push_back(path);
    return {};
  }

  static bool wanted(const std::string& path, std::string_view name) {
    if (is_appledouble_name(name)) return false;
    return photo_format_from_path(path).has_value() || library_video::is_primary_video_file(path);
  }

  void entry_error(const std::string& path, const std::string& error) {
    unlisted.push_back(path.size() > root_path_.size() ? path.substr(root_path_.size() + 1) : std::string());
    skipped = saturating_add(skipped);
    if (skipped > kLoggedEntryErrors) return;
    json::Value line = json::Value::object();
    line["error"] = error;
    line["event"] = "library-scan-entry-skipped";
    line["path"] = diagnostic_text(path);
    line["root"] = root_id_;
    write_diagnostic(line);
  }

  app_state::NativeState& state_;
  const app_state::CancelFlag& cancel_;
  std::string root_id_;
  std::string root_path_;
};

std::expected<std::string, std::string> relative_path_of(const std::string& root, const std::string& path) {
  const std::string prefix = root.ends_with('/') ? root : root + "/";
  if (!path.starts_with(prefix)) return std::unexpected(std::string("A scanned photo escaped the library folder"));
  std::string rest = path.substr(prefix.size());
  for (std::size_t start = 0; start <= rest.size();) {
    auto slash = rest.find('/', start);
    auto end = slash == std::string::npos ? rest.size() : slash;
    if (rest.compare(start, end - start, "..") == 0 && end - start == 2)
      return std::unexpected(std::string("A scanned photo escaped the library folder"));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!model_helpers::is_valid_utf8(rest)) return std::unexpected(std::string("Photo path is not valid Unicode"));
  return rest;
}

std::string file_name_text(const std::string& path) {
  auto name = path.substr(path.rfind('/') + 1);
  return model_helpers::is_valid_utf8(name) ? name : std::string("Photo");
}

void import_one(const catalog::Catalog& catalog, const std::string& root_id, const std::string& root_path,
                const std::string& path, const std::string& token) {
  auto relative = relative_path_of(root_path, path);
  std::expected<std::string, std::string> imported =
      relative ? import_photo_file(catalog, root_id, *relative, path, model_helpers::new_uuid(), token, true)
               : std::unexpected(relative.error());
  if (imported) return;
  // A file that exists but failed keeps its row from being marked missing.
  if (relative) (void)catalog::mark_photo_seen(catalog, root_id, *relative, token);
  json::Value line = json::Value::object();
  line["error"] = imported.error();
  line["event"] = "photo-scan-failed";
  line["file"] = file_name_text(path);
  write_diagnostic(line);
}

void report_scan_failure(const app_state::TaskHost& host, const std::string& root_id, const std::string& error) {
  json::Value line = json::Value::object();
  line["error"] = error;
  line["event"] = "library-scan-failed";
  line["rootId"] = root_id;
  write_diagnostic(line);
  emit_progress(host, root_id, 0, 0);
  emit_changed(host, root_id, "error");
}

// One pass of the background task: false when the task must end now.
bool run_one_pass(const app_state::TaskHost& host, app_state::NativeState& state, const std::string& root_id) {
  std::this_thread::sleep_for(kPassDelay);
  if (update_pending(state)) return false;
  Status result;
  {
    auto shared = state.cache_maintenance.read();
    if (!shared) return false;
    auto running = app_state::is_root_scan_running(state, root_id);
    if (!running || !*running) return false;
    result = scan_library_root(host, state, root_id, nullptr);
  }
  if (result && update_pending(state)) result = std::unexpected(std::string(kScanStoppedForUpdate));
  if (result) result = prune_cache_to_settings_limit(state, std::nullopt);
  if (update_pending(state) || (!result && result.error() == kScanStoppedForUpdate)) return false;
  if (!result) report_scan_failure(host, root_id, result.error());
  return true;
}

}  // namespace

bool update_pending(const app_state::NativeState& state) {
  return state.update_preparing.load() || state.update_installing.load();
}

bool is_appledouble_name(std::string_view name) {
  return name.size() >= 2 && name.starts_with("._") && model_helpers::is_valid_utf8(name);
}

Status check_scan_interrupted(const app_state::CancelFlag& cancel, bool pending) {
  if (cancel && cancel->load()) return std::unexpected(std::string(kScanCancelled));
  if (pending) return std::unexpected(std::string(kScanStoppedForUpdate));
  return {};
}

void spawn_root_scan(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                     const std::string& root_id) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return;
  auto start = app_state::request_root_scan(*state, root_id);
  if (!start || !*start) return;  // the permit is released here
  auto held = std::make_shared<app_state::WorkGate::ReadPermit>(std::move(*permit));
  host.spawn_blocking([host, state, root_id, held] { run_root_scan_task(host, state, root_id, std::move(*held)); });
}

void run_root_scan_task(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                        const std::string& root_id, app_state::WorkGate::ReadPermit /*permit: held until the task ends*/) {
  for (;;) {
    if (!run_one_pass(host, *state, root_id)) {
      app_state::clear_root_scan(*state, root_id);
      return;
    }
    auto again = app_state::take_queued_rescan(*state, root_id);
    if (!again || !*again) return;
  }
}

Status scan_library_root(const app_state::TaskHost& host, app_state::NativeState& state, const std::string& root_id,
                         const app_state::CancelFlag& cancel) {
  if (auto stop = check_scan_interrupted(cancel, update_pending(state)); !stop) return stop;
  auto handle = app_state::catalog_handle(state);
  if (!handle) return std::unexpected(handle.error());
  const catalog::Catalog& catalog = **handle;
  auto access = catalog::get_library_root_access(catalog, root_id);
  if (!access) return std::unexpected(access.error());
  const std::string root_path = access->path;

  if (!is_directory(root_path)) {
    (void)catalog::mark_library_root_gone(catalog, root_id, root_path);
    return std::unexpected(std::string("Library folder is unavailable"));
  }
  if (auto marked = catalog::set_library_root_availability(catalog, root_id, true); !marked) return marked;
  const std::string token = model_helpers::new_uuid();

  TreeWalk walk(state, cancel, root_id, root_path);
  if (auto walked = walk.walk(); !walked) return walked;
  if (walk.skipped > kLoggedEntryErrors) {
    json::Value line = json::Value::object();
    line["event"] = "library-scan-entry-errors-suppressed";
    line["root"] = root_id;
    line["suppressed"] = walk.skipped - kLoggedEntryErrors;
    write_diagnostic(line);
  }
  if (auto stop = check_scan_interrupted(cancel, update_pending(state)); !stop) return stop;

  const std::uint64_t discovered = walk.taken.size();
  emit_progress(host, root_id, discovered, 0);
  std::uint64_t scanned = 0;
  for (const auto& path : walk.taken) {
    if (auto stop = check_scan_interrupted(cancel, update_pending(state)); !stop) return stop;
    import_one(catalog, root_id, root_path, path, token);
    scanned = saturating_add(scanned);
    if (scanned == discovered || scanned % kProgressEvery == 0) emit_progress(host, root_id, discovered, scanned);
  }
  if (auto stop = check_scan_interrupted(cancel, update_pending(state)); !stop) return stop;

  if (!is_directory(root_path)) {
    if (auto marked = catalog::mark_library_root_gone(catalog, root_id, root_path); !marked) return marked;
    return std::unexpected(std::string("Library folder became unavailable during the scan"));
  }
  // Files under folders listed to their end are judged as in a complete
  // scan; only what lies under an unread entry stays as it was.
  if (auto finished = catalog::finish_root_scan(catalog, root_id, token, walk.unlisted); !finished) return finished;
  if (walk.skipped > 0) {
    json::Value line = json::Value::object();
    line["discovered"] = discovered;
    line["event"] = "library-scan-partial";
    line["rootId"] = root_id;
    line["scanned"] = scanned;
    line["skippedEntries"] = walk.skipped;
    write_diagnostic(line);
  }
  emit_progress(host, root_id, discovered, scanned);
  emit_changed(host, root_id, walk.skipped > 0 ? "scanPartial" : "scanComplete");
  return {};
}

Status scan_root_for_audit(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                           const std::string& root_id, const app_state::CancelFlag& cancel) {
  auto cancelled = [&] { return (cancel && cancel->load()) || update_pending(*state); };
  for (;;) {
    auto begun = app_state::try_begin_root_scan(*state, root_id);
    if (!begun) return std::unexpected(begun.error());
    if (*begun) break;
    if (cancelled()) return std::unexpected(std::string(kScanCancelled));
    std::this_thread::sleep_for(kAuditWait);
  }
  // Ends the audit's hold on the root; a pass queued meanwhile runs in the background.
  auto end_hold = [&]() -> Status {
    auto queued = app_state::end_root_scan(*state, root_id);
    if (!queued) return std::unexpected(queued.error());
    if (*queued) spawn_root_scan(host, state, root_id);
    return {};
  };
  for (;;) {
    if (cancelled()) {
      if (auto ended = end_hold(); !ended) return ended;
      return std::unexpected(std::string(kScanCancelled));
    }
    auto running = app_state::is_root_scan_running(*state, root_id);
    if (!running) {
      (void)app_state::end_root_scan(*state, root_id);
      return std::unexpected(running.error());
    }
    if (!*running) return std::unexpected(std::string(kScanCancelled));
    Status result;
    {
      auto shared = state->cache_maintenance.read();
      if (!shared) {
        (void)app_state::end_root_scan(*state, root_id);
        return std::unexpected(shared.error());
      }
      result = scan_library_root(host, *state, root_id, cancel);
    }
    if (result) {
      if (update_pending(*state)) {
        (void)app_state::end_root_scan(*state, root_id);
        return std::unexpected(std::string(kScanCancelled));
      }
      auto again = app_state::take_queued_rescan(*state, root_id);
      if (!again) return std::unexpected(again.error());
      if (*again) continue;
      return {};
    }
    if (auto ended = end_hold(); !ended) return ended;
    if (!update_pending(*state) && result.error() != kScanStoppedForUpdate) return result;
    return std::unexpected(std::string(kScanCancelled));
  }
}

}  // namespace lumivora::library
