// The reader behind a handle: the demuxers of its files, and one decoding slot
// per delivered stream.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "video_reader/video_reader.h"

namespace lumivora::video_reader {

inline constexpr const char* kCantRead = "The video can't be read.";
inline constexpr const char* kStoppedReading = "The video stopped reading.";
inline constexpr const char* kPathUnreadable = "The video's path can't be read.";
inline constexpr const char* kNoVideo = "This file has no video Lumivora can read.";
inline constexpr const char* kTwoLensesUnreadable = "This recording's two lenses can't be read.";
inline constexpr const char* kNoSuchRows = "The frame has no such rows.";
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;  // 100-nanosecond units
inline constexpr int kMaxTries = 100'000;

using Failure = std::unexpected<std::string>;

// ": " and what a library status means, in words, as the messages carry it:
// a number would tell the user nothing.
std::string status_suffix(int status);

struct FormatDeleter {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A slot's scaler to the output size, made for one source size, pixel format
// and colour matrix and remade when a frame differs. Its slice threads belong
// to the context and are joined when it is freed with the reader.
struct FrameScaler {
  std::unique_ptr<SwsContext, ScalerDeleter> context;
  int width = 0, height = 0, format = AV_PIX_FMT_NONE;
  int matrix = -1, full_range = -1;
};

// One opened file.
struct SourceFile {
  std::unique_ptr<AVFormatContext, FormatDeleter> format;
  bool at_end = false;  // demuxed to the end; its decoders were told
};

struct VideoStreamInfo {
  int stream_index = 0;
  std::uint32_t width = 0, height = 0;
  AVCodecID codec = AV_CODEC_ID_NONE;
  double frame_rate = 0;
  bool full_range = false;
  bool bt601 = false;
};

// One decoded stream.
struct LensStreamSlot {
  SourceFile* source = nullptr;
  VideoStreamInfo stream;
  std::unique_ptr<AVCodecContext, CodecDeleter> decoder;
  std::deque<FramePtr> waiting;  // decoded while another slot was being fed
  FramePtr sample;               // the current frame, or none
  std::int64_t sample_time = 0;
  bool ended = false;
  FrameScaler scaler;
};

struct ReaderState {
  std::vector<std::unique_ptr<SourceFile>> sources;
  LensStreamSlot slots[2];
  int stream_count = 0;
  int output_width = 0, output_height = 0;
  double frame_rate = 30;
  std::int64_t sync_tolerance = 0;
  std::int64_t window_start = 0;
  std::int64_t window_end = std::numeric_limits<std::int64_t>::max();
  std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
};

struct OpenRequest {
  std::string path;
  std::optional<std::string> second_path;
  int mode = 0;
  int width = 0, height = 0;
  double start_seconds = 0, duration_seconds = 0;
};

// Opening: files, streams (lens tracks in their MP4 order), decoders and the window.
std::expected<std::unique_ptr<ReaderState>, std::string> open_reader(const OpenRequest& request);
std::expected<std::unique_ptr<SourceFile>, std::string> open_source_file(const std::string& path,
                                                                         const char* failure_text);
std::vector<VideoStreamInfo> enumerate_video_streams(const SourceFile& file, bool near_square_only,
                                                     std::size_t max_count);
// Puts streams of one file in the order of its "trak" boxes.
void order_streams_by_mp4(const std::string& path, SourceFile& file, std::vector<VideoStreamInfo>& streams);
std::expected<void, std::string> seek_to_window_start(ReaderState& reader);

// Reading: the next frame of a slot inside the window, and one delivered frame or pair.
std::expected<void, std::string> read_next_sample(ReaderState& reader, LensStreamSlot& slot);
// Output rows [first, first + count), inside the output.
struct RowBand {
  int first = 0, count = 0;
};

// Scales and converts the slot's current frame into the band's output rows.
std::expected<void, std::string> scale_frame(const ReaderState& reader, LensStreamSlot& slot, RowBand rows,
                                             std::uint8_t* destination);
std::expected<bool, std::string> read_frames(ReaderState& reader, std::uint8_t* buffer, std::uint8_t* second_buffer,
                                             RowBand rows, double* time_seconds);

// The graphics processor's decoding and conversion; unavailable here, so every
// reader takes the software path.
std::expected<void, std::string> create_video_device();

}  // namespace lumivora::video_reader
