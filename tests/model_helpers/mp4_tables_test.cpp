/*
 * Checks the functions that turn MP4 sample table bytes into numbers, those that prepare tables
 * for writing, and those that convert track times to microseconds. Table payloads are built as
 * big-endian bytes and read with an entry count supplied by the caller; a payload too short for
 * that count gives no result. Time conversions round halves away from zero and clamp to the range
 * of the result type instead of overflowing.
 */
#include "model_helpers/mp4_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumivora::model_helpers::mp4_tables_cases {
namespace {

// Writes each value in the given number of bytes, highest byte first, as MP4 stores integers:
// {0x10, 4} becomes 00 00 00 10.
std::vector<std::uint8_t> be(std::initializer_list<std::pair<std::uint64_t, int>> fields) {
  std::vector<std::uint8_t> out;
  for (auto [value, width] : fields) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return out;
}

TEST(SampleTables, StszNeedsRoomForEverySize) {
  // Twelve bytes precede the sizes, so three entries fill the 24 bytes exactly and a fourth would
  // need 28. The count argument decides how many are read: 0 gives an empty list although the
  // payload itself says 3.
  const auto payload = be({{0, 4}, {0, 4}, {3, 4}, {100, 4}, {200, 4}, {0xFFFFFFFF, 4}});
  EXPECT_EQ(collect_sample_sizes(payload, 3), (std::vector<std::uint32_t>{100, 200, 0xFFFFFFFF}));
  EXPECT_FALSE(collect_sample_sizes(payload, 4));
  EXPECT_EQ(collect_sample_sizes(payload, 0), std::vector<std::uint32_t>{});
  EXPECT_FALSE(collect_sample_sizes(std::span<const std::uint8_t>{}, 1));
}

TEST(SampleTables, ChunkOffsetsOfBothWidths) {
  // Entries start after 8 bytes. An offset with its top bit set must widen to 64 bits as unsigned,
  // or 0xFFFFFFF0 would turn into a huge value.
  const auto stco = be({{0, 4}, {2, 4}, {0x10, 4}, {0xFFFFFFF0, 4}});
  EXPECT_EQ(collect_chunk_offsets32(stco, 2), (std::vector<std::uint64_t>{0x10, 0xFFFFFFF0}));
  EXPECT_FALSE(collect_chunk_offsets32(stco, 3));
  EXPECT_EQ(collect_chunk_offsets(stco, ChunkOffsetBox::stco, 2), collect_chunk_offsets32(stco, 2));

  // The same 8 bytes come first, then entries of 8 bytes, so two offsets need 24 bytes and a third
  // would need 32.
  const auto co64 = be({{0, 4}, {2, 4}, {0x1'0000'0000ULL, 8}, {0xFFFFFFFFFFFFFFFFULL, 8}});
  EXPECT_EQ(collect_chunk_offsets64(co64, 2), (std::vector<std::uint64_t>{0x1'0000'0000ULL, ~0ULL}));
  EXPECT_EQ(collect_chunk_offsets(co64, ChunkOffsetBox::co64, 2), collect_chunk_offsets64(co64, 2));
  EXPECT_FALSE(collect_chunk_offsets(co64, ChunkOffsetBox::co64, 3));
  // A co64 payload cut inside its last entry fails.
  const std::vector<std::uint8_t> cut(co64.begin(), co64.end() - 1);
  EXPECT_FALSE(collect_chunk_offsets64(cut, 2));
}

TEST(SampleTables, StscReadsOnlyTheFirstTwoNumbersOfAnEntry) {
  // The last entry lacks its description index: still readable.
  const auto stsc = be({{0, 4}, {2, 4}, {1, 4}, {30, 4}, {1, 4}, {5, 4}, {12, 4}});
  EXPECT_EQ(collect_chunk_runs(stsc, 2), (std::vector<ChunkRun>{{1, 30}, {5, 12}}));
  const std::vector<std::uint8_t> cut(stsc.begin(), stsc.end() - 1);
  EXPECT_FALSE(collect_chunk_runs(cut, 2));
}

TEST(WriterTables, UnityMatrixBytes) {
  // Nine 32-bit numbers give 36 bytes. The first is 1.0 in 16.16 fixed point, while the last is
  // 1.0 in 2.30, hence the different leading bytes.
  const auto bytes = collect_be_u32_bytes(kUnityMatrix);
  ASSERT_EQ(bytes.size(), 36u);
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<std::uint8_t>{0, 1, 0, 0}));
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.end() - 4, bytes.end())), (std::vector<std::uint8_t>{0x40, 0, 0, 0}));
}

TEST(WriterTables, SyncSamplesAndDeltas) {
  // A local type with just a key_frame member is enough, since the function is a template over the
  // sample type.
  struct Sample {
    std::uint8_t key_frame;
  };
  const Sample samples[] = {{1}, {0}, {0}, {1}, {0}};
  // Sample numbers in MP4 start at 1, so key frames at indexes 0 and 3 become 1 and 4.
  EXPECT_EQ(collect_sync_sample_numbers<Sample>(samples), (std::vector<std::uint32_t>{1, 4}));
  const std::uint64_t times[] = {0, 1001, 2002, 3003};
  // Differences are taken between neighbours, so four times give three deltas, and one time or
  // none gives an empty list.
  EXPECT_EQ(collect_time_deltas(times), (std::vector<std::uint64_t>{1001, 1001, 1001}));
  EXPECT_TRUE(collect_time_deltas(std::span(times, 1)).empty());
  EXPECT_TRUE(collect_time_deltas({}).empty());
}

TEST(TrackTimes, DurationsRoundHalvesAwayAndSaturate) {
  struct Case {
    std::uint64_t duration;
    std::uint32_t timescale;
    std::uint32_t expected;
  };
  // Results are duration * 1000000 / timescale. A zero timescale gives the maximum even for a zero
  // duration, unlike the presentation times below, where 0 / 0 becomes 0.
  const Case cases[] = {
      {1001, 30000, 33367},                   // 33366.67
      {1, 2000000, 1},                        // 0.5 rounds away from zero
      {3, 2000000, 2},                        // 1.5
      {0, 0, 4294967295u},                    // NaN quotient
      {5, 0, 4294967295u},                    // infinite quotient
      {4294967296ULL, 1000000, 4294967295u},  // above the range
      {0, 90000, 0},
  };
  for (const Case& c : cases) {
    const std::uint64_t d[] = {c.duration};
    EXPECT_EQ(collect_durations_us(d, c.timescale), std::vector<std::uint32_t>{c.expected})
        << c.duration << " / " << c.timescale;
  }
}

TEST(TrackTimes, PresentationTimesApplyTheEditList) {
  const std::int64_t decode[] = {0, 1001, 2002};
  const std::int64_t composition[] = {2002, 2002, 2002};
  // Time is decode + composition - 2002, over the timescale: 1001 ticks make 33366.67, rounded to
  // 33367, and 2002 make 66733.33, rounded to 66733. In the next check 30000 empty ticks add one
  // second, and the range 1 to 2 excludes its end, leaving the sample at index 1.
  EXPECT_EQ(collect_presentation_times_us(decode, composition, {2002, 0}, 30000, 0, 3),
            (std::vector<std::int64_t>{0, 33367, 66733}));
  // An empty edit shifts everything later; a range picks samples.
  EXPECT_EQ(collect_presentation_times_us(decode, composition, {2002, 30000}, 30000, 1, 2),
            (std::vector<std::int64_t>{1033367}));
  // Halves round away from zero in both directions.
  const std::int64_t half[] = {-1, 1};
  const std::int64_t zero[] = {0, 0};
  // At 2000000 ticks per second one tick is half a microsecond, so -1 and 1 become -0.5 and 0.5
  // before rounding.
  EXPECT_EQ(collect_presentation_times_us(half, zero, {}, 2000000, 0, 2), (std::vector<std::int64_t>{-1, 1}));
}

TEST(TrackTimes, PresentationTimesSaturate) {
  const std::int64_t big[] = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0};
  const std::int64_t zero[] = {0, 0, 0};
  // With timescale 1, converting to microseconds multiplies by a million, which takes both
  // extremes out of the 64-bit range.
  EXPECT_EQ(collect_presentation_times_us(big, zero, {}, 1, 0, 3),
            (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max(),
                                       std::numeric_limits<std::int64_t>::min(), 0}));
  // Timescale 0: a positive time is infinite (saturates), zero is NaN (0).
  const std::int64_t some[] = {5, 0, -5};
  EXPECT_EQ(collect_presentation_times_us(some, zero, {}, 0, 0, 3),
            (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max(), 0,
                                       std::numeric_limits<std::int64_t>::min()}));
}

TEST(TrackTimes, PositiveStepsSkipZeroNegativeAndNaN) {
  // Six neighbouring pairs yield two steps. Both pairs touching the NaN are dropped, so 1.0 is not
  // measured from 0.05 across the gap.
  const double times[] = {0, 0.033, 0.033, 0.066, 0.05, std::nan(""), 1.0};
  const auto steps = collect_positive_time_steps(times);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_DOUBLE_EQ(steps[0], 0.033);
  EXPECT_DOUBLE_EQ(steps[1], 0.066 - 0.033);
  EXPECT_TRUE(collect_positive_time_steps(std::span(times, 1)).empty());
}

}  // namespace
}  // namespace lumivora::model_helpers::mp4_tables_cases
