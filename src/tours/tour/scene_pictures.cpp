#include "tour/scene_pictures.h"

#include <algorithm>
#include <system_error>

#include "insta360_photo/stitching.h"
#include "insta360_photo/panorama_jpeg.h"
#include "row_workers/frame_steps.h"
#include "tour/camera_motion_scan.h"
#include "tour/scene_files.h"
#include "video/native_video.h"

namespace lumivora::tour {
namespace fs = std::filesystem;

namespace {

using Failure = std::unexpected<std::string>;
using row_workers::RgbImage;

constexpr std::uint64_t kMaxPictureBytes = 104'857'600;

struct DecodedFrame {
  std::vector<std::uint8_t> first, second;
  std::uint32_t width = 0, height = 0;
  double time = 0;
};

// The first frame at or after half a frame before `time`, read from two frames
// before it.
std::expected<DecodedFrame, std::string> decode_frame(const TourRecord& record, double time, bool lenses, int width,
                                                      int height) {
  const double fps = std::max(record.frame_rate, 1.0);
  const double settle = 0.5 / fps, lead = 2 / fps;
  const double start = std::max(time - lead, 0.0);
  std::expected<video::OpenedNativeVideo, std::string> reader;
  if (const auto* lens = std::get_if<LensSource>(&record.source))
    reader = video::open_native_video_reader(lens->path, lens->second_path, 2, width, 0, start, lead + 1);
  else
    reader = video::open_native_video_reader(std::get<EquirectSource>(record.source).path, std::nullopt, 0, width,
                                             height, start, lead + 1);
  if (!reader) return Failure(reader.error());
  DecodedFrame frame;
  frame.width = static_cast<std::uint32_t>(reader->output_width);
  frame.height = static_cast<std::uint32_t>(reader->output_height);
  frame.first.assign(reader->frame_bytes(), 0);
  if (lenses) frame.second.assign(reader->frame_bytes(), 0);
  for (;;) {
    auto read = video::read_native_video_frame(*reader, frame.first, frame.second);
    if (!read) return Failure(read.error());
    if (!*read) return Failure(std::string("That moment of the video can't be read."));
    if (**read >= time - settle) {
      frame.time = **read;
      return frame;
    }
  }
}

std::expected<RgbImage, std::string> equirect_picture(const TourRecord& record, double time) {
  const std::uint64_t w = record.source_width, h = record.source_height;
  const std::uint64_t clamped = std::min<std::uint64_t>(w, 8192);
  const auto width = static_cast<std::uint32_t>(clamped & ~std::uint64_t{1});
  const auto height = static_cast<std::uint32_t>(clamped / 2);
  const auto decode_height = static_cast<int>(w > 8192 ? clamped / 2 : h);
  auto frame = decode_frame(record, time, false, static_cast<int>(width), decode_height);
  if (!frame) return Failure(frame.error());
  RgbImage rgb = row_workers::bgra_to_rgb_rows(frame->first, frame->width, frame->height);
  if (frame->width != 2 * frame->height)
    rgb = row_workers::resample_rgba_rows(rgb.pixels, rgb.width, rgb.height, true, width, height);
  return rgb;
}

std::expected<RgbImage, std::string> lens_picture(const TourRecord& record, const LensSource& lens, double time) {
  const auto rig = video::build_lens_rig(lens.lens_description, lens.window);
  if (!rig) return Failure(std::string(kLensDetailsUnreadable));
  const auto side = static_cast<int>(std::min<std::uint64_t>(record.source_width, 4096));
  auto frame = decode_frame(record, time, true, side, 0);
  if (!frame) return Failure(frame.error());
  const auto joined = lens.order_swapped ? row_workers::join_lens_frames(frame->second, frame->first, frame->width)
                                         : row_workers::join_lens_frames(frame->first, frame->second, frame->width);
  const auto seam = insta360_photo::fit_stitch_seam(joined, rig->lenses);
  return insta360_photo::render_stitched_rows(joined, rig->lenses, orientation_at(lens.motion, frame->time), seam,
                                              2 * frame->width, frame->width);
}

// A picture swapped for a link is not the one that was rendered.
std::expected<ScenePictureFile, std::string> plain_picture(ScenePictureFile picture) {
  if (!is_plain_tour_file(picture.path)) return Failure(std::string(kPictureNotReady));
  return picture;
}

}  // namespace

std::expected<models::TourSceneImage, std::string> render_tour_scene(const TourRecord& record, std::uint64_t row,
                                                                     double time) {
  std::expected<RgbImage, std::string> picture;
  if (const auto* lens = std::get_if<LensSource>(&record.source)) picture = lens_picture(record, *lens, time);
  else picture = equirect_picture(record, time);
  if (!picture) return Failure(picture.error());
  auto jpeg = panorama_jpeg::encode_panorama_jpeg(picture->pixels, picture->width, picture->height, 90);
  if (!jpeg) return Failure(jpeg.error());
  if (jpeg->size() > kMaxPictureBytes) return Failure(std::string("A scene's picture came out too large to publish."));
  const RgbImage small =
      row_workers::resample_rgba_rows(picture->pixels, picture->width, picture->height, true, 1024, 512);
  auto thumbnail = panorama_jpeg::encode_rgb_jpeg(small.pixels, 1024, 512, 82);
  if (!thumbnail) return Failure(thumbnail.error());
  if (auto written = write_file_replacing(record.folder / scene_picture_name(row), *jpeg); !written)
    return Failure(written.error());
  if (auto written = write_file_replacing(record.folder / scene_thumbnail_name(row), *thumbnail); !written)
    return Failure(written.error());
  models::TourSceneImage image;
  image.row = row;
  image.time = time;
  image.sha256 = sha256_hex(*jpeg);
  image.url = scene_picture_url(record.tour_id, row, image.sha256);
  image.thumbnail_url = scene_thumbnail_url(record.tour_id, row, image.sha256);
  image.width = picture->width;
  image.height = picture->height;
  image.file_size = jpeg->size();
  image.thumbnail_size = thumbnail->size();
  return image;
}

bool scene_pictures_present(const TourRecord& record, std::uint64_t row) {
  std::error_code ec;
  return fs::is_regular_file(record.folder / scene_picture_name(row), ec) &&
         fs::is_regular_file(record.folder / scene_thumbnail_name(row), ec);
}

std::expected<std::vector<models::TourSceneImage>, std::string> render_rows_locked(
    TourRecord& record, const tour_motion::TourAnalysis& analysis, std::span<const std::uint64_t> rows,
    const std::function<void(std::size_t done)>& rendered) {
  std::vector<models::TourSceneImage> images;
  for (const std::uint64_t row : rows) {
    if (record.cancel) return Failure(std::string(kCancelled));
    auto kept = record.pictures.with([&](ScenePictures& map) -> std::optional<models::TourSceneImage> {
      auto it = map.find(row);
      return it == map.end() ? std::nullopt : std::optional(it->second);
    });
    if (!kept) return Failure(kept.error());
    if (!*kept || !scene_pictures_present(record, row)) {
      if (row >= analysis.rows.size()) return Failure(std::string(kMomentNotInVideo));
      auto image = render_tour_scene(record, row, analysis.rows[row].time);
      if (!image) return Failure(image.error());
      if (auto stored = record.pictures.with([&](ScenePictures& map) { map.insert_or_assign(row, *image); }); !stored)
        return Failure(stored.error());
      *kept = std::move(*image);
    }
    images.push_back(std::move(**kept));
    if (rendered) rendered(images.size());
  }
  return images;
}

std::expected<std::vector<models::TourSceneImage>, std::string> render_tour_scenes(
    std::string_view tour_id, std::span<const std::uint64_t> rows) {
  auto record = find_open_tour(tour_id);
  if (!record) return Failure(record.error());
  auto analysis = stored_analysis(**record);
  if (!analysis) return Failure(analysis.error());
  std::lock_guard lock((*record)->render);
  return render_rows_locked(**record, **analysis, rows);
}

std::expected<ScenePictureFile, std::string> tour_scene_picture_for_upload(std::string_view tour_id,
                                                                           std::uint64_t row) {
  if (auto record = find_open_tour(tour_id)) {
    auto image = (*record)->pictures.with([&](ScenePictures& map) -> std::optional<models::TourSceneImage> {
      auto it = map.find(row);
      return it == map.end() ? std::nullopt : std::optional(it->second);
    });
    if (!image) return Failure(image.error());
    if (!*image) return Failure(std::string(kPictureNotReady));
    return plain_picture({(*record)->folder / scene_picture_name(row), std::move(**image)});
  }
  auto reopened = find_reopened_tour(tour_id);
  if (!reopened) return Failure(reopened.error());
  auto it = (*reopened)->pictures.find(row);
  if (it == (*reopened)->pictures.end()) return Failure(std::string(kPictureNotReady));
  return plain_picture({(*reopened)->folder / scene_picture_name(row), it->second});
}

std::expected<std::string, std::string> tour_scene_thumbnail_bytes(std::string_view tour_id, std::uint64_t row) {
  fs::path path;
  if (auto record = find_open_tour(tour_id)) {
    path = (*record)->folder / scene_thumbnail_name(row);
  } else {
    auto reopened = find_reopened_tour(tour_id);
    if (!reopened) return Failure(reopened.error());
    if (!(*reopened)->pictures.contains(row)) return Failure(std::string(kPictureNotReady));
    path = (*reopened)->folder / scene_thumbnail_name(row);
  }
  auto bytes = read_whole_file(path);
  if (!bytes) return Failure(std::string(kPictureNotReady));
  return bytes;
}

}  // namespace lumivora::tour
