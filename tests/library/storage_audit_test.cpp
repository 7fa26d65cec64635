// The storage audit and the clean-up of what it found, over a real catalog,
// real library folders with JPEGs and a real derivative cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "catalog/library_roots.h"
#include "catalog/lookups.h"
#include "catalog/scan_bookkeeping.h"
#include "library/derivative_cache.h"
#include "library/photo_import.h"
#include "library/storage_audit.h"
#include "library/unused_data_cleanup.h"
#include "library_road_fixture.h"
#include "platform/uuid_text.h"
#include "permissions_bind.h"

namespace storage_audit_cases {

namespace {

namespace fs = std::filesystem;
using lumivora::library::AbandonedDataKind;
using lumivora::library::AbandonedDataScanResult;
using lumivora::models::AbandonedDataCleanupInput;
using lumivora::platform::new_uuid;

// One decoded audit progress event. The defaulted equality compares the doubles exactly and tells
// an absent root name from an empty one, so a whole run can be checked against a list of expected
// events.
struct Progress {
  std::string phase;
  double progress = 0;
  std::optional<std::string> root_name;
  friend bool operator==(const Progress&, const Progress&) = default;
};

// The phase and progress keys have to be in the payload, because their lookups are dereferenced at
// once. A payload without rootName is normal and leaves root_name empty.
Progress read_progress(const std::string& payload) {
  auto value = lumivora::json::parse_json(payload);
  EXPECT_TRUE(value);
  Progress p{value->find("phase")->as_string(), value->find("progress")->as_double(), std::nullopt};
  if (const auto* name = value->find("rootName")) p.root_name = name->as_string();
  return p;
}

// Opening truncates, so a second call on the same path replaces the content. The temporary stream
// closes at the end of the statement, and the file has its full size on return.
void write_filled_file(const fs::path& path, std::size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'c');
}

class StorageAuditTest : public ::testing::Test {
 protected:
  // Joins before any member is destroyed. The callback made by host() captures this and touches
  // progress and on_progress, which are declared after recorder and would otherwise be gone before
  // it.
  ~StorageAuditTest() override { recorder.join(); }

  const lumivora::catalog::Catalog& catalog() { return **lumivora::app_state::catalog_handle(*state); }
  fs::path cache() { return catalog().cache_dir; }

  // Every audit event passes through `on_progress` on the audit's thread.
  lumivora::app_state::TaskHost host() {
    // Wraps the recorder's own emit, copied into the lambda because base ends with this call.
    // Other events pass through unrecorded. A hook in on_progress runs inside the emit call, so a
    // cancel made there lands before the audit takes its next step.
    auto base = recorder.host();
    return {[this, emit = base.emit](std::string_view name, std::string_view payload) {
              auto reached = emit(name, payload);
              if (name == lumivora::library::kAuditProgressEvent) {
                // Recorded before the hook runs, so the hook finds the current event already at
                // the back of the list.
                progress.push_back(read_progress(std::string(payload)));
                if (on_progress) on_progress(progress.back());
              }
              return reached;
            },
            base.spawn_blocking};
  }

  // The folder is made before it is registered. No display name is given, so the root is named
  // after its folder, as the root_name checks rely on. A failure is reported and gives an empty
  // ID.
  std::string add_root(const std::string& name) {
    fs::create_directories(dir.file(name));
    auto root = lumivora::catalog::add_library_root(catalog(), dir.file(name).string(), std::nullopt);
    EXPECT_TRUE(root) << root.error();
    return root ? root->id : "";
  }
  // The folder must be the one behind root_id, since name serves both as the file's name there and
  // as the photo's name in the import. The bytes are on disk before the import reads them.
  std::string add_jpeg(const std::string& root_id, const std::string& folder, const std::string& name) {
    const fs::path file = dir.file(folder) / name;
    photo_engine_test::write_jpeg(file, photo_engine_test::solid(64, 32, 200, 100, 50));
    auto id = lumivora::library::import_photo(catalog(), root_id, name, file.string(), new_uuid());
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }
  // Rebuilds the cache name from the photo's ID and stored fingerprint, so the catalog row must
  // still exist when this is called. It also checks that the import left a thumbnail on disk.
  std::string thumbnail_key(const std::string& photo_id) {
    auto photo = lumivora::catalog::get_photo(catalog(), photo_id);
    EXPECT_TRUE(photo) << photo.error();
    const auto key = lumivora::library::derivative_cache_key(photo_id, photo->fingerprint, "thumbnail");
    EXPECT_TRUE(fs::exists(cache() / key));
    return key;
  }
  bool photo_exists(const std::string& photo_id) {
    return lumivora::catalog::get_photo(catalog(), photo_id).has_value();
  }

  // The default argument is evaluated at each call, so every plain audit() gets a generation of
  // its own. Clearing the list first keeps the events of an earlier run out of the comparison.
  lumivora::Outcome<AbandonedDataScanResult> audit(const std::string& generation = new_uuid()) {
    progress.clear();
    return lumivora::library::scan_abandoned_data(host(), state, generation);
  }
  auto cleanup(const std::string& audit_id, std::vector<std::string> ids) {
    return lumivora::library::cleanup_abandoned_data(*state, AbandonedDataCleanupInput{audit_id, std::move(ids)});
  }
  // Matches on the relative path alone, across photos and cache files, so a test has to give its
  // files distinct names. An unmatched path fails the test and returns an empty ID.
  static std::string candidate_id(const AbandonedDataScanResult& result, const std::string& relative_path) {
    for (const auto& c : result.candidates)
      if (c.relative_path == relative_path) return c.id;
    ADD_FAILURE() << "no candidate " << relative_path;
    return "";
  }

  // Declared first because the state's initializer uses it, and for the same reason destroyed
  // last, after the state opened inside it.
  photo_engine_test::TempDir dir;
  std::shared_ptr<lumivora::app_state::NativeState> state = library_road_test::open_state(dir.file("app"));
  library_road_test::RecordingHost recorder;
  std::vector<Progress> progress;
  std::function<void(const Progress&)> on_progress;
};

// Three kinds of absence side by side: a photo gone from a root that is present, a photo whose
// whole root is away, and a cache file no row names. The first and third become candidates, while
// the second makes its root offline.
TEST_F(StorageAuditTest, FindsMissingPhotosOfPresentRootsAndStrayCacheFiles) {
  const auto pictures = add_root("pictures");
  const auto trip = add_root("trip");
  const auto kept = add_jpeg(pictures, "pictures", "kept.jpg");
  const auto gone = add_jpeg(pictures, "pictures", "gone.jpg");
  const auto away = add_jpeg(trip, "trip", "beach.jpg");
  // The audit counts what a clean-up could free, which for a missing photo is its cached thumbnail
  // and not the size of the lost original.
  const auto gone_bytes = fs::file_size(cache() / thumbnail_key(gone));
  write_filled_file(cache() / "stray.jpg", 700);
  fs::remove(dir.file("pictures") / "gone.jpg");
  fs::rename(dir.file("trip"), dir.file("trip-moved"));  // the drive is unplugged

  auto result = audit();
  ASSERT_TRUE(result) << result.error();
  // Stops here on a wrong count, since the checks below index into the list. Missing photos come
  // before cache files.
  ASSERT_EQ(result->candidates.size(), 2u);
  const auto& missing = result->candidates[0];
  EXPECT_EQ(missing.kind, AbandonedDataKind::missing_photo);
  EXPECT_EQ(missing.root_id, pictures);
  EXPECT_EQ(missing.root_name, "pictures");
  EXPECT_EQ(missing.relative_path, "gone.jpg");
  EXPECT_EQ(missing.bytes, gone_bytes);
  // Compared with false rather than tested for truth, because an empty optional would mean that
  // the question does not apply, as it does for the stray file below.
  EXPECT_EQ(missing.has_saved_edit, false);
  EXPECT_TRUE(missing.missing_since_at);
  const auto& stray = result->candidates[1];
  EXPECT_EQ(stray.kind, AbandonedDataKind::unreferenced_cache);
  EXPECT_EQ(stray.relative_path, "stray.jpg");
  EXPECT_EQ(stray.bytes, 700u);
  EXPECT_FALSE(stray.root_id || stray.root_name || stray.missing_since_at || stray.has_saved_edit);
  EXPECT_EQ(result->reclaimable_bytes, gone_bytes + 700);
  ASSERT_EQ(result->offline_roots.size(), 1u);
  EXPECT_EQ(result->offline_roots[0].root_id, trip);
  EXPECT_TRUE(photo_exists(away) && photo_exists(kept));

  // The second of two roots starts at 0.4. The cache check reports 0.82 here and also with no
  // roots at all, so that figure does not depend on how many roots came before.
  const std::vector<Progress> expected = {{"refreshing-roots", 0, std::nullopt},
                                          {"refreshing-roots", 0, "pictures"},
                                          {"refreshing-roots", 0.4, "trip"},
                                          {"checking-cache", 0.82, std::nullopt},
                                          {"completed", 1, std::nullopt}};
  EXPECT_EQ(progress, expected);
  // The audit stores its own time in the catalog, and a usage report made afterwards reads the
  // same text back.
  auto usage = lumivora::library::storage_usage_report(*state);
  ASSERT_TRUE(usage) << usage.error();
  EXPECT_EQ(usage->last_audit_at, result->scanned_at);
}

TEST_F(StorageAuditTest, NoRootsListsOnlyCacheFilesAndIdsAreFreshEachTime) {
  write_filled_file(cache() / "left-over.jpg", 10);
  auto first = audit();
  ASSERT_TRUE(first) << first.error();
  const std::vector<Progress> expected = {
      {"refreshing-roots", 0, std::nullopt}, {"checking-cache", 0.82, std::nullopt}, {"completed", 1, std::nullopt}};
  EXPECT_EQ(progress, expected);
  auto second = audit();
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(first->candidates.size(), 1u);
  ASSERT_EQ(second->candidates.size(), 1u);
  // The file is the same both times, yet its ID differs, so an ID from one audit cannot select
  // anything in another.
  EXPECT_NE(first->candidates[0].id, second->candidates[0].id);
  EXPECT_NE(first->audit_id, second->audit_id);
}

// A missing photo loses its row and its thumbnail, a stray cache file is deleted, and the photo
// that was not chosen keeps both its row and its original.
TEST_F(StorageAuditTest, CleanupRemovesChosenRowsAndCacheFilesButNoPhotoFile) {
  const auto pictures = add_root("pictures");
  const auto kept = add_jpeg(pictures, "pictures", "kept.jpg");
  const auto gone = add_jpeg(pictures, "pictures", "gone.jpg");
  const auto gone_thumbnail = cache() / thumbnail_key(gone);
  write_filled_file(cache() / "stray.jpg", 700);
  fs::remove(dir.file("pictures") / "gone.jpg");
  auto result = audit();
  ASSERT_TRUE(result) << result.error();
  // Taken after the audit and before the clean-up, as the baseline for the differences checked
  // below.
  auto before = lumivora::library::storage_usage_report(*state);
  ASSERT_TRUE(before);
  const auto photo_id = candidate_id(*result, "gone.jpg"), cache_id = candidate_id(*result, "stray.jpg");

  // Chosen cache file first and twice: the answer still lists photos first, each once.
  auto cleaned = cleanup(result->audit_id, {cache_id, photo_id, cache_id});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->removed_candidate_ids, (std::vector<std::string>{photo_id, cache_id}));
  EXPECT_TRUE(cleaned->skipped_candidate_ids.empty());
  // Everything the audit found was chosen, so the freed bytes equal its whole reclaimable sum.
  EXPECT_EQ(cleaned->bytes_freed, result->reclaimable_bytes);
  EXPECT_FALSE(photo_exists(gone));
  EXPECT_FALSE(fs::exists(gone_thumbnail));
  EXPECT_FALSE(fs::exists(cache() / "stray.jpg"));
  EXPECT_TRUE(photo_exists(kept));
  EXPECT_TRUE(fs::exists(dir.file("pictures") / "kept.jpg"));
  // Two files go: the missing photo's thumbnail and stray.jpg. The kept photo's thumbnail stays.
  EXPECT_EQ(cleaned->usage.cache_file_count, before->cache_file_count - 2);
  EXPECT_EQ(cleaned->usage.cache_bytes, before->cache_bytes - cleaned->bytes_freed);

  // The audit is kept: the same selection again removes nothing.
  auto again = cleanup(result->audit_id, {photo_id, cache_id});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->removed_candidate_ids.empty());
  // A candidate that no longer exists is reported as skipped, not as an error, and the freed bytes
  // stay at zero.
  EXPECT_EQ(again->skipped_candidate_ids, (std::vector<std::string>{photo_id, cache_id}));
  EXPECT_EQ(again->bytes_freed, 0u);
}

// The clean-up checks each candidate again instead of relying on the audit. Nine candidates are
// made, eight are changed or put in use, and the ninth shows that the others were skipped for
// their own reasons.
TEST_F(StorageAuditTest, CleanupSkipsWhatChangedOrIsInUseSinceTheAudit) {
  const auto pictures = add_root("pictures");
  const auto other = add_root("other");
  const auto kept = add_jpeg(pictures, "pictures", "kept.jpg");
  std::map<std::string, std::string> ids_of;
  const char* missing[] = {"editing.jpg", "rendering.jpg", "committing.jpg", "idle-lock.jpg", "back.jpg"};
  // All made before any is removed, so no file takes over a removed one's identity.
  for (const char* name : missing) ids_of[name] = add_jpeg(pictures, "pictures", name);
  for (const char* name : missing) fs::remove(dir.file("pictures") / name);
  add_jpeg(other, "other", "elsewhere.jpg");
  fs::remove(dir.file("other") / "elsewhere.jpg");
  for (const char* name : {"rewritten.jpg", "deleted.jpg", "claimed.jpg"}) write_filled_file(cache() / name, 50);
  auto result = audit();
  ASSERT_TRUE(result) << result.error();
  // Five missing photos in pictures, one in other and three stray cache files make nine.
  ASSERT_EQ(result->candidates.size(), 9u);

  auto held = std::make_shared<std::mutex>(), idle = std::make_shared<std::mutex>();
  // Stays locked until the clean-up has returned, which is what makes committing.jpg count as
  // busy.
  held->lock();
  // The photo ID may stand in the middle of a lock key, as in the edit-commit key, or at its
  // start, as in the edit-spatial-base key.
  auto add_lock = [&](const std::string& key, const std::shared_ptr<std::mutex>& lock) {
    (*state->generation_locks.lock())->emplace(key, lock);
  };
  // What happens between the audit and the clean-up, one change per candidate.
  struct Change {
    // Names the candidate that apply makes unfit for removal. The entries list photos first and
    // cache files after, the order in which the clean-up answers, so the IDs gathered from them
    // can be compared directly.
    const char* relative_path;
    // Runs after the audit. For rewritten.jpg the file grows from 50 to 51 bytes, so its size no
    // longer matches the audited one; for claimed.jpg the file is untouched, but a photo row now
    // names it.
    std::function<void()> apply;
  } changes[] = {
      {"back.jpg",
       [&] {
         photo_engine_test::write_jpeg(dir.file("pictures") / "back.jpg", photo_engine_test::solid(8, 8, 1, 2, 3));
       }},
      {"editing.jpg",
       [&] {
         (*state->edit_sessions.lock())
             ->emplace(new_uuid(), lumivora::app_state::EditSessionEntry{ids_of["editing.jpg"], {}, {}});
       }},
      {"rendering.jpg", [&] { (*state->rendering_keys.lock())->insert(ids_of["rendering.jpg"] + ":2"); }},
      {"committing.jpg", [&] { add_lock("edit-commit:" + ids_of["committing.jpg"] + ":4", held); }},
      {"elsewhere.jpg", [&] { fs::rename(dir.file("other"), dir.file("other-moved")); }},
      {"rewritten.jpg", [&] { write_filled_file(cache() / "rewritten.jpg", 51); }},
      {"deleted.jpg", [&] { fs::remove(cache() / "deleted.jpg"); }},
      {"claimed.jpg", [&] { ASSERT_TRUE(lumivora::catalog::set_photo_thumbnail_key(catalog(), kept, "claimed.jpg")); }},
  };
  std::vector<std::string> ids;
  for (auto& change : changes) {
    change.apply();
    ids.push_back(candidate_id(*result, change.relative_path));
  }
  // A lock nobody holds does not make its photo busy.
  add_lock(ids_of["idle-lock.jpg"] + ":edit-spatial-base:" + new_uuid(), idle);
  const auto idle_id = candidate_id(*result, "idle-lock.jpg");
  // Added last, so that pop_back below leaves exactly the eight IDs expected to be skipped.
  ids.push_back(idle_id);

  auto cleaned = cleanup(result->audit_id, ids);
  // Unlocked before the first assertion that can return early, because destroying a mutex that is
  // still locked is undefined behaviour.
  held->unlock();
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->removed_candidate_ids, std::vector<std::string>{idle_id});
  ids.pop_back();
  EXPECT_EQ(cleaned->skipped_candidate_ids, ids);
  for (const char* name : {"editing.jpg", "rendering.jpg", "committing.jpg", "back.jpg"})
    EXPECT_TRUE(photo_exists(ids_of[name])) << name;
  // Being skipped must also mean being left on disk. The third cache file, deleted.jpg, was
  // removed by the test itself.
  EXPECT_TRUE(fs::exists(cache() / "rewritten.jpg") && fs::exists(cache() / "claimed.jpg"));
}

// A cache name can turn into a link between audit and clean-up. The row still goes, but neither
// the link nor the file it leads to is deleted.
TEST_F(StorageAuditTest, CleanupNeverFollowsALinkOutOfTheCache) {
  const auto pictures = add_root("pictures");
  add_jpeg(pictures, "pictures", "own.jpg");
  const auto gone = add_jpeg(pictures, "pictures", "gone.jpg");
  const auto key = thumbnail_key(gone);
  fs::remove(dir.file("pictures") / "gone.jpg");
  auto result = audit();
  ASSERT_TRUE(result) << result.error();
  // The photo's cache name now leads to the user's own photo.
  fs::remove(cache() / key);
  fs::create_symlink(dir.file("pictures") / "own.jpg", cache() / key);
  const auto id = candidate_id(*result, "gone.jpg");
  // Capturing ends before the first assertion on the outcome, so an early return cannot leave
  // stderr redirected.
  testing::internal::CaptureStderr();
  auto cleaned = cleanup(result->audit_id, {id});
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->removed_candidate_ids.size(), 1u);
  // The refusal does not fail the clean-up. It is logged as exactly one JSON line that names the
  // key.
  EXPECT_EQ(diagnostics, "{\"cacheKey\":\"" + key +
                             "\",\"error\":\"Invalid cache key\",\"event\":\"storage-cache-delete-failed\"}\n");
  EXPECT_TRUE(fs::exists(dir.file("pictures") / "own.jpg"));
  EXPECT_TRUE(fs::is_symlink(cache() / key));
  // Nothing was deleted, so nothing is counted, although the audit had listed bytes for this
  // candidate.
  EXPECT_EQ(cleaned->bytes_freed, 0u);
}

// Removing a photo frees its cache file only when no other row names that file.
TEST_F(StorageAuditTest, CacheFileSharedWithAnotherPhotoStays) {
  const auto pictures = add_root("pictures");
  const auto kept = add_jpeg(pictures, "pictures", "kept.jpg");
  const auto gone = add_jpeg(pictures, "pictures", "gone.jpg");
  const auto shared = thumbnail_key(gone);
  // Both rows now name one file, the thumbnail made for the photo about to go missing.
  ASSERT_TRUE(lumivora::catalog::set_photo_thumbnail_key(catalog(), kept, shared));
  fs::remove(dir.file("pictures") / "gone.jpg");
  auto result = audit();
  ASSERT_TRUE(result) << result.error();
  auto cleaned = cleanup(result->audit_id, {candidate_id(*result, "gone.jpg")});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->removed_candidate_ids.size(), 1u);
  EXPECT_FALSE(photo_exists(gone));
  EXPECT_TRUE(fs::exists(cache() / shared));
  // The row is removed, but its file is still needed, so the clean-up frees no bytes.
  EXPECT_EQ(cleaned->bytes_freed, 0u);
}

// Each refusal covers the whole selection: one bad ID among good ones stops the clean-up before
// the valid candidate is touched.
TEST_F(StorageAuditTest, CleanupRefusesBeforeChangingAnything) {
  write_filled_file(cache() / "stray.jpg", 5);
  auto older = audit();
  ASSERT_TRUE(older) << older.error();
  // A newer audit replaces the older one, whose ID is then answered as expired even though the
  // file it listed is still there.
  auto latest = audit();
  ASSERT_TRUE(latest) << latest.error();
  const auto id = latest->candidates.at(0).id;
  // One over the limit of 100000. All entries are the same valid ID, so the count is taken before
  // duplicates are folded together.
  std::vector<std::string> many(100001, id);
  // Exactly at the limit, so it passes the count check and is refused for the next reason: its
  // repeated ID is not in this scan.
  std::vector<std::string> most(100000, new_uuid());

  struct Case {
    std::string audit_id;
    std::vector<std::string> ids;
    const char* message;
  } cases[] = {
      {"not-an-id", {id}, "Storage audit ID must be a UUID"},
      {latest->audit_id, many, "Too many unused-data candidates were selected"},
      {latest->audit_id, most, "An unused-data selection does not belong to this scan"},
      {latest->audit_id, {id, "x"}, "Unused-data candidate ID must be a UUID"},
      {older->audit_id, {older->candidates.at(0).id}, "This unused-data scan has expired; scan again"},
      {new_uuid(), {id}, "This unused-data scan has expired; scan again"},
      {latest->audit_id, {id, new_uuid()}, "An unused-data selection does not belong to this scan"},
  };
  for (const auto& c : cases) {
    auto answer = cleanup(c.audit_id, c.ids);
    ASSERT_FALSE(answer) << c.message;
    EXPECT_EQ(answer.error(), c.message);
  }
  // Several of the refused selections held the stray file's valid ID, so its survival shows that
  // none of them was partly carried out.
  EXPECT_TRUE(fs::exists(cache() / "stray.jpg"));

  // An empty selection is no error, and the refusals before it have not used up the audit. The
  // single cache file counted is stray.jpg, as no photo was imported.
  auto empty = cleanup(latest->audit_id, {});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->removed_candidate_ids.empty() && empty->skipped_candidate_ids.empty());
  EXPECT_EQ(empty->usage.cache_file_count, 1u);
}

// Covers the registry of running scans: one scan at a time, cancelled by its own generation and by
// no other.
TEST_F(StorageAuditTest, CancelWhileRefreshingRootsStoresNoAudit) {
  const auto pictures = add_root("pictures");
  add_jpeg(pictures, "pictures", "kept.jpg");
  write_filled_file(cache() / "stray.jpg", 5);
  auto previous = audit();
  ASSERT_TRUE(previous) << previous.error();

  const std::string generation = new_uuid();
  std::vector<lumivora::Outcome<bool>> cancels;
  std::string second_start;
  on_progress = [&](const Progress& p) {
    // An event without a root name also differs from "pictures", so the hook acts just when that
    // root begins.
    if (p.root_name != "pictures") return;
    auto other = lumivora::library::scan_abandoned_data(host(), state, new_uuid());
    second_start = other ? "started" : other.error().message();
    // An unknown generation answers false, the running one true, and the same one again false
    // because it is already cancelled.
    cancels.push_back(lumivora::library::cancel_abandoned_scan(*state, new_uuid()));
    cancels.push_back(lumivora::library::cancel_abandoned_scan(*state, generation));
    cancels.push_back(lumivora::library::cancel_abandoned_scan(*state, generation));
  };
  auto result = audit(generation);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Storage scan cancelled");
  EXPECT_EQ(second_start, "A device storage scan is already running");
  ASSERT_EQ(cancels.size(), 3u);
  EXPECT_EQ(cancels[0], false);
  EXPECT_EQ(cancels[1], true);
  EXPECT_EQ(cancels[2], false);
  EXPECT_EQ(progress.back(), (Progress{"cancelled", 0, std::nullopt}));
  EXPECT_EQ(lumivora::library::cancel_abandoned_scan(*state, generation), false);  // no longer running

  // The earlier audit's results do not come back when the new audit is cancelled, so a selection
  // from them is expired.
  auto stale = cleanup(previous->audit_id, {previous->candidates.at(0).id});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "This unused-data scan has expired; scan again");
}

// A cancel that lands inside a root's scan ends the audit as cancelled: the
// root is neither reported as failed nor marked unavailable.
TEST_F(StorageAuditTest, CancelDuringARootScanCancelsTheAudit) {
  const auto pictures = add_root("pictures");
  // Written straight into the folder without an import, so the root's scan finds a file the
  // catalog does not know yet.
  photo_engine_test::write_jpeg(dir.file("pictures") / "new.jpg", photo_engine_test::solid(64, 32, 200, 100, 50));
  const std::string generation = new_uuid();
  // Wraps the fixture's host, so audit events are still recorded while the scan's own progress
  // events trigger the cancel.
  auto base = host();
  lumivora::app_state::TaskHost cancelling{[&, emit = base.emit](std::string_view name, std::string_view payload) {
                                             // The scan may report progress more than once; later
                                             // cancels answer false, and the result is dropped on
                                             // purpose.
                                             if (name == "library:scan-progress")
                                               (void)lumivora::library::cancel_abandoned_scan(*state, generation);
                                             return emit(name, payload);
                                           },
                                           base.spawn_blocking};
  progress.clear();
  testing::internal::CaptureStderr();
  auto result = lumivora::library::scan_abandoned_data(cancelling, state, generation);
  const auto log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Storage scan cancelled");
  EXPECT_TRUE(result.error().is(lumivora::models::FailureKind::Cancelled));
  EXPECT_EQ(progress.back(), (Progress{"cancelled", 0, std::nullopt}));
  EXPECT_EQ(log.find("storage-root-scan-failed"), std::string::npos) << log;
  auto root = lumivora::catalog::get_library_root(catalog(), pictures);
  // Two checks: the lookup has to succeed, and it has to find a root.
  ASSERT_TRUE(root && *root);
  EXPECT_EQ((*root)->availability, "available");
}

// An early exit from the cache phase has to give back the lock, keep no results and leave the
// registry free for another audit.
TEST_F(StorageAuditTest, CancelInTheCachePhaseReleasesTheCacheLock) {
  const std::string generation = new_uuid();
  on_progress = [&](const Progress& p) {
    if (p.phase == "checking-cache") {
      EXPECT_EQ(lumivora::library::cancel_abandoned_scan(*state, generation), true);
    }
  };
  auto result = audit(generation);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Storage scan cancelled");
  EXPECT_TRUE(lumivora::library::storage_usage_report(*state));  // would wait forever on a held lock
  EXPECT_TRUE((*state->unused_data_results.lock())->empty());
  // The hook expects its cancel of the old generation to succeed, which would fail during the next
  // audit.
  on_progress = nullptr;
  EXPECT_TRUE(audit());  // the registry was emptied
}

TEST_F(StorageAuditTest, GenerationMustBeAUuid) {
  auto result = audit("tomorrow");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Storage scan generation must be a UUID");
  EXPECT_EQ(lumivora::library::cancel_abandoned_scan(*state, "tomorrow").error(),
            "Storage scan generation must be a UUID");
  // The malformed generation is refused before the first event is sent.
  EXPECT_TRUE(progress.empty());
}

// A photo may be removed from the catalog only when its absence is certain, so a path that cannot
// be examined counts as not missing.
TEST(PhotoFileStillMissing, OnlyAFileThatIsGoneCounts) {
  photo_engine_test::TempDir dir;
  const fs::path root = dir.file("root");
  fs::create_directories(root / "locked");
  std::ofstream(root / "locked/kept.jpg") << "x";
  std::ofstream(root / "present.jpg") << "x";
  std::ofstream(root / "plain") << "a file, not a folder";
  // Without permissions on the folder, a lookup below it fails for a reason other than absence.
  fs::permissions(root / "locked", fs::perms::none);
  // The path that climbs out with ".." answers false even though it leads back into the root. The
  // displaced path answers true although present.jpg, the name it was made from, is on disk.
  struct Case {
    std::string relative_path;
    bool missing;
  } cases[] = {{"gone.jpg", true},
               {"plain/photo.jpg", true},   // a folder on the path is not one
               {"locked/kept.jpg", false},  // only unreadable
               {"present.jpg", false},
               {"../root/gone.jpg", false},
               {lumivora::catalog::displaced_relative_path(new_uuid(), "present.jpg"), true}};
  {
    lumivora_test::PermissionsBind bind;
    for (const auto& c : cases)
      EXPECT_EQ(lumivora::library::photo_file_still_missing(root.string(), c.relative_path), c.missing)
          << c.relative_path;
  }
  // Restored so that the temporary folder can be emptied and removed.
  fs::permissions(root / "locked", fs::perms::owner_all);
  // With the root itself absent, nothing can be said about a photo inside it.
  EXPECT_FALSE(lumivora::library::photo_file_still_missing(dir.file("no-root").string(), "gone.jpg"));
}

}  // namespace

}  // namespace storage_audit_cases
