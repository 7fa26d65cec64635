/*
 * Checks Auto recipes, turns them into slider values and splits a draft into what the engine
 * receives: a recipe plus manual deltas. An Auto draft holds slider positions that already include
 * Auto's contribution, so that contribution is subtracted before rendering. Drafts from a foreign
 * engine take a separate path that carries over only the controls the user touched. The master
 * sliders are handled here as well, by interpolating anchor tables in one direction and searching
 * for the closest intensity in the other.
 */
#include "photo_edit/auto_recipe.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "json/json.h"
#include "models/failure.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/edit_validation.h"
#include "photo_engine/auto_recipe.h"
#include "photo_engine/engine.h"
#include "photo_engine/tone_values.h"
#include "platform/try.h"

namespace lumivora::photo_edit {
namespace {

using models::PhotoEditAdjustments;
using models::PhotoEditMasterSectionId;

using models::fail;

// Recursion is bounded by depth as well as by element counts: [[[1]]] passes from depth 0, while
// [[[[1]]]] fails because its number sits at depth 4. Null is refused at every level.
bool valid_parameter(const json::Value& value, int depth) {
  if (depth >= 4) return false;
  switch (value.kind()) {
    case json::Kind::Null:
      return false;
    case json::Kind::Bool:
      return true;
    case json::Kind::UInt:
    case json::Kind::Int:
    case json::Kind::Float:
      return std::isfinite(value.as_double());
    case json::Kind::String:
      return value.as_string().size() <= 128;
    case json::Kind::Array:
      if (value.as_array().size() > 16) return false;
      for (const auto& item : value.as_array())
        if (!valid_parameter(item, depth + 1)) return false;
      return true;
    case json::Kind::Object:
      if (value.as_object().size() > 4) return false;
      for (const auto& member : value.as_object())
        if (!valid_parameter(member.value, depth + 1)) return false;
      return true;
  }
  return false;
}

using photo_engine::kToneValues;
using photo_engine::ToneSection;

// Clamps each value to the range `of` gives it and drops magnitudes below 1e-9.
template <class RangeOf>
PhotoEditAdjustments held(PhotoEditAdjustments::Values v, RangeOf&& of) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    // This must come before the clamp, which would let NaN through because its comparisons are all
    // false.
    if (std::isnan(v[i])) v[i] = 0;
    const auto range = of(kToneValues[i]);
    v[i] = std::clamp(v[i], range.low, range.high);
    // Clears the residue that subtracting nearly equal values leaves behind, so an untouched
    // slider reads as exactly zero.
    if (std::fabs(v[i]) < 1e-9) v[i] = 0;
  }
  return PhotoEditAdjustments::from_values(v);
}

constexpr photo_engine::ToneRange slider_range(const photo_engine::ToneValue& value) { return value.range; }

struct Anchor {
  double intensity;
  std::array<double, photo_engine::kMasterValueCount> values;  // the light and color values, in table order
};

// Rows must stay in ascending intensity, because section_master_adjustments scans them for
// neighbours and takes the first and last as its starting bounds. The light rows end in two zeros
// and the color rows begin with seven, so neither master moves the other's values.
constexpr Anchor kLight[] = {{-100, {-45, -0.7, 35, -48, -24, -18, 0, 0, 0}},
                             {-50, {-22, -0.3, 16, -22, -10, -8, 0, 0, 0}},
                             {0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
                             {50, {28, 0.18, -20, 24, 10, 8, 4, 0, 0}},
                             {100, {55, 0.38, -42, 50, 22, 18, 10, 0, 0}}};
constexpr Anchor kColor[] = {{-100, {0, 0, 0, 0, 0, 0, 0, -65, -45}},
                             {-50, {0, 0, 0, 0, 0, 0, 0, -32, -22}},
                             {0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
                             {50, {0, 0, 0, 0, 0, 0, 0, 18, 28}},
                             {100, {0, 0, 0, 0, 0, 0, 0, 38, 58}}};

// Values beyond the master ones stay zero, which relies on the master values coming first in the
// table order.
PhotoEditAdjustments anchor_adjustments(const std::array<double, photo_engine::kMasterValueCount>& v) {
  PhotoEditAdjustments::Values all{};
  std::copy(v.begin(), v.end(), all.begin());
  return PhotoEditAdjustments::from_values(all);
}

// IEEE total order, so NaN costs sort consistently.
bool total_less(double a, double b) {
  // Negative doubles grow as integers when their magnitude grows, the reverse of their numeric
  // order. Flipping every bit but the sign for negatives puts -2 before -1, and -0 before +0.
  auto key = [](double d) {
    auto bits = std::bit_cast<std::int64_t>(d);
    return bits ^ ((bits >> 63) & std::numeric_limits<std::int64_t>::max());
  };
  return key(a) < key(b);
}

// Tries all 201 whole intensities and keeps the cheapest. The comparison is strict, so on a tie
// the lowest intensity wins.
template <class Cost>
double best_intensity(PhotoEditMasterSectionId section, Cost&& cost) {
  double best = -100;
  double best_cost = 0;
  for (int i = -100; i <= 100; ++i) {
    const double c = cost(section_master_adjustments(section, i));
    // The first pass always stores its cost, so the initial best_cost is never compared.
    if (i == -100 || total_less(c, best_cost)) {
      best = i;
      best_cost = c;
    }
  }
  return best;
}

double square(double v) { return v * v; }

// The table's section a master slider moves.
constexpr ToneSection tone_section(PhotoEditMasterSectionId section) {
  return section == PhotoEditMasterSectionId::light ? ToneSection::light : ToneSection::color;
}

}  // namespace

// Validates only and returns no parsed data, so callers keep the text and read it again for
// values. Empty filter lists are accepted, which is the form empty_auto_recipe_json writes.
Outcome<void> parse_auto_recipe(std::string_view recipe) {
  // The size is tested before parsing, so oversized text costs no parsing work.
  if (recipe.size() > 65536) return fail("The Auto recipe is too large");
  auto parsed = json::parse_json(recipe);
  if (!parsed) return fail("The Auto recipe is invalid");
  const json::Value& root = *parsed;
  const auto* names = root.find("filterNames");
  if (!names || !names->is_array()) return fail("The Auto recipe does not contain a filter list");
  const auto* filters = root.find("filters");
  if (!filters || !filters->is_array()) return fail("The Auto recipe does not contain configured filters");
  // Equal lengths are what allow the loop below to use one index for both lists.
  if (names->as_array().size() != filters->as_array().size() || filters->as_array().size() > 32)
    return fail("The Auto recipe filter list is inconsistent");
  for (std::size_t i = 0; i < filters->as_array().size(); ++i) {
    const auto& filter = filters->as_array()[i];
    if (!filter.is_object()) return fail("The Auto recipe contains an invalid filter");
    const auto* name = filter.find("name");
    if (!name || !name->is_string()) return fail("The Auto recipe contains an unnamed filter");
    const auto& listed = names->as_array()[i];
    // The configured filter and its entry in the name list must both be the one supported name, at
    // the same position.
    if (name->as_string() != photo_engine::kAutoFilterName || !listed.is_string() ||
        listed.as_string() != name->as_string())
      return fail("The Auto recipe contains an unsupported filter");
    const auto* parameters = filter.find("parameters");
    if (!parameters || !parameters->is_object()) return fail("The Auto recipe contains invalid parameters");
    // The top level is counted here because it may hold 64 members, whereas valid_parameter allows
    // a nested object only 4.
    if (parameters->as_object().size() > 64) return fail("The Auto recipe contains an invalid parameter value");
    for (const auto& member : parameters->as_object())
      if (!valid_parameter(member.value, 0)) return fail("The Auto recipe contains an invalid parameter value");
  }
  const auto* engine = root.find("engineVersion");
  if (!engine || !engine->is_string() || engine->as_string() != kNativeEngine)
    return fail("The Auto recipe uses an unsupported engine version");
  const auto* edge = root.find("analysisMaximumEdge");
  // A fractional edge such as 512.5 passes; only the range 1 to 2048 and finiteness are required.
  if (!edge || !edge->is_number() || !std::isfinite(edge->as_double()) || edge->as_double() < 1 ||
      edge->as_double() > 2048)
    return fail("The Auto recipe has an invalid analysis size");
  const auto* sampling = root.find("sampling");
  if (!sampling || !sampling->is_string() || sampling->as_string() != photo_engine::kAutoSampling)
    return fail("The Auto recipe uses an unsupported panorama sampling method");
  return {};
}

std::string empty_auto_recipe_json(std::string_view engine, std::uint32_t edge) {
  std::string out = "{\"engineVersion\":";
  json::append_json(out, std::string(engine));
  out += ",\"analysisMaximumEdge\":" + std::to_string(edge) + ",\"sampling\":";
  json::append_json(out, std::string(photo_engine::kAutoSampling));
  out += ",\"filterNames\":[],\"filters\":[]}";
  return out;
}

Outcome<std::string> analyze_auto_proxy(const std::string& source) {
  auto proxy = LUMIVORA_TRY(photo_engine::photo_engine_decode_proxy(source, kAutoAnalysisEdge));
  auto recipe =
      LUMIVORA_TRY(photo_engine::windows_auto_analyze(proxy.pixels, proxy.width, proxy.height, kAutoAnalysisEdge));
  // The fresh recipe goes through the same check as a stored one, so a recipe that later calls
  // would refuse is reported here instead.
  LUMIVORA_TRY(parse_auto_recipe(recipe));
  return recipe;
}

Outcome<PhotoEditAdjustments> native_auto_adjustments(std::string_view recipe) {
  LUMIVORA_TRY(parse_auto_recipe(recipe));
  auto engine = LUMIVORA_TRY(photo_engine::parse_windows_auto_recipe(recipe));
  return models::from_engine_record(engine);
}

// Clamping makes the sum irreversible: once a value hits its limit, subtracting b no longer gives
// back a.
PhotoEditAdjustments add_adjustments(const PhotoEditAdjustments& a, const PhotoEditAdjustments& b) {
  const auto x = a.values();
  const auto y = b.values();
  PhotoEditAdjustments::Values sum{};
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = x[i] + y[i];
  return held(sum, slider_range);
}

// Without Auto, the draft's adjustments already are the manual deltas and no recipe is passed on.
// With Auto, the deltas are the slider positions minus what the recipe contributes: a slider at 25
// over an Auto value of 10 gives 15, provided the delta range allows it.
Outcome<NativeRenderRecipe> prepare_render_recipe(const models::PhotoEditDraft& draft, bool session_auto_applied,
                                                  const std::string& recipe) {
  if (!draft.auto_applied) {
    LUMIVORA_TRY(validate_manual_deltas(draft.adjustments));
    return NativeRenderRecipe{std::nullopt, draft.adjustments, std::nullopt};
  }
  if (!session_auto_applied) return fail("Run Auto before rendering Auto adjustments");
  auto base = LUMIVORA_TRY(native_auto_adjustments(recipe));
  const auto d = draft.adjustments.values();
  const auto b = base.values();
  PhotoEditAdjustments::Values delta{};
  for (std::size_t i = 0; i < delta.size(); ++i) delta[i] = d[i] - b[i];
  // A delta is a distance between two slider positions, so it is held to delta_range and not to
  // the slider's own range.
  auto deltas = held(delta, photo_engine::delta_range);
  LUMIVORA_TRY(validate_manual_deltas(deltas));
  return NativeRenderRecipe{recipe, deltas, std::nullopt};
}

// Starts from a foreign draft and overwrites only the touched controls with their distance from
// the native Auto values; untouched controls keep what the starting draft had. If Auto gives 10
// and a touched slider stands at 25, 15 is stored. An empty optional means the session has no
// foreign draft, which is not a failure.
Outcome<std::optional<models::PhotoEditDraft>> apply_auto_relative_refinements(
    const PhotoEditSession& session, const models::PhotoEditDraft& draft,
    const models::PhotoEditInteractionState& interaction) {
  LUMIVORA_TRY(validate_interaction_state(interaction, session.foreign_draft.has_value()));
  if (!session.foreign_draft) return std::optional<models::PhotoEditDraft>{};
  LUMIVORA_TRY(validate_adjustments(draft));
  PhotoEditAdjustments base;
  models::PhotoEditDraft m = *session.foreign_draft;
  if (draft.auto_applied) {
    if (!session.state.auto_applied) return fail("Run Auto before applying Auto-relative manual refinements");
    auto native = LUMIVORA_TRY(native_auto_adjustments(session.auto_recipe_json));
    base = native;
    // For an Auto draft, an earlier migration takes precedence over the foreign draft as the
    // starting point.
    if (session.migration_draft) m = *session.migration_draft;
  }
  // Assigns and never accumulates, reading only draft and base, so a control touched both by name
  // and through its section ends with the same value.
  auto touch = [&](std::string_view name) -> Outcome<void> {
    return set_adjustment_by_name(m.adjustments, name,
                                  *adjustment_by_name(draft.adjustments, name) - *adjustment_by_name(base, name));
  };
  for (const auto& name : interaction.touched_adjustments) LUMIVORA_TRY(touch(name));
  for (auto section : interaction.touched_sections) {
    for (const auto& value : kToneValues)
      if (value.section == tone_section(section)) (void)touch(value.key);
    if (section == PhotoEditMasterSectionId::light) m.section_intensities.light = draft.section_intensities.light;
    else m.section_intensities.color = draft.section_intensities.color;
  }
  // The result now holds manual deltas, not positions that include Auto.
  m.auto_applied = false;
  LUMIVORA_TRY(validate_manual_deltas(m.adjustments));
  LUMIVORA_TRY(check_section_intensities(m.section_intensities.light, m.section_intensities.color));
  return std::optional<models::PhotoEditDraft>(m);
}

// Picks the render path. A foreign draft without native Auto is refused, an Auto draft with active
// foreign edits goes through the refinements, and the rest goes to prepare_render_recipe. That
// last route also takes the case where the refinements come back empty.
Outcome<NativeRenderRecipe> require_native_auto_recipe(const PhotoEditSession& session,
                                                       const models::PhotoEditDraft& draft,
                                                       const models::PhotoEditInteractionState& interaction) {
  if (session.foreign_draft && !draft.auto_applied)
    return fail(
        "Re-analyze Auto on this device before previewing, exporting, or using Quick Remove with this "
        "foreign-engine recipe");
  if (draft.auto_applied && interaction.foreign_manual_active) {
    auto migrated = LUMIVORA_TRY(apply_auto_relative_refinements(session, draft, interaction));
    if (migrated) {
      if (!session.state.auto_applied) return fail("Run Auto before rendering Auto adjustments");
      LUMIVORA_TRY(parse_auto_recipe(session.auto_recipe_json));
      // The migrated draft travels with the recipe, next to the deltas taken from it.
      return NativeRenderRecipe{session.auto_recipe_json, migrated->adjustments, migrated};
    }
  }
  return prepare_render_recipe(draft, session.state.auto_applied, session.auto_recipe_json);
}

// Finds the anchors on either side of x and interpolates between them. For light at 75 the
// neighbours are 50 and 100, t is 0.5, and the first value becomes 28 + (55 - 28) * 0.5 = 41.5.
PhotoEditAdjustments section_master_adjustments(PhotoEditMasterSectionId section, double x) {
  if (std::isnan(x)) x = 0;
  x = std::clamp(x, -100.0, 100.0);
  const auto& anchors = section == PhotoEditMasterSectionId::light ? kLight : kColor;
  const Anchor* lo = &anchors[0];
  const Anchor* hi = &anchors[4];
  for (const auto& a : anchors)
    if (a.intensity <= x) lo = &a;
  // Scanning from the top leaves hi at the lowest anchor not below x, mirroring the loop above.
  for (auto it = std::rbegin(anchors); it != std::rend(anchors); ++it)
    if (it->intensity >= x) hi = &*it;
  // When x falls on an anchor, both scans stop at the same row, and interpolating would divide
  // zero by zero.
  if (std::fabs(hi->intensity - lo->intensity) <= 0x1p-52) return anchor_adjustments(lo->values);
  const double t = (x - lo->intensity) / (hi->intensity - lo->intensity);
  std::array<double, photo_engine::kMasterValueCount> v{};
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = lo->values[i] + (hi->values[i] - lo->values[i]) * t;
  return anchor_adjustments(v);
}

std::string section_name(PhotoEditMasterSectionId section) {
  return section == PhotoEditMasterSectionId::light ? "light" : "color";
}

// Samples the interpolation exactly at the anchor intensities, so the models carry the table rows
// themselves.
std::map<std::string, models::PhotoEditSectionModel> build_section_models() {
  std::map<std::string, models::PhotoEditSectionModel> models_by_id;
  for (auto section : {PhotoEditMasterSectionId::light, PhotoEditMasterSectionId::color}) {
    models::PhotoEditSectionModel model{section, "section-master-v1", {}, std::nullopt};
    for (double intensity : {-100.0, -50.0, 0.0, 50.0, 100.0})
      model.anchors.push_back({intensity, section_master_adjustments(section, intensity)});
    models_by_id[section_name(section)] = std::move(model);
  }
  return models_by_id;
}

// Finds the master positions whose values lie closest to the given ones by least squares, one
// section at a time. All-zero adjustments give 0 for both.
models::PhotoEditSectionIntensities infer_section_intensities(const PhotoEditAdjustments& v) {
  const double light = best_intensity(PhotoEditMasterSectionId::light, [&](const PhotoEditAdjustments& m) {
    return square((m.brilliance - v.brilliance) / 100) + square((m.highlights - v.highlights) / 100) +
           square((m.shadows - v.shadows) / 100) + square((m.brightness - v.brightness) / 100) +
           square((m.contrast - v.contrast) / 100) + square((m.black_point - v.black_point) / 100) +
           square((m.exposure - v.exposure) * 0.5);
  });
  const double color = best_intensity(PhotoEditMasterSectionId::color, [&](const PhotoEditAdjustments& m) {
    return square((m.saturation - v.saturation) / 100) + square((m.vibrance - v.vibrance) / 100);
  });
  return {light, color};
}

// Copies one section and leaves the other values of the target alone. It relies on fields() and
// kToneValues listing the values in the same order.
void set_section_adjustments(PhotoEditMasterSectionId section, PhotoEditAdjustments& into,
                             const PhotoEditAdjustments& from) {
  constexpr auto fields = PhotoEditAdjustments::fields();
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (kToneValues[i].section == tone_section(section)) into.*fields[i] = from.*fields[i];
}

}  // namespace lumivora::photo_edit
