// The user's display-type override, and letting go of a photo that was
// opened one by one and not kept.
#include <vector>

#include "app_state/access_grants.h"
#include "catalog/lookups.h"
#include "catalog/standalone_sources.h"
#include "commands/photo_commands.h"
#include "photo_edit/edit_session.h"

namespace lumivora::commands {

Answer photo_set_override(const StatePtr& state, const models::PhotoOverrideInput& input) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return std::unexpected(permit.error());
  auto catalog = app_state::catalog_handle(*state);
  if (!catalog) return std::unexpected(catalog.error());
  auto photo = catalog::get_photo(**catalog, input.photo_id);
  if (!photo) return std::unexpected(photo.error());
  if (photo->media_kind == models::MediaKind::video)
    return std::unexpected(std::string("A video's display type can't be changed"));
  auto changed = catalog::set_photo_override(**catalog, input);
  if (!changed) return std::unexpected(changed.error());
  return json_answer(*changed);
}

Answer photo_release_transient(const StatePtr& state, const std::string& photo_text) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return std::unexpected(permit.error());
  auto photo_id = parse_uuid(photo_text, "Photo ID");
  if (!photo_id) return std::unexpected(photo_id.error());
  auto sessions = state->edit_sessions.with([&](auto& map) {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : map)
      if (entry.photo_id == *photo_id) ids.push_back(id);
    return ids;
  });
  if (!sessions) return std::unexpected(sessions.error());
  for (const auto& session_id : *sessions)
    if (auto closed = photo_edit::cancel_edit_session(*state, session_id); !closed)
      return std::unexpected(closed.error());
  auto catalog = app_state::catalog_handle(*state);
  if (!catalog) return std::unexpected(catalog.error());
  auto removed = catalog::prune_transient_photos(**catalog, *photo_id);
  if (!removed) return std::unexpected(removed.error());
  if (*removed > 0) app_state::unregister_source_path(*state, *photo_id);
  return null_answer();
}

}  // namespace lumivora::commands
