// Removing a library folder with everything derived from it; the user's own
// files are never touched.
#include <set>

#include "app_state/access_grants.h"
#include "catalog/derivatives.h"
#include "catalog/library_roots.h"
#include "commands/library_roots.h"
#include "library/library_watch.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

using IdSet = std::set<std::string, std::less<>>;

// Expects keys of the form id:rest and compares the part before the first colon: p1:thumb belongs
// to photo p1. A key without a colon belongs to none. The set's transparent comparison allows the
// lookup by string_view without building a string.
bool belongs_to(const IdSet& photos, std::string_view key) {
  const auto colon = key.find(':');
  return colon != std::string_view::npos && photos.contains(key.substr(0, colon));
}

// Closes the sessions of the removed photos; answers the cache files they made.
std::vector<std::string> drop_edit_sessions(app_state::NativeState& state, const IdSet& photos) {
  std::vector<std::string> keys;
  (void)state.edit_sessions.with([&](auto& sessions) {
    std::erase_if(sessions, [&](auto& entry) {
      // The cache keys are copied out inside the predicate, since the session that holds them is
      // erased once it returns true.
      if (!photos.contains(entry.second.photo_id)) return false;
      keys.insert(keys.end(), entry.second.cache_keys.begin(), entry.second.cache_keys.end());
      return true;
    });
  });
  return keys;
}

// Forgets render marks and generation locks of the removed photos; a
// poisoned table is skipped, since the catalog rows are already gone.
void drop_photo_bookkeeping(app_state::NativeState& state, const IdSet& photos) {
  (void)state.rendering_keys.with(
      [&](auto& keys) { std::erase_if(keys, [&](const std::string& key) { return belongs_to(photos, key); }); });
  (void)state.generation_locks.with([&](auto& locks) {
    std::erase_if(locks, [&](auto& entry) {
      const std::string_view key = entry.first;
      // These keys carry the photo id after the prefix, so belongs_to alone would compare the word
      // edit-commit and miss them.
      constexpr std::string_view commit = "edit-commit:";
      return (key.starts_with(commit) && photos.contains(key.substr(commit.size()))) || belongs_to(photos, key);
    });
  });
}

}  // namespace

Outcome<void> library_remove_root(const app_state::TaskHost& host, const StatePtr& state,
                                  const std::string& root_text) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto root_id = LUMIVORA_TRY(parse_uuid(root_text, "Library root ID"));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto known = catalog::get_library_root(*catalog, root_id);
  if (!known) return std::unexpected(std::move(known).error());
  if (!*known) return fail("The library folder no longer exists in the catalog");
  {
    // Held until the files are deleted, so an import that takes the read side of this lock cannot
    // write a thumbnail while they are being removed. The block ends before the event goes out, so
    // it is not emitted under the lock.
    auto exclusive = LUMIVORA_TRY(state->cache_maintenance.write());
    // The catalog goes first: if this fails, the watch, the sessions and the files have not been
    // touched. The ids and keys it answers drive the cleanup below.
    auto removed = LUMIVORA_TRY(catalog::remove_library_root(*catalog, root_id));
    library::unwatch_library_root(*state, root_id);
    const IdSet photos(removed.photo_ids.begin(), removed.photo_ids.end());
    std::vector<std::string> keys = std::move(removed.cache_keys);
    auto session_keys = drop_edit_sessions(*state, photos);
    keys.insert(keys.end(), session_keys.begin(), session_keys.end());
    drop_photo_bookkeeping(*state, photos);
    catalog::delete_derivative_files(*catalog, keys);
  }
  app_state::unregister_source_path(*state, root_id);
  emit_event(host, "library:changed", root_payload(root_id));
  return {};
}

}  // namespace lumivora::commands
