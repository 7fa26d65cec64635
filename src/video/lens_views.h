#pragma once
// Byte views of a two-lens recording served as files of their own: one lens
// view per lens track (a rewritten movie header laid over the file), an audio
// view, and the decoding tracks the front end's decoder needs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/failure.h"
#include "video/container_reader.h"

namespace lumivora::video {

struct HeaderPatch {
  std::uint64_t offset = 0;
  Bytes bytes;
};

struct AssembledMedia {
  Bytes header;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // (file offset, length)
  std::vector<std::uint64_t> destinations;
};

struct MediaSource {
  std::filesystem::path path;
  std::string content_type;
  std::uint64_t length = 0;
  std::shared_ptr<const HeaderPatch> header_patch;
  std::shared_ptr<const AssembledMedia> assembled;
};

struct LensStream {
  MediaSource source;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_audio = false;
  FourCC codec{};
};

struct DecodingTrack {
  std::string codec;
  std::string description;  // base64
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t sample_count = 0;
  std::string samples;   // base64 of the 25-bytes-a-sample table
  std::string data_url;  // filled by the session
  std::uint64_t data_size = 0;
  MediaSource source;
};

struct VideoDecodingParts {
  std::vector<DecodingTrack> tracks;
  std::optional<MediaSource> audio;
};

struct LensStreams {
  LensStream lens0;
  LensStream lens1;
  std::optional<VideoDecodingParts> decoding;
};

// One lens of a decoding request: the lens may lie in another file than the recording.
struct DecodingLens {
  const VideoContainer* container = nullptr;
  ContainerTrack track;
  MediaSource source;
};

inline constexpr const char* kFragmentedLensSplit = "This video is stored in fragments, which can't be split by lens";
inline constexpr const char* kHeaderNotRewritable = "This video's header can't be rewritten";

Outcome<Bytes> rewrite_moov_without_ranges(const VideoContainer& container,
                                           std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges);
Outcome<MediaSource> build_lens_stream_header(const VideoContainer& container, const MediaSource& source,
                                              const std::vector<std::pair<std::uint64_t, std::uint64_t>>& cut,
                                              std::uint32_t kept_track_id);
Outcome<LensStreams> build_lens_streams(const std::vector<ContainerTrack>& lenses, const VideoContainer& container,
                                        const MediaSource& source, bool has_audio);
std::optional<DecodingTrack> build_decoding_track(const VideoContainer& container, const ContainerTrack& track,
                                                  const MediaSource& source);
std::optional<VideoDecodingParts> build_video_decoding(const std::vector<DecodingLens>& lenses,
                                                       const VideoContainer& container, const MediaSource& source);

}  // namespace lumivora::video
