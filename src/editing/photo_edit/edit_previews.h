#pragma once
// Edit previews: the tier of a request, the preview record and its URL, the
// session's registry of generations (a newer one supersedes an older one,
// late results are dropped), serving, matching at commit and promotion.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app_state/native_state.h"
#include "json/json.h"
#include "app_state/task_host.h"
#include "models/edit_requests.h"
#include "models/failure.h"
#include "photo_edit/edit_session.h"

namespace lumivora::photo_edit {

struct PreviewTier {
  std::uint32_t edge = 0;
  std::string tier;
};

// `engine_edge`: the engine's texture edge (nullopt when the probe failed).
Outcome<PreviewTier> choose_preview_tier(std::uint32_t target_edge, std::uint32_t renderer_maximum_texture_edge,
                                         bool source_quality, std::uint32_t width, std::uint32_t height,
                                         std::optional<std::uint32_t> engine_edge);
models::PhotoEditPreviewAsset make_preview_asset(const std::string& session_id, const std::string& generation,
                                                 const std::string& tier, std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t maximum_edge, bool source_quality,
                                                 const models::PhotoEditDraft& baked);
void forget_preview_generation(app_state::NativeState& state, const std::string& session_id,
                               const std::string& generation);
Outcome<std::string> resolve_edit_preview_file(app_state::NativeState& state, const std::string& session_id,
                                               const std::optional<std::string>& generation);
std::optional<PreviewEntry> find_matching_session_preview(const PhotoEditSession& session,
                                                          const models::PhotoEditDraft& draft,
                                                          const std::vector<models::PhotoSpatialOperation>& operations);
Outcome<std::pair<std::uint32_t, std::uint32_t>> promote_preview(const std::string& preview,
                                                                 const std::string& destination, std::uint32_t width,
                                                                 std::uint32_t height);

// A preview's render, its generation registered (so a cancel reaches it).
using PreviewRender = std::function<Outcome<models::PhotoEditPreviewAsset>()>;
// The published preview of the same inputs, or the render still to run.
using PreviewStart = std::variant<models::PhotoEditPreviewAsset, PreviewRender>;

// The short first part of photo_edit_request_preview: checks, plans and
// registers the generation (the caller holds a work permit until the render ends).
Outcome<PreviewStart> start_preview_request(const app_state::TaskHost& host,
                                            const std::shared_ptr<app_state::NativeState>& state,
                                            const std::string& session_id,
                                            const models::PhotoEditPreviewRequest& request);
// A source-quality or 8K preview: long work, rendered in a lane of its own.
bool is_full_size_preview(const models::PhotoEditPreviewRequest& request);

// photo_edit_request_preview on the calling thread (the caller holds a work permit).
Outcome<models::PhotoEditPreviewAsset> run_preview_request(const app_state::TaskHost& host,
                                                           const std::shared_ptr<app_state::NativeState>& state,
                                                           const std::string& session_id,
                                                           const models::PhotoEditPreviewRequest& request);
// photo_edit_cancel_preview.
Outcome<void> cancel_preview(app_state::NativeState& state, const std::string& session_id,
                             const std::string& generation);

// The payload of "photo:edit-progress" for a session's work; keys ascending.
json::Value session_progress(const PhotoEditSession& session, const std::string& session_id, std::string_view phase,
                             double progress);

}  // namespace lumivora::photo_edit
