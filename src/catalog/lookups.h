#pragma once
// Single-photo lookups, the user's overrides and the files behind a photo.
#include <optional>
#include <string>

#include "catalog/catalog.h"
#include "catalog/photo_record.h"

namespace lumivora::catalog {

using models::PhotoOverrideInput;

Result<PhotoRecord> get_photo(const Catalog& catalog, const std::string& photo_id);
Result<PhotoRecord> set_photo_override(const Catalog& catalog, const PhotoOverrideInput& input);
Status set_photo_display_key(const Catalog& catalog, const std::string& photo_id, const std::string& key);
// The checked, canonical path of the photo's file.
Result<std::string> resolve_photo_file(const Catalog& catalog, const std::string& photo_id);
// The catalog item (photo or video) whose file `path` is, if any: the same
// file by identity (hard links, other spellings), or the same canonical path
// inside a library folder or among the photos opened on their own. A path
// that does not exist is no catalog item's file.
Result<std::optional<std::string>> find_photo_for_file(const Catalog& catalog, const std::string& path);
// The file to serve for "thumbnail" or "display".
Result<std::string> resolve_photo_asset(const Catalog& catalog, const std::string& photo_id,
                                        const std::string& variant);

}  // namespace lumivora::catalog
