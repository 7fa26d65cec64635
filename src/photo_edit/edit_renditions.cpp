/*
 * Runs the render of one photo edit as a blocking task and reports its course in JSON events. The
 * spawning call takes a work permit and claims a key in the shared rendering_keys set; the task
 * announces the start, renders, gives the key back and reports the outcome only while the edit is
 * still the active one.
 */
#include "photo_edit/edit_renditions.h"

#include "json/json.h"
#include "library/derivative_generation.h"

namespace lumivora::photo_edit {
namespace {

struct RenditionSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The renderer of edited photos arrives with the editor; until then every
// rendition answers that it cannot be made.
std::expected<RenditionSize, std::string> render_edit_renditions(app_state::NativeState&,
                                                                 const catalog::PhotoEditRecord&) {
  return std::unexpected(std::string(library::kEditedRenditionsUnavailable));
}

// Keys in ascending order, as every free payload has them.
json::Value progress_payload(const catalog::PhotoEditRecord& edit, int progress,
                             const std::optional<std::string>& error = std::nullopt) {
  json::Value payload = json::Value::object();
  // Without an error the key is left out, not set to null.
  if (error) payload["error"] = *error;
  payload["phase"] = "rendering";
  payload["photoId"] = edit.photo_id;
  payload["progress"] = progress;
  payload["revision"] = edit.revision;
  return payload;
}

void emit(const app_state::TaskHost& host, std::string_view event, const json::Value& payload) {
  (void)host.emit(event, json::write_json(payload));
}

// The rendered edit still is the photo's active one.
bool still_current(app_state::NativeState& state, const catalog::PhotoEditRecord& edit) {
  // A catalog that cannot be opened or read counts as not current, so the task then ends without
  // reporting an outcome.
  auto catalog = app_state::catalog_handle(state);
  if (!catalog) return false;
  auto active = catalog::load_active_photo_edit(**catalog, edit.photo_id);
  return active && *active && (*active)->source_fingerprint == edit.source_fingerprint &&
         (*active)->engine_version == edit.engine_version && (*active)->revision == edit.revision;
}

void run_rendition_task(const app_state::TaskHost& host, app_state::NativeState& state,
                        const catalog::PhotoEditRecord& edit, const std::string& key) {
  emit(host, "photo:edit-progress", progress_payload(edit, 0));
  // The key is erased right after the render, whatever its result, so each return below leaves
  // this photo and revision free for another try.
  auto rendered = render_edit_renditions(state, edit);
  (void)state.rendering_keys.with([&](auto& keys) { keys.erase(key); });
  // A newer edit may have been committed meanwhile; its listeners must not receive the outcome of
  // an old revision.
  if (!still_current(state, edit)) return;
  if (!rendered) return emit(host, "photo:edit-progress", progress_payload(edit, 0, rendered.error()));
  emit(host, "photo:edit-progress", progress_payload(edit, 1));
  json::Value done = json::Value::object();
  done["height"] = rendered->height;
  done["photoId"] = edit.photo_id;
  done["revision"] = edit.revision;
  done["width"] = rendered->width;
  emit(host, "photo:edit-rendered", done);
}

}  // namespace

void spawn_edit_rendition_render(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                                 const catalog::PhotoEditRecord& edit) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return;
  // Photo "p1" at revision 3 gives "p1:3", so another revision of the same photo is not held back.
  const std::string key = edit.photo_id + ":" + std::to_string(edit.revision);
  // The insert tests and claims in one step under the set's guard; false means the same render is
  // already claimed.
  auto fresh = state->rendering_keys.with([&](auto& keys) { return keys.insert(key).second; });
  if (!fresh || !*fresh) return;
  // Copies of the closure share this one permit, which lasts until the last copy is gone.
  auto held = std::make_shared<app_state::WorkGate::ReadPermit>(std::move(*permit));
  host.spawn_blocking([host, state, edit, key, held] { run_rendition_task(host, *state, edit, key); });
}

}  // namespace lumivora::photo_edit
