/*
 * Turns signed 64-bit integers into unsigned ones without wrapping: negatives become 0, and
 * clamp_u32 also caps at the top, so 5000000000 gives 4294967295.
 */
#pragma once
// Stored integers read into unsigned fields.
#include <cstdint>
#include <limits>

namespace lumivora::catalog {

inline std::uint32_t clamp_u32(std::int64_t v) {
  if (v < 0) return 0;
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

inline std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

}  // namespace lumivora::catalog
