/*
 * Ends an edit session in steps over the shared state: export flag, session entry, generation
 * lock, then catalog assets. The first failing step returns its error, and what earlier steps did
 * stays done.
 */
#include "photo_edit/edit_sessions.h"

#include "catalog/edit_state.h"
#include "catalog/helpers.h"
#include "model_helpers/uuid_text.h"

namespace lumivora::photo_edit {

std::expected<void, std::string> cancel_edit_session(app_state::NativeState& state, const std::string& session_text) {
  const auto session_id = model_helpers::canonical_uuid(session_text);
  if (!session_id) return std::unexpected(std::string(kSessionIdNotUuid));
  // The stop flag is set before the session is looked up, so an export is told to stop even if its
  // session entry is gone.
  auto stopped = state.edit_exports.with([&](auto& exports) {
    if (auto it = exports.find(*session_id); it != exports.end() && it->second) it->second->store(true);
  });
  if (!stopped) return std::unexpected(stopped.error());

  auto removed = state.edit_sessions.with([&](auto& sessions) -> std::optional<app_state::EditSessionEntry> {
    auto it = sessions.find(*session_id);
    if (it == sessions.end()) return std::nullopt;
    // Moved out before the erase, because the lock key below still needs its photo_id.
    auto entry = std::move(it->second);
    sessions.erase(it);
    return entry;
  });
  if (!removed) return std::unexpected(removed.error());
  if (!*removed) return std::unexpected(std::string(kSessionExpired));

  const std::string lock_key = (*removed)->photo_id + ":edit-spatial-base:" + *session_id;
  auto dropped = state.generation_locks.with([&](auto& locks) { locks.erase(lock_key); });
  if (!dropped) return std::unexpected(dropped.error());

  auto catalog = app_state::catalog_handle(state);
  if (!catalog) return std::unexpected(catalog.error());
  return catalog::discard_session_edit_assets(**catalog, *session_id);
}

}  // namespace lumivora::photo_edit
