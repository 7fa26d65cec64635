/*
 * Saves an edit session by one of three routes: nothing to store, a reset to neutral, or a new
 * edit. photo_edit_commit validates the input and the session, then is_neutral and is_forced_reset
 * decide the route, and settle_recipe builds the request for a new edit. Each route closes the
 * session only after its own work has succeeded, so an earlier failure leaves it open for another
 * try. All of them end by reading the photo's record from the catalog again.
 */
#include "commands/photo_edit_commit.h"

#include "catalog/lookups.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/edit_commit.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit/edit_renditions.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/edit_validation.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

using photo_edit::PhotoEditSession;
constexpr const char* kRunAutoFirst = "Run Auto before committing Auto adjustments";

// An applied Auto counts as an edit even if its values all come out neutral. So does a single
// markup or spatial operation on an otherwise untouched tone.
bool is_neutral(const models::PhotoEditDocument& document) {
  const auto& tone = document.tone;
  return photo_edit::adjustments_are_neutral(tone.adjustments) &&
         photo_edit::intensity_is_neutral(tone.section_intensities.light) &&
         photo_edit::intensity_is_neutral(tone.section_intensities.color) && !tone.auto_applied &&
         document.markups.items.empty() && document.spatial_operations.empty();
}

// A neutral save that must reach the catalog even when the session opened
// neutral: every value of a foreign engine's recipe was set back by hand.
bool is_forced_reset(const PhotoEditSession& session, const models::PhotoEditInteractionState& interaction) {
  // Counts are compared, not names, which is enough only while each list holds distinct entries.
  // With one adjustment or one of the two sections untouched this is false.
  return session.foreign_draft && !interaction.foreign_manual_active &&
         interaction.touched_adjustments.size() == models::adjustment_keys.size() &&
         interaction.touched_sections.size() == 2;
}

Answer<models::PhotoRecord> current_photo(const StatePtr& state, const std::string& photo_id) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto photo = LUMIVORA_TRY(catalog::get_photo(*catalog, photo_id));
  return json_answer(photo);
}

// The recipe text, values and section intensities a real edit stores.
Outcome<photo_edit::EditCommitRequest> settle_recipe(const PhotoEditSession& session,
                                                     const models::PhotoEditDocument& document,
                                                     const models::PhotoEditInteractionState& interaction) {
  photo_edit::EditCommitRequest request;
  request.document = document;
  request.auto_applied = document.tone.auto_applied;
  // A neutral document never gets this far, so resetting a foreign recipe by hand is not refused
  // here; only new manual values without Auto are.
  if (session.foreign_draft && !document.tone.auto_applied)
    return fail("Re-analyze Auto on this device before saving this foreign-engine recipe");
  if (document.tone.auto_applied) {
    // Checked first so that a session never analysed gets the saving
    // wording rather than the rendering one.
    if (!session.state.auto_applied) return fail(kRunAutoFirst);
    auto recipe = photo_edit::require_native_auto_recipe(session, document.tone, interaction);
    if (!recipe) return std::unexpected(std::move(recipe).error());
    // The session's Auto flag does not prove that a recipe text came back, and the next line
    // dereferences it.
    if (!recipe->auto_recipe) return fail(kRunAutoFirst);
    request.auto_baseline_json = *recipe->auto_recipe;
    request.adjustments = recipe->adjustments;
    // When the draft was migrated, its intensities are stored instead of the document's, so that
    // they come from the same recipe result as the adjustments above.
    request.section_intensities =
        recipe->migrated_draft ? recipe->migrated_draft->section_intensities : document.tone.section_intensities;
  } else {
    // Without Auto the document's own values are stored beside an empty recipe.
    request.auto_baseline_json = photo_edit::empty_auto_recipe_json();
    request.adjustments = document.tone.adjustments;
    request.section_intensities = document.tone.section_intensities;
  }
  // A session preview is looked up only for a pure tone edit; with one markup or spatial
  // operation, or a foreign draft, matching_preview keeps its initial value.
  if (!session.foreign_draft && document.markups.items.empty() && document.spatial_operations.empty())
    request.matching_preview =
        photo_edit::find_matching_session_preview(session, document.tone, document.spatial_operations);
  return request;
}

}  // namespace

Answer<models::PhotoRecord> photo_edit_commit(const app_state::TaskHost& host, const StatePtr& state,
                                              const std::string& session_text,
                                              const models::PhotoEditDocument& document,
                                              const std::optional<models::PhotoEditInteractionState>& given) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  // Looked up as given: the id in another letter case or form names no session.
  LUMIVORA_TRY(photo_edit::require_uuid("Edit session ID", session_text));
  const std::string& session_id = session_text;
  LUMIVORA_TRY(photo_edit::validate_edit_document(document));
  LUMIVORA_TRY(photo_edit::validate_adjustments(document.tone));
  auto session = LUMIVORA_TRY(photo_edit::get_edit_session(*state, session_id));
  const models::PhotoEditInteractionState interaction = given.value_or(models::PhotoEditInteractionState{});
  LUMIVORA_TRY(photo_edit::validate_interaction_state(interaction, session.foreign_draft.has_value()));
  LUMIVORA_TRY(photo_edit::check_photo_unchanged(*state, session));
  // The handle is not kept. Asking for it makes an unavailable catalog fail here, before any route
  // has started.
  LUMIVORA_TRY(app_state::catalog_handle(*state));

  const bool neutral = is_neutral(document);
  const bool forced_reset = neutral && is_forced_reset(session, interaction);
  // For a foreign draft whose saved document is already neutral, setting every value back by hand
  // gives an equal document. Without the forced_reset test the session would just close and the
  // reset would never run.
  if (document == session.saved_document && !forced_reset) {
    photo_edit::close_edit_session(*state, session_id);
    return current_photo(state, session.photo_id());
  }
  if (neutral) {
    Outcome<void> reset;
    // `joined` tells whether the job ran and `reset` whether its work succeeded. `joined` is
    // checked first because `reset` still has its initial value if the job did not run.
    auto joined = run_blocking_job(host, [&] { reset = photo_edit::reset_edit_work(*state, session); });
    if (!joined) return std::unexpected(std::move(joined).error());
    if (!reset) return std::unexpected(std::move(reset).error());
    photo_edit::close_edit_session(*state, session_id);
    return current_photo(state, session.photo_id());
  }
  auto request = LUMIVORA_TRY(settle_recipe(session, document, interaction));
  auto committed = run_blocking<photo_edit::EditCommitOutcome>(
      host, [&] { return photo_edit::commit_edit_work(*state, session, request); });
  if (!committed) return std::unexpected(std::move(committed).error());
  photo_edit::close_edit_session(*state, session_id);
  // Works from the committed edit, not from the session, which is already closed.
  photo_edit::spawn_edit_rendition_render(host, state, committed->edit);
  return current_photo(state, session.photo_id());
}

}  // namespace lumivora::commands
