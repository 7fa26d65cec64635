#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model_helpers/text_utilities.h"
#include "model_helpers/video_tracks.h"
#include "models/video_records.h"

// The streams and lens decoding tracks of a video session.
namespace lumivora::model_helpers {

struct StreamDescription {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_audio = false;
  std::array<std::uint8_t, 4> sample_entry_type{};
};

// One stream per description, numbered from `first_number`, served under the
// video scheme base (e.g. "http://lumivora-video.localhost:PORT").
std::vector<models::VideoStream> collect_session_streams(std::span<const StreamDescription> descriptions,
                                                         std::string_view scheme_base, std::string_view session_id,
                                                         std::uint64_t first_number = 0);

struct CodecConfiguration {
  std::string codec;                 // the codec name of the sample entry
  std::vector<std::uint8_t> config;  // the hvcC or avcC payload
};

// A decoding record with the lens stream it is served from (the serving
// details travel along but are not part of the record's JSON).
template <class LensStream>
struct DecodingTrackEntry {
  models::VideoDecodingTrack track;
  LensStream stream;
};

// One decoding record per lens track (fields `summary` with width/height and
// `stream` with url/size), or nullopt when any track lacks a codec
// configuration or a readable sample table. The video layer's readers are
// handed in: read_codec(track) -> optional<CodecConfiguration>,
// read_table(track) -> optional<Table> with size(), encode(table) -> bytes.
template <class LensTrack, class ReadCodec, class ReadTable, class Encode>
auto collect_decoding_tracks(std::span<const LensTrack> lens_tracks, ReadCodec&& read_codec, ReadTable&& read_table,
                             Encode&& encode)
    -> std::optional<std::vector<DecodingTrackEntry<decltype(LensTrack::stream)>>> {
  std::vector<DecodingTrackEntry<decltype(LensTrack::stream)>> entries;
  entries.reserve(lens_tracks.size());
  for (const LensTrack& lens : lens_tracks) {
    std::optional<CodecConfiguration> codec = read_codec(lens);
    if (!codec) return std::nullopt;
    auto table = read_table(lens);
    if (!table) return std::nullopt;
    const std::vector<std::uint8_t> packed = encode(*table);
    models::VideoDecodingTrack track;
    track.codec = codec->codec;
    track.description = base64_standard(codec->config);
    track.width = lens.summary.width;
    track.height = lens.summary.height;
    track.sample_count = static_cast<std::uint32_t>(table->size());
    track.samples = base64_standard(packed);
    track.data_url = lens.stream.url;
    track.data_size = lens.stream.size;
    entries.push_back({std::move(track), lens.stream});
  }
  return entries;
}

}  // namespace lumivora::model_helpers
