/*
 * Turns the engine's section and tone-value tables into the text of two TypeScript constants. The
 * rows keep the order of the engine's arrays, and each tone value refers to its section by the key
 * that TONE_SECTIONS also lists.
 */
#include "tone_table.h"

#include <array>
#include <charconv>

#include "photo_engine/tone_values.h"

namespace lumivora::bridge_types {
namespace {

using photo_engine::kToneSections;
using photo_engine::kToneValues;

// Shortest text that reads back as the same number, as TypeScript writes it.
std::string number(double value) {
  // The shortest form of a double takes at most 24 characters, so 32 suffice and the error code is
  // not read.
  std::array<char, 32> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  return {digits.data(), end};
}

// Nothing is escaped, so keys and labels must hold no apostrophe, backslash or line break.
std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string_view section_key(photo_engine::ToneSection section) {
  // A section absent from kToneSections gives an empty key, written as ''.
  for (const auto& s : kToneSections)
    if (s.section == section) return s.key;
  return {};
}

}  // namespace

std::string tone_table_declarations() {
  std::string out = "\n/** The slider groups of the tone values, in the order the editor shows them. */\n";
  out += "export const TONE_SECTIONS = [\n";
  for (const auto& s : kToneSections) out += "  { key: " + quoted(s.key) + ", label: " + quoted(s.label) + " },\n";
  out += "] as const\n\n/** The tone values of an edit in the engine's order, with their sliders. */\n";
  out += "export const TONE_VALUES = [\n";
  for (const auto& v : kToneValues)
    out += "  { key: " + quoted(v.key) + ", label: " + quoted(v.label) +
           ", section: " + quoted(section_key(v.section)) + ", min: " + number(v.range.low) +
           ", max: " + number(v.range.high) + ", step: " + number(v.step) + ", neutral: " + number(v.neutral) + " },\n";
  out += "] as const\n";
  return out;
}

}  // namespace lumivora::bridge_types
