#include "tour/frames_ahead.h"

namespace lumivora::tour {

FramesAhead::FramesAhead(video::OpenedNativeVideo& reader, bool two_lenses) : reader_(reader) {
  for (std::size_t i = 0; i < kBuffers; ++i) {
    buffers_[i].first.resize(reader.frame_bytes());
    if (two_lenses) buffers_[i].second.resize(reader.frame_bytes());
    empty_.push(i);
  }
  decoding_ = std::jthread([this] { decode_all(); });
  scaling_ = std::jthread([this] { scale_all(); });
}

FramesAhead::~FramesAhead() {
  empty_.abandon();
  decoded_.abandon();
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
  return std::optional(Frame{buffer.first, buffer.second, **filled->read});
}

void FramesAhead::decode_all() {
  for (;;) {
    Decoded decoded = video::decode_native_video_frame(reader_);
    const bool last = !decoded || !*decoded;
    if (!decoded_.push(std::move(decoded)) || last) break;
  }
  decoded_.close();
}

void FramesAhead::scale_all() {
  while (std::optional<std::size_t> at = empty_.pop()) {
    std::optional<Decoded> decoded = decoded_.pop();
    if (!decoded) break;
    auto read = scale(std::move(*decoded), buffers_[*at]);
    const bool last = !read || !*read;
    if (!filled_.push({*at, std::move(read)}) || last) break;
  }
  filled_.close();
}

// The decoded frame's time once it is in the buffer; the end and failures as they came.
std::expected<std::optional<double>, std::string> FramesAhead::scale(Decoded decoded, Buffer& buffer) {
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (!*decoded) return std::optional<double>{};
  if (auto scaled = video::scale_native_video_frame(reader_, **decoded, buffer.first, buffer.second); !scaled)
    return std::unexpected(std::move(scaled.error()));
  return std::optional((*decoded)->time);
}

}  // namespace lumivora::tour
