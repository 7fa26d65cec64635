// The tone values of an edit, declared once: key, label, section, the
// slider's range and step, the neutral value and the range the engine clamps
// Auto plus manual to. The edit record's fields, its validation, Auto's
// parameters and the page's sliders all follow this table, in its order,
// which is the order of the engine's C record.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <string_view>

#include "photo_engine/photo_engine.h"

namespace lumivora::photo_engine {

enum class ToneSection { light, color, white_balance, definition };

struct ToneSectionName {
  ToneSection section;
  std::string_view key;
  std::string_view label;
};

// The page's slider groups, in the order it shows them.
inline constexpr std::array<ToneSectionName, 4> kToneSections{{
    {ToneSection::light, "light", "Light"},
    {ToneSection::color, "color", "Color"},
    {ToneSection::white_balance, "white-balance", "White Balance"},
    {ToneSection::definition, "definition", "Definition"},
}};

struct ToneRange {
  double low;
  double high;
};

struct ToneValue {
  std::string_view key;    // in JSON, the recipe and the page
  std::string_view label;  // on the slider and in messages
  ToneSection section;
  ToneRange range;  // the slider's, which a saved edit keeps to
  double step;      // the slider's
  double neutral;
  std::string_view unit;  // after the range in messages, or empty
  ToneRange engine;       // Auto plus manual, clamped
  double PhotoEditAdjustments::*field;
};

namespace tone {
using enum ToneSection;
inline constexpr ToneRange kWide{-100, 100};
inline constexpr ToneRange kPositive{0, 100};
inline constexpr ToneRange kWideEngine{-200, 200};
}  // namespace tone

inline constexpr auto kToneValues = [] {
  using namespace tone;
  using A = PhotoEditAdjustments;
  return std::to_array<ToneValue>({
      {"brilliance", "Brilliance", light, kWide, 1, 0, "", kWideEngine, &A::brilliance},
      {"exposure", "Exposure", light, {-2, 2}, 0.01, 0, "EV", {-4, 4}, &A::exposure},
      {"highlights", "Highlights", light, kWide, 1, 0, "", kWideEngine, &A::highlights},
      {"shadows", "Shadows", light, kWide, 1, 0, "", kWideEngine, &A::shadows},
      {"brightness", "Brightness", light, kWide, 1, 0, "", kWideEngine, &A::brightness},
      {"contrast", "Contrast", light, kWide, 1, 0, "", kWideEngine, &A::contrast},
      {"blackPoint", "Black Point", light, kPositive, 1, 0, "", kPositive, &A::blackPoint},
      {"saturation", "Saturation", color, kWide, 1, 0, "", kWideEngine, &A::saturation},
      {"vibrance", "Vibrance", color, kWide, 1, 0, "", kWideEngine, &A::vibrance},
      {"warmth", "Warmth", white_balance, kWide, 1, 0, "", kWideEngine, &A::warmth},
      {"tint", "Tint", white_balance, kWide, 1, 0, "", kWideEngine, &A::tint},
      {"definition", "Definition", definition, kPositive, 1, 0, "", kPositive, &A::definition},
  });
}();

inline constexpr std::size_t kToneValueCount = kToneValues.size();

// The difference of two slider positions: a stored manual value over Auto
// spans the slider's width either way.
constexpr ToneRange delta_range(const ToneValue& value) {
  const double width = value.range.high - value.range.low;
  return {-width, width};
}

// The table's fields, set to 1, 2, 3 ..., read back from the record's bytes
// as 1, 2, 3 ...: the table names every field of the record once, in order.
consteval bool follows_engine_record() {
  PhotoEditAdjustments record{};
  for (std::size_t i = 0; i < kToneValueCount; ++i) record.*kToneValues[i].field = static_cast<double>(i + 1);
  const auto in_memory = std::bit_cast<std::array<double, kToneValueCount>>(record);
  for (std::size_t i = 0; i < kToneValueCount; ++i)
    if (in_memory[i] != static_cast<double>(i + 1)) return false;
  return true;
}
static_assert(follows_engine_record(), "kToneValues must list PhotoEditAdjustments' fields in their order");

// The master sections' values lead the table (their anchors are written in its order).
consteval std::size_t count_master_values() {
  std::size_t n = 0;
  while (n < kToneValueCount &&
         (kToneValues[n].section == ToneSection::light || kToneValues[n].section == ToneSection::color))
    ++n;
  for (std::size_t i = n; i < kToneValueCount; ++i)
    if (kToneValues[i].section == ToneSection::light || kToneValues[i].section == ToneSection::color) return 0;
  return n;
}
inline constexpr std::size_t kMasterValueCount = count_master_values();
static_assert(kMasterValueCount > 0, "the light and color values must lead kToneValues");

}  // namespace lumivora::photo_engine
