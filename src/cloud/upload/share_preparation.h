#pragma once
// The exact file a Dovod Ezera share sends: the photo's own JPEG or PNG, the
// stitched JPEG of an Insta360 photo or the committed edit's rendition, with
// its size, SHA-256 and an id derived from all of them; and the small JPEG
// thumbnail sent along with a share.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app_state/native_state.h"
#include "catalog/derivatives.h"
#include "catalog/edit_state.h"
#include "models/failure.h"
#include "models/photo_records.h"
#include "photo_edit/lock_order.h"
#include "json/json.h"

namespace lumivora::upload {

// A rendition ready to share, as the front end sees it.
struct PreparedShareAsset {
  std::string asset_id;
  std::string photo_id;
  std::optional<std::uint64_t> revision;  // left out when absent
  std::string file_name;
  std::uint64_t file_size_bytes = 0;
  std::string content_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string sha256;

  friend bool operator==(const PreparedShareAsset&, const PreparedShareAsset&) = default;
  static constexpr auto json_record() {
    using A = PreparedShareAsset;
    return json::record<A>("PreparedShareAsset", json::field("assetId", &A::asset_id),
                           json::field("photoId", &A::photo_id), json::field("revision", &A::revision).omit_if_absent(),
                           json::field("fileName", &A::file_name), json::field("fileSizeBytes", &A::file_size_bytes),
                           json::field("contentType", &A::content_type), json::field("width", &A::width),
                           json::field("height", &A::height), json::field("sha256", &A::sha256));
  }
};

struct PreparedShare {
  upload::PreparedShareAsset asset;  // what the front end sees
  std::string path;                  // the file to upload, never copied
  std::string source_fingerprint;
};

inline constexpr const char* kShareUnsupported = "Dovod Ezera supports full 360\u00b0 JPEG and PNG photos only";
inline constexpr std::uint32_t kShareThumbnailEdge = 1024;

// A SHA-256 over the version tag and the prepared fields: an unchanged photo
// prepared again gets the same id.
std::string compute_prepared_share_id(const std::string& source_fingerprint, const std::string& file_name,
                                      const std::string& content_type, std::optional<std::uint64_t> revision,
                                      std::uint64_t size, std::uint32_t width, std::uint32_t height,
                                      const std::string& sha256);

// The file a share sends for the photo and the name it is offered under:
// the photo's own file, the stitched JPEG of an Insta360 photo, or for an
// edited photo its committed "share" rendition, rendered when missing. The
// file may be a cache file: the caller reads it under the same cache hold.
struct ShareFile {
  std::string path;
  std::string file_name;
  std::optional<catalog::DerivativeRecord> rendition;  // set for an edited photo
};
Outcome<ShareFile> resolve_share_file(app_state::NativeState& state, const catalog::Catalog& catalog,
                                      const models::PhotoRecord& photo,
                                      const std::optional<catalog::PhotoEditRecord>& edit,
                                      const photo_edit::CacheReadHeld& held);

Outcome<PreparedShare> prepare_share_photo(app_state::NativeState& state, const std::string& photo_id);
// The same for a caller that holds the cache-maintenance lock for reading and keeps holding it
// until it has opened or read `path`: a cache clear in between would take the file away.
Outcome<PreparedShare> prepare_share_photo_held(app_state::NativeState& state, const std::string& photo_id);

// The prepared file as a JPEG of at most 1024 pixels a side, rendered in a
// fresh folder only this user can enter, removed again before answering.
Outcome<std::string> render_share_thumbnail(app_state::NativeState& state, const std::string& photo_id);

}  // namespace lumivora::upload
