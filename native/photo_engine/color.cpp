/*
 * Converts pixel rows to and from sRGB through a table of functions in a library opened at run
 * time. A converter is built by to_srgb or from_srgb, which ask the module for a transform and
 * keep it in State; convert then runs each row through it and repairs the alpha or channel layout
 * the transform leaves open. When the library cannot be opened, the profile queries answer with an
 * empty profile or Invalid and the factories return nothing. naive_cmyk_to_rgba needs no module at
 * all.
 */
#include "photo_engine/color.h"

#include <cstring>
#include <vector>

#include "photo_engine/color_module.h"

namespace lumivora::photo_engine {

namespace {

// lcms2 lives in "lumivora-color.so", opened once from any thread. Without it
// there is no sRGB profile to write (encoding says so) and no profile opens.
const ColorModule* color_module() {
  // Concurrent first callers wait for one open, and a failed open is remembered, so it is not
  // tried again.
  static const auto module = program_module::open_module<ColorModule>(kColorModule);
  return module ? *module : nullptr;
}

}  // namespace

// Owns one transform. The module must be set before the transform, because the destructor releases
// it through the module.
struct ColorConverter::State {
  const ColorModule* module = nullptr;
  void* transform = nullptr;
  TransformRows rows = TransformRows::Rgba;
  ~State() {
    if (transform != nullptr) module->release(transform);
  }
};

const IccProfile& srgb_profile() {
  static const IccProfile bytes = color_module() ? color_module()->srgb_profile() : IccProfile{};
  return bytes;
}

ProfileSpace profile_space(const IccProfile& profile) {
  return color_module() ? color_module()->profile_space(profile) : ProfileSpace::Invalid;
}

// An empty profile, or one above 4194304 bytes, equals nothing, not even itself. Only a needs the
// size check, since equal vectors have equal sizes.
bool profiles_equal(const IccProfile* a, const IccProfile* b) {
  if (a == nullptr || b == nullptr || a->empty() || a->size() > 4194304) return false;
  return *a == *b;
}

ColorConverter::ColorConverter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ColorConverter::ColorConverter(ColorConverter&&) noexcept = default;
ColorConverter& ColorConverter::operator=(ColorConverter&&) noexcept = default;
// Defaulted here because deleting State needs its full definition, which the header lacks.
ColorConverter::~ColorConverter() = default;

std::optional<ColorConverter> ColorConverter::to_srgb(const IccProfile& profile, Input input) {
  const ColorModule* module = color_module();
  if (module == nullptr) return std::nullopt;
  auto state = std::make_unique<State>();
  state->module = module;
  state->transform = module->to_srgb(profile, input, &state->rows);
  if (state->transform == nullptr) return std::nullopt;
  return ColorConverter(std::move(state));
}

std::optional<ColorConverter> ColorConverter::from_srgb(const IccProfile& profile) {
  const ColorModule* module = color_module();
  if (module == nullptr) return std::nullopt;
  auto state = std::make_unique<State>();
  state->module = module;
  // rows keeps its default Rgba, so convert runs these rows straight through.
  state->transform = module->from_srgb(profile);
  if (state->transform == nullptr) return std::nullopt;
  return ColorConverter(std::move(state));
}

void ColorConverter::convert(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) const {
  if (state_->rows == TransformRows::GrayToRgb) {
    std::vector<std::uint8_t> rgb(std::size_t{pixels} * 3);
    state_->module->transform(state_->transform, in, rgb.data(), pixels);
    for (std::uint32_t i = 0; i < pixels; ++i) {
      // Grey comes out as three bytes a pixel, hence the separate buffer; alpha is taken from the
      // input before the pixel is written.
      const std::uint8_t alpha = in[i * 4 + 3];
      std::memcpy(out + i * 4, rgb.data() + i * 3, 3);
      out[i * 4 + 3] = alpha;
    }
    return;
  }
  state_->module->transform(state_->transform, in, out, pixels);
  if (state_->rows == TransformRows::CmykToRgba) {
    for (std::uint32_t i = 0; i < pixels; ++i) out[i * 4 + 3] = 255;
  }
}

void naive_cmyk_to_rgba(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels, bool inverted) {
  for (std::uint32_t i = 0; i < pixels; ++i) {
    int c = in[i * 4], m = in[i * 4 + 1], y = in[i * 4 + 2], k = in[i * 4 + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    // Here c, m, y, k hold 255 for no ink.
    out[i * 4] = static_cast<std::uint8_t>((c * k + 127) / 255);
    // Adding 127 rounds to nearest: 155 * 200 = 31000 gives 122, where plain division gives 121.
    out[i * 4 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    out[i * 4 + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    out[i * 4 + 3] = 255;
  }
}

}  // namespace lumivora::photo_engine
