/*
 * Measures a proxy image, derives tone adjustments from the measurements and writes them as a JSON
 * recipe; for rendering, it reads such a recipe back and adds the manual adjustments. Analysis
 * runs measure, derive and recipe_json in that order, while engine_adjustments calls
 * parse_windows_auto_recipe when a recipe is present. The kToneValues table drives both the writer
 * and the reader, so a key added there is written by new analyses and required of every recipe
 * read. Nothing is kept between calls.
 */
#include "photo_engine/auto_recipe.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "photo_engine/json_reader.h"
#include "photo_engine/tone_values.h"

namespace lumivora::photo_engine {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

// Sums of row weights, not pixel counts: a histogram bin holds the total weight of its pixels. The
// chroma and neutral sums become means only when derive divides them by their weights.
struct AutoStatistics {
  std::array<double, 256> histogram{};
  double weight = 0;
  double chroma_sum = 0;
  double neutral_r = 0, neutral_g = 0, neutral_b = 0, neutral_weight = 0;
};

AutoStatistics measure(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
  AutoStatistics s;
  for (std::uint32_t y = 0; y < height; ++y) {
    // The half-pixel offset takes the latitude at the row's centre. With height 4, row 0 lies at
    // 67.5 degrees and weighs about 0.38, row 1 at 22.5 degrees and weighs about 0.92. The max
    // stops rounding near a pole from giving a negative weight.
    const double w = std::max(0.0, std::cos(std::numbers::pi / 2.0 - std::numbers::pi * (y + 0.5) / height));
    const std::uint8_t* p = pixels.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, p += 4) {
      if (p[3] == 0) continue;
      const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
      const double luma = 0.7152 * g + 0.2126 * r + 0.0722 * b;
      const auto bin = static_cast<std::size_t>(std::clamp(std::round(255.0 * luma), 0.0, 255.0));
      s.histogram[bin] += w;
      s.weight += w;
      const double chroma = std::max({r, g, b}) - std::min({r, g, b});
      s.chroma_sum += w * chroma;
      // Near-grey pixels estimate the colour cast; very dark and very bright ones are left out.
      // Their influence fades linearly with chroma, from full at 0 through half at 0.045 to
      // nothing at 0.09, so no pixel jumps in or out at the limit.
      if (chroma <= 0.09 && luma >= 0.08 && luma <= 0.92) {
        const double nw = w * std::max(0.0, 1.0 - chroma / 0.09);
        s.neutral_r += r * nw;
        s.neutral_g += g * nw;
        s.neutral_b += b * nw;
        s.neutral_weight += nw;
      }
    }
  }
  return s;
}

double percentile(const AutoStatistics& s, double q) {
  double running = 0;
  for (std::size_t i = 0; i < s.histogram.size(); ++i) {
    running += s.histogram[i];
    // Takes the first bin whose running total reaches the target, without interpolating. With
    // weight 1 in each of bins 10 and 20, q = 0.5 needs a total of 1 and gives 10/255.
    if (running >= q * s.weight) return static_cast<double>(i) / 255.0;
  }
  return 1.0;
}

double round6(double x) {
  // An input of -0.0000001 scales to -0.1 and rounds to negative zero, which compares equal to 0.0
  // and is replaced below.
  const double rounded = std::round(x * 1e6) / 1e6;
  return rounded == 0.0 ? 0.0 : rounded;  // no "-0.0" in a recipe
}

// Shortest text that reads back to the same double, always with a decimal point.
std::string format_number(double x) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::fixed);
  // to_chars writes no terminator, so the text ends at the returned pointer. A whole number such
  // as 18 comes out without a point and gains ".0" below.
  std::string text(buffer.data(), result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

struct AutoResult {
  PhotoEditAdjustments adjustments{};
  double p01 = 0, p10 = 0, p50 = 0, p90 = 0, p99 = 0;
  double weight = 0;
};

AutoResult derive(const AutoStatistics& s) {
  AutoResult out;
  // Without neutral pixels all three means become 1.0, so the warmth and tint formulas both give
  // exactly 0 and no cast is corrected.
  const bool has_neutral = s.neutral_weight > kEpsilon;
  const double r = has_neutral ? s.neutral_r / s.neutral_weight : 1.0;
  const double g = has_neutral ? s.neutral_g / s.neutral_weight : 1.0;
  const double b = has_neutral ? s.neutral_b / s.neutral_weight : 1.0;
  out.p01 = percentile(s, 0.01);
  out.p10 = percentile(s, 0.10);
  out.p50 = percentile(s, 0.50);
  out.p90 = percentile(s, 0.90);
  out.p99 = percentile(s, 0.99);
  out.weight = s.weight;
  const double mean_chroma = s.chroma_sum / std::max(s.weight, kEpsilon);
  const double spread = std::max(out.p90 - out.p10, 0.01);
  PhotoEditAdjustments& a = out.adjustments;
  // Exposure is in powers of two towards a median of 0.44: a median of 0.22 gives log2(2) = 1. The
  // floor of 0.035 keeps a black median from dividing by zero; the clamp then holds the result at
  // 1.25.
  a.exposure = std::clamp(std::log2(0.44 / std::max(out.p50, 0.035)), -1.25, 1.25);
  a.shadows = std::clamp((0.14 - out.p10) * 210.0, -18.0, 42.0);
  a.highlights = std::clamp((0.88 - out.p90) * 190.0, -42.0, 18.0);
  a.contrast = std::clamp((0.68 - spread) * 72.0, -18.0, 24.0);
  a.blackPoint = std::clamp((0.025 - out.p01) * 260.0, 0.0, 10.0);
  // A median off 0.46 in either direction adds brilliance, and so does a narrow tonal spread.
  // Median 0.21 with spread 0.42 gives 0.25 * 24 + 0.20 * 18 = 9.6.
  a.brilliance = std::clamp(std::abs(0.46 - out.p50) * 24.0 + (0.62 - spread) * 18.0, 0.0, 24.0);
  a.definition = std::clamp((0.55 - spread) * 24.0, 0.0, 12.0);
  a.vibrance = std::clamp((0.20 - mean_chroma) * 92.0, -8.0, 24.0);
  a.saturation = std::clamp((0.16 - mean_chroma) * 32.0, -5.0, 8.0);
  // A blue cast (b above r) warms; the pipeline's warmth raises red and lowers blue.
  a.warmth = std::clamp((b - r) * 85.0, -18.0, 18.0);
  // A green cast must get positive tint: the pipeline's tint lowers green and
  // raises red and blue, so green above the red-blue mean corrects with +tint.
  a.tint = std::clamp((g - std::max((r + b) / 2.0, 0.01)) * 75.0, -14.0, 14.0);
  a.brightness = 0.0;
  return out;
}

// The tone values and the measurements behind them, in byte order of their keys.
std::vector<std::pair<std::string_view, double>> recipe_parameters(const AutoResult& result) {
  std::vector<std::pair<std::string_view, double>> parameters = {
      {"luminanceP01", result.p01}, {"luminanceP10", result.p10}, {"luminanceP50", result.p50},
      {"luminanceP90", result.p90}, {"luminanceP99", result.p99}, {"weightedSamples", result.weight},
  };
  for (const auto& value : kToneValues) parameters.emplace_back(value.key, result.adjustments.*value.field);
  // Pairs compare by key first, so this merges the measurements and the tone values into one
  // byte-ordered list, whatever the order of the table.
  std::sort(parameters.begin(), parameters.end());
  return parameters;
}

// The text is joined by hand without escaping, so the names and keys put into it must not contain
// quotes, backslashes or control characters. The literal keys are already laid out in byte order.
std::string recipe_json(const AutoResult& result, std::uint32_t analysis_edge) {
  const auto parameters = recipe_parameters(result);
  std::string json = "{\"analysisMaximumEdge\":" + std::to_string(analysis_edge) + ",\"engineVersion\":\"" +
                     std::string(kAutoEngineVersion) + "\",\"filterNames\":[\"" + std::string(kAutoFilterName) +
                     "\"],\"filters\":[{\"name\":\"" + std::string(kAutoFilterName) + "\",\"parameters\":{";
  bool first = true;
  for (const auto& [key, value] : parameters) {
    if (!first) json += ',';
    first = false;
    json += '"';
    json += key;
    json += "\":";
    json += format_number(round6(value));
  }
  json += "}}],\"sampling\":\"" + std::string(kAutoSampling) + "\"}";
  return json;
}

std::expected<double, std::string> read_recipe_parameter(const JsonValue& parameters, std::string_view key) {
  const JsonValue* value = parameters.member(key);
  const std::optional<double> number = value != nullptr ? value->number() : std::nullopt;
  if (!number || !std::isfinite(*number)) {
    return std::unexpected("The Auto recipe has an invalid " + std::string(key) + " value");
  }
  return *number;
}

}  // namespace

std::expected<std::string, std::string> windows_auto_analyze(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                             std::uint32_t height, std::uint32_t analysis_edge) {
  const std::uint64_t count = std::uint64_t{width} * height;
  // Two 32-bit sides cannot overflow the 64-bit product, but the factor of 4 below could: 2^62 * 4
  // is 2^64. This check must therefore come before the size comparison.
  if (count >= (std::uint64_t{1} << 62)) return std::unexpected("The Auto proxy dimensions overflow memory limits");
  if (width == 0 || height == 0 || pixels.size() != count * 4) {
    return std::unexpected("The Auto proxy has invalid dimensions");
  }
  const AutoStatistics statistics = measure(pixels, width, height);
  if (statistics.weight <= kEpsilon) return std::unexpected("The Auto proxy contains no visible pixels");
  return recipe_json(derive(statistics), analysis_edge);
}

std::expected<PhotoEditAdjustments, std::string> parse_windows_auto_recipe(std::string_view recipe) {
  const std::optional<JsonValue> root = parse_json(recipe);
  if (!root) return std::unexpected("The Auto recipe is invalid");
  // The version is checked before the filters, so a recipe from another engine gets the advice to
  // re-analyze rather than a complaint about its structure.
  const JsonValue* version = root->member("engineVersion");
  if (version == nullptr || version->string() == nullptr || *version->string() != kAutoEngineVersion) {
    return std::unexpected("This Auto recipe belongs to a different photo engine; re-analyze it on this device");
  }
  const JsonValue* filters = root->member("filters");
  if (filters == nullptr || filters->array() == nullptr || filters->array()->size() != 1) {
    return std::unexpected("The Auto recipe has an invalid filter list");
  }
  const JsonValue& filter = filters->array()->front();
  const JsonValue* name = filter.member("name");
  if (filter.object() == nullptr || filter.object()->empty() || name == nullptr || name->string() == nullptr ||
      *name->string() != kAutoFilterName) {
    return std::unexpected("The Auto recipe has an unsupported filter");
  }
  const JsonValue* parameters = filter.member("parameters");
  if (parameters == nullptr || parameters->object() == nullptr) {
    return std::unexpected("The Auto recipe has invalid parameters");
  }
  PhotoEditAdjustments adjustments{};
  // Every key of the tone table must be present and finite; one bad value rejects the whole
  // recipe. The luminance and weight measurements are not read back.
  for (const auto& tone : kToneValues) {
    auto value = read_recipe_parameter(*parameters, tone.key);
    if (!value) return std::unexpected(value.error());
    adjustments.*tone.field = *value;
  }
  return adjustments;
}

std::expected<PhotoEditAdjustments, std::string> engine_adjustments(const std::optional<std::string>& recipe,
                                                                    const PhotoEditAdjustments& manual) {
  PhotoEditAdjustments automatic{};
  if (recipe) {
    auto parsed = parse_windows_auto_recipe(*recipe);
    if (!parsed) return std::unexpected(parsed.error());
    automatic = *parsed;
  }
  PhotoEditAdjustments out{};
  // The sum is clamped, not its parts, so a manual value can pull back a strong automatic one:
  // 1.25 and -0.5 add up to 0.75 before the clamp. Fields outside the table are not carried over
  // from the manual adjustments.
  for (const auto& tone : kToneValues)
    out.*tone.field = std::clamp(automatic.*tone.field + manual.*tone.field, tone.engine.low, tone.engine.high);
  return out;
}

}  // namespace lumivora::photo_engine
