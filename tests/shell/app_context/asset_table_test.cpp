// The embedded asset table: SipHash, perfect-hash lookup, serving and policies.
#include <gtest/gtest.h>

#include "app_context/application_context.h"
#include "app_context/asset_serving.h"
#include "app_context/permissions.h"
#include "app_context/security_policy.h"

namespace lumivora::app_context::asset_table_cases {
namespace {

TEST(SipHash, MatchesTheReferenceVectors) {
  // Reference SipHash-2-4 128-bit outputs, key 00..0f, messages 00 01 .. (n-1).
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // The key bytes are read as two little-endian words, 00..07 into k0 and 08..0f into k1. The
  // empty message is the first vector, n = 0.
  const Hash128 empty = siphash128<2, 4>(k0, k1, "");
  EXPECT_EQ(empty.low, 0xe6a825ba047f81a3ULL);
  EXPECT_EQ(empty.high, 0x930255c71472f66dULL);
}

TEST(AssetTable, FindsEveryEmbeddedPathAndNoNeighbour) {
  const auto& table = embedded_assets();
  ASSERT_FALSE(table.entries.empty());
  for (const auto& entry : table.entries) {
    // The address is compared, not the content: the lookup must return the table's own entry.
    EXPECT_EQ(lookup_asset(table, entry.path), &entry) << entry.path;
    std::string upper(entry.path);
    // Index 1 is the character after the leading slash, so "/index.html" becomes "/Index.html". A
    // perfect hash sends unknown keys to some slot too, so only a comparison of the full path can
    // turn this neighbour away.
    upper[1] = static_cast<char>(std::toupper(upper[1]));
    // A character with no upper case leaves the path unchanged, and then finding it is correct.
    if (upper != entry.path) {
      EXPECT_EQ(lookup_asset(table, upper), nullptr) << upper;
    }
    EXPECT_TRUE(fetch_asset(entry).has_value()) << entry.path;
  }
  EXPECT_EQ(lookup_asset(table, "/index.htm"), nullptr);
  EXPECT_NE(lookup_document_hashes(table, "/index.html"), nullptr);
}

TEST(AssetTable, ADamagedStreamCountsAsAbsent) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00};
  // Bytes that can't be unpacked give an empty result rather than an exception or a partial body.
  EXPECT_EQ(fetch_asset({"/x", "text/plain", junk}), std::nullopt);
}

TEST(AssetServing, FallsBackToTheEntryDocumentAndCompletesItsPolicy) {
  const auto& table = embedded_assets();
  // The root, the empty path, page routes with and without a trailing slash and an escaped name
  // must all end at the same document.
  for (const std::string path : {"/", "", "/index.html", "/library", "/library/", "/a%20b"}) {
    auto served = serve_embedded_asset(table, path, production_policy(), "<script>x</script>");
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->path, "/index.html");
    EXPECT_EQ(served->content_type, "text/html");
    ASSERT_TRUE(served->policy);
    EXPECT_NE(served->body.find("<script>x</script>"), std::string::npos);
    auto directives = parse_policy(*served->policy);
    const auto script =
        std::find_if(directives.begin(), directives.end(), [](auto& d) { return d.name == "script-src"; });
    ASSERT_NE(script, directives.end());
    EXPECT_EQ(script->sources.front(), "'self'");
    // One source for 'self' plus one for each global script hash: three hashes would make four
    // sources.
    EXPECT_EQ(script->sources.size(), 1 + table.global_script_hashes.size());
  }
  for (const auto& entry : table.entries) {
    // Documents are left out here because they do carry a policy, as the loop above checks.
    if (entry.path.ends_with(".html")) continue;
    auto served = serve_embedded_asset(table, entry.path, production_policy(), "");
    ASSERT_TRUE(served);
    EXPECT_FALSE(served->policy) << "only documents carry the policy";
    if (entry.path.ends_with(".css")) {
      EXPECT_EQ(served->content_type, "text/css");
    }
    if (entry.path.ends_with(".js")) {
      EXPECT_EQ(served->content_type, "text/javascript");
    }
    if (entry.path.ends_with(".svg")) {
      EXPECT_EQ(served->content_type, "image/svg+xml");
    }
    if (entry.path.ends_with(".woff2")) {
      EXPECT_EQ(served->content_type, "application/font-woff");
    }
  }
}

TEST(SecurityPolicy, ProductionAndDevelopmentDifferOnlyWhereTheyShould) {
  const auto prod = parse_policy(production_policy());
  ASSERT_EQ(prod.size(), 11u);
  const std::vector<std::string> order = {"default-src", "img-src",     "media-src",      "style-src",
                                          "font-src",    "connect-src", "frame-src",      "script-src",
                                          "object-src",  "base-uri",    "frame-ancestors"};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(prod[i].name, order[i]);
  // Parsing and formatting must lose nothing, since the last comparison of this test relies on
  // that round trip.
  EXPECT_EQ(format_policy(prod), production_policy());
  EXPECT_EQ(production_policy().find(";;"), std::string::npos);
  auto dev = parse_policy(development_policy());
  // Indexes follow the order list above: 5 is connect-src and 6 is frame-src.
  auto& connect = dev[5].sources;
  const auto video = std::find(connect.begin(), connect.end(), "http://lumivora-video.localhost");
  ASSERT_NE(video, connect.end());
  EXPECT_EQ(*(video + 1), "http://localhost:*");
  EXPECT_EQ(*(video + 2), "http://127.0.0.1:*");
  EXPECT_EQ(dev[6].sources.front(), "http://localhost:*");
  // The end of the range is exclusive, so this removes the two local sources after the video one.
  // With the extra frame source gone as well, the development policy must equal the production one
  // exactly; any other difference fails. The erase invalidates the video iterator, which isn't
  // used again.
  connect.erase(video + 1, video + 3);
  dev[6].sources.erase(dev[6].sources.begin());
  EXPECT_EQ(format_policy(dev), production_policy());
}

TEST(Permissions, GrantNinetyOneOperationsToTheMainWindowOnly) {
  std::size_t granted = 0;
  for (const auto& op : shell_operations()) granted += op.granted;
  EXPECT_EQ(granted, 91u);
  EXPECT_EQ(check_permission("main", "window.set_theme"), PermissionVerdict::Granted);
  EXPECT_EQ(check_permission("other", "window.set_theme"), PermissionVerdict::NotAllowed);
  EXPECT_EQ(check_permission("main", "window.set_title"), PermissionVerdict::NotAllowed);
  EXPECT_EQ(check_permission("main", "dialog.open"), PermissionVerdict::NotAllowed);
  // A name that is no operation gives Unknown, apart from NotAllowed, which covers both another
  // window and an operation the main window isn't granted.
  EXPECT_EQ(check_permission("main", "window.nothing"), PermissionVerdict::Unknown);
}

TEST(ApplicationContext, CarriesTheBuiltInConfiguration) {
  auto context = generate_context(embedded_assets());
  ASSERT_TRUE(context);
  EXPECT_EQ(context->identifier, "app.lumivora.desktop");
  EXPECT_EQ(context->window.width, 1320);
  EXPECT_EQ(context->window.min_height, 480);
  // The icon is 16 by 16 pixels of four bytes each, 16 * 16 * 4 = 1024, with alpha as the fourth
  // byte.
  EXPECT_EQ(context->window_icon.size(), 1024u);
  EXPECT_EQ(context->window_icon[0 * 4 + 3], 0) << "a transparent corner";
  // Row 8, column 8 is pixel 136, so its alpha is byte 136 * 4 + 3 = 547, fully opaque near the
  // middle.
  EXPECT_EQ(context->window_icon[(8 * 16 + 8) * 4 + 3], 255);
  EXPECT_NE(context->updater_config.find("/v1/apps/lumivora-desktop/channels/stable/latest.json"), std::string::npos);
}

}  // namespace
}  // namespace lumivora::app_context::asset_table_cases
