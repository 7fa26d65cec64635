#pragma once
// Checks of everything the editor sends and of saved edits: each stops at the
// first violation and answers one message for the user. Nothing is clamped.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/edit_state.h"
#include "models/edit_document.h"
#include "models/edit_requests.h"
#include "models/failure.h"

namespace lumivora::photo_edit {

using Check = Outcome<void>;

Check validate_adjustments(const models::PhotoEditDraft& draft);
Check validate_manual_deltas(const models::PhotoEditAdjustments& adjustments);
Check check_section_intensities(double light, double color);
Check validate_edit_document(const models::PhotoEditDocument& document);
Check validate_interaction_state(const models::PhotoEditInteractionState& state, bool has_foreign_draft);
Check check_saved_recipe_version(const catalog::PhotoEditRecord& edit);
Check check_saved_recipe_engine(const catalog::PhotoEditRecord& edit);

// "transparent", or "#" and 3, 4, 6 or 8 hexadecimal digits.
bool is_markup_color(std::string_view text);
// Every magnitude at most 2^-52; a NaN is not neutral.
bool adjustments_are_neutral(const models::PhotoEditAdjustments& adjustments);
bool intensity_is_neutral(double value);

std::optional<double> adjustment_by_name(const models::PhotoEditAdjustments& adjustments, std::string_view name);
Check set_adjustment_by_name(models::PhotoEditAdjustments& adjustments, std::string_view name, double value);

// Any standard UUID text form, else label + " must be a UUID".
Check require_uuid(std::string_view label, std::string_view text);

}  // namespace lumivora::photo_edit
