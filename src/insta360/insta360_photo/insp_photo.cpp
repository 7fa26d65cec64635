/*
 * Stitches a photo by first planning from its metadata record, then decoding the JPEG, fitting the
 * seam, rendering the panorama and encoding it with the source's metadata. The plan and the size
 * check come before the whole file is read, so a photo that fails them costs little memory.
 * Everything from decoding to assembly runs under one lock shared by all callers. The size query
 * and the stitcher both use stitched_size_of, so they agree on the panorama's size for a given
 * width.
 */
#include "insta360_photo/insp_photo.h"

#include <turbojpeg.h>

#include <memory>
#include <mutex>

#include "insta360_photo/stitching.h"
#include "library_video/video_preview.h"
#include "insta360_photo/panorama_jpeg.h"
#include "models/failure.h"
#include "platform/try.h"
#include "video/insta360_trailer.h"

namespace lumivora::insta360_photo {

using models::fail;

namespace {

using Result = Outcome<void>;

PictureSize stitched_size_of(std::uint32_t width) {
  const std::uint32_t w = std::min(width, kMaxStitchedWidth);
  // Keeps the panorama exactly twice as wide as high by rounding down to an even width: 5001 gives
  // 5000 x 2500. A width below 2 would give an empty picture, which is why callers refuse it.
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

Outcome<RgbImage> decode_rgb(video::ByteView jpeg) {
  std::unique_ptr<void, DecompressorDeleter> handle(tjInitDecompress());
  const std::string prefix = "This Insta360 photo can't be decoded: ";
  // Without a handle, the library's error text has to be asked for with a null one.
  if (!handle) return fail(prefix + tjGetErrorStr2(nullptr));
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) != 0)
    return fail(prefix + tjGetErrorStr2(handle.get()));
  if (width < 2) return fail(kInspUnreadable);
  RgbImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                 std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  // TurboJPEG also returns nonzero for mere warnings, such as damaged data it could work around.
  // Those pictures are kept; only real errors fail. Rows are packed without padding, width * 3
  // bytes each.
  if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), image.pixels.data(), width, width * 3, height, TJPF_RGB,
                    TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(handle.get()) != TJERR_WARNING)
    return fail(prefix + tjGetErrorStr2(handle.get()));
  return image;
}

struct StitchPlan {
  std::vector<FisheyeLens> lenses;
  Mat3 rotation;
};

Outcome<StitchPlan> plan_stitch(const video::FileSource& file) {
  auto record = LUMIVORA_TRY(
      video::read_insta360_record(file, file.length(), video::kInsta360MetadataRecord, video::kInsta360MetadataCap));
  // The read can succeed without finding a record, which is reported as a missing lens
  // description.
  if (!record) return fail(kInspNoLensDescription);
  const auto metadata = video::parse_insta360_metadata(*record);
  auto text = photo_lens_description(metadata);
  if (!text) return fail(kInspNoLensDescription);
  auto lenses = video::parse_lens_description(*text, metadata.lens_window);
  if (!lenses) return fail(kInspBadLensDescription);
  // The rotation needs the file as well as the record, because levelling reads the separate IMU
  // record.
  return StitchPlan{std::move(*lenses), insp_output_rotation(file, file.length(), *record)};
}

Outcome<video::Bytes> read_whole(const video::FileSource& file) {
  video::Bytes bytes(file.length());
  LUMIVORA_TRY(file.read_exact(0, bytes));
  return bytes;
}

// Decode, stitch, encode and assemble, under the stitch lock.
Outcome<video::Bytes> stitched_jpeg(const video::Bytes& source, const StitchPlan& plan) {
  // Held until the function returns, so the next photo can't start decoding while this one is
  // still being encoded.
  std::lock_guard hold(stitch_lock());
  auto picture = LUMIVORA_TRY(decode_rgb(source));
  const PictureSize size = stitched_size_of(picture.width);
  const StitchSeam seam = fit_stitch_seam(picture, plan.lenses);
  const RgbImage panorama = render_stitched_rows(picture, plan.lenses, plan.rotation, seam, size.width, size.height);
  // Releases the decoded pixels before encoding starts, so they don't add to the encoder's memory.
  // Nothing below may use `picture`.
  picture = {};
  auto encoded = LUMIVORA_TRY(panorama_jpeg::encode_rgb_jpeg(panorama.pixels, panorama.width, panorama.height, 90));
  return panorama_jpeg::assemble_panorama_jpeg(encoded, panorama_jpeg::read_jpeg_metadata_segments(source),
                                               panorama.width, panorama.height);
}

}  // namespace

Outcome<PictureSize> insta360_stitched_size(const std::string& path) {
  auto file = LUMIVORA_TRY(video::FileSource::open(path));
  auto size = read_jpeg_dimensions(file);
  if (!size || size->width <= 1) return fail(kInspUnreadable);
  return stitched_size_of(size->width);
}

Result insta360_stitch_photo(const std::string& source, const std::string& destination) {
  auto file = LUMIVORA_TRY(video::FileSource::open(source));
  auto plan = LUMIVORA_TRY(plan_stitch(file));
  auto size = read_jpeg_dimensions(file);
  if (!size) return fail(kInspUnreadable);
  // Tested on the header's dimensions, before pixel memory is taken: 18000 x 9000 is 162,000,000
  // and passes, 20000 x 10000 is 200,000,000 and fails.
  if (std::uint64_t{size->width} * size->height > kMaxStitchSourcePixels) return fail(kInspTooLarge);
  auto bytes = LUMIVORA_TRY(read_whole(file));
  auto jpeg = LUMIVORA_TRY(stitched_jpeg(bytes, plan));
  return library_video::write_file_atomically(destination, jpeg);
}

}  // namespace lumivora::insta360_photo
