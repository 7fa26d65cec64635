// Colour management with lcms2, inside "lumivora-color.so"; the one symbol it
// exports returns the table color.cpp calls.
#include <lcms2.h>

#include <cstddef>
#include <cstdint>

#include "photo_engine/color_module.h"

namespace lumivora::photo_engine {
namespace {

struct ProfileHandle {
  cmsHPROFILE handle = nullptr;
  explicit ProfileHandle(cmsHPROFILE h) : handle(h) {}
  ProfileHandle(const ProfileHandle&) = delete;
  ~ProfileHandle() {
    if (handle != nullptr) cmsCloseProfile(handle);
  }
};

ProfileHandle open_profile(const IccProfile& profile) {
  if (profile.size() < 128) return ProfileHandle(nullptr);
  return ProfileHandle(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
}

// Reads grey from the first byte of an RGBA pixel.
constexpr cmsUInt32Number kGrayInRgba = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);

// lcms2 stamps a profile it makes with the time it was made. The profile's
// bytes go into every file the engine writes, so they carry one fixed date
// instead: two exports of one edit are then the same bytes.
constexpr std::size_t kHeaderDateOffset = 24;  // six big-endian 16-bit numbers
constexpr std::uint16_t kSrgbProfileDate[6] = {2000, 1, 1, 0, 0, 0};

void stamp_fixed_date(IccProfile& profile) {
  if (profile.size() < kHeaderDateOffset + sizeof kSrgbProfileDate) return;
  std::uint8_t* at = profile.data() + kHeaderDateOffset;
  for (const std::uint16_t part : kSrgbProfileDate) {
    *at++ = static_cast<std::uint8_t>(part >> 8);
    *at++ = static_cast<std::uint8_t>(part & 0xFF);
  }
}

IccProfile lcms_srgb_profile() {
  IccProfile out;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  if (srgb != nullptr && cmsSaveProfileToMem(srgb, nullptr, &size) && size > 0) {
    out.resize(size);
    if (!cmsSaveProfileToMem(srgb, out.data(), &size)) out.clear();
  }
  if (srgb != nullptr) cmsCloseProfile(srgb);
  // No profile ID is written (it stays zero), so the date is all that changes.
  stamp_fixed_date(out);
  return out;
}

ProfileSpace lcms_profile_space(const IccProfile& profile) {
  ProfileHandle handle = open_profile(profile);
  if (handle.handle == nullptr) return ProfileSpace::Invalid;
  switch (cmsGetColorSpace(handle.handle)) {
    case cmsSigRgbData:
      return ProfileSpace::Rgb;
    case cmsSigGrayData:
      return ProfileSpace::Gray;
    case cmsSigCmykData:
      return ProfileSpace::Cmyk;
    default:
      return ProfileSpace::Other;
  }
}

void* lcms_to_srgb(const IccProfile& profile, ColorConverter::Input input, TransformRows* rows) {
  ProfileHandle source = open_profile(profile);
  if (source.handle == nullptr) return nullptr;
  ProfileHandle srgb(cmsCreate_sRGBProfile());
  if (srgb.handle == nullptr) return nullptr;
  const cmsColorSpaceSignature space = cmsGetColorSpace(source.handle);
  cmsUInt32Number in_format = 0;
  cmsUInt32Number out_format = TYPE_RGBA_8;
  cmsUInt32Number flags = 0;
  if (input == ColorConverter::Input::Rgba && space == cmsSigRgbData) {
    in_format = TYPE_RGBA_8;
    flags = cmsFLAGS_COPY_ALPHA;
    *rows = TransformRows::Rgba;
  } else if (input == ColorConverter::Input::Rgba && space == cmsSigGrayData) {
    in_format = kGrayInRgba;
    out_format = TYPE_RGB_8;
    *rows = TransformRows::GrayToRgb;
  } else if (input != ColorConverter::Input::Rgba && space == cmsSigCmykData) {
    // Adobe's inverted CMYK stores 255 for no ink.
    in_format = input == ColorConverter::Input::InvertedCmyk ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
    *rows = TransformRows::CmykToRgba;
  } else {
    return nullptr;
  }
  return cmsCreateTransform(source.handle, in_format, srgb.handle, out_format, INTENT_PERCEPTUAL, flags);
}

void* lcms_from_srgb(const IccProfile& profile) {
  ProfileHandle target = open_profile(profile);
  if (target.handle == nullptr || cmsGetColorSpace(target.handle) != cmsSigRgbData) return nullptr;
  ProfileHandle srgb(cmsCreate_sRGBProfile());
  if (srgb.handle == nullptr) return nullptr;
  return cmsCreateTransform(srgb.handle, TYPE_RGBA_8, target.handle, TYPE_RGBA_8, INTENT_PERCEPTUAL,
                            cmsFLAGS_COPY_ALPHA);
}

void lcms_transform(void* transform, const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) {
  cmsDoTransform(transform, in, out, pixels);
}

void lcms_release(void* transform) { cmsDeleteTransform(transform); }

IccProfile no_profile(std::string_view) { return {}; }

}  // namespace
}  // namespace lumivora::photo_engine

using namespace lumivora::photo_engine;

extern "C" __attribute__((visibility("default"))) const void* lumivora_color_module() {
  using namespace lumivora::program_module;
  static constexpr ColorModule table{table_version<ColorModule>(),
                                     edge<&lcms_srgb_profile, &no_profile>,
                                     edge<&lcms_profile_space, &answers<ProfileSpace::Invalid>>,
                                     edge<&lcms_to_srgb, &answers<nullptr>>,
                                     edge<&lcms_from_srgb, &answers<nullptr>>,
                                     edge<&lcms_transform, &answers_nothing>,
                                     edge<&lcms_release, &answers_nothing>};
  return &table;
}
