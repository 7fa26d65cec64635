// Scaling a decoded frame to the output size as B, G, R, A rows. At the sizes
// of camera recordings this is the reader's largest serial step, so the scaler
// splits the output rows over a few slice threads of its own; each row is
// computed exactly as on one thread.
extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "video_reader/reader_state.h"

namespace lumivora::video_reader {
namespace {

constexpr const char* kUnexpectedSize = "The video's frames came at an unexpected size.";

// The decoder's own threads take the rest of the processors; on two cores the
// scaler stays on the reading thread.
int scaler_threads() {
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(processors / 2, 1, 4);
}

// The horizontal scaler's 256-bit form gathers its source pixels, and measured
// a quarter slower than its 128-bit form, which computes the same values. The
// form is picked when a scaler is set up; code that heeds the flag takes a
// form without gathers, of the same results.
void avoid_gathering_scalers() {
  static std::once_flag once;
  std::call_once(once, [] { av_force_cpu_flags(av_get_cpu_flags() | AV_CPU_FLAG_SLOW_GATHER); });
}

SwsContext* new_scaler(const AVFrame& f, int width, int height) {
  avoid_gathering_scalers();
  SwsContext* scaler = sws_alloc_context();
  if (!scaler) return nullptr;
  const std::pair<const char*, std::int64_t> options[] = {
      {"srcw", f.width},          {"srch", f.height},
      {"src_format", f.format},   {"dstw", width},
      {"dsth", height},           {"dst_format", AV_PIX_FMT_BGRA},
      {"sws_flags", SWS_BICUBIC}, {"threads", scaler_threads()},
  };
  bool set = true;
  for (const auto& [name, value] : options) set = set && av_opt_set_int(scaler, name, value, 0) >= 0;
  if (!set || sws_init_context(scaler, nullptr, nullptr) < 0) {
    sws_freeContext(scaler);
    return nullptr;
  }
  return scaler;
}

// The scaler for this frame: the slot's own while the frame's size and format
// stay, its colour conversion set for the frame's matrix and range.
SwsContext* scaler_for(const ReaderState& reader, FrameScaler& s, const AVFrame& f) {
  if (!s.context || s.width != f.width || s.height != f.height || s.format != f.format) {
    s.context.reset(new_scaler(f, reader.output_width, reader.output_height));
    s.width = f.width, s.height = f.height, s.format = f.format;
    s.matrix = s.full_range = -1;
  }
  if (!s.context) return nullptr;
  // The frame's own colour matrix; untagged video is BT.601 up to 576 rows, BT.709 above.
  int matrix = f.colorspace;
  if (matrix == AVCOL_SPC_UNSPECIFIED || matrix == AVCOL_SPC_RESERVED)
    matrix = f.height <= 576 ? AVCOL_SPC_SMPTE170M : AVCOL_SPC_BT709;
  const int full_range = f.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  if (matrix != s.matrix || full_range != s.full_range) {
    sws_setColorspaceDetails(s.context.get(), sws_getCoefficients(matrix), full_range,
                             sws_getCoefficients(AVCOL_SPC_BT709), 1, 0, 1 << 16, 1 << 16);
    s.matrix = matrix, s.full_range = full_range;
  }
  return s.context.get();
}

void keep_caller_memory(void*, std::uint8_t*) {}

// The band widened to the rows the scaler hands out together. Each output row
// is computed from the whole source frame alone, so a band's rows are those of
// the whole frame.
int receive_rows(SwsContext* scaler, RowBand rows, int height) {
  const int align = static_cast<int>(sws_receive_slice_alignment(scaler));
  const int first = rows.first / align * align;
  const int end = std::min((rows.first + rows.count + align - 1) / align * align, height);
  return sws_receive_slice(scaler, static_cast<unsigned>(first), static_cast<unsigned>(end - first));
}

}  // namespace

std::expected<void, std::string> scale_frame(const ReaderState& reader, LensStreamSlot& slot, RowBand rows,
                                             std::uint8_t* destination) {
  const AVFrame& source = *slot.sample;
  SwsContext* scaler = scaler_for(reader, slot.scaler, source);
  if (!scaler) return Failure(kUnexpectedSize);
  // The caller's rows, lent to a frame so the scaler writes into them directly.
  FramePtr target(av_frame_alloc());
  if (!target) return Failure(kStoppedReading);
  const int stride = reader.output_width * 4;
  const auto bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(reader.output_height);
  target->buf[0] = av_buffer_create(destination, bytes, keep_caller_memory, nullptr, 0);
  if (!target->buf[0]) return Failure(kStoppedReading);
  target->data[0] = destination;
  target->linesize[0] = stride;
  target->width = reader.output_width;
  target->height = reader.output_height;
  target->format = AV_PIX_FMT_BGRA;
  if (sws_frame_start(scaler, target.get(), &source) < 0) return Failure(kUnexpectedSize);
  int status = sws_send_slice(scaler, 0, static_cast<unsigned>(source.height));
  if (status >= 0) status = receive_rows(scaler, rows, reader.output_height);
  sws_frame_end(scaler);
  if (status < 0) return Failure(kUnexpectedSize);
  return {};
}

}  // namespace lumivora::video_reader
