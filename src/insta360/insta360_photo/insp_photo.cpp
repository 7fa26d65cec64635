#include "insta360_photo/insp_photo.h"

#include <turbojpeg.h>

#include <memory>
#include <mutex>

#include "insta360_photo/stitching.h"
#include "library_video/video_preview.h"
#include "insta360_photo/panorama_jpeg.h"
#include "video/insta360_trailer.h"

namespace lumivora::insta360_photo {
namespace {

using Result = std::expected<void, std::string>;

PictureSize stitched_size_of(std::uint32_t width) {
  const std::uint32_t w = std::min(width, kMaxStitchedWidth);
  return {w & ~1u, w / 2};
}

// The first lens description that fits 27, 19 or 6 values a lens, in that order.
std::optional<std::string> photo_lens_description(const video::Insta360Metadata& m) {
  const std::pair<const std::optional<std::string>*, std::size_t> order[] = {
      {&m.calibration_27, 27}, {&m.calibration_19, 19}, {&m.calibration_6, 6}};
  for (const auto& [text, fields] : order)
    if (*text && video::lens_calibration_fits(**text, fields)) return **text;
  return std::nullopt;
}

// One photo decodes, stitches and encodes at a time: each holds several
// hundred megabytes at full size.
std::mutex& stitch_lock() {
  static std::mutex lock;
  return lock;
}

struct DecompressorDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

std::expected<RgbImage, std::string> decode_rgb(video::ByteView jpeg) {
  std::unique_ptr<void, DecompressorDeleter> handle(tjInitDecompress());
  const std::string prefix = "This Insta360 photo can't be decoded: ";
  if (!handle) return std::unexpected(prefix + tjGetErrorStr2(nullptr));
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) != 0)
    return std::unexpected(prefix + tjGetErrorStr2(handle.get()));
  if (width < 2) return std::unexpected(std::string(kInspUnreadable));
  RgbImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                 std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), image.pixels.data(), width, width * 3, height, TJPF_RGB,
                    TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(handle.get()) != TJERR_WARNING)
    return std::unexpected(prefix + tjGetErrorStr2(handle.get()));
  return image;
}

struct StitchPlan {
  std::vector<FisheyeLens> lenses;
  Mat3 rotation;
};

std::expected<StitchPlan, std::string> plan_stitch(const video::FileSource& file) {
  auto record =
      video::read_insta360_record(file, file.length(), video::kInsta360MetadataRecord, video::kInsta360MetadataCap);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(std::string(kInspNoLensDescription));
  const auto metadata = video::parse_insta360_metadata(**record);
  auto text = photo_lens_description(metadata);
  if (!text) return std::unexpected(std::string(kInspNoLensDescription));
  auto lenses = video::parse_lens_description(*text, metadata.lens_window);
  if (!lenses) return std::unexpected(std::string(kInspBadLensDescription));
  return StitchPlan{std::move(*lenses), insp_output_rotation(file, file.length(), **record)};
}

std::expected<video::Bytes, std::string> read_whole(const video::FileSource& file) {
  video::Bytes bytes(file.length());
  if (auto read = file.read_exact(0, bytes); !read) return std::unexpected(read.error());
  return bytes;
}

// Decode, stitch, encode and assemble, under the stitch lock.
std::expected<video::Bytes, std::string> stitched_jpeg(const video::Bytes& source, const StitchPlan& plan) {
  std::lock_guard hold(stitch_lock());
  auto picture = decode_rgb(source);
  if (!picture) return std::unexpected(picture.error());
  const PictureSize size = stitched_size_of(picture->width);
  const StitchSeam seam = fit_stitch_seam(*picture, plan.lenses);
  const RgbImage panorama = render_stitched_rows(*picture, plan.lenses, plan.rotation, seam, size.width, size.height);
  picture = {};
  auto encoded = panorama_jpeg::encode_rgb_jpeg(panorama.pixels, panorama.width, panorama.height, 90);
  if (!encoded) return std::unexpected(encoded.error());
  return panorama_jpeg::assemble_panorama_jpeg(*encoded, panorama_jpeg::read_jpeg_metadata_segments(source),
                                               panorama.width, panorama.height);
}

}  // namespace

std::expected<PictureSize, std::string> insta360_stitched_size(const std::string& path) {
  auto file = video::FileSource::open(path);
  if (!file) return std::unexpected(file.error());
  auto size = read_jpeg_dimensions(*file);
  if (!size || size->width <= 1) return std::unexpected(std::string(kInspUnreadable));
  return stitched_size_of(size->width);
}

Result insta360_stitch_photo(const std::string& source, const std::string& destination) {
  auto file = video::FileSource::open(source);
  if (!file) return std::unexpected(file.error());
  auto plan = plan_stitch(*file);
  if (!plan) return std::unexpected(plan.error());
  auto size = read_jpeg_dimensions(*file);
  if (!size) return std::unexpected(std::string(kInspUnreadable));
  if (std::uint64_t{size->width} * size->height > kMaxStitchSourcePixels)
    return std::unexpected(std::string(kInspTooLarge));
  auto bytes = read_whole(*file);
  if (!bytes) return std::unexpected(bytes.error());
  auto jpeg = stitched_jpeg(*bytes, *plan);
  if (!jpeg) return std::unexpected(jpeg.error());
  return library_video::write_file_atomically(destination, *jpeg);
}

}  // namespace lumivora::insta360_photo
