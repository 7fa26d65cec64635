/*
 * Renders one strip of five frames for each of the light and color sections and attaches them to a
 * live edit session. A restart makes a new generation current, deletes the files of the old one
 * and starts a background task. That task works from a snapshot and publishes only if the session
 * still has the same generation, fingerprint and Auto recipe. The session's filmstrip_file_keys
 * names the cached files in use: keys taken out of it, and fresh files that never get into it, are
 * removed here.
 */
#include "platform/uuid_text.h"
#include "models/failure.h"
#include "photo_edit/filmstrips.h"

#include <filesystem>

#include "catalog/catalog_paths.h"
#include "catalog/lookups.h"
#include "catalog/photo_record.h"
#include "json/json.h"
#include "library/derivative_generation.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/composition.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/session_files.h"
#include "platform/atomic_replace.h"
#include "platform/try.h"

namespace lumivora::photo_edit {
namespace {

using models::fail;
using models::PhotoEditMasterSectionId;

constexpr PhotoEditMasterSectionId kSections[] = {PhotoEditMasterSectionId::light, PhotoEditMasterSectionId::color};

// The generation is in both the path and the query, so a new one changes the URL and an image
// cached under the old URL is not shown for it.
std::string filmstrip_url(const std::string& session_id, const std::string& generation, const std::string& section) {
  return catalog::photo_protocol_url("edit-filmstrip/" + session_id + "/" + generation + "/" + section +
                                     "?v=" + generation);
}

// Takes the session's filmstrip files out and makes `generation` current.
Outcome<std::map<std::string, std::string>> switch_generation(app_state::NativeState& state,
                                                              const std::string& session_id,
                                                              const std::string& generation) {
  // All of this happens in one session update, so the generation, the assets and the file keys
  // change together. The old keys are handed back for the caller to delete the files once the
  // update is over.
  return update_edit_session(state, session_id, [&](PhotoEditSession& s) {
    s.active_filmstrip_generation = generation;
    s.state.filmstrip_generation = generation;
    for (auto& [id, model] : s.state.section_models) model.filmstrip.reset();
    return std::exchange(s.filmstrip_file_keys, {});
  });
}

// Makes no report: without a catalog handle there is no cache folder to work in, and the files are
// left.
void delete_keys(app_state::NativeState& state, const std::map<std::string, std::string>& keys) {
  auto catalog = app_state::catalog_handle(state);
  if (!catalog) return;
  for (const auto& [section, key] : keys) remove_cached_file(**catalog, key);
}

using Frames = std::vector<::PhotoEditAdjustments>;

// Answers the Auto recipe common to the frames and the values of each frame, from intensity -100
// to 100 in steps of 50. Only the given section varies along the strip.
Outcome<std::pair<std::optional<std::string>, Frames>> build_frames(
    PhotoEditMasterSectionId section, const models::PhotoEditDraft& draft, bool auto_applied, const std::string& recipe,
    const std::optional<models::PhotoEditAdjustments>& overrides) {
  Frames frames;
  // Two levels: the outer one is empty until the first frame is done, the inner one is empty when
  // a frame has no Auto recipe. A single level could not tell these apart.
  std::optional<std::optional<std::string>> frame_recipe;
  for (double intensity : {-100.0, -50.0, 0.0, 50.0, 100.0}) {
    // A fresh copy for each frame, so no frame builds on the values of the one before.
    models::PhotoEditDraft frame = draft;
    if (section == PhotoEditMasterSectionId::light) frame.section_intensities.light = intensity;
    else frame.section_intensities.color = intensity;
    // Replaces the section's own adjustments with those of the master intensity, so manual changes
    // within the section do not show in its strip.
    set_section_adjustments(section, frame.adjustments, section_master_adjustments(section, intensity));
    auto prepared = LUMIVORA_TRY(prepare_render_recipe(frame, auto_applied, recipe));
    models::PhotoEditAdjustments values = prepared.adjustments;
    if (overrides) {
      // Starts from the overrides and puts only this section's computed values over them. A light
      // strip thus takes light from the frame and everything else from the overrides.
      models::PhotoEditAdjustments outside = *overrides;
      set_section_adjustments(section, outside, values);
      values = outside;
    }
    // The engine is given one recipe for the whole strip, so frames that need different ones
    // cannot be rendered together.
    if (frame_recipe && *frame_recipe != prepared.auto_recipe)
      return fail("The adjustment strip Auto recipe changed between frames");
    frame_recipe = prepared.auto_recipe;
    frames.push_back(engine_values(values));
  }
  if (frames.size() != 5) return fail("An edit filmstrip must contain exactly five frames");
  return std::pair{*frame_recipe, std::move(frames)};
}

Outcome<std::pair<std::string, models::PhotoEditFilmstripAsset>> render_one(
    const catalog::Catalog& catalog, const std::string& source, const std::string& session_id,
    const std::string& generation, PhotoEditMasterSectionId section, const models::PhotoEditDraft& draft,
    bool auto_applied, const std::string& recipe, const std::optional<models::PhotoEditAdjustments>& overrides) {
  const std::string id = section_name(section);
  const std::string name = edit_session_file_name(session_id, "filmstrip-" + id, generation, "jpg");
  const std::string target = catalog.cache_dir + "/" + name;
  auto frames = LUMIVORA_TRY(build_frames(section, draft, auto_applied, recipe, overrides));
  std::error_code ec;
  std::filesystem::create_directories(catalog.cache_dir, ec);
  if (ec) return fail(ec.message());
  if (!is_valid_utf8(name)) return fail("The edit-filmstrip destination is invalid");
  // Rendered beside the target and moved over it when complete, so a reader of the target path
  // does not meet a half-written image. Both failure paths below remove the temporary.
  const std::string temporary = hidden_sibling(target, ".tmp");
  auto size = photo_engine::photo_engine_render_filmstrip(source, temporary, frames.first, frames.second, 80, 80);
  if (!size) {
    remove_quietly(temporary);
    return std::unexpected(std::move(size).error());
  }
  if (auto replaced = platform::replace_file_atomically(temporary, target); !replaced) {
    remove_quietly(temporary);
    return std::unexpected(std::move(replaced).error());
  }
  // The file name is the cache key, relative to the cache folder. The 5 must agree with the number
  // of frames from build_frames.
  return std::pair{name, models::PhotoEditFilmstripAsset{section, filmstrip_url(session_id, generation, id), 5,
                                                         size->width, size->height}};
}

// The filmstrip task: renders from the thumbnail when there is one, holds the
// cache read lock from the render through the publication, publishes only
// while its generation is current.
void run_filmstrip_task(const app_state::TaskHost& host, app_state::NativeState& state, const std::string& session_id,
                        const std::string& generation, const models::PhotoEditDraft& draft,
                        const std::optional<models::PhotoEditAdjustments>& overrides) {
  auto snapshot = get_edit_session(state, session_id);
  // A task that was superseded while waiting to run ends here, before any rendering.
  if (!snapshot || snapshot->active_filmstrip_generation != generation) return;
  auto catalog = app_state::catalog_handle(state);
  if (!catalog) return;
  auto read = state.cache_maintenance.read();
  if (!read) return;
  std::string source;
  if (auto thumb = catalog::resolve_photo_asset(**catalog, snapshot->photo_id(), "thumbnail");
      thumb && is_regular_file(*thumb)) {
    source = *thumb;
  } else if (auto own = library::resolve_render_source(state, **catalog, snapshot->photo_id())) {
    source = *own;
  } else {
    return;
  }
  // The Auto state and recipe come from the snapshot and not from the live session, which is why
  // the recipe is compared again before publishing.
  auto render = render_section_filmstrip(**catalog, source, session_id, generation, draft, snapshot->state.auto_applied,
                                         snapshot->auto_recipe_json, overrides);
  if (!render) return;
  // Until the session takes them over these files belong to this task, and each way out below that
  // does not publish has to remove them.
  std::vector<std::string> fresh;
  for (const auto& [section, key] : render->keys) fresh.push_back(key);
  // One missing file drops both strips, so the session never gets a key whose file was already
  // gone at this point.
  for (const auto& key : fresh)
    if (!is_regular_file((*catalog)->cache_dir + "/" + key)) return remove_cached_files(**catalog, fresh);
  std::optional<json::Value> models_now;
  // The checks and the change share one session update, so a restart cannot slip in between them.
  // The old keys alone do not show success, as they are also empty on a first publication;
  // models_now is set only when the strips were accepted.
  auto published = update_edit_session(state, session_id, [&](PhotoEditSession& live) {
    if (live.active_filmstrip_generation != generation || live.fingerprint() != snapshot->fingerprint() ||
        live.auto_recipe_json != snapshot->auto_recipe_json)
      return std::map<std::string, std::string>{};
    auto old = std::exchange(live.filmstrip_file_keys, render->keys);
    // A section without a model in the session is passed over; no model is created for it.
    for (const auto& [section, asset] : render->assets)
      if (auto it = live.state.section_models.find(section); it != live.state.section_models.end())
        it->second.filmstrip = asset;
    models_now = json::to_json_value(live.state.section_models);
    return old;
  });
  if (!published || !models_now) return remove_cached_files(**catalog, fresh);
  // Deleted only now that the session names the new files, so its map does not point at files
  // being removed.
  for (const auto& [section, key] : *published) remove_cached_file(**catalog, key);
  json::Value payload = json::Value::object();
  payload["generation"] = generation;
  payload["photoId"] = snapshot->photo_id();
  payload["sectionModels"] = std::move(*models_now);
  payload["sessionId"] = session_id;
  payload["sourceFingerprint"] = snapshot->fingerprint();
  (void)host.emit("photo:edit-filmstrips-rendered", json::write_json(payload));
}

}  // namespace

Outcome<FilmstripRender> render_section_filmstrip(const catalog::Catalog& catalog, const std::string& source,
                                                  const std::string& session_id, const std::string& generation,
                                                  const models::PhotoEditDraft& draft, bool session_auto_applied,
                                                  const std::string& recipe,
                                                  const std::optional<models::PhotoEditAdjustments>& overrides) {
  FilmstripRender render;
  // All or nothing: if color fails after light was rendered, the light file is removed again and
  // the error returned.
  for (auto section : kSections) {
    auto one =
        render_one(catalog, source, session_id, generation, section, draft, session_auto_applied, recipe, overrides);
    if (!one) {
      for (const auto& [id, key] : render.keys) remove_cached_file(catalog, key);
      return std::unexpected(std::move(one).error());
    }
    render.keys[section_name(section)] = one->first;
    render.assets[section_name(section)] = one->second;
  }
  return render;
}

// Switches to a generation that no task renders. Tasks still running for the old one then fail
// their check and discard their files, and the session stays without strips until a restart.
Outcome<void> reset_filmstrip_generation(app_state::NativeState& state, const std::string& session_id) {
  auto taken = LUMIVORA_TRY(switch_generation(state, session_id, platform::new_uuid()));
  delete_keys(state, taken);
  return {};
}

Outcome<void> restart_filmstrips(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                                 const std::string& session_id, const std::string& generation,
                                 const models::PhotoEditDraft& draft,
                                 const std::optional<models::PhotoEditAdjustments>& overrides) {
  if (!platform::is_uuid(generation)) return fail("Filmstrip generation must be a UUID");
  // Must come before the spawn: the task returns at once if its generation is not yet the
  // session's current one.
  auto taken = LUMIVORA_TRY(switch_generation(*state, session_id, generation));
  delete_keys(*state, taken);
  spawn_filmstrip_render(host, state, session_id, generation, draft, overrides);
  return {};
}

void spawn_filmstrip_render(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                            const std::string& session_id, const std::string& generation,
                            const models::PhotoEditDraft& draft,
                            const std::optional<models::PhotoEditAdjustments>& overrides) {
  auto permit = app_state::acquire_work_permit(*state);
  // Without a permit no strip is rendered and no error is reported, so restart_filmstrips still
  // succeeds.
  if (!permit) return;
  // Shared, so copies of the closure hold the same permit; it is given back when the last of them
  // is destroyed.
  auto held = std::make_shared<app_state::WorkGate::ReadPermit>(std::move(*permit));
  // Everything is captured by value, because the task can outlive the caller's arguments.
  host.spawn_blocking([host, state, session_id, generation, draft, overrides, held] {
    run_filmstrip_task(host, *state, session_id, generation, draft, overrides);
  });
}

// Turns the parts of a filmstrip URL into a cached file. The generation may be left out, which
// asks for the current strip; a given one must be current.
Outcome<std::string> resolve_edit_filmstrip_file(app_state::NativeState& state, const std::string& session_id,
                                                 const std::optional<std::string>& generation,
                                                 const std::string& section) {
  if (!platform::is_uuid(session_id)) return fail(std::string(kSessionIdNotUuid));
  if (generation && !platform::is_uuid(*generation)) return fail("Filmstrip generation must be a UUID");
  if (section != "light" && section != "color") return fail("Unknown edit filmstrip section");
  auto session = LUMIVORA_TRY(get_edit_session(state, session_id));
  if (generation && session.active_filmstrip_generation != *generation)
    return fail("The requested edit filmstrip was superseded");
  // The map is empty from a restart until its task publishes, so a request in that time is
  // answered as unavailable.
  auto it = session.filmstrip_file_keys.find(section);
  if (it == session.filmstrip_file_keys.end()) return fail("The edit filmstrip is unavailable");
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  const std::string path = catalog->cache_dir + "/" + it->second;
  // The key can outlast its file when the cache is cleared, so the disk is asked as well.
  if (!is_regular_file(path)) return fail("The edit filmstrip is no longer cached");
  return path;
}

}  // namespace lumivora::photo_edit
