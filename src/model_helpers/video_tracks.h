#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Track and stream lists of the video layer. Track summaries are taken by
// their fields (`track_id`, `handler_type` as four bytes, `width`, `height`)
// so any summary record of the container reader fits.
namespace lumivora::model_helpers {

template <class FourBytes>
bool four_bytes_equal(const FourBytes& code, std::string_view text) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (static_cast<unsigned char>(code[i]) != static_cast<unsigned char>(text[i])) return false;
  }
  return true;
}

// Video tracks ("vide") with a picture size, in file order.
template <class Track>
std::vector<const Track*> collect_video_tracks(std::span<const Track> tracks) {
  std::vector<const Track*> kept;
  for (const Track& track : tracks) {
    if (four_bytes_equal(track.handler_type, "vide") && track.width != 0 && track.height != 0) kept.push_back(&track);
  }
  return kept;
}

// Every video track, whatever its size.
template <class Track>
std::vector<const Track*> collect_video_track_refs(std::span<const Track> tracks) {
  std::vector<const Track*> kept;
  for (const Track& track : tracks) {
    if (four_bytes_equal(track.handler_type, "vide")) kept.push_back(&track);
  }
  return kept;
}

// The lens tracks whose track id differs from the chosen one's.
template <class Track>
std::vector<const Track*> collect_other_lens_tracks(std::span<const Track> lens_tracks, const Track& chosen) {
  std::vector<const Track*> kept;
  for (const Track& track : lens_tracks) {
    if (track.track_id != chosen.track_id) kept.push_back(&track);
  }
  return kept;
}

// The sample entry type read as UTF-8 (invalid bytes become U+FFFD), white
// space trimmed at both ends: "avc1", "hvc1", "mp4v " -> "mp4v".
std::string codec_from_sample_entry(std::span<const std::uint8_t> sample_entry_type);

// Address of stream `number` of a session under the video scheme base
// (e.g. "http://lumivora-video.localhost:PORT"): base + "/" + session + "/" + n.
std::string video_stream_url(std::string_view scheme_base, std::string_view session_id, std::uint64_t number);

}  // namespace lumivora::model_helpers
