// The photo list, single-photo lookups, overrides and the files behind photos.
#include "catalog/photo_list.h"

#include <algorithm>
#include <chrono>
#include <future>

#include "catalog/lookups.h"
#include "catalog/metadata_text.h"
#include "catalog/standalone_sources.h"
#include "catalog_fixture.h"
#include "json/json.h"

namespace lumivora::catalog::testing::photo_list_cases {
namespace {

// Fixture with five photos that show, in two roots, and two that must not. The specs are listed
// newest first by modified time, so their order is also the expected order of the default sort,
// and their paths are chosen to tell literal search characters from pattern ones.
class PhotoListTest : public CatalogTest {
 public:
  void SetUp() override {
    CatalogTest::SetUp();
    trips = add_root("Trips");
    home = add_root("Home");
    struct Spec {
      // Points at the member, so both roots must be added before the table is built; the loop
      // reads the root's id through it.
      const LibraryRoot* root;
      const char* path;
      const char* format;
      PhotoKind kind;
      std::int64_t modified;
      // Left empty for two photos so that the captured sort has to fall back on the modified time.
      std::optional<std::int64_t> captured;
    } specs[] = {
        {&trips, "alps/Peak_1.jpg", "jpeg", PhotoKind::sphere360, 500, 100},
        {&trips, "alps/peak%2.jpg", "jpeg", PhotoKind::partial, 400, std::nullopt},
        {&trips, "beach/Sunset.png", "png", PhotoKind::standard, 300, 900},
        {&home, "garden\\walk.mp4", "mp4", PhotoKind::sphere360, 200, std::nullopt},
        {&home, "PeakX1.insv", "insv", PhotoKind::standard, 100, 50},
    };
    // Inodes follow the table's order, so alps/peak%2.jpg gets 2. The override test scans that
    // path again with the same inode to change the content of the same photo.
    std::uint64_t inode = 1;
    for (const auto& s : specs) {
      // The fingerprint is "fingerprint-" plus the path. Tests that insert a current override by
      // SQL spell it out in this form, so the two must change together.
      auto photo = scanned(s.root->id, s.path, inode++, "fingerprint-" + std::string(s.path));
      photo.format = s.format;
      photo.auto_kind = s.kind;
      photo.modified_at_ms = s.modified;
      photo.captured_at_ms = s.captured;
      auto id = upsert_scanned_photo(cat(), photo);
      // A fatal assertion in SetUp keeps the test body from running, so no test works with a
      // half-filled id map.
      ASSERT_TRUE(id) << id.error();
      ids[s.path] = *id;
    }
    // A missing photo and a transient photo never show.
    auto missing = scanned(trips.id, "alps/missing.jpg", 90, "fp-missing");
    // Newer than every other photo, so if the unavailable row leaked into a list it would come
    // first in the default order.
    missing.modified_at_ms = 999;
    upsert_scanned_photo(cat(), missing).value();
    // The scan stores the photo as present, so it is marked missing afterwards by SQL.
    exec("UPDATE photos SET available = 0 WHERE relative_path = 'alps/missing.jpg'");
    auto transient = scanned(kOthersRootId, "loose.jpg", 0, "fp-loose");
    // The id is kept although the photo is not listed, because later tests register and remember
    // this photo to make it appear.
    ids["loose.jpg"] = upsert_scanned_photo(cat(), transient).value();
  }

  // Runs a query and returns only the relative paths in page order. A failed query is reported
  // without stopping the test, gives an empty list and leaves `total` as the caller set it.
  std::vector<std::string> paths(const PhotoListQuery& q, std::uint64_t* total = nullptr) {
    auto page = query_photos(cat(), q);
    EXPECT_TRUE(page) << page.error();
    std::vector<std::string> out;
    if (!page) return out;
    for (const auto& r : page->items) out.push_back(r.relative_path);
    if (total) *total = page->total;
    return out;
  }

  LibraryRoot trips, home;
  // Photo ids by relative path, exactly as written in the specs, so the garden video is found
  // under its backslash path.
  std::map<std::string, std::string> ids;
};

// Each case checks the page and the total together. The total counts every row that passes the
// filters, so a limit or an offset shortens the list but leaves the total alone.
TEST_F(PhotoListTest, FiltersSearchSortAndPaging) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    PhotoListQuery query;
    V expected;
    std::uint64_t total;
  };
  // Builds a query from the defaults and changes just the fields that a case is about, so each
  // case can stay one expression in the table.
  auto q = [](auto&& fill) {
    PhotoListQuery query;
    fill(query);
    return query;
  };
  const V by_modified = {"alps/Peak_1.jpg", "alps/peak%2.jpg", "beach/Sunset.png", "garden\\walk.mp4", "PeakX1.insv"};
  // The search for "k_1" would also find PeakX1.insv if the underscore matched any character. In
  // the captured sort the two photos without a capture time take their place by modified time, 400
  // and 200, between 900 and 100. The name sort goes by the whole relative path: by file name
  // alone, PeakX1.insv would come before Sunset.png.
  Case cases[] = {
      {"everything, newest first", {}, by_modified, 5},
      {"empty root id is all roots", q([](auto& x) { x.root_id = ""; }), by_modified, 5},
      {"one root", q([&](auto& x) { x.root_id = home.id; }), {"garden\\walk.mp4", "PeakX1.insv"}, 2},
      {"kind", q([](auto& x) { x.kind = PhotoKind::sphere360; }), {"alps/Peak_1.jpg", "garden\\walk.mp4"}, 2},
      {"videos", q([](auto& x) { x.media = MediaKind::video; }), {"garden\\walk.mp4", "PeakX1.insv"}, 2},
      {"photos",
       q([](auto& x) { x.media = MediaKind::photo; }),
       {"alps/Peak_1.jpg", "alps/peak%2.jpg", "beach/Sunset.png"},
       3},
      {"search ignores ASCII case",
       q([](auto& x) { x.search = "  PEAK "; }),
       {"alps/Peak_1.jpg", "alps/peak%2.jpg", "PeakX1.insv"},
       3},
      {"underscore is literal", q([](auto& x) { x.search = "k_1"; }), {"alps/Peak_1.jpg"}, 1},
      {"percent is literal", q([](auto& x) { x.search = "k%2"; }), {"alps/peak%2.jpg"}, 1},
      {"backslash is literal", q([](auto& x) { x.search = "n\\w"; }), {"garden\\walk.mp4"}, 1},
      {"blank search is none", q([](auto& x) { x.search = " \t\u3000"; }), by_modified, 5},
      {"folder names match", q([](auto& x) { x.search = "beach/"; }), {"beach/Sunset.png"}, 1},
      {"captured first",
       q([](auto& x) { x.sort = "captured-desc"; }),
       {"beach/Sunset.png", "alps/peak%2.jpg", "garden\\walk.mp4", "alps/Peak_1.jpg", "PeakX1.insv"},
       5},
      {"name, ignoring ASCII case",
       q([](auto& x) { x.sort = "name-asc"; }),
       {"alps/peak%2.jpg", "alps/Peak_1.jpg", "beach/Sunset.png", "garden\\walk.mp4", "PeakX1.insv"},
       5},
      {"sort words are exact", q([](auto& x) { x.sort = "Name-Asc"; }), by_modified, 5},
      {"page",
       q([](auto& x) {
         // Skipping one row and taking two gives the second and third of the default order, while
         // the total stays 5.
         x.limit = 2;
         x.offset = 1;
       }),
       {"alps/peak%2.jpg", "beach/Sunset.png"},
       5},
      {"limit 0 is one", q([](auto& x) { x.limit = 0; }), {"alps/Peak_1.jpg"}, 5},
      {"offset beyond the end", q([](auto& x) { x.offset = 5; }), {}, 5},
  };
  for (const auto& c : cases) {
    // No case expects 99, so a query that fails and never writes the total fails the second check
    // as well.
    std::uint64_t total = 99;
    EXPECT_EQ(paths(c.query, &total), c.expected) << c.name;
    EXPECT_EQ(total, c.total) << c.name;
  }
}

TEST_F(PhotoListTest, PageIsCappedAt50000) {
  // The limit is the parameter before the last. Checking the built statement shows the cap without
  // storing more than 50000 photos; here the query sets no limit, and below a larger one is cut
  // down to the same value.
  EXPECT_EQ(build_photo_list_statement({}).page_params.end()[-2], Value(std::int64_t{50000}));
  PhotoListQuery big;
  big.limit = 70000;
  EXPECT_EQ(build_photo_list_statement(big).page_params.end()[-2], Value(std::int64_t{50000}));
}

// A page is read in its order from an index and stops after its rows: a sort
// of every present photo, with its joins, for each page of 50 costs a
// library's worth of rows per request.
TEST_F(PhotoListTest, EverySortReadsItsPageInIndexOrder) {
  // These are the three sort words the list knows from the tests above; each needs an index that
  // yields its order, including the fallback of the captured sort.
  for (const char* sort : {"modified-desc", "captured-desc", "name-asc"}) {
    PhotoListQuery query;
    query.sort = sort;
    query.limit = 50;
    const auto statement = build_photo_list_statement(query);
    // The real statement is explained with its real parameters, so the plan is the one SQLite
    // picks for that text. Column 3 of the plan's rows is the readable description of a step.
    auto plan = cat().with_connection([&](const Connection& conn) {
      return conn.query_rows<std::string>("EXPLAIN QUERY PLAN " + statement.page_sql, statement.page_params,
                                          [](const Row& r) { return r.text(3); });
    });
    ASSERT_TRUE(plan) << plan.error();
    // SQLite reports a sort it has to do itself as a step using a temporary B-tree, so the absence
    // of these words means the rows already come out in order.
    for (const auto& step : *plan) EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << sort << ": " << step;
  }
}

TEST_F(PhotoListTest, StaleOverrideShowsTheAutomaticKindAndRememberedPhotosAppear) {
  std::string partial = ids["alps/peak%2.jpg"];
  // The override names a fingerprint the photo does not have, so it was made for other content and
  // must be ignored by the list, the filter and the lookup.
  exec("INSERT INTO photo_overrides VALUES ('" + partial + "', 'sphere360', NULL, 'old-fingerprint', 0)");
  PhotoListQuery spheres;
  spheres.kind = PhotoKind::sphere360;
  // Peak_1.jpg and walk.mp4; a third would mean the stale override was counted.
  EXPECT_EQ(paths(spheres).size(), 2u);
  auto record = get_photo(cat(), partial).value();
  EXPECT_EQ(record.kind, PhotoKind::partial);
  // The source must fall back together with the kind, or the photo would claim a choice by the
  // user that no longer applies.
  EXPECT_EQ(record.classification_source, ClassificationSource::metadata);

  write_file(dir + "/loose.jpg");
  ASSERT_TRUE(register_standalone_source(cat(), ids["loose.jpg"], dir + "/loose.jpg", std::nullopt));
  // Registering a source is not enough to list the photo: the count stays at 5 until the source is
  // marked as remembered.
  EXPECT_EQ(paths({}).size(), 5u);
  exec("UPDATE single_photo_sources SET remembered = 1");
  EXPECT_EQ(paths({}).size(), 6u);
}

// Totals are kept between pages; each change of the rows, through the
// catalog or behind its back, is in the next page's total, for every filter.
TEST_F(PhotoListTest, TotalsFollowEveryChangeOfTheRows) {
  // Four queries whose totals change differently. The one limited to a single row must report the
  // same total as the unlimited one, which shows that the total does not depend on the page size.
  PhotoListQuery all, in_trips, spheres, first_page;
  in_trips.root_id = trips.id;
  spheres.kind = PhotoKind::sphere360;
  first_page.limit = 1;
  // Each filter's total, from the records and from the reply written row by row.
  auto totals = [&] {
    std::vector<std::uint64_t> out;
    for (const auto* q : {&all, &in_trips, &spheres, &first_page}) {
      out.push_back(query_photos(cat(), *q).value().total);
      const std::string reply = query_photos_json(cat(), *q).value();
      // The total is the last member of the reply, so its digits lie between the last colon and
      // the closing brace. For a reply ending in `:5}` the length works out as 1, which leaves
      // "5"; the 2 taken off covers the colon and the brace.
      const std::string from_reply = reply.substr(reply.rfind(':') + 1, reply.size() - reply.rfind(':') - 2);
      // Each round asks for the total both ways, so a total kept for one way of reading must agree
      // with the other.
      EXPECT_EQ(from_reply, std::to_string(out.back()));
    }
    return out;
  };
  using T = std::vector<std::uint64_t>;
  ASSERT_EQ(totals(), (T{5, 3, 2, 5}));
  // Asked again with nothing changed, so that this round may be answered from kept totals and must
  // give the same numbers.
  ASSERT_EQ(totals(), (T{5, 3, 2, 5}));

  // The new photo is in Trips and counts as a sphere, so all four totals rise by one.
  add_photo(trips, "alps/new.jpg", 40, "fp-new");
  EXPECT_EQ(totals(), (T{6, 4, 3, 6})) << "a scanned photo";
  // This override carries the photo's current fingerprint, so it applies: Sunset.png turns from
  // standard to a sphere and only the sphere total moves, from 3 to 4.
  exec("INSERT INTO photo_overrides VALUES ('" + ids["beach/Sunset.png"] + "', 'sphere360', NULL, 'fingerprint-" +
       "beach/Sunset.png', 0)");
  EXPECT_EQ(totals(), (T{6, 4, 4, 6})) << "an override";
  // Written through the database path instead of the catalog, so the catalog gets no call that
  // could tell it to drop its totals. It has to notice the change from the database itself.
  run_sql(db_path, "UPDATE photos SET available = 0 WHERE relative_path = 'alps/new.jpg'");
  EXPECT_EQ(totals(), (T{5, 3, 3, 5})) << "a change by another connection";
  write_file(dir + "/loose.jpg");
  ASSERT_TRUE(register_standalone_source(cat(), ids["loose.jpg"], dir + "/loose.jpg", std::nullopt));
  // The remembered photo is in neither Trips nor Home, so the Trips total stays at 3 while the
  // others rise.
  exec("UPDATE single_photo_sources SET remembered = 1");
  EXPECT_EQ(totals(), (T{6, 3, 4, 6})) << "a remembered photo";
  // The three photos left in Trips go with the root. The garden video, PeakX1.insv and the
  // remembered photo remain, and the first and last of these are spheres.
  ASSERT_TRUE(remove_library_root(cat(), trips.id));
  EXPECT_EQ(totals(), (T{3, 0, 2, 3})) << "a root removed";
}

// A list and a lookup are answered from the last commit while the writer is
// in the middle of a transaction (a scan's batch), not after it.
TEST_F(PhotoListTest, ReadsDoNotWaitForTheWriter) {
  // `inside` tells the test that the writer holds an open transaction with a change in it;
  // `release` lets the writer commit. Together they fix the order of events without any sleeping.
  std::promise<void> inside, release;
  auto writer = std::async(std::launch::async, [&] {
    return cat().with_connection([&](const Connection& conn) -> Status {
      auto batch = LUMIVORA_TRY(Transaction::begin(conn));
      // Hides every photo, so a read that saw uncommitted rows would give a total of 0 instead of
      // 5.
      LUMIVORA_TRY(conn.execute("UPDATE photos SET available = 0"));
      // Signalled only after the update has run, so the reads below start while the write is truly
      // pending.
      inside.set_value();
      release.get_future().wait();
      return batch.commit();
    });
  });
  inside.get_future().wait();
  // Both reads run on their own threads, so a read that blocks can be noticed by the time limit
  // instead of hanging the test.
  auto listed = std::async(std::launch::async, [&] { return query_photos(cat(), {}); });
  auto looked_up = std::async(std::launch::async, [&] { return get_photo(cat(), ids["beach/Sunset.png"]); });
  // The limit is generous because it only matters when a read is blocked; reads that do not wait
  // finish at once. The result is kept in a variable so that nothing returns from the test yet.
  const bool answered = listed.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                        looked_up.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Must come before the fatal assertion. A future from std::async waits for its thread when it is
  // destroyed, so returning early with the writer still waiting would never end.
  release.set_value();
  ASSERT_TRUE(answered) << "a read waited for the writer's transaction";
  // Both answers were ready before the release, so they hold the rows of the last commit: five
  // photos, all still present.
  EXPECT_EQ(listed.get().value().total, 5u);
  EXPECT_EQ(looked_up.get().value().relative_path, "beach/Sunset.png");
  // Waits for the writer to finish its commit; only then is the next list bound to see the change.
  ASSERT_TRUE(writer.get());
  EXPECT_EQ(query_photos(cat(), {}).value().total, 0u) << "the commit is seen by the next list";
}

TEST_F(PhotoListTest, RecordsCarryUrlsKindsAndEditSummary) {
  auto photo = get_photo(cat(), ids["alps/Peak_1.jpg"]).value();
  EXPECT_EQ(photo.file_name, "Peak_1.jpg");
  EXPECT_EQ(photo.content_type, "image/jpeg");
  EXPECT_EQ(photo.projection.type, "equirectangular");
  EXPECT_EQ(photo.projection.vertical_fov, 180.0);
  // Times are stored as milliseconds and written without trailing zeros in the fraction: 500
  // becomes ".5Z" and 100 becomes ".1Z".
  EXPECT_EQ(photo.modified_at, "1970-01-01T00:00:00.5Z");
  EXPECT_EQ(photo.captured_at, "1970-01-01T00:00:00.1Z");
  EXPECT_EQ(photo.metadata.camera_make, "Acme");
  // The addresses carry the first 16 characters of the fingerprint, here "fingerprint-alps", so an
  // address changes when that part of the fingerprint does.
  std::string v = photo.fingerprint.substr(0, 16);
  EXPECT_EQ(photo.thumbnail_url, "http://lumivora-photo.localhost/thumbnail/" + photo.id + "?v=" + v);
  EXPECT_EQ(photo.display_url, "http://lumivora-photo.localhost/display/" + photo.id + "?v=" + v);
  EXPECT_EQ(photo.original_display_url, "http://lumivora-photo.localhost/original-display/" + photo.id + "?v=" + v);

  // The edit carries the photo's current fingerprint, which makes it count, but no finished
  // display picture is stored for revision 3.
  exec(
      "INSERT INTO photo_edits (photo_id, source_fingerprint, recipe_version, engine_version, auto_baseline_json, "
      "adjustments_json, revision, updated_at_ms, auto_applied) VALUES ('" +
      photo.id + "', '" + photo.fingerprint + "', 1, 'wic-direct2d-auto-v1', '{}', '{}', 3, 1500, 1)");
  auto edited = get_photo(cat(), photo.id).value();
  ASSERT_TRUE(edited.edit);
  EXPECT_EQ(*edited.edit, (PhotoEditSummary{3, true, "wic-direct2d-auto-v1", "1970-01-01T00:00:01.5Z"}));
  // An edit adds its revision to the version in the address, so each revision has its own. Without
  // a full display picture for that revision the suffix is "-proxy" and the record is flagged as
  // reduced.
  EXPECT_EQ(edited.display_url, "http://lumivora-photo.localhost/display/" + photo.id + "?v=" + v + "-e3-proxy");
  EXPECT_TRUE(edited.is_display_resolution_reduced);

  auto video = get_photo(cat(), ids["PeakX1.insv"]).value();
  EXPECT_EQ(video.media_kind, MediaKind::video);
  // A video without a stored thumbnail key gets an empty address, unlike a photo, whose thumbnail
  // address is there without a key.
  EXPECT_EQ(video.thumbnail_url, "");
  EXPECT_EQ(video.source_url, "http://lumivora-video.localhost/library/" + video.id);
  EXPECT_FALSE(video.display_url);
  // Once the key is set the address appears, with "-t" after the short fingerprint.
  exec("UPDATE photos SET thumbnail_key = 'k' WHERE id = '" + video.id + "'");
  EXPECT_EQ(get_photo(cat(), video.id)->thumbnail_url,
            "http://lumivora-photo.localhost/thumbnail/" + video.id + "?v=" + video.fingerprint.substr(0, 16) + "-t");
  // The file name is cut after a backslash as well as after a slash.
  EXPECT_EQ(get_photo(cat(), ids["garden\\walk.mp4"])->file_name, "walk.mp4");
  EXPECT_EQ(get_photo(cat(), new_uuid()).error(), "The selected photo no longer exists in the catalog");
}

// Rows whose reply text is easy to get wrong, stored as the catalog holds
// them, beside the fixture's ordinary ones.
class PhotoListReplyTest : public PhotoListTest {
 public:
  // The base fixture goes first because every row below is put into its Trips root.
  void SetUp() override {
    PhotoListTest::SetUp();
    // Stored projections: one for a full sphere and one for a crop of 4000 by 2000 pixels from an
    // 8000 by 4000 panorama.
    const std::string sphere = R"({"type":"equirectangular","horizontalFov":360.0,"verticalFov":180.0})";
    const std::string cropped =
        R"({"type":"equirectangular","horizontalFov":200.0,"fullWidthPixels":8000,"fullHeightPixels":4000,)"
        R"("croppedWidthPixels":4000,"croppedHeightPixels":2000,"croppedLeftPixels":100,"croppedTopPixels":0})";
    // Fills every text and number the tests read back, with values that are awkward to write: an
    // escaped letter that comes out as UTF-8, a tiny exposure time, a duration beyond the whole
    // numbers a double holds exactly, and a quote inside the group name.
    const std::string every_metadata =
        R"({"cameraMake":"M","cameraModel":"Orb \u00e9","lensMake":"L","lensModel":"LM","iso":3200,)"
        R"("focalLengthMm":4.5,"exposureBiasEv":-0.7,"apertureFNumber":2.0,"exposureTimeSeconds":2e-5,)"
        R"("whiteBalance":"auto","durationSeconds":12345678901234567.0,"captureMode":"hdr","hdr":"on",)"
        R"("bracketShot":2,"bracketShots":5,"bracketGroup":"g\"1"})";
    // Tests refer to these rows by index, so new ones belong at the end. In order they hold odd
    // characters, out-of-range numbers, an edit with a full display, an edit without one, a
    // current override, a video whose path ends in a slash, and a displaced path.
    odd = {
        row("tab\tquote\"back\\slash\x01/\xC3\x9Cn\xC3\xAF \xE5\x86\x99\xE7\x9C\x9F \xF0\x9F\x8C\x84.jpg", "jpeg",
            {{"metadata_json",
              R"('{"cameraMake":"Ac\"me\n","iso":400,"exposureTimeSeconds":0.004,"focalLengthMm":1e-7}')"},
             {"captured_at_ms", "NULL"},
             {"projection_json", "'" + sphere + "'"}}),
        row("huge.jpg", "jpeg",
            {{"width", "5000000000"},
             {"height", "-5"},
             {"size_bytes", "9223372036854775807"},
             {"modified_at_ms", "-1"},
             {"captured_at_ms", "253402300800000"},
             {"projection_json", "'not json'"},
             {"metadata_json", "NULL"},
             {"fingerprint", "'ab'"},
             {"auto_kind", "'partial'"},
             {"auto_source", "'heuristic'"}}),
        row("edited/full.jpg", "jpeg",
            {{"projection_json", "'" + cropped + "'"},
             {"auto_kind", "'partial'"},
             {"metadata_json", "'" + every_metadata + "'"}}),
        row("edited/proxy.jpg", "jpeg",
            {{"projection_json", "'" + cropped + "'"}, {"width", "20000"}, {"modified_at_ms", "999"}}),
        row("overridden.jpg", "jpeg", {{"projection_json", "'" + cropped + "'"}, {"auto_kind", "'partial'"}}),
        row("folder/", "MOV", {{"thumbnail_key", "'t.jpg'"}, {"captured_at_ms", "1700000000001"}}),
        row("clip.mp4", "mp4", {{"thumbnail_key", "NULL"}, {"available", "1"}}),
    };
    // A displaced path holds the photo's own id, which is known only after the insert. The reply
    // must show just the part behind it, "orig/name.jpg".
    exec("UPDATE photos SET relative_path = '/displaced/' || id || '/orig/name.jpg' WHERE id = '" + odd[6] + "'");
    // One edit has its full display picture and one has not, so the reply carries both an
    // "-e7-full" and an "-e2-proxy" address.
    edit(odd[2], 7, "eng \"v2\"\n", true);
    edit(odd[3], 2, "", false);
    // A stale edit and a stale override are not the photo's.
    exec(
        "INSERT INTO photo_edits (photo_id, source_fingerprint, recipe_version, engine_version, auto_baseline_json, "
        "adjustments_json, revision, updated_at_ms) VALUES ('" +
        odd[4] + "', 'old', 1, 'e', '{}', '{}', 4, 5)");
    // Current for its photo, since `row` makes the fingerprint from "fp-" and the path. Its field
    // of view of 120 replaces the 200 of the stored projection.
    exec("INSERT INTO photo_overrides VALUES ('" + odd[4] + "', 'partial', 120.0, 'fp-overridden.jpg', 0)");
    // Stale: the row stays the partial panorama that its own columns say.
    exec("INSERT INTO photo_overrides VALUES ('" + odd[2] + "', 'sphere360', NULL, 'old', 0)");
    // Turns a row that was stored as a sphere into a partial panorama with a field of view of 250.
    exec("INSERT INTO photo_overrides VALUES ('" + odd[3] + "', 'partial', 250.0, 'fp-edited/proxy.jpg', 0)");
  }

  // Inserts a photo with the fixture's ordinary columns, `set` replacing some.
  std::string row(const std::string& path, const std::string& format, const std::map<std::string, std::string>& set) {
    // Values are pieces of SQL, so text carries its own quotes and NULL does not. The path alone
    // is bound as a parameter and may hold control bytes and double quotes, but no single quote,
    // because the default fingerprint puts it straight into the statement.
    std::map<std::string, std::string> columns = {{"id", "'" + new_uuid() + "'"},
                                                  {"root_id", "'" + trips.id + "'"},
                                                  {"relative_path", "?1"},
                                                  {"fingerprint", "'fp-" + path + "'"},
                                                  {"format", "'" + format + "'"},
                                                  {"width", "6000"},
                                                  {"height", "3000"},
                                                  {"size_bytes", "42"},
                                                  {"modified_at_ms", "1700000000500"},
                                                  {"captured_at_ms", "1600000000000"},
                                                  {"metadata_json", "'{}'"},
                                                  {"auto_kind", "'sphere360'"},
                                                  {"auto_source", "'metadata'"},
                                                  {"projection_json", "'{}'"},
                                                  {"thumbnail_key", "'k.jpg'"}};
    for (const auto& [k, v] : set) columns[k] = v;
    std::string names, values;
    // Names and values are joined in one pass over the same map, so each value stays in line with
    // its column.
    for (const auto& [k, v] : columns) {
      names += (names.empty() ? "" : ", ") + k;
      values += (values.empty() ? "" : ", ") + v;
    }
    auto done = catalog->with_connection([&](const Connection& conn) {
      return conn.execute("INSERT INTO photos (" + names + ") VALUES (" + values + ")", {path});
    });
    EXPECT_TRUE(done) << done.error();
    // The id is held with its SQL quotes; skipping the first and taking 36 characters leaves the
    // bare UUID.
    return columns["id"].substr(1, 36);
  }

  // Stores an automatically applied edit, and with `full_display` also the display picture for
  // that same revision, which is what changes the address from "-proxy" to "-full".
  void edit(const std::string& id, int revision, const std::string& engine, bool full_display) {
    // Read back from the row instead of passed in, so the edit belongs to the photo's present
    // content and counts as current.
    const std::string fp = scalar("SELECT fingerprint FROM photos WHERE id = '" + id + "'");
    auto done = catalog->with_connection([&](const Connection& conn) -> Status {
      LUMIVORA_TRY(
          conn.execute("INSERT INTO photo_edits (photo_id, source_fingerprint, recipe_version, engine_version, "
                       "auto_baseline_json, adjustments_json, revision, updated_at_ms, auto_applied) "
                       "VALUES (?1, ?2, 1, ?3, '{}', '{}', ?4, 1700000000250, 1)",
                       {id, fp, engine, std::int64_t{revision}}));
      if (full_display)
        LUMIVORA_TRY(conn.execute(
            "INSERT INTO photo_derivatives (photo_id, source_fingerprint, edit_revision, engine_version, variant, "
            "cache_key, content_type, width, height, size_bytes, created_at_ms) "
            "VALUES (?1, ?2, ?3, 'e', 'display', 'd.jpg', 'image/jpeg', 1, 1, 1, 1)",
            {id, fp, std::int64_t{revision}}));
      return {};
    });
    ASSERT_TRUE(done) << done.error();
  }

  // The reply as it is written from the records of the page.
  std::string from_records(const PhotoListQuery& q) {
    auto page = query_photos(cat(), q);
    EXPECT_TRUE(page) << page.error();
    return page ? json::write_json(*page) : std::string();
  }

  // Ids of the rows above in the order they were inserted.
  std::vector<std::string> odd;
};

TEST_F(PhotoListReplyTest, RowByRowReplyIsTheRecordsWritten) {
  auto q = [](auto&& fill) {
    PhotoListQuery query;
    fill(query);
    return query;
  };
  const std::pair<const char*, PhotoListQuery> cases[] = {
      {"everything", {}},
      {"captured first", q([](auto& x) { x.sort = "captured-desc"; })},
      {"by name", q([](auto& x) { x.sort = "name-asc"; })},
      {"one root", q([&](auto& x) { x.root_id = trips.id; })},
      {"spheres", q([](auto& x) { x.kind = PhotoKind::sphere360; })},
      {"partials", q([](auto& x) { x.kind = PhotoKind::partial; })},
      {"standard", q([](auto& x) { x.kind = PhotoKind::standard; })},
      {"videos", q([](auto& x) { x.media = MediaKind::video; })},
      {"photos", q([](auto& x) { x.media = MediaKind::photo; })},
      {"unicode search", q([](auto& x) { x.search = "\xE5\x86\x99"; })},
      {"quote search", q([](auto& x) { x.search = "\""; })},
      {"page", q([](auto& x) { x.limit = 3, x.offset = 2; })},
      {"one row", q([](auto& x) { x.limit = 1; })},
      {"past the end", q([](auto& x) { x.offset = 1000; })},
      {"nothing matches", q([](auto& x) { x.search = "no such photo"; })},
  };
  for (const auto& [name, query] : cases) {
    auto streamed = query_photos_json(cat(), query);
    ASSERT_TRUE(streamed) << name << ": " << streamed.error();
    // Compares whole texts, so member order, number forms, escapes and the total must all agree
    // byte for byte.
    EXPECT_EQ(*streamed, from_records(query)) << name;
  }

  // The awkward values are in the reply as the front end reads them.
  const std::string all = query_photos_json(cat(), {}).value();
  // The comparison above would pass if both ways made the same mistake, so these pieces are
  // spelled out. A width of 5000000000 is held at 4294967295 and a height of -5 at 0. A capture
  // time of 253402300800000 falls in the year 10000 and comes out as the epoch, while -1 is a
  // valid time one millisecond before it. The two-character fingerprint "ab" is used whole.
  for (
      const char* piece :
      {R"("relativePath":"tab\tquote\"back\\slash\u0001/)", "\xF0\x9F\x8C\x84.jpg\"", R"("cameraMake":"Ac\"me\n")",
       R"("focalLengthMm":1e-7)", R"("width":4294967295,"height":0,)",
       R"("sizeBytes":9223372036854775807,"capturedAt":"1970-01-01T00:00:00Z","modifiedAt":"1969-12-31T23:59:59.999Z")",
       R"("engineVersion":"eng \"v2\"\n","updatedAt":"2023-11-14T22:13:20.25Z")", "?v=ab\"", "-e7-full\"",
       "-e2-proxy\"", R"("fileName":"folder/","relativePath":"folder/")", R"("relativePath":"orig/name.jpg")",
       R"("capturedAt":"2023-11-14T22:13:20.001Z")", R"("horizontalFov":120.0)", R"("horizontalFov":250.0)",
       "\"metadata\":{\"cameraMake\":\"M\",\"cameraModel\":\"Orb \xC3\xA9\",", R"("exposureBiasEv":-0.7,)",
       R"("bracketShots":5,"bracketGroup":"g\"1"},"kind":"partial")", R"("classificationSource":"heuristic")"})
    EXPECT_NE(all.find(piece), std::string::npos) << piece;
}

// A page asked again while nothing changed may be the reply kept from before;
// after any write that changes a row of it, on any reader, it is the page as
// the rows now stand.
TEST_F(PhotoListReplyTest, KeptRepliesFollowEveryChangeOfTheirRows) {
  PhotoListQuery first_by_capture, everything;
  // A short page in capture order: a change can alter its rows, their order, or which photos are
  // on it. The second query covers the whole list.
  first_by_capture.sort = "captured-desc";
  first_by_capture.limit = 3;
  // More calls than readers, so every reader keeps the reply of each query.
  constexpr int kCalls = 40;
  // Empty at the start, so the first round passes the check for a changed page.
  std::string page_before;
  auto replies_match_the_rows = [&](const char* change) {
    // Makes sure the change really shows on the short page. If it did not, an outdated reply would
    // equal the new one and the comparison below would prove nothing.
    EXPECT_NE(from_records(first_by_capture), page_before) << change << " leaves the page as it was";
    page_before = from_records(first_by_capture);
    for (const auto* q : {&first_by_capture, &everything}) {
      // Taken from the records once per query, after the change; all the calls that follow must
      // return this text.
      const std::string expected = from_records(*q);
      for (int i = 0; i < kCalls; ++i) {
        auto reply = query_photos_json(cat(), *q);
        ASSERT_TRUE(reply) << change << ": " << reply.error();
        ASSERT_EQ(*reply, expected) << change << ", call " << i;
      }
    }
  };
  const std::string first = query_photos(cat(), first_by_capture).value().items.at(0).id;
  // Needed for the override and the display picture below, which count only with the photo's
  // current fingerprint. None of the changes in between touches it.
  const std::string fingerprint = scalar("SELECT fingerprint FROM photos WHERE id = '" + first + "'");
  replies_match_the_rows("before any change");
  exec("UPDATE photos SET relative_path = 'renamed.jpg' WHERE id = '" + first + "'");
  replies_match_the_rows("a photo renamed");
  edit(first, 3, "eng", false);
  replies_match_the_rows("an edit");
  // Belongs to revision 3, the edit made just before, so nothing but the display address and the
  // reduced flag has reason to change.
  exec(
      "INSERT INTO photo_derivatives (photo_id, source_fingerprint, edit_revision, engine_version, variant, cache_key, "
      "content_type, width, height, size_bytes, created_at_ms) VALUES ('" +
      first + "', '" + fingerprint + "', 3, 'e', 'display', 'first.jpg', 'image/jpeg', 1, 1, 1, 1)");
  replies_match_the_rows("the edit's display made");
  exec("INSERT INTO photo_overrides VALUES ('" + first + "', 'partial', 150.0, '" + fingerprint + "', 0)");
  replies_match_the_rows("an override");
  exec("UPDATE photos SET metadata_json = '{\"iso\":100}' WHERE id = '" + first + "'");
  replies_match_the_rows("metadata read again");
  // 1800000000000 is later than any other capture time stored here, so this row heads the page
  // with its new time. The write bypasses the catalog, so a kept reply must be dropped on the
  // strength of the database alone.
  run_sql(db_path, "UPDATE photos SET captured_at_ms = 1800000000000 WHERE id = '" + odd[1] + "'");
  replies_match_the_rows("a change by another connection");
  exec("DELETE FROM photos WHERE id = '" + first + "'");
  replies_match_the_rows("a photo removed");
  // Every photo added by this fixture is in Trips, so only the two photos of Home are left and the
  // page shrinks below its limit.
  ASSERT_TRUE(remove_library_root(cat(), trips.id));
  replies_match_the_rows("a root removed");
}

// Stored metadata in its written form is copied into the reply, any other
// form read and written: either way the reply is what the records write.
TEST_F(PhotoListReplyTest, StoredMetadataOfEveryFormIsWrittenAsItReads) {
  const struct {
    const char* text;
    // True when the text is exactly what writing the parsed metadata would produce. Only then may
    // it be copied into a reply without being read.
    bool as_written;
  } cases[] = {
      {R"({})", true},
      {R"({"cameraMake":"Acme","cameraModel":"Orb 2","iso":100,"focalLengthMm":2.5})", true},
      {R"({"iso":0,"exposureBiasEv":-0.7,"exposureTimeSeconds":1e-7,"durationSeconds":1e+16})", true},
      {R"({"focalLengthMm":-0.0,"apertureFNumber":2.0,"bracketShot":4294967295,"bracketGroup":"g 1"})", true},
      {R"({"whiteBalance":"auto","captureMode":"timelapse","hdr":"bracket","bracketShot":1,"bracketShots":3})", true},
      {R"({"iso":100,"cameraMake":"Acme"})", false},      // another order
      {R"({"cameraMake":"A","cameraMake":"B"})", false},  // a member twice
      {R"({ "iso":100})", false},                         // a space
      {R"({"iso":100} )", false},                         // after the end
      {R"({"iso":100,"other":1})", false},                // a member the record has not
      {R"({"iso":null})", false},                         // written by leaving it out
      {R"({"iso":100.0})", false},                        // not a whole number
      {R"({"iso":4294967296})", false},                   // too large
      {R"({"iso":-1})", false},                           // negative
      {R"({"iso":0100})", false},                         // a leading zero
      {R"({"iso":"100"})", false},                        // a string
      {R"({"focalLengthMm":3})", false},                  // written "3.0"
      {R"({"focalLengthMm":2.50})", false},               // written "2.5"
      {R"({"focalLengthMm":1e20})", false},               // written "1e+20"
      {R"({"focalLengthMm":1e999})", false},              // out of range
      {R"({"cameraMake":"A\"c"})", false},                // an escape
      {"{\"cameraMake\":\"Acm\xC3\xA9\"}", false},        // beyond ASCII
      {"{\"cameraMake\":\"bad\xFF\"}", false},            // not UTF-8
      {"{\"cameraMake\":\"ctl\x01\"}", false},            // a control byte
      {R"({"cameraMake":"Acme")", false},                 // cut short
      {R"([])", false},
      {R"(not json)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_written_metadata(c.text), c.as_written) << c.text;
    // Proves the table's claim for the accepted texts: reading and writing them again gives the
    // same bytes.
    if (c.as_written) {
      EXPECT_EQ(json::write_json(json::read_json_text<PhotoMetadata>(c.text).value()), c.text);
    }
    // Replaces the metadata of one row each round, so accepted, rewritten and unreadable texts all
    // pass through the same reply.
    auto stored = catalog->with_connection([&](const Connection& conn) {
      return conn.execute("UPDATE photos SET metadata_json = ?1 WHERE id = ?2", {std::string(c.text), odd[0]});
    });
    ASSERT_TRUE(stored) << stored.error();
    // Holds for unreadable metadata too: both ways must then arrive at the same result for the row
    // and still write the rest of the page.
    EXPECT_EQ(query_photos_json(cat(), {}).value(), from_records({})) << c.text;
  }
}

// A check kept from row to row passes a number it found written before
// without writing it again: each text still gets the verdict a fresh check
// gives, whatever came before it, for the same member or another.
TEST(WrittenMetadata, ACheckKeptAcrossRowsJudgesEachTextAsAFreshCheckDoes) {
  // The order matters. 2.5 comes first so that it can be remembered, then come texts that begin
  // with it or have the same value but are not in written form, such as 2.50 and 2.5e0. The other
  // member and 1e+20 against 1e+200 test for matches across members and on a mere beginning.
  const char* rows[] = {
      R"({"focalLengthMm":2.5})",
      R"({"focalLengthMm":2.5})",
      R"({"focalLengthMm":2.50})",
      R"({"focalLengthMm":2.5e0})",
      R"({"focalLengthMm":2.5 })",
      R"({"focalLengthMm":2.5,"focalLengthMm":2.5})",
      R"({"apertureFNumber":2.50})",
      R"({"focalLengthMm":2.5,"apertureFNumber":2.5})",
      R"({"apertureFNumber":2.50})",
      R"({"focalLengthMm":25})",
      R"({"focalLengthMm":1e20})",
      R"({"focalLengthMm":1e+20})",
      R"({"focalLengthMm":1e+20})",
      R"({"focalLengthMm":1e+200})",
      R"({"iso":2.5})",
      R"({"focalLengthMm":2.5)",
  };
  // One check for the whole loop, so whatever it remembers from earlier rows is in play for the
  // later ones.
  WrittenMetadataCheck check;
  int written = 0;
  for (const char* text : rows) {
    EXPECT_EQ(check(text), is_written_metadata(text)) << text;
    written += is_written_metadata(text);
  }
  // Guards against both checks simply refusing everything. The accepted rows are the two plain 2.5
  // texts, the one with both members, 1e+20 twice and 1e+200.
  EXPECT_EQ(written, 6);
}

// Every text a record writes, and the addresses made of the id and the
// fingerprint, escaped byte by byte: controls (NUL among them) escaped, quotes
// and backslashes too, every other byte as stored, valid UTF-8 or not, the
// fingerprint's short form in the addresses cut inside a character as well.
TEST_F(PhotoListReplyTest, OddBytesInEveryTextAreWrittenAsTheRecordsWriteThem) {
  std::string controls;
  // Appends one character at a time, so the NUL at the start becomes part of the string instead of
  // ending it.
  for (char c = 0; c < 0x20; ++c) controls += c;
  const struct {
    std::string text;
    // The expected JSON form between the quotes. Only controls, quotes and backslashes differ from
    // the stored text; slashes, byte 7F and broken UTF-8 stay as they are.
    std::string written;
  } cases[] = {
      {controls, R"(\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
                 R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f)"},
      {"\"quoted\" \\back\\ /slash/ \x7F", R"(\"quoted\" \\back\\ /slash/ )"
                                           "\x7F"},
      {"bad \xFF\xFE lone \xC3 cut \xE5\x86", "bad \xFF\xFE lone \xC3 cut \xE5\x86"},
      {"\xF0\x9F\x8C\x84 ten bytes\xE5\x86\x99 cut", "\xF0\x9F\x8C\x84 ten bytes\xE5\x86\x99 cut"},
      {"", ""},
  };
  // The video row, which has both a thumbnail and a source address made of its id. No edit or
  // override refers to it, so its id can be changed alone.
  std::string id = odd[5];
  for (const auto& c : cases) {
    auto stored = catalog->with_connection([&](const Connection& conn) -> Status {
      // In the case with "ten bytes", four bytes of one character and ten of text are followed by
      // a three-byte character. The short fingerprint of 16 bytes therefore ends after the second
      // of those three.
      LUMIVORA_TRY(conn.execute("UPDATE photos SET relative_path = ?1, format = ?1, fingerprint = ?1 WHERE id = ?2",
                                {c.text, odd[0]}));
      LUMIVORA_TRY(conn.execute("UPDATE photos SET id = ?1 WHERE id = ?2", {c.text, id}));
      LUMIVORA_TRY(conn.execute("UPDATE photo_edits SET engine_version = ?1 WHERE photo_id = ?2", {c.text, odd[2]}));
      return {};
    });
    ASSERT_TRUE(stored) << stored.error();
    // The row now has the odd text as its id, so the next round has to look for it under that.
    id = c.text;
    const std::string reply = query_photos_json(cat(), {}).value();
    EXPECT_EQ(reply, from_records({})) << c.written;
    // The texts come from three rows: the id from the video, the engine version from the edited
    // photo, and the rest from the first row.
    for (const char* key : {"id", "relativePath", "format", "fingerprint", "engineVersion"})
      EXPECT_NE(reply.find("\"" + std::string(key) + "\":\"" + c.written + "\""), std::string::npos)
          << key << ": " << c.written;
  }
}

TEST_F(PhotoListReplyTest, RowsTheRecordsRefuseAreRefusedTheSameWay) {
  // SQLite keeps text that is not a number even in an integer column, unless the table is strict,
  // so the bad value is stored and fails only when it is read.
  exec("UPDATE photos SET size_bytes = 'many' WHERE id = '" + odd[3] + "'");
  auto streamed = query_photos_json(cat(), {});
  auto records = query_photos(cat(), {});
  // One unreadable row fails the whole page both ways; it is neither skipped nor replaced by a
  // default.
  ASSERT_FALSE(streamed);
  ASSERT_FALSE(records);
  EXPECT_EQ(streamed.error(), records.error().message());
  // The message names the column, so the cause can be found from the error alone.
  EXPECT_NE(streamed.error().message().find("size_bytes"), std::string::npos) << streamed.error();
}

TEST(PhotoRecordReading, ProjectionsAreNormalisedForTheKind) {
  // Makes a projection with crop data from the full width, the cropped width and the left edge.
  // The vertical field of view of 90 and the offset of 3 are there to show whether normalising
  // keeps or resets them.
  auto full = [](std::uint32_t w, std::uint32_t cw, std::uint32_t left) {
    ProjectionInfo p;
    p.type = "equirectangular";
    p.horizontal_fov = 200;
    p.vertical_fov = 90;
    p.vertical_offset = 3;
    p.full_width_pixels = w;
    p.full_height_pixels = 4000;
    p.cropped_width_pixels = cw;
    p.cropped_height_pixels = 2000;
    p.cropped_left_pixels = left;
    p.cropped_top_pixels = 0;
    return p;
  };
  // For a sphere, a crop one pixel narrower than the full width still counts as going all the way
  // round, so its crop data and vertical field of view are kept. At two pixels short, below, the
  // crop is dropped and the vertical field of view becomes 180.
  auto sphere = full(8000, 7999, 0);
  normalize_projection_for_kind(PhotoKind::sphere360, sphere, std::nullopt);
  EXPECT_EQ(sphere.full_width_pixels, 8000u);
  EXPECT_EQ(sphere.vertical_fov, 90.0);
  auto narrow = full(8000, 7998, 0);
  normalize_projection_for_kind(PhotoKind::sphere360, narrow, std::nullopt);
  EXPECT_FALSE(narrow.full_width_pixels);
  EXPECT_EQ(narrow.vertical_fov, 180.0);

  // An override outside the range is pulled to its nearest end: 400 becomes 359 and 10 becomes 30.
  // An infinite one is ignored. A stored value of 20 without an override is not raised to 30 but
  // replaced by 180.
  struct Case {
    double stored;
    std::optional<double> override_fov;
    double expected;
  } partials[] = {{200, 400, 359},
                  {200, 10, 30},
                  {20, std::nullopt, 180},
                  {200, std::nullopt, 200},
                  {200, std::numeric_limits<double>::infinity(), 200}};
  for (const auto& c : partials) {
    ProjectionInfo p;
    p.type = "cylindrical";
    p.horizontal_fov = c.stored;
    normalize_projection_for_kind(PhotoKind::partial, p, c.override_fov);
    EXPECT_EQ(p.horizontal_fov, c.expected) << c.stored;
    EXPECT_EQ(p.type, "cylindrical");
  }
  auto cropped = full(8000, 4000, 100);
  // A partial panorama keeps its projection type and crop data, although the crop covers only half
  // the width; the sphere above lost its crop for missing two pixels.
  cropped.type = "cylindrical";
  normalize_projection_for_kind(PhotoKind::partial, cropped, std::nullopt);
  EXPECT_EQ(cropped.type, "cylindrical");
  EXPECT_EQ(cropped.cropped_left_pixels, 100u);

  // Stored text that cannot be read gives the fallback projection instead of an error, and
  // normalising then turns it into a usable sphere.
  auto fallback = read_stored_projection("not json");
  EXPECT_EQ(fallback, fallback_projection());
  normalize_projection_for_kind(PhotoKind::sphere360, fallback, std::nullopt);
  EXPECT_EQ(fallback.type, "equirectangular");
  EXPECT_EQ(fallback.vertical_offset, 0.0);
}

using LookupsTest = PhotoListTest;

TEST_F(LookupsTest, OverridesCheckTheFieldOfViewFirst) {
  std::string id = ids["alps/peak%2.jpg"];
  // One message covers every refused value, including NaN and infinity.
  const char* fov_error = "Partial panorama field of view must be between 30\u00B0 and 359\u00B0";
  struct Case {
    PhotoKind kind;
    std::optional<double> fov;
    bool ok;
  } cases[] = {{PhotoKind::partial, 30, true},
               {PhotoKind::partial, 359, true},
               {PhotoKind::partial, 29.9, false},
               {PhotoKind::partial, 359.5, false},
               {PhotoKind::partial, std::numeric_limits<double>::quiet_NaN(), false},
               {PhotoKind::partial, std::numeric_limits<double>::infinity(), false},
               {PhotoKind::sphere360, 400, false}};
  // Both ends of the range are accepted. The last case shows that the field of view is checked
  // whatever the kind: a sphere with 400 is refused, though the value belongs to partial
  // panoramas.
  for (const auto& c : cases) {
    auto r = set_photo_override(cat(), {id, c.kind, c.fov});
    EXPECT_EQ(r.has_value(), c.ok) << (c.fov ? *c.fov : 0);
    if (!r) {
      EXPECT_EQ(r.error(), fov_error);
    }
  }
  // A field of view in range is accepted with another kind but not stored: the column stays NULL,
  // which the query below shows as 'none'.
  auto standard = set_photo_override(cat(), {id, PhotoKind::standard, 120});
  ASSERT_TRUE(standard);
  EXPECT_EQ(standard->kind, PhotoKind::standard);
  EXPECT_EQ(standard->classification_source, ClassificationSource::user);
  EXPECT_EQ(scalar("SELECT COALESCE(hfov, 'none') FROM photo_overrides"), "none");
  // Setting an override again for the same photo replaces the earlier one, and for a partial
  // panorama the field of view is kept and shown.
  auto partial = set_photo_override(cat(), {id, PhotoKind::partial, 120}).value();
  EXPECT_EQ(partial.projection.horizontal_fov, 120.0);
  EXPECT_EQ(set_photo_override(cat(), {new_uuid(), PhotoKind::partial, std::nullopt}).error(),
            "The selected photo no longer exists in the catalog");

  // New content of the file takes the override away.
  auto rescanned = scanned(trips.id, "alps/peak%2.jpg", 2, "fp-new");
  // Same path and inode as in SetUp but another fingerprint, so the row keeps its id while the
  // override, made for the old content, stops applying.
  rescanned.auto_kind = PhotoKind::partial;
  ASSERT_TRUE(upsert_scanned_photo(cat(), rescanned));
  EXPECT_EQ(get_photo(cat(), id)->classification_source, ClassificationSource::metadata);
}

TEST_F(LookupsTest, FilesAreResolvedInsideTheirRoot) {
  std::string id = ids["alps/Peak_1.jpg"];
  // SetUp stores only rows, so the file has to be made before it can be resolved.
  write_file(trips.path + "/alps/Peak_1.jpg");
  auto file = resolve_photo_file(cat(), id);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, trips.path + "/alps/Peak_1.jpg");
  // Without a display picture the variant falls back to the photo's own file; a missing thumbnail
  // is an error instead.
  EXPECT_EQ(resolve_photo_asset(cat(), id, "display").value(), *file);
  EXPECT_EQ(resolve_photo_asset(cat(), id, "thumbnail").error(), "The thumbnail is not ready");
  EXPECT_EQ(resolve_photo_asset(cat(), id, "original").error(), "Unknown photo asset variant");
  ASSERT_TRUE(set_photo_display_key(cat(), id, "shown.jpg"));
  // Storing the key succeeds; it is refused when it is resolved, so a key that climbs out of the
  // cache folder never becomes a path.
  ASSERT_TRUE(set_photo_thumbnail_key(cat(), id, "../escape"));
  EXPECT_EQ(resolve_photo_asset(cat(), id, "display").value(), cache_dir + "/shown.jpg");
  EXPECT_EQ(resolve_photo_asset(cat(), id, "thumbnail").error(), "Invalid cache key");

  // A link inside the root that leads out of it is refused; so is a vanished file.
  write_file(dir + "/outside.jpg");
  // The file has to go first, because a link cannot be created over an existing name.
  fs::remove(trips.path + "/alps/Peak_1.jpg");
  fs::create_symlink(dir + "/outside.jpg", trips.path + "/alps/Peak_1.jpg");
  EXPECT_EQ(resolve_photo_file(cat(), id).error(), "The requested path is outside the authorized library folder");
  fs::remove(trips.path + "/alps/Peak_1.jpg");
  EXPECT_EQ(resolve_photo_file(cat(), id).error(), "The requested photo is unavailable");
  // A folder under the photo's name exists and lies inside the root, but it is not a file, so it
  // is refused with a different message from a vanished one.
  fs::create_directories(trips.path + "/alps/Peak_1.jpg");
  EXPECT_EQ(resolve_photo_file(cat(), id).error(), "The selected photo is unavailable");

  ASSERT_TRUE(set_library_root_availability(cat(), trips.id, false));
  EXPECT_EQ(resolve_photo_file(cat(), id).error(), "The selected photo is unavailable");
  // Availability is checked before the variant's name: the unknown variant that gave its own error
  // above now reports the unavailable photo.
  EXPECT_EQ(resolve_photo_asset(cat(), id, "bogus").error(), "The requested photo is unavailable");
  // The lookup still finds the photo; an unavailable root only changes its flag.
  EXPECT_FALSE(get_photo(cat(), id)->is_available);
}

TEST_F(LookupsTest, ResolvedPathIsTheCheckedOneNotTheJoinedOne) {
  // The root's folder reached through a link: the answer is the canonical
  // file, so a link swapped in later cannot redirect the read.
  std::string id = ids["beach/Sunset.png"];
  write_file(trips.path + "/beach/Sunset.png");
  // The catalog keeps the old root path, which now leads through a link to the renamed folder. The
  // photo still counts as inside its root, so the root must be resolved as well before the two are
  // compared.
  fs::rename(trips.path, library + "/Trips-real");
  fs::create_directory_symlink(library + "/Trips-real", trips.path);
  EXPECT_EQ(resolve_photo_file(cat(), id).value(), library + "/Trips-real/beach/Sunset.png");
}

}  // namespace
}  // namespace lumivora::catalog::testing::photo_list_cases
