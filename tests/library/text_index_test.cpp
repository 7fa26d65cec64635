// The index a rescan finds its rows' paths, fingerprints and thumbnail names with.
#include "library/text_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivora::library {
namespace {

// Texts that differ in one byte, share prefixes, repeat or are empty, in
// numbers past several growth steps: each is found at its first position and
// nothing else is found.
TEST(TextIndex, FindsEachTextAtItsFirstPositionAndNothingElse) {
  for (std::size_t count : {0u, 1u, 9u, 1000u, 40000u}) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i)
      texts.push_back("2024/Trip " + std::to_string(i % 97) + "/IMG_" + std::to_string(i));
    if (count > 0) texts.push_back(texts.front());  // repeated: the first is found
    if (count > 1) texts.push_back("");
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const TextIndex index(views);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(index.find(texts[i]), i) << texts[i];
    EXPECT_EQ(index.find(""), count > 1 ? std::optional<std::size_t>(count + 1) : std::nullopt);
    EXPECT_FALSE(index.contains("2024/Trip 1/IMG_" + std::to_string(count)));
    EXPECT_FALSE(index.contains("2024/Trip 0/IMG_0 "));
  }
  EXPECT_FALSE(TextIndex().contains("anything"));
}

}  // namespace
}  // namespace lumivora::library
