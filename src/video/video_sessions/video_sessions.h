#pragma once
// Open video sessions: a video file or camera recording opened for the
// viewer, kept in NativeState (at most four, oldest first) so that the video
// scheme, video export and tour building find its byte streams by id.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state/native_state.h"
#include "models/failure.h"
#include "shell/dialogs.h"
#include "video/lens_views.h"
#include "json/json.h"
#include "models/video_records.h"

namespace lumivora::video_sessions {

// An opened video as the front end receives it.
struct VideoSession {
  std::string id;
  std::string file_name;
  std::uint64_t size_bytes = 0;
  double duration_seconds = 0;
  std::optional<double> frame_rate;  // null when absent or not finite
  std::string projection;            // "equirectangular", "flat" or "dualFisheye"
  std::vector<models::VideoStream> streams;
  std::optional<std::string> camera;
  std::optional<models::VideoCalibration> calibration;
  std::optional<models::VideoDecoding> decoding;
  std::optional<models::VideoMotion> motion;

  static constexpr auto json_record() {
    using V = VideoSession;
    return json::record<V>("VideoSession", json::field("id", &V::id), json::field("fileName", &V::file_name),
                           json::field("sizeBytes", &V::size_bytes),
                           json::field("durationSeconds", &V::duration_seconds),
                           json::field("frameRate", &V::frame_rate), json::field("projection", &V::projection),
                           json::field("streams", &V::streams), json::field("camera", &V::camera),
                           json::field("calibration", &V::calibration), json::field("decoding", &V::decoding),
                           json::field("motion", &V::motion));
  }
};

// What NativeState keeps of a session (held in its `video_sessions` list).
// The position in `media_sources` is the last segment of the
// session's URLs.
struct OpenVideoSession {
  std::string id;
  std::filesystem::path opened_path;  // canonical
  std::vector<video::MediaSource> media_sources;
  std::vector<std::string> registered_keys;
  std::optional<std::filesystem::path> recording_path;  // the file whose sound an export copies
};

inline constexpr std::size_t kMaxOpenSessions = 4;
inline constexpr const char* kChooseVideo = "Choose an MP4, MOV, INSV or OSV video";
inline constexpr const char* kVideoUnavailable = "The video is unavailable";
inline constexpr const char* kPathNotUnicode = "The video's path is not valid Unicode";

// Address of stream `number` of a session under the video scheme base
// (e.g. "http://lumivora-video.localhost:PORT"): base + "/" + session + "/" + n.
std::string video_stream_url(std::string_view scheme_base, std::string_view session_id, std::uint64_t number);

// Registers the file (and the second lens file of a pair), inspects it and
// keeps the session. Stream URLs are built under `scheme_base`, the video
// scheme's base address (e.g. "http://lumivora-video.localhost:PORT").
Outcome<video_sessions::VideoSession> open_video_session(app_state::NativeState& state, const std::string& path,
                                                         std::string_view scheme_base);

// Forgets the session and its registrations; an unknown id is no error.
Outcome<void> close_video_session(app_state::NativeState& state, const std::string& id);

// A copy of what the list holds for `id` (compared byte for byte), none when
// it is not open.
Outcome<std::optional<OpenVideoSession>> find_video_session(app_state::NativeState& state, std::string_view id);
// A copy of one media source of a session: none for an unknown id or index.
Outcome<std::optional<video::MediaSource>> find_session_media_source(app_state::NativeState& state, std::string_view id,
                                                                     std::uint64_t index);

// The open dialog for one video: its path, none when cancelled.
Outcome<std::optional<std::string>> choose_video_file(shell::Dialogs& dialogs);

}  // namespace lumivora::video_sessions
