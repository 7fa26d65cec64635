#pragma once
// Opening an edit session: the saved edit becomes the session's recipe, the
// baseline image is chosen, and the spatial base and filmstrips start warming.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app_state/native_state.h"
#include "catalog/edit_state.h"
#include "app_state/task_host.h"
#include "models/failure.h"
#include "photo_edit/edit_session.h"
#include "models/photo_records.h"

namespace lumivora::photo_edit {

struct SavedEditRecipe {
  std::string auto_recipe_json;
  models::PhotoEditAdjustments adjustments;
  models::PhotoEditSectionIntensities section_intensities;
  bool auto_applied = false;
  std::optional<models::PhotoEditDraft> foreign_draft;
  models::PhotoEditAdjustments auto_adjustments;
};

Outcome<SavedEditRecipe> load_saved_edit_recipe(const std::optional<catalog::PhotoEditRecord>& edit);
Outcome<models::PhotoEditBaseline> build_session_baseline(app_state::NativeState& state,
                                                          const catalog::Catalog& catalog,
                                                          const models::PhotoRecord& photo, std::uint64_t revision,
                                                          const models::PhotoEditDraft& draft);

// The body of photo_edit_begin (the caller holds a work permit).
Outcome<photo_edit::PhotoEditSessionState> begin_edit_session(const app_state::TaskHost& host,
                                                              const std::shared_ptr<app_state::NativeState>& state,
                                                              const std::string& photo_id);

}  // namespace lumivora::photo_edit
