/*
 * Renders moments of a tour's video as 360-degree JPEGs with thumbnails, and finds those files
 * again for upload and display. A render decodes one frame, stitches it when the source is a lens
 * recording, writes both files into the tour folder and returns a record with the picture's
 * digest. render_rows_locked keeps these records in the tour's picture map and renders a row again
 * when its record or either file is gone. The lookups at the end try the open tour first and fall
 * back to a reopened one.
 */
#include "tour/scene_pictures.h"

#include <algorithm>
#include <system_error>

#include "insta360_photo/stitching.h"
#include "insta360_photo/panorama_jpeg.h"
#include "models/failure.h"
#include "platform/try.h"
#include "row_workers/frame_steps.h"
#include "tour/camera_motion_scan.h"
#include "tour/scene_files.h"
#include "video/native_video.h"

namespace lumivora::tour {

using models::fail;

namespace fs = std::filesystem;

namespace {

using row_workers::RgbImage;

// 100 MiB, checked against the full picture's encoded size.
constexpr std::uint64_t kMaxPictureBytes = 104'857'600;

// `second` stays empty unless both lenses are asked for, and `time` is the time the reader
// reported, which can differ from the one requested.
struct DecodedFrame {
  std::vector<std::uint8_t> first, second;
  std::uint32_t width = 0, height = 0;
  double time = 0;
};

// The first frame at or after half a frame before `time`, read from two frames
// before it.
Outcome<DecodedFrame> decode_frame(const TourRecord& record, double time, bool lenses, int width, int height) {
  const double fps = std::max(record.frame_rate, 1.0);
  // At 30 frames a second, a request for 10.0 s starts reading at about 9.933 and accepts the
  // first frame from about 9.983 on, so a timestamp slightly under the request still matches.
  const double settle = 0.5 / fps, lead = 2 / fps;
  const double start = std::max(time - lead, 0.0);
  Outcome<video::OpenedNativeVideo> reader;
  if (const auto* lens = std::get_if<LensSource>(&record.source))
    reader = video::open_native_video_reader(lens->path, lens->second_path, 2, width, 0, start, lead + 1);
  else
    reader = video::open_native_video_reader(std::get<EquirectSource>(record.source).path, std::nullopt, 0, width,
                                             height, start, lead + 1);
  if (!reader) return std::unexpected(std::move(reader).error());
  DecodedFrame frame;
  frame.width = static_cast<std::uint32_t>(reader->output_width);
  frame.height = static_cast<std::uint32_t>(reader->output_height);
  // Sized from the opened reader, whose output size may differ from the width and height asked
  // for.
  frame.first.assign(reader->frame_bytes(), 0);
  if (lenses) frame.second.assign(reader->frame_bytes(), 0);
  for (;;) {
    // Earlier frames are read into the same buffers and overwritten until one is late enough;
    // running out of frames first is an error.
    auto read = LUMIVORA_TRY(video::read_native_video_frame(*reader, frame.first, frame.second));
    if (!read) return fail("That moment of the video can't be read.");
    if (*read >= time - settle) {
      frame.time = *read;
      return frame;
    }
  }
}

Outcome<RgbImage> equirect_picture(const TourRecord& record, double time) {
  const std::uint64_t w = record.source_width, h = record.source_height;
  const std::uint64_t clamped = std::min<std::uint64_t>(w, 8192);
  // Clearing the lowest bit keeps the width even, so that it is exactly twice the height: 3841
  // becomes 3840 by 1920.
  const auto width = static_cast<std::uint32_t>(clamped & ~std::uint64_t{1});
  const auto height = static_cast<std::uint32_t>(clamped / 2);
  // Above 8192 the decoder scales straight to 2:1. Otherwise the source's own height is kept, and
  // a frame that isn't 2:1 is resampled below: 3840 by 1900 becomes 3840 by 1920.
  const auto decode_height = static_cast<int>(w > 8192 ? clamped / 2 : h);
  auto frame = LUMIVORA_TRY(decode_frame(record, time, false, static_cast<int>(width), decode_height));
  RgbImage rgb = row_workers::bgra_to_rgb_rows(frame.first, frame.width, frame.height);
  if (frame.width != 2 * frame.height)
    rgb = row_workers::resample_rgba_rows(rgb.pixels, rgb.width, rgb.height, true, width, height);
  return rgb;
}

Outcome<RgbImage> lens_picture(const TourRecord& record, const LensSource& lens, double time) {
  const auto rig = video::build_lens_rig(lens.lens_description, lens.window);
  if (!rig) return fail(kLensDetailsUnreadable);
  const auto side = static_cast<int>(std::min<std::uint64_t>(record.source_width, 4096));
  auto frame = LUMIVORA_TRY(decode_frame(record, time, true, side, 0));
  // The joined image has to hold the lenses in the order the rig describes them, so a swapped
  // recording passes its second frame first.
  const auto joined = lens.order_swapped ? row_workers::join_lens_frames(frame.second, frame.first, frame.width)
                                         : row_workers::join_lens_frames(frame.first, frame.second, frame.width);
  const auto seam = insta360_photo::fit_stitch_seam(joined, rig->lenses);
  // The orientation is looked up at the decoded frame's time, not the requested one, so it belongs
  // to the image being stitched. A lens frame 4096 wide gives a picture of 8192 by 4096.
  return insta360_photo::render_stitched_rows(joined, rig->lenses, orientation_at(lens.motion, frame.time), seam,
                                              2 * frame.width, frame.width);
}

// A picture swapped for a link is not the one that was rendered.
Outcome<ScenePictureFile> plain_picture(ScenePictureFile picture) {
  if (!is_plain_tour_file(picture.path)) return fail(kPictureNotReady);
  return picture;
}

}  // namespace

// Both JPEGs are encoded and the size limit is checked before anything is written, so a failure up
// to that point leaves the folder as it was. If the thumbnail's write fails, the new picture
// remains without a returned record.
Outcome<models::TourSceneImage> render_tour_scene(const TourRecord& record, std::uint64_t row, double time) {
  Outcome<RgbImage> picture;
  if (const auto* lens = std::get_if<LensSource>(&record.source)) picture = lens_picture(record, *lens, time);
  else picture = equirect_picture(record, time);
  if (!picture) return std::unexpected(std::move(picture).error());
  auto jpeg = LUMIVORA_TRY(panorama_jpeg::encode_panorama_jpeg(picture->pixels, picture->width, picture->height, 90));
  if (jpeg.size() > kMaxPictureBytes) return fail("A scene's picture came out too large to publish.");
  const RgbImage small =
      row_workers::resample_rgba_rows(picture->pixels, picture->width, picture->height, true, 1024, 512);
  auto thumbnail = LUMIVORA_TRY(panorama_jpeg::encode_rgb_jpeg(small.pixels, 1024, 512, 82));
  LUMIVORA_TRY(write_file_replacing(record.folder / scene_picture_name(row), jpeg));
  LUMIVORA_TRY(write_file_replacing(record.folder / scene_thumbnail_name(row), thumbnail));
  models::TourSceneImage image;
  image.row = row;
  image.time = time;
  // The digest covers the encoded bytes, and both URLs carry it, so a render with different bytes
  // gets different URLs for the picture and its thumbnail.
  image.sha256 = sha256_hex(jpeg);
  image.url = scene_picture_url(record.tour_id, row, image.sha256);
  image.thumbnail_url = scene_thumbnail_url(record.tour_id, row, image.sha256);
  image.width = picture->width;
  image.height = picture->height;
  image.file_size = jpeg.size();
  image.thumbnail_size = thumbnail.size();
  return image;
}

// Both files have to exist. With the error code, a path that can't be examined counts as absent
// instead of throwing.
bool scene_pictures_present(const TourRecord& record, std::uint64_t row) {
  std::error_code ec;
  return fs::is_regular_file(record.folder / scene_picture_name(row), ec) &&
         fs::is_regular_file(record.folder / scene_thumbnail_name(row), ec);
}

// Returns one image per requested row, in the same order; a repeated row is found in the map the
// second time. A failure or cancel returns no images, but rows already rendered stay in the map
// for a later call.
Outcome<std::vector<models::TourSceneImage>> render_rows_locked(TourRecord& record,
                                                                const tour_motion::TourAnalysis& analysis,
                                                                std::span<const std::uint64_t> rows,
                                                                const std::function<void(std::size_t done)>& rendered) {
  std::vector<models::TourSceneImage> images;
  for (const std::uint64_t row : rows) {
    // Checked between rows, so a render under way finishes before a cancel takes effect.
    if (record.cancel) return fail(FailureKind::Cancelled, kCancelled);
    // The record is copied out, so the slow render below runs outside this access to the map.
    auto kept = record.pictures.with([&](ScenePictures& map) -> std::optional<models::TourSceneImage> {
      auto it = map.find(row);
      return it == map.end() ? std::nullopt : std::optional(it->second);
    });
    if (!kept) return std::unexpected(std::move(kept).error());
    if (!*kept || !scene_pictures_present(record, row)) {
      if (row >= analysis.rows.size()) return fail(kMomentNotInVideo);
      auto image = LUMIVORA_TRY(render_tour_scene(record, row, analysis.rows[row].time));
      // Stored after both files are written, so a failed render adds no record to the map.
      if (auto stored = record.pictures.with([&](ScenePictures& map) { map.insert_or_assign(row, image); }); !stored)
        return std::unexpected(std::move(stored).error());
      *kept = std::move(image);
    }
    images.push_back(std::move(**kept));
    // Reused rows are reported too, so the count reaches the number of rows when all succeed.
    if (rendered) rendered(images.size());
  }
  return images;
}

Outcome<std::vector<models::TourSceneImage>> render_tour_scenes(std::string_view tour_id,
                                                                std::span<const std::uint64_t> rows) {
  auto record = LUMIVORA_TRY(find_open_tour(tour_id));
  auto analysis = LUMIVORA_TRY(stored_analysis(*record));
  // render_rows_locked expects this lock. Taking it after the lookups lets an unknown tour fail
  // without waiting for another render.
  std::lock_guard lock(record->render);
  return render_rows_locked(*record, *analysis, rows);
}

// A picture needs its record as well as its file: a row without a record is refused even if a JPEG
// of that name is in the folder.
Outcome<ScenePictureFile> tour_scene_picture_for_upload(std::string_view tour_id, std::uint64_t row) {
  if (auto record = find_open_tour(tour_id)) {
    auto image = (*record)->pictures.with([&](ScenePictures& map) -> std::optional<models::TourSceneImage> {
      auto it = map.find(row);
      return it == map.end() ? std::nullopt : std::optional(it->second);
    });
    if (!image) return std::unexpected(std::move(image).error());
    if (!*image) return fail(kPictureNotReady);
    return plain_picture({(*record)->folder / scene_picture_name(row), std::move(**image)});
  }
  auto reopened = LUMIVORA_TRY(find_reopened_tour(tour_id));
  auto it = reopened->pictures.find(row);
  if (it == reopened->pictures.end()) return fail(kPictureNotReady);
  return plain_picture({reopened->folder / scene_picture_name(row), it->second});
}

// For an open tour the file alone decides, while a reopened tour must also list the row. A failed
// read is reported as a picture that isn't ready.
Outcome<std::string> tour_scene_thumbnail_bytes(std::string_view tour_id, std::uint64_t row) {
  fs::path path;
  if (auto record = find_open_tour(tour_id)) {
    path = (*record)->folder / scene_thumbnail_name(row);
  } else {
    auto reopened = LUMIVORA_TRY(find_reopened_tour(tour_id));
    if (!reopened->pictures.contains(row)) return fail(kPictureNotReady);
    path = reopened->folder / scene_thumbnail_name(row);
  }
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(kPictureNotReady);
  return bytes;
}

}  // namespace lumivora::tour
