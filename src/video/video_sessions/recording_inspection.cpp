/*
 * Works out how a recording is to be shown: its streams, projection, calibration, motion and frame
 * rate. inspect_recording opens the file, picks the video tracks and hands a partly filled
 * RecordingInspection to one of three shapers, chosen by what the file's metadata reveals. The
 * shapers judge the lens layout from track proportions, and one of them may open a second file for
 * the other lens. The duration must be set before a shaper runs, because the motion readers take
 * it from the result.
 */
#include "video_sessions/recording_inspection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "catalog/catalog_paths.h"
#include "library_video/video_files.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "video/dji_motion.h"
#include "video/dji_recording.h"
#include "video/insta360_motion.h"
#include "video/insta360_trailer.h"
#include "video/video_motion.h"

namespace lumivora::video_sessions {

using models::fail;

namespace {

using video::ContainerTrack;
using video::MediaSource;
using video::VideoContainer;

// Subtracts the smaller from the larger, since unsigned values would wrap below zero.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// Allows width and height to differ by 2% of the height: at height 2880 a difference of 57 passes
// (2850) and 58 does not (2900).
bool near_square(const ContainerTrack& t) { return std::uint64_t(t.height) >= 50 * distance(t.height, t.width); }
// The width may miss twice the height by one part in tolerance_parts. For 3800 x 1920 the miss is
// 40 of 3840: 50 parts give 2000 and pass, 100 parts give 4000 and fail.
bool two_by_one(const ContainerTrack& t, std::uint64_t tolerance_parts) {
  return tolerance_parts * distance(2ULL * t.height, t.width) <= 2ULL * t.height;
}

// In seconds. The movie header comes first and the main track's own duration stands in when that
// header is unset; 0 means neither is known. A duration of 15000 at timescale 600 gives 25.
double duration_of(const VideoContainer& c, const ContainerTrack& main) {
  if (c.movie_duration != 0 && c.movie_timescale != 0) return double(c.movie_duration) / c.movie_timescale;
  if (main.media_timescale != 0) return double(main.media_duration) / main.media_timescale;
  return 0;
}

std::optional<models::VideoMotion> encoded_motion(const std::optional<video::ResampledMotion>& motion) {
  if (!motion) return std::nullopt;
  video::VideoMotion encoded = video::encode_video_motion(*motion);
  return models::VideoMotion{encoded.start, encoded.rate, static_cast<std::uint32_t>(encoded.count),
                             std::move(encoded.orientations)};
}

StreamEntry entry_of(const MediaSource& source, const ContainerTrack& track, bool has_audio) {
  return {source, track.width, track.height, has_audio, track.codec};
}

StreamEntry entry_of(const video::LensStream& lens) {
  return {lens.source, lens.width, lens.height, lens.has_audio, lens.codec};
}

models::VideoCalibration lens_calibration(std::vector<std::uint64_t> lens_streams, std::string layout) {
  models::VideoCalibration calibration;
  calibration.lens_streams = std::move(lens_streams);
  calibration.layout = std::move(layout);
  return calibration;
}

// The file and the recording read from it, kept together while inspecting.
struct OpenedRecording {
  std::string path;
  // Stays open after the container is read, because the metadata and motion readers go back to it.
  video::FileSource file;
  VideoContainer container;
  MediaSource source;
};

Outcome<OpenedRecording> open_recording(const std::string& path) {
  auto file = video::FileSource::open(path);
  if (!file) return std::unexpected(file.error().prefixed("The video can't be opened: "));
  auto container = LUMIVORA_TRY(video::inspect_video_container(*file, file->length()));
  MediaSource source{path, library_video::video_content_type(path), file->length(), nullptr, nullptr};
  return OpenedRecording{path, std::move(*file), std::move(container), std::move(source)};
}

std::string second_lens_message(const std::string& name) {
  return "This recording keeps its second lens in another file, " + name +
         ". Keep both files in the same folder, then open either one.";
}

// A two-file recording opened at its first-lens file: the partner file holds
// the second lens in a near-square track of its own.
Outcome<void> add_partner_lens(const OpenedRecording& own, const ContainerTrack& main, bool has_audio,
                               RecordingInspection& out) {
  auto partner = library_video::second_lens_partner_path(own.path);
  // Used in the message when no partner name is known, or when the name isn't valid UTF-8 and
  // can't be put into text.
  std::string name = "its …_10_… file";
  if (partner && partner->is_first_lens) {
    std::string file_name = std::filesystem::path(partner->path).filename().string();
    if (platform::is_valid_utf8(file_name)) name = file_name;
  }
  if (!partner || !partner->is_first_lens || !catalog::is_regular_file(partner->path))
    return fail(second_lens_message(name));
  auto opened = video::FileSource::open(partner->path);
  if (!opened) return fail(second_lens_message(name));
  // A partner that opens but can't be parsed returns the parser's own error, not the message about
  // the second lens.
  auto container = LUMIVORA_TRY(video::inspect_video_container(*opened, opened->length()));
  std::size_t cursor = 0;
  // With the cursor at 0 this gives the first near-square track of the partner, if it has one.
  auto lens = video::next_square_video_track(container, cursor);
  if (!lens) return fail(second_lens_message(name));
  MediaSource partner_source{partner->path, library_video::video_content_type(partner->path), opened->length(), nullptr,
                             nullptr};
  // Stream 0 is the opened file and stream 1 the partner. Sound is reported for the opened file
  // alone, whatever the partner holds.
  out.stream_entries = {entry_of(own.source, main, has_audio), entry_of(partner_source, *lens, false)};
  out.decoding = video::build_video_decoding({{&own.container, main, own.source}, {&container, *lens, partner_source}},
                                             own.container, own.source);
  // The caller must have set out.calibration already; here it just gains the stream order and
  // layout.
  out.calibration->lens_streams = {0, 1};
  out.calibration->layout = "tracks";
  return {};
}

Outcome<void> inspect_insta360(const OpenedRecording& own, const video::Insta360Metadata& metadata,
                               const std::vector<ContainerTrack>& tracks, bool has_audio, RecordingInspection& out) {
  const ContainerTrack& main = tracks.front();
  out.calibration = lens_calibration({}, "");
  // A recording without calibration text keeps an empty offset and is still shown.
  out.calibration->offset = video::insta360_calibration_text(metadata).value_or("");
  if (metadata.lens_window) out.calibration->window = *metadata.lens_window;
  out.camera = metadata.camera_model;
  out.motion = encoded_motion(video::insta360_video_motion(own.file, own.file.length(), metadata, out.duration));
  out.projection = "dualFisheye";
  out.frame_rate = track_frame_rate(main);

  // The layout follows from the tracks: one near-square track means the other lens is in a partner
  // file, two mean both lenses are here, and a single 2:1 picture holds them side by side. The
  // square tests come first, and a shape that fits none is refused.
  if (tracks.size() == 1 && near_square(main)) return add_partner_lens(own, main, has_audio, out);
  if (tracks.size() >= 2 && near_square(tracks[0]) && near_square(tracks[1])) {
    auto lenses = LUMIVORA_TRY(video::build_lens_streams(tracks, own.container, own.source, has_audio));
    out.stream_entries = {entry_of(lenses.lens0), entry_of(lenses.lens1)};
    out.decoding = std::move(lenses.decoding);
    // The list maps each lens to its stream. A lens_order of 1 swaps the two; any other value
    // keeps the file's order.
    out.calibration->lens_streams =
        metadata.lens_order == 1u ? std::vector<std::uint64_t>{1, 0} : std::vector<std::uint64_t>{0, 1};
    out.calibration->layout = "tracks";
    return {};
  }
  if (two_by_one(main, 50)) {
    out.stream_entries = {entry_of(own.source, main, has_audio)};
    // Both lenses point at stream 0, because one picture holds the two halves.
    out.calibration->lens_streams = {0, 0};
    out.calibration->layout = "sideBySide";
    return {};
  }
  return fail(kUnsupportedLensLayout);
}

Outcome<void> inspect_dji(const OpenedRecording& own, const video::DjiRecording& dji,
                          const std::vector<ContainerTrack>& tracks, bool has_audio, RecordingInspection& out) {
  std::vector<ContainerTrack> lenses;
  // Drops tracks of other shapes, so that build_lens_streams is given lens pictures alone.
  std::copy_if(tracks.begin(), tracks.end(), std::back_inserter(lenses), near_square);
  auto streams = LUMIVORA_TRY(video::build_lens_streams(lenses, own.container, own.source, has_audio));
  out.stream_entries = {entry_of(streams.lens0), entry_of(streams.lens1)};
  out.decoding = std::move(streams.decoding);
  out.camera = dji.camera;
  // The lens-to-stream order comes from the recording's own data here, not from a fixed pair.
  out.calibration = lens_calibration({dji.lens_streams[0], dji.lens_streams[1]}, "tracks");
  out.calibration->lenses = std::vector<models::LensModel>(dji.lenses.begin(), dji.lenses.end());
  out.projection = "dualFisheye";
  out.motion = encoded_motion(video::dji_read_metadata_samples(dji, own.file, out.duration));
  out.frame_rate = track_frame_rate(tracks.front());
  return {};
}

Outcome<void> inspect_plain(const OpenedRecording& own, const ContainerTrack& main, bool has_audio,
                            RecordingInspection& out) {
  // Checked before the proportions, so a 2:1 picture marked with an unsupported layout is refused
  // rather than shown as equirectangular.
  if (main.spherical == video::SphericalMark::unsupported) return fail(kUnsupportedSphericalLayout);
  // Any one of the three signs is enough. The shape test allows 1% here: 3840 x 1920 passes, while
  // 1920 x 1080 misses 2160 by 240 and is flat unless it is marked.
  const bool equirectangular = two_by_one(main, 100) || main.spherical == video::SphericalMark::equirectangular ||
                               own.container.udta_equirectangular;
  out.projection = equirectangular ? "equirectangular" : "flat";
  out.stream_entries = {entry_of(own.source, main, has_audio)};
  out.frame_rate = track_frame_rate(main);
  return {};
}

}  // namespace

std::optional<double> track_frame_rate(const ContainerTrack& track) {
  const double seconds = track.media_timescale == 0 ? 0 : double(track.media_duration) / track.media_timescale;
  if (seconds <= 0 || track.sample_count == 0) return std::nullopt;
  const double rate = track.sample_count / seconds;
  if (!std::isfinite(rate) || rate <= 0 || rate >= 1000) return std::nullopt;
  return rate;
}

Outcome<RecordingInspection> inspect_recording(const std::string& path) {
  auto own = LUMIVORA_TRY(open_recording(path));
  // Missing metadata is no error; it just rules out the first branch below.
  auto metadata = video::read_insta360_video_metadata(own.file, own.file.length());
  const std::vector<ContainerTrack> tracks = video::video_tracks_with_size(own.container);
  if (tracks.empty()) return fail(kNoVideoToShow);
  // Refers into `tracks`, which must outlive it; the emptiness check above makes front() valid.
  const ContainerTrack& main = tracks.front();
  const bool has_audio = std::any_of(own.container.tracks.begin(), own.container.tracks.end(),
                                     [](const ContainerTrack& t) { return t.handler_type == video::fourcc("soun"); });

  RecordingInspection out;
  out.duration = duration_of(own.container, main);
  Outcome<void> shaped;
  // Needs exactly two lenses. Metadata with another count falls through to the next check and, if
  // that finds nothing, to the plain case.
  if (metadata && video::insta360_lens_count(*metadata) == 2) {
    shaped = inspect_insta360(own, *metadata, tracks, has_audio, out);
  } else if (auto dji = video::inspect_dji_recording(own.file, own.file.length(), own.container, tracks)) {
    shaped = inspect_dji(own, *dji, tracks, has_audio, out);
  } else {
    shaped = inspect_plain(own, main, has_audio, out);
  }
  // A shaper that fails may leave `out` half filled, so the error is returned in its place.
  if (!shaped) return std::unexpected(std::move(shaped).error());
  return out;
}

}  // namespace lumivora::video_sessions
