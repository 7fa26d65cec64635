#pragma once
// One Quick Remove run: from the painted strokes to a new removal operation
// with its patch and mask assets and a preview that includes it. Six stages
// ("validation", "source-crop", "parent-operations", "inpainting",
// "asset-staging", "preview"), each reported when it starts and ends. The
// photo, the committed edit and the session's document stay untouched: the
// front end appends the operation to its own document.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state/native_state.h"
#include "models/edit_requests.h"
#include "json/json.h"
#include "models/failure.h"
#include "models/spatial_operations.h"

namespace lumivora::local_inpaint {

// The reply of a finished removal.
struct PhotoQuickRemoveResult {
  models::PhotoSpatialOperation operation;
  std::vector<models::PhotoEditAsset> assets;
  models::PhotoEditPreviewAsset preview;

  static constexpr auto json_record() {
    using Q = PhotoQuickRemoveResult;
    return json::record<Q>("PhotoQuickRemoveResult", json::field("operation", &Q::operation),
                           json::field("assets", &Q::assets), json::field("preview", &Q::preview));
  }
};

inline constexpr std::string_view kQuickRemoveEngineVersion = "opencv-telea-4.14.0-windows-x64-pc1";
inline constexpr std::string_view kTangentProjectionVersion = "tangent-gnomonic-v1";
// SHA-256 of "OpenCV 4.6 Telea inpainting, radius 5, 512 x 512 tangent patch":
// stamped into every operation this build makes.
inline constexpr std::string_view kQuickRemoveModelChecksum =
    "ac06c25ff6281c4b1506e10873a61434e3d4dd5f2910d29d677160435913c920";
inline constexpr int kTeleaRadius = 5;
inline constexpr std::size_t kMaxRemovalOperations = 100;
inline constexpr std::size_t kMaxQuickRemoveStrokes = 1000;

// (stage, fraction 0..1, whole milliseconds since the run began)
using QuickRemoveProgress = std::function<void(std::string_view stage, double fraction, std::uint64_t elapsed_ms)>;

// Runs on a blocking-pool thread. After a failure the assets it staged are
// removed again (a failed clean-up writes one diagnostic line); one timing
// line closes every run.
Outcome<local_inpaint::PhotoQuickRemoveResult> quick_remove_run(app_state::NativeState& state,
                                                                const std::string& session_id,
                                                                const models::PhotoQuickRemoveRequest& request,
                                                                const app_state::CancelFlag& cancel,
                                                                const QuickRemoveProgress& progress);

// Removes the session's uncommitted assets of these ids (rows and files) and
// drops them from the live session's asset list.
Outcome<void> discard_quick_remove_staged_assets(app_state::NativeState& state, const std::string& session_id,
                                                 const std::vector<std::string>& asset_ids);

}  // namespace lumivora::local_inpaint
