// Derivative files in a real cache: rendered once under concurrent requests,
// never left half-written, pruned to the limit with the catalog kept in step.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "catalog/lookups.h"
#include "catalog/scan_bookkeeping.h"
#include "library/derivative_cache.h"
#include "library/derivative_generation.h"
#include "library/derivative_render.h"
#include "library/photo_import.h"
#include "library_road_fixture.h"
#include "photo_engine/engine.h"

namespace derivative_render_cases {

using namespace lumivora;
using namespace library_road_test;
namespace fs = std::filesystem;
namespace pe = photo_engine_test;

namespace {

// Directory iteration has no fixed order, so the names are sorted to let tests compare them with
// an exact list. Dot files are listed too, so a leftover temporary shows up in that comparison.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own state under "app" and a "photos" folder for its source files. The state
// is declared after the directory it lives in, so it is destroyed before it.
class Derivatives : public ::testing::Test {
 protected:
  void SetUp() override {
    state = open_state(dir.file("app"));
    fs::create_directories(dir.file("photos"));
  }
  const catalog::Catalog& catalog() { return **app_state::catalog_handle(*state); }
  // A photo of "others" imported on its own.
  std::string import(const std::string& name, const std::string& id) {
    // The returned ID may differ from the requested one when the file is already in the catalog. A
    // failed import marks the test as failed but lets it run on with an empty ID.
    auto imported = library::import_photo(catalog(), "others", name, dir.file("photos/" + name).string(), id);
    EXPECT_TRUE(imported) << imported.error();
    return imported.value_or("");
  }
  pe::TempDir dir;
  std::shared_ptr<app_state::NativeState> state;
};

TEST_F(Derivatives, ThumbnailAndDisplayKeepTheLongerSideWithinTheirEdge) {
  pe::write_jpeg(dir.file("photos/big.jpg"), pe::solid(1200, 600, 50, 60, 70));
  pe::write_jpeg(dir.file("photos/small.jpg"), pe::solid(100, 40, 50, 60, 70));
  auto cache = dir.file("cache");
  ASSERT_TRUE(library::write_thumbnail_derivative(dir.file("photos/big.jpg"), (cache / "t.jpg").string()));
  ASSERT_TRUE(library::write_thumbnail_derivative(dir.file("photos/small.jpg"), (cache / "s.jpg").string()));
  ASSERT_TRUE(library::write_display_derivative(dir.file("photos/big.jpg"), (cache / "d.jpg").string()));
  // The longer side is brought down to 512 and the other follows: 600 * 512 / 1200 = 256. The
  // 100x40 photo is not enlarged, and 1200x600 already fits the display edge, so it keeps its
  // size.
  EXPECT_EQ(photo_engine::photo_engine_read_dimensions(cache / "t.jpg"), (photo_engine::ImageSize{512, 256}));
  EXPECT_EQ(photo_engine::photo_engine_read_dimensions(cache / "s.jpg"), (photo_engine::ImageSize{100, 40}));
  EXPECT_EQ(photo_engine::photo_engine_read_dimensions(cache / "d.jpg"), (photo_engine::ImageSize{1200, 600}));
  auto png = library::render_png_with_photo_engine(dir.file("photos/big.jpg"), (cache / "p.png").string(), 300);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->width, 300u);
  // The exact listing also shows that no successful write left a temporary beside its result.
  EXPECT_EQ(folder_names(cache), (std::vector<std::string>{"d.jpg", "p.png", "s.jpg", "t.jpg"}));
}

TEST_F(Derivatives, FailedRenderLeavesTheOldFileAndNoTemporary) {
  auto cache = dir.file("cache");
  fs::create_directories(cache);
  // A JPEG cut off in its entropy data fails while decoding, after the render began.
  pe::write_jpeg(dir.file("photos/cut.jpg"), pe::solid(800, 600, 1, 2, 3));
  fs::resize_file(dir.file("photos/cut.jpg"), fs::file_size(dir.file("photos/cut.jpg")) / 3);
  std::ofstream(dir.file("photos/text.jpg")) << "not a picture";
  for (auto source : {"cut.jpg", "text.jpg", "missing.jpg"}) {
    SCOPED_TRACE(source);
    // Written afresh in each round, because a truncated source that the decoder accepts replaces
    // the file. The stream is a temporary, so it is closed and flushed before the render starts.
    std::ofstream(cache / "old.jpg", std::ios::trunc) << "previous derivative";
    auto result =
        library::render_derivative_file(dir.file(std::string("photos/") + source), (cache / "old.jpg").string(), 512);
    if (result) continue;  // a decoder may accept a truncated file; then the target is complete
    EXPECT_FALSE(result.error().message().empty());
    // The old content is 19 bytes long; a target that had been truncated or partly overwritten
    // would differ in size.
    EXPECT_EQ(fs::file_size(cache / "old.jpg"), std::string("previous derivative").size());
    EXPECT_EQ(folder_names(cache), (std::vector<std::string>{"old.jpg"}));
  }
  // "/" names no file to write. The source is no picture either, yet the error is about the path,
  // so the target is judged before a decoding failure can be reported.
  EXPECT_EQ(library::render_derivative_file(dir.file("photos/text.jpg"), "/", 512).error(),
            "The derivative cache path is invalid");
}

TEST_F(Derivatives, ConcurrentDisplayRequestsRenderOnce) {
  pe::write_heic(dir.file("photos/pano.heic"), pe::solid(256, 128, 200, 100, 0));
  const auto id = import("pano.heic", "heic-photo");
  ASSERT_EQ(id, "heic-photo");
  // Sized before the threads start, so that the elements never move and each thread writes a slot
  // of its own without a lock. The lambda's reference to r binds to the element itself, which
  // outlives the loop step.
  std::vector<lumivora::Outcome<library::ResolvedVariantFile>> results(8);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&] { r = library::resolve_photo_variant_file(*state, id, "display"); });
  // All threads must be joined before the results are read, since nothing else orders their writes
  // before the checks below.
  for (auto& t : threads) t.join();
  int written = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    // A key is set only in the answer of the request that wrote the file. Each answer adds 0 or 1,
    // so the sum of 1 below means that one request rendered and the other seven shared its file.
    written += r->keep_key.has_value();
    EXPECT_EQ(r->path, results.front()->path);
  }
  EXPECT_EQ(written, 1);
  EXPECT_EQ(photo_engine::photo_engine_read_dimensions(results.front()->path), (photo_engine::ImageSize{256, 128}));
  // JPEG photos are their own display image; videos have none; other words are refused.
  pe::write_jpeg(dir.file("photos/plain.jpg"), pe::solid(64, 32, 1, 1, 1));
  import("plain.jpg", "jpeg-photo");
  auto own = library::resolve_photo_variant_file(*state, "jpeg-photo", "display");
  ASSERT_TRUE(own);
  // The resolver answers with the canonical path, so the expected one must have its symbolic links
  // resolved as well. No key comes with it, because nothing was written to the cache.
  EXPECT_EQ(own->path, fs::canonical(dir.file("photos/plain.jpg")).string());
  EXPECT_FALSE(own->keep_key);
  EXPECT_EQ(library::resolve_photo_variant_file(*state, "jpeg-photo", "poster").error(), "Unknown photo asset variant");
}

TEST_F(Derivatives, ThumbnailRequestAfterTheFileWasDeletedWritesItAgain) {
  pe::write_jpeg(dir.file("photos/a.jpg"), pe::solid(640, 320, 9, 9, 9));
  import("a.jpg", "a");
  auto first = library::resolve_photo_variant_file(*state, "a", "thumbnail");
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->keep_key) << "the import made it";
  // Only the file goes; the catalog is not told. The next request must therefore notice the
  // missing file instead of relying on what the catalog recorded, and its key shows that it wrote
  // the thumbnail again.
  fs::remove(first->path);
  auto again = library::resolve_photo_variant_file(*state, "a", "thumbnail");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->keep_key);
  EXPECT_TRUE(fs::is_regular_file(again->path));
}

TEST_F(Derivatives, PruningToTheLimitForgetsDeletedKeys) {
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    const auto name = "p" + std::to_string(i) + ".jpg";
    pe::write_jpeg(dir.file("photos/" + name), pe::solid(512, 256, 10 * i, 0, 0));
    ids.push_back(import(name, "id" + std::to_string(i)));
  }
  const fs::path cache = catalog().cache_dir;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto photo = catalog::get_photo(catalog(), ids[i]);
    keys.push_back(library::derivative_cache_key(ids[i], photo->fingerprint, "thumbnail"));
    // Oldest access first: p0 ... p5, regardless of what the mount keeps.
    struct timespec times[2] = {{1'000'000 + static_cast<long>(i), 0}, {0, UTIME_OMIT}};
    // Access times run from 1,000,000 to 1,000,005 seconds, which sets the order of deletion.
    // UTIME_OMIT leaves the modification times as they are.
    ASSERT_EQ(::utimensat(AT_FDCWD, (cache / keys[i]).c_str(), times, 0), 0);
  }
  // Serving p0 makes it the most recently used.
  library::record_cache_access((cache / keys[0]).string());
  // A temporary of a render still under way must be neither deleted nor counted. Its 100,000 bytes
  // are missing from the total below, so counting them would push more thumbnails out than the
  // test expects.
  std::ofstream(cache / ".in-progress.jpg.abc.tmp") << std::string(100000, 'x');

  std::uint64_t total = 0;
  for (const auto& k : keys) total += fs::file_size(cache / k);
  // The limit asks for the size of p1 plus half of p2 to be freed. With files of 1000 bytes each,
  // the total is 6000 and the limit 4500: deleting p1 leaves 5000, p2 is next by age but kept, and
  // deleting p3 leaves 4000, which ends the pruning.
  const auto limit = total - fs::file_size(cache / keys[1]) - fs::file_size(cache / keys[2]) / 2;
  auto deleted = library::prune_cache_to_limit_keeping(catalog(), limit, keys[2]);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, (std::vector<std::string>{keys[1], keys[3]})) << "kept key skipped, p0 recently served";
  EXPECT_TRUE(fs::exists(cache / ".in-progress.jpg.abc.tmp"));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto served = catalog::resolve_photo_asset(catalog(), ids[i], "thumbnail");
    // The catalog has to forget exactly the deleted files: p1 and p3 no longer resolve, while the
    // other four are still served.
    EXPECT_EQ(served.has_value(), i != 1 && i != 3) << i;
  }
  // With a limit of zero and no key to keep, the four remaining thumbnails go, p2 among them. The
  // count of 4 again leaves out the temporary.
  auto all = library::prune_cache_to_limit(catalog(), 0);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 4u);
}

TEST(PhotoImportArguments, AreCheckedInOrder) {
  pe::TempDir dir;
  auto state = open_state(dir.file("app"));
  const auto& catalog = **app_state::catalog_handle(*state);
  // A null error marks a case whose path is acceptable but whose import must still fail for some
  // other reason.
  struct Case {
    const char* root;
    const char* rel;
    const char* id;
    const char* file;
    const char* error;
  };
  std::ofstream(dir.file("notes.txt")) << "x";
  // Apart from notes.txt none of these files exists, so the root, ID and path errors show that
  // those checks come before the file is needed. A leading "./" is refused, whereas "a/./gone.JPG"
  // passes the path check and then fails because there is no such file. The notes file does exist,
  // so its refusal is about the format.
  for (auto c : {Case{"", "a.jpg", "p", "a.jpg", "A catalog root is required to import a photo"},
                 Case{"others", "a.jpg", "", "a.jpg", "A provisional photo ID is required"},
                 Case{"others", "", "p", "a.jpg", "The imported photo path must be a safe relative path"},
                 Case{"others", "../a.jpg", "p", "a.jpg", "The imported photo path must be a safe relative path"},
                 Case{"others", "a/../../b.jpg", "p", "a.jpg", "The imported photo path must be a safe relative path"},
                 Case{"others", "/a.jpg", "p", "a.jpg", "The imported photo path must be a safe relative path"},
                 Case{"others", "./a.jpg", "p", "a.jpg", "The imported photo path must be a safe relative path"},
                 Case{"others", "notes.txt", "p", "notes.txt", "Unsupported photo format"},
                 Case{"others", "a/./gone.JPG", "p", "gone.JPG", nullptr}}) {
    SCOPED_TRACE(c.rel);
    auto r = library::import_photo(catalog, c.root, c.rel, dir.file(c.file).string(), c.id);
    ASSERT_FALSE(r);
    if (c.error) EXPECT_EQ(r.error(), c.error);
    else EXPECT_NE(r.error(), "The imported photo path must be a safe relative path");
  }
}

TEST_F(Derivatives, ImportingOneFileTwiceKeepsTheFirstId) {
  pe::write_jpeg(dir.file("photos/twice.jpg"), pe::solid(32, 32, 1, 1, 1));
  EXPECT_EQ(import("twice.jpg", "first"), "first");
  // The second import finds the row already made for this path and returns its ID; the newly
  // offered one is dropped.
  EXPECT_EQ(import("twice.jpg", "second"), "first");
}

TEST_F(Derivatives, Insta360PhotoWithoutItsTrailerLeavesNoFileBehind) {
  pe::write_jpeg(dir.file("photos/dual.insp"), pe::solid(64, 32, 1, 1, 1));
  // Created up front because fs::is_empty throws on a missing folder, and both writes below are
  // meant to fail.
  fs::create_directories(dir.file("cache"));
  EXPECT_EQ(library::write_display_derivative(dir.file("photos/dual.insp"), dir.file("cache/x.jpg")).error(),
            "This Insta360 photo keeps no lens description");
  EXPECT_EQ(library::write_thumbnail_derivative(dir.file("photos/dual.insp"), dir.file("cache/y.jpg")).error(),
            "This Insta360 photo keeps no lens description");
  EXPECT_TRUE(fs::is_empty(dir.file("cache")));
}

}  // namespace

}  // namespace derivative_render_cases
