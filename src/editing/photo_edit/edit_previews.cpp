/*
 * Renders previews of an edit session into the cache directory, then serves, matches and promotes
 * the resulting files. A request is planned from a snapshot of the session, registered under its
 * generation, rendered, and published only if the live session still agrees with that snapshot.
 * The session's rendering, cancelled and pending marks link these steps: registration sets them, a
 * cancel changes them, and the render reads them before it starts and again at publication.
 * Registration must come before the render, and a render that ends without publishing has to clear
 * its marks and its file.
 */
#include "platform/uuid_text.h"
#include "models/failure.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit/task_events.h"

#include <filesystem>

#include "catalog/catalog_paths.h"
#include "catalog/lookups.h"
#include "catalog/photo_record.h"
#include "library/derivative_generation.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/composition.h"
#include "photo_edit/edit_validation.h"
#include "photo_edit/edited_export.h"
#include "photo_edit/filmstrips.h"
#include "photo_edit/session_files.h"
#include "platform/atomic_replace.h"
#include "platform/try.h"

namespace lumivora::photo_edit {
namespace {

using models::fail;

// Shared by the check before the render and the one at publication, so a cancel gives the same
// failure kind at either point. Superseded renders get a plain failure instead.
Failure preview_cancelled() { return {FailureKind::Cancelled, "The preview render was cancelled"}; }

bool same_draft(const models::PhotoEditDraft& a, const models::PhotoEditDraft& b) { return a == b; }

}  // namespace

// The caller may add its own keys to the returned object, as the render does with the generation,
// the tier and an error text.
json::Value session_progress(const PhotoEditSession& session, const std::string& session_id, std::string_view phase,
                             double progress) {
  json::Value payload = json::Value::object();
  payload["phase"] = std::string(phase);
  payload["photoId"] = session.photo_id();
  payload["progress"] = progress;
  payload["sessionId"] = session_id;
  return payload;
}

Outcome<PreviewTier> choose_preview_tier(std::uint32_t target, std::uint32_t renderer, bool source_quality,
                                         std::uint32_t width, std::uint32_t height,
                                         std::optional<std::uint32_t> engine_edge) {
  // A failed probe counts as 16384. A reported 1024 is raised to 2048 and 30000 is lowered to
  // 16384, so this limit cannot push an edge below the smallest bucket.
  const std::uint32_t e = std::clamp<std::uint32_t>(engine_edge.value_or(16384), 2048, 16384);
  if (target < 1 || target > 16384) return fail("Preview edge must be between 1 and 16384 pixels");
  // The lower bound equals the smallest bucket, so the minimum taken below is at least 2048.
  if (renderer < 2048 || renderer > 65536) return fail("Renderer texture limit must be between 2048 and 65536 pixels");
  if (!source_quality) {
    // Rounds the target up to a bucket: 2049 gives 4096 and 5000 gives 8192. Targets above 8192
    // stay at 8192, since larger previews come only from source quality.
    const std::uint32_t bucket = target <= 2048 ? 2048 : target <= 4096 ? 4096 : 8192;
    // The tier name follows the final edge, not the requested one. A target of 5000 with a
    // renderer limit of 4096 gives 4096 and "adaptive"; with a limit of 2048 it gives 2048 and
    // "initial".
    const std::uint32_t edge = std::min({bucket, renderer, e});
    return PreviewTier{edge, edge == 2048 ? "initial" : "adaptive"};
  }
  // Source quality is refused rather than scaled down when either side exceeds a limit. The target
  // plays no part here beyond its range check.
  if (width > e || height > e) return fail(full_resolution_limit_text(e));
  if (width > renderer || height > renderer)
    return fail("Source-quality preview requires a renderer texture limit of at least " +
                std::to_string(std::max(width, height)) + " pixels");
  // An image can pass both edge checks and still fail on its pixel count: 16000 x 10000 is
  // 160,000,000 and is refused, while 15000 x 10000 is 150,000,000 and passes.
  if (std::uint64_t{width} * height > 154'166'666)
    return fail("Source-quality preview may exceed the safe memory limit of this device; use the 8K preview instead");
  return PreviewTier{std::max(width, height), "source"};
}

models::PhotoEditPreviewAsset make_preview_asset(const std::string& session_id, const std::string& generation,
                                                 const std::string& tier, std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t maximum_edge, bool source_quality,
                                                 const models::PhotoEditDraft& baked) {
  models::PhotoEditPreviewAsset asset;
  asset.generation = generation;
  asset.tier = tier;
  asset.url = catalog::photo_protocol_url("edit-preview/" + session_id + "/" + generation + "?v=" + generation);
  asset.width = width;
  asset.height = height;
  // Source quality records the longer side actually rendered. Other tiers record their limit even
  // when the image is smaller, so a 3000 x 2000 result of the 4096 tier keeps 4096.
  asset.maximum_edge = source_quality ? std::max(width, height) : maximum_edge;
  asset.source_quality = source_quality;
  asset.baked_draft = baked;
  return asset;
}

// Clears only the rendering and cancelled marks; a pending mark and a published record stay.
// Without this a failed generation would be refused as already rendering when requested again. The
// update's result is dropped because a session that no longer exists has no marks to clear.
void forget_preview_generation(app_state::NativeState& state, const std::string& session_id,
                               const std::string& generation) {
  (void)update_edit_session(state, session_id, [&](PhotoEditSession& s) {
    s.rendering_preview_generations.erase(generation);
    s.cancelled_preview_generations.erase(generation);
  });
}

// With a generation, looks up that published record; without one, uses the session's current
// preview file. Both ways end in a cache key, and the file is checked on disk because the session
// can still list a preview whose file has been removed.
Outcome<std::string> resolve_edit_preview_file(app_state::NativeState& state, const std::string& session_id,
                                               const std::optional<std::string>& generation) {
  if (!platform::is_uuid(session_id)) return fail(std::string(kSessionIdNotUuid));
  auto session = LUMIVORA_TRY(get_edit_session(state, session_id));
  std::string key;
  if (generation) {
    if (!platform::is_uuid(*generation)) return fail("Preview generation must be a UUID");
    auto it = session.previews_by_generation.find(*generation);
    if (it == session.previews_by_generation.end()) return fail("The requested edit preview is unavailable");
    key = it->second.cache_key;
  } else {
    if (!session.preview_file_key) return fail("The edit preview is not ready");
    key = *session.preview_file_key;
  }
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  const std::string path = catalog->cache_dir + "/" + key;
  // The key is tested first, so the disk is not queried for a key that fails is_plain_key.
  if (!is_plain_key(key) || !is_regular_file(path)) return fail("The edit preview is no longer cached; run Auto again");
  return path;
}

// Matches on exact inputs: the draft, the Auto recipe and the serialized spatial operations must
// all be equal. Operations that cannot be serialized count as no match, not as an error.
std::optional<PreviewEntry> find_matching_session_preview(
    const PhotoEditSession& session, const models::PhotoEditDraft& draft,
    const std::vector<models::PhotoSpatialOperation>& operations) {
  auto text = serialize_spatial_operations(operations);
  if (!text) return std::nullopt;
  // Without Auto the expected recipe is empty, so a preview rendered with a recipe does not match
  // a draft that has none.
  const std::optional<std::string> recipe = draft.auto_applied ? std::optional(session.auto_recipe_json) : std::nullopt;
  const PreviewEntry* best = nullptr;
  for (const auto& [generation, entry] : session.previews_by_generation) {
    if (!same_draft(entry.asset.baked_draft, draft) || entry.auto_recipe != recipe ||
        entry.spatial_operations_json != *text || !is_plain_key(entry.cache_key))
      continue;
    // Source quality beats any edge, so a source preview of 3000 wins over an adaptive one of
    // 4096. Within the same quality the larger edge wins, and on a tie the entry visited later
    // replaces the earlier one.
    if (!best || entry.asset.source_quality > best->asset.source_quality ||
        (entry.asset.source_quality == best->asset.source_quality &&
         entry.asset.maximum_edge >= best->asset.maximum_edge))
      best = &entry;
  }
  if (!best) return std::nullopt;
  // Returns a copy, so the result does not depend on the lifetime of the session passed in.
  return *best;
}

// Copies the preview next to the destination and then swaps it in, so a failed copy never touches
// an existing destination. The session's own preview file stays where it is. The returned size is
// the one passed in, not one read from the file.
Outcome<std::pair<std::uint32_t, std::uint32_t>> promote_preview(const std::string& preview,
                                                                 const std::string& destination, std::uint32_t width,
                                                                 std::uint32_t height) {
  namespace fs = std::filesystem;
  if (width == 0 || height == 0 || !is_regular_file(preview)) return fail("The matching edit preview is unavailable");
  std::error_code ec;
  fs::create_directories(fs::path(destination).parent_path(), ec);
  if (ec) return fail(ec.message());
  // The name is empty when the destination ends in a separator; there would then be no file to
  // replace.
  const auto name = fs::path(destination).filename().string();
  if (name.empty() || !is_valid_utf8(name)) return fail("The committed preview destination is invalid");
  const std::string temporary = hidden_sibling(destination, ".promoting");
  fs::copy_file(preview, temporary, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    // A failed copy can leave a partial file behind, so the temporary is removed here as well as
    // after a failed swap.
    remove_quietly(temporary);
    return fail(ec.message());
  }
  if (auto replaced = platform::replace_file_atomically(temporary, destination); !replaced) {
    remove_quietly(temporary);
    return std::unexpected(std::move(replaced).error());
  }
  return std::pair{width, height};
}

// Does not interrupt a running render. It leaves a mark that the render finds before it starts or
// when it tries to publish, and the result is dropped there.
Outcome<void> cancel_preview(app_state::NativeState& state, const std::string& session_id,
                             const std::string& generation) {
  if (!platform::is_uuid(session_id)) return fail(std::string(kSessionIdNotUuid));
  if (!platform::is_uuid(generation)) return fail("Preview generation must be a UUID");
  return update_edit_session(state, session_id, [&](PhotoEditSession& s) {
    // The mark is set only for a registered render, because only a render consumes it.
    if (s.rendering_preview_generations.contains(generation)) s.cancelled_preview_generations.insert(generation);
    // Pending falls back to the preview on display. With A shown and B pending, cancelling B makes
    // A pending again; cancelling A while it is both shown and pending leaves nothing pending. An
    // older render that B superseded is not revived.
    if (s.pending_preview_generation == generation) {
      const auto& shown = s.state.preview_asset;
      if (shown && shown->generation != generation) s.pending_preview_generation = shown->generation;
      else s.pending_preview_generation.reset();
    }
  });
}

namespace {

// The inputs fixed at planning time. Publication compares the live session with the snapshot, so
// the snapshot must stay as it was when the recipe was derived.
struct PreviewPlan {
  PhotoEditSession snapshot;
  PreviewTier tier;
  std::string operations_json;
  NativeRenderRecipe recipe;
  models::PhotoEditDocument document;
};

// Runs the checks on the request before it changes the live session or restarts the filmstrips, so
// a request they reject leaves both alone. The generation is not registered yet, hence no failure
// here has marks to clear.
Outcome<PreviewPlan> plan_preview(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                                  const std::string& session_id, const models::PhotoEditPreviewRequest& request) {
  if (!platform::is_uuid(session_id)) return fail(std::string(kSessionIdNotUuid));
  if (!platform::is_uuid(request.generation)) return fail("Preview generation must be a UUID");
  LUMIVORA_TRY(validate_adjustments(request.draft));
  auto snapshot = LUMIVORA_TRY(get_edit_session(*state, session_id));
  // Checked again after the render, since the photo can change in between.
  LUMIVORA_TRY(check_photo_unchanged(*state, snapshot));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto photo = LUMIVORA_TRY(catalog::get_photo(*catalog, snapshot.photo_id()));
  std::optional<std::uint32_t> engine_edge;
  if (auto probe = photo_engine::photo_engine_probe()) engine_edge = probe->maxTextureEdge;
  auto tier = LUMIVORA_TRY(choose_preview_tier(request.target_edge, request.renderer_maximum_texture_edge,
                                               request.source_quality, photo.width, photo.height, engine_edge));
  auto operations = LUMIVORA_TRY(serialize_spatial_operations(request.spatial_operations));
  models::PhotoEditDocument document;
  document.tone = request.draft;
  document.spatial_operations = request.spatial_operations;
  LUMIVORA_TRY(validate_edit_document(document));
  LUMIVORA_TRY(validate_interaction_state(request.interaction, snapshot.foreign_draft.has_value()));
  auto recipe = LUMIVORA_TRY(require_native_auto_recipe(snapshot, request.draft, request.interaction));
  if (snapshot.foreign_draft) {
    // The session may have changed since the snapshot was taken, so the saved draft is compared
    // again in the same update that stores the flag. The outer result tells whether the update
    // ran; the inner text is the refusal.
    auto noted = update_edit_session(*state, session_id, [&](PhotoEditSession& live) -> std::optional<std::string> {
      if (live.foreign_draft != snapshot.foreign_draft)
        return std::string("The saved manual refinements changed. Try again.");
      live.state.foreign_manual_active = live.foreign_manual_applied = request.interaction.foreign_manual_active;
      return std::nullopt;
    });
    if (!noted) return std::unexpected(std::move(noted).error());
    if (*noted) return fail(**noted);
  }
  std::optional<models::PhotoEditAdjustments> overrides;
  // Only a migrated draft passes its adjustments on as overrides; otherwise the filmstrips receive
  // the request's draft alone.
  if (recipe.migrated_draft) overrides = recipe.adjustments;
  if (auto restarted = restart_filmstrips(host, state, session_id, request.generation, request.draft, overrides);
      !restarted)
    return std::unexpected(std::move(restarted).error());
  return PreviewPlan{std::move(snapshot), tier, operations, std::move(recipe), std::move(document)};
}

// Registers the generation, or answers the published record of the same inputs.
Outcome<std::optional<models::PhotoEditPreviewAsset>> register_generation(
    app_state::NativeState& state, const std::string& session_id, const models::PhotoEditPreviewRequest& request,
    const PreviewPlan& plan) {
  using Answered = Outcome<std::optional<models::PhotoEditPreviewAsset>>;
  // Checks and registers within one update call. The outer result reports a failed update, the
  // inner one the answer: a published asset, a refusal, or an empty optional meaning the caller
  // must render.
  auto registered = update_edit_session(state, session_id, [&](PhotoEditSession& s) -> Answered {
    if (auto it = s.previews_by_generation.find(request.generation); it != s.previews_by_generation.end()) {
      const auto& e = it->second;
      // A generation stands for one set of inputs. Repeating the request returns the published
      // asset, while reusing the identifier with another draft, tier or set of operations is
      // refused.
      if (e.asset.baked_draft == request.draft && e.asset.tier == plan.tier.tier &&
          e.asset.source_quality == request.source_quality && e.asset.maximum_edge == plan.tier.edge &&
          e.spatial_operations_json == plan.operations_json && e.manual == plan.recipe.adjustments)
        return std::optional(e.asset);
      return fail("This preview generation belongs to a different draft");
    }
    if (s.rendering_preview_generations.contains(request.generation))
      return fail("This preview generation is already rendering");
    s.rendering_preview_generations.insert(request.generation);
    // Drops an earlier cancel mark, which would otherwise stop this new render before it starts.
    s.cancelled_preview_generations.erase(request.generation);
    // This supersedes older renders: if A is still rendering when B registers, A finds B pending
    // and its result is dropped.
    s.pending_preview_generation = request.generation;
    return std::optional<models::PhotoEditPreviewAsset>{};
  });
  if (!registered) return std::unexpected(std::move(registered).error());
  return *registered;
}

// Publishes under the cache read lock; answers the failure text otherwise.
Outcome<void> publish_preview(app_state::NativeState& state, const catalog::Catalog& catalog,
                              const std::string& session_id, const PreviewPlan& plan, const std::string& key,
                              const models::PhotoEditPreviewAsset& asset) {
  const std::string path = catalog.cache_dir + "/" + key;
  // Checked before the session is touched, so no record is stored for a file already gone.
  if (!is_regular_file(path)) {
    forget_preview_generation(state, session_id, asset.generation);
    return fail("The rendered preview was cleared before it could be published");
  }
  auto outcome = update_edit_session(state, session_id, [&](PhotoEditSession& s) -> std::optional<Failure> {
    // Both marks are erased before any check, so each refusal below also leaves the generation
    // unregistered.
    s.rendering_preview_generations.erase(asset.generation);
    const bool cancelled = s.cancelled_preview_generations.erase(asset.generation) > 0;
    // Must come before the pending check: a cancel also moves the pending generation, so the other
    // order would report a cancelled render as superseded.
    if (cancelled) return preview_cancelled();
    if (s.pending_preview_generation != asset.generation) return Failure("The preview render was superseded");
    if (s.fingerprint() != plan.snapshot.fingerprint())
      return Failure("The photo changed while the preview was rendering");
    // The image was rendered with the snapshot's recipe, so it no longer shows the session's state
    // once Auto was toggled or recomputed.
    if (s.state.auto_applied != plan.snapshot.state.auto_applied ||
        s.auto_recipe_json != plan.snapshot.auto_recipe_json)
      return Failure("The Auto adjustment changed while the preview was rendering");
    // The key, URL, asset and record are set in one update so that they all name the same
    // generation.
    s.preview_file_key = key;
    s.state.preview_url = asset.url;
    s.state.preview_asset = asset;
    s.previews_by_generation[asset.generation] =
        PreviewEntry{asset, key, plan.operations_json, plan.recipe.auto_recipe, plan.recipe.adjustments};
    return std::nullopt;
  });
  // The update itself failed, so no record refers to the file and it is removed. An expired
  // session is reported as a cancel.
  if (!outcome) {
    remove_quietly(path);
    if (outcome.error().is(FailureKind::SessionExpired)) return std::unexpected(preview_cancelled());
    return std::unexpected(std::move(outcome).error());
  }
  if (*outcome) {
    remove_quietly(path);
    return std::unexpected(std::move(**outcome));
  }
  return {};
}

}  // namespace

namespace {

// Why a registered render need not start: cancelled or superseded while it
// waited for its turn (a session gone is found by the render itself).
std::optional<Failure> stale_before_render(app_state::NativeState& state, const std::string& session_id,
                                           const std::string& generation) {
  auto session = get_edit_session(state, session_id);
  if (!session) return std::nullopt;
  // Tested before the pending generation for the same reason as at publication: a cancel changes
  // both.
  if (session->cancelled_preview_generations.contains(generation)) return preview_cancelled();
  if (session->pending_preview_generation != generation) return Failure("The preview render was superseded");
  return std::nullopt;
}

// Each early return must leave the generation unregistered. Failures before publication call
// forget_preview_generation themselves, while publish_preview clears the marks for its own.
Outcome<models::PhotoEditPreviewAsset> render_registered_preview(const app_state::TaskHost& host,
                                                                 const std::shared_ptr<app_state::NativeState>& state,
                                                                 const std::string& session_id,
                                                                 const models::PhotoEditPreviewRequest& request,
                                                                 const PreviewPlan& plan) {
  if (auto stale = stale_before_render(*state, session_id, request.generation)) {
    forget_preview_generation(*state, session_id, request.generation);
    return std::unexpected(std::move(*stale));
  }
  auto progress = [&](double value, const std::optional<std::string>& error) {
    json::Value payload = session_progress(plan.snapshot, session_id, "preparing-preview", value);
    if (error) payload["error"] = *error;
    payload["generation"] = request.generation;
    payload["tier"] = plan.tier.tier;
    emit(host, "photo:edit-progress", payload);
  };
  progress(0.0, std::nullopt);
  auto catalog = app_state::catalog_handle(*state);
  if (!catalog) {
    forget_preview_generation(*state, session_id, request.generation);
    return std::unexpected(std::move(catalog).error());
  }
  // The name is built from the session and the generation, so publication and later lookups refer
  // to this render's own file.
  const std::string key = edit_session_file_name(session_id, "preview", request.generation, "jpg");
  const std::string path = (*catalog)->cache_dir + "/" + key;
  // Held in a local until the function returns, so it also covers publication and the check there
  // that the file still exists.
  auto read = state->cache_maintenance.read();
  if (!read) {
    forget_preview_generation(*state, session_id, request.generation);
    return std::unexpected(std::move(read).error());
  }
  // Resolved under the hold that lasts through the render: a stitched source
  // made before it could be cleared before the render reads it.
  auto source = library::resolve_render_source(*state, **catalog, plan.snapshot.photo_id());
  if (!source) {
    forget_preview_generation(*state, session_id, request.generation);
    progress(0.0, source.error().message());
    return std::unexpected(std::move(source).error());
  }
  auto size = render_edited_image(**catalog, {*source, path, "jpeg", plan.tier.edge},
                                  {plan.recipe.auto_recipe, plan.recipe.adjustments}, plan.document,
                                  {plan.snapshot.photo_id(), plan.snapshot.fingerprint(), session_id}, false);
  if (!size) {
    forget_preview_generation(*state, session_id, request.generation);
    progress(0.0, size.error().message());
    return std::unexpected(std::move(size).error());
  }
  // The finished file shows the photo as it was before the change, and no record refers to it yet,
  // so it is deleted here.
  if (auto same = check_photo_unchanged(*state, plan.snapshot); !same) {
    remove_quietly(path);
    forget_preview_generation(*state, session_id, request.generation);
    return std::unexpected(std::move(same).error());
  }
  const auto asset = make_preview_asset(session_id, request.generation, plan.tier.tier, size->width, size->height,
                                        plan.tier.edge, request.source_quality, request.draft);
  LUMIVORA_TRY(publish_preview(*state, **catalog, session_id, plan, key, asset));
  // Completion is announced only after publication, so a listener that asks for this generation at
  // once finds its record in the session.
  progress(1.0, std::nullopt);
  json::Value rendered = json::to_json_value(asset);
  rendered["photoId"] = plan.snapshot.photo_id();
  rendered["sessionId"] = session_id;
  rendered["sourceFingerprint"] = plan.snapshot.fingerprint();
  emit(host, "photo:edit-preview-rendered", rendered);
  return asset;
}

}  // namespace

// Plans, registers, and returns either the asset already published or a render to run later. Once
// a render is returned, its generation counts as rendering until that render has run, so a caller
// that drops it leaves repeats of the same request refused.
Outcome<PreviewStart> start_preview_request(const app_state::TaskHost& host,
                                            const std::shared_ptr<app_state::NativeState>& state,
                                            const std::string& session_id,
                                            const models::PhotoEditPreviewRequest& request) {
  auto plan = LUMIVORA_TRY(plan_preview(host, state, session_id, request));
  auto answered = LUMIVORA_TRY(register_generation(*state, session_id, request, plan));
  if (answered) return PreviewStart{*answered};
  // The callable is stored in a std::function, which may be copied; the shared pointer lets the
  // copies use one constant plan. Everything else is captured by value because the render can run
  // after the caller's references are gone.
  auto planned = std::make_shared<const PreviewPlan>(std::move(plan));
  return PreviewStart{PreviewRender([host, state, session_id, request, planned] {
    return render_registered_preview(host, state, session_id, request, *planned);
  })};
}

// Runs both parts in sequence; a repeated request returns its published asset without rendering.
Outcome<models::PhotoEditPreviewAsset> run_preview_request(const app_state::TaskHost& host,
                                                           const std::shared_ptr<app_state::NativeState>& state,
                                                           const std::string& session_id,
                                                           const models::PhotoEditPreviewRequest& request) {
  auto started = LUMIVORA_TRY(start_preview_request(host, state, session_id, request));
  if (auto* asset = std::get_if<models::PhotoEditPreviewAsset>(&started)) return *asset;
  return std::get<PreviewRender>(started)();
}

// Judges the request, not the resulting tier. A target of 4097 falls in the 8192 bucket and counts
// as full size even when the renderer limit later reduces the edge to 2048.
bool is_full_size_preview(const models::PhotoEditPreviewRequest& request) {
  return request.source_quality || request.target_edge > 4096;
}

}  // namespace lumivora::photo_edit
