#pragma once
// Derivative records, the one rule from a cache key to a cache file, and the
// removal of files named by catalog rows.
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"

namespace lumivora::catalog {

struct DerivativeRecord {
  std::string photo_id;
  std::string source_fingerprint;
  std::string engine_version;
  std::string variant;
  std::string cache_key;
  std::string content_type;
  std::uint64_t edit_revision = 0;
  std::uint64_t size_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const DerivativeRecord&, const DerivativeRecord&) = default;
};

Result<std::optional<DerivativeRecord>> catalog_get_derivative(const Catalog& catalog, const std::string& photo_id,
                                                               std::uint64_t edit_revision, const std::string& variant);
Status catalog_record_derivative(const Catalog& catalog, const DerivativeRecord& record);
// Refuses "/", "\", "", ".", ".." and keys whose existing entry is a link.
Result<std::string> derivative_cache_path(const Catalog& catalog, const std::string& key);
// Records `key` as the photo's cache key in `column` ("thumbnail_key" or
// "display_key"). Serving a picture records its key every time; a key already
// recorded is seen on a reader, so only a change waits for the writer.
Status record_photo_cache_key(const Catalog& catalog, std::string_view column, const std::string& photo_id,
                              const std::string& key);
Status forget_cache_keys(const Catalog& catalog, const std::vector<std::string>& keys);

// Removes derivative cache files by key; refused keys and failures are ignored.
void delete_derivative_files(const Catalog& catalog, const std::vector<std::string>& keys);
// Removes edit-asset files by relative key, only regular files strictly inside
// the edit-assets folder; failures are ignored.
void delete_edit_asset_files(const Catalog& catalog, std::vector<std::string> keys);

}  // namespace lumivora::catalog
