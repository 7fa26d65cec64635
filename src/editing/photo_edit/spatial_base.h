#pragma once
// The editor's spatial base: the source decoded to a proxy of at most 2048
// pixels with the document's removals applied, cached per operation list in
// the session, and rebuilt from the longest cached prefix.
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_state/native_state.h"
#include "catalog/catalog.h"
#include "models/failure.h"
#include "photo_edit/edit_session.h"
#include "app_state/task_host.h"
#include "photo_engine/engine.h"

namespace lumivora::photo_edit {

inline constexpr std::string_view kSpatialBaseVersion = "spatial-base-srgb-v1";

struct SpatialBaseRender {
  SpatialBaseEntry entry;
  std::string path;
  std::vector<SpatialBaseEntry> created_entries;
  std::vector<std::string> stale_keys;
};

Outcome<SpatialBaseRender> render_spatial_base(const catalog::Catalog& catalog, const std::string& source,
                                               const PhotoEditSession& snapshot,
                                               const std::vector<models::PhotoSpatialOperation>& operations,
                                               const std::atomic<bool>& cancel,
                                               const std::optional<std::string>& generation);
Outcome<SpatialBaseEntry> write_spatial_base_file(const catalog::Catalog& catalog, const PhotoEditSession& snapshot,
                                                  const std::vector<models::PhotoSpatialOperation>& operations,
                                                  const photo_engine::RgbaImage& pixels,
                                                  const std::optional<std::string>& generation);
// Merges a build into the live session (under the table lock); answers the
// cache keys whose files the caller deletes afterwards.
std::vector<std::string> collect_stale_spatial_bases(PhotoEditSession& live, const SpatialBaseRender& render);

// The session's render lock "<photo>:edit-spatial-base:<session>".
Outcome<std::shared_ptr<std::mutex>> claim_render_key(app_state::NativeState& state, const PhotoEditSession& session);
void release_render_key(app_state::NativeState& state, const PhotoEditSession& session);

// Takes a work permit (nothing happens when refused) and builds the base of
// the opened document in the background; failures go to standard error.
void spawn_spatial_base_prewarm(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                                const std::string& session_id,
                                const std::vector<models::PhotoSpatialOperation>& operations);
// The prewarm's blocking work.
Outcome<void> prewarm_spatial_base(app_state::NativeState& state, const std::string& session_id,
                                   const std::vector<models::PhotoSpatialOperation>& operations);

}  // namespace lumivora::photo_edit
