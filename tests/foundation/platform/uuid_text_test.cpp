/*
 * Checks that several written forms of a UUID are recognised and reduced to one lower-case
 * hyphenated form, and that generated ids already have that form or its compact variant.
 */
#include "platform/uuid_text.h"

#include <gtest/gtest.h>

#include <set>

namespace lumivora::platform::uuid_text_cases {
namespace {

TEST(UuidText, AcceptsFourFormsOfEitherCase) {
  for (const char* id : {"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b", "6F1C2A9E-3B4D-4E5F-8A7B-1C2D3E4F5A6B",
                         "6f1c2a9e3b4d4e5f8a7b1c2d3e4f5a6b", "{6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b}",
                         "urn:uuid:6f1c2a9e-3B4D-4e5f-8a7b-1c2d3e4f5a6b"}) {
    EXPECT_TRUE(is_uuid(id)) << id;
    EXPECT_EQ(canonical_uuid(id), "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b") << id;
  }
  // Two of these have the full 36 characters but misplaced hyphens, so length alone is not enough.
  // The urn prefix is accepted only before the hyphenated form.
  for (const char* id : {"", "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6", "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6g",
                         "6f1c2a9e3b4d-4e5f-8a7b-1c2d3e4f5a6b-", " 6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b",
                         "{6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b", "(6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b)",
                         "urn:uuid:6f1c2a9e3b4d4e5f8a7b1c2d3e4f5a6b", "6f1c2a9e-3b4d4e5f-8a7b-1c2d3e4f5a6b0"}) {
    EXPECT_FALSE(is_uuid(id)) << id;
    EXPECT_FALSE(canonical_uuid(id)) << id;
  }
}

TEST(UuidText, MadeIdsAreFreshVersionFourInBothForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_uuid();
    EXPECT_EQ(canonical_uuid(id), id);
    // The version digit opens the third group: index 14 after two hyphens, index 12 in the compact
    // form.
    EXPECT_EQ(id[14], '4');
    // The variant bits are binary 10, which limits this digit to 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
    const std::string compact = compact_uuid();
    EXPECT_EQ(compact.size(), 32u);
    EXPECT_TRUE(is_uuid(compact));
    EXPECT_EQ(compact[12], '4');
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace lumivora::platform::uuid_text_cases
