// An edited photo is shared as its committed "share" rendition: the file a
// share sends, its name, size, checksum and revision, and the thumbnail that
// goes with it, over a real catalog and real panoramas.
#include "edit_fixture.h"

#include "catalog/derivatives.h"
#include "platform/file_digest.h"
#include "upload/share_preparation.h"

namespace edit_test::share_rendition_cases {
namespace {

// Averages red, green and blue over the picture, on the 0 to 255 scale. Pixels are four bytes, so
// the step of 4 leaves alpha out: a single pixel of 30, 60, 90 gives 180 / 3 = 60. The image must
// not be empty, as the sum is divided by its area.
double mean_level(const photo_engine_test::Rgba& image) {
  double sum = 0;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4)
    sum += image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
  return sum / (3.0 * image.width * image.height);
}

class ShareRendition : public EditTest {
 protected:
  std::string add_png_panorama(const std::string& name) {
    photo_engine_test::write_png(folder() / name, panorama(1024, 512));
    auto id = library::import_photo(catalog(), root_id, name, (folder() / name).string(), platform::new_uuid());
    // EXPECT is used because ASSERT can't return from a function that yields a value. After a
    // failed import the caller gets an empty ID and the test goes on, already marked as failed.
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }
  upload::PreparedShare prepare(const std::string& photo_id) {
    auto share = upload::prepare_share_photo(*state, photo_id);
    EXPECT_TRUE(share) << share.error();
    return share.value_or(upload::PreparedShare{});
  }
  static models::PhotoEditAdjustments brighter() {
    models::PhotoEditAdjustments a;
    a.exposure = 1;
    return a;
  }
};

TEST_F(ShareRendition, AnEditedPhotoIsSharedAsItsRenditionUnderItsEditedName) {
  struct Case {
    std::string file_name;
    bool png;
    const char* shared_name;
    const char* content_type;
  };
  // The edited name takes the extension of the rendition's format, so .jpeg becomes .jpg while a
  // PNG stays a PNG.
  const Case cases[] = {{"b.jpeg", false, "b-edited.jpg", "image/jpeg"}, {"a.png", true, "a-edited.png", "image/png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    const std::string photo = c.png ? add_png_panorama(c.file_name) : add_panorama(c.file_name);
    // Prepared before the edit exists, this gives the original's name and checksum to compare
    // with, and shows that an unedited photo carries no revision.
    const auto original = prepare(photo);
    EXPECT_EQ(original.asset.file_name, c.file_name);
    EXPECT_FALSE(original.asset.revision);

    const auto edit = save_edit(photo, brighter());
    const auto shared = prepare(photo);
    auto row = catalog::catalog_get_derivative(catalog(), photo, edit.revision, "share");
    ASSERT_TRUE(row && *row);
    // The share points straight at the cached derivative, so the checksum and size below are
    // measured on that very file.
    EXPECT_EQ(shared.path, *catalog::derivative_cache_path(catalog(), (*row)->cache_key));
    EXPECT_EQ(shared.asset.file_name, c.shared_name);
    EXPECT_EQ(shared.asset.content_type, c.content_type);
    EXPECT_EQ((*row)->content_type, c.content_type);
    EXPECT_TRUE(shared.path.ends_with(c.png ? ".png" : ".jpg")) << shared.path;
    EXPECT_EQ(shared.asset.revision, edit.revision);
    EXPECT_EQ(shared.source_fingerprint, edit.source_fingerprint);
    EXPECT_EQ(shared.asset.sha256, *platform::hash_file_sha256(shared.path));
    EXPECT_NE(shared.asset.sha256, original.asset.sha256);
    EXPECT_EQ(shared.asset.file_size_bytes, fs::file_size(shared.path));
    EXPECT_EQ(shared.asset.width, 1024u);
    EXPECT_EQ(shared.asset.height, 512u);
    const auto pixels = c.png ? photo_engine_test::read_png(shared.path) : photo_engine_test::read_jpeg(shared.path);
    EXPECT_EQ(pixels.width, 1024u) << "shared at full size";
    // A rise of 20 levels is asked for so that an unedited picture, merely encoded again, would
    // not pass.
    EXPECT_GT(mean_level(pixels), mean_level(panorama(1024, 512)) + 20) << "the rendition shows the edit";
    EXPECT_EQ(prepare(photo).asset.asset_id, shared.asset.asset_id) << "an unchanged edit prepares the same";
  }
}

TEST_F(ShareRendition, ANewEditOrAChangedPhotoGivesANewShare) {
  const std::string photo = add_panorama("hall.jpg");
  save_edit(photo, brighter());
  const auto first = prepare(photo);
  models::PhotoEditAdjustments darker;
  darker.exposure = -1;
  save_edit(photo, darker);
  const auto second = prepare(photo);
  // The two saves give revisions 1 and 2. The ID, checksum and path must all differ, or a receiver
  // could be handed the earlier rendition for the later edit.
  EXPECT_EQ(second.asset.revision, 2u);
  EXPECT_NE(second.asset.asset_id, first.asset.asset_id);
  EXPECT_NE(second.asset.sha256, first.asset.sha256);
  EXPECT_NE(second.path, first.path);

  // An edit made on another version of the photo no longer counts.
  change_fingerprint(photo);
  // The saved edit is still in the catalog, but its fingerprint no longer matches. Preparing falls
  // back to the file in the photo folder, under its own name and without a revision.
  const auto unedited = prepare(photo);
  EXPECT_FALSE(unedited.asset.revision);
  EXPECT_EQ(unedited.asset.file_name, "hall.jpg");
  EXPECT_EQ(unedited.path, (folder() / "hall.jpg").string());
}

TEST_F(ShareRendition, TheThumbnailIsRenderedFromTheSharedRendition) {
  // The source is twice the thumbnail's width, so the 1024 by 512 expected below proves a
  // reduction; a source of that size could not.
  const std::string photo = add_panorama("hall.jpg", 2048, 1024);
  save_edit(photo, brighter());
  auto jpeg = upload::render_share_thumbnail(*state, photo);
  ASSERT_TRUE(jpeg) << jpeg.error();
  const auto path = dir.file("thumbnail.jpg");
  // The temporary stream closes at the end of this statement, so the bytes are on disk before
  // read_jpeg opens the file. Binary mode keeps Windows from altering newline bytes.
  std::ofstream(path, std::ios::binary) << *jpeg;
  const auto thumbnail = photo_engine_test::read_jpeg(path);
  EXPECT_EQ(thumbnail.width, 1024u);
  EXPECT_EQ(thumbnail.height, 512u);
  const auto rendition = photo_engine_test::read_jpeg(prepare(photo).path);
  // Scaling down hardly moves the mean, so the thumbnail must lie within 2 levels of the
  // rendition. Together with the gap of 20 to the unedited panorama, this tells which picture it
  // was made from.
  EXPECT_NEAR(mean_level(thumbnail), mean_level(rendition), 2);
  EXPECT_GT(mean_level(thumbnail), mean_level(panorama(2048, 1024)) + 20);
}

}  // namespace
}  // namespace edit_test::share_rendition_cases
