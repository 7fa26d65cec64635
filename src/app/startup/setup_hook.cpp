/*
 * Puts the stored library back into use at start-up. setup_app finds the folders and runs
 * open_library_at_startup, which opens the catalog and then compares its roots and standalone
 * photos with the disk. Failures of the catalog itself return early and end the sequence, while a
 * missing folder or photo is marked unavailable and the loop goes on. Cache tidying and folder
 * watching are queued on the host's blocking pool, and launch items come last, when the catalog
 * can serve them.
 */
#include "startup/setup_hook.h"

#include <sys/stat.h>

#include <filesystem>

#include "app_state/access_grants.h"
#include "catalog/catalog.h"
#include "catalog/housekeeping.h"
#include "catalog/library_roots.h"
#include "catalog/lookups.h"
#include "catalog/standalone_sources.h"
#include "json/writer.h"
#include "library/diagnostics.h"
#include "library/library_watch.h"
#include "library/photo_import.h"
#include "platform/known_folders.h"
#include "shell/app.h"
#include "startup/app_host.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::startup {

using models::fail;
namespace {

using Status = Outcome<void>;

bool has_type(const std::string& path, mode_t type) {
  // stat follows links, so a link to a regular file counts as S_IFREG; a path that cannot be
  // examined matches no type.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// Records id -> path when the path is of the wanted kind.
bool grant_access(app_state::NativeState& state, const std::string& id, const std::string& path, mode_t type) {
  if (!has_type(path, type)) return false;
  // The lambda returns nothing, so has_value() tells only whether with() managed to run it.
  return state.access_grants.with([&](auto& grants) { grants[id] = std::filesystem::path(path); }).has_value();
}

void log_updater_cleanup_failure(const std::string& error) {
  json::Value line = json::Value::object();
  line["error"] = error;
  line["event"] = "updater_cache_cleanup";
  line["status"] = "error";
  library::write_diagnostic(line);
}

// Writes one line per failure, so a report without failures leaves no trace in the diagnostics.
void log_cache_tidy(const catalog::CacheTidyReport& report) {
  for (const std::string& failure : report.failures) {
    json::Value line = json::Value::object();
    line["error"] = library::diagnostic_text(failure);
    line["event"] = "cache_tidy";
    line["status"] = "error";
    library::write_diagnostic(line);
  }
}

// Leftovers of cut writes and searches go after the start, on the blocking pool: the walk
// grows with the cache, and a file that cannot go must not stop the program.
void tidy_cache_after_start(const app_state::TaskHost& host, const std::shared_ptr<catalog::Catalog>& catalog) {
  host.spawn_blocking([catalog] {
    log_cache_tidy(catalog::tidy_stale_cache_files(*catalog));
    log_cache_tidy(catalog::tidy_unpublished_tour_folders(*catalog));
  });
}

// Watching walks the root's whole tree, and its rescan follows: both begin
// once the program is up, for a root that is still in the catalog then.
void watch_root_after_start(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                            const std::string& root_id) {
  // The task holds its own copies of host and state, since the caller's references may be gone
  // when it runs. It carries the root's id rather than its path, so the path is read from the
  // catalog at that moment.
  host.spawn_blocking([host, state, root_id] {
    auto catalog = app_state::catalog_handle(*state);
    if (!catalog) return;
    auto access = catalog::get_library_root_access(**catalog, root_id);
    if (access) library::watch_library_root(host, state, access->id, access->path);
  });
}

// Of three roots whose second folder is missing, the first and third are marked available and get
// a watch, and the second is marked unavailable. A failure to write "unavailable" is ignored, but
// a failure to write "available" is returned and leaves the remaining roots unvisited.
Status bring_roots_up_to_date(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                              const catalog::Catalog& catalog) {
  auto roots = LUMIVORA_TRY(catalog::list_library_root_access(catalog));
  for (const auto& root : roots) {
    // Registering comes before the watch is queued, so a root gets a watch only when its folder
    // exists and its grant is recorded.
    if (!app_state::register_root_folder_path(*state, root.id, root.path)) {
      (void)catalog::set_library_root_availability(catalog, root.id, false);
      continue;
    }
    if (auto marked = catalog::set_library_root_availability(catalog, root.id, true); !marked) return marked;
    watch_root_after_start(host, state, root.id);
  }
  return {};
}

// Runs the import under the photo's known id and relative path, then relinks the source, and marks
// the photo available last, so no failed step is followed by that mark.
Status reimport_standalone(app_state::NativeState& state, const catalog::Catalog& catalog,
                           const catalog::LibraryRootAccess& source) {
  auto photo = LUMIVORA_TRY(catalog::get_photo(catalog, source.id));
  // Held until the function returns, so it covers the import and both catalog updates after it.
  auto shared = LUMIVORA_TRY(state.cache_maintenance.read());
  auto imported =
      LUMIVORA_TRY(library::import_photo(catalog, catalog::kOthersRootId, photo.relative_path, source.path, source.id));
  // The updates below go by source.id; had the import landed on another item, they would describe
  // a photo that was not the one imported.
  if (imported != source.id) return fail("The standalone photo resolved to an unexpected catalog item");
  if (auto relinked = catalog::relink_standalone_source(catalog, source.id, source.path, source.bookmark); !relinked)
    return relinked;
  return catalog::set_standalone_photo_availability(catalog, source.id, true);
}

Status bring_standalone_photos_up_to_date(app_state::NativeState& state, const catalog::Catalog& catalog) {
  auto sources = LUMIVORA_TRY(catalog::list_remembered_standalone_sources(catalog));
  for (const auto& source : sources) {
    // Dropped first because grant_access leaves an existing entry alone when the file is missing,
    // and the old path would stay granted.
    app_state::unregister_source_path(state, source.id);
    // The import runs only once the grant is recorded. When either fails, control falls through to
    // the lines that withdraw the grant and mark the photo unavailable, and the next source still
    // gets its turn.
    if (grant_access(state, source.id, source.path, S_IFREG) && reimport_standalone(state, catalog, source)) continue;
    // Needed when the import failed after the grant was recorded; if no grant was made, there is
    // nothing to erase.
    app_state::unregister_source_path(state, source.id);
    (void)catalog::set_standalone_photo_availability(catalog, source.id, false);
  }
  return {};
}

// Adapts init_catalog, which takes strings, to the callback that open_catalog is given.
Outcome<std::shared_ptr<catalog::Catalog>> init_catalog_files(const std::filesystem::path& database,
                                                              const std::filesystem::path& cache_folder) {
  return catalog::init_catalog(database.string(), cache_folder.string());
}

}  // namespace

Status open_library_at_startup(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                               const StartupFolders& folders,
                               const std::function<Outcome<void>()>& clean_updater_cache) {
  if (auto opened = app_state::open_catalog(*state, folders.app_data, folders.local_app_data, init_catalog_files);
      !opened)
    return opened;
  if (clean_updater_cache)
    if (auto cleaned = clean_updater_cache(); !cleaned) log_updater_cleanup_failure(cleaned.error().message());
  // The handle can be fetched only after open_catalog has succeeded. The tidy task keeps its own
  // shared copy, while the two passes below merely borrow the catalog.
  auto handle = LUMIVORA_TRY(app_state::catalog_handle(*state));
  tidy_cache_after_start(host, handle);
  if (auto roots = bring_roots_up_to_date(host, state, *handle); !roots) return roots;
  return bring_standalone_photos_up_to_date(*state, *handle);
}

Status setup_app(shell::App& app, const std::shared_ptr<app_state::NativeState>& state, const SetupHooks& hooks) {
  if (!state) return fail("state not managed for field `state` on command `setup`");
  auto folders = LUMIVORA_TRY(platform::known_folders());
  // The host is a temporary that lives until this call ends. Queued work that needs it later must
  // copy it, as watch_root_after_start does.
  auto opened = open_library_at_startup(host_for_app(app), state, {folders.app_data, folders.local_app_data},
                                        hooks.clean_updater_cache);
  if (!opened) return opened;
  if (hooks.dispatch_launch_items) hooks.dispatch_launch_items(app, *state);
  return {};
}

}  // namespace lumivora::startup
