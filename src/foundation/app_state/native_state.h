#pragma once
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app_state/guarded.h"
#include "app_state/held.h"
#include "app_state/work_gate.h"
#include "models/failure.h"

namespace lumivora::catalog {
class Catalog;
}
// Records the modules that own them define; the state names them only and
// holds them through Held or a shared pointer their module made.
namespace lumivora::library {
class FolderWatcher;
struct StoredAudit;
}  // namespace lumivora::library
namespace lumivora::photo_edit {
struct PhotoEditSession;
struct BatchExportRun;
}  // namespace lumivora::photo_edit
namespace lumivora::upload {
struct PreparedShare;
}
namespace lumivora::video_sessions {
struct OpenVideoSession;
struct RunningVideoExport;
}  // namespace lumivora::video_sessions

namespace lumivora::app_state {

// Text keys hashed with a seed drawn per table, so no two tables (or runs)
// share an iteration order or a collision pattern.
struct SeededHash {
  SeededHash();
  std::size_t operator()(const std::string& key) const;
  std::uint64_t seed;
};

template <class V>
using TextMap = std::unordered_map<std::string, V, SeededHash>;
using TextSet = std::unordered_set<std::string, SeededHash>;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The part of a prepared Dovod Ezera file this module reads; the record
// itself belongs to the upload module.
struct PreparedShare {
  std::string asset_id;
  std::string photo_id;
  Held<upload::PreparedShare> record;
};

struct QuickRemoveRun {
  std::string generation;
  CancelFlag cancel;
};

// The one batch export job: its status ("queued", "running", "completed",
// "completed-with-errors", "cancelled") and the job record of the export module.
struct BatchExportSlot {
  std::string status;
  Held<photo_edit::BatchExportRun> job;
};

// A running edited export: cancel and publish meet under `published`'s lock,
// so an export is either cancelled or published, never both.
struct EditExportControl {
  Guarded<bool> published;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> cancellation_reported{false};
};

// An open edit session as the shared tables see it: the photo it edits and
// the derivative-cache files it made (deleted when the session goes with its
// photo). The session's own state belongs to the editing module.
struct EditSessionEntry {
  std::string photo_id;
  std::vector<std::string> cache_keys;
  Held<photo_edit::PhotoEditSession> session;
};

// The application state every command body, scheme server, the setup hook and
// background task reaches. Built once, shared by reference counting. Records
// owned by other modules are held typed, by the declarations above.
struct NativeState {
  NativeState();

  std::shared_ptr<WorkGate> work_gate;
  GuardedRw<std::shared_ptr<catalog::Catalog>> catalog;
  Guarded<TextMap<std::filesystem::path>> access_grants;
  Guarded<TextMap<std::shared_ptr<library::FolderWatcher>>> library_watchers;
  Guarded<TextSet> scanning_roots;
  Guarded<TextSet> queued_rescans;
  Guarded<TextMap<CancelFlag>> upload_tasks;
  Guarded<TextMap<PreparedShare>> prepared_shares;
  Guarded<TextMap<std::shared_ptr<std::mutex>>> generation_locks;
  Guarded<TextMap<EditSessionEntry>> edit_sessions;
  Guarded<TextMap<std::shared_ptr<EditExportControl>>> edit_exports;
  Guarded<TextMap<QuickRemoveRun>> quick_remove_runs;
  Guarded<TextSet> rendering_keys;
  Guarded<std::optional<BatchExportSlot>> batch_export;
  Guarded<TextMap<CancelFlag>> unused_data_scans;
  Guarded<TextMap<Held<library::StoredAudit>>> unused_data_results;
  Guarded<TextMap<CancelFlag>> device_storage_scans;
  Guarded<TextMap<std::filesystem::path>> slideshow_music;
  Guarded<std::vector<Held<video_sessions::OpenVideoSession>>> video_sessions;
  // Running video exports by id: they hold off an update install like the
  // other exports do.
  Guarded<TextMap<std::shared_ptr<video_sessions::RunningVideoExport>>> video_exports;
  Guarded<std::vector<std::string>> pending_deep_links;
  Guarded<std::vector<std::string>> pending_open_files;
  // Files the user handed the program (open dialog, drop, launch), newest last.
  Guarded<std::vector<std::string>> handed_files;
  GuardedRw<Unit> cache_maintenance;
  std::atomic<bool> update_preparing{false};
  std::atomic<bool> update_installing{false};
  // Set as the program begins to end, before it waits for running work:
  // uploads give up instead of holding the exit on a remote peer (the next
  // start offers them for a retry).
  std::atomic<bool> exiting{false};

  ~NativeState();
};

inline constexpr std::string_view kUpdatePreparing = "An app update is preparing to install; new work is paused";
inline constexpr std::string_view kUpdateInstalling = "An app update is being installed; wait for it to finish";
inline constexpr std::string_view kCatalogNotInitialized = "The native photo catalog is not initialized";
inline constexpr std::size_t kMaxPreparedShares = 16;

// Work gate: a read permit without waiting, refused during an update.
Outcome<WorkGate::ReadPermit> acquire_work_permit(NativeState& state);

// Catalog slot. `init` opens the catalog from the database file and the
// derivative cache folder.
using CatalogInit = std::function<Outcome<std::shared_ptr<catalog::Catalog>>(
    const std::filesystem::path& database, const std::filesystem::path& cache_folder)>;
Outcome<void> open_catalog(NativeState& state, const std::filesystem::path& app_data,
                           const std::filesystem::path& local_app_data, const CatalogInit& init);
Outcome<std::shared_ptr<catalog::Catalog>> catalog_handle(NativeState& state);
// The open catalog, or null before one is open.
Outcome<std::shared_ptr<catalog::Catalog>> catalog_if_open(NativeState& state);

// Prepared shares: at most 16, at most one per photo.
Outcome<void> store_prepared_share(NativeState& state, PreparedShare record);
Outcome<std::optional<PreparedShare>> take_prepared_share(NativeState& state, const std::string& asset_id,
                                                          const std::string& photo_id);

// Root-scan registry.
Outcome<bool> request_root_scan(NativeState& state, const std::string& root);
Outcome<bool> try_begin_root_scan(NativeState& state, const std::string& root);
Outcome<bool> end_root_scan(NativeState& state, const std::string& root);
Outcome<bool> take_queued_rescan(NativeState& state, const std::string& root);
Outcome<bool> is_root_scan_running(NativeState& state, const std::string& root);
void clear_root_scan(NativeState& state, const std::string& root);

// Upload and install checks. `has_active_transfers` asks the catalog.
using ActiveTransfersQuery = std::function<Outcome<bool>(catalog::Catalog&)>;
Outcome<bool> has_active_uploads(NativeState& state, const ActiveTransfersQuery& query);
Outcome<void> check_ready_for_update_install(NativeState& state, const ActiveTransfersQuery& query);

// Pending opened files and sign-in links: append the new texts (answers
// them); a poisoned list takes nothing in.
std::vector<std::string> add_pending_items(Guarded<std::vector<std::string>>& list,
                                           const std::vector<std::string>& texts);
Outcome<std::vector<std::string>> take_pending_items(Guarded<std::vector<std::string>>& list);

}  // namespace lumivora::app_state
