/*
 * The records are plain values whose JSON shape is spelled out in json_record(), which pairs each
 * key with a member. Seven of them get a write codec and leave the program as JSON, while the two
 * export inputs get a read codec and come in as JSON. LensWindow and LensModel nest inside
 * VideoCalibration, and VideoDecodingTrack inside VideoDecoding. Two templates beside them pick
 * the square video tracks out of a list, with the caller's position carrying the state from one
 * call to the next. The macro at the end names the types for the codec macros, so a record added
 * here belongs in that list as well.
 */
#pragma once
// Parts of an open video session (streams, lens calibration, decoding block,
// motion) and the two video export inputs.
#include <cstdint>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace lumivora::models {

struct VideoStream {
  std::string url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_audio = false;
  std::string codec;

  friend bool operator==(const VideoStream&, const VideoStream&) = default;
  // The key strings are the format that readers of the JSON depend on. A member can be renamed as
  // long as its key stays; changing a key changes the format.
  static constexpr auto json_record() {
    using S = VideoStream;
    return json::record<S>("VideoStream", json::field("url", &S::url), json::field("width", &S::width),
                           json::field("height", &S::height), json::field("hasAudio", &S::has_audio),
                           json::field("codec", &S::codec));
  }
};

struct LensWindow {
  std::uint32_t src_width = 0;
  std::uint32_t src_height = 0;
  std::uint32_t dst_width = 0;
  std::uint32_t dst_height = 0;
  // Signed, unlike the four sizes, so the window can be shifted in either direction.
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;

  friend bool operator==(const LensWindow&, const LensWindow&) = default;
  static constexpr auto json_record() {
    using W = LensWindow;
    return json::record<W>("LensWindow", json::field("srcWidth", &W::src_width),
                           json::field("srcHeight", &W::src_height), json::field("dstWidth", &W::dst_width),
                           json::field("dstHeight", &W::dst_height), json::field("offsetX", &W::offset_x),
                           json::field("offsetY", &W::offset_y));
  }
};

struct LensModel {
  std::string model;  // "kannalaBrandt"
  double fx = 0;
  double fy = 0;
  double cx = 0;
  double cy = 0;
  // Variable in length, unlike the two fixed values of p, so a reader has to take the count from
  // the list itself.
  std::vector<double> k;
  std::array<double, 2> p{};
  double width = 0;
  double height = 0;
  // Starts as nine zeros, not as an identity matrix, so code that fills a LensModel has to set it
  // even where nothing is rotated.
  std::array<double, 9> rotation{};
  double max_angle = 0;

  // Compares the doubles exactly, without a tolerance: two calibrations that differ in the last
  // bit are unequal, and a NaN makes a model unequal even to its own copy.
  friend bool operator==(const LensModel&, const LensModel&) = default;
  static constexpr auto json_record() {
    using L = LensModel;
    return json::record<L>("LensModel", json::field("model", &L::model), json::field("fx", &L::fx),
                           json::field("fy", &L::fy), json::field("cx", &L::cx), json::field("cy", &L::cy),
                           json::field("k", &L::k), json::field("p", &L::p), json::field("width", &L::width),
                           json::field("height", &L::height), json::field("rotation", &L::rotation),
                           json::field("maxAngle", &L::max_angle));
  }
};

struct VideoCalibration {
  std::string offset;
  std::optional<LensWindow> window;  // null when absent
  std::vector<std::uint64_t> lens_streams;
  std::string layout;                            // "dualFisheye", "sideBySide" or "tracks"
  // An absent list and an empty one are different values and compare unequal, so code must not
  // swap one for the other.
  std::optional<std::vector<LensModel>> lenses;  // null when absent

  friend bool operator==(const VideoCalibration&, const VideoCalibration&) = default;
  static constexpr auto json_record() {
    using C = VideoCalibration;
    return json::record<C>("VideoCalibration", json::field("offset", &C::offset), json::field("window", &C::window),
                           json::field("lensStreams", &C::lens_streams), json::field("layout", &C::layout),
                           json::field("lenses", &C::lenses));
  }
};

struct VideoDecodingTrack {
  std::string codec;
  std::string description;  // base64 decoder configuration record
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Has to agree with the sample table: four samples make 4 * 25 = 100 bytes, which is 136 base64
  // characters with padding.
  std::uint32_t sample_count = 0;
  std::string samples;  // base64 sample table, 25 bytes per sample in five columns
  std::string data_url;
  // 64 bits wide, so sizes of 4 GiB and more fit.
  std::uint64_t data_size = 0;

  friend bool operator==(const VideoDecodingTrack&, const VideoDecodingTrack&) = default;
  static constexpr auto json_record() {
    using T = VideoDecodingTrack;
    return json::record<T>("VideoDecodingTrack", json::field("codec", &T::codec),
                           json::field("description", &T::description), json::field("width", &T::width),
                           json::field("height", &T::height), json::field("sampleCount", &T::sample_count),
                           json::field("samples", &T::samples), json::field("dataUrl", &T::data_url),
                           json::field("dataSize", &T::data_size));
  }
};

struct VideoDecoding {
  std::optional<std::string> audio_url;  // null when absent
  std::vector<VideoDecodingTrack> tracks;

  friend bool operator==(const VideoDecoding&, const VideoDecoding&) = default;
  static constexpr auto json_record() {
    return json::record<VideoDecoding>("VideoDecoding", json::field("audioUrl", &VideoDecoding::audio_url),
                                       json::field("tracks", &VideoDecoding::tracks));
  }
};

struct VideoMotion {
  double start = 0;
  double rate = 0;
  // Has to agree with the orientations: three samples make 3 * 8 = 24 bytes, which is 32 base64
  // characters.
  std::uint32_t count = 0;
  // A component of 1.0 is stored as 32767, so a reader divides by 32767 to get the quaternion
  // back.
  std::string orientations;  // base64, 8 bytes per sample (w, x, y, z as i16 * 32767)

  friend bool operator==(const VideoMotion&, const VideoMotion&) = default;
  static constexpr auto json_record() {
    using M = VideoMotion;
    return json::record<M>("VideoMotion", json::field("start", &M::start), json::field("rate", &M::rate),
                           json::field("count", &M::count), json::field("orientations", &M::orientations));
  }
};

// video_export_start, argument "input".
struct VideoExportStart {
  std::string session_id;
  std::string path;
  std::string codec;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  static constexpr auto json_record() {
    using S = VideoExportStart;
    return json::record<S>("VideoExportStart", json::field("sessionId", &S::session_id), json::field("path", &S::path),
                           json::field("codec", &S::codec), json::field("width", &S::width),
                           json::field("height", &S::height));
  }
};

// video_export_finish, argument "input".
struct VideoExportFinish {
  std::string id;
  std::string description;

  static constexpr auto json_record() {
    return json::record<VideoExportFinish>("VideoExportFinish", json::field("id", &VideoExportFinish::id),
                                           json::field("description", &VideoExportFinish::description));
  }
};

// A square video track: handler "vide", non-zero width, and width and height
// within 2 % of the height (|w - h| * 50 <= h).
template <class Track>
bool is_square_video_track(const Track& t) {
  // Zero height needs no test of its own: with a non-zero width the final comparison becomes w *
  // 50 <= 0, which is false.
  if (t.handler_type != "vide" || t.width == 0) return false;
  // Widened before the arithmetic, because a 32-bit difference times 50 could wrap and let a very
  // oblong track pass.
  const auto w = static_cast<std::uint64_t>(t.width);
  const auto h = static_cast<std::uint64_t>(t.height);
  // The larger side comes first because the values are unsigned and a negative difference would
  // wrap. For a height of 2000, a width of 2040 passes (40 * 50 = 2000) and 2041 does not (2050).
  return (w > h ? w - h : h - w) * 50 <= h;
}

// The next square video track at or after `position` (advanced past it), or
// nullptr with `position` at the end. Track needs handler_type, width, height.
template <class Track>
const Track* next_matching_video_track(const std::vector<Track>& tracks, std::size_t& position) {
  while (position < tracks.size()) {
    // The position moves on before the test, so a match is not returned again by the next call.
    // With an audio track followed by two square ones, the calls return indexes 1 and 2 and then
    // nullptr. The pointer refers into the caller's vector and lasts only as long as its elements
    // stay in place.
    const Track& t = tracks[position++];
    if (is_square_video_track(t)) return &t;
  }
  return nullptr;
}

}  // namespace lumivora::models

// The codecs of these records are compiled once, in models/record_codecs.cpp.
#define LUMIVORA_MODELS_VIDEO_RECORDS_CODECS(READ, WRITE)               \
  WRITE(lumivora::models::VideoStream)                                  \
  WRITE(lumivora::models::LensWindow)                                   \
  WRITE(lumivora::models::LensModel)                                    \
  WRITE(lumivora::models::VideoCalibration)                             \
  WRITE(lumivora::models::VideoDecodingTrack)                           \
  WRITE(lumivora::models::VideoDecoding)                                \
  WRITE(lumivora::models::VideoMotion)                                  \
  READ(lumivora::models::VideoExportStart, lumivora::json::ValueSource) \
  READ(lumivora::models::VideoExportFinish, lumivora::json::ValueSource)
// The list takes the macros to apply as parameters, so the same set of types can be expanded
// differently elsewhere.
LUMIVORA_MODELS_VIDEO_RECORDS_CODECS(LUMIVORA_JSON_READ_ONCE, LUMIVORA_JSON_WRITE_ONCE)
