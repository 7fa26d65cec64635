/*
 * Sorts JPEG APP segments into Exif, XMP and ICC data by their marker and the header string that
 * opens the payload, and builds such payloads for writing. Reading copies what it keeps into the
 * returned metadata, so the result does not depend on the segment spans afterwards. A colour
 * profile may span several segments; the writer numbers its chunks from 1 and the reader joins
 * them by those numbers. Both directions share the same header constants, so a change to one
 * affects what can be read back.
 */
#include "photo_engine/jpeg_markers.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace lumivora::photo_engine {

namespace {

// The explicit length keeps the NUL bytes in the view; built from the bare literal, it would end
// at the first NUL and match too little.
constexpr std::string_view kExifHeader("Exif\0\0", 6);
constexpr std::string_view kXmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kIccHeader("ICC_PROFILE\0", 12);
// Two bytes after the header hold the chunk number and the chunk count, which leaves 65533 - 12 -
// 2 = 65519 bytes of profile per segment.
constexpr std::size_t kIccChunkData = kMaxJpegSegmentPayload - kIccHeader.size() - 2;

// The size test comes first so that memcmp never reads beyond a payload shorter than the prefix.
bool starts_with(std::span<const std::uint8_t> data, std::string_view prefix) {
  return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

std::vector<std::uint8_t> with_header(std::string_view header, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

SourceMetadata read_jpeg_metadata(std::span<const JpegAppSegment> segments) {
  SourceMetadata metadata;
  std::map<int, std::span<const std::uint8_t>> icc_chunks;
  int icc_count = 0;
  for (const JpegAppSegment& segment : segments) {
    const auto payload = segment.payload;
    if (segment.marker == 0xE1 && starts_with(payload, kExifHeader)) {
      metadata.exif_blocks.emplace_back(payload.begin() + kExifHeader.size(), payload.end());
    } else if (segment.marker == 0xE1 && starts_with(payload, kXmpHeader)) {
      auto body = payload.subspan(kXmpHeader.size());
      metadata.xmp_packets.emplace_back(reinterpret_cast<const char*>(body.data()), body.size());
    } else if (segment.marker == 0xE2 && starts_with(payload, kIccHeader) && payload.size() > kIccHeader.size() + 2) {
      const int sequence = payload[kIccHeader.size()];
      const int count = payload[kIccHeader.size() + 1];
      // The first usable chunk fixes the count, and later chunks that state another count are
      // skipped.
      if (sequence == 0 || count == 0 || (icc_count != 0 && count != icc_count)) continue;
      icc_count = count;
      // For a repeated sequence number emplace keeps the chunk that came first. The map orders
      // chunks by number, so segments may arrive in any order.
      icc_chunks.emplace(sequence, payload.subspan(kIccHeader.size() + 2));
    }
  }
  // A profile counts only when every chunk 1..count is there exactly once.
  if (icc_count > 0 && static_cast<int>(icc_chunks.size()) == icc_count && icc_chunks.begin()->first == 1 &&
      icc_chunks.rbegin()->first == icc_count) {
    auto profile = std::make_shared<IccProfile>();
    for (const auto& [sequence, chunk] : icc_chunks) profile->insert(profile->end(), chunk.begin(), chunk.end());
    metadata.icc = std::move(profile);
  }
  return metadata;
}

bool jpeg_has_adobe_marker(std::span<const JpegAppSegment> segments) {
  return std::any_of(segments.begin(), segments.end(), [](const JpegAppSegment& segment) {
    return segment.marker == 0xEE && starts_with(segment.payload, "Adobe");
  });
}

std::vector<JpegSegmentPayload> exif_segment(std::span<const std::uint8_t> tiff) {
  // With the 6-byte header, at most 65527 bytes of TIFF data fit.
  if (tiff.empty() || tiff.size() + kExifHeader.size() > kMaxJpegSegmentPayload) return {};
  return {{0xE1, with_header(kExifHeader, tiff)}};
}

std::vector<JpegSegmentPayload> xmp_segment(const std::string& packet) {
  if (packet.size() + kXmpHeader.size() > kMaxJpegSegmentPayload) return {};
  const auto* data = reinterpret_cast<const std::uint8_t*>(packet.data());
  return {{0xE1, with_header(kXmpHeader, {data, packet.size()})}};
}

std::vector<JpegSegmentPayload> icc_segments(std::span<const std::uint8_t> profile) {
  // Rounds up: a profile of 65520 bytes needs two chunks, the second holding a single byte. Beyond
  // 255 chunks the count would not fit in its one byte, so nothing is returned.
  const std::size_t count = (profile.size() + kIccChunkData - 1) / kIccChunkData;
  if (profile.empty() || count > 255) return {};
  std::vector<JpegSegmentPayload> out;
  for (std::size_t i = 0; i < count; ++i) {
    const auto chunk = profile.subspan(i * kIccChunkData, std::min(kIccChunkData, profile.size() - i * kIccChunkData));
    std::vector<std::uint8_t> payload(kIccHeader.begin(), kIccHeader.end());
    payload.push_back(static_cast<std::uint8_t>(i + 1));
    payload.push_back(static_cast<std::uint8_t>(count));
    payload.insert(payload.end(), chunk.begin(), chunk.end());
    out.push_back({0xE2, std::move(payload)});
  }
  return out;
}

}  // namespace lumivora::photo_engine
