#pragma once
// Exporting a stitched 360-degree video: the page encodes the frames and
// sends them in batches; here they are written into a partial MP4 beside the
// chosen destination (after the recording's sound), and at the end the movie
// box is added and the partial file renamed over the destination.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_state/native_state.h"
#include "models/failure.h"
#include "models/video_records.h"
#include "shell/dialogs.h"
#include "video/byte_order.h"

namespace lumivora::video_sessions {

// What an export takes from the recording: its sound track moved to
// `data_offset` of the new file, and the ranges of the recording to copy there.
struct ExportAudioSource {
  std::optional<video::Bytes> sound_track;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> copy_ranges;  // (source offset, length)
  std::uint64_t sound_bytes = 0;
  std::uint64_t sound_duration = 0;  // movie timescale
  std::uint32_t movie_timescale = 1;
  std::uint32_t video_timescale = 1;
};

inline constexpr std::size_t kMaxChosenExportPaths = 16;
inline constexpr std::size_t kMaxRunningExports = 2;
inline constexpr std::uint64_t kMaxAppendBytes = 134'217'728;
inline constexpr std::size_t kMaxExportFrames = 2'000'000;
inline constexpr std::size_t kMaxCodecConfigBytes = 65'536;
// An export the page has not fed for this long was left behind by it (the page went away
// before it could cancel, e.g. before the start's answer reached it).
inline constexpr std::chrono::minutes kAbandonedExportIdle{2};

inline constexpr const char* kChooseExportPathFirst = "Choose where to save the video first.";
inline constexpr const char* kExportCodecs = "Exports are H.264 or HEVC.";
inline constexpr const char* kExportSizeOutOfRange = "The video’s size is out of range.";
inline constexpr const char* kExportNeedsRecording = "Only a camera recording that is open can be exported.";
inline constexpr const char* kWaitForOtherExport = "Wait for the other export to finish.";
inline constexpr const char* kExportFileNameInvalid = "The chosen file name is invalid.";
inline constexpr const char* kExportPathNotUnicode = "The chosen path is not valid Unicode.";
inline constexpr const char* kExportPathNotLocal = "The chosen location is not a file on this computer.";
inline constexpr const char* kNoVideoTrackToExport = "This recording has no video track to export.";
inline constexpr const char* kSoundNotCopyable = "This recording’s sound can’t be copied.";
inline constexpr const char* kSoundNotWhole = "The recording’s sound could not be copied whole.";
inline constexpr const char* kExportEnded = "This export has ended.";
inline constexpr const char* kTooMuchAtOnce = "Too much video at once.";
inline constexpr const char* kFrameListInvalid = "The frames’ list is invalid.";
inline constexpr const char* kFramesMismatch = "The frames don’t match their bytes.";
inline constexpr const char* kConfigurationInvalid = "The video’s configuration is invalid.";
inline constexpr const char* kNoFramesExported = "No frames were exported.";
inline constexpr const char* kFramesMissing = "Some of the video’s frames did not arrive.";

// A save dialog's answer as a local path: an absolute path, or a file URL of
// this computer turned into its path.
Outcome<std::string> local_path_of(const std::string& answer);

// The save dialog, proposing `proposed_name` (already cleaned). Answers the
// chosen path, none when cancelled; a chosen path that `acceptable` passes
// may then start an export.
using DestinationCheck = std::function<Outcome<void>(const std::string& path)>;
Outcome<std::optional<std::string>> choose_video_export_path(shell::Dialogs& dialogs, const std::string& proposed_name,
                                                             const DestinationCheck& acceptable = {});

// Answers the new export's id (32 lower-case hexadecimal digits). Exports left unfed for
// `abandoned_after` are cancelled first, so one a vanished page left behind holds no place.
Outcome<std::string> start_video_export(app_state::NativeState& state, const models::VideoExportStart& input,
                                        std::chrono::steady_clock::duration abandoned_after = kAbandonedExportIdle);

// `frames` is the JSON list of [byte length, time µs, duration µs, key flag],
// one per frame of `body`, in body order. `at`, where the body's bytes start
// among the export's frames, places a batch that came before an earlier one
// (the page sends a few at once); without it the batch follows the last.
Outcome<void> append_video_export_frames(app_state::NativeState& state, const std::string& id, std::string_view frames,
                                         std::span<const std::uint8_t> body,
                                         std::optional<std::uint64_t> at = std::nullopt);

// `codec_config` is the decoded avcC or hvcC payload. Answers the saved path;
// frames that do not follow one another without a gap fail it.
Outcome<std::string> finish_video_export(app_state::NativeState& state, const std::string& id,
                                         video::ByteView codec_config);

// Cancels the exports the page has not fed for `idle` (a page that went away
// leaves its export behind); answers how many.
Outcome<std::size_t> cancel_idle_video_exports(app_state::NativeState& state, std::chrono::steady_clock::duration idle);
// Drops the export and its partial file; an id that is not running is no error.
Outcome<void> cancel_video_export(app_state::NativeState& state, const std::string& id);

// The recording file of an open camera-recording session.
Outcome<std::filesystem::path> find_export_recording(app_state::NativeState& state, std::string_view session_id);

// Reads the recording's timescales and sound track, relocated so that its
// first sound byte stands at `data_offset` of the new file.
Outcome<ExportAudioSource> read_export_audio_source(const std::filesystem::path& recording, std::uint64_t data_offset);

// One frame of the frame list.
struct FrameEntry {
  std::uint32_t size = 0;
  std::int64_t time_us = 0;
  std::int64_t duration_us = 0;
  bool key = false;
};
// The frame list read strictly: whole numbers only, each in its range.
std::optional<std::vector<FrameEntry>> parse_frame_list(std::string_view text);

}  // namespace lumivora::video_sessions
