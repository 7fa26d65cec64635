// Edit state, edit assets, commit, reset and the clean-up of edit assets at open.
#include <limits>

#include "catalog/edit_commit.h"
#include "catalog/housekeeping.h"
#include "catalog/lookups.h"
#include "catalog/standalone_sources.h"
#include "catalog_fixture.h"

namespace lumivora::catalog::testing::edits_cases {
namespace {

// The baseline JSON in `commit_input` spells this same text out by hand, so the two have to be
// changed together.
constexpr const char* kEngine = "wic-direct2d-auto-v1";

// Builds a markup that names `asset_id`. The item gets a fresh id on each call, so two items may
// share one asset and still be distinct items.
models::PhotoMarkupItem image_item(const std::string& asset_id) {
  models::PhotoMarkupItem item;
  item.base.id = new_uuid();
  item.base.asset_id = asset_id;
  item.base.opacity = 1;
  item.base.placement.angular_width_degrees = 30;
  item.base.placement.aspect_ratio = 1;
  item.content = models::PhotoMarkupImage{8, 8};
  return item;
}

// Fixture with one root and one photo whose current fingerprint is "fp-1". The helpers read
// `photo` when they are called, so a test can reassign it to aim later inputs at another photo.
class EditsTest : public CatalogTest {
 public:
  void SetUp() override {
    CatalogTest::SetUp();
    root = add_root("Trips");
    photo = add_photo(root, "pano.jpg", 1, "fp-1");
  }

  // Writes the asset's file and stores it staged for `session`.
  std::string stage(const std::optional<std::string>& session, const std::string& fingerprint = "fp-1",
                    const std::string& for_photo = "") {
    PhotoEditAsset a;
    a.id = new_uuid();
    a.photo_id = for_photo.empty() ? photo : for_photo;
    a.source_fingerprint = fingerprint;
    a.session_id = session;
    a.kind = "mask";
    a.file_name = "Mask.png";
    // The key is built from the id alone, which lets `asset_file_exists` find the file from the id
    // that `stage` returns.
    a.relative_key = a.id + ".png";
    a.checksum = std::string(64, 'a');
    a.content_type = "image/png";
    a.width = a.height = 8;
    a.file_size_bytes = 4;
    // The file has to exist before the row is inserted, because `insert_photo_edit_asset` refuses
    // an asset whose file is missing.
    write_file(cat().edit_assets_dir + "/" + a.relative_key);
    // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value, so it only
    // compiles in a void function.
    auto stored = insert_photo_edit_asset(cat(), a);
    EXPECT_TRUE(stored) << stored.error();
    return a.id;
  }
  bool asset_file_exists(const std::string& id) { return fs::exists(cat().edit_assets_dir + "/" + id + ".png"); }

  // `expected` is the revision the editor believes is stored, 0 for a photo never edited. A
  // successful commit writes the one after it.
  EditCommitInput commit_input(std::uint64_t expected, const std::vector<std::string>& markup_assets = {},
                               const std::optional<std::string>& session = std::nullopt) {
    EditCommitInput in;
    in.photo_id = photo;
    in.fingerprint = "fp-1";
    in.expected_revision = expected;
    in.engine_version = kEngine;
    in.auto_baseline_json = R"({"engineVersion":"wic-direct2d-auto-v1"})";
    // Exposure and light differ from their defaults, so a round trip through the database shows
    // that they were really stored.
    in.adjustments.exposure = 0.5;
    in.section_intensities.light = 10;
    // Adds one markup per id, duplicates included: {kept, kept} gives two items that name the same
    // asset.
    for (const auto& id : markup_assets) in.markups.items.push_back(image_item(id));
    in.session_id = session;
    return in;
  }

  LibraryRoot root;
  std::string photo;
};

TEST_F(EditsTest, FirstCommitWritesRevisionOneAndAStaleRevisionIsRefused) {
  auto session = new_uuid();
  auto kept = stage(session);
  auto dropped = stage(session);
  auto other_session = stage(new_uuid());
  // `kept` is named twice and `dropped` not at all, though both are staged in the committing
  // session. One commit thus covers adopting an asset, tolerating a repeated reference and
  // discarding a leftover.
  auto saved = commit_photo_edit(cat(), commit_input(0, {kept, kept}, session));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->revision, 1u);
  // All twelve adjustments are stored in this order, the zero ones too, so a change in key names,
  // order or number format shows up here.
  EXPECT_EQ(scalar("SELECT adjustments_json FROM photo_edits"),
            R"({"brilliance":0.0,"exposure":0.5,"highlights":0.0,"shadows":0.0,"brightness":0.0,"contrast":0.0,)"
            R"("blackPoint":0.0,"saturation":0.0,"vibrance":0.0,"warmth":0.0,"tint":0.0,"definition":0.0})");
  // In SQL, joining with NULL gives NULL, hence the COALESCE. "1none" reads as committed = 1 with
  // no session: adopting an asset detaches it from the session that staged it.
  EXPECT_EQ(scalar("SELECT committed || COALESCE(session_id, 'none') FROM photo_edit_assets WHERE id = '" + kept + "'"),
            "1none");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photo_edit_assets WHERE id = '" + dropped + "'"), "0");
  EXPECT_FALSE(asset_file_exists(dropped));
  EXPECT_TRUE(asset_file_exists(other_session));  // another session's staged asset stays

  auto loaded = load_active_photo_edit(cat(), photo).value();
  // The result holds an optional, empty when the photo has no active edit, so it is checked before
  // it is dereferenced.
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->adjustments.exposure, 0.5);
  EXPECT_EQ(loaded->section_intensities.light, 10.0);
  EXPECT_EQ(loaded->revision, 1u);
  EXPECT_EQ(loaded->markups, saved->markups);
  ASSERT_EQ(loaded->markups.items.size(), 2u);
  EXPECT_EQ(loaded->markups.items[0].base.asset_id, kept);

  // Still expects revision 0 while 1 is stored, as a second editor opened before the first commit
  // would.
  auto stale = commit_photo_edit(cat(), commit_input(0));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "This edit was changed by another session. Reopen the editor.");
  // A committed asset the next document no longer names goes with its file.
  ASSERT_TRUE(commit_photo_edit(cat(), commit_input(1)));
  EXPECT_FALSE(asset_file_exists(kept));
  EXPECT_EQ(get_photo_edit_revision(cat(), photo, "fp-1").value(), 2u);
}

// Runs all cases against one catalog, which works because a refused commit must write nothing: no
// edit row appears, and the old derivative and the foreign asset survive each time.
TEST_F(EditsTest, CommitRefusalsLeaveEverythingAsItWas) {
  auto session = new_uuid();
  auto foreign = stage(new_uuid());
  // A successful commit clears a photo's old derivatives, row and file. This one is planted so
  // that its survival shows a refused commit did no clean-up.
  exec("INSERT INTO photo_derivatives VALUES ('" + photo +
       "', 'fp-1', 0, 'e', 'display', 'old.jpg', 'image/jpeg', "
       "1, 1, 1, 0)");
  write_file(cache_dir + "/old.jpg");

  struct Case {
    const char* name;
    // Spoils an otherwise valid input, or replaces it whole as the two asset cases do.
    std::function<void(EditCommitInput&)> change;
    std::string error;
  } cases[] = {
      {"asset of another session", [&](EditCommitInput& in) { in = commit_input(0, {foreign}, session); },
       "Edit asset " + foreign + " is unavailable for this session"},
      {"staged asset without a session", [&](EditCommitInput& in) { in = commit_input(0, {foreign}); },
       "Edit asset " + foreign + " is unavailable for this session"},
      {"photo changed", [](EditCommitInput& in) { in.fingerprint = "fp-other"; },
       "The photo changed while it was being edited. Reopen the editor."},
      {"proxy of the old revision",
       [&](EditCommitInput& in) {
         // The proxy claims edit revision 0, but a commit that expects 0 writes revision 1, so the
         // proxy would belong to the wrong revision.
         in.display_proxy =
             DerivativeRecord{photo, "fp-1", kEngine, "display-proxy", "proxy.jpg", "image/jpeg", 0, 1, 1, 1};
       },
       "The committed edit proxy identity is invalid"},
      {"non-finite adjustment",
       [](EditCommitInput& in) { in.adjustments.contrast = std::numeric_limits<double>::infinity(); },
       "Edit values must be finite numbers"},
      {"non-finite intensity",
       [](EditCommitInput& in) { in.section_intensities.color = std::numeric_limits<double>::quiet_NaN(); },
       "Edit values must be finite numbers"},
      {"non-finite placement written as null",
       [](EditCommitInput& in) {
         models::PhotoSpatialOperation op;
         op.id = "o";
         op.kind = "quick-remove";
         // JSON has no way to write infinity, so the value would be lost in the stored text. The
         // check therefore has to reach values nested inside operations, not just the flat
         // adjustments.
         op.placement.center_ath = std::numeric_limits<double>::infinity();
         in.spatial_operations.push_back(op);
       },
       "Edit values must be finite numbers"},
      {"non-finite markup opacity",
       [](EditCommitInput& in) {
         in.markups.items.push_back(image_item(""));
         // Every ordered comparison with NaN is false, so a test for "below minimum or above
         // maximum" would let it through; it needs a finiteness check.
         in.markups.items.back().base.opacity = std::numeric_limits<double>::quiet_NaN();
       },
       "Edit values must be finite numbers"},
  };
  for (const auto& c : cases) {
    auto in = commit_input(0);
    c.change(in);
    auto r = commit_photo_edit(cat(), in);
    // Stops at the first input that is wrongly accepted, since its stored row would spoil the
    // checks of the cases after it.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photo_edits"), "0") << c.name;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photo_derivatives"), "1") << c.name;
    EXPECT_TRUE(fs::exists(cache_dir + "/old.jpg")) << c.name;
    EXPECT_TRUE(asset_file_exists(foreign)) << c.name;
  }
  // Nothing was stored above, so expecting revision 0 is still right and availability is the one
  // reason left to refuse.
  exec("UPDATE photos SET available = 0");
  EXPECT_EQ(commit_photo_edit(cat(), commit_input(0)).error(), "The selected photo is unavailable");
}

TEST_F(EditsTest, CommitReplacesDerivativesAndRemembersAStandalonePhoto) {
  write_file(dir + "/loose.jpg");
  auto loose = upsert_scanned_photo(cat(), scanned(kOthersRootId, "loose.jpg", 0, "fp-1")).value();
  ASSERT_TRUE(register_standalone_source(cat(), loose, dir + "/loose.jpg", std::nullopt));
  // From here `commit_input` builds edits for the loose photo instead of the one made in SetUp.
  photo = loose;
  exec("INSERT INTO photo_derivatives VALUES ('" + photo +
       "', 'fp-1', 0, 'e', 'display', 'old.jpg', 'image/jpeg', "
       "1, 1, 1, 0)");
  write_file(cache_dir + "/old.jpg");
  auto in = commit_input(0);
  // Carries revision 1, the one this commit is about to write (expected 0, plus 1).
  in.display_proxy =
      DerivativeRecord{photo, "fp-1", kEngine, "display-proxy", "proxy-r1.jpg", "image/jpeg", 1, 10, 4, 2};
  // The new file is already in the cache folder when the commit clears the old derivative, and it
  // must not be swept away with it.
  write_file(cache_dir + "/proxy-r1.jpg");
  ASSERT_TRUE(commit_photo_edit(cat(), in));
  EXPECT_FALSE(fs::exists(cache_dir + "/old.jpg"));
  EXPECT_TRUE(fs::exists(cache_dir + "/proxy-r1.jpg"));
  // group_concat joins all rows, so this exact text also proves that a single derivative is left.
  EXPECT_EQ(scalar("SELECT group_concat(cache_key || ':' || edit_revision) FROM photo_derivatives"), "proxy-r1.jpg:1");
  EXPECT_EQ(scalar("SELECT remembered FROM single_photo_sources"), "1");
  EXPECT_FALSE(get_photo(cat(), photo)->is_transient);

  // Without a proxy the photo is left with no derivative rows at all.
  ASSERT_TRUE(commit_photo_edit(cat(), commit_input(1)));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photo_derivatives"), "0");
}

// Reset keeps a row and moves the revision on instead of deleting the edit. An editor still
// holding the earlier revision is then refused, as the stale reset further down shows.
TEST_F(EditsTest, ResetLeavesANeutralInactiveRowAtTheNextRevision) {
  // A photo without a stored edit can be reset too; expecting 0 yields a row at revision 1.
  ASSERT_TRUE(reset_photo_edit(cat(), photo, "fp-1", 0, kEngine, "{}"));
  // Reads as revision 1, active 0, recipe version 1, composition version 1, then the empty markup
  // document.
  EXPECT_EQ(
      scalar("SELECT revision || active || recipe_version || composition_version || markups_json FROM photo_edits"),
      R"(1011{"version":1,"items":[]})");

  auto session = new_uuid();
  auto staged = stage(session);
  // Names a second asset of the session, not `staged`. The commit discards `staged` and adopts the
  // other, so the reset has a committed asset to remove.
  auto in = commit_input(1, {stage(session)}, session);
  ASSERT_TRUE(commit_photo_edit(cat(), in));
  // Expects 2: the first reset wrote revision 1 and the commit wrote 2.
  ASSERT_TRUE(reset_photo_edit(cat(), photo, "fp-1", 2, kEngine, R"({"filters":[]})"));
  // Reads as revision 3, active 0, auto_applied 0 and empty adjustments.
  EXPECT_EQ(scalar("SELECT revision || active || auto_applied || adjustments_json FROM photo_edits"), "300{}");
  EXPECT_NE(scalar("SELECT markups_json FROM photo_edits"), R"({"version":1,"items":[]})");  // kept, unused
  EXPECT_FALSE(load_active_photo_edit(cat(), photo).value());
  // An inactive edit does not load, yet its revision is still reported, because the next commit
  // has to name it as the expected one.
  EXPECT_EQ(get_photo_edit_revision(cat(), photo, "fp-1").value(), 3u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photo_edit_assets"), "0");
  EXPECT_FALSE(asset_file_exists(staged));

  EXPECT_EQ(reset_photo_edit(cat(), photo, "fp-1", 2, kEngine, "{}").error(),
            "This edit was changed by another session. Reopen the editor.");
  // The revision is right this time, so the changed fingerprint alone causes the refusal.
  EXPECT_EQ(reset_photo_edit(cat(), photo, "fp-2", 3, kEngine, "{}").error(),
            "The photo changed while it was being edited. Reopen the editor.");
  exec("UPDATE photos SET available = 0");
  EXPECT_TRUE(reset_photo_edit(cat(), photo, "fp-1", 3, kEngine, "{}"));  // offline photos can be reset
  // The offline reset wrote revision 4. Passing 4 rules out a revision conflict and leaves
  // availability as the cause.
  ASSERT_TRUE(commit_photo_edit(cat(), commit_input(4)).error() == "The selected photo is unavailable");

  // The largest signed 64-bit integer, which is also the largest SQLite can store. The next
  // revision stays at this value instead of overflowing.
  exec("UPDATE photo_edits SET revision = 9223372036854775807");
  ASSERT_TRUE(reset_photo_edit(cat(), photo, "fp-1", 9223372036854775807ULL, kEngine, "{}"));
  EXPECT_EQ(scalar("SELECT revision FROM photo_edits"), "9223372036854775807");
}

TEST_F(EditsTest, StoredEditReadsWithFallbacksAndClamps) {
  // Inserts by raw SQL to get values the commit path would not write: numbers out of range, broken
  // adjustments and markups without items. The columns left out take their schema defaults.
  exec(
      "INSERT INTO photo_edits (photo_id, source_fingerprint, recipe_version, engine_version, auto_baseline_json, "
      "adjustments_json, markups_json, composition_version, revision, updated_at_ms) VALUES ('" +
      photo + "', 'fp-1', 5000000000, 'e', '{}', 'not json', '{\"version\":1}', -3, -5, 0)");
  auto e = load_active_photo_edit(cat(), photo).value();
  ASSERT_TRUE(e);
  // 5000000000 does not fit in 32 bits and is clamped to 4294967295 rather than wrapped; the
  // negative versions below become 0.
  EXPECT_EQ(e->recipe_version, 4294967295u);
  EXPECT_EQ(e->composition_version, 0u);
  EXPECT_EQ(e->revision, 0u);
  // Text that is not JSON falls back to default adjustments, so one damaged column does not make
  // the whole edit unreadable.
  EXPECT_EQ(e->adjustments, EditAdjustments{});
  EXPECT_EQ(e->markups, models::PhotoMarkupDocument{});
  EXPECT_TRUE(e->spatial_operations.empty());
  EXPECT_EQ(e->section_intensities, SectionIntensities{});
  // An edit counts as active only while its fingerprint equals the photo's current one. The row
  // stays, but it no longer loads.
  exec("UPDATE photo_edits SET source_fingerprint = 'older'");
  EXPECT_FALSE(load_active_photo_edit(cat(), photo).value());
}

TEST_F(EditsTest, AssetsAreListedAndResolvedOnlyWhereTheyAreVisible) {
  auto session = new_uuid();
  auto mine = stage(session);
  auto theirs = stage(new_uuid());
  // Gives the first two assets the same creation time, and the third gets it below. With the times
  // tied, the list has to fall back to id order, hence the sorted expectation.
  exec("UPDATE photo_edit_assets SET created_at_ms = 1");
  auto committed = stage(std::nullopt);
  exec("UPDATE photo_edit_assets SET committed = 1, created_at_ms = 1 WHERE id = '" + committed + "'");

  auto ids = [](const Result<std::vector<PhotoEditAsset>>& list) {
    std::vector<std::string> out;
    for (const auto& a : list.value()) out.push_back(a.id);
    return out;
  };
  // Without a session only committed assets are listed; with one, that session's staged assets are
  // added.
  EXPECT_EQ(ids(list_photo_edit_assets(cat(), photo, "fp-1", std::nullopt)), std::vector<std::string>{committed});
  auto with_session = ids(list_photo_edit_assets(cat(), photo, "fp-1", session));
  std::vector<std::string> expected{mine, committed};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(with_session, expected);

  // Resolving by id alone ignores the session, so another session's staged asset is found here
  // while the edit-bound lookup below refuses it.
  EXPECT_TRUE(resolve_edit_asset_file(cat(), theirs));
  EXPECT_EQ(resolve_edit_asset_for_edit(cat(), theirs, photo, "fp-1", session).error(),
            "The edit asset is not available to this photo edit");
  EXPECT_EQ(resolve_edit_asset_for_edit(cat(), mine, photo, "fp-1", std::nullopt).error(),
            "The edit asset is not available to this photo edit");
  EXPECT_TRUE(resolve_edit_asset_for_edit(cat(), committed, photo, "fp-1", std::nullopt));
  EXPECT_EQ(get_photo_edit_asset(cat(), new_uuid()).error(), "The edit asset is unavailable");
  auto asset = get_photo_edit_asset(cat(), mine).value();
  EXPECT_EQ(asset.url, "http://lumivora-photo.localhost/edit-asset/" + mine);
  EXPECT_EQ(asset.session_id, session);

  // A row's key is checked on use: one that climbs out of the edit assets folder is refused even
  // though the row exists.
  exec("UPDATE photo_edit_assets SET relative_key = '../library.sqlite3' WHERE id = '" + mine + "'");
  EXPECT_EQ(resolve_edit_asset_file(cat(), mine).error(),
            "The requested path is outside the authorized library folder");
  fs::remove(cat().edit_assets_dir + "/" + theirs + ".png");
  EXPECT_EQ(resolve_edit_asset_file(cat(), theirs).error(), "The requested photo is unavailable");
}

// Reuses one asset and alters it step by step, so each refusal has a single new cause.
TEST_F(EditsTest, InsertRefusesAMissingFileAndAChangedPhoto) {
  PhotoEditAsset a;
  a.id = new_uuid();
  a.photo_id = photo;
  a.source_fingerprint = "fp-1";
  a.kind = "mask";
  a.relative_key = "absent.png";
  EXPECT_EQ(insert_photo_edit_asset(cat(), a).error(), "The requested photo is unavailable");
  // The path exists but is a folder, which gives a different error from a missing file.
  fs::create_directories(cat().edit_assets_dir + "/folder.png");
  a.relative_key = "folder.png";
  EXPECT_EQ(insert_photo_edit_asset(cat(), a).error(), "The staged edit asset file is unavailable");
  write_file(cat().edit_assets_dir + "/ok.png");
  a.relative_key = "ok.png";
  a.source_fingerprint = "fp-old";
  EXPECT_EQ(insert_photo_edit_asset(cat(), a).error(), "The source panorama changed before the edit asset was saved");
  // The fingerprint is put right again, so the unavailable photo is the sole cause; it is reported
  // with the same message as a changed one.
  a.source_fingerprint = "fp-1";
  exec("UPDATE photos SET available = 0");
  EXPECT_EQ(insert_photo_edit_asset(cat(), a).error(), "The source panorama changed before the edit asset was saved");
}

TEST_F(EditsTest, DiscardingStagedAssetsChecksIdsAndTouchesOnlyTheSession) {
  auto session = new_uuid();
  auto a = stage(session);
  auto b = stage(session);
  auto foreign = stage(new_uuid());
  EXPECT_EQ(discard_staged_edit_assets(cat(), "nope", {a}).error(), "Edit session ID must be a UUID");
  EXPECT_TRUE(discard_staged_edit_assets(cat(), session, {}).value().empty());
  // The limit is 128 ids, counted before duplicates are folded: 129 copies of one id are refused,
  // while 128 copies pass at the end of this group.
  EXPECT_EQ(discard_staged_edit_assets(cat(), session, std::vector<std::string>(129, a)).error(),
            "Too many staged edit assets were selected for cleanup");
  // One malformed id refuses the whole call. `a` is left in place, as the next call still removes
  // it.
  EXPECT_EQ(discard_staged_edit_assets(cat(), session, {a, "bad"}).error(), "Edit asset ID must be a UUID");
  // The braces are another accepted spelling of b's id. The result holds each removed id once, in
  // sorted order, and the foreign asset is skipped without an error.
  auto removed = discard_staged_edit_assets(cat(), session, {b, a, a, foreign, "{" + b + "}"});
  ASSERT_TRUE(removed) << removed.error();
  std::vector<std::string> expected{a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*removed, expected);
  EXPECT_FALSE(asset_file_exists(a));
  EXPECT_TRUE(asset_file_exists(foreign));
  // `a` is already gone, so asking for it again succeeds and removes nothing.
  EXPECT_EQ(discard_staged_edit_assets(cat(), session, std::vector<std::string>(128, a)).value().size(), 0u);

  auto c = stage(session);
  ASSERT_TRUE(discard_session_edit_assets(cat(), session));
  EXPECT_FALSE(asset_file_exists(c));
  // The row left is `foreign`, which belongs to another session.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photo_edit_assets"), "1");
  EXPECT_TRUE(discard_session_edit_assets(cat(), new_uuid()));
}

// Sets up one asset for each reason to be removed, plus files the clean-up must leave alone, then
// reopens the catalog.
TEST_F(EditsTest, CleanUpAtOpenKeepsOnlyCommittedAssetsOfTheCurrentFile) {
  auto staged = stage(new_uuid());
  auto kept = stage(std::nullopt);
  auto outdated = stage(std::nullopt);
  auto other = add_photo(root, "other.jpg", 2, "fp-o");
  // Staged with the other photo's own fingerprint, since the insert refuses an asset that does not
  // match its photo.
  auto orphan = stage(std::nullopt, "fp-o", other);
  exec("UPDATE photo_edit_assets SET committed = 1 WHERE id IN ('" + kept + "', '" + outdated + "', '" + orphan + "')");
  exec("UPDATE photo_edit_assets SET source_fingerprint = 'fp-0' WHERE id = '" + outdated + "'");
  // With foreign keys enforced, the delete would either fail or act on the asset row as well.
  // Switching them off leaves a row whose photo is gone; the setting belongs to the connection, so
  // it is switched back at once.
  exec("PRAGMA foreign_keys = OFF; DELETE FROM photos WHERE id = '" + other + "'; PRAGMA foreign_keys = ON;");
  auto escaping = stage(new_uuid());
  // The row now points at a file outside the assets folder. Clean-up has to drop the row without
  // following its key and deleting that file.
  exec("UPDATE photo_edit_assets SET relative_key = '../outside.png' WHERE id = '" + escaping + "'");
  write_file(dir + "/data/outside.png");
  write_file(cat().edit_assets_dir + "/stray.png");
  fs::create_directories(cat().edit_assets_dir + "/folder");
  write_file(cat().edit_assets_dir + "/folder/inner.png");
  // The byte 0xff never occurs in valid UTF-8, so this name cannot be read as text; such a file is
  // left in place.
  write_file(cat().edit_assets_dir + "/\xff.png");

  // Reopening the catalog is what runs the clean-up.
  open();
  EXPECT_EQ(scalar("SELECT group_concat(id) FROM photo_edit_assets"), kept);
  EXPECT_TRUE(asset_file_exists(kept));
  for (const auto& gone : {staged, outdated, orphan}) EXPECT_FALSE(asset_file_exists(gone));
  EXPECT_FALSE(fs::exists(cat().edit_assets_dir + "/stray.png"));
  // Clean-up removes stray files directly in the assets folder but does not go into subfolders.
  EXPECT_TRUE(fs::exists(cat().edit_assets_dir + "/folder/inner.png"));
  EXPECT_TRUE(fs::exists(cat().edit_assets_dir + "/\xff.png"));
  EXPECT_TRUE(fs::exists(dir + "/data/outside.png"));
}

}  // namespace
}  // namespace lumivora::catalog::testing::edits_cases
