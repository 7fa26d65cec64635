/*
 * Splits a buffer into MP4 boxes and narrows it down to the payload of a chosen one.
 * parse_mp4_boxes steps from header to header, the find functions search its result, and
 * box_payload turns a hit into a region that can be searched in turn, with positions still in the
 * caller's coordinates.
 */
#include "video/box_reader.h"

#include <algorithm>

namespace lumivora::video {

std::optional<Mp4Box> read_box_header(ByteView head, std::uint64_t remaining, std::uint64_t offset) {
  if (head.size() < 8) return std::nullopt;
  std::uint64_t size = be32(head, 0);
  std::uint64_t header = 8;
  // Size 1 means that a 64-bit size follows the type, which makes the header 16 bytes long.
  if (size == 1) {
    if (head.size() < 16) return std::nullopt;
    size = be64(head, 8);
    if (size < 16) return std::nullopt;
    header = 16;
  } else if (size == 0) {
    // Size 0 means that the box runs to the end of what holds it.
    size = remaining;
  } else if (size < 8) {
    return std::nullopt;
  }
  if (size > remaining) return std::nullopt;
  return Mp4Box{offset, header, size, {head[4], head[5], head[6], head[7]}};
}

std::vector<Mp4Box> parse_mp4_boxes(ByteView bytes, std::uint64_t base) {
  std::vector<Mp4Box> boxes;
  std::uint64_t pos = 0;
  while (pos < bytes.size()) {
    ByteView head = bytes.subspan(pos, std::min<std::uint64_t>(16, bytes.size() - pos));
    auto box = read_box_header(head, bytes.size() - pos, base + pos);
    if (!box) break;
    boxes.push_back(*box);
    // An accepted box has at least 8 bytes and ends inside the buffer, so the walk advances and
    // cannot overshoot.
    pos += box->size;
  }
  return boxes;
}

BoxRegion box_payload(ByteView bytes, std::uint64_t base, const Mp4Box& box) {
  if (box.offset < base) return {{}, box.offset};
  // With base 100, a box at 120 with header 8 and size 24 yields bytes 28 to 44, at position 128.
  std::uint64_t start = box.offset - base + box.header_size;
  std::uint64_t stop = box.offset - base + box.size;
  if (box.header_size > box.size || stop > bytes.size() || start > stop) return {{}, box.offset};
  return {bytes.subspan(start, stop - start), base + start};
}

std::optional<Mp4Box> find_box(ByteView bytes, std::uint64_t base, FourCC type) {
  for (const Mp4Box& box : parse_mp4_boxes(bytes, base)) {
    if (box.box_type == type) return box;
  }
  return std::nullopt;
}

std::optional<BoxRegion> find_box_path(ByteView bytes, std::uint64_t base, std::initializer_list<FourCC> path) {
  BoxRegion region{bytes, base};
  for (FourCC type : path) {
    // Follows the first match at each level, without trying later siblings.
    auto box = find_box(region.bytes, region.base, type);
    if (!box) return std::nullopt;
    region = box_payload(region.bytes, region.base, *box);
  }
  return region;
}

std::optional<BoxRegion> first_box_payload(ByteView bytes, std::uint64_t start, std::uint64_t end) {
  if (start > end || end > bytes.size()) return std::nullopt;
  ByteView part = bytes.subspan(start, end - start);
  auto boxes = parse_mp4_boxes(part, start);
  if (boxes.empty()) return std::nullopt;
  return box_payload(part, start, boxes.front());
}

std::optional<BoxRegion> find_child_payload(const BoxRegion& r, FourCC type) {
  auto box = find_box(r.bytes, r.base, type);
  if (!box) return std::nullopt;
  return box_payload(r, *box);
}

}  // namespace lumivora::video
