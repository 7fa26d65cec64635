/*
 * Buffer numbers circulate between two queues. read_all(), on its own thread, takes an empty one,
 * reads a frame into that buffer and queues the outcome; next() lends the buffer out and gives it
 * back on the following call. A failure or the end of the video is queued like a frame, so it
 * reaches the scan after the frames before it.
 */
#include "tour/frames_ahead.h"

namespace lumivora::tour {

FramesAhead::FramesAhead(video::OpenedNativeVideo& reader, bool two_lenses, RowsOf rows_of)
    : reader_(reader), rows_of_(std::move(rows_of)) {
  for (std::size_t i = 0; i < kBuffers; ++i) {
    buffers_[i].first.resize(reader.frame_bytes());
    if (two_lenses) buffers_[i].second.resize(reader.frame_bytes());
    empty_.push(i);
  }
  thread_ = std::jthread([this] { read_all(); });
}

FramesAhead::~FramesAhead() {
  // The thread is joined only after this body, so both queues are given up first to let read_all()
  // end.
  empty_.abandon();
  filled_.abandon();
}

FramesAhead::Read FramesAhead::next() {
  if (taken_) empty_.push(*std::exchange(taken_, std::nullopt));
  std::optional<Filled> filled = filled_.pop();
  if (!filled) return std::optional<Frame>{};
  if (!filled->read) return std::unexpected(std::move(filled->read.error()));
  if (!*filled->read) return std::optional<Frame>{};
  taken_ = filled->buffer;
  const Buffer& buffer = buffers_[filled->buffer];
  return std::optional(Frame{buffer.first, buffer.second, **filled->read, filled->rows});
}

void FramesAhead::read_all() {
  for (std::uint64_t index = 0; std::optional<std::size_t> at = empty_.pop(); ++index) {
    Buffer& buffer = buffers_[*at];
    const Rows rows = rows_of_(index);
    auto read = rows.whole()
                    ? video::read_native_video_frame(reader_, buffer.first, buffer.second)
                    : video::read_native_video_rows(reader_, buffer.first, buffer.second, rows.first, rows.count);
    // The last outcome is pushed too, so that next() can report it.
    const bool last = !read || !*read;
    if (!filled_.push({*at, rows, std::move(read)}) || last) break;
  }
  filled_.close();
}

}  // namespace lumivora::tour
