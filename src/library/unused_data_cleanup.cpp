/*
 * Turns chosen audit candidates into deletions of catalog rows and cache files. The request is
 * matched against the stored audit before the maintenance lock is taken. Photo rows then go first
 * and yield cache keys; the referenced keys are read only after that, and they decide which files
 * may go. A candidate that changed or is in use is skipped, and a cache file that cannot be
 * deleted is reported without stopping the run, whereas a failing catalog call or lock ends it.
 */
#include "library/unused_data_cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "catalog/derivatives.h"
#include "catalog/catalog_paths.h"
#include "catalog/housekeeping.h"
#include "catalog/scan_bookkeeping.h"
#include "json/json.h"
#include "library/diagnostics.h"
#include "library/storage_audit.h"
#include "models/failure.h"
#include "platform/try.h"
#include "platform/uuid_text.h"

namespace lumivora::library {
namespace {

using library::AbandonedDataCleanupResult;

using models::fail;
// Call it directly after the failed system call, before another call can change errno.
std::string io_error_text() { return std::strerror(errno); }

void report_cache_delete_failure(const std::string& key, const std::string& error) {
  json::Value line = json::Value::object();
  line["cacheKey"] = diagnostic_text(key);
  line["error"] = error;
  line["event"] = "storage-cache-delete-failed";
  write_diagnostic(line);
}

// The chosen candidates of the kept audit, distinct, in first-seen order.
Outcome<std::vector<CandidateRecord>> select_candidates(app_state::NativeState& state,
                                                        const models::AbandonedDataCleanupInput& input) {
  if (!platform::is_uuid(input.audit_id)) return fail("Storage audit ID must be a UUID");
  // The limit applies to the list as sent, duplicates included, so it also bounds the loop below.
  if (input.candidate_ids.size() > kMaxCleanupCandidates) return fail("Too many unused-data candidates were selected");
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (const auto& id : input.candidate_ids) {
    if (!platform::is_uuid(id)) return fail("Unused-data candidate ID must be a UUID");
    // insert reports true only for a new id: A, B, A becomes A, B, and no candidate is handled or
    // reported twice.
    if (seen.insert(id).second) distinct.push_back(id);
  }
  auto audit = LUMIVORA_TRY(find_stored_audit(state, input.audit_id));
  if (!audit) return fail("This unused-data scan has expired; scan again");
  std::vector<CandidateRecord> selection;
  selection.reserve(distinct.size());
  for (const auto& id : distinct) {
    auto found = audit->candidates.find(id);
    // One foreign id refuses the whole request, while nothing has been deleted yet.
    if (found == audit->candidates.end()) return fail("An unused-data selection does not belong to this scan");
    selection.push_back(found->second);
  }
  return selection;
}

// Takes the part before the first colon, after dropping an edit-commit prefix: with U as a UUID,
// "edit-commit:U:5", "U:5" and "U" all add U in canonical form. A key that does not start with a
// UUID adds nothing.
void add_photo_id_of_key(std::set<std::string>& ids, std::string_view key) {
  if (key.starts_with("edit-commit:")) key.remove_prefix(std::string_view("edit-commit:").size());
  key = key.substr(0, key.find(':'));
  if (auto id = platform::canonical_uuid(key)) ids.insert(*id);
}

// Compares whole segments, so "a/../b" is refused while "a/..b" passes. It looks at the text only
// and does not touch the disk.
bool is_safe_inside_path(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const auto slash = relative.find('/', start);
    if (relative.substr(start, slash == std::string_view::npos ? slash : slash - start) == "..") return false;
    if (slash == std::string_view::npos) return true;
    // After a trailing slash this equals the length; substr then gives an empty segment and the
    // loop ends.
    start = slash + 1;
  }
}

// Reads the cache entry itself (not what a link points to); nullopt when it
// is gone, or is not a plain file.
Outcome<std::optional<struct stat>> plain_cache_file(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<struct stat>();
    // Other errors stay failures, so an entry that cannot be examined is not taken for one that is
    // gone.
    return fail(io_error_text());
  }
  if (!S_ISREG(st.st_mode)) return std::optional<struct stat>();
  return std::optional<struct stat>(st);
}

// Serves one run, because the result is moved out at its end. The caller holds the maintenance
// lock for writing and keeps the state and the catalog alive meanwhile.
class Cleanup {
 public:
  Cleanup(app_state::NativeState& state, const catalog::Catalog& catalog) : state_(state), catalog_(catalog) {}

  Outcome<AbandonedDataCleanupResult> run(const std::vector<CandidateRecord>& selection) {
    // Read before the first removal, so a failure here leaves rows and files untouched.
    auto busy = LUMIVORA_TRY(collect_busy_photo_ids(state_));
    for (const auto& record : selection)
      if (record.photo) LUMIVORA_TRY(remove_photo(record, busy));
    // Must come after the photo rows are removed: read earlier, the keys of those rows would still
    // count as referenced and their files would stay.
    auto referenced = LUMIVORA_TRY(catalog::list_referenced_cache_keys(catalog_));
    auto session_keys = LUMIVORA_TRY(collect_session_cache_keys(state_));
    // Adds the keys that sessions use, so their files are kept even when no catalog row names
    // them.
    referenced.merge(session_keys);
    for (const auto& key : collected_keys_)
      if (!referenced.contains(key)) delete_collected_key(key);
    for (const auto& record : selection)
      if (!record.photo) remove_cache_file(record, referenced);
    // Measured after the last deletion, so the figures in the reply already reflect it.
    auto usage = LUMIVORA_TRY(compute_storage_usage(catalog_));
    result_.usage = std::move(usage);
    return std::move(result_);
  }

 private:
  void skip(const CandidateRecord& record) { result_.skipped_candidate_ids.push_back(record.candidate.id); }

  Outcome<void> remove_photo(const CandidateRecord& record, const std::set<std::string>& busy) {
    const auto& photo = *record.photo;
    // A photo in use, or one whose file has come back since the audit, keeps its row.
    if (busy.contains(photo.photo_id) || !photo_file_still_missing(photo.root_path, photo.relative_path)) {
      skip(record);
      return {};
    }
    auto deletion = LUMIVORA_TRY(catalog::catalog_delete_abandoned_photo(catalog_, photo));
    // The catalog can decline a deletion without failing; that counts as a skip.
    if (!deletion.removed) {
      skip(record);
      return {};
    }
    result_.removed_candidate_ids.push_back(record.candidate.id);
    // Only gathered here, since another row or a session may share a key; run decides once the
    // chosen rows are gone. The set makes a shared key go once.
    collected_keys_.insert(deletion.cache_keys.begin(), deletion.cache_keys.end());
    return {};
  }

  void delete_collected_key(const std::string& key) {
    auto freed = delete_cache_file_by_key(catalog_, key);
    // The photo stays listed as removed, because its row is already gone; only the file remains.
    if (!freed) return report_cache_delete_failure(key, freed.error().message());
    result_.bytes_freed = saturating_add(result_.bytes_freed, *freed);
  }

  void remove_cache_file(const CandidateRecord& record, const std::set<std::string>& referenced) {
    // Something may have begun to use the key since the audit.
    if (referenced.contains(record.cache_key)) return skip(record);
    auto outcome = delete_unreferenced_cache_file(catalog_, record.cache_key, record.cache_file);
    if (const auto* removed = std::get_if<CacheFileRemoved>(&outcome)) {
      result_.removed_candidate_ids.push_back(record.candidate.id);
      result_.bytes_freed = saturating_add(result_.bytes_freed, removed->bytes);
      return;
    }
    // Both a kept file and an error end as a skip, but only the error is reported.
    if (const auto* error = std::get_if<std::string>(&outcome)) report_cache_delete_failure(record.cache_key, *error);
    skip(record);
  }

  app_state::NativeState& state_;
  const catalog::Catalog& catalog_;
  AbandonedDataCleanupResult result_;
  std::set<std::string> collected_keys_;
};

}  // namespace

Outcome<AbandonedDataCleanupResult> cleanup_abandoned_data(app_state::NativeState& state,
                                                           const models::AbandonedDataCleanupInput& input) {
  // Checked before the lock is requested, so a bad request does not wait for it.
  auto selection = LUMIVORA_TRY(select_candidates(state, input));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto exclusive = LUMIVORA_TRY(state.cache_maintenance.write());
  return Cleanup(state, *catalog).run(selection);
}

// The first two guards end with their blocks, so no two of these three locks are held together and
// their order cannot cause a deadlock.
Outcome<std::set<std::string>> collect_busy_photo_ids(app_state::NativeState& state) {
  std::set<std::string> ids;
  {
    auto sessions = LUMIVORA_TRY(state.edit_sessions.lock());
    for (const auto& [id, session] : *sessions) ids.insert(session.photo_id);
  }
  {
    auto rendering = LUMIVORA_TRY(state.rendering_keys.lock());
    for (const auto& key : *rendering) add_photo_id_of_key(ids, key);
  }
  auto locks = LUMIVORA_TRY(state.generation_locks.lock());
  for (const auto& [key, mutex] : *locks) {
    // try_lock does not wait for a running build; a mutex that is held, or a null entry, makes the
    // photo count as busy.
    if (mutex && mutex->try_lock()) {
      mutex->unlock();  // free right now: nobody builds a file of this key
      continue;
    }
    add_photo_id_of_key(ids, key);
  }
  return ids;
}

bool photo_file_still_missing(const std::string& root_path, const std::string& relative_path) {
  // With the root itself absent, such as an unplugged drive, each file below it would look gone;
  // answering false keeps the rows.
  if (!catalog::is_directory(root_path)) return false;
  // A row moved aside whose name another file took is found only by its
  // identity, and the scan that marked it missing did not find that.
  if (catalog::is_displaced_relative_path(relative_path)) return true;
  if (!is_safe_inside_path(relative_path)) return false;
  // Only a file that is plainly gone counts: an unreadable one (EACCES, EIO,
  // a stale mount) keeps its row and its edits.
  struct stat st {};
  // stat follows links, unlike the cache checks, so a link to an existing file counts as present.
  if (::stat(catalog::join_path(root_path, relative_path).c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

// Makes no reference check of its own; the caller must have ruled out other users of the key. The
// size is read before unlink, as it cannot be looked up by path afterwards.
Outcome<std::uint64_t> delete_cache_file_by_key(const catalog::Catalog& catalog, const std::string& key) {
  auto path = LUMIVORA_TRY(catalog::derivative_cache_path(catalog, key));
  auto file = LUMIVORA_TRY(plain_cache_file(path));
  if (!file) return std::uint64_t{0};
  if (::unlink(path.c_str()) != 0) return fail(io_error_text());
  return static_cast<std::uint64_t>(file->st_size);
}

// Size and write time must both match the audit: a file seen with 2048 bytes and now 4096 is kept,
// and so is one of equal size with another time. A string in the result means an error.
CacheFileOutcome delete_unreferenced_cache_file(const catalog::Catalog& catalog, const std::string& key,
                                                const CacheFileEntry& seen) {
  auto path = catalog::derivative_cache_path(catalog, key);
  if (!path) return path.error().message();
  auto file = plain_cache_file(*path);
  if (!file) return file.error().message();
  if (!*file) return CacheFileKept{};
  // Rewritten since the audit: another file under the same name.
  if (static_cast<std::uint64_t>((*file)->st_size) != seen.size || cache_file_time(**file) != seen.modified)
    return CacheFileKept{};
  if (::unlink(path->c_str()) != 0) return io_error_text();
  // The comparison above proved this equal to the current size.
  return CacheFileRemoved{seen.size};
}

}  // namespace lumivora::library
