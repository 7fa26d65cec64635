/*
 * Checks the collection helpers on small in-memory data: visible markup items, the asset ids of
 * operations, filmstrip frames and the sessions of one photo. The first cases pass minimal local
 * structs, with lambdas standing in for the hidden test and the frame engine. The last case passes
 * the real markup model without a predicate, so there the helper has to read the hidden flag
 * itself.
 */
#include "model_helpers/edit_collections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>

namespace lumivora::model_helpers::edit_collections_cases {
namespace {

struct Item {
  std::string id;
  bool hidden;
};
struct Operation {
  std::string asset_id, mask_asset_id;
};
struct Session {
  std::string id, photo_id;
};

TEST(EditCollections, ShownMarkupItemsKeepTheirPositions) {
  const Item items[] = {{"a", true}, {"b", false}, {"c", true}};
  // The predicate names what to leave out: an item for which it returns true is dropped. The
  // position reported for "b" is its index in the source, 1, not its index in the result, 0.
  const auto shown = collect_markup_items<Item>(items, [](const Item& i) { return i.hidden; });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].position, 1u);
  EXPECT_EQ(shown[0].item->id, "b");
}

TEST(EditCollections, OperationAssetIdsInDocumentOrder) {
  const Operation operations[] = {{"p1", "m1"}, {"p2", "p1"}};
  // Each operation gives its own asset id and then its mask's, and repeats stay: "p1" is listed
  // twice.
  EXPECT_EQ(collect_operation_asset_ids<Operation>(operations), (std::vector<std::string>{"p1", "m1", "p2", "p1"}));
  EXPECT_TRUE(collect_operation_asset_ids<Operation>({}).empty());
}

TEST(EditCollections, FilmstripFramesStopAtTheFirstError) {
  using Frame = std::array<double, 12>;
  std::vector<Frame> frames(5, Frame{});
  frames[1][1] = 1;
  auto engine = [](const std::optional<std::string>& recipe, const Frame& f) -> std::expected<Frame, std::string> {
    if (recipe && *recipe == "bad") return std::unexpected("invalid Auto recipe");
    Frame out = f;
    // With a recipe, frame 1 goes from 1 to 5 and is clamped to 4; without one it stays at 1.
    out[1] = std::clamp(out[1] + (recipe ? 4.0 : 0.0), -4.0, 4.0);
    return out;
  };
  const auto plain = collect_filmstrip_frames<Frame>(frames, std::nullopt, engine);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), 5u);
  EXPECT_EQ((*plain)[1][1], 1.0);
  EXPECT_EQ((*collect_filmstrip_frames<Frame>(frames, std::string("ok"), engine))[1][1], 4.0);
  // The engine's error replaces the whole list, so a caller never gets a partial filmstrip.
  const auto failed = collect_filmstrip_frames<Frame>(frames, std::string("bad"), engine);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "invalid Auto recipe");
}

TEST(EditCollections, SessionsOfOnePhoto) {
  std::map<std::string, Session> by_value = {{"s1", {"s1", "p1"}}, {"s2", {"s2", "p2"}}, {"s3", {"s3", "p1"}}};
  EXPECT_EQ(collect_photo_session_ids(by_value, "p1"), (std::vector<std::string>{"s1", "s3"}));
  EXPECT_TRUE(collect_photo_session_ids(by_value, "p9").empty());
  // The map may also hold its sessions through shared pointers.
  std::map<std::string, std::shared_ptr<Session>> shared = {{"s4", std::make_shared<Session>(Session{"s4", "P1"})}};
  EXPECT_TRUE(collect_photo_session_ids(shared, "p1").empty());  // byte for byte
  EXPECT_EQ(collect_photo_session_ids(shared, "P1"), std::vector<std::string>{"s4"});
}

}  // namespace
}  // namespace lumivora::model_helpers::edit_collections_cases

namespace lumivora::model_helpers::edit_collections_cases {
namespace {

TEST(EditCollections, HiddenLayersOfAMarkupDocumentAreLeftOut) {
  std::vector<models::PhotoMarkupItem> items(3);
  items[0].base.hidden = true;
  items[2].base.hidden = true;
  const auto shown = collect_markup_items(items);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].position, 1u);
  // Comparing addresses shows that the result points into the caller's vector, which must
  // therefore outlive it.
  EXPECT_EQ(shown[0].item, &items[1]);
}

}  // namespace
}  // namespace lumivora::model_helpers::edit_collections_cases
