// The native video reader on clips made by ffmpeg, against ffmpeg's own
// decode of the same frames: one picture at its own and at odd sizes, H.264
// and HEVC, two lens tracks in their track order, two lens files, the time
// window, and the failures it names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

#include "test_support.h"
#include "video_reader/lens_track_order.h"
#include "video/native_video.h"

namespace video_reader_cases {

namespace {

using namespace lumivora::video_reader;
using lumivora::video::open_native_video_reader;
using lumivora::video::OpenedNativeVideo;
using lumivora::video::read_native_video_frame;
using lumivora::video::read_native_video_rows;
namespace vt = lumivora::video::testing;

struct Decoded {
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<double> times;
};

Decoded read_all(OpenedNativeVideo& reader, bool second = false) {
  Decoded out;
  for (;;) {
    std::vector<std::uint8_t> a(reader.frame_bytes()), b(second ? reader.frame_bytes() : 0);
    auto t = read_native_video_frame(reader, a, b);
    EXPECT_TRUE(t) << (t ? "" : t.error().message());
    if (!t || !*t) return out;
    out.times.push_back(**t);
    out.frames.push_back(second ? b : a);
  }
}

// ffmpeg's own B, G, R, A frames of the clip at that size.
std::vector<std::vector<std::uint8_t>> ffmpeg_frames(const std::filesystem::path& clip, int w, int h,
                                                     const std::string& pick = "") {
  const std::string bytes =
      vt::run("ffmpeg -nostdin -loglevel error -i '" + clip.string() + "' " + pick + " -vf scale=" + std::to_string(w) +
              ":" + std::to_string(h) + ":flags=bicubic -pix_fmt bgra -f rawvideo -");
  const std::size_t size = std::size_t(w) * h * 4;
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t at = 0; at + size <= bytes.size(); at += size)
    frames.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
  return frames;
}

double mean_colour_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (i % 4 != 3) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / (a.size() * 0.75);
}

OpenedNativeVideo open_ok(const std::filesystem::path& path, int mode, int w, int h, double start = 0,
                          double length = 0, const std::optional<std::string>& second = std::nullopt) {
  auto opened = open_native_video_reader(path.string(), second, mode, w, h, start, length);
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
  return opened ? std::move(*opened) : OpenedNativeVideo{};
}

TEST(VideoReader, FramesMatchFfmpegsOwnDecode) {
  vt::TempDir dir;
  struct Case {
    const char* name;
    const char* args;
    int width, height;  // requested; 0 takes the stream's
    int ref_w, ref_h;
  } cases[] = {
      {"h264.mp4",
       "-f lavfi -i testsrc2=size=320x160:rate=25:duration=1 -c:v libx264 -pix_fmt yuv420p -colorspace bt709 "
       "-color_primaries bt709 -color_trc bt709",
       0, 0, 320, 160},
      {"h264-odd.mp4",
       "-f lavfi -i testsrc2=size=320x160:rate=25:duration=1 -c:v libx264 -pix_fmt yuv420p -colorspace bt709", 161, 81,
       161, 81},
      {"hevc.mp4",
       "-f lavfi -i testsrc2=size=256x128:rate=24:duration=1 -c:v libx265 -x265-params log-level=error -tag:v hvc1 "
       "-pix_fmt yuv420p -colorspace bt709",
       0, 0, 256, 128},
      {"small.mp4", "-f lavfi -i testsrc2=size=176x144:rate=30:duration=1 -c:v libx264 -pix_fmt yuv420p", 0, 0, 176,
       144},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clip = vt::make_clip(dir, c.name, c.args);
    auto reader = open_ok(clip, 0, c.width, c.height);
    ASSERT_EQ(reader.output_width, std::uint64_t(c.ref_w));
    ASSERT_EQ(reader.output_height, std::uint64_t(c.ref_h));
    const Decoded ours = read_all(reader);
    const auto theirs = ffmpeg_frames(clip, c.ref_w, c.ref_h);
    ASSERT_EQ(ours.frames.size(), theirs.size());
    double worst = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i)
      worst = std::max(worst, mean_colour_difference(ours.frames[i], theirs[i]));
    EXPECT_LT(worst, 1.5);
    const double period = 1 / reader.frame_rate;
    for (std::size_t i = 0; i < ours.times.size(); ++i) EXPECT_NEAR(ours.times[i], i * period, 1e-3);
    EXPECT_NEAR(reader.duration_seconds, 1.0, 0.05);
    EXPECT_EQ(ours.frames.front()[3], 255) << "opaque";
  }
}

// The clip's frames decoded by libavcodec and scaled by libswscale on the
// calling thread alone, with the matrix and range the clip is tagged with.
std::vector<std::vector<std::uint8_t>> one_thread_frames(const std::filesystem::path& clip, int w, int h) {
  AVFormatContext* format = nullptr;
  EXPECT_EQ(avformat_open_input(&format, clip.c_str(), nullptr, nullptr), 0);
  EXPECT_GE(avformat_find_stream_info(format, nullptr), 0);
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodecParameters* parameters = format->streams[stream]->codecpar;
  AVCodecContext* decoder = avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id));
  avcodec_parameters_to_context(decoder, parameters);
  decoder->thread_count = 1;
  EXPECT_EQ(avcodec_open2(decoder, decoder->codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* scaler = nullptr;
  std::vector<std::vector<std::uint8_t>> frames;
  auto take_ready = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) {
      scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format), w, h,
                                    AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
      sws_setColorspaceDetails(scaler, sws_getCoefficients(frame->colorspace), frame->color_range == AVCOL_RANGE_JPEG,
                               sws_getCoefficients(AVCOL_SPC_BT709), 1, 0, 1 << 16, 1 << 16);
      std::vector<std::uint8_t>& out = frames.emplace_back(std::size_t(w) * h * 4);
      std::uint8_t* planes[4] = {out.data()};
      const int strides[4] = {w * 4};
      EXPECT_EQ(sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides), h);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
    av_packet_unref(packet);
    take_ready();
  }
  avcodec_send_packet(decoder, nullptr);
  take_ready();
  sws_freeContext(scaler);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return frames;
}

// The reader splits its scaling over threads: every row, at the ends of the
// threads' bands too, in every frame, is the one-thread scaler's to the byte,
// whatever colour matrix and range the frames carry.
TEST(VideoReader, ScaledRowsAreTheOneThreadScalersBytes) {
  vt::TempDir dir;
  struct Case {
    const char* name;
    const char* tags;
    int width, height;
  } cases[] = {
      {"bt709.mp4", "-pix_fmt yuv420p -colorspace bt709 -color_range tv", 333, 167},
      {"bt601-full.mp4", "-pix_fmt yuvj420p -colorspace bt470bg -color_range pc", 640, 320},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clip = vt::make_clip(
        dir, c.name, std::string("-f lavfi -i testsrc2=size=1280x640:rate=10:duration=1 -c:v libx264 ") + c.tags);
    auto reader = open_ok(clip, 0, c.width, c.height);
    const Decoded ours = read_all(reader);
    const auto reference = one_thread_frames(clip, c.width, c.height);
    ASSERT_EQ(ours.frames.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) EXPECT_TRUE(ours.frames[i] == reference[i]) << "frame " << i;
  }
}

// The reader's scalers keep off the horizontal filter that gathers its pixels;
// their rows are those of a scaler free to use every form the processor has,
// down to the scan's size and up to it.
TEST(VideoReader, ScaledRowsAreTheGatheringScalersBytes) {
  vt::TempDir dir;
  const auto clip = vt::make_clip(
      dir, "texture.mp4",
      "-f lavfi -i testsrc2=size=1280x640:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p -colorspace bt709");
  for (const auto& [width, height] : {std::pair{320, 160}, std::pair{1920, 960}}) {
    SCOPED_TRACE(width);
    auto reader = open_ok(clip, 0, width, height);
    const Decoded ours = read_all(reader);
    av_force_cpu_flags(-1);  // what the processor has, gathers included
    const auto reference = one_thread_frames(clip, width, height);
    ASSERT_EQ(ours.frames.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) EXPECT_TRUE(ours.frames[i] == reference[i]) << "frame " << i;
  }
}

// A band of rows, at the ends of the frame and across the scaler threads'
// bands, holds the whole frame's bytes there and leaves the other rows as they
// were; a band outside the frame is refused without taking a frame.
TEST(VideoReader, ABandOfRowsIsTheWholeFramesRowsThereAndNothingElse) {
  vt::TempDir dir;
  const auto clip = vt::make_clip(
      dir, "band.mp4",
      "-f lavfi -i testsrc2=size=1280x640:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p -colorspace bt709");
  constexpr int kW = 333, kH = 167;
  const auto reference = one_thread_frames(clip, kW, kH);
  const std::pair<std::uint32_t, std::uint32_t> bands[] = {{0, 1}, {41, 83}, {40, 87}, {166, 1}, {0, kH}};
  auto reader = open_ok(clip, 0, kW, kH);
  const std::size_t row_bytes = kW * 4;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const auto [first, count] = bands[i % std::size(bands)];
    SCOPED_TRACE(::testing::Message() << "frame " << i << " rows " << first << " + " << count);
    std::vector<std::uint8_t> frame(reader.frame_bytes(), 0xab);
    auto t = read_native_video_rows(reader, frame, {}, first, count);
    ASSERT_TRUE(t && *t) << (t ? "ended early" : t.error().message());
    std::vector<std::uint8_t> expected(frame.size(), 0xab);
    std::copy_n(reference[i].begin() + first * row_bytes, count * row_bytes, expected.begin() + first * row_bytes);
    EXPECT_TRUE(frame == expected);
  }

  auto again = open_ok(clip, 0, kW, kH);
  for (const auto& [first, count] : {std::pair{0u, 0u}, std::pair{166u, 2u}, std::pair{167u, 1u}}) {
    std::vector<std::uint8_t> frame(again.frame_bytes());
    auto refused = read_native_video_rows(again, frame, {}, first, count);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The frame has no such rows.");
  }
  std::vector<std::uint8_t> frame(again.frame_bytes());
  ASSERT_TRUE(read_native_video_frame(again, frame).value_or(std::nullopt));
  EXPECT_TRUE(frame == reference.front());
}

// A file of two square video tracks (a first and a second lens), and the same
// with the tracks the other way round.
std::filesystem::path two_track_clip(const vt::TempDir& dir, const std::string& name, const char* first,
                                     const char* second) {
  return vt::make_clip(dir, name,
                       std::string("-f lavfi -i ") + first + " -f lavfi -i " + second +
                           " -map 0:v -map 1:v -c:v libx264 -pix_fmt yuv420p -g 5");
}

TEST(VideoReader, TwoLensTracksComeInTheirTrackOrder) {
  vt::TempDir dir;
  const char* red = "color=c=red:size=96x96:rate=10:duration=1";
  const char* texture = "testsrc2=size=96x96:rate=10:duration=1";
  for (bool swapped : {false, true}) {
    const auto clip =
        two_track_clip(dir, swapped ? "swapped.mp4" : "lenses.mp4", swapped ? texture : red, swapped ? red : texture);
    auto reader = open_ok(clip, 2, 64, 999);
    EXPECT_EQ(reader.output_height, 64u) << "lens frames are square";
    std::vector<std::uint8_t> a(reader.frame_bytes()), b(reader.frame_bytes());
    ASSERT_EQ(read_native_video_frame(reader, a, b).value_or(std::nullopt), 0.0);
    const std::uint8_t* plain = swapped ? b.data() : a.data();
    EXPECT_GT(plain[2], 200);  // the red track is the red lens frame
    EXPECT_LT(plain[1], 40);
    // The second buffer is required for two lenses.
    EXPECT_EQ(read_native_video_frame(reader, a).error(), "The frame buffer is too small.");
  }
  // The sizes of the 2nd and 3rd samples tell the tracks apart.
  const auto table = mp4_video_track_sample_sizes((dir / "lenses.mp4").string());
  ASSERT_EQ(table.size(), 2u);
  EXPECT_NE(table[0], table[1]);
}

TEST(VideoReader, LensFilesAndFailuresNamed) {
  vt::TempDir dir;
  const auto left = vt::make_clip(dir, "left.mp4",
                                  "-f lavfi -i testsrc2=size=80x80:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p");
  const auto right = vt::make_clip(
      dir, "right.mp4", "-f lavfi -i color=c=blue:size=80x80:rate=10:duration=0.5 -c:v libx264 -pix_fmt yuv420p");
  const auto wide = vt::make_clip(dir, "wide.mp4",
                                  "-f lavfi -i testsrc2=size=160x80:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p");
  auto pair = open_ok(left, 2, 0, 0, 0, 0, right.string());
  EXPECT_EQ(pair.output_width, 80u);
  const Decoded lens = read_all(pair, true);
  EXPECT_EQ(lens.frames.size(), 5u) << "the shorter lens ends the pair";
  EXPECT_GT(lens.frames[0][0], 200);  // blue

  vt::write_file(dir / "notes.mp4", vt::text("not a video at all, just words"));
  auto bytes = vt::read_file(left);
  bytes.resize(bytes.size() / 3);
  vt::write_file(dir / "cut.mp4", bytes);
  struct Case {
    std::filesystem::path path;
    int mode;
    std::optional<std::string> second;
    std::string message;
  } failures[] = {
      {dir / "notes.mp4", 0, std::nullopt, "This file has no video Lumivora can read."},
      {dir / "missing.mp4", 0, std::nullopt, "The video can't be opened: no such file or directory"},
      {wide, 2, std::nullopt, "This recording's two lenses can't be read."},
      {left, 2, (dir / "missing.mp4").string(),
       "This recording's second lens can't be opened: no such file or directory"},
      {left, 0, std::string("a\0b", 3), "The video's path can't be read."},
  };
  for (const auto& c : failures) {
    auto opened = open_native_video_reader(c.path.string(), c.second, c.mode, 0, 0, 0, 0);
    ASSERT_FALSE(opened) << c.message;
    EXPECT_EQ(opened.error(), c.message);
  }
  // A file cut short either refuses to open or stops with a message; it never
  // delivers a frame past what is there.
  auto cut = open_native_video_reader((dir / "cut.mp4").string(), std::nullopt, 0, 0, 0, 0, 0);
  if (cut) {
    std::vector<std::uint8_t> frame(cut->frame_bytes());
    for (int i = 0; i < 20; ++i) {
      auto t = read_native_video_frame(*cut, frame);
      if (!t) {
        EXPECT_FALSE(t.error().message().empty());
        break;
      }
      if (!*t) break;
    }
  } else {
    EXPECT_FALSE(cut.error().message().empty());
  }
}

TEST(VideoReader, TimeWindowAndTheFlatEntryPoints) {
  vt::TempDir dir;
  const auto clip = vt::make_clip(
      dir, "ten.mp4", "-f lavfi -i testsrc2=size=64x32:rate=10:duration=2 -c:v libx264 -pix_fmt yuv420p -g 4");
  // From 0.48 s (a frame 0.02 s early is within a quarter period) for 0.5 s:
  // the frame at 0.98 s is in, the one at 1.0 s would end the window.
  auto window = open_ok(clip, 0, 0, 0, 0.48, 0.5);
  const Decoded got = read_all(window);
  ASSERT_FALSE(got.times.empty());
  EXPECT_NEAR(got.times.front(), 0.5, 1e-6);
  EXPECT_NEAR(got.times.back(), 0.9, 1e-6);
  std::vector<std::uint8_t> frame(window.frame_bytes());
  EXPECT_EQ(read_native_video_frame(window, frame).value_or(1.0), std::nullopt) << "ended stays ended";

  char error[8];
  std::memset(error, 'x', sizeof error);
  EXPECT_EQ(native_video_read(nullptr, nullptr, nullptr, nullptr, error, sizeof error), -1);
  EXPECT_EQ(error[0], 'x') << "a null handle writes no message";
  EXPECT_EQ(native_video_open((dir / "missing.mp4").c_str(), nullptr, 0, 0, 0, 0, 0, nullptr, error, 1), nullptr);
  EXPECT_EQ(error[0], 0) << "a one-byte buffer holds only the end";
  EXPECT_EQ(native_video_open((dir / "missing.mp4").c_str(), nullptr, 0, 0, 0, 0, 0, nullptr, error, sizeof error),
            nullptr);
  EXPECT_STREQ(error, "The vid");
  EXPECT_EQ(native_video_available(), 1);
}

TEST(LensTrackOrder, BoxesAndCertainMatches) {
  // size 1: a 64-bit size in bytes 8..15; size 0: to the end of the parent.
  const std::vector<std::uint8_t> boxes = {0,  0, 0, 1, 't', 'r', 'a', 'k', 0,   0,   0,   0, 0, 0, 0,
                                           18, 7, 7, 0, 0,   0,   0,   't', 'r', 'a', 'k', 9, 9, 9};
  const auto found = find_child_boxes(boxes, "trak");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].start, 16u);
  EXPECT_EQ(found[0].length, 2u);
  EXPECT_EQ(found[1].start, 26u);
  EXPECT_EQ(found[1].length, 3u);

  using S = TrackSampleSizes;
  const std::vector<S> tracks = {{10, 11}, {20, 21}, {30, 31}};
  const std::vector<std::optional<S>> streams = {S{30, 31}, S{10, 11}, S{20, 21}};
  EXPECT_EQ(match_streams_to_tracks(tracks, streams), (std::vector<std::size_t>{2, 0, 1}));
  const std::vector<S> same = {{5, 6}, {5, 6}};
  EXPECT_EQ(match_streams_to_tracks(same, std::vector<std::optional<S>>{S{5, 6}, S{5, 6}}), std::nullopt);
  EXPECT_EQ(match_streams_to_tracks(tracks, std::vector<std::optional<S>>{S{10, 11}, std::nullopt}), std::nullopt);
  EXPECT_EQ(match_streams_to_tracks({}, std::vector<std::optional<S>>{S{10, 11}}), std::nullopt);
}

}  // namespace

}  // namespace video_reader_cases
