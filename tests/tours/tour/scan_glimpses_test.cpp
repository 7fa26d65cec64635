/*
 * Checks how a scan's picked frames are matched to the nearest recorded prints, and how stored
 * glimpses are gathered for a list of frames.
 */
#include "tour/scan_glimpses.h"

#include <gtest/gtest.h>

#include <map>

namespace lumivora::tour::scan_glimpses_cases {
namespace {

struct Pick {
  std::uint64_t frame;
};
struct PrintRecord {
  std::vector<float> print;
  std::uint64_t frame;
};

TEST(TourPrints, NearestFramesPreferTheEarlierRecordOnTies) {
  // Both picks are ties: 10 lies between 0 and 20, and 25 between 20 and 30.
  const Pick picks[] = {{10}, {25}};
  const PrintRecord prints[] = {{{}, 0}, {{}, 20}, {{}, 30}};
  EXPECT_EQ((collect_nearest_frames<Pick, PrintRecord>(picks, prints)), (std::vector<std::uint64_t>{0, 20}));
  EXPECT_TRUE((collect_nearest_frames<Pick, PrintRecord>(picks, {})).empty());
  // Each of the seven picks would match frame 0; five results show a cap, not the removal of
  // repeats.
  const Pick many[] = {{1}, {2}, {3}, {4}, {5}, {6}, {7}};
  EXPECT_EQ((collect_nearest_frames<Pick, PrintRecord>(many, prints)).size(), 5u);
  // Frame numbers near the top of the range do not overflow the distance.
  const Pick high[] = {{UINT64_MAX}};
  const PrintRecord far[] = {{{}, 0}, {{}, UINT64_MAX - 1}};
  EXPECT_EQ((collect_nearest_frames<Pick, PrintRecord>(high, far)), (std::vector<std::uint64_t>{UINT64_MAX - 1}));
}

TEST(TourScan, GlimpsesOfListedFramesThatHaveOne) {
  const std::map<std::uint64_t, std::string> glimpses = {{9, "data:image/jpeg;base64,AA=="}, {20, "x"}};
  // Only 9 is both listed and stored.
  const std::uint64_t frames[] = {4, 9, 13};
  EXPECT_EQ(collect_glimpses(frames, glimpses), std::vector<std::string>{"data:image/jpeg;base64,AA=="});
}

}  // namespace
}  // namespace lumivora::tour::scan_glimpses_cases
