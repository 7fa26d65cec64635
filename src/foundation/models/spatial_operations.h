/*
 * Describes removal operations made on a photo and the stored pictures they refer to. An operation
 * names its patch and its mask by asset id and carries the placement of the view both were made
 * in, so the pixels themselves stay outside the record. Pictures come in through the
 * generated-asset input, as a data URL, and go out as an asset record with address, size and
 * checksum. Sizes, placements and operations can be read from JSON text and from parsed values and
 * written again; the input is only read and the asset only written.
 */
#pragma once
// Recorded removal operations, edit assets and the generated-asset input.
// Equality (operator==) compares numbers numerically: NaN equals nothing,
// 0 equals -0.
#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"

namespace lumivora::models {

struct PhotoPixelSize {
  // Widen to 64 bits before multiplying the two sides: 65536 by 65536 in 32 bits wraps to 0, which
  // would make a huge picture look empty.
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const PhotoPixelSize&, const PhotoPixelSize&) = default;
  static constexpr auto json_record() {
    return json::record<PhotoPixelSize>("PhotoPixelSize", json::field("width", &PhotoPixelSize::width),
                                        json::field("height", &PhotoPixelSize::height));
  }
};

// The tangent view in which a patch and its mask were made.
struct PhotoSpatialPlacement {
  double center_ath = 0;
  double center_atv = 0;
  // No vertical angle is stored; it has to be worked out from this angle and output_size. In a
  // tangent view with square pixels, 90 degrees across at 1000 by 500 gives 2 * atan(0.5), about
  // 53.1 degrees down.
  double horizontal_fov = 0;
  double roll = 0;
  PhotoPixelSize output_size;

  friend bool operator==(const PhotoSpatialPlacement&, const PhotoSpatialPlacement&) = default;
  static constexpr auto json_record() {
    using P = PhotoSpatialPlacement;
    // Roll alone is marked or_default. The output size is a nested object, so its numbers are
    // found under outputSize.width and outputSize.height.
    return json::record<P>("PhotoSpatialPlacement", json::field("centerAth", &P::center_ath),
                           json::field("centerAtv", &P::center_atv), json::field("horizontalFov", &P::horizontal_fov),
                           json::field("roll", &P::roll).or_default(), json::field("outputSize", &P::output_size));
  }
};

struct PhotoSpatialOperation {
  std::string id;
  std::string kind;  // "quick-remove" or "smart-remove" (validated by the edit engine)
  // This id and the mask's are plain strings, so holding an operation does not keep either picture
  // in existence. Code that deletes assets must look for both ids in the operations that remain.
  std::string asset_id;
  std::string mask_asset_id;
  PhotoSpatialPlacement placement;
  std::string engine_version;
  std::string projection_version;
  // Ties the operation to the one before it by hash, so removing or reordering entries in a
  // sequence can leave this naming something other than its neighbour.
  std::string parent_operation_hash;
  std::string model_checksum;
  // Equality covers this text too, so two otherwise identical operations recorded at different
  // moments are unequal.
  std::string created_at;

  friend bool operator==(const PhotoSpatialOperation&, const PhotoSpatialOperation&) = default;
  static constexpr auto json_record() {
    using O = PhotoSpatialOperation;
    return json::record<O>("PhotoSpatialOperation", json::field("id", &O::id), json::field("kind", &O::kind),
                           json::field("assetId", &O::asset_id), json::field("maskAssetId", &O::mask_asset_id),
                           json::field("placement", &O::placement), json::field("engineVersion", &O::engine_version),
                           json::field("projectionVersion", &O::projection_version),
                           json::field("parentOperationHash", &O::parent_operation_hash),
                           json::field("modelChecksum", &O::model_checksum), json::field("createdAt", &O::created_at));
  }
};

// photo_edit_save_generated_asset, argument "input".
struct PhotoEditGeneratedAssetInput {
  std::string kind;  // "generated", "mask" or "markup" (checked by the asset store)
  std::string file_name;
  // Carries the whole content as one string. In base64 form, 3 bytes become 4 characters, so a
  // picture of 3,000,000 bytes needs 4,000,000 characters plus the prefix.
  std::string data_url;

  static constexpr auto json_record() {
    using G = PhotoEditGeneratedAssetInput;
    return json::record<G>("PhotoEditGeneratedAssetInput", json::field("kind", &G::kind),
                           json::field("fileName", &G::file_name), json::field("dataUrl", &G::data_url));
  }
};

// One stored edit asset as the front end receives it.
struct PhotoEditAsset {
  std::string id;
  std::string kind;
  std::string file_name;
  std::string url;
  std::string content_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Counts the bytes of the stored file, which cannot be derived from width and height when the
  // picture is compressed.
  std::uint64_t file_size_bytes = 0;
  std::string checksum;
  std::string created_at;

  friend bool operator==(const PhotoEditAsset&, const PhotoEditAsset&) = default;
  static constexpr auto json_record() {
    using A = PhotoEditAsset;
    return json::record<A>("PhotoEditAsset", json::field("id", &A::id), json::field("kind", &A::kind),
                           json::field("fileName", &A::file_name), json::field("url", &A::url),
                           json::field("contentType", &A::content_type), json::field("width", &A::width),
                           json::field("height", &A::height), json::field("fileSizeBytes", &A::file_size_bytes),
                           json::field("checksum", &A::checksum), json::field("createdAt", &A::created_at));
  }
};

}  // namespace lumivora::models

// The codecs of these records are compiled once, in models/record_codecs.cpp.
#define LUMIVORA_MODELS_SPATIAL_OPERATIONS_CODECS(READ, WRITE)                      \
  READ(lumivora::models::PhotoPixelSize, lumivora::json::TextSource)                \
  READ(lumivora::models::PhotoPixelSize, lumivora::json::ValueSource)               \
  WRITE(lumivora::models::PhotoPixelSize)                                           \
  READ(lumivora::models::PhotoSpatialPlacement, lumivora::json::TextSource)         \
  READ(lumivora::models::PhotoSpatialPlacement, lumivora::json::ValueSource)        \
  WRITE(lumivora::models::PhotoSpatialPlacement)                                    \
  READ(lumivora::models::PhotoSpatialOperation, lumivora::json::TextSource)         \
  READ(lumivora::models::PhotoSpatialOperation, lumivora::json::ValueSource)        \
  WRITE(lumivora::models::PhotoSpatialOperation)                                    \
  READ(lumivora::models::PhotoEditGeneratedAssetInput, lumivora::json::ValueSource) \
  WRITE(lumivora::models::PhotoEditAsset)
// PhotoPixelSize and PhotoSpatialPlacement have entries of their own besides those of the
// operation that contains them, for both sources, so they can also be read and written alone.
LUMIVORA_MODELS_SPATIAL_OPERATIONS_CODECS(LUMIVORA_JSON_READ_ONCE, LUMIVORA_JSON_WRITE_ONCE)
