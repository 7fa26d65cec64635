/*
 * Checks how the scenes of a saved publish are joined, by localId, with the checksums and sizes in
 * its request. Each test passes JSON text through one helper and compares the whole outcome.
 */
#include "tour/saved_publish_scenes.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace lumivora::tour::saved_publish_scenes_cases {
namespace {

// The index over the request comes first, since the collection looks each scene up in it. The text
// needs a top-level "scenes" array, as the result of find is used directly.
lumivora::Outcome<std::vector<SavedPublishScene>> scenes_of(std::string_view publish_text) {
  auto publish = json::parse_json(publish_text);
  EXPECT_TRUE(publish) << publish.error();
  const auto index = index_request_scenes(*publish);
  return collect_saved_publish_scenes(publish->find("scenes")->as_array(), index);
}

TEST(SavedPublish, ScenesTakeChecksumsFromTheRequest) {
  // Scene b matches, but a numeric checksum and a fractional size are left empty. Scene c has no
  // match, and its row is the largest 64-bit value, which must survive exactly.
  const auto scenes = scenes_of(R"({
    "scenes":[{"localId":"a","row":0},{"localId":"b","row":7},{"localId":"c","row":18446744073709551615}],
    "request":{"scenes":[{"localId":"a","sha256":"ab12","fileSize":600000},
                         {"localId":"b","sha256":5,"fileSize":12.5}]}})");
  ASSERT_TRUE(scenes) << scenes.error();
  EXPECT_EQ(*scenes, (std::vector<SavedPublishScene>{
                         {0, "ab12", 600000}, {7, std::nullopt, std::nullopt}, {18446744073709551615ULL, {}, {}}}));
}

TEST(SavedPublish, WithoutRequestScenesNothingMatches) {
  const auto scenes = scenes_of(R"({"scenes":[{"localId":"a","row":1}],"request":{"scenes":{"a":1}}})");
  ASSERT_TRUE(scenes);
  EXPECT_EQ(*scenes, (std::vector<SavedPublishScene>{{1, {}, {}}}));
}

TEST(SavedPublish, BadEntriesRefuseTheWholePublish) {
  // In the first text scene a is sound, yet row -1 in scene b refuses both.
  for (const char* text :
       {R"({"scenes":[{"localId":"a","row":1},{"localId":"b","row":-1}]})", R"({"scenes":[{"localId":"a","row":1.5}]})",
        R"({"scenes":[{"localId":"a","row":"1"}]})", R"({"scenes":[{"localId":3,"row":1}]})",
        R"({"scenes":[{"row":1}]})", R"({"scenes":[[1,2]]})"}) {
    const auto scenes = scenes_of(text);
    ASSERT_FALSE(scenes) << text;
    EXPECT_EQ(scenes.error(), "This saved publish can't be read.");
  }
}

}  // namespace
}  // namespace lumivora::tour::saved_publish_scenes_cases
