// Opening a reader: the files, the streams to decode, their decoders, the
// output size and the time window.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "video_reader/reader_state.h"

namespace lumivora::video_reader {
namespace {

// Ignores case, so ".INSV" matches too. The length check comes first because `size() - 5` would
// wrap on a shorter path; the unsigned char keeps tolower defined for bytes above 127.
bool ends_with_insv(const std::string& path) {
  if (path.size() < 5) return false;
  std::string tail = path.substr(path.size() - 5);
  std::ranges::transform(tail, tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".insv";
}

// A missing HEVC decoder gets its own advice, whatever the status; other failures name the picture
// size and the reason.
std::string hevc_or_decoder_failure(const VideoStreamInfo& stream, int status) {
  if (stream.codec == AV_CODEC_ID_HEVC && avcodec_find_decoder(AV_CODEC_ID_HEVC) == nullptr)
    return "This video is HEVC. Install FFmpeg's HEVC decoder (libavcodec), then try again.";
  char size[64];
  // The two escaped bytes are the UTF-8 multiplication sign, as in "1920 × 1080".
  std::snprintf(size, sizeof size, "%u \xC3\x97 %u", stream.width, stream.height);
  return std::string("This computer can't decode this video (") + size + ")" + status_suffix(status);
}

// The decoder that turns the stream's packets into frames (output set-up of
// the software path: every frame is scaled to the output size on delivery).
std::expected<void, std::string> open_decoder(LensStreamSlot& slot) {
  // The slot's source and stream must be set before this call.
  const AVStream* stream = slot.source->format->streams[slot.stream.stream_index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return Failure(hevc_or_decoder_failure(slot.stream, AVERROR_DECODER_NOT_FOUND));
  slot.decoder.reset(avcodec_alloc_context3(codec));
  if (!slot.decoder) return Failure(hevc_or_decoder_failure(slot.stream, AVERROR(ENOMEM)));
  int status = avcodec_parameters_to_context(slot.decoder.get(), stream->codecpar);
  if (status >= 0) {
    // Zero lets libavcodec choose the number of threads. This and the packet time base must be set
    // before avcodec_open2.
    slot.decoder->thread_count = 0;
    slot.decoder->pkt_timebase = stream->time_base;
    status = avcodec_open2(slot.decoder.get(), codec, nullptr);
  }
  if (status < 0) return Failure(hevc_or_decoder_failure(slot.stream, status));
  return {};
}

std::int64_t ticks(double seconds) { return static_cast<std::int64_t>(seconds * kTicksPerSecond); }

// Sizes of zero or less fall back to the first stream's. Mode 2 makes the output square from its
// width and ignores the requested height.
void fix_output_and_window(ReaderState& r, const OpenRequest& q, const VideoStreamInfo& first) {
  r.output_width = q.width > 0 ? q.width : static_cast<int>(first.width);
  r.output_height = q.mode == 2 ? r.output_width : (q.height > 0 ? q.height : static_cast<int>(first.height));
  // The fallback also keeps the division below away from zero and NaN.
  r.frame_rate = std::isfinite(first.frame_rate) && first.frame_rate > 0 ? first.frame_rate : 30;
  // Half a frame's duration: at 30 frames per second, 166,666 ticks.
  r.sync_tolerance = static_cast<std::int64_t>(0.5 / r.frame_rate * kTicksPerSecond);
  r.window_start = q.start_seconds > 0 ? ticks(q.start_seconds) : 0;
  // A negative start counts as 0 here too: start -2 with duration 5 ends at 50,000,000 ticks.
  // Without a positive duration the end keeps its default, the largest value.
  if (q.duration_seconds > 0) r.window_end = ticks(std::max(q.start_seconds, 0.0) + q.duration_seconds);
}

}  // namespace

std::string status_suffix(int status) {
  // What a file cut short or overwritten gives, whichever step meets it first.
  if (status == AVERROR_INVALIDDATA || status == AVERROR_EOF || status == AVERROR(EIO))
    return ": the file is damaged or incomplete";
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // Falls back to fixed words when the library has no text for the status. Otherwise the first
  // letter is lowered, as the text continues a sentence after the colon.
  if (av_strerror(status, text, sizeof text) != 0 || text[0] == '\0') return ": an unknown error";
  std::string reason(text);
  reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return ": " + reason;
}

std::expected<std::unique_ptr<SourceFile>, std::string> open_source_file(const std::string& path,
                                                                         const char* failure_text) {
  // Camera recordings under their own extension are MP4 files.
  const AVInputFormat* forced = ends_with_insv(path) ? av_find_input_format("mp4") : nullptr;
  AVFormatContext* context = nullptr;
  int status = avformat_open_input(&context, path.c_str(), forced, nullptr);
  // Content the demuxer doesn't recognise is reported as having no video, not as a failed opening.
  if (status == AVERROR_INVALIDDATA) return Failure(kNoVideo);
  if (status < 0) return Failure(failure_text + status_suffix(status));
  auto file = std::make_unique<SourceFile>();
  // From here the SourceFile owns the context, so a failure below closes it. A failed
  // avformat_open_input has already freed its own.
  file->format.reset(context);
  status = avformat_find_stream_info(context, nullptr);
  if (status < 0) return Failure(failure_text + status_suffix(status));
  return file;
}

std::vector<VideoStreamInfo> enumerate_video_streams(const SourceFile& file, bool near_square_only,
                                                     std::size_t max_count) {
  std::vector<VideoStreamInfo> found;
  for (unsigned i = 0; i < file.format->nb_streams && i < 64 && found.size() < max_count; ++i) {
    const AVStream* s = file.format->streams[i];
    const AVCodecParameters* p = s->codecpar;
    // Cover art is also listed as a video stream, but holds a still picture.
    if (p->codec_type != AVMEDIA_TYPE_VIDEO || (s->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    if (p->width < 2 || p->height < 2) continue;
    const auto w = static_cast<std::uint32_t>(p->width), h = static_cast<std::uint32_t>(p->height);
    // Width and height may differ by at most 2% of the height, in whole numbers: at height 2880 a
    // difference of 57 passes (2850) and 58 does not (2900). The 64-bit factor keeps the product
    // from overflowing.
    if (near_square_only && (w > h ? w - h : h - w) * 50ull > h) continue;
    VideoStreamInfo info{static_cast<int>(i), w, h, p->codec_id};
    const AVRational rate =
        s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0 ? s->avg_frame_rate : s->r_frame_rate;
    // Zero stands for an unknown rate, which fix_output_and_window turns into 30.
    info.frame_rate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    info.full_range = p->color_range == AVCOL_RANGE_JPEG;
    info.bt601 = p->color_space == AVCOL_SPC_BT470BG || p->color_space == AVCOL_SPC_SMPTE170M ||
                 (p->color_space == AVCOL_SPC_UNSPECIFIED && h <= 576);
    found.push_back(info);
  }
  return found;
}

std::expected<void, std::string> seek_to_window_start(ReaderState& reader) {
  for (auto& source : reader.sources) {
    // With stream index -1 the time is in microseconds, hence 100-nanosecond ticks divided by 10.
    // The backward flag seeks to a point at or before the start, so frames from before the window
    // can still be decoded.
    const int status = av_seek_frame(source->format.get(), -1, reader.window_start / 10, AVSEEK_FLAG_BACKWARD);
    if (status < 0) return Failure("That moment of the video can't be reached" + status_suffix(status));
    source->at_end = false;
  }
  for (int i = 0; i < reader.stream_count; ++i) {
    LensStreamSlot& slot = reader.slots[i];
    // Drops what the decoder holds from the old position and lets it take packets again after it
    // was drained. Waiting and current frames belong to that position too.
    if (slot.decoder) avcodec_flush_buffers(slot.decoder.get());
    slot.waiting.clear();
    slot.sample.reset();
    slot.ended = false;
  }
  return {};
}

// The order matters: streams are listed and put in track order while all of them are still
// demuxed, then the unwanted ones are discarded, decoders opened, and the files sought. On failure
// the partly built reader frees what it holds.
std::expected<std::unique_ptr<ReaderState>, std::string> open_reader(const OpenRequest& q) {
  auto reader = std::make_unique<ReaderState>();
  if (!reader->packet) return Failure(kCantRead);
  auto first = open_source_file(q.path, "The video can't be opened");
  if (!first) return Failure(first.error());
  reader->sources.push_back(std::move(*first));
  if (q.second_path) {
    auto second = open_source_file(*q.second_path, "This recording's second lens can't be opened");
    if (!second) return Failure(second.error());
    reader->sources.push_back(std::move(*second));
  }

  std::vector<VideoStreamInfo> first_list, second_list;
  if (q.mode == 2 && !q.second_path) {
    // Up to eight candidates are listed and ordered before the cut to two, so the two kept are the
    // first in track order when the match is certain.
    first_list = enumerate_video_streams(*reader->sources[0], true, 8);
    order_streams_by_mp4(q.path, *reader->sources[0], first_list);
    if (first_list.size() > 2) first_list.resize(2);
  } else {
    first_list = enumerate_video_streams(*reader->sources[0], q.mode == 2, 1);
    if (q.second_path) second_list = enumerate_video_streams(*reader->sources[1], true, 1);
  }
  // Mode 2 needs exactly two streams, from one file or one from each. Other modes list at most one
  // per file, so the two slots suffice.
  if (first_list.empty() || (q.mode == 2 && first_list.size() + second_list.size() != 2))
    return Failure(q.mode == 2 ? kTwoLensesUnreadable : kNoVideo);

  fix_output_and_window(*reader, q, first_list.front());
  // Only the chosen streams are demuxed.
  for (auto& source : reader->sources)
    for (unsigned i = 0; i < source->format->nb_streams; ++i) source->format->streams[i]->discard = AVDISCARD_ALL;
  auto add_slot = [&](SourceFile& source, const VideoStreamInfo& stream) -> std::expected<void, std::string> {
    LensStreamSlot& slot = reader->slots[reader->stream_count];
    // The pointer stays good because the reader holds each SourceFile through a unique_ptr.
    slot.source = &source;
    slot.stream = stream;
    source.format->streams[stream.stream_index]->discard = AVDISCARD_DEFAULT;
    if (auto opened = open_decoder(slot); !opened) return opened;
    // Counted only once its decoder is open, so loops up to stream_count meet complete slots.
    ++reader->stream_count;
    return {};
  };
  for (const auto& s : first_list)
    if (auto added = add_slot(*reader->sources[0], s); !added) return Failure(added.error());
  for (const auto& s : second_list)
    if (auto added = add_slot(*reader->sources[1], s); !added) return Failure(added.error());
  // Needed even for a window starting at 0, since measuring packet sizes may have moved the first
  // file's position.
  if (auto sought = seek_to_window_start(*reader); !sought) return Failure(sought.error());
  return reader;
}

}  // namespace lumivora::video_reader
