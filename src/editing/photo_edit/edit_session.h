#pragma once
// The edit session: the state the front end receives and the bookkeeping of
// previews, spatial bases and filmstrips, kept in NativeState's session table
// and handed out only as independent copies.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app_state/native_state.h"
#include "models/failure.h"
#include "models/edit_document.h"
#include "models/edit_requests.h"
#include "json/json.h"

namespace lumivora::photo_edit {

// An open edit session as the front end receives it.
struct PhotoEditSessionState {
  std::string id;
  std::string photo_id;
  std::string source_fingerprint;
  std::uint64_t revision = 0;
  models::PhotoEditAdjustments adjustments;
  models::PhotoEditAdjustments auto_adjustments;
  bool auto_applied = false;
  bool auto_reanalysis_required = false;
  bool foreign_manual_active = false;
  models::PhotoEditDraft draft;
  models::PhotoEditDocument document;
  std::vector<models::PhotoEditAsset> assets;
  std::map<std::string, models::PhotoEditSectionModel> section_models;  // by section id
  std::string filmstrip_generation;
  models::PhotoEditBaseline baseline;
  std::string original_preview_url;
  std::optional<std::string> preview_url;                      // left out when absent
  std::optional<models::PhotoEditPreviewAsset> preview_asset;  // left out when absent
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  std::uint32_t maximum_output_width = 0;
  std::uint32_t maximum_output_height = 0;

  static constexpr auto json_record() {
    using S = PhotoEditSessionState;
    return json::record<S>(
        "PhotoEditSessionState", json::field("id", &S::id), json::field("photoId", &S::photo_id),
        json::field("sourceFingerprint", &S::source_fingerprint), json::field("revision", &S::revision),
        json::field("adjustments", &S::adjustments), json::field("autoAdjustments", &S::auto_adjustments),
        json::field("autoApplied", &S::auto_applied),
        json::field("autoReanalysisRequired", &S::auto_reanalysis_required),
        json::field("foreignManualActive", &S::foreign_manual_active), json::field("draft", &S::draft),
        json::field("document", &S::document), json::field("assets", &S::assets),
        json::field("sectionModels", &S::section_models), json::field("filmstripGeneration", &S::filmstrip_generation),
        json::field("baseline", &S::baseline), json::field("originalPreviewUrl", &S::original_preview_url),
        json::field("previewUrl", &S::preview_url).omit_if_absent(),
        json::field("previewAsset", &S::preview_asset).omit_if_absent(), json::field("sourceWidth", &S::source_width),
        json::field("sourceHeight", &S::source_height), json::field("maximumOutputWidth", &S::maximum_output_width),
        json::field("maximumOutputHeight", &S::maximum_output_height));
  }
};

inline constexpr std::string_view kSessionExpired = "The edit session has expired";
inline constexpr std::string_view kSessionIdNotUuid = "Edit session ID must be a UUID";
inline constexpr std::string_view kPhotoChanged = "The photo changed while it was being edited. Reopen the editor.";

// One published preview of a session.
struct PreviewEntry {
  models::PhotoEditPreviewAsset asset;
  std::string cache_key;
  std::string spatial_operations_json;
  std::optional<std::string> auto_recipe;
  models::PhotoEditAdjustments manual;  // the engine's manual values of the request
};

// One cached spatial base: the editor proxy with a prefix of the removals applied.
struct SpatialBaseEntry {
  std::string key;
  std::string operations_key;
  std::string source_fingerprint;
  std::string version;  // "spatial-base-srgb-v1"
  std::string sha256;
  std::optional<std::string> generation;
  std::uint64_t operation_count = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PhotoEditSession {
  photo_edit::PhotoEditSessionState state;
  // The committed document as opened; its tone is the opening draft.
  models::PhotoEditDocument saved_document;
  std::string auto_recipe_json;
  std::optional<std::string> preview_file_key;
  std::optional<std::string> pending_preview_generation;
  models::PhotoEditDraft opening_draft;
  std::optional<models::PhotoEditDraft> foreign_draft;
  std::optional<models::PhotoEditDraft> migration_draft;
  std::map<std::string, PreviewEntry> previews_by_generation;
  std::set<std::string> rendering_preview_generations;
  std::set<std::string> cancelled_preview_generations;
  std::unordered_map<std::string, SpatialBaseEntry> spatial_bases;
  std::optional<std::string> active_filmstrip_generation;
  std::map<std::string, std::string> filmstrip_file_keys;  // section id -> cache key
  bool foreign_manual_applied = false;

  const std::string& id() const { return state.id; }
  const std::string& photo_id() const { return state.photo_id; }
  const std::string& fingerprint() const { return state.source_fingerprint; }
  // Every derivative-cache file the session refers to, each once.
  std::vector<std::string> cache_keys() const;
};

// A deep copy of the session stored under `session_id` (compared as text).
models::Outcome<PhotoEditSession> get_edit_session(app_state::NativeState& state, const std::string& session_id);
Outcome<void> insert_edit_session(app_state::NativeState& state, PhotoEditSession session);

// Runs `change` on the live session under the table lock (never render or
// touch files inside it) and refreshes the table's list of the session's
// cache files. A missing session answers kSessionExpired, of kind SessionExpired.
template <class F>
auto update_edit_session(app_state::NativeState& state, const std::string& session_id, F&& change)
    -> models::Outcome<std::invoke_result_t<F, PhotoEditSession&>>;

Outcome<void> check_photo_unchanged(app_state::NativeState& state, const PhotoEditSession& session);

// Ending: cancel (the command and the transient release) and close (after a
// commit). Both remove the session, drop its spatial-base lock and release
// its cache files and staged assets.
models::Outcome<void> cancel_edit_session(app_state::NativeState& state, const std::string& session_id);
void close_edit_session(app_state::NativeState& state, const std::string& session_id);

// ---- implementation of the template

// The session held by an entry; nullptr for an entry another module made.
PhotoEditSession* session_in(app_state::EditSessionEntry& entry);
void refresh_cache_keys(app_state::EditSessionEntry& entry);

template <class F>
auto update_edit_session(app_state::NativeState& state, const std::string& session_id, F&& change)
    -> models::Outcome<std::invoke_result_t<F, PhotoEditSession&>> {
  using R = std::invoke_result_t<F, PhotoEditSession&>;
  auto table = state.edit_sessions.lock();
  if (!table) return std::unexpected(std::move(table).error());
  auto it = (*table)->find(session_id);
  PhotoEditSession* live = it == (*table)->end() ? nullptr : session_in(it->second);
  if (!live) return models::fail(models::FailureKind::SessionExpired, kSessionExpired);
  if constexpr (std::is_void_v<R>) {
    change(*live);
    refresh_cache_keys(it->second);
    return {};
  } else {
    R result = change(*live);
    refresh_cache_keys(it->second);
    return result;
  }
}

}  // namespace lumivora::photo_edit
