#pragma once
// Boxes of an exported 360-degree MP4: "ftyp", a 64-bit "mdat" and the movie
// box written last, with one H.264 or HEVC track marked as equirectangular
// (Spherical Video V2 boxes and the V1 uuid box) and an optional sound track.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/failure.h"
#include "video/byte_order.h"

namespace lumivora::video {

struct ExportSample {
  std::uint64_t offset = 0;
  std::int64_t time_us = 0;
  std::int64_t duration_us = 0;
  std::uint32_t size = 0;
  bool key = false;
};

struct ExportMovieInput {
  std::vector<ExportSample> samples;
  std::optional<Bytes> sound_trak;
  std::uint64_t sound_duration = 0;  // movie timescale
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t movie_timescale = 1000;
  std::uint32_t video_timescale = 90000;
  bool hevc = false;
  Bytes codec_config;  // avcC or hvcC payload
};

inline constexpr const char* kExportTooLong = "This video is too long to export.";

Bytes mp4_box(const char (&type)[5], std::initializer_list<ByteView> parts);
Bytes mp4_full_box(const char (&type)[5], std::uint8_t version, std::uint8_t flags,
                   std::initializer_list<ByteView> parts);
Bytes mp4_run_table_box(const char (&type)[5], const std::vector<std::pair<std::uint32_t, std::uint64_t>>& runs);

// "ftyp" followed by the 16-byte "mdat" header whose 64-bit size is still 0.
Bytes export_file_header(bool hevc);
// Position of the first media byte: after "ftyp" and the "mdat" header.
std::uint64_t export_data_offset(bool hevc);
// Offset of the 64-bit "mdat" size inside the file, written at the end.
std::uint64_t export_mdat_size_offset(bool hevc);
Outcome<Bytes> build_export_movie_box(const ExportMovieInput& input);

}  // namespace lumivora::video
