/*
 * Decodes big-endian sample tables from box payloads into vectors, and computes the byte runs,
 * time differences and microsecond times built from such tables. The size and offset readers share
 * read_entries, which checks bounds before each read and gives up on the whole table at the first
 * missing entry. The time functions scale in double precision, round, and pass the result through
 * a saturating conversion before it becomes an integer.
 */
#include "model_helpers/mp4_tables.h"

#include <cmath>
#include <limits>

namespace lumivora::model_helpers {
namespace {

// Each step shifts the earlier bytes up by 8 bits, so 00 01 00 02 gives 65538. Nothing is checked
// here: the caller must have shown that offset + width lies inside the payload, and width must not
// exceed 8.
std::uint64_t read_be(Bytes payload, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | payload[offset + i];
  return value;
}

// Reads `count` fixed-width entries starting at `header`, `stride` bytes apart;
// fails when an entry does not lie wholly inside the payload.
template <class T>
std::optional<std::vector<T>> read_entries(Bytes payload, std::size_t header, std::size_t stride, std::size_t width,
                                           std::uint32_t count) {
  // A count of 0 gives an empty table, not a failure, even when the payload is too short for its
  // header.
  std::vector<T> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = header + stride * i;
    if (payload.size() < offset + width) return std::nullopt;
    entries.push_back(static_cast<T>(read_be(payload, offset, width)));
  }
  return entries;
}

}  // namespace

// The sizes start at byte 12, after three 4-byte fields. The fixed size among them is not looked
// at; when it is non-zero the box holds no per-sample table, so the caller has to deal with that
// case first.
std::optional<std::vector<std::uint32_t>> collect_sample_sizes(Bytes payload, std::uint32_t sample_count) {
  return read_entries<std::uint32_t>(payload, 12, 4, 4, sample_count);
}

std::optional<std::vector<std::uint64_t>> collect_chunk_offsets64(Bytes payload, std::uint32_t entry_count) {
  return read_entries<std::uint64_t>(payload, 8, 8, 8, entry_count);
}

std::optional<std::vector<std::uint64_t>> collect_chunk_offsets32(Bytes payload, std::uint32_t entry_count) {
  return read_entries<std::uint64_t>(payload, 8, 4, 4, entry_count);
}

std::optional<std::vector<std::uint64_t>> collect_chunk_offsets(Bytes payload, ChunkOffsetBox box,
                                                                std::uint32_t entry_count) {
  return box == ChunkOffsetBox::stco ? collect_chunk_offsets32(payload, entry_count)
                                     : collect_chunk_offsets64(payload, entry_count);
}

std::optional<std::vector<ChunkRun>> collect_chunk_runs(Bytes payload, std::uint32_t entry_count) {
  std::vector<ChunkRun> runs;
  for (std::size_t i = 0; i < entry_count; ++i) {
    const std::size_t offset = 8 + 12 * i;
    // Entries are 12 bytes apart but only 8 are needed, so a last entry cut off before its
    // description index is still accepted.
    if (payload.size() < offset + 8) return std::nullopt;
    runs.push_back({read_be(payload, offset, 4), read_be(payload, offset + 4, 4)});
  }
  return runs;
}

std::vector<std::uint8_t> collect_be_u32_bytes(std::span<const std::uint32_t> values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * 4);
  for (std::uint32_t value : values) {
    // The cast keeps the low 8 bits of each shift, so 0x01020304 is written as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return bytes;
}

std::vector<std::uint64_t> collect_time_deltas(std::span<const std::uint64_t> times) {
  std::vector<std::uint64_t> deltas;
  // Starting at 1 keeps the index from wrapping on empty input; no times or a single one give no
  // deltas.
  for (std::size_t i = 1; i < times.size(); ++i) deltas.push_back(times[i] - times[i - 1]);
  return deltas;
}

std::int64_t saturate_to_i64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // Strictly less, because -2^63 itself fits. The range tests must come before the cast, which is
  // undefined for a double outside the target range.
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::uint32_t saturate_to_u32(double value) {
  // A zero duration over a zero timescale is 0/0, and this makes it the upper bound like any other
  // duration with that timescale.
  if (std::isnan(value)) return std::numeric_limits<std::uint32_t>::max();
  if (value <= 0.0) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::vector<std::int64_t> collect_presentation_times_us(std::span<const std::int64_t> decode_times,
                                                        std::span<const std::int64_t> composition_offsets,
                                                        EditListShift shift, std::uint32_t timescale, std::size_t first,
                                                        std::size_t last) {
  std::vector<std::int64_t> times;
  // Both spans must reach up to last, as the indexes are not checked; first at or beyond last
  // gives an empty result.
  for (std::size_t i = first; i < last; ++i) {
    // Wrapping signed arithmetic, as the track units are 64-bit.
    const auto t = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(decode_times[i]) + static_cast<std::uint64_t>(composition_offsets[i]) -
        static_cast<std::uint64_t>(shift.media_time) + static_cast<std::uint64_t>(shift.empty_duration));
    // With t = 3003 and a timescale of 90000 the quotient is 33366.67, stored as 33367. A
    // timescale of 0 gives an infinity that saturates by sign, or NaN when t is 0.
    times.push_back(saturate_to_i64(std::round(static_cast<double>(t) * 1000000.0 / timescale)));
  }
  return times;
}

std::vector<std::uint32_t> collect_durations_us(std::span<const std::uint64_t> durations, std::uint32_t timescale) {
  std::vector<std::uint32_t> result;
  result.reserve(durations.size());
  for (std::uint64_t d : durations) {
    result.push_back(saturate_to_u32(std::round(static_cast<double>(d) * 1000000.0 / timescale)));
  }
  return result;
}

std::vector<double> collect_positive_time_steps(std::span<const double> times) {
  std::vector<double> steps;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const double step = times[i] - times[i - 1];
    // Steps are taken between input neighbours even after a skipped one: 0, 2, 1, 3 gives 2 and 2.
    if (step > 0.0) steps.push_back(step);
  }
  return steps;
}

}  // namespace lumivora::model_helpers
