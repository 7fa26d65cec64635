/*
 * Finds or renders the image files that show a committed photo edit. A request first looks for a
 * catalog row whose file is on disk. Failing that, it takes the mutex of the photo and revision,
 * looks again, confirms that the edit is still the active one, then renders, measures and records
 * the file. The background task sends the thumbnail and then the display size down that same path
 * and reports through host events. When a viewer asks for a file, a missing thumbnail is rendered
 * on the spot, while a missing display is answered with a proxy as the task runs.
 */
#include "models/failure.h"
#include "photo_edit/edit_renditions.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "json/json.h"
#include "library/derivative_cache.h"
#include "library/derivative_generation.h"
#include "library/derivative_render.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/memory_release.h"
#include "photo_edit/composition.h"
#include "photo_edit/edit_validation.h"
#include "photo_edit/session_files.h"
#include "photo_edit/task_events.h"
#include "platform/try.h"

namespace lumivora::photo_edit {

using models::fail;
namespace {

using Ensured = Outcome<EditRendition>;

// Identity here means photo, source fingerprint, revision and engine version. The adjustments
// themselves are not compared, so a changed recipe must come with a new revision to be noticed.
bool same_saved_edit(const catalog::PhotoEditRecord& a, const catalog::PhotoEditRecord& b) {
  return a.photo_id == b.photo_id && a.source_fingerprint == b.source_fingerprint && a.revision == b.revision &&
         a.engine_version == b.engine_version;
}

// The recorded rendition whose file exists, or none.
Outcome<std::optional<EditRendition>> recorded_rendition(const catalog::Catalog& catalog,
                                                         const catalog::PhotoEditRecord& edit,
                                                         const std::string& variant) {
  // Both the row and its file are needed: a row whose file has gone counts as no rendition, which
  // makes the callers render it again.
  auto row = LUMIVORA_TRY(catalog::catalog_get_derivative(catalog, edit.photo_id, edit.revision, variant));
  if (!row) return std::optional<EditRendition>{};
  auto path = LUMIVORA_TRY(catalog::derivative_cache_path(catalog, row->cache_key));
  if (!is_regular_file(path)) return std::optional<EditRendition>{};
  // Counts as a use of the file, and is reached just for a file that will be handed out.
  library::record_cache_access(path);
  return std::optional<EditRendition>(EditRendition{*row, path, false});
}

// Puts the separately stored parts of the record back into the document form that the renderer
// takes.
models::PhotoEditDocument stored_document(const catalog::PhotoEditRecord& edit) {
  models::PhotoEditDocument document;
  document.version = edit.composition_version;
  document.tone = {edit.adjustments, edit.section_intensities, edit.auto_applied};
  document.markups = edit.markups;
  document.spatial_operations = edit.spatial_operations;
  return document;
}

// Returns 0 both for a failure and for an empty file, so the caller has to test `error`, which is
// set on failure and otherwise left as it was.
std::uint64_t file_size(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = std::strerror(errno);
    return 0;
  }
  return std::uint64_t(st.st_size);
}

// Expects the caller to hold the work lock and to have checked that the edit is current. After a
// successful render, a failure to measure or record the file removes it, so no file stays behind
// without a catalog row.
Ensured render_committed_rendition(app_state::NativeState& state, const catalog::Catalog& catalog,
                                   const catalog::PhotoEditRecord& edit, const std::string& variant,
                                   const std::string& format, std::uint32_t max_edge) {
  auto source = LUMIVORA_TRY(library::resolve_render_source(state, catalog, edit.photo_id));
  // Any format other than "png" gets the "jpg" key and the JPEG media type, while the renderer
  // receives `format` unchanged.
  const bool png = format == "png";
  // Revision, engine and variant all go into the key, so a later revision of the same photo asks
  // for a key of its own.
  const auto key = library::edited_derivative_cache_key(edit.photo_id, edit.source_fingerprint, edit.revision,
                                                        edit.engine_version, variant, png ? "png" : "jpg");
  auto target = LUMIVORA_TRY(catalog::derivative_cache_path(catalog, key));
  // The stored baseline goes to the renderer just when Auto is applied; otherwise the recipe has
  // no Auto part, even if the record still holds a baseline.
  const ToneRecipe recipe{edit.auto_applied ? std::optional(edit.auto_baseline_json) : std::nullopt, edit.adjustments};
  auto size = LUMIVORA_TRY(
      render_edited_image(catalog, {source, target, format, max_edge}, recipe, stored_document(edit),
                          {edit.photo_id, edit.source_fingerprint, std::nullopt}, variant != "editor-base"));
  std::string error;
  const auto bytes = file_size(target, error);
  if (!error.empty()) {
    remove_quietly(target);
    return fail(error);
  }
  catalog::DerivativeRecord record{edit.photo_id,
                                   edit.source_fingerprint,
                                   edit.engine_version,
                                   variant,
                                   key,
                                   png ? "image/png" : "image/jpeg",
                                   edit.revision,
                                   bytes,
                                   size.width,
                                   size.height};
  // The row is written last, once the file exists and its size is known, because a lookup starts
  // from the row.
  if (auto recorded = catalog::catalog_record_derivative(catalog, record); !recorded) {
    remove_quietly(target);
    return std::unexpected(std::move(recorded).error());
  }
  return EditRendition{record, target, true};
}

// Does the slow path under a mutex per photo and revision. The variant is not in the lock key, so
// thumbnail, proxy and display of one revision are rendered one after another.
Ensured ensure_locked(app_state::NativeState& state, const catalog::Catalog& catalog,
                      const catalog::PhotoEditRecord& edit, const std::string& variant, const std::string& format,
                      std::uint32_t max_edge) {
  auto mutex = LUMIVORA_TRY(work_lock(state, edit.photo_id + ":" + std::to_string(edit.revision)));
  std::lock_guard hold(*mutex);
  // Another caller may have made the file while this one waited for the mutex. Of two callers
  // asking for the same missing thumbnail, the second finds the row here and renders nothing.
  auto again = LUMIVORA_TRY(recorded_rendition(catalog, edit, variant));
  if (again) return *again;
  // The edit was loaded before the wait, and a newer one may have been committed since. Stopping
  // here avoids rendering and recording a revision that is no longer shown.
  auto active = LUMIVORA_TRY(catalog::load_active_photo_edit(catalog, edit.photo_id));
  if (!active || !same_saved_edit(*active, edit))
    return fail("The photo edit changed before derivative rendering started");
  return render_committed_rendition(state, catalog, edit, variant, format, max_edge);
}

}  // namespace

Ensured ensure_edit_rendition(app_state::NativeState& state, const catalog::PhotoEditRecord& edit,
                              const std::string& variant, const std::string& format, std::uint32_t max_edge,
                              const CacheReadHeld* held) {
  // Comes before the lookup, so an edit from another engine is refused even if a rendition of it
  // is recorded.
  LUMIVORA_TRY(check_saved_recipe_engine(edit));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto fast = LUMIVORA_TRY(recorded_rendition(*catalog, edit, variant));
  if (fast) return *fast;
  // With Auto off, the engine check has not parsed the baseline, so this is its first test before
  // a render. A recorded file is returned above without it.
  LUMIVORA_TRY(parse_auto_recipe(edit.auto_baseline_json));
  if (held) return ensure_locked(state, *catalog, edit, variant, format, max_edge);
  // The named permit lives until the function returns and so covers the whole render. With `held`
  // the caller's own lock does this, and a second one is not taken.
  auto read = LUMIVORA_TRY(state.cache_maintenance.read());
  return ensure_locked(state, *catalog, edit, variant, format, max_edge);
}

namespace {

// Keys in ascending order, as every free payload has them.
json::Value progress_payload(const catalog::PhotoEditRecord& edit, int progress,
                             const std::optional<std::string>& error = std::nullopt) {
  json::Value payload = json::Value::object();
  // Goes in first because "error" sorts before "phase"; without a failure the key is absent.
  if (error) payload["error"] = *error;
  payload["phase"] = "rendering";
  payload["photoId"] = edit.photo_id;
  payload["progress"] = progress;
  payload["revision"] = edit.revision;
  return payload;
}

// The rendered edit still is the photo's active one.
bool still_current(app_state::NativeState& state, const catalog::PhotoEditRecord& edit) {
  // A catalog that cannot be opened or read counts as not current, so the task then stays silent
  // instead of reporting on an edit it could not confirm.
  auto catalog = app_state::catalog_handle(state);
  if (!catalog) return false;
  auto active = catalog::load_active_photo_edit(**catalog, edit.photo_id);
  return active && *active && same_saved_edit(**active, edit);
}

Outcome<EditRendition> render_edit_renditions(app_state::NativeState& state, const catalog::PhotoEditRecord& edit) {
  // A failed thumbnail ends the run before the display is tried. On success the caller gets the
  // display's record, whose width and height go into the finished event.
  auto thumbnail = ensure_edit_rendition(state, edit, "thumbnail", "jpeg", library::kThumbnailEdge);
  if (!thumbnail) return thumbnail;
  return ensure_edit_rendition(state, edit, "display", "jpeg", library::kDisplayEdge);
}

// Sends progress 0 at the start, then either progress 0 with an error, or progress 1 followed by
// the rendered event. If the edit was replaced meanwhile, nothing follows the first event.
void run_rendition_task(const app_state::TaskHost& host, app_state::NativeState& state,
                        const catalog::PhotoEditRecord& edit, const std::string& key) {
  emit(host, "photo:edit-progress", progress_payload(edit, 0));
  Outcome<EditRendition> rendered = fail("The background render failed");
  // Turns an exception into an ordinary failure, so the key is still erased below. A key left in
  // the set would block later background renders of this revision.
  try {
    rendered = render_edit_renditions(state, edit);
  } catch (const std::exception& e) {
    rendered = fail(std::string("The background render failed: ") + e.what());
  }
  (void)state.rendering_keys.with([&](auto& keys) { keys.erase(key); });
  // The last large render of a committed edit, most often after its editor closed.
  release_freed_pixels();
  if (!still_current(state, edit)) return;
  if (!rendered) return emit(host, "photo:edit-progress", progress_payload(edit, 0, rendered.error().message()));
  emit(host, "photo:edit-progress", progress_payload(edit, 1));
  json::Value done = json::Value::object();
  done["height"] = rendered->record.height;
  done["photoId"] = edit.photo_id;
  done["revision"] = edit.revision;
  done["width"] = rendered->record.width;
  emit(host, "photo:edit-rendered", done);
}

}  // namespace

void spawn_edit_rendition_render(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                                 const catalog::PhotoEditRecord& edit) {
  // The permit comes before the key: a refusal then returns with no key left in the set.
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return;
  const std::string key = edit.photo_id + ":" + std::to_string(edit.revision);
  // The insert reports true just for the first request, so a second one for photo "p" at revision
  // 3 finds "p:3" and returns.
  auto fresh = state->rendering_keys.with([&](auto& keys) { return keys.insert(key).second; });
  if (!fresh || !*fresh) return;
  // Copies of the task share one permit, which is held until the last copy is destroyed and so
  // spans the whole background run.
  auto held = std::make_shared<app_state::WorkGate::ReadPermit>(std::move(*permit));
  // Long work: renditions of an 8K edit never hold a place of the lane that serves thumbnails.
  auto task = [host, state, edit, key, held] { run_rendition_task(host, *state, edit, key); };
  if (host.spawn_long) host.spawn_long("edit-renditions", std::move(task));
  else host.spawn_blocking(std::move(task));
}

Outcome<std::optional<EditedVariantFile>> resolve_edited_variant_file(
    const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state, const std::string& photo_id,
    const std::string& variant, const CacheReadHeld& held) {
  using Found = std::optional<EditedVariantFile>;
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto edit = LUMIVORA_TRY(catalog::load_active_photo_edit(*catalog, photo_id));
  if (!edit) return Found{};
  // The cache key is passed on just when this call wrote the file; for a file found in the cache
  // it is absent.
  auto answer = [](const EditRendition& r) {
    return Found(EditedVariantFile{r.path, r.rendered ? std::optional(r.record.cache_key) : std::nullopt});
  };
  if (variant == "thumbnail") {
    auto thumbnail =
        LUMIVORA_TRY(ensure_edit_rendition(*state, *edit, "thumbnail", "jpeg", library::kThumbnailEdge, &held));
    return answer(thumbnail);
  }
  // Looks up the display without the rendering path, so a missing one does not make the viewer
  // wait for a full render here.
  auto full = LUMIVORA_TRY(recorded_rendition(*catalog, *edit, "display"));
  if (full) return answer(*full);
  spawn_edit_rendition_render(host, state, *edit);
  auto proxy = LUMIVORA_TRY(ensure_edit_rendition(*state, *edit, "display-proxy", "jpeg", 2048, &held));
  return answer(proxy);
}

}  // namespace lumivora::photo_edit
