#pragma once
// The movie header of an MP4 or MOV file, read into memory, with one record
// per track; plus the chunk layout of a track and its relocation.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/failure.h"
#include "video/box_reader.h"
#include "video/byte_source.h"

namespace lumivora::video {

// The user type of the box that carries 360-degree video metadata as XML.
inline constexpr std::array<std::uint8_t, 16> kSphericalV1Uuid = {0xff, 0xcc, 0x82, 0x63, 0xf8, 0x55, 0x4a, 0x93,
                                                                  0x88, 0x14, 0x58, 0x7a, 0x02, 0x52, 0x1f, 0xdd};

enum class SphericalMark { absent, equirectangular, unsupported };

struct ContainerTrack {
  std::uint64_t trak_start = 0;
  std::uint64_t trak_end = 0;
  std::uint32_t track_id = 0;
  FourCC handler_type{};
  FourCC codec{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t media_timescale = 0;
  std::uint64_t media_duration = 0;
  std::uint32_t sample_count = 0;
  SphericalMark spherical = SphericalMark::absent;
};

struct VideoContainer {
  Bytes moov;
  std::uint64_t moov_offset = 0;
  std::uint64_t moov_header_size = 0;
  std::uint64_t moov_size = 0;
  std::optional<Bytes> ftyp;
  std::uint32_t movie_timescale = 0;
  std::uint64_t movie_duration = 0;
  bool fragmented = false;
  bool udta_equirectangular = false;
  std::vector<ContainerTrack> tracks;
};

struct TrackChunkLayout {
  Bytes trak_bytes;
  std::vector<std::uint64_t> chunk_offsets;
  std::vector<std::uint64_t> chunk_sizes;
  std::uint64_t offset_table_position = 0;
  bool wide_offsets = false;
};

struct RelocatedTrack {
  Bytes trak_bytes;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // (source offset, length)
  std::vector<std::uint64_t> destinations;
};

inline constexpr std::uint64_t kMaxMoovSize = 536'870'912;
inline constexpr std::uint64_t kMaxTableEntries = 10'000'000;

inline constexpr const char* kNoMovieHeader = "This video file can't be read (it has no movie header)";
inline constexpr const char* kMovieHeaderTooLarge = "This video's header is too large to read";

Outcome<VideoContainer> inspect_video_container(const ByteSource& file, std::uint64_t file_length);

std::vector<ContainerTrack> video_tracks_with_size(const VideoContainer& container);
std::vector<ContainerTrack> video_tracks(const VideoContainer& container);
// The next near-square video track at or after `cursor`; the cursor moves past it.
std::optional<ContainerTrack> next_square_video_track(const VideoContainer& container, std::size_t& cursor);

std::optional<TrackChunkLayout> read_track_chunk_layout(const VideoContainer& container, std::uint64_t trak_start,
                                                        std::uint64_t trak_end, std::uint64_t source_length);
std::optional<RelocatedTrack> relocate_track_chunks(const TrackChunkLayout& layout, std::uint64_t first_offset);

// Spherical Video V1 XML (the text after the uuid box's identifier).
SphericalMark spherical_v1_mark(ByteView xml);

}  // namespace lumivora::video
