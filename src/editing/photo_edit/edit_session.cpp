/*
 * Stores, copies out and ends edit sessions in the shared table, and hands out the mutexes that
 * let work under one key run in turn. Each ending first moves the session out of the table under
 * its lock, then releases the render key and files from that private copy, so slow file work does
 * not hold up other sessions. Cancelling also stops a running export and reports failures; closing
 * gives up quietly.
 */
#include "models/failure.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "photo_edit/edit_session.h"

#include "catalog/lookups.h"
#include "photo_edit/edited_export.h"
#include "photo_edit/lock_order.h"
#include "photo_edit/memory_release.h"
#include "photo_edit/session_files.h"
#include "photo_edit/spatial_base.h"

namespace lumivora::photo_edit {

using models::fail;

PhotoEditSession* session_in(app_state::EditSessionEntry& entry) { return entry.session.get(); }

void refresh_cache_keys(app_state::EditSessionEntry& entry) {
  if (auto* session = session_in(entry)) entry.cache_keys = session->cache_keys();
}

models::Outcome<PhotoEditSession> get_edit_session(app_state::NativeState& state, const std::string& session_id) {
  // The lambda returns by value, so the copy is made while the table is locked, and changes to it
  // do not reach the stored session.
  return update_edit_session(state, session_id, [](PhotoEditSession& live) { return live; });
}

Outcome<void> insert_edit_session(app_state::NativeState& state, PhotoEditSession session) {
  // The photo ID, cache keys and session ID are all read before the session is moved away below.
  app_state::EditSessionEntry entry{session.photo_id(), session.cache_keys(), {}};
  const std::string id = session.id();
  entry.session = std::move(session);
  return state.edit_sessions.with([&](auto& table) { table.insert_or_assign(id, std::move(entry)); });
}

Outcome<void> check_photo_unchanged(app_state::NativeState& state, const PhotoEditSession& session) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto photo = LUMIVORA_TRY(catalog::get_photo(*catalog, session.photo_id()));
  if (photo.fingerprint != session.fingerprint()) return fail(kPhotoChanged);
  return {};
}

namespace {

Outcome<std::optional<PhotoEditSession>> take_session(app_state::NativeState& state, const std::string& session_id) {
  return state.edit_sessions.with([&](auto& table) -> std::optional<PhotoEditSession> {
    auto it = table.find(session_id);
    if (it == table.end()) return std::nullopt;
    // An entry without a session still yields one carrying its two IDs, so the callers can run the
    // same cleanup for it.
    PhotoEditSession session;
    if (auto* held = session_in(it->second)) {
      session = std::move(*held);
    } else {
      session.state.id = it->first;
      session.state.photo_id = it->second.photo_id;
    }
    table.erase(it);
    return session;
  });
}

}  // namespace

models::Outcome<void> cancel_edit_session(app_state::NativeState& state, const std::string& session_id) {
  if (!platform::is_uuid(session_id)) return fail(kSessionIdNotUuid);
  // Copies the shared pointer out, so the export is cancelled after the table lock is released and
  // its control stays alive meanwhile.
  auto control = state.edit_exports.with([&](auto& exports) -> std::shared_ptr<app_state::EditExportControl> {
    auto it = exports.find(session_id);
    return it == exports.end() ? nullptr : it->second;
  });
  if (!control) return std::unexpected(std::move(control).error());
  if (*control) (void)cancel_edited_export(**control);

  auto removed = LUMIVORA_TRY(take_session(state, session_id));
  if (!removed) return models::fail(models::FailureKind::SessionExpired, kSessionExpired);
  release_render_key(state, *removed);
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  discard_session_files(*catalog, *removed);
  release_freed_pixels();
  return {};
}

void close_edit_session(app_state::NativeState& state, const std::string& session_id) {
  auto removed = take_session(state, session_id);
  if (!removed || !*removed) return;
  release_render_key(state, **removed);
  auto catalog = app_state::catalog_handle(state);
  if (catalog) discard_session_files(**catalog, **removed);
  release_freed_pixels();
}

Outcome<std::shared_ptr<std::mutex>> work_lock(app_state::NativeState& state, const std::string& key) {
  return state.generation_locks.with([&](auto& map) {
    // A new key starts with an empty slot and gets its mutex once; later callers share it. They
    // lock it after the map is released.
    auto& slot = map[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
  });
}

}  // namespace lumivora::photo_edit
