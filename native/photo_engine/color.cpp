#include "photo_engine/color.h"

#include <lcms2.h>

#include <cstring>
#include <vector>

namespace lumivora::photo_engine {

namespace {

struct ProfileHandle {
  cmsHPROFILE handle = nullptr;
  explicit ProfileHandle(cmsHPROFILE h) : handle(h) {}
  ProfileHandle(const ProfileHandle&) = delete;
  ~ProfileHandle() { if (handle != nullptr) cmsCloseProfile(handle); }
};

ProfileHandle open_profile(const IccProfile& profile) {
  if (profile.size() < 128) return ProfileHandle(nullptr);
  return ProfileHandle(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
}

// Reads grey from the first byte of an RGBA pixel.
constexpr cmsUInt32Number kGrayInRgba = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);

}  // namespace

struct ColorConverter::State {
  cmsHTRANSFORM transform = nullptr;
  bool gray = false;
  bool cmyk = false;
  ~State() { if (transform != nullptr) cmsDeleteTransform(transform); }
};

const IccProfile& srgb_profile() {
  static const IccProfile bytes = [] {
    IccProfile out;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    if (srgb != nullptr && cmsSaveProfileToMem(srgb, nullptr, &size) && size > 0) {
      out.resize(size);
      if (!cmsSaveProfileToMem(srgb, out.data(), &size)) out.clear();
    }
    if (srgb != nullptr) cmsCloseProfile(srgb);
    return out;
  }();
  return bytes;
}

ProfileSpace profile_space(const IccProfile& profile) {
  ProfileHandle handle = open_profile(profile);
  if (handle.handle == nullptr) return ProfileSpace::Invalid;
  switch (cmsGetColorSpace(handle.handle)) {
    case cmsSigRgbData: return ProfileSpace::Rgb;
    case cmsSigGrayData: return ProfileSpace::Gray;
    case cmsSigCmykData: return ProfileSpace::Cmyk;
    default: return ProfileSpace::Other;
  }
}

bool profiles_equal(const IccProfile* a, const IccProfile* b) {
  if (a == nullptr || b == nullptr || a->empty() || a->size() > 4194304) return false;
  return *a == *b;
}

ColorConverter::ColorConverter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ColorConverter::ColorConverter(ColorConverter&&) noexcept = default;
ColorConverter& ColorConverter::operator=(ColorConverter&&) noexcept = default;
ColorConverter::~ColorConverter() = default;

std::optional<ColorConverter> ColorConverter::to_srgb(const IccProfile& profile, Input input) {
  ProfileHandle source = open_profile(profile);
  if (source.handle == nullptr) return std::nullopt;
  ProfileHandle srgb(cmsCreate_sRGBProfile());
  if (srgb.handle == nullptr) return std::nullopt;
  auto state = std::make_unique<State>();
  const cmsColorSpaceSignature space = cmsGetColorSpace(source.handle);
  cmsUInt32Number in_format = 0;
  cmsUInt32Number out_format = TYPE_RGBA_8;
  cmsUInt32Number flags = 0;
  if (input == Input::Rgba && space == cmsSigRgbData) {
    in_format = TYPE_RGBA_8;
    flags = cmsFLAGS_COPY_ALPHA;
  } else if (input == Input::Rgba && space == cmsSigGrayData) {
    in_format = kGrayInRgba;
    out_format = TYPE_RGB_8;
    state->gray = true;
  } else if (input != Input::Rgba && space == cmsSigCmykData) {
    // Adobe's inverted CMYK stores 255 for no ink.
    in_format = input == Input::InvertedCmyk ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
    state->cmyk = true;
  } else {
    return std::nullopt;
  }
  state->transform = cmsCreateTransform(source.handle, in_format, srgb.handle, out_format, INTENT_PERCEPTUAL, flags);
  if (state->transform == nullptr) return std::nullopt;
  return ColorConverter(std::move(state));
}

std::optional<ColorConverter> ColorConverter::from_srgb(const IccProfile& profile) {
  ProfileHandle target = open_profile(profile);
  if (target.handle == nullptr || cmsGetColorSpace(target.handle) != cmsSigRgbData) return std::nullopt;
  ProfileHandle srgb(cmsCreate_sRGBProfile());
  if (srgb.handle == nullptr) return std::nullopt;
  auto state = std::make_unique<State>();
  state->transform = cmsCreateTransform(srgb.handle, TYPE_RGBA_8, target.handle, TYPE_RGBA_8,
                                        INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
  if (state->transform == nullptr) return std::nullopt;
  return ColorConverter(std::move(state));
}

void ColorConverter::convert(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) const {
  if (state_->gray) {
    std::vector<std::uint8_t> rgb(std::size_t{pixels} * 3);
    cmsDoTransform(state_->transform, in, rgb.data(), pixels);
    for (std::uint32_t i = 0; i < pixels; ++i) {
      const std::uint8_t alpha = in[i * 4 + 3];
      std::memcpy(out + i * 4, rgb.data() + i * 3, 3);
      out[i * 4 + 3] = alpha;
    }
    return;
  }
  cmsDoTransform(state_->transform, in, out, pixels);
  if (state_->cmyk) {
    for (std::uint32_t i = 0; i < pixels; ++i) out[i * 4 + 3] = 255;
  }
}

void naive_cmyk_to_rgba(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels, bool inverted) {
  for (std::uint32_t i = 0; i < pixels; ++i) {
    int c = in[i * 4], m = in[i * 4 + 1], y = in[i * 4 + 2], k = in[i * 4 + 3];
    if (!inverted) { c = 255 - c; m = 255 - m; y = 255 - y; k = 255 - k; }
    // Here c, m, y, k hold 255 for no ink.
    out[i * 4] = static_cast<std::uint8_t>((c * k + 127) / 255);
    out[i * 4 + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    out[i * 4 + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    out[i * 4 + 3] = 255;
  }
}

}  // namespace lumivora::photo_engine
