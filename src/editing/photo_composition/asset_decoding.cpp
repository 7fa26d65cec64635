#include "photo_composition/asset_decoding.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "photo_composition/png_codec.h"

namespace lumivora::photo_composition {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct Step {
  std::string_view label;
  std::string path;
  std::unexpected<std::string> fail(std::string_view verb, std::string_view reason) const {
    return std::unexpected("Could not " + std::string(verb) + " " + std::string(label) + " " + path + ": " +
                           std::string(reason));
  }
};

// Opens the file and recognises its format from the first bytes; the file is
// left at its start.
std::expected<File, std::string> open_png(const Step& step, std::string_view open_verb) {
  File file(std::fopen(step.path.c_str(), "rb"));
  if (!file) return step.fail(open_verb, std::strerror(errno));
  std::uint8_t signature[8] = {};
  const std::size_t got = std::fread(signature, 1, sizeof signature, file.get());
  if (std::ferror(file.get())) return step.fail("inspect", std::strerror(errno));
  if (!has_png_signature(std::span(signature, got))) return step.fail("read", "unsupported image format");
  std::rewind(file.get());
  return file;
}

std::expected<RgbaImage, std::string> decode_checked(const std::filesystem::path& path, std::string_view label) {
  const Step step{label, path.string()};
  auto first = open_png(step, "open");
  if (!first) return std::unexpected(first.error());
  auto header = read_png_header(first->get());
  if (!header) return step.fail("read", header.error());
  first.value().reset();
  if (header->width == 0 || header->height == 0)
    return std::unexpected("The " + std::string(label) + " asset is empty");
  if (std::uint64_t{header->width} * header->height > kMaxAssetPixels)
    return std::unexpected("The " + std::string(label) + " asset is too large to decode safely (" +
                           std::to_string(header->width) + "x" + std::to_string(header->height) + ")");
  auto second = open_png(step, "reopen");
  if (!second) return std::unexpected(second.error());
  auto image = decode_png_rgba(second->get(), *header);
  if (!image) return step.fail("decode", image.error());
  return image;
}

}  // namespace

std::expected<RgbaImage, std::string> decode_rgba_asset(const std::filesystem::path& path, std::string_view label) {
  return decode_checked(path, label);
}

std::expected<GreyImage, std::string> decode_removal_mask(const std::filesystem::path& path) {
  auto rgba = decode_checked(path, "removal mask");
  if (!rgba) return std::unexpected(rgba.error());
  GreyImage grey(rgba->width, rgba->height);
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
    const std::uint8_t* p = rgba->pixels.data() + i * 4;
    const double luminance = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    grey.pixels[i] = static_cast<std::uint8_t>(std::min(std::round(luminance), 255.0));
  }
  return grey;
}

}  // namespace lumivora::photo_composition
