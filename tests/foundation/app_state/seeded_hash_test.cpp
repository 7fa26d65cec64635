/*
 * Builds 64 default-constructed hashers and checks, through sets that drop duplicates, that no two
 * share a seed or give the same key the same hash.
 */
#include <gtest/gtest.h>

#include <set>

#include "app_state/native_state.h"

namespace lumivora::app_state::seeded_hash_cases {
namespace {

TEST(SeededHash, EveryTableHashesWithItsOwnSeed) {
  std::set<std::uint64_t> seeds;
  std::set<std::size_t> hashes;
  for (int i = 0; i < 64; ++i) {
    const SeededHash hash;
    seeds.insert(hash.seed);
    hashes.insert(hash("photo-1"));
  }
  EXPECT_EQ(seeds.size(), 64u);
  EXPECT_EQ(hashes.size(), 64u);
}

}  // namespace
}  // namespace lumivora::app_state::seeded_hash_cases
