// Scans of a real folder tree into a real catalog: what is taken, what each
// row says, rescans after changes, progress events and the folder watcher.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "catalog/library_roots.h"
#include "library/derivative_generation.h"
#include "library/library_scan.h"
#include "library/library_watch.h"
#include "library/photo_fingerprint.h"
#include "library/photo_import.h"
#include "library_road_fixture.h"
#include "platform/uuid_text.h"
#include "permissions_bind.h"

namespace library_scan_cases {

using namespace lumivora;
using namespace library_road_test;
namespace fs = std::filesystem;
namespace pe = photo_engine_test;

namespace {

// The columns of a photo row that these tests compare. The thumbnail key is optional because a row
// can exist without a preview, as the plain video clip shows.
struct RowFacts {
  std::string id, format, kind, source;
  std::int64_t width = 0, height = 0;
  bool available = false;
  std::optional<std::string> thumbnail_key;
};

class LibraryScan : public LibraryRootTest {
 protected:
  std::map<std::string, RowFacts> rows() {
    // Column 0 is the path that rows_by_path() puts in front, so the indexes below start at 1 and
    // must follow the order of this list.
    return rows_by_path<RowFacts>("id, format, auto_kind, auto_source, width, height, available, thumbnail_key",
                                  [](const catalog::Row& r) {
                                    return RowFacts{*r.text(1), *r.text(2), *r.text(3), *r.text(4),
                                                    *r.i64(5),  *r.i64(6),  *r.flag(7), *r.opt_text(8)};
                                  });
  }

  // Runs the pass in the calling thread without a cancel flag, so the rows and events are final
  // when it returns.
  lumivora::Outcome<void> scan() { return library::scan_library_root(recorder.host(), *state, root_id, nullptr); }

  // Creates missing parent folders and overwrites a file already at the path. The colour is fixed,
  // so two calls with the same size and segments make the same picture.
  void jpeg(const std::string& rel, std::uint32_t w, std::uint32_t h, std::vector<pe::JpegSegment> segments = {}) {
    fs::create_directories((root / rel).parent_path());
    pe::write_jpeg(root / rel, pe::solid(w, h, 90, 120, 200), segments);
  }

  // Pairs of discovered and scanned, in the order the events arrived.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& e : recorder.events()) {
      if (e.name != "library:scan-progress") continue;
      auto v = json::parse_json(e.payload);
      out.emplace_back(v->find("discovered")->as_uint(), v->find("scanned")->as_uint());
    }
    return out;
  }
};

TEST_F(LibraryScan, TakesPhotosAndVideosOfTheTreeWithTheirKindsAndThumbnails) {
  jpeg("flat.jpg", 64, 48);
  // A 200 x 100 picture would count as a sphere by its 2:1 shape alone, so the expected source
  // "metadata" is what proves that the packet was read. The upper-case extension also checks that
  // case does not matter.
  jpeg("pano/attr.JPG", 200, 100, {pe::xmp_segment(gpano_attributes(200, 100))});
  jpeg("pano/element.jpeg", 200, 100, {pe::xmp_segment(gpano_elements(200, 100))});
  jpeg("ratio21.jpg", 400, 200);
  // An AppleDouble companion name: it must be left out, while the plain dot file on the next line
  // is taken.
  jpeg("._flat.jpg", 16, 16);
  jpeg(".hidden.jpg", 16, 16);
  pe::write_png(root / "shot.png", pe::solid(40, 30, 10, 200, 10));
  pe::write_webp(root / "shot.webp", pe::solid(40, 30, 10, 200, 10));
  fs::create_directories(root / "deep/er");
  pe::write_heic(root / "deep/er/shot.heic", pe::solid(64, 32, 200, 10, 10));
  make_mp4(root / "clip.mp4", 256, 128);
  std::ofstream(root / "notes.txt") << "not a photo";
  fs::create_directories(dir.file("outside"));
  pe::write_jpeg(dir.file("outside/linked.jpg"), pe::solid(16, 16, 1, 2, 3));
  // Neither the link to a file nor the link to a folder may bring in linked.jpg, which lies
  // outside the root.
  fs::create_symlink(dir.file("outside/linked.jpg"), root / "link.jpg");
  fs::create_directory_symlink(dir.file("outside"), root / "linked-folder");

  auto scanned = scan();
  ASSERT_TRUE(scanned) << scanned.error();
  auto found = rows();
  std::vector<std::string> paths;
  for (const auto& [path, _] : found) paths.push_back(path);
  // The map sorts by bytes, so the dot file comes first. Missing from the list are the companion
  // file, the text file and both links.
  EXPECT_EQ(paths,
            (std::vector<std::string>{".hidden.jpg", "clip.mp4", "deep/er/shot.heic", "flat.jpg", "pano/attr.JPG",
                                      "pano/element.jpeg", "ratio21.jpg", "shot.png", "shot.webp"}));

  struct Expect {
    const char* path;
    const char* format;
    const char* kind;
    const char* source;
  };
  // Without metadata the shape decides: 400 x 200, 64 x 32 and 256 x 128 are 2:1 and become
  // sphere360, while 64 x 48 and 40 x 30 are 4:3 and stay standard.
  for (auto e :
       {Expect{"flat.jpg", "jpeg", "standard", "heuristic"}, Expect{"pano/attr.JPG", "jpeg", "sphere360", "metadata"},
        Expect{"pano/element.jpeg", "jpeg", "sphere360", "metadata"},
        Expect{"ratio21.jpg", "jpeg", "sphere360", "heuristic"}, Expect{"shot.png", "png", "standard", "heuristic"},
        Expect{"shot.webp", "webp", "standard", "heuristic"},
        Expect{"deep/er/shot.heic", "heic", "sphere360", "heuristic"},
        Expect{"clip.mp4", "mp4", "sphere360", "heuristic"}}) {
    SCOPED_TRACE(e.path);
    const auto& row = found.at(e.path);
    EXPECT_EQ(row.format, e.format);
    EXPECT_EQ(row.kind, e.kind);
    EXPECT_EQ(row.source, e.source);
    EXPECT_TRUE(row.available);
    if (row.format != "mp4") {
      ASSERT_TRUE(row.thumbnail_key);
      EXPECT_TRUE(fs::is_regular_file(catalog().cache_dir + "/" + *row.thumbnail_key));
    }
  }
  EXPECT_EQ(found.at("shot.png").width, 40);
  EXPECT_EQ(found.at("clip.mp4").width, 256);
  // A plain camera clip stores no poster: imported without a thumbnail.
  EXPECT_FALSE(found.at("clip.mp4").thumbnail_key);

  auto events = recorder.events();
  ASSERT_FALSE(events.empty());
  // The change event has to be the last one, after the closing progress event, so that a listener
  // who reloads on it finds the finished rows.
  EXPECT_EQ(events.back().name, "library:changed");
  EXPECT_NE(events.back().payload.find("\"reason\":\"scanComplete\""), std::string::npos);
}

// All four pictures have the same size and colour, so the picture alone cannot tell which vanished
// row sub/moved.jpg continues. The rename keeps the file's own identity and times, and the moved
// file must take over the row of move.jpg, not that of delete.jpg.
TEST_F(LibraryScan, RescanFollowsChangedMovedAndDeletedFiles) {
  jpeg("keep.jpg", 32, 32);
  jpeg("change.jpg", 32, 32);
  jpeg("move.jpg", 32, 32);
  jpeg("delete.jpg", 32, 32);
  ASSERT_TRUE(scan());
  auto before = rows();

  jpeg("change.jpg", 64, 16);  // new content, new size
  fs::create_directories(root / "sub");
  fs::rename(root / "move.jpg", root / "sub/moved.jpg");
  fs::remove(root / "delete.jpg");
  // The photo itself is untouched here, so a pass that looked at the photo's stamp alone would
  // skip it and leave the row pointing at a preview that is gone.
  fs::remove(catalog().cache_dir + "/" + *before.at("keep.jpg").thumbnail_key);
  ASSERT_TRUE(scan());
  auto after = rows();

  EXPECT_EQ(after.at("keep.jpg").id, before.at("keep.jpg").id);
  EXPECT_TRUE(fs::is_regular_file(catalog().cache_dir + "/" + *after.at("keep.jpg").thumbnail_key))
      << "a deleted thumbnail is written again";
  EXPECT_EQ(after.at("change.jpg").id, before.at("change.jpg").id);
  EXPECT_EQ(after.at("change.jpg").width, 64);
  // A new key for new content means that a preview cached under the old key cannot be shown for
  // the changed picture.
  EXPECT_NE(after.at("change.jpg").thumbnail_key, before.at("change.jpg").thumbnail_key);
  ASSERT_TRUE(after.contains("sub/moved.jpg"));
  EXPECT_FALSE(after.contains("move.jpg"));
  EXPECT_EQ(after.at("sub/moved.jpg").id, before.at("move.jpg").id) << "a moved file keeps its id";
  // The row of a deleted file is kept and marked unavailable, not removed.
  EXPECT_FALSE(after.at("delete.jpg").available);
  EXPECT_TRUE(after.at("keep.jpg").available);
}

TEST_F(LibraryScan, FilesThatComeBackUnchangedArePresentAgainAndTheRestStayAsTheyWere) {
  // More files than one batch of touches, half of them away for one pass.
  constexpr int kFiles = 600;
  fs::create_directories(dir.file("away"));
  // Spread over three folders by i % 3: number 25 becomes f1/p25.jpg.
  for (int i = 0; i < kFiles; ++i) jpeg("f" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".jpg", 8, 8);
  ASSERT_TRUE(scan());
  const auto before = rows();
  auto away = [&](int i) { return dir.file("away") / ("p" + std::to_string(i) + ".jpg"); };
  auto home = [&](int i) { return root / ("f" + std::to_string(i % 3)) / ("p" + std::to_string(i) + ".jpg"); };
  // Takes the 300 even-numbered files out of the root. A rename keeps size and modification time,
  // which lets them return unchanged later.
  for (int i = 0; i < kFiles; i += 2) fs::rename(home(i), away(i));
  ASSERT_TRUE(scan());
  for (const auto& [path, row] : rows()) {
    // Reads the number back from the path: in "f1/p25.jpg" the text after "/p" is "25.jpg",
    // std::stoi stops at the dot and gives 25, and odd numbers stayed.
    const bool stayed = std::stoi(path.substr(path.rfind("/p") + 2)) % 2 == 1;
    EXPECT_EQ(row.available, stayed) << path;
  }
  for (int i = 0; i < kFiles; i += 2) fs::rename(away(i), home(i));  // same stamps as before
  ASSERT_TRUE(scan());
  const auto after = rows();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [path, row] : after) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(row.available);
    EXPECT_EQ(row.id, before.at(path).id);
  }
  // Being available again is not enough: the time at which a file went missing must be cleared as
  // well, or the row would say both things at once.
  auto missing_since = catalog().with_connection([&](const catalog::Connection& conn) {
    return conn.query_row<std::int64_t>("SELECT COUNT(*) FROM photos WHERE missing_since_at_ms IS NOT NULL", {},
                                        [](const catalog::Row& r) { return r.i64(0); });
  });
  EXPECT_EQ(*missing_since, 0);
}

TEST_F(LibraryScan, UnchangedFileIsNotReadAgain) {
  jpeg("a.jpg", 32, 32);
  ASSERT_TRUE(scan());
  // Replace the content in place with garbage but keep size and times: a
  // rescan that read the content would fail or change the row.
  struct stat st {};
  ASSERT_EQ(::stat((root / "a.jpg").c_str(), &st), 0);
  {
    // Opening for both reading and writing does not truncate, so the file keeps its identity and
    // its length. The block closes the stream before the times are put back; a later flush would
    // change the modification time again.
    std::fstream f(root / "a.jpg", std::ios::in | std::ios::out | std::ios::binary);
    f.write(std::string(static_cast<std::size_t>(st.st_size), 'x').data(), st.st_size);
  }
  // Access time first, then modification time, the order utimensat expects.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "a.jpg").c_str(), times, 0), 0);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(scan());
  auto log = testing::internal::GetCapturedStderr();
  // Two signs of a read are excluded: a decoding failure in the log here, and a changed row below.
  EXPECT_EQ(log.find("photo-scan-failed"), std::string::npos) << log;
  EXPECT_EQ(rows().at("a.jpg").width, 32);
}

TEST_F(LibraryScan, EveryKindOfChangeToAFileIsNoticed) {
  // Two pictures padded to one byte size, so that a replacement can keep
  // size and time and differ only in identity.
  const fs::path staging = dir.file("staging.jpg");
  jpeg("replaced.jpg", 32, 32);
  pe::write_jpeg(staging, pe::solid(48, 16, 250, 10, 10));
  const auto first = fs::file_size(root / "replaced.jpg"), second = fs::file_size(staging);
  // The margin of 64 leaves room for a segment in the larger file too. A segment costs 4 bytes
  // besides its data, 2 for the marker and 2 for the length. With sizes 600 and 640, both are
  // padded to 704: data of 100 and 60 bytes.
  const std::uintmax_t padded = std::max(first, second) + 64;
  // 0xEF is the APP15 marker, an application segment that a decoder passes over, so the padding
  // changes the size and not the picture.
  jpeg("replaced.jpg", 32, 32, {{0xEF, std::vector<std::uint8_t>(padded - first - 4, 0)}});
  pe::write_jpeg(staging, pe::solid(48, 16, 250, 10, 10), {{0xEF, std::vector<std::uint8_t>(padded - second - 4, 0)}});
  ASSERT_EQ(fs::file_size(root / "replaced.jpg"), fs::file_size(staging));
  jpeg("same.jpg", 32, 32);
  jpeg("size.jpg", 32, 32);
  jpeg("time.jpg", 32, 32);
  ASSERT_TRUE(scan());
  // Read apart from rows(), since RowFacts does not carry the fingerprint.
  auto fingerprints = [&] {
    std::map<std::string, std::string> out;
    auto read = catalog().with_connection([&](const catalog::Connection& conn) {
      return conn.query_rows<std::pair<std::string, std::string>>(
          "SELECT relative_path, fingerprint FROM photos WHERE root_id = ?1", {root_id},
          [](const catalog::Row& row) -> catalog::Result<std::pair<std::string, std::string>> {
            return std::pair{*row.text(0), *row.text(1)};
          });
    });
    for (auto& [path, fingerprint] : *read) out[path] = fingerprint;
    return out;
  };
  const auto rows_before = rows();
  const auto fingerprints_before = fingerprints();

  struct stat st {};
  // Taken after the first scan, so these are the times which that scan saw and which the
  // replacement has to copy.
  ASSERT_EQ(::stat((root / "replaced.jpg").c_str(), &st), 0);
  jpeg("size.jpg", 64, 16);
  struct stat time_st {};
  ASSERT_EQ(::stat((root / "time.jpg").c_str(), &time_st), 0);
  struct timespec later[2] = {time_st.st_atim, time_st.st_mtim};
  // The content stays the same; the modification time alone moves, by five seconds.
  later[1].tv_sec += 5;
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "time.jpg").c_str(), later, 0), 0);
  struct timespec same_time[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, staging.c_str(), same_time, 0), 0);
  // The replacement now has the old file's size and modification time. Renaming it over the path
  // brings in another inode, which is the difference left for the scan to notice.
  fs::rename(staging, root / "replaced.jpg");
  ASSERT_TRUE(scan());

  const auto rows_after = rows();
  const auto fingerprints_after = fingerprints();
  // `width` is the width expected after the second scan.
  struct Case {
    const char* path;
    bool changed;
    std::int64_t width;
  };
  // time.jpg counts as changed although its picture is the same, which is why its width stays 32
  // while its fingerprint and thumbnail key are new.
  for (auto c : {Case{"same.jpg", false, 32}, Case{"size.jpg", true, 64}, Case{"time.jpg", true, 32},
                 Case{"replaced.jpg", true, 48}}) {
    SCOPED_TRACE(c.path);
    auto stamp = library::read_photo_file_stamp((root / c.path).string());
    ASSERT_TRUE(stamp);
    // The stored fingerprint must match one computed from the file as it is now. A row left with
    // an older one would be taken for changed again on the next pass.
    EXPECT_EQ(fingerprints_after.at(c.path), library::photo_fingerprint(*stamp));
    EXPECT_EQ(fingerprints_after.at(c.path) != fingerprints_before.at(c.path), c.changed);
    EXPECT_EQ(rows_after.at(c.path).id, rows_before.at(c.path).id) << "the row at the path is kept";
    EXPECT_EQ(rows_after.at(c.path).width, c.width);
    EXPECT_EQ(rows_after.at(c.path).thumbnail_key != rows_before.at(c.path).thumbnail_key, c.changed);
    EXPECT_TRUE(fs::is_regular_file(catalog().cache_dir + "/" + *rows_after.at(c.path).thumbnail_key));
  }
}

// Both files of a pair have a claim to one row: the new file by its path, the moved one by its
// identity. The moved one must win. A pass that settled rows by path as it met them would give the
// new file the old id, and with it the user's override.
TEST_F(LibraryScan, AMovedPhotoKeepsItsRowWhenANewFileTakesItsOldName) {
  // One folder per pair, so that the listing order puts the new file first
  // for some pairs whatever the file system does.
  constexpr int kPairs = 10;
  for (int i = 0; i < kPairs; ++i) jpeg("p" + std::to_string(i) + ".jpg", 32, 32);
  ASSERT_TRUE(scan());
  const auto before = rows();
  auto overrides = [&](const std::string& id) {
    auto n = catalog().with_connection([&](const catalog::Connection& conn) {
      return conn.query_row<std::int64_t>("SELECT COUNT(*) FROM photo_overrides WHERE photo_id = ?1", {id},
                                          [](const catalog::Row& r) { return r.i64(0); });
    });
    return *n;
  };
  // Each photo gets an override carrying its own current fingerprint, copied by the SELECT, so
  // that there is user data to lose if the row goes to the wrong file.
  for (const auto& [path, row] : before) {
    auto added = catalog().with_connection([&](const catalog::Connection& conn) {
      return conn.execute(
          "INSERT INTO photo_overrides (photo_id, kind, hfov, file_fingerprint, updated_at_ms) "
          "SELECT id, 'partial', 120.0, fingerprint, 1 FROM photos WHERE id = ?1",
          {row.id});
    });
    ASSERT_TRUE(added) << added.error();
  }
  for (int i = 0; i < kPairs; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    fs::create_directories(root / ("moved-" + std::to_string(i)));
    fs::rename(root / name, root / ("moved-" + std::to_string(i)) / name);
    // 64 x 16 instead of 32 x 32, so the width tells below which file a row describes.
    pe::write_jpeg(root / name, pe::solid(64, 16, 200, 200, 10));
  }
  ASSERT_TRUE(scan());
  const auto after = rows();
  for (int i = 0; i < kPairs; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    SCOPED_TRACE(name);
    const auto& moved = after.at("moved-" + std::to_string(i) + "/" + name);
    EXPECT_EQ(moved.id, before.at(name).id);
    EXPECT_EQ(overrides(moved.id), 1) << "the user's override stays with the moved photo";
    // The newcomer gets a row of its own under the old name.
    EXPECT_NE(after.at(name).id, before.at(name).id);
    EXPECT_EQ(after.at(name).width, 64);
    EXPECT_TRUE(after.at(name).available);
  }
}

// The first event has 0 scanned and the closing one repeats the total. In between comes one event
// at 16 and one at the last file. With 16 files these two fall together, giving 0, 16, 16; with 20
// they are apart, giving 0, 16, 20, 20.
TEST_F(LibraryScan, ProgressEventsEverySixteenFilesAndAtBothEnds) {
  struct Case {
    int files;
    std::vector<std::uint64_t> scanned;
  };
  for (const auto& c : {Case{0, {0, 0}}, Case{16, {0, 16, 16}}, Case{20, {0, 16, 20, 20}}}) {
    SCOPED_TRACE(c.files);
    // Each round starts with an empty folder under the same root. Rows of earlier rounds stay in
    // the catalog and must not enter the counts.
    fs::remove_all(root);
    fs::create_directories(root);
    for (int i = 0; i < c.files; ++i) jpeg("p" + std::to_string(i) + ".jpg", 8, 8);
    recorder.clear();
    ASSERT_TRUE(scan());
    std::vector<std::uint64_t> seen;
    for (auto [discovered, scanned] : progress()) {
      // The total is known from the first event on, so the whole tree has been listed before the
      // first import.
      EXPECT_EQ(discovered, static_cast<std::uint64_t>(c.files));
      seen.push_back(scanned);
    }
    EXPECT_EQ(seen, c.scanned);
  }
}

TEST_F(LibraryScan, APruneGetsTheCacheLockWhileAPassIsHalfWayThroughItsImports) {
  // The background pass stops at its progress event after 16 of 20 imports
  // until the prune is done: a pass that held the cache lock from start to
  // end would keep the prune out for good (the case times out).
  for (int i = 0; i < 20; ++i) jpeg("p" + std::to_string(i) + ".jpg", 8, 8);
  std::mutex mutex;
  std::condition_variable changed;
  bool paused = false, pruned = false;
  app_state::TaskHost host = recorder.host();
  // `record` copies the original callback before the assignment replaces it, so the wrapper can
  // pass events on without calling itself. The other captures refer to locals of this test, which
  // is why recorder.join() must come before they go out of scope.
  host.emit = [&, record = host.emit](std::string_view name, std::string_view payload) {
    if (name == "library:scan-progress" && json::parse_json(std::string(payload))->find("scanned")->as_uint() == 16) {
      // This wait happens before `record` is called, so the recorder's own lock is free while the
      // pass stands still.
      std::unique_lock hold(mutex);
      paused = true;
      changed.notify_all();
      changed.wait(hold, [&] { return pruned; });
    }
    return record(name, payload);
  };
  library::spawn_root_scan(host, state, root_id);
  {
    std::unique_lock hold(mutex);
    // The prune must not start earlier: before this point the pass might not yet be in the middle
    // of its imports, and the case would prove nothing.
    changed.wait(hold, [&] { return paused; });
  }
  auto prune = library::prune_cache_to_settings_limit(*state, std::nullopt);
  {
    std::lock_guard hold(mutex);
    // Set under the mutex so that the waiting thread cannot check the flag and fall asleep between
    // the change and the notification.
    pruned = true;
  }
  changed.notify_all();
  recorder.join();
  EXPECT_TRUE(prune) << prune.error();
  std::vector<std::string> reasons;
  for (const auto& e : recorder.events())
    if (e.name == "library:changed") reasons.push_back(json::parse_json(e.payload)->find("reason")->as_string());
  // One complete pass and no error event: the prune in the middle neither stopped the pass nor
  // started another.
  EXPECT_EQ(reasons, std::vector<std::string>{"scanComplete"});
  const auto taken = rows();
  EXPECT_EQ(taken.size(), 20u);
  for (const auto& [path, row] : taken) EXPECT_TRUE(row.thumbnail_key) << path;
}

// A file that was not seen counts as missing when its folder was listed. Under a folder that could
// not be listed, not seeing it says nothing, so its row stays as it was.
TEST_F(LibraryScan, UnreadableFolderKeepsOnlyWhatLiesUnderIt) {
  jpeg("a.jpg", 8, 8);
  jpeg("deleted.jpg", 8, 8);
  jpeg("locked/b.jpg", 8, 8);
  jpeg("open/c.jpg", 8, 8);
  ASSERT_TRUE(scan());
  // Two deletions, one in the root and one in a readable subfolder: the failure in "locked" must
  // not hold back either of them.
  fs::remove(root / "deleted.jpg");
  fs::remove(root / "open/c.jpg");
  fs::permissions(root / "locked", fs::perms::none);
  {
    lumivora_test::PermissionsBind bind;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(scan());
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("library-scan-partial"), std::string::npos) << log;
  }
  // Opens the folder again, so that later steps and the removal of the temporary tree can enter
  // it.
  fs::permissions(root / "locked", fs::perms::owner_all);
  auto found = rows();
  EXPECT_TRUE(found.at("locked/b.jpg").available) << "under the unread folder: kept as it was";
  EXPECT_TRUE(found.at("a.jpg").available);
  EXPECT_FALSE(found.at("deleted.jpg").available) << "a deleted photo does not stay listed";
  EXPECT_FALSE(found.at("open/c.jpg").available);
  EXPECT_NE(recorder.events().back().payload.find("scanPartial"), std::string::npos);
}

TEST_F(LibraryScan, AFirstPassThatSkipsAFolderIsTheRootsLastScan) {
  jpeg("a.jpg", 8, 8);
  jpeg("locked/b.jpg", 8, 8);
  fs::permissions(root / "locked", fs::perms::none);
  {
    lumivora_test::PermissionsBind bind;
    ASSERT_TRUE(scan());
  }
  fs::permissions(root / "locked", fs::perms::owner_all);
  // Guards the case itself: if the folder had been readable, the pass would have been complete and
  // the check below would say nothing about partial ones.
  ASSERT_NE(recorder.events().back().payload.find("scanPartial"), std::string::npos) << "the folder was read";
  auto stamped = catalog().with_connection([&](const catalog::Connection& conn) {
    return conn.exists("SELECT 1 FROM library_roots WHERE id = ?1 AND last_scan_at_ms IS NOT NULL", {root_id});
  });
  ASSERT_TRUE(stamped) << stamped.error();
  EXPECT_TRUE(*stamped) << "a partial pass still sets lastScannedAt";
}

// Leaves this process exactly `room` free descriptors for a scope: every
// free number below the highest one in use is taken, and the soft limit
// is set just above.
class DescriptorRoom {
 public:
  // open() hands out the lowest free number, so repeated opening fills the gaps from below. With
  // 0, 1, 2 and 5 in use, it keeps 3 and 4 and then gets 6, the first above the highest. That one
  // is closed again, and with `room` 1 the limit becomes 7, leaving just number 6.
  explicit DescriptorRoom(int room) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int highest = highest_in_use();
    for (int fd; (fd = ::open("/", O_PATH | O_CLOEXEC)) >= 0;) {
      if (fd > highest) {
        // The first number above all in use: it and `room` - 1 above it stay free.
        ::close(fd);
        // The limit is one more than the highest number allowed, hence fd + room. The hard limit
        // is passed on unchanged, because an unprivileged process could not raise it again
        // afterwards.
        const rlimit lowered{static_cast<rlim_t>(fd + room), saved_.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        return;
      }
      taken_.push_back(fd);
    }
    // Reached when open() fails before passing the highest number in use, so there is no room to
    // measure out.
    ADD_FAILURE() << "no descriptor above " << highest;
  }
  ~DescriptorRoom() {
    ::setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : taken_) ::close(fd);
  }

 private:
  // Asks for the flags of each number; fcntl() fails for one that is not open. The search ends at
  // the soft limit or at 65536, whichever is lower, so that a huge limit does not make it slow.
  // Returns -1 if nothing is open.
  int highest_in_use() const {
    int highest = -1;
    const int end = static_cast<int>(std::min<rlim_t>(saved_.rlim_cur, 1 << 16));
    for (int fd = 0; fd < end; ++fd)
      if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    return highest;
  }

  // The limits found at the start, put back by the destructor.
  rlimit saved_{};
  // The descriptors opened to fill the gaps, held until the destructor closes them.
  std::vector<int> taken_;
};

// Out of descriptors, what fails does so for the machine's sake, not the
// files': an import is tried again once the others are done, a folder that
// could not be opened is left unread, the pass ends partial and says so, and
// the next pass with room takes every file.
TEST_F(LibraryScan, APassShortOfDescriptorsEndsPartialAndTheNextOneTakesTheRest) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's own runtime needs descriptors this case leaves none of";
#endif
  jpeg("kept.jpg", 8, 8);
  ASSERT_TRUE(scan());
  jpeg("kept.jpg", 16, 16);  // changed: imported again
  for (int i = 0; i < 6; ++i) jpeg("new-" + std::to_string(i) + ".jpg", 8, 8);
  jpeg("sub/deep.jpg", 8, 8);
  recorder.clear();
  // Capturing starts before the descriptors are taken away and is read after they are back,
  // because the capture itself works through a temporary file.
  testing::internal::CaptureStderr();
  // Declared outside the block so that the result can be checked once the limit is restored.
  lumivora::Outcome<void> scanned;
  {
    // Room for the root folder, none for the folder below it while the
    // walk holds the root; the imports, one at a time, share it.
    DescriptorRoom room(1);
    scanned = scan();
  }
  const auto log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(scanned) << scanned.error();
  EXPECT_NE(log.find("\"event\":\"library-scan-partial\""), std::string::npos) << log;
  // Running short is not the fault of a file, so no file may be logged as failed for it.
  EXPECT_EQ(log.find("photo-scan-failed"), std::string::npos) << "no file was judged for the machine's state: " << log;
  auto last = json::parse_json(recorder.events().back().payload);
  EXPECT_EQ(last->find("reason")->as_string(), "scanPartial");
  ASSERT_NE(last->find("message"), nullptr);
  EXPECT_EQ(last->find("message")->as_string(),
            "Not every file could be read: the computer ran short of open files or memory. The next scan of this "
            "folder reads the rest.");
  auto found = rows();
  // kept.jpg and the six new files. The eighth, sub/deep.jpg, lies in the folder that could not be
  // opened.
  EXPECT_EQ(found.size(), 7u);
  EXPECT_FALSE(found.contains("sub/deep.jpg"));
  // The width was 8 before, so 16 shows that the changed file was imported even in the short pass.
  EXPECT_EQ(found.at("kept.jpg").width, 16);

  recorder.clear();
  ASSERT_TRUE(scan());
  EXPECT_NE(recorder.events().back().payload.find("scanComplete"), std::string::npos);
  found = rows();
  EXPECT_EQ(found.size(), 8u);
  for (const auto& [path, row] : found) EXPECT_TRUE(row.available && row.thumbnail_key) << path;
}

// The file is a small JPEG whose header alone claims 40000 x 40000, which is 1600 megapixels. The
// size has to be judged from the header, before memory for that many pixels is asked for.
TEST_F(LibraryScan, AHeaderClaimingTooManyPixelsIsRefusedBeforeDecoding) {
  jpeg("bomb.jpg", 16, 16);
  // Rewrite the frame header's size to 40,000 x 40,000.
  std::fstream file(root / "bomb.jpg", std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  // FF C0 marks a baseline frame header. After the two marker bytes come two of length and one of
  // precision, so the height starts at offset 5 and the width at offset 7.
  const auto sof = bytes.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  for (std::size_t at : {sof + 5, sof + 7}) {
    // The seek is also what lets the stream change from reading to writing.
    file.seekp(static_cast<std::streamoff>(at));
    // Big-endian, as JPEG stores it: 40000 is 0x9C40, so 9C is written first and then 40.
    file.put(static_cast<char>(40000 >> 8)).put(static_cast<char>(40000 & 0xFF));
  }
  // Closed before the import so that the changed bytes have reached the file when it is read.
  file.close();
  // Calls the import directly, because its result carries the refusal text for this one file.
  auto imported =
      library::import_photo(catalog(), root_id, "bomb.jpg", (root / "bomb.jpg").string(), platform::new_uuid());
  EXPECT_EQ(imported.error(), "The photo is too large to read: 40000 x 40000 pixels is more than 450 megapixels");
  // The counterpart: 3000 x 1500 is 4.5 megapixels, far below the limit, and must still be taken.
  jpeg("wide.jpg", 3000, 1500);
  EXPECT_TRUE(
      library::import_photo(catalog(), root_id, "wide.jpg", (root / "wide.jpg").string(), platform::new_uuid()));
}

// A file that cannot be decoded is logged and skipped, and the pass still succeeds. An existing
// row stays, since the file is there; a file that never had a row gets none.
TEST_F(LibraryScan, FailingFileKeepsItsRowAndTheScanGoesOn) {
  jpeg("good.jpg", 8, 8);
  jpeg("bad.jpg", 8, 8);
  ASSERT_TRUE(scan());
  std::ofstream(root / "bad.jpg", std::ios::trunc) << "half a jpeg";
  std::ofstream(root / "new-bad.jpg") << "never a jpeg";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(scan());
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("\"event\":\"photo-scan-failed\",\"file\":\"bad.jpg\""), std::string::npos) << log;
  auto found = rows();
  EXPECT_TRUE(found.at("bad.jpg").available) << "seen, so not missing";
  EXPECT_FALSE(found.contains("new-bad.jpg"));
}

TEST_F(LibraryScan, MissingRootAndOthersAreRefused) {
  fs::remove_all(root);
  EXPECT_EQ(scan().error(), "Library folder is unavailable");
  auto listed = catalog::get_library_root(catalog(), root_id);
  EXPECT_EQ((*listed)->availability, "unavailable");
  EXPECT_EQ(library::scan_library_root(recorder.host(), *state, "others", nullptr).error(),
            "The virtual Others collection has no folder access");
  // The root folder is still gone at this point, yet the answer is the cancellation: the flag is
  // looked at before the folder is.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(library::scan_library_root(recorder.host(), *state, root_id, cancel).error(), "Storage scan cancelled");
}

TEST_F(LibraryScan, AFailedBackgroundScanIsLoggedWithItsRoot) {
  fs::remove_all(root);
  testing::internal::CaptureStderr();
  library::spawn_root_scan(recorder.host(), state, root_id);
  // A failed background scan also sends "library:changed", with the reason "error", so a listener
  // waiting for the end of a pass is not left hanging.
  ASSERT_TRUE(recorder.wait_changed(1));
  // The log is read after the task has ended, so it does not matter whether the line is written
  // before or after the event.
  recorder.join();
  const auto log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(R"({"error":"Library folder is unavailable","event":"library-scan-failed","root":")" + root_id +
                     R"("})"),
            std::string::npos)
      << log;
  EXPECT_NE(recorder.events().back().payload.find(R"("reason":"error")"), std::string::npos);
}

TEST_F(LibraryScan, RequestsDuringAPassCollapseIntoOneMorePass) {
  jpeg("a.jpg", 8, 8);
  for (int i = 0; i < 5; ++i) library::spawn_root_scan(recorder.host(), state, root_id);
  ASSERT_TRUE(recorder.wait_changed(1));
  // Returns when no task is left running, so a second pass would have been counted by now.
  recorder.join();
  EXPECT_EQ(recorder.changed_count(), 1u) << "requests within the pause make one pass";
}

TEST_F(LibraryScan, WatcherChangesLeadToARescan) {
  library::watch_library_root(recorder.host(), state, root_id, root.string());
  // Waiting for this first pass keeps its event apart from the one that the new file has to cause.
  ASSERT_TRUE(recorder.wait_changed(1)) << "watching starts with a scan";
  jpeg("sub/new.jpg", 8, 8);
  ASSERT_TRUE(recorder.wait_changed(2));
  // Wait until a pass has seen the file: the event may come before the write ends.
  for (int i = 0; i < 100 && !rows().contains("sub/new.jpg"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(rows().contains("sub/new.jpg"));

  library::unwatch_library_root(*state, root_id);
  // Lets passes that were already under way finish, so that the count taken next no longer moves.
  recorder.join();
  const auto settled = recorder.changed_count();
  jpeg("after.jpg", 8, 8);
  // Time for a watcher that was still active to notice the file and start a pass; the join after
  // it waits for such a pass, so it would be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  recorder.join();
  EXPECT_EQ(recorder.changed_count(), settled) << "no watcher after unwatch";
}

TEST_F(LibraryScan, UnwatchableFolderIsReportedAndStillScanned) {
  testing::internal::CaptureStderr();
  // The watcher gets a folder that does not exist, while the root id still leads to the real one.
  // Watching therefore fails and scanning works.
  library::watch_library_root(recorder.host(), state, root_id, dir.file("no-such-folder").string());
  ASSERT_TRUE(recorder.wait_changed(2));
  recorder.join();
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("library-watcher-degraded"), std::string::npos);
  std::vector<std::string> reasons;
  for (const auto& e : recorder.events())
    if (e.name == "library:changed") reasons.push_back(json::parse_json(e.payload)->find("reason")->as_string());
  // The order matters too: the failed watching is reported first, and the scan follows in spite of
  // it.
  EXPECT_EQ(reasons, (std::vector<std::string>{"watcherDegraded", "scanComplete"}));
}

TEST_F(LibraryScan, AuditScanWaitsForTheBackgroundScanThenScansItself) {
  jpeg("a.jpg", 8, 8);
  // Claims the root by hand, as a background scan would, without running one, so the test decides
  // when it becomes free.
  ASSERT_TRUE(*app_state::request_root_scan(*state, root_id));  // a background scan holds the root
  // Ends that claim after 150 milliseconds from another thread, because the audit call below
  // blocks this one until the root is free.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    app_state::clear_root_scan(*state, root_id);
  });
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto audited = library::scan_root_for_audit(recorder.host(), state, root_id, cancel);
  release.join();
  ASSERT_TRUE(audited) << audited.error();
  EXPECT_TRUE(rows().contains("a.jpg"));
  // The audit claims the root for its own pass and must give it back; otherwise later scans of
  // this root would find it taken.
  EXPECT_FALSE(*app_state::is_root_scan_running(*state, root_id)) << "the audit let go of the root";

  cancel->store(true);
  EXPECT_EQ(library::scan_root_for_audit(recorder.host(), state, root_id, cancel).error(), "Storage scan cancelled");
  state->update_preparing = true;
  // The flag is cleared so that the refusal below can come from the update alone.
  cancel->store(false);
  EXPECT_EQ(library::scan_root_for_audit(recorder.host(), state, root_id, cancel).error(),
            "An app update is preparing to install; new work is paused");
  library::spawn_root_scan(recorder.host(), state, root_id);
  recorder.join();
  // The one event belongs to the audit that succeeded. The cancelled audit, the refused one and
  // the background request added none.
  EXPECT_EQ(recorder.changed_count(), 1u) << "no background scan while an update prepares";
}

// The library root stands for a home folder holding the program's own data
// and cache folders under the default XDG names.
class OwnFoldersInRoot : public LibraryScan {
 protected:
  // The base runs first because it sets `root`, from which both variables are built.
  void SetUp() override {
    LibraryScan::SetUp();
    ::setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
  }
  // The environment belongs to the whole process, so the variables are removed before the next
  // test runs.
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CACHE_HOME");
  }
  // The program's own folder within the cache folder. Its neighbours under .cache belong to other
  // programs and count as ordinary folders.
  fs::path cache() const { return root / ".cache/app.lumivora.desktop"; }
};

// What is left out is exactly the program's own folder in each place. Another program's folder
// under .cache and a hidden folder in the root are walked like the rest.
TEST_F(OwnFoldersInRoot, TheProgramsOwnFoldersAreNeitherWalkedNorOpenedIntoTheRoot) {
  jpeg("a.jpg", 8, 8);
  jpeg(".hidden/b.jpg", 8, 8);
  jpeg(".cache/app.lumivora.desktop/photos/thumb.jpg", 8, 8);
  jpeg(".cache/other-program/c.jpg", 8, 8);
  jpeg(".local/share/app.lumivora.desktop/edit-assets/d.jpg", 8, 8);
  ASSERT_TRUE(scan());
  ASSERT_TRUE(scan()) << "a second pass sees the first one's previews";
  std::vector<std::string> taken;
  for (const auto& [path, row] : rows()) taken.push_back(path);
  EXPECT_EQ(taken, (std::vector<std::string>{".cache/other-program/c.jpg", ".hidden/b.jpg", "a.jpg"}));

  // The lookup by path has to agree with the walk: otherwise a preview opened directly would be
  // tied to the root although no scan ever lists it.
  auto found = catalog::find_library_root_for_path(catalog(), (cache() / "photos/thumb.jpg").string());
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value()) << "a preview opened on its own is no photo of the root";
  // The counterpart: an ordinary photo of the same root is still found, so the empty answer above
  // is not due to the lookup failing in general.
  found = catalog::find_library_root_for_path(catalog(), (root / "a.jpg").string());
  ASSERT_TRUE(found && found->has_value());
}

// Here the root lies below the excluded folder instead of above it. Leaving out folders met on the
// way down is not enough; the starting folder must be checked as well. The scan succeeds and takes
// nothing.
TEST_F(LibraryScan, ARootInsideTheProgramsCacheTakesNothing) {
  const fs::path home = dir.file("home");
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  const fs::path previews = home / ".cache/app.lumivora.desktop/photos";
  fs::create_directories(previews);
  pe::write_jpeg(previews / "thumb.jpg", pe::solid(8, 8, 90, 120, 200));
  auto inner = catalog::add_library_root(catalog(), previews.string(), std::nullopt);
  ASSERT_TRUE(inner) << inner.error();
  // Has to run while XDG_CACHE_HOME still points into the test's home folder, since that is what
  // makes this root part of the program's cache.
  auto scanned = library::scan_library_root(recorder.host(), *state, inner->id, nullptr);
  ::unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(scanned) << scanned.error();
  auto taken = catalog().with_connection([&](const catalog::Connection& conn) {
    return conn.texts("SELECT relative_path FROM photos WHERE root_id = ?1", {inner->id});
  });
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_TRUE(taken->empty());
}

TEST(FolderChangeFilter, OnlyAppleDoubleCompanionsAreIgnored) {
  struct Case {
    std::vector<std::string> paths;
    bool rescan;
  };
  // A change without paths asks for a rescan, since it cannot be ruled out that a photo changed. A
  // change is ignored when its paths are all companions, as one real file among them is enough.
  // The name "._" alone counts as a companion; "_a" lacks the dot, and in the last name, which is
  // not valid UTF-8, "._" does not stand at the start.
  for (const auto& c : {Case{{}, true}, Case{{"/r/._a.jpg"}, false}, Case{{"/r/._a.jpg", "/r/a.jpg"}, true},
                        Case{{"/r/._"}, false}, Case{{"/r/_a"}, true}, Case{{"/r/\xFF._a"}, true}})
    EXPECT_EQ(library::change_needs_rescan({c.paths}), c.rescan) << (c.paths.empty() ? "" : c.paths.back());
}

TEST(ScanInterruption, CancelBeatsUpdate) {
  using Kind = models::FailureKind;
  auto set = std::make_shared<std::atomic<bool>>(true);
  // Both reasons hold at once, and the user's cancellation is the one reported.
  auto cancelled = library::check_scan_interrupted(set, true);
  EXPECT_EQ(cancelled.error(), "Storage scan cancelled");
  EXPECT_TRUE(cancelled.error().is(Kind::Cancelled));
  // A null flag means that there is nothing to cancel, so the update is the reason left.
  auto stopped = library::check_scan_interrupted(nullptr, true);
  EXPECT_EQ(stopped.error(), "Library scan stopped for app update");
  EXPECT_TRUE(stopped.error().is(Kind::StoppedForUpdate));
  EXPECT_TRUE(library::check_scan_interrupted(nullptr, false));
}

}  // namespace

}  // namespace library_scan_cases
