// The photo list's totals kept per root: after every kind of write they must
// equal a count of the list's own condition, and a catalog made before them
// gets them counted when it is opened.
#include <functional>

#include "catalog/photo_list.h"
#include "catalog/standalone_sources.h"
#include "catalog_fixture.h"

namespace lumivora::catalog::testing::photo_list_totals_cases {
namespace {

// Drives a catalog through a fixed series of writes and, after each one, compares the total a
// photo page reports for each root with a fresh count of the same list condition. The findings
// come back as text instead of failing on the spot, so one test can demand none while another,
// with a trigger dropped, demands some. Expected overall numbers are checked as well, because a
// write that did nothing would still leave kept total and count in agreement. The writes build on
// each other's rows, so their order matters.
class PhotoListTotalsTest : public CatalogTest {
 public:
  // The list's total, as a page answers it, against a count of its condition.
  std::vector<std::string> mismatches(const std::string& step) {
    std::vector<std::string> out;
    auto roots = catalog->with_connection(
        [](const Connection& conn) { return conn.texts("SELECT id FROM library_roots UNION SELECT ''", {}); });
    EXPECT_TRUE(roots) << roots.error();
    // A failed read has already been reported above; the empty fallback only lets the function go
    // on and return. EXPECT is used throughout the helpers because ASSERT can't be used in a
    // function that returns a value.
    for (const auto& root : roots.value_or(std::vector<std::string>{})) {
      PhotoListQuery query;
      query.root_id = root;
      // One row is enough: the total covers the whole list whatever the page's limit, so a root
      // with three photos must still answer 3.
      query.limit = 1;
      auto page = query_photos(cat(), query);
      EXPECT_TRUE(page) << page.error();
      const auto statement = build_photo_list_statement(query);
      // Confirms that this query is one the builder ties to a kept total; otherwise the comparison
      // below could be between two counts and prove nothing about the triggers.
      EXPECT_TRUE(statement.kept_total_root);
      auto counted = catalog->with_connection([&](const Connection& conn) {
        return conn.query_row<std::int64_t>(statement.count_sql, statement.params,
                                            [](const Row& r) { return r.i64(0); });
      });
      EXPECT_TRUE(counted) << counted.error();
      if (page && counted && page->total != static_cast<std::uint64_t>(*counted))
        out.push_back(step + ": root '" + root + "' kept " + std::to_string(page->total) + ", counted " +
                      std::to_string(*counted));
    }
    return out;
  }

  // A default query spans the roots: three photos in Trips and one in Home give 4. A failed query
  // is reported and then answers 0.
  std::uint64_t all_total() {
    auto page = query_photos(cat(), PhotoListQuery{});
    EXPECT_TRUE(page) << page.error();
    return page ? page->total : 0;
  }

  // Makes only the photo row, without a source. Such a photo stays out of the list until a source
  // row with remembered = 1 exists for it.
  std::string others_photo(const std::string& name) {
    return upsert_scanned_photo(cat(), scanned(kOthersRootId, name, 0, "fp-" + name)).value();
  }

  struct Step {
    const char* name;
    std::function<void()> write;
    std::uint64_t all_after;  // every step moves or keeps the list as written here
  };

  // Writes of every kind the catalog makes, one after another, each checked.
  std::vector<std::string> run_writes() {
    const auto trips = add_root("Trips");
    const auto home = add_root("Home");
    const std::string a1 = add_photo(trips, "a1.jpg", 1), a2 = add_photo(trips, "a2.jpg", 2);
    const std::string a3 = add_photo(trips, "a3.jpg", 3);
    add_photo(home, "b1.jpg", 4);
    const std::string o1 = others_photo("o1.jpg"), o2 = others_photo("o2.jpg");
    write_file(dir + "/loose/o1.jpg");
    EXPECT_TRUE(register_standalone_source(cat(), o1, dir + "/loose/o1.jpg", std::nullopt));
    // Filled by the second step and read by a later one. The lambdas capture it by reference
    // because its id doesn't exist yet when the vector is built.
    std::string a4;
    // Changes an existing source row only, so the photo has to be registered first; for an id
    // without a source the UPDATE would touch nothing.
    const auto remembered = [&](const std::string& id, int flag) {
      exec("UPDATE single_photo_sources SET remembered = " + std::to_string(flag) + " WHERE photo_id = '" + id + "'");
    };
    // The running total, traced: 4 at the start, 5 with o1, 6 with a4, 4 with a1 and a2 missing,
    // then 5 and 6 as they return. Moving a3 to Home leaves 6 overall but takes Trips from 4 to 3
    // and Home from 1 to 2, which only the check per root can see. The two pruned photos are o1
    // and a4, both in Others without a source by then, so the total stays 4 until Home takes a3
    // and b1 with it.
    const std::vector<Step> steps{
        {"an Others photo is remembered", [&] { remembered(o1, 1); }, 5},
        {"a scan adds a photo", [&] { a4 = add_photo(trips, "a4.jpg", 5); }, 6},
        {"a pass marks unseen photos missing",
         [&] {
           // Only the named rows are judged, so a3 and a4 stay present although this pass did not
           // see them either.
           const std::vector<std::string> judged{a1, a2};
           EXPECT_TRUE(finish_root_scan(cat(), trips.id, "pass-2", {}, &judged));
         },
         4},
        {"a missing photo is seen again", [&] { EXPECT_TRUE(touch_seen_photos(cat(), {a1}, "pass-2")); }, 5},
        {"a missing photo is scanned again, changed",
         [&] { EXPECT_TRUE(upsert_scanned_photo(cat(), scanned(trips.id, "a2.jpg", 2, "fp-2", "pass-2"))); }, 6},
        {"a rescan finds files unchanged",
         [&] {
           const std::vector<SeenFile> files{{"a1.jpg", 7, 1, "fp-1"}, {"a3.jpg", 7, 3, "fp-1"}};
           EXPECT_TRUE(touch_unchanged_photos(cat(), trips.id, files, "pass-3"));
         },
         6},
        {"a photo moves to another root",
         [&] { exec("UPDATE photos SET root_id = '" + home.id + "' WHERE id = '" + a3 + "'"); }, 6},
        {"a photo moves into Others without a source",
         [&] { exec("UPDATE photos SET root_id = 'others' WHERE id = '" + a4 + "'"); }, 5},
        {"overrides are written and removed",
         [&] {
           // Insert, update and delete run as one step, so the check sees only the state after all
           // three, with the table empty again.
           exec("INSERT INTO photo_overrides (photo_id, kind, file_fingerprint, updated_at_ms) VALUES ('" + a1 +
                "', 'standard', 'fp-1', 1); UPDATE photo_overrides SET kind = 'partial'; DELETE FROM photo_overrides");
         },
         5},
        {"a remembered Others photo goes missing",
         [&] { EXPECT_TRUE(set_standalone_photo_availability(cat(), o1, false)); }, 4},
        {"it comes back", [&] { EXPECT_TRUE(set_standalone_photo_availability(cat(), o1, true)); }, 5},
        {"an Others photo is forgotten", [&] { remembered(o1, 0); }, 4},
        {"and remembered again", [&] { remembered(o1, 1); }, 5},
        {"a remembered source is removed",
         [&] { exec("DELETE FROM single_photo_sources WHERE photo_id = '" + o1 + "'"); }, 4},
        {"a remembered source is added",
         [&] {
           exec("INSERT INTO single_photo_sources (photo_id, source_path, remembered, added_at_ms) VALUES ('" + o2 +
                "', '/loose/o2.jpg', 1, 1)");
         },
         5},
        {"a remembered Others photo is removed, its source with it",
         [&] { exec("DELETE FROM photos WHERE id = '" + o2 + "'"); }, 4},
        {"transient photos are pruned", [&] { EXPECT_EQ(prune_transient_photos(cat(), std::nullopt).value_or(0), 2u); },
         4},
        {"a root is removed, its photos with it", [&] { EXPECT_TRUE(remove_library_root(cat(), home.id)); }, 2},
    };
    std::vector<std::string> out = mismatches("the start");
    // Adds to the same findings as the mismatches, so a wrong overall number fails the run even
    // when kept total and count agree.
    const auto all_is = [&](const std::string& step, std::uint64_t expected) {
      if (const auto total = all_total(); total != expected)
        out.push_back(step + ": all " + std::to_string(total) + ", expected " + std::to_string(expected));
    };
    all_is("the start", 4);
    for (const auto& step : steps) {
      step.write();
      auto found = mismatches(step.name);
      out.insert(out.end(), found.begin(), found.end());
      all_is(step.name, step.all_after);
    }
    return out;
  }

  // Lists the triggers of the whole database, not just those for the totals. Both tests that use
  // it therefore cover any trigger added to the schema later.
  std::vector<std::string> triggers() {
    auto names = catalog->with_connection([](const Connection& conn) {
      return conn.texts("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name", {});
    });
    EXPECT_TRUE(names) << names.error();
    return names.value_or(std::vector<std::string>{});
  }
};

TEST_F(PhotoListTotalsTest, KeptTotalsFollowEveryWrite) {
  const auto found = run_writes();
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// Each trigger is the only one keeping some write: without it the writes
// above leave a total that no longer matches the rows.
TEST_F(PhotoListTotalsTest, EveryTriggerKeepsSomeWrite) {
  // Read once from the complete catalog, before the first trigger is dropped. An empty list would
  // let the loop pass without testing anything, hence the assertion.
  const auto names = triggers();
  ASSERT_FALSE(names.empty());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each round opens a catalog under its own path, so the trigger dropped in the round before is
    // present again and just one is absent at a time. A new trigger fails here until run_writes
    // has a write that goes wrong without it.
    db_path = dir + "/without-" + std::to_string(i) + "/library.sqlite3";
    open();
    exec("DROP TRIGGER " + names[i]);
    ::testing::ScopedTrace trace(__FILE__, __LINE__, "without " + names[i]);
    EXPECT_FALSE(run_writes().empty());
  }
}

// A catalog from before the kept totals, with rows of every standing, gets
// them counted when opened, and kept from then on.
TEST_F(PhotoListTotalsTest, CatalogFromBeforeTheTotalsIsCounted) {
  const auto trips = add_root("Trips");
  add_photo(trips, "a1.jpg", 1);
  add_photo(trips, "a2.jpg", 2);
  const std::string gone = add_photo(trips, "gone.jpg", 3);
  const std::string kept = others_photo("kept.jpg"), loose = others_photo("loose.jpg");
  // Of the five photos, a1, a2 and the remembered one count; the missing one and the one with
  // remembered = 0 do not. That is the 3 expected after opening.
  exec("UPDATE photos SET available = 0 WHERE id = '" + gone + "'");
  exec("INSERT INTO single_photo_sources (photo_id, source_path, remembered, added_at_ms) VALUES ('" + kept +
       "', '/kept.jpg', 1, 1), ('" + loose + "', '/loose.jpg', 0, 1)");
  std::string drop = "DROP TABLE photo_list_totals;";
  // The names have to be collected while the catalog is still open, since triggers() reads through
  // its connection; the reset follows.
  for (const auto& name : triggers()) drop += "DROP TRIGGER " + name + ";";
  catalog.reset();
  run_sql(db_path, drop);
  open();
  const auto found = mismatches("opened");
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
  EXPECT_EQ(all_total(), 3u);
  // One more write shows that opening brought back the triggers as well as the numbers: 3 becomes
  // 4 and still matches the count.
  add_photo(trips, "a3.jpg", 4);
  EXPECT_EQ(all_total(), 4u);
  EXPECT_TRUE(mismatches("written after").empty());
}

}  // namespace
}  // namespace lumivora::catalog::testing::photo_list_totals_cases
