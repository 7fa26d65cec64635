// Saving an edit over a real catalog: the revision check, the ways the
// display proxy is made, and what a failed save leaves behind.
#include "edit_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>

#include "catalog/derivatives.h"
#include "catalog/edit_state.h"
#include "photo_edit/composition.h"
#include "photo_edit/edit_commit.h"
#include "photo_edit/edit_previews.h"
#include "library/library_scan.h"
#include "photo_engine/engine.h"

namespace edit_test::commit_cases {
namespace {

using photo_edit::ProxyKind;

// Binary mode keeps the bytes as stored, since the tests compare whole files with it. A file that
// can't be opened reads as an empty string.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CommitTest : public EditTest {
 protected:
  // The commit calls take a session, while open() hands out only its visible state, so the session
  // is looked up by id and returned as a copy. A failed lookup is recorded as a test failure and a
  // default session is returned, which lets the test run on.
  photo_edit::PhotoEditSession session_of(const photo_edit::PhotoEditSessionState& s) {
    auto copy = photo_edit::get_edit_session(*state, s.id);
    EXPECT_TRUE(copy) << copy.error();
    return copy.value_or(photo_edit::PhotoEditSession{});
  }

  // A manual edit (no Auto) of the session's document.
  static photo_edit::EditCommitRequest manual(const models::PhotoEditDocument& document) {
    photo_edit::EditCommitRequest r;
    r.document = document;
    r.auto_baseline_json = photo_edit::empty_auto_recipe_json();
    // Adjustments and intensities are repeated from the document's tone so that the two parts of
    // the request agree. matching_preview is left unset; a test that wants the preview reused
    // fills it in.
    r.adjustments = document.tone.adjustments;
    r.section_intensities = document.tone.section_intensities;
    return r;
  }

  // An empty result means there is no such row. A catalog error makes value() throw, which fails
  // the test instead of passing for a missing proxy.
  std::optional<catalog::DerivativeRecord> proxy_row(const std::string& photo, std::uint64_t revision) {
    return catalog::catalog_get_derivative(catalog(), photo, revision, "display-proxy").value();
  }
  // A panorama whose saved edit sets one adjustment.
  std::string edited_panorama(double models::PhotoEditAdjustments::*adjustment, double value) {
    // The member pointer picks the one adjustment to set; the others keep their defaults. This
    // save is revision 1, so the next commit in a test makes revision 2.
    const auto photo = add_panorama("hall.jpg");
    models::PhotoEditAdjustments saved;
    saved.*adjustment = value;
    save_edit(photo, saved);
    return photo;
  }
  std::string cache_file(const std::string& key) { return *catalog::derivative_cache_path(catalog(), key); }
};

TEST_F(CommitTest, FirstSaveRendersItsProxyAndASecondSessionIsRefused) {
  const auto photo = add_panorama("hall.jpg", 4096, 2048);
  // Both sessions are opened before anything is saved, so both start from the photo without an
  // edit, and the first save makes the second one stale.
  const auto first = open(photo);
  const auto second = open(photo);
  auto document = first.document;
  document.tone.adjustments.exposure = 0.7;

  auto saved = photo_edit::commit_edit_work(*state, session_of(first), manual(document));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->edit.revision, 1u);
  EXPECT_EQ(saved->proxy_kind, ProxyKind::SourceRender) << "the tone changed: no editor base stands for it";
  const auto proxy = proxy_row(photo, 1);
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->width, 2048u) << "the proxy is at most 2048 pixels";
  EXPECT_EQ(proxy->height, 1024u);
  // The size recorded in the catalog must match the file on disk, so the row describes the
  // finished proxy.
  EXPECT_EQ(fs::file_size(cache_file(proxy->cache_key)), proxy->size_bytes);
  auto active = catalog::load_active_photo_edit(catalog(), photo);
  // Two layers are tested: the outer one says that the lookup worked, the inner one that an active
  // edit exists.
  ASSERT_TRUE(active && *active);
  EXPECT_EQ((*active)->adjustments.exposure, 0.7);

  document.tone.adjustments.exposure = -0.4;
  EXPECT_EQ(photo_edit::commit_edit_work(*state, session_of(second), manual(document)).error(),
            photo_edit::kEditChangedElsewhere);
  // The refused save must not have moved the revision on; a reset from the same stale session is
  // refused for the same reason.
  EXPECT_EQ(catalog::get_photo_edit_revision(catalog(), photo, first.source_fingerprint).value(), 1u);
  EXPECT_EQ(photo_edit::reset_edit_work(*state, session_of(second)).error(), photo_edit::kEditChangedElsewhere);
}

TEST_F(CommitTest, TwoSessionsSavingAtOnceKeepTheWinnersProxy) {
  const auto photo = add_panorama("hall.jpg", 4096, 2048);
  // Both copies are taken before either thread starts, so neither session can have seen the
  // other's save.
  const auto a = session_of(open(photo));
  const auto b = session_of(open(photo));
  auto document = a.saved_document;
  document.tone.adjustments.shadows = 30;
  // Both would write the proxy of revision 1; the loser must not delete the winner's file.
  auto first =
      std::async(std::launch::async, [&] { return photo_edit::commit_edit_work(*state, a, manual(document)); });
  // launch::async forces real threads; a deferred task would run only inside get(), and the two
  // saves would follow one another without racing.
  auto second =
      std::async(std::launch::async, [&] { return photo_edit::commit_edit_work(*state, b, manual(document)); });
  auto x = first.get(), y = second.get();
  // Exactly one save may succeed: two successes or two failures make the two values equal and stop
  // the test.
  ASSERT_NE(bool(x), bool(y));
  // Picks the loser's result: if x succeeded the error is read from y, otherwise from x.
  EXPECT_EQ((x ? y : x).error(), photo_edit::kEditChangedElsewhere);
  const auto proxy = proxy_row(photo, 1);
  ASSERT_TRUE(proxy);
  EXPECT_TRUE(fs::is_regular_file(cache_file(proxy->cache_key)));
}

TEST_F(CommitTest, ExactSessionPreviewBecomesTheProxy) {
  const auto photo = add_panorama("hall.jpg");
  const auto s = open(photo);
  models::PhotoEditPreviewRequest request;
  request.generation = new_id();
  request.target_edge = 2048;
  request.renderer_maximum_texture_edge = 8192;
  request.draft = s.draft;
  // The vibrance differs from the opened draft, so the preview shows a tone that has not been
  // saved yet.
  request.draft.adjustments.vibrance = 35;
  auto preview = photo_edit::run_preview_request(host(), state, s.id, request);
  ASSERT_TRUE(preview) << preview.error();

  auto document = s.document;
  // The tone to be saved is the very draft that was previewed, because the search below looks for
  // a preview of this tone.
  document.tone = request.draft;
  auto commit = manual(document);
  // Copied only after the preview has run, since this copy is what the search is given.
  const auto session = session_of(s);
  commit.matching_preview = photo_edit::find_matching_session_preview(session, document.tone, {});
  ASSERT_TRUE(commit.matching_preview);
  auto saved = photo_edit::commit_edit_work(*state, session, commit);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->proxy_kind, ProxyKind::AuthoritativePreview);
  // Equal bytes show that the preview was taken over as it stands; encoding it a second time could
  // change them.
  EXPECT_EQ(file_bytes(cache_file(proxy_row(photo, 1)->cache_key)),
            file_bytes(cache_file(commit.matching_preview->cache_key)));
}

TEST_F(CommitTest, UnchangedToneReusesTheEditorBase) {
  const auto photo = edited_panorama(&models::PhotoEditAdjustments::saturation, 50);

  // Adding a markup draws it over the editor base and commits its asset.
  const auto s = open(photo);
  const auto asset = stage_asset(photo, s.id, photo_engine_test::solid(64, 64, 250, 250, 0));
  auto document = s.document;
  // The tone stays as saved and only a layer is added, which is what lets the stored editor base
  // be used instead of a render from the source. Position 0, 0 is the middle of the picture, where
  // the pixel is read below.
  document.markups.items = {image_layer(asset, 0, 0, 40)};
  auto saved = photo_edit::commit_edit_work(*state, session_of(s), manual(document));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->proxy_kind, ProxyKind::EditorBaseMarkup);
  EXPECT_EQ(saved->edit.revision, 2u);
  const auto proxy = photo_engine_test::read_jpeg(cache_file(proxy_row(photo, 2)->cache_key));
  const auto* centre = proxy.at(proxy.width / 2, proxy.height / 2);
  // The layer is 250, 250, 0; the limits of 220 and 40 leave room for JPEG loss. Strong red with
  // almost no blue means yellow.
  EXPECT_GT(centre[0], 220);
  EXPECT_LT(centre[2], 40) << "the yellow layer shows in the proxy";
  photo_edit::close_edit_session(*state, s.id);
  // Checked after the session is closed: the asset was staged for that session, but the commit
  // made it part of the saved edit, so it has to survive the close.
  EXPECT_TRUE(catalog::get_photo_edit_asset(catalog(), asset)->committed);

  // Removing it again copies the new editor base, which never holds markups.
  const auto again = open(photo);
  const auto base = catalog::catalog_get_derivative(catalog(), photo, 2, "editor-base").value();
  ASSERT_TRUE(base);
  // Read before the commit, so that the comparison is with the base as it was when the copy was
  // made.
  const std::string base_bytes = file_bytes(cache_file(base->cache_key));
  auto bare = again.document;
  bare.markups.items.clear();
  auto copied = photo_edit::commit_edit_work(*state, session_of(again), manual(bare));
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copied->proxy_kind, ProxyKind::EditorBaseCopy);
  EXPECT_EQ(file_bytes(cache_file(proxy_row(photo, 3)->cache_key)), base_bytes);
  photo_edit::close_edit_session(*state, again.id);
}

TEST_F(CommitTest, UnreadableEditorBaseFallsBackToTheSource) {
  const auto photo = edited_panorama(&models::PhotoEditAdjustments::warmth, 30);
  const auto s = open(photo);
  const auto base = catalog::catalog_get_derivative(catalog(), photo, 1, "editor-base").value();
  ASSERT_TRUE(base);
  // Only the file is spoiled and its catalog row stays, so the damage shows up when the commit
  // tries to read the picture, not when it looks up the row.
  std::ofstream(cache_file(base->cache_key), std::ios::trunc) << "not a picture";

  auto document = s.document;
  document.markups.items = {image_layer(stage_asset(photo, s.id, photo_engine_test::solid(8, 8, 0, 0, 0)), 0, 0, 10)};
  ::testing::internal::CaptureStderr();
  auto saved = photo_edit::commit_edit_work(*state, session_of(s), manual(document));
  // The capture ends before the first ASSERT: a failed one returns at once and would leave it
  // open, and GoogleTest allows only one stderr capture at a time.
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved) << saved.error();
  // A kind of its own, apart from SourceRender: the unchanged tone called for the editor base, and
  // the source was used only because that base could not be read.
  EXPECT_EQ(saved->proxy_kind, ProxyKind::SourceRenderFallback);
  EXPECT_NE(diagnostics.find("\"event\":\"photo_edit_commit_fast_path_fallback\""), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("\"proxyKind\":\"source-render-fallback\""), std::string::npos) << diagnostics;
}

TEST_F(CommitTest, CancelledSessionOrChangedPhotoLeavesNoProxyAndNoRevision) {
  const auto photo = add_panorama("hall.jpg");
  const auto s = open(photo);
  // Copied before the cancel, so the refusals below have to come from the commit and the reset,
  // not from a failed lookup.
  const auto session = session_of(s);
  auto document = s.document;
  document.tone.adjustments.contrast = 40;
  ASSERT_TRUE(photo_edit::cancel_edit_session(*state, s.id));
  EXPECT_EQ(photo_edit::commit_edit_work(*state, session, manual(document)).error(), photo_edit::kEditCancelled);
  EXPECT_EQ(photo_edit::reset_edit_work(*state, session).error(), photo_edit::kEditCancelled);
  EXPECT_FALSE(proxy_row(photo, 1));
  // The missing row alone would not reveal a proxy file left in the cache, so the file names are
  // searched as well.
  for (const auto& entry : fs::directory_iterator(catalog().cache_dir))
    EXPECT_EQ(entry.path().filename().string().find("display-proxy"), std::string::npos) << entry.path();

  const auto other = open(photo);
  // The fingerprint changes after the session was opened, so the session still carries the old one
  // and the commit must notice the difference.
  change_fingerprint(photo);
  EXPECT_EQ(photo_edit::commit_edit_work(*state, session_of(other), manual(document)).error(),
            photo_edit::kPhotoChanged);
  EXPECT_FALSE(catalog::load_active_photo_edit(catalog(), photo).value());
}

// Another program saves over the photo as most editors do (truncate, then
// write in pieces) while the session is open and rescans and decodes read it:
// the program must live through every cut and refuse the stale edit.
TEST_F(CommitTest, PhotoSavedOverDuringTheSessionIsRefusedAsChanged) {
  const auto photo = add_panorama("hall.jpg", 2048, 1024);
  const auto s = open(photo);
  const fs::path path = folder() / "hall.jpg";
  // The replacement is upright, 1024 x 2048 against 2048 x 1024, so the decoded width at the end
  // tells which of the two files was read.
  photo_engine_test::write_jpeg(dir.file("other.jpg"), panorama(1024, 2048));
  const std::string other = file_bytes(dir.file("other.jpg").string());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; round < 60; ++round) {
      // O_TRUNC empties the existing file in place instead of putting a new one under its name, so
      // a reader that already has it open sees it shrink.
      const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
      ASSERT_GE(fd, 0);
      for (std::size_t at = 0; at < other.size(); at += 65536) {
        // The last piece is whatever remains: 150,000 bytes would go out as 65,536, 65,536 and
        // 18,928.
        const std::size_t n = std::min<std::size_t>(65536, other.size() - at);
        ASSERT_EQ(::write(fd, other.data() + at, n), static_cast<ssize_t>(n));
      }
      ::close(fd);
    }
    done = true;
  });
  // Results are dropped on purpose: a scan or decode may meet an empty or half-written file and
  // fail. What counts here is that the process survives.
  while (!done) {
    (void)library::scan_library_root(host(), *state, root_id, nullptr);
    (void)photo_engine::photo_engine_decode_image(path.string(), 0);
  }
  writer.join();
  // With the writer joined the file is whole again, so this scan has to succeed, and it brings the
  // catalog up to date before the stale session tries to save.
  ASSERT_TRUE(library::scan_library_root(host(), *state, root_id, nullptr));
  auto document = s.document;
  document.tone.adjustments.contrast = 40;
  EXPECT_EQ(photo_edit::commit_edit_work(*state, session_of(s), manual(document)).error(), photo_edit::kPhotoChanged);
  const auto decoded = photo_engine::photo_engine_decode_image(path.string(), 0);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 1024u);
}

TEST_F(CommitTest, ResetReturnsThePhotoToItsOriginal) {
  const auto photo = edited_panorama(&models::PhotoEditAdjustments::exposure, 1);
  const auto s = open(photo);
  ASSERT_TRUE(photo_edit::reset_edit_work(*state, session_of(s)));
  EXPECT_FALSE(catalog::load_active_photo_edit(catalog(), photo).value());
  // The reset has to take the cached picture of the edit with it: the editor base of revision 1 is
  // gone along with the active edit.
  EXPECT_FALSE(catalog::catalog_get_derivative(catalog(), photo, 1, "editor-base").value());
}

}  // namespace
}  // namespace edit_test::commit_cases
