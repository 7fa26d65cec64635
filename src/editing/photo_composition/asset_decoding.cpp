/*
 * Turns an asset file into pixels, opening it twice. The first pass checks the PNG signature,
 * reads the size and applies the limits; the second decodes against that same size, so a file
 * whose dimensions changed in between is refused. Every failure is worded with the asset's label,
 * and most also with its path. Masks take the same route and are then reduced to one grey byte per
 * pixel.
 */
#include "photo_composition/asset_decoding.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "models/failure.h"
#include "photo_composition/png_codec.h"
#include "platform/try.h"

namespace lumivora::photo_composition {

using models::fail;
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct Step {
  std::string_view label;
  std::string path;
  std::string context(std::string_view verb) const {
    return "Could not " + std::string(verb) + " " + std::string(label) + " " + path + ": ";
  }
  std::unexpected<Failure> refuse(std::string_view verb, std::string_view reason) const {
    return fail(context(verb) + std::string(reason));
  }
  std::unexpected<Failure> refuse(std::string_view verb, const Failure& reason) const {
    return std::unexpected(reason.prefixed(context(verb)));
  }
};

// Opens the file and recognises its format from the first bytes; the file is
// left at its start.
Outcome<File> open_png(const Step& step, std::string_view open_verb) {
  File file(std::fopen(step.path.c_str(), "rb"));
  if (!file) return step.refuse(open_verb, std::strerror(errno));
  std::uint8_t signature[8] = {};
  const std::size_t got = std::fread(signature, 1, sizeof signature, file.get());
  if (std::ferror(file.get())) return step.refuse("inspect", std::strerror(errno));
  // A file shorter than 8 bytes gives a shorter span, which also fails the signature test.
  if (!has_png_signature(std::span(signature, got))) return step.refuse("read", "unsupported image format");
  std::rewind(file.get());
  return file;
}

Outcome<RgbaImage> decode_checked(const std::filesystem::path& path, std::string_view label) {
  const Step step{label, path.string()};
  auto first = LUMIVORA_TRY(open_png(step, "open"));
  auto header = read_png_header(first.get());
  if (!header) return step.refuse("read", header.error());
  // Reading the header has moved the file position, so the first handle is closed and decoding
  // starts from a new one.
  first.reset();
  if (header->width == 0 || header->height == 0) return fail("The " + std::string(label) + " asset is empty");
  // The product is taken in 64 bits; in 32 bits 65536 x 65536 would wrap to 0 and pass. 8192 x
  // 8192 is still accepted, 8193 x 8192 is not.
  if (std::uint64_t{header->width} * header->height > kMaxAssetPixels)
    return fail("The " + std::string(label) + " asset is too large to decode safely (" + std::to_string(header->width) +
                "x" + std::to_string(header->height) + ")");
  auto second = LUMIVORA_TRY(open_png(step, "reopen"));
  auto image = decode_png_rgba(second.get(), *header);
  if (!image) return step.refuse("decode", image.error());
  return image;
}

}  // namespace

Outcome<RgbaImage> decode_rgba_asset(const std::filesystem::path& path, std::string_view label) {
  return decode_checked(path, label);
}

Outcome<GreyImage> decode_removal_mask(const std::filesystem::path& path) {
  auto rgba = LUMIVORA_TRY(decode_checked(path, "removal mask"));
  GreyImage grey(rgba.width, rgba.height);
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
    const std::uint8_t* p = rgba.pixels.data() + i * 4;
    // The weights add up to 1, so white stays 255 while pure red gives 54.2, stored as 54. The min
    // keeps rounding error from leaving the byte range.
    const double luminance = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    grey.pixels[i] = static_cast<std::uint8_t>(std::min(std::round(luminance), 255.0));
  }
  return grey;
}

}  // namespace lumivora::photo_composition
