// Edit sessions over a real catalog and real panoramas: opening, the saved
// edit and its baseline, copies, the fingerprint check, ending.
#include "edit_fixture.h"

#include "catalog/derivatives.h"
#include "photo_edit/edit_session.h"

namespace edit_test::session_cases {
namespace {

// With no saved edit the session starts at revision 0 and takes its baseline from the photo's own
// display image, so the preview and the baseline share one URL.
TEST_F(EditTest, FreshPanoramaOpensOnItsOwnDisplayAndEndsOnce) {
  const auto photo = add_panorama("hall.jpg");
  const auto s = open(photo);
  EXPECT_EQ(s.revision, 0u);
  EXPECT_EQ(s.baseline.quality, "source");
  EXPECT_EQ(s.preview_url, s.baseline.url);
  EXPECT_EQ(s.maximum_output_width, 1024u);
  EXPECT_EQ(s.maximum_output_height, 512u);
  EXPECT_TRUE(s.document.spatial_operations.empty());
  EXPECT_FALSE(s.auto_reanalysis_required);
  const auto text = json::write_json(s);
  // The search includes the quotes, so it matches the key itself: an unset preview asset has to be
  // left out of the JSON, not written as null.
  EXPECT_EQ(text.find("\"previewAsset\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"originalPreviewUrl\":\"http://lumivora-photo.localhost/original-display/" + photo + "?v="),
            std::string::npos);

  // A copy is independent of the table.
  auto copy = photo_edit::get_edit_session(*state, s.id).value();
  copy.state.adjustments.exposure = 1;
  // The second read still gives 0 after the copy was set to 1. Code that wants a change to last
  // has to make it inside the table, not on what get_edit_session returns.
  EXPECT_EQ(photo_edit::get_edit_session(*state, s.id)->state.adjustments.exposure, 0);

  // Opening starts background work; joining first means the cancel below does not run alongside
  // it.
  recorder.join();
  // A malformed ID gets its own message, while a well-formed one that is no longer in the table
  // counts as expired. A second cancel therefore fails just as a read does.
  EXPECT_EQ(photo_edit::cancel_edit_session(*state, "not-a-uuid").error(), "Edit session ID must be a UUID");
  EXPECT_TRUE(photo_edit::cancel_edit_session(*state, s.id));
  EXPECT_EQ(photo_edit::cancel_edit_session(*state, s.id).error(), "The edit session has expired");
  EXPECT_EQ(photo_edit::get_edit_session(*state, s.id).error(), "The edit session has expired");
}

TEST_F(EditTest, OpeningRefusesWhatCannotBeEdited) {
  // A 600 by 600 picture is square, not the 2:1 of a full panorama. Its import succeeds, so the
  // refusal further down comes from opening the session.
  const auto flat = [&] {
    photo_engine_test::write_jpeg(folder() / "flat.jpg", panorama(600, 600));
    return library::import_photo(catalog(), root_id, "flat.jpg", (folder() / "flat.jpg").string(), new_id()).value();
  }();
  EXPECT_EQ(photo_edit::begin_edit_session(host(), state, "photo").error(), "Photo ID must be a UUID");
  EXPECT_EQ(photo_edit::begin_edit_session(host(), state, flat).error(),
            "Editing is currently available for full 360\u00b0 panoramas only");
  EXPECT_EQ(photo_edit::begin_edit_session(host(), state, new_id()).error(),
            "The selected photo no longer exists in the catalog");
}

TEST_F(EditTest, SavedEditOpensOnItsEditorBase) {
  const auto photo = add_panorama("hall.jpg");
  models::PhotoEditAdjustments saved;
  saved.exposure = 0.5;
  saved.warmth = 20;
  save_edit(photo, saved);
  const auto s = open(photo);
  EXPECT_EQ(s.revision, 1u);
  EXPECT_EQ(s.adjustments, saved);
  EXPECT_EQ(s.baseline.quality, "proxy");
  // The version in the URL equals the saved revision, the same 1 under which the editor-base
  // derivative is looked up below.
  EXPECT_EQ(s.baseline.url, "http://lumivora-photo.localhost/edit-base/" + photo + "?v=1");
  EXPECT_EQ(s.baseline.width, 1024u);
  EXPECT_EQ(s.baseline.height, 512u);
  auto base = catalog::catalog_get_derivative(catalog(), photo, 1, "editor-base");
  // Two things are tested: that the lookup worked, and that it found a row. The next line
  // dereferences both, hence the ASSERT.
  ASSERT_TRUE(base && *base);
  EXPECT_TRUE(fs::is_regular_file(*catalog::derivative_cache_path(catalog(), (*base)->cache_key)));
}

TEST_F(EditTest, ForeignEngineEditNeedsAutoAgain) {
  const auto photo = add_panorama("hall.jpg");
  models::PhotoEditAdjustments stored;
  stored.exposure = 3;  // a delta beyond the public range
  save_edit(photo, stored, "another-engine-v9", true, "{\"foreign\":true}");
  const auto s = open(photo);
  recorder.join();
  EXPECT_FALSE(s.auto_applied);
  EXPECT_TRUE(s.auto_reanalysis_required);
  // The stored 3 is clamped to the public limit of 2 in the open session, while foreign_draft
  // below keeps the unclamped 3.
  EXPECT_EQ(s.adjustments.exposure, 2);
  EXPECT_EQ(s.baseline.quality, "source");
  auto session = photo_edit::get_edit_session(*state, s.id).value();
  ASSERT_TRUE(session.foreign_draft);
  EXPECT_EQ(session.foreign_draft->adjustments.exposure, 3);
  EXPECT_EQ(session.auto_recipe_json, photo_edit::empty_auto_recipe_json());
  // This absence means something because the recorder was joined above: a late event would have
  // arrived by now.
  EXPECT_TRUE(events_named("photo:edit-filmstrips-rendered").empty());
}

TEST_F(EditTest, ChangedPhotoIsRefusedByFingerprint) {
  const auto photo = add_panorama("hall.jpg");
  const auto s = open(photo);
  recorder.join();
  // The snapshot is taken before the fingerprint changes, and the same snapshot passes first and
  // fails afterwards. The check thus compares it with the photo's present state.
  const auto session = photo_edit::get_edit_session(*state, s.id).value();
  EXPECT_TRUE(photo_edit::check_photo_unchanged(*state, session));
  change_fingerprint(photo);
  EXPECT_EQ(photo_edit::check_photo_unchanged(*state, session).error(),
            "The photo changed while it was being edited. Reopen the editor.");
}

TEST_F(EditTest, EndingASessionReleasesItsFiles) {
  const auto photo = add_panorama("hall.jpg");
  const auto s = open(photo);
  recorder.join();  // spatial base and filmstrips written
  // The keys are copied out under the table's lock before closing, since the session's entry
  // cannot be relied on afterwards.
  auto keys = state->edit_sessions.with([&](auto& table) { return table.at(s.id).cache_keys; }).value();
  // Without a minimum count, an empty key list would let both loops below pass without checking a
  // file.
  ASSERT_GE(keys.size(), 3u);  // the zero-removal base and two filmstrips
  for (const auto& key : keys) EXPECT_TRUE(fs::exists(catalog().cache_dir + "/" + key)) << key;
  photo_edit::close_edit_session(*state, s.id);
  for (const auto& key : keys) EXPECT_FALSE(fs::exists(catalog().cache_dir + "/" + key)) << key;
  // Closing must also drop the locks made for spatial bases, or the map would grow with the
  // sessions. Locks under other keys may stay, so the scan looks just for that marker.
  EXPECT_TRUE(state->generation_locks
                  .with([](auto& locks) {
                    for (auto& [key, lock] : locks)
                      if (key.find(":edit-spatial-base:") != std::string::npos) return false;
                    return true;
                  })
                  .value());
}

}  // namespace
}  // namespace edit_test::session_cases
