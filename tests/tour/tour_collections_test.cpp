/*
 * Runs the tour collection helpers on small hand-written inputs and compares the lists they return
 * with exact expected values. Several helpers are templates over the record type, so the tests
 * pass in minimal structs of their own that carry little more than the fields needed. Besides the
 * usual result, the cases pin down empty input, ties, caps, range ends and the independence of
 * returned copies from their source.
 */
#include "model_helpers/tour_collections.h"

#include <gtest/gtest.h>

#include <unordered_map>

namespace lumivora::model_helpers::tour_collections_cases {
namespace {

// The speed is 9 in all the records and appears in no expected point, which shows that only the
// first four fields are carried over.
struct PathRecord {
  double t, x, y, height, speed;
};
struct Pick {
  std::uint64_t frame;
};
struct PrintRecord {
  std::vector<float> print;
  std::uint64_t frame;
};
struct ChosenPhoto {
  std::uint64_t row;
};

TEST(TourPath, EverySecondRecordRoundedToThousandths) {
  // Indices 0, 2 and 4 are kept. Halves round away from zero: -0.0005 becomes -0.001 and 1.9995
  // becomes 2.0.
  const PathRecord records[] = {
      {1.23456, -0.0005, 0.0005, 2.0, 9}, {9, 9, 9, 9, 9}, {2, 3, 4, 5, 9}, {9, 9, 9, 9, 9}, {0.1234, 0, 0, 1.9995, 9}};
  const auto points = collect_path_points<PathRecord>(records);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0], (models::TourPathPoint{1.235, -0.001, 0.001, 2.0}));
  EXPECT_EQ(points[1], (models::TourPathPoint{2, 3, 4, 5}));
  EXPECT_EQ(points[2], (models::TourPathPoint{0.123, 0, 0, 2.0}));
  EXPECT_EQ(collect_path_points<PathRecord>(std::span(records, 4)).size(), 2u);
  EXPECT_TRUE(collect_path_points<PathRecord>({}).empty());
}

TEST(TourPrints, NearestFramesPreferTheEarlierRecordOnTies) {
  // Frame 10 is 10 away from both 0 and 20 and takes 0; frame 25 lies midway between 20 and 30 and
  // takes 20.
  const Pick picks[] = {{10}, {25}};
  const PrintRecord prints[] = {{{}, 0}, {{}, 20}, {{}, 30}};
  EXPECT_EQ((collect_nearest_frames<Pick, PrintRecord>(picks, prints)), (std::vector<std::uint64_t>{0, 20}));
  EXPECT_TRUE((collect_nearest_frames<Pick, PrintRecord>(picks, {})).empty());
  // All seven picks are nearest to frame 0, so a size of five shows both that repeats are kept and
  // that the list is capped.
  const Pick many[] = {{1}, {2}, {3}, {4}, {5}, {6}, {7}};
  EXPECT_EQ((collect_nearest_frames<Pick, PrintRecord>(many, prints)).size(), 5u);
  // Frame numbers near the top of the range do not overflow the distance.
  const Pick high[] = {{UINT64_MAX}};
  // The distances are UINT64_MAX and 1. Read as a signed number the first would be -1, whose size
  // ties with 1, and frame 0 would wrongly win.
  const PrintRecord far[] = {{{}, 0}, {{}, UINT64_MAX - 1}};
  EXPECT_EQ((collect_nearest_frames<Pick, PrintRecord>(high, far)), (std::vector<std::uint64_t>{UINT64_MAX - 1}));
}

TEST(TourPrints, CopiesAreIndependent) {
  std::vector<PrintRecord> prints = {{{1, 2, 3}, 0}, {{4}, 1}};
  auto copies = copy_print_vectors<PrintRecord>(prints);
  prints[0].print[0] = 99;
  EXPECT_EQ(copies, (std::vector<std::vector<float>>{{1, 2, 3}, {4}}));
}

TEST(TourScan, GlimpsesOfListedFramesThatHaveOne) {
  const std::map<std::uint64_t, std::string> glimpses = {{9, "data:image/jpeg;base64,AA=="}, {20, "x"}};
  // Frames 4 and 13 have no glimpse, and 20 has one but is not listed, so only the text for 9
  // remains.
  const std::uint64_t frames[] = {4, 9, 13};
  EXPECT_EQ(collect_glimpses(frames, glimpses), std::vector<std::string>{"data:image/jpeg;base64,AA=="});
}

TEST(TourScan, QuantilePicks) {
  std::vector<double> values(30);
  // Each value is ten times its index, so the expected 60, 100 and 150 stand for indices 6, 10 and
  // 15.
  for (int i = 0; i < 30; ++i) values[i] = i * 10.0;
  const double fractions[] = {0.2, 0.35, 0.5};
  EXPECT_EQ(collect_quantile_picks(values, fractions), (std::vector<double>{60, 100, 150}));
  // Fractions outside 0..1 stay inside the list.
  const double wild[] = {1.0, -0.5};
  EXPECT_EQ(collect_quantile_picks(values, wild), (std::vector<double>{290, 0}));
  EXPECT_TRUE(collect_quantile_picks({}, fractions).empty());
}

TEST(TourSave, FirstFailureEndsThePictureList) {
  const ChosenPhoto photos[] = {{1}, {2}, {3}};
  int asked = 0;
  auto lookup = [&](std::string_view tour, std::uint64_t row) -> std::expected<std::string, std::string> {
    ++asked;
    EXPECT_EQ(tour, "tour-1");
    if (row == 2) return std::unexpected("That scene's picture isn't ready.");
    return "/tours/tour-1/scene-" + std::to_string(row) + ".jpg";
  };
  const auto failed = collect_scene_picture_paths<ChosenPhoto>("tour-1", photos, lookup);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "That scene's picture isn't ready.");
  // Two lookups for three photos: the list stops at row 2 and never asks for row 3.
  EXPECT_EQ(asked, 2);
  const auto ok = collect_scene_picture_paths<ChosenPhoto>("tour-1", std::span(photos, 1), lookup);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, std::vector<std::string>{"/tours/tour-1/scene-1.jpg"});
}

TEST(TourRegistry, KnownIdsAreACopy) {
  std::unordered_map<std::string, int> registry = {{"a", 1}, {"b", 2}};
  auto ids = collect_known_tour_ids(registry);
  registry.clear();
  // An unordered_map has no fixed order, so the ids are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

TEST(TourUpload, PiecesOfTheSceneUpload) {
  // 600000 is two pieces of 262144 and a rest of 75712. The exact multiple 524288 gives two pieces
  // with no empty third, and a piece size of zero gives none.
  const std::string picture(600000, 'p');
  const auto pieces = split_into_chunks(picture, kSceneUploadPieceSize);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 262144u);
  EXPECT_EQ(pieces[1].size(), 262144u);
  EXPECT_EQ(pieces[2].size(), 75712u);
  EXPECT_EQ(split_into_chunks(std::string(524288, 'p'), kSceneUploadPieceSize).size(), 2u);
  EXPECT_TRUE(split_into_chunks("", kSceneUploadPieceSize).empty());
  EXPECT_TRUE(split_into_chunks("abc", 0).empty());
}

}  // namespace
}  // namespace lumivora::model_helpers::tour_collections_cases
