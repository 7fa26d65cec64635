// Auto: the analysis of known images, the recipe text, reading recipes back
// and combining them with manual values; casts are corrected, not pushed.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "fixtures.h"
#include "photo_engine/adjustments.h"
#include "photo_engine/auto_recipe.h"
#include "photo_engine/json_reader.h"

namespace auto_recipe_cases {

using namespace photo_engine_test;
namespace pe = lumivora::photo_engine;

namespace {

// Reads only the first filter of the recipe and copies its parameters into a sorted map. It
// expects valid recipe text whose parameters are numbers, since each lookup is dereferenced
// unchecked.
std::map<std::string, double> parameters(const std::string& recipe) {
  const auto root = pe::parse_json(recipe);
  std::map<std::string, double> out;
  const auto* params = root->member("filters")->array()->front().member("parameters")->object();
  for (const auto& [key, value] : *params) out[key] = *value.number();
  return out;
}

// A failed analysis is recorded with EXPECT rather than ASSERT, because gtest's fatal assertions
// cannot be used in a function that returns a value. The last argument, 2048, comes back in the
// recipe as analysisMaximumEdge.
std::string analyze(const Rgba& image) {
  auto recipe = pe::windows_auto_analyze(image.pixels, image.width, image.height, 2048);
  EXPECT_TRUE(recipe) << recipe.error();
  return recipe.value_or("");
}

// Mean green minus the mean of red and blue, over the image.
double green_excess(const std::vector<std::uint8_t>& pixels) {
  double sum = 0;
  // The step of four skips alpha. Dividing by 2.0 keeps half steps, so (100, 111, 101) contributes
  // 10.5 and not 11.
  for (std::size_t i = 0; i < pixels.size(); i += 4) sum += pixels[i + 1] - (pixels[i] + pixels[i + 2]) / 2.0;
  return sum / (pixels.size() / 4);
}

// Signed mean over the RGBA pixels: positive for a blue cast, negative for an orange one.
// cast_ramp(-5, 0, 5) measures exactly 10 before rendering.
double blue_minus_red(const std::vector<std::uint8_t>& pixels) {
  double sum = 0;
  for (std::size_t i = 0; i < pixels.size(); i += 4) sum += pixels[i + 2] - pixels[i];
  return sum / (pixels.size() / 4);
}

// A grey ramp with a colour cast, like a scene under a tinted light.
Rgba cast_ramp(int dr, int dg, int db) {
  Rgba image = solid(64, 32, 0, 0, 0);
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      // The ramp runs from 60 to 186, so the shifts of at most 6 used below never reach the clamp
      // and the cast is equally strong in each pixel.
      const int v = 60 + static_cast<int>(x) * 2;
      std::uint8_t* p = image.pixels.data() + (y * 64 + x) * 4;
      p[0] = static_cast<std::uint8_t>(std::clamp(v + dr, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(v + dg, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(v + db, 0, 255));
    }
  }
  return image;
}

// Renders the image with the recipe, and with the recipe but one colour
// adjustment set to zero, so that adjustment's own effect can be seen.
struct CastRenders {
  std::vector<std::uint8_t> with_auto, without_field;
};

// The field is a pointer to member, so one helper serves both tint and warmth. The recipe is
// combined with a default manual record before rendering.
CastRenders render_with(const std::string& recipe, const Rgba& image, double PhotoEditAdjustments::*field) {
  auto adjustments = pe::engine_adjustments(recipe, PhotoEditAdjustments{});
  EXPECT_TRUE(adjustments);
  // Two copies of the source, because apply_adjustments_cpu changes the pixels it is given.
  CastRenders out{image.pixels, image.pixels};
  pe::apply_adjustments_cpu(out.with_auto, image.width, image.height, *adjustments);
  PhotoEditAdjustments without = *adjustments;
  without.*field = 0;
  pe::apply_adjustments_cpu(out.without_field, image.width, image.height, without);
  return out;
}

}  // namespace

// With a single tone in the image the five luminance percentiles must coincide, which leaves the
// remaining parameters as fixed numbers that can be pinned exactly.
TEST(AutoAnalysis, UniformGreyGivesTheKnownRecipe) {
  const std::string recipe = analyze(solid(64, 32, 118, 118, 118));
  const auto p = parameters(recipe);
  // The recipe holds values rounded to six decimals, so the expectation is rounded the same way:
  // 118 / 255 = 0.46274509... becomes 0.462745. Unrounded, it would fall outside the few units in
  // the last place that EXPECT_DOUBLE_EQ allows.
  const double level = std::round(118.0 / 255.0 * 1e6) / 1e6;
  for (const char* key : {"luminanceP01", "luminanceP10", "luminanceP50", "luminanceP90", "luminanceP99"}) {
    EXPECT_DOUBLE_EQ(p.at(key), level) << key;
  }
  const std::pair<const char*, double> expected[] = {
      {"exposure", -0.072714}, {"shadows", -18.0},        {"highlights", 18.0}, {"contrast", 24.0},
      {"blackPoint", 0.0},     {"brilliance", 11.045882}, {"definition", 12.0}, {"vibrance", 18.4},
      {"saturation", 5.12},    {"warmth", 0.0},           {"tint", 0.0},        {"brightness", 0.0},
  };
  // at() throws for a missing key, so a parameter dropped from the recipe fails the test and
  // cannot pass as zero.
  for (const auto& [key, value] : expected) EXPECT_DOUBLE_EQ(p.at(key), value) << key;

  // Compact, keys in byte order, integral values with a decimal point.
  EXPECT_TRUE(recipe.starts_with(R"({"analysisMaximumEdge":2048,"engineVersion":"wic-direct2d-auto-v1",)"
                                 R"("filterNames":["LumivoraWindowsAuto"],"filters":[{"name":"LumivoraWindowsAuto",)"
                                 R"("parameters":{"blackPoint":0.0,"brightness":0.0,"brilliance":11.045882,)"))
      << recipe;
  // The sum is below the 2048 pixels because rows count less towards the top and bottom. Weighting
  // each of the 32 rows by the cosine of its centre's latitude, from -90 to 90 degrees, gives 64 /
  // sin(pi / 64) = 1304.32104.
  EXPECT_TRUE(recipe.ends_with(R"("weightedSamples":1304.32104}}],"sampling":"cylindrical-equal-area-v1"})")) << recipe;
  EXPECT_EQ(recipe.find(' '), std::string::npos);
  // The parameters' keys as written.
  const auto from = recipe.find("\"parameters\":{") + 14;
  // The first closing brace ends the parameters, as they hold plain numbers and no nested object.
  // The text is scanned directly because the map from parameters() sorts its keys and would hide a
  // wrong order.
  std::istringstream members(recipe.substr(from, recipe.find('}', from) - from));
  // Each member starts with a quote, so the name runs from index 1 to the next quote. The space
  // added after each name is why the expected text also ends in one.
  std::string member, keys;
  while (std::getline(members, member, ',')) keys += member.substr(1, member.find('"', 1) - 1) + " ";
  EXPECT_EQ(keys,
            "blackPoint brightness brilliance contrast definition exposure highlights luminanceP01 luminanceP10 "
            "luminanceP50 luminanceP90 luminanceP99 saturation shadows tint vibrance warmth weightedSamples ");
}

TEST(AutoAnalysis, WeightsAndFailures) {
  // Two rows have their centres at latitudes of 45 degrees either side of the middle, so 8 pixels
  // x cos 45 = 8 x 0.70710678 = 5.656854.
  EXPECT_DOUBLE_EQ(parameters(analyze(solid(4, 2, 50, 60, 70))).at("weightedSamples"), 5.656854);
  // The final 0 is alpha: fully transparent pixels carry no weight, and an image made of them is
  // an error, not an empty recipe.
  EXPECT_EQ(pe::windows_auto_analyze(solid(4, 2, 1, 2, 3, 0).pixels, 4, 2, 2048).error(),
            "The Auto proxy contains no visible pixels");
  Rgba one = solid(4, 2, 1, 2, 3, 0);
  // Index 3 is the alpha of the first pixel. One visible pixel is enough for the analysis to
  // succeed.
  one.pixels[3] = 255;
  EXPECT_TRUE(pe::windows_auto_analyze(one.pixels, 4, 2, 2048));
  // 4 x 3 pixels need 48 bytes and the buffer has 32, so size and dimensions disagree.
  EXPECT_EQ(pe::windows_auto_analyze(one.pixels, 4, 3, 2048).error(), "The Auto proxy has invalid dimensions");
  // An empty buffer does match 0 x 0, yet zero dimensions are still refused.
  EXPECT_EQ(pe::windows_auto_analyze({}, 0, 0, 2048).error(), "The Auto proxy has invalid dimensions");
  // 2^31 x 2^31 x 4 is 2^64, which wraps to 0 in 64 bits and would then match the empty buffer.
  // The overflow therefore has to be noticed before sizes are compared, and it has its own
  // message.
  EXPECT_EQ(pe::windows_auto_analyze({}, 1u << 31, 1u << 31, 2048).error(),
            "The Auto proxy dimensions overflow memory limits");
  // Strongly coloured everywhere: no neutral pixels, so no colour balance.
  const auto colourful = parameters(analyze(solid(8, 4, 250, 10, 10)));
  EXPECT_EQ(colourful.at("warmth"), 0.0);
  EXPECT_EQ(colourful.at("tint"), 0.0);
}

// In a uniform image the median is the tone itself, here 20 / 255 = 0.078 and 230 / 255 = 0.902.
// The dark one is brightened with its shadows lifted, the bright one darkened with its highlights
// lowered.
TEST(AutoAnalysis, ExposureFollowsTheMedian) {
  const auto dark = parameters(analyze(solid(16, 8, 20, 20, 20)));
  const auto bright = parameters(analyze(solid(16, 8, 230, 230, 230)));
  EXPECT_DOUBLE_EQ(dark.at("exposure"), 1.25);  // clamped brightening
  EXPECT_LT(bright.at("exposure"), -0.9);
  EXPECT_GT(dark.at("shadows"), 0.0);
  EXPECT_LT(bright.at("highlights"), 0.0);
}

TEST(AutoAnalysis, CorrectsColourCastsInsteadOfPushingThem) {
  struct Case {
    std::string name;
    Rgba image;
    double PhotoEditAdjustments::*field;
    // The measure that belongs to the field: green excess for tint, blue minus red for warmth. Its
    // sign does not matter below, where magnitudes are compared.
    double (*cast)(const std::vector<std::uint8_t>&);
    bool positive;  // the sign Auto must choose
  };
  const Case cases[] = {
      {"green cast gets positive tint", cast_ramp(-4, 6, -4), &PhotoEditAdjustments::tint, green_excess, true},
      {"magenta cast gets negative tint", cast_ramp(5, -5, 5), &PhotoEditAdjustments::tint, green_excess, false},
      {"blue cast gets positive warmth", cast_ramp(-5, 0, 5), &PhotoEditAdjustments::warmth, blue_minus_red, true},
      {"orange cast gets negative warmth", cast_ramp(6, 0, -6), &PhotoEditAdjustments::warmth, blue_minus_red, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string recipe = analyze(c.image);
    const auto adjustments = pe::parse_windows_auto_recipe(recipe);
    ASSERT_TRUE(adjustments);
    const double value = (*adjustments).*c.field;
    EXPECT_EQ(value > 0.0, c.positive) << value;
    // Needed for the negative cases, where a value of zero would also satisfy the sign check
    // above.
    EXPECT_NE(value, 0.0);
    // Rendered, the adjustment moves the cast towards neutral.
    const CastRenders renders = render_with(recipe, c.image, c.field);
    // The comparison is with a render that differs in this one field, not with the source image,
    // because the recipe's other adjustments can change the channel differences too.
    EXPECT_LT(std::abs(c.cast(renders.with_auto)), std::abs(c.cast(renders.without_field)));
  }

  // The neutral means r = b = 128/255, g = 148/255 give tint (g - r) x 75, positive.
  const auto p = parameters(analyze(solid(8, 4, 128, 148, 128)));
  // 20 / 255 x 75 = 5.882353. The tolerance covers the rounding to six decimals in the recipe.
  EXPECT_NEAR(p.at("tint"), (148.0 / 255.0 - 128.0 / 255.0) * 75.0, 1e-6);
}

// Each group of cases gets past the checks before it, which fixes their order: JSON syntax, engine
// version, filter list, filter name, parameters object, then single values.
TEST(AutoRecipe, ReadingErrorsInOrder) {
  const std::string good = analyze(solid(8, 4, 100, 110, 120));
  ASSERT_TRUE(pe::parse_windows_auto_recipe(good));
  struct Case {
    std::string recipe, message;
  };
  // Also the answer when the version is absent or the root is not an object, as with [1].
  const std::string other = "This Auto recipe belongs to a different photo engine; re-analyze it on this device";
  // Ends in a comma with the object still open, so each text appended to it has to close the root
  // itself.
  const std::string head = R"({"engineVersion":"wic-direct2d-auto-v1",)";
  const Case cases[] = {
      {"{", "The Auto recipe is invalid"},
      {"[1]", other},
      {R"({"engineVersion":"wic-direct2d-auto-v2","filters":[]})", other},
      {R"({"filters":[]})", other},
      {head +
           R"("filters":[{"name":"LumivoraWindowsAuto","parameters":{}},{"name":"LumivoraWindowsAuto","parameters":{}}]})",
       "The Auto recipe has an invalid filter list"},
      {head + R"("filters":{}})", "The Auto recipe has an invalid filter list"},
      {head + R"("filters":[{}]})", "The Auto recipe has an unsupported filter"},
      {head + R"("filters":[{"name":"Other","parameters":{}}]})", "The Auto recipe has an unsupported filter"},
      {head + R"("filters":[{"name":"LumivoraWindowsAuto","parameters":[]}]})",
       "The Auto recipe has invalid parameters"},
      {head + R"("filters":[{"name":"LumivoraWindowsAuto","parameters":{"brilliance":1,"exposure":"1"}}]})",
       "The Auto recipe has an invalid exposure value"},
      {head + R"("filters":[{"name":"LumivoraWindowsAuto","parameters":{"brilliance":1e999}}]})",
       "The Auto recipe is invalid"},
  };
  // The last case is valid JSON by its grammar, but 1e999 does not fit a double, so it is reported
  // as an invalid recipe and not as an invalid brilliance value.
  for (const Case& c : cases) EXPECT_EQ(pe::parse_windows_auto_recipe(c.recipe).error(), c.message) << c.recipe;

  // Integers read as doubles; unknown keys are ignored.
  const std::string integers = head +
                               R"("filters":[{"name":"LumivoraWindowsAuto","parameters":{"brilliance":1,)"
                               R"("exposure":0,"highlights":0,"shadows":0,"brightness":0,"contrast":0,"blackPoint":0,)"
                               R"("saturation":0,"vibrance":0,"warmth":0,"tint":-3,"definition":2,"extra":true}}]})";
  const auto read = pe::parse_windows_auto_recipe(integers);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->brilliance, 1.0);
  EXPECT_EQ(read->tint, -3.0);
  EXPECT_EQ(read->definition, 2.0);
}

// Recipe and manual values are added first and the sum is clamped: exposure 1.25 + 3.5 = 4.75 to
// 4, blackPoint 10 - 30 = -20 to 0, definition 12 + 95 = 107 to 100, highlights 150 + 100 = 250 to
// 200, warmth 0 - 250 to -200.
TEST(AutoRecipe, EngineAdjustmentsClampTheSums) {
  const std::string head =
      R"({"engineVersion":"wic-direct2d-auto-v1","filters":[{"name":"LumivoraWindowsAuto","parameters":{)";
  const std::string recipe =
      head + R"("brilliance":0,"exposure":1.25,"highlights":150,"shadows":0,"brightness":0,)"
             R"("contrast":0,"blackPoint":10,"saturation":0,"vibrance":0,"warmth":0,"tint":0,"definition":12}}]})";
  PhotoEditAdjustments manual{};
  manual.exposure = 3.5;
  manual.blackPoint = -30;
  manual.definition = 95;
  manual.highlights = 100;
  manual.warmth = -250;
  const auto out = pe::engine_adjustments(recipe, manual);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exposure, 4.0);
  EXPECT_EQ(out->blackPoint, 0.0);
  EXPECT_EQ(out->definition, 100.0);
  EXPECT_EQ(out->highlights, 200.0);
  EXPECT_EQ(out->warmth, -200.0);
  const auto manual_only = pe::engine_adjustments(std::nullopt, manual);
  ASSERT_TRUE(manual_only);
  EXPECT_EQ(manual_only->exposure, 3.5);
  EXPECT_EQ(manual_only->definition, 95.0);
  // A bad recipe is an error even when the manual values are usable; there is no fallback to them
  // alone.
  EXPECT_EQ(pe::engine_adjustments(std::string("nope"), manual).error(), "The Auto recipe is invalid");
}

}  // namespace auto_recipe_cases
