#pragma once
// The recording's frames read ahead on a thread of the scan's own: the reader
// decodes and scales the next frames into a ring of buffers while the scan
// works on this one. Frames, failures and the end come in the reader's order.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "models/failure.h"
#include "tour/stage_queue.h"
#include "video/native_video.h"

namespace lumivora::tour {

class FramesAhead {
 public:
  struct Frame {
    std::span<const std::uint8_t> first, second;  // valid until the next call of next()
    double time = 0;
  };
  using Read = Outcome<std::optional<Frame>>;

  FramesAhead(video::OpenedNativeVideo& reader, bool two_lenses);
  ~FramesAhead();
  FramesAhead(const FramesAhead&) = delete;
  FramesAhead& operator=(const FramesAhead&) = delete;

  // The next frame; the buffer of the one before goes back to the reader.
  Read next();

 private:
  // The frame being worked on and the one being read. The motion's chain sets
  // the pace: a deeper ring measured no faster (and a third buffer upset
  // LeakSanitizer's scan at exit after a cancelled scan).
  static constexpr std::size_t kBuffers = 2;
  struct Buffer {
    std::vector<std::uint8_t> first, second;
  };
  struct Filled {
    std::size_t buffer = 0;
    Outcome<std::optional<double>> read;
  };

  void read_all();

  video::OpenedNativeVideo& reader_;
  std::array<Buffer, kBuffers> buffers_;
  StageQueue<std::size_t> empty_{kBuffers};
  StageQueue<Filled> filled_{kBuffers};
  std::optional<std::size_t> taken_;
  std::jthread thread_;  // last: joined before the queues and buffers go
};

}  // namespace lumivora::tour
