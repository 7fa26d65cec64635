/*
 * Carries a removal request through its stages and cleans up behind it when one of them fails. The
 * validation stage settles the session, the tangent view and the mask; the later stages crop the
 * photo to that view, replay earlier removals, fill the masked hole, stage two images and render a
 * preview. A RunRecord passes through the stages and gathers timings, figures and staged asset
 * ids, so the outer function can discard the assets and log the run however it ended. Stages must
 * run in this order, as each works on what the one before produced.
 */
#include "local_inpaint/quick_remove_pipeline.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "catalog/edit_state.h"
#include "catalog/lookups.h"
#include "library/derivative_generation.h"
#include "library/diagnostics.h"
#include "local_inpaint/removal_selection.h"
#include "local_inpaint/tangent_replay.h"
#include "local_inpaint/telea_inpaint_checked.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "photo_composition/png_codec.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/edit_validation.h"
#include "photo_edit/quick_remove_preview.h"
#include "photo_edit_assets/asset_files.h"
#include "photo_edit_assets/edit_assets.h"

namespace lumivora::local_inpaint {
namespace {

using Clock = std::chrono::steady_clock;
using Result = Outcome<local_inpaint::PhotoQuickRemoveResult>;

using models::fail;
// An overload beside models::fail, so that plain texts and typed removal errors leave through the
// same call, and a cancel keeps its kind.
std::unexpected<Failure> fail(const QuickRemoveError& error) { return quick_remove_failure(error); }

// Truncates to whole milliseconds: 1,999 microseconds give 1. The steady clock does not run
// backwards, so the cast to unsigned sees no negative value.
std::uint64_t whole_ms(Clock::duration elapsed) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// What one run keeps while it lasts: its clock, the stage durations and the
// figures of its timing line, and the assets it has staged.
struct RunRecord {
  explicit RunRecord(const QuickRemoveProgress& report_to) : progress(report_to) {}
  Clock::time_point started = Clock::now();
  // A reference, so the callback must outlive the run. It may be empty, in which case nothing is
  // reported.
  const QuickRemoveProgress& progress;
  // Filled when a stage ends. A stage that fails has no entry, so the timing line of a failed run
  // lists just the stages it completed.
  std::map<std::string, std::uint64_t> stage_ms;
  std::string current_stage;
  Clock::time_point stage_started;
  // These figures stay zero until validation sets them; a run refused earlier logs them as zero.
  std::uint32_t source_width = 0, source_height = 0;
  double fov = 0;
  float coverage = 0;
  std::vector<std::string> staged;

  void report(std::string_view stage, double fraction) const {
    if (progress) progress(stage, fraction, whole_ms(Clock::now() - started));
  }
  void begin(std::string_view stage, double fraction) {
    current_stage = stage;
    stage_started = Clock::now();
    report(stage, fraction);
  }
  // Closes the stage opened by the last begin(), whose name and start time it uses, so the two
  // calls must come in pairs.
  void end(double fraction) {
    stage_ms[current_stage] = whole_ms(Clock::now() - stage_started);
    report(current_stage, fraction);
  }
};

// `operation_count` is the number of operations the request came with; the new one is not counted.
void write_timing_line(const RunRecord& run, bool succeeded, std::size_t operation_count) {
  json::Value line = json::Value::object();
  line["event"] = "photo_quick_remove_timing";
  line["status"] = succeeded ? "success" : "error";
  line["sourceWidth"] = run.source_width;
  line["sourceHeight"] = run.source_height;
  line["fovDegrees"] = run.fov;
  line["operationCount"] = static_cast<std::uint64_t>(operation_count);
  line["maskCoverage"] = static_cast<double>(run.coverage);
  line["legacyFallback"] = false;
  json::Value stages = json::Value::object();
  for (const auto& [name, ms] : run.stage_ms) stages[name] = ms;
  line["stageDurationMs"] = std::move(stages);
  line["totalDurationMs"] = whole_ms(Clock::now() - run.started);
  library::write_diagnostic(line);
}

// Everything the validation stage settles for the later ones.
struct Selection {
  photo_edit::PhotoEditSession session;
  TangentView view;
  GreyImage mask;
};

// Runs the checks on the request's own fields first, then the geometry of the strokes, then the
// look-up of the photo. Figures are put into `run` as soon as they are known, so a refusal further
// down still logs them. LUMIVORA_TRY leaves the function with the failure of the call it wraps.
Outcome<Selection> validate(RunRecord& run, app_state::NativeState& state, const std::string& session_id,
                            const models::PhotoQuickRemoveRequest& request, const std::atomic<bool>& cancel) {
  auto session = LUMIVORA_TRY(photo_edit_assets::check_edit_session_for_asset(state, session_id));
  const models::PhotoEditDocument& document = request.document;
  LUMIVORA_TRY(photo_edit::validate_edit_document(document));
  if (!platform::is_uuid(request.generation)) return fail("Quick Remove generation must be a UUID");
  if (request.strokes.empty() || request.strokes.size() > kMaxQuickRemoveStrokes)
    return fail("Quick Remove needs between 1 and 1,000 brush strokes");
  if (request.output_size.width != kPatchEdge || request.output_size.height != kPatchEdge)
    return fail("Quick Remove requires a 512 \u00d7 512 tangent output");
  LUMIVORA_TRY(photo_edit::validate_adjustments(document.tone));
  LUMIVORA_TRY(photo_edit::validate_interaction_state(request.interaction, session.foreign_draft.has_value()));
  LUMIVORA_TRY(photo_edit::require_native_auto_recipe(session, document.tone, request.interaction));
  // The run adds one operation, so the limit itself is refused: with 99 present the new one
  // becomes the 100th, with 100 present the run stops here.
  if (document.spatial_operations.size() >= kMaxRemovalOperations)
    return fail("This photo already has the maximum number of removal operations");
  // Looked at before the strokes are walked, as 1,000 strokes of up to 20,000 points can mean 20
  // million points.
  if (cancel) return fail(QuickRemoveError::of(QuickRemoveErrorKind::Cancelled));

  auto strokes = LUMIVORA_TRY(local_inpaint::validate_brush_strokes(std::span(request.strokes)));
  const auto brushes = local_inpaint::collect_removal_brush_inputs(strokes);
  // Erase strokes yield no disc lists, so a request made up of erase strokes alone ends here.
  if (brushes.empty()) return fail("Brush over an object before running Quick Remove");
  auto centre = spherical_brush_center(brushes);
  if (!centre) return fail(centre.error());
  // The centre comes from the brush strokes alone, while the field of view is given all strokes,
  // erasing ones included.
  auto fov = LUMIVORA_TRY(tangent_fov_for_selection(*centre, strokes));
  run.fov = fov;
  auto view = validate_tangent_view(centre->longitude, centre->latitude, fov);
  if (!view) return fail(view.error());
  auto mask = LUMIVORA_TRY(build_removal_mask(*view, strokes, cancel));
  auto coverage = measure_mask_coverage(mask);
  if (!coverage) return fail(coverage.error());
  // Set after the check, so a mask refused for its coverage leaves 0 in the timing line.
  run.coverage = coverage->coverage;
  // Inpainting fills the hole from the pixels around it; a mask that reaches the edge of the patch
  // has none on that side.
  if (mask_touches_border(mask))
    return fail(
        "The selection needs more surrounding context. Use a smaller brush or split it into separate removals.");

  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto photo = LUMIVORA_TRY(catalog::get_photo(*catalog, session.photo_id()));
  LUMIVORA_TRY(require_full_height_equirect(photo.projection));
  run.source_width = photo.width;
  run.source_height = photo.height;
  return Selection{std::move(session), *view, std::move(mask)};
}

// Takes the encoder's outcome as it is, so an encoding failure passes straight through and nothing
// is saved. The id of a saved asset goes into `run.staged` at once, which is what lets a later
// failure remove it.
Outcome<models::PhotoEditAsset> stage_asset(RunRecord& run, app_state::NativeState& state,
                                            const std::string& session_id, const std::string& kind,
                                            const std::string& name, Outcome<std::vector<std::uint8_t>> png) {
  if (!png) return std::unexpected(std::move(png).error());
  auto asset = photo_edit_assets::save_edit_asset(state, session_id, kind, name, *png);
  if (asset) run.staged.push_back(asset->id);
  return asset;
}

models::PhotoSpatialOperation new_operation(const TangentView& view, const models::PhotoEditAsset& patch,
                                            const models::PhotoEditAsset& mask,
                                            const std::vector<models::PhotoSpatialOperation>& parents) {
  models::PhotoSpatialOperation op;
  op.id = platform::new_uuid();
  op.kind = "quick-remove";
  op.asset_id = patch.id;
  op.mask_asset_id = mask.id;
  // The brush checks turn atv into a latitude by negating it, and the view is built from such
  // latitudes; negating the pitch returns to the sign the page uses. A centre at latitude -20 is
  // stored as 20.
  op.placement = {view.yaw, -view.pitch, view.fov, 0, {kPatchEdge, kPatchEdge}};
  op.engine_version = kQuickRemoveEngineVersion;
  op.projection_version = kTangentProjectionVersion;
  // Ties the operation to the list it was computed on top of: the parents are hashed without the
  // new operation, and the first removal hashes an empty list.
  op.parent_operation_hash = photo_edit_assets::json_sha256_hex(parents);
  op.model_checksum = kQuickRemoveModelChecksum;
  op.created_at = photo_edit_assets::now_rfc3339();
  return op;
}

// Returns at the first failure or cancel and leaves staged assets where they are; the caller
// discards them using the ids in `run`. The fractions rise from one stage to the next, so reported
// progress does not jump back.
Result run_stages(RunRecord& run, app_state::NativeState& state, const std::string& session_id,
                  const models::PhotoQuickRemoveRequest& request, const app_state::CancelFlag& cancel) {
  const CancelProbe cancelled = [&cancel] { return cancel->load(); };
  const auto cancelled_run = [] { return fail(QuickRemoveError::of(QuickRemoveErrorKind::Cancelled)); };

  run.begin("validation", 0.02);
  auto selection = LUMIVORA_TRY(validate(run, state, session_id, request, *cancel));
  run.end(0.12);

  // The flag is also tested between stages, so a cancel that arrives during a step that is not
  // given the flag takes effect before the next costly one.
  if (cancelled()) return cancelled_run();
  auto cache_read = state.cache_maintenance.read();  // held until the run returns
  if (!cache_read) return std::unexpected(std::move(cache_read).error());
  const TangentView& view = selection.view;
  run.begin("source-crop", 0.14);
  // Resolved under the hold: a stitched source made before it could be
  // cleared before the crop reads it.
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto source = LUMIVORA_TRY(library::resolve_render_source(state, *catalog, selection.session.photo_id()));
  auto crop = LUMIVORA_TRY(render_tangent_view(source, view.yaw, view.pitch, view.fov));
  run.end(0.34);

  run.begin("parent-operations", 0.35);
  // The owner is given a plain pointer; `catalog` stays in scope until the function returns and
  // keeps it valid.
  const CatalogAssetOwner owner{catalog.get(), selection.session.photo_id(), selection.session.fingerprint(),
                                session_id};
  // Earlier removals are applied to the crop before the fill. Otherwise the new patch would be
  // computed from the bare photo and could bring back something already removed nearby.
  if (auto replayed = apply_removal_operations_to_tangent_view(crop, view.yaw, view.pitch, view.fov,
                                                               request.document.spatial_operations, owner, cancelled);
      !replayed)
    return std::unexpected(std::move(replayed).error());
  run.end(0.45);

  run.begin("inpainting", 0.46);
  auto patch = telea_inpaint_checked(crop, selection.mask, kTeleaRadius, cancelled);
  if (!patch) return fail(patch.error());
  // The fill works with the mask as painted; the feathered copy is the one stored as the mask
  // asset.
  auto feathered = feather_removal_mask(selection.mask, *cancel);
  if (!feathered) return fail(feathered.error());
  run.end(0.68);
  if (cancelled()) return cancelled_run();

  run.begin("asset-staging", 0.69);
  // If the mask fails to encode or save after the patch was stored, the patch id is already
  // recorded and the caller removes it.
  auto patch_asset = LUMIVORA_TRY(stage_asset(run, state, session_id, "generated", "Quick Remove patch.png",
                                              photo_composition::encode_rgba_png(*patch)));
  auto mask_asset = LUMIVORA_TRY(stage_asset(run, state, session_id, "mask", "Quick Remove mask.png",
                                             photo_composition::encode_grey_png(*feathered)));
  models::PhotoSpatialOperation operation =
      new_operation(view, patch_asset, mask_asset, request.document.spatial_operations);
  run.end(0.8);
  // A cancel from here on leaves two staged assets, which the caller then discards like those of a
  // failed run.
  if (cancelled()) return cancelled_run();

  run.begin("preview", 0.81);
  // The request is const, so the removal is appended to a copy. It goes last because it was
  // computed on top of the operations before it.
  models::PhotoEditDocument with_removal = request.document;
  with_removal.spatial_operations.push_back(operation);
  auto preview = LUMIVORA_TRY(photo_edit::render_quick_remove_preview(state, session_id, request.generation,
                                                                      with_removal, request.interaction, cancel));
  run.end(0.98);
  return local_inpaint::PhotoQuickRemoveResult{std::move(operation), {patch_asset, mask_asset}, std::move(preview)};
}

void write_cleanup_line(std::size_t asset_count, const std::string& error) {
  json::Value line = json::Value::object();
  line["event"] = "photo_quick_remove_asset_cleanup";
  line["status"] = "error";
  line["assetCount"] = static_cast<std::uint64_t>(asset_count);
  line["error"] = error;
  library::write_diagnostic(line);
}

}  // namespace

Outcome<void> discard_quick_remove_staged_assets(app_state::NativeState& state, const std::string& session_id,
                                                 const std::vector<std::string>& asset_ids) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto removed = LUMIVORA_TRY(catalog::discard_staged_edit_assets(*catalog, session_id, asset_ids));
  // The catalog is cleared first and says which ids it removed; just those leave the live list, so
  // an asset it kept stays listed. The binary search needs `removed` in ascending order.
  auto dropped = photo_edit::update_edit_session(state, session_id, [&](photo_edit::PhotoEditSession& live) {
    std::erase_if(live.state.assets, [&](const models::PhotoEditAsset& asset) {
      return std::binary_search(removed.begin(), removed.end(), asset.id);
    });
  });
  // An expired session has no live list left to correct, so that outcome counts as success. Other
  // failures are passed on although the catalog step has already been done.
  if (!dropped && !dropped.error().is(models::FailureKind::SessionExpired))
    return std::unexpected(std::move(dropped).error());
  return {};
}

Outcome<local_inpaint::PhotoQuickRemoveResult> quick_remove_run(app_state::NativeState& state,
                                                                const std::string& session_id,
                                                                const models::PhotoQuickRemoveRequest& request,
                                                                const app_state::CancelFlag& cancel,
                                                                const QuickRemoveProgress& progress) {
  RunRecord run(progress);
  // The stages sit in a function of their own so that their early returns all come back here, with
  // the cache hold already released before the clean-up begins.
  Result result = run_stages(run, state, session_id, request, cancel);
  if (!result && !run.staged.empty()) {
    // A failed clean-up is logged and goes no further: the caller still gets the failure that
    // ended the run.
    if (auto cleaned = discard_quick_remove_staged_assets(state, session_id, run.staged); !cleaned)
      write_cleanup_line(run.staged.size(), cleaned.error().message());
  }
  // Written after the clean-up, so the total duration includes it, while the stage durations do
  // not.
  write_timing_line(run, result.has_value(), request.document.spatial_operations.size());
  return result;
}

}  // namespace lumivora::local_inpaint
