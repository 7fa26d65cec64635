/*
 * Renders a session's Quick Remove result to a JPEG and makes it the session's preview, or
 * withdraws that preview later. The session is copied before the wait for its render mutex and
 * again after it, and publication compares the live session with the first copy, because neither
 * the wait nor the render holds the session table. Keys of written files are collected on the way,
 * so a late failure can delete them. File deletion happens after the session update has returned,
 * not inside it.
 */
#include "photo_edit/quick_remove_preview.h"

#include <filesystem>
#include <mutex>

#include "catalog/derivatives.h"
#include "library/derivative_generation.h"
#include "models/failure.h"
#include "photo_edit/composition.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/edit_validation.h"
#include "photo_edit/session_files.h"
#include "photo_edit/spatial_base.h"
#include "photo_engine/engine.h"
#include "platform/atomic_replace.h"
#include "platform/try.h"

namespace lumivora::photo_edit {
namespace {

constexpr std::string_view kQuickRemoveCancelled = "Quick Remove was cancelled";

using models::fail;

// The render recipe is built from the first copy of the session, so a change in either the flag or
// the recipe text means the finished pixels no longer match the session.
bool same_auto_state(const PhotoEditSession& a, const PhotoEditSession& b) {
  return a.state.auto_applied == b.state.auto_applied && a.auto_recipe_json == b.auto_recipe_json;
}

// What the run wrote, deleted when the publication does not happen.
struct WrittenFiles {
  // Borrowed, so the catalog handle in the render function has to outlive this struct.
  const catalog::Catalog& catalog;
  std::vector<std::string> keys;
  // No destructor calls this: each early return after the first key is listed has to do it.
  void discard() const { remove_cached_files(catalog, keys); }
};

// Under the session table and the run table: is this run still the session's
// wanted run? Publishes the preview when it is.
Outcome<std::vector<std::string>> publish(app_state::NativeState& state, PhotoEditSession& live,
                                          const PhotoEditSession& first, const std::string& session_id,
                                          const std::string& generation, const app_state::CancelFlag& cancel,
                                          const SpatialBaseRender& render, const PreviewEntry& entry) {
  if (live.fingerprint() != first.fingerprint())
    return fail("The source panorama changed while Quick Remove was running");
  if (!same_auto_state(live, first)) return fail("The Auto adjustment changed while Quick Remove was running");
  // Held until the function returns, so the run's entry can't be replaced between the check below
  // and its erase.
  auto runs = LUMIVORA_TRY(state.quick_remove_runs.lock());
  const auto run = runs->find(session_id);
  // Finding an entry for the session is not enough: a later run has the same session ID, so the
  // generation and the cancel handle must match too, and the flag must still be unset.
  const bool wanted =
      run != runs->end() && run->second.generation == generation && run->second.cancel == cancel && !cancel->load();
  // A set flag wins over a missing or replaced entry, so a cancelled run reports Cancelled even
  // when a newer run has already taken its place.
  if (!wanted && cancel->load()) return fail(FailureKind::Cancelled, kQuickRemoveCancelled);
  if (!wanted) return fail("Quick Remove was superseded");
  // The keys are only gathered here; the caller deletes the files once the session is no longer
  // being updated.
  std::vector<std::string> stale = collect_stale_spatial_bases(live, render);
  live.preview_file_key = entry.cache_key;
  live.previews_by_generation[generation] = entry;
  live.pending_preview_generation = generation;
  live.state.preview_url = entry.asset.url;
  live.state.preview_asset = entry.asset;
  // Ends the run: a second publication of the same generation would find no entry and be refused.
  runs->erase(run);
  return stale;
}

}  // namespace

// Renders into a hidden sibling and then replaces the target in one step, so a reader of the
// preview path never meets a half-written JPEG. The size returned is the one the engine reports,
// not the requested edge.
Outcome<std::pair<std::uint32_t, std::uint32_t>> write_quick_remove_preview_file(const std::string& spatial_base,
                                                                                 const std::string& source,
                                                                                 const std::string& preview,
                                                                                 const NativeRenderRecipe& recipe) {
  const std::filesystem::path target(preview);
  std::error_code made;
  // A folder that already exists leaves `made` clear, so only a real failure stops the call.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), made);
  if (made) return fail(made.message());
  if (!target.has_filename() || !is_valid_utf8(target.filename().string()))
    return fail("The Quick Remove preview destination is invalid");
  const std::string temporary = hidden_sibling(preview, ".tmp");
  auto size =
      photo_engine::photo_engine_render(spatial_base, std::filesystem::path(source), temporary, "jpeg",
                                        kQuickRemovePreviewEdge, recipe.auto_recipe, engine_values(recipe.adjustments));
  if (!size) {
    // A failed render may or may not have left a partial file; the removal ignores a missing one.
    remove_quietly(temporary);
    return std::unexpected(std::move(size).error());
  }
  if (auto moved = platform::replace_file_atomically(temporary, preview); !moved) {
    remove_quietly(temporary);
    return std::unexpected(std::move(moved).error());
  }
  return std::pair{size->width, size->height};
}

// Everything up to the render mutex only reads and validates, so those early returns have nothing
// to delete. From the base render on, each failure path discards the listed keys before it returns
// its error.
Outcome<models::PhotoEditPreviewAsset> render_quick_remove_preview(app_state::NativeState& state,
                                                                   const std::string& session_id,
                                                                   const std::string& generation,
                                                                   const models::PhotoEditDocument& document,
                                                                   const models::PhotoEditInteractionState& interaction,
                                                                   const app_state::CancelFlag& cancel) {
  LUMIVORA_TRY(require_uuid("Edit session ID", session_id));
  LUMIVORA_TRY(require_uuid("Quick Remove generation", generation));
  LUMIVORA_TRY(validate_edit_document(document));
  const models::PhotoEditDraft tone = document.tone;
  auto first = LUMIVORA_TRY(get_edit_session(state, session_id));
  LUMIVORA_TRY(check_photo_unchanged(state, first));
  LUMIVORA_TRY(validate_interaction_state(interaction, first.foreign_draft.has_value()));
  auto recipe = LUMIVORA_TRY(require_native_auto_recipe(first, tone, interaction));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto source = LUMIVORA_TRY(library::resolve_render_source(state, *catalog, first.photo_id()));
  const std::string preview_key = edit_session_file_name(session_id, "quick-remove", generation, "jpg");
  auto preview_path = LUMIVORA_TRY(catalog::derivative_cache_path(*catalog, preview_key));
  // A run cancelled by now leaves before it queues for the render mutex.
  if (cancel->load()) return fail(FailureKind::Cancelled, kQuickRemoveCancelled);

  auto render_mutex = LUMIVORA_TRY(claim_render_key(state, first));
  // Declared after `render_mutex`, so it unlocks before the shared pointer lets go of the mutex.
  // It lasts until the function returns, which keeps publication under the same lock as the
  // render.
  std::lock_guard render_lock(*render_mutex);
  // Another render may have held the mutex for a while, so the session is read again and compared
  // before costly work starts.
  auto second = LUMIVORA_TRY(get_edit_session(state, session_id));
  if (second.fingerprint() != first.fingerprint())
    return fail("The source panorama changed while Quick Remove was starting");
  if (!same_auto_state(second, first)) return fail("The Auto adjustment changed while Quick Remove was starting");

  auto base =
      LUMIVORA_TRY(render_spatial_base(*catalog, source, second, document.spatial_operations, *cancel, generation));
  WrittenFiles written{*catalog, {}};
  // Only entries created by this call are listed, so a discard leaves other bases of the session
  // on disk.
  for (const SpatialBaseEntry& created : base.created_entries) written.keys.push_back(created.key);
  auto size = write_quick_remove_preview_file(base.path, source, preview_path, recipe);
  if (!size) {
    written.discard();
    return std::unexpected(std::move(size).error());
  }
  // Added after the write has succeeded; a failed write has already removed its own temporary
  // file.
  written.keys.push_back(preview_key);
  // Catches a cancellation that came during the render; publish tests the flag once more under the
  // run table's lock.
  if (cancel->load()) {
    written.discard();
    return fail(FailureKind::Cancelled, kQuickRemoveCancelled);
  }

  PreviewEntry entry;
  entry.asset = make_preview_asset(session_id, generation, "initial", size->first, size->second,
                                   kQuickRemovePreviewEdge, false, tone);
  entry.cache_key = preview_key;
  entry.spatial_operations_json = base.entry.operations_key;
  entry.auto_recipe = recipe.auto_recipe;
  entry.manual = recipe.adjustments;
  auto published = update_edit_session(state, session_id, [&](PhotoEditSession& live) {
    return publish(state, live, first, session_id, generation, cancel, base, entry);
  });
  // Two results are nested here: the outer one fails when the session update itself fails, the
  // inner one when publish refuses the run. Either way the new files are dropped.
  if (!published || !*published) {
    written.discard();
    return std::unexpected(!published ? std::move(published).error() : std::move(*published).error());
  }
  remove_cached_files(*catalog, **published);
  return entry.asset;
}

// Each session field is reset only if it still refers to this generation. If A was published and
// then B, clearing A removes A's entry and file but leaves B as the pending and visible preview.
void clear_quick_remove_preview(app_state::NativeState& state, const std::string& session_id,
                                const std::string& generation) {
  auto deletions = update_edit_session(state, session_id, [&](PhotoEditSession& live) {
    std::vector<std::string> keys;
    if (auto found = live.previews_by_generation.find(generation); found != live.previews_by_generation.end()) {
      if (live.pending_preview_generation == generation) live.pending_preview_generation.reset();
      if (live.preview_file_key == found->second.cache_key) live.preview_file_key.reset();
      if (live.state.preview_asset && live.state.preview_asset->generation == generation) {
        live.state.preview_asset.reset();
        // With its preview gone, the session shows the baseline picture again.
        live.state.preview_url = live.state.baseline.url;
      }
      // The key has to be copied before the erase, which destroys the entry that `found` points
      // to.
      keys.push_back(found->second.cache_key);
      live.previews_by_generation.erase(found);
    }
    // Runs even when no preview was found, since a generation can own spatial bases without one.
    std::erase_if(live.spatial_bases, [&](const auto& base) {
      if (base.second.generation != generation) return false;
      keys.push_back(base.second.key);
      return true;
    });
    return keys;
  });
  if (!deletions || deletions->empty()) return;
  auto catalog = app_state::catalog_handle(state);
  if (catalog) remove_cached_files(**catalog, *deletions);
}

}  // namespace lumivora::photo_edit
