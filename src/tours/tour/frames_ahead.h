#pragma once
// The recording's frames read ahead on a thread of the scan's own: the reader
// decodes and scales the next frames into a ring of buffers while the scan
// works on this one. Frames, failures and the end come in the reader's order.
// A frame of which the scan needs only a band of rows is scaled in that band.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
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
  // Output rows [first, first + count) of a frame; a count of 0 is every row.
  struct Rows {
    std::uint32_t first = 0, count = 0;
    bool whole() const { return count == 0; }
  };
  // The rows the scan needs of the frame at this index (0 the first read).
  using RowsOf = std::function<Rows(std::uint64_t index)>;
  struct Frame {
    std::span<const std::uint8_t> first, second;  // valid until the next call of next()
    double time = 0;
    Rows rows;  // the rows that hold this frame; the others may hold an earlier one
  };
  using Read = Outcome<std::optional<Frame>>;

  FramesAhead(video::OpenedNativeVideo& reader, bool two_lenses, RowsOf rows_of);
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
    Rows rows;
    Outcome<std::optional<double>> read;
  };

  void read_all();

  video::OpenedNativeVideo& reader_;
  RowsOf rows_of_;
  std::array<Buffer, kBuffers> buffers_;
  StageQueue<std::size_t> empty_{kBuffers};
  StageQueue<Filled> filled_{kBuffers};
  std::optional<std::size_t> taken_;
  std::jthread thread_;  // last: joined before the queues and buffers go
};

}  // namespace lumivora::tour
