/*
 * Runs the search that makes a tour from an open video session, and picks scenes again at another
 * density without measuring again. tour_from_video checks the request, classifies the file as a
 * two-lens recording or an equirectangular video, prepares the tour folder and registers a record.
 * find_tour_scenes then measures the camera motion, stores the analysis in that record, picks
 * stops and renders their pictures under the render lock. pick_tour_scenes reads the stored
 * analysis, so the motion has to be measured first.
 */
#include "tour/tour_find.h"

#include <cmath>
#include <system_error>

#include "app_state/native_state.h"
#include "library_video/video_files.h"
#include "models/failure.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "tour/camera_motion_scan.h"
#include "tour/scene_pictures.h"
#include "tour/tour_registry.h"
#include "tour/scene_pick.h"
#include "tour_print/print_files.h"
#include "video/byte_source.h"
#include "video/container_reader.h"
#include "video/dji_recording.h"
#include "video/insta360_motion.h"
#include "video/insta360_trailer.h"
#include "video/native_video.h"
#include "video_sessions/video_sessions.h"

namespace lumivora::tour {

using models::fail;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModelList = "Tour from video reads recordings from the Insta360 X3, X4, X4 Air, X5 and X6.";
constexpr std::string_view kSecondLensElsewhere =
    "This recording keeps its second lens in another file. Keep both files in the same folder, then open either "
    "one.";
constexpr std::string_view kNeeds360 = "Tour from video needs a 360° video.";
// The density a new search shows first.
constexpr std::uint8_t kFirstDensity = 3;

// The pick at `density`, carrying that density so the page's slider shows what made the scenes.
models::TourPick pick_at_density(const tour_motion::TourAnalysis& analysis, std::uint64_t density) {
  // The clamped value both selects the parameters and is reported back: a request for 9 picks with
  // 5 and returns 5.
  const std::uint8_t used = tour_pick::clamp_density(density);
  models::TourPick pick = tour_pick::pick_scenes(analysis, tour_pick::params_for_density(used)).pick;
  pick.density = used;
  return pick;
}

bool exists_as_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Allows the sides to differ by up to 2% of the height: at a height of 3840, 76 pixels pass and 77
// don't.
bool near_square(const video::ContainerTrack& t) {
  const std::uint64_t gap = t.height > t.width ? t.height - t.width : t.width - t.height;
  return std::uint64_t{t.height} >= 50 * gap;
}

// The recording's source, or the message why it can't make a tour.
Outcome<TourSource> describe_source(const std::string& path) {
  // Two-lens recordings are settled first, then DJI recordings are turned away, and what remains
  // must prove to be equirectangular.
  auto file = video::FileSource::open(path);
  if (!file) return std::unexpected(file.error().prefixed("The video can't be opened: "));
  const std::uint64_t size = file->length();
  auto container = LUMIVORA_TRY(video::inspect_video_container(*file, size));
  const auto tracks = video::video_tracks_with_size(container);
  if (tracks.empty()) return fail("This file has no video to show");
  // The movie header's duration is preferred, then the first track's; it stays 0 when neither has
  // a usable timescale. It goes to the motion reader.
  double duration = 0;
  if (container.movie_duration && container.movie_timescale)
    duration = static_cast<double>(container.movie_duration) / container.movie_timescale;
  else if (tracks.front().media_timescale)
    duration = static_cast<double>(tracks.front().media_duration) / tracks.front().media_timescale;

  const auto metadata = video::read_insta360_video_metadata(*file, size);
  if (metadata && video::insta360_lens_count(*metadata) == 2) {
    LensSource lens;
    lens.path = path;
    std::optional<std::string> description;
    // Tried in the order 19, 27, 6; the first calibration that is present and fits its count is
    // used.
    for (auto [text, count] : {std::pair{&metadata->calibration_19, 19}, std::pair{&metadata->calibration_27, 27},
                               std::pair{&metadata->calibration_6, 6}})
      if (*text && video::lens_calibration_fits(**text, count)) {
        description = **text;
        break;
      }
    if (!description) return fail(kModelList);
    lens.lens_description = *description;
    auto motion = video::insta360_video_motion(*file, size, *metadata, duration);
    if (!motion) return fail(kModelList);
    lens.motion = {motion->start, motion->rate, motion->orientations};
    if (tracks.size() == 1) {
      if (!near_square(tracks[0])) return fail(kModelList);
      // is_first_lens describes the path passed in, not the partner. This path must therefore be
      // the first lens, with the second lens's file present on disk.
      const auto partner = library_video::second_lens_partner_path(path);
      if (!partner || !partner->is_first_lens || !exists_as_file(partner->path)) return fail(kSecondLensElsewhere);
      lens.second_path = partner->path;
    } else {
      if (!near_square(tracks[0]) || !near_square(tracks[1])) return fail(kModelList);
      // Both lenses are in this one file; they count as swapped when the metadata gives the order
      // as 1, and a missing order means not swapped.
      lens.order_swapped = metadata->lens_order && *metadata->lens_order == 1;
    }
    lens.window = metadata->lens_window;
    return lens;
  }
  if (video::inspect_dji_recording(*file, size, container, tracks)) return fail(kModelList);
  const auto& first = tracks.front();
  const std::uint64_t w = first.width, h = first.height;
  // An unmarked video passes if the container's user data says equirectangular or its width is
  // within 1% of twice its height. 3840 by 1920 has a gap of 0; 3840 by 1900 has a gap of 40, and
  // 4000 is over 3800. Any other spherical mark is refused whatever the shape.
  const std::uint64_t gap = 2 * h > w ? 2 * h - w : w - 2 * h;
  const bool equirect =
      first.spherical == video::SphericalMark::equirectangular ||
      (first.spherical == video::SphericalMark::absent && (container.udta_equirectangular || 100 * gap <= 2 * h));
  if (!equirect) return fail(kNeeds360);
  return EquirectSource{path};
}

// The scale sets the decimals: 12.34567 at 1000 becomes 12.346.
double round_to(double value, double scale) { return std::round(value * scale) / scale; }

Outcome<TourFindResult> find_tour_scenes(const app_state::TaskHost& host, const std::shared_ptr<TourRecord>& record) {
  ProgressThrottle throttle{record->tour_id};
  auto analysis = measure_camera_motion(record->source, record->cancel, [&](models::TourProgress p) {
    emit_tour_progress(host, throttle, std::move(p), false);
  });
  if (!analysis) return std::unexpected(std::move(analysis).error());
  auto shared = std::make_shared<const tour_motion::TourAnalysis>(std::move(*analysis));
  // The record and this function share one read-only analysis, so later picks need no copy of it.
  if (auto stored = record->analysis.with([&](SharedAnalysis& a) { a = shared; }); !stored)
    return std::unexpected(std::move(stored).error());

  TourFindResult result;
  result.tour_id = record->tour_id;
  result.frame_rate = record->frame_rate;
  result.picked = pick_at_density(*shared, kFirstDensity);
  const std::size_t n = result.picked.stops.size();
  const double duration = shared->rows.empty() ? 0 : shared->rows.back().time;
  // A tour needs two stops to have a link. With fewer, no picture is rendered and no_walk is set,
  // but the row times and path are still returned.
  if (n >= 2) {
    std::vector<std::uint64_t> rows;
    rows.reserve(n);
    for (const auto& stop : result.picked.stops) rows.push_back(stop.row);
    std::lock_guard lock(record->render);
    auto scenes = render_rows_locked(*record, *shared, rows, [&](std::size_t k) {
      models::TourProgress p;
      p.phase = "scenes";
      // Rendering fills the last tenth of the progress: 2 of 5 scenes done gives 0.94.
      p.fraction = 0.9 + 0.1 * static_cast<double>(k) / static_cast<double>(n);
      p.seconds = duration;
      p.duration = duration;
      p.found = n;
      emit_tour_progress(host, throttle, std::move(p), true);
    });
    if (!scenes) return std::unexpected(std::move(scenes).error());
    result.scenes = std::move(*scenes);
  }
  result.duration_seconds = duration;
  for (const auto& row : shared->rows) result.row_times.push_back(round_to(row.time, 10'000));
  // 1.7 matches the default speed_scale. The path and the stops share units only while
  // params_for_density uses that scale too.
  const auto path = tour_pick::build_camera_path(shared->motions, 1.7, tour_pick::kPathWindowSeconds);
  // Every second sample is sent: five samples give 0, 2 and 4.
  for (std::size_t i = 0; i < path.size(); i += 2)
    result.path.push_back({round_to(path[i].time, 1000), round_to(path[i].x, 1000), round_to(path[i].y, 1000),
                           round_to(path[i].height, 1000)});
  result.no_walk = n < 2;
  return result;
}

}  // namespace

bool tour_from_video_available() {
  return native_video_available() == 1 && tour_print::find_tour_print_dir().has_value();
}

Outcome<TourFindResult> tour_from_video(const app_state::TaskHost& host, app_state::NativeState& state,
                                        const std::string& tour_id, const std::string& session_id) {
  // The id becomes a folder name below, so it has to be a UUID before any path is built from it.
  if (!platform::is_uuid(tour_id)) return fail(kTourIdNotUuid);
  if (!tour_from_video_available()) return fail(kTourFilesMissing);
  auto session = LUMIVORA_TRY(video_sessions::find_video_session(state, session_id));
  if (!session) return fail("This video is no longer open. Open it again.");
  std::string path = session->opened_path.string();
  // If the second lens's file was opened and the first one exists, the search switches to the
  // first, which describe_source requires.
  if (const auto partner = library_video::second_lens_partner_path(path);
      partner && !partner->is_first_lens && exists_as_file(partner->path))
    path = partner->path;
  auto source = LUMIVORA_TRY(describe_source(path));

  auto tours = LUMIVORA_TRY(tour_cache_dir(state));
  // Runs before this search creates its folder, so a newly made one isn't part of the sweep.
  prune_tour_folders(tours, std::chrono::system_clock::now());
  const fs::path folder = tours / tour_id;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());

  const auto* lens = std::get_if<LensSource>(&source);
  // Opened for a thousandth of a second just to learn the frame rate and source size.
  auto probe = LUMIVORA_TRY(
      video::open_native_video_reader(path, lens ? lens->second_path : std::nullopt, lens ? 2 : 0, 0, 0, 0, 0.001));
  auto record = std::make_shared<TourRecord>();
  record->tour_id = tour_id;
  record->folder = folder;
  // `lens` points into `source`, so it must not be used after this move.
  record->source = std::move(source);
  record->frame_rate = probe.frame_rate;
  record->source_width = probe.source_width;
  record->source_height = probe.source_height;
  // Releases the probe's reader now; it would otherwise stay open through the whole search.
  probe.handle.reset();
  // Registered before the search, so the tour can be found by its id while the search runs.
  LUMIVORA_TRY(register_open_tour(record));

  auto result = find_tour_scenes(host, record);
  // A failed or cancelled search is discarded; a successful one stays registered for later picks
  // and renders.
  if (!result) discard_failed_search(state, record);
  return result;
}

// Renders nothing, so stops new at this density may have no pictures until render_tour_scenes is
// called for their rows.
Outcome<models::TourPick> pick_tour_scenes(std::string_view tour_id, std::uint64_t density) {
  auto record = LUMIVORA_TRY(find_open_tour(tour_id));
  auto analysis = LUMIVORA_TRY(stored_analysis(*record));
  return pick_at_density(*analysis, density);
}

}  // namespace lumivora::tour
