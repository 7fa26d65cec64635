#pragma once
// The full picture of one tour scene sent to its presigned address while a
// tour is published, under the same checks as a photo share, with
// "tour:upload" progress and a cancel by upload id.
#include <cstdint>
#include <expected>
#include <string>

#include "app_state/task_host.h"
#include "models/failure.h"
#include "upload/upload_checks.h"
#include "upload/upload_settings.h"

namespace lumivora::upload {

inline constexpr std::size_t kSceneChunk = 262144;
inline constexpr const char* kTourUploadEvent = "tour:upload";

struct SceneUpload {
  std::string upload_id;
  std::string url;
  HeaderMap headers;
  // The scene's picture as the tour recorded it.
  std::string picture_path;
  std::uint64_t file_size = 0;
  std::string sha256;
};

// The scene limits: connect 20 s, the whole request 1800 s.
UploadSettings scene_upload_settings(UploadSettings base);

// Null (success) or one message. Failures of the transfer itself read
// "<kind>: <message>" with kind "offline", "rejected", "cancelled" or "failed";
// the checks before anything is sent answer their own texts.
Outcome<void> upload_tour_scene(const app_state::TaskHost& host, const SceneUpload& upload,
                                const UploadSettings& settings);

// Stops a running scene upload; an unknown id does nothing.
Outcome<void> cancel_tour_upload(const std::string& upload_id);

}  // namespace lumivora::upload
