#pragma once
// The Auto recipe (a versioned JSON text naming the engine's one filter), the
// sum of Auto and manual values, the render recipe handed to the engine, the
// two section masters and the carrying of a foreign engine's refinements.
#include <array>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "models/edit_document.h"
#include "models/edit_requests.h"
#include "models/failure.h"

namespace lumivora::photo_edit {

struct PhotoEditSession;

inline constexpr std::string_view kNativeEngine = "wic-direct2d-auto-v1";
inline constexpr std::uint32_t kAutoAnalysisEdge = 2048;

// Validation only; the first failing rule's message.
Outcome<void> parse_auto_recipe(std::string_view recipe);
// Compact: engineVersion, analysisMaximumEdge, sampling, empty filterNames and filters.
std::string empty_auto_recipe_json(std::string_view engine = kNativeEngine, std::uint32_t edge = kAutoAnalysisEdge);
// A new analysis of the photo on a 2048-pixel proxy.
Outcome<std::string> analyze_auto_proxy(const std::string& source);
Outcome<models::PhotoEditAdjustments> native_auto_adjustments(std::string_view recipe);
// Sum held to the public ranges; NaN becomes 0, magnitudes below 1e-9 become 0.
models::PhotoEditAdjustments add_adjustments(const models::PhotoEditAdjustments& a,
                                             const models::PhotoEditAdjustments& b);

// What a render receives: the recipe when Auto is applied and the manual
// values (deltas relative to the recipe, or absolute without one).
struct NativeRenderRecipe {
  std::optional<std::string> auto_recipe;
  models::PhotoEditAdjustments adjustments;
  std::optional<models::PhotoEditDraft> migrated_draft;
};

Outcome<NativeRenderRecipe> prepare_render_recipe(const models::PhotoEditDraft& draft, bool session_auto_applied,
                                                  const std::string& recipe);
Outcome<NativeRenderRecipe> require_native_auto_recipe(const PhotoEditSession& session,
                                                       const models::PhotoEditDraft& draft,
                                                       const models::PhotoEditInteractionState& interaction);
Outcome<std::optional<models::PhotoEditDraft>> apply_auto_relative_refinements(
    const PhotoEditSession& session, const models::PhotoEditDraft& draft,
    const models::PhotoEditInteractionState& interaction);

// Section masters "light" and "color": five anchors each, interpolated.
models::PhotoEditAdjustments section_master_adjustments(models::PhotoEditMasterSectionId section, double intensity);
std::map<std::string, models::PhotoEditSectionModel> build_section_models();
models::PhotoEditSectionIntensities infer_section_intensities(const models::PhotoEditAdjustments& adjustments);
// The section's own adjustments take the values of `from`.
void set_section_adjustments(models::PhotoEditMasterSectionId section, models::PhotoEditAdjustments& into,
                             const models::PhotoEditAdjustments& from);
std::string section_name(models::PhotoEditMasterSectionId section);

}  // namespace lumivora::photo_edit
