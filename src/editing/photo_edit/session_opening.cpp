/*
 * Opens an edit session for a full 360 panorama from what the catalog has stored. The saved edit
 * is turned into a recipe, the recipe into a draft and document, and a baseline picture is chosen
 * to show first. Nothing is registered until all of this has succeeded, so a failed opening leaves
 * no session in the table. Background rendering starts only after the insertion, as its tasks are
 * given the session's ID.
 */
#include "platform/uuid_text.h"
#include "models/failure.h"
#include "photo_edit/session_opening.h"

#include "catalog/stored_words.h"
#include "catalog/lookups.h"
#include "catalog/photo_record.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/composition.h"
#include "photo_edit/edit_renditions.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/edit_validation.h"
#include "photo_edit/filmstrips.h"
#include "photo_edit/spatial_base.h"
#include "platform/try.h"

namespace lumivora::photo_edit {
namespace {

using models::fail;

std::vector<models::PhotoEditAsset> public_assets(const std::vector<catalog::PhotoEditAsset>& rows) {
  std::vector<models::PhotoEditAsset> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(row.public_asset());
  return out;
}

}  // namespace

// Three outcomes: no saved edit gives a neutral recipe; an edit of the native engine gets its Auto
// part and manual part added together; an edit of another engine keeps only its manual values,
// because its Auto baseline is not read here.
Outcome<SavedEditRecipe> load_saved_edit_recipe(const std::optional<catalog::PhotoEditRecord>& edit) {
  SavedEditRecipe recipe;
  recipe.auto_recipe_json = empty_auto_recipe_json();
  if (!edit) return recipe;
  LUMIVORA_TRY(check_saved_recipe_version(*edit));
  recipe.section_intensities = edit->section_intensities;
  if (edit->engine_version == kNativeEngine) {
    // The engine check comes before the stored Auto baseline is used or parsed.
    LUMIVORA_TRY(check_saved_recipe_engine(*edit));
    recipe.auto_recipe_json = edit->auto_baseline_json;
    if (edit->auto_applied) {
      auto base = LUMIVORA_TRY(native_auto_adjustments(edit->auto_baseline_json));
      recipe.auto_adjustments = base;
    }
    // The catalog stores manual values apart from Auto, while the session works with their sum.
    // Without Auto, `auto_adjustments` keeps its default value.
    recipe.adjustments = add_adjustments(recipe.auto_adjustments, edit->adjustments);
    recipe.auto_applied = edit->auto_applied;
    return recipe;
  }
  recipe.adjustments = add_adjustments({}, edit->adjustments);
  // Set only when the other engine had Auto applied. The saved values are kept with Auto switched
  // off, and the session is then marked as needing a new analysis.
  if (edit->auto_applied)
    recipe.foreign_draft = models::PhotoEditDraft{edit->adjustments, edit->section_intensities, false};
  return recipe;
}

// A native edit is shown through a JPEG rendition made for a 2048 edge, so its quality is "proxy"
// and its size is the rendition's. Otherwise the photo's own display picture serves, with the
// photo's full dimensions.
Outcome<models::PhotoEditBaseline> build_session_baseline(app_state::NativeState& state,
                                                          const catalog::Catalog& catalog,
                                                          const models::PhotoRecord& photo, std::uint64_t revision,
                                                          const models::PhotoEditDraft& draft) {
  auto edit = LUMIVORA_TRY(catalog::load_active_photo_edit(catalog, photo.id));
  models::PhotoEditBaseline baseline;
  baseline.revision = revision;
  baseline.baked_draft = draft;
  if (edit && edit->engine_version == kNativeEngine) {
    auto base = LUMIVORA_TRY(ensure_edit_rendition(state, *edit, "editor-base", "jpeg", 2048));
    // The revision in the query gives each saved revision its own address, so a picture cached for
    // an older one is not shown.
    baseline.url = catalog::photo_protocol_url("edit-base/" + photo.id + "?v=" + std::to_string(revision));
    baseline.quality = "proxy";
    baseline.width = base.record.width;
    baseline.height = base.record.height;
  } else {
    // The original display picture is preferred and the ordinary one is the fallback; with
    // neither, the session can't open.
    const auto& url = photo.original_display_url ? photo.original_display_url : photo.display_url;
    if (!url) return fail("The committed photo rendition is unavailable");
    baseline.url = *url;
    baseline.quality = "source";
    baseline.width = photo.width;
    baseline.height = photo.height;
  }
  baseline.maximum_edge = std::max(baseline.width, baseline.height);
  return baseline;
}

Outcome<photo_edit::PhotoEditSessionState> begin_edit_session(const app_state::TaskHost& host,
                                                              const std::shared_ptr<app_state::NativeState>& state,
                                                              const std::string& photo_id) {
  if (!platform::is_uuid(photo_id)) return fail("Photo ID must be a UUID");
  auto handle = LUMIVORA_TRY(app_state::catalog_handle(*state));
  const catalog::Catalog& catalog = *handle;
  auto photo = LUMIVORA_TRY(catalog::get_photo(catalog, photo_id));
  if (photo.media_kind == models::MediaKind::video) return fail("Videos can't be edited");
  if (photo.kind != models::PhotoKind::sphere360)
    return fail("Editing is currently available for full 360\u00b0 panoramas only");
  auto edit = LUMIVORA_TRY(catalog::load_active_photo_edit(catalog, photo_id));
  auto recipe = LUMIVORA_TRY(load_saved_edit_recipe(edit));
  auto revision = LUMIVORA_TRY(catalog::get_photo_edit_revision(catalog, photo_id, photo.fingerprint));
  const auto limits = edit_output_limits();
  // The smaller of the two limits counts: a texture width of 8192 gives 8192, while 32768 gives
  // 16384.
  const auto bound = std::min<std::uint32_t>(limits.texture_width, 16384);
  const auto output = fit_within_bounds(photo.width, photo.height, bound, bound);

  PhotoEditSession session;
  // A reference into `session`, so filling `s` fills the session that is inserted later.
  auto& s = session.state;
  s.id = platform::new_uuid();
  s.photo_id = photo_id;
  s.source_fingerprint = photo.fingerprint;
  s.revision = revision;
  s.adjustments = recipe.adjustments;
  s.auto_adjustments = recipe.auto_adjustments;
  s.auto_applied = recipe.auto_applied;
  // A foreign draft exists only for an edit whose Auto came from another engine, so its presence
  // alone decides this.
  s.auto_reanalysis_required = recipe.foreign_draft.has_value();
  s.draft = {recipe.adjustments, recipe.section_intensities, recipe.auto_applied};
  s.document.version = 1;
  s.document.tone = s.draft;
  if (edit) {
    s.document.markups = edit->markups;
    s.document.spatial_operations = edit->spatial_operations;
  }
  auto assets = LUMIVORA_TRY(catalog::list_photo_edit_assets(catalog, photo_id, photo.fingerprint, std::nullopt));
  s.assets = public_assets(assets);
  s.original_preview_url =
      catalog::photo_protocol_url("original-display/" + photo_id + "?v=" + utf8_prefix_16(photo.fingerprint));
  auto baseline = LUMIVORA_TRY(build_session_baseline(*state, catalog, photo, revision, s.draft));
  s.baseline = baseline;
  s.section_models = build_section_models();
  s.filmstrip_generation = platform::new_uuid();
  // Until a preview is published, the session shows its baseline.
  s.preview_url = s.baseline.url;
  s.source_width = photo.width;
  s.source_height = photo.height;
  s.maximum_output_width = output.width;
  s.maximum_output_height = output.height;
  // Copied only after tone, markups and spatial operations are in place; an earlier copy would
  // lack the saved ones.
  session.saved_document = s.document;
  session.auto_recipe_json = recipe.auto_recipe_json;
  session.opening_draft = s.draft;
  session.foreign_draft = recipe.foreign_draft;
  // The active generation has to equal the one given to the client and to the first strip render
  // below.
  session.active_filmstrip_generation = s.filmstrip_generation;

  // Once inserted, the session can be changed by other threads, so the tasks and the reply use
  // this separate copy.
  const auto answer = s;
  LUMIVORA_TRY(insert_edit_session(*state, session));
  spawn_spatial_base_prewarm(host, state, answer.id, answer.document.spatial_operations);
  // No strips are started while Auto still has to be analysed again.
  if (!answer.auto_reanalysis_required)
    spawn_filmstrip_render(host, state, answer.id, answer.filmstrip_generation, answer.draft, std::nullopt);
  return answer;
}

}  // namespace lumivora::photo_edit
