#pragma once
// Every sample of a track (offset, size, time, duration, key flag), the
// track's codec configuration, and the packed table the front end decodes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "video/container_reader.h"

namespace lumivora::video {

struct TrackSampleTable {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> sizes;
  std::vector<std::int64_t> times;       // microseconds
  std::vector<std::uint32_t> durations;  // microseconds
  std::vector<std::uint8_t> keys;
};

struct CodecConfig {
  std::string codec;  // WebCodecs codec string
  Bytes description;  // avcC / hvcC payload
};

std::optional<TrackSampleTable> read_track_sample_table(const VideoContainer& container, const ContainerTrack& track,
                                                        std::uint64_t source_length);
// (media start, empty-edit time), both in media timescale units.
std::pair<std::int64_t, std::int64_t> read_edit_list_start(const BoxRegion& trak_payload, std::uint32_t movie_timescale,
                                                           std::uint32_t media_timescale);
std::optional<CodecConfig> read_codec_config(const VideoContainer& container, const ContainerTrack& track);
// 25 bytes a sample: offsets and times as doubles, sizes, durations, key bytes.
Bytes encode_track_sample_table(const TrackSampleTable& table);

}  // namespace lumivora::video
