// WebP through libwebp: the first frame placed on its canvas, with the ICCP,
// EXIF and XMP chunks read through the demuxer.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "photo_engine/codecs.h"
#include "photo_engine/exif.h"

namespace lumivora::photo_engine {

namespace {

// The demuxer refers to the input bytes without copying them, so they must outlive this handle.
struct Demuxer {
  WebPDemuxer* handle = nullptr;
  ~Demuxer() {
    if (handle != nullptr) WebPDemuxDelete(handle);
  }
};

// Copies the first chunk with this four-character code, since the iterator only points into the
// file's bytes. A missing chunk gives an empty vector, which read_header treats like an empty
// chunk.
std::vector<std::uint8_t> chunk_bytes(WebPDemuxer* demux, const char* fourcc) {
  WebPChunkIterator iterator;
  std::vector<std::uint8_t> out;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &iterator) != 0) {
    out.assign(iterator.chunk.bytes, iterator.chunk.bytes + iterator.chunk.size);
    WebPDemuxReleaseChunkIterator(&iterator);
  }
  return out;
}

// Leaves the demuxer open in `demux` so that decode_webp can fetch the frame from it; the caller's
// Demuxer closes it, also when this fails.
EngineResult<SourceInfo> read_header(std::span<const std::uint8_t> bytes, Demuxer& demux) {
  const WebPData data{bytes.data(), bytes.size()};
  demux.handle = WebPDemux(&data);
  if (demux.handle == nullptr) return engine_failure("The WebP file is not valid");
  SourceInfo info;
  // The canvas size, not the frame's, is the image size; decode_webp pads a smaller frame to it.
  info.width = WebPDemuxGetI(demux.handle, WEBP_FF_CANVAS_WIDTH);
  info.height = WebPDemuxGetI(demux.handle, WEBP_FF_CANVAS_HEIGHT);
  if (info.width == 0 || info.height == 0) return engine_failure("The WebP image has no pixels");
  if (auto icc = chunk_bytes(demux.handle, "ICCP"); !icc.empty()) {
    info.metadata.icc = std::make_shared<IccProfile>(std::move(icc));
  }
  if (auto exif = chunk_bytes(demux.handle, "EXIF"); !exif.empty()) {
    // Some writers keep the JPEG "Exif\0\0" prefix inside the chunk.
    if (exif.size() > 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif.erase(exif.begin(), exif.begin() + 6);
    info.orientation = exif_orientation(exif);
    info.metadata.exif_blocks.push_back(std::move(exif));
  }
  if (auto xmp = chunk_bytes(demux.handle, "XMP "); !xmp.empty()) {
    info.metadata.xmp_packets.emplace_back(reinterpret_cast<const char*>(xmp.data()), xmp.size());
  }
  return info;
}

}  // namespace

EngineResult<SourceInfo> probe_webp(std::span<const std::uint8_t> bytes) {
  Demuxer demux;
  return read_header(bytes, demux);
}

EngineResult<void> decode_webp(std::span<const std::uint8_t> bytes, const TargetPlanner& plan, RowSink& sink) {
  Demuxer demux;
  auto info = read_header(bytes, demux);
  if (!info) return std::unexpected(info.error());
  (void)plan(*info);  // WebP decodes at full size; the sink reduces it.

  WebPIterator frame;
  // Frames count from 1, so this takes the first frame of an animation and the only one of a still
  // image.
  if (WebPDemuxGetFrame(demux.handle, 1, &frame) == 0) return engine_failure("The WebP file has no frame");
  int width = 0, height = 0;
  std::unique_ptr<std::uint8_t, void (*)(void*)> pixels(
      WebPDecodeRGBA(frame.fragment.bytes, frame.fragment.size, &width, &height), WebPFree);
  // The offsets and the alpha flag are copied out so that the iterator can be released once, ahead
  // of the check for failed decoding.
  const int x_offset = frame.x_offset, y_offset = frame.y_offset;
  // A frame whose size differs from the canvas also counts as having alpha, because canvas pixels
  // it does not cover stay transparent.
  const bool has_alpha =
      frame.has_alpha != 0 || width != static_cast<int>(info->width) || height != static_cast<int>(info->height);
  WebPDemuxReleaseIterator(&frame);
  if (!pixels) return engine_failure("libwebp could not decode the image");

  sink.begin(*info, info->width, info->height, has_alpha);
  std::vector<std::uint8_t> row(std::size_t{info->width} * 4);
  for (std::uint32_t y = 0; y < info->height; ++y) {
    // The buffer is reused, so clearing it removes the previous row; whatever the frame leaves
    // uncovered goes out as transparent black.
    std::fill(row.begin(), row.end(), 0);
    const int frame_y = static_cast<int>(y) - y_offset;
    if (frame_y >= 0 && frame_y < height) {
      // Clips the frame at the right edge: a frame 40 wide at offset 70 on a canvas of 100 shows
      // min(40, 30) = 30 pixels. The source step below still uses the full frame width, as the
      // decoded rows are not clipped.
      const int visible = std::min(width, static_cast<int>(info->width) - x_offset);
      if (visible > 0) {
        std::memcpy(row.data() + std::size_t(x_offset) * 4, pixels.get() + std::size_t(frame_y) * width * 4,
                    std::size_t(visible) * 4);
      }
    }
    sink.row(row.data());
  }
  return {};
}

}  // namespace lumivora::photo_engine
