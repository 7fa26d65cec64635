#pragma once
// What a video file or camera recording holds for the viewer: its playable
// streams, how the lenses are laid out, the decoding tracks of lenses kept in
// separate tracks or files, and the camera's motion. Reads; changes nothing.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "models/failure.h"
#include "models/video_records.h"
#include "video/dji_recording.h"
#include "video/insta360_trailer.h"
#include "video/lens_views.h"

namespace lumivora::video_sessions {

struct StreamEntry {
  video::MediaSource source;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_audio = false;
  video::FourCC sample_entry_type{};
};

struct RecordingInspection {
  std::optional<double> frame_rate;
  std::vector<StreamEntry> stream_entries;
  std::optional<std::string> camera;
  std::optional<models::VideoCalibration> calibration;
  std::optional<video::VideoDecodingParts> decoding;
  std::optional<models::VideoMotion> motion;
  std::string projection;  // "equirectangular", "flat" or "dualFisheye"
  double duration = 0;
};

inline constexpr const char* kNoVideoToShow = "This file has no video to show";
inline constexpr const char* kUnsupportedLensLayout =
    "This camera recording's lenses are laid out in a way Lumivora can't show yet. Export it as a 360° video from "
    "the camera's app.";
inline constexpr const char* kUnsupportedSphericalLayout =
    "This 360° video uses a layout Lumivora can't show yet (3D or cube map)";

Outcome<RecordingInspection> inspect_recording(const std::string& path);

// Frames a second of a track: sample count over seconds of media, when that
// is a positive finite number below 1000.
std::optional<double> track_frame_rate(const video::ContainerTrack& track);

// Conversions of the video layer's records into the session's JSON records.

}  // namespace lumivora::video_sessions
