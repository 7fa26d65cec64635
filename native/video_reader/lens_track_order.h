// The video tracks of an MP4 file in "trak" order, told apart by the sizes of
// their 2nd and 3rd samples. Exposed for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace lumivora::video_reader {

struct TrackSampleSizes {
  std::uint32_t second = 0, third = 0;
  bool operator==(const TrackSampleSizes&) const = default;
};

struct ChildBox {
  std::size_t start = 0, length = 0;  // payload
};

std::vector<ChildBox> find_child_boxes(std::span<const std::uint8_t> payload, const char (&type)[5]);
std::optional<std::vector<std::uint8_t>> read_moov_box(const std::string& path);
// Empty when any video track lacks its sample sizes.
std::vector<TrackSampleSizes> mp4_video_track_sample_sizes(const std::string& path);
// For each stream's measured sizes, its track's position; none when the match
// is not certain (no track, or two streams on one track).
std::optional<std::vector<std::size_t>> match_streams_to_tracks(
    std::span<const TrackSampleSizes> tracks, std::span<const std::optional<TrackSampleSizes>> streams);

}  // namespace lumivora::video_reader
