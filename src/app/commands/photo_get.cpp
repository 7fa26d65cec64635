// Opening one photo in the viewer: a browser-ready JPEG for formats the web
// view cannot decode, and the background render of a missing edited display.
#include <sys/stat.h>

#include "catalog/derivatives.h"
#include "catalog/edit_state.h"
#include "catalog/catalog_paths.h"
#include "catalog/lookups.h"
#include "commands/photo_commands.h"
#include "library/derivative_cache.h"
#include "library/derivative_generation.h"
#include "library/derivative_render.h"
#include "photo_edit/edit_renditions.h"
#include "platform/try.h"

namespace lumivora::commands {
namespace {

bool web_view_cannot_show(const std::string& format) {
  return format == "heic" || format == "heif" || format == "insp";
}

Outcome<void> prepare_display_derivative(const app_state::TaskHost& host, const StatePtr& state,
                                         const catalog::Catalog& catalog, const catalog::PhotoRecord& photo) {
  auto source = LUMIVORA_TRY(catalog::resolve_photo_file(catalog, photo.id));
  // The variant is part of the cache key, so the two kinds of picture get separate keys.
  const char* variant = photo.format == "insp" ? "stitched-1" : "display";
  // The fingerprint goes into the key too, so a photo whose fingerprint changed looks for a new
  // file and does not pick up the old JPEG.
  const std::string key = library::derivative_cache_key(photo.id, photo.fingerprint, variant);
  const std::string cache_file = catalog.cache_dir + "/" + key;
  bool written = false;
  // A quick look without any lock that spares the blocking job when the file exists;
  // ensure_display_derivative looks again under its locks.
  if (!catalog::is_regular_file_not_link(cache_file)) {
    auto made = run_blocking<bool>(
        host, [&]() { return ensure_display_derivative(*state, photo.id + ":display", source, cache_file); });
    if (!made) return std::unexpected(std::move(made).error());
    written = *made;
  }
  // Recorded even when the file was already there, so the record that photo_display_record reads
  // afterwards carries this key.
  if (auto recorded = catalog::set_photo_display_key(catalog, photo.id, key); !recorded) return recorded;
  // Only the call that wrote the file prunes, and by then ensure_display_derivative has released
  // its cache read lock.
  if (written) library::prune_cache_after_generation(*state, key);
  return {};
}

// Starts the edited display's render when it is not in the cache; never waits.
Outcome<void> start_missing_rendition(const app_state::TaskHost& host, const StatePtr& state,
                                      const catalog::Catalog& catalog, const std::string& photo_id) {
  auto edit = catalog::load_active_photo_edit(catalog, photo_id);
  if (!edit) return std::unexpected(std::move(edit).error());
  // A photo without an active edit has no edited display to make.
  if (!*edit) return {};
  auto row = LUMIVORA_TRY(catalog::catalog_get_derivative(catalog, photo_id, (*edit)->revision, "display"));
  if (row) {
    // A catalog row alone is not enough, since its file may have been cleared from the cache; then
    // the render starts again.
    auto path = LUMIVORA_TRY(catalog::derivative_cache_path(catalog, row->cache_key));
    if (catalog::is_regular_file_not_link(path)) return {};
  }
  photo_edit::spawn_edit_rendition_render(host, state, **edit);
  return {};
}

}  // namespace

Outcome<bool> ensure_display_derivative(app_state::NativeState& state, const std::string& lock_key,
                                        const std::string& source, const std::string& cache_file) {
  // Keeps cache_clear, which takes the write side, out until the file is written. The read lock
  // comes before the generation lock, and code that needs both must keep that order or two threads
  // could block each other.
  auto shared = LUMIVORA_TRY(state.cache_maintenance.read());
  auto mutex = LUMIVORA_TRY(library::get_generation_lock(state, lock_key));
  std::lock_guard hold(*mutex);
  // If two requests want the same photo, the first writes the file and answers true; the second
  // waits at the mutex, finds the file here and answers false.
  if (catalog::is_regular_file_not_link(cache_file)) return false;
  LUMIVORA_TRY(library::write_display_derivative(source, cache_file));
  return true;
}

// Takes no work permit of its own; photo_get acquires one and holds it until this returns.
Answer<models::PhotoRecord> photo_display_record(const app_state::TaskHost& host, const StatePtr& state,
                                                 const std::string& photo_id) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto photo = LUMIVORA_TRY(catalog::get_photo(*catalog, photo_id));
  if (web_view_cannot_show(photo.format)) LUMIVORA_TRY(prepare_display_derivative(host, state, *catalog, photo));
  LUMIVORA_TRY(start_missing_rendition(host, state, *catalog, photo_id));
  // Read again because the display key may have been set after the first read.
  auto fresh = LUMIVORA_TRY(catalog::get_photo(*catalog, photo_id));
  return json_answer(fresh);
}

Answer<models::PhotoRecord> photo_get(const app_state::TaskHost& host, const StatePtr& state,
                                      const std::string& photo_id) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  return photo_display_record(host, state, photo_id);
}

}  // namespace lumivora::commands
