// The user's display-type override, and letting go of a photo that was
// opened one by one and not kept.
#include <vector>

#include "app_state/access_grants.h"
#include "catalog/lookups.h"
#include "catalog/standalone_sources.h"
#include "commands/photo_commands.h"
#include "photo_edit/edit_session.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;

Answer<models::PhotoRecord> photo_set_override(const StatePtr& state, const models::PhotoOverrideInput& input) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto photo = LUMIVORA_TRY(catalog::get_photo(*catalog, input.photo_id));
  // Checked before anything is written, so a refused video keeps its current setting.
  if (photo.media_kind == models::MediaKind::video) return fail("A video's display type can't be changed");
  auto changed = LUMIVORA_TRY(catalog::set_photo_override(*catalog, input));
  return json_answer(changed);
}

Outcome<void> photo_release_transient(const StatePtr& state, const std::string& photo_text) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto photo_id = LUMIVORA_TRY(parse_uuid(photo_text, "Photo ID"));
  // Only the ids are gathered while the map is locked. The cancelling happens after the lock is
  // let go, so it neither runs under it nor changes the map during the loop.
  auto sessions = state->edit_sessions.with([&](auto& map) {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : map)
      if (entry.photo_id == photo_id) ids.push_back(id);
    return ids;
  });
  if (!sessions) return std::unexpected(std::move(sessions).error());
  // Open sessions of the photo are ended before it is pruned; the first cancel that fails stops
  // the release before the prune.
  for (const auto& session_id : *sessions) LUMIVORA_TRY(photo_edit::cancel_edit_session(*state, session_id));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto removed = LUMIVORA_TRY(catalog::prune_transient_photos(*catalog, photo_id));
  // A count of zero means that nothing was pruned, so the registered path is left in place.
  if (removed > 0) app_state::unregister_source_path(*state, photo_id);
  return {};
}

}  // namespace lumivora::commands
