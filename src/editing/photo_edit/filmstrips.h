#pragma once
// Section filmstrips: for "light" and "color", five 80 x 80 tiles of the
// photo at the section's anchor intensities over the current draft, versioned
// by a filmstrip generation that makes every older strip unservable.
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app_state/native_state.h"
#include "catalog/catalog.h"
#include "app_state/task_host.h"
#include "models/edit_requests.h"
#include "models/failure.h"

namespace lumivora::photo_edit {

struct FilmstripRender {
  std::map<std::string, models::PhotoEditFilmstripAsset> assets;  // by section id
  std::map<std::string, std::string> keys;                        // by section id
};

Outcome<void> reset_filmstrip_generation(app_state::NativeState& state, const std::string& session_id);
Outcome<void> restart_filmstrips(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                                 const std::string& session_id, const std::string& generation,
                                 const models::PhotoEditDraft& draft,
                                 const std::optional<models::PhotoEditAdjustments>& overrides);
void spawn_filmstrip_render(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                            const std::string& session_id, const std::string& generation,
                            const models::PhotoEditDraft& draft,
                            const std::optional<models::PhotoEditAdjustments>& overrides);
// Both sections, "light" then "color"; nothing of a failed render remains.
Outcome<FilmstripRender> render_section_filmstrip(const catalog::Catalog& catalog, const std::string& source,
                                                  const std::string& session_id, const std::string& generation,
                                                  const models::PhotoEditDraft& draft, bool session_auto_applied,
                                                  const std::string& recipe,
                                                  const std::optional<models::PhotoEditAdjustments>& overrides);
Outcome<std::string> resolve_edit_filmstrip_file(app_state::NativeState& state, const std::string& session_id,
                                                 const std::optional<std::string>& generation,
                                                 const std::string& section);

}  // namespace lumivora::photo_edit
