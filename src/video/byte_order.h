/*
 * Converts integers to and from big-endian (be) and little-endian (le) bytes by shifting, so the
 * result does not depend on the machine's own order. The plain reads and the store functions index
 * a span directly, the put functions append to a vector, and fits is the bounds test behind the
 * checked reads.
 */
#pragma once
// Fixed-width reads and writes over byte buffers. Callers check bounds first;
// the checked_* forms answer nothing when the value would lie past the end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumivora::video {

// The prefix keeps pedantic builds from complaining about a type outside the standard.
__extension__ typedef unsigned __int128 U128;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Bytes 01 02 give 258 here and 513 in le16.
inline std::uint16_t be16(ByteView b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }
inline std::uint32_t be32(ByteView b, std::size_t at) {
  // Each byte is widened before the shift; otherwise it would become a signed int, which cannot
  // hold 0x80 shifted by 24.
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}
inline std::uint64_t be64(ByteView b, std::size_t at) { return (std::uint64_t{be32(b, at)} << 32) | be32(b, at + 4); }
inline std::uint16_t le16(ByteView b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
inline std::uint32_t le32(ByteView b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
inline std::uint64_t le64(ByteView b, std::size_t at) {
  return std::uint64_t{le32(b, at)} | (std::uint64_t{le32(b, at + 4)} << 32);
}

// True when `count` items of `width` bytes starting at `at` fit in `size`.
inline bool fits(std::uint64_t size, std::uint64_t at, std::uint64_t count, std::uint64_t width) {
  // Comes first so that the subtraction below cannot wrap.
  if (at > size) return false;
  // Divides instead of multiplying, as count * width could overflow. With size 20, at 8 and width
  // 4, up to 3 items fit.
  if (width != 0 && count > (size - at) / width) return false;
  return true;
}

inline std::optional<std::uint32_t> checked_be32(ByteView b, std::size_t at) {
  if (!fits(b.size(), at, 1, 4)) return std::nullopt;
  return be32(b, at);
}
inline std::optional<std::uint64_t> checked_be64(ByteView b, std::size_t at) {
  if (!fits(b.size(), at, 1, 8)) return std::nullopt;
  return be64(b, at);
}

inline void put_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_be32(Bytes& out, std::uint32_t v) {
  // Highest byte first: 0x01020304 appends 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void put_be64(Bytes& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Overwrites in place, so at + 3 must already lie inside the span.
inline void store_be32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline void store_be64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

}  // namespace lumivora::video
