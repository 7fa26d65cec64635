// Reading forward: packets demuxed from each file feed the decoders of its
// slots; each slot takes frames in time order inside the window, and two
// lenses are delivered only as a pair of the same moment.
#include <cstring>

#include "video_reader/reader_state.h"

namespace lumivora::video_reader {
namespace {

// Both the file and the index are compared, because two files can use the same stream index. Null
// means that no slot reads this stream.
LensStreamSlot* slot_of(ReaderState& reader, const SourceFile& source, int stream_index) {
  for (int i = 0; i < reader.stream_count; ++i)
    if (reader.slots[i].source == &source && reader.slots[i].stream.stream_index == stream_index)
      return &reader.slots[i];
  return nullptr;
}

std::string stopped(int status) { return "The video stopped reading" + status_suffix(status); }

// Moves every frame the decoder has ready into the slot's waiting list.
std::expected<void, std::string> drain_ready_frames(LensStreamSlot& slot) {
  for (;;) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return Failure(stopped(AVERROR(ENOMEM)));
    const int status = avcodec_receive_frame(slot.decoder.get(), frame.get());
    // EAGAIN means the decoder wants more input and EOF that it is fully flushed; neither is a
    // failure here.
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return {};
    if (status < 0) return Failure(stopped(status));
    slot.waiting.push_back(std::move(frame));
  }
}

// A null packet starts the decoder's flush. When the decoder is full, its finished frames are
// moved to the waiting list to make room and the packet is offered once more.
std::expected<void, std::string> send_packet(LensStreamSlot& slot, const AVPacket* packet) {
  for (int tries = 0; tries < 2; ++tries) {
    const int status = avcodec_send_packet(slot.decoder.get(), packet);
    if (status >= 0 || status == AVERROR_EOF) return {};
    if (status != AVERROR(EAGAIN)) return Failure(stopped(status));
    if (auto drained = drain_ready_frames(slot); !drained) return drained;
  }
  return Failure(kStoppedReading);
}

// Demuxes one packet of the slot's file and hands it to the slot it belongs to.
std::expected<void, std::string> feed_one_packet(ReaderState& reader, SourceFile& source) {
  AVPacket* packet = reader.packet.get();
  const int status = av_read_frame(source.format.get(), packet);
  if (status == AVERROR_EOF) {
    // Decoders hold back frames until they are flushed, so every slot fed by this file gets the
    // null packet.
    source.at_end = true;
    for (int i = 0; i < reader.stream_count; ++i)
      if (reader.slots[i].source == &source)
        if (auto sent = send_packet(reader.slots[i], nullptr); !sent) return sent;
    return {};
  }
  if (status < 0) return Failure(stopped(status));
  LensStreamSlot* target = slot_of(reader, source, packet->stream_index);
  // Starts out as success, so a packet of a stream without a slot is simply skipped. The result is
  // kept until after the unref because the reader reuses this one packet.
  std::expected<void, std::string> sent;
  if (target) sent = send_packet(*target, packet);
  av_packet_unref(packet);
  return sent;
}

// The slot's next decoded frame, or none at the end of its stream.
std::expected<FramePtr, std::string> next_decoded_frame(ReaderState& reader, LensStreamSlot& slot) {
  // Each pass feeds at most one packet, so the limit bounds how far the file is read in search of
  // a single frame.
  for (int tries = 0; tries < kMaxTries; ++tries) {
    // Waiting frames left the decoder earlier than any it still holds, so taking them first
    // preserves the order.
    if (!slot.waiting.empty()) {
      FramePtr frame = std::move(slot.waiting.front());
      slot.waiting.pop_front();
      return frame;
    }
    FramePtr frame(av_frame_alloc());
    if (!frame) return Failure(stopped(AVERROR(ENOMEM)));
    const int status = avcodec_receive_frame(slot.decoder.get(), frame.get());
    if (status == 0) return frame;
    if (status == AVERROR_EOF) return FramePtr{};
    if (status != AVERROR(EAGAIN)) return Failure(stopped(status));
    if (slot.source->at_end) return FramePtr{};
    // The packet may belong to another slot of the same file, or may not complete a frame yet,
    // hence the loop.
    if (auto fed = feed_one_packet(reader, *slot.source); !fed) return Failure(fed.error());
  }
  return Failure(kStoppedReading);
}

// Falls back from FFmpeg's estimate to the frame's own timestamp and then to 0. A timestamp of
// 45000 in a 1/90000 time base becomes half of kTicksPerSecond.
std::int64_t frame_time(const LensStreamSlot& slot, const AVFrame& frame) {
  const AVStream* stream = slot.source->format->streams[slot.stream.stream_index];
  std::int64_t pts = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
  if (pts == AV_NOPTS_VALUE) pts = 0;
  return av_rescale_q(pts, stream->time_base, AVRational{1, static_cast<int>(kTicksPerSecond)});
}

}  // namespace

// Fills the slot with its next frame inside the window or marks it as ended. Success alone doesn't
// mean there is a sample, so the caller has to check ended.
std::expected<void, std::string> read_next_sample(ReaderState& reader, LensStreamSlot& slot) {
  // A frame slightly before the window still counts: with a start of 1000 and a tolerance of 100,
  // times from 950 on are taken.
  const std::int64_t earliest = reader.window_start - reader.sync_tolerance / 2;
  for (int tries = 0; tries < kMaxTries; ++tries) {
    auto frame = next_decoded_frame(reader, slot);
    if (!frame) return Failure(frame.error());
    if (!*frame) {
      slot.ended = true;
      return {};
    }
    const std::int64_t time = frame_time(slot, **frame);
    if (time < earliest) continue;
    // The end is exclusive, and passing it is treated just like the end of the stream.
    if (time >= reader.window_end) {
      slot.ended = true;
      return {};
    }
    slot.sample = std::move(*frame);
    slot.sample_time = time;
    return {};
  }
  return Failure(kStoppedReading);
}

// Gives true for a delivered frame or pair and false once a lens has ended. Samples stay in their
// slots between passes, so only the lens that lags is read further.
std::expected<bool, std::string> read_frames(ReaderState& reader, std::uint8_t* buffer, std::uint8_t* second_buffer,
                                             RowBand rows, double* time_seconds) {
  for (int pass = 0; pass < kMaxTries; ++pass) {
    for (int i = 0; i < reader.stream_count; ++i) {
      LensStreamSlot& slot = reader.slots[i];
      if (!slot.sample && !slot.ended)
        if (auto read = read_next_sample(reader, slot); !read) return Failure(read.error());
    }
    // One ended lens ends the reading for both, since no further pair can form.
    for (int i = 0; i < reader.stream_count; ++i)
      if (reader.slots[i].ended) return false;
    if (reader.stream_count == 2) {
      const std::int64_t t1 = reader.slots[0].sample_time, t2 = reader.slots[1].sample_time;
      // The earlier frame is dropped so that its lens can catch up. With a tolerance of 10 and t2
      // at 115, a t1 of 100 is dropped while 105 makes a pair.
      if (t1 < t2 - reader.sync_tolerance) {
        reader.slots[0].sample.reset();
        continue;
      }
      if (t2 < t1 - reader.sync_tolerance) {
        reader.slots[1].sample.reset();
        continue;
      }
    }
    if (time_seconds) *time_seconds = static_cast<double>(reader.slots[0].sample_time) / kTicksPerSecond;
    std::uint8_t* destinations[2] = {buffer, second_buffer};
    std::expected<void, std::string> copied;
    // A null destination skips that lens, though its frame is still used up below.
    for (int i = 0; i < reader.stream_count && copied; ++i)
      if (destinations[i]) copied = scale_frame(reader, reader.slots[i], rows, destinations[i]);
    // Released even when copying failed, so the next call moves on to a new frame.
    for (int i = 0; i < reader.stream_count; ++i) reader.slots[i].sample.reset();
    if (!copied) return Failure(copied.error());
    return true;
  }
  return Failure(kStoppedReading);
}

}  // namespace lumivora::video_reader
