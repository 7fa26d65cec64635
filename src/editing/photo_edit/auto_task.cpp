/*
 * Turns an Auto request into the session's draft and a preview that shows it. run_apply_auto
 * checks the request and takes a snapshot of the session, then try_shortcuts looks for a stored
 * picture that already shows the Auto result. Failing that, apply_auto_work finds or computes the
 * recipe, renders a new file and records it. Both paths work from the snapshot and write through
 * update_edit_session, where the live session is compared with the snapshot first, so a result for
 * a changed session is refused. The filmstrips restart last, from the draft that was stored.
 */
#include "platform/uuid_text.h"
#include "models/failure.h"
#include "photo_edit/auto_task.h"

#include "catalog/catalog_paths.h"
#include "library/derivative_generation.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/composition.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/edit_validation.h"
#include "photo_edit/filmstrips.h"
#include "photo_edit/session_files.h"
#include "platform/try.h"

namespace lumivora::photo_edit {
namespace {

using State = photo_edit::PhotoEditSessionState;
using models::fail;
constexpr std::string_view kAutoChanged = "The Auto adjustment changed. Try again.";

// The intensities are inferred from the same values, so two drafts built here from one recipe can
// be compared as a whole, which try_shortcuts relies on.
models::PhotoEditDraft auto_draft_of(const models::PhotoEditAdjustments& a) {
  return {a, infer_section_intensities(a), true};
}

// The shortcut's write: the Auto result without a new preview.
void store_auto_result(PhotoEditSession& s, const models::PhotoEditAdjustments& a) {
  const auto draft = auto_draft_of(a);
  s.state.adjustments = a;
  s.state.auto_adjustments = a;
  s.state.auto_applied = true;
  s.state.draft = draft;
  s.state.document.tone = draft;
  // The plain Auto result holds no carried refinements, so the session's flag and the copy in its
  // state are cleared together.
  s.state.foreign_manual_active = s.foreign_manual_applied = false;
}

// Answers the stored state when the session already shows the Auto result.
Outcome<std::optional<State>> try_shortcuts(app_state::NativeState& state, const catalog::Catalog& catalog,
                                            const std::string& session_id, const PhotoEditSession& snapshot) {
  using Found = std::optional<State>;
  // A foreign draft takes the full path, because its refinements may have to be added to Auto and
  // rendered.
  if (!snapshot.state.auto_applied || snapshot.foreign_draft) return Found{};
  auto a = LUMIVORA_TRY(native_auto_adjustments(snapshot.auto_recipe_json));
  const auto draft = auto_draft_of(a);
  auto checked = [&](bool need_auto, auto&& apply) -> Outcome<Found> {
    auto stored = update_edit_session(state, session_id, [&](PhotoEditSession& live) -> Outcome<State> {
      // The values in `a` came from the snapshot's recipe, so they may be stored only while the
      // live session still has that recipe and the same photo fingerprint.
      if (live.fingerprint() != snapshot.fingerprint() || live.auto_recipe_json != snapshot.auto_recipe_json ||
          (need_auto && !live.state.auto_applied))
        return fail(std::string(kAutoChanged));
      store_auto_result(live, a);
      apply(live);
      return live.state;
    });
    // Two results are nested: the outer one fails when the session could not be updated, the inner
    // one when the callback refused.
    if (!stored) return std::unexpected(std::move(stored).error());
    if (!*stored) return std::unexpected(stored->error());
    return Found(**stored);
  };
  // The session opened with exactly this draft, so its baseline picture already shows the result
  // and the preview asset is dropped.
  if (draft == snapshot.opening_draft)
    return checked(false, [](PhotoEditSession& live) {
      live.state.preview_url = live.state.baseline.url;
      live.state.preview_asset.reset();
    });
  const auto& shown = snapshot.state.preview_asset;
  if (!shown) return Found{};
  auto entry = snapshot.previews_by_generation.find(shown->generation);
  auto operations = serialize_spatial_operations(snapshot.state.document.spatial_operations);
  // The current preview is reused only if it was baked with this very draft and the same spatial
  // operations and its file is still in the cache. A crop changed since then gives another
  // operations text, for example, and leads to a new render. A failure to serialize also falls
  // through to the render instead of ending the request.
  if (entry == snapshot.previews_by_generation.end() || !operations || !(entry->second.asset.baked_draft == draft) ||
      entry->second.spatial_operations_json != *operations || snapshot.preview_file_key != entry->second.cache_key ||
      !is_regular_file(catalog.cache_dir + "/" + entry->second.cache_key))
    return Found{};
  return checked(true, [](PhotoEditSession&) {});
}

// Input of one full run. An empty previous_recipe asks for a new analysis; generation identifies
// the preview both in its file key and in the session's map.
struct AutoWork {
  PhotoEditSession snapshot;
  std::optional<std::string> previous_recipe;
  std::optional<models::PhotoEditDraft> refinements;
  std::string generation;
  std::string key;
};

Outcome<State> apply_auto_work(app_state::NativeState& state, const catalog::Catalog& catalog,
                               const std::string& session_id, const AutoWork& work) {
  // The hold lasts until this function returns, so it also covers recording the new file in the
  // session.
  auto read = LUMIVORA_TRY(state.cache_maintenance.read());
  // Under the hold: a stitched source resolved before it could be cleared
  // before the analysis and the render read it.
  auto source = LUMIVORA_TRY(library::resolve_render_source(state, catalog, work.snapshot.photo_id()));
  std::string recipe;
  if (work.previous_recipe) {
    recipe = *work.previous_recipe;
  } else {
    auto analysed = LUMIVORA_TRY(analyze_auto_proxy(source));
    recipe = analysed;
  }
  auto a = LUMIVORA_TRY(native_auto_adjustments(recipe));
  models::PhotoEditDraft draft = auto_draft_of(a);
  // Refinements are relative to Auto: an Auto value of 0.3 and a refinement of 0.2 are stored as
  // 0.5 if the range allows it. The intensities come from the refinements and replace those
  // inferred from Auto alone.
  if (work.refinements) {
    draft.adjustments = add_adjustments(a, work.refinements->adjustments);
    draft.section_intensities = work.refinements->section_intensities;
  }
  // The draft holds sums, while the renderer takes the recipe and the manual values relative to
  // it. Handing over the draft's values beside the recipe would count Auto twice.
  auto render_recipe = LUMIVORA_TRY(prepare_render_recipe(draft, true, recipe));
  models::PhotoEditDocument document;
  document.tone = draft;
  document.spatial_operations = work.snapshot.state.document.spatial_operations;
  auto operations = LUMIVORA_TRY(serialize_spatial_operations(document.spatial_operations));
  const std::string path = catalog.cache_dir + "/" + work.key;
  auto size =
      render_edited_image(catalog, {source, path, "jpeg", 2048}, {render_recipe.auto_recipe, render_recipe.adjustments},
                          document, {work.snapshot.photo_id(), work.snapshot.fingerprint(), session_id}, false);
  if (!size) {
    remove_quietly(path);
    return std::unexpected(std::move(size).error());
  }
  // Analysis and render take time, so the photo is checked again before its result is recorded.
  // From the render on, each failing exit removes the file, since no session entry names it yet.
  if (auto same = check_photo_unchanged(state, work.snapshot); !same) {
    remove_quietly(path);
    return std::unexpected(std::move(same).error());
  }
  const auto asset =
      make_preview_asset(session_id, work.generation, "initial", size->width, size->height, 2048, false, draft);
  auto stored = update_edit_session(state, session_id, [&](PhotoEditSession& live) -> Outcome<State> {
    if (live.fingerprint() != work.snapshot.fingerprint())
      return fail("The photo changed while Auto was running. Reopen the editor.");
    // Only a reused recipe can have gone stale in the meantime; a new analysis replaces whatever
    // recipe the session holds.
    if (work.previous_recipe && (!live.state.auto_applied || live.auto_recipe_json != *work.previous_recipe))
      return fail(std::string(kAutoChanged));
    if (live.foreign_draft != work.snapshot.foreign_draft)
      return fail("The saved manual refinements changed. Try again.");
    live.state.auto_applied = true;
    live.state.foreign_manual_active = live.foreign_manual_applied = work.refinements.has_value();
    live.state.auto_adjustments = a;
    live.state.adjustments = draft.adjustments;
    live.state.draft = draft;
    live.state.document.tone = draft;
    live.state.preview_asset = asset;
    live.state.preview_url = asset.url;
    live.auto_recipe_json = recipe;
    if (work.refinements) live.migration_draft = work.refinements;
    live.preview_file_key = work.key;
    live.pending_preview_generation = work.generation;
    // try_shortcuts later finds this entry by generation and compares its draft, operations and
    // cache key.
    live.previews_by_generation[work.generation] =
        PreviewEntry{asset, work.key, operations, render_recipe.auto_recipe, render_recipe.adjustments};
    return live.state;
  });
  if (!stored || !*stored) remove_quietly(path);
  // A session that expired during the run is reported as a cancellation. Refusals from the
  // callback keep their own message and leave through the last return.
  if (!stored)
    return stored.error().is(FailureKind::SessionExpired)
               ? fail(FailureKind::Cancelled, "The Auto adjustment was cancelled")
               : std::unexpected(std::move(stored).error());
  return *stored;
}

}  // namespace

Outcome<State> run_apply_auto(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                              const std::string& session_id, const models::PhotoEditAutoRequest& request) {
  if (!platform::is_uuid(session_id)) return fail(std::string(kSessionIdNotUuid));
  LUMIVORA_TRY(validate_adjustments(request.draft));
  if (!platform::is_uuid(request.filmstrip_generation)) return fail("Filmstrip generation must be a UUID");
  auto snapshot = LUMIVORA_TRY(get_edit_session(*state, session_id));
  LUMIVORA_TRY(check_photo_unchanged(*state, snapshot));
  LUMIVORA_TRY(validate_interaction_state(request.interaction, snapshot.foreign_draft.has_value()));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  // Comes after the checks, so a refused request does not disturb the filmstrips.
  LUMIVORA_TRY(reset_filmstrip_generation(*state, session_id));

  auto shortcut = LUMIVORA_TRY(try_shortcuts(*state, *catalog, session_id, snapshot));
  std::optional<models::PhotoEditDraft> refinements;
  State result;
  if (shortcut) {
    result = *shortcut;
  } else {
    AutoWork work{snapshot, std::nullopt, std::nullopt, platform::new_uuid(), {}};
    // With Auto already applied the recipe is kept and only the render is repeated, which the
    // progress phase tells the front end.
    if (snapshot.state.auto_applied) work.previous_recipe = snapshot.auto_recipe_json;
    const std::string phase = work.previous_recipe ? "rendering" : "analyzing";
    if (snapshot.foreign_draft && !request.draft.auto_applied) {
      auto derived = LUMIVORA_TRY(apply_auto_relative_refinements(snapshot, request.draft, request.interaction));
      refinements = work.refinements = derived;
    }
    (void)host.emit("photo:edit-progress", json::write_json(session_progress(snapshot, session_id, phase, 0.0)));
    work.key = edit_session_file_name(session_id, "preview", work.generation, "jpg");
    auto done = apply_auto_work(*state, *catalog, session_id, work);
    if (!done) {
      auto payload = session_progress(snapshot, session_id, phase, 0.0);
      payload["error"] = done.error().message();
      (void)host.emit("photo:edit-progress", json::write_json(payload));
      return std::unexpected(std::move(done).error());
    }
    (void)host.emit("photo:edit-progress", json::write_json(session_progress(snapshot, session_id, phase, 1.0)));
    result = *done;
  }
  // result.draft already contains the refinements; they are also passed on their own. After a
  // shortcut or a plain Auto run there are none.
  std::optional<models::PhotoEditAdjustments> overrides;
  if (refinements) overrides = refinements->adjustments;
  if (auto restarted =
          restart_filmstrips(host, state, session_id, request.filmstrip_generation, result.draft, overrides);
      !restarted)
    return std::unexpected(std::move(restarted).error());
  result.filmstrip_generation = request.filmstrip_generation;
  return result;
}

}  // namespace lumivora::photo_edit
