/*
 * Checks edit drafts, documents and saved records against the limits of the editor, and reads or
 * sets adjustments by name. Checks run in a fixed order and stop at the first failure, whose
 * message is returned, so the order decides what the user reads. A draft's tone is held to the
 * slider ranges, while a saved record's manual values are held to the delta ranges; both go
 * through one shared range loop. Saved records pass the recipe version check before the engine
 * check, and the Auto baseline is parsed last.
 */
#include "platform/uuid_text.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "photo_edit/edit_validation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "photo_edit/auto_recipe.h"

namespace lumivora::photo_edit {
namespace {

using models::fail;

// Both ends are included, and NaN and infinities are outside every range.
bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

using photo_engine::kToneValues;
using photo_engine::ToneRange;
using photo_engine::ToneValue;

// The values by the low end of their slider's range, then in table order: a
// draft with several values out of range is refused for the one it always was.
constexpr auto kCheckOrder = [] {
  // Sorts table positions instead of the values themselves, at compile time. Low ends of 0, -100
  // and -100 at positions 0, 1 and 2 give the order 1, 2, 0.
  std::array<std::size_t, photo_engine::kToneValueCount> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) {
    // The position breaks ties, because std::sort does not keep equal elements in their order.
    return std::pair(kToneValues[a].range.low, a) < std::pair(kToneValues[b].range.low, b);
  });
  return order;
}();

// A bound as the messages write it, with a true minus sign (U+2212).
std::string bound_text(double bound) {
  // The sign is added by hand, so the digits come from the absolute value. std::to_chars picks the
  // shortest exact text: -100.0 becomes "−100" and 0.5 stays "0.5".
  std::array<char, 32> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), std::fabs(bound)).ptr;
  return (bound < 0 ? "\u2212" : "") + std::string(digits.data(), end);
}

// A range of -100 to 100 without a unit reads "must be between −100 and 100"; the callers put the
// name of the value in front.
std::string range_text(const ToneValue& value, ToneRange range) {
  std::string text = "must be between " + bound_text(range.low) + " and " + bound_text(range.high);
  if (!value.unit.empty()) text += " " + std::string(value.unit);
  return text;
}

// The first value outside the range `of` gives it, with its message.
template <class RangeOf, class Message>
Check check_ranges(const models::PhotoEditAdjustments& a, RangeOf&& of, Message&& message) {
  // One index serves both arrays, so values() must list the adjustments in the order of
  // kToneValues.
  const auto values = a.values();
  for (std::size_t i : kCheckOrder) {
    const auto range = of(kToneValues[i]);
    if (!within(values[i], range.low, range.high)) return fail(message(kToneValues[i], range));
  }
  return {};
}

// Every code point below 0x20 and 0x7F..0x9F.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // UTF-8 writes U+0080 to U+00BF as 0xC2 and a second byte. U+0085 is C2 85 and is refused,
    // while the no-break space U+00A0 is C2 A0 and passes.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Characters of UTF-8 text (lead bytes counted).
std::size_t character_count(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so "é", stored as C3 A9, counts as
  // one character.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// `seen` is shared by all layers of a document and gathers their IDs, which is how a repeated ID
// is caught.
Check check_markup_item(const models::PhotoMarkupItem& item, std::set<std::string>& seen) {
  const auto& base = item.base;
  if (auto ok = require_uuid("Markup ID", base.id); !ok) return ok;
  if (auto ok = require_uuid("Markup asset ID", base.asset_id); !ok) return ok;
  if (!seen.insert(base.id).second) return fail("Markup layer IDs must be unique");
  const auto& p = base.placement;
  // The upper end is left out because 180 and -180 are the same meridian; each direction then has
  // one accepted value.
  if (!std::isfinite(p.ath) || p.ath < -180 || p.ath >= 180)
    return fail("Markup longitude must be between \u2212180\u00b0 and 180\u00b0");
  if (!within(p.atv, -85, 85)) return fail("Markup latitude must be between \u221285\u00b0 and 85\u00b0");
  // Roll just has to be finite, as any angle is a valid turn; width and aspect ratio have real
  // limits above zero.
  if (!within(p.angular_width_degrees, 0.1, 120) || !within(p.aspect_ratio, 0.01, 100) ||
      !std::isfinite(p.roll_degrees))
    return fail("Markup size, aspect ratio, or rotation is invalid");
  if (!within(p.rotation_x_degrees, -180, 180))
    return fail("Markup X rotation must be between \u2212180\u00b0 and 180\u00b0");
  if (!within(p.rotation_y_degrees, -180, 180))
    return fail("Markup Y rotation must be between \u2212180\u00b0 and 180\u00b0");
  if (!within(base.opacity, 0, 1)) return fail("Markup opacity must be between 0 and 1");
  // Trimming comes first, so a label of spaces is refused as empty and outer spaces do not count
  // towards the 256 characters.
  const auto label = platform::trim_unicode_whitespace(base.label);
  if (label.empty() || character_count(label) > 256) return fail("Every markup layer needs a concise accessible label");
  // The limits that follow depend on which kind of content the layer holds; the checks above apply
  // to all kinds.
  if (const auto* image = std::get_if<models::PhotoMarkupImage>(&item.content)) {
    if (image->intrinsic_width < 1 || image->intrinsic_width > 65535 || image->intrinsic_height < 1 ||
        image->intrinsic_height > 65535)
      return fail("The markup image dimensions are invalid");
  } else if (const auto* icon = std::get_if<models::PhotoMarkupIcon>(&item.content)) {
    static const std::set<std::string, std::less<>> icons = {"pin",    "info",       "star",
                                                             "camera", "arrow-left", "arrow-right"};
    if (!icons.contains(icon->icon_id) || !is_markup_color(icon->color) || !is_markup_color(icon->background_color))
      return fail("The icon markup style is invalid");
  } else if (const auto* text = std::get_if<models::PhotoMarkupText>(&item.content)) {
    const auto& s = text->style;
    // Empty text passes. The limit counts characters, so text in a script that needs several bytes
    // per character is not cut short.
    if (character_count(text->text) > 10000 || !is_markup_color(s.color) || !is_markup_color(s.background_color) ||
        (s.font_weight != 400 && s.font_weight != 600) ||
        (s.alignment != "left" && s.alignment != "center" && s.alignment != "right"))
      return fail("The text markup style is invalid");
  }
  return {};
}

bool provenance_ok(std::string_view text) {
  // The limit here is in bytes, unlike that of the markup label, and empty text is refused.
  return !text.empty() && text.size() <= 256 && !has_control_character(text);
}

// Checks the three IDs, then uniqueness, projection and provenance. `seen` collects the operation
// IDs of the whole document; asset IDs may repeat.
Check check_operation(const models::PhotoSpatialOperation& op, std::set<std::string>& seen) {
  if (auto ok = require_uuid("Removal operation ID", op.id); !ok) return ok;
  if (auto ok = require_uuid("Removal patch asset ID", op.asset_id); !ok) return ok;
  if (auto ok = require_uuid("Removal mask asset ID", op.mask_asset_id); !ok) return ok;
  if (!seen.insert(op.id).second) return fail("Removal operation IDs must be unique");
  const auto& p = op.placement;
  // The longitude again leaves out 180, while the latitude includes both poles. Both kinds of
  // removal share these limits, and an unknown kind fails with the same message.
  const bool projection_ok = (op.kind == "quick-remove" || op.kind == "smart-remove") && std::isfinite(p.center_ath) &&
                             p.center_ath >= -180 && p.center_ath < 180 && within(p.center_atv, -90, 90) &&
                             within(p.horizontal_fov, 1, 90) && std::isfinite(p.roll) && p.output_size.width >= 1 &&
                             p.output_size.width <= 16384 && p.output_size.height >= 1 && p.output_size.height <= 16384;
  if (!projection_ok) return fail("A local removal operation has an invalid projection");
  for (const auto* text : {&op.engine_version, &op.projection_version, &op.parent_operation_hash, &op.model_checksum})
    if (!provenance_ok(*text)) return fail("A local removal operation has invalid provenance");
  return {};
}

}  // namespace

Check check_section_intensities(double light, double color) {
  if (!within(light, -100, 100)) return fail("Light intensity must be between \u2212100 and 100");
  if (!within(color, -100, 100)) return fail("Color intensity must be between \u2212100 and 100");
  return {};
}

Check validate_adjustments(const models::PhotoEditDraft& draft) {
  // Tests each value against its full slider range; the two section intensities are looked at once
  // all of them pass.
  auto ok = check_ranges(
      draft.adjustments, [](const ToneValue& v) { return v.range; },
      [](const ToneValue& v, ToneRange r) { return std::string(v.label) + " " + range_text(v, r); });
  if (!ok) return ok;
  return check_section_intensities(draft.section_intensities.light, draft.section_intensities.color);
}

Check validate_manual_deltas(const models::PhotoEditAdjustments& a) {
  // Takes its limits from delta_range instead of the slider range, since these are manual changes
  // kept apart from the Auto result.
  return check_ranges(a, photo_engine::delta_range, [](const ToneValue& v, ToneRange r) {
    return "Stored manual " + std::string(v.label) + " delta " + range_text(v, r);
  });
}

bool is_markup_color(std::string_view text) {
  if (text == "transparent") return true;
  if (text.empty() || text[0] != '#') return false;
  const auto digits = text.substr(1);
  // These lengths are the CSS hex forms: three or four digits in short form, six or eight in long
  // form, with alpha in the longer of each pair. "#12345" has five digits and fails.
  if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) return false;
  for (char c : digits)
    if (!is_hex(c)) return false;
  return true;
}

// The tolerance of 2^-52, about 2.2e-16, absorbs rounding: 0.1 + 0.2 - 0.3 leaves about 5.6e-17
// and still counts as neutral.
bool intensity_is_neutral(double value) { return std::fabs(value) <= 0x1p-52; }

// Measures each value from its own neutral point, which need not be zero.
bool adjustments_are_neutral(const models::PhotoEditAdjustments& adjustments) {
  const auto values = adjustments.values();
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!intensity_is_neutral(values[i] - kToneValues[i].neutral)) return false;  // NaN compares false
  return true;
}

// The version is tested before anything else is read by its rules. Layers and removals each have
// their own ID set, so a layer and a removal may share an ID, and the count limits are tested
// before the loops run.
Check validate_edit_document(const models::PhotoEditDocument& document) {
  if (document.version != 1) return fail("This photo uses an unsupported composition recipe version");
  if (auto ok = validate_adjustments(document.tone); !ok) return ok;
  if (document.markups.version != 1 || document.markups.items.size() > 500)
    return fail("The markup recipe is invalid or contains too many layers");
  std::set<std::string> markup_ids;
  for (const auto& item : document.markups.items)
    if (auto ok = check_markup_item(item, markup_ids); !ok) return ok;
  if (document.spatial_operations.size() > 100) return fail("The photo contains too many local removal operations");
  std::set<std::string> operation_ids;
  for (const auto& op : document.spatial_operations)
    if (auto ok = check_operation(op, operation_ids); !ok) return ok;
  return {};
}

Check validate_interaction_state(const models::PhotoEditInteractionState& state, bool has_foreign_draft) {
  // Bounds both lists before they are walked. Repeats are refused below, so a valid list cannot be
  // longer than this.
  if (state.touched_adjustments.size() > photo_engine::kToneValueCount || state.touched_sections.size() > 2)
    return fail("The photo edit interaction mask is too large");
  std::set<std::string, std::less<>> names;
  // Serves just to look names up; its values are not used.
  const models::PhotoEditAdjustments probe;
  for (const auto& name : state.touched_adjustments) {
    if (!adjustment_by_name(probe, name)) return fail("Unknown touched photo adjustment: " + name);
    if (!names.insert(name).second) return fail("Duplicate touched photo adjustment: " + name);
  }
  std::set<models::PhotoEditMasterSectionId> sections;
  for (auto section : state.touched_sections)
    if (!sections.insert(section).second)
      return fail(std::string("Duplicate touched photo section: ") +
                  (section == models::PhotoEditMasterSectionId::light ? "light" : "color"));
  // An empty state passes with or without a foreign draft. Unknown or repeated names are reported
  // before this rule.
  if (!has_foreign_draft && !state.empty())
    return fail("Migration interaction state is only valid for a foreign Auto recipe");
  return {};
}

Check check_saved_recipe_version(const catalog::PhotoEditRecord& edit) {
  if (edit.recipe_version != 1) return fail("This photo uses an unsupported edit recipe version");
  if (auto ok = validate_manual_deltas(edit.adjustments); !ok) return ok;
  return check_section_intensities(edit.section_intensities.light, edit.section_intensities.color);
}

// The recipe version and value ranges come first, so a record that fails both there and on the
// engine gets the earlier message. The baseline is parsed just when Auto is applied; the renderer
// does not receive it otherwise.
Check check_saved_recipe_engine(const catalog::PhotoEditRecord& edit) {
  if (auto ok = check_saved_recipe_version(edit); !ok) return ok;
  if (edit.engine_version != kNativeEngine)
    return fail("This photo uses a different editing engine; re-analyze Auto on this device");
  if (edit.auto_applied) return parse_auto_recipe(edit.auto_baseline_json);
  return {};
}

// Finds the name's position in adjustment_keys and reads values() there, so both must keep the
// same order. An unknown name gives no value, which keeps it distinct from an adjustment of 0.
std::optional<double> adjustment_by_name(const models::PhotoEditAdjustments& adjustments, std::string_view name) {
  const auto values = adjustments.values();
  for (std::size_t i = 0; i < models::adjustment_keys.size(); ++i)
    if (models::adjustment_keys[i] == name) return values[i];
  return std::nullopt;
}

// Changes one entry in a copy of the values and rebuilds the adjustments from it. The range of
// `value` is not tested here, and an unknown name leaves the adjustments as they were.
Check set_adjustment_by_name(models::PhotoEditAdjustments& adjustments, std::string_view name, double value) {
  auto values = adjustments.values();
  for (std::size_t i = 0; i < models::adjustment_keys.size(); ++i) {
    if (models::adjustment_keys[i] != name) continue;
    values[i] = value;
    adjustments = models::PhotoEditAdjustments::from_values(values);
    return {};
  }
  return fail("Unknown touched photo adjustment: " + std::string(name));
}

// The label opens the message, so "Markup ID" gives "Markup ID must be a UUID".
Check require_uuid(std::string_view label, std::string_view text) {
  if (platform::is_uuid(text)) return {};
  return fail(std::string(label) + " must be a UUID");
}

}  // namespace lumivora::photo_edit
