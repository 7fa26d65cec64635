#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// Walks over the sample-table boxes of MP4 tracks (payloads are the box content
// after the 8-byte header, numbers big-endian) and the tables the MP4 writer
// emits. A walk over a payload shorter than its entry count fails (nullopt):
// the caller treats the track as unreadable.
namespace lumivora::model_helpers {

using Bytes = std::span<const std::uint8_t>;

// stsz: one 32-bit size per sample after version/flags, fixed size and count.
std::optional<std::vector<std::uint32_t>> collect_sample_sizes(Bytes payload, std::uint32_t sample_count);
// co64: one 64-bit chunk offset per entry after version/flags and count.
std::optional<std::vector<std::uint64_t>> collect_chunk_offsets64(Bytes payload, std::uint32_t entry_count);
// stco: one 32-bit chunk offset per entry, widened.
std::optional<std::vector<std::uint64_t>> collect_chunk_offsets32(Bytes payload, std::uint32_t entry_count);

enum class ChunkOffsetBox { stco, co64 };
std::optional<std::vector<std::uint64_t>> collect_chunk_offsets(Bytes payload, ChunkOffsetBox box,
                                                                std::uint32_t entry_count);

struct ChunkRun {
  std::uint64_t first_chunk = 0;
  std::uint64_t samples_per_chunk = 0;
  friend bool operator==(const ChunkRun&, const ChunkRun&) = default;
};
// stsc: (first chunk, samples per chunk) per entry; the description index is not read.
std::optional<std::vector<ChunkRun>> collect_chunk_runs(Bytes payload, std::uint32_t entry_count);

// Four bytes per number, most significant first.
std::vector<std::uint8_t> collect_be_u32_bytes(std::span<const std::uint32_t> values);

// The unity transformation matrix of mvhd and tkhd.
inline constexpr std::uint32_t kUnityMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

// 1-based numbers of the samples whose key flag is 1 (stss).
template <class Sample>
std::vector<std::uint32_t> collect_sync_sample_numbers(std::span<const Sample> samples) {
  std::vector<std::uint32_t> numbers;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i].key_frame == 1) numbers.push_back(static_cast<std::uint32_t>(i + 1));
  }
  return numbers;
}

// Differences of neighbouring sample times (n - 1 entries; wrapping arithmetic
// for a time smaller than its predecessor).
std::vector<std::uint64_t> collect_time_deltas(std::span<const std::uint64_t> times);

// The edit list reduced to what presentation times need, in track units.
struct EditListShift {
  std::int64_t media_time = 0;      // media time of the first non-empty edit
  std::int64_t empty_duration = 0;  // total duration of the empty edits before it
};

// Presentation time of each sample in [first, last) in microseconds:
// (decode + composition - media_time + empty_duration) * 1e6 / timescale,
// rounded half away from zero and saturated to signed 64-bit (NaN -> 0).
std::vector<std::int64_t> collect_presentation_times_us(std::span<const std::int64_t> decode_times,
                                                        std::span<const std::int64_t> composition_offsets,
                                                        EditListShift shift, std::uint32_t timescale, std::size_t first,
                                                        std::size_t last);

// Each duration in microseconds, rounded half away from zero and limited to
// 0..4294967295; a timescale of 0 gives the upper bound.
std::vector<std::uint32_t> collect_durations_us(std::span<const std::uint64_t> durations, std::uint32_t timescale);

// Positive differences of neighbouring times (zero, negative and NaN skipped).
std::vector<double> collect_positive_time_steps(std::span<const double> times);

// Saturating conversions shared by the time helpers.
std::int64_t saturate_to_i64(double value);
std::uint32_t saturate_to_u32(double value);

}  // namespace lumivora::model_helpers
