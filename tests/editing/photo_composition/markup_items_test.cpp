/*
 * Checks that collect_markup_items leaves out hidden items yet gives every kept one its index in
 * the source list and a pointer to the source element, for a plain struct with the caller's own
 * hidden test and for the real markup model.
 */
#include "photo_composition/markup_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivora::photo_composition::markup_items_cases {
namespace {

struct Item {
  std::string id;
  bool hidden;
};

TEST(EditCollections, ShownMarkupItemsKeepTheirPositions) {
  const Item items[] = {{"a", true}, {"b", false}, {"c", true}};
  const auto shown = collect_markup_items<Item>(items, [](const Item& i) { return i.hidden; });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].position, 1u);
  EXPECT_EQ(shown[0].item->id, "b");
}

TEST(EditCollections, HiddenLayersOfAMarkupDocumentAreLeftOut) {
  std::vector<models::PhotoMarkupItem> items(3);
  items[0].base.hidden = true;
  items[2].base.hidden = true;
  const auto shown = collect_markup_items(items);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].position, 1u);
  // Comparing addresses shows that the result points into the caller's vector, so that vector must
  // outlive the result and must not reallocate.
  EXPECT_EQ(shown[0].item, &items[1]);
}

}  // namespace
}  // namespace lumivora::photo_composition::markup_items_cases
