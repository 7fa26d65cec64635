/*
 * Runs scans of library roots, in the background or for a caller that waits for the result.
 * spawn_root_scan schedules run_root_scan_task, which repeats passes while rescans are queued;
 * scan_root_for_audit claims the root and scans on the calling thread. Both rely on
 * scan_library_root, which walks the tree, records the files and then has the catalog finish the
 * scan. The running and queued marks of each root live in the app state and coordinate the two
 * paths. Cancellation and pending updates are checked between stages.
 */
#include "library/library_scan.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>

#include "catalog/catalog.h"
#include "catalog/catalog_paths.h"
#include "catalog/library_roots.h"
#include "catalog/scan_bookkeeping.h"
#include "catalog/settings_store.h"
#include "json/writer.h"
#include "library/derivative_cache.h"
#include "library/derivative_generation.h"
#include "library/derivative_render.h"
#include "library/diagnostics.h"
#include "library/scan_files.h"
#include "library/scan_known_rows.h"
#include "library/scan_walk.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"

namespace lumivora::library {

using models::fail;

namespace {

using Status = Outcome<void>;
using Kind = models::FailureKind;
constexpr auto kPassDelay = std::chrono::milliseconds(250);
// Pause between attempts while an audit waits for another scan of the root to finish.
constexpr auto kAuditWait = std::chrono::milliseconds(25);

std::unexpected<models::Failure> scan_cancelled() { return models::fail(Kind::Cancelled, kScanCancelled); }
// Kept distinct from cancellation because the background task ends quietly on this kind, while
// scan_root_for_audit turns it into a cancellation.
std::unexpected<models::Failure> stopped_for_update() {
  return models::fail(Kind::StoppedForUpdate, kScanStoppedForUpdate);
}

void emit_changed(const app_state::TaskHost& host, const std::string& root_id, const char* reason,
                  const std::string& message = {}) {
  json::Value payload = json::Value::object();
  payload["rootId"] = root_id;
  payload["reason"] = reason;
  if (!message.empty()) payload["message"] = message;
  host.emit("library:changed", json::write_value(payload));
}

constexpr const char* kShortOfResources =
    "Not every file could be read: the computer ran short of open files or memory. The next scan of this folder "
    "reads the rest.";

// The error text goes to the diagnostic line only; the changed event carries just the reason
// "error". Progress is set to 0 of 0 before that event.
void report_scan_failure(const app_state::TaskHost& host, const std::string& root_id, const std::string& error) {
  json::Value line = json::Value::object();
  line["error"] = error;
  line["event"] = "library-scan-failed";
  line["root"] = root_id;
  write_diagnostic(line);
  emit_scan_progress(host, root_id, 0, 0);
  emit_changed(host, root_id, "error");
}

// One pass of the background task: false when the task must end now.
bool run_one_pass(const app_state::TaskHost& host, app_state::NativeState& state, const std::string& root_id) {
  std::this_thread::sleep_for(kPassDelay);
  // Checked after the delay, so an update that began during the sleep stops the pass before it
  // touches the catalog.
  if (update_pending(state)) return false;
  auto running = app_state::is_root_scan_running(state, root_id);
  if (!running || !*running) return false;
  ScanStatus result = scan_library_root(host, state, root_id, nullptr);
  // An update that arrives during a successful scan turns the result into a stop, which skips the
  // cache pruning below.
  if (result && update_pending(state)) result = stopped_for_update();
  if (result) result = prune_cache_to_settings_limit(state, std::nullopt);
  if (update_pending(state) || (!result && result.error().is(Kind::StoppedForUpdate))) return false;
  // An ordinary failure is reported but still returns true, so a rescan queued meanwhile gets its
  // turn.
  if (!result) report_scan_failure(host, root_id, result.error().message());
  return true;
}

}  // namespace

bool update_pending(const app_state::NativeState& state) {
  return state.update_preparing.load() || state.update_installing.load();
}

bool is_appledouble_name(std::string_view name) {
  return name.size() >= 2 && name.starts_with("._") && platform::is_valid_utf8(name);
}

// Cancellation wins when both conditions hold. A null flag means that the scan cannot be cancelled
// by its caller.
ScanStatus check_scan_interrupted(const app_state::CancelFlag& cancel, bool pending) {
  if (cancel && cancel->load()) return scan_cancelled();
  if (pending) return stopped_for_update();
  return {};
}

void spawn_root_scan(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                     const std::string& root_id) {
  // The permit comes before the scan request: if it is refused, no request has been made that no
  // task would serve.
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return;
  auto start = app_state::request_root_scan(*state, root_id);
  if (!start || !*start) return;  // the permit is released here
  // Sharing the permit lets the task be copied without copying the permit itself. Running the task
  // moves the permit out, so it is meant to run once.
  auto held = std::make_shared<app_state::WorkGate::ReadPermit>(std::move(*permit));
  auto task = [host, state, root_id, held] { run_root_scan_task(host, state, root_id, std::move(*held)); };
  // Scans wait their turn in their own bounded lane, never in front of short work.
  if (host.spawn_long) host.spawn_long("library-scan", std::move(task));
  else host.spawn_blocking(std::move(task));
}

void run_root_scan_task(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                        const std::string& root_id,
                        app_state::WorkGate::ReadPermit /*permit: held until the task ends*/) {
  for (;;) {
    if (!run_one_pass(host, *state, root_id)) {
      app_state::clear_root_scan(*state, root_id);
      return;
    }
    // A rescan requested during the pass runs in this same task, under the permit already held.
    auto again = app_state::take_queued_rescan(*state, root_id);
    if (!again || !*again) return;
  }
}

ScanStatus scan_library_root(const app_state::TaskHost& host, app_state::NativeState& state, const std::string& root_id,
                             const app_state::CancelFlag& cancel) {
  if (auto stop = check_scan_interrupted(cancel, update_pending(state)); !stop) return stop;
  auto handle = LUMIVORA_TRY(app_state::catalog_handle(state));
  const catalog::Catalog& catalog = *handle;
  auto access = LUMIVORA_TRY(catalog::get_library_root_access(catalog, root_id));
  const std::string root_path = access.path;

  // Checked before the walk, so that a missing folder is marked as gone rather than scanned as an
  // empty one.
  if (!catalog::is_directory(root_path)) {
    (void)catalog::mark_library_root_gone(catalog, root_id, root_path);
    return fail("Library folder is unavailable");
  }
  if (auto marked = catalog::set_library_root_availability(catalog, root_id, true); !marked) return marked;
  // The same token goes to the recording step and to finish_root_scan, so it must stay unchanged
  // for the whole scan.
  const std::string token = platform::new_uuid();

  // The root's rows are read on another thread while this one lists the folders.
  Meanwhile reading([&catalog, &root_id] { return read_known_rows(catalog, root_id); });
  auto walk = walk_library_tree(state, cancel, root_id, root_path);
  // Collected before the walk's error is examined, because the reader uses references to this
  // call's catalog and root id.
  auto known = reading.get();
  if (!walk) return std::unexpected(std::move(walk).error());
  if (!known) return std::unexpected(std::move(known).error());
  if (walk->skipped > kLoggedEntryErrors) {
    json::Value line = json::Value::object();
    line["event"] = "library-scan-entry-errors-suppressed";
    line["root"] = root_id;
    line["suppressed"] = walk->skipped - kLoggedEntryErrors;
    write_diagnostic(line);
  }
  // Last check before file recording starts.
  if (auto stop = check_scan_interrupted(cancel, update_pending(state)); !stop) return stop;

  const std::uint64_t discovered = walk->taken.size();
  emit_scan_progress(host, root_id, discovered, 0);
  const ScanPass pass{host, state, cancel, catalog, root_id, root_path, token};
  auto recorded = LUMIVORA_TRY(record_taken_files(pass, walk->taken, **known));
  const std::uint64_t scanned = recorded.scanned;
  const std::uint64_t unread = recorded.unread.size();
  // Files that could not be read join the unlisted entries, so finish_root_scan leaves their rows
  // alone instead of judging them missing. With 3 entries skipped in the walk and 2 files unread,
  // `skipped` becomes 5.
  walk->unlisted.insert(walk->unlisted.end(), recorded.unread.begin(), recorded.unread.end());
  const std::uint64_t skipped = walk->skipped + unread;
  if (auto stop = check_scan_interrupted(cancel, update_pending(state)); !stop) return stop;

  // The folder may have vanished during the walk, for instance by an unmount. Going on to
  // finish_root_scan would then judge files as missing when the whole root is.
  if (!catalog::is_directory(root_path)) {
    if (auto marked = catalog::mark_library_root_gone(catalog, root_id, root_path); !marked) return marked;
    return fail("Library folder became unavailable during the scan");
  }
  // Files under folders listed to their end are judged as in a complete
  // scan; only what lies under an unread entry stays as it was.
  if (auto finished = catalog::finish_root_scan(catalog, root_id, token, walk->unlisted, &recorded.judged_ids);
      !finished)
    return finished;
  // A partial scan still counts as success: it is logged and announced, but no error is returned.
  if (skipped > 0) {
    json::Value line = json::Value::object();
    line["discovered"] = discovered;
    line["event"] = "library-scan-partial";
    line["rootId"] = root_id;
    line["scanned"] = scanned;
    line["skippedEntries"] = skipped;
    write_diagnostic(line);
  }
  emit_scan_progress(host, root_id, discovered, scanned);
  // The resource message accompanies unread files or a shortage met in the walk; other skipped
  // entries give "scanPartial" without a message.
  if (unread > 0 || walk->short_of_resources) emit_changed(host, root_id, "scanPartial", kShortOfResources);
  else emit_changed(host, root_id, skipped > 0 ? "scanPartial" : "scanComplete");
  return {};
}

// Claims the root, then scans until no rescan is queued, so a successful return also covers
// requests made while it ran. Update stops reach the caller as cancellations.
ScanStatus scan_root_for_audit(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                               const std::string& root_id, const app_state::CancelFlag& cancel) {
  auto cancelled = [&] { return (cancel && cancel->load()) || update_pending(*state); };
  for (;;) {
    auto begun = LUMIVORA_TRY(app_state::try_begin_root_scan(*state, root_id));
    if (begun) break;
    // Nothing has been claimed yet, so there is no hold to end on this way out.
    if (cancelled()) return scan_cancelled();
    std::this_thread::sleep_for(kAuditWait);
  }
  // Ends the audit's hold on the root; a pass queued meanwhile runs in the background.
  auto end_hold = [&]() -> Status {
    // The hold ends first because spawn_root_scan makes its own request for the root.
    auto queued = LUMIVORA_TRY(app_state::end_root_scan(*state, root_id));
    if (queued) spawn_root_scan(host, state, root_id);
    return {};
  };
  for (;;) {
    if (cancelled()) {
      if (auto ended = end_hold(); !ended) return ended;
      return scan_cancelled();
    }
    auto running = app_state::is_root_scan_running(*state, root_id);
    if (!running) {
      (void)app_state::end_root_scan(*state, root_id);
      return std::unexpected(std::move(running).error());
    }
    // The running mark is already gone, so nothing is left to release.
    if (!*running) return scan_cancelled();
    ScanStatus result = scan_library_root(host, *state, root_id, cancel);
    if (result) {
      // The queued answer is ignored here, as a background pass would stop for the same update.
      if (update_pending(*state)) {
        (void)app_state::end_root_scan(*state, root_id);
        return scan_cancelled();
      }
      auto again = LUMIVORA_TRY(app_state::take_queued_rescan(*state, root_id));
      if (again) continue;
      return {};
    }
    // After a failure, a queued rescan passes to the background instead of being retried here.
    if (auto ended = end_hold(); !ended) return ended;
    if (!update_pending(*state) && !result.error().is(Kind::StoppedForUpdate)) return result;
    return scan_cancelled();
  }
}

}  // namespace lumivora::library
