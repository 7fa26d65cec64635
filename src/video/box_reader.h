#pragma once
// Walkers over ISO base media (MP4/QuickTime) boxes held in memory. Positions
// are counted in the caller's coordinate system: a buffer's first byte has
// position `base`. A walk never fails; it stops at the first unreadable box.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "video/byte_order.h"

namespace lumivora::video {

using FourCC = std::array<std::uint8_t, 4>;

constexpr FourCC fourcc(const char (&s)[5]) {
  return {static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]), static_cast<std::uint8_t>(s[2]),
          static_cast<std::uint8_t>(s[3])};
}

struct Mp4Box {
  std::uint64_t offset = 0;
  std::uint64_t header_size = 0;
  std::uint64_t size = 0;
  FourCC box_type{};
};

// A span of bytes together with the position of its first byte.
struct BoxRegion {
  ByteView bytes;
  std::uint64_t base = 0;
};

// One box header from its first (up to 16) bytes, with `remaining` bytes from
// its start to the end of what holds it; nullopt when it can't be a box there.
std::optional<Mp4Box> read_box_header(ByteView head, std::uint64_t remaining, std::uint64_t offset);
std::vector<Mp4Box> parse_mp4_boxes(ByteView bytes, std::uint64_t base);
// Payload of a box found in `bytes` (whose first byte is at `base`); empty when
// the box does not lie inside the buffer.
BoxRegion box_payload(ByteView bytes, std::uint64_t base, const Mp4Box& box);
std::optional<Mp4Box> find_box(ByteView bytes, std::uint64_t base, FourCC type);
std::optional<BoxRegion> find_box_path(ByteView bytes, std::uint64_t base, std::initializer_list<FourCC> path);
// Payload of the first box between positions start and end of the buffer.
std::optional<BoxRegion> first_box_payload(ByteView bytes, std::uint64_t start, std::uint64_t end);

inline std::vector<Mp4Box> parse_mp4_boxes(const BoxRegion& r) { return parse_mp4_boxes(r.bytes, r.base); }
inline BoxRegion box_payload(const BoxRegion& r, const Mp4Box& box) { return box_payload(r.bytes, r.base, box); }
inline std::optional<BoxRegion> find_box_path(const BoxRegion& r, std::initializer_list<FourCC> path) {
  return find_box_path(r.bytes, r.base, path);
}
// The payload of the first child of `type` in a region, if any.
std::optional<BoxRegion> find_child_payload(const BoxRegion& r, FourCC type);

}  // namespace lumivora::video
